// Job spool checkpoint files: every job worth saving has a file "<checkpoint dir>/<name>.cp"
// (KSched.CheckpointDir; the name is the job's checkpoint name, KJobGetCPName) holding one
// checkpoint record line "%-9s %20s %9ld %s\n": the kind "JOB", the job's name, the time
// written and the job's checkpoint payload. The job model rewrites the file whenever the
// job changes in a way that matters and removes it when the job goes; at start-up every
// spool file is read back (KCPLoadAllSpoolCP).
//
// Safety: a checkpoint name that is empty, holds "/", "..", a control character or starts
// with "-" never becomes a file name. A spool file is always written to a temporary file of
// mode 0600 in the same directory, synced and renamed over the old one, so a crash leaves
// either the old or the new record, and a symbolic link at the name is replaced, not
// followed.
//
// Main thread only.
#pragma once

#include "kuvo.h"

// Writes the spool file name of J into OBuf (OBufSize bytes with the terminator). FAILURE
// for a null J or OBuf, an empty KSched.CheckpointDir, a checkpoint name that is not a safe
// file name, or a name that does not fit (OBuf is then empty).
int KCPGetCPFileName(const kjob_t *J, char *OBuf, int OBufSize);

// Writes the spool file of J with payload CPData (logged as KWM_STORING_CHECKPOINT_INFO).
// The record always goes through a synced temporary file that is renamed over the spool
// file; UseTmpFile is kept for callers and changes nothing. FAILURE for a null J or CPData,
// no valid file name, or a failed write; the old file is then as it was.
int KCPPopulateJobCPFile(kjob_t *J, const char *CPData, unsigned char UseTmpFile);

// Rebuilds the jobs of all spool files that no resource manager has reported: jobs in state
// Removed, Completed or Vacated go to the completed-job table, others to the internal queue;
// a file that does not give a valid job is logged and its half-built job removed. In
// database mode the names come from the SQL store instead of the directory. Entries whose
// name does not end in ".cp", is not a safe job name or is not a regular file are passed
// over, and so is a file KCPSpoolRecordIsOwn refuses (logged, left in place). FAILURE when the directory (or the store's list) cannot be read, nothing rebuilt.
int KCPLoadAllSpoolCP();

// Whether the spool file Path may be loaded as the job Name: a state file of the server
// (KFUOpenStateFile: regular, owned by the server's user, not writable by group or others)
// holding a "JOB" record whose name, and job id when it gives one, is Name. false with the
// reason in Why (may be null); the file is left as it is.
bool KCPSpoolRecordIsOwn(const char *Path, const char *Name, char *Why);
