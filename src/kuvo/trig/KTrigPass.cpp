// The trigger evaluation pass: for each trigger of the table (or of one object's list), in a
// fixed order, drop it, leave it, re-arm it, check its running action, or launch its action;
// under a time budget, resuming where the last call stopped. And the variable dependencies of
// a trigger, looked up in the variables of its owner and the owner's relatives.
#include "KTrig.h"
#include "KTList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "KDAG.h"
#include "KUArray.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KLog.h"
#include "KNode.h"
#include "KObject.h"
#include "KObjectEvent.h"
#include "KRsvStatus.h"
#include "KRsvTable.h"
#include "KRsvTrans.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Decides for each trigger whether it acts now. KSchedCheckTriggers walks the table or a given
// list and passes the entries that are live and not held back to __CheckOne, whose early returns
// form a chain of tests ending in __Fire. State and owner are settled first because later tests
// read T->O and ETime. KTrigCheckDependencies gathers variables around the owner for the
// dependency search. __NumTrigsChecked carries the tally from an interrupted table pass to the
// call that resumes it, and __PostActions runs only after a pass that was not cut short.
#define KTRIG_MAX_VARTABLES 63 // variable tables one dependency check searches

static long (*__PassClock)() = nullptr;

// Triggers looked at since the last full pass; lives across calls.
static int __NumTrigsChecked = 0;

static long __NowMS()
{
  if (__PassClock != nullptr)
    return __PassClock();
  using namespace std::chrono;
  // A steady clock does not jump when the system time is changed, so such a change cannot cut a
  // pass short or prolong it.
  return (long)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

static long __WallMS()
{
  using namespace std::chrono;
  return (long)duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

static const char *__PID(const ktrig_t *T)
{
  return (T->TName != nullptr) ? T->TName : "";
}

void KTrigSetPassClock(long (*Clock)())
{
  __PassClock = Clock;
  __NumTrigsChecked = 0;
}

// A node's variables as a name/value list (values copied), for the list search.
static void __NodeList(const knode_t *N, kln_t **L)
{
  for (const auto &[K, V] : N->Variables) {
    char *Copy = nullptr;
    if (!V.empty())
      KUStrDup(&Copy, V.c_str());
    KULLAdd(L, K.c_str(), Copy, nullptr, nullptr);
  }
}

// An empty dependency list is satisfied. Otherwise the sources are collected into Tables with
// TFlags and Lists with LFlags; these are parallel arrays, so each push needs its partner. TRUE
// marks a source meant for items with extended search only. Success clears
// ktifOutstandingTrigDeps, a flag that makes the pass skip a trigger.
int KTrigCheckDependencies(ktrig_t *T, const kbitmap_t *EMsgFlags, std::string *EMsg)
{
  if (EMsg != nullptr)
    EMsg->clear();
  if (T == nullptr)
    return FAILURE;
  if (T->Depend == nullptr || T->Depend->NumItems == 0) {
    bmunset(&T->InternalFlags, ktifOutstandingTrigDeps);
    return SUCCESS;
  }
  bool Ext = false;
  for (int I = 0; I < T->Depend->NumItems; I++) {
    const kdepend_t *D = static_cast<const kdepend_t *>(KUArrayListGetPtr(T->Depend, I));
    if (D != nullptr && bmisset(&D->BM, kdbmExtSearch))
      Ext = true;
  }

  std::vector<khash_t *> Tables;
  std::vector<kbool_t> TFlags;
  std::vector<kln_t *> Lists;
  std::vector<kbool_t> LFlags;
  std::vector<kln_t *> Owned; // lists made here from node variables
  kln_t *VCList = nullptr;
  auto AddTable = [&](khash_t *H, bool Flag) {
    if ((int)Tables.size() < KTRIG_MAX_VARTABLES) {
      Tables.push_back(H);
      TFlags.push_back(Flag ? TRUE : FALSE);
    }
  };
  auto AddNode = [&](const knode_t *N, bool Flag) {
    if (N->Variables.empty())
      return;
    kln_t *L = nullptr;
    __NodeList(N, &L);
    Owned.push_back(L);
    Lists.push_back(L);
    LFlags.push_back(Flag ? TRUE : FALSE);
  };

  if (T->O != nullptr) {
    switch (T->OType) {
    case kxoJob: {
      kjob_t *J = static_cast<kjob_t *>(T->O);
      AddTable(&J->Variables, false);
      // The climb through the job groups: one step without extended search, every step with
      // it (the later tables then only for extended items).
      kjob_t *Cur = J;
      bool Climbed = false;
      // For a job in group A, itself in group B, an extended search adds the job and A with FALSE
      // and B with TRUE; without it the climb stops after A. The step limit ends a climb through
      // groups that name each other in a circle.
      for (int Step = 0; Step < KTRIG_MAX_VARTABLES; Step++) {
        kjob_t *G = nullptr;
        if (Cur->JGroup == nullptr || Cur->JGroup->Name[0] == '\0' ||
            KJobFind(Cur->JGroup->Name, &G, kjsmExtended) == FAILURE || G == nullptr) {
          if (Ext && Climbed)
            Cur = nullptr; // no group job at the end of the climb: no container tables
          break;
        }
        if (G == Cur)
          break;
        AddTable(&G->Variables, Step > 0);
        Climbed = Step > 0;
        Cur = G;
        if (!Ext)
          break;
      }
      if (Cur != nullptr)
        VCList = Cur->ParentVCs;
      break;
    }
    case kxoNode: AddNode(static_cast<const knode_t *>(T->O), false); break;
    case kxoClass:
      Lists.push_back(static_cast<kclass_t *>(T->O)->Variables);
      LFlags.push_back(FALSE);
      break;
    case kxoQOS:
      Lists.push_back(static_cast<kqos_t *>(T->O)->Variables);
      LFlags.push_back(FALSE);
      break;
    case kxoRsv: {
      const krsv_t *R = static_cast<const krsv_t *>(T->O);
      Lists.push_back(R->Variables);
      LFlags.push_back(FALSE);
      krsv_t *G = nullptr;
      if (R->RsvGroup != nullptr && KRsvFind(R->RsvGroup, &G) == SUCCESS && G != nullptr) {
        Lists.push_back(G->Variables);
        LFlags.push_back(TRUE);
      }
      break;
    }
    default: break;
    }
  }

  if (bmisset(&T->SFlags, ktfGlobalVars)) {
    knode_t *N = nullptr;
    // If GetVars names a node that has variables, that node is the only global source. Otherwise
    // the nodes flagged knfGlobalVars are taken until the cap is reached.
    if (T->GetVars != nullptr && KNodeFind(T->GetVars, &N) == SUCCESS && N != nullptr &&
        !N->Variables.empty()) {
      AddNode(N, false);
    } else {
      for (int I = 0; I < KNodeTableSlots() && (int)Lists.size() < KTRIG_MAX_VARTABLES; I++) {
        const knode_t *GN = KNodeTableGet(I);
        if (GN != nullptr && bmisset(&GN->Flags, knfGlobalVars))
          AddNode(GN, false);
      }
    }
  }
  Tables.push_back(nullptr);
  TFlags.push_back(FALSE);

  int RC = FAILURE;
  if (T->OType == kxoJob) {
    // Node variables marked global reach a job's trigger through the tables too.
    std::vector<khash_t> Extra(Lists.size());
    // Extra has its full size from the start, so the addresses put into Tables stay valid; growing
    // it here could leave them dangling. Inserting before the end keeps the closing null last.
    for (size_t I = 0; I < Lists.size(); I++) {
      for (kln_t *P = Lists[I]; P != nullptr; P = P->Next)
        KUHTAdd(&Extra[I], P->Name, P->Ptr, nullptr, nullptr);
      Tables.insert(Tables.end() - 1, &Extra[I]);
      TFlags.insert(TFlags.end() - 1, LFlags[I]);
    }
    RC = KDAGCheckMultiWithHT(T->Depend, nullptr, Tables.data(), TFlags.data(), EMsgFlags, EMsg,
                              VCList);
    for (khash_t &H : Extra)
      KUHTFree(&H, FALSE, nullptr);
  } else {
    kdepend_t *Head = static_cast<kdepend_t *>(KUArrayListGetPtr(T->Depend, 0));
    Lists.push_back(nullptr);
    LFlags.push_back(FALSE);
    // A size of 1 means only the closing null is there. If the lists do not satisfy the
    // dependencies, the second call decides; for these owners Tables holds just its null.
    if (Lists.size() > 1)
      RC = KDAGCheckMulti(Head, Lists.data(), LFlags.data(), EMsg, nullptr);
    if (RC == FAILURE)
      RC = KDAGCheckMultiWithHT(T->Depend, nullptr, Tables.data(), TFlags.data(), EMsgFlags,
                                EMsg, nullptr);
  }
  // Freed only after the checks, because a job's tables were filled with value pointers taken from
  // these lists.
  for (kln_t *L : Owned)
    KULLFree(&L, KUFree);
  if (RC == SUCCESS)
    bmunset(&T->InternalFlags, ktifOutstandingTrigDeps);
  return RC;
}

// Removes T from the table (its owner gone, expired, or complete with its owner gone).
static void __Drop(ktrig_t *T, const char *Why)
{
  KLOG(7, fSTRUCT, klTRACE1, Why, __PID(T));
  KTrigRemove(T, nullptr, FALSE);
}

// An end trigger waits while its job, looked up again by OID, has a KJobTX record without Signals
// and is not yet removed, completed or vacated.
static bool __JobEndWaits(const ktrig_t *T)
{
  if (T->OType != kxoJob || T->EType != ktetEnd || T->OID == nullptr)
    return false;
  kjob_t *J = nullptr;
  if (KJobFind(T->OID, &J, kjsmBasic) == FAILURE || J == nullptr)
    return false;
  const kjtx_t *TX = KJobTX(J);
  return TX != nullptr && TX->Signals == nullptr &&
         J->State != kjsRemoved && J->State != kjsCompleted && J->State != kjsVacated;
}

// A cancel action on a reservation launches nothing: at time 1000 the reservation gets EndTime 999
// and ExpireTime 0, and KRsvCheckStatus is run at once. A reservation whose cancel is already
// pending is left alone.
static void __Fire(ktrig_t *T)
{
  KLOG(7, fSTRUCT, klTRACE1, "trigger '%s' passes all policies\n", __PID(T));
  if (T->OType == kxoRsv && T->O != nullptr) {
    krsv_t *R = static_cast<krsv_t *>(T->O);
    if (T->AType == ktatCancel) {
      if (R->CancelIsPending == FALSE) {
        R->EndTime = (unsigned long)(KSched.Time - 1);
        R->ExpireTime = 0;
        KRsvCheckStatus(nullptr);
      }
      return;
    }
    KTrigInitiateAction(T);
    if (T->AType == ktatModify)
      KRsvTransition(R, FALSE);
    return;
  }
  KTrigInitiateAction(T);
}

// The checks of one trigger, in their order; a trigger that passes them all fires.
static void __CheckOne(ktrig_t *T, long Now)
{
  KLOG(7, fSTRUCT, klTRACE1, "checking trigger '%s'\n", __PID(T));
  KSched.TrigStats.NumTrigEvalsThisIteration++;

  // Even a multi-fire trigger leaves the table here once it is complete and its owner is gone.
  if (bmisset(&T->InternalFlags, ktifIsComplete)) {
    if (T->O == nullptr && bmisset(&T->InternalFlags, ktifOIsRemoved)) {
      __Drop(T, "removing completed trigger '%s' whose object has been removed\n");
      return;
    }
    if (!bmisset(&T->InternalFlags, ktifMultiFire)) {
      KLOG(7, fSTRUCT, klTRACE1, "trigger '%s' is complete\n", __PID(T));
      return;
    }
    if (T->EType == ktetStanding)
      KTrigReset(T);
    if (T->RearmTime > 0) {
      // The latest of the three times starts the wait: with LastETime 900, ETime 950, LaunchTime
      // 960 and RearmTime 60 the trigger returns at 1019 and goes on at 1020. Standing triggers
      // are reset before this test, others after it, so the others stay complete while they wait.
      const long Last = std::max({T->LastETime, T->ETime, T->LaunchTime});
      if (Now < Last + T->RearmTime) {
        KLOG(7, fSTRUCT, klTRACE1, "trigger '%s' has not yet rearmed\n", __PID(T));
        return;
      }
    }
    if (T->EType != ktetStanding)
      KTrigReset(T);
  } else if (T->State == ktsNONE && T->ExpireTime > 0 && T->ExpireTime <= Now) {
    // Expiry applies only in state ktsNONE, so a running action is not dropped midway. An
    // ExpireTime of 0 means no limit.
    __Drop(T, "trigger '%s' has expired\n");
    return;
  }

  // An owner not yet resolved is looked up from OType and OID. ktifOIsRemoved blocks this, so a
  // trigger whose owner has gone is not tied to a new object with the same ID.
  if (T->O == nullptr && !bmisset(&T->InternalFlags, ktifOIsRemoved)) {
    if (T->OID == nullptr || T->OType == kxoNONE) {
      __Drop(T, "trigger '%s' has no object, removing\n");
      return;
    }
    void *O = nullptr;
    if (KOGetObject(T->OType, T->OID, &O, kVerify) == FAILURE || O == nullptr) {
      __Drop(T, "could not find object for trigger '%s', removing\n");
      return;
    }
    T->O = O;
    KTListIndexOwner(T);
  } else if (T->O == nullptr && T->State == ktsNONE) {
    __Drop(T, "trigger '%s' object has been removed, removing\n");
    return;
  }

  // There must be something to check: a PID (including the 1 that marks a pending power change),
  // an internal action or an asynchronous one.
  if ((T->State == ktsActive || T->State == ktsLaunched) &&
      (T->PID != 0 || T->AType == ktatInternal || bmisset(&T->SFlags, ktfAsynchronous))) {
    KLOG(7, fSTRUCT, klTRACE1, "trigger '%s' is active, checking state\n", __PID(T));
    KTrigCheckState(T);
    return;
  }

  if (KSched.ForceTrigJobsIdle == TRUE && T->ETime == 0)
    KOReportEvent(T->O, nullptr, kxoJob, ktetStart, (unsigned long)Now, FALSE);

  const bool Threshold = T->EType == ktetThreshold;
  // An ETime of 0 means the event has not happened yet, and a later time delays the trigger.
  // Threshold triggers skip this test and depend on the usage test below.
  if (!Threshold && (T->ETime == 0 || T->ETime > Now)) {
    KLOG(7, fSTRUCT, klTRACE1, "trigger '%s' on %s:%s event not yet reached (%ld >= %ld)\n",
         __PID(T), KXO[T->OType], (T->OID != nullptr) ? T->OID : "", T->ETime, Now);
    return;
  }
  if ((Threshold || T->Threshold > 0.0) && !bmisset(&T->InternalFlags, ktifOIsRemoved)) {
    double Usage = 0.0;
    if (KTrigCheckThresholdUsage(T, &Usage, nullptr) == FAILURE) {
      KLOG(7, fSTRUCT, klTRACE1, "trigger '%s' threshold not reached\n", __PID(T));
      return;
    }
  }
  if (__JobEndWaits(T))
    return;
  if (KSched.Shutdown == TRUE && !(T->OType == kxoSched && T->EType == ktetEnd))
    return;
  if (KTrigCheckDependencies(T, nullptr, nullptr) == FAILURE) {
    KLOG(7, fSTRUCT, klTRACE1, "trigger '%s' dependencies not satisfied\n", __PID(T));
    return;
  }
  if (KTrigObjectHasCompleted(T) == TRUE)
    return;
  __Fire(T);
}

// Runs the follow-up actions the finished actions named, and empties the table.
static void __PostActions()
{
  // Collected first: the actions may change the table.
  std::vector<std::pair<std::string, std::string>> Due;
  khashiter_t It;
  KUHTIterInit(&It);
  char *Key = nullptr;
  void *V = nullptr;
  while (KUHTIterate(&KTPostActions, &Key, &V, nullptr, &It) == SUCCESS) {
    if (Key != nullptr && V != nullptr)
      Due.emplace_back(Key, static_cast<const char *>(V));
  }
  // Due holds copies of the texts, so the table can be emptied before the launches. An entry added
  // during a launch then stays for the next run instead of being wiped.
  KUHTFree(&KTPostActions, FALSE, nullptr);
  KTPostActions = khash_t{};
  for (const auto &[ID, Action] : Due) {
    ktrig_t *T = nullptr;
    if (KTrigFind(ID.c_str(), &T) == FAILURE || T == nullptr)
      continue;
    char Note[1024];
    snprintf(Note, sizeof(Note), "POSTACTION launched: %s", Action.c_str());
    KOWriteEvent(T, kxoTrig, krelNote, Note, nullptr, nullptr);
    KTrigLaunchInternalAction(T, Action.c_str(), nullptr, nullptr);
  }
}

// A null ST means the table pass, which can stop after TimeLimit milliseconds and resume through
// StartTIndex; a limit of 0 or less means none. With a list, as from KTListClearObject, the same
// checks run on its entries only.
int KSchedCheckTriggers(const karray_t *ST, long TimeLimit, int *StartTIndex)
{
  KLOG(7, fSTRUCT, klTRACE1, "%s(%s,%ld,StartTIndex)\n", "KSchedCheckTriggers",
       (ST != nullptr) ? "ST" : "NULL", TimeLimit);
  if (KSched.State == kssmStopped)
    return SUCCESS;
  if (ST == nullptr)
    KTrigForgetEndedChildren();

  bool Private = false;
  long PrivateStart = 0;
  // The call that finds a start time of 0 sets start and end; later calls add only their own
  // duration to the end. A first call from 1000 to 1040 and a second lasting 5 leave an end of
  // 1045, so the gap between them is not counted.
  if (KSched.LoadStartTime[kschpTriggers] == 0) {
    KSched.LoadStartTime[kschpTriggers] = __WallMS();
  } else {
    Private = true;
    PrivateStart = __WallMS();
  }
  const long Start = __NowMS();

  // One object's list is walked whole and leaves the table pass's resume state alone.
  const bool Table = ST == nullptr;
  int Pos = 0;
  if (Table && StartTIndex != nullptr && *StartTIndex > 0)
    Pos = *StartTIndex;
  else if (Table)
    __NumTrigsChecked = 0;
  const int Bound = (ST == nullptr) ? KTList.NumItems : -1;
  KSched.TrigStats.NumTrigChecksThisIteration++;

  const long Now = KSched.Time;
  bool Complete = true;
  // A given list is walked to its own end; the table to the end of the table.
  const karray_t *L = (ST != nullptr) ? ST : &KTList;
  for (; Pos < L->NumItems; Pos++) {
    ktrig_t *T = KTListGet(L, Pos);
    if (KTrigIsReal(T) == FALSE)
      continue;
    // Tested before the entry at Pos is examined, so the saved index names the first trigger still
    // to be done.
    if (TimeLimit > 0 && __NowMS() - Start > TimeLimit) {
      if (Table && StartTIndex != nullptr)
        *StartTIndex = Pos;
      KLOG(7, fSTRUCT, klINFO, "stopping processing of triggers early\n");
      KSched.TrigStats.NumTrigCheckInterruptsThisIteration++;
      Complete = false;
      break;
    }
    // Reaching the table size taken at the start of this call ends the pass as complete, not
    // interrupted, so the index returns to 0 and the post actions run.
    if (Bound >= 0 && __NumTrigsChecked >= Bound)
      break;
    if (T->IsExtant == FALSE || T->TName == nullptr ||
        bmisset(&T->InternalFlags, ktifIsTemplate))
      continue;
    // Counted before the next test, so disabled triggers and those with outstanding dependencies
    // are in the tally too.
    if (Table)
      __NumTrigsChecked++;
    if (bmisset(&T->InternalFlags, ktifDisabled) ||
        bmisset(&T->InternalFlags, ktifOutstandingTrigDeps))
      continue;
    __CheckOne(T, Now);
  }

  if (Complete) {
    if (Table) {
      __NumTrigsChecked = 0;
      if (StartTIndex != nullptr)
        *StartTIndex = 0;
      KSched.TrigStats.NumAllTrigsEvaluatedThisIteration++;
    }
    // This also runs after one object's list, but an interrupted pass leaves the entries in
    // KTPostActions.
    __PostActions();
  }
  if (Private)
    KSched.LoadEndTime[kschpTriggers] += __WallMS() - PrivateStart;
  else
    KSched.LoadEndTime[kschpTriggers] = __WallMS();
  return SUCCESS;
}
