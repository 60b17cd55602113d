// Functions of later subsystems that the server's start-up, main loop and event records call
// already (src/kuvo/sys/KSysLoopDir.cpp). Each has its final name and signature and gives
// the least behaviour its callers need until its own subsystem replaces it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "KLog.h"
#include "kuvo.h"

namespace Json {
class Value;
}

struct kevent_t;
struct kevent_itr_t;
struct ksocket_t;

// -- server start-up: queues, tables, drivers, store, bus, configuration

#include "KSysQueue.h" // KSysSocketQueueCreate, KSysJobActionQueueCreate
#include "KOTransition.h" // KObjectQueueInit, KWSQueueInit
#include "KUIHandler.h" // KUIInitialize
#include "KDB.h" // KDBModuleInitialize
#include "KRMDir.h" // KRMDirModuleLoad: the resource-manager driver table
#include "KLocal.h"  // KLocalInitialize
#include "KSimDir.h"  // KSimDirSetDefaults, KSimDirInitialize
#include "KCfgLoad.h"  // KSysLoadConfig
#include "KSchedCfg.h" // KSchedPreLoadConfig
#include "KSysReconfig.h" // KSysReconfigure
#include "KSysAuth.h" // KSysAuthenticate
#include "KDBSnapshot.h" // KDBClearTables
// The message bus: KBusDirInitialize and KBusDirSendEvent (include/KBusDir.h).
// The credential messages for the analytics service: KBusDirSendCredentials (include/KBusDir.h).

// -- server start: listener and cache threads

#include "KSysComm.h" // KSysStartCommThread

// -- one iteration

// The statistics reset and the profile roll go through KStatDirInitializeActiveSysUsage and
// KStatDirPAdjust (include/KStatDir.h).
// The feasible-node-list cache around the scheduling pass lives in the requirement library
// above this one, which registers its switch here (KReqRegister); null leaves the cache off.
extern void (*KSysFNLCaching)(bool On);
// The scheduling pass: KRMDirSchedProcessJobs (include/KRMDir.h).
// The job-table status check: KRsvDirCheckQueueStatus (include/KRsvDir.h).
// The node status checks: KNodeDirCheckStatus (include/KNodeDir.h).
// The job table's health check (KSysCheck) lives in the reservation library above this one,
// which registers it here (KRsvRegister); null skips the check.
extern int (*KSysCheckFn)();
// The run of node copies over the node status checks and the health check (on before them,
// off after), registered by the node library (KNodeRegister); null: no run.
extern void (*KSysNodeCopyRun)(bool On);
#include "KParTotals.h" // KParUpdate
// The reservation status sweep: KRsvDirCheckStatus (include/KRsvDir.h).
extern kbool_t HardPolicyRsvIsActive; // a hard-policy reservation is active in this pass
// The nodes' profile statistics and per-period usage: KNodeDirUpdateProfileStats and
// KNodeDirUpdatePSUsage (include/KNodeDir.h).
#include "KSchedStats.h"                // KSchedUpdateStats
#include "KUIAccept.h" // KUIAcceptRequests
#include "KSysJobList.h" // KOQueueDestroy
#include "KGEvent.h" // KGEventClearOldGEvents
// The statistics files: KStatDirWritePeriodPStats, KStatDirOpenFile and
// KStatDirOpenCompatFile (include/KStatDir.h).
#include "KCache.h" // KCachePruneCompletedJobs
// Moves flexible reservations earlier (KRsvAdjust); the reservation library above this one
// registers it here (KRsvRegister); null leaves reservations where they are.
extern int (*KSysRsvAdjust)(krsv_t *R, long StartTime, int TC, kbool_t TimeLock);
// Logs the reservations' node lists; the reservation library registers it (null: nothing).
extern int (*KSysRsvDumpNL)(krsv_t *R);

// -- statistics file names: KStatDirGetFullName, KStatDirGetFullNameSearch (include/KStatDir.h)

// -- the SQL store: transactions, retries and the last id (include/KDB.h), event rows and
// queries (include/KDBEvent.h)
#include "KDB.h"
#include "KDBEvent.h"

