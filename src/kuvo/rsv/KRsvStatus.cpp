// The reservation status sweep (include/KRsvStatus.h).
//
// The sweep (KRsvCheckStatus) checks the records in place until it reaches one whose check may
// change the table, and goes on by name from there.
#include "KRsvStatus.h"

#include <cstring>
#include <string>
#include <vector>

#include "KJobCheck.h"
#include "KJobSetAttr.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRsv.h"
#include "KRsvAdjust.h"
#include "KRsvCP.h"
#include "KRsvJob.h"
#include "KRsvSelectNL.h"
#include "KRsvTable.h"
#include "KSysLoopDir.h"
#include "KTList.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Moves R's end to now plus one poll interval and returns the extension, in seconds.
static long __KRsvStatusExtend(krsv_t *R)
{
  const long NewEnd = KSched.Time + KSched.MaxRMPollInterval;
  const long Ext = NewEnd - static_cast<long>(R->EndTime);
  R->EndTime = static_cast<unsigned long>(NewEnd);
  KRsvAdjustTimeframe(R);
  return Ext;
}

static bool __KRsvStatusHasActiveEndTrigger(const krsv_t *R)
{
  if (R->T == nullptr)
    return false;
  ktrig_t **List = reinterpret_cast<ktrig_t **>(R->T->Array);
  for (int I = 0; I < R->T->NumItems; I++) {
    const ktrig_t *T = List[I];
    if (T == nullptr || T == reinterpret_cast<ktrig_t *>(1))
      continue;
    if (KTrigIsReal(T) == TRUE && T->EType == ktetEnd && T->Offset > 0 && T->State == ktsActive)
      return true;
  }
  return false;
}

// Lets the overrunning job J run on: a flexible job of at most 5999 s whose nodes hold it for
// the next 600 s asks for 600 s more.
static void __KRsvStatusFlexJob(kjob_t *J)
{
  const long Now = KSched.Time;
  if (bmisset(&J->IFlags, kjifFlexDuration) == FALSE || J->WCLimit > 5999 ||
      KJobCheckExpansion(J, Now, Now + 600) == FAILURE)
    return;
  char Value[] = "600";
  KJobSetAttr(J, kjaReqAWDuration, reinterpret_cast<void **>(Value), kdfString, kSet);
}

// Handles R past its end or expiry. TRUE when R no longer exists or was released.
static bool __KRsvStatusEnded(krsv_t *R)
{
  const bool JobType = (R->Type == krtJob || R->Type == krtMeta);
  kjob_t *J = R->J;
  if (JobType && J != nullptr && (J->State == kjsStarting || J->State == kjsRunning)) {
    __KRsvStatusFlexJob(J);
    char Ext[32];
    snprintf(Ext, sizeof(Ext), "%ld", __KRsvStatusExtend(R));
    KLOGEVENT(KWM_EXTENDING_RESERVATION_OVERRUN_JOB, J->Name, Ext, KLogExtra((const kjob_t *)J));
    return false;
  }
  if (__KRsvStatusHasActiveEndTrigger(R)) {
    char Ext[32];
    snprintf(Ext, sizeof(Ext), "%ld", __KRsvStatusExtend(R));
    KLOGEVENT(KWM_EXTENDING_RESERVATION, Ext);
    return false;
  }
  if (!JobType) {
    const long Now = KSched.Time;
    const bool Courtesy = (R->ExpireTime >= 1 && R->ExpireTime <= 2139999999UL);
    char Iter[32], Start[32], End[32];
    snprintf(Iter, sizeof(Iter), "%d", KSched.Iteration);
    snprintf(Start, sizeof(Start), "%ld", static_cast<long>(R->StartTime) - Now);
    snprintf(End, sizeof(End), "%ld", static_cast<long>(R->EndTime) - Now);
    KLOGEVENT(KWM_CLEARING_EXPIRED_RESERVATION, Courtesy ? " courtesy" : "", R->Name, Iter, Start,
              End, KLogExtra((const krsv_t *)R));
    ksrsv_t *SR = nullptr;
    const krsvsrsvc_t *S = KRsvSRServices();
    if (bmisset(&R->Flags, krfStanding) == TRUE && R->RsvParent != nullptr && S->Find != nullptr &&
        S->Find(R->RsvParent, &SR) == FAILURE)
      SR = nullptr;
    KRsvDestroy(&R, TRUE);
    if (SR != nullptr && S->PeriodRefresh != nullptr)
      S->PeriodRefresh(SR);
    return true;
  }
  if (R->Type == krtJob && J != nullptr &&
      (J->State == kjsNONE || J->State == kjsIdle || J->State == kjsHold ||
       J->State == kjsNotQueued) &&
      KJobReleaseRsv(J, TRUE, TRUE) == SUCCESS)
    return true;
  return false;
}

static void __KRsvStatusHostExp(krsv_t *R)
{
  if (KSched.Iteration <= 1 || R->HostExpIsSpecified != 2 || R->HostExp == nullptr)
    return;
  if (KRsvCreateNL(R->NL, R->HostExp, 0, 0, nullptr, &R->DRes, nullptr, nullptr) == SUCCESS ||
      bmisset(&KSched.Flags, kschedfFastRsvStartup) == TRUE) {
    R->HostExpIsSpecified = 0;
    KUFree(&R->HostExp);
  }
}

static void __KRsvStatusHardPolicy(const krsv_t *R)
{
  if (HardPolicyRsvIsActive == TRUE || R->Type == krtJob ||
      static_cast<long>(R->StartTime) > KSched.Time)
    return;
  for (const kacl_t *A = R->ACL; A != nullptr; A = A->Next)
    if (bmisset(&A->Flags, kaclHPEnable) == TRUE) {
      HardPolicyRsvIsActive = TRUE;
      return;
    }
}

// TRUE when checking R may change the table or its records beyond R's own flags: R has
// ended or expired, or its host expression's node list is due.
static bool __KRsvStatusMayAct(const krsv_t *R, long Now)
{
  if (KSched.Iteration > 1 && R->HostExpIsSpecified == 2 && R->HostExp != nullptr)
    return true;
  return static_cast<long>(R->EndTime) < Now ||
         (R->ExpireTime != 0 && static_cast<long>(R->ExpireTime) < Now);
}

// The check of one reservation found by name.
static void __KRsvStatusCheckOne(krsv_t *R, long Now)
{
  if (KLOGON(9, fSTRUCT)) {
    char Left[32];
    KULToTString(static_cast<long>(R->EndTime) - Now, Left);
    KLOG(9, fSTRUCT, klDEBUG, "checking Rsv '%s'  end: %s\n", R->Name, Left);
  }
  __KRsvStatusHostExp(R);
  if (static_cast<long>(R->EndTime) < Now ||
      (R->ExpireTime != 0 && static_cast<long>(R->ExpireTime) < Now)) {
    if (__KRsvStatusEnded(R))
      return;
  }
  __KRsvStatusHardPolicy(R);
}

// KRsvCheckStatusByName; main thread.
static bool __KRsvStatusByName = false;

void KRsvCheckStatusByName(bool On)
{
  __KRsvStatusByName = On;
}

// TRUE when Key reads as R's name, as comparing the two texts tells. The key's length is
// known, so the name is not measured: a key is made from a name and holds no zero byte, so
// its bytes found at the head of the name, followed there by the end, are the whole name.
static bool __KRsvStatusFiledUnder(const std::string &Key, const krsv_t *R)
{
  const size_t Len = Key.size();
  return Len < sizeof(R->Name) && R->Name[Len] == '\0' && memcmp(Key.data(), R->Name, Len) == 0;
}

int KRsvCheckStatus(krsv_t *SR)
{
  const long Now = KSched.Time;
  // The sweep goes by name, as it may destroy what it walks: each reservation of the table
  // (table order, as the table's walk yields them) is found again by its name when its turn
  // comes. Until the first check that may change the table, nothing has changed: a name then
  // finds the record filed under it, so the records are checked as they stand in the table,
  // without the names. From that check on, the names of the rest are taken and the sweep goes
  // on by name.
  auto It = KRsvHT.begin();
  for (; !__KRsvStatusByName && It != KRsvHT.end(); ++It) {
    krsv_t *R = It->second;
    if (KRsvIsValid(R) == FALSE)
      continue; // the walk passes over released records
    // Found by its name only when it is filed under it and the name is one a lookup takes.
    if (static_cast<signed char>(R->Name[0]) <= 1 || !__KRsvStatusFiledUnder(It->first, R))
      break;
    if ((SR != nullptr && R != SR) || R->StartTime == 0)
      continue;
    if (__KRsvStatusMayAct(R, Now))
      break;
    __KRsvStatusCheckOne(R, Now);
  }
  if (It == KRsvHT.end())
    return SUCCESS;
  std::vector<std::string> Names;
  for (; It != KRsvHT.end(); ++It)
    if (KRsvIsValid(It->second) == TRUE)
      Names.emplace_back(It->second->Name);
  krsv_t *R = nullptr;
  for (const std::string &Name : Names) {
    if (KRsvFind(Name.c_str(), &R, kraNONE) == FAILURE || R == nullptr)
      continue;
    if ((SR != nullptr && R != SR) || R->StartTime == 0)
      continue;
    __KRsvStatusCheckOne(R, Now);
  }
  return SUCCESS;
}

int KRsvCheckAdaptiveState(krsv_t *R)
{
  if (R == nullptr || R->J == nullptr || R->ReqOS == 0 ||
      bmisset(&R->Flags, krfProvision) == FALSE || R->Q == nullptr ||
      bmisset(&R->Q->Flags, kqfProvision) == FALSE || R->J->Req[0] == nullptr)
    return SUCCESS;
  R->J->Req[0]->VMUsagePolicy = R->VMUsagePolicy;
  R->J->Req[0]->Opsys = R->ReqOS;
  return SUCCESS;
}
