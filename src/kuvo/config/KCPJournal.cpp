// The submit journal (include/KCPJournal.h).
#include "KCPJournal.h"
#include "KRMDir.h"
#include "KOS.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "KJobAction.h"
#include "KJobDir.h"
#include "KUBitmap.h"
#include "KCPSpool.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSysDir.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

ksubjournal_t KSubJournal;

// Group commit of appends whose sync was deferred (KCPSubmitJournalDeferSync): appends are
// numbered; one thread at a time syncs the file for every append made before it started, the
// others wait for a sync that covers theirs.
namespace {
struct __kcpjgroup_t {
  std::mutex M;
  std::condition_variable Done;
  unsigned long long Appended = 0; // appends numbered so far (under KSubJournal.Lock)
  unsigned long long Synced = 0;   // appends known on disk
  bool Syncing = false;            // a thread is syncing
  // Appends a failed sync covered, as (after, up to] ranges, and the deferred appends whose
  // threads have not yet learnt how their sync went: a range goes once no such append lies
  // in it. An append a good sync covered never fails, whatever a later sync does.
  std::vector<std::pair<unsigned long long, unsigned long long>> Failed;
  std::multiset<unsigned long long> Pending;
  long Syncs = 0;                  // syncs made (tests)

  bool FailedAt(unsigned long long N) const
  {
    for (const auto &F : Failed)
      if (N > F.first && N <= F.second)
        return true;
    return false;
  }
  // Append N's thread has its answer (or dropped its wait).
  void Collected(unsigned long long N)
  {
    auto It = Pending.find(N);
    if (It != Pending.end())
      Pending.erase(It);
    const unsigned long long Low = Pending.empty() ? ~0ULL : *Pending.begin();
    std::erase_if(Failed, [Low](const auto &F) { return F.second < Low; });
  }
};
__kcpjgroup_t __KCPJGroup;
thread_local bool __KCPJDefer = false;            // this thread's next append is not synced
thread_local unsigned long long __KCPJMine = 0;   // this thread's last deferred append
} // namespace

// A count-off truncates at zero when the file is larger than this or the last truncation is
// at least KCP_JOURNAL_CLEAR_AGE seconds old.
#define KCP_JOURNAL_MAX_SIZE 1048575UL
#define KCP_JOURNAL_CLEAR_AGE 120

static bool __JournalIsOn()
{
  return KCP.UseSubmitJournal == TRUE;
}

// Empties the file. KSubJournal.Lock held.
static int __Truncate()
{
  ksubjournal_t &SJ = KSubJournal;
  fflush(SJ.FP);
  if (ftruncate(fileno(SJ.FP), 0) != 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_TRUNCATE_FILE, "submit journal", E, KOSErrText(E));
    return FAILURE;
  }
  rewind(SJ.FP);
  SJ.JournalSize = 0;
  SJ.DrainedSize = 0;
  SJ.LastClearTime = KSched.Time;
  return SUCCESS;
}

// Drops the first Drop bytes (whole lines): the rest goes to a synced temporary file renamed
// over the journal, so a crash leaves the old or the new journal.
// KSubJournal.Lock held.
static int __DropHead(unsigned long Drop)
{
  ksubjournal_t &SJ = KSubJournal;
  fflush(SJ.FP);
  std::string Rest(SJ.JournalSize - Drop, '\0');
  size_t Got = 0;
  while (Got < Rest.size()) {
    ssize_t N = pread(fileno(SJ.FP), Rest.data() + Got, Rest.size() - Got,
                      static_cast<off_t>(Drop + Got));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      return FAILURE;
    Got += static_cast<size_t>(N);
  }
  std::string Tmp = SJ.FileName + ".XXXXXX";
  int FD = mkostemp(Tmp.data(), O_CLOEXEC);
  if (FD < 0)
    return FAILURE;
  bool OK = fchmod(FD, 0600) == 0;
  for (size_t Off = 0; OK && Off < Rest.size();) {
    ssize_t N = write(FD, Rest.data() + Off, Rest.size() - Off);
    if (N < 0 && errno == EINTR)
      continue;
    OK = N > 0;
    if (OK)
      Off += static_cast<size_t>(N);
  }
  OK = OK && fsync(FD) == 0;
  FILE *NewFP = OK ? fdopen(FD, "r+") : nullptr;
  if (NewFP == nullptr || rename(Tmp.c_str(), SJ.FileName.c_str()) != 0) {
    int E = errno;
    if (NewFP != nullptr)
      fclose(NewFP);
    else
      close(FD);
    unlink(Tmp.c_str());
    KLOGEVENT(KWM_CANNOT_TRUNCATE_FILE, "submit journal", E, KOSErrText(E));
    return FAILURE;
  }
  const std::string Dir = SJ.FileName.substr(0, SJ.FileName.rfind('/') + 1);
  int DFD = open(Dir.empty() ? "." : Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DFD >= 0) {
    fsync(DFD);
    close(DFD);
  }
  fclose(SJ.FP);
  SJ.FP = NewFP;
  fseek(SJ.FP, 0, SEEK_END);
  SJ.JournalSize = Rest.size();
  SJ.LastClearTime = KSched.Time;
  return SUCCESS;
}

// Truncates the file once nothing can be lost by it. KSubJournal.Lock held.
// While the spool writer runs a job's record may reach the writer after the clear that
// follows its submission (the job is made and saved in the same pass, later), so lines go
// in two steps: a clear marks the lines whose submissions are all taken off the queue, the
// next clear flushes the writer and drops them.
static int __Clear()
{
  ksubjournal_t &SJ = KSubJournal;
  if (SJ.FP == nullptr)
    return FAILURE;
  // Lines of a previous run wait for their replay; lines of queued actions for their drain.
  if (SJ.ReplayEnd > 0 || KSysDirJobActionQueueIsEmpty() == FALSE)
    return SUCCESS;
  if (!KCPSpoolWriterIsRunning())
    return __Truncate();
  if (SJ.JournalSize == 0)
    return __Truncate();
  const unsigned long Drop = std::min(SJ.DrainedSize, SJ.JournalSize);
  if (Drop == 0) {
    SJ.DrainedSize = SJ.JournalSize;
    return SUCCESS;
  }
  // The jobs of the marked lines are in their spool files only once the writer has synced
  // them; a failed spool write keeps the lines for the next start.
  if (KCPSpoolFlush() == FAILURE) {
    KLOG(1, fCKPT, klWARNING, "submit journal kept: a spool file could not be written\n");
    return FAILURE;
  }
  if (Drop == SJ.JournalSize)
    return __Truncate();
  if (__DropHead(Drop) == FAILURE)
    return FAILURE;
  SJ.DrainedSize = SJ.JournalSize; // the queue is empty: every line left is drained
  return SUCCESS;
}

static void __Close()
{
  ksubjournal_t &SJ = KSubJournal;
  if (SJ.FP != nullptr)
    fclose(SJ.FP);
  SJ.FP = nullptr;
  SJ.FileName.clear();
  SJ.ReplayEnd = 0;
  SJ.DrainedSize = 0;
}

// Submit as one line: line breaks become character references. A CDATA section holding a
// line break becomes escaped text, which the XML reader gives back as the same value.
static void __OneLine(const std::string &Submit, std::string &Out)
{
  Out.clear();
  Out.reserve(Submit.size());
  for (size_t I = 0; I < Submit.size(); I++) {
    char C = Submit[I];
    if (C == '<' && Submit.compare(I, 9, "<![CDATA[") == 0) {
      size_t End = Submit.find("]]>", I + 9);
      if (End == std::string::npos)
        End = Submit.size();
      std::string Body = Submit.substr(I + 9, End - I - 9);
      if (Body.find_first_of("\r\n") == std::string::npos) {
        Out.append(Submit, I, std::min(End + 3, Submit.size()) - I);
      } else {
        for (char B : Body) {
          switch (B) {
          case '<': Out.append("&lt;"); break;
          case '>': Out.append("&gt;"); break;
          case '&': Out.append("&amp;"); break;
          case '\n': Out.append("&#10;"); break;
          case '\r': Out.append("&#13;"); break;
          default: Out.push_back(B);
          }
        }
      }
      I = End + 2;
      continue;
    }
    if (C == '\n')
      Out.append("&#10;");
    else if (C == '\r')
      Out.append("&#13;");
    else
      Out.push_back(C);
  }
}

static bool __UserIsValid(const char *U)
{
  if (U == nullptr || U[0] == '\0')
    return false;
  for (const char *P = U; *P != '\0'; P++)
    if (isspace(static_cast<unsigned char>(*P)) || iscntrl(static_cast<unsigned char>(*P)))
      return false;
  return true;
}

int KCPSubmitJournalOpen(const char *JournalFileName)
{
  if (!__JournalIsOn())
    return SUCCESS;
  if (JournalFileName == nullptr || JournalFileName[0] == '\0')
    return FAILURE;

  ksubjournal_t &SJ = KSubJournal;
  std::scoped_lock L(SJ.Lock);
  __Close();

  int SC = 0;
  FILE *FP = nullptr;
  struct stat St;
  char Why[KMAX_LINE] = "";
  // Only a journal of the server's own is replayed: one another user made (or a link or FIFO
  // put in its place) is refused and left alone.
  KStatusCodeEnum OSC = kscNoError;
  int FD = KFUOpenStateFile(JournalFileName, O_RDWR, 0, &St, Why, &OSC);
  if (FD < 0 && OSC == kscNoEnt) {
    int New = open(JournalFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (New >= 0) {
      close(New);
      FD = KFUOpenStateFile(JournalFileName, O_RDWR, 0, &St, Why, &OSC);
    } else {
      SC = errno;
    }
  }
  if (FD < 0 && OSC == kscNoAuth)
    KLOG(1, fCKPT, klERROR, "submit journal not opened: %s\n", Why);
  FP = (FD >= 0) ? fdopen(FD, "r+") : nullptr;
  if (FD >= 0 && FP == nullptr)
    close(FD);
  if (FP == nullptr) {
    int E = (SC != 0) ? SC : errno;
    if (FP != nullptr)
      fclose(FP);
    KLOGEVENT(KWM_CANNOT_OPEN_FILE_WARNING, "ksub journal", JournalFileName, E, KOSErrText(E));
    return FAILURE;
  }

  // A line cut short by a crash ends here, so that the next line starts on its own.
  if (St.st_size > 0) {
    char Last = '\n';
    if (pread(fileno(FP), &Last, 1, St.st_size - 1) == 1 && Last != '\n' &&
        fseek(FP, 0, SEEK_END) == 0 && fputc('\n', FP) != EOF && fflush(FP) == 0)
      St.st_size++;
  }

  SJ.FP = FP;
  SJ.FileName = JournalFileName;
  SJ.JournalSize = static_cast<unsigned long>(St.st_size);
  SJ.ReplayEnd = SJ.JournalSize;
  SJ.OutstandingEntries = 0;
  SJ.LastClearTime = 0;
  return SUCCESS;
}

int KCPSubmitJournalAddEntry(const std::string &Submit, kjob_action_t *J)
{
  if (!__JournalIsOn())
    return SUCCESS;
  if (J == nullptr)
    return FAILURE;
  if (!__UserIsValid(J->User)) {
    KLOG(1, fCKPT, klERROR, "submit journal refuses user name '%s' of job %d\n", J->User,
         J->ID);
    return FAILURE;
  }
  std::string Line;
  __OneLine(Submit, Line);

  ksubjournal_t &SJ = KSubJournal;
  std::scoped_lock L(SJ.Lock);
  if (SJ.FP == nullptr)
    return FAILURE;

  // The journal's end is known (this process is its only writer, and every write, truncation
  // and head drop keeps JournalSize): the line goes there in one positioned write, without the
  // stream's seek to the end (a stat, a seek and a block read on a read/write stream).
  std::string Rec = J->User;
  Rec += ' ';
  Rec += std::to_string(J->ID);
  Rec += ' ';
  Rec += Line;
  Rec += '\n';
  const off_t Pos = static_cast<off_t>(SJ.JournalSize);
  const int FD = fileno(SJ.FP);
  bool OK = true;
  for (size_t Off = 0; OK && Off < Rec.size();) {
    ssize_t W = pwrite(FD, Rec.data() + Off, Rec.size() - Off, Pos + static_cast<off_t>(Off));
    if (W < 0 && errno == EINTR)
      continue;
    OK = W > 0;
    if (OK)
      Off += static_cast<size_t>(W);
  }
  const bool Defer = __KCPJDefer;
  OK = OK && (Defer || fdatasync(FD) == 0);
  if (!OK) {
    int E = errno;
    KLOG(1, fCKPT, klERROR, "cannot append job %d to submit journal '%s', errno: %d (%s)\n",
         J->ID, SJ.FileName.c_str(), E, KOSErrText(E));
    // A half-written line would swallow the next one: cut it off.
    if (ftruncate(FD, Pos) != 0) {
      int TE = errno;
      KLOGEVENT(KWM_CANNOT_TRUNCATE_FILE, "submit journal", TE, KOSErrText(TE));
    }
    return FAILURE;
  }

  J->JournalID = static_cast<unsigned long>(Pos);
  SJ.JournalSize += static_cast<unsigned long>(Rec.size());
  SJ.OutstandingEntries++;
  if (Defer) {
    std::scoped_lock G(__KCPJGroup.M);
    if (__KCPJMine != 0)
      __KCPJGroup.Collected(__KCPJMine); // a second append without a sync between
    __KCPJMine = ++__KCPJGroup.Appended;
    __KCPJGroup.Pending.insert(__KCPJMine);
  }
  return SUCCESS;
}

void KCPSubmitJournalDeferSync()
{
  __KCPJDefer = true;
  if (__KCPJMine != 0) { // an earlier deferred append whose sync was never asked for
    std::scoped_lock G(__KCPJGroup.M);
    __KCPJGroup.Collected(__KCPJMine);
  }
  __KCPJMine = 0;
}

int KCPSubmitJournalSync()
{
  __KCPJDefer = false;
  const unsigned long long Mine = __KCPJMine;
  __KCPJMine = 0;
  if (Mine == 0)
    return SUCCESS; // nothing appended without its sync
  __kcpjgroup_t &G = __KCPJGroup;
  std::unique_lock L(G.M);
  while (G.Synced < Mine) {
    if (G.Syncing) {
      G.Done.wait(L);
      continue;
    }
    // This thread syncs for every append made so far. The descriptor is a duplicate taken
    // under the journal's lock: a truncation or a head drop meanwhile cannot close it under
    // the sync (a head drop syncs the lines it keeps in their new file itself).
    G.Syncing = true;
    L.unlock();
    unsigned long long Target = 0;
    int FD = -1;
    bool Open = false;
    int E = 0;
    std::string File;
    {
      std::scoped_lock J(KSubJournal.Lock);
      {
        std::scoped_lock GL(G.M);
        Target = G.Appended;
      }
      File = KSubJournal.FileName;
      Open = KSubJournal.FP != nullptr;
      if (Open && (FD = fcntl(fileno(KSubJournal.FP), F_DUPFD_CLOEXEC, 0)) < 0)
        E = errno;
    }
    bool OK = false;
    if (FD >= 0) {
      OK = fdatasync(FD) == 0;
      if (!OK)
        E = errno;
      close(FD);
    }
    L.lock();
    G.Syncing = false;
    G.Syncs++;
    if (!OK) {
      // Only the appends this sync was to cover: those before it were covered by others.
      G.Failed.emplace_back(G.Synced, Target);
      if (Open)
        KLOG(1, fCKPT, klALERT, "cannot sync submit journal '%s', errno: %d (%s)\n",
             File.c_str(), E, KOSErrText(E));
      else
        KLOG(1, fCKPT, klALERT, "cannot sync submit journal '%s': it was closed\n",
             File.c_str());
    }
    if (Target > G.Synced)
      G.Synced = Target;
    G.Done.notify_all();
  }
  const bool Failed = G.FailedAt(Mine);
  G.Collected(Mine);
  return Failed ? FAILURE : SUCCESS;
}

long KCPSubmitJournalSyncs()
{
  std::scoped_lock L(__KCPJGroup.M);
  return __KCPJGroup.Syncs;
}

int KCPSubmitJournalRemoveEntry(unsigned long)
{
  if (!__JournalIsOn())
    return SUCCESS;

  ksubjournal_t &SJ = KSubJournal;
  std::scoped_lock L(SJ.Lock);
  SJ.OutstandingEntries--;
  if (SJ.OutstandingEntries == 0 &&
      (SJ.JournalSize > KCP_JOURNAL_MAX_SIZE ||
       KSched.Time - SJ.LastClearTime >= KCP_JOURNAL_CLEAR_AGE))
    __Clear();
  if (SJ.OutstandingEntries < 0)
    KLOG(1, fCKPT, klALERT, "submit journal count '%d' is negative!\n", SJ.OutstandingEntries);
  return SUCCESS;
}

int KCPSubmitJournalClear()
{
  if (!__JournalIsOn())
    return SUCCESS;
  std::scoped_lock L(KSubJournal.Lock);
  return __Clear();
}

int KCPSubmitJournalClose()
{
  ksubjournal_t &SJ = KSubJournal;
  std::scoped_lock L(SJ.Lock);
  if (__JournalIsOn() && SJ.OutstandingEntries == 0)
    __Clear();
  __Close();
  return SUCCESS;
}

// The job of journal number ID under any of the names the internal queue gives numbers: the
// live one, else (when Completed is given) the completed one, which sets *Completed. Null when
// there is none.
static kjob_t *__JournalJob(int ID, bool *Completed)
{
  char Names[3][KMAX_NAME];
  snprintf(Names[0], sizeof(Names[0]), "%d", ID);
  snprintf(Names[1], sizeof(Names[1]), "kuvo.%d", ID);
  snprintf(Names[2], sizeof(Names[2]), "%.*s.%d", KMAX_NAME - 16, KSched.Name, ID);
  for (const char *N : Names) {
    kjob_t *J = nullptr;
    if (KJobDirFind(N, &J, kjsmExtended) == SUCCESS && J != nullptr)
      return J;
    if (Completed != nullptr && KJobDirCFind(N, &J, kjsmExtended) == SUCCESS && J != nullptr) {
      *Completed = true;
      return J;
    }
  }
  return nullptr;
}

// Whether a journal line's description asks for a user hold (ksub -h).
static bool __AsksUserHold(const kxml_t *JE)
{
  // The description is the job element, or holds it.
  kxml_t *JobE = nullptr, *HE = nullptr;
  if (JE->Name != nullptr && strcasecmp(JE->Name, "job") == 0)
    JobE = const_cast<kxml_t *>(JE);
  else if (KXMLGetChildCI(JE, "job", nullptr, &JobE) == FAILURE)
    JobE = nullptr;
  return JobE != nullptr && KXMLGetChildCI(JobE, "Hold", nullptr, &HE) == SUCCESS &&
         HE->Val != nullptr && strcasestr(HE->Val, "user") != nullptr;
}

// Splits a journal line into user, number and description. false for a line to pass over.
static bool __SplitLine(char *Line, char **User, int *ID, char **Rest)
{
  char *P = Line;
  while (*P == ' ' || *P == '\t')
    P++;
  *User = P;
  while (*P != '\0' && *P != ' ' && *P != '\t')
    P++;
  if (*P == '\0' || P == *User)
    return false;
  *P++ = '\0';
  while (*P == ' ' || *P == '\t')
    P++;
  char *IDText = P;
  while (*P != '\0' && *P != ' ' && *P != '\t')
    P++;
  if (*P == '\0' || P == IDText)
    return false;
  *P++ = '\0';
  auto [Stop, Err] = std::from_chars(IDText, IDText + strlen(IDText), *ID, 10);
  if (Err != std::errc() || *Stop != '\0' || *ID <= 0)
    return false;
  while (*P == ' ' || *P == '\t')
    P++;
  *Rest = P;
  return (*P == '<');
}

// Whether J, known when its journal line is replayed, is a job a manager's report brought back
// before its record was saved (the first pass reads the reports before the spool and this
// journal): the manager keeps only part of what the submission said, and nothing has started
// it or changed it since.
static bool __TakenBackBare(const kjob_t *J, bool Completed)
{
  return !Completed && !bmisset(&J->IFlags, kjifWasLoadedFromCP) && J->StartCount == 0 &&
         J->StartTime == 0;
}

// Puts back on J, taken back bare, a hold its parsed journal description JE asked for at
// submission, before anything can start it. JE is only read.
static void __HoldAgain(kjob_t *J, const kxml_t *JE)
{
  if (bmisset(&J->Hold, khUser) || !__AsksUserHold(JE))
    return;
  char Hold[] = "User";
  KJobDirSetAttr(J, kjaHold, reinterpret_cast<void **>(Hold), kdfString, kAdd);
  KLOG(1, fCKPT, klINFO, "submit journal: job %s taken back from its manager is held again\n",
       J->Name);
}

// Queues one journal line as a submission. false when the line is passed over.
static bool __ReplayLine(char *Line, std::set<int> &Seen)
{
  char *User, *Rest;
  int ID;
  if (!__SplitLine(Line, &User, &ID, &Rest))
    return false;
  if (!Seen.insert(ID).second)
    return false;
  bool Completed = false;
  kjob_t *Bare = __JournalJob(ID, &Completed);
  krm_t *HeldBy = nullptr;
  if (Bare != nullptr) {
    const bool Taken = __TakenBackBare(Bare, Completed);
    if (Taken && Bare->DestinationRM != nullptr &&
        !bmisset(&Bare->DestinationRM->IFlags, krmifLocalQueue)) {
      // Made again whole from its submission (below), without a second submission to the
      // manager that holds it.
      HeldBy = Bare->DestinationRM;
    } else {
      // A hold asked for at submission is put back at least.
      kxml_t *JE = nullptr;
      if (Taken && KXMLFromString(&JE, Rest, nullptr, nullptr) == SUCCESS) {
        __HoldAgain(Bare, JE);
        KXMLDestroyE(&JE);
      }
      KLOG(3, fCKPT, klINFO, "submit journal: job %d is already known, not submitted again\n",
           ID);
      return false;
    }
  }

  // The one parse of the description serves the hold and the submission.
  kxml_t *JE = nullptr;
  char EMsg[KMAX_LINE];
  if (KXMLFromString(&JE, Rest, nullptr, EMsg) == FAILURE) {
    KLOG(1, fCKPT, klWARNING, "submit journal: job %d has no valid description (%s)\n", ID,
         EMsg);
    return false;
  }
  // Held first: where the line goes no further (a queue that takes nothing) the job taken
  // back still keeps the hold its submission asked for.
  if (HeldBy != nullptr)
    __HoldAgain(Bare, JE);
  kxml_t *JobE = nullptr;
  if (KXMLGetChildCI(JE, "job", nullptr, &JobE) == SUCCESS) {
    kxml_t *TE = nullptr;
    if (KXMLCreateE(&TE, "SubmitTime") == SUCCESS) {
      KXMLSetVal(TE, &KSched.Time, kdfLong);
      KXMLAddE(JobE, TE);
    }
  }

  kjob_action_t *JA = nullptr;
  if (KJobActionAllocate(&JA) == FAILURE) {
    KXMLDestroyE(&JE);
    return false;
  }
  JA->Action = kjcmSubmit;
  JA->ID = ID;
  JA->JE = JE;
  JA->ActionTime = KSched.Time;
  KUStrCpy(JA->User, User, sizeof(JA->User));
  int QID = ID;
  if (KSysDirAddJobAction(JA, &QID, FALSE) == FAILURE) {
    // Not queued: the action is still ours, and a job taken back stays as it is.
    KJobActionDestroy(&JA);
    return false;
  }
  if (HeldBy != nullptr) {
    // The submission is queued: the bare job gives way to it, and the manager's next report
    // finds the job made from the submission.
    KLOG(1, fCKPT, klINFO,
         "submit journal: job %s taken back from rm '%s' is made again from its submission\n",
         Bare->Name, HeldBy->Name);
    KRMDirJobHeldByManager(HeldBy, Bare->Name);
    KJobDirRemove(&Bare);
  }
  return true;
}

int KCPSubmitJournalLoad()
{
  ksubjournal_t &SJ = KSubJournal;
  std::string FileName;
  unsigned long End;
  {
    std::scoped_lock L(SJ.Lock);
    if (!__JournalIsOn() || SJ.FP == nullptr)
      return SUCCESS;
    FileName = SJ.FileName;
    End = SJ.ReplayEnd;
  }

  // Only what was there at opening: later lines belong to actions queued in this run.
  int Size = 0;
  KStatusCodeEnum SC;
  char *Buf = (End > 0) ? KFULoadStateFile(FileName.c_str(), 0, &Size, nullptr, &SC) : nullptr;
  if (End > 0 && Buf == nullptr) {
    // Nothing replayed: the lines stay, and so does the protection against truncating them.
    KLOG(1, fCKPT, klERROR, "cannot read submit journal '%s'; its submissions are kept\n",
         FileName.c_str());
    KRMDirS3ProcessSubmitQueue();
    return SUCCESS;
  }
  int Replayed = 0;
  if (Buf != nullptr) {
    if (static_cast<unsigned long>(Size) > End)
      Buf[End] = '\0';
    std::set<int> Seen;
    char *Next = nullptr;
    for (char *Line = Buf; Line != nullptr && *Line != '\0'; Line = Next) {
      char *NL = strchr(Line, '\n');
      Next = (NL != nullptr) ? NL + 1 : nullptr;
      if (NL != nullptr)
        *NL = '\0';
      if (__ReplayLine(Line, Seen))
        Replayed++;
    }
    KUFree(&Buf);
  }
  KLOG(3, fCKPT, klINFO, "submit journal: %d submissions replayed\n", Replayed);

  {
    std::scoped_lock L(SJ.Lock);
    SJ.ReplayEnd = 0;
  }
  KRMDirS3ProcessSubmitQueue();
  // A note of a job its manager holds that no submission took (one the placement refused or
  // sent elsewhere) must not let a later submission of that name go unsent.
  KRMDirJobHeldByManager(nullptr, nullptr);
  return SUCCESS;
}

void KCPSubmitJournalReset()
{
  {
    std::scoped_lock G(__KCPJGroup.M);
    __KCPJGroup.Appended = __KCPJGroup.Synced = 0;
    __KCPJGroup.Failed.clear();
    __KCPJGroup.Pending.clear();
    __KCPJGroup.Syncs = 0;
  }
  __KCPJDefer = false;
  __KCPJMine = 0;
  ksubjournal_t &SJ = KSubJournal;
  std::scoped_lock L(SJ.Lock);
  __Close();
  SJ.JournalSize = 0;
  SJ.OutstandingEntries = 0;
  SJ.LastClearTime = 0;
}
