// The node resource check of one requirement, with its companions: required features, node
// preferences and the site hooks. KReqCheckNRes without its feasibility part runs on the
// node-check pool threads while the main thread waits: it reads the model only and keeps its
// scratch space on its own stack.
#pragma once

#include "KJobSNRange.h"
#include "kuvo-node.h"

#define KREQ_INFINITY 2140000000L // a start time at or past it means "at any time"

// SUCCESS when N can run tasks of RQ of J at StartTime (KSched.Time: now; KREQ_INFINITY or
// later: any time). Outputs, each may be null: *TC the tasks N can hold (0 on entry),
// *RIndex the KAllocRejEnum reason of a refusal (karNONE), *Affinity the node's affinity
// (knmNONE), *ATime when the tasks are free (0), Msg (1024 bytes; emptied) a short reason.
// MinSpeed goes to the start-time check; MinTC is the fewest tasks worth having (negative:
// none beyond 1). FeasibleCheck runs the static match first (main thread only); ForceVM is
// only shown in the trace line. Changes nothing but its outputs.
int KReqCheckNRes(const kjob_t *J, const knode_t *N, const kreq_t *RQ, long StartTime, int *TC,
                  double MinSpeed, int MinTC, int *RIndex, char *Affinity, long *ATime,
                  kbool_t FeasibleCheck, kbool_t ForceVM, char *Msg);

// What a start-now check of one requirement reads of the job, the requirement and the
// configuration, worked out once by KReqCheckNowInit for a walk over many nodes. Short is
// false when the job takes the full check on every node.
struct kreqchecknow_t {
  const kjob_t *J = nullptr;
  const kreq_t *RQ = nullptr;
  long Time = 0;       // KSched.Time when made: the facts hold for that time only
  bool Short = false;  // the short path applies to this job
  int Procs = 0, Mem = 0; // RQ's per-task amounts
  KResourceAvailabilityPolicyEnum GProc = krapNONE, GMem = krapNONE; // of a node setting none
  int NeedTPN = 1;     // the fewest tasks a node must hold
  const kclass_t *Class = nullptr;
  bool SwapCheck = false, DiskCheck = false; // the global policy leaves them to be checked
  kjobnrangefacts_t Range; // what the range search of the time check reads of the job
};

// Fills C for RQ of J as the configuration stands now.
void KReqCheckNowInit(const kjob_t *J, const kreq_t *RQ, kreqchecknow_t *C);

// KReqCheckNRes(C.J, N, C.RQ, KSched.Time, TC, 1.0, 0, RIndex, Affinity, ATime, FALSE, FALSE,
// nullptr), the same answer and outputs, by the facts of C: the common node (no trace wanted,
// processors and memory only) through a short path, any other through the full check. The
// outputs may be null (then the full check answers). Reads only, as KReqCheckNRes.
int KReqCheckNResNow(const kreqchecknow_t &C, const knode_t *N, int *TC, int *RIndex,
                     char *Affinity, long *ATime);

// Switches the short path of KReqCheckNResNow (on by default); off, every node takes the full
// check (tests compare both roads). Main thread, while no node check runs.
void KReqCheckNowUse(bool Use);

// KReqCheckNRes with the feasibility part for a node whose static match
// (KReqCheckResourceMatchTC of J, RQ and N at StartTime, with or without a partition) has
// just passed: that match is not run again. StaticTC is the count the match gave (-1: none).
int KReqCheckNResMatched(const kjob_t *J, const knode_t *N, const kreq_t *RQ, long StartTime,
                         int *TC, double MinSpeed, int MinTC, int *RIndex, char *Affinity,
                         long *ATime, int StaticTC, char *Msg);

// SUCCESS when feature set FBM meets RQ's required features under RQ->ReqFMode (every one,
// or any one); SUCCESS for an empty ReqFBM. FAILURE when either is null.
int KReqCheckFeatures(const kbitmap_t *FBM, const kreq_t *RQ);

// *IsPref = TRUE when RQ has preferences and N has one preferred feature or, failing that, a
// variable named like a preferred one; else FALSE. FAILURE (nothing written) for null args.
int KReqGetPref(const kreq_t *RQ, const knode_t *N, kbool_t *IsPref);

#include "KLocal.h" // the site hooks on the node checks
