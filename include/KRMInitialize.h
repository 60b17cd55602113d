// Generic non-job actions on resource managers: initialise, restore, ping, stop, queue (class) create and modify,
// node modify and system modify. Each picks the manager, checks that it may be asked, calls
// its driver through KRMFunc[R->Type] and turns the answer into log lines, messages and
// failure records. A missing driver slot fails clearly ("does not support function").
// Message buffers (EMsg) hold KMAX_LINE bytes; status codes (SC) are KStatusCodeEnum values.
// Main thread only.
#pragma once

#include "kuvo-node.h"

// Asks R's driver whether the manager answers. *SC (may be null) is cleared first and gets
// the driver's code. SUCCESS only when the driver answered; changes no state or record.
int KRMPing(krm_t *R, int *SC);

// Stops R, or with a null R every manager flagged krmfAutoSync, that has a stop URL
// (FuncURL[krmRMStop]); managers without one are passed over. The first failure ends the
// call with FAILURE, its text in EMsg (may be null) and on the manager's message list.
int KRMStop(krm_t *R, char *EMsg, int *SC);

// Asks R (null: C's own manager) to create queue QueueID for class C. SUCCESS with nothing
// to do when there is no manager; FAILURE in monitor or test mode, for a manager that failed
// this iteration, without the driver operation or when the driver refuses. Block is only
// logged.
int KRMQueueCreate(kclass_t *C, krm_t *R, const char *QueueID, kbool_t Block, char *EMsg,
                   int *SC);

// As KRMQueueCreate, asking the manager to set attribute AIndex (SubAttr names it for
// kclaOther) of C's queue to Value. FAILURE at once for a null C or an AIndex of 0 or less.
int KRMQueueModify(kclass_t *C, krm_t *R, KClassAttrEnum AIndex, const char *SubAttr,
                   const char *Value, kbool_t Block, char *EMsg, int *SC);

// Asks a manager to set node attribute AIndex of SN (or of the node that Ext, a
// comma-separated node expression, starts with; or of VM SV) to Value in set mode Mode.
// The manager: for knaOS the node's provisioning manager, else KSched.ProvRM; otherwise SR,
// the node's first listed manager or its own RM. SUCCESS with nothing to do when there is
// none. FAILURE without a node, in monitor or test mode (the operation is journalled), for a
// manager that failed this iteration, without the driver operation, or when the driver
// refuses (the manager's message list gets the reason). Block is only logged. The call's
// time moves from the scheduling to the resource-manager-action load phase.
int KRMNodeModify(knode_t *SN, void *SV, const char *Ext, krm_t *SR, KNodeAttrEnum AIndex,
                  const char *Value, kbool_t Block, KObjectSetModeEnum Mode, char *EMsg,
                  int *SC);

// Asks R to apply system modification AType ("node:destroy", ...) to Attr with Value
// (a caller-owned text; the driver does not write it) in Format. FAILURE without Attr, R or
// Value, without the driver operation, or when the driver refuses: then a failure of
// krmSystemModify with kscSysFailure is recorded, so R counts as failed for this iteration.
int KRMSystemModify(krm_t *R, const char *AType, const char *Attr, kbool_t Block, char *Value,
                    KFormatModeEnum Format, char *EMsg, int *SC);

// Initialises SR, or with a null SR every real manager in table order except the internal
// queue: binds it to a partition (its own, or "SHARED"; a full partition table destroys the
// manager and is logged), loads its private keys, then, unless it is a client-side peer, a
// disabled peer scheduler or a corrupt one still held back, calls its driver's initialise
// operation. Success makes it Active (first contact, failure marks cleared); failure is
// recorded (krmRMInitialize) and leaves its state. EMsg (KMAX_LINE, may be null) holds the
// last driver message; *SC (may be null) is only cleared. SUCCESS when no manager failed.
int KRMInitialize(krm_t *SR, char *EMsg, int *SC);

// Once per iteration before the queries: clears every real manager's FailCount, counts active
// compute managers into KSched.ActiveLocalRMCount (not zeroed here), restarts native managers
// whose start failed and initialises again managers that are not up (see KRMInitialize).
// SUCCESS.
int KRMRestore();
// TRUE when KRMRestore does nothing to R but count it and reset its failure count: it
// starts and initializes nothing.
bool KRMRestoreLeaves(const krm_t *R);

// Runs R's credential-control command (ND.Path[krmCredCtl]) with Action in lower case, which
// must be "renew" or "destroy" (any case); CredID is required but not passed on. The result
// is the native command runner's; EMsg (KMAX_LINE, may be null) and *SC (may be null) get its
// message and code. FAILURE for a missing argument, URL or another action.
int KRMCredCtl(krm_t *R, const char *Action, const char *CredID, char *EMsg,
               KStatusCodeEnum *SC);
