// The node commands: knodectl (KUINodeCtl) and its thread-safe node query, checknode,
// the node statistics element and the partition entries of the diagnostics and statistics
// commands. Main thread only, except KUINodeCtlThreadSafe.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kpar_t;
struct ksocket_t;
struct karray_t;
struct kxml_t;

extern const char *KNodeCtlCmds[]; // by KNodeCtlCmdEnum ("[NONE]", "check", ...), null-ended
extern const char *KNCMArgs[];     // by KNodeCmdAttrEnum ("[NONE]", "gevent", ...), null-ended

// Largest node-and-VM list one knodectl request may name.
#define KUI_NODECTL_MAXVM 100

// The knodectl handler. SUCCESS when the sub-command was served; FAILURE with its reason as
// reply text.
int KUINodeCtl(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// Node state change of every node of NodeList (knode_t pointers) to StateString, which must
// name Idle or Drained; one reply line per node to Response. FAILURE for a missing list,
// an empty or refused state word (its line in Response).
int __KUINodeModifyState(karray_t *NodeList, const char *StateString, std::string &Response);

// Removes the classes of ClassString from every node of NodeList. FAILURE for a missing list
// or an empty text.
int __KUINodeModifyClass(karray_t *NodeList, const char *ClassString, std::string &Response);

// The thread-safe node query over the object cache (client-pool threads).
int KUINodeCtlThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// Ascending node table index of two pointers to node transition records (qsort form).
int KTransNodeIndexCompLToH(const void *A, const void *B);

// The checknode handler: the node report of one node, GLOBAL, DEFAULT or ALL.
int KUICheckNode(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// A new "Data" element in *EP with the summary profile (RCMEM, RCPROC) of each node of
// NodeExp from STime to ETime (-1: defaults). FAILURE with EMsg (1024 bytes) for a bad
// expression; FAILURE without a message for an empty window.
int KUINodeStatsToXML(const char *NodeExp, long STime, long ETime, char *EMsg, kxml_t **EP);

// The partitions (PartitionName null: all) for the diagnostics command: XML under a new
// "Data" handed back in *RE, or serialised into String when given; text into String.
int KUIParDiagnose(char *Buffer, kxml_t **RE, std::string *String, const char *PartitionName,
                   kbitmap_t *IFlags, KFormatModeEnum DFormat);

// The partition entry of the statistics command: after the access check the buffer holds
// the internal-error text. FAILURE for no buffer, an unknown user or a refusal.
int KUIParShowStats(const char *Auth, kpar_t *P, char *SBuffer, long SBufSize);

// The showstate handler: the rack-and-slot map of the cluster as text, or its usage XML.
int KUIShowState(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// The available-resource keyword service (showbf): the reply XML in SBuffer.
int KUIOClusterShowARes(char *RBuffer, char *SBuffer, kbitmap_t *DFlags, char *Auth,
                        long *SBufSize);
