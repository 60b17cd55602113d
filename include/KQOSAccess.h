// QoS access of a job: which QoS a job may use, from the QoS access lists (OR, AND "&",
// ONLY "^") of the global partition, its user, group, account and class (or the default
// credentials) and its fairshare-tree node, and which QoS it gets when it asks for none.
// Main thread; no locks.
#pragma once

#include "kuvo.h"

// The access set of job J. SUCCESS when QReq is null or in the set; FAILURE otherwise (the
// event "Job '%s' cannot request QOS '%s')." is logged) and for a null J. *QAL (may be null)
// receives the set, *QDef (may be null) the default QoS or null for none; P (may be null) is
// the partition whose fairshare tree gives the per-partition default.
int KQOSGetAccess(kjob_t *J, kqos_t *QReq, kpar_t *P, kbitmap_t *QAL, kqos_t **QDef);
