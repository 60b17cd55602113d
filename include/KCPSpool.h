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
// followed. (With the spool writer a job's first record, with no old one to keep, is made
// at its name exclusively instead: a crash while it is written leaves no record or a cut
// one, which loads as no job, as no file would.)
//
// Group commits: while the spool writer runs (KCPSpoolWriterStart, the server), a job's
// first record is written in place at once (the file made exclusively and written, so it
// survives a crash of the server the moment the call returns; with no old record to keep it
// needs no temporary file) and synced by the writer with its next batch; a later record is
// handed to the writer's threads instead, and so is a first record that need not be in place
// at once (KCPPopulateJobCPFileLater). A submission whose reply waits for the writer's batch
// (kcpspoolheld_t) hands even its jobs' first records over: the batch makes each at its name
// exclusively with any later record of the job handed over before it, one sync of the file
// and one of the directory, and the reply goes once that batch has ended. The writer knows
// which files hold a record (it wrote or was handed them, the loader read them) and looks for
// a file only when it does not know of one. A writer lane takes every record handed over
// meanwhile as one batch. A batch whose files are all in one directory appends each record
// and removal to that directory's log (".spool-log") and syncs the log once: that one sync
// makes the batch durable. Its removals are then made without syncs of their own (a removed
// record becomes a spare, whose inode a later file takes), and its records stay with the
// writer, held in the log: a later batch of nothing else writes them into their files without
// syncs (a first record through a spare file renamed to its name), at once when someone reads
// the file (KCPSpoolSettle), flushes the writer, the log is past its size or the writer stops.
// So no file is made or renamed between a submission and its reply, and a record replaced
// meanwhile is never written. The log is emptied once past a size and every record it holds is
// in its file, after one sync of the file system, and removed at the stop; one left by
// a crash is replayed (KCPSpoolRecover) before the directory is loaded or written. A batch
// across directories, or where no log can be kept: temporary files, one sync (of the file
// system for a larger batch, of each file for a small one), renames, one sync of the
// directory. The
// same file written twice before its batch starts is written once, with the later record.
// Two lanes write batches at the same time: what is handed over while one lane syncs goes
// out on the other at once. A later record's temporary file is exchanged with the old file
// (one atomic step, as a rename over it) where the old one is the server's own regular file
// with one name and the file system can: the old record then stays behind as a spare file of
// the writer, ".spool-spare.<lane>.<slot>" (at most 1,024 a lane), written over as the
// temporary file of a later record, so that a rewrite neither makes nor frees an inode; a
// removed record becomes a spare too, so a new job's first file reuses a removed job's inode
// instead of a new one; the server also has a lane with nothing else to do keep empty spares
// ready (KCPSpoolWriterPrepare), so a burst of new jobs makes no inode either. A spare is no
// ".cp" name, so it is never loaded; the stop removes them all, and a run after a crash takes
// up those left. Only one batch at a time renames or removes a given file, so the
// last record handed over is the one left; a first record being synced in place does not
// hold back its job's next record.
// KCPGetCPFileName waits until the file holds the last record handed over, so a reader
// never sees an older record and a removal is never overtaken by a write. The submit
// journal flushes the writer (KCPSpoolFlush) before it drops lines, so an acknowledged
// submission is on disk in the journal or in its job's spool file at every moment.
//
// Main thread only (the writer's functions may be called from any thread).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kuvo.h"

// Writes the spool file name of J into OBuf (OBufSize bytes with the terminator). FAILURE
// for a null J or OBuf, an empty KSched.CheckpointDir, a checkpoint name that is not a safe
// file name, or a name that does not fit (OBuf is then empty). Waits for a write of that
// file still with the spool writer.
int KCPGetCPFileName(const kjob_t *J, char *OBuf, int OBufSize);

// Removes the spool file of J (through the spool writer while it runs, after any write of
// the file handed over before). FAILURE only when J has no valid spool file name.
int KCPRemoveCPFile(const kjob_t *J);

// Writes the spool file of J with payload CPData (logged as KWM_STORING_CHECKPOINT_INFO).
// The record replaces an old one through a synced temporary file that is renamed over the
// spool file (see "Group commits" for the spool writer); UseTmpFile is kept for callers and
// changes nothing. FAILURE for a null J or CPData,
// no valid file name, or a failed write; the old file is then as it was.
int KCPPopulateJobCPFile(kjob_t *J, const char *CPData, unsigned char UseTmpFile);

// As KCPPopulateJobCPFile, for a record that need not be on disk when the call returns (the
// job's resource manager holds the job and reports it again after a crash): while the spool
// writer runs even a job's first record only joins the writer's next group commit. The same
// file, mode and bytes; without the writer written at once as KCPPopulateJobCPFile does.
int KCPPopulateJobCPFileLater(kjob_t *J, const char *CPData);

// As KCPPopulateJobCPFile, for a job's first record that no one waits for and a crash may
// lose (a simulated job, which its trace gives again): while the spool writer runs the
// record is held back (KCPSpoolWriterCreate) until the writer is next released
// (KCPSpoolWriterRelease, or anyone who waits for it), so that the job's later records
// handed over meanwhile replace it and the file is written once, with the last of them.
// The same file, mode and bytes; without the writer written at once.
// N.B. Until then the file may not exist.
int KCPPopulateJobCPFileHeld(kjob_t *J, const char *CPData);

// While a kcpspoolheld_t lives on a thread (the outermost one counts), a job's first record
// written there through KCPPopulateJobCPFile does not go in place at once: it is handed to
// the spool writer (KCPSpoolWriterCreate) with the records written after it, for a caller
// that holds its reply until the writer has synced them. The caller calls Held() once its
// reply waits for a mark (KCPSpoolWriterMark) taken after the last record. Ending the scope
// lets the writer take them; when Held() was not called, the first records still pending are
// first made in place at once, as without the scope. Nothing changes while the writer does
// not run.
class kcpspoolheld_t {
 public:
  kcpspoolheld_t();
  ~kcpspoolheld_t();
  kcpspoolheld_t(const kcpspoolheld_t &) = delete;
  kcpspoolheld_t &operator=(const kcpspoolheld_t &) = delete;
  void Held() { IsHeld = true; }
  // Whether this scope is the one that hands first records over.
  bool Active() const { return Outer; }
  // The spool file FileName got a first record through the writer (KCPSpool only).
  static void NoteCreate(const char *FileName);
  // Whether first records written on this thread go to the writer now.
  static bool InScope();

 private:
  bool Outer = false;
  bool IsHeld = false;
  std::vector<std::string> Names; // files handed over through KCPSpoolWriterCreate
};

// While a kcpspoolburst_t lives on a thread (nested ones count as one), the records that
// thread hands to the spool writer wake no writer lane (a lane at work still takes them); the
// end of the outermost one wakes a lane when any was handed over meanwhile. A burst of records
// (those of one scheduling pass: the jobs it makes from the internal queue, starts and ends)
// then goes out as one batch instead of a batch each: the same files and bytes. Whatever waits there for the writer to end its work (KCPSpoolFlush,
// KCPSpoolSettle, on any thread) wakes a lane first.
class kcpspoolburst_t {
 public:
  kcpspoolburst_t();
  ~kcpspoolburst_t();
  kcpspoolburst_t(const kcpspoolburst_t &) = delete;
  kcpspoolburst_t &operator=(const kcpspoolburst_t &) = delete;
};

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

// -- the spool writer (KCPSpoolWriter.cpp)

// Replays the spool log an earlier run of the writer left in directory Dir (".spool-log": the
// records and removals of batches whose files may not all be on disk yet): each file it names
// gets the last record or removal the log gives it, one sync of the file system puts them on
// disk, and the log is removed. Entries
// after the first one cut by a crash are not replayed (no batch after it was acknowledged).
// SUCCESS when there is no log, or the log is one this run's writer keeps; FAILURE when a log
// there cannot be read (not a state file of the server) or replayed whole: it is left in place.
int KCPSpoolRecover(const char *Dir);

// Starts the writer's thread (SUCCESS when it runs already). FAILURE when no thread could
// be started: spool files are then written at once, as before.
int KCPSpoolWriterStart();
// Writes what is handed over, then ends the thread (a write that keeps failing is given up
// then, logged). FAILURE when something handed over could not be written.
int KCPSpoolWriterStop();
bool KCPSpoolWriterIsRunning();
// Keeps Count empty spare files ready in directory Dir (at most half the directory's spare
// slots) for this run of the writer: a lane with nothing else to do makes them, and makes
// them again once fewer than half are left (at once, even during a kcpspoolburst_t, once a
// first record leaves fewer than a quarter), so that jobs' first records written there take
// a spare's inode instead of making one. None is synced (a spare holds nothing a crash could
// lose); the stop removes them as every spare. FAILURE for a null or empty Dir or a negative
// Count; Count 0 makes no more.
int KCPSpoolWriterPrepare(const char *Dir, int Count);
// Whether the spares kept ready in directory Dir (KCPSpoolWriterPrepare) are being made or are
// due to be made: a lane makes them now, or will once it has nothing else to do (tests: the
// level the pool settles at once that is over).
bool KCPSpoolWriterPoolFilling(const char *Dir);
// The spares the server keeps ready in its checkpoint directory.
constexpr int KCP_SPOOL_POOL = 512;
// Hands the whole record Record of spool file FileName (or its removal) to the writer.
// FAILURE when the writer does not run (nothing is done then).
int KCPSpoolWriterPut(const char *FileName, std::string &&Record);
// A removal of a file the writer knows nothing of (none of the above) is tried at once on the
// caller's thread: when nothing is there, nothing is handed over.
int KCPSpoolWriterRemove(const char *FileName);
// Hands the whole record Record of spool file FileName to the writer when the writer knows
// the file holds a record, or when Later is set; otherwise writes it in place at once (made
// exclusively, mode 0600, not through a link, while no batch holds the name) and has the
// writer sync it with its next batch, and when a file is found there after all hands the
// record over instead. Record is moved from on SUCCESS (it may then hold an empty buffer of
// an earlier record, for the caller's next one). FAILURE when the writer does not run or the
// file cannot be made or written (nothing is left of it; Record as it was).
// N.B. A file removed behind the writer's back still counts as holding a record: its next
// record is then handed over, not written in place (the same file once that batch ends).
int KCPSpoolWriterSave(const char *FileName, std::string &Record, bool Later);
// Hands the whole record Record of spool file FileName to the writer for a caller that holds
// what tells of the record (a submission's reply) until the writer's batch has ended
// (KCPSpoolWriterAfter with a mark taken after the call): nothing is written on the caller's
// thread. When the writer does not know the file to hold a record, the batch makes the file at
// its name exclusively (mode 0600, not through a link; no old record to keep, so no temporary
// file), syncs it and its directory once; a file found there then is replaced through a
// temporary file as by a later record. Such a first record waits for KCPSpoolWriterRelease (or
// for anyone who waits for the writer: KCPSpoolFlush, KCPSpoolSettle, the stop), so that a later
// record of the same file handed over meanwhile replaces it and both are written once. Record
// is moved from on SUCCESS (it may then hold an empty buffer of an earlier record, for the
// caller's next one); FAILURE when the writer does not run (Record as it was).
// N.B. Until that batch has run the file may not exist: a crash before it loses the record.
int KCPSpoolWriterCreate(const char *FileName, std::string &Record);
// Lets the writer take the first records KCPSpoolWriterCreate held back.
void KCPSpoolWriterRelease();
// Makes a first record handed over by KCPSpoolWriterCreate for FileName and still pending
// in place at once (as KCPSpoolWriterSave would have), to be synced with the next batch; waits
// while a batch works on the file. SUCCESS also when nothing of the kind is pending (made
// already, removed, never handed over); FAILURE when the writer does not run or the file cannot
// be made here (the batch then tries).
int KCPSpoolWriterPlaceNow(const char *FileName);
// Tells the writer that spool file FileName holds a record (HasRecord: the loader read it, a
// write without the writer made it) or none (removed without the writer: a record of it the
// writer still holds goes, and the directory's log notes the removal, so that a replay after
// a crash does not bring back a record logged before).
void KCPSpoolNoteFile(const char *FileName, bool HasRecord);
// Whether spool file FileName may exist, answered from memory where it can be: false only
// while the writer runs for the directory the jobs were last loaded from (listed then) and
// FileName is a file of it that was not listed and the writer does not know; true otherwise
// (look on disk). Main thread.
bool KCPSpoolFileMayExist(const char *FileName);
// Forgets the load's listing of the checkpoint directory (tests; the next load lists again).
void KCPSpoolForgetListing();
// Whether the writer knows spool file FileName to hold a record (tests).
bool KCPSpoolWriterKnows(const char *FileName);
// Forgets every file the writer knows (tests: their directories go between tests).
void KCPSpoolForgetFiles();
// Writes file FileName in place with Write (run while no batch holds the name) and has the
// writer sync it with its next batch instead of anything pending for it. FAILURE when the
// writer does not run or Write fails.
// N.B. The directory's log gets no entry of what Write wrote: a removal of the file logged
// before it would undo it in a replay after a crash. Used for files the log never named.
int KCPSpoolWriterPlace(const char *FileName, const std::function<int()> &Write);
// Sets the process's file-creation mask to Mask (as umask()) and records it: while the mask
// leaves the owner's read and write bits, the writer's files, made with mode 0600, need no
// chmod. The writer reads the mask once when it starts.
// N.B. Change the mask of a server whose writer runs through here only: umask() called
// directly is not seen, and a mask taking an owner bit away would then leave a file without it.
void KCPSpoolSetUMask(unsigned int Mask);
// In simulation mode (KSched.Mode ksmSim when the operation is handed over) the writer
// writes, renames and removes as always but syncs nothing: a simulated run is reproduced
// from its trace. The number of syncs the writer has made since the process started (files,
// file systems, directories).
unsigned long KCPSpoolWriterSyncCount();
// The batches the writer has written that were to be synced (not in simulation mode) since the
// process started (tests: a batch in one directory with a log syncs once).
unsigned long KCPSpoolWriterBatchCount();
// The number of times a caller handing work over has woken a writer lane since the process
// started (tests). Work held back (a first record, or a later record joining one) wakes no
// lane until the writer is released; a release wakes one.
unsigned long KCPSpoolWriterWakeCount();
// CPU time the writer's thread has used since it started, in ns (benchmarks); 0 when the
// writer does not run.
long KCPSpoolWriterCPUTime();
// The number of operations handed over so far: a mark that covers each of them.
unsigned long KCPSpoolWriterMark();
// Whether every operation up to Mark has ended (as KCPSpoolWriterAfter counts them); true
// when the writer does not run.
bool KCPSpoolWriterEnded(unsigned long Mark);
// Runs Fn once every operation up to Mark has ended (its batch synced, renamed and its
// directories synced; an operation replaced while pending ends with the one that replaced
// it; a failed write is tried again later and does not hold Fn back):
// on the writer's thread then, or at once on the caller's when that batch has ended already
// or the writer does not run. The caller never waits for a sync. At the writer's stop every
// waiting Fn runs after the last batch.
void KCPSpoolWriterAfter(unsigned long Mark, std::function<void()> &&Fn);
// Tests: Seam (empty: none) runs on the writer's thread after a batch's files are written and
// before their sync.
void KCPSpoolWriterSetSyncSeam(std::function<void()> Seam);
// Waits until the batch holding everything handed over before the call has ended, and the
// records handed over before it are in their files. FAILURE when a write of the last batch
// failed: that record is not on disk yet (it is tried again each second). SUCCESS at once when
// the writer does not run.
int KCPSpoolFlush();
// Waits until spool file FileName holds the last record handed over for it (returns at
// once when none is pending).
void KCPSpoolSettle(const char *FileName);
