// The native workload query: job records of the workload-query output applied to the job
// table, and the settling of jobs the output stopped reporting.
#include "KNat.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "KCPSpool.h"
#include "KEvent.h"
#include "KJRMX.h"
#include "KJob.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobName.h"
#include "KJobProcess.h"
#include "KJobProlog.h"
#include "KJobQueue.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KVMDir.h"
#include "KWikiJobAttr.h"
#include "KWikiVM.h"
#include "KRMFunc.h"
#include "KRMJob.h"
#include "KRMJobLoad.h"
#include "KRMJobUpdate.h"
#include "KS3Queue.h"
#include "KSysAction.h"
#include "KUArray.h"
#include "KUHashSlots.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KWikiAVP.h"
#include "KWikiJob.h"
#include "KSimDir.h"
#include "KWikiRecord.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static bool __KNatWorkloadIsActive(KJobStateEnum S) { return S == kjsStarting || S == kjsRunning; }
static bool __KNatWorkloadIsDone(int S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}

// TRUE when the job filters of the scheduler (IGNOREJOBS, or only SpecJobs) let Name pass.
static bool __KNatWorkloadJobPasses(const char *Name)
{
  if (!KSched.SpecJobs.empty()) {
    for (const std::string &S : KSched.SpecJobs)
      if (strcasecmp(S.c_str(), Name) == 0)
        return true;
    return false;
  }
  for (const std::string &S : KSched.IgnoreJobs)
    if (strcasecmp(S.c_str(), Name) == 0)
      return false;
  return true;
}

// A job the manager reports without its task count (the native workload lines of idle jobs
// name none, and a job read back after a restart keeps only its requirement's index) keeps
// the count it has as its one form: start and reservation try a job's forms only, and a job
// without one would be deferred as if no resources existed at any time.
static void __KNatWorkloadOwnShape(kjob_t *J)
{
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    if (RQ->TaskRequestList[1] > 0 || RQ->TaskCount <= 0)
      continue;
    if (RQ->TaskRequestList[0] <= 0)
      RQ->TaskRequestList[0] = RQ->TaskCount;
    RQ->TaskRequestList[1] = RQ->TaskRequestList[0];
  }
}

static void __KNatWorkloadNote(krm_t *R, const char *Fmt, const char *A, const char *B)
{
  char Note[KMAX_LINE];
  snprintf(Note, sizeof(Note), Fmt, A, B);
  KMBAdd(&R->MB, Note, nullptr, kmbtNONE, 0, 0, nullptr);
}

// A job this manager reports that the start-up read back from its spool record before the
// manager's first report (its first queries failed or came late) was filed in the internal
// queue, though its record names this manager as where it went. It is this manager's job, as
// when the manager reports it first: off the internal queue's list (which would otherwise
// send it again), placed on this manager's nodes (the internal queue has none), and with its
// task count as its one form (its record keeps no list of forms). A defer for want of
// resources placed meanwhile (a job released before this report) judged the job without any
// form, which no search can place: it is lifted, with its count and its migration note. A
// defer the record gave back (placed before this start, judged with the job's forms) stays.
static void __KNatWorkloadAdopt(krm_t *R, kjob_t *J)
{
  krm_t *S = J->SubmitRM;
  if (S == nullptr || S == R || J->DestinationRM != R || !bmisset(&S->IFlags, krmifLocalQueue) ||
      KS3HasLocalJob(S, J->Name) == FALSE)
    return;
  KLOG(3, fNAT, klINFO, "job '%s' read back from its spool record is reported by rm '%s'\n",
       J->Name, R->Name);
  KS3RemoveLocalJob(S, J->Name);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    J->Req[I]->RMIndex = R->Index;
  __KNatWorkloadOwnShape(J);
  if (bmisset(&J->Hold, khDefer) == TRUE && J->HoldReason == khrNoResources &&
      static_cast<long>(J->HoldTime) >= KSched.StartTime) {
    KLOG(3, fNAT, klINFO, "job '%s' deferred before rm '%s' reported it is released\n",
         J->Name, R->Name);
    kbitmap_t Defer;
    bmset(&Defer, khDefer);
    KJobSetHoldAttr(J, &Defer, kUnset);
    if (J->DeferCount > 0)
      J->DeferCount--;
    if (J->MigrateBlockReason == kjneNoResource) {
      J->MigrateBlockReason = kjneNONE;
      KJobSetText(J, J->MigrateBlockMsg, nullptr);
    }
  }
}

// A live job's line as the last reports gave it, by the line's hash: the job it names, its
// state as read, and the print of what its attributes left on the job
// (KWikiJobAttrRepeatPrint) when applying them again changes nothing there. A few bytes per
// listed job, never the line: a line unchanged since is matched by its hash, its length and
// the job's name at its head.
struct __knatwllive_t {
  std::string Name;        // the job as the line names it (KJobGetName's short form)
  int Status = 0;          // the line's state
  uint32_t LineLen = 0;    // the line's length
  uint64_t Print = 0;      // the job's print right after the line's attributes
  unsigned long Seen = 0;  // the last report that listed the line
  // The job the live table held under exactly Name when the line was last applied, and the
  // table's count of erasures then (KJobTableLeaves): while that count stands still the
  // record is still filed there under Name, so the lookup would find it again.
  kjob_t *Job = nullptr;
  unsigned long Leaves = 0;
};

// By the line's hash (std::hash of its text).
using __knatwllivemap_t = KUHashSlots<__knatwllive_t>;

// What one live line gives the update: its attributes (read when first asked for) and, for a
// line known unchanged, what its last reading left.
struct __knatwlline_t {
  const krm_t *R;
  const std::string &Line;
  const __knatwllive_t *Known = nullptr; // the line's entry when it is unchanged
  uint64_t Print = 0;                    // set by the update: the entry's new print (0: none)
  bool Read = false;
  bool Unread = false; // set by the update: the line's attributes were left out
  // Set by the update: the job filed under exactly the line's name as it was applied, and
  // the live table's erasures counted before the lookup (null: not filed under that name).
  kjob_t *Job = nullptr;
  unsigned long Leaves = 0;
  std::string AttrBuf;

  __knatwlline_t(const krm_t *RM, const std::string &L) : R(RM), Line(L) {}
  const std::string &Attr();
};

// Reads Line (attribute or Wiki form) as KWikiGetAttr does: its job id into SpecJobID
// (KWIKI_NAME_MAX bytes, cut to 64 characters), state and attributes. Depends on the text alone.
static int __KNatWorkloadRead(const krm_t *R, const std::string &Line, char *SpecJobID,
                              int *Status, std::string *AttrBuf)
{
  std::string Wiki;
  if (Line.find('=') != std::string::npos) {
    KWikiFromAVP(nullptr, Line.c_str(), Wiki);
  } else {
    Wiki = Line;
  }
  const char *P = Wiki.c_str();
  const int rc = KWikiGetAttr(R, kxoJob, SpecJobID, Status, nullptr, AttrBuf, &P);
  SpecJobID[64] = '\0';
  return rc;
}

const std::string &__knatwlline_t::Attr()
{
  if (!Read) {
    char SpecJobID[KWIKI_NAME_MAX] = "";
    int Status = 0;
    __KNatWorkloadRead(R, Line, SpecJobID, &Status, &AttrBuf);
    Read = true;
  }
  return AttrBuf;
}

// An active or idle record: update a known job, create an unknown one.
static void __KNatWorkloadLive(krm_t *R, const char *Name, int Status, __knatwlline_t &L,
                               int *NewWCountP)
{
  const bool Slave = bmisset(&R->Flags, krmfNoCreateAll);
  kjob_t *J = nullptr;
  // An unchanged line's job as the last report found it, while no record left the live
  // table since: it is still filed there under exactly Name, which the lookup tries first
  // (its trace lines aside). Else the lookup, and the job kept for the next report only when
  // it is filed under exactly Name (not found through another form of it).
  const unsigned long Leaves = KJobTableLeaves();
  const bool Kept = L.Known != nullptr && L.Known->Job != nullptr && L.Known->Leaves == Leaves &&
                    KLogThresholdNow() < 7;
  if (Kept)
    J = L.Known->Job;
  if (Kept || (KJobFind(Name, &J, kjsmExtended) == SUCCESS && J != nullptr)) {
    kjob_t *Filed = nullptr;
    if (Kept || (KJobTableFind(Name, &Filed) == SUCCESS && Filed == J)) {
      L.Job = J;
      L.Leaves = Leaves;
    }
    // An asynchronous start under way when the report was read may not have claimed the job
    // yet: the report's "Idle" is older than the start and would put the started job back in
    // the queue (to be started again, or refused an action on an active job). Its launcher's
    // collection settles the start; later reports show the job as it is.
    if (Status == kjsIdle && __KNatWorkloadIsActive(J->State) && KNatLaunchWasInFlight(R, Name)) {
      KLOG(7, fNAT, klTRACE1, "job %s reported idle while its start was under way (kept %s)\n",
           Name, KJobState[J->State]);
      J->MTime = KSched.Time;
      J->UIteration = KSched.Iteration;
      return;
    }
    // A report fetched before the server's own last change of the job (a cancel, start,
    // hold, release or requeue) does not undo it: the next report shows the job as it is.
    if (KJobReportIsStale(J, R->ND.WorkloadReadAt)) {
      KLOG(7, fNAT, klTRACE1, "job %s reported as before its last change (kept %s)\n", Name,
           KJobState[J->State]);
      J->MTime = KSched.Time;
      J->UIteration = KSched.Iteration;
      return;
    }
    if (!Slave)
      __KNatWorkloadAdopt(R, J);
    KNatJobPreUpdate(J, R);
    if (!Slave)
      KRMJobPreUpdate(J);
    // The line unchanged, and what its attributes write still as they left it: applying them
    // again would change nothing, so only the manager layer runs.
    if (L.Known != nullptr && KWikiJobAttrRepeatPrint(J, R) == L.Known->Print) {
      KWikiJobUpdate(nullptr, J, nullptr, R);
      L.Print = L.Known->Print;
      L.Unread = true;
    } else {
      KWikiJobUpdate(L.Attr().c_str(), J, nullptr, R, &L.Print);
    }
    J->MTime = KSched.Time;
    return;
  }
  if (Slave) {
    KLOG(7, fNAT, klTRACE1, "rm is slave (ignoring job '%s')\n", Name);
    return;
  }
  if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
    KLOGEVENT(KWM_JOB_BUFFER_FULL, Name);
    return;
  }
  if (NewWCountP != nullptr)
    (*NewWCountP)++;
  KRMJobPreLoad(J, Name, R);
  if (J->SRMJID == nullptr) {
    const char *V = Name;
    KJobSetAttr(J, kjaSRMJID, (void **)V, kdfString, kSet);
  }
  std::vector<int> TaskList(static_cast<size_t>(std::max(KSched.JobMaxTaskCount, 1)) + 1, -1);
  char EMsg[KMAX_LINE] = "";
  const int rc = KWikiJobLoad(Name, L.Attr().c_str(), J, nullptr, TaskList.data(), R, EMsg);
  kjob_t *TJ = nullptr;
  if (rc == SUCCESS && KTJobFind(Name, &TJ) == SUCCESS && TJ != nullptr)
    KJobApplySetTemplate(J, TJ, nullptr);
  bmunset(&J->IFlags, kjifTaskCountIsDefault);
  if (rc == FAILURE) {
    KLOG(3, fNAT, klALERT, "cannot load wiki job '%s'\n", Name);
    __KNatWorkloadNote(R, "info corrupt for job %.64s - %.900s", Name, EMsg);
    KJobRemove(&J);
    return;
  }
  __KNatWorkloadOwnShape(J);
  KRMJobPostLoad(J, TaskList.data(), R, nullptr);
  if (J->RMXString != nullptr)
    KJobProcessExtensionString(J, J->RMXString, 0, nullptr, nullptr);
  J->MTime = KSched.Time;
}

// The completion code of a job that ended without an exit status of its own: cancelled before
// its process ran, or no longer reported by its manager (the managers' shared code).
#define KNAT_NO_EXIT_STATUS_CC KRMJOB_NO_EXIT_STATUS_CC

// An ended job's code stays its own; a job that ended with none gets KNAT_NO_EXIT_STATUS_CC
// and the reason Why on the job.
// The note of a job cancelled while queued, made by the cancel or by the next report.
static const char __KNatCancelledQueued[] = KRMJOB_CANCELLED_QUEUED_NOTE;

static void __KNatWorkloadNoSuccess(kjob_t *J, const char *Why)
{
  if (J->CompletionCode != 0)
    return;
  J->CompletionCode = KNAT_NO_EXIT_STATUS_CC;
  if (Why != nullptr)
    KMBAdd(&J->MessageBuffer, Why, nullptr, kmbtNONE, 0, 0, nullptr);
}

void KNatJobCancelledInQueue(kjob_t *J)
{
  KRMJobCancelledInQueue(J);
}

// A finished record (Removed, Completed, Vacated). True when no live job has the name and
// the line was passed over (after the first iteration): a job the report still names for
// its grace time after it ended here.
static bool __KNatWorkloadDone(krm_t *R, const char *Name, int Status, std::string_view Attr)
{
  const bool Slave = bmisset(&R->Flags, krmfNoCreateAll);
  kjob_t *J = nullptr;
  if (KJobFind(Name, &J, kjsmExtended) == SUCCESS && J != nullptr) {
    if (__KNatWorkloadIsActive(J->State)) {
      const std::string AttrBuf(Attr);
      if (!Slave)
        KRMJobPreUpdate(J);
      KWikiJobUpdate(AttrBuf.c_str(), J, nullptr, R);
      const bool HasEpilog = J->EpilogTList != nullptr && J->EpilogTList->NumItems > 0;
      if (J->State == kjsCompleted && HasEpilog) {
        if (!bmisset(&J->IFlags, kjifRanEpilog) && J->SubState != kjsstEpilog) {
          KJobLaunchEpilog(J);
          J->SubState = kjsstEpilog;
          bmset(&J->IFlags, kjifRanEpilog);
          return false;
        }
        KJobCheckEpilog(J);
        const ktrig_t *T = static_cast<ktrig_t *>(KUArrayListGetPtr(J->EpilogTList, 0));
        if (T != nullptr && T->State != ktsActive && T->State != ktsLaunched)
          J->SubState = kjsstNONE;
      }
      // The job's record (a full one with FULLCP) stays with the record writer, which keeps
      // it as the finished job's until the completed job is purged.
      if (Status == kjsRemoved || Status == kjsVacated) {
        __KNatWorkloadNoSuccess(J, (Status == kjsRemoved) ? "job was cancelled before it ended"
                                                          : "job ended without an exit status");
        if (J->StartTime + static_cast<unsigned long>(std::max(J->WCLimit, 0L)) >
            static_cast<unsigned long>(KSched.Time)) {
          KJobProcessRemoved(&J);
        } else {
          char Limit[KMAX_NAME] = "";
          KULToTString(J->WCLimit, Limit);
          char Event[KMAX_LINE];
          snprintf(Event, sizeof(Event), "JOBWCVIOLATION:  job '%.64s' exceeded WC limit %s\n",
                   J->Name, Limit);
          KSysRegEvent(Event, kactNONE, 1);
          KLOG(3, fNAT, klINFO, "job '%s' exceeded wallclock limit %s\n", J->Name, Limit);
          char Note[KMAX_LINE];
          snprintf(Note, sizeof(Note), "job was ended at its wall-clock limit %s", Limit);
          KMBAdd(&J->MessageBuffer, Note, nullptr, kmbtNONE, 0, 0, nullptr);
          KJobProcessCompleted(&J);
        }
      } else {
        KJobProcessCompleted(&J);
      }
      return false;
    }
    KLOGEVENT(KWM_JOB_CANCEL, J->Name, "(canceled externally)");
    if (Status == kjsRemoved)
      __KNatWorkloadNoSuccess(J, __KNatCancelledQueued);
    KJobCheckEpilog(J);
    if (J->EpilogTList != nullptr && J->EpilogTList->NumItems > 0 && J->SubState == kjsstEpilog)
      return false;
    KJobProcessRemoved(&J);
    return false;
  }
  kjob_t *CJ = nullptr;
  if (KSched.Iteration != 0 || KJobCFind(Name, &CJ, kjsmBasic) == SUCCESS) {
    KLOG(7, fNAT, klTRACE1, "ignoring job '%s'  (state: %s)\n", Name, KJobState[Status]);
    return KSched.Iteration != 0;
  }
  if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
    KLOG(3, fNAT, klWARNING, "ignoring job '%s'  (state: %s) - cannot add job record\n", Name,
         KJobState[Status]);
    return false;
  }
  KRMJobPreLoad(J, Name, R);
  if (__KNatWorkloadIsDone(J->State)) {
    KQueueAddCJob(J);
    KLOG(7, fNAT, klINFO, "ignoring job '%s'  (state: %s) - completed before restart\n", Name,
         KJobState[Status]);
    return false;
  }
  KLOG(3, fNAT, klINFO, "job '%s' exited while kuvo not running\n", Name);
  if (!Slave && J->Req[0] != nullptr)
    KRMReqPreLoad(J->Req[0], R);
  KJobSetState(J, static_cast<KJobStateEnum>(Status));
  KWikiJobUpdate(std::string(Attr).c_str(), J, nullptr, R);
  KJobProcessCompleted(&J);
  return false;
}

// A finished job's line as read: what KWikiFromAVP and KWikiGetAttr make of it (both depend
// on the text alone). A finished job is reported in every report for a grace time, most of
// them the same line each time, and most are no longer in the job table: their reading was
// most of a report's cost.
//
// A report's finished lines are kept together: their texts in one block and their entries in
// one array in the report's order, found through an index of their lines' hashes, rather than
// as small blocks of their own. Small blocks made as the jobs finished lie among the records
// of those jobs, and while the report still names the jobs (its grace time) they would keep
// the memory the purged jobs left from going back. The index is built once per report from
// the hashes the walk computed anyway: no sort, no search by comparison.
struct __knatwlset_t {
  struct Entry {
    size_t Line = 0, LineLen = 0; // the line's text in Text
    size_t ID = 0, IDLen = 0;     // the job id as the report names it (KWikiGetAttr's name)
    size_t Attr = 0, AttrLen = 0; // its attributes in Wiki form (KWikiGetAttr's buffer)
    uint64_t Hash = 0;            // the line's hash (std::hash of its text)
    int Status = 0;               // its state (kjsCompleted, kjsRemoved or kjsVacated)
    // Set when the line was passed over because no live job had its name: the job tables'
    // filings count then (0: not known) and the hashes of the names the lookup tried.
    uint64_t GoneAt = 0;
    uint64_t Forms[3] = {};
  };
  std::string Text;           // the texts of every entry, one after the other
  std::vector<Entry> Entries; // in the report's order, each line once (once Seal ran)
  std::vector<uint32_t> Index; // open addressing by hash: entry number + 1, 0 = empty slot

  std::string_view LineOf(const Entry &E) const { return {Text.data() + E.Line, E.LineLen}; }
  std::string_view IDOf(const Entry &E) const { return {Text.data() + E.ID, E.IDLen}; }
  std::string_view AttrOf(const Entry &E) const { return {Text.data() + E.Attr, E.AttrLen}; }

  void Add(std::string_view Line, uint64_t Hash, std::string_view ID, int Status,
           std::string_view Attr, const Entry *Was = nullptr)
  {
    Entry E;
    if (Was != nullptr) {
      E.GoneAt = Was->GoneAt;
      memcpy(E.Forms, Was->Forms, sizeof(E.Forms));
    }
    E.Line = Text.size();
    E.LineLen = Line.size();
    Text.append(Line);
    E.ID = Text.size();
    E.IDLen = ID.size();
    Text.append(ID);
    E.Attr = Text.size();
    E.AttrLen = Attr.size();
    Text.append(Attr);
    E.Hash = Hash;
    E.Status = Status;
    Entries.push_back(E);
  }
  // Indexes the entries for Find; of lines given twice the first stays. Text and Entries keep
  // only the room they use, so a report much shorter than the last one does not keep its room.
  void Seal()
  {
    Index.assign(__Slots(Entries.size()), 0);
    std::vector<Entry> Unique;
    Unique.reserve(Entries.size());
    for (const Entry &E : Entries) {
      if (__Probe(LineOf(E), E.Hash, Unique) != nullptr)
        continue;
      Unique.push_back(E);
      Index[__FreeSlot(E.Hash)] = static_cast<uint32_t>(Unique.size());
    }
    Entries = std::move(Unique);
    Text.shrink_to_fit();
    Entries.shrink_to_fit();
  }
  // The entry of Line (whose hash is Hash), or null (valid until this set changes).
  const Entry *Find(std::string_view Line, uint64_t Hash) const
  {
    return __Probe(Line, Hash, Entries);
  }

 private:
  // A power of two at least twice N (none for no entry).
  static size_t __Slots(size_t N)
  {
    if (N == 0)
      return 0;
    size_t S = 16;
    while (S < 2 * N)
      S *= 2;
    return S;
  }
  const Entry *__Probe(std::string_view Line, uint64_t Hash, const std::vector<Entry> &In) const
  {
    if (Index.empty())
      return nullptr;
    const size_t Mask = Index.size() - 1;
    for (size_t S = Hash & Mask;; S = (S + 1) & Mask) {
      const uint32_t I = Index[S];
      if (I == 0)
        return nullptr;
      const Entry &E = In[I - 1];
      if (E.Hash == Hash && LineOf(E) == Line)
        return &E;
    }
  }
  size_t __FreeSlot(uint64_t Hash) const
  {
    const size_t Mask = Index.size() - 1;
    size_t S = Hash & Mask;
    while (Index[S] != 0)
      S = (S + 1) & Mask;
    return S;
  }
};
// Per manager (by index): the finished jobs' lines of its last report. Holds only the lines
// of that report; guarded by __KNatWLLinesLock.
static std::unordered_map<int, __knatwlset_t> __KNatWLLines;
static std::mutex __KNatWLLinesLock;
// Per manager (by index): the live jobs' lines of its last report that can be left unread
// while unchanged (guarded by __KNatWLLinesLock), and the count of reports read.
static std::unordered_map<int, __knatwllivemap_t> __KNatWLLive;
static unsigned long __KNatWLReports = 0;
static std::unordered_map<int, size_t> __KNatWLUnread; // per manager: of its last report
// Per manager: the job tables' filings count as its last report began (guarded by
// __KNatWLLinesLock). A finished line passed over since then for want of a live job is passed
// over again, without the lookup, while none of the names filed since is one it tried.
static std::unordered_map<int, uint64_t> __KNatWLFiledFrom;

// The names filed in the job tables since a report began, as hashes, caught up as the walk
// goes on (a line's own job may be filed during the walk, by an earlier line).
namespace {
struct __knatwlfiled_t {
  uint64_t From = 0, Upto = 0;
  bool Whole = true;             // every name filed since From is in Hashes
  std::vector<uint64_t> Hashes;  // sorted
  explicit __knatwlfiled_t(uint64_t F) : From(F), Upto(F) {}
  // Whether an entry passed over at GoneAt, for want of any of the names Forms, would still
  // find no live job.
  bool StillGone(const __knatwlset_t::Entry &E)
  {
    if (E.GoneAt == 0 || E.GoneAt < From)
      return false;
    const uint64_t Now = KJobTableFilings();
    if (Now != Upto && Whole) {
      // The names filed since the last catch-up, sorted and merged in.
      const auto Old = static_cast<std::ptrdiff_t>(Hashes.size());
      Whole = KJobTableFiledSince(Upto, Hashes);
      std::sort(Hashes.begin() + Old, Hashes.end());
      std::inplace_merge(Hashes.begin(), Hashes.begin() + Old, Hashes.end());
      Upto = Now;
    }
    if (!Whole)
      return false;
    for (const uint64_t H : E.Forms)
      if (std::binary_search(Hashes.begin(), Hashes.end(), H))
        return false;
    return true;
  }
};
} // namespace
// Unchanged live lines leave their reading out (on unless a test turned it off).
static bool __KNatWLSkipUnchanged = true;

void KNatWorkloadSkipUnchanged(bool On)
{
  std::scoped_lock Lock(__KNatWLLinesLock);
  __KNatWLSkipUnchanged = On;
  if (!On)
    __KNatWLLive.clear();
}

// Whether this process has swept its home's script copies (KNatScriptSweep).
static std::atomic<bool> __KNatScriptsSwept{false};

void KNatWorkloadLinesReset()
{
  __KNatScriptsSwept.store(false, std::memory_order_relaxed);
  std::scoped_lock Lock(__KNatWLLinesLock);
  __KNatWLLines.clear();
  __KNatWLLive.clear();
  __KNatWLUnread.clear();
  __KNatWLFiledFrom.clear();
}

size_t KNatWorkloadLinesUnread(const krm_t *R)
{
  std::scoped_lock Lock(__KNatWLLinesLock);
  const auto It = __KNatWLUnread.find(R->Index);
  return (It == __KNatWLUnread.end()) ? 0 : It->second;
}

size_t KNatWorkloadLinesKept(const krm_t *R)
{
  std::scoped_lock Lock(__KNatWLLinesLock);
  const auto It = __KNatWLLines.find(R->Index);
  return (It == __KNatWLLines.end()) ? 0 : It->second.Entries.size();
}

size_t KNatWorkloadLiveLinesKept(const krm_t *R)
{
  std::scoped_lock Lock(__KNatWLLinesLock);
  const auto It = __KNatWLLive.find(R->Index);
  return (It == __KNatWLLive.end()) ? 0 : It->second.size();
}

// A fresh report that lists no job: what R's last report kept (its finished lines, its live
// lines left unread) is no line of this one, and goes, as a report of other lines would drop
// it. Left alone, the room of the largest report ever read (a queue since purged) stayed kept
// for good, a report with no line being never walked.
static void __KNatWorkloadForgetLines(const krm_t *R)
{
  std::scoped_lock Lock(__KNatWLLinesLock);
  __KNatWLLines.erase(R->Index);
  __KNatWLLive.erase(R->Index);
  __KNatWLUnread.erase(R->Index);
}

int __KNatWorkloadProcessData(krm_t *R, int *WCountP, int *NewWCountP)
{
  if (R == nullptr)
    return FAILURE;
  R->WorkloadDataIsProcessed = TRUE;
  const std::string Data = R->ND.WorkloadQueryData;
  const bool Slave = bmisset(&R->Flags, krmfNoCreateAll);
  std::unique_lock LinesLock(__KNatWLLinesLock);
  __knatwlset_t &Seen = __KNatWLLines[R->Index];
  __knatwlset_t Kept; // this report's finished lines
  // Most of them are the last report's again: room for as many, grown as ever past it.
  Kept.Text.reserve(Seen.Text.size());
  Kept.Entries.reserve(Seen.Entries.size());
  __knatwllivemap_t &Live = __KNatWLLive[R->Index];
  const unsigned long Report = ++__KNatWLReports;
  size_t &Unread = __KNatWLUnread[R->Index];
  Unread = 0;
  uint64_t &FiledFrom = __KNatWLFiledFrom[R->Index];
  __knatwlfiled_t Filed(FiledFrom);
  FiledFrom = KJobTableFilings();
  // Only this report's lines are kept, whatever way the walk ends.
  struct __KeepGuard {
    __knatwlset_t &Seen, &Kept;
    __knatwllivemap_t &Live;
    unsigned long Report;
    ~__KeepGuard()
    {
      Kept.Seal();
      Seen = std::move(Kept);
      Live.KeepIf([this](const __knatwllive_t &E) { return E.Seen == Report; });
    }
  } Guard{Seen, Kept, Live, Report};
  // One buffer for every line of the report: each line is copied into it, not allocated.
  std::string Line;
  size_t Pos = 0;
  while (Pos < Data.size()) {
    size_t End = Data.find('\n', Pos);
    if (End == std::string::npos)
      End = Data.size();
    std::string_view Raw(Data.data() + Pos, End - Pos);
    Pos = End + 1;
    const size_t Start = Raw.find_first_not_of(" \t\r");
    if (Start == std::string_view::npos || Raw[Start] == '#')
      continue;
    Raw.remove_prefix(Start);
    while (!Raw.empty() && (Raw.back() == '\r' || Raw.back() == ' ' || Raw.back() == '\t'))
      Raw.remove_suffix(1);
    Line.assign(Raw);

    // Only the id's first 65 bytes are ever read (a read cuts it there and ends it, a known
    // line's id is copied with its end): they start empty and the rest is left as it is. The
    // whole buffer zeroed for every line of every report was a good part of the walk's own
    // time.
    char SpecJobID[KWIKI_NAME_MAX];
    memset(SpecJobID, 0, 65);
    int Status = 0;
    __knatwlline_t L(R, Line);
    std::string &AttrBuf = L.AttrBuf;
    // A finished line's attributes: those kept with a known line (in Seen's block, valid
    // through the walk), else AttrBuf as read.
    std::string_view DoneAttr;
    int rc = SUCCESS;
    // A finished line added to Kept by this pass (its entry is Kept's last).
    bool KeptThis = false;
    // A finished line the last report gave too, passed over then for want of a live job.
    const __knatwlset_t::Entry *WasGone = nullptr;
    // A live line the last report gave too: its job and state as read then.
    const uint64_t Hash = std::hash<std::string_view>{}(Line);
    __knatwllive_t *Known = nullptr;
    if (__KNatWLSkipUnchanged && !Live.empty()) {
      __knatwllive_t *E = Live.Find(Hash);
      if (E != nullptr && E->LineLen == Line.size() &&
          Line.compare(0, E->Name.size(), E->Name) == 0) {
        Known = E;
        Known->Seen = Report;
      }
    }
    if (Known != nullptr) {
      Status = Known->Status;
      L.Known = Known;
    } else if (const __knatwlset_t::Entry *Hit = Seen.Find(Line, Hash)) {
      // Always a finished line (only those are kept): its attributes go to the end's
      // handling straight from the block, and the live update's reading (L) stays unread.
      const std::string_view ID = Seen.IDOf(*Hit);
      const size_t N = std::min(ID.size(), sizeof(SpecJobID) - 1);
      memcpy(SpecJobID, ID.data(), N);
      SpecJobID[N] = '\0';
      Status = Hit->Status;
      DoneAttr = Seen.AttrOf(*Hit);
      Kept.Add(Line, Hash, ID, Status, DoneAttr, Hit);
      KeptThis = true;
      if (Hit->GoneAt != 0)
        WasGone = Hit;
    } else {
      rc = __KNatWorkloadRead(R, Line, SpecJobID, &Status, &AttrBuf);
      L.Read = true;
      DoneAttr = AttrBuf;
      if (rc == SUCCESS && (Status == kjsCompleted || Status == kjsRemoved || Status == kjsVacated)) {
        Kept.Add(Line, Hash, SpecJobID, Status, AttrBuf);
        KeptThis = true;
      }
    }
    // Still no live job for it, and nothing else to do with it than count it: what it was
    // passed over for holds (the name, the filters and tracing are as they were).
    if (WasGone != nullptr && KSched.Iteration != 0 && KSched.SpecJobs.empty() &&
        KSched.IgnoreJobs.empty() && KLogThresholdNow() < 7 && Filed.StillGone(*WasGone)) {
      Kept.Entries.back().GoneAt = Filed.Upto;
      if (WCountP != nullptr)
        (*WCountP)++;
      continue;
    }
    if (rc == FAILURE || Status == kjsNONE) {
      if (!Slave) {
        __KNatWorkloadNote(R, "info corrupt for job %.64s - missing 'state' attribute%s",
                           SpecJobID, "");
        continue;
      }
      kjob_t *J = nullptr;
      if (rc == FAILURE || KJobFind(SpecJobID, &J, kjsmBasic) == FAILURE || J == nullptr)
        break;
      Status = J->State;
    }
    char Name[KMAX_NAME] = "";
    if (Known != nullptr)
      KUStrCpy(Name, Known->Name.c_str(), sizeof(Name));
    else
      KJobGetName(nullptr, SpecJobID, R, Name, sizeof(Name), kjnShortName);
    if ((!KSched.SpecJobs.empty() || !KSched.IgnoreJobs.empty()) && !__KNatWorkloadJobPasses(Name))
      continue;
    if (WCountP != nullptr)
      (*WCountP)++;
    KLOG(7, fNAT, klTRACE1, "processing job %s\n", Name);
    switch (Status) {
    case kjsIdle:
    case kjsStarting:
    case kjsRunning:
    case kjsHold:
    case kjsUnknown:
    case kjsSuspended: {
      __KNatWorkloadLive(R, Name, Status, L, NewWCountP);
      if (L.Unread)
        Unread++;
      // The line's entry: kept while applying it again would change nothing on its job.
      if (L.Print != 0 && __KNatWLSkipUnchanged && Line.size() <= UINT32_MAX) {
        __knatwllive_t &E = (Known != nullptr) ? *Known : Live.Get(Hash);
        if (Known == nullptr) {
          E.Name = Name;
          E.Status = Status;
          E.LineLen = static_cast<uint32_t>(Line.size());
        }
        E.Print = L.Print;
        E.Seen = Report;
        E.Job = L.Job;
        E.Leaves = L.Leaves;
      } else if (Known != nullptr) {
        Live.Erase(Hash);
      }
      break;
    }
    case kjsRemoved:
    case kjsCompleted:
    case kjsVacated: {
      __knatwlset_t::Entry *E = KeptThis ? &Kept.Entries.back() : nullptr;
      if (E != nullptr)
        E->GoneAt = 0;
      const uint64_t Before = KJobTableFilings();
      // Passed over: the names the lookup tried are kept with the line, and the filings
      // count from before the lookup (a later filing is caught by the next test).
      if (__KNatWorkloadDone(R, Name, Status, DoneAttr) && E != nullptr &&
          KJobFindFormHashes(Name, E->Forms) == SUCCESS)
        E->GoneAt = std::max<uint64_t>(Before, 1);
      break;
    }
    default:
      KLOGEVENT(KWM_UNEXPECTED_JOB_STATE, (Status > 0 && Status < kjsLAST) ? KJobState[Status] : "?",
                Name);
      break;
    }
  }
  return SUCCESS;
}

int KNatJobPreUpdate(kjob_t *J, krm_t *RM)
{
  if (J == nullptr)
    return FAILURE;
  if (RM != nullptr && RM->SubType == krmstSGE) {
    KUFree(reinterpret_cast<void **>(&J->ReqRID));
    if (bmisset(&J->Flags, kjfAdvRsv)) {
      bmunset(&J->Flags, kjfAdvRsv);
      bmunset(&J->SpecFlags, kjfAdvRsv);
    }
  }
  return SUCCESS;
}

// The simulator's walk of the live table is taken for the settling walk (on unless a test
// turned it off).
static bool __KNatReuseSimWalk = true;

void KNatWorkloadReuseSimWalk(bool On)
{
  __KNatReuseSimWalk = On;
}

// Settles the jobs of R that the output no longer reports. Walked, when given, is what a walk
// of the live table finds now, in its order (the caller knows the table unchanged since).
static void __KNatWorkloadSettle(krm_t *R, const std::vector<kjob_t *> *Walked)
{
  std::vector<kjob_t *> Completed, Removed;
  const bool Sim = (KSched.Mode == ksmSim);
  std::vector<kjob_t *> Mine;
  if (Walked != nullptr) {
    Mine.reserve(Walked->size());
    for (kjob_t *J : *Walked)
      if (J != nullptr && J->DestinationRM == R)
        Mine.push_back(J);
  } else {
    job_iter It;
    KJobIterInit(&It);
    for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
      if (J != nullptr && J->DestinationRM == R)
        Mine.push_back(J);
  }
  for (kjob_t *J : Mine) {
    if (Sim && __KNatWorkloadIsDone(J->State)) {
      Completed.push_back(J);
      continue;
    }
    if (J->UIteration >= KSched.Iteration)
      continue;
    if (J->ATime < 1 || KSched.Time - J->ATime <= KSched.JobPurgeTime) {
      KLOG(7, fNAT, klTRACE1, "updating stale native job %s\n", J->Name);
      // The refresh stamps the job as reported now; the purge time counts from the last
      // real report, so that stamp is taken back.
      const long Reported = J->ATime;
      KRMJobPreUpdate(J);
      KRMJobPostUpdate(J, nullptr, J->State, R);
      J->ATime = Reported;
      continue;
    }
    // A report fetched before the job's last change (its submission included), or while its
    // submission is still being made, cannot know the job: the next one tells.
    if (KJobReportIsStale(J, R->ND.WorkloadReadAt) || KNatSubmitInFlight(J->Name))
      continue;
    if (!__KNatWorkloadIsActive(J->State)) {
      KLOGEVENT(KWM_INACTIVE_JOB_REMOVED_FROM_QUEUE, "NATIVE", J->Name);
      Removed.push_back(J);
      continue;
    }
    KLOGEVENT(KWM_ACTIVE_JOB_REMOVED_FROM_QUEUE, "NATIVE", J->Name);
    // It completed when it was last reported, not now.
    const long Reported = J->ATime;
    KRMJobPreUpdate(J);
    const KJobStateEnum Old = J->State;
    KJobStoreState(J, kjsCompleted);
    J->CompletionTime = static_cast<unsigned long>(Reported);
    // Its end was never reported, so neither was its exit status.
    __KNatWorkloadNoSuccess(J, "job is no longer reported by its resource manager; its exit status is unknown");
    KRMJobPostUpdate(J, nullptr, Old, J->SubmitRM);
    KJobSetState(J, kjsCompleted);
    Completed.push_back(J);
  }
  for (kjob_t *J : Completed)
    KJobProcessCompleted(&J);
  for (kjob_t *J : Removed)
    KJobProcessRemoved(&J);
}

int KNatWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *)
{
  if (R == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);
  if (WCount != nullptr)
    *WCount = 0;
  if (NWCount != nullptr)
    *NWCount = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // Launchers of asynchronous starts that ended since the last query.
  KNatLaunchCollect(R);
  // Once the saved jobs are read back (the first iteration's pass), the copies an earlier run
  // of this home left that no job names go; each job's own goes with its record.
  if (KSched.Iteration > 0 && KSched.Mode != ksmSim &&
      !__KNatScriptsSwept.exchange(true, std::memory_order_relaxed))
    KNatScriptSweep(KSched.StartTime);
  if (R->FuncURL[krmWorkloadQuery].empty()) {
    KLOGEVENT(KWM_NATIVE_ACTION_MISSING, "Workload query", "(disabling function)");
    if (bmisclear(&R->FnList))
      KRMFuncSetAll(R);
    bmunset(&R->FnList, krmWorkloadQuery);
    return SUCCESS;
  }
  if (R->State == krmsDown || R->State == krmsCorrupt) {
    KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name, KRMState[R->State], "workload query");
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "RM in state %s", KRMState[R->State]);
    return FAILURE;
  }
  // The records of the jobs that end here go to the spool writer as one batch, and their
  // event lines to the event files with one flush.
  const kcpspoolburst_t Burst;
  const keventbatch_t Events;
  // The simulator walks the live table for its update; while no job entered or left the
  // table since (the count of leaves and the size tell), the settling walk would find the
  // same jobs in the same order and takes that list instead of walking again.
  ksimwalk_t Walk;
  bool SameTable = false;
  if (KSched.Mode == ksmSim) {
    const unsigned long Leaves = KJobTableLeaves();
    const int Size = KJobTableSize();
    Walk.Jobs.reserve(static_cast<size_t>(Size));
    KSimDirWorkloadUpdate(R, &Walk);
    SameTable = __KNatReuseSimWalk && Walk.Walked && KJobTableLeaves() == Leaves &&
                KJobTableSize() == Size;
    R->WorkloadUpdateIteration = KSched.Iteration;
  } else if (R->ND.WorkloadQueryData.empty() || R->WorkloadUpdateIteration != KSched.Iteration) {
    KLOGEVENT(KWM_EMPTY_RESPONSE, "workload query", R->Name);
    if (R->WorkloadUpdateIteration == KSched.Iteration)
      __KNatWorkloadForgetLines(R);
  } else {
    __KNatWorkloadProcessData(R, WCount, NWCount);
    R->WorkloadUpdateIteration = KSched.Iteration;
  }
  if (!bmisset(&R->Flags, krmfNoCreateAll))
    __KNatWorkloadSettle(R, SameTable ? &Walk.Jobs : nullptr);
  return SUCCESS;
}
