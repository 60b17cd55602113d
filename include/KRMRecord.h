// Resource-manager records: claiming and releasing slots of KRM, their defaults, the
// internal queue "internal", the job-id counter and the checks made after configuration.
// The lookups over the table are in include/KRM.h. Main thread only unless a function says
// otherwise. Lower libraries reach these through include/KRMDir.h.
#pragma once

struct krm_t;

// The slot for Name: the used slot whose name equals Name without regard to case (returned
// as it is), else the first never-used or released slot, reset and claimed: its name, Index,
// JobRsvRecreate and JobCounter (the number after the stored job-id counter) are set and its checkpoint record
// is restored. The name "internal" makes the internal queue (type SSS, local queue). *RP
// (may be null) is cleared first; on SUCCESS borrowed from KRM. FAILURE for a null or empty
// Name, or a full table (logged; the first refused name is kept in KSched.OFOID[kxoRM]).
int KRMAdd(const char *Name, krm_t **RP);

// Defaults of a freshly claimed R: the internal queue only gets its staging tool; any other
// record gets its type (KUVO with krmfClient for a name containing ".INBOUND", else PBS),
// checksum authentication, a 30 s limit on both interfaces, hop limits 1, no failure
// iteration and the number after the stored job-id counter. FAILURE for a null R.
int KRMSetDefaults(krm_t *R);

// Claims the internal queue "internal" (*RP, may be null, borrowed) and, once per process,
// makes sure the spool directory KSched.SpoolDir exists with the sticky mode 1777 (1755 with
// strict spool permissions). N.B. an existing directory is not followed through a symbolic
// link, and its mode is changed only when the server's user owns it. FAILURE when the slot
// cannot be claimed.
int KRMAddInternal(krm_t **RP);

// Makes the internal queue the local job queue (KSched.InternalRM), restores its checkpoint
// record and raises its job counter to at least 1, KSched.MinJobCounter and the number after
// the stored counter (which is raised to the number before it). FAILURE when the queue cannot be claimed.
int KRMInitializeLocalQueue();

// The internal queue in *RP (borrowed), made and initialised on first use. FAILURE for a
// null RP or when it cannot be made. Any thread (the first use is serialised).
int KRMGetInternal(krm_t **RP);

// Releases *RP: the driver's Free hook, the owned texts, the interfaces' texts and
// statistics, the message list and triggers; then the slot is marked released (first byte of
// the name 1). Other fields keep their values until the slot is claimed again. EMsg (may be
// null) is cleared. SUCCESS, also for a null RP or *RP.
int KRMDestroy(krm_t **RP, char *EMsg);

// The number of compute resource managers in *Count: real ones, not the internal queue,
// not flagged client, noCreateAll or noCreateResource, reporting compute resources (or no
// resource types). Makes the internal queue first. FAILURE for a null Count.
int KRMGetComputeRMCount(int *Count);

// Settles R's resource types after configuration: empty types mean compute (except for
// the internal queue); a native or web-services manager without an explicit type gets the
// AGFULL sub-type and, reporting info, becomes KSched.InfoRM when none is set. FAILURE for a
// null R.
int KRMCheckConfig(krm_t *R);

// The next job-id number of R: the current JobCounter, after which the counter advances by
// 1, restarting at KSched.MinJobCounter past KSched.MaxJobCounter (or below the minimum).
// The stored job-id counter is raised to the result before it is returned; records claimed
// later start after the stored number, so none is handed out again after a restart. 0 for a
// null R. Any thread.
int KRMJobCounterIncrement(krm_t *R);

// With KSched.UseKuvoJobID, raises R's job counter above the largest number after the last
// '.' of any live job's name, and the stored counter to that number. FAILURE for a null R.
int KRMUpdateInternalJobCounter(krm_t *R);

// Clears the default class of every real manager whose default class is a routing queue:
// jobs cannot run from one. Called once per iteration.
void KRMCheckDefaultClass();

// Forgets that the spool directory was checked, so the next KRMAddInternal checks it (tests).
void KRMRecordReset();
