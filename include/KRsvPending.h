// Functions of later parts of the reservation subsystem (time frames, re-applying a time frame
// to the node events, the trigger list's text) that the attribute setter and renderer call
// already (KRsvPending.cpp). Each gives the least behaviour its callers need until its own
// unit replaces it. Main thread only.
#pragma once

#include <string>

#include "KRsvAdjust.h"
#include "KRsvTable.h"
#include "kuvo.h"

// Changes R's start (kraStartTime), end (kraEndTime) or duration (any other attribute) to
// Value (kSet), or by Value (kAdd, kDecr). FAILURE, times unchanged, with the reason in EMsg
// (1024 bytes, may be null) for an end before the start, a negative value or duration, or an
// end in the past.
int KRsvSetTimeframe(krsv_t *R, KRsvAttrEnum AIndex, KObjectSetModeEnum Mode, long Value,
                     char *EMsg);
// Re-applying a time frame to the node events: KRsvAdjustTimeframe (include/KRsvAdjust.h).
// The trigger list TList (ktrig_t pointers) as text into Buf (emptied first). SUCCESS.
int KTListToString(const karray_t *TList, std::string &Buf);

// The requested-reservation-id test: KRsvIsReqRID (include/KRsvTable.h).

// -- job placement and preemption (later subsystems; weak stand-ins)

// SUCCESS when J may use the resources of R, the reservation of an idle job that J may ignore.
int KJobCanAccessIgnIdleJobRsv(const kjob_t *J, const krsv_t *R);
// SUCCESS when Preemptor may preempt Preemptee at start priority Priority in partition P;
// otherwise FAILURE with the reason in Msg (1024 bytes, may be null).
int KJobCanPreempt(kjob_t *Preemptor, kjob_t *Preemptee, long Priority, const kpar_t *P,
                   char *Msg);
// TRUE when a standing reservation on N that allows owner preemption is owned by one of J's
// credentials.
kbool_t KJobIsNodeSROwner(const kjob_t *J, const knode_t *N);
