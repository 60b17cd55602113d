// The scheduling pass of each main-loop iteration: model refresh from the resource managers,
// state replay on the first pass, immediate starts, standing-reservation refresh, then the
// ordered scheduling steps (suspended, reserved, idle, backfill) per usable partition, and
// the user-interface queue.
#pragma once

#include "KQueueBackFill.h"
#include "kuvo-par.h"

// Jobs to start at once at the next pass: KJobsReadyToRun (include/KJobDependCheck.h), which
// the pass empties.
#include "KJobDependCheck.h"

// Runs one scheduling pass. OldDay is KSched.Day before this iteration's clock update.
// FAILURE when either list is null or when a shutdown was asked for during the replay of the
// first pass; SUCCESS otherwise.
int KSchedProcessJobs(int OldDay, kjob_t **GlobalSQ, kjob_t **GlobalHQ);

// The calls the pass makes into the selection, the scheduling steps, the resource managers
// and the checkpoint. Tests replace them with recording doubles; a null entry keeps the real
// function.
struct kschedpasscalls_t {
  int (*SelectAllJobs)(KPolicyTypeEnum PLevel, kpar_t *P, kjob_t **EJList, int EJListSize,
                       int *ECount, unsigned char DoPrioritize, unsigned char UpdateStats,
                       unsigned char TrackIdle, unsigned char RecordBlock,
                       unsigned char Diagnostic, char *Msg);
  int (*SelectJobs)(kjob_t **SrcQ, kjob_t **DstQ, KPolicyTypeEnum PLevel, int MaxNC, int MaxPC,
                    unsigned long MaxWCLimit, int OrigPIndex, int *FRCount,
                    unsigned char DstQIsMUIQ, unsigned char UpdateStats,
                    unsigned char RecordBlock, unsigned char ModifyJob,
                    unsigned char SingleParCheck);
  int (*ScheduleSJobs)(kjob_t **Q, int *RJ, char **EMsgArray);
  int (*ScheduleRJobs)(kjob_t **Q, kpar_t *P);
  int (*ScheduleIJobs)(kjob_t **Q, kpar_t *SP);
  int (*BackFill)(kjob_t **BFQueue, KBFPolicyEnum SBFPolicy, KPolicyTypeEnum PLevel,
                  unsigned char AllowScaling, const kpar_t *SP);
  int (*RMUpdate)();
  int (*RMFinalizeCycle)();
  int (*CPLoad)(const char *CPFile, KCKPtModeEnum Mode);
  int (*CPLoadAllSpoolCP)();
  int (*CPSecondPass)();
  int (*CPSubmitJournalLoad)();
  int (*TrigFailIncomplete)();
  int (*JobStart)(kjob_t *J, char *SEMsg, int *SSC, const char *Msg);
};
// Replaces the pass's calls (test seam); null puts every real function back.
void KSchedProcessJobsSetCalls(const kschedpasscalls_t *Calls);

// Messages of the migration policies, by KVMMigrationPolicyEnum ("" for the others).
extern const char *KVMMigrationPolicyMessage[kvmmpLAST];
