// QoS access of a job: which QoS a job may use, from the QoS access lists (OR, AND "&",
// ONLY "^") of the global partition, its user, group, account and class (or the default
// credentials) and its fairshare-tree node, and which QoS it gets when it asks for none.
// Main thread; no locks.
#pragma once

struct kbitmap_t;
struct kjob_t;
struct kpar_t;
struct kqos_t;

// The access set of job J. SUCCESS when QReq is null or in the set; FAILURE otherwise (the
// event "Job '%s' cannot request QOS '%s')." is logged) and for a null J. *QAL (may be null)
// receives the set, *QDef (may be null) the default QoS or null for none; P (may be null) is
// the partition whose fairshare tree gives the per-partition default.
int KQOSGetAccess(kjob_t *J, kqos_t *QReq, kpar_t *P, kbitmap_t *QAL, kqos_t **QDef);

// Checks requested QoS Q of J against the partitions' fairshare trees (FSTREEACLPOLICY):
// a partition with a tree stays in J's system partition list only when the tree holds J's
// account and, below it, J's user, and the QoS gathered there (FULL: the user's path;
// PARENT: account and user nodes; SELF: the user node) with the global list allows Q.
// SUCCESS at once with the policy OFF or when no partition has a tree. SUCCESS when a
// requested partition (SpecPAL; empty: any) survives: SysPAL becomes the survivors and J's
// PAL is recomputed. FAILURE for a null J or Q, a job without an account, or when no
// requested partition survives: the lists then stay as they were, except that a SysPAL of
// all 32 bits is first narrowed to the defined partitions.
int KQOSValidateFairshare(kjob_t *J, kqos_t *Q);
