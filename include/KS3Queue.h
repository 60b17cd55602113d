// The internal queue: the scheduler's own resource manager of type SSS. Every submitted job
// lands here first and stays until it migrates to the manager that runs it or ends. This
// unit is its driver (KS3LoadModule fills the SSS entry of KRMFunc), its local job table
// (the ids it holds, R->S3JobList), job submission, the per-poll workload query, the drain of
// the job-action queue and the preparation of peer-submitted documents. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct krm_t;
struct kxml_t;
struct krmfunc_t;

// Fills F with the internal queue's operations. FAILURE only for a null F.
int KS3LoadModule(krmfunc_t *F);

// -- the local job table

// Creates R's table unless it exists, sets FailIteration to -1 and adds the ids of JobList
// (may be null; separated by ", \t\n"), at most the job-table size plus one. FAILURE for a
// null R or when an add fails.
int KS3InitializeLocalQueue(krm_t *R, char *JobList);
// Adds JobID to R's table. FAILURE without R, a created table or an id.
int KS3AddLocalJob(krm_t *R, const char *JobID);
// Takes JobID out of R's table; SUCCESS also when it was absent. FAILURE without R or id.
int KS3RemoveLocalJob(krm_t *R, const char *JobID);
// TRUE when JobID is in R's table.
kbool_t KS3HasLocalJob(const krm_t *R, const char *JobID);
// Replaces OldID by NewID in local queue R's table when OldID is there; SUCCESS also when it
// was not. FAILURE unless all are given, R is a local queue and its table exists.
int KS3JobRename(krm_t *R, const char *OldID, const char *NewID);
// Frees R's table (tests; a released manager slot).
void KS3FreeLocalQueue(krm_t *R);
// Calls Fn(J, Arg) for the live job J behind each entry of R's table, in table order: the
// job a poll bound to the entry (no name lookup), or, for an entry not bound yet, the job the
// id finds (KJobFind). Entries that name no job are passed over. Fn changes neither R's table
// nor the job table. Nothing for a null R or Fn or a manager without a table.
void KS3ForEachLocalJob(const krm_t *R, void (*Fn)(const kjob_t *J, void *Arg), void *Arg);

// -- submission

// Turns job document Desc into a new job of local queue R. Flags (may be null): bits of
// KJobSubmitFlagsEnum. JobID: a requested id (a valid object name), or null or "" for a new
// one from R's counter. On SUCCESS *JP is the job (borrowed from the job table) and R's
// LastSubmissionTime is now; on FAILURE EMsg (may be null, 1024 bytes) says why and no job
// is left behind.
int KS3JobSubmit(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *Flags, char *JobID,
                 char *EMsg, KStatusCodeEnum *SC);

// While one lives on a thread (the innermost counts), KS3JobSubmit on that thread given a Desc
// equal to Text reads element E, which Text was written from, instead of parsing Text again.
// Both are borrowed and must stay unchanged while the scope lives.
class ks3parsed_t {
 public:
  ks3parsed_t(const char *Text, size_t Len, const kxml_t *E);
  ~ks3parsed_t();
  ks3parsed_t(const ks3parsed_t &) = delete;
  ks3parsed_t &operator=(const ks3parsed_t &) = delete;
  // The element of the innermost scope when its text is Desc; null otherwise.
  static const kxml_t *Find(const char *Desc);

 private:
  const char *Text;
  size_t Len;
  const kxml_t *E;
  const ks3parsed_t *Prev;
};

// The reservation transaction an extension string X (may be null) quotes as "TID", one
// separator and a decimal number: that number, or 0 for none, no number or one out of range.
// A submission quoting a transaction its owner may use takes the offer's host list, task
// count (one task per node entry, all processors of the node), duration and start time.
int KS3TransIDFromExtension(const char *X);

// SUCCESS when Owner may own a job that runs as User: they are the same, or Owner is a
// level-1 administrator of the scheduler-control service, or Owner's user record lists User
// (or ALL) as a user it may submit for. An owner without a user record has no proxy rights.
int KS3OwnerMayActFor(const char *Owner, const char *User);

// Prepares peer or client job element JE of Submitter: adds UserId when missing, refuses a
// duplicate system job id (EMsg, 1024 bytes) and maps credential names through R's object
// map (R may be null). FAILURE for a null JE or a duplicate.
int KS3JobPreSubmit(kxml_t *JE, const char *Submitter, krm_t *R, char *EMsg);

// -- per poll

// Applies document JE (may be null) to *JP, notes state changes and sets the completion time
// of an ended job. TaskList (may be null) is set to [-1]. FAILURE without job or R, or when
// an element fails.
int KS3JobUpdate(kxml_t *JE, kjob_t **JP, int *TaskList, krm_t *R);

// The internal queue's workload query: drains the job-action queue, refreshes, re-creates,
// ends and purges the jobs of R's table. *JCount (may be null) gets the jobs re-created.
// FAILURE only without R or for a manager that is not a local queue.
int KS3WorkloadQuery(krm_t *R, int *JCount, int *NCount, char *EMsg, KStatusCodeEnum *SC);

// Test and bench seam: whether the workload query's walk asks for the records of the jobs it
// reaches next ahead of time (on by default; results are the same either way).
void KS3WorkloadQueryHints(bool On);

// Takes every action off the job-action queue in order: submissions through the submission
// handler (a failure is mailed to the user and the cached placeholder dropped),
// cancellations through the queued-cancel handler; then clears the submit journal. SUCCESS.
int KS3ProcessSubmitQueue();
