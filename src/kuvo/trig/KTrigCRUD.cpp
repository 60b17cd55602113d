// Trigger table entries: create, add, copy, initialise, arm standing triggers, reset, remove
// and free. The table keeps its records for the life of the server; a record whose trigger is
// not valid is a free slot that the next KTrigAdd reuses.
#include "KTrig.h"
#include "KTList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "KDAG.h"
#include "KJobState.h"
#include "KLog.h"
#include "KObject.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUThread.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// A new id from the counter: the name's first 16 characters, a dot and the number, or the
// number alone.
static std::string __NewID(const char *Name)
{
  char B[64];
  int N = KSched.TrigCounter++;
  if (Name != nullptr && *Name != '\0')
    snprintf(B, sizeof(B), "%.16s.%d", Name, N);
  else
    snprintf(B, sizeof(B), "%d", N);
  return B;
}

static void __FreeStrList(karray_t **L)
{
  if (*L == nullptr)
    return;
  KUArrayListFreePtrElements(*L);
  KUArrayListFree(*L);
  delete *L;
  *L = nullptr;
}

static void __FreeIntList(karray_t **L)
{
  if (*L == nullptr)
    return;
  KUArrayListFree(*L);
  delete *L;
  *L = nullptr;
}

static void __CopyStrList(karray_t **D, const karray_t *S)
{
  if (S == nullptr)
    return;
  __FreeStrList(D);
  KTrigInitSets(D, FALSE);
  for (int I = 0; I < S->NumItems; I++) {
    const char *N = static_cast<const char *>(KUArrayListGetPtr(S, I));
    char *C = nullptr;
    if (N != nullptr && KUStrDup(&C, N) == SUCCESS && C != nullptr)
      KUArrayListAppendPtr(*D, C);
  }
}

static void __CopyIntList(karray_t **D, const karray_t *S)
{
  if (S == nullptr)
    return;
  __FreeIntList(D);
  KTrigInitSets(D, TRUE);
  for (int I = 0; I < S->NumItems; I++)
    KUArrayListAppend(*D, KUArrayListGet(S, I));
}

static void __Dup(char **D, const char *S)
{
  if (S != nullptr)
    KUStrDup(D, S);
}

static void __RemoveFile(const char *Name)
{
  if (Name != nullptr && *Name != '\0')
    unlink(Name);
}

static bool __PeriodAligned(KCalPeriodEnum P)
{
  return P == kpHour || P == kpDay || P == kpWeek || P == kpMonth;
}

void KTrigCounterPass(const char *ID)
{
  if (ID == nullptr)
    return;
  // The number is the whole id ("12") or what follows its last dot ("name.12").
  const char *Dot = strrchr(ID, '.');
  const char *Num = (Dot != nullptr) ? Dot + 1 : ID;
  if (*Num == '\0' || strspn(Num, "0123456789") != strlen(Num) || strlen(Num) > 10)
    return;
  const long N = strtol(Num, nullptr, 10);
  if (N < 2147483647L && KSched.TrigCounter < N + 1)
    KSched.TrigCounter = (int)(N + 1);
}

int KTrigCreate(ktrig_t *T, KTrigEventTypeEnum EType, KTrigActionTypeEnum AIndex,
                const char *Action)
{
  if (T == nullptr)
    return FAILURE;
  KTrigFreeContents(T);
  T->EType = EType;
  T->AType = AIndex;
  char B[32];
  snprintf(B, sizeof(B), "%d", KSched.TrigCounter++);
  KUStrDup(&T->TName, B);
  if (Action != nullptr) {
    std::string A(Action);
    size_t E = A.find_last_not_of(" \t\n\r");
    A.erase((E == std::string::npos) ? 0 : E + 1);
    if (!A.empty())
      KUStrDup(&T->Action, A.c_str());
  }
  T->IsExtant = TRUE;
  return SUCCESS;
}

// TRUE while T's action process has not ended: listed for reaping and not yet harvested.
static bool __KTrigChildRunning(const ktrig_t *T)
{
  return T->PID > 1 && !bmisset(&T->InternalFlags, ktifIsHarvested) &&
         KUPidIsListed(T->PID) == TRUE;
}

// Removed triggers whose action was still running when they were removed, with that child's
// PID: the only records KTrigForgetEndedChildren has to look at. Short (one entry per such
// child), so it is searched linearly; a record leaves it when its contents are released (reuse,
// free, table reset) or once its child has ended.
struct __KTrigLingering {
  ktrig_t *T;
  int PID;
};
static std::vector<__KTrigLingering> LingeringTrigs;

// Slots of the table below this index held live triggers (or removed ones whose action still
// ran) when KTrigAdd last looked: the search for a free slot starts here, so adding to a full
// table costs no scan. Back to 0 whenever a slot may come free (a trigger removed or
// released, a lingering child ended).
static int __KTrigScanFrom = 0;

static void __KTrigForgetLingering(const ktrig_t *T)
{
  std::erase_if(LingeringTrigs, [T](const __KTrigLingering &L) { return L.T == T; });
}

// T's own entry of TrigPIDs under PID (an entry of another trigger under a reused PID is not
// T's); the record it holds, which may be null, goes to *P.
static bool __KTrigOwnsPIDEntry(const ktrig_t *T, int PID, kpid_t **P)
{
  void *V = nullptr;
  if (KUHTGetInt(&TrigPIDs, PID, &V, nullptr) == FAILURE)
    return false;
  if (V != nullptr && static_cast<kpid_t *>(V)->Object != T)
    return false;
  if (P != nullptr)
    *P = static_cast<kpid_t *>(V);
  return true;
}

// Drops T's own entry of TrigPIDs (an entry of another trigger under a reused PID stays).
static void __KTrigDropPID(const ktrig_t *T)
{
  if (__KTrigOwnsPIDEntry(T, T->PID, nullptr))
    KUHTRemoveInt(&TrigPIDs, T->PID, KUFree);
}

int KTrigAdd(const char *TName, ktrig_t *ST, ktrig_t **TP)
{
  if (TP == nullptr)
    return FAILURE;
  *TP = nullptr;
  std::string ID;
  if (TName != nullptr && *TName != '\0') {
    void *V = nullptr;
    if (KUHTGet(&KTSpecNameHash, TName, &V, nullptr) == SUCCESS && V != nullptr) {
      *TP = static_cast<ktrig_t *>(V);
      return SUCCESS;
    }
    ID = TName;
    KTrigCounterPass(TName);
  } else {
    ID = __NewID((ST != nullptr) ? ST->Name : nullptr);
  }
  if (KTList.Array == nullptr && KUArrayListCreate(&KTList, sizeof(ktrig_t *), 4) == FAILURE)
    return FAILURE;

  ktrig_t *T = nullptr;
  int Next = 0;
  if (__KTrigScanFrom > KTList.NumItems)
    __KTrigScanFrom = 0; // the table was emptied
  for (int I = __KTrigScanFrom; I < KTList.NumItems; I++) {
    ktrig_t *C = reinterpret_cast<ktrig_t **>(KTList.Array)[I];
    if (C == nullptr || C == reinterpret_cast<ktrig_t *>(1)) {
      C = new ktrig_t{};
      reinterpret_cast<ktrig_t **>(KTList.Array)[I] = C;
    }
    // A removed trigger whose action still runs keeps its slot until the child has ended.
    if (KTrigIsValid(C) == FALSE && !__KTrigChildRunning(C)) {
      T = C;
      Next = I + 1;
      break;
    }
  }
  if (T == nullptr) {
    T = new ktrig_t{};
    if (KUArrayListAppendPtr(&KTList, T) == FAILURE) {
      delete T;
      return FAILURE;
    }
    Next = KTList.NumItems;
  }
  // A removed trigger left its contents (and its owner's list entry) behind.
  if (T->TName != nullptr)
    KTrigFree(&T);
  KTrigFreeContents(T);
  __KTrigScanFrom = Next; // set after the release above, which frees no other slot
  if (ST != nullptr)
    KTrigCopy(T, ST);
  KUStrDup(&T->TName, ID.c_str());
  bmset(&T->SFlags, ktfGlobalTrig);
  if (T->Name != nullptr)
    KUHTAdd(&KTUniqueNameHash, T->Name, T, nullptr, nullptr);
  KUHTAdd(&KTSpecNameHash, T->TName, T, nullptr, nullptr);
  T->IsExtant = TRUE;
  bmunset(&T->InternalFlags, ktifIsAlloc);
  if (KSched.RemoveTrigOutputFiles == TRUE)
    bmset(&T->SFlags, ktfRemoveStdFiles);
  KTListIndexSlot(Next - 1);
  *TP = T;
  return SUCCESS;
}

int KTrigCopy(ktrig_t *D, const ktrig_t *S)
{
  if (D == nullptr || S == nullptr)
    return FAILURE;
  D->TType = S->TType;
  D->EType = S->EType;
  D->Offset = S->Offset;
  D->AType = S->AType;
  D->Threshold = S->Threshold;
  __Dup(&D->Action, S->Action);
  D->OType = S->OType;
  __Dup(&D->OID, S->OID);
  __Dup(&D->Name, S->Name);
  __Dup(&D->Env, S->Env);
  D->RearmTime = S->RearmTime;
  for (int F : {ktifMultiFire, ktifTimeoutIsRelative, ktifDisabled, ktifThresholdIsPercent,
                ktifIsComplete})
    bmcopybit(&D->InternalFlags, &S->InternalFlags, F);
  D->ECPolicy = S->ECPolicy;
  bmor(&D->SFlags, &S->SFlags);
  __Dup(&D->Description, S->Description);
  D->FailOffset = S->FailOffset;
  D->MaxRetryCount = S->MaxRetryCount;
  D->Period = S->Period;
  D->ExpireTime = S->ExpireTime;
  D->State = S->State;
  __Dup(&D->ThresholdGMetricType, S->ThresholdGMetricType);
  __Dup(&D->GetVars, S->GetVars);
  __Dup(&D->UserName, S->UserName);
  D->ThresholdType = S->ThresholdType;
  D->ThresholdCmp = S->ThresholdCmp;
  __CopyStrList(&D->SSets, S->SSets);
  __CopyIntList(&D->SSetsFlags, S->SSetsFlags);
  __CopyStrList(&D->FSets, S->FSets);
  __CopyIntList(&D->FSetsFlags, S->FSetsFlags);
  __CopyStrList(&D->Unsets, S->Unsets);
  __CopyStrList(&D->FUnsets, S->FUnsets);
  if (S->Depend != nullptr) {
    if (D->Depend == nullptr) {
      D->Depend = new karray_t{};
      KUArrayListCreate(D->Depend, sizeof(kdepend_t *), 4);
    }
    KDAGCopy(D->Depend, S->Depend);
  }
  D->Timeout = S->Timeout;
  D->BlockTime = S->BlockTime;
  // Who supplied the text goes with the definition.
  D->Origin = S->Origin;
  D->IsExtant = TRUE;
  KTListIndexOwner(D); // a removed table record may live again here
  return SUCCESS;
}

int KTrigInitialize(ktrig_t *T, kbool_t LinkTriggerBack)
{
  if (T == nullptr)
    return FAILURE;
  if (T->TName == nullptr) {
    std::string ID = __NewID(T->Name);
    KUStrDup(&T->TName, ID.c_str());
    if (bmisset(&T->SFlags, ktfGlobalTrig))
      KUHTAdd(&KTSpecNameHash, T->TName, T, nullptr, nullptr);
  }
  if (!bmisset(&T->InternalFlags, ktifOIsRemoved)) {
    if (T->O == nullptr) {
      void *O = nullptr;
      if (KOGetObject(T->OType, T->OID, &O, kVerify) == FAILURE || O == nullptr)
        return FAILURE;
      T->O = O;
    }
    if (LinkTriggerBack == TRUE) {
      switch (T->OType) {
      case kxoJob:
      case kxoNode:
      case kxoRsv:
      case kxoRM:
      case kxoxVM: {
        karray_t **L = KTrigOwnerList(T->O, T->OType);
        if (L != nullptr)
          KOAddTrigPtr(L, T, TRUE);
        if (T->OType == kxoRsv) {
          const char *RName = static_cast<krsv_t *>(T->O)->Name;
          if (T->OID == nullptr || strcmp(T->OID, RName) != 0)
            KUStrDup(&T->OID, RName);
        }
        break;
      }
      case kxoSched:
        T->O = &KSched;
        break;
      case kxoUser:
      case kxoGroup:
      case kxoAcct:
      case kxoClass:
      case kxoQOS: {
        // A credential's trigger read back from the checkpoint joins its credential's list
        // again (one loaded from the configuration is there already).
        karray_t **L = KTrigOwnerList(T->O, T->OType);
        if (L != nullptr)
          KOAddTrigPtr(L, T, FALSE);
        break;
      }
      default:
        break;
      }
    }
  }
  KTListIndexOwner(T);
  if (T->EType == ktetStanding && KTrigInitStanding(T) == FAILURE)
    return FAILURE;
  bmunset(&T->InternalFlags, ktifIsTemplate);
  return SUCCESS;
}

int KTrigInitStanding(ktrig_t *T)
{
  if (T == nullptr)
    return FAILURE;
  if (T->Period == kpNONE)
    T->Period = kpDay;
  const long Now = KSched.Time;
  const bool Aligned = __PeriodAligned(T->Period);
  // Outside the aligned periods, a negative offset without a rearm time never reaches the
  // future: refused rather than looping.
  if (!Aligned && T->Offset < 0 && T->RearmTime <= 0)
    return FAILURE;
  long Start = 0;
  if (Aligned) {
    KUGetPeriodRange(Now, 0, T->Period, &Start, nullptr, nullptr);
    T->ETime = Start + T->Offset;
  } else {
    T->ETime = Now + T->Offset;
  }
  if ((unsigned long)T->ETime < (unsigned long)Now && T->RearmTime > 0) {
    long Gap = Now - T->ETime;
    long Steps = (Gap + T->RearmTime - 1) / T->RearmTime;
    T->ETime += Steps * T->RearmTime;
  }
  for (int I = 1; (unsigned long)T->ETime < (unsigned long)Now && I < 100000; I++) {
    if (Aligned) {
      KUGetPeriodRange(Now, I, T->Period, &Start, nullptr, nullptr);
      T->ETime = Start + T->Offset;
    } else {
      T->ETime = Now + T->Offset;
    }
  }
  return SUCCESS;
}

int KTrigResetETime(ktrig_t *T)
{
  if (T == nullptr || T->O == nullptr)
    return FAILURE;
  bool Keep = false;
  switch (T->OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct:
  case kxoClass:
  case kxoQOS:
    Keep = (T->EType == ktetStart);
    break;
  case kxoJob:
    Keep = (T->EType == ktetCreate);
    break;
  case kxoRsv:
    Keep = (T->EType == ktetStart && bmisset(&static_cast<krsv_t *>(T->O)->Flags, krfIsActive));
    break;
  case kxoRM:
    Keep = (T->EType == ktetStart && static_cast<krm_t *>(T->O)->State == krmsActive);
    break;
  default:
    break;
  }
  if (!Keep && T->ETime != 0) {
    T->LastETime = T->ETime;
    T->ETime = 0;
  }
  return SUCCESS;
}

int KTrigReset(ktrig_t *T)
{
  if (T == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klDEBUG, "resetting trigger '%s''\n", (T->TName != nullptr) ? T->TName : "");
  if (!bmisset(&T->InternalFlags, ktifIsInterval))
    T->LaunchTime = 0;
  KTrigResetETime(T);
  KTrigSetState(T, ktsNONE);
  bmunset(&T->InternalFlags, ktifIsComplete);
  if (T->PID > 0)
    __KTrigDropPID(T);
  T->PID = 0;
  T->StatLoc = 0;
  T->FailTime = 0;
  T->ThresholdUsage = 0.0;
  if (bmisset(&T->SFlags, ktfRemoveStdFiles)) {
    __RemoveFile(T->OBuf);
    __RemoveFile(T->EBuf);
  }
  KUFree(&T->OBuf);
  KUFree(&T->EBuf);
  if (T->EType == ktetStanding)
    KTrigInitStanding(T);
  return SUCCESS;
}

int KTrigForgetEndedChildren()
{
  int Dropped = 0;
  for (size_t I = 0; I < LingeringTrigs.size();) {
    const __KTrigLingering L = LingeringTrigs[I];
    // The entry is looked up before the record is read: an entry gone, or now another's,
    // means the record was reset or reused and there is nothing left to drop.
    kpid_t *P = nullptr;
    const bool Own = __KTrigOwnsPIDEntry(L.T, L.PID, &P) && P != nullptr &&
                     L.T->IsExtant != TRUE && L.T->PID == L.PID;
    if (Own && __KTrigChildRunning(L.T)) {
      I++;
      continue;
    }
    LingeringTrigs.erase(LingeringTrigs.begin() + (std::ptrdiff_t)I);
    if (!Own)
      continue;
    KLOG(7, fSTRUCT, klDEBUG, "child PID %d of removed trigger '%s' ended (status %d)\n",
         L.PID, (L.T->TName != nullptr) ? L.T->TName : "", P->StatLoc);
    KUHTRemoveInt(&TrigPIDs, L.PID, KUFree);
    L.T->PID = 0;
    __KTrigScanFrom = 0; // the removed trigger's slot is free now
    Dropped++;
  }
  return Dropped;
}

int KTrigRemove(ktrig_t *ST, const char *TName, kbool_t ClearOList)
{
  if (ST == nullptr && TName == nullptr)
    return FAILURE;
  if (ST == nullptr) {
    for (int I = 0; I < KTList.NumItems && ST == nullptr; I++) {
      ktrig_t *T = KTListGet(&KTList, I);
      if (KTrigIsValid(T) == TRUE && strcmp(T->TName, TName) == 0)
        ST = T;
    }
    if (ST == nullptr) {
      KLOG(7, fSTRUCT, klDEBUG, "no trigger found\n");
      return SUCCESS;
    }
  }
  KLOG(7, fSTRUCT, klDEBUG, "marking trigger '%s' as deleted\n",
       (ST->TName != nullptr) ? ST->TName : "");
  ST->IsExtant = FALSE;
  __KTrigScanFrom = 0; // its slot may be taken again
  // A child still running keeps its entry so that its end is still reaped and recorded;
  // KTrigForgetEndedChildren drops the entry once it has ended.
  if (ST->PID > 0 && !__KTrigChildRunning(ST))
    __KTrigDropPID(ST);
  else if (ST->PID > 1) {
    __KTrigForgetLingering(ST);
    LingeringTrigs.push_back({ST, ST->PID});
  }
  if (ST->PostAction != nullptr && ST->TName != nullptr)
    KUHTRemove(&KTPostActions, ST->TName, nullptr);
  if (ST->O != nullptr) {
    if (ST->OType == kxoJob) {
      kjob_t *J = static_cast<kjob_t *>(ST->O);
      if (bmisset(&J->IFlags, kjifExitOnTrigCompletion))
        KJobSetState(J, kjsCompleted);
    }
    if (ClearOList == TRUE) {
      KODeleteTPtr(ST);
      ST->O = nullptr;
    }
  }
  return SUCCESS;
}

int KTrigFreeContents(ktrig_t *T)
{
  if (T == nullptr)
    return FAILURE;
  // A table slot may come free (a private record, as a loader's scratch, frees none: every
  // add would otherwise search the table from its first slot again).
  if (!bmisset(&T->InternalFlags, ktifIsAlloc))
    __KTrigScanFrom = 0;
  if (T->PID > 0)
    __KTrigDropPID(T);
  __KTrigForgetLingering(T);
  if (T->TName != nullptr) {
    if (T->PostAction != nullptr)
      KUHTRemove(&KTPostActions, T->TName, nullptr);
    if (bmisset(&T->SFlags, ktfGlobalTrig)) {
      void *V = nullptr;
      if (KUHTGet(&KTSpecNameHash, T->TName, &V, nullptr) == SUCCESS && V == T)
        KUHTRemove(&KTSpecNameHash, T->TName, nullptr);
      if (T->Name != nullptr && KUHTGet(&KTUniqueNameHash, T->Name, &V, nullptr) == SUCCESS &&
          V == T)
        KUHTRemove(&KTUniqueNameHash, T->Name, nullptr);
    }
  }
  for (char **S : {&T->TName, &T->Name, &T->OID, &T->UserName, &T->GetVars,
                   &T->ThresholdGMetricType, &T->IBuf, &T->OBuf, &T->EBuf, &T->Action,
                   &T->CompleteAction, &T->StdIn, &T->PostAction, &T->Env, &T->Msg,
                   &T->Description})
    KUFree(S);
  if (T->Depend != nullptr) {
    KDAGDestroy(T->Depend);
    delete T->Depend;
  }
  delete T->TrigDepString;
  KULLFree(&T->TrigDeps, nullptr);
  KULLFree(&T->Dependents, nullptr);
  __FreeStrList(&T->SSets);
  __FreeIntList(&T->SSetsFlags);
  __FreeStrList(&T->FSets);
  __FreeIntList(&T->FSetsFlags);
  __FreeStrList(&T->Unsets);
  __FreeStrList(&T->FUnsets);
  *T = ktrig_t{};
  return SUCCESS;
}

int KTrigFree(ktrig_t **TP)
{
  if (TP == nullptr || *TP == nullptr)
    return SUCCESS;
  ktrig_t *T = *TP;
  KLOG(7, fSTRUCT, klDEBUG, "freeing trigger '%s' (%s)\n",
       (T->Name != nullptr) ? T->Name : "NULL", (T->TName != nullptr) ? T->TName : "NULL");
  const bool Running = (T->State == ktsActive || T->State == ktsLaunched);
  if (Running && bmisset(&T->SFlags, ktfCleanup)) {
    T->Timeout = 1;
    KTrigCheckState(T);
    KTrigReset(T);
  }
  const bool Keep = bmisset(&T->SFlags, ktfLeaveFiles) ||
                    ((KTrigIsGenericSysJob(T) == TRUE || KTrigIsDataStagingSysJob(T) == TRUE) &&
                     KSched.State == kssmShutdown);
  if (!(T->State == ktsActive || T->State == ktsLaunched) && !Keep) {
    __RemoveFile(T->OBuf);
    __RemoveFile(T->EBuf);
    __RemoveFile(T->IBuf);
  }
  // The owner's list no longer names the trigger, so a reused slot never shows there.
  if (T->O != nullptr)
    KODeleteTPtr(T);
  const bool IsAlloc = bmisset(&T->InternalFlags, ktifIsAlloc);
  KTrigFreeContents(T);
  if (IsAlloc) {
    delete T;
    *TP = nullptr;
  }
  return SUCCESS;
}

int KTrigFreeList(const karray_t *TList)
{
  if (TList == nullptr)
    return SUCCESS;
  for (int I = 0; I < TList->NumItems; I++) {
    ktrig_t *T = KTListGet(TList, I);
    if (KTrigIsReal(T) == TRUE)
      KTrigFree(&T);
  }
  return SUCCESS;
}

int KTrigDisable(const karray_t *TList)
{
  if (TList == nullptr)
    return FAILURE;
  for (int I = 0; I < TList->NumItems; I++) {
    ktrig_t *T = KTListGet(TList, I);
    if (KTrigIsReal(T) == TRUE)
      bmset(&T->InternalFlags, ktifDisabled);
  }
  return SUCCESS;
}

int KTrigEnable(const karray_t *TList)
{
  if (TList == nullptr)
    return FAILURE;
  for (int I = 0; I < TList->NumItems; I++) {
    ktrig_t *T = KTListGet(TList, I);
    if (KTrigIsReal(T) == TRUE)
      bmunset(&T->InternalFlags, ktifDisabled);
  }
  return SUCCESS;
}

kbool_t KTrigIsSame(const ktrig_t *T1, const ktrig_t *T2)
{
  if (T1 == nullptr || T2 == nullptr)
    return FALSE;
  auto Eq = [](const char *A, const char *B) {
    return A != nullptr && B != nullptr && *A != '\0' && strcmp(A, B) == 0;
  };
  return (T1->AType == T2->AType && Eq(T1->Action, T2->Action) && T1->TType == T2->TType &&
          T1->EType == T2->EType && T1->OType == T2->OType && Eq(T1->OID, T2->OID))
             ? TRUE
             : FALSE;
}
