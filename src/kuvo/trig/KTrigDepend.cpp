// Trigger dependency trees: for a trigger, the triggers whose success sets give the variables
// it depends on, and theirs in turn. The tree is walked with an explicit stack, so its depth
// is bounded by memory, never by the call stack (a chain through the whole table is fine),
// and the setters of a variable come from an index of the table built once per display.
#include "KTrig.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "KLog.h"
#include "KUArray.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Table positions of the real triggers that set each name on success, in table order.
using __ktrigsetidx_t = std::unordered_map<std::string, std::vector<int>>;

__ktrigsetidx_t __BuildSetIndex()
{
  __ktrigsetidx_t Idx;
  for (int P = 0; P < KTList.NumItems; P++) {
    const ktrig_t *T = KTListGet(&KTList, P);
    if (KTrigIsReal(T) == FALSE || T->SSets == nullptr)
      continue;
    for (int I = 0; I < T->SSets->NumItems; I++) {
      const char *S = static_cast<const char *>(KUArrayListGetPtr(T->SSets, I));
      if (S == nullptr)
        continue;
      std::vector<int> &V = Idx[S];
      if (V.empty() || V.back() != P) // a trigger naming one variable twice counts once
        V.push_back(P);
    }
  }
  return Idx;
}

const kdepend_t *__Item(const ktrig_t *T, int I)
{
  return static_cast<const kdepend_t *>(KUArrayListGetPtr(T->Depend, I));
}

bool __SameID(const ktrig_t *A, const ktrig_t *B)
{
  return A == B || (A->TName != nullptr && B->TName != nullptr && strcmp(A->TName, B->TName) == 0);
}

// One trigger being expanded: where the scan of its items and their setters stands.
struct __kframe_t {
  ktrig_t *T;
  const kdepend_t *MatchedDepend; // the item T satisfies for its parent; null at the root
  int Item = 0;       // dependency item being matched
  size_t Setter = 0;  // next entry of the item's setter list
  bool Matched = false;
};

// Adds the nodes of T that need no expansion; TRUE when T has items to expand.
bool __Open(ktrig_t *T, tdtnodelist_t *List, const kdepend_t *MatchedDepend, int Depth)
{
  if (T->Depend == nullptr || T->Depend->NumItems == 0) {
    KTrigDependTreeAddNode(List, T, tdtntNullDepend, MatchedDepend, Depth);
    return false;
  }
  const kdepend_t *First = __Item(T, 0);
  if (First != nullptr && First->Value != nullptr && strcmp(First->Value, "ccode") == 0) {
    KTrigDependTreeAddNode(List, T, tdtntCCODE, MatchedDepend, Depth);
    return false;
  }
  KTrigDependTreeAddNode(List, T, tdtntNonLeafNode, MatchedDepend, Depth);
  return true;
}

int __BuildTree(ktrig_t *Root, std::vector<char> &Marks, tdtnodelist_t *List,
                const kdepend_t *MatchedDepend, int *Depth, const __ktrigsetidx_t &Idx)
{
  if (Root == nullptr || List == nullptr)
    return FAILURE;
  int LocalDepth = 0;
  if (Depth == nullptr)
    Depth = &LocalDepth;
  if (Marks.size() < (size_t)KTList.NumItems + 1)
    Marks.resize((size_t)KTList.NumItems + 1, 0);
  if (!__Open(Root, List, MatchedDepend, *Depth))
    return SUCCESS;
  const int BaseDepth = *Depth;
  std::vector<__kframe_t> Stack;
  Stack.push_back({Root, MatchedDepend});
  bool RootMatched = false;
  while (!Stack.empty()) {
    __kframe_t &F = Stack.back();
    const ktrig_t *T = F.T;
    bool Descended = false;
    while (!Descended && F.Item < T->Depend->NumItems) {
      const kdepend_t *D = __Item(T, F.Item);
      const std::vector<int> *Setters = nullptr;
      if (D != nullptr && D->Type != kdVarNotSet && D->Value != nullptr) {
        auto It = Idx.find(D->Value);
        if (It != Idx.end())
          Setters = &It->second;
      }
      while (Setters != nullptr && F.Setter < Setters->size()) {
        const int P = (*Setters)[F.Setter++];
        ktrig_t *C = KTListGet(&KTList, P);
        if (Marks[(size_t)P] || C == nullptr || __SameID(C, T))
          continue;
        Marks[(size_t)P] = 1;
        F.Matched = true;
        ++*Depth;
        if (__Open(C, List, D, *Depth)) {
          Stack.push_back({C, D}); // F is not used again before this frame ends
          Descended = true;
          break;
        }
        --*Depth;
      }
      if (!Descended) {
        F.Item++;
        F.Setter = 0;
      }
    }
    if (Descended)
      continue;
    // All items of the top frame are scanned: without a match it ends in a leaf.
    const bool Matched = F.Matched;
    if (!Matched)
      KTrigDependTreeAddNode(List, F.T, tdtntSSETMatches, F.MatchedDepend, *Depth);
    Stack.pop_back();
    if (Stack.empty())
      RootMatched = Matched;
    else
      --*Depth;
  }
  *Depth = BaseDepth;
  return RootMatched ? FAILURE : SUCCESS;
}

} // namespace

tdtnodelist_t::~tdtnodelist_t()
{
  for (tdtnode_t *N : Nodes)
    delete N;
}

int KTrigDependTreeAddNode(tdtnodelist_t *List, ktrig_t *TRec, TrigDependTreeNodeType TreeNodeType,
                           const kdepend_t *MatchedDepend, int Depth)
{
  if (List == nullptr || TRec == nullptr)
    return FAILURE;
  if (TRec->Name == nullptr)
    return SUCCESS; // a nameless trigger has no line of its own
  tdtnode_t *N = new tdtnode_t{};
  N->T = TRec;
  N->LeafNodeType = TreeNodeType;
  N->Depth = Depth;
  if (MatchedDepend != nullptr && MatchedDepend->Value != nullptr)
    snprintf(N->TrigDependVariable, sizeof(N->TrigDependVariable), "%s", MatchedDepend->Value);
  auto It = List->ByName.find(TRec->Name);
  if (It != List->ByName.end()) {
    // A name already in the list keeps its place; the new node replaces the old one.
    delete List->Nodes[It->second];
    List->Nodes[It->second] = N;
    return SUCCESS;
  }
  List->ByName.emplace(TRec->Name, List->Nodes.size());
  List->Nodes.push_back(N);
  return SUCCESS;
}

int KTrigBuildDependTree(ktrig_t *T, std::vector<char> &TriggersAdded, tdtnodelist_t *List,
                         const kdepend_t *MatchedDepend, int *Depth)
{
  if (T == nullptr)
    return FAILURE;
  return __BuildTree(T, TriggersAdded, List, MatchedDepend, Depth, __BuildSetIndex());
}

int KTrigDisplayDependencies(const char *, std::string &Buffer)
{
  const __ktrigsetidx_t Idx = __BuildSetIndex();
  std::vector<char> Marks((size_t)KTList.NumItems + 1, 0);
  char B[512];
  for (int P = 0; P < KTList.NumItems; P++) {
    ktrig_t *T = KTListGet(&KTList, P);
    if (KTrigIsReal(T) == FALSE)
      continue;
    std::fill(Marks.begin(), Marks.end(), 0);
    int Depth = 0;
    tdtnodelist_t List;
    __BuildTree(T, Marks, &List, nullptr, &Depth, Idx);
    Buffer += "\n";
    for (const tdtnode_t *N : List.Nodes) {
      const bool Deep = N->Depth > 0;
      snprintf(B, sizeof(B), "%c %-20.20s   %-40.40s   %-40.40s   %-40.40s ",
               (N->LeafNodeType == tdtntNonLeafNode) ? '-' : '+',
               (N->T->TName != nullptr) ? N->T->TName : "",
               (N->T->Name != nullptr) ? N->T->Name : "", Deep ? N->TrigDependVariable : "",
               (Deep || N->LeafNodeType != tdtntNonLeafNode)
                   ? TrigDependTreeNodeTypeAttr[N->LeafNodeType]
                   : "");
      Buffer += B;
      if (N->LeafNodeType == tdtntSSETMatches && N->T->Depend != nullptr) {
        for (int I = 0; I < N->T->Depend->NumItems; I++) {
          const kdepend_t *D = __Item(N->T, I);
          if (D == nullptr || D->Type == kdVarNotSet)
            continue;
          snprintf(B, sizeof(B), "%-30.30s ", (D->Value != nullptr) ? D->Value : "");
          Buffer += B;
        }
      }
      Buffer += "\n";
    }
  }
  Buffer += "End Trigger Leaf Node Data\n";
  return SUCCESS;
}
