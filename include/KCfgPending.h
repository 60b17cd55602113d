// Entry points of subsystems that are not built yet, with the least behaviour their callers
// in the configuration layer need: the attribute setters of resource managers and the
// accounting manager. (The peer-service table is include/KPeer.h, reached here through
// include/KPeerDir.h.)
#pragma once

#include "KCfgParam.h"
#include "kuvo.h"

struct KAccountingManager;
struct kpsi_t;
struct krm_t;

// Resource-manager attributes: KRMDirSetAttr (include/KRMDir.h).

// Accounting-manager attributes: KAMDirSetAttr (include/KAMDir.h).

// -- owners of configuration lines and start-up steps that are not built yet. Each has its
//    final name and signature; the stand-ins are weak, so the owner's definition replaces
//    them as soon as its unit is linked in.

struct kfsc_t;
struct knode_t;
struct knprio_t;
struct ksrsv_t;
struct kust_t;
struct karray_t;
struct ktrig_t;

// Resource managers: RMCFG lines (KRMDirLoadConfig), defaults of a new manager and the
// internal queue (KRMDirSetDefaults, KRMDirInitializeLocalQueue): include/KRMDir.h.
#include "KRMDir.h"

// Standing reservations: include/KSRTable.h.

// Fairshare and priority weights; FSTREE lines: include/KFSDir.h.

// Node priority functions (KProcessNAPrioF, KNPrioFree): include/KNPrio.h.

// Credentials, administrators, accounting, identity managers (images: KNodeDir.h) (templates:
// include/KTJobDir.h).
// AMCFG lines: KAMDirLoadConfig (include/KAMDir.h).
#include "KAMDir.h"

// Triggers: include/KTrigDir.h (KTrigDirLoadString), include/KTList.h (KTrigIsValid).
#include "KTrigDir.h"

// Statistics: profile statistics through KStatDirPInitialize (include/KStatDir.h).


