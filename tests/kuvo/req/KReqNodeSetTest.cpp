/*
 * Checks node sets of a job requirement: parsing the selection:type:names text, copying a set
 * between requirements, collecting the values of a node variable, and printing a set. Names travel
 * as null-ended arrays of allocated strings, and SetList owns such an array for one scope. A test
 * that lends the array to a kreq_t sets the record's pointer back to null before the scope ends,
 * so ownership stays with SetList.
 */
#include "KReqNodeSet.h"

#include <string>

#include "KReq.h"
#include "KReqAttr.h"
#include "KReqTestModel.h"
#include "KULL.h"
#include "KUMem.h"

// A null-ended list of KMAX_NODESET + 1 entries, freed with its names.
struct SetList {
  // The extra entry leaves room for the closing null after KMAX_NODESET names. The destructor
  // stops at the first null, so an unused list must start out zeroed.
  char **L = static_cast<char **>(
      kucalloc(__FILE__, __LINE__, KMAX_NODESET + 1, static_cast<int>(sizeof(char *))));
  ~SetList()
  {
    // Names go first, because the array is the only place that holds their pointers.
    for (int I = 0; L[I] != nullptr; I++)
      KUFree(&L[I]);
    KUFree((char **)&L);
  }
};

class KReqNodeSetTest : public KReqTest {};

TEST_F(KReqNodeSetTest, ParsesSpecifications)
{
  struct Row {
    const char *Name, *In;
    int RC;
    KNodeSetSelectionEnum Sel;
    KNodeSetTypeEnum Type;
    const char *Names; // joined by ","
  };
  // The expected selection and type hold for failing rows too: "firstof" fails for want of a type,
  // yet the selection is already stored. An unknown selection word such as "ONEOFX" does not fail
  // by itself; it leaves krssNONE while the type is still read.
  const Row Rows[] = {
      {"comma names", "oneof:feature:fast,slow", SUCCESS, krssOneOf, krstFeature, "fast,slow"},
      {"colon names, upper case", "ONEOF:FEATURE:fast:slow", SUCCESS, krssOneOf, krstFeature,
       "fast,slow"},
      {"no names", "anyof:class", SUCCESS, krssAnyOf, krstClass, ""},
      {"keyword must match whole", "ONEOFX:VARATTR", SUCCESS, krssNONE, krstVarAttr, ""},
      {"selection alone fails", "firstof", FAILURE, krssFirstOf, krstNONE, ""},
      {"empty fails", "", FAILURE, krssNONE, krstNONE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetList S;
    KNodeSetSelectionEnum Sel = krssNONE;
    KNodeSetTypeEnum Type = krstNONE;
    EXPECT_EQ(R.RC, KNSFromString(R.In, &Sel, &Type, S.L));
    EXPECT_EQ(R.Sel, Sel);
    EXPECT_EQ(R.Type, Type);
    std::string Names;
    for (int I = 0; S.L[I] != nullptr; I++)
      Names += std::string(I ? "," : "") + S.L[I];
    EXPECT_EQ(R.Names, Names);
  }
}

TEST_F(KReqNodeSetTest, KeepsTheListNullEndedAtItsLimit)
{
  std::string Text = "oneof:feature:";
  // Offers five names more than the list may hold.
  for (int I = 0; I < KMAX_NODESET + 5; I++)
    Text += "f" + std::to_string(I) + ",";
  SetList S;
  KNodeSetSelectionEnum Sel = krssNONE;
  KNodeSetTypeEnum Type = krstNONE;
  // The copy is cut at 1,023 characters, so fewer names arrive; the end stays null.
  ASSERT_EQ(SUCCESS, KNSFromString(Text.c_str(), &Sel, &Type, S.L));
  EXPECT_EQ(nullptr, S.L[KMAX_NODESET]);
  EXPECT_STREQ("f0", S.L[0]);
}

TEST_F(KReqNodeSetTest, CopyReplacesNamesAndKeepsThemWithoutASourceList)
{
  kreq_t Src{}, Dst{};
  SetList SL, DL;
  Src.SetList = SL.L;
  KUStrDup(&SL.L[0], "a");
  Src.SetSelection = krssAnyOf;
  Src.SetType = krstClass;
  Dst.SetList = DL.L;
  // Three old names against one new one: the copy must also clear entries 1 and 2, or "y" and "z"
  // would survive behind "a".
  KUStrDup(&DL.L[0], "x");
  KUStrDup(&DL.L[1], "y");
  KUStrDup(&DL.L[2], "z");
  ASSERT_EQ(SUCCESS, KNSCopy(&Dst, &Src));
  EXPECT_EQ(krssAnyOf, Dst.SetSelection);
  EXPECT_EQ(krstClass, Dst.SetType);
  EXPECT_STREQ("a", DL.L[0]);
  EXPECT_EQ(nullptr, DL.L[1]);
  EXPECT_EQ(nullptr, DL.L[2]);

  // A source without a list still passes on its selection, while the destination's names stay.
  kreq_t NoList{};
  NoList.SetSelection = krssFirstOf;
  ASSERT_EQ(SUCCESS, KNSCopy(&Dst, &NoList));
  EXPECT_EQ(krssFirstOf, Dst.SetSelection);
  EXPECT_STREQ("a", DL.L[0]);
  EXPECT_EQ(FAILURE, KNSCopy(nullptr, &Src));
  // The records do not own the lists here.
  Src.SetList = nullptr;
  Dst.SetList = nullptr;
}

TEST_F(KReqNodeSetTest, CopyGivesADestinationItsOwnList)
{
  kreq_t Src{}, Dst{};
  SetList SL;
  Src.SetList = SL.L;
  KUStrDup(&SL.L[0], "a");
  KUStrDup(&SL.L[1], "b");
  ASSERT_EQ(SUCCESS, KNSCopy(&Dst, &Src));
  ASSERT_NE(nullptr, Dst.SetList);
  // A different array shows that the names were copied into a new list, which the test then has to
  // free itself.
  EXPECT_NE(SL.L, Dst.SetList);
  EXPECT_STREQ("b", Dst.SetList[1]);
  EXPECT_EQ(nullptr, Dst.SetList[2]);
  Src.SetList = nullptr;
  for (int I = 0; Dst.SetList[I] != nullptr; I++)
    KUFree(&Dst.SetList[I]);
  KUFree((char **)&Dst.SetList);
}

TEST_F(KReqNodeSetTest, ListsEachVariableValueOnce)
{
  knode_t *A = Node("a", 1, 1);
  knode_t *B = Node("b", 1, 1);
  knode_t *C = Node("c", 1, 1);
  // "r1" sits on two nodes but counts once, "R1" differs by case and counts separately, and the
  // empty value is left out, which makes 2. "w1" belongs to another variable.
  A->AttrList.emplace("rack", "r1");
  B->AttrList.emplace("rack", "r1");
  B->AttrList.emplace("rack", "R1");
  C->AttrList.emplace("rack", "");
  C->AttrList.emplace("row", "w1");
  kln_t *L = nullptr;
  ASSERT_EQ(SUCCESS, KFindAllValuesForNodeVarAttr("rack", &L));
  EXPECT_EQ(2, KULLGetCount(L));
  EXPECT_EQ(SUCCESS, KULLCheckCS(L, "r1", nullptr));
  EXPECT_EQ(SUCCESS, KULLCheckCS(L, "R1", nullptr));
  EXPECT_EQ(FAILURE, KULLCheckCS(L, "w1", nullptr));
  EXPECT_EQ(FAILURE, KFindAllValuesForNodeVarAttr("", &L));
  EXPECT_EQ(FAILURE, KFindAllValuesForNodeVarAttr("rack", nullptr));
  KULLFree(&L, nullptr);
}

TEST_F(KReqNodeSetTest, RequirementShowsItsNodeSetText)
{
  struct Row {
    const char *Name, *In, *Want;
  };
  // Keywords come back in upper case and names joined by commas, whichever separator was read.
  const Row Rows[] = {
      {"names", "oneof:feature:fast:slow", "ONEOF:FEATURE:fast,slow"},
      {"no names", "ANYOF:CLASS", "ANYOF:CLASS:[NONE]"},
  };
  kjob_t *J = Job("j.ns");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kreq_t RQ{};
    SetList S;
    RQ.SetList = S.L;
    ASSERT_EQ(SUCCESS, KNSFromString(R.In, &RQ.SetSelection, &RQ.SetType, RQ.SetList));
    std::string Out;
    ASSERT_EQ(SUCCESS, KReqAToString(J, &RQ, krqaNodeSet, Out));
    EXPECT_EQ(R.Want, Out);
    RQ.SetList = nullptr;
  }
  // Without a list nothing is shown.
  kreq_t None{};
  None.SetSelection = krssOneOf;
  // The old text shows that the call empties Out rather than leaving it untouched.
  std::string Out = "stale";
  ASSERT_EQ(SUCCESS, KReqAToString(J, &None, krqaNodeSet, Out));
  EXPECT_EQ("", Out);
}
