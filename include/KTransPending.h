// Functions of later subsystems (resource amounts of the node layer, the
// server's access bits, reservation profiles) that the reservation transactions call
// already. Each gives the least behaviour its callers need until its own subsystem replaces
// it (KTransPending.cpp). Main thread only unless a function says otherwise.
#pragma once

#include "KCRes.h"
#include "kuvo.h"

#include "KNL.h" // node lists

// -- reservation profiles

// KRsvProfileFind: include/KSRTable.h.
#include "KSRTable.h"
// Applies the settings of Profile to R (SR, a standing reservation, may be null).
int KRsvFromProfile(krsv_t *R, struct ksrsv_t *SR, const krsv_t *Profile);
