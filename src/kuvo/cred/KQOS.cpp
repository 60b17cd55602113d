// The QoS table: slots, lookup, QoS lists and the default order.
#include "KQOS.h"
#include "KCredGen.h"
#include "KPolicy.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "KCredCfg.h"
#include "KLog.h"
#include "KMB.h"
#include "KStat.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "kuvo-global.h"

namespace {

const int KQOSMaxNumeric = 31; // a numeric range in a QoS list ends at most here

// Scans slots 1..255: the slot holding Name, or the first free slot (*Free) when none does.
kqos_t *__Scan(const char *Name, kqos_t **Free)
{
  *Free = nullptr;
  for (int I = 1; I < KMAX_QOS; I++) {
    kqos_t *Q = &KQOS[I];
    if (Q->Name[0] == '\0') {
      *Free = Q;
      return nullptr;
    }
    if (Q->Name[0] != '\1' && strcmp(Q->Name, Name) == 0)
      return Q;
  }
  return nullptr;
}

void __FreeStrings(char **List)
{
  for (int I = 0; I < KMAX_QOSRSV; I++)
    KUFree(&List[I]);
}

// Looks up (or in kAdd mode with room, creates) the QoS Name and sets its bit in BM.
kqos_t *__Select(const char *Name, kbitmap_t *BM, KObjectSetModeEnum Mode)
{
  kqos_t *Q = nullptr;
  if (KQOSFind(Name, &Q) == SUCCESS) {
    bmset(BM, Q->Index);
    return Q;
  }
  if (Mode != kAdd || Q == nullptr)
    return nullptr;
  if (KQOSAdd(Name, &Q) == FAILURE)
    return nullptr;
  bmset(BM, Q->Index);
  return Q;
}

} // namespace

int KQOSFind(const char *Name, kqos_t **Q)
{
  if (Q != nullptr)
    *Q = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  kqos_t *Free = nullptr;
  kqos_t *Found = __Scan(Name, &Free);
  if (Q != nullptr)
    *Q = (Found != nullptr) ? Found : Free;
  return (Found != nullptr) ? SUCCESS : FAILURE;
}

int KQOSAdd(const char *Name, kqos_t **Q)
{
  if (Q != nullptr)
    *Q = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  kqos_t *Free = nullptr;
  kqos_t *Found = __Scan(Name, &Free);
  if (Found == nullptr) {
    if (Free == nullptr)
      return FAILURE;
    if (KQOSInitialize(Free, Name) == FAILURE)
      return FAILURE;
    Found = Free;
  }
  if (Q != nullptr)
    *Q = Found;
  return SUCCESS;
}

int KQOSInitialize(kqos_t *Q, const char *Name)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (Q == nullptr || Name == nullptr || Name[0] == '\0')
    return FAILURE;
  // A slot used before is released first, so re-initialising never leaks.
  kqos_t *Old = Q;
  KQOSDestroy(&Old);
  KMBFree(&Q->MB, TRUE);
  *Q = kqos_t{};
  KUStrCpy(Q->Name, Name, KMAX_NAME);
  Q->F.CredPriority = KCRED_PRIO_UNSET;
  KPUInitialize(&Q->L.ActivePolicy);
  KPUCreate(&Q->L.IdlePolicy);
  for (unsigned int &M : Q->L.MaxNodesPerJob)
    M = static_cast<unsigned int>(-1);
  // Only QoS records carry overrides; every override starts as not set (0).
  for (kpu_t **OP : {&Q->L.OverrideActivePolicy, &Q->L.OverrideIdlePolicy,
                     &Q->L.OverrideJobPolicy}) {
    if (KPUCreate(OP) == SUCCESS)
      KPUInitializeOverride(*OP);
  }
  Q->Stat.InitXLoad();
  for (int I = 1; I < KMAX_QOS; I++) {
    if (&KQOS[I] == Q)
      Q->Index = I;
  }
  KCredAdjustConfig(kxoQOS, Q, FALSE);
  return SUCCESS;
}

int KQOSConfigShow(kqos_t *Q, std::string *String)
{
  if (String == nullptr)
    return FAILURE;
  String->clear();
  if (Q == nullptr || Q->Name[0] == '\0' || Q->Name[0] == '\1')
    return SUCCESS;
  KCredConfigShow(Q, kxoQOS, nullptr, String);
  return SUCCESS;
}

int KQOSDestroy(kqos_t **QP)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (QP == nullptr || *QP == nullptr)
    return SUCCESS;
  kqos_t *Q = *QP;
  KStatPDestroy(&Q->Stat.IStat, ksoCred, Q->Stat.IStatCount);
  KUFree(&Q->Stat.StatXLoad);
  KUFree(&Q->F.ReqRsv);
  KLimitDestroy(Q->L);
  KULLFree(&Q->Variables, KUFree);
  __FreeStrings(Q->ReqRsvID);
  __FreeStrings(Q->RsvAccessList);
  __FreeStrings(Q->RsvPreemptList);
  KUFree(&Q->RequestGeometry);
  if (Q->TList != nullptr) {
    // The trigger records belong to the trigger table; the QoS owns only its list.
    KUArrayListFree(Q->TList);
    delete Q->TList;
    Q->TList = nullptr;
  }
  return SUCCESS;
}

int KQOSFreeTable()
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  for (int I = 1; I < KMAX_QOS; I++) {
    kqos_t *Q = &KQOS[I];
    KQOSDestroy(&Q);
  }
  return SUCCESS;
}

void KQOSTableReset()
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  for (kqos_t &Q : KQOS) {
    kqos_t *P = &Q;
    KQOSDestroy(&P);
    KMBFree(&Q.MB, TRUE);
    Q = kqos_t{};
  }
  for (kqos_t *&O : KSched.QOSDefaultOrder)
    O = nullptr;
  KSched.DefaultQ = nullptr;
}

int KQOSListBMFromString(const char *Text, kbitmap_t *BM, kqos_t **First,
                         KObjectSetModeEnum Mode)
{
  if (First != nullptr)
    *First = nullptr;
  if (BM == nullptr)
    return FAILURE;
  bmclear(BM);
  if (Text == nullptr)
    return SUCCESS;
  char Buf[KMAX_LINE];
  KUStrCpy(Buf, Text, sizeof(Buf));
  char *Save = nullptr;
  for (char *Tok = strtok_r(Buf, ",:", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, ",:", &Save)) {
    while (*Tok == '&' || *Tok == '^')
      Tok++;
    kqos_t *Q = nullptr;
    char *End = nullptr;
    long Start = strtol(Tok, &End, 10);
    const bool Numeric = (End != Tok && (Start != 0 || Tok[0] == '0'));
    if (Numeric && Start <= KQOSMaxNumeric) {
      long Last = Start;
      if (*End == '-')
        Last = strtol(End + 1, nullptr, 10);
      if (Last > KQOSMaxNumeric)
        Last = KQOSMaxNumeric;
      for (long N = Start; N <= Last; N++) {
        char Name[32];
        snprintf(Name, sizeof(Name), "%ld", N);
        kqos_t *R = __Select(Name, BM, Mode);
        if (Q == nullptr)
          Q = R;
      }
    } else {
      // A token that is not a small number (a name, or a number above 31 that some QoS may
      // carry as its name) is looked up by name.
      char *Cut = strchr(Tok, '&');
      if (Cut == nullptr)
        Cut = strchr(Tok, '^');
      if (Cut != nullptr)
        *Cut = '\0';
      if (Tok[0] == '\0' || strcmp(Tok, "[DEFAULT]") == 0 || strcmp(Tok, "DEFAULT") == 0)
        continue;
      Q = __Select(Tok, BM, Mode);
    }
    if (First != nullptr && *First == nullptr && Q != nullptr)
      *First = Q;
  }
  return SUCCESS;
}

char *KQOSBMToString(const kbitmap_t *BM, char *Buf)
{
  if (Buf == nullptr)
    return nullptr;
  Buf[0] = '\0';
  if (BM == nullptr)
    return Buf;
  std::string Out;
  for (int I = 1; I < KMAX_QOS; I++) {
    if (bmisset(BM, I) == FALSE)
      continue;
    if (KQOS[I].Name[0] == '\0')
      break;
    if (KQOS[I].Name[0] == '\1')
      continue;
    if (!Out.empty())
      Out += ",";
    Out += KQOS[I].Name;
  }
  KUStrCpy(Buf, Out.c_str(), KMAX_LINE);
  return Buf;
}

int KQOSGetQosOrder(const kbitmap_t *BM, kqos_t **Q)
{
  if (BM == nullptr) {
    KAssert(0, "Unexpected NULL QAL getting default QOS ORDER", __func__, __LINE__);
    return FAILURE;
  }
  if (Q == nullptr) {
    KAssert(0, "Unexpected NULL QP getting default QOS ORDER", __func__, __LINE__);
    return FAILURE;
  }
  *Q = nullptr;
  for (kqos_t *O : KSched.QOSDefaultOrder) {
    if (O == nullptr)
      break;
    if (bmisset(BM, O->Index) == TRUE) {
      *Q = O;
      return SUCCESS;
    }
  }
  return FAILURE;
}

kbool_t KQOSPSNeedsReset(KCalPeriodEnum Period)
{
  if (Period != kpDay && Period != kpMonth && Period != kpQuarter && Period != kpYear)
    return FALSE;
  time_t Now = static_cast<time_t>(KSched.Time);
  struct tm NowTM;
  localtime_r(&Now, &NowTM);
  for (int I = 0; I < KMAX_QOS && KQOS[I].Name[0] != '\0'; I++) {
    const kust_t &S = KQOS[I].Stat;
    unsigned long Stamp = (Period == kpDay)       ? S.DailyPSResetTimestamp
                          : (Period == kpMonth)   ? S.MonthlyPSResetTimestamp
                          : (Period == kpQuarter) ? S.QuarterlyPSResetTimestamp
                                                  : S.YearlyPSResetTimestamp;
    time_t T = static_cast<time_t>(Stamp);
    struct tm TM;
    localtime_r(&T, &TM);
    bool Differs = false;
    switch (Period) {
    case kpDay: Differs = (TM.tm_mday != NowTM.tm_mday); break;
    case kpMonth: Differs = (TM.tm_mon != NowTM.tm_mon); break;
    case kpQuarter: Differs = (TM.tm_mon / 3 != NowTM.tm_mon / 3); break;
    default: Differs = (TM.tm_year != NowTM.tm_year); break;
    }
    if (Differs)
      return TRUE;
  }
  return FALSE;
}
