/*
 * Exercises lookup, copying and restructuring of kxml_t trees. The fixture builds one small tree
 * for the child and attribute lookups, while the other cases build and destroy their own. Lookups
 * share a cursor rule: Tok holds the slot of the last match, the next search starts one slot
 * further, -1 starts at slot 0, and a failed search leaves Tok where it was. Elements extracted
 * from a tree or duplicated belong to the caller, who destroys them apart from the source tree.
 */
#include "KXML.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KUMem.h"
#include "kuvo-stat.h"

namespace {

// root with children a(1), b(2), a(3) and attributes x="1", y (no value), z="zz".
class KXMLGetTest : public ::testing::Test {
 protected:
  kxml_t *E = nullptr;
  void SetUp() override
  {
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "root"));
    KXMLAddChild(E, "a", "1", nullptr);
    KXMLAddChild(E, "b", "2", nullptr);
    KXMLAddChild(E, "a", "3", nullptr);
    KXMLSetAttr(E, "x", "1", kdfString);
    // The second call for y replaces the value in slot 1 instead of adding an attribute, so x, y
    // and z keep slots 0, 1 and 2, and y ends up present but without a value.
    KXMLSetAttr(E, "y", "tmp", kdfString);
    KXMLSetAttr(E, "y", "", kdfString);
    KXMLSetAttr(E, "z", "zz", kdfString);
  }
  void TearDown() override { KXMLDestroyE(&E); }
};

} // namespace

TEST_F(KXMLGetTest, GetChildWalksMatchesWithTheCursor)
{
  // The children a, b, a sit in slots 0 to 2: the search from -1 stops at 0, and the next one
  // starts at 1, passes b and stops at 2.
  int Tok = -1;
  kxml_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "a", &Tok, &C));
  EXPECT_STREQ("1", C->Val);
  EXPECT_EQ(0, Tok);
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "a", &Tok, &C));
  EXPECT_STREQ("3", C->Val);
  EXPECT_EQ(2, Tok);
  // Nothing follows slot 2. C is cleared but Tok keeps 2, so a repeated call would fail again
  // instead of starting over.
  EXPECT_EQ(FAILURE, KXMLGetChild(E, "a", &Tok, &C));
  EXPECT_EQ(nullptr, C);
  EXPECT_EQ(2, Tok);
}

TEST_F(KXMLGetTest, GetChildWithoutNameMatchesEveryChild)
{
  int Tok = -1;
  kxml_t *C = nullptr;
  std::string Seen;
  // Only the cursor moves this loop on; with a null Tok it would find slot 0 again each time and
  // not end.
  while (KXMLGetChild(E, nullptr, &Tok, &C) == SUCCESS)
    Seen += C->Val;
  EXPECT_EQ("123", Seen);
  // Without a cursor the search always starts at slot 0.
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "a", nullptr, &C));
  EXPECT_STREQ("1", C->Val);
  // Case counts here, unlike in KXMLGetChildCI.
  EXPECT_EQ(FAILURE, KXMLGetChild(E, "A", nullptr, &C));
  EXPECT_EQ(FAILURE, KXMLGetChild(nullptr, "a", nullptr, &C));
}

TEST(KXMLGetChildCI, ComparesTheWholeNameIgnoringCase)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "root");
  // jobs stands before JOB, so a comparison of just the first three letters would return "plural".
  // The search for jo below fails for the same reason: a prefix is no match.
  KXMLAddChild(E, "jobs", "plural", nullptr);
  KXMLAddChild(E, "JOB", "upper", nullptr);
  kxml_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChildCI(E, "job", nullptr, &C));
  EXPECT_STREQ("upper", C->Val);
  EXPECT_EQ(FAILURE, KXMLGetChildCI(E, "jo", nullptr, &C));
  KXMLDestroyE(&E);
}

TEST_F(KXMLGetTest, GetAttrCopiesBoundedValues)
{
  char Buf[64];
  int Tok = -1;
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "z", &Tok, Buf, sizeof(Buf)));
  EXPECT_STREQ("zz", Buf);
  EXPECT_EQ(2, Tok);
  // The cursor already stands on z, so there is no further match. The buffer is emptied, which
  // keeps a caller from reading the earlier value as a new one.
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, "z", &Tok, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);
  EXPECT_EQ(2, Tok);

  // Size 2 has room for one character and the terminator: zz is cut to z and the call still
  // succeeds.
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "z", nullptr, Buf, 2));
  EXPECT_STREQ("z", Buf);
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "y", nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);
  // With a null buffer the call just tells whether the attribute is there.
  EXPECT_EQ(SUCCESS, KXMLGetAttr(E, "x", nullptr, nullptr, 0));
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, "missing", nullptr, Buf, sizeof(Buf)));
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, nullptr, nullptr, Buf, sizeof(Buf)));
  EXPECT_EQ(FAILURE, KXMLGetAttr(nullptr, "x", nullptr, Buf, sizeof(Buf)));
}

TEST(KXMLGetAttr, SizeZeroMeansTheLineSize)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "e");
  std::string Long(2000, 'q');
  KXMLSetAttr(E, "a", Long.c_str(), kdfString);
  // Larger than the 1024 bytes that size 0 stands for, so the cut to 1023 characters plus
  // terminator comes from the default and not from the end of the buffer.
  char Buf[2048];
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "a", nullptr, Buf, 0));
  EXPECT_EQ(1023u, strlen(Buf));
  KXMLDestroyE(&E);
}

TEST(KXMLGetAttrF, ConvertsNumbers)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "e");
  KXMLSetAttr(E, "i", "-12", kdfString);
  // Too large for 32 bits, so the value survives only if it is converted and stored as a long.
  KXMLSetAttr(E, "l", "9000000000", kdfString);
  KXMLSetAttr(E, "d", "0.25", kdfString);
  int I = 5;
  long L = 5;
  double D = 5;
  char S[16];
  EXPECT_EQ(SUCCESS, KXMLGetAttrF(E, "i", nullptr, &I, kdfInt, 0));
  EXPECT_EQ(-12, I);
  EXPECT_EQ(SUCCESS, KXMLGetAttrF(E, "l", nullptr, &L, kdfLong, 0));
  EXPECT_EQ(9000000000L, L);
  EXPECT_EQ(SUCCESS, KXMLGetAttrF(E, "d", nullptr, &D, kdfDouble, 0));
  EXPECT_DOUBLE_EQ(0.25, D);
  EXPECT_EQ(SUCCESS, KXMLGetAttrF(E, "i", nullptr, S, kdfString, sizeof(S)));
  EXPECT_STREQ("-12", S);
  KXMLDestroyE(&E);
}

TEST(KXMLGetAttrF, MissingAttributeStoresZeroAndFails)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "e");
  KXMLSetAttr(E, "i", "3", kdfString);
  // A nonzero start value shows that the failed call itself stores the 0, so a caller that ignores
  // the return code sees 0 and not an old number.
  int I = 77;
  EXPECT_EQ(FAILURE, KXMLGetAttrF(E, "absent", nullptr, &I, kdfInt, 0));
  EXPECT_EQ(0, I);
  double D = 1.5;
  EXPECT_EQ(FAILURE, KXMLGetAttrF(E, "absent", nullptr, &D, kdfDouble, 0));
  EXPECT_EQ(0.0, D);
  // The attribute exists in both of these calls; they fail because of the format and because of
  // the null target.
  EXPECT_EQ(FAILURE, KXMLGetAttrF(E, "i", nullptr, &I, kdfOther, 0));
  EXPECT_EQ(FAILURE, KXMLGetAttrF(E, "i", nullptr, nullptr, kdfInt, 0));
  KXMLDestroyE(&E);
}

TEST(KXMLGetAttrF, IntegerEdges)
{
  // Want is a long, so one column serves both formats; for refused text it is the 0 that the call
  // must store.
  struct Row {
    const char *Name;
    const char *Text;
    KDataFormatEnum Format;
    int Rc;
    long Want;
  };
  // The edges are the last value that fits and the first that does not. 4294967297 is 2^32 + 1 and
  // would turn into 1 if it were cut to 32 bits, and 010 would be 8 if read as octal. The long
  // minimum is written as a subtraction because its digits alone do not fit a long literal.
  const Row Rows[] = {
      {"int max", "2147483647", kdfInt, SUCCESS, 2147483647L},
      {"int min", "-2147483648", kdfInt, SUCCESS, -2147483648L},
      {"int above max", "2147483648", kdfInt, FAILURE, 0},
      {"int below min", "-2147483649", kdfInt, FAILURE, 0},
      {"int far out wraps nowhere", "4294967297", kdfInt, FAILURE, 0},
      {"long max", "9223372036854775807", kdfLong, SUCCESS, 9223372036854775807L},
      {"long min", "-9223372036854775808", kdfLong, SUCCESS, -9223372036854775807L - 1},
      {"long above max", "9223372036854775808", kdfLong, FAILURE, 0},
      {"long below min", "-9223372036854775809", kdfLong, FAILURE, 0},
      {"leading zero is decimal", "010", kdfInt, SUCCESS, 10},
      {"plus sign", "+7", kdfLong, SUCCESS, 7},
      {"blanks around", "  42 ", kdfInt, SUCCESS, 42},
      {"trailing text", "12abc", kdfInt, FAILURE, 0},
      {"trailing text long", "5s", kdfLong, FAILURE, 0},
      {"hex prefix", "0x10", kdfInt, FAILURE, 0},
      {"fraction", "1.5", kdfInt, FAILURE, 0},
      {"word", "abc", kdfLong, FAILURE, 0},
      {"empty", "", kdfInt, FAILURE, 0},
      {"sign only", "-", kdfInt, FAILURE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "e"));
    KXMLSetAttr(E, "n", R.Text, kdfString);
    if (R.Format == kdfInt) {
      // Starts at 99, so that a refused number that was merely left unstored would differ from the
      // expected 0.
      int I = 99;
      EXPECT_EQ(R.Rc, KXMLGetAttrF(E, "n", nullptr, &I, kdfInt, 0));
      EXPECT_EQ(R.Want, I);
    } else {
      long L = 99;
      EXPECT_EQ(R.Rc, KXMLGetAttrF(E, "n", nullptr, &L, kdfLong, 0));
      EXPECT_EQ(R.Want, L);
    }
    KXMLDestroyE(&E);
  }
}

// A number that is found but cannot be converted must not use up the attribute. n is in slot 1;
// had the failed int call moved Tok there, the second call would start at slot 2 and miss it. As
// Tok is still -1, the same attribute can be read again as a long.
TEST(KXMLGetAttrF, RefusedNumberLeavesCursor)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "e"));
  KXMLSetAttr(E, "a", "1", kdfString);
  KXMLSetAttr(E, "n", "99999999999", kdfString);
  int Tok = -1;
  int I = 5;
  EXPECT_EQ(FAILURE, KXMLGetAttrF(E, "n", &Tok, &I, kdfInt, 0));
  EXPECT_EQ(-1, Tok);
  EXPECT_EQ(0, I);
  long L = 0;
  EXPECT_EQ(SUCCESS, KXMLGetAttrF(E, "n", &Tok, &L, kdfLong, 0));
  EXPECT_EQ(99999999999L, L);
  EXPECT_NE(-1, Tok);
  KXMLDestroyE(&E);
}

TEST_F(KXMLGetTest, GetAttrKStringAssignsOnlyWhatIsThere)
{
  std::string S = "before";
  ASSERT_EQ(SUCCESS, KXMLGetAttrKString(E, "z", nullptr, S));
  EXPECT_EQ("zz", S);
  // y is found but has no value, so the call succeeds and S keeps zz. KXMLGetAttr differs: it
  // empties its buffer in this case.
  EXPECT_EQ(SUCCESS, KXMLGetAttrKString(E, "y", nullptr, S));
  EXPECT_EQ("zz", S);
  EXPECT_EQ(FAILURE, KXMLGetAttrKString(E, "missing", nullptr, S));
  EXPECT_EQ("zz", S);
}

TEST_F(KXMLGetTest, GetAnyAttrWalksEveryAttributeInOrder)
{
  char Name[KMAX_NAME];
  char Val[16];
  int Tok = -1;
  std::string Seen;
  // Each call also writes the attribute's name into Name; y appears with nothing after its equals
  // sign.
  while (KXMLGetAnyAttr(E, Name, &Tok, Val, sizeof(Val)) == SUCCESS)
    Seen += std::string(Name) + "=" + Val + ";";
  EXPECT_EQ("x=1;y=;z=zz;", Seen);
  EXPECT_EQ(2, Tok);
  EXPECT_EQ(FAILURE, KXMLGetAnyAttr(E, nullptr, &Tok, Val, sizeof(Val)));
}

TEST_F(KXMLGetTest, DupAttrReturnsAnOwnedCopy)
{
  // Not a usable address: the call must overwrite V without reading or freeing what it held.
  char *V = reinterpret_cast<char *>(0x1);
  char Name[KMAX_NAME] = "z";
  ASSERT_EQ(SUCCESS, KXMLDupAttr(E, Name, nullptr, &V));
  ASSERT_NE(nullptr, V);
  EXPECT_STREQ("zz", V);
  // Slot 2 is z. A different address means the caller can free V without touching the tree.
  EXPECT_NE(E->AVal[2], V);
  KUFree(&V);

  // An empty name matches any attribute and receives its name.
  Name[0] = '\0';
  // Starting from 0 passes over x, so the first match is y in slot 1. Name must be a writable
  // buffer here, because the found name is put into it.
  int Tok = 0;
  ASSERT_EQ(SUCCESS, KXMLDupAttr(E, Name, &Tok, &V));
  EXPECT_STREQ("y", Name);
  EXPECT_EQ(nullptr, V); // y has no value
  EXPECT_EQ(1, Tok);

  Tok = -1;
  ASSERT_EQ(SUCCESS, KXMLDupAttr(E, nullptr, &Tok, &V));
  EXPECT_STREQ("1", V);
  KUFree(&V);
  // V is null after a failure, so there is nothing to free.
  EXPECT_EQ(FAILURE, KXMLDupAttr(E, const_cast<char *>("missing"), nullptr, &V));
  EXPECT_EQ(nullptr, V);
}

TEST(KXMLFind, SearchesPreOrderFromTheRoot)
{
  kxml_t *R = nullptr;
  KXMLCreateE(&R, "Root");
  kxml_t *A = nullptr, *Deep = nullptr, *Late = nullptr;
  KXMLAddChild(R, "a", nullptr, &A);
  KXMLAddChild(A, "X", "deep", &Deep);
  KXMLAddChild(R, "x", "late", &Late);
  // The types differ so that the search for x can be steered: -1 takes an element of any type, 7
  // passes over Deep and reaches Late, and 8 matches neither.
  Deep->Type = 6;
  Late->Type = 7;
  kxml_t *Hit = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFind(R, "root", -1, &Hit));
  EXPECT_EQ(R, Hit);
  // Pre-order goes down into a before it looks at the root's next child, so the deeper X wins over
  // the later x. Names match whatever their case.
  ASSERT_EQ(SUCCESS, KXMLFind(R, "x", -1, &Hit));
  EXPECT_EQ(Deep, Hit);
  ASSERT_EQ(SUCCESS, KXMLFind(R, "x", 7, &Hit));
  EXPECT_EQ(Late, Hit);
  EXPECT_EQ(FAILURE, KXMLFind(R, "x", 8, &Hit));
  EXPECT_EQ(nullptr, Hit);
  EXPECT_EQ(FAILURE, KXMLFind(R, "", -1, &Hit));
  EXPECT_EQ(FAILURE, KXMLFind(nullptr, "x", -1, &Hit));
  KXMLDestroyE(&R);
}

TEST(KXMLExtractE, LeavesAnEmptySlotAndHandsOverOwnership)
{
  kxml_t *R = nullptr, *A = nullptr, *B = nullptr, *Got = nullptr;
  KXMLCreateE(&R, "root");
  KXMLAddChild(R, "a", nullptr, &A);
  KXMLAddChild(A, "b", "v", &B);
  ASSERT_EQ(SUCCESS, KXMLExtractE(R, B, &Got));
  EXPECT_EQ(B, Got);
  // The slot is set to null and not closed up, so code that walks C up to CCount must expect null
  // entries. KXMLGetChild passes over them.
  EXPECT_EQ(1, A->CCount);
  EXPECT_EQ(nullptr, A->C[0]);
  EXPECT_EQ(TRUE, KXMLHasChildren(A)); // the empty slot still counts
  kxml_t *C = nullptr;
  int Tok = -1;
  EXPECT_EQ(FAILURE, KXMLGetChild(A, nullptr, &Tok, &C));
  EXPECT_EQ(FAILURE, KXMLExtractE(R, B, &Got)); // no longer below R

  // Destroying R must cope with the empty slot and must not reach B, which now belongs to Got and
  // is freed separately.
  KXMLDestroyE(&R);
  // The extracted child outlives its former parent.
  EXPECT_STREQ("v", Got->Val);
  KXMLDestroyE(&Got);
}

TEST(KXMLHasChildren, NeedsAnElementWithSlots)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "e");
  EXPECT_EQ(FALSE, KXMLHasChildren(E));
  EXPECT_EQ(FALSE, KXMLHasChildren(nullptr));
  KXMLAddChild(E, "c", nullptr, nullptr);
  EXPECT_EQ(TRUE, KXMLHasChildren(E));
  KXMLDestroyE(&E);
}

TEST(KXMLSort, SortsEveryLevelByNameIgnoringCase)
{
  kxml_t *R = nullptr, *B = nullptr;
  KXMLCreateE(&R, "root");
  KXMLAddChild(R, "c", nullptr, nullptr);
  KXMLAddChild(R, "b", nullptr, &B);
  KXMLAddChild(R, "A", nullptr, nullptr);
  KXMLAddChild(B, "z", nullptr, nullptr);
  KXMLAddChild(B, "Y", nullptr, nullptr);
  // The sort goes below the root too: z and Y under b come out as Y and z.
  ASSERT_EQ(SUCCESS, KXMLSort(R, KXMLCompareByName));
  EXPECT_STREQ("A", R->C[0]->Name);
  EXPECT_STREQ("b", R->C[1]->Name);
  EXPECT_STREQ("c", R->C[2]->Name);
  EXPECT_STREQ("Y", B->C[0]->Name);
  EXPECT_STREQ("z", B->C[1]->Name);
  KXMLDestroyE(&R);
}

TEST(KXMLSort, EmptySlotIsNotHandedToTheComparison)
{
  kxml_t *R = nullptr, *Mid = nullptr, *Got = nullptr;
  KXMLCreateE(&R, "root");
  KXMLAddChild(R, "b", nullptr, nullptr);
  KXMLAddChild(R, "m", nullptr, &Mid);
  KXMLAddChild(R, "a", nullptr, nullptr);
  // Leaves the slots as b, null, a. The sort puts the two elements first and moves the null to the
  // end, while CCount stays 3.
  KXMLExtractE(R, Mid, &Got);
  ASSERT_EQ(SUCCESS, KXMLSort(R, KXMLCompareByName));
  EXPECT_EQ(3, R->CCount);
  EXPECT_STREQ("a", R->C[0]->Name);
  EXPECT_STREQ("b", R->C[1]->Name);
  EXPECT_EQ(nullptr, R->C[2]);
  KXMLDestroyE(&R);
  KXMLDestroyE(&Got);
}

TEST(KXMLShallowCopyXD, CopiesNodeDataSlotBySlot)
{
  kxml_t *S = nullptr, *D = nullptr, *SC = nullptr, *DC = nullptr;
  KXMLCreateE(&S, "s");
  KXMLCreateE(&D, "d");
  KXMLAddChild(S, "c", nullptr, &SC);
  KXMLAddChild(S, "extra", nullptr, nullptr);
  KXMLAddChild(D, "c", nullptr, &DC);
  S->TData = reinterpret_cast<kfst_t *>(0x100);
  SC->TData = reinterpret_cast<kfst_t *>(0x200);
  // The second child of S has no partner in D, so this pointer is copied nowhere and D gains no
  // child.
  S->C[1]->TData = reinterpret_cast<kfst_t *>(0x300);
  ASSERT_EQ(SUCCESS, KXMLShallowCopyXD(S, D));
  EXPECT_EQ(S->TData, D->TData);
  EXPECT_EQ(SC->TData, DC->TData);
  EXPECT_EQ(FAILURE, KXMLShallowCopyXD(nullptr, D));
  // The addresses are made up, so they are cleared in both trees before KXMLDestroyE sees them.
  S->TData = SC->TData = S->C[1]->TData = nullptr;
  D->TData = DC->TData = nullptr;
  KXMLDestroyE(&S);
  KXMLDestroyE(&D);
}

TEST(KXMLDupE, CopiesTheTreeButNotTypeOrNodeData)
{
  kxml_t *S = nullptr, *C = nullptr, *D = nullptr;
  KXMLCreateE(&S, "fs");
  KXMLSetAttr(S, "share", "10", kdfString);
  KXMLAddChild(S, "user", "alice", &C);
  KXMLSetAttr(C, "pct", "50", kdfString);
  // Type and TData are set on the source so that the 0 and null found in the copy show they were
  // left behind.
  S->Type = kxoUser;
  S->TData = reinterpret_cast<kfst_t *>(0x100);
  ASSERT_EQ(SUCCESS, KXMLDupE(S, &D));
  ASSERT_NE(nullptr, D);
  ASSERT_NE(S, D);
  EXPECT_STREQ("fs", D->Name);
  EXPECT_STREQ("10", D->AVal[0]);
  ASSERT_EQ(1, D->CCount);
  EXPECT_STREQ("alice", D->C[0]->Val);
  EXPECT_STREQ("50", D->C[0]->AVal[0]);
  EXPECT_EQ(0, D->Type);
  EXPECT_EQ(nullptr, D->TData);
  // The copy is independent of the source.
  KXMLSetVal(D->C[0], "bob", kdfString);
  EXPECT_STREQ("alice", C->Val);
  EXPECT_EQ(FAILURE, KXMLDupE(nullptr, &D));
  EXPECT_EQ(FAILURE, KXMLDupE(S, nullptr));
  // Clears the made-up address before the tree is destroyed.
  S->TData = nullptr;
  KXMLDestroyE(&S);
  KXMLDestroyE(&D);
}
