// Greedy backfill (include/KBFGreedy.h).
#include "KBFGreedy.h"
#include "KBFInt.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KBFFirstFit.h" // KBFBestFit
#include "KBFWindow.h"
#include "KJobAllocKNL.h"
#include "KJobDerive.h"
#include "KJobEnv.h"
#include "KJobGetNL.h"
#include "KJobLimit.h"
#include "KJobReport.h"
#include "KJobSelectKNL.h"
#include "KJobStart.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KReqFNL.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUTimer.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KBFG_MAX_JOBS 100    // candidates a search considers
#define KBFG_MSG_SIZE 65536  // message buffer of the job list and the start phase
#define KBFG_FNL_TIME 2140000000L

static const kbfgreedycalls_t __KBFGreedyDefaults{KJobStart, KBFGetWindow, KBFBestFit};
static kbfgreedycalls_t __KBFGreedyCalls = __KBFGreedyDefaults;

// Raised each time a job of a best combination misses its start for want of tasks or
// policy room; lives as long as the server.
static int __KBFGreedyRsvMisses = 0;

// A candidate ruled out for the rest of the call.
static kjob_t *const __KBFGreedyRuledOut = reinterpret_cast<kjob_t *>(1);

// -- node-state snapshot. Only State is saved and changed; EState and the resource counts
// are left alone. Slots is the size of NSList (the node-table size); a node whose Index
// lies outside it is left alone.

static bool __KBFNodeInSnapshot(const knode_t *N, int Slots)
{
  return N != nullptr && N->Index >= 0 && N->Index < Slots;
}

static int __KBFStoreClusterState(KNodeStateEnum *NSList, int Slots)
{
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS)
    if (__KBFNodeInSnapshot(N, Slots))
      NSList[N->Index] = N->State;
  return SUCCESS;
}

static int __KBFRestoreClusterState(const KNodeStateEnum *NSList, int Slots)
{
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS)
    if (__KBFNodeInSnapshot(N, Slots))
      N->State = NSList[N->Index];
  return SUCCESS;
}

static int __KBFReserveNodes(const knl_t *NL)
{
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(NL, I, &N) == SUCCESS && N != nullptr; I++)
    N->State = knsReserved;
  return SUCCESS;
}

static int __KBFReleaseNodes(const KNodeStateEnum *NSList, int Slots, const knl_t *NL)
{
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(NL, I, &N) == SUCCESS && N != nullptr; I++)
    if (__KBFNodeInSnapshot(N, Slots))
      N->State = NSList[N->Index];
  return SUCCESS;
}

// -- the working data of one call

struct kbfgreedy_t {
  kjob_t **BFQueue = nullptr;      // borrowed: the list the backfill pass gave
  KPolicyTypeEnum PolicyLevel = kptDefault;
  knl_t *BFNodeList = nullptr;     // borrowed: the window's nodes
  unsigned long Duration = 0;      // seconds the window lasts
  int BFProcCount = 0;             // processor budget of a combination
  kpar_t *P = nullptr;             // borrowed: the partition backfilled
  KBFMetricEnum Metric = kbfmNONE; // what a combination's value adds up
  int MaxSchedules = 0;            // searches allowed

  kjob_t *LBFQueue[KBFG_MAX_JOBS + 1] = {}; // candidates (borrowed); ruled out = 1
  kjob_t *Combo[KBFG_MAX_JOBS] = {}; // owned (KJobFreeTemp): combined sync job per candidate
  kjob_t *BFList[KBFG_MAX_JOBS + 1] = {};   // jobs placed, as a stack of depth SIndex
  int BFIndex[KBFG_MAX_JOBS] = {};          // candidate index of each placed job
  kjob_t *BestList[KBFG_MAX_JOBS + 1] = {}; // best combination, null-ended
  kjob_t *BestSrc[KBFG_MAX_JOBS + 1] = {};  // the listed job of each BestList entry
  int SIndex = 0;
  int SPC = 0;                // processors of the jobs placed
  int64_t BestValue = 0;      // value of BestList
  std::vector<KNodeStateEnum> NSList; // every node's State before the search
  knl_t NL;                   // scratch: nodes of one job
  knl_t FNL;                  // scratch: feasible nodes of one job
  std::unique_ptr<knl_t[]> MNL;    // KMAX_REQ_PER_JOB selected lists
  std::unique_ptr<kmap_t[]> Maps;  // KMAX_REQ_PER_JOB node maps
  std::unique_ptr<char[]> Msg;     // KBFG_MSG_SIZE bytes

  ~kbfgreedy_t()
  {
    for (kjob_t *&C : Combo)
      if (C != nullptr)
        KJobFreeTemp(&C);
  }
};

static int __KBFGreedySlots(const kbfgreedy_t *S)
{
  return static_cast<int>(S->NSList.size());
}

static int64_t __KBFGreedyJobValue(const kjob_t *J, KBFMetricEnum Metric)
{
  switch (Metric) {
  case kbfmPS: return static_cast<int64_t>(J->WCLimit) * J->TotalProcCount;
  case kbfmWalltime: return J->WCLimit;
  default: return J->TotalProcCount;
  }
}

// The job to evaluate for candidate Index, or null when a gate holds it back this time: a
// sync master is replaced by its combined job (made once per call), a job whose accounting
// reservation failed or whose requested time is locked waits.
static kjob_t *__KBFGreedyGate(kbfgreedy_t *S, int Index)
{
  kjob_t *J = S->LBFQueue[Index];
  if (J->Depend != nullptr && J->Depend->Type == kdJobSyncMaster) {
    if (S->Combo[Index] == nullptr &&
        (KJobCombine(J, &S->Combo[Index]) == FAILURE || S->Combo[Index] == nullptr)) {
      S->Combo[Index] = nullptr;
      KLOG(6, fSCHED, klTRACE2, "job %s rejected in partition %s (dependency)\n", J->Name,
           S->P->Name);
      return nullptr;
    }
    J = S->Combo[Index];
  }
  return (__KBFJobFlagGates(J, S->P) == SUCCESS) ? J : nullptr;
}

static int __KBFGreedyCheckLimits(const kbfgreedy_t *S, const kjob_t *J, char *Msg)
{
  return KJobCheckLimits(J, S->PolicyLevel, S->P, __KBFActiveLimits(), nullptr, nullptr, Msg);
}

// Marks reserved the nodes J holds (its requirements' node lists, the global node's
// included).
static void __KBFGreedyReserveJob(kbfgreedy_t *S, const kjob_t *J)
{
  KNLClear(&S->NL);
  KJobGetNL(J, TRUE, &S->NL);
  __KBFReserveNodes(&S->NL);
}

// Tries to place J (candidate Index) beside the jobs already placed. SUCCESS when it was
// placed and its nodes reserved; otherwise J is ruled out or passed over as the checks say.
static int __KBFGreedyTryPlace(kbfgreedy_t *S, kjob_t *J, int Index)
{
  const int PC = J->TotalProcCount;
  if (KLOGON(5, fSCHED)) {
    if (S->SIndex == 0) {
      KLOG(5, fSCHED, klTRACE1, "checking empty list\n");
    } else {
      std::string Line = "checking  ";
      for (int I = 0; I < S->SIndex; I++)
        Line += std::string("[") + S->BFList[I]->Name + "]";
      Line += " (" + std::to_string(S->SPC) + ")\n";
      KLOG(5, fSCHED, klTRACE1, "%s", Line.c_str());
    }
    KLOG(5, fSCHED, klTRACE1, "checking S[%d] '%s'  (p: %d t: %ld)\n", Index, J->Name, PC,
         J->WCLimit);
  }
  auto RuleOut = [&]() { S->LBFQueue[Index] = __KBFGreedyRuledOut; };
  // Limits, selection and allocation may fail because of the jobs placed beside J: only a
  // job that fails them alone is given up for the call.
  auto RuleOutIfAlone = [&]() {
    if (S->SIndex == 0)
      RuleOut();
  };
  if (J->State != kjsIdle || J->EState != kjsIdle) {
    KLOG(6, fSCHED, klTRACE2, "job %s is not idle\n", J->Name);
    RuleOut();
    return FAILURE;
  }
  if (static_cast<unsigned long>(J->SpecWCLimit[0]) > S->Duration) {
    KLOG(6, fSCHED, klTRACE2, "job %s is too long\n", J->Name);
    RuleOut();
    return FAILURE;
  }
  if (PC > S->BFProcCount) {
    KLOG(6, fSCHED, klTRACE2, "job %s is too large\n", J->Name);
    RuleOut();
    return FAILURE;
  }
  if (PC + S->SPC > S->BFProcCount) {
    KLOG(6, fSCHED, klTRACE2, "job %s does not fit in schedule\n", J->Name);
    return FAILURE;
  }
  KLOG(4, fSCHED, klTRACE1, "feasible backfill %s (P: %d T: %ld)\n", J->Name, PC, J->WCLimit);
  KStat.EvalJC++;

  if (__KBFGreedyCheckLimits(S, J, nullptr) == FAILURE) {
    KLOG(8, fSCHED, klTRACE3, "job %s does not meet active fairness policies\n", J->Name);
    RuleOutIfAlone();
    return FAILURE;
  }
  if (KReqGetFNL(J, J->Req[0], S->P, S->BFNodeList, &S->FNL, nullptr, nullptr, KBFG_FNL_TIME,
                 nullptr, nullptr) == FAILURE) {
    KLOG(4, fSCHED, klTRACE1,
         "cannot locate adequate feasible tasks for job %s:%d in partition %s\n", J->Name, 0,
         S->P->Name);
    return FAILURE;
  }
  if (KJobSelectKNL(J, S->P, &S->FNL, S->MNL.get(), S->Maps.get(), NOTSET, FALSE, nullptr,
                    nullptr, nullptr) == FAILURE) {
    RuleOutIfAlone();
    return FAILURE;
  }
  if (KJobAllocKNL(J, S->MNL.get(), S->Maps.get(), nullptr, S->P->NAllocPolicy, KSched.Time,
                   nullptr, nullptr) == FAILURE) {
    RuleOutIfAlone();
    return FAILURE;
  }

  S->BFList[S->SIndex] = J;
  S->BFIndex[S->SIndex] = Index;
  S->SIndex++;
  __KBFGreedyReserveJob(S, J);
  KLOG(6, fSCHED, klTRACE2, "reservation added for Job[%d] '%s'\n", S->SIndex, J->Name);
  KLOG(4, fSCHED, klTRACE1, "located job '%s' for greedy backfill (size: %d length: %ld)\n",
       J->Name, PC, J->WCLimit);
  S->SPC += PC;
  return SUCCESS;
}

// Takes the job on top of the stack out of the combination and gives its nodes their
// states back. Nodes that a job still placed also holds stay reserved.
static void __KBFGreedyBacktrack(kbfgreedy_t *S, int *j)
{
  S->SIndex--;
  kjob_t *J = S->BFList[S->SIndex];
  S->SPC -= J->TotalProcCount;
  KLOG(6, fSCHED, klTRACE2, "releasing reservation for Job %d '%s'\n", S->SIndex, J->Name);
  KNLClear(&S->NL);
  KJobGetNL(J, TRUE, &S->NL);
  __KBFReleaseNodes(S->NSList.data(), __KBFGreedySlots(S), &S->NL);
  for (int I = 0; I < S->SIndex; I++)
    __KBFGreedyReserveJob(S, S->BFList[I]);
  S->BFList[S->SIndex] = nullptr;
  *j = S->BFIndex[S->SIndex] + 1;
}

// TRUE when entry I of the best combination is a job to start: its listed job is still a
// live job.
static bool __KBFGreedyBestIsJob(const kbfgreedy_t *S, int I)
{
  return S->BestList[I] != nullptr && KJobPtrIsValid(S->BestSrc[I]) == TRUE;
}

static void __KBFGreedyKeepBest(kbfgreedy_t *S, int Search, int64_t Value)
{
  for (int I = 0; I < S->SIndex; I++) {
    S->BestList[I] = S->BFList[I];
    S->BestSrc[I] = S->LBFQueue[S->BFIndex[I]];
  }
  S->BestList[S->SIndex] = nullptr;
  S->BestSrc[S->SIndex] = nullptr;
  if (KLogThresholdNow() >= 1) {
    KLOGEVENT(KWM_GREEDY_BACKFILL, std::to_string(Search), std::to_string(Value),
              std::to_string(S->BFProcCount - S->SPC));
    for (int I = 0; S->BestList[I] != nullptr; I++)
      KLOG(1, fSCHED, klALERT, "%d:  job '%s' procs: %d time: %ld\n", I, S->BestList[I]->Name,
           S->BestList[I]->TotalProcCount, S->BestList[I]->WCLimit);
  }
  S->BestValue = Value;
}

// The depth-first search. *LastSearch receives the number of the last search made. FAILURE
// when a best value stands without a job to start.
static int __KBFGreedySearch(kbfgreedy_t *S, int *LastSearch)
{
  int SCount = 0;
  int j = 0;
  while (SCount < S->MaxSchedules) {
    const int Search = SCount + 1;
    *LastSearch = Search;
    S->BFList[S->SIndex] = nullptr;
    if (S->BestValue >= 1 && !__KBFGreedyBestIsJob(S, 0)) {
      KLOGEVENT(KWM_BEST_VAL_ACHIEVED_BUT_SCHEDULE_EMPTY, std::to_string(S->BestValue));
      return FAILURE;
    }
    for (; j < KBFG_MAX_JOBS && S->LBFQueue[j] != nullptr; j++) {
      if (KJobPtrIsValid(S->LBFQueue[j]) == FALSE) {
        KLOG(6, fSCHED, klTRACE2, "BFQueue[%d] is not eligible\n", j);
        continue;
      }
      kjob_t *J = __KBFGreedyGate(S, j);
      if (J == nullptr)
        continue;
      if (Search >= S->MaxSchedules) {
        KLOG(1, fSCHED, klALERT, "max backfill schedules reached in %s (%d) on iteration %d\n",
             "KBFGreedy", S->MaxSchedules, KSched.Iteration);
        break;
      }
      __KBFGreedyTryPlace(S, J, j);
    }

    int64_t Value = 0;
    for (int I = 0; I < S->SIndex; I++)
      Value += __KBFGreedyJobValue(S->BFList[I], S->Metric);
    if (Value > S->BestValue) {
      __KBFGreedyKeepBest(S, Search, Value);
      if (S->Metric == kbfmProcs && S->SPC == S->BFProcCount)
        break; // every processor of the window is used: nothing can beat it
    }
    if (S->SIndex == 0)
      break;
    __KBFGreedyBacktrack(S, &j);
    SCount = Search;
  }
  return SUCCESS;
}

// Logs a job of the best combination that found no room when it was to start.
static void __KBFGreedyMissed(kjob_t *J, KMessageEnum Tag, const char *Msg)
{
  if (KLogThresholdNow() < 1)
    return;
  if (KLogThresholdNow() >= static_cast<int>(KLogGetMessageVisibility(Tag))) {
    __KBFGreedyRsvMisses++;
    const std::string Misses = std::to_string(__KBFGreedyRsvMisses);
    const std::string Iteration = std::to_string(KSched.Iteration);
    if (Tag == KWM_JOB_SCHEDULING_FAILURE_NO_RESERVATION)
      KLOGEVENT(KWM_JOB_SCHEDULING_FAILURE_NO_RESERVATION, Misses, Iteration, Msg,
                KLogExtra(J));
    else
      KLOGEVENT(KWM_CANNOT_GET_TASK_ON_RESERVATION, Misses, Iteration, KLogExtra(J));
  }
  KJobShow(J, 0, Msg);
}

// Starts J, chosen by the search, on the window's nodes. FAILURE when it could not start.
static int __KBFGreedyStartJob(kbfgreedy_t *S, kjob_t *J)
{
  char *Msg = S->Msg.get();
  Msg[0] = '\0';
  if (__KBFGreedyCheckLimits(S, J, Msg) == FAILURE) {
    __KBFGreedyMissed(J, KWM_JOB_SCHEDULING_FAILURE_NO_RESERVATION, Msg);
    return FAILURE;
  }
  if (KJobSelectKNL(J, S->P, S->BFNodeList, S->MNL.get(), S->Maps.get(), NOTSET, FALSE, nullptr,
                    Msg, nullptr) == FAILURE) {
    __KBFGreedyMissed(J, KWM_CANNOT_GET_TASK_ON_RESERVATION, Msg);
    return FAILURE;
  }
  if (KJobAllocKNL(J, S->MNL.get(), S->Maps.get(), nullptr, S->P->NAllocPolicy, KSched.Time,
                   nullptr, Msg) == FAILURE) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_NODES_FOR_JOB, J->Name, Msg, KLogExtra(J));
    return FAILURE;
  }
  if (__KBFGreedyCalls.Start(J, Msg, nullptr, "job backfilled") == FAILURE) {
    KLOGEVENT(KWM_UNABLE_TO_START_JOB, J->Name, Msg, KLogExtra(J));
    return FAILURE;
  }
  __KBFMarkBackfilled(J);
  return SUCCESS;
}

// Best fit on a window computed anew for one-processor tasks of partition P.
static void __KBFGreedyFallBack(kbfgreedy_t *S)
{
  kjob_t *TJ = nullptr;
  if (KJobMakeTemp(&TJ) == FAILURE || TJ == nullptr)
    return;
  TJ->Req[0]->DRes.Procs = 1;
  TJ->Req[0]->PtIndex = S->P->Index;
  knl_t WNL;
  int NC = 0;
  int TC = 0;
  long WDuration = 0;
  if (__KBFGreedyCalls.GetWindow(TJ, 0, &NC, &TC, WNL, &WDuration, KSched.SeekLong, nullptr) ==
      SUCCESS)
    __KBFGreedyCalls.BestFit(S->BFQueue, S->PolicyLevel, WNL,
                             static_cast<unsigned long>(WDuration), NC, TC, S->P);
  KJobFreeTemp(&TJ);
}

static void __KBFGreedyLogQueue(const kbfgreedy_t *S)
{
  if (!KLOGON(4, fSCHED))
    return;
  std::string Line = "INFO:     backfill jobs: ";
  for (int I = 0; I < KBFG_MAX_JOBS && S->LBFQueue[I] != nullptr; I++) {
    if (I > 0)
      Line += ",";
    Line += S->LBFQueue[I]->Name;
  }
  Line += "\n";
  KLOG(4, fSCHED, klTRACE1, "%s", Line.c_str());
}

int KBFGreedy(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
              unsigned long Duration, int BFNodeCount, int BFProcCount, kpar_t *P)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  if (BFQueue == nullptr || P == nullptr)
    return SUCCESS;
  const char *LevelName = (PolicyLevel >= 0 && PolicyLevel < kptModeLAST)
                              ? KPolicyMode[PolicyLevel]
                              : "?";
  KLOG(2, fSCHED, klTRACE1, "%s(BFQueue,%s,BFNodeList,%ld,%d,%d,%s)\n", "KBFGreedy", LevelName,
       Duration, BFNodeCount, BFProcCount, P->Name);

  auto S = std::make_unique<kbfgreedy_t>();
  S->BFQueue = BFQueue;
  S->PolicyLevel = PolicyLevel;
  S->BFNodeList = &BFNodeList;
  S->Duration = Duration;
  S->BFProcCount = BFProcCount;
  S->P = P;
  S->Metric = (P->BFMetric != kbfmNONE) ? P->BFMetric : KPar[0].BFMetric;
  S->MaxSchedules = KPar[0].BFMaxSchedules;
  int Candidates = 0;
  for (; Candidates < KBFG_MAX_JOBS && BFQueue[Candidates] != nullptr; Candidates++)
    S->LBFQueue[Candidates] = BFQueue[Candidates];
  S->MNL = std::make_unique<knl_t[]>(KMAX_REQ_PER_JOB);
  S->Maps = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
  S->Msg = std::make_unique<char[]>(KBFG_MSG_SIZE);
  S->Msg[0] = '\0';

  S->NSList.assign((KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : 0, KNodeStateEnum{});
  __KBFStoreClusterState(S->NSList.data(), __KBFGreedySlots(S.get()));

  KLOG(4, fSCHED, klTRACE1, "attempting greedy backfill w/%d procs, %ld time\n", BFProcCount,
       Duration);
  __KBFGreedyLogQueue(S.get());

  int LastSearch = 0;
  const int RC = __KBFGreedySearch(S.get(), &LastSearch);
  __KBFRestoreClusterState(S->NSList.data(), __KBFGreedySlots(S.get()));
  if (RC == FAILURE)
    return FAILURE;

  if (S->BestValue == 0) {
    KLOG(5, fSCHED, klTRACE2, "no jobs found to backfill\n");
    return SUCCESS;
  }
  if (KLOGON(3, fSCHED)) {
    int Used = 0;
    for (int I = 0; S->BestList[I] != nullptr; I++)
      Used += S->BestList[I]->TotalProcCount;
    KLOG(3, fSCHED, klALERT,
         "final list found by greedy in %d searches (%d of %d procs/utility: %d)\n", LastSearch,
         Used, BFProcCount, static_cast<long long>(S->BestValue));
    for (int I = 0; S->BestList[I] != nullptr; I++)
      KLOG(3, fSCHED, klALERT, "S[%d]  job %s   procs: %d time: %ld\n", I, S->BestList[I]->Name,
           S->BestList[I]->TotalProcCount, S->BestList[I]->WCLimit);
  }

  bool Failed = false;
  for (int I = 0; __KBFGreedyBestIsJob(S.get(), I); I++)
    if (__KBFGreedyStartJob(S.get(), S->BestList[I]) == FAILURE)
      Failed = true;
  if (Failed)
    __KBFGreedyFallBack(S.get());

  KLOGEVENT(KWM_PARTITON_RESOURCES, P->Name, std::to_string(P->IdleNodes),
            std::to_string(P->ARes.Procs), std::to_string(Candidates));
  return SUCCESS;
}

void KBFGreedySetCalls(const kbfgreedycalls_t *C)
{
  __KBFGreedyCalls = __KBFGreedyDefaults;
  if (C == nullptr)
    return;
  if (C->Start != nullptr)
    __KBFGreedyCalls.Start = C->Start;
  if (C->GetWindow != nullptr)
    __KBFGreedyCalls.GetWindow = C->GetWindow;
  if (C->BestFit != nullptr)
    __KBFGreedyCalls.BestFit = C->BestFit;
}
