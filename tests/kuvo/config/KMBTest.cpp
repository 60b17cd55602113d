/*
 * Checks a linked list of messages from adding to printing and reading back. Adding merges by text
 * or by label, so a second add may change an existing record instead of making a new one, and much
 * of the rest builds on that. The base fixture owns one list and sets the scheduler clock to a
 * fixed time, which makes default expiries, creation times and printed offsets exact. The second
 * fixture adds an element tree: messages are printed into it or into packed text, then read back
 * into a fresh list and compared.
 */
#include "KMB.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KString.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Stands for the current time. Expected times are mostly offsets from it, so a message added now
// with expiry 0 must lapse at T0 + 86400.
const long T0 = 1700000000;

class KMBTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    // Set after the reset, so the clock holds T0 whatever the reset does to KSched.
    KSched.Time = T0;
  }
  void TearDown() override { KMBFree(&MB, TRUE); }

  // The texts of the list in order ("-" for a message without text).
  std::vector<std::string> Texts() const
  {
    std::vector<std::string> Out;
    // Data is null for a message that has a label but no text, and a std::string must not be built
    // from a null pointer.
    for (const kmb_t *M = MB; M != nullptr; M = M->Next)
      Out.push_back(M->Data != nullptr ? M->Data : "-");
    return Out;
  }

  int Length() const
  {
    int N = 0;
    for (const kmb_t *M = MB; M != nullptr; M = M->Next)
      N++;
    return N;
  }

  // Head of the list, null when empty. Some tests free it midway and then add again, which relies
  // on KMBFree leaving the head null.
  kmb_t *MB = nullptr;
};

using TextList = std::vector<std::string>;

TEST_F(KMBTest, RefusesMissingListOrText)
{
  // A made-up non-null pointer: finding null afterwards proves that the failed add cleared the
  // output instead of leaving it alone.
  kmb_t *M = reinterpret_cast<kmb_t *>(1);
  EXPECT_EQ(FAILURE, KMBAdd(nullptr, "x", nullptr, kmbtOther, 0, 0, &M));
  EXPECT_EQ(nullptr, M);
  EXPECT_EQ(FAILURE, KMBAdd(&MB, nullptr, nullptr, kmbtOther, 0, 0, nullptr));
  EXPECT_EQ(FAILURE, KMBAdd(&MB, "", nullptr, kmbtOther, 0, 0, nullptr));
  EXPECT_EQ(nullptr, MB);
}

TEST_F(KMBTest, RepeatedTextRaisesCountAndRefreshesFields)
{
  kmb_t *First = nullptr;
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "disk full", "root", kmbtOther, 0, 1, &First));
  EXPECT_EQ(1, First->Count);
  EXPECT_EQ(T0 + 86400, First->ExpireTime);
  EXPECT_EQ(T0, First->CTime);
  EXPECT_STREQ("root", First->Owner);

  // Moving the clock separates a refreshed creation time (T0 + 50) from the old one (T0). The
  // second add returns the same record with count 2 and takes over the new expiry, priority and
  // type.
  KSched.Time = T0 + 50;
  kmb_t *Second = nullptr;
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "disk full", nullptr, kmbtHold, T0 + 500, 7, &Second));
  EXPECT_EQ(First, Second);
  EXPECT_EQ(1, Length());
  EXPECT_EQ(2, Second->Count);
  EXPECT_EQ(T0 + 500, Second->ExpireTime);
  EXPECT_EQ(7, Second->Priority);
  EXPECT_EQ(kmbtHold, Second->Type);
  EXPECT_EQ(T0 + 50, Second->CTime);
  EXPECT_STREQ("root", Second->Owner) << "an owner is replaced only when one is given";

  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "disk full", "admin", kmbtHold, 0, 7, nullptr));
  EXPECT_STREQ("admin", MB->Owner);
}

TEST_F(KMBTest, ExpiryNotGivenLastsOneDay)
{
  struct Row { const char *Name; long Expire; long Want; };
  // Each row's name is also its message text. The rows therefore make three separate messages;
  // with one shared text they would merge into a single record.
  const Row Rows[] = {
    {"zero", 0, T0 + 86400}, {"negative", -5, T0 + 86400}, {"given", T0 + 3, T0 + 3}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kmb_t *M = nullptr;
    ASSERT_EQ(SUCCESS, KMBAdd(&MB, R.Name, nullptr, kmbtOther, R.Expire, 0, &M));
    EXPECT_EQ(R.Want, M->ExpireTime);
  }
}

TEST_F(KMBTest, TextMatchOnAddIsCaseSensitiveButRemovalIsNot)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "Node down", nullptr, kmbtOther, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "node down", nullptr, kmbtOther, 0, 0, nullptr));
  EXPECT_EQ((TextList{"Node down", "node down"}), Texts());

  // Both messages fit when case is ignored, but one call removes just the first of them.
  EXPECT_EQ(SUCCESS, KMBRemoveMessage(&MB, "NODE DOWN", kmbtNONE));
  EXPECT_EQ((TextList{"node down"}), Texts());
}

TEST_F(KMBTest, LabelKeepsOneMessageFollowingTheLatestText)
{
  // The part before the colon becomes the label. The next add finds that label although its case
  // differs, replaces the text "down" with "up", raises the count to 2 and keeps the label as
  // first spelled.
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "state:down", nullptr, kmbtOther, 0, 0, nullptr));
  kmb_t *M = nullptr;
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "STATE:up", nullptr, kmbtOther, 0, 0, &M));
  ASSERT_EQ(1, Length()) << "labels match without regard to case";
  EXPECT_STREQ("state", M->Label);
  EXPECT_STREQ("up", M->Data);
  EXPECT_EQ(2, M->Count);

  // Here the add succeeds yet returns no message, so a caller must check the output pointer and
  // not just the result code.
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "state:", nullptr, kmbtOther, 0, 0, &M));
  EXPECT_EQ(nullptr, M);
  EXPECT_EQ(nullptr, MB) << "a label with nothing after it removes the labelled message";
}

TEST_F(KMBTest, LabelRulesForColons)
{
  struct Row { const char *Name, *In, *Label, *Data; };
  // Only the text before the first colon can be a label, and a blank or tab in it rules that out.
  // An ordinary sentence with a colon in it thus stays whole.
  const Row Rows[] = {
    {"blank before the colon: no label", "a b:c", nullptr, "a b:c"},
    {"tab before the colon: no label", "a\tb:c", nullptr, "a\tb:c"},
    {"label and text", "rm:gone", "rm", "gone"},
    {"only the first colon splits", "k:v:w", "k", "v:w"},
    {"empty label: the rest is the text", ":plain", nullptr, "plain"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kmb_t *M = nullptr;
    ASSERT_EQ(SUCCESS, KMBAdd(&MB, R.In, nullptr, kmbtOther, 0, 0, &M));
    if (R.Label == nullptr)
      EXPECT_EQ(nullptr, M->Label);
    else
      EXPECT_STREQ(R.Label, M->Label);
    EXPECT_STREQ(R.Data, M->Data);
    // Each row starts with an empty list, so a message from an earlier row can't merge with the
    // next one.
    KMBFree(&MB, TRUE);
  }
}

TEST_F(KMBTest, UnknownLabelWithEmptyTextMakesALabelledMessageWithoutText)
{
  kmb_t *M = nullptr;
  // The form is the same as the "state:" that removes a message above, but no message carries this
  // label yet. There is nothing to remove, so a new record is made with a null Data that readers
  // of the list must allow for.
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "marker:", nullptr, kmbtOther, 0, 0, &M));
  ASSERT_NE(nullptr, M);
  EXPECT_STREQ("marker", M->Label);
  EXPECT_EQ(nullptr, M->Data);
}

TEST_F(KMBTest, ColonAloneIsRefused)
{
  // After the split neither a label nor a text is left, so there is nothing to store. Compare
  // ":plain", where the empty label is dropped and the text is kept.
  EXPECT_EQ(FAILURE, KMBAdd(&MB, ":", nullptr, kmbtOther, 0, 0, nullptr));
  EXPECT_EQ(nullptr, MB);
}

TEST_F(KMBTest, LongTextIsCutAndDoubleQuotesBecomeSingle)
{
  std::string Long(3000, 'x');
  kmb_t *M = nullptr;
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, Long.c_str(), nullptr, kmbtOther, 0, 0, &M));
  // Of 3000 characters the first 2047 are stored. The cut is silent: the add still reports
  // success.
  EXPECT_EQ(std::string(2047, 'x'), M->Data);

  // The quotes are replaced, not refused, so the stored text differs from the one passed in.
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "say \"hi\"", nullptr, kmbtOther, 0, 0, &M));
  EXPECT_STREQ("say 'hi'", M->Data);
}

TEST_F(KMBTest, RemoveByIndexChecksBounds)
{
  for (const char *T : {"a", "b", "c"})
    ASSERT_EQ(SUCCESS, KMBAdd(&MB, T, nullptr, kmbtOther, 0, 0, nullptr));
  // Indexes count from 0 in list order, so with three messages 2 is the last valid one and 3 is
  // just past the end.
  EXPECT_EQ(FAILURE, KMBRemove(-1, &MB));
  EXPECT_EQ(FAILURE, KMBRemove(3, &MB));
  EXPECT_EQ(FAILURE, KMBRemove(0, nullptr));
  EXPECT_EQ(SUCCESS, KMBRemove(1, &MB));
  EXPECT_EQ((TextList{"a", "c"}), Texts());
  // Removing index 0 takes out the first record, so the caller's head pointer has to move on to
  // "c".
  EXPECT_EQ(SUCCESS, KMBRemove(0, &MB));
  EXPECT_EQ((TextList{"c"}), Texts());
}

TEST_F(KMBTest, RemoveByTypeRemovesTheWholeCategory)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "h1", nullptr, kmbtHold, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "o1", nullptr, kmbtOther, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "h2", nullptr, kmbtHold, 0, 0, nullptr));
  // With a null text the type alone selects. The two holds sit at the head and the tail with
  // another message between them, so the walk must go on after a removal and relink correctly at
  // both ends.
  EXPECT_EQ(SUCCESS, KMBRemoveMessage(&MB, nullptr, kmbtHold));
  EXPECT_EQ((TextList{"o1"}), Texts());
  EXPECT_EQ(SUCCESS, KMBRemoveMessage(&MB, nullptr, kmbtNONE));
  EXPECT_EQ((TextList{"o1"}), Texts()) << "no text and no type removes nothing";
}

TEST_F(KMBTest, GetIndexMatchesAnyCriterion)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "first", nullptr, kmbtOther, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "lbl:second", nullptr, kmbtHold, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "third", nullptr, kmbtDB, 0, 0, nullptr));

  struct Row { const char *Name, *Label, *Data; KMBTypeEnum Type; int Want; };
  // One matching criterion is enough, and the list is walked from the front. In the fourth row
  // "lbl" fits message 1 and "first" fits message 0, so the answer is 0 although the label was
  // given as well.
  const Row Rows[] = {
    {"label", "LBL", nullptr, kmbtNONE, 1},
    {"text ignoring case", nullptr, "THIRD", kmbtNONE, 2},
    {"type", nullptr, nullptr, kmbtDB, 2},
    {"either criterion, first match wins", "lbl", "first", kmbtNONE, 0},
    {"no match", "none", "none", kmbtAMWait, -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Both outputs start with values that no lookup here can give, so a failed search must be seen
    // to write -1 and null.
    int Index = 99;
    kmb_t *M = reinterpret_cast<kmb_t *>(1);
    int RC = KMBGetIndex(MB, R.Label, R.Data, R.Type, &Index, &M);
    EXPECT_EQ(R.Want >= 0 ? SUCCESS : FAILURE, RC);
    EXPECT_EQ(R.Want, Index);
    if (R.Want < 0) {
      EXPECT_EQ(nullptr, M);
    }
  }

  int Index = 99;
  EXPECT_EQ(FAILURE, KMBGetIndex(MB, nullptr, nullptr, kmbtNONE, &Index, nullptr))
      << "no criterion";
  EXPECT_EQ(-1, Index);
  EXPECT_EQ(FAILURE, KMBGetIndex(nullptr, "lbl", nullptr, kmbtNONE, nullptr, nullptr));
}

TEST_F(KMBTest, TailIsWhereTheNextMessageGoes)
{
  kmb_t **Tail = nullptr;
  ASSERT_EQ(SUCCESS, KMBGetTail(&MB, &Tail));
  // The tail is the address of the null link at the end, not the last message. For an empty list
  // that is the head itself, and for two messages it is the second one's Next. A caller can store
  // a new message through it without treating the empty list apart.
  EXPECT_EQ(&MB, Tail);
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "a", nullptr, kmbtOther, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "b", nullptr, kmbtOther, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBGetTail(&MB, &Tail));
  EXPECT_EQ(&MB->Next->Next, Tail);
  EXPECT_EQ(FAILURE, KMBGetTail(nullptr, &Tail));
}

TEST_F(KMBTest, PurgeWithMinusOneRemovesExactlyTheLapsedMessages)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "lapsed", nullptr, kmbtOther, T0 - 1, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "lapses now", nullptr, kmbtOther, T0 + 10, -3, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "alive", nullptr, kmbtOther, T0 + 11, -3, nullptr));
  // A minimum of -1 switches the priority test off, which is why "alive" stays with priority -3.
  // Expiry includes the moment itself: at T0 + 10 a message expiring at T0 + 10 goes, and one
  // expiring at T0 + 11 stays.
  EXPECT_EQ(SUCCESS, KMBPurge(&MB, nullptr, -1, T0 + 10));
  EXPECT_EQ((TextList{"alive"}), Texts());
}

TEST_F(KMBTest, PurgeWithMinimumPriorityRemovesLowPriorityMessages)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "negative", nullptr, kmbtOther, T0 + 999, -1, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "zero", nullptr, kmbtOther, T0 + 999, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "one", nullptr, kmbtOther, T0 + 999, 1, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "exact", nullptr, kmbtOther, T0 + 999, 5, nullptr));
  // Nothing has lapsed at T0. A minimum of 0 removes priorities -1 and 0 but keeps 1, so the limit
  // itself is removed too. "exact" has priority 5 and goes only because its text is named.
  EXPECT_EQ(SUCCESS, KMBPurge(&MB, "exact", 0, T0));
  EXPECT_EQ((TextList{"one"}), Texts());
  EXPECT_EQ(SUCCESS, KMBPurge(&MB, "ONE", -1, T0));
  EXPECT_EQ((TextList{"one"}), Texts()) << "the purge text matches exactly";
}

TEST_F(KMBTest, CopyAllCarriesCountLabelSourceAndPrivacy)
{
  kmb_t *Src = nullptr;
  kmb_t *M = nullptr;
  ASSERT_EQ(SUCCESS, KMBAdd(&Src, "lbl:labelled", "owner", kmbtHold, T0 + 5, 3, &M));
  // These values differ from what a fresh add gives (count 1, creation time T0), so a copy that
  // merely added the text again would be caught.
  M->Count = 4;
  M->IsPrivate = TRUE;
  M->CTime = T0 - 100;
  const char *Source = "rm1";
  ASSERT_EQ(SUCCESS, KMBSetAttr(M, kmbaSource, Source));
  // This makes a record with a label and a null Data, the kind that the copy leaves out.
  ASSERT_EQ(SUCCESS, KMBAdd(&Src, "textless:", nullptr, kmbtOther, 0, 0, nullptr));

  ASSERT_EQ(SUCCESS, KMBCopyAll(&MB, Src));
  ASSERT_EQ(1, Length()) << "a message without text is not copied";
  EXPECT_STREQ("labelled", MB->Data);
  EXPECT_STREQ("lbl", MB->Label);
  EXPECT_STREQ("rm1", MB->Source);
  EXPECT_STREQ("owner", MB->Owner);
  EXPECT_EQ(4, MB->Count);
  EXPECT_EQ(TRUE, MB->IsPrivate);
  EXPECT_EQ(T0 - 100, MB->CTime);
  EXPECT_EQ(T0 + 5, MB->ExpireTime);
  EXPECT_EQ(3, MB->Priority);
  EXPECT_EQ(kmbtHold, MB->Type);
  EXPECT_EQ(FAILURE, KMBCopyAll(nullptr, Src));
  // Src is local to the test, so TearDown does not free it.
  KMBFree(&Src, TRUE);
}

TEST_F(KMBTest, SetAttrHandlesCountSourceAndLabelOnly)
{
  kmb_t *M = nullptr;
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "m", nullptr, kmbtOther, 0, 0, &M));
  int Count = 9;
  EXPECT_EQ(SUCCESS, KMBSetAttr(M, kmbaCount, &Count));
  EXPECT_EQ(9, M->Count);
  EXPECT_EQ(FAILURE, KMBSetAttr(M, kmbaCount, nullptr));
  // Success does not mean that a value was stored: the label is accepted and left unset, while the
  // priority is refused with FAILURE.
  EXPECT_EQ(SUCCESS, KMBSetAttr(M, kmbaLabel, "ignored"));
  EXPECT_EQ(nullptr, M->Label);
  EXPECT_EQ(FAILURE, KMBSetAttr(M, kmbaPriority, &Count));
  EXPECT_EQ(FAILURE, KMBSetAttr(nullptr, kmbaCount, &Count));
}

TEST_F(KMBTest, PrintEmptyListGivesHeaderOnlyWhenVerbose)
{
  char Buf[256];
  // An empty list gives a string in the human form, never null: the column header when verbose and
  // "" otherwise. The XML and packed forms return null for it.
  EXPECT_STREQ("Label   CreateTime ExpireTime    Owner Prio Num Message\n",
               KMBPrintMessages(nullptr, kfmHuman, TRUE, -1, Buf, sizeof(Buf)));
  EXPECT_STREQ("", KMBPrintMessages(nullptr, kfmHuman, FALSE, -1, Buf, sizeof(Buf)));
}

TEST_F(KMBTest, PrintTagsByLabelOrByPositionAmongShownMessages)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "hidden", nullptr, kmbtOther, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "verylonglabel:labelled", nullptr, kmbtOther, 0, 2, nullptr));
  kmb_t *M = nullptr;
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "from rm", nullptr, kmbtOther, 0, 2, &M));
  ASSERT_EQ(SUCCESS, KMBSetAttr(M, kmbaSource, "rm7"));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "plain", nullptr, kmbtOther, 0, 3, nullptr));

  // A label is cut to 8 characters, so "verylonglabel" shows as "verylong". Labelled messages
  // still use up a position, which is why the message after it is number 2. With a null buffer the
  // text is still returned, and the test does not free it.
  EXPECT_STREQ("Message[0] hidden\n"
               "Message[verylong] labelled\n"
               "Message[2] (from rm7) from rm\n"
               "Message[3] plain\n",
               KMBPrintMessages(MB, kfmHuman, FALSE, -1, nullptr, 0));
  // With minimum 1 the priority 0 message is left out and "from rm" turns from 2 into 1. A number
  // from a filtered listing is therefore not the list index that KMBRemove takes.
  EXPECT_STREQ("Message[verylong] labelled\n"
               "Message[1] (from rm7) from rm\n"
               "Message[2] plain\n",
               KMBPrintMessages(MB, kfmHuman, FALSE, 1, nullptr, 0))
      << "hiding a message renumbers the tags";
}

TEST_F(KMBTest, PrintVerboseShowsTimesRelativeToNow)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "hello", nullptr, kmbtOther, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "x:labelled", "bob", kmbtOther, T0 + 3600, 12, nullptr));
  // Thirty seconds after creation the first time column reads -00:00:30. The default expiry leaves
  // 86400 - 30 = 86370 seconds, shown as 23:59:30, and the one-hour expiry leaves 3570 seconds,
  // shown as 00:59:30. A missing owner prints as N/A.
  KSched.Time = T0 + 30;
  EXPECT_STREQ("0         -00:00:30   23:59:30      N/A    0   1 hello\n"
               "x         -00:00:30   00:59:30      bob   12   1 labelled\n",
               KMBPrintMessages(MB, kfmHuman, TRUE, -1, nullptr, 0));
}

TEST_F(KMBTest, PrintIntoSmallCallerBufferIsCut)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "a long message text", nullptr, kmbtOther, 0, 0, nullptr));
  // Twelve bytes hold 11 characters and the terminator, which is exactly "Message[0] " with its
  // blank.
  char Buf[12];
  EXPECT_STREQ("Message[0] ", KMBPrintMessages(MB, kfmHuman, FALSE, -1, Buf, sizeof(Buf)));
}

} // namespace

// -- XML forms

namespace {

// Adds an element tree to the list fixture. The override has to call the base TearDown itself,
// because otherwise the message list would not be freed.
class KMBXMLTest : public KMBTest {
 protected:
  void TearDown() override
  {
    // Runs for tests that made no tree as well, so Root starts as null.
    KXMLDestroyE(&Root);
    KMBTest::TearDown();
  }

  // Gives "<absent>" for a missing attribute, so a test can tell it from one that is present but
  // empty.
  static std::string Attr(const kxml_t *E, const char *Name)
  {
    char Buf[KMB_TEXT_SIZE];
    if (KXMLGetAttr(E, Name, nullptr, Buf, sizeof(Buf)) == FAILURE)
      return "<absent>";
    return Buf;
  }

  kxml_t *Root = nullptr;
};

TEST_F(KMBXMLTest, XMLFormAddsOneElementPerShownMessage)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "low", nullptr, kmbtOther, 0, -5, nullptr));
  kmb_t *M = nullptr;
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "st:two\nlines", "bob", kmbtHold, T0 + 60, 4, &M));
  M->Count = 3;
  ASSERT_EQ(SUCCESS, KMBSetAttr(M, kmbaSource, "rm1"));
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "MESSAGE"));

  // In the XML form the buffer argument is the parent element, and the same pointer comes back
  // cast to char *. The result must not be read as text, and the size passed is 0.
  EXPECT_EQ(reinterpret_cast<char *>(Root), KMBPrintMessages(MB, kfmXML, FALSE, 0, Root, 0));
  ASSERT_EQ(1, Root->CCount) << "the low-priority message is not shown";
  const kxml_t *E = Root->C[0];
  EXPECT_STREQ("message", E->Name);
  // The index counts the messages shown: this one is second in the list but gets 0, because
  // priority -5 is below the minimum of 0.
  EXPECT_EQ("0", Attr(E, "index"));
  EXPECT_EQ(std::to_string(T0), Attr(E, "CTIME"));
  EXPECT_EQ("bob", Attr(E, "OWNER"));
  EXPECT_EQ("4", Attr(E, "PRIORITY"));
  EXPECT_EQ("3", Attr(E, "COUNT"));
  EXPECT_EQ(std::to_string(T0 + 60), Attr(E, "EXPIRETIME"));
  EXPECT_EQ("hold", Attr(E, "TYPE"));
  EXPECT_EQ("two\nlines", Attr(E, "DATA")) << "a line break is kept";
  EXPECT_EQ("st", Attr(E, "LABEL"));
  // The source was set on the message but is not written, so it is lost when messages are saved
  // and read back.
  EXPECT_EQ("<absent>", Attr(E, "SOURCE"));
}

TEST_F(KMBXMLTest, XMLFormsNeedABufferAndMessages)
{
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "MESSAGE"));
  EXPECT_EQ(nullptr, KMBPrintMessages(nullptr, kfmXML, FALSE, -1, Root, 0));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "m", nullptr, kmbtOther, 0, 0, nullptr));
  EXPECT_EQ(nullptr, KMBPrintMessages(MB, kfmXML, FALSE, -1, nullptr, 0));
  EXPECT_EQ(nullptr, KMBPrintMessages(nullptr, kfmAVP, FALSE, -1, Root, 0));
  EXPECT_EQ(0, Root->CCount);
}

TEST_F(KMBXMLTest, AVPFormIsThePackedDataElement)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "first", nullptr, kmbtOther, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "second one", "amy", kmbtDB, 0, 0, nullptr));
  // The packed form needs no buffer and returns the text itself. To read it back, unpack it first
  // and then parse the result, whose root element is Data with one child for each message.
  const char *Packed = KMBPrintMessages(MB, kfmAVP, FALSE, -1, nullptr, 0);
  ASSERT_NE(nullptr, Packed);
  EXPECT_EQ(TRUE, KUStringIsPacked(Packed));
  EXPECT_EQ(nullptr, strchr(Packed, ' ')) << "the packed form is one word";

  std::string Text;
  ASSERT_EQ(SUCCESS, KUStringUnpackToKString(Packed, Text));
  ASSERT_EQ(SUCCESS, KXMLFromString(&Root, Text.c_str()));
  EXPECT_STREQ("Data", Root->Name);
  ASSERT_EQ(2, Root->CCount);
  EXPECT_EQ("1", Attr(Root->C[1], "index"));
  EXPECT_EQ("second one", Attr(Root->C[1], "DATA"));
  EXPECT_EQ("db", Attr(Root->C[1], "TYPE"));
}

TEST_F(KMBXMLTest, MessagesRoundTripThroughXML)
{
  kmb_t *M = nullptr;
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "lbl:labelled", "owner", kmbtAMWait, T0 + 99, 6, &M));
  M->Count = 5;
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "plain", nullptr, kmbtOther, 0, 2, nullptr));
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "MESSAGE"));
  ASSERT_NE(nullptr, KMBPrintMessages(MB, kfmXML, FALSE, -1, Root, 0));

  // The clock moves on before reading, so a creation time of T0 can only come from the XML. A
  // message simply added again would carry T0 + 10.
  KSched.Time = T0 + 10;
  kmb_t *Back = nullptr;
  ASSERT_EQ(SUCCESS, KMBFromXML(&Back, Root));
  ASSERT_NE(nullptr, Back);
  ASSERT_NE(nullptr, Back->Next);
  EXPECT_STREQ("labelled", Back->Data);
  EXPECT_STREQ("lbl", Back->Label);
  EXPECT_STREQ("owner", Back->Owner);
  EXPECT_EQ(kmbtAMWait, Back->Type);
  EXPECT_EQ(5, Back->Count);
  EXPECT_EQ(6, Back->Priority);
  EXPECT_EQ(T0 + 99, Back->ExpireTime);
  EXPECT_EQ(T0, Back->CTime) << "the creation time is read back";
  EXPECT_STREQ("plain", Back->Next->Data);
  // A message saved without an owner comes back without one, so a restart shows it as before.
  EXPECT_EQ(nullptr, Back->Next->Owner) << "a message without owner reads back without one";
  KMBFree(&Back, TRUE);
}

// A message with line breaks comes back whole from the text of either XML form, and that
// text is one line (a checkpoint record ends at a line break).
TEST_F(KMBXMLTest, LineBreaksSurviveEveryXMLFormAsText)
{
  const char *Texts[] = {"two\nlines", "trailing break\n", "a\n\nblank line between",
                         "lbl:labelled\nsecond line", "crlf\r\nline"};
  // Same as the input except for the fourth text, whose "lbl:" is split off as the label when it
  // is added. The label therefore does not appear in Data.
  const char *Want[] = {"two\nlines", "trailing break\n", "a\n\nblank line between",
                        "labelled\nsecond line", "crlf\r\nline"};
  for (KFormatModeEnum Form : {kfmXML, kfmAVP}) {
    SCOPED_TRACE(Form == kfmXML ? "element form" : "packed form");
    for (const char *T : Texts)
      ASSERT_EQ(SUCCESS, KMBAdd(&MB, T, nullptr, kmbtOther, 0, 0, nullptr));

    std::string Text;
    if (Form == kfmXML) {
      ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "Messages"));
      ASSERT_NE(nullptr, KMBPrintMessages(MB, kfmXML, FALSE, -1, Root, 0));
      ASSERT_EQ(SUCCESS, KXMLToKString(Root, Text, nullptr, TRUE, FALSE));
      // From here on only the text is left, so the messages read back can't owe anything to the
      // tree.
      KXMLDestroyE(&Root);
    } else {
      const char *Packed = KMBPrintMessages(MB, kfmAVP, FALSE, -1, nullptr, 0);
      ASSERT_NE(nullptr, Packed);
      EXPECT_EQ(nullptr, strchr(Packed, '\n'));
      ASSERT_EQ(SUCCESS, KUStringUnpackToKString(Packed, Text));
    }
    EXPECT_EQ(std::string::npos, Text.find('\n')) << Text;

    kmb_t *Back = nullptr;
    ASSERT_EQ(SUCCESS, KMBFromString(Text.c_str(), &Back));
    // Both lists are walked in step. The null check after the loop catches extra messages, such as
    // a text split in two at its line break.
    const kmb_t *M = Back;
    for (const char *W : Want) {
      ASSERT_NE(nullptr, M) << W;
      EXPECT_STREQ(W, M->Data);
      M = M->Next;
    }
    EXPECT_EQ(nullptr, M);
    KMBFree(&Back, TRUE);
    // The next form adds the same texts again. Without this free they would merge into the old
    // records and raise their counts.
    KMBFree(&MB, TRUE);
  }
}

TEST_F(KMBXMLTest, ReadingAppliesDefaultsForMissingAttributes)
{
  // Missing attributes fall back to count 1, priority 1, no type and an expiry one day from now.
  // An unknown type name also gives no type, and the message is still added.
  ASSERT_EQ(SUCCESS, KMBFromString("<Data><message DATA=\"bare\"/>"
                                   "<message DATA=\"odd\" TYPE=\"HOLD\" COUNT=\"0\"/>"
                                   "<message DATA=\"x\" TYPE=\"bogus\"/></Data>",
                                   &MB));
  ASSERT_EQ(3, Length());
  EXPECT_EQ(1, MB->Count);
  EXPECT_EQ(1, MB->Priority);
  EXPECT_EQ(kmbtNONE, MB->Type);
  EXPECT_EQ(T0 + 86400, MB->ExpireTime);
  EXPECT_EQ(nullptr, MB->Owner);
  EXPECT_EQ(kmbtHold, MB->Next->Type) << "type names match without regard to case";
  EXPECT_EQ(1, MB->Next->Count) << "a count below 2 leaves the added count";
  EXPECT_EQ(kmbtNONE, MB->Next->Next->Type);
}

TEST_F(KMBXMLTest, NumbersOutOfRangeOrMalformedAreRefusedAndTheMessageKept)
{
  struct Row {
    const char *Name, *Attrs;
    int Count, Priority;
    long Expire;
  };
  // A bad number costs just that attribute: it falls back to its default and the message is kept.
  // 4294967299 is 2^32 + 3, which would pass as 3 if cut to 32 bits, and -2147483649 is one below
  // the smallest int.
  const Row Rows[] = {
      {"all in range", "COUNT=\"5\" PRIORITY=\"3\" EXPIRETIME=\"1800000000\"", 5, 3, 1800000000},
      {"largest int count", "COUNT=\"2147483647\"", 2147483647, 1, T0 + 86400},
      {"count cut to 32 bits would be 3", "COUNT=\"4294967299\"", 1, 1, T0 + 86400},
      {"priority past the int range", "PRIORITY=\"-2147483649\"", 1, 1, T0 + 86400},
      {"priority with text after it", "PRIORITY=\"7abc\"", 1, 1, T0 + 86400},
      {"expiry past 64 bits", "EXPIRETIME=\"99999999999999999999\"", 1, 1, T0 + 86400},
      {"expiry not a number", "EXPIRETIME=\"soon\"", 1, 1, T0 + 86400},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The rows all use the text "m". Without an empty list a row would merge into the previous
    // message, and its count would no longer show what was read.
    KMBFree(&MB, TRUE);
    std::string XML = std::string("<Data><message DATA=\"m\" ") + R.Attrs + "/></Data>";
    ASSERT_EQ(SUCCESS, KMBFromString(XML.c_str(), &MB));
    ASSERT_EQ(1, Length());
    EXPECT_STREQ("m", MB->Data);
    EXPECT_EQ(R.Count, MB->Count);
    EXPECT_EQ(R.Priority, MB->Priority);
    EXPECT_EQ(R.Expire, MB->ExpireTime);
  }
}

TEST_F(KMBXMLTest, ReadingStopsAtAMessageWithoutData)
{
  // Messages are added as they are read, so a failure halfway leaves a partial list: "a" is in,
  // and "c" after the bad element is not reached. The caller still has to free what was added.
  EXPECT_EQ(FAILURE, KMBFromString("<Data><message DATA=\"a\"/><message OWNER=\"x\"/>"
                                   "<message DATA=\"c\"/></Data>",
                                   &MB));
  EXPECT_EQ((TextList{"a"}), Texts()) << "messages added before stay";
}

TEST_F(KMBXMLTest, UnparsableTextChangesNothing)
{
  ASSERT_EQ(SUCCESS, KMBAdd(&MB, "kept", nullptr, kmbtOther, 0, 0, nullptr));
  // The message element is not closed, so the parse fails before anything is added. This differs
  // from a missing DATA attribute, where earlier messages remain.
  EXPECT_EQ(FAILURE, KMBFromString("<Data><message DATA=\"a\"></Data>", &MB));
  EXPECT_EQ(FAILURE, KMBFromString(nullptr, &MB));
  EXPECT_EQ(FAILURE, KMBFromString("<Data/>", nullptr));
  EXPECT_EQ((TextList{"kept"}), Texts());
}

TEST_F(KMBXMLTest, SourceIsReadFromElementsOnlyAndBellBecomesNewline)
{
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "MESSAGE"));
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLAddChild(Root, "message", nullptr, &E));
  // Set by hand on an element to put a bell character in the text; reading turns it into a line
  // break.
  KXMLSetAttr(E, "DATA", "line1\aline2", kdfString);
  KXMLSetAttr(E, "SOURCE", "rm9", kdfString);
  KXMLSetAttr(E, "LABEL", "tag", kdfString);
  ASSERT_EQ(SUCCESS, KMBFromXML(&MB, Root));
  ASSERT_NE(nullptr, MB);
  EXPECT_STREQ("line1\nline2", MB->Data);
  EXPECT_STREQ("rm9", MB->Source);
  EXPECT_STREQ("tag", MB->Label);
  KMBFree(&MB, TRUE);

  // The same SOURCE attribute that KMBFromXML takes from an element is dropped when the message
  // comes in through KMBFromString.
  ASSERT_EQ(SUCCESS, KMBFromString("<Data><message DATA=\"d\" SOURCE=\"rm9\"/></Data>", &MB));
  EXPECT_EQ(nullptr, MB->Source);
  EXPECT_EQ(FAILURE, KMBFromXML(nullptr, Root));
  EXPECT_EQ(FAILURE, KMBFromXML(&MB, nullptr));
}

TEST_F(KMBXMLTest, ReadDataKeepsTheLabelRuleOfAdding)
{
  // There is no LABEL attribute here. DATA goes through the same split at the colon as a direct
  // add, so a stored text of this shape comes back as label and text.
  ASSERT_EQ(SUCCESS, KMBFromString("<Data><message DATA=\"state:up\"/></Data>", &MB));
  EXPECT_STREQ("state", MB->Label);
  EXPECT_STREQ("up", MB->Data);
}

} // namespace

// The scheduler's message list stayed allocated across KSchedReset: tests and restarts had to
// free it by hand.
TEST_F(KMBTest, SchedulerResetReleasesTheSchedulerMessageList)
{
  KUMemoryReset();
  // The variable is set before KUMemoryInitialize, whose tracker must be non-null for the counts
  // below.
  setenv("KUVOMEMTEST", "1", 1);
  memtracker_t *T = KUMemoryInitialize();
  ASSERT_NE(nullptr, T);
  int32_t Before = T->TotalMemCount;
  ASSERT_EQ(SUCCESS, KMBAdd(&KSched.MB, "first notice", "N/A", kmbtOther, 0, 1, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&KSched.MB, "second notice", nullptr, kmbtOther, 0, 1, nullptr));
  // Shows that the tracker really counts these records. Without it, the equality after the reset
  // would also hold for a tracker that counts nothing.
  EXPECT_GT(T->TotalMemCount, Before);

  // This list hangs on KSched and not on the fixture's MB, so TearDown would not free it. The
  // reset has to release both records and clear the head, bringing the count back to its starting
  // value.
  KSchedReset();
  EXPECT_EQ(nullptr, KSched.MB);
  EXPECT_EQ(Before, T->TotalMemCount);
  // Ends the tracking and removes the variable, so that later tests in the same process do not run
  // with it.
  KUMemoryReset();
  unsetenv("KUVOMEMTEST");
}
