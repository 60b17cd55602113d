// Per-iteration reservation statistics (include/KRsvStat.h).
#include "KRsvStat.h"

#include <map>
#include <string>
#include <utility>

#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeEvac.h"
#include "KNodeRsv.h"
#include "KNodeTC.h"
#include "KObjectEvent.h"
#include "KRM.h"
#include "KRsvCharge.h"
#include "KRsvEvent.h"
#include "KRsvLifePending.h"
#include "KSRText.h"
#include "KRsvStatus.h"
#include "KRsvSysJob.h"
#include "KRsvTable.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// TRUE when a job on N holds it whole: its QoS is "DEDICATED" or it asks for a single job or
// task per node.
static bool __NodeIsDedicated(const knode_t *N)
{
  for (const auto &[Name, Tasks] : N->JMap) {
    kjob_t *J = nullptr;
    if (KJobTableFind(Name.c_str(), &J) == FAILURE || J == nullptr)
      continue;
    if (J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, kqfDedicated) == TRUE)
      return true;
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (J->Req[I]->NAccessPolicy == knacSingleJob || J->Req[I]->NAccessPolicy == knacSingleTask)
        return true;
  }
  return false;
}

// Adds the idle reserved processors of R's last sample to its owners' current fairshare
// window.
static void __ChargeFairshare(const krsv_t *R, double F, KFSPolicyEnum Policy)
{
  double Usage = 0.0;
  if (Policy == kfspDPES)
    Usage = F * R->IPE;
  else if (Policy != kfspUPS)
    Usage = static_cast<double>(R->IRP - R->IBP) * F;
  if (Usage == 0.0)
    return;
  for (kgcred_t *C : {R->A, R->G, R->U})
    if (C != nullptr)
      C->F.FSUsage[0] += Usage;
}

static void __SampleNode(knode_t *N, long Now, KFSPolicyEnum Policy)
{
  KRECleanup(&N->RE);
  KNodeBuildRE(N);
  for (const auto &[Time, E] : N->RE) {
    if (Time > Now)
      break;
    if (E == nullptr || E->Type != kreStart)
      continue;
    krsv_t *R = KREGetRsv(E);
    if (R == nullptr || KRsvIsValid(R) == FALSE || R->Type == krtJob ||
        static_cast<long>(R->EndTime) < Now)
      continue;
    int RP = 0, BP = 0;
    if (R->DRes.Procs == -1) {
      RP = N->CRes.Procs;
      BP = __NodeIsDedicated(N) ? N->CRes.Procs : ((N->DRes.Procs > 0) ? N->DRes.Procs : 0);
    } else {
      RP = BP = R->DRes.Procs;
    }
    double PE = 0.0;
    if (Policy == kfspDPES)
      KResGetPE(&E->BRes, &KPar[0], &PE);
    R->IBP += BP;
    R->IRP += RP;
    R->IPE += PE;
    KLOG(9, fSTRUCT, klDEBUG,
         "Storing reservation stats for next stat update: reservation=%s, node=%s, timestamp=%d, "
         "APROC=%d, CPROC=%d, BP=%d, RP=%d, IBP=%d, IRP=%d\n",
         R->Name, N->Name, static_cast<int>(Now), N->ARes.Procs, N->CRes.Procs, BP, RP, R->IBP,
         R->IRP);
  }
}

int KRsvUpdateStats()
{
  const double F = KSched.Interval / 100.0;
  const long Now = static_cast<long>(KSched.Time);
  const KFSPolicyEnum Policy = KPar[0].FSC.FSPolicy;
  KSched.SRsvIsActive = FALSE;
  // Grid sandboxes are marked afresh: standing reservations first, then reservations.
  KSched.GridSandboxExists = FALSE;
  for (int I = 0; I < KMAX_RM; I++)
    if (KRMIsReal(&KRM[I]) == TRUE)
      KRM[I].GridSandboxExists = FALSE;
  kbool_t SRGlobal = FALSE, RGlobal = FALSE;
  KSRUpdateGridSandboxes(&SRGlobal);
  KRsvUpdateGridSandboxes(&RGlobal);
  const bool SandboxIsGlobal = (SRGlobal == TRUE || RGlobal == TRUE);
  // Each reservation's busy and reserved processors as they stood before this sample.
  std::map<std::string, std::pair<int, int>> Prev;

  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (KRsvIsValid(R) == FALSE)
      continue;
    if (!SandboxIsGlobal && bmisset(&R->Flags, krfAllowGrid) == TRUE)
      KSched.GridSandboxExists = TRUE;
    if (static_cast<long>(R->EndTime) >= Now) {
      if (bmisset(&R->Flags, krfSystemJob) == TRUE)
        KRsvSyncSystemJob(R);
      if (static_cast<long>(R->StartTime) > Now)
        continue;
      if (bmisset(&R->Flags, krfIsActive) == FALSE) {
        bmset(&R->Flags, krfIsActive);
        if (R->Type != krtJob) {
          if (bmisset(&R->Flags, krfWasActive) == TRUE)
            bmunset(&R->Flags, krfWasActive); // restored: it started before
          else {
            if (bmisset(&R->Flags, krfEvacVMs) == TRUE)
              KNodeEvacVMsMultiple(&R->NL, R);
            KOWriteEvent(R, kxoRsv, krelRsvStart, nullptr, nullptr, nullptr);
            KLOGEVENT(KWM_RSV_START, R->Name, KLogExtra((const krsv_t *)R));
          }
        }
        KTrigDirReportEvent(R, R->Name, kxoRsv, ktetStart, 0, FALSE);
        KRsvCheckAdaptiveState(R);
        if (bmisset(&R->Flags, krfSystemJob) == TRUE)
          KRsvSyncSystemJob(R);
      }
      if (bmisset(&R->Flags, krfIsGlobal) == TRUE && bmisset(&R->Flags, krfIsClosed) == TRUE)
        KSched.SRsvIsActive = TRUE;
      if (KSched.Iteration == 0 && R->AllocPC == 0 && R->DRes.Procs != 0)
        R->AllocPC = KNLSumTC(&R->NL);
      if (R->Type == krtJob)
        continue;
      Prev[R->Name] = {R->IBP, R->IRP};
      __ChargeFairshare(R, F, Policy);
      R->IBP = 0;
      R->IRP = 0;
      R->IPE = 0.0;
    } else if (bmisset(&R->Flags, krfIsActive) == TRUE) {
      bmunset(&R->Flags, krfIsActive);
      if (R->Type != krtJob && bmisset(&R->Flags, krfStanding) == FALSE) {
        KOWriteEvent(R, kxoRsv, krelRsvEnd, nullptr, nullptr, nullptr);
        KLOGEVENT(KWM_RSV_END, R->Name, KLogExtra((const krsv_t *)R));
      }
    }
  }

  for (int I = 0; I < KNodeTableSlots(); I++) {
    knode_t *N = KNodeTableGet(I);
    if (N != nullptr)
      __SampleNode(N, Now, Policy);
  }

  KRsvIterInit(&Iter);
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (KRsvIsValid(R) == FALSE)
      continue;
    if (R->Type != krtJob && static_cast<long>(R->StartTime) <= Now &&
        Now <= static_cast<long>(R->EndTime)) {
      const long D = Now - R->LastStatUpdateTime;
      auto P = Prev.find(R->Name);
      const int PIBP = (P != Prev.end()) ? P->second.first : 0;
      const int PIRP = (P != Prev.end()) ? P->second.second : 0;
      if (R->CRPS + R->TRPS != 0) {
        R->CBPS += D * PIBP;
        R->CRPS += D * PIRP;
      } else {
        R->CBPS += D * R->IBP;
        R->CRPS += D * R->IRP;
      }
      KLOG(9, fSTRUCT, klDEBUG,
           "Updating reservation stats: reservation=%s, duration=%d, prevIBP=%d, prevIRP=%d, "
           "currentIBP=%d, currentIRP=%d, CBPS=%ld, CRPS=%ld, TBPS=%ld, TRPS=%ld\n",
           R->Name, static_cast<int>(D), PIBP, PIRP, R->IBP, R->IRP, R->CBPS, R->CRPS, R->TBPS,
           R->TRPS);
    }
    R->LastStatUpdateTime = Now;
    KRsvTransition(R, FALSE);
  }
  return SUCCESS;
}
