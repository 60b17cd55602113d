// Job modification: the modify sub-command of job control applied to one job, and the change
// of one generic-resource count of a job. Main thread only.
#pragma once

#include "kuvo-core.h"

struct kjob_t;
struct ksocket_t;
struct kxml_t;

// Applies the Set children of request RE to J for requester Auth (the authenticated caller's
// name) with authorisation flags CFlags (KRoleEnum bits). Every reply line goes to S. SUCCESS
// when the last change took effect, else FAILURE (also for a null J or a job without a first
// requirement). The caller has checked that Auth may modify J.
int KUIJobModify(kjob_t *J, const char *Auth, kbitmap_t *CFlags, ksocket_t *S, kxml_t *RE);

// Changes the count of one generic resource of J: Value is "name[:count]" (count 1 when not
// given) applied in mode RequestedOp. 1 when the count changed, else 0; one reply line goes to
// Msg (1024 bytes). A name holding blanks, "=", ";", ":" or "," is refused; an unknown name is
// added to the resource table only while access is not enforced and the table has room.
int KUIJobModifyGRes(kjob_t *J, const char *Value, KObjectSetModeEnum RequestedOp, char *Msg);
