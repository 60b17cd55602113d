// Reservation profiles: named templates of reservation settings, and their application to a
// reservation. Profiles are added by the configuration and live until shutdown. Main thread.
#pragma once

#include "kuvo.h"

#define KMAX_RSVPROFILE 32 // slots of KRsvProf

// The profiles: owned records (never in the reservation table); null = free slot.
extern krsv_t *KRsvProf[KMAX_RSVPROFILE];

// Stores P (owned by the table from now on) in the first free slot; its MTime becomes now.
// FAILURE, P still the caller's, for a null P or a full table.
int KRsvProfileAdd(krsv_t *P);

// SUCCESS with the profile named exactly Name (case-sensitive) in *P (borrowed; valid until
// KRsvProfileReset). FAILURE, *P null, for a null or empty name or no match.
int KRsvProfileFind(const char *Name, krsv_t **P);

// Applies Profile's settings to R or, when R is null, to the standing reservation SR.
// FAILURE for a null Profile or no target. N.B. standing reservations do not take profiles
// yet: with a null R the call fails.
int KRsvFromProfile(krsv_t *R, ksrsv_t *SR, const krsv_t *Profile);

// Applies Profile (may be null) to R; with ResourcesOnly the triggers R then holds are
// detached and freed. FAILURE for a null R.
int KUIRsvInitialize(krsv_t *R, const krsv_t *Profile, kbool_t ResourcesOnly);

// Frees every profile (start-up state; tests).
void KRsvProfileReset();
