// Services of later subsystems that the job operations (cancel, fail, reject, resume,
// duplicate, derived jobs) call already (KJobReqMatch.cpp): the resource-manager job
// operations, the accounting manager's registration of a job action, the active-job queue,
// completed-job processing, virtual machines, triggers, dependencies, system-job records, the
// placement's node-list refresh. Each gives the least behaviour its callers
// need until its own subsystem replaces it, and notes each call in KJobOpsCalls so that tests
// can see what was asked. Main thread only.
#pragma once

#include <map>
#include <string>

#include <string>
#include <vector>

#include "kuvo.h"

// -- what the stand-ins were asked, and what they answer (tests set and read these)

struct kjobopsstandin_t {
  std::vector<std::string> Calls; // one line per call: "<function> <job name> <details>"
  // The recording resource-manager directory of the job tests (tests/kuvo/job/KJobTestUtil.h)
  // notes its cancel and resume calls in Calls and answers with these.
  int RMCancelRC = SUCCESS;       // what the recorded cancel returns
  std::string RMCancelMsg;        // its EMsg on FAILURE
  int RMResumeRC = SUCCESS;       // what the recorded resume returns
  std::string RMResumeMsg;        // its EMsg on FAILURE
  int AMRegisterRC = SUCCESS;     // what KAMRegisterAction (job actions) returns
  KAMJFActionEnum AMFailureAction = kamjfaNONE; // its failure action on FAILURE
  int AMCode = 0;                 // its SSS status code on FAILURE
  std::string AMMsg;              // its EMsg on FAILURE
};
extern kjobopsstandin_t KJobOpsStandIn; // main thread

// Back to answering SUCCESS with no calls noted (tests).
void KJobOpsStandInReset();

// The resource managers' cancel and resume: KRMDirJobCancel, KRMDirJobResume
// (include/KRMDir.h).

// -- accounting manager

// A recording accounting manager for tests, installed with KAMSetRegisterAction
// (include/KJobAMRegister.h): notes each registration in KJobOpsStandIn.Calls and answers
// with KJobOpsStandIn's AM fields (*FailureAction, *Code and EMsg on FAILURE).
int KJobOpsRecordAMRegister(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool Blocking,
                            const std::map<std::string, std::string> *Overrides, double *Cost,
                            KAMJFActionEnum *FailureAction, char *EMsg, KS3CodeDecadeEnum *Code);

// -- scheduling cycle and job life cycle

// Adding to the active-job table: KQueueAddAJob (include/KSchedAQ.h).
// Completed- and removed-job processing: KJobProcessCompleted, KJobProcessRemoved
// (include/KJobProcess.h).
#include "KJobProcess.h"
// Trigger copies: KJobCopyTrigs (include/KJobWorkflow.h).
#include "KJobWorkflow.h"
// The dependency test: KJobCheckDependency (include/KJobDependCheck.h).
#include "KJobDependCheck.h"
// Class job limits: KJobCheckClassJLimits (include/KJobClass.h).
#include "KJobClass.h"
// Dependency copies: KJobDependCopy (include/KJobDepend.h).
#include "KJobDepend.h"
#include "KJobDependType.h" // KJobParseDependType
// The system-job record copy: KJobSystemCopy (include/KSysJobRecord.h).
#include "KSysJobRecord.h"

// -- SSS job XML: KS3JobFromXML (include/KS3JobLoad.h).
#include "KS3JobLoad.h"

// -- placement

// KJobRefreshFromNodeLists: include/KJobTask.h.

// -- requirements

// The requirement library's node check (KReqCheckResourceMatch, include/KReqMatch.h), which
// that library registers here (KReqRegister): SUCCESS when N can serve RQ of J at StartTime.
typedef int (*kreqmatchfn_t)(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int *RIndex,
                             long StartTime, const kpar_t *P, char *Affinity, char *Msg);
void KJobSetReqMatch(kreqmatchfn_t Fn); // start-up, tests; null: unregistered
// The registered check. Unregistered, every node serves: SUCCESS for a non-null N.
int KJobReqMatch(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime);
