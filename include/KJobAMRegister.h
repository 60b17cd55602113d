// Services of later subsystems (resource-manager layer, server queues, accounting manager,
// job life cycle, SSS job documents, analytics export) and of the job model's other units
// that the job operations call already (KJobAMRegister.cpp). Each gives the least behaviour
// its callers need until its owner replaces it. The accounting registration, the job start
// and the active-queue removal can be watched through a recorder that tests install.
// Main thread only.
#pragma once

#include <map>
#include <string>

#include "kuvo.h"

// The resource managers' start: KRMDirJobStart (include/KRMDir.h).

// -- server queues

// Taking a job out of the active-job table: KQueueRemoveAJob (include/KJobQueue.h).
#include "KJobQueue.h"

// -- accounting manager

// Registers Action for object O of type OType with the accounting manager (the registration
// the accounting library installs with KAMSetRegisterAction), waiting for the answer when
// Blocking. Overrides (may be null) adds request attributes; *Cost (may be null)
// receives a quote. SUCCESS when registered or ignored by policy; FAILURE with EMsg (may be
// null, KMAX_LINE bytes), *FailureAction (what to do with a job) and *Code (SSS status).
int KAMRegisterAction(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool Blocking,
                      const std::map<std::string, std::string> *Overrides, double *Cost,
                      KAMJFActionEnum *FailureAction, char *EMsg, KS3CodeDecadeEnum *Code);

// Installs a registration that KAMRegisterAction hands every call to (null: none). Tests use
// it as a recording accounting manager for objects other than jobs.
typedef int (*kamobjregisterfn_t)(void *O, KXMLOTypeEnum OType, KAMActionEnum Action,
                               bool Blocking, const std::map<std::string, std::string> *Overrides,
                               double *Cost, KAMJFActionEnum *FailureAction, char *EMsg,
                               KS3CodeDecadeEnum *Code);
void KAMSetRegisterAction(kamobjregisterfn_t Fn);

// -- job life cycle

// Dependency records: KJobDependDestroy (include/KJobDepend.h).
#include "KJobDepend.h"

// -- SSS job documents

// The SSS job document's writer: KS3JobToXML (include/KS3JobXML.h).
#include "KS3JobXML.h"

// -- recorder (tests)

// What the stand-ins above were asked, and what the accounting registration answers.
struct kjobrunrec_t {
  std::string Calls;         // "Action:job:blocking;" per KAMRegisterAction call, in order
  // Answer of KAMRegisterAction by action; actions not listed succeed.
  std::map<KAMActionEnum, int> AMResult;
  KAMJFActionEnum AMFailureAction = kamjfaNONE; // failure action handed back on FAILURE
  KS3CodeDecadeEnum AMCode = ks3cNONE;          // status code handed back on FAILURE
  std::string AMMessage;                        // message handed back on FAILURE
};

// Installs Rec (borrowed; null: none) to record the calls into. Tests.
void KJobRunPendingSetRecorder(kjobrunrec_t *Rec);
