// Small operations on the scheduler record KSched: scheduling state with who changed it and
// when, activity tracking, resource-manager emulation, generic-metric indices, job reject
// policies, per-QoS and per-partition priority-reservation counters, and the virtual node that
// holds a generic resource. Main thread.
#pragma once

#include "kuvo-sched.h"

// Sets KSched.State; StateMAdmin becomes Admin ("" for null) and StateMTime KSched.Time.
// Always SUCCESS.
int KSchedSetState(KSchedStateEnum State, const char *Admin);

// Enters Activity: when it differs from the current one, the seconds since ActivityTime are
// added to the duration of the activity left and ActivityTime becomes now (the wall clock; the
// scheduler clock in simulation). The count of Activity grows by one in every case, and
// ActivityMsg becomes Msg ("" for null). Always SUCCESS; an index outside the table is ignored.
int KSchedSetActivity(KActivityEnum Activity, const char *Msg);

// Sets KSched.EmulationMode. SLURM emulation also makes QoS optional, sets up the QoS
// "standby" (priority -1000, preemptee) and "expedite" (priority 1000, ignore policies,
// preemptor) where their settings are unset, and makes the QoS reject policy IGNORE when none
// is configured. Always SUCCESS.
int KSchedSetEmulationMode(KRMSubTypeEnum Mode);

// Creates the generic metrics "watts", "pwatts", "temp", "cpu", "mem" and "io", in that order,
// for each of KSched's metric indices still 0. Before the first iteration. Always SUCCESS.
int KSchedPreSchedInitialize();

// Clears BM, then sets the bit of every KJobRejectPolicy word (any case) of the null-terminated
// array SArray (words split at ",:;", tab, newline and blank; unknown words skipped). A null
// SArray leaves BM empty. Always SUCCESS (nothing done for a null BM).
int KSchedProcessJobRejectPolicy(kbitmap_t *BM, char **SArray);

// Priority-reservation counters of the current scheduling pass: QoS buckets 0 to 255,
// partition buckets 0 to 31. Buckets outside these ranges are ignored (read as 0).
void KSchedResetPriorityRsvCounts();
void KSchedIncrementQOSRsvCount(int Bucket);
int KSchedGetQOSRsvCount(int Bucket);
void KSchedIncrementParRsvCount(int Bucket);
int KSchedGetParRsvCount(int Bucket);

// Finds the virtual node that holds generic resource GResIndex: the global node KSched.GN,
// then the first node of the network, default storage and information resource managers.
// SUCCESS with the node in *NP (when NP is given), else FAILURE with *NP null.
int KSchedLocateVNode(int GResIndex, knode_t **NP);
