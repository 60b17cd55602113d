// The per-iteration housekeeping of the job table (KQueueCheckStatus.cpp): purging jobs the
// resource managers no longer report, completing finished jobs of the local queue,
// cancelling "NOQUEUE" jobs that could not start, queue-time triggers and priority accrual,
// the stepwise walltime extension of jobs that asked for a minimum walltime, and the alarm
// about cancels a resource manager did not carry out. The server's main loop reaches it
// through KRsvDirCheckQueueStatus (include/KRsvDir.h). Main thread only, between the
// scheduling pass and the node and system checks.
#pragma once

#include <cstdio>

#include "kuvo-sched.h"
#include "kuvo-trig.h"

// Walks every live job once, then completes (KJobProcessCompleted) and removes (KJobRemove)
// the jobs collected on the way, in the order met, trims the completed-job table and, with
// "trimtransactions", the transactions. Jobs are never completed or removed during the walk.
// A cancelled job still reported ten minutes after its cancel gets one mail to the
// administrators; with the manager's CANCELFAILUREEXTENDTIME E its walltime is kept E seconds
// ahead of its run time. Always TRUE.
int KQueueCheckStatus();

// -- the calls the check makes into job life, selection, walltime, mail and events; tests
// replace them

struct kqueuecheckcalls_t {
  int (*ProcessCompleted)(kjob_t **JP);                                     // KJobProcessCompleted
  int (*Remove)(kjob_t **JP);                                               // KJobRemove
  int (*Cancel)(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *SEMsg,
                KStatusCodeEnum *SC);                                       // KJobCancel
  int (*SelectJobs)(kjob_t **SrcQ, kjob_t **DstQ, KPolicyTypeEnum PLevel, int MaxNC, int MaxPC,
                    unsigned long MaxWCLimit, int OrigPIndex, int *FRCount,
                    unsigned char DstQIsMUIQ, unsigned char UpdateStats,
                    unsigned char RecordBlock, unsigned char ModifyJob,
                    unsigned char SingleParCheck);                          // KQueueSelectJobs
  int (*AdjustWallTime)(kjob_t *J, long MinWallTime, long MaxWallTime, kbool_t ModifyRM,
                        kbool_t AllowPreemption, kbool_t FailOnConflict,
                        kbool_t DoIncrIncrease, char *EMsg);                // KJobAdjustWallTime
  int (*CheckPriorityAccrual)(kjob_t *J); // KJobCheckPriorityAccrual
  int (*SendMail)(const char *ToList, const char *From, const char *Subject,
                  const char *MailCmd, const char *Msg);                    // KSysSendMail
  int (*ReportEvent)(void *O, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                     unsigned long ETime, unsigned char ForceUpdate);       // KTrigDirReportEvent
  int (*WriteEvent)(void *O, KXMLOTypeEnum OType, KRecordEventTypeEnum EType, const char *Msg,
                    FILE *Out, const char *UName);                          // KOWriteEvent
  int (*UpdateCJobs)(kbool_t PruneZeroWalltimeJobs);                        // KQueueUpdateCJobs
  int (*TransCheckStatus)();                                                // KTransCheckStatus
};

// Points the check at C's calls (a null entry keeps the default); null C restores every
// default. Main thread, between checks.
void KQueueCheckStatusSetCalls(const kqueuecheckcalls_t *C);
