// Operating systems of nodes: OS lists, the image tables of IMAGECFG lines, whether and how
// a node can be provisioned for a job and when it would be ready, provisioning requests and
// the reboot of nodes through their manager's power action. OS indexes are slots of the OS
// name row (KUMAGetIndex with keOpsys); 0 means none. Main thread only; the tests
// (KNodeIsValidOS to KNodeGetCfgTime) only read.
#pragma once

#include "kuvo-core.h"
#include "kuvo-jobenum.h"

struct knl_t;
struct knode_t;
struct knodea_s;
struct kreq_t;
struct kvm_t;

#define KMAX_OSLIST 256 // entries of an OS list, terminator included

// Keys of IMAGECFG lines (KImageAttr, same order).
enum KImageAttrEnum { kiaNONE = 0, kiaOSList, kiaReqMem, kiaVMOSList, kiaLAST };
extern const char *const KImageAttr[]; // "NONE", "OSLIST", "REQMEM", "VMOSLIST", null

// Entries of N's OS list (the template node's when N has none); 0 for a null node or no list.
int KNodeGetOSCount(const knode_t *N);

// TRUE when OSIndex is in N's OS list (the template node's when N has none); *OSPtr (may be
// null) gets the entry, or null.
kbool_t KNodeIsValidOS(const knode_t *N, int OSIndex, knodea_s **OSPtr);

// TRUE when N can host a virtual machine running VMOSIndex: it is in N's VM OS list (the
// template's when N has none), or, with OSProvisionAllowed and two-stage provisioning, some
// named OS lists it among the VM OSes it hosts. *VMOSPtr (may be null) gets the list entry.
kbool_t KNodeCanProvisionVMOS(const knode_t *N, kbool_t OSProvisionAllowed, int VMOSIndex,
                              knodea_s **VMOSPtr);
// The same test under the name node matching uses.
kbool_t KNodeIsValidVMOS(const knode_t *N, kbool_t OSProvisionAllowed, int OSIndex,
                         knodea_s **OSPtr);

// TRUE when N can be made to run OSIndex for requirement RQ of J. *ProvTypeP (may be null):
// ksjtNONE (nothing to do), ksjtOSProvision or ksjtOSProvision2 (through a hypervisor OS);
// *OSPtr (may be null): the OS-list entry. FALSE for a null node or OSIndex 0.
kbool_t KNodeCanProvision(const knode_t *N, const kjob_t *J, const kreq_t *RQ, int OSIndex,
                          KSystemJobTypeEnum *ProvTypeP, knodea_s **OSPtr);

// *ATime = the earliest time N can run RQ's OS: now, or now plus the OS's provisioning time
// when N must be provisioned. FAILURE for a null N, J or ATime, or when N cannot be
// provisioned to the OS.
int KNodeGetCfgTime(const knode_t *N, const kjob_t *J, const kreq_t *RQ, long *ATime);

// Fills the OS list *OLP (made, 256 zeroed entries, when null) from Buf: kAdd appends the one
// name Buf unless present; other modes rewrite the list from names separated by "," or ":"
// (duplicates kept, at most 255). With IsVM the names also become VM OSes of the scheduler
// (set 0, KSched.VMOSListBM) and of N's active OS. Names are added to the OS name row.
// FAILURE for a null OLP or Buf, or without memory.
int KNodeParseOSList(knode_t *N, knodea_s **OLP, const char *Buf, KObjectSetModeEnum Mode,
                     kbool_t IsVM);
// Frees the OS list *List (made by KNodeParseOSList) and nulls it. Nothing for a null List.
void KNodeFreeOSList(knodea_s **List);

// TRUE when Name is in the scheduler's VM OS set Set (0: every VM OS; i: those OS i hosts),
// compared without regard to case.
kbool_t KImageVMOSListHas(int Set, const char *Name);

// Applies one IMAGECFG value (attribute=value pairs) to image IName. Unknown attributes are
// reported and passed over. FAILURE for an empty name or value, or when a known attribute's
// value is refused (REQMEM not a number in range); the other pairs still apply.
int KImageProcessConfig(const char *IName, const char *Value);

// Applies every IMAGECFG line of Buf (KSched.ConfigBuffer when null), of image IName only
// when IName is given and not empty. FAILURE at the first line that fails.
int KImageLoadConfig(char *IName, char *Buf);

// Asks for node SN, or its virtual machine V, or every node named in the comma-separated
// list Ext, to run OS. With ModifyNode the request goes to the resource manager (or to the
// OS's provisioning batch when AGGREGATENODEACTIONS is on); then NextOS and
// LastOSModRequestTime record it. EMsg (may be null, KMAX_LINE bytes) is emptied and says
// why on FAILURE; "requested OS already active on node" comes with a SUCCESS that asked for
// nothing. A refused node is left unchanged. *SC (may be null) is cleared.
int KNodeProvision(knode_t *SN, kvm_t *V, const char *Ext, const char *OS, kbool_t ModifyNode,
                   kbool_t Force, char *EMsg, int *SC);

// Resets node N, or every node of NL (when given), by running the power action of the
// (first) node's resource manager with the argument words "<nodes>" and "RESET" (no shell).
// FAILURE when the list is empty, the manager has no power action, the action cannot run or
// its output holds "ERROR"; EMsg (may be null, KMAX_LINE bytes) then says why. *SC (may be
// null) is cleared.
int KNodeReboot(knode_t *N, knl_t *NL, char *EMsg, int *SC);
