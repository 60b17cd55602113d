// The checkpoint file and its writer: the record format, the rotation of the file with its
// ".tmp" and ".1" companions, the record writer, the carried-forward node and job lines and
// the trigger records. The state is KCP (kckpt_t, kuvo.h). Main thread only.
//
// A record is one line "%-9s %20s %9ld %s\n": kind name, object name, record time, payload.
// A complete file ends with the line "KUVOCHECKPOINTEND".
#pragma once

#include <cstdio>

#include "kuvo-sched.h"

// The end marker the writer puts last, and the older marker readers also accept.
#define KCP_END_MARKER "KUVOCHECKPOINTEND"
#define KCP_SUCCESS_MARKER "KUVOCHECKPOINTSUCCESS"

// Writes a whole checkpoint to CPFile (callers pass KCP.CPFileName) and rotates the files:
//  - the records go to CPFile".tmp" (mode 0600), which is written, flushed, fsync'ed and
//    closed, every step checked;
//  - when CPFile is a complete checkpoint holding records, a hard link to it (or, where links
//    are refused, a synced copy) is staged as CPFile".1.new"; a bootstrap or damaged CPFile
//    is not kept, so it never replaces a good ".1";
//  - the new file is renamed over CPFile, then the staged copy over CPFile".1", and the
//    directory is synced.
// A complete CPFile exists at every moment once one existed. On any error before the new
// file is in place, the temporary files are removed, CPFile and ".1" stay as they were and
// the result is FAILURE; a failure to move the staged copy or to sync the directory after
// that is also FAILURE (the new CPFile stays). In database mode the records become rows and
// stale rows are purged. Lines carried forward come from the text loaded at start-up
// (KCP.Buffer), else from the present CPFile when it is complete. Does not set
// KCP.LastCPTime: callers do that after SUCCESS.
int KCPCreate(const char *CPFile);

// Writes the checkpoint now (KCPCreate on KCP.CPFileName) and, in database mode, commits the
// main thread's open transaction so that the rows are durable, then opens a new one for the
// rest of the iteration. On SUCCESS KCP.LastCPTime is KSched.Time; without a checkpoint
// file (and no database) nothing is written and the result is SUCCESS. On FAILURE EMsg (may be
// null, KMAX_LINE bytes) says why, KCP.LastCPTime is 0 so that the next iteration tries
// again, and memory keeps every change. Main thread.
int KCPWriteNow(char *EMsg);

// Notes that saved state changed in memory (a reservation made, changed or released, a node's
// or a credential's saved attributes): the request that made the change calls KCPSaveNoted
// before its reply. Also asks the next iteration for a checkpoint (KCP.LastCPTime = 0), for
// changes no request answers for. Main thread.
void KCPNoteChange();

// When a change was noted since the last checkpoint write began, writes one now
// (KCPWriteNow): several changes of one request share the write. SUCCESS when nothing was
// noted or the write succeeded; FAILURE as KCPWriteNow. Main thread.
int KCPSaveNoted(char *EMsg);

// Writes one record of Kind for object OName with payload Buf, stamped with KSched.Time: in
// database mode as a row whose values the store binds as parameters (its result is
// ignored), otherwise as one line on cfp.
// FAILURE for a null OName or Buf, a null cfp in file mode, or a failed write (the error is
// also left on cfp for KCPCreate to see).
int KCPStoreObj(FILE *cfp, KCkptTypeEnum Kind, const char *OName, const char *Buf);

// Writes the trigger records of KTList. FAILURE when an XML element cannot be created.
int KCPWriteTList(const kckpt_t *CP);

// TRUE when Version is one of the comma-separated items of CP->SVersionList (whole items
// only: "40" is not supported by "400"); an empty Version counts as supported (a checkpoint
// with no version). FALSE for null arguments.
kbool_t KCPIsSupported(const kckpt_t *CP, const char *Version);

// TRUE when the database handles the records (KCP.UseDatabase and a real store handle).
kbool_t KCPUseDatabase();

// The age of a record written at RTime: KSched.Time - RTime, saturated at the ends of long,
// so that no time read from a file can overflow the subtraction.
long KCPRecordAge(long RTime);

// TRUE when a record written at RTime is older than KCP.CPExpirationTime (KCPRecordAge).
kbool_t KCPRecordIsStale(long RTime);

// The carried-forward lines of Kind (kcpNode or kcpJob): builds the carry buffer from
// CP->OBuffer (the previous text) at the first write that has one, then filters it again (age
// limits, objects the scheduler now saves itself) and, when lines remain, writes them to
// CP->fp followed by an empty line. Nothing in database mode or without an open file.
// SUCCESS; FAILURE for a null CP or another Kind.
int KCPWriteCarried(kckpt_t *CP, KCkptTypeEnum Kind);

// TRUE when the text Buf holds one of the end markers at the start of a line.
kbool_t KCPTextIsComplete(const char *Buf);

// Frees the buffers KCP owns (Buffer, OBuffer, carry buffers) and closes fp; the other
// fields keep their values. For shutdown and tests.
void KCPFreeBuffers();
