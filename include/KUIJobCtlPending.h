// Job-command handlers that the job-control handler hands whole requests or jobs to and that
// other units of this library provide. Each has its final name and signature; the stand-in
// (src/kuvo/ui/KUIJobCtlPending.cpp) answers that the operation is not available yet.
#pragma once

#include "kuvo.h"

struct kjobconstraint_t;
struct kxml_t;

// Submission of the jobs of RE (ID: a preassigned job number, < 1 none); JP and Msg optional
// out-parameters. Replies go to S.
int KUIJobSubmit(ksocket_t *S, const char *Auth, int ID, kxml_t *RE, kjob_t **JP, char *Msg);

// Job queries (the request's "args" names the kind) over JSpec and the constraints JC
// (ended by AType kjaNONE), within the partition table P; replies go to S.
int KUIJobQuery(const char *JSpec, const char *Auth, kjobconstraint_t *JC, kpar_t *P,
                ksocket_t *S, const char *TimeString, kxml_t *RE);

// Modification of job J by the Set children of RE for requestor Auth (CFlags its
// authorisation flags); reply lines go to S.
int KUIJobModify(kjob_t *J, const char *Auth, kbitmap_t *CFlags, ksocket_t *S, kxml_t *RE);
