// Nodes: the node record's table, lookup, life cycle and state (KNodeTable.cpp), the node's
// partition, place in the rack grid and numbers read from its name (KNodeLocation.cpp), and
// the node-list work that needs the table: host-range text and priority order (KNLRange.cpp,
// KNLSort.cpp). Main thread only; nothing here is locked.
//
// The table is an array of record pointers; a record's slot is its Index, used by every node
// bitmap and per-node array. Beside it: the name hash (case-insensitive with
// NODENAMECASEINSENSITIVE), the retired dynamic nodes by exact name, and the map from node
// numbers to slots (4 x table size + 512 entries). The template node "DEFAULT"
// (KSched.DefaultN) lies outside the table; the global node "GLOBAL" (KSched.GN) inside.
#pragma once

#include <string>

#include "KUZStr.h"
#include "KNodeName.h" // KNodeAdjustName
#include "kuvo.h"

#define KNODE_TABLE_DEFAULT 5120 // slots of the node table unless MAXNODE says otherwise
#define KMAX_RACK 400            // racks of the system grid (1..400)
#define KMAX_RACKSIZE 100        // slots of a rack (1..100)

extern const char *const KNodeDestroyPolicy[]; // by KNodeDestroyPolicyEnum, null-ended
extern const char *const KDNRetireReason[];    // by KDynamicNodeRetireReasonEnum, null-ended

// One rack of the system grid.
struct krack_t {
  char Name[KMAX_NAME + 1]; // "" = unnamed; named "%02d" by its first node
  int Index;                // rack number
  unsigned long MTime;      // epoch seconds of the last placement
  int PtIndex;              // partition of the rack's nodes; 0 = none
  int NodeCount;            // placements counted (a node placed twice counts twice)
  kzstr_t NodeType;         // type given to untyped nodes placed in it; "" = none
  int Memory;               // memory (MB) its nodes are expected to have; 0 = not set
};

// One cell of the system grid.
struct khost_t {
  knode_t *N; // borrowed from the node table; null = empty; cleared when the node goes
};

extern krack_t KRack[KMAX_RACK + 1];                  // by rack number; 0 unused
extern khost_t KSys[KMAX_RACK + 1][KMAX_RACKSIZE + 1]; // by rack and slot number

// Iterates the node table from slot 0 up to the high-water mark, passing over free slots and
// records without a name.
class node_iter {
 public:
  node_iter() = default;
  void init() { Pos = 0; }
  // SUCCESS with the next record in *NP; FAILURE, *NP null, at the end (or for null NP).
  int get_next(knode_t **NP);

 private:
  int Pos = 0; // next slot to look at
};

// -- the table

// (Re)sizes the table to MaxNode slots and the node-number map to 4 x MaxNode + 512 entries;
// sets KSched.M[kxoNode] and JobMaxNodeCount. Records in it stay in their slots: FAILURE,
// everything unchanged, when a record's slot would not fit, for MaxNode <= 0 or without
// memory.
int KNodeTableAllocate(int MaxNode);
// Destroys every record in the table and frees it; the high-water mark becomes 0.
void KNodeTableFree();
// Destroys every retired record.
void KNodeOldTableFree();
// Test and restart reset: frees table, retired records, name hash and grid, and leaves an
// empty table of KSched.M[kxoNode] slots (KNODE_TABLE_DEFAULT when unset).
void KNodeTableReset();
// Registers the table with the lower libraries (KNodeDir.h). Start-up, tests.
void KNodeRegister();

knode_t *KNodeTableGet(int Index); // the record in slot Index; null when free or out of range
int KNodeTableSlots();             // slots of the table
int KNodeTableSize();              // occupied slots
// A count that moves whenever a slot is filled or emptied or the table is allocated again or
// freed: while it reads the same, every slot holds the record it held.
unsigned long KNodeTableGeneration();
// The slot for node number NodeIndex from the node-number map; -1 when none or out of range.
int KNodeIndexGet(int NodeIndex);
// TRUE when N is neither null nor (knode_t *)1 and has a name not beginning with byte 1.
kbool_t KNodePtrIsValid(const knode_t *N);
// Puts N into the first free slot (dropping a retired entry of its name; a different retired
// record of that name is destroyed). FAILURE when N's TTL has passed or the table is full
// (the first refused name is kept in KSched.OFOID[kxoNode]).
int KNodeTableAddNode(knode_t *N);
// Retires a dynamic node: its jobs, reservations, triggers and grid cell are detached, the
// slot and hash entry cleared and the record kept for revival (an older retired record of
// the name is destroyed). Nothing unless dynamic nodes are enabled. FAILURE for null N.
int KNodeTableRemoveNode(knode_t *N, KDynamicNodeRetireReasonEnum Reason);
// SUCCESS when Name is retired (*NP, may be null, the record); FAILURE for "" or none.
int KNodeOldTableFindNode(const char *Name, knode_t **NP);

// -- life cycle

// Finds, revives or creates the node named Name. SUCCESS with *NP (NP may be null); FAILURE
// with *NP null for an empty name, a name refused by the use/ignore lists, a full table or a failed hash
// insert (the new record is then taken out again and destroyed).
int KNodeAdd(const char *Name, knode_t **NP);
// Destroys and frees *NP (set to null). Does not touch the table. SUCCESS.
int KNodeDestroy(knode_t **NP);
// Removes N under Policy (kndpNONE: its manager's policy). Drain and admin may keep it for
// later; hard (nodes silent past the purge time) and soft remove it. Removal detaches it
// from jobs, reservations and the rack grid, asks each manager to destroy it (a refusal is
// logged and noted on the node) and frees it. FAILURE, EMsg set, when it hosts VMs.
int KNodeRemove(knode_t *N, bool KeepProvisioning, KNodeDestroyPolicyEnum Policy, char *EMsg);
// Sets State and EState (Flush when SpecState is Flush); a change stamps StateMTime and
// MTime. FAILURE for null N.
int KNodeSetState(knode_t *N, KNodeStateEnum State, kbool_t Validate = FALSE);
// Asks the resource managers of SN, or of every node named by the expression Ext, to set
// AIndex (knaNodeState or knaOS) to Val. FAILURE when no node matches, for another attribute,
// or when a manager refuses (its reason in EMsg; the other nodes are still asked).
int KNodeModify(knode_t *SN, const char *Ext, KNodeAttrEnum AIndex, const char *Val, char *EMsg,
                int *SC);

// -- lookup and names

// The node named Name (NP may be null to test existence): "DEFAULT" is the template node.
// FAILURE with *NP null when none.
int KNodeFind(const char *Name, knode_t **NP);

// -- jobs and reservations on a node

// Ending the jobs of a node that leaves the table: KNodeRemoveJobs (include/KNodeJob.h).
// Takes N out of the allocated and requested node lists of every reservation it has events
// of, lowering their task, node and processor counts; a time-to-live reservation is
// destroyed, any other records a transition. N's events stay. FAILURE for a null N.
int KNodeRemoveRsvs(knode_t *N);

// -- partition, place and names

// Puts N into partition SP or, without one, the partition named SPName ("DEFAULT" when
// null or empty; "ALL" for the node "GLOBAL"), created when needed. FAILURE for null N or
// when the partition cannot be added (N keeps its partition).
int KNodeSetPartition(knode_t *N, kpar_t *SP, const char *SPName);
// Reads node index, rack and slot from NodeID under KSched.NodeIDFormat ("*$N*" when unset);
// rack and slot outside the grid are not taken. FAILURE only for null arguments.
int KNodeProcessName(knode_t *N, const char *NodeID);
// Places N in the system grid. FAILURE (rack and slot -1) when it cannot be placed.
int KNodeGetLocation(knode_t *N);
// Copies into VLAN (1024 bytes) the first name of the global partition's node-set list that
// is a feature of N. FAILURE, VLAN empty, when none is or for null arguments.
int KNodeGetVLAN(const knode_t *N, char *VLAN);
// Puts N into rack R at slot SIndex (-1: its own slot). FAILURE for null arguments or a slot
// outside 1..KMAX_RACKSIZE.
int KRackAddNode(krack_t *R, knode_t *N, int SIndex);
// Takes N out of its grid cell and rack count. SUCCESS.
int KRackRemoveNode(knode_t *N);
// Finds no location from a host name. FAILURE.
int KNodeLocationFromName(const knode_t *N, int *RIndex, int *SIndex);
// Resets racks and grid (tests, restart).
void KRackReset();

// Sort comparators over knode_t** (qsort).
int __KNodeCompareInternalIndex(const void *A, const void *B); // ascending Index
int __KNodeCompareIndex(const void *A, const void *B);         // ascending NodeIndex
int __KNodeCompareLex(const void *A, const void *B);           // names, strcmp
int __KNodeCompareMixed(const void *A, const void *B);         // names, strverscmp

// -- node lists that need the table

// Writes NL (or, without it, the table, each node's count being Key) as host-range text
// appended to Buf: node[01-04,06]*2 style elements joined by ":". A single node gives its
// name and "*count" when the count exceeds 1. Key > 0 filters by KeyList[i] or count.
// FAILURE when both NL and KeyList are null.
int KUNLToRangeString(const knl_t *NL, const char *KeyList, int Key, bool ShowKey, bool DoSort,
                      std::string &Buf);
// Reads host-range text (cut in place) into NL. FAILURE for empty text, a node number out
// of range or a node that can be neither found nor created.
int KUNLFromRangeString(char *RangeString, const char *SDelim, knl_t *NL, int DefTC,
                        bool IsMPPNodes, bool CreateNode);
// Sorts the first NLSize entries by node number (first name empty) or version order.
int KUNLSortLex(knl_t *NL, int NLSize);
// Priority comparators over the sort's scratch entries: ascending and descending.
int __KSchedQSortLHPComp(const void *A, const void *B);
int __KSchedQSortHLPComp(const void *A, const void *B);
// Orders NL by node priority (knalNONE: negated node number; knalMachinePrio and
// knalCustomPriority: KNodeGetPriority), ascending with SortLowToHigh. FAILURE for other
// policies or an empty list (list unchanged).
int KNLSort(knl_t *NL, const kjob_t *J, long StartTime, KNodeAllocPolicyEnum Policy,
            const knprio_t *SpecP, bool SortLowToHigh);

