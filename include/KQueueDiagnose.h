// Queue diagnosis: why each queued job the requester may see is blocked, at one policy level
// and in one partition. The checks are re-run here, so the text shows the current state and
// not only what the last pass recorded. Main thread (client-service phase); reads the model.
#pragma once

#include <string>

#include "kuvo-limit.h"
#include "kuvo-jobenum.h"

struct kfs_t;
struct kpar_t;
struct kxml_t;

// Appends to String a heading with PLevel's name and PS's name, then one or more lines per
// idle or held job of the job table (in table order) that requester Auth may query, is not
// in NBJobList (null-terminated, may be null: the jobs the last pass found eligible) and, for
// a real partition PS (Index 1 or more), is allowed in PS: its holds, a non-idle expected
// state, a start date not reached, an unmet dependency, local fairness, and per examined
// partition a class it does not serve, no access, a throttling policy or a fairshare cap.
// Other non-running jobs get a "non-idle state" line. An unknown requester (never created
// here) sees no job. FAILURE (nothing appended) for a null PS; SUCCESS otherwise.
int KUIQueueDiagnose(char *Auth, kjob_t **NBJobList, KPolicyTypeEnum PLevel, kpar_t *PS,
                     std::string &String);

// -- the dependency, policy, fairness and fairshare calls the diagnosis makes; tests
// replace them

struct kqueuediagcalls_t {
  int (*CheckDependency)(kjob_t *, KDependEnum *, unsigned char, unsigned char *,
                         std::string *);                              // KJobCheckDependency
  int (*CheckPolicies)(const kjob_t *, KPolicyTypeEnum, const kbitmap_t *, const kpar_t *,
                       KPolicyRejectionEnum *, unsigned char *, char *,
                       long);                                         // KJobCheckPolicies
  int (*LocalFairness)(const kjob_t *, long, char *);                 // KLocalCheckFairnessPolicy
  int (*TreeCheckCap)(const kxml_t *, const kjob_t *, const kpar_t *,
                      char *);                                        // KFSDirTreeCheckCap
  int (*CheckCap)(const kfs_t *, const kjob_t *, const kpar_t *,
                  KXMLOTypeEnum *);                                   // KFSDirCheckCap
};

// Points the diagnosis at C's calls (a null entry keeps the default); null C restores every
// default. Main thread, between diagnoses.
void KUIQueueDiagnoseSetCalls(const kqueuediagcalls_t *C);
