// Node sets: narrowing a job's candidate nodes to one group of nodes that share a class, a
// feature, a reservation or a value of a node variable attribute. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "kuvo.h"

class kmap_t;

// One candidate set of a selection. The array of a call holds KMAX_NODESET sets and one end
// entry (SetIndex -1 for class, feature and variable-attribute sets; an empty SetName for
// reservation sets).
struct knodeset_select_t {
  int SetIndex = -1;        // class slot, feature index, or position in the requirement's set
                            // list or value list; -1 ends the list
  char SetName[KMAX_NAME + 1] = {}; // reservation sets: the reservation's name; "" ends them
  std::string SetAttr;      // variable-attribute condition ("name=value", "<", ">"); "" = none
  int SetTC = 0;            // tasks of the listed nodes in the set
  int SetNC = 0;            // listed nodes in the set
  int64_t SetMem = 0;       // MB of those nodes: configured, less dedicated when starting now
  int SetAffinity = 0;      // feature sets: -1 when a member has negative affinity, else 0
  knode_t *SetN = nullptr;  // borrowed: the first listed node met in the set; null = none
  int MinSetLoss = 0;       // shared-memory rating: -1 the set cannot hold the job, else the
                            // node boards the job needs on SetN
  RequestedAttribute_t VarAttr; // SetAttr read once, so node tests do not parse it again
  bool VarAttrOK = false;   // TRUE when SetAttr reads as exactly one condition
};

// Narrows NodeList (node, task count; only the first list of a caller's work lists is read)
// in place, keeping order, to the nodes of the node set chosen for RQ of J (J's totals when
// RQ is null) at StartTime.
// SetType/SetSelection: the kind of set and the mode (ONEOF, ANYOF, FIRSTOF); SetList: the
// configured set names, null-ended, at most KMAX_NODESET (may be null); NodeMap: node affinity
// by node index (may be null); SetDepth: -1 flat, else the nesting level (0 at the top);
// ForcedSet: the one feature or reservation name to use at a nested level (may be null);
// SelSetIndex (may be null): the chosen set's SetIndex, 0 when no single set was chosen, -1
// when first-of mode found none; NestedNodeSet: levels of nested sets, entries named "1",
// "2", ... (or "ALL") whose payload is a null-ended char * list of set names (may be null).
// SUCCESS when the list was left alone (no set asked for, host list, set list unusable) or
// narrowed to a usable set. FAILURE when no set can hold the job: the list is then empty or
// narrowed to an unusable set. A variable-attribute set chosen in first-of mode is added to
// the requested attributes of J's first requirement when J has parent containers.
int KJobSelectNodeSet(const kjob_t *J, const kreq_t *RQ, long StartTime,
                      KNodeSetTypeEnum SetType, KNodeSetSelectionEnum SetSelection,
                      char *const *SetList, knl_t *NodeList, kmap_t *NodeMap, int SetDepth,
                      const char *ForcedSet, int *SelSetIndex, kln_t *NestedNodeSet);

// Tries the nested level below SetDepth: for each set name of the level in order, a
// selection with that name forced, on the list as it was before. SUCCESS when the level is
// not configured or one name succeeded (the list narrowed to it); FAILURE when none did (the
// list as it was).
int __KJobSelectNodeSetDepth(const kjob_t *J, const kreq_t *RQ, long StartTime,
                             KNodeSetTypeEnum SetType, KNodeSetSelectionEnum SetSelection,
                             knl_t *NodeList, kmap_t *NodeMap, int SetDepth, int *SelSetIndex,
                             kln_t *NestedNodeSet);

// Builds the candidate sets of SetType into SetArray (KMAX_NODESET + 1 entries, zeroed by
// the caller) and their number in *MaxSet. FAILURE for an unknown set type, too many sets
// (KWM_TOO_MANY_NODE_SETS) or a variable-attribute selection without a set list.
int __DelineateSets(const kjob_t *J, const kreq_t *RQ, KNodeSetTypeEnum SetType,
                    char *const *SetList, const knl_t *NodeList, int SetDepth,
                    const char *ForcedSet, int *MaxSet, knodeset_select_t *SetArray);

// Adds the listed nodes to every set they belong to (the first one only in ANYOF mode);
// *SetMembers receives the tasks counted over all sets. SUCCESS.
int __PopulateSets(long StartTime, KNodeSetTypeEnum SetType,
                   KNodeSetSelectionEnum SetSelection, const knl_t *NodeList,
                   kmap_t *NodeMap, int *MaxSet, knodeset_select_t *SetArray,
                   int *SetMembers);
// Counts node N (TC tasks, Mem MB) in set sindex.
void __PopulateSetsAddNode(int sindex, knode_t *N, knodeset_select_t *SetArray, int TC,
                           int64_t Mem, int *SetMembers);

// Applies SetSelection to the counted sets and narrows NodeList. *BestSet: the chosen
// position in SetArray, -1 when none was chosen. FAILURE when no set (or no union of sets)
// holds the demand; the list is then empty.
int __SelectSet(const kjob_t *J, long StartTime, KNodeSetTypeEnum SetType,
                KNodeSetSelectionEnum SetSelection, char *const *SetList, knl_t *NodeList,
                int *SelSetIndex, int *MaxSet, knodeset_select_t *SetArray, const kpar_t *P,
                int *ReqTC, int *ReqNC, int64_t *ReqMem, int *BestSet);

// One step of the minimum-loss choice for set sindex: updates *BestSet and *SetValue (the
// best loss so far; -1 before the first rated set).
void __MinLossSelectSet(const kjob_t *J, long StartTime, knodeset_select_t *SetArray,
                        const kpar_t *P, int sindex, int *BestSet, int *SetValue);

// TRUE when N meets the one condition of VarAttrDescription ("arch=x86", "mem>4"); FALSE
// for a condition that does not parse into exactly one attribute.
kbool_t __NodeFulfilsVarAttrNodeSet(const char *VarAttrDescription, const knode_t *N);
