// Node lists: growth, index access, queries, set operations, text and task-list forms.
#include "KNL.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "KLog.h"
#include "KNodeDir.h"
#include "KUTimer.h"
#include "kuvo-global.h"

// Keeps lists of node and task-count pairs in a growable array whose used part ends at the first
// entry with a null node, or at the end of the array. Growth goes through one helper that
// zero-fills new entries, and appending writes the next terminator, so walkers need only the count
// of leading non-null nodes. Nodes are compared by pointer and are not freed here. The set
// operations and merges first copy an input that could also be the output. The conversions at the
// end turn names or node slots into nodes through the node directory.
#define __ASSERT(Cond, Text) KAssert((Cond) ? 1 : 0, Text, __func__, __LINE__)

// Makes entry Index addressable: capacity 1, then doubling, or exactly Index + 1 when that
// is still short. New entries are zero-filled, so a grown tail is a run of terminators.
static int __KNLGrow(knl_t *NL, int Index)
{
  // Size is the capacity, not the number of nodes in use, so a list that was cleared grows again
  // without allocating.
  if (Index < NL->Size)
    return SUCCESS;
  // With Size 4, Index 4 gives 8. Index 20 is past the doubled size, so it gives 21.
  long NewSize = (NL->Size < 1) ? 1 : 2L * NL->Size;
  if (Index >= NewSize)
    NewSize = (long)Index + 1;
  if (NewSize > (long)(INT32_MAX / 2))
    return FAILURE;
  if (NL->Array != nullptr && NL->Size > 0) {
    // The result goes to a separate pointer because a failed realloc leaves the old block valid,
    // and the list must keep it.
    auto *A = static_cast<knalloc_old_t *>(
        std::realloc(NL->Array, (size_t)NewSize * sizeof(knalloc_old_t)));
    if (A == nullptr) {
      __ASSERT(false, "can't grow node list.");
      return FAILURE;
    }
    // Only the slots from the old Size on are cleared, since realloc leaves them undefined and
    // KNLCount would take garbage for nodes.
    memset(A + NL->Size, 0, (size_t)(NewSize - NL->Size) * sizeof(knalloc_old_t));
    NL->Array = A;
  } else {
    std::free(NL->Array);
    NL->Array = static_cast<knalloc_old_t *>(std::calloc((size_t)NewSize, sizeof(knalloc_old_t)));
    if (NL->Array == nullptr) {
      // The old block is gone, so Size must fall to 0 with it. Otherwise the list would claim
      // entries it doesn't have.
      NL->Size = 0;
      return FAILURE;
    }
  }
  NL->Size = (int)NewSize;
  return SUCCESS;
}

// Checks against the capacity only: an index behind the terminator passes, so callers that need a
// node must still test N for null.
static bool __HasIndex(const knl_t *NL, int Index)
{
  return NL != nullptr && NL->Array != nullptr && Index >= 0 && Index < NL->Size;
}

// Writes an entry and the terminator behind it; FAILURE (list unchanged) without room.
static int __Append(knl_t *NL, int At, knode_t *N, int TC)
{
  // Room for At + 1 is made before anything is written, because the terminator needs a slot too.
  if (__KNLGrow(NL, At + 1) == FAILURE)
    return FAILURE;
  NL->Array[At].N = N;
  NL->Array[At].TC = TC;
  NL->Array[At + 1] = knalloc_old_t{};
  return SUCCESS;
}

// -- knl_t members

int knl_t::ToString(int ShowTC, const char *SDelim, char PrefixD, int Multiplier,
                    std::string &String) const
{
  String.clear();
  if (Array == nullptr || Size <= 0 || Array[0].N == nullptr || Array[0].TC == 0)
    return SUCCESS; // an empty list
  if (Multiplier <= 0)
    Multiplier = 1;
  // A null SDelim means a comma. A longer delimiter is cut to 1023 characters.
  std::string Delim = (SDelim != nullptr) ? std::string(SDelim).substr(0, 1023) : ",";
  for (int I = 0; I < Size && Array[I].N != nullptr; I++) {
    // Past the first entry, a zero count ends the text just as a null node does. The first entry
    // was already tested above.
    if (I > 0 && Array[I].TC == 0)
      break;
    if (I > 0)
      String += Delim;
    const char *Name = Array[I].N->Name;
    // The name is shown from behind the first PrefixD: with '-', "r1-n05" becomes "n05". A name
    // without that character is shown whole.
    const char *Cut = (PrefixD != '\0') ? strchr(Name, PrefixD) : nullptr;
    String += (Cut != nullptr) ? Cut + 1 : Name;
    // ShowTC 1 prints each count, any other non-zero value prints only counts above 1, and 0
    // prints none. The test uses the raw count, before the multiplier: TC 2 with Multiplier 4
    // prints ":8".
    if (ShowTC == 1 || (ShowTC != 0 && Array[I].TC > 1)) {
      String += ':';
      String += std::to_string((long)Array[I].TC * Multiplier);
    }
  }
  return SUCCESS;
}

// -- capacity and index access

int KNLSize(const knl_t *NL) { return (NL != nullptr) ? NL->Size : 0; }

// Leaves the entry's count as it was. A null N makes the entry a terminator, and an Index beyond
// the current end leaves a gap at which KNLCount still stops.
int KNLSetNodeAtIndex(knl_t *NL, int Index, knode_t *N)
{
  if (NL == nullptr || Index < 0 || __KNLGrow(NL, Index) == FAILURE)
    return FAILURE;
  NL->Array[Index].N = N;
  return SUCCESS;
}

// Leaves the entry's node as it was, so setting a count beyond the end doesn't lengthen the list.
int KNLSetTCAtIndex(knl_t *NL, int Index, int TC)
{
  if (NL == nullptr || Index < 0 || TC < 0 || __KNLGrow(NL, Index) == FAILURE)
    return FAILURE;
  NL->Array[Index].TC = TC;
  return SUCCESS;
}

// An entry outside the array counts as 0, and the setter then grows the list. A sum above
// INT32_MAX is not stored, and a negative one is refused by the setter: 3 plus -5 leaves 3. The
// result is SUCCESS in these cases too.
int KNLAddTCAtIndex(knl_t *NL, int Index, int TC)
{
  long Sum = (long)KNLGetTCAtIndex(NL, Index) + TC;
  if (Sum <= INT32_MAX)
    KNLSetTCAtIndex(NL, Index, (int)Sum);
  return SUCCESS;
}

// Cuts the list at Index. Entries behind it stay in memory, unseen by walks that stop at a null
// node. A list that has no array yet is refused instead of being allocated.
int KNLTerminateAtIndex(knl_t *NL, int Index)
{
  if (NL == nullptr || NL->Size <= 0 || NL->Array == nullptr || Index < 0)
    return FAILURE;
  if (__KNLGrow(NL, Index) == FAILURE)
    return FAILURE;
  NL->Array[Index] = knalloc_old_t{};
  return SUCCESS;
}

// Both outputs are reset first, so after FAILURE the caller holds null and 0 rather than old
// values. Either pointer may be null when that half isn't wanted.
int KNLGetValAtIndex(const knl_t *NL, int Index, knode_t **N, int *TC)
{
  if (N != nullptr)
    *N = nullptr;
  if (TC != nullptr)
    *TC = 0;
  if (!__HasIndex(NL, Index) || NL->Array[Index].N == nullptr)
    return FAILURE;
  if (N != nullptr)
    *N = NL->Array[Index].N;
  if (TC != nullptr)
    *TC = NL->Array[Index].TC;
  return SUCCESS;
}

int KNLGetNodeAtIndex(const knl_t *NL, int Index, knode_t **N)
{
  return KNLGetValAtIndex(NL, Index, N, nullptr);
}

// Doesn't look at the node, so 0 can mean a bad index, a terminator or a node with no tasks.
int KNLGetTCAtIndex(const knl_t *NL, int Index)
{
  return __HasIndex(NL, Index) ? NL->Array[Index].TC : 0;
}

// Returns the node's own string, not a copy.
const char *KNLGetNodeName(const knl_t *NL, int Index)
{
  if (!__HasIndex(NL, Index) || NL->Array[Index].N == nullptr)
    return nullptr;
  return NL->Array[Index].N->Name;
}

knode_t *KNLReturnNodeAtIndex(const knl_t *NL, int Index)
{
  return __HasIndex(NL, Index) ? NL->Array[Index].N : nullptr;
}

int KNLCopyIndex(knl_t *Dst, int DstIndex, const knl_t *Src, int SrcIndex)
{
  if (Dst == nullptr || DstIndex < 0)
    return FAILURE;
  // SrcIndex need only be within the capacity. Copying a terminator is allowed and ends Dst at
  // DstIndex.
  if (!__HasIndex(Src, SrcIndex)) {
    __ASSERT(false, "internal error: read error beyond end of array\n");
    return FAILURE;
  }
  knalloc_old_t E = Src->Array[SrcIndex]; // Src may be Dst: read before growing
  if (__KNLGrow(Dst, DstIndex) == FAILURE)
    return FAILURE;
  // No terminator is written behind this entry: what the next slot holds decides whether Dst goes
  // on.
  Dst->Array[DstIndex] = E;
  return SUCCESS;
}

// -- whole-list queries

int KNLCount(const knl_t *NL)
{
  if (NL == nullptr || NL->Array == nullptr)
    return 0;
  int C = 0;
  // The Size bound matters when each slot is in use and no terminator exists. Nodes with a zero
  // count are counted too.
  while (C < NL->Size && NL->Array[C].N != nullptr)
    C++;
  return C;
}

// Adds up in a long and caps the result at INT32_MAX instead of wrapping.
int KNLSumTC(const knl_t *NL)
{
  long Sum = 0;
  for (int I = 0, C = KNLCount(NL); I < C; I++)
    Sum += NL->Array[I].TC;
  return (Sum > INT32_MAX) ? INT32_MAX : (int)Sum;
}

// Stricter than a KNLCount of 0: a list whose first node has a zero count is also empty here,
// whatever follows it.
kbool_t KNLIsEmpty(const knl_t *NL)
{
  if (NL == nullptr || NL->Size <= 0 || NL->Array == nullptr || NL->Array[0].N == nullptr ||
      NL->Array[0].TC == 0)
    return TRUE;
  return FALSE;
}

// On FAILURE *Index is the list's length, which is the append position. KNLAdd and KNLAddNode rely
// on that to append without a second walk.
int KNLFind(const knl_t *NL, const knode_t *N, int *Index)
{
  int C = KNLCount(NL);
  for (int I = 0; I < C; I++) {
    if (NL->Array[I].N == N) {
      if (Index != nullptr)
        *Index = I;
      return SUCCESS;
    }
  }
  if (Index != nullptr)
    *Index = C;
  return FAILURE;
}

// -- building and changing

int KNLClear(knl_t *NL)
{
  // Zeroing the first entry is enough to end the list. The capacity is kept, and so are the old
  // entries behind it, which is why each append has to write its own terminator.
  if (NL != nullptr && NL->Array != nullptr && NL->Size > 0)
    NL->Array[0] = knalloc_old_t{};
  return SUCCESS;
}

// Lists must point to KMAX_NL_PER_JOB lists, as the loop has no other end.
int KNLMultiClear(knl_t *Lists)
{
  if (Lists == nullptr)
    return FAILURE;
  for (int I = 0; I < KMAX_NL_PER_JOB; I++)
    KNLClear(&Lists[I]);
  return SUCCESS;
}

// A node already listed gets TC added, with a negative TC ignored. A new node is appended with at
// least 1, so adding it with TC 0 stores 1.
int KNLAdd(knl_t *NL, knode_t *N, int TC)
{
  if (NL == nullptr || N == nullptr)
    return FAILURE;
  int I = 0;
  if (KNLFind(NL, N, &I) == SUCCESS) {
    if (TC >= 0)
      KNLAddTCAtIndex(NL, I, TC);
    return SUCCESS;
  }
  return __Append(NL, I, N, (TC <= 0) ? 1 : TC);
}

// The rest of KNLAddNode once the search is done: Found tells whether entry I holds N
// already, else I is the list's length.
static int __KNLAddNodeAt(knl_t *NL, int I, bool Found, knode_t *N, int TC, bool IncrTCIfFound,
                          int *OutIndex)
{
  // The result tells the cases apart: 0 for failure, 1 for a node appended, 2 for a node that was
  // already there.
  if (Found) {
    if (IncrTCIfFound)
      KNLAddTCAtIndex(NL, I, TC);
    if (OutIndex != nullptr)
      *OutIndex = I;
    return 2;
  }
  // Growing to I + 1 first makes room for entry and terminator together. Unlike KNLAdd, a count of
  // 0 is stored as 0, and a negative one becomes 0.
  if (__KNLGrow(NL, I + 1) == FAILURE || KNLSetTCAtIndex(NL, I, (TC < 0) ? 0 : TC) == FAILURE)
    return 0;
  NL->Array[I].N = N;
  NL->Array[I + 1] = knalloc_old_t{};
  if (OutIndex != nullptr)
    *OutIndex = I;
  return 1;
}

// Searches the list from the front on each call, so many additions to a long list cost quadratic
// time. KNLAppender does the same work through a hash map.
int KNLAddNode(knl_t *NL, knode_t *N, int TC, bool IncrTCIfFound, int *OutIndex)
{
  if (NL == nullptr || N == nullptr)
    return 0;
  int I = 0;
  bool Found = KNLFind(NL, N, &I) == SUCCESS;
  return __KNLAddNodeAt(NL, I, Found, N, TC, IncrTCIfFound, OutIndex);
}

// Keeps the pointer and not a copy, so the list must outlive the appender. A null List counts as
// empty here and makes AddNode return 0.
KNLAppender::KNLAppender(knl_t *List) : NL(List) { Index(); }

// Rebuilds the map and Count from the list, dropping what was known before.
void KNLAppender::Index()
{
  First.clear();
  Count = KNLCount(NL);
  First.reserve(static_cast<size_t>(Count));
  for (int I = 0; I < Count; I++)
    First.emplace(NL->Array[I].N, I); // keeps the first entry of a node listed twice
}

// Gives the same results as KNLAddNode but looks the node up in the map. Count is both the
// expected length and the next append position.
int KNLAppender::AddNode(knode_t *N, int TC, bool IncrTCIfFound, int *OutIndex)
{
  if (NL == nullptr || N == nullptr)
    return 0;
  // Cleared, or its end moved, behind this builder's back: take the list as it is now.
  const bool Moved =
      NL->Array == nullptr || Count > NL->Size ||
      (Count > 0 && (NL->Array[0].N == nullptr || NL->Array[Count - 1].N == nullptr)) ||
      (Count < NL->Size && NL->Array[Count].N != nullptr);
  if (Moved)
    Index();
  auto It = First.find(N);
  const bool Found = It != First.end();
  const int RC = __KNLAddNodeAt(NL, Found ? It->second : Count, Found, N, TC, IncrTCIfFound,
                                OutIndex);
  // Only a real append changes the map. The post-increment stores the new entry's index and then
  // moves Count to the new end.
  if (RC == 1)
    First.emplace(N, Count++);
  return RC;
}

// Removes each entry of N, whatever its count, by sliding the kept ones forward: removing A from
// A, B, A, C leaves B, C and a terminator at index 2. A node not listed is still SUCCESS.
int KNLRemove(knl_t *NL, const knode_t *N)
{
  if (NL == nullptr || N == nullptr)
    return FAILURE;
  int C = KNLCount(NL), W = 0;
  for (int R = 0; R < C; R++) {
    if (NL->Array[R].N != N)
      NL->Array[W++] = NL->Array[R];
  }
  if (W < C)
    NL->Array[W] = knalloc_old_t{};
  return SUCCESS;
}

// Takes TC tasks from the first entry of N. With 4 held, TC 3 leaves 1, while TC 4, or 0 or less,
// removes the entry. A node not listed is SUCCESS.
int KNLRemoveNode(knl_t *NL, const knode_t *N, int TC)
{
  if (NL == nullptr || N == nullptr)
    return FAILURE;
  int I = 0;
  if (KNLFind(NL, N, &I) == FAILURE)
    return SUCCESS;
  if (TC > 0 && TC < NL->Array[I].TC) {
    NL->Array[I].TC -= TC;
    return SUCCESS;
  }
  int C = KNLCount(NL);
  // Shifts the tail down by one to keep the order, then clears the slot that the last entry left.
  for (int J = I; J + 1 < C; J++)
    NL->Array[J] = NL->Array[J + 1];
  NL->Array[C - 1] = knalloc_old_t{};
  return SUCCESS;
}

// Each count in RNL is how much to take away, so an entry with count 0 removes the node
// altogether.
int KNLRemoveNL(knl_t *NL, const knl_t *RNL)
{
  for (int I = 0, C = KNLCount(RNL); I < C; I++)
    KNLRemoveNode(NL, RNL->Array[I].N, RNL->Array[I].TC);
  return SUCCESS;
}

// Keeps, in order, just the nodes whose RM pointer is R, and cuts the list behind them.
int KNLRMFilter(knl_t *NL, const krm_t *R)
{
  if (NL == nullptr || R == nullptr)
    return FAILURE;
  int C = KNLCount(NL), W = 0;
  for (int I = 0; I < C; I++) {
    if (NL->Array[I].N->RM == R)
      NL->Array[W++] = NL->Array[I];
  }
  if (W < C)
    NL->Array[W] = knalloc_old_t{};
  return SUCCESS;
}

// Asks the node directory to set each node to draining. The list itself doesn't change, and
// results of the single calls are not reported.
int KNLMarkDrained(knl_t *NL)
{
  if (KNLIsEmpty(NL) == TRUE)
    return SUCCESS;
  for (int I = 0, C = KNLCount(NL); I < C; I++)
    KNodeDirSetState(NL->Array[I].N, knsDraining, FALSE);
  return SUCCESS;
}

// -- set operations and copies

int KNLMultiCopy(knl_t *Dst, const knl_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  for (int I = 0; I < KMAX_NL_PER_JOB; I++)
    Dst[I].Copy(Src[I]);
  return SUCCESS;
}

// Result gets, in NList1's order with count 1, the nodes of NList1 that are (Keep TRUE) or
// are not in NList2; *Found counts NList1's nodes found in NList2.
static int __Select(const knl_t *NList1, const knl_t *NList2, knl_t *Result, bool Keep,
                    int *Found)
{
  if (Result == nullptr)
    return FAILURE;
  knl_t Out; // Result may be one of the inputs
  int W = 0, F = 0;
  for (int I = 0, C = KNLCount(NList1); I < C; I++) {
    bool In = (KNLFind(NList2, NList1->Array[I].N, nullptr) == SUCCESS);
    F += In ? 1 : 0;
    // W moves on only after a successful append, so Out has no gaps.
    if (In == Keep && __Append(&Out, W, NList1->Array[I].N, 1) == SUCCESS)
      W++;
  }
  // Gives an empty selection an array with one zeroed entry before it is copied.
  if (W == 0)
    __KNLGrow(&Out, 0);
  Result->Copy(Out);
  if (Found != nullptr)
    *Found = F;
  return SUCCESS;
}

// Result gets the nodes only in NList1. *Negative tells that there are such nodes, *Positive that
// NList2 has nodes NList1 lacks. For A, B, C against B, D: Result is A, C and Found is 1, below 2,
// so both are TRUE. The count comparison relies on each node being listed once.
int KNLDiff(const knl_t *NList1, const knl_t *NList2, knl_t *Result, kbool_t *Negative,
            kbool_t *Positive)
{
  if (Negative != nullptr)
    *Negative = FALSE;
  if (Positive != nullptr)
    *Positive = FALSE;
  int Found = 0;
  if (__Select(NList1, NList2, Result, false, &Found) == FAILURE)
    return FAILURE;
  if (Negative != nullptr && KNLCount(Result) > 0)
    *Negative = TRUE;
  if (Positive != nullptr && Found < KNLCount(NList2))
    *Positive = TRUE;
  return SUCCESS;
}

// The counts of the inputs are lost: each common node gets count 1.
int KNLAND(const knl_t *NList1, const knl_t *NList2, knl_t *Result)
{
  return __Select(NList1, NList2, Result, true, nullptr);
}

// Adds the counts of nodes in both lists, so A:2 and A:3 give A:5. A null input counts as an empty
// list.
int KNLMerge(knl_t *ONL, const knl_t *NList1, const knl_t *NList2, int *TCP, int *NCP)
{
  if (TCP != nullptr)
    *TCP = 0;
  if (NCP != nullptr)
    *NCP = 0;
  if (ONL == nullptr)
    return FAILURE;
  knl_t Add; // NList2 may be ONL
  if (NList2 != nullptr)
    Add.Copy(*NList2);
  // When ONL is NList1 it already holds the first input, and clearing it would lose that.
  if (ONL != NList1) {
    KNLClear(ONL);
    if (NList1 != nullptr)
      ONL->Copy(*NList1);
  }
  for (int I = 0, C = KNLCount(&Add); I < C; I++)
    KNLAdd(ONL, Add.Array[I].N, Add.Array[I].TC);
  if (TCP != nullptr)
    *TCP = KNLSumTC(ONL);
  if (NCP != nullptr)
    *NCP = KNLCount(ONL);
  return SUCCESS;
}

// Merges into Primary in place. For a node in both, IncrTC decides whether the counts are added or
// Primary's stays. On FAILURE the nodes added so far remain.
int KNLMerge2(knl_t *Primary, const knl_t *Secondary, bool IncrTC)
{
  knl_t Add; // Secondary may be Primary
  if (Secondary != nullptr)
    Add.Copy(*Secondary);
  KNLAppender To(Primary);
  for (int I = 0, C = KNLCount(&Add); I < C; I++) {
    if (To.AddNode(Add.Array[I].N, Add.Array[I].TC, IncrTC, nullptr) == 0) {
      KLOG(3, fSTRUCT, klTRACE1, "KNLMerge2 failed because of lack of space\n");
      return FAILURE;
    }
  }
  return SUCCESS;
}

// -- conversions

int KNLFromString(const char *Buffer, knl_t *NL, int DefaultTC, kbool_t AddNode)
{
  if (NL == nullptr)
    return FAILURE;
  // Cleared before Buffer is tested, so a null Buffer also leaves an empty list.
  KNLClear(NL);
  if (Buffer == nullptr)
    return FAILURE;
  // At most node-table size - 1 nodes; without a sized table the text bounds the list.
  const int Max = (KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] - 1 : INT32_MAX - 1;
  // strtok_r and the cut at the colon write into the text, so they work on a copy.
  std::string Text(Buffer);
  char *Save = nullptr;
  int W = 0;
  for (char *Tok = strtok_r(Text.data(), " ,\t\n", &Save); Tok != nullptr && W < Max;
       Tok = strtok_r(nullptr, " ,\t\n", &Save)) {
    char *Colon = strchr(Tok, ':');
    int TC = (DefaultTC > 0) ? DefaultTC : 1;
    if (Colon != nullptr) {
      *Colon = '\0';
      const char *V = Colon + 1, *End = V + strlen(V);
      auto [P, Ec] = std::from_chars(V, End, TC);
      // The whole rest of the token must be a number of 0 or more: "n1:4" passes, while "n1:",
      // "n1:4x" and "n1:-2" are skipped and parsing goes on.
      if (Ec != std::errc() || P != End || P == V || TC < 0) {
        KLOG(3, fSTRUCT, klTRACE1, "refusing node '%s' with count '%s' in node list\n", Tok, V);
        continue;
      }
    }
    knode_t *N = nullptr;
    int rc = (AddNode == TRUE) ? KNodeDirAdd(Tok, &N) : KNodeDirFind(Tok, &N);
    // Unknown names are skipped without a message, so SUCCESS doesn't mean that each name was
    // found.
    if (rc == FAILURE || N == nullptr)
      continue;
    // Repeated names aren't merged: "n1 n1" gives two entries.
    if (__Append(NL, W, N, TC) == SUCCESS)
      W++;
  }
  return SUCCESS;
}

// Appends to String without clearing it. Nodes n1 and n2 add "^n1$,^n2$".
int KNLToRegExString(const knl_t *NL, std::string &String)
{
  for (int I = 0, C = KNLCount(NL); I < C; I++) {
    if (I > 0)
      String += ',';
    String += '^';
    String += NL->Array[I].N->Name;
    String += '$';
  }
  return SUCCESS;
}

// Nodes must end with a null pointer. A negative TC gives each node its own CRes.Procs as count.
int KNLFromArray(knode_t *const *Nodes, knl_t *OutNL, int TC)
{
  if (Nodes == nullptr || OutNL == nullptr)
    return FAILURE;
  KNLClear(OutNL);
  int W = 0;
  for (int I = 0; Nodes[I] != nullptr; I++) {
    if (__Append(OutNL, W, Nodes[I], (TC < 0) ? Nodes[I]->CRes.Procs : TC) == SUCCESS)
      W++;
  }
  return SUCCESS;
}

// Old needs room for one entry more than KNLCount, for the terminator.
int KNLToOld(const knl_t *NL, knalloc_old_t *Old)
{
  if (Old == nullptr)
    return FAILURE;
  int C = KNLCount(NL);
  for (int I = 0; I < C; I++)
    Old[I] = NL->Array[I];
  Old[C] = knalloc_old_t{};
  return SUCCESS;
}

// Turns a list of node slots ending in -1 into nodes with counts, in order of first appearance: 4,
// 7, 4, -1 gives slot 4 with 2 and slot 7 with 1, and *NCount 2.
int KJobNLFromTL(knl_t *NL, const int *TL, int *NCount)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(NL,TL,NCount)\n", __func__);
  if (NCount != nullptr)
    *NCount = 0;
  if (TL == nullptr || NL == nullptr) {
    KLOG(3, fSTRUCT, klINFO, "bad parameter in %s\n", __func__);
    return FAILURE;
  }
  KNLClear(NL);
  // A task list without tasks is SUCCESS, whereas one whose slots all yield no node ends in
  // FAILURE below.
  if (TL[0] == -1)
    return SUCCESS;
  int C = 0;
  std::unordered_map<int, int> Entry; // node slot -> its entry, so long task lists stay linear
  for (int T = 0; TL[T] != -1; T++) {
    auto It = Entry.find(TL[T]);
    if (It != Entry.end()) {
      NL->Array[It->second].TC++;
      continue;
    }
    knode_t *N = KNodeDirGet(TL[T]);
    if (N != nullptr && __Append(NL, C, N, 1) == SUCCESS) {
      Entry.emplace(N->Index, C); // the slot the entry's node answers to
      C++;
    }
  }
  if (NCount != nullptr)
    *NCount = C;
  if (C == 0) {
    KLOG(3, fSTRUCT, klINFO, "resulting nodelist is empty in %s\n", __func__);
    return FAILURE;
  }
  return SUCCESS;
}

static const char *__TLTooSmall =
    "nodelist cannot be mapped to tasklist, task buffer too small (check JOBMAXTASKCOUNT)\n";

// The reverse of KJobNLFromTL: writes each node's slot once per task and ends with -1. It stops at
// the first zero count. *TLCount is set only on SUCCESS.
int KUTLFromNL(const knl_t *NL, int *TL, int TLSize, int *TLCount)
{
  if (TL == nullptr || TLSize <= 0)
    return FAILURE;
  int T = 0;
  for (int I = 0, C = KNLCount(NL); I < C && NL->Array[I].TC > 0; I++) {
    for (int K = 0; K < NL->Array[I].TC; K++) {
      TL[T++] = NL->Array[I].N->Index;
      // One slot is kept for the -1, so TLSize 4 holds three tasks. A fourth is overwritten by the
      // -1, leaving a shortened but terminated list with FAILURE.
      if (T >= TLSize) {
        TL[TLSize - 1] = -1;
        KLOG(0, fSTRUCT, klALERT, "%s", __TLTooSmall);
        return FAILURE;
      }
    }
  }
  TL[T] = -1;
  if (TLCount != nullptr)
    *TLCount = T;
  return SUCCESS;
}

// Builds a task list of one task on the named node. TL is left untouched on FAILURE.
int KUTLFromNodeId(const char *NodeId, int *TL, int TLSize)
{
  if (NodeId == nullptr || TL == nullptr)
    return FAILURE;
  if (TLSize < 2) { // the slot and the -1 behind it
    KLOG(0, fSTRUCT, klALERT, "%s", __TLTooSmall);
    return FAILURE;
  }
  knode_t *N = nullptr;
  if (KNodeDirFind(NodeId, &N) == FAILURE || N == nullptr) {
    KLOG(3, fSTRUCT, klINFO, "cannot locate host '%s' for hostlist\n", NodeId);
    return FAILURE;
  }
  TL[0] = N->Index;
  TL[1] = -1;
  return SUCCESS;
}

int KUJobNLGetReqIndex(const kjob_t *J, const knode_t *N, int *RIndex)
{
  if (J == nullptr || N == nullptr || RIndex == nullptr)
    return FAILURE;
  *RIndex = -1;
  // The requests end at the first null pointer or at KMAX_REQ_PER_JOB. The first one that lists N
  // wins, and *RIndex stays -1 if none does.
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    if (KNLFind(&J->Req[R]->NodeList, N, nullptr) == SUCCESS) {
      *RIndex = R;
      return SUCCESS;
    }
  }
  return FAILURE;
}

// Moves busy nodes to the front. Only a non-busy entry directly before a busy one is swapped, so
// order within each group is kept: I1, B1, I2, B2 becomes B1, B2, I1, I2. Whole entries move, so
// counts stay with their nodes.
int KNLSortByIdle(knl_t *NL)
{
  int C = KNLCount(NL);
  for (int Pass = 0; Pass < C; Pass++) {
    bool Swapped = false;
    for (int I = 0; I + 1 < C; I++) {
      if (NL->Array[I].N->State != knsBusy && NL->Array[I + 1].N->State == knsBusy) {
        std::swap(NL->Array[I], NL->Array[I + 1]);
        Swapped = true;
      }
    }
    if (!Swapped)
      break;
  }
  return SUCCESS;
}
