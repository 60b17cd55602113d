// Why a job can or cannot start: job-level notes, then per partition the eligibility,
// constraint, policy and class checks, then per requirement the nodes that could serve it
// and why the others are refused, with a verdict per partition; as text or as XML. Main
// thread only: the job is changed for the length of a call and restored before it returns.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-limit.h"
#include "kuvo-jobenum.h"

struct knl_t;
struct knode_t;
struct kpar_t;
struct kxml_t;

// Writes the diagnosis of J. Mode kfmHuman needs Out (emptied first), kfmXML needs DE (the
// diagnosis element: "cluster" with the examined nodes, "job" unless JE is given, one "par"
// per partition scanned); JE (may be null) gets the notes in "Warning". N (may be null)
// restricts the node analysis to N and shows it in detail. Flags (KCModeEnum bits; may be
// null): kcmFuture evaluates nodes at 2140000000 and skips the job-level notes, kcmVerbose
// shows node details and headings and goes on after job-level notes, kcmVerbose2 the node
// allocation priorities, kcmSummary host ranges instead of node lines. N.B. kcmSummary is
// added to *Flags for good when the global partition has more than 256 nodes and kcmVerbose2
// is not set. IgnBM (may be null) holds KAllocRejEnum reasons whose node lines are left out.
// DoReq FALSE leaves out the node analysis. Every check failure is a note, never a failure:
// FAILURE only for a null J, for neither Out nor DE, for kfmHuman without Out and for kfmXML
// without DE (nothing written then).
int KJobDiagnoseEligibility(kjob_t *J, kxml_t *JE, knode_t *N, KPolicyTypeEnum PLevel,
                            KFormatModeEnum Mode, kbitmap_t *Flags, const kbitmap_t *IgnBM,
                            std::string *Out, kxml_t *DE, kbool_t DoReq);

// Appends to Out the state diagnosis of J: expected state against state, the holds, the
// eligibility diagnosis (idle or held job, as text), whether a suspended job can resume and,
// with kcmVerbose for an idle preemptor and a given node N, which jobs on N it may preempt.
// FAILURE for a null J or Out.
int KJobDiagnoseState(kjob_t *J, knode_t *N, KPolicyTypeEnum PLevel, kbitmap_t *Flags,
                      const kbitmap_t *IgnBM, std::string *Out);

// -- the selection, policy, dependency, priority, placement and preemption calls the
// diagnosis makes; tests replace them

struct kjobdiagcalls_t {
  int (*SelectJob)(kjob_t *, KPolicyTypeEnum, kpar_t *, unsigned char, unsigned char,
                   unsigned char, unsigned char, char *);
  int (*SelectJobs)(kjob_t **, kjob_t **, KPolicyTypeEnum, int, int, unsigned long, int, int *,
                    unsigned char, unsigned char, unsigned char, unsigned char, unsigned char);
  int (*CheckPolicies)(const kjob_t *, KPolicyTypeEnum, const kbitmap_t *, const kpar_t *,
                       KPolicyRejectionEnum *, unsigned char *, char *, long);
  int (*CheckDependency)(kjob_t *, KDependEnum *, unsigned char, unsigned char *,
                         std::string *);
  int (*CalcStartPriority)(kjob_t *, const kpar_t *, double *, int, kxml_t **, std::string *,
                           KFormatModeEnum, bool);
  int (*SelectKNL)(kjob_t *, kpar_t *, knl_t *, knl_t *, kmap_t *, kbool_t, kbool_t, kbool_t *,
                   char *, int *);
  int (*CanPreempt)(kjob_t *, kjob_t *, long, const kpar_t *, char *);
};

// Points the diagnosis at C's calls (a null entry keeps the default); null C restores every
// default (KQueueSelectJob, KQueueSelectJobs, KJobCheckPolicies, KJobCheckDependency,
// KJobCalcStartPriority, KRsvDirSelectKNL, KJobCanPreempt). Main thread, between diagnoses.
void KJobDiagnoseSetCalls(const kjobdiagcalls_t *C);
