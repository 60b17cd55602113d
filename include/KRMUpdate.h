// The per-iteration resource-manager cycle: the model refresh of every scheduling pass
// (KRMUpdate), the threaded data fetch ahead of it (KRMGetData, RM-Query threads,
// KRMThreadedQueriesAreDone), the event check of the wait (KRMCheckEvents) and the drivers'
// cycle close (KRMFinalizeCycle). Main thread, except KRMQueryThread. The lower libraries
// reach these through include/KRMDir.h.
#pragma once

#include "kuvo-base.h"

struct krm_t;

// Refreshes the model from every resource manager in a fixed order: usage cleared, failed
// managers restored, information queries registered, cluster, queue and workload queries,
// the checkpoint's reservations and completed jobs on iteration 0, node roll-up and the
// active-job table rebuilt. Always SUCCESS.
int KRMUpdate();

// Ages the virtual machines their resource managers stopped reporting (only when
// ManageTransparentVMs is on and the server has run VMStaleTime seconds): reported-destroyed
// machines older than MaxRMPollInterval complete; machines reported within VMStaleTime get
// their processors back; older ones are stale (event, then VMStaleAction); completed machines
// older than VMCPurgeTime are destroyed. A report time in the future is age 0.
void KRMCheckStaleVMs();

// Empties every node's attribute table and, unless a Wiki manager reports only changed
// nodes (SLURM flag NodeDeltaQuery), the features resource managers reported on every node.
// ClearUsage: also does what KClusterClearUsage does, on the same walk.
void KRMPreClusterQuery(bool ClearUsage = false);

// TRUE (the default): KRMUpdate clears the nodes' usage on the walk of KRMPreClusterQuery
// when nothing in between touches a node; FALSE: always on a walk of its own before. The
// same either way; for tests.
void KRMUpdateClearAlong(bool On);

// TRUE for a manager whose raw data may be fetched on a thread: of type PBS, Wiki, Native,
// KUVO or KWS and not a client peer.
kbool_t KRMIsThreadable(const krm_t *R);

// Starts one detached "RM-Query" thread per active threadable manager with threaded
// queries. A manager whose previous fetch is still running gets no second one: that fetch is
// left running (no failure is recorded: the driver bounds its own exchanges) and no longer
// holds KRMThreadedQueriesAreDone until it ends.
// A manager whose driver has no GetData is logged and skipped, with its text in EMsg (may be
// null; 1024 bytes), and makes the result FAILURE; the others are still started. A thread
// that cannot be started is recorded as a GetData failure of its manager.
int KRMGetData(char *EMsg);

// Body of an RM-Query thread: runs R's driver GetData under R->QueryThreadInfo.mtx and
// stores its result, message and status code there. Returns 0.
int KRMQueryThread(krm_t *R);

// TRUE when no fetch of a threadable manager with threaded queries is running (one left
// running by KRMGetData excepted); never blocks.
kbool_t KRMThreadedQueriesAreDone();

// TRUE when a manager's driver reports an event, or when a peer scheduler answered, during
// this iteration's wait, every request that was pending when the wait began (then
// KSched.PeerTruncatedUICycle is set).
kbool_t KRMCheckEvents();

// Lets every real manager's driver close its cycle (CycleFinalize, under the manager's time
// limit) and clears each one's FailIteration (-1). Always SUCCESS.
int KRMFinalizeCycle();

// Forgets the iteration KRMCheckEvents saw last (tests).
void KRMCheckEventsReset();
