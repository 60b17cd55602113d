// Job checkpoint records: which jobs are written to their spool file at each checkpoint pass,
// the record's payload (the job's XML), the checkpoint name that names the file, the readers
// that apply a record to a live job or file a completed job from it, and the removal of the
// file. The spool file itself ("<checkpoint dir>/<name>.cp", one line "%-9s %20s %9ld %s")
// is written by the checkpoint service (include/KCPSpool.h): always through a synced
// temporary file renamed over the old one.
//
// Safety: a checkpoint name (a job name or a resource manager's job id) that holds "/",
// "..", a control character or begins with "-" never becomes a file name: such a job is not
// written and has no file to remove.
//
// Main thread only.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kjckpt_t;
struct kjob_t;
struct krm_t;

// TRUE when J is to be written at the checkpoint pass: never without a user; always an array
// master; never a virtual-machine mapping job that was not made persistent; always a job
// whose record is its only full copy (KJobCPIsOnlyCopy); a job whose effective queue time is
// positive and was exceeded by more than 30 seconds; otherwise every state but Idle, Hold,
// NONE and NotQueued.
kbool_t KJobShouldCheckpoint(const kjob_t *J);

// TRUE when J's spool record is the only full copy of the job: it went to a native resource
// manager, whose workload query reports a job's state, user and times but not its holds,
// working directory, script, name or other submission data, and it has not finished. Such a
// job keeps its record from its migration on (outside simulation), so that a restart applies
// it to the job the manager reports.
kbool_t KJobCPIsOnlyCopy(const kjob_t *J);

// TRUE when resource manager R keeps no copy of its jobs' submission data (a native manager,
// outside simulation): the jobs it runs keep their spool records.
kbool_t KJobCPManagerKeepsNoData(const krm_t *R);

// The checkpoint payload of J (its XML in checkpoint form) into Out (cleared first). The
// job's lapsed messages are purged first. Without the allocated node and host lists, and for
// finished jobs without the submit script and task map. FAILURE, Out empty, for a null J, a
// failed conversion, or (outside high-throughput mode) a payload with a non-printable
// character.
int KJobToCPString(kjob_t *J, std::string &Out);

// The number of payloads KJobToCPString has built since the process started (tests and
// benchmarks: how many record texts a job costs).
unsigned long KJobCPBuildCount();

// Writes J's spool file. FAILURE (logged as KWM_CANNOT_CREATE_CHECKPOINT_FILE_ENTRY) when
// the payload cannot be built or the file not written (an unsafe checkpoint name included);
// the old file is then as it was. While the spool writer runs, a record whose payload,
// checkpoint name and directory are those J's last record was handed over with is not handed
// over again (SUCCESS): the file holds it, or the writer does and retries it, until
// KJobRemoveCP; one older than half of KCP.CPExpirationTime is written again.
int KJobWriteCPToFile(kjob_t *J);

// Forgets which records were handed over (tests, whose spool directories go between them).
void KJobSpoolForgetWritten();

// While a kjobcplater_t for J lives (the innermost one counts), J's records written through
// KJobWriteCPToFile are held back by the spool writer until it is next released
// (KCPPopulateJobCPFileHeld): for a job no one has heard of yet that a crash may lose, such
// as a simulated job taken from its trace, which the trace gives again. A later record of
// the job replaces a held one, so the file is written once. The same file and bytes. Main
// thread.
class kjobcplater_t {
 public:
  explicit kjobcplater_t(const kjob_t *J);
  ~kjobcplater_t();
  kjobcplater_t(const kjobcplater_t &) = delete;
  kjobcplater_t &operator=(const kjobcplater_t &) = delete;

 private:
  const kjob_t *Prev; // the job of the scope around this one; null = none
};

// While a kjobcpnext_t for J lives (an inner one of the same job adds nothing),
// KJobWriteCPToFile(J) builds and writes nothing but notes that J's record is due (SUCCESS);
// KJobRemoveCP(J) drops a due record, as the removal would have followed the write. The
// scope's end writes a due record once, with what J is then, unless J was destroyed meanwhile.
// For a step that would rewrite a job's record several times in a row (a start that moves the
// job off the internal queue to the manager that runs it, and then records the start): the
// text is built once. Leave(W) ends the deferral early, for a caller that writes W's record
// itself at once: a due record of W is left to that write, one of another job (the scope's
// job was replaced by W) is written now. Scopes end, or are left, innermost first. Main thread.
class kjobcpnext_t {
 public:
  explicit kjobcpnext_t(kjob_t *J);
  ~kjobcpnext_t();
  kjobcpnext_t(const kjobcpnext_t &) = delete;
  kjobcpnext_t &operator=(const kjobcpnext_t &) = delete;
  void Leave(const kjob_t *W);

 private:
  void Pop(const kjob_t *Kept);
  bool Live = false; // this scope holds the innermost entry (an inner one of its job adds none)
};

// A job record being destroyed: a kjobcpnext_t of J writes nothing at its end (job library).
void KJobCPNextForget(const kjob_t *J);

// While a kjobcpowed_t lives (a submission request on the main thread; an inner one adds
// nothing), a job just made by a submission may owe its first record instead of building it
// (KJobOweCP), when the request rewrites it anyway as it places the job: the record is then
// built once. KJobWriteCPToFile (on SUCCESS), KJobRemoveCP and KJobRemoveLeftoverCP settle what
// J owes; KJobPayCP writes a record still owed. The scope's end forgets what is still owed.
// N.B. A job that owes its record has none on disk: pay before the job is acknowledged.
class kjobcpowed_t {
 public:
  kjobcpowed_t();
  ~kjobcpowed_t();
  kjobcpowed_t(const kjobcpowed_t &) = delete;
  kjobcpowed_t &operator=(const kjobcpowed_t &) = delete;

 private:
  bool Outer = false; // this scope opened the table (and empties it at its end)
};

// Notes that J owes its first record: true when a kjobcpowed_t lives and the spool writer
// runs (the record would be handed over, not written here); else false and nothing changes.
bool KJobOweCP(const kjob_t *J);
// Whether J owes its record (noted by KJobOweCP, not settled since).
bool KJobOwesCP(const kjob_t *J);
// Writes J's record when J owes it (KJobWriteCPToFile): SUCCESS when nothing is owed or the
// write succeeded; FAILURE when it failed (J then still owes it).
int KJobPayCP(kjob_t *J);
// Notes that J, which owes its first record (KJobOweCP), owes its first cache copy too: the
// request builds it whole once it placed the job (KJobPayCopy), so that neither the load nor
// the placement builds one before. True when noted; false, nothing noted, when J owes no record.
bool KJobOweCopy(const kjob_t *J);
// Whether J (this record under this name) owes its first cache copy, not built since.
bool KJobOwesCopy(const kjob_t *J);
// Builds J's whole cache copy (KJobTransition) when J owes it, and settles the debt.
void KJobPayCopy(kjob_t *J);

// Applies checkpoint line Line to J (null: the live job the line names). SUCCESS without
// change for a stale line (older than the checkpoint expiration time) or a job no longer
// known. FAILURE for a null or malformed line, a line without "<" or a payload that does not
// parse or apply.
int KJobLoadCP(kjob_t *J, const char *Line);

// Files the completed job of checkpoint line Line in the completed-job table, with a master
// host from its node lists when it has none and its processor count recomputed. SUCCESS
// when it was filed. A stale line, or one that cannot be parsed, loaded or filed, leaves no
// record behind: FAILURE.
int KCJobLoadCP(const char *Line);

// J's checkpoint name into Dst (KMAX_NAME bytes, at most 63 characters): its Name, or, for a
// job whose destination resource manager is of the PBS type, its id there when set and
// different. FAILURE, Dst empty, for null arguments or a name that is not a safe file name.
int KJobGetCPName(const kjob_t *J, char *Dst);

// Removes J's spool file when J is valid and has a safe checkpoint name; a missing file is
// no error. Always SUCCESS.
int KJobRemoveCP(const kjob_t *J);

// As KJobRemoveCP for J, a job just made under a name whose record, if one is left, is an
// earlier job's: the file is looked for first and only removed when there. Always SUCCESS.
int KJobRemoveLeftoverCP(const kjob_t *J);

// Registers these functions with the checkpoint service (include/KCPJobDir.h). Start-up and
// tests; idempotent.
void KJobSpoolRegister();

// Frees the application checkpoint settings *CPP and clears the pointer. FAILURE for a null
// J or CPP.
int KJobCPDestroy(const kjob_t *J, kjckpt_t **CPP);
