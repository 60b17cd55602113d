// Throttling-limit checks of one job: may the job be counted against the limits of every
// credential, fairshare-tree node, container and template it belongs to? Main thread only;
// the checks read the usage records and change nothing.
#pragma once

#include "kuvo-limit.h"

struct kjob_t;
struct kpar_t;

// SUCCESS when job J fits the limits of the types set in KLimitBM (bits klActive, klIdle,
// klSystem; null checks none) at policy level PLevel, with partition P giving the partition
// limits, the resource manager whose start rate applies and, under per-partition scheduling,
// a second usage slot. In order: P's resource-manager start rate, then (unless PLevel is
// kptOff or J carries IGNPOLICIES) the array slot limit, the limits of the job's credentials
// and their pairings, the fairshare-tree path, the job's containers, its matched templates
// and its QoS's limits for its class; the first violation answers FAILURE.
// Remaining (may be null) is set to 100000 once the policy checks begin and lowered to how
// many more such jobs fit (0 on a violation). GoesNegative (may be null) is set when the job
// would push a usage over a limit that the usage alone does not reach. Msg (may be null, at
// least KMAX_LINE bytes) is emptied, and on a violation names it in one line.
// FAILURE with KWM_INVALID_ARG_VALUE logged and Msg empty for a null J, J->Req[0] or P, or
// a level outside KPolicyTypeEnum.
int KJobCheckLimits(const kjob_t *J, KPolicyTypeEnum PLevel, const kpar_t *P,
                    const kbitmap_t *KLimitBM, long *Remaining, unsigned char *GoesNegative,
                    char *Msg);

// While one is alive, the limits, defaults, overrides and pairing tables of every credential
// and the partitions' per-job limits stay as they are (the selection pass holds one around
// its walk of the job list). The credential check then works out once per limit set (and
// limit type) whether it holds any limit, and a job whose every set, default, override and
// partition record holds none passes without the walk: that walk could neither fail nor
// lower a count. Nested scopes share the outermost one; all is forgotten when it ends.
// Main thread only.
class KJobLimitScope {
 public:
  KJobLimitScope();
  ~KJobLimitScope();
  KJobLimitScope(const KJobLimitScope &) = delete;
  KJobLimitScope &operator=(const KJobLimitScope &) = delete;
};

// Whether checks inside a scope may use what the scope remembers (On, the default), or walk
// every record each time (tests compare the two).
void KJobLimitRemember(bool On);
// Inside a scope, forgets what it remembered, as if a new scope began: a walk that itself
// runs code which may write a limit (a job's start, a reservation made) calls it after each
// such step, and keeps the scope for the plain checks between them. Nothing outside a scope.
void KJobLimitForget();
// The credential checks answered from the scope's memory since the last call (tests).
long KJobLimitRememberedLast();
