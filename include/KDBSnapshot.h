// Object snapshot tables of the SQL store: one row per job (plus one per requirement), node,
// reservation, trigger and virtual container, written from the transition records that the
// cache thread drains, and never read back by the server. Each object is written by deleting
// its rows and inserting them again, both inside one transaction (a savepoint when the
// handle already has one open): a failed insert keeps the old rows, a failed delete fails
// the write. Values always travel as bound parameters; names never enter statement text.
//
// The value buffers of the inserts belong to the handle (kdb_t::SnapBuf) and are bound once
// per handle; a handle is used by one thread only. Results are SUCCESS or FAILURE; EMsg
// buffers hold KMAX_LINE bytes and may be null.
#pragma once

#include "kuvo-base.h"

struct ktransjob_t;
struct ktransnode_t;
struct ktransreq_t;
struct ktransrsv_t;
struct ktranstrig_t;
struct ktransvc_t;
struct karray_t;
struct kdb_t;

// Most records one write takes from its array (the array may end earlier with a null).
#define KDB_SNAPSHOT_MAX_RECORDS 5120

// Writes the null-ended array Records of transition records of OType (kxoJob: ktransjob_t,
// kxoNode: ktransnode_t, kxoRsv: ktransrsv_t, kxoTrig: ktranstrig_t, kxoxVC: ktransvc_t) as
// snapshot rows. A type left out of KSched.RealTimeDBObjects, or any other type, writes
// nothing and succeeds. When the server is lost mid-batch (and the retry allowance holds) the
// handle is set up again and the whole array is written again from its first record.
// FAILURE for a null handle or array; otherwise SUCCESS (a failed table write is logged).
int KDBWriteObjectsWithRetry(kdb_t *DB, void **Records, KXMLOTypeEnum OType);

// -- table writers: each takes a null-ended array of at most KDB_SNAPSHOT_MAX_RECORDS
// records, stops at the first failed object (its old rows stay) or at shutdown, and sets *SC
// to kscRemoteFailure when the server was lost. FAILURE for a null SC or handle.

// Jobs and their requirements. A record flagged ktransfWasCanceled or ktransfPurge (a drop
// record, KOTransitionDropJob) only deletes; one flagged
// ktransfDeleteExisting with a source id also deletes the rows stored under that id.
int KDBWriteJobs(kdb_t *DB, ktransjob_t **Jobs, KStatusCodeEnum *SC);
// Inserts the requirement rows of the null-ended array Reqs (at most KMAX_REQ_PER_JOB);
// deletes nothing. Run inside the caller's unit of work.
int KDBWriteRequests(kdb_t *DB, ktransreq_t **Reqs, KStatusCodeEnum *SC);
int KDBWriteNodes(kdb_t *DB, ktransnode_t **Nodes, KStatusCodeEnum *SC);
int KDBWriteRsv(kdb_t *DB, ktransrsv_t **Rsvs, KStatusCodeEnum *SC);
int KDBWriteTrigger(kdb_t *DB, ktranstrig_t **Trigs, KStatusCodeEnum *SC);
// A record with IsDeleteRequest set leaves the container's row deleted.
int KDBWriteVC(kdb_t *DB, ktransvc_t **VCs, KStatusCodeEnum *SC);

// -- deletes. Constraints is a pointer list (null = every row) of kjobconstraint_t (jobs,
// requests), knodeconstraint_t, krsvconstraint_t, ktrigconstraint_t or kvcconstraint_t;
// null entries are skipped and the first value of each entry is compared for equality.
// Jobs accept kjaJobID and kjaSRMJID, requests either of them (both by job id), nodes
// knaNodeID; the other tables any attribute. An entry with another comparison than kcmpEQ
// or another attribute fails the delete before anything runs. A handle without a database
// type succeeds without doing anything.

int KDBDeleteJobs(kdb_t *DB, const karray_t *Constraints, char *EMsg);
int KDBDeleteRequests(kdb_t *DB, const karray_t *Constraints, char *EMsg);
int KDBDeleteNodes(kdb_t *DB, const karray_t *Constraints, char *EMsg);
int KDBDeleteRsvs(kdb_t *DB, const karray_t *Constraints, char *EMsg);
int KDBDeleteTriggers(kdb_t *DB, const karray_t *Constraints, char *EMsg);
int KDBDeleteVCs(kdb_t *DB, const karray_t *Constraints, char *EMsg);

// Deletes every row of Jobs, Reservations, Triggers, VCs, Requests and Nodes, in that order,
// ignoring failures. Always SUCCESS. Start-up clears the tables once on the main handle.
int KDBClearTables(kdb_t *DB, char *EMsg);

// Releases the handle's snapshot value buffers (KDBFree calls it). Nothing for null.
void KDBSnapshotFreeBuffers(kdb_t *DB);
