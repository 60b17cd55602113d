// Services of later subsystems that the job operations call already (KJobStatusPending.cpp):
// provisioning needs of node lists, container variables and containers, and the job-modify
// attribute setter. Each gives the least behaviour its callers need until its own subsystem
// replaces it; some can be replaced by a recording function for tests. Main thread only.
#pragma once

#include "kuvo.h"

// TRUE when a node of NL would have to be provisioned to operating system ReqOS (IsVMOS: a
// virtual-machine image), with the kind of provisioning in *ProvTypeP (may be null).
bool KUNLNeedsOSProvision(int ReqOS, bool IsVMOS, const knl_t &NL,
                          KSystemJobTypeEnum *ProvTypeP);

// Copies the variables of the containers in VCs (payloads kvc_t), nearest first, into Vars;
// with Overwrite a variable already there is replaced. FAILURE for null arguments.
int KVCGrabVarsInHierarchy(kln_t *VCs, khash_t *Vars, bool Overwrite);

// Applies one change of attribute Attr of J as a modify request of user User would: Value
// with operation Op ("set", "add", ...), SubAttr may be null. FAILURE (Msg, 1024 bytes, may
// be null, says why) when refused.
int __KUIJobSetAttr(kjob_t *J, KJobAttrEnum Attr, const char *Value, const char *Op,
                    const char *SubAttr, const char *User, char *Msg);
typedef int (*kuijobsetattrfn_t)(kjob_t *J, KJobAttrEnum Attr, const char *Value,
                                 const char *Op, const char *SubAttr, const char *User,
                                 char *Msg);
// Makes __KUIJobSetAttr run Fn (null: the built-in stand-in). Tests.
void KJobOpsSetUIJobSetAttr(kuijobsetattrfn_t Fn);

// KJobGetFSTree and its test loader: include/KJobDefaultWC.h.
