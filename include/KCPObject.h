// The checkpoint records of each saved object family, in the order KCPCreate writes them.
// Each producer walks its table, purges each object's expired messages, skips the objects
// that are not saved, has the owner render the payload and writes it with KCPStoreObj under
// the object's name. A record that cannot be rendered is skipped; a producer never stops
// the checkpoint. Results: SUCCESS, or FAILURE where stated. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kckpt_t;
struct khash_t;

// Nodes (kind NODE), then the carried-forward node lines. Nothing at all with
// KSched.LimitedNodeCP. Flushes the file.
int KCPStoreCluster(kckpt_t *CP);

// Resource managers (kind RM) from slot 0 up to the first unnamed slot. Flushes the file.
int KCPStoreRMList(const kckpt_t *CP);

// Spool files of live jobs, then the carried-forward job lines.
int KCPStoreQueue(kckpt_t *CP);

// Spool files of completed jobs. FAILURE for a null CP.
int KCPStoreCJobs(const kckpt_t *CP);

// Virtual machines of VMTable, as kind CVM with CompletedVMs, else VM. FAILURE for a null
// CP; SUCCESS at once for a null VMTable.
int KCPStoreVMs(const kckpt_t *CP, const khash_t *VMTable, unsigned char CompletedVMs);

// Template jobs (kind TJOB); file mode only.
int KCPStoreTJobs(const kckpt_t *CP);

// Reservations (kind RESERVATION). FAILURE for a null CP.
int KCPStoreRsvList(const kckpt_t *CP);

// Standing reservations (kind SRES). Flushes the file.
int KCPStoreSRList(const kckpt_t *CP);

// Users, groups, accounts, QoS or classes (OType kxoUser, kxoGroup, kxoAcct, kxoQOS,
// kxoClass); with OID other than null or "[NONE]" only the object of that name. FAILURE
// for any other type.
int KCPStoreCredList(const kckpt_t *CP, const char *OID, KXMLOTypeEnum OType);

// Virtual containers (kind VC). FAILURE for a null CP.
int KCPStoreVCs(kckpt_t *CP);

// Reservation transactions (kind TRANS).
int KCPStoreTransactions(const kckpt_t *CP);

// The statistics grid and its totals (kinds TOTAL, RTOTAL, CTOTAL, GTOTAL).
int KCPWriteGridStats(const kckpt_t *CP);

// The SYSSTATS record.
int KCPWriteSystemStats(const kckpt_t *CP);
