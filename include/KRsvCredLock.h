// Credential locks of reservations, the count of jobs running in a reservation and the
// preemption of lower-priority reservations. Main thread only.
#pragma once

#include "kuvo-jobenum.h"

struct kacl_t;
struct knl_t;
struct krsv_t;

// Locks every credential named by a "CredLock" entry of R's ACL (user, group, account, class,
// QoS) to R's group, or to R's name when it has none: the credential's F.ReqRsv names it and
// every live job of such a credential gets "ADVRES" and that ReqRID. SUCCESS; FAILURE for a
// null R.
int KRsvCreateCredLock(krsv_t *R);

// Removes R's credential locks. With "ADVRESJOBDESTROY", first cancels every live job whose
// ReqRID is R's group (or the group followed by "." and more), or R's name when it has no
// group; not while the server shuts down. Without Override, a standing-reservation instance
// keeps its locks. SUCCESS; FAILURE for a null R.
int KRsvDestroyCredLock(krsv_t *R, kbool_t Override);

// Renews instance R's access list from its standing reservation's list Master: R's credential
// locks are removed when *L holds a CredLock entry, *L becomes a copy of Master, and R's
// locks are made again when Master holds one. FAILURE for a null L or Master (*L unchanged).
int KACLMergeMaster(kacl_t **L, const kacl_t *Master, krsv_t *R);

// Sets R->JCount to the number of starting or running live jobs whose own reservation
// overlaps R on the job's nodes. SUCCESS; FAILURE for a null R.
int KRsvSetJobCount(krsv_t *R);

// Destroys the preemptible reservation of the lowest priority strictly below R's (first in
// table order on ties). SUCCESS when one was destroyed; FAILURE otherwise or for a null R.
int KRsvPreempt(krsv_t *R);

// TRUE when any standing reservation of KSRsv carries "OWNERPREEMPT", else FALSE.
kbool_t KRsvOwnerPreemptExists();

// Reserves the nodes of master synchronised job J and of the jobs named by the links of its
// AND chain of dependencies after the first (those in the live table), all from StartTime
// (KRsvJCreate). MNodeList (may be null: each requirement's own list) holds one node list per
// requirement: J's first, then each further job's right after those of the job before.
// *RP (may be null) gets J's first reservation. FAILURE for a null J, a J without
// dependencies or not in the live table, or when J's own reservations cannot be made.
int KRsvSyncJCreate(kjob_t *J, const knl_t *MNodeList, long StartTime, KJRsvSubTypeEnum RsvSType,
                    krsv_t **RP, kbool_t NoRsvTransition);
