// Functions of later parts of the reservation subsystem (time frames, the trigger list's
// text) that the attribute setter and renderer call already (KRsvPending.cpp). Each gives the least behaviour its callers need until its own
// unit replaces it. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// The trigger list TList (ktrig_t pointers) as text into Buf (emptied first). SUCCESS.
int KTListToString(const karray_t *TList, std::string &Buf);

// -- standing reservations (weak stand-ins)

// Allocates (or re-allocates) R's nodes for its requested resources and window; SR is its
// standing reservation (may be null). FAILURE with the reason in Msg (KMAX_LINE bytes).
int KRsvConfigure(ksrsv_t *SR, krsv_t *R, int Depth, char *Msg, krsv_t **ROut);
// Builds NL from host expression HostExp for TC tasks of DRes in partition PtIndex.
// SUCCESS when it could; EMsg (may be null) says why not.
int KRsvCreateNL(knl_t *NL, const char *HostExp, int TC, int PtIndex, const kcres_t *DRes,
                 char *EMsg);
