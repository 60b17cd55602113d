// The simulated workload: the trace cache, its loads from the trace file, the submission
// policies and the submission of one trace as a live job (include/KSim.h).
//
// A simulated job's first spool record waits in the spool writer until the next poll of the
// trace, where the record of its start replaces it: the trace gives the job again after a
// crash, so the first record need not be on disk at once. Trace records carry no task map
// (KJobMakeTempWithoutTaskMap; a job grows one when it starts), except in profile mode.
#include "KSim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "KCPSpool.h"
#include "KFU.h"
#include "KJob.h"
#include "KJobDup.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobName.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobSpool.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRMAttr.h"
#include "KRMJobLoad.h"
#include "KRMRecord.h"
#include "KReqFNL.h"
#include "KS3Queue.h"
#include "KSimDir.h"
#include "KSysSignal.h"
#include "KTrace.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static kjob_t **__Cache = nullptr; // KSIM_TRACE_CACHE slots of owned temporary jobs; null = empty slot
static bool __NoTraces = false;    // a refill found nothing: no further submission

kjob_t **KSimTraceCacheSlots()
{
  return __Cache;
}

// Frees the temporary job in slot I, leaving the slot empty.
static void __KSimFreeSlot(int I)
{
  if (__Cache == nullptr || __Cache[I] == nullptr)
    return;
  KLOG(7, fSIM, klTRACE3, "freeing memory for trace record %d '%s'\n", I, __Cache[I]->Name);
  KJobFreeTemp(&__Cache[I]);
  __Cache[I] = nullptr;
}

void KSimReset()
{
  if (__Cache != nullptr) {
    for (int I = 0; I < KSIM_TRACE_CACHE; I++)
      __KSimFreeSlot(I);
    delete[] __Cache;
  }
  __Cache = nullptr;
  __NoTraces = false;
  KTraceResetMessageCount();
  KTraceResetTemplate();
}

// Makes the trace cache unless it exists; FALSE when it cannot be made.
static bool __KSimAllocCache()
{
  if (__Cache != nullptr)
    return true;
  __Cache = new (std::nothrow) kjob_t *[KSIM_TRACE_CACHE]();
  if (__Cache != nullptr)
    return true;
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "cannot allocate workload trace buffer, %d (%s)\n", errno, strerror(errno));
  KSimShutdown(Msg);
  return false;
}

int KSimInitialize()
{
  if (!__KSimAllocCache())
    return SUCCESS;
  krm_t *R = KSimFirstRM();
  if (R != nullptr && R->FuncURL[krmWorkloadQuery].empty()) {
    // The jobs come from the trace: the manager is asked for none.
    KRMSetAttr(R, krmaWorkloadQueryURL, (void **)"noop:///noop", kdfString, kSet);
  }
  return SUCCESS;
}

int KSimJobCreateName(char *JName, krm_t *R)
{
  if (JName == nullptr || R == nullptr)
    return FAILURE;
  // A name cut short could name another job: refuse it instead.
  const std::string Name = std::to_string(KRMJobCounterIncrement(R)) + "." + R->Name;
  if (Name.size() >= KMAX_NAME)
    return FAILURE;
  KUStrCpy(JName, Name.c_str(), KMAX_NAME);
  return SUCCESS;
}

int KSimLoadWorkloadCache(const char *Directory, const char *TraceFile, const char *Buffer,
                          int *TraceCount, char *EMsg)
{
  if (TraceCount != nullptr)
    *TraceCount = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (!__KSimAllocCache())
    return FAILURE;

  std::string Text;
  size_t Start = 0;
  const bool FromFile = (Buffer == nullptr);
  if (!FromFile) {
    Text = Buffer;
  } else {
    if (TraceFile == nullptr || TraceFile[0] == '\0') {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "no workload tracefile specified - set %s\n", "SIMWORKLOADTRACEFILE");
      KLOG(0, fSIM, klALERT, "%s", Msg);
      KSched.ExitMsg = Msg;
      KSimShutdown(Msg);
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Msg, KMAX_LINE);
      return FAILURE;
    }
    std::string Path;
    if (TraceFile[0] == '/' || TraceFile[0] == '~' || Directory == nullptr || Directory[0] == '\0')
      Path = TraceFile;
    else
      Path = std::string(Directory) + ((Directory[strlen(Directory) - 1] == '/') ? "" : "/") + TraceFile;
    char FEMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    char *Data = KFULoad(Path.c_str(), 1, kacmWrite, nullptr, FEMsg, &SC);
    if (Data == nullptr) {
      char Msg[KMAX_LINE * 2];
      snprintf(Msg, sizeof(Msg), "WARNING:  cannot open workload tracefile %s - check file or parameter %s\n",
               Path.c_str(), "SIMWORKLOADTRACEFILE");
      KLOG(0, fSIM, klALERT, "%s", Msg);
      KMBAdd(&KSched.MB, Msg, "N/A", kmbtOther, 0, 1, nullptr);
      fprintf(stderr, "ERROR:  %s - %s\n", Msg, FEMsg);
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Msg, KMAX_LINE);
      return FAILURE;
    }
    Text = Data;
    KUFree(reinterpret_cast<void **>(&Data));
    Start = (KSim.TraceOffset > 0) ? static_cast<size_t>(KSim.TraceOffset) : 0;
    if (Start > Text.size())
      Start = Text.size();
    KLOG(5, fSIM, klTRACE1, "reading workload tracefile at %ld byte offset\n", static_cast<long>(Start));
  }
  KLOG(5, fSIM, klTRACE1, "workload buffer size: %d bytes\n", static_cast<int>(Text.size() - Start));

  for (int I = 0; I < KSIM_TRACE_CACHE; I++)
    __KSimFreeSlot(I);
  KLOG(5, fSIM, klTRACE1, "loading job traces\n");

  // Only the profile reader writes a trace's hosts into its task map. Elsewhere a trace
  // record goes without one, as a submitted job does: the job grows its map when it starts,
  // instead of every record filling a whole job-size map that no task ever uses.
  const bool WithMap = (KSched.Mode == ksmProfile);
  long Earliest = KSIM_NO_END;
  int Count = 0;
  std::unordered_map<std::string, int> Loaded; // name -> slot of this load
  size_t Pos = Start;
  while (Pos < Text.size()) {
    kjob_t *T = nullptr;
    int Consumed = 0;
    if ((WithMap ? KJobMakeTemp(&T) : KJobMakeTempWithoutTaskMap(&T)) == FAILURE || T == nullptr) {
      KLOG(1, fSIM, klTRACE1, "empty buffer detected in %s\n", "KTraceLoadWorkload");
      KLOG(0, fSIM, klALERT, "corruption detected in %s\n", __func__);
      break;
    }
    // The reader sees one line of at most KSIM_MAX_TRACE_LINE characters: it reads the
    // buffer in place up to the line's end (its newline, or the given length at the end).
    size_t End = Text.find('\n', Pos);
    size_t LineLen = ((End == std::string::npos) ? Text.size() : End) - Pos;
    Consumed = static_cast<int>(std::min<size_t>(LineLen, KSIM_MAX_TRACE_LINE));
    const int RC = KTraceLoadWorkload(Text.c_str() + Pos, &Consumed, T, KSched.Mode, nullptr);
    // The position moves past the whole line, whatever part of it the reader saw.
    const size_t Advance = LineLen + 1;
    bool Full = false;
    if (RC == SUCCESS) {
      kjob_t *Live = nullptr;
      auto Dup = Loaded.find(T->Name);
      if (Dup != Loaded.end()) {
        const std::string Slot = std::to_string(Dup->second), JC = std::to_string(Count),
                          IT = std::to_string(KSched.Iteration);
        KLOGEVENT(KWM_SIMULATION_JOB_DETECTED_TRACEBUFFER, T->Name, Slot.c_str(), JC.c_str(), IT.c_str());
      } else if (KJobFind(T->Name, &Live, kjsmBasic) == SUCCESS) {
        const std::string JC = std::to_string(Count), IT = std::to_string(KSched.Iteration);
        KLOGEVENT(KWM_SIMULATION_JOB_DETECTED, T->Name, JC.c_str(), IT.c_str());
      }
      if (Dup != Loaded.end() || Live != nullptr) {
        KLOG(2, fSIM, klWARNING, "duplicate job trace '%s' ignored\n", T->Name);
        KSim.RejectJC++;
        KSim.RejReason[karLocality]++;
      } else {
        if (static_cast<long>(T->SubmitTime) < Earliest)
          Earliest = static_cast<long>(T->SubmitTime);
        Loaded.emplace(T->Name, Count);
        __Cache[Count++] = T;
        T = nullptr;
        if (Count >= KSIM_TRACE_CACHE) {
          KLOG(3, fSIM, klTRACE1, "job cache is full\n");
          Full = true;
        }
      }
    }
    if (T != nullptr)
      KJobFreeTemp(&T);
    Pos += Advance;
    if (Full)
      break;
  }
  if (Pos > Text.size())
    Pos = Text.size();
  if (FromFile)
    KSim.TraceOffset += static_cast<long>(Pos - Start);

  if (Count > 0) {
    char Date[KMAX_NAME];
    KULToDString(Earliest, Date);
    KLOG(3, fSIM, klINFO, "jobs loaded: %d  earliest start: %ld  %s", Count, Earliest, Date);
    if (TraceCount != nullptr)
      *TraceCount = Count;
    return SUCCESS;
  }
  KLOGEVENT(KWM_SIMULATION_NO_JOBS);
  if (EMsg != nullptr && EMsg[0] == '\0')
    KUStrCpy(EMsg, "no simulation jobs found", KMAX_LINE);
  return FAILURE;
}

// The template workload: up to 64 tries of one profile trace whose job some node can run.
static int __KSimGenerateTemplateWorkload(char *EMsg)
{
  const int Tries = 64;
  for (int Try = 1; Try <= Tries; Try++) {
    std::vector<char> Line(65536);
    if (KTraceCreateJob(Line.data(), static_cast<int>(Line.size())) == FAILURE) {
      KLOG(1, fSIM, klALERT, "cannot create simulation job - try %d\n", Try);
      continue;
    }
    if (KSimLoadWorkloadCache(nullptr, nullptr, Line.data(), &KSim.JTCount, nullptr) == FAILURE) {
      KLOG(1, fSIM, klALERT, "cannot process simulation job - try %d\n", Try);
      continue;
    }
    kjob_t *J = (__Cache != nullptr) ? __Cache[0] : nullptr;
    int NodeCount = 0;
    knl_t Feasible;
    if (J != nullptr && J->Req[0] != nullptr &&
        KReqGetFNL(J, J->Req[0], &KPar[0], nullptr, &Feasible, &NodeCount, nullptr, KSIM_NO_END,
                   nullptr, nullptr) == SUCCESS &&
        NodeCount > 0) {
      KLOG(3, fSIM, klINFO, "refreshed job cache with %d job traces\n", KSim.JTCount);
      return SUCCESS;
    }
  }
  KLOGEVENT(KWM_SIMULATION_JOB_RECORDS);
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot create workload after %d tries", Tries);
  KLOG(0, fSIM, klALERT, "cannot create simulation workload after %d tries\n", Tries);
  return FAILURE;
}

// Refills the trace cache from the trace file or the profile; sets the latch when nothing
// more comes.
static int __KSimCreateJobBacklog(bool *NoTraces, char *EMsg)
{
  *NoTraces = false;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (strncasecmp(KSim.WorkloadTraceFile, "local", 5) != 0) {
    KLOG(3, fSIM, klINFO, "job trace cache is empty, re-populating\n");
    if (KSimLoadWorkloadCache(KSched.VarDir, KSim.WorkloadTraceFile, nullptr, &KSim.JTCount, EMsg) == FAILURE) {
      *NoTraces = true;
      KSim.AutoStop = TRUE;
      KSim.JTCount = 0;
      if (EMsg != nullptr && EMsg[0] == '\0')
        KUStrCpy(EMsg,
                 (std::string("Cannot load additional jobs from workload trace file '") +
                  KSim.WorkloadTraceFile + "'\n").c_str(),
                 KMAX_LINE);
      return FAILURE;
    }
    KSim.TotalJTCount += KSim.JTCount;
    KLOG(3, fSIM, klINFO, "job trace cache populated with %d new jobs\n", KSim.JTCount);
  } else {
    if (__KSimGenerateTemplateWorkload(EMsg) == FAILURE) {
      *NoTraces = true;
      KSim.AutoStop = TRUE;
      KSim.JTCount = 0;
      return FAILURE;
    }
    KSim.TotalJTCount += KSim.JTCount;
  }
  KSim.JTIndex = 0;
  return SUCCESS;
}

int KSimJobSubmit(long Now, kjob_t **JPtr, long *TraceSubmitTime)
{
  if (TraceSubmitTime != nullptr)
    *TraceSubmitTime = 0;
  if (JPtr == nullptr)
    return FAILURE;
  *JPtr = nullptr;
  if (__NoTraces) {
    KLOG(4, fSIM, klTRACE1, "cannot submit new jobs - job trace cache exhausted\n");
    return FAILURE;
  }
  if (!__KSimAllocCache())
    return FAILURE;
  if (KSim.JTIndex >= KSim.JTCount) {
    char EMsg[KMAX_LINE] = "";
    __KSimCreateJobBacklog(&__NoTraces, EMsg);
    if (__NoTraces) {
      KLOG(2, fSIM, klINFO, "%s", EMsg);
      return FAILURE;
    }
  }
  const int Slot = KSim.JTIndex;
  kjob_t *T = (Slot >= 0 && Slot < KSIM_TRACE_CACHE) ? __Cache[Slot] : nullptr;
  if (T == nullptr || T->Req[0] == nullptr) {
    if (T != nullptr)
      __KSimFreeSlot(Slot);
    KLOG(1, fSIM, klALERT, "cannot create job - failed creating job req\n");
    // The slot holds nothing to offer: the next call looks at the one after it.
    KSim.JTIndex++;
    return FAILURE;
  }
  if (Now > 0 && Now < static_cast<long>(T->SubmitTime) + KSched.TimeOffset) {
    KLOG(7, fSIM, klTRACE3, "cannot submit job - submit time not reached\n");
    return FAILURE;
  }
  krm_t *First = (T->SubmitRM != nullptr) ? T->SubmitRM : &KRM[0];
  if (T->Name[0] == '\0')
    KSimJobCreateName(T->Name, First);
  char Short[KMAX_NAME + 1];
  KJobGetName(T, nullptr, First, Short, sizeof(Short), kjnShortName);
  KUStrCpy(T->Name, Short, KMAX_NAME + 1);

  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KJobCreate(T->Name, TRUE, &J, EMsg) == FAILURE || J == nullptr) {
    KLOG(1, fSIM, klALERT, "simulation job traces exhausted - pausing scheduling after %d jobs\n", KSim.JTCount);
    // An empty message: the name is taken (a live job, or a completed one the checkpoint kept).
    KLOG(2, fSIM, klWARNING, "cannot create job '%s' - %s\n", T->Name,
         (EMsg[0] != '\0') ? EMsg : "job name already in use");
    __KSimFreeSlot(Slot);
    KSim.JTIndex++;
    return FAILURE;
  }
  // The trace's task map (a job-size map) goes to the job as it is instead of being copied:
  // the trace record is freed right after. Without a map to copy the duplicate leaves the
  // job's map alone and takes the size (it always does both); the map then replaces the
  // job's and keeps the -1 end slot after its entries, as the copy would.
  int *Map = (T->TaskMapSize > 0) ? T->TaskMap : nullptr;
  if (Map != nullptr)
    T->TaskMap = nullptr;
  KJobDuplicate(J, T, FALSE);
  if (Map != nullptr) {
    KUFree(&J->TaskMap);
    J->TaskMap = Map;
    J->TaskMap[J->TaskMapSize] = -1;
  }
  bmunset(&J->IFlags, kjifTemporaryJob);
  __KSimFreeSlot(Slot);
  J->ATime = KSched.Time;
  if (J->EstWCTime == 0)
    J->EstWCTime = (J->StartTime < J->CompletionTime) ? J->CompletionTime - J->StartTime
                                                      : static_cast<unsigned long>(J->SpecWCLimit[0]);

  krm_t *R = (J->SubmitRM != nullptr) ? J->SubmitRM : &KRM[0];
  // The trace gives the job again after a crash: its first record waits in the spool writer
  // until the next submissions, and the record of a start in this iteration replaces it.
  if (const kjobcplater_t Held(J); KRMJobPostLoad(J, nullptr, R, EMsg) == FAILURE)
    KLOG(1, fSIM, klALERT, "simulation job trace was removed\n");

  if (TraceSubmitTime != nullptr)
    *TraceSubmitTime = static_cast<long>(J->SubmitTime);
  if (Now <= 0 || (KSched.TimePolicy == ktpReal && KSched.TimeRatio <= 0.0 &&
                   (KSim.JobSubmissionPolicy == ksjsConstantJob || KSim.JobSubmissionPolicy == ksjsConstantPS)))
    J->SubmitTime = static_cast<unsigned long>(KSched.Time);

  KS3AddLocalJob(J->SubmitRM, J->Name);
  J->SystemQueueTime = J->SubmitTime;
  // The load counted the queue time from the traced submission; the job queues from its
  // simulated one (a job of the initial queue enters before its traced time, which would
  // leave it owing the difference before any queue time counted).
  J->EffQueueDuration = std::max(0L, KSched.Time - static_cast<long>(J->SystemQueueTime));
  J->CTime = static_cast<long>(J->SubmitTime);
  J->MTime = static_cast<long>(J->SubmitTime);
  J->ATime = static_cast<long>(J->SubmitTime);
  KJobSetState(J, kjsIdle);

  KLOG(3, fSIM, klINFO, "job '%s' submitted\n", J->Name);
  KSim.JTIndex++;
  KSim.QueueChanged = TRUE;
  *JPtr = J;
  return SUCCESS;
}

// Jobs of the live-job table.
static int __KSimLiveJobCount()
{
  int Count = 0;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (J != nullptr)
      Count++;
  return Count;
}

// Idle jobs of the job table, counted afresh.
static int __KSimIdleJobCount()
{
  int Count = 0;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (J != nullptr && J->State == kjsIdle)
      Count++;
  return Count;
}

int KSimGetWorkload()
{
  // The first records the spool writer held back for the last submissions go out now: those
  // of jobs started since went as their start's records.
  KCPSpoolWriterRelease();
  // The submission clock: the scheduler clock, never before the configured start.
  long Now = KSched.Time;
  if (KSim.StartTime > 0 && KSim.StartTime > Now)
    Now = KSim.StartTime;
  if (!__KSimAllocCache())
    return SUCCESS;

  int Submitted = 0;
  kjob_t *J = nullptr;
  long TraceTime = 0;
  switch (KSim.JobSubmissionPolicy) {
  case ksjsNONE:
  case ksjsTraceSubmit:
    if (KSched.Iteration == 0) {
      const int Want = std::min(KSim.InitialQueueDepth, KSIM_TRACE_CACHE);
      long Latest = 0;
      while (Submitted < Want) {
        if (KSimJobSubmit(-1, &J, &TraceTime) == FAILURE) {
          KLOG(3, fSIM, klINFO, "job traces exhausted\n");
          break;
        }
        KLOG(4, fSIM, klINFO, "submitted job '%s'\n", J->Name);
        Latest = std::max(Latest, TraceTime);
        Submitted++;
      }
      if (KSched.TimePolicy == ktpReal)
        KSched.TimeOffset = KSched.Time - Latest;
      char Date[KMAX_NAME];
      KULToDString(Latest, Date);
      KLOG(3, fSIM, klINFO, "new trace time detected (%s)\n", Date);
      KLOG(3, fSIM, klINFO, "initial queue depth %d set (%d requested)\n", Submitted, KSim.InitialQueueDepth);
    } else {
      while (Submitted < KSIM_TRACE_CACHE && KSimJobSubmit(Now, &J, &TraceTime) == SUCCESS) {
        KLOG(4, fSIM, klINFO, "job '%s' submitted\n", J->Name);
        Submitted++;
      }
    }
    break;
  case ksjsConstantJob: {
    // Counted afresh at each poll: the jobs already idle are counted once.
    int Idle = __KSimIdleJobCount();
    while (Idle < KSim.InitialQueueDepth && Submitted < KSIM_TRACE_CACHE) {
      if (KSimJobSubmit(-1, &J, &TraceTime) == FAILURE) {
        KLOG(3, fSIM, klINFO, "job traces exhausted\n");
        break;
      }
      Idle++;
      Submitted++;
      KLOG(4, fSIM, klINFO, "simulation job '%s' submitted\n", J->Name);
      J->StartTime = 0;
      J->CompletionTime = 0;
    }
    break;
  }
  default: {
    const std::string Policy = std::to_string(static_cast<int>(KSim.JobSubmissionPolicy));
    KLOGEVENT(KWM_UNEXPECTED_JOB_SUBMISSION_POLICY, Policy.c_str());
    break;
  }
  }

  // The trace is used up and its last job has left the queue: the run is over.
  if (KSim.AutoStop == TRUE && KSim.AutoShutdown == TRUE && KSched.Shutdown != TRUE &&
      __KSimLiveJobCount() == 0) {
    KLOG(0, fSIM, klALERT, "simulation complete - all %d job traces processed, shutting down\n",
         KSim.TotalJTCount);
    KSysRequestShutdown(0);
  }
  return SUCCESS;
}
