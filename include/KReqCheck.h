// The node resource check of one requirement, with its companions: required features, node
// preferences and the site hooks. KReqCheckNRes without its feasibility part runs on the
// node-check pool threads while the main thread waits: it reads the model only and keeps its
// scratch space on its own stack.
#pragma once

#include "kuvo.h"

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
