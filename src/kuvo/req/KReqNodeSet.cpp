// Node sets of a requirement (include/KReqNodeSet.h).
#include "KReqNodeSet.h"

#include <cstring>

#include "KNode.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"

// Index of a whole keyword of Table (any case); 0 ("[NONE]") when there is none.
static int __Keyword(const char *Word, const char *const *Table)
{
  // Starts at 1 because index 0 is the "[NONE]" entry, which serves as the result for an unknown
  // word. The table must end with a null.
  for (int I = 1; Table[I] != nullptr; I++)
    if (strcasecmp(Word, Table[I]) == 0)
      return I;
  return 0;
}

// Reads selection, type and names from text of the form SEL:TYPE:a,b, which puts a in SetList[0]
// and b in SetList[1]. An unknown keyword becomes 0 and is no failure, but a missing one is.
// SetList needs room for KMAX_NODESET entries, and slots after the last name keep what they held.
int KNSFromString(const char *Text, KNodeSetSelectionEnum *Sel, KNodeSetTypeEnum *Type,
                  char **SetList)
{
  if (Text == nullptr || Sel == nullptr || Type == nullptr || SetList == nullptr)
    return FAILURE;
  char Buf[KMAX_LINE];
  KUStrCpy(Buf, Text, sizeof(Buf));
  char *TokPtr = nullptr;
  char *Tok = KUStrTok(Buf, ":", &TokPtr);
  if (Tok == nullptr)
    return FAILURE;
  *Sel = (KNodeSetSelectionEnum)__Keyword(Tok, KNodeSetSelectionType);
  Tok = KUStrTok(nullptr, ":", &TokPtr);
  if (Tok == nullptr)
    return FAILURE;
  *Type = (KNodeSetTypeEnum)__Keyword(Tok, KNodeSetAttrType);
  int I = 0;
  for (Tok = KUStrTok(nullptr, ":,", &TokPtr); Tok != nullptr && I < KMAX_NODESET;
       Tok = KUStrTok(nullptr, ":,", &TokPtr)) {
    if (KUStrDup(&SetList[I], Tok) == FAILURE)
      return FAILURE;
    I++;
  }
  return SUCCESS;
}

// Copies the set with its own strings, so the two requirements share no memory. A source without a
// list leaves Dst's list as it was.
int KNSCopy(kreq_t *Dst, const kreq_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  Dst->SetSelection = Src->SetSelection;
  Dst->SetType = Src->SetType;
  if (Src->SetList == nullptr)
    return SUCCESS;
  // One slot more than names, so the list always ends with a null entry.
  if (Dst->SetList == nullptr) {
    Dst->SetList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_NODESET + 1, static_cast<int>(sizeof(char *))));
    if (Dst->SetList == nullptr)
      return FAILURE;
  }
  int I = 0;
  for (; I < KMAX_NODESET && Src->SetList[I] != nullptr && Src->SetList[I][0] != '\0'; I++)
    if (KUStrDup(&Dst->SetList[I], Src->SetList[I]) == FAILURE)
      return FAILURE;
  // Frees the names left from a longer old list. If Dst had 5 and Src has 3, slots 3 and 4 go.
  for (int K = I; K < KMAX_NODESET && Dst->SetList[K] != nullptr; K++)
    KUFree(&Dst->SetList[K]);
  return SUCCESS;
}

// Collects the distinct values that nodes hold for one attribute. Values are added to what List
// already holds, and finding none is still SUCCESS.
int KFindAllValuesForNodeVarAttr(const char *Name, kln_t **List)
{
  if (Name == nullptr || Name[0] == '\0' || List == nullptr)
    return FAILURE;
  for (int S = 0; S < KNodeTableSlots(); S++) {
    const knode_t *N = KNodeTableGet(S);
    if (N == nullptr)
      continue;
    // A node may hold several values under one name, so the whole range is walked.
    auto Range = N->AttrList.equal_range(Name);
    for (auto It = Range.first; It != Range.second; ++It) {
      const std::string &V = It->second;
      if (V.empty() || KULLCheckCS(*List, V.c_str(), nullptr) == SUCCESS)
        continue;
      KULLAdd(List, V.c_str(), nullptr, nullptr, nullptr);
    }
  }
  return SUCCESS;
}
