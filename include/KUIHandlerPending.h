// Functions of later subsystems that request processing and the handler table call already:
// the command handlers, the listings the keyword services use, the requestor's service
// mapping, per-object authorisation and the client request library. Each has its final name
// and signature; its stand-in body (KUIHandlerPending.cpp) gives the least behaviour callers
// need until its own subsystem replaces it. A stand-in handler replies with status 710 and
// the text "command '<name>' is not available on this server".
#pragma once

#include <string>

#include "kuvo.h"

struct kgcred_t;
struct kpsi_t;
struct kpar_t;
struct kxml_t;

// -- command handlers (form of KUIRequestFunc)

// KUIVCCtl and KUIVCCtlThreadSafe: include/KVCCtl.h (registered by KVCRegister).
// Thread-safe submission: draws the job id (KRMJobCounterIncrement, stored before use),
// journals the request and queues it as a job action for the main thread (a "SubmitTime"
// child with the acceptance time added to its first "job" element), and replies with the id.
// FAILURE without a socket or request element (no reply), or with status 720 when the action
// cannot be queued. Client-pool thread. The job's options and its cache placeholder are
// still to come.

// -- keyword services of the object commands (form of kuis_t::Func): the start-estimate
//    entry is registered by the command library (KUISetService).

// -- reservation listings: KUIDirRsvList (include/KUIDir.h); the node side of the listing:
//    KNodeDirShowRsv (include/KNodeDir.h).

// -- requestor access

#include "KSysAuth.h" // KCCToKCS, KSysGetAuth

#include "KUIAuthorize.h" // KUICheckAuthorization

// Access to objects through their containers: KVCDirUserHasAccessToObject (include/KVCDir.h).
#include "KVCDir.h"

// -- client request library: include/KClientDir.h (KClientDirDoCommand), record kccfg_t in
//    include/KClientCfg.h

// -- resource managers

// KRMState: kuvo-const.h.
