// Placing one reservation on the cluster through a probe job: an instance of a standing
// reservation, a change of an existing reservation's nodes in place, or a new reservation
// from a template. Main thread only.
#pragma once

#include "kuvo-limit.h"

struct knl_t;
struct kpar_t;
struct krsv_t;
struct ksrsv_t;

// Places a reservation in one of three modes, told apart by the arguments:
// - instance: SR given, R null. Places the instance of SR for depth DIndex (0 = the current
//   period) into SR->R[DIndex]; an instance already there is destroyed and a new one made
//   under its name. SUCCESS with nothing made when the depth needs no instance (no window, or
//   the window lies within the rollback offset).
// - modify: R given, SROP null, DIndex -1. Adjusts R's nodes in place after the caller set
//   its new times or task count; EnforceHostlist keeps the placement on R's current nodes.
//   R keeps its comment, system ids, job template and variables.
// - create: R is a filled-in template, SROP given. The new reservation goes to *SROP
//   (borrowed: owned by the reservation table); DoCheckLimits applies the hard policy limits.
// Exactly one of SR and R is given, else FAILURE with "internal failure" and nothing done.
// EMsg (may be null; KMAX_LINE bytes) is emptied on entry and says why on FAILURE; *SROP is
// null on entry. On FAILURE in instance mode the old instance may already be gone (the
// refresh places it again); in modify mode R keeps its nodes and the caller restores its old
// times or task count. KSched.InHardPolicySchedulingCycle is as it was on every return.
int KRsvConfigure(ksrsv_t *SR, krsv_t *R, int DIndex, char *EMsg, krsv_t **SROP,
                  kbool_t DoCheckLimits, kbool_t EnforceHostlist);

// The placement and policy services KRsvConfigure calls. By default KJobGetEStartTime
// (KJobEStart.h), KRsvSelectNL (KRsvSelectNL.h), KOCheckLimits (KRsvLimit.h) and
// KPolicyGetEStartTime (KRsvPolicy.h); tests put their own in. A null C or null member
// restores the default.
struct krsvconfigurecalls_t {
  int (*GetEStartTime)(kjob_t *J, kpar_t **PP, int *NodeCount, int *TaskCount,
                       knl_t *MNodeList, long *EStartTime, long *NextETime, kbool_t DoRemote,
                       kbool_t CheckParAvail, char *EMsg);
  int (*SelectNL)(kjob_t *J, const char *RName, const char *RPName, const kbitmap_t *RFlags,
                  int RTC, knl_t &DstNL, int *NC, long StartTime, const knl_t *ReqNL,
                  const kbitmap_t *RsvModeBM, char *EMsg);
  int (*CheckLimits)(void *O, KXMLOTypeEnum OType, KPolicyTypeEnum PLevel, const kpar_t *P,
                     const kbitmap_t *LimitBM, char *EMsg);
  int (*PolicyGetEStartTime)(void *O, KXMLOTypeEnum OIndex, const kpar_t *P,
                             KPolicyTypeEnum PLevel, long *Time, char *EMsg);
};
void KRsvConfigureSetCalls(const krsvconfigurecalls_t *C);
