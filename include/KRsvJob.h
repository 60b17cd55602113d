// Job reservations: one reservation per requirement of a job, holding the requirement's nodes
// for the job's wall time, and their release through the job. Main thread only.
#pragma once

#include "kuvo-jobenum.h"

struct knl_t;
struct krsv_t;

// Reserves J's nodes from StartTime: one reservation per requirement (named after the job:
// the job's name, then "name.1", "name.2", ...), over MNodeList[i] (may be null: the
// requirements' own node lists). Existing reservations of J are released first. RsvSType is
// recorded in J->RType; *RP (may be null) gets the first reservation (borrowed, owned by
// KRsvHT). NoRsvTransition suppresses transition records. FAILURE after logging a catalogue
// event; J then holds no reservation made by this call.
int KRsvJCreate(kjob_t *J, const knl_t *MNodeList, long StartTime, KJRsvSubTypeEnum RsvSType,
                krsv_t **RP, kbool_t NoRsvTransition);

// Destroys J's valid reservations (one per requirement) and clears J->Rsv and the
// requirements' pointers to them. IsDestroy (outside shutdown, with a reservation) also
// lowers the job counts of the standing-reservation instances J overlaps. FAILURE only for a
// null J (logged).
int KJobReleaseRsv(kjob_t *J, kbool_t IsCancel, kbool_t IsDestroy);
