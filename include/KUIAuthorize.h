// Request authorisation: whether a requestor may perform one sub-command of a client command
// on one object. Request handlers call it per object after the service-level check.
#pragma once

#include "kuvo-socket.h"

struct kgcred_t;
struct kpsi_t;

// TRUE when requestor U (or peer P when U is null) may perform sub-command CmdSubType (in the
// command's own enumeration: KJobCtlCmdEnum, KNodeCtlCmdEnum, KRsvCtlCmdEnum,
// KSchedCtlCmdEnum, KVMCtlCmdEnum, KCredCtlCmdEnum) of service Cmd on object O of type OType.
// *IsAdmin (may be null) is cleared first and set when the requestor was accepted as an
// administrator; EMsg (EMsgSize bytes, may be null) is emptied first and gets the reason of a
// refusal. An authorised personal reservation request without a QoS stores the QoS that
// allowed it in the reservation's Q. Main thread, or a pool thread over cached copies for
// every request but reservation creation.
kbool_t KUICheckAuthorization(kgcred_t *U, kpsi_t *P, void *O, KXMLOTypeEnum OType, KSvcEnum Cmd,
                              int CmdSubType, kbool_t *IsAdmin, char *EMsg, int EMsgSize);
