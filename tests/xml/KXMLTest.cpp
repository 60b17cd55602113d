/*
 * Exercises the functions that build and change kxml_t elements: attributes, values, children,
 * CDATA sections and freeing. Most tests make a fresh element through Tree, change it, then read
 * the struct's own arrays and counters, so the sorted attribute order, the growth sizes and null
 * for "no value" are all part of what is checked. The tests share no state, because each tree is
 * freed when its test or loop pass ends. The last two compare whole sequences of changes, one
 * against a sorted list kept beside the element, the other against a twin element built without a
 * reservation.
 */
#include "KXML.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KXMLRead.h"
#include "kuvo-stat.h"

namespace {

// Owns a tree for the length of a test.
struct Tree {
  kxml_t *E = nullptr;
  // A fatal ASSERT cannot be used in a constructor, so a failed creation is recorded here and the
  // test body still runs.
  explicit Tree(const char *Name) { EXPECT_EQ(SUCCESS, KXMLCreateE(&E, Name)); }
  // Children added to E go with it, so a test must not also destroy an element it has handed to
  // this tree.
  ~Tree() { KXMLDestroyE(&E); }
};

// Joins the names in array order, so one string comparison checks count, spelling and order
// together. An element without attributes gives "".
std::string AttrNames(const kxml_t *E)
{
  std::string Out;
  for (int I = 0; I < E->ACount; I++) {
    if (!Out.empty())
      Out += ',';
    Out += E->AName[I];
  }
  return Out;
}

} // namespace

TEST(KXMLCreateE, NamesTheElementOrLeavesItNameless)
{
  struct Row { const char *Label, *Name, *Want; };
  // An empty name and a null name must end the same way: creation succeeds and Name is null, not
  // "".
  const Row Rows[] = {{"plain", "job", "job"}, {"empty", "", nullptr}, {"null", nullptr, nullptr}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    kxml_t *E = reinterpret_cast<kxml_t *>(0x1); // overwritten, never freed
    // Fatal, because the lines below read through E and the loop ends by destroying it.
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, R.Name));
    ASSERT_NE(nullptr, E);
    if (R.Want == nullptr)
      EXPECT_EQ(nullptr, E->Name);
    else
      EXPECT_STREQ(R.Want, E->Name);
    EXPECT_EQ(0, E->ACount);
    EXPECT_EQ(0, E->CCount);
    EXPECT_EQ(0, E->Type);
    EXPECT_EQ(nullptr, E->TData);
    KXMLDestroyE(&E);
  }
  EXPECT_EQ(FAILURE, KXMLCreateE(nullptr, "x"));
}

TEST(KXMLSetAttr, KeepsNamesInByteOrder)
{
  Tree T("e");
  // The writes hit the front, the end and the middle of the array: "a" goes before "b", "c" after
  // it, "B" before both, and "ab" between "a" and "b", since a prefix sorts first.
  for (const char *N : {"b", "a", "c", "B", "ab"})
    ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, N, "v", kdfString));
  // Upper case sorts before lower case in byte order.
  EXPECT_EQ("B,a,ab,b,c", AttrNames(T.E));
}

TEST(KXMLSetAttr, AnyOrderOfWritesGivesTheSameSortedAttributes)
{
  // In order, in reverse, and mixed with rewrites of the last and of an earlier name: the
  // names always end up in byte order with the value written last.
  struct Row { const char *Name; std::vector<std::pair<const char *, const char *>> Writes; };
  // In the third row State is rewritten while it is the last name present, then CRes while State
  // and a stand after it. Name is inserted in the middle only after those rewrites.
  const Row Rows[] = {
      {"in order", {{"ARes", "1"}, {"CRes", "2"}, {"Name", "n"}, {"State", "Idle"}, {"a", "x"}}},
      {"reversed", {{"a", "x"}, {"State", "Idle"}, {"Name", "n"}, {"CRes", "2"}, {"ARes", "1"}}},
      {"rewrites",
       {{"CRes", "0"}, {"State", "Busy"}, {"State", "Idle"}, {"ARes", "1"}, {"a", "x"},
        {"CRes", "2"}, {"Name", "n"}, {"a", "x"}}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Tree T("node");
    for (const auto &[N, V] : R.Writes)
      ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, N, V, kdfString));
    EXPECT_EQ("ARes,CRes,Name,State,a", AttrNames(T.E));
    // Listed in the sorted order of the names, not in the order of the writes: ARes, CRes, Name,
    // State, a.
    const char *Want[] = {"1", "2", "n", "Idle", "x"};
    // The name check above does not stop the test, so the bound of 5 keeps a wrong count from
    // reading past Want.
    for (int I = 0; I < T.E->ACount && I < 5; I++)
      EXPECT_STREQ(Want[I], T.E->AVal[I]) << T.E->AName[I];
  }
}

TEST(KXMLSetAttr, ReplacesAnExistingValueInPlace)
{
  Tree T("e");
  KXMLSetAttr(T.E, "a", "1", kdfString);
  KXMLSetAttr(T.E, "b", "2", kdfString);
  // "a" is already at index 0, so only its value may change: the count stays 2 and "b" keeps both
  // its slot and its value.
  ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "a", "9", kdfString));
  EXPECT_EQ(2, T.E->ACount);
  EXPECT_STREQ("9", T.E->AVal[0]);
  EXPECT_STREQ("2", T.E->AVal[1]);
}

TEST(KXMLSetAttr, EmptyValueOnExistingNameKeepsTheAttributeWithoutValue)
{
  Tree T("e");
  KXMLSetAttr(T.E, "a", "1", kdfString);
  ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "a", "", kdfString));
  EXPECT_EQ(1, T.E->ACount);
  EXPECT_EQ(nullptr, T.E->AVal[0]);
  // Filled beforehand so that the empty string below proves KXMLGetAttr wrote to the buffer. A
  // present attribute without a value is a success, not a missing name.
  char Buf[16] = "junk";
  EXPECT_EQ(SUCCESS, KXMLGetAttr(T.E, "a", nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);
}

TEST(KXMLSetAttr, EmptyValueNeverCreatesAnAttribute)
{
  // One rule wherever the name would sort: before, between or after the present names.
  Tree T("e");
  KXMLSetAttr(T.E, "b", "1", kdfString);
  KXMLSetAttr(T.E, "d", "1", kdfString);
  for (const char *N : {"a", "c", "e"}) {
    SCOPED_TRACE(N);
    EXPECT_EQ(SUCCESS, KXMLSetAttr(T.E, N, "", kdfString));
    // For attributes null means the same as "". KXMLSetVal differs: it refuses null and clears on
    // "".
    EXPECT_EQ(SUCCESS, KXMLSetAttr(T.E, N, nullptr, kdfString));
  }
  EXPECT_EQ("b,d", AttrNames(T.E));
  // An element with no attributes at all has no name to sort against, so it is tried separately.
  Tree Bare("e");
  EXPECT_EQ(SUCCESS, KXMLSetAttr(Bare.E, "a", "", kdfString));
  EXPECT_EQ(0, Bare.E->ACount);
}

TEST(KXMLSetAttr, FormatsNumbers)
{
  Tree T("e");
  // Numbers are passed by address, and the format argument tells the callee which type to read
  // there, so the two must agree.
  int I = -42;
  long L = 1234567890123L;
  double D = 2.5;
  ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "i", &I, kdfInt));
  ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "l", &L, kdfLong));
  ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "d", &D, kdfDouble));
  ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "s", "text", kdfOther));
  // Indexes follow the sorted names d, i, l, s, not the order of the calls. A double is written
  // with six decimals, so 2.5 becomes "2.500000".
  EXPECT_STREQ("2.500000", T.E->AVal[0]);
  EXPECT_STREQ("-42", T.E->AVal[1]);
  EXPECT_STREQ("1234567890123", T.E->AVal[2]);
  EXPECT_STREQ("text", T.E->AVal[3]);
}

// Whole numbers are written without the formatter: the text must be the formatter's, for
// attributes and values alike, at every edge of each type.
TEST(KXMLSetAttr, WholeNumbersReadAsTheFormatterWritesThem)
{
  // Covers zero, the steps from one digit to two and from two to three, and both sides of the int
  // range. LONG_MIN matters most, since its magnitude does not fit in a long and plain negation
  // would overflow.
  const long Longs[] = {0, 1, -1, 9, 10, -10, 99, 100, 2147483647L, -2147483647L - 1,
                        2147483648L, -2147483649L, 1234567890123L, LONG_MAX, LONG_MIN,
                        LONG_MIN + 1};
  // LONG_MAX + 1 and ULONG_MAX have the top bit set, so reading them as signed would give a
  // negative number.
  const unsigned long ULongs[] = {0UL, 1UL, 9UL, 10UL, 4294967295UL, 4294967296UL,
                                  static_cast<unsigned long>(LONG_MAX) + 1UL, ULONG_MAX};
  char Want[64];
  for (long L : Longs) {
    SCOPED_TRACE(L);
    Tree T("e");
    snprintf(Want, sizeof(Want), "%ld", L);
    ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "l", &L, kdfLong));
    EXPECT_STREQ(Want, T.E->AVal[0]);
    ASSERT_EQ(SUCCESS, KXMLSetVal(T.E, &L, kdfLong));
    EXPECT_STREQ(Want, T.E->Val);
    // Values that also fit an int are written a second time as kdfInt, and both forms must give
    // the same digits.
    if (L >= INT_MIN && L <= INT_MAX) {
      int I = static_cast<int>(L);
      snprintf(Want, sizeof(Want), "%d", I);
      ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "i", &I, kdfInt));
      // "i" sorts before "l", so the new attribute takes index 0 and the long's moves to index 1.
      EXPECT_STREQ(Want, T.E->AVal[0]);
    }
  }
  const int Ints[] = {INT_MIN, INT_MIN + 1, INT_MAX, -32768, 65535};
  for (int I : Ints) {
    SCOPED_TRACE(I);
    Tree T("e");
    snprintf(Want, sizeof(Want), "%d", I);
    ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "i", &I, kdfInt));
    EXPECT_STREQ(Want, T.E->AVal[0]);
  }
  // An unsigned number is written as one, never read as text.
  for (unsigned long U : ULongs) {
    SCOPED_TRACE(U);
    Tree T("e");
    snprintf(Want, sizeof(Want), "%lu", U);
    ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "u", &U, kdfMulong));
    EXPECT_STREQ(Want, T.E->AVal[0]);
  }
}

TEST(KXMLSetAttr, RefusesMissingElementOrName)
{
  Tree T("e");
  EXPECT_EQ(FAILURE, KXMLSetAttr(nullptr, "a", "1", kdfString));
  EXPECT_EQ(FAILURE, KXMLSetAttr(T.E, nullptr, "1", kdfString));
  // An empty name is an error, while an empty value is accepted. None of the refused calls may
  // leave an attribute behind.
  EXPECT_EQ(FAILURE, KXMLSetAttr(T.E, "", "1", kdfString));
  EXPECT_EQ(0, T.E->ACount);
}

TEST(KXMLSetAttr, GrowsBothArraysWhenTwoSlotsAreLeft)
{
  Tree T("e");
  char Name[16];
  for (int I = 0; I < 61; I++) {
    snprintf(Name, sizeof(Name), "a%03d", I);
    ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, Name, "v", kdfString));
  }
  // Growth is decided before an insertion, by the number already present: with 61 present the next
  // one still fits in 64, with 62 present the arrays double to 128 first.
  EXPECT_EQ(64, T.E->ASize);
  ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "a061", "v", kdfString)); // the 62nd
  EXPECT_EQ(64, T.E->ASize);
  ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, "a062", "v", kdfString)); // 62 present: grow first
  EXPECT_EQ(128, T.E->ASize);
  EXPECT_EQ(63, T.E->ACount);
  // Everything survived the move, still sorted.
  for (int I = 0; I < 63; I++) {
    snprintf(Name, sizeof(Name), "a%03d", I);
    ASSERT_STREQ(Name, T.E->AName[I]);
    ASSERT_STREQ("v", T.E->AVal[I]);
  }
}

TEST(KXMLAppendAttr, AppendsWithDelimiterOrCreates)
{
  Tree T("e");
  // The first append creates the attribute with the bare text and no leading delimiter.
  ASSERT_EQ(SUCCESS, KXMLAppendAttr(T.E, "list", "a", ','));
  EXPECT_STREQ("a", T.E->AVal[0]);
  ASSERT_EQ(SUCCESS, KXMLAppendAttr(T.E, "list", "b", ','));
  // The delimiter belongs to the call, not to the attribute: "a,b" plus ':' and "c" gives "a,b:c".
  ASSERT_EQ(SUCCESS, KXMLAppendAttr(T.E, "list", "c", ':'));
  EXPECT_STREQ("a,b:c", T.E->AVal[0]);
  EXPECT_EQ(1, T.E->ACount);
}

TEST(KXMLAppendAttr, ValuelessAttributeGetsDelimiterThenText)
{
  Tree T("e");
  // Two calls are needed to get a present attribute without a value, because an empty value alone
  // would not create one.
  KXMLSetAttr(T.E, "x", "1", kdfString);
  KXMLSetAttr(T.E, "x", "", kdfString);
  ASSERT_EQ(SUCCESS, KXMLAppendAttr(T.E, "x", "new", ';'));
  EXPECT_STREQ(";new", T.E->AVal[0]);
}

TEST(KXMLAppendAttr, RefusesMissingArguments)
{
  Tree T("e");
  EXPECT_EQ(FAILURE, KXMLAppendAttr(nullptr, "a", "b", ','));
  EXPECT_EQ(FAILURE, KXMLAppendAttr(T.E, nullptr, "b", ','));
  EXPECT_EQ(FAILURE, KXMLAppendAttr(T.E, "a", nullptr, ','));
  EXPECT_EQ(0, T.E->ACount);
}

TEST(KXMLRemoveAttr, ClosesTheGap)
{
  Tree T("e");
  // Each value equals its name, so finding "c" at value index 1 shows that the values moved down
  // together with the names.
  for (const char *N : {"a", "b", "c"})
    KXMLSetAttr(T.E, N, N, kdfString);
  ASSERT_EQ(SUCCESS, KXMLRemoveAttr(T.E, "b"));
  EXPECT_EQ("a,c", AttrNames(T.E));
  EXPECT_STREQ("c", T.E->AVal[1]);
  // Removing a name that is not there succeeds and changes nothing. Only a missing element or a
  // missing or empty name is a failure.
  EXPECT_EQ(SUCCESS, KXMLRemoveAttr(T.E, "zz"));
  EXPECT_EQ(2, T.E->ACount);
  EXPECT_EQ(FAILURE, KXMLRemoveAttr(T.E, ""));
  EXPECT_EQ(FAILURE, KXMLRemoveAttr(T.E, nullptr));
  EXPECT_EQ(FAILURE, KXMLRemoveAttr(nullptr, "a"));
}

TEST(KXMLSetVal, StoresFormattedText)
{
  Tree T("e");
  double D = 2.5;
  ASSERT_EQ(SUCCESS, KXMLSetVal(T.E, &D, kdfDouble));
  EXPECT_STREQ("2.500000", T.E->Val);
  long L = -7;
  ASSERT_EQ(SUCCESS, KXMLSetVal(T.E, &L, kdfLong));
  EXPECT_STREQ("-7", T.E->Val);
  // An empty string clears the value to null, so no stored value is ever seen here as "".
  ASSERT_EQ(SUCCESS, KXMLSetVal(T.E, "", kdfString));
  EXPECT_EQ(nullptr, T.E->Val);
}

TEST(KXMLSetVal, NullValueFailsAndKeepsTheOldValue)
{
  Tree T("e");
  KXMLSetVal(T.E, "keep", kdfString);
  // Null is refused and the old value stays, unlike the empty string, which would clear it.
  EXPECT_EQ(FAILURE, KXMLSetVal(T.E, nullptr, kdfString));
  EXPECT_STREQ("keep", T.E->Val);
  EXPECT_EQ(FAILURE, KXMLSetVal(nullptr, "x", kdfString));
}

TEST(KXMLAddE, SeventeenthChildDoublesTheArray)
{
  Tree T("root");
  for (int I = 0; I < 16; I++) {
    kxml_t *C = nullptr;
    KXMLCreateE(&C, "c");
    // The parent takes the child over, so C is not destroyed here and goes with the root.
    ASSERT_EQ(SUCCESS, KXMLAddE(T.E, C));
  }
  // The child array may fill completely: 16 children fit in 16 slots and only the 17th doubles it,
  // whereas attributes grow with two slots still free.
  EXPECT_EQ(16, T.E->CSize);
  kxml_t *Last = nullptr;
  KXMLCreateE(&Last, "last");
  ASSERT_EQ(SUCCESS, KXMLAddE(T.E, Last));
  EXPECT_EQ(32, T.E->CSize);
  EXPECT_EQ(17, T.E->CCount);
  // The array holds the very pointer that was added, not a copy of the element.
  EXPECT_EQ(Last, T.E->C[16]);
}

TEST(KXMLAddE, RefusesMissingArguments)
{
  Tree T("root");
  EXPECT_EQ(FAILURE, KXMLAddE(T.E, nullptr));
  EXPECT_EQ(FAILURE, KXMLAddE(nullptr, T.E));
  EXPECT_EQ(0, T.E->CCount);
}

TEST(KXMLAddChild, CreatesNamedChildWithValue)
{
  Tree T("root");
  kxml_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KXMLAddChild(T.E, "a", "1", &C));
  ASSERT_NE(nullptr, C);
  EXPECT_STREQ("a", C->Name);
  EXPECT_STREQ("1", C->Val);
  // The output pointer is optional, and a null value creates the child without one.
  ASSERT_EQ(SUCCESS, KXMLAddChild(T.E, "b", nullptr, nullptr));
  EXPECT_EQ(nullptr, T.E->C[1]->Val);
  EXPECT_EQ(2, T.E->CCount);

  // Any non-null pointer would do here. It makes the clearing visible, and T still owns the root.
  C = T.E; // cleared on failure
  EXPECT_EQ(FAILURE, KXMLAddChild(T.E, nullptr, "1", &C));
  EXPECT_EQ(nullptr, C);
  EXPECT_EQ(FAILURE, KXMLAddChild(nullptr, "a", "1", nullptr));
  EXPECT_EQ(2, T.E->CCount);
}

TEST(KXMLSetChild, ReturnsTheExistingChildOrAddsOne)
{
  Tree T("root");
  kxml_t *First = nullptr;
  KXMLAddChild(T.E, "x", "1", &First);
  kxml_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KXMLSetChild(T.E, "x", &C));
  EXPECT_EQ(First, C);
  // Names are matched with case, so "X" does not find "x" and a second child is added.
  ASSERT_EQ(SUCCESS, KXMLSetChild(T.E, "X", &C)); // exact name: a new child
  EXPECT_NE(First, C);
  EXPECT_EQ(2, T.E->CCount);
  EXPECT_STREQ("X", C->Name);
}

TEST(KXMLAddCData, AppendsSectionsInOrderPastTheFirstArray)
{
  Tree T("e");
  char Text[8];
  for (int I = 0; I < 20; I++) {
    snprintf(Text, sizeof(Text), "s%d", I);
    ASSERT_EQ(SUCCESS, KXMLAddCData(T.E, Text));
  }
  EXPECT_EQ(20, T.E->CDataCount);
  EXPECT_EQ(32, T.E->CDataSize);
  EXPECT_STREQ("s0", T.E->CData[0]);
  EXPECT_STREQ("s19", T.E->CData[19]);
  // The slot after the last section is null, so the list can also be walked to its end without the
  // count.
  EXPECT_EQ(nullptr, T.E->CData[20]);
  EXPECT_EQ(FAILURE, KXMLAddCData(T.E, nullptr));
  EXPECT_EQ(FAILURE, KXMLAddCData(nullptr, "x"));
}

TEST(KXMLDestroyE, FreesTheTreeAndClearsThePointer)
{
  // Not held in a Tree, because the destroy call and the pointer it clears are what is tested.
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "root");
  kxml_t *C = nullptr;
  KXMLAddChild(E, "c", "v", &C);
  KXMLSetAttr(C, "a", "1", kdfString);
  KXMLAddCData(C, "data");
  // TData is borrowed: it must never be freed or touched.
  E->TData = reinterpret_cast<kfst_t *>(0x10);
  ASSERT_EQ(SUCCESS, KXMLDestroyE(&E));
  EXPECT_EQ(nullptr, E);
  // Destroying through a pointer that is already null succeeds, which makes a repeated call
  // harmless. Only a null address fails.
  EXPECT_EQ(SUCCESS, KXMLDestroyE(&E));
  EXPECT_EQ(FAILURE, KXMLDestroyE(nullptr));
}

// Attribute changes of every kind, across array and string-pool growth, against a plain
// sorted map of what the element must hold; names and values are also taken from the
// element's own attributes, which move when its storage grows.
TEST(KXMLSetAttr, StorageKeepsEveryChangeAcrossGrowth)
{
  Tree T("e");
  std::vector<std::pair<std::string, std::string>> Model; // sorted by name
  // Follows the same rule as KXMLSetAttr: a present name takes whatever value is given, even an
  // empty one, while an empty value for a new name adds nothing.
  auto Put = [&Model](const std::string &N, const std::string &V) {
    for (auto &P : Model)
      if (P.first == N) {
        P.second = V;
        return;
      }
    if (V.empty())
      return;
    Model.emplace_back(N, V);
    // std::string compares bytes as unsigned, which is the order the element keeps its names in.
    std::sort(Model.begin(), Model.end());
  };
  auto Check = [&T, &Model](int Step) {
    ASSERT_EQ(static_cast<int>(Model.size()), T.E->ACount) << "step " << Step;
    for (int I = 0; I < T.E->ACount; I++) {
      ASSERT_EQ(Model[I].first, T.E->AName[I]) << "step " << Step;
      ASSERT_EQ(Model[I].second, (T.E->AVal[I] != nullptr) ? T.E->AVal[I] : "")
          << "step " << Step << " " << Model[I].first;
    }
  };
  const std::string Long(3000, 'L');
  char Name[32];
  for (int Step = 0; Step < 400; Step++) {
    // 37 and 150 share no factor, so 150 steps in a row visit every name once. As 150 is no
    // multiple of 8, a name meets another operation next time: step 1 sets attr037 and step 151,
    // case 7, removes it.
    snprintf(Name, sizeof(Name), "attr%03d", (Step * 37) % 150);
    std::string V;
    switch (Step % 8) {
    case 0: V = "v" + std::to_string(Step); break;                // new or replaced
    case 1: V = "much longer value number " + std::to_string(Step); break;
    case 2: V = "s"; break;                                       // shorter, in place
    case 3: V = ""; break;                                        // emptied
    case 4: V = Long + std::to_string(Step); break;               // too long for the pool
    default: break;
    }
    if (Step % 8 <= 4) {
      ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, Name, V.c_str(), kdfString));
      Put(Name, V);
    } else if (Step % 8 == 5 && T.E->ACount > 0) {
      // A value and a name taken from the element itself.
      const int From = Step % T.E->ACount;
      // Copied before the call, because the call may move the element's storage or overwrite this
      // very value.
      const std::string Val = (T.E->AVal[From] != nullptr) ? T.E->AVal[From] : "";
      // Passes the pointer into the element's own storage on purpose. The callee must still read
      // the right text if it grows that storage meanwhile.
      ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, Name, T.E->AVal[From], kdfString));
      Put(Name, Val);
      // Read again after the first call, which may have inserted a name before From and so changed
      // which attribute stands at that index.
      const std::string Src = T.E->AName[From];
      ASSERT_EQ(SUCCESS, KXMLSetAttr(T.E, T.E->AName[From], "renamed", kdfString));
      Put(Src, "renamed");
    } else if (Step % 8 == 6) {
      // A present attribute gets the delimiter even when it has no value.
      bool Present = false;
      std::string Old;
      for (auto &P : Model)
        if (P.first == Name) {
          Present = true;
          Old = P.second;
        }
      ASSERT_EQ(SUCCESS, KXMLAppendAttr(T.E, Name, "tail", ','));
      // Present with value "s" gives "s,tail", present without a value gives ",tail", and absent
      // gives just "tail".
      Put(Name, Present ? Old + ",tail" : "tail");
    } else if (Step % 8 == 7) {
      ASSERT_EQ(SUCCESS, KXMLRemoveAttr(T.E, Name));
      for (size_t I = 0; I < Model.size(); I++)
        if (Model[I].first == Name)
          Model.erase(Model.begin() + static_cast<long>(I));
    }
    // An emptied attribute stays, without a value (the model keeps it as "").
    Check(Step);
  }
}

// Room reserved for a few attributes changes nothing an element holds: more attributes than
// reserved, texts longer than the reserved bytes, any order of names and replaced values all
// end as in an element made without the reservation.
TEST(KXMLReserveAttrs, ElementEndsAsWithoutTheReservation)
{
  // Longer than any of the byte reservations below, so storing it has to go beyond the reserved
  // room.
  const std::string Long(700, 'x');
  const struct {
    int Count, Bytes;
    std::vector<std::pair<std::string, std::string>> Sets; // in this order
  } Cases[] = {
      {3, 256, {{"Index", "0"}}},
      {3, 256, {{"Index", "0"}, {"GRes", "gpu:2"}, {"CGRes", "gpu:4"}}},
      {3, 16, {{"b", "two"}, {"a", "one"}, {"c", Long}, {"a", "uno"}}},
      {1, 8, {{"z", "1"}, {"y", "2"}, {"x", "3"}, {"w", "4"}, {"v", "5"}, {"u", Long}}},
      {4, 256, {{"k", ""}, {"k", "v"}, {"m", "w"}, {"k", "vv"}}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE("count " + std::to_string(C.Count) + " bytes " + std::to_string(C.Bytes));
    // Both have the same element name, so the written texts can be compared whole.
    Tree Plain("Req"), Reserved("Req");
    ASSERT_EQ(SUCCESS, KXMLReserveAttrs(Reserved.E, C.Count, C.Bytes));
    for (const auto &[N, V] : C.Sets) {
      ASSERT_EQ(SUCCESS, KXMLSetAttr(Plain.E, N.c_str(), V.c_str(), kdfString));
      ASSERT_EQ(SUCCESS, KXMLSetAttr(Reserved.E, N.c_str(), V.c_str(), kdfString));
    }
    // Fatal, because the loop below indexes both elements by Plain's count.
    ASSERT_EQ(Plain.E->ACount, Reserved.E->ACount);
    EXPECT_EQ(AttrNames(Plain.E), AttrNames(Reserved.E));
    for (int I = 0; I < Plain.E->ACount; I++)
      EXPECT_STREQ(Plain.E->AVal[I], Reserved.E->AVal[I]) << Plain.E->AName[I];
    char A[4096], B[4096];
    // Comparing the written text as well shows that a writer sees no difference between the two,
    // beyond the arrays matching.
    ASSERT_EQ(SUCCESS, KXMLToString(Plain.E, A, sizeof(A), nullptr, TRUE, FALSE));
    ASSERT_EQ(SUCCESS, KXMLToString(Reserved.E, B, sizeof(B), nullptr, TRUE, FALSE));
    EXPECT_STREQ(A, B);
  }
}
