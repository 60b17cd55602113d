// The functions of higher libraries that the server's main loop calls in each iteration,
// each registered at start-up by the library that owns it (so the server library does not
// link upward), and the iteration's hard-policy reservation flag. A null function is skipped.
// Main thread only.
#pragma once

#include "kuvo-base.h"

struct krsv_t;

// The feasible-node-list cache around the scheduling pass: on before the pass, off after.
// Registered by the requirement library (KReqRegister); null leaves the cache off.
extern void (*KSysFNLCaching)(bool On);
// The job table's health check (KSysCheck), registered by the reservation library
// (KRsvRegister); null skips the check.
extern int (*KSysCheckFn)();
// The run of node copies over the node status checks and the health check (on before them,
// off after), registered by the node library (KNodeRegister); null: no run.
extern void (*KSysNodeCopyRun)(bool On);
// Moves flexible reservations earlier (KRsvAdjust), registered by the reservation library
// (KRsvRegister); null leaves reservations where they are.
extern int (*KSysRsvAdjust)(krsv_t *R, long StartTime, int TC, kbool_t TimeLock);
// Logs a reservation's node list, registered by the reservation library (null: nothing).
extern int (*KSysRsvDumpNL)(krsv_t *R);

extern kbool_t HardPolicyRsvIsActive; // a hard-policy reservation is active in this pass
