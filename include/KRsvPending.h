// Functions of later parts of the reservation subsystem (time frames, the trigger list's
// text) that the attribute setter and renderer call already (KRsvPending.cpp). Each gives the least behaviour its callers need until its own
// unit replaces it. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// The trigger list TList (ktrig_t pointers) as text into Buf (emptied first). SUCCESS.
int KTListToString(const karray_t *TList, std::string &Buf);

// -- standing reservations (weak stand-ins)

// Places a reservation: instance DIndex of standing reservation SR (R null), a change of
// the existing reservation R in place (SR null, DIndex -1, with EnforceHostlist for a time
// change), or a new reservation from template R returned in *RP (DoCheckLimits: the
// policy limits apply). FAILURE with the reason in EMsg (KMAX_LINE bytes).
int KRsvConfigure(ksrsv_t *SR, krsv_t *R, int DIndex, char *EMsg, krsv_t **RP,
                  kbool_t DoCheckLimits, kbool_t EnforceHostlist);
