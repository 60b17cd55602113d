// Services the job modification, query and start-estimate handlers call that other
// subsystems still have to provide (src/kuvo/ui/KUIJobModifyPending.cpp). Each gives the
// least behaviour its callers need until its owner lands. Main thread only.
#pragma once

#include "KUIJobXML.h" // __KUIJobToXML
#include "kuvo.h"

// The template-extension element of a job: KUIJTXToXML (include/KUIShow.h).
#include "KUIShow.h"

// The fairshare-tree QoS check of a job: KQOSValidateFairshare (include/KQOSAccess.h).
#include "KQOSAccess.h"

// Asks peer scheduler R to change attribute Name (Resource: sub-item, may be null) of J to
// Val in mode Op. Stand-in: FAILURE with a message.
int KMJobModify(kjob_t *J, krm_t *R, const char *Name, const char *Resource, const char *Val,
                KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC);

// Asks peer scheduler R when J could start (IData: the availability method, may be null);
// *OE receives a copy of the reply's job element. Stand-in: FAILURE, no element.
int KMJobQuery(krm_t *R, kjob_t *J, char *IData, kxml_t **OE, char *EMsg, KStatusCodeEnum *SC);

// Reads up to BufSize completed jobs between StartTime and EndTime that match JC from the
// workload trace into JList (a job with an empty name ends the list). Stand-in: none found.
int KTraceQueryWorkload(long StartTime, long EndTime, kjobconstraint_t *JC, kjob_t *JList,
                        int BufSize);
