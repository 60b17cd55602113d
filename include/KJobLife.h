// The life of a job record: creation into the live table, renaming, clean-up of outside
// ties, destruction and removal. The record and tables are include/KJobTable.h. Main thread
// only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;

// Makes a record named Name (at most 64 characters kept) with its first requirement. With
// AddJob TRUE the record is filed in the live table: FAILURE with an empty EMsg when the name
// is taken (a live job's key or destination-RM id, or a completed job's name) or filing
// fails; FAILURE with "system job limit reached (%d)\n" when the live table already holds
// KSched.M[kxoJob] jobs (the first refused name is kept in KSched.OFOID[kxoJob]). With AddJob
// FALSE the record is not filed and belongs to the caller. FAILURE for a null JP or an empty
// name (EMsg empty); FAILURE with "invalid job id '%s' - ..." for a name longer than
// KMAX_NAME characters or holding a blank, "/" or a byte that is not printable ASCII (the
// name is shown cut to 64 characters, such bytes as "?"), in either mode. EMsg (may be null)
// holds at least 1024 bytes; emptied on entry. On
// SUCCESS *JP is the record: borrowed from the table (AddJob TRUE) until KJobRemove.
int KJobCreate(const char *Name, kbool_t AddJob, kjob_t **JP, char *EMsg);

// Gives J the id NewName and re-files it (unless temporary). SUCCESS, nothing changed, when
// NewName is J's name. FAILURE, nothing changed, for a null J or name, an empty name, a name
// longer than KMAX_NAME characters, a name another live job holds (its key or destination-RM
// id) and a name the live table refuses. A completed job of that name only logs a WARN line.
int KJobRename(kjob_t *J, const char *NewName);

// Rebuilds J's effective Flags from SpecFlags, SysFlags and the job flags of its credentials
// and QoS (the default user's and QoS's where J lacks its own), takes a credential's required
// reservation into ReqRID when J has none, applies the QoS's preemption, run-now,
// dedicated-node and co-allocation rules, mirrors PREEMPTEE, BACKFILL, INTERACTIVE and
// FSVIOLATION (and the mapped node features and generic resources) as job attributes, and
// drops IGNPOLICIES, IGNIDLEJOBRSV and IGNNODEPOLICIES unless the QoS grants them. FAILURE
// for a null J.
int KJobUpdateFlags(kjob_t *J);

// Releases what J holds outside its record: its entries on the job maps of the nodes of its
// requirements' node lists (KJobRemoveFromNL; not for a temporary record, nor for an unfiled
// one whose name a live job holds), its destination-RM id entry (unless temporary), holds,
// block records, block messages and reasons, its fairshare-tree array. N.B. the nodes of
// those lists must still exist. SUCCESS; FAILURE for a null J.
int KJobCleanup(kjob_t *J);

// Frees *JP and everything it owns, after taking it out of the tables where it is filed
// (only entries holding this record are erased). A record that was filed in the live or
// completed table also loses its spool file (KJobRemoveCP), except once KSched.Shutdown is
// set; the block records go with the record. A temporary record (kjifTemporaryJob) is
// only emptied: the record and *JP stay with its maker. Otherwise the name is emptied, the
// record deleted and *JP null. SUCCESS; FAILURE when JP or *JP is null.
int KJobDestroy(kjob_t **JP);


// Clean-up then destruction of a live job. FAILURE with KWM_INVALID_ARG_VALUE for a null JP,
// null *JP or the value 1, with KWM_JOB_PREVIOUSLY_REMOVED for a record that is not valid
// (never read: see KJobPtrIsValid); *JP is then unchanged. SUCCESS with *JP null.
int KJobRemove(kjob_t **JP);

// Registers the job library with the lower libraries (include/KJobDir.h). Start-up, tests.
void KJobRegister();
