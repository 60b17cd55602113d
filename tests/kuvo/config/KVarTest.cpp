/*
 * Checks how variable sets move between hash tables, linked lists, XML and plain text, and which
 * variables every object gets. The two containers treat a name without a value as a valid entry,
 * so the tests keep "absent" and "present but null" apart. Containers held by the fixture are
 * freed after each test, while local ones are freed by the test that makes them.
 */
#include "KVar.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

class KVarTest : public ::testing::Test
{
 protected:
  void SetUp() override { KSchedReset(); }
  void TearDown() override
  {
    // The values are released with KUFree, so whatever a test stores must be null or a heap copy.
    KUHTFree(&HT, TRUE, KUFree);
    KUHTFree(&Back, TRUE, KUFree);
    KULLFree(&VL, KUFree);
    KXMLDestroyE(&E);
    KSchedReset();
  }
  void Put(const char *Name, const char *Value)
  {
    char *V = nullptr;
    if (Value != nullptr)
      KUStrDup(&V, Value);
    KUHTAdd(&HT, Name, V, nullptr, KUFree);
  }
  // Gives a missing name and a name with a null value different texts, so a comparison can tell
  // them apart.
  std::string Get(const khash_t &T, const char *Name)
  {
    void *V = nullptr;
    if (KUHTGet(&T, Name, &V, nullptr) == FAILURE)
      return "<absent>";
    return (V != nullptr) ? static_cast<const char *>(V) : "<null>";
  }

  khash_t HT{}, Back{};
  kln_t *VL = nullptr;
  kxml_t *E = nullptr;
};

} // namespace

TEST_F(KVarTest, VariablesRoundTripThroughXML)
{
  Put("A", "1");
  // The characters <, > and & must be escaped when written and restored when parsed.
  Put("path", "/x/<y>&z");
  ASSERT_EQ(SUCCESS, KUVarsToXML(&E, &HT));
  ASSERT_NE(nullptr, E);
  EXPECT_STREQ("Variables", E->Name);
  EXPECT_EQ(2, E->CCount);

  std::string Text;
  ASSERT_EQ(SUCCESS, KXMLToKString(E, Text, nullptr, TRUE, FALSE));
  kxml_t *Parsed = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&Parsed, Text.c_str()));

  Put("stale", "s"); // the target table is emptied first
  // This name is not in the XML, so it can only vanish if loading empties the table.
  KUHTAdd(&Back, "stale", nullptr, nullptr, nullptr);
  ASSERT_EQ(SUCCESS, KUAddVarsFromXML(Parsed, &Back));
  KXMLDestroyE(&Parsed);
  EXPECT_EQ("1", Get(Back, "A"));
  EXPECT_EQ("/x/<y>&z", Get(Back, "path"));
  EXPECT_EQ("<absent>", Get(Back, "stale"));
}

TEST_F(KVarTest, EmptySetsWriteNothingAndBadInputIsRefused)
{
  // An empty table is a success that creates no element, so callers must be ready for E to stay
  // null.
  ASSERT_EQ(SUCCESS, KUVarsToXML(&E, &HT));
  EXPECT_EQ(nullptr, E);
  EXPECT_EQ(FAILURE, KUVarsToXML(nullptr, &HT));
  EXPECT_EQ(FAILURE, KUVarsToXML(&E, nullptr));

  kxml_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&P, "job"));
  EXPECT_EQ(SUCCESS, KUAddVarsToXML(P, &HT));
  EXPECT_EQ(SUCCESS, KUAddVarsLLToXML(P, nullptr));
  EXPECT_EQ(0, P->CCount);
  EXPECT_EQ(FAILURE, KUAddVarsLLToXML(nullptr, VL));

  // Another element name leaves the table as it was.
  Put("keep", "1");
  // The element is named "job", not "Variables". The name is checked before the table is emptied,
  // so the old content survives.
  EXPECT_EQ(FAILURE, KUAddVarsFromXML(P, &HT));
  EXPECT_EQ("1", Get(HT, "keep"));
  KXMLDestroyE(&P);
}

TEST_F(KVarTest, ListFormsInXMLAndText)
{
  KUAddVarLL(&VL, "a", "1");
  KUAddVarLL(&VL, "flag", nullptr);
  // The value itself contains "=", so only the first "=" separates name from value.
  KUAddVarLL(&VL, "b", "x=y");
  char Buf[64];
  EXPECT_STREQ("a=1,flag,b=x=y", KVarLLToString(VL, Buf, sizeof(Buf)));
  // Five bytes hold four characters and the terminator, so the text is cut to "a=1," and still
  // ends properly.
  char Small[5];
  EXPECT_STREQ("a=1,", KVarLLToString(VL, Small, sizeof(Small)));

  kxml_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&P, "node"));
  ASSERT_EQ(SUCCESS, KUAddVarsLLToXML(P, VL));
  // The whole list becomes one child of the node element, with one child of its own per variable.
  ASSERT_EQ(1, P->CCount);
  EXPECT_EQ(3, P->C[0]->CCount);
  ASSERT_EQ(SUCCESS, KUAddVarsFromXML(P->C[0], &Back));
  EXPECT_EQ("x=y", Get(Back, "b"));
  EXPECT_EQ("<null>", Get(Back, "flag"));
  KXMLDestroyE(&P);
}

TEST_F(KVarTest, CommonVariablesOfAnObject)
{
  KSched.Time = 1700000000;
  strcpy(KSched.CfgDir, "/opt/kuvo/");
  strcpy(KSched.ToolsDir, "/opt/kuvo/tools/");
  auto U = std::make_unique<kgcred_t>();
  strcpy(U->Name, "alice");
  KUStrDup(&U->EMailAddress, "alice@example.org");

  // An older OID is already in the list, so the call has to replace it. The count of 8 below would
  // be 9 if it were added again.
  KUAddVarLL(&VL, "OID", "stale");
  ASSERT_EQ(SUCCESS, KOGetCommonVarList(kxoNode, "n1", U.get(), &VL));
  struct Row {
    const char *Name, *Want;
  };
  const Row Rows[] = {{"OID", "n1"},
                      {"TIME", "1700000000"},
                      {"ETIME", "1700000000"},
                      {"OTYPE", "node"},
                      {"HOME", "/opt/kuvo/"},
                      {"USER", "alice"},
                      {"OWNERMAIL", "alice@example.org"},
                      {"TOOLSDIR", "/opt/kuvo/tools/"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kln_t *L = nullptr;
    ASSERT_EQ(TRUE, KULLCheckCS(VL, R.Name, &L));
    EXPECT_STREQ(R.Want, static_cast<const char *>(L->Ptr));
  }
  EXPECT_EQ(8, KULLGetCount(VL)) << "OID replaced, not added twice";
  KUFree(&U->EMailAddress);

  kln_t *Anon = nullptr;
  // Without a name or user, OID and USER hold the text "NULL", not a null pointer, while the mail
  // variable is left out altogether.
  ASSERT_EQ(SUCCESS, KOGetCommonVarList(kxoSched, nullptr, nullptr, &Anon));
  kln_t *L = nullptr;
  ASSERT_EQ(TRUE, KULLCheckCS(Anon, "OID", &L));
  EXPECT_STREQ("NULL", static_cast<const char *>(L->Ptr));
  ASSERT_EQ(TRUE, KULLCheckCS(Anon, "USER", &L));
  EXPECT_STREQ("NULL", static_cast<const char *>(L->Ptr));
  EXPECT_EQ(FALSE, KULLCheckCS(Anon, "OWNERMAIL", &L));
  // This list is local, so TearDown doesn't free it.
  KULLFree(&Anon, KUFree);

  EXPECT_EQ(FAILURE, KOGetCommonVarList(kxoNode, "n1", nullptr, nullptr));
}
