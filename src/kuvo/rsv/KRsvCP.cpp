// Restoring reservations from the checkpoint (include/KRsvCP.h).
#include "KRsvCP.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "KBusDir.h"
#include "KCRes.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KObjectEvent.h"
#include "KRsv.h"
#include "KRsvAttr.h"
#include "KRsvCredLock.h"
#include "KRsvTable.h"
#include "KRsvTrans.h"
#include "KRsvXML.h"
#include "KSRRefresh.h"
#include "KSRTable.h"
#include "KSRWindow.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- standing-reservation services

static krsvsrsvc_t __KRsvCPSR{KSRFind, KSRGetAttributes, KSRPeriodRefresh};

// Replaces the standing-reservation functions used by the restore. The table first goes back to
// the built-in functions, so a null S restores them all, and a table that sets only Find does not
// keep a GetAttributes from an earlier call.
void KRsvSetSRServices(const krsvsrsvc_t *S)
{
  __KRsvCPSR = krsvsrsvc_t{KSRFind, KSRGetAttributes, KSRPeriodRefresh};
  if (S == nullptr)
    return;
  if (S->Find != nullptr)
    __KRsvCPSR.Find = S->Find;
  if (S->GetAttributes != nullptr)
    __KRsvCPSR.GetAttributes = S->GetAttributes;
  if (S->PeriodRefresh != nullptr)
    __KRsvCPSR.PeriodRefresh = S->PeriodRefresh;
}

// Hands out the live table, not a copy: a later KRsvSetSRServices shows through the same pointer.
const krsvsrsvc_t *KRsvSRServices()
{
  return &__KRsvCPSR;
}

// -- the temporary record

// Releases a record that never entered the table.
static void __KRsvCPDiscard(krsv_t **TP)
{
  // A null record is accepted because KRsvLoadCP calls this on paths where it updated a
  // reservation already in the table and so never made a temporary one.
  if (*TP == nullptr)
    return;
  krsv_t *T = *TP;
  // KRsvDestroy works on a second pointer, so T still holds the address for the delete whatever
  // happens to Scratch.
  krsv_t *Scratch = T;
  KRsvDestroy(&Scratch, FALSE);
  delete T;
  *TP = nullptr;
}

// Destroys the rebuilt reservation R for real and discards the temporary record.
static int __KRsvCPDrop(krsv_t *R, krsv_t **TP, const char *Why, KLogLevelEnum Level)
{
  // A null Why drops the reservation without a log line. R is this function's own copy of the
  // pointer, so the caller's R is stale afterwards; the FAILURE result lets callers return at
  // once.
  if (Why != nullptr)
    KLOG(3, fCKPT, Level, "%s", Why);
  KRsvDestroy(&R, TRUE);
  __KRsvCPDiscard(TP);
  return FAILURE;
}

// -- steps of the restore

static bool __KRsvCPNoResources(const kcres_t *D)
{
  return D->Procs == 0 && D->Mem == 0 && D->Swap == 0 && D->Disk == 0 &&
         KSNLIsEmpty(&D->GenericRes);
}

// Fills in what creation needs, so it has to run before __KRsvCPCreate reads DRes and Type. A
// record with no processors, memory, swap, disk or generic resources gets Procs = -1; one with Mem
// 512 and Procs 0 is left as it is.
static void __KRsvCPNormalise(krsv_t *R)
{
  if (__KRsvCPNoResources(&R->DRes))
    R->DRes.Procs = -1;
  if (R->Type == krtNONE)
    R->Type = krtUser;
}

static void __KRsvCPSetText(krsv_t *R, KRsvAttrEnum A, const char *Text)
{
  if (Text == nullptr)
    return;
  // The setter takes writable text and may split it in place, so it gets a private copy and the
  // record's own string stays whole.
  std::string V(Text);
  KRsvSetAttr(R, A, reinterpret_cast<void **>(V.data()), kdfString, kSet);
}

static void __KRsvCPSetPtr(krsv_t *R, KRsvAttrEnum A, void *P)
{
  if (P != nullptr)
    KRsvSetAttr(R, A, reinterpret_cast<void **>(P), kdfOther, kSet);
}

// Carries the saved state of T over to the new reservation R.
static void __KRsvCPCarry(krsv_t *R, krsv_t *T)
{
  // Values that KRsvSetAttr handles go first, then the plain fields are copied, and last the owned
  // strings and lists are swapped. The host expression set here is the saved one, even when
  // __KRsvCPCreate placed the reservation by its node list.
  __KRsvCPSetText(R, kraHostExp, T->HostExp);
  __KRsvCPSetText(R, kraLabel, T->Label);
  if (bmisclear(&T->ReqFBM) == FALSE)
    __KRsvCPSetPtr(R, kraReqFeatureList, &T->ReqFBM);
  __KRsvCPSetPtr(R, kraAAccount, T->A);
  __KRsvCPSetPtr(R, kraAGroup, T->G);
  __KRsvCPSetPtr(R, kraAUser, T->U);
  __KRsvCPSetPtr(R, kraAQOS, T->Q);
  if (T->ReqTC > 0)
    KRsvSetAttr(R, kraReqTaskCount, reinterpret_cast<void **>(&T->ReqTC), kdfInt, kSet);

  R->ReqFMode = T->ReqFMode;
  R->ReqArch = T->ReqArch;
  R->ReqMemory = T->ReqMemory;
  R->ReqOS = T->ReqOS;
  R->CTime = T->CTime;
  R->LastChargeTime = T->LastChargeTime;
  R->Charge = T->Charge;
  R->PtIndex = T->PtIndex;
  R->SubType = T->SubType;
  R->Priority = T->Priority;
  R->IBP = T->IBP;
  R->IRP = T->IRP;
  R->IPE = T->IPE;
  R->CBPS = T->CBPS;
  R->CRPS = T->CRPS;
  R->TBPS = T->TBPS;
  R->TRPS = T->TRPS;
  if (bmisclear(&T->ReqFBM) == FALSE)
    bmcopy(&R->ReqFBM, &T->ReqFBM);
  // Taken from the running scheduler, not from the record: the saved iteration number belongs to
  // an earlier run.
  R->CIteration = KSched.Iteration;
  // Expiry and the required user and account lists bound the reservation's life and who may
  // use it: a restart must not drop them and so widen access or keep it for ever.
  R->ExpireTime = T->ExpireTime;
  std::swap(R->RequiredUserList, T->RequiredUserList);
  std::swap(R->RequiredAcctList, T->RequiredAcctList);
  if (T->HostExpIsSpecified == TRUE)
    R->HostExpIsSpecified = TRUE;

  // Moved: R takes T's value and T takes R's old one, which goes with T.
  if (T->Owner != nullptr && T->OType != kxoNONE) {
    R->Owner = T->Owner;
    R->OType = T->OType;
  }
  std::swap(R->MB, T->MB);
  std::swap(R->RsvAList, T->RsvAList);
  std::swap(R->SpecName, T->SpecName);
  std::swap(R->SystemID, T->SystemID);
  std::swap(R->SystemRID, T->SystemRID);
  std::swap(R->Comment, T->Comment);
  std::swap(R->RsvGroup, T->RsvGroup);
  std::swap(R->T, T->T);
  std::swap(R->Variables, T->Variables);
  // The saved required nodes are used only when creation left R without such a list.
  if (KNLIsEmpty(&T->ReqNL) == FALSE && KNLIsEmpty(&R->ReqNL) == TRUE)
    R->ReqNL = T->ReqNL;
  std::swap(R->RsvParent, T->RsvParent);
  // Must follow the swaps of both RsvGroup and RsvParent, since it decides on the values R ends up
  // with. An instance without a group joins the group named after its parent.
  if (R->RsvGroup == nullptr && R->RsvParent != nullptr)
    KUStrDup(&R->RsvGroup, R->RsvParent);
}

// The length of one period of type P in seconds; 0 for a type without a fixed length.
static long __KRsvCPPeriodLength(KCalPeriodEnum P)
{
  switch (P) {
  case kpHour: return 3600;
  case kpDay: return 86400;
  case kpWeek: return 604800;
  case kpMonth: return 2592000;
  default: return 0;
  }
}

// Compares by name, not by address. Two missing credentials match; one missing credential does not
// match a present one.
static bool __KRsvCPSameCred(const kgcred_t *A, const kgcred_t *B)
{
  if (A == nullptr || B == nullptr)
    return A == B;
  return strcmp(A->Name, B->Name) == 0;
}

// Links the rebuilt instance R into SR, or destroys it when SR no longer produces it.
static int __KRsvCPLinkInstance(krsv_t *R, ksrsv_t *SR, krsv_t **TP)
{
  const long Now = KSched.Time;
  long RStart = 0, NowStart = 0;
  KUGetPeriodRange(static_cast<long>(R->StartTime), 0, SR->Period, &RStart, nullptr, nullptr);
  KUGetPeriodRange(Now, 0, SR->Period, &NowStart, nullptr, nullptr);
  const long Offset = RStart - NowStart;
  static const char Gone[] = "reservation for specified period no longer needed - destroying reservation\n";
  // An instance from an earlier period that has already begun has no slot left in SR, whose slots
  // count forward from the current period.
  if (Offset < 0 && static_cast<long>(R->StartTime) <= Now)
    return __KRsvCPDrop(R, TP, Gone, klINFO);
  const long Len = __KRsvCPPeriodLength(SR->Period);
  // The slot is the number of whole periods between now and the instance: with daily periods, an
  // offset of 172800 seconds gives 172800 / 86400 = 2. A period type without a fixed length uses
  // slot 0.
  const long D = (Len > 0) ? Offset / Len : 0;
  // D indexes SR->R further down, so it is bounded by the array size as well as by the configured
  // depth; D equal to Depth is still accepted.
  if (D < 0 || D > SR->Depth || D >= KMAX_SRSV_DEPTH)
    return __KRsvCPDrop(R, TP, Gone, klINFO);
  if (SR->Period != kpInfinity) {
    long Start = 0, Duration = 0;
    const bool Found = __KRsvCPSR.GetAttributes != nullptr &&
                       __KRsvCPSR.GetAttributes(SR, static_cast<int>(D), &Start, &Duration) == SUCCESS;
    const long RS = static_cast<long>(R->StartTime), RE = static_cast<long>(R->EndTime);
    // The start may differ from the computed one when either of them is the present moment, as for
    // a window already running. The end gets no such leeway and must equal Start + Duration.
    if (!Found || !(RS == Start || RS == Now || Start == Now) || RE != Start + Duration)
      return __KRsvCPDrop(
          R, TP, "reservation time constraints have changed - destroying reservation\n", klINFO);
  }
  // Only an expression that was asked for is compared. One derived from node names is marked 2 and
  // would differ from the parent's text without any change in the configuration.
  if (R->HostExpIsSpecified == TRUE &&
      strcmp((R->HostExp != nullptr) ? R->HostExp : "", SR->HostExp) != 0)
    return __KRsvCPDrop(
        R, TP, "reservation host expression/constraints have changed - destroying reservation\n",
        klINFO);
  if (bmcompare(&R->ReqFBM, &SR->FBM) != 0)
    return __KRsvCPDrop(R, TP, nullptr, klINFO);
  if (!__KRsvCPSameCred(R->A, SR->A) || !__KRsvCPSameCred(R->U, SR->U))
    return __KRsvCPDrop(
        R, TP, "reservation account or user credentials have changed - destroying reservation\n",
        klINFO);
  // Linked only after every check has passed, so SR->R does not point at an instance that is
  // dropped above.
  SR->R[D] = R;
  R->SR = SR;
  if (R->MB == nullptr && SR->MB != nullptr)
    KMBCopyAll(&R->MB, SR->MB);
  // Size and owner preemption time come from the parent, so its present settings win over the
  // saved ones.
  R->ReqTC = SR->ReqTC;
  R->DRes.Procs = SR->DRes.Procs;
  R->DRes.Mem = SR->DRes.Mem;
  R->OwnerPreemptQT = SR->OwnerPreemptQT;
  return SUCCESS;
}

// Creates the reservation of record T; FAILURE (T discarded) when creation is refused.
static int __KRsvCPCreate(krsv_t **TP, krsv_t **RP)
{
  krsv_t *T = *TP;
  // The saved active state is turned into krfWasActive before the flags reach KRsvCreate, so the
  // new reservation is not created as already active.
  if (bmisset(&T->Flags, krfIsActive) == TRUE) {
    bmunset(&T->Flags, krfIsActive);
    bmset(&T->Flags, krfWasActive);
  }
  std::string HostExp;
  // The nodes actually held win over the saved expression: with nodes n1,n2 and the expression n.*
  // creation is asked for n1,n2, so the restore does not move to other matching nodes.
  if (KNLIsEmpty(&T->NL) == FALSE)
    T->NL.ToString(0, ",", '\0', 1, HostExp);
  else if (T->HostExp != nullptr)
    HostExp = T->HostExp;
  krsv_t *R = nullptr;
  if (KRsvCreate(T->Type, T->ACL, T->CL, T->A, T->U, T->Charge, &T->Flags, &T->ReqNL,
                 static_cast<long>(T->StartTime), static_cast<long>(T->EndTime), 0, 0, T->Name,
                 &R, HostExp.empty() ? nullptr : HostExp.c_str(), &T->DRes, nullptr,
                 FALSE) == FAILURE ||
      R == nullptr) {
    KLOGEVENT(KWM_CHECKPOINT_CREATE_RSV_FROM_XML);
    // A refusal because the window is empty or already over is also reported as the end of the
    // reservation, so listeners learn that it is gone.
    if (T->StartTime >= T->EndTime || static_cast<unsigned long>(KSched.Time) >= T->EndTime) {
      KOWriteEvent(T, kxoRsv, krelRsvEnd, nullptr, nullptr, nullptr);
      KBusDirSendEvent(KLogGetMessageTopic(KWM_RSV_END), KLogGetMessageCode(KWM_RSV_END),
                                  KLogGetMessageFormat(KWM_RSV_END), __FILE_NAME__, __func__,
                                  __LINE__, T->Name);
      KLOGEVENT(KWM_RSV_END, T->Name);
    }
    __KRsvCPDiscard(TP);
    return FAILURE;
  }
  *RP = R;
  return SUCCESS;
}

// Writes the reservation as XML text. Out is empty after any failure, and the element is destroyed
// on every path once KRsvToXML has been called.
int KRsvToCPString(const krsv_t *R, std::string &Out)
{
  Out.clear();
  if (R == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KRsvToXML(R, &E, nullptr, kfmAVP) == FAILURE || E == nullptr) {
    KXMLDestroyE(&E);
    return FAILURE;
  }
  const int RC = KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  if (RC == FAILURE)
    Out.clear();
  return RC;
}

int KRsvLoadCP(const char *Line)
{
  if (Line == nullptr || Line[0] == '\0')
    return FAILURE;
  char Type[KMAX_NAME + 1] = "", Name[KMAX_NAME + 1] = "", Time[32] = "";
  int64_t CPTime = 0;
  if (sscanf(Line, "%64s %64s %31s", Type, Name, Time) != 3 ||
      KUParseInt64(Time, 10, LONG_MIN, LONG_MAX, &CPTime, nullptr, nullptr) != kunOK) {
    KLOG(3, fCKPT, klWARNING, "malformed reservation checkpoint record '%.64s'\n", Line);
    return FAILURE;
  }
  long Age = 0;
  // A time so far off that the subtraction overflows is pinned to the matching extreme: a hugely
  // negative saved time becomes the greatest age, a hugely positive one the smallest.
  if (__builtin_sub_overflow(KSched.Time, static_cast<long>(CPTime), &Age))
    Age = (CPTime < 0) ? LONG_MAX : LONG_MIN;
  // The limit itself still counts as fresh: with a limit of 600, an age of 600 is loaded and 601
  // is skipped.
  if (Age > KCP.CPExpirationTime) {
    KLOGEVENT(KWM_EXPIRED_CHECKPOINT);
    return SUCCESS;
  }
  const char *XML = strchr(Line, '<');
  if (XML == nullptr) {
    KLOGEVENT(KWM_CHECKPOINT_NO_XML);
    return FAILURE;
  }
  char EMsg[KMAX_LINE] = "";
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, XML, nullptr, EMsg) == FAILURE) {
    KLOGEVENT(KWM_CHECKPOINT_INVALID_XML, EMsg);
    return FAILURE;
  }

  krsv_t *R = nullptr, *T = nullptr;
  const bool Exists = (KRsvFind(Name, &R, kraNONE) == SUCCESS && R != nullptr);
  if (!Exists)
    T = new krsv_t();
  krsv_t *Target = Exists ? R : T;
  // The saved allocation by name: its nodes may not be reported yet, and then the record
  // read from it holds none of them.
  std::string SavedNodes;
  KXMLGetAttrKString(E, KRsvAttr[kraAllocNodeList], nullptr, SavedNodes);
  const int RC = KRsvFromXML(Target, E, EMsg);
  KXMLDestroyE(&E);
  if (RC == FAILURE) {
    KLOGEVENT(KWM_CHECKPOINT_UPDATE_RSV_FROM_XML);
    __KRsvCPDiscard(&T);
    return FAILURE;
  }
  if (EMsg[0] != '\0')
    KLOG(5, fCKPT, klINFO, "reservation %s: %s\n", Name, EMsg);

  ksrsv_t *SR = nullptr;
  // Checked before anything is created, so for a new reservation there is just the temporary
  // record to give up.
  if (Target->RsvParent != nullptr && bmisset(&Target->Flags, krfStanding) == TRUE &&
      (__KRsvCPSR.Find == nullptr || __KRsvCPSR.Find(Target->RsvParent, &SR) == FAILURE ||
       SR == nullptr)) {
    KLOG(3, fCKPT, klWARNING, "parent reservation not located - destroying reservation %s\n",
         Target->Name);
    __KRsvCPDiscard(&T);
    return FAILURE;
  }
  __KRsvCPNormalise(Target);

  if (!Exists) {
    if (__KRsvCPCreate(&T, &R) == FAILURE)
      return FAILURE;
    __KRsvCPCarry(R, T);
    // Looked up again through R, which took over RsvParent in the carry step. Here a parent that
    // is not found merely leaves R unlinked. When linking fails, both R and T are already gone,
    // hence the plain return.
    SR = nullptr;
    if (R->RsvParent != nullptr && __KRsvCPSR.Find != nullptr &&
        __KRsvCPSR.Find(R->RsvParent, &SR) == SUCCESS && SR != nullptr &&
        __KRsvCPLinkInstance(R, SR, &T) == FAILURE)
      return FAILURE;
    __KRsvCPDiscard(&T);
    if (R->HostExp == nullptr && KNLIsEmpty(&R->ReqNL) == FALSE) {
      std::string Exp;
      KNLToRegExString(&R->ReqNL, Exp);
      KUStrDup(&R->HostExp, Exp.c_str());
      // The value 2 marks an expression derived here, so later restores do not compare it with the
      // parent's expression.
      R->HostExpIsSpecified = 2;
      if (R->SR != nullptr)
        KNLClear(&R->ReqNL);
    } else if (R->HostExp == nullptr && KNLIsEmpty(&R->NL) == TRUE && R->SR == nullptr &&
               !SavedNodes.empty()) {
      // A reservation placed by a count (no host expression) whose nodes the managers have
      // not reported yet: it takes exactly the nodes it held as they come, and holds nothing
      // else in the meantime.
      const std::string Exp = "l:" + SavedNodes;
      // For saved nodes n1,n2 the expression becomes "l:n1,n2".
      KUStrDup(&R->HostExp, Exp.c_str());
      R->HostExpIsSpecified = 2;
    }
  }
  KRsvCreateCredLock(R);
  KRsvTransition(R, FALSE);
  return SUCCESS;
}
