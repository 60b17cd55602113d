// The Wiki record of a reservation.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KRsvAttrTestModel.h"
#include "KRsvText.h"
#include "KString.h"
#include "kuvo-const.h"

namespace {

// Checks the one-line Wiki record that KRsvToWikiString appends to a string. Items, Keys and Value
// take a record apart at blanks and at the first "=", much as a simple reader would, so text that
// slipped through unpacked would show up as extra or wrong items. The tests cover the fixed items,
// the optional ones, and the packing of free text and of the caller's message.
class KRsvTextTest : public KRsvAttrTestBase {
 protected:
  // The items of a one-line record: each blank-led KEY=value split at its first "=".
  static std::vector<std::pair<std::string, std::string>> Items(const std::string &Rec)
  {
    std::vector<std::pair<std::string, std::string>> Out;
    std::istringstream In(Rec);
    std::string Tok;
    // Extraction splits at white space, line breaks included, so a raw blank inside a value would
    // yield a further item.
    while (In >> Tok) {
      const size_t Eq = Tok.find('=');
      // Only the first "=" splits: "LABEL=k=v" gives "LABEL" and "k=v". A word without one becomes
      // a key with an empty value.
      Out.emplace_back(Tok.substr(0, Eq), Eq == std::string::npos ? "" : Tok.substr(Eq + 1));
    }
    return Out;
  }

  static std::vector<std::string> Keys(const std::string &Rec)
  {
    std::vector<std::string> Out;
    for (auto &I : Items(Rec))
      Out.push_back(I.first);
    return Out;
  }

  static std::string Value(const std::string &Rec, const std::string &Key)
  {
    for (auto &I : Items(Rec))
      if (I.first == Key)
        return I.second;
    // The marker keeps a missing item apart from one written with no value, such as "ACL=".
    return "<absent>";
  }
};

TEST_F(KRsvTextTest, PlainRecordHasNameTimesCountsAndAnAccessItem)
{
  krsv_t *R = Rsv("r1");
  R->CTime = KRSVTEST_NOW - 100;
  R->StartTime = KRSVTEST_NOW;
  R->EndTime = KRSVTEST_NOW + 3600;
  R->AllocTC = 4;
  R->AllocNC = 2;
  std::string Out;
  ASSERT_EQ(SUCCESS, KRsvToWikiString(R, nullptr, Out));
  // The record starts with a blank and ends with a line break, and the access item is present even
  // when the list is empty.
  const std::string Expect = " NAME=r1 CREATIONTIME=" + std::to_string(KRSVTEST_NOW - 100) +
                             " STARTTIME=" + std::to_string(KRSVTEST_NOW) +
                             " ENDTIME=" + std::to_string(KRSVTEST_NOW + 3600) +
                             " ALLOCTC=4 ALLOCNC=2 ACL=\n";
  EXPECT_EQ(Expect, Out);

  // The record is appended; zero values are left out.
  krsv_t *Z = Rsv("r2");
  // Out still holds the first record, so a writer that cleared the string would fail here.
  ASSERT_EQ(SUCCESS, KRsvToWikiString(Z, nullptr, Out));
  EXPECT_EQ(Expect + " NAME=r2 ACL=\n", Out);

  std::string Untouched = "kept";
  EXPECT_EQ(FAILURE, KRsvToWikiString(nullptr, nullptr, Untouched));
  EXPECT_EQ("kept", Untouched);
}

TEST_F(KRsvTextTest, OptionalItemsAppearOnlyWhenSet)
{
  struct Row {
    const char *Name;
    void (*Prepare)(krsv_t *);
    const char *Key;
    const char *Value; // null: the item is absent
  };
  const Row Rows[] = {
      {"sub-type other is not written", [](krsv_t *R) { R->SubType = krsubOther; }, "SUBTYPE",
       nullptr},
      {"sub-type idle is written", [](krsv_t *R) { R->SubType = krsubIdle; }, "SUBTYPE", "Idle"},
      {"no sub-type", [](krsv_t *) {}, "SUBTYPE", nullptr},
      {"user type", [](krsv_t *R) { R->Type = krtUser; }, "TYPE", "User"},
      {"no type", [](krsv_t *) {}, "TYPE", nullptr},
      {"priority", [](krsv_t *R) { R->Priority = 7; }, "PRIORITY", "7"},
      {"zero priority", [](krsv_t *) {}, "PRIORITY", nullptr},
      {"statistics with reserved time",
       [](krsv_t *R) {
         // The statistics depend on TRPS: with TRPS = 9 a CBPS of 1 is written, while the last
         // row's CBPS of 5 is dropped because TRPS is zero.
         R->CBPS = 1;
         R->TRPS = 9;
       },
       "STATCBPS", "1"},
      {"statistics without reserved time", [](krsv_t *R) { R->CBPS = 5; }, "STATCBPS", nullptr},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    krsv_t *R = Rsv("opt");
    Rw.Prepare(R);
    std::string Out;
    ASSERT_EQ(SUCCESS, KRsvToWikiString(R, nullptr, Out));
    EXPECT_EQ(Rw.Value ? std::string(Rw.Value) : "<absent>", Value(Out, Rw.Key));
  }
}

// Free text that holds blanks, "=", quotes or line breaks cannot add, end or forge items.
TEST_F(KRsvTextTest, FreeTextCannotForgeItemsOrRecords)
{
  struct Row {
    const char *Name;
    KRsvAttrEnum A;
    const char *Key;
    const char *Text;
  };
  const Row Rows[] = {
      {"label with a forged item", kraLabel, "LABEL", "x ENDTIME=0"},
      {"group with a line break", kraRsvGroup, "RSVGROUP", "g\n NAME=evil"},
      {"label with a quote", kraLabel, "LABEL", "a\"b"},
      {"group with an equals sign", kraRsvGroup, "RSVGROUP", "k=v"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    krsv_t *R = Rsv("safe");
    ASSERT_EQ(SUCCESS, Set(R, Rw.A, Rw.Text));
    std::string Out;
    ASSERT_EQ(SUCCESS, KRsvToWikiString(R, nullptr, Out));
    // The first line break must be the final character, which proves that the text did not start a
    // second record.
    EXPECT_EQ(Out.size() - 1, Out.find('\n')) << Out;
    // "x ENDTIME=0" written raw would add the key ENDTIME to this list.
    EXPECT_EQ((std::vector<std::string>{"NAME", "ACL", Rw.Key}), Keys(Out)) << Out;
    const std::string Packed = Value(Out, Rw.Key);
    EXPECT_EQ(std::string::npos, Packed.find_first_of(" =\"\n"));
    std::string Back;
    // Packing has to be reversible: the unpacked value equals the original, blanks and quotes
    // included.
    ASSERT_EQ(SUCCESS, KUStringUnpackToKString(Packed.c_str(), Back));
    EXPECT_EQ(Rw.Text, Back);
  }
  // A plain value is written as it is.
  krsv_t *R = Rsv("plain");
  ASSERT_EQ(SUCCESS, Set(R, kraLabel, "maint"));
  std::string Out;
  ASSERT_EQ(SUCCESS, KRsvToWikiString(R, nullptr, Out));
  EXPECT_EQ("maint", Value(Out, "LABEL"));
}

TEST_F(KRsvTextTest, CallerMessageIsPackedBetweenQuotes)
{
  krsv_t *R = Rsv("msg");
  std::string Out;
  ASSERT_EQ(SUCCESS, KRsvToWikiString(R, "node n1 \"down\" x=1", Out));
  const size_t At = Out.find(" MESSAGE=\"");
  ASSERT_NE(std::string::npos, At) << Out;
  const size_t Open = At + strlen(" MESSAGE=\"");
  // The first quote after Open can be taken as the closing one only because quotes in the message
  // are packed. Raw, the search would stop before "down".
  const size_t Close = Out.find('"', Open);
  ASSERT_NE(std::string::npos, Close);
  // The message is the last item, with just the line break after its closing quote.
  EXPECT_EQ("\n", Out.substr(Close + 1));
  std::string Back;
  ASSERT_EQ(SUCCESS, KUStringUnpackToKString(Out.substr(Open, Close - Open).c_str(), Back));
  EXPECT_EQ("node n1 \"down\" x=1", Back);
  EXPECT_EQ(std::string::npos, Out.substr(Open, Close - Open).find_first_of(" =\""));
}

} // namespace
