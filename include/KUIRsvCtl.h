// The reservation-control command (krsvctl): selection, authorisation and the sub-commands,
// reservation creation from a request and the modification of one reservation. Main thread.
#pragma once

#include <vector>

#include "kuvo-base.h"

struct ksocket_t;
struct kxml_t;
struct krsv_t;

// The sub-command words of krsvctl by KRsvCtlCmdEnum value, null-ended.
extern const char *const KRsvCtlCmds[];

// The krsvctl handler (handler slot kccRsvCtl). AFlags is only traced; the requestor is Auth,
// the authenticated name. Every action on a reservation is authorised before anything of it
// changes. SUCCESS or FAILURE, with the reply text on S.
int KUIRsvCtl(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);

// Creates the reservation (or, with transaction ids, the group of reservations) the Set
// children of RE describe, for requestor Auth. The reply goes to Buf (BufSize bytes, bounded).
// CheckAuth FALSE treats the requestor as administrator; AllowTrig lets a non-administrator
// keep triggers. RList (may be null) receives each created reservation (borrowed: owned by
// the reservation table). On FAILURE reservations made earlier by the same request are
// destroyed again where a group was asked for.
int KUIRsvCreate(kxml_t *RE, const char *Auth, char *Buf, int BufSize, kbool_t CheckAuth,
                 kbool_t AllowTrig, std::vector<krsv_t *> *RList);

// Applies the Set children of RE to R. EMsg (KMAX_LINE bytes) gets the message of the last
// attribute handled (the host-list change appends lines). FAILURE at the first child that
// fails; children before it stay applied.
int KUIRsvCtlModify(krsv_t *R, kxml_t *RE, char *EMsg);
