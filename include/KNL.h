// Node lists (knl_t, kuvo.h): growth, index access, whole-list queries, set operations, text
// forms and the flat task-list form (node-table slots, one per task, ended by -1).
//
// A list's length is the index of its first entry with a null node; every operation that
// writes entries writes a terminator behind them and grows the list for it, so a list never
// runs off its capacity. Readers stop at the capacity as well as at the terminator. A list
// never owns its nodes. Node lookups go through the registered node table (KNodeDir.h).
// Main thread only.
#pragma once

#include <string>
#include <unordered_map>

#include "kuvo.h"

#define KMAX_NL_PER_JOB 32 // node lists a job keeps, one per requirement

// -- capacity and index access

// The capacity (entries allocated), not the number of nodes.
int KNLSize(const knl_t *NL);
// Stores N (null makes the entry a terminator) at Index, growing the list when Index is at
// or past the capacity. FAILURE for a negative Index or when growth fails (nothing stored).
int KNLSetNodeAtIndex(knl_t *NL, int Index, knode_t *N);
// Stores TC at Index as above. FAILURE also for TC < 0 (the entry keeps its count).
int KNLSetTCAtIndex(knl_t *NL, int Index, int TC);
// Adds TC (may be negative) to the count at Index through KNLSetTCAtIndex: a sum below 0
// leaves the count as it was. SUCCESS.
int KNLAddTCAtIndex(knl_t *NL, int Index, int TC);
// Writes (null, 0) at Index, growing when needed. FAILURE for a list without capacity
// (nothing is allocated then) or a negative Index.
int KNLTerminateAtIndex(knl_t *NL, int Index);
// SUCCESS with the node at Index in *N; FAILURE (with *N null) outside 0..Size-1 or at a
// terminator. N may be null.
int KNLGetNodeAtIndex(const knl_t *NL, int Index, knode_t **N);
// As KNLGetNodeAtIndex, and the entry's count in *TC (may be null; 0 on FAILURE).
int KNLGetValAtIndex(const knl_t *NL, int Index, knode_t **N, int *TC);
// The count at Index; 0 outside the capacity.
int KNLGetTCAtIndex(const knl_t *NL, int Index);
// The node's name at Index (borrowed); null outside the capacity or at a terminator.
const char *KNLGetNodeName(const knl_t *NL, int Index);
// The node pointer at Index (null for a terminator, outside the capacity or without array).
knode_t *KNLReturnNodeAtIndex(const knl_t *NL, int Index);
// Inline forms for per-node loops. KNLHasNodes: the list's first entry holds a node (when
// false, KNLFind finds nothing). KNLSetValInPlace: stores N and TC at Index as
// KNLSetNodeAtIndex and KNLSetTCAtIndex do when the entry exists and TC >= 0, and returns
// true; otherwise stores nothing and returns false (the caller takes the general calls).
// KNLGetValInPlace: KNLGetValAtIndex(NL, Index, N, TC) == SUCCESS for a list and outputs that
// are not null, read where the entry lies.
inline bool KNLHasNodes(const knl_t *NL)
{
  return NL != nullptr && NL->Array != nullptr && NL->Size > 0 && NL->Array[0].N != nullptr;
}
inline bool KNLSetValInPlace(knl_t *NL, int Index, knode_t *N, int TC)
{
  if (NL == nullptr || NL->Array == nullptr || Index < 0 || Index >= NL->Size || TC < 0)
    return false;
  NL->Array[Index].N = N;
  NL->Array[Index].TC = TC;
  return true;
}
inline bool KNLGetValInPlace(const knl_t &NL, int Index, knode_t **N, int *TC)
{
  if (NL.Array == nullptr || Index < 0 || Index >= NL.Size || NL.Array[Index].N == nullptr) {
    *N = nullptr;
    *TC = 0;
    return false;
  }
  *N = NL.Array[Index].N;
  *TC = NL.Array[Index].TC;
  return true;
}
// Copies node and count of Src's entry SrcIndex into Dst's entry DstIndex (Dst grows).
// FAILURE, with an assertion logged, when SrcIndex is outside Src's capacity.
int KNLCopyIndex(knl_t *Dst, int DstIndex, const knl_t *Src, int SrcIndex);

// -- whole-list queries

int KNLCount(const knl_t *NL);  // entries before the terminator (bounded by the capacity)
int KNLSumTC(const knl_t *NL);  // sum of the counts before the terminator
// TRUE for a null list, one without capacity or array, a null first node or first count 0.
kbool_t KNLIsEmpty(const knl_t *NL);
// SUCCESS and *Index (may be null) of the first entry holding N; FAILURE with *Index the
// list's length, where an append goes.
int KNLFind(const knl_t *NL, const knode_t *N, int *Index);

// -- building and changing

// Writes a terminator at index 0 when the list has an array. SUCCESS.
int KNLClear(knl_t *NL);
// Clears the KMAX_NL_PER_JOB lists of Lists. FAILURE for null.
int KNLMultiClear(knl_t *Lists);
// N present: its count grows by TC when TC >= 0. Absent: appended with TC, or 1 when
// TC <= 0. FAILURE for a null N or when the list cannot grow.
int KNLAdd(knl_t *NL, knode_t *N, int TC);
// 0 for a null N (or no room); 1 when N was appended with exactly TC; 2 when it was present
// (TC added only with IncrTCIfFound). *OutIndex (may be null) is the entry's index.
int KNLAddNode(knl_t *NL, knode_t *N, int TC, bool IncrTCIfFound, int *OutIndex);

// Builds a list one node at a time without walking it for every add (KNLAddNode finds the
// node or the end by a walk, so n adds cost n*n/2 steps). It indexes the list's entries once
// (the first entry of each node, as KNLFind sees them) and its length, then AddNode behaves
// exactly as KNLAddNode on the list, in constant time. While it is in use the list changes
// only through it; a list cleared behind its back (first entry or the last known one gone)
// is indexed again at the next add, other changes are the caller's fault.
class KNLAppender {
 public:
  explicit KNLAppender(knl_t *List);
  // As KNLAddNode(List, N, TC, IncrTCIfFound, OutIndex).
  int AddNode(knode_t *N, int TC, bool IncrTCIfFound, int *OutIndex);

 private:
  void Index();
  knl_t *NL;
  int Count = 0;
  std::unordered_map<const knode_t *, int> First;
};

// Removes every entry holding N, keeping the order. FAILURE for a null N.
int KNLRemove(knl_t *NL, const knode_t *N);
// First entry holding N: TC > 0 and below its count lowers the count by TC; otherwise the
// entry goes. Absent N: no change. FAILURE for a null N.
int KNLRemoveNode(knl_t *NL, const knode_t *N, int TC);
// KNLRemoveNode for every entry of RNL. SUCCESS.
int KNLRemoveNL(knl_t *NL, const knl_t *RNL);
// Keeps only the nodes whose manager is R, in order. FAILURE for a null R.
int KNLRMFilter(knl_t *NL, const krm_t *R);
// Sets every node of a non-empty list to Draining (KNodeSetState, no validation). SUCCESS.
int KNLMarkDrained(knl_t *NL);

// -- set operations and copies

// Copies the KMAX_NL_PER_JOB lists of Src into Dst. FAILURE when either is null.
int KNLMultiCopy(knl_t *Dst, const knl_t *Src);
// Result = nodes of NList1 missing from NList2 (NList1's order, count 1). *Negative (may be
// null): there is such a node. *Positive (may be null): NList2 holds nodes NList1 lacks.
int KNLDiff(const knl_t *NList1, const knl_t *NList2, knl_t *Result, kbool_t *Negative,
            kbool_t *Positive);
// Result = nodes in both lists (NList1's order, count 1).
int KNLAND(const knl_t *NList1, const knl_t *NList2, knl_t *Result);
// ONL = NList1 (unless it is NList1) with every entry of NList2 added through KNLAdd.
// *TCP and *NCP (may be null) receive the result's task sum and node count.
int KNLMerge(knl_t *ONL, const knl_t *NList1, const knl_t *NList2, int *TCP, int *NCP);
// Adds each entry of Secondary to Primary with KNLAddNode. FAILURE, logged, when one fails.
int KNLMerge2(knl_t *Primary, const knl_t *Secondary, bool IncrTC);

// -- conversions

// Reads "name[:count]" tokens separated by blanks, commas, tabs or line feeds into NL
// (cleared first). Nodes are looked up, or with AddNode TRUE found or created; a name that
// gives no node is skipped. A missing count is DefaultTC, or 1 when that is 0 or less; a
// count that is negative or no decimal number refuses its token (logged). At most
// node-table size - 1 nodes are read. FAILURE for a null Buffer or NL.
int KNLFromString(const char *Buffer, knl_t *NL, int DefaultTC, kbool_t AddNode);
// Appends "^name$" per node, joined by ",", to String (never cleared). SUCCESS.
int KNLToRegExString(const knl_t *NL, std::string &String);
// Copies the null-ended array Nodes into OutNL with count TC each, or each node's configured
// processors when TC < 0. FAILURE for null Nodes.
int KNLFromArray(knode_t *const *Nodes, knl_t *OutNL, int TC);
// Writes the entries and (null, 0) into Old, which the caller sizes (count + 1 entries).
int KNLToOld(const knl_t *NL, knalloc_old_t *Old);
// Task list TL (slots ended by -1) to NL, one entry per node in the order of its first task.
// *NCount (may be null) the distinct nodes. FAILURE for a null TL or an empty result.
int KJobNLFromTL(knl_t *NL, const int *TL, int *NCount);
// NL to a task list of at most TLSize - 1 tasks and a -1. FAILURE (alert logged, TL still
// ended within TLSize) when the tasks do not fit; *TLCount (may be null) the tasks written.
int KUTLFromNL(const knl_t *NL, int *TL, int TLSize, int *TLCount);
// TL = the slot of the node named NodeId and -1. FAILURE for null arguments, TLSize < 2 or
// an unknown node.
int KUTLFromNodeId(const char *NodeId, int *TL, int TLSize);
// *RIndex (set to -1 first) = index of J's first requirement whose NodeList holds N.
// FAILURE for null arguments or when none does.
int KUJobNLGetReqIndex(const kjob_t *J, const knode_t *N, int *RIndex);

// Busy nodes first, each group in its former order (stable).
int KNLSortByIdle(knl_t *NL);
