// The job tables: live jobs (KJobHT), completed jobs (KCJobHT) and live jobs by their
// destination resource manager's id (KJobDRMJIDHT); the validity test of a job pointer.
// The tables hold pointers: a record belongs to the table it is filed in and is freed only
// by KJobRemove or KJobDestroy (include/KJobLife.h). Main thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <vector>

#include <string>
#include <unordered_map>

#include "kuvo-base.h"

struct job_iter;
struct kjob_t;

// A hash map from a job name (exact, case-sensitive) to a job record.
typedef std::unordered_map<std::string, kjob_t *> JobTable;

extern JobTable KJobHT;       // live jobs by name
extern JobTable KCJobHT;      // completed jobs by name
extern JobTable KJobDRMJIDHT; // live jobs by destination resource-manager id

// Erases entry It of T, first moving every open walk that stands on it to the next valid
// entry. Every erasure from a job table goes through here. Main thread.
void KJobTableErase(JobTable &T, JobTable::iterator It);

// TRUE when J is a record made by KJobCreate and not yet destroyed whose name begins with a
// printable character. Never reads a destroyed record: records are known by address from
// creation to destruction. FALSE for null, the value 1, records made any other way, and
// destroyed records (also when their memory is in use again by something else).
kbool_t KJobPtrIsValid(const kjob_t *J);
// Starts loading what KJobPtrIsValid(J) reads first, for a walk a few places ahead. Reads
// nothing of J: any address will do.
void KJobPtrIsValidPrefetch(const kjob_t *J);
// Starts loading what the scheduling walks read through a valid job's pointers (its flag
// sets' storage, its first requirement, its first template node), together: the loads then
// overlap instead of following one another. J must be valid (KJobPtrIsValid).
void KJobPrefetchOwned(const kjob_t *J);

// Records J as made by KJobCreate (KJobTrack), or as destroyed (KJobForget). Job library only.
// KJobForget also erases every live-table entry that still holds J (one filed under a name
// the record no longer carries), so the live table never holds a destroyed record.
void KJobTrack(const kjob_t *J);
void KJobForget(const kjob_t *J);
// Slots of the set of records KJobTrack noted: it grows while more than half full and shrinks
// again (to at most a quarter full, never below 1,024 slots) once less than an eighth is used.
size_t KJobKnownSlots();

// TRUE when the live table holds J (kjob_t::LiveFiled, kept by the table: insertion counts
// an entry, erasure uncounts it; a job moved to the completed table keeps its address and
// name but is no longer filed here). Reads the record: only for a record known to be alive.
kbool_t KJobIsFiledLive(const kjob_t *J);

// For a record taken from a live-table entry (alive while filed, see KJobForget): the answer
// of KJobPtrIsValid, without its search of the known records while every live entry holds a
// record made by KJobCreate (walks of the live table test their entries the same way).
kbool_t KJobLiveEntryIsValid(const kjob_t *J);

// Counts erasures from the live table since the process started: while it stands still, every
// record seen filed there is still filed and alive.
unsigned long KJobTableLeaves();

// Registers Fn (each once; at most sixteen, one more stops the process) to be called as an
// entry of the live table is erased, before the erasure: Key is the entry's name, J its
// record, still whole. Fn must not change the job tables. Main thread.
typedef void (*kjobleavefn_t)(const char *Key, kjob_t *J);
void KJobTableOnLeave(kjobleavefn_t Fn);

// Entries of the live and the completed table.
int KJobTableSize();
int KCJobTableSize();

// Position Iter at the first entry of the live (completed) table, or the end when it is
// empty. Always SUCCESS (also for a null Iter, which stays untouched).
int KJobIterInit(job_iter *Iter);
int KCJobIterInit(job_iter *Iter);

// Hands back in *JP the job at Iter (without a validity test) and moves Iter to the next
// entry whose job is valid. FAILURE, *JP null, for a null JP or Iter, an empty table or an
// iterator at the end. Removing any job during the walk is safe: the tables move a walk off
// an entry they erase (KJobTableErase). The walk follows the table's own order; while the
// table only loses entries it steps along an array of the entries in that order, made at the
// walk's start (again only when the table changed since). N.B. a change made to a table
// other than through these functions is seen by the table's size and bucket count alone.
int KJobTableIterate(job_iter *Iter, kjob_t **JP);
int KCJobTableIterate(job_iter *Iter, kjob_t **JP);

// A look ahead of the live-table walk Iter, for hints only (reads started early): the job
// filed Dist places past the entry Iter hands back next (Dist 0: that entry), counting the
// places of entries erased since the walk's order was made. Null when the place is such an
// entry or past the end, or when the walk does not follow an order (the table changed
// otherwise, or another walk of this thread moved since). Moves nothing and makes no
// validity test: the caller tests the job before it reads the record. Main thread.
kjob_t *KJobTablePeek(const job_iter *Iter, size_t Dist);

// The job filed under exactly Name in *JP (may be null). FAILURE for an empty name or an
// absent key.
int KJobTableFind(const char *Name, kjob_t **JP);
int KCJobTableFind(const char *Name, kjob_t **JP);

// Files J under Name in the live table. FAILURE for an empty name or a null J; FAILURE with
// a WARN line when a different record holds the name (the table keeps it; the caller keeps
// J) or when J was already filed under it.
int KJobTableInsert(const char *Name, kjob_t *J);

// Files J under Name in the completed table. FAILURE for an empty name or a null J, and
// when a different record already holds the name (that entry stays): the job was not filed.
// SUCCESS when J is filed under Name, also when it already was.
int KCJobTableInsert(const char *Name, kjob_t *J);

// Erases the entry filed under exactly Name; the record is not touched. FAILURE for an empty
// name or an absent key.
int KJobTableRemove(const char *Name);
int KCJobTableRemove(const char *Name);

// The destination-RM id map: insert (an id already present keeps its entry: FAILURE), find
// and remove, with the same argument rules as the live table.
int KJobDRMJIDTableInsert(const char *ID, kjob_t *J);
int KJobDRMJIDTableFind(const char *ID, kjob_t **JP);
int KJobDRMJIDTableRemove(const char *ID);

// Names filed in the live or destination-RM id table, counted from the start (never going
// back, also across KJobTablesReset): a caller that found no job under a name can tell later,
// from the names filed since, that looking again would still find none. Main thread.
uint64_t KJobTableFilings();
// Adds to Out the hash (std::hash of the text) of each name filed after the first Since
// filings. false, Out as it was, when the names filed since then are no longer all kept
// (the log keeps the latest KJOB_FILING_LOG, and none from before a KJobTablesReset).
#define KJOB_FILING_LOG 65536
bool KJobTableFiledSince(uint64_t Since, std::vector<uint64_t> &Out);

// Gives back the bucket arrays of the three tables (live, completed, destination-RM ids) that
// grew for many more entries than they now hold: a table whose buckets number more than four
// times its entries, and at least KJOB_TABLE_SHRINK_MIN, is rehashed for its entries (an
// unordered map never shrinks of itself; with 10,000 jobs each array is some 80 KB, kept
// after a purge and pinning its pages of the heap). Every entry stays filed under its name;
// walks made afterwards follow the new order. Returns the tables rehashed. N.B. Main thread,
// and not while a walk of the tables is open (a walk's next step would follow the new order
// and could see an entry twice or miss one): call it between passes (a trim, KUMemOnTrim).
#define KJOB_TABLE_SHRINK_MIN 1024
int KJobTablesShrink();

// Removes every live job (KJobRemove); stops at a removal that does not shrink the table,
// then clears it (records left by a failed removal are not freed). SUCCESS.
int KJobFreeTable();

// Destroys every completed job (KJobDestroy, no clean-up of outside ties), then clears the
// table. SUCCESS.
int KCJobFreeTable();

// Erases from the completed (DoCompleted TRUE) or live table the entry whose value is J,
// whatever its key. FAILURE when no entry holds J.
int KJobForceContainerErase(unsigned char DoCompleted, const kjob_t *J);

// Logs at TRACE1 the number and names of the live jobs.
void KJobInventory();

// Destroys every job of the three tables and empties them (tests).
void KJobTablesReset();

// Tests: whether a walk's step starts from the place the last step kept or from the array
// of the table's entries (on unless turned off) instead of looking the entry up by name;
// either way the walk hands back the same jobs.
void KJobTableWalkPlaceMemo(bool On);
