// Whether a job may use the resources of a reservation, and the node affinity that follows.
// Main thread; changes nothing but the out-parameters.
#pragma once

#include "kuvo-node.h"

// SUCCESS when J may use R (on node N when given, may be null), else FAILURE. Overlap: seconds
// the job would overlap R, negative when not known. AC (may be null): conditions of the ACL
// test. IgnBinding skips the by-name test of non-job reservations and the job's requested
// reservation test. Out-parameters, each optional: *IsSame TRUE only when J and R belong to
// the same standing reservation; *IsBound always FALSE; *Affinity the node affinity
// (written through SetAffinity); Msg (KMAX_LINE bytes) is emptied and gets the reason where
// one is given. A missing R or J is refused silently.
int KRsvCheckJAccess(const krsv_t *R, const kjob_t *J, const knode_t *N, long Overlap,
                     const kaclcon_t *AC, kbool_t IgnBinding, kbool_t *IsSame, kbool_t *IsBound,
                     KNodeAffinityTypeEnum *Affinity, char *Msg);

// *IsInclusive (required) = J's user is in R's RequiredUserList (when set) and its account
// in R's RequiredAcctList (when set); comma-separated lists compared without regard to case.
// A list that is set while J lacks that credential leaves it FALSE. FAILURE for a null
// argument.
int KRsvCheckRequiredJAccess(const krsv_t *R, const kjob_t *J, kbool_t *IsInclusive);

// *Affinity = Value unless Affinity is null, or the node affinity policy is POSITIVE and
// *Affinity already holds positive affinity (which is then kept).
void SetAffinity(KNodeAffinityTypeEnum *Affinity, KNodeAffinityTypeEnum Value);
