// Node diagnostics: the text sections that explain a node's condition to an administrator
// (its reservations, alerts about state, load and resources, times its reservations
// overcommit it). Each appends to Buffer and changes nothing in the node; FAILURE, nothing
// appended, for a null N or Buffer. Main thread only (they read the job and reservation
// tables and shared text buffers).
#pragma once

#include <string>

struct knode_t;

// "\nReservations:\n", then one line per reservation holding N (a user reservation once,
// followed by the resources it blocks at each of its start events), or "  ---\n".
int KNodeShowReservations(knode_t *N, std::string *Buffer);

// "ALERT:"/"NOTE:" lines: a stale report, the jobs on N and whether the state agrees with
// them and with the load, the provisioning manager's view, overcommitted memory, swap or
// disk, memory that differs from the rack's, and the node's and managers' messages.
int KNodeDiagnoseState(knode_t *N, std::string *Buffer);

// One "WARNING:" line per batch of events (same time) before which N's reservations hold
// more than N has.
int KNodeDiagnoseRsv(knode_t *N, std::string *Buffer);
