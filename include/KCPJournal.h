// The submit journal: a thread-safe submission is answered with its job id before the main
// thread has made the job, so it is appended to the journal file (".ksub.cp.journal" in the
// checkpoint directory, mode 0600) until the job-action queue has been drained, and replayed
// at start-up. One line per submission: "%s %d %s\n" with the user, the job number and the
// job description as one line of XML.
//
// Switched on by ENABLECPJOURNAL (KCP.UseSubmitJournal); when it is off every operation but
// KCPSubmitJournalClose succeeds at once without touching the file.
//
// What the journal promises:
//  - A line is only removed once every submission that was in the job-action queue has been
//    drained: each truncation holds KSubJournal.Lock and finds the queue empty under it.
//    Producers put the action in the queue first and journal it afterwards, so an action the
//    truncation cannot see yet has its line written after the truncation. (The server does
//    both inside one critical section of the queue's mutex, so that the action cannot be
//    taken before its line is written; the journal never takes that mutex.)
//  - The lines found in the file when it was opened are kept until they have been replayed;
//    truncations asked for before the replay leave the file as it is.
//  - The replay submits each journalled job number once: a number whose job already exists
//    (live or completed; the job was made before the crash) or that appeared earlier in the
//    file is passed over.
//  - Every append is flushed and synced before it returns, unless the appending thread asked
//    for a deferred sync (KCPSubmitJournalDeferSync): then its reply waits in
//    KCPSubmitJournalSync, where appends made close together share one sync (group commit).
//    A failed append is cut off again, so a later line never joins a broken one. Line breaks inside the description are written
//    as character references, so a description can never start a line of its own.
//
// Threads: appends come from client pool threads; everything else runs on the main thread.
// KSubJournal.Lock is taken by every operation that touches the file or the count; the
// queue's emptiness is read without the queue's lock.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

struct kjob_action_t;

// Name of the journal file in the checkpoint directory.
#define KCP_JOURNAL_FILE ".ksub.cp.journal"

// The journal's state; one instance, KSubJournal. Fields after Lock are guarded by it.
struct ksubjournal_t {
  FILE *FP = nullptr;                  // owned: the journal, open "r+"; null while closed
  unsigned long JournalSize = 0;       // bytes in the file
  int OutstandingEntries = 0;          // appended submissions not yet counted off
  std::mutex Lock;                     // guards every field
  long LastClearTime = 0;              // epoch seconds of the last truncation; 0 after opening
  std::string FileName;                // the journal's path; "" while closed
  unsigned long ReplayEnd = 0;         // bytes at opening, still to replay; 0 = nothing left
  // While the spool writer runs: bytes whose submissions were all taken off the queue at
  // the last clear; they go at the next clear, once the writer has their jobs on disk.
  unsigned long DrainedSize = 0;
};

extern ksubjournal_t KSubJournal;

// Opens (creating it when absent, mode 0600) the journal; an open journal is closed first.
// An existing file keeps its lines for KCPSubmitJournalLoad. SUCCESS; FAILURE for a null
// name or when the file cannot be opened (KWM_CANNOT_OPEN_FILE_WARNING logged).
int KCPSubmitJournalOpen(const char *JournalFileName);

// Appends the line of submission J (its User, ID and Submit, the description as one line)
// and stores the line's offset in J->JournalID. Called right after J was queued. FAILURE for
// a null J, a journal that is not open, a user name that is empty or holds white space, or
// a failed write (the file is then as it was).
int KCPSubmitJournalAddEntry(const std::string &Submit, kjob_action_t *J);

// The calling thread's next append is flushed but not synced; KCPSubmitJournalSync, called
// by the same thread before it answers, waits for it to be on disk. Appends of several
// threads that wait together share one sync.
void KCPSubmitJournalDeferSync();

// Ends the calling thread's deferred sync: returns once its append (if it made one since
// KCPSubmitJournalDeferSync) is on disk, syncing the file itself for every append made so far
// unless another thread's sync already covers it. SUCCESS; FAILURE when the sync that covered
// the append failed (logged). Without a deferred append, SUCCESS at once.
int KCPSubmitJournalSync();

// Syncs made by KCPSubmitJournalSync since the last reset (tests).
long KCPSubmitJournalSyncs();

// Counts one handled submission off. When the count reaches 0 and the file holds more than
// 1,048,575 bytes or the last truncation is 120 seconds old, the journal is truncated (as
// KCPSubmitJournalClear). A count below 0 is logged as an alert and left. SUCCESS. EntryID is
// not used: entries are counted, not located.
int KCPSubmitJournalRemoveEntry(unsigned long EntryID);

// Truncates the journal once the job-action queue has been drained. With submissions still
// queued, or lines still to replay, nothing is removed and the result is SUCCESS. FAILURE
// when the journal is not open or the truncation fails (KWM_CANNOT_TRUNCATE_FILE; the file
// and JournalSize stay as they were).
int KCPSubmitJournalClear();

// At shutdown: truncates as KCPSubmitJournalClear when no entry is outstanding, then closes
// the file. Lines of outstanding submissions stay for the next start. SUCCESS.
int KCPSubmitJournalClose();

// Replays the lines that were in the file when it was opened: each valid line becomes a
// submission in the job-action queue with its journalled number, user and description
// (a "SubmitTime" element with the present time is added to its "job" child), then the
// queue is processed. Malformed lines, and numbers already known, are passed over. SUCCESS.
int KCPSubmitJournalLoad();

// Closes the file and restores the fresh state (tests).
void KCPSubmitJournalReset();
