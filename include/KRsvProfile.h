// Reservation profiles: named templates of reservation settings, and their application to a
// reservation. Profiles are added by the configuration and live until shutdown. Main thread.
#pragma once

#include "kuvo-base.h"

// The profile table (KRsvProf, KRsvProfileAdd, KRsvProfileFind) is kept with the standing
// reservations, below this library.
#include "KSRTable.h"

struct krsv_t;
struct ksrsv_t;

// Applies Profile's settings to R or, when R is null, to the standing reservation SR (its
// group, comment, host expression, flags, features, triggers, reservation access list,
// system job template, ACL, ReqOS, ReqNC, ReqTC, window, user and account). FAILURE for a
// null Profile or no target.
int KRsvFromProfile(krsv_t *R, ksrsv_t *SR, const krsv_t *Profile);

// Applies Profile (may be null) to R; with ResourcesOnly the triggers R then holds are
// detached and freed. FAILURE for a null R.
int KUIRsvInitialize(krsv_t *R, const krsv_t *Profile, kbool_t ResourcesOnly);

// Frees every profile (start-up state; tests).
void KRsvProfileReset();
