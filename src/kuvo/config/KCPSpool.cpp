// Job spool checkpoint files (include/KCPSpool.h).
#include "KCPSpool.h"
#include "KOS.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "KDBCP.h"
#include "KJobDir.h"
#include "KCP.h"
#include "KCPJobDir.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRMDir.h"
#include "KSchedDir.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The ending of a spool file name.
#define KCP_SPOOL_SUFFIX ".cp"

// The store's handle when the records go to the SQL store, else null.
static kdb_t *__Database()
{
  if (KCPUseDatabase() == FALSE)
    return nullptr;
  kdb_t *DB = nullptr;
  KSchedDirGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0);
  return DB;
}

// KCPGetCPFileName without waiting for the spool writer.
static int __CPFileName(const kjob_t *J, char *OBuf, int OBufSize)
{
  if (J == nullptr || OBuf == nullptr || OBufSize < 1)
    return FAILURE;
  OBuf[0] = '\0';
  // Without a directory the name would be "/<job>.cp", at the root of the file system.
  if (KSched.CheckpointDir[0] == '\0') {
    KLOG(1, fCKPT, klWARNING, "no checkpoint directory for the spool file of job '%s'\n",
         J->Name);
    return FAILURE;
  }
  char Name[KMAX_NAME];
  if (KCPJobDirGetCPName(J, Name) == FAILURE || KFUIsSafeFileName(Name) == FALSE) {
    KLOG(1, fCKPT, klWARNING, "job '%s' has no safe spool file name\n", J->Name);
    return FAILURE;
  }
  // "<dir>/<name>.cp", put together by hand: every record of every start names its file.
  const size_t DirLen = strnlen(KSched.CheckpointDir, sizeof(KSched.CheckpointDir));
  const size_t NameLen = strlen(Name);
  const size_t SufLen = sizeof(KCP_SPOOL_SUFFIX) - 1;
  if (DirLen + 1 + NameLen + SufLen >= static_cast<size_t>(OBufSize))
    return FAILURE; // OBuf stays empty
  memcpy(OBuf, KSched.CheckpointDir, DirLen);
  OBuf[DirLen] = '/';
  memcpy(OBuf + DirLen + 1, Name, NameLen);
  memcpy(OBuf + DirLen + 1 + NameLen, KCP_SPOOL_SUFFIX, SufLen + 1);
  return SUCCESS;
}

int KCPGetCPFileName(const kjob_t *J, char *OBuf, int OBufSize)
{
  if (__CPFileName(J, OBuf, OBufSize) == FAILURE)
    return FAILURE;
  // Whoever reads, replaces or removes the file sees the last record handed to the writer.
  KCPSpoolSettle(OBuf);
  return SUCCESS;
}

int KCPRemoveCPFile(const kjob_t *J)
{
  char FileName[KMAX_LINE];
  if (__CPFileName(J, FileName, sizeof(FileName)) == FAILURE)
    return FAILURE;
  if (KCPSpoolWriterRemove(FileName) == SUCCESS)
    return SUCCESS;
  KFURemove(FileName); // a missing file is no error
  KCPSpoolNoteFile(FileName, false);
  return SUCCESS;
}

// The scope that hands this thread's first records to the writer, or null.
static thread_local kcpspoolheld_t *__HeldScope = nullptr;

kcpspoolheld_t::kcpspoolheld_t()
{
  if (__HeldScope == nullptr && KCPSpoolWriterIsRunning()) {
    __HeldScope = this;
    Outer = true;
  }
}

kcpspoolheld_t::~kcpspoolheld_t()
{
  if (!Outer)
    return;
  __HeldScope = nullptr;
  // Without a held reply the records are in place before anyone hears of the job.
  if (!IsHeld)
    for (const std::string &Name : Names)
      KCPSpoolWriterPlaceNow(Name.c_str());
  KCPSpoolWriterRelease();
}

void kcpspoolheld_t::NoteCreate(const char *FileName)
{
  if (__HeldScope == nullptr || FileName == nullptr)
    return;
  // Once per file: a job's later records name it again.
  std::vector<std::string> &N = __HeldScope->Names;
  if (std::find(N.begin(), N.end(), FileName) == N.end())
    N.emplace_back(FileName);
}

bool kcpspoolheld_t::InScope()
{
  return __HeldScope != nullptr;
}

// Appends Text padded with spaces to Width columns, on the left (Right) or the right.
static void __AppendPadded(std::string &Out, const char *Text, size_t Len, size_t Width, bool Right)
{
  if (Right && Len < Width)
    Out.append(Width - Len, ' ');
  Out.append(Text, Len);
  if (!Right && Len < Width)
    Out.append(Width - Len, ' ');
}

// Appends the header of a record line, "%-9s %20s %9ld " of Kind, Name and Time, written
// without the formatting machinery: every record a job's start writes has one.
static void __AppendHeader(std::string &Out, const char *Kind, const char *Name, long Time)
{
  char Num[24];
  char *End = Num + sizeof(Num);
  char *P = End;
  // Digits from the magnitude, taken as unsigned so that the lowest long has one too.
  unsigned long Mag = (Time < 0) ? 0UL - static_cast<unsigned long>(Time)
                                 : static_cast<unsigned long>(Time);
  do {
    *--P = static_cast<char>('0' + Mag % 10);
    Mag /= 10;
  } while (Mag != 0);
  if (Time < 0)
    *--P = '-';
  __AppendPadded(Out, Kind, strlen(Kind), 9, false);
  Out.push_back(' ');
  __AppendPadded(Out, Name, strnlen(Name, KMAX_NAME), 20, true);
  Out.push_back(' ');
  __AppendPadded(Out, P, static_cast<size_t>(End - P), 9, true);
  Out.push_back(' ');
}

// How a record goes to the spool writer: Now (KCPPopulateJobCPFile), Later
// (KCPPopulateJobCPFileLater) or Held (KCPPopulateJobCPFileHeld).
enum class __cpwrite_t { Now, Later, Held };

// Writes the spool file of J with payload CPData, handed to the writer as Mode says.
static int __PopulateJobCPFile(kjob_t *J, const char *CPData, __cpwrite_t Mode)
{
  if (J == nullptr || CPData == nullptr)
    return FAILURE;

  char FileName[KMAX_LINE];
  if (__CPFileName(J, FileName, sizeof(FileName)) == FAILURE)
    return FAILURE;
  KLOGEVENT(KWM_STORING_CHECKPOINT_INFO, KLogExtra(J));

  const size_t DataLen = strlen(CPData);
  // One record buffer per thread: the spool writer hands back an empty one for each it takes.
  static thread_local std::string Record;
  Record.clear();
  Record.reserve(KMAX_NAME * 3 + DataLen + 1);
  __AppendHeader(Record, KCPType[kcpJob], J->Name, KSched.Time);
  Record.append(CPData, DataLen).append("\n");

  // With the spool writer running a new job's record is in place before the call returns
  // (the job may have been acknowledged already) and synced with the writer's next group
  // commit; a later record joins that commit.
  // In a held scope even a first record goes to the writer: the reply waits for its batch.
  if (KCPSpoolWriterIsRunning()) {
    KFUCacheInvalidate(FileName);
    if (Mode == __cpwrite_t::Held) {
      if (KCPSpoolWriterCreate(FileName, Record) == SUCCESS)
        return SUCCESS;
    } else if (Mode == __cpwrite_t::Now && kcpspoolheld_t::InScope()) {
      if (KCPSpoolWriterCreate(FileName, Record) == SUCCESS) {
        kcpspoolheld_t::NoteCreate(FileName);
        return SUCCESS;
      }
    } else if (KCPSpoolWriterSave(FileName, Record, Mode == __cpwrite_t::Later) == SUCCESS)
      return SUCCESS;
  }

  // Always through a synced temporary file: a crash never leaves a half-written record.
  int SC = 0;
  if (KFUCreate(FileName, nullptr, Record.data(), static_cast<int>(Record.size()), 0600, -1, -1,
                FALSE, &SC) == FAILURE) {
    KLOG(1, fCKPT, klERROR, "cannot write spool file '%s', errno: %d (%s)\n", FileName, SC,
         KOSErrText(SC));
    return FAILURE;
  }
  KCPSpoolNoteFile(FileName, true);
  return SUCCESS;
}

int KCPPopulateJobCPFile(kjob_t *J, const char *CPData, unsigned char)
{
  return __PopulateJobCPFile(J, CPData, __cpwrite_t::Now);
}

int KCPPopulateJobCPFileLater(kjob_t *J, const char *CPData)
{
  return __PopulateJobCPFile(J, CPData, __cpwrite_t::Later);
}

int KCPPopulateJobCPFileHeld(kjob_t *J, const char *CPData)
{
  return __PopulateJobCPFile(J, CPData, __cpwrite_t::Held);
}

// Loads the job Name from its spool record through the internal queue. A job that does not
// load is removed; one that does goes to the completed-job table or the internal queue.
static void __LoadOne(const char *Name, krm_t *IRM, krm_t *PreLoadRM, int *TaskList,
                      bool FileMode)
{
  kjob_t *J = nullptr;
  if (KJobDirFind(Name, &J, kjsmExtended) == SUCCESS)
    return; // a resource manager reported it already
  if (FileMode && KJobDirCFind(Name, &J, kjsmExtended) == SUCCESS)
    return;
  J = nullptr;
  if (KJobDirCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr)
    return;

  char EMsg[KMAX_LINE] = "";
  TaskList[0] = -1;
  KRMDirJobPreLoad(J, Name, PreLoadRM);
  if (KRMDirJobPostLoad(J, TaskList, IRM, EMsg) == FAILURE) {
    KLOG(1, fCKPT, klALERT, "invalid job %s in internal queue (removing job: %s)\n", Name, EMsg);
    KJobDirRemove(&J);
    return;
  }

  if (FileMode) {
    KJobDirTransition(J, FALSE, FALSE);
    if (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated) {
      KJobDirAddCJob(J);
      return;
    }
  } else if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo &&
             J->DestinationRM->State == krmsDown) {
    KJobDirTransition(J, FALSE, FALSE);
  }
  KRMDirS3AddLocalJob(IRM, J->Name);
}

bool KCPSpoolRecordIsOwn(const char *Path, const char *Name, char *Why)
{
  if (Why != nullptr)
    Why[0] = '\0';
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  char *Buf = KFULoadStateFile(Path, 0, nullptr, EMsg, &SC);
  if (Buf == nullptr) {
    KUEMsg(Why, "%s", EMsg);
    return false;
  }
  char Kind[KMAX_NAME] = "", Head[KMAX_NAME] = "";
  bool OK = sscanf(Buf, "%63s %63s", Kind, Head) == 2 && strcmp(Kind, "JOB") == 0;
  if (!OK) {
    KUEMsg(Why, "no job record header");
  } else if (strcmp(Head, Name) != 0) {
    OK = false;
    KUEMsg(Why, "it holds job '%s', not job '%s' its name gives", Head, Name);
  } else {
    // The record's own id, when it gives one, names the same job.
    const char *XML = strchr(Buf, '<');
    kxml_t *E = nullptr;
    char ID[KMAX_LINE] = "";
    if (XML != nullptr && KXMLFromLocalString(&E, XML) == SUCCESS &&
        KXMLGetAttr(E, "JobID", nullptr, ID, sizeof(ID)) == SUCCESS && strcmp(ID, Name) != 0) {
      OK = false;
      KUEMsg(Why, "it holds job id '%.200s', not job '%s' its name gives", ID, Name);
    }
    KXMLDestroyE(&E);
  }
  KUFree(&Buf);
  return OK;
}

// The job name of directory entry D of Dir, when it is a regular file named "<job>.cp" with a
// safe job name of at most 63 characters. false otherwise.
static bool __SpoolEntryName(const char *Dir, const struct dirent *D, char *Name)
{
  size_t Len = strlen(D->d_name);
  size_t SLen = strlen(KCP_SPOOL_SUFFIX);
  if (Len <= SLen || strcmp(D->d_name + Len - SLen, KCP_SPOOL_SUFFIX) != 0)
    return false;
  if (Len - SLen >= KMAX_NAME)
    return false;
  memcpy(Name, D->d_name, Len - SLen);
  Name[Len - SLen] = '\0';
  if (KFUIsSafeFileName(Name) == FALSE || KFUIsValidObjectName(Name) == FALSE)
    return false;

  char Path[KMAX_LINE];
  int N = snprintf(Path, sizeof(Path), "%s/%s", Dir, D->d_name);
  if (N <= 0 || N >= static_cast<int>(sizeof(Path)))
    return false;
  char Why[KMAX_LINE] = "";
  if (!KCPSpoolRecordIsOwn(Path, Name, Why)) {
    KLOG(1, fCKPT, klERROR, "spool file '%s' not loaded: %s\n", Path, Why);
    return false;
  }
  // The job's next record replaces this one through the spool writer, without a look.
  KCPSpoolNoteFile(Path, true);
  return true;
}

// Every entry the checkpoint directory held when the jobs were loaded from it, and that
// directory (empty: not listed). With the files the spool writer knows these are all the
// directory can hold, so a name in neither has no file (KCPSpoolFileMayExist). Main thread.
static std::unordered_set<std::string> __Listed;
static std::string __ListedDir;

bool KCPSpoolFileMayExist(const char *FileName)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return false;
  // Only the writer knows every file made or removed since the listing.
  if (__ListedDir.empty() || !KCPSpoolWriterIsRunning() || KCPUseDatabase() == TRUE)
    return true;
  const size_t DirLen = __ListedDir.size();
  if (strncmp(KSched.CheckpointDir, __ListedDir.c_str(), sizeof(KSched.CheckpointDir)) != 0 ||
      strncmp(FileName, __ListedDir.c_str(), DirLen) != 0 || FileName[DirLen] != '/' ||
      strchr(FileName + DirLen + 1, '/') != nullptr)
    return true;
  return __Listed.count(FileName + DirLen + 1) != 0 || KCPSpoolWriterKnows(FileName);
}

void KCPSpoolForgetListing()
{
  __Listed.clear();
  __ListedDir.clear();
}

static int __LoadFromDirectory(krm_t *IRM, int *TaskList)
{
  // Records the writer's log holds go to their files first.
  KCPSpoolRecover(KSched.CheckpointDir);
  DIR *DP = opendir(KSched.CheckpointDir);
  if (DP == nullptr) {
    int E = errno;
    KLOG(1, fCKPT, klWARNING, "cannot open checkpoint directory '%s', errno: %d (%s)\n",
         KSched.CheckpointDir, E, KOSErrText(E));
    return FAILURE;
  }
  // Names first: loading a job may create or remove files in the directory.
  std::vector<std::string> Names;
  KCPSpoolForgetListing();
  while (struct dirent *D = readdir(DP)) {
    __Listed.emplace(D->d_name);
    char Name[KMAX_NAME];
    if (__SpoolEntryName(KSched.CheckpointDir, D, Name))
      Names.emplace_back(Name);
  }
  closedir(DP);
  __ListedDir = KSched.CheckpointDir;

  for (const std::string &Name : Names)
    __LoadOne(Name.c_str(), IRM, IRM, TaskList, true);
  return SUCCESS;
}

static int __LoadFromDatabase(kdb_t *DB, krm_t *IRM, int *TaskList)
{
  karray_t Names;
  KUArrayListCreate(&Names, sizeof(char *), 16);
  char EMsg[KMAX_LINE] = "";
  int RC = KDBQueryInternalJobsCP(DB, -1, &Names, EMsg);
  if (RC == SUCCESS) {
    for (int I = 0; I < Names.NumItems; I++) {
      const char *Name = static_cast<const char *>(KUArrayListGetPtr(&Names, I));
      if (Name != nullptr && Name[0] != '\0' && strlen(Name) < KMAX_NAME)
        __LoadOne(Name, IRM, nullptr, TaskList, false);
    }
  } else {
    KLOG(1, fCKPT, klWARNING, "cannot list the internal queue's jobs in the database (%s)\n",
         EMsg);
  }
  KUArrayListFreePtrElements(&Names);
  KUArrayListFree(&Names);
  return RC;
}

int KCPLoadAllSpoolCP()
{
  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);

  int TaskCount = (KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1;
  std::vector<int> TaskList(static_cast<size_t>(TaskCount), -1);

  kdb_t *DB = __Database();
  int RC = (DB != nullptr) ? __LoadFromDatabase(DB, IRM, TaskList.data())
                           : __LoadFromDirectory(IRM, TaskList.data());
  if (RC == FAILURE)
    return FAILURE;
  KRMDirUpdateInternalJobCounter(IRM);
  return SUCCESS;
}
