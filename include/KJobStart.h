// Job start: the single path that turns a job holding allocated nodes into a running job,
// the processing of a failed start, the start of a synchronised (co-scheduled) group and the
// spacing of starts that use a generic resource with a start delay. Main thread only;
// KJobStart re-enters itself for extra provisioning jobs and from KJobSyncStart, each call
// with its own start record and message buffer.
#pragma once

#include "kuvo-jobenum.h"

// Bits of the start record of one KJobStart call, handed to KJobProcessFailedStart.
enum KJobStartEnum {
  kjstfNONE = 0,
  kjstfDynamicClass,  // a dynamic class was assigned during this start
  kjstfLien,          // reserved
  kjstfNodeAllocation, // the node allocation is committed to the job: a failure clears it
  kjstfParCreate,     // reserved
  kjstfProvisioning,  // reserved
  kjstfVMCreate,      // reserved
  kjstfLAST
};

// Starts J on the nodes its requirements hold: distributes its tasks, makes on-demand
// power-on or provisioning jobs, runs a scheduled preemption, moves it from the internal
// queue to its nodes' resource manager, takes the accounting lien, asks the resource manager
// to start it, then records it as running (times, state, reservation, node job maps, policy
// usage, active-job table, statistics, triggers, events). SUCCESS also covers a start left
// pending (an array master, a lien awaited, a synchronised group handed on). SEMsg (at least
// 1024 bytes, may be null) gets the reason of a FAILURE; *SSC (may be null) is cleared on
// entry and gets the resource manager's status code after a refused start. Msg is only
// logged. N.B. J may be replaced by its migrated record inside the call; on-demand power and
// provisioning start a system job in J's place. Once the resource manager has started the
// job, a later problem (no partition, no job reservation) is put on the job's messages and
// the start completes.
int KJobStart(kjob_t *J, char *SEMsg, int *SSC, const char *Msg);

// Undoes a failed start of J: with kjstfNodeAllocation in JobStartBM (may be null) the
// job's node list is cleared and its task map ended at entry 0; an accounting lien
// (kjifAMReserved) is removed; with RIndex other than khrNONE the job is deferred for
// KSched.DeferTime with that reason and EMsg (may be null). FAILURE only for a null J.
int KJobProcessFailedStart(kjob_t *J, kbitmap_t *JobStartBM, KHoldReasonEnum RIndex,
                           const char *EMsg);

// Starts the synchronised group that temporary job J stands for: J holds the node lists of
// the master's requirements followed by those of each slave, in the master's dependency
// order. The master (found by J's name) and each slave (a dependency of the master with a
// kdJobSyncSlave dependency naming J) get their lists and are started. FAILURE for a null J,
// one without dependencies or a missing master; SUCCESS otherwise, whatever the starts gave.
int KJobSyncStart(const kjob_t *J);

// Holds back further starts that use generic resource GRIndex for DelayTime seconds: its
// start-delay date becomes now + DelayTime and, when the global node is configured with the
// resource, the global node's available count of it drops to 0. FAILURE for DelayTime 0,
// GRIndex below 1 or outside the registry.
int KQueueApplyGResStartDelay(unsigned long DelayTime, int GRIndex);
