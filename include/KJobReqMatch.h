// The requirement library's node check as the job library reaches it (derived jobs ask
// whether a node can serve a requirement). It belongs to the requirement library above this
// one (KReqCheckResourceMatch, include/KReqMatch.h), which registers it here at start-up
// (KReqRegister), so the job library checks nodes without linking upward. Main thread only.
#pragma once

struct kjob_t;
struct knode_t;
struct kpar_t;
struct kreq_t;

// The form of the registered check: SUCCESS when N can serve RQ of J at StartTime.
typedef int (*kreqmatchfn_t)(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int *RIndex,
                             long StartTime, const kpar_t *P, char *Affinity, char *Msg);
void KJobSetReqMatch(kreqmatchfn_t Fn); // start-up, tests; null: unregistered
// The registered check. Unregistered, every node serves: SUCCESS for a non-null N.
int KJobReqMatch(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime);
