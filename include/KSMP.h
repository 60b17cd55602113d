// Shared-memory (SMP) aggregates: the nodes that carry one node-set feature of the global
// partition's NODESETLIST summed into one scheduling unit, rebuilt at each cluster update,
// charged at job start, and the NODESETMAXUSAGE limit. Main thread only.
//
// Functions that report bad input or a missing aggregate through catalogued events take
// Quiet: true leaves the log alone (the static node match asks them on every node).
#pragma once

#include <cstddef>
#include <vector>

struct kjob_t;
struct knl_t;
struct knode_t;
struct ksmpnode_t;

// Every aggregate, in creation order; owned (freed by KSMPNodeDestroyAll).
extern std::vector<ksmpnode_t *> KSMPNodes;

// A new aggregate named Name (borrowed) for feature Feature, appended to KSMPNodes; N is only
// checked. Null (event KWM_INCORRECT_ARG) for a null Name or N or a Feature below -1.
ksmpnode_t *KSMPNodeCreate(const char *Name, int Feature, knode_t *N);
// The first aggregate of feature Feature; null when there is none.
ksmpnode_t *KSMPNodeFindByFeature(int Feature, bool Quiet = false);
// The first aggregate whose last member was of partition PIndex; null when there is none.
ksmpnode_t *KSMPNodeFindByPartition(int PIndex, bool Quiet = false);
// The aggregate of N's first node-set feature (NODESETLIST order), created with CreateNode
// when missing; null for a null N or a node without such a feature.
ksmpnode_t *KSMPNodeFindByNode(const knode_t *N, bool CreateNode, bool Quiet = false);
// Adds an up node N into its aggregate (found or created). FAILURE for null N, a node that
// is not up, or no aggregate.
int KSMPNodeUpdate(knode_t *N);
// Charges starting job J (its processors and first-requirement memory) to the aggregate of
// NL's first node: ARes loses them, DRes gains them. FAILURE for an empty list or no aggregate.
int KSMPNodeUpdateWithNL(const kjob_t *J, const knl_t *NL);
// Zeroes SN's resource sums. FAILURE for null SN.
int KSMPNodeResetStats(ksmpnode_t *SN);
int KSMPNodeResetAllStats();
// Frees every aggregate and empties KSMPNodes. SUCCESS.
void KSMPNodeDestroyAll();
// SUCCESS when J's processors and memory fit the aggregate of Feature: its available
// resources for Time now, its configured ones otherwise.
int KSMPJobIsFeasible(const kjob_t *J, int Feature, long Time);
// SUCCESS when J stays strictly below the NODESETMAXUSAGE share of SN's configured
// processors and memory (the NODESETLIST entry's own share, else the global one); jobs of a
// class that ignores the limit, reservation-mapping jobs and an unset share pass.
int KSMPJobIsWithinRLimits(const kjob_t *J, const ksmpnode_t *SN, bool Quiet = false);
// The position of SN's feature name in the global NODESETLIST; -1 when absent or null.
int __KSMPGetNodeSetListIndex(const ksmpnode_t *SN);
// Node-set ranking by loss. KSMPGetMinLossIndex runs node-set selection, so it lives with
// it in the requirement library (KJobSelectNodeSet.cpp).
// The position in SetIndex (ended by -1) of the feature set that first-of node-set selection
// picks for J's first requirement at StartTime among SetList; -1 without a job or set list,
// or when the chosen set is not in SetIndex.
int KSMPGetMinLossIndex(const kjob_t *J, char *const *SetList, const int *SetIndex,
                        const knl_t *NodeList, long StartTime);
// J's share of the aggregate of N at StartTime: the larger of its processors and its memory
// (node boards on N times N's configured amounts) over the aggregate's (available now, else
// configured; each at least 1). -1 without node, job or aggregate.
double KSMPNodeGetJobUse(const knode_t *N, const kjob_t *J, long StartTime);

// Writes the summary table into Buffer (Size bytes). FAILURE for a null Buffer.
int KSMPDiagnose(char *Buffer, int Size);
// One line per aggregate at the highest log level.
void KSMPPrintAll();
