// Start-time estimates for a client (include/KJobEstStart.h).
#include "KJobEstStart.h"

#include <cstring>
#include <string>

#include "KJobDerive.h"
#include "KJobEnv.h"
#include "KJobPrio.h"
#include "KNL.h"
#include "KReqFNL.h"
#include "KSchedStats.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KJES_HORIZON 2140000000L // feasibility is judged without an end in time

static void __KJESMsg(char *EMsg, int EMsgSize, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, (EMsgSize > 0) ? EMsgSize : KMAX_LINE);
}

// Processors the job asks for: the cached total when it was computed, else the sum over its
// requirements (a job made from a "<tasks>@<duration>" text has no cached total).
static long __KJESProcs(const kjob_t *J)
{
  if (J->TotalProcCount > 0)
    return J->TotalProcCount;
  long Procs = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    Procs += static_cast<long>(J->Req[I]->DRes.Procs) * J->Req[I]->TaskCount;
  return Procs;
}

// First step of Steps (ended by 999999999) that is at least Value; the last index of the
// matrix when no step within it is.
static int __KJESStepIndex(const long *Steps, long Value)
{
  for (int I = 0; I < KMAX_STAT_STEP; I++)
    if (Steps[I] >= Value)
      return I;
  return KMAX_STAT_STEP - 1;
}

// Average queue time of jobs like J: its job-matrix cell, else all jobs of the global
// partition, else 0.
static long __KJESHistoricalWait(const kjob_t *J)
{
  const int T = __KJESStepIndex(KStat.P.TimeStep, J->SpecWCLimit[0]);
  const int C = __KJESStepIndex(KStat.P.ProcStep, __KJESProcs(J));
  const kust_t &Cell = KStat.Grid[T][C];
  if (Cell.JC > 0)
    return static_cast<long>(Cell.TotalQTS / static_cast<unsigned long>(Cell.JC));
  const kust_t &All = KPar[0].S;
  if (All.JC > 0)
    return static_cast<long>(All.TotalQTS / static_cast<unsigned long>(All.JC));
  return 0;
}

// Share of its wall-clock limit a job of this owner is expected to use: the owner's summed
// accuracy over its completed jobs, 1 without a history.
static double __KJESAccuracy(const kjob_t *J)
{
  const kgcred_t *U = J->Credential.U;
  if (U == nullptr || U->Stat.JobAcc <= 0.0 || U->Stat.JC <= 0)
    return 1.0;
  return U->Stat.JobAcc / U->Stat.JC;
}

static long __KJESPrio(const kjob_t *J, int PIndex)
{
  return (J->PStartPriority != nullptr) ? J->PStartPriority[PIndex] : 0;
}

// Processor-seconds ahead of J: what the active jobs have left (a job past its limit has
// nothing left) and what the queued jobs of at least Priority ask for, in queue order up to
// OrigJ (the live job the estimate copies; null for a job made from a text).
static double __KJESBacklog(const kjob_t *OrigJ, int PIndex, double Priority)
{
  const long Now = KSched.Time;
  double Backlog = 0.0;

  khashiter_t Iter;
  KUHTIterInit(&Iter);
  void *V = nullptr;
  while (KUHTIterate(&KAQ, nullptr, &V, nullptr, &Iter) == SUCCESS) {
    const kjob_t *A = static_cast<const kjob_t *>(V);
    if (A == nullptr)
      continue;
    long Left = static_cast<long>(A->StartTime) + A->WCLimit - Now;
    if (Left < 0)
      Left = 0;
    Backlog += static_cast<double>(Left) * A->TotalProcCount * __KJESAccuracy(A);
  }

  for (int I = 0; KUIQ != nullptr && KUIQ[I] != nullptr; I++) {
    const kjob_t *Q = KUIQ[I];
    if (Q->Name[0] == '\0' || Q->Name[0] == '\1')
      continue;
    if (Q == OrigJ)
      break;
    if (static_cast<double>(__KJESPrio(Q, PIndex)) < Priority)
      break;
    Backlog += static_cast<double>(Q->SpecWCLimit[1]) * Q->TotalProcCount * __KJESAccuracy(Q);
  }
  return Backlog;
}

// The descriptive attributes of a new response element for J.
static void __KJESDescribe(kxml_t *E, const kjob_t *J, const kpar_t *P)
{
  const char *ID = (J->Name[0] != '\0') ? J->Name : J->SystemJID;
  if (ID != nullptr)
    KXMLSetAttr(E, KJobAttr[kjaJobID], ID, kdfString);
  const long Now = KSched.Time;
  KXMLSetAttr(E, "now", &Now, kdfLong);
  const int Procs = (J->Req[0] != nullptr) ? J->Req[0]->DRes.Procs * J->Request.TC : 0;
  KXMLSetAttr(E, KJobAttr[kjaReqProcs], &Procs, kdfInt);
  KXMLSetAttr(E, KJobAttr[kjaReqAWDuration], &J->SpecWCLimit[0], kdfLong);
  KXMLSetAttr(E, KJobAttr[kjaPAL], (P != nullptr) ? P->Name : "", kdfString);
}

int KJobGetEstStartTime(const char *JSpec, const kpar_t *P, unsigned long *StartTime,
                        kxml_t **JEP, kbool_t DoHistorical, const kxml_t *RE, const char *Auth,
                        char *EMsg, int EMsgSize)
{
  if (JSpec == nullptr)
    return FAILURE;
  // Kept across calls; only whether the search succeeds matters.
  static knl_t FNL;
  KNLClear(&FNL);

  kjob_t *J = nullptr, *OrigJ = nullptr;
  if (KJobMakeTemp(&J) == FAILURE || J == nullptr)
    return FAILURE;
  if (KJobFromJSpec(JSpec, &J, RE, Auth, &OrigJ, EMsg, EMsgSize, nullptr) == FAILURE) {
    if (J != nullptr) // some failures have freed it already
      KJobFreeTemp(&J);
    return FAILURE;
  }

  const kpar_t *FP = (P != nullptr) ? P : &KPar[0];
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    // The search writes up to a full line buffer; the caller's may be smaller.
    char FMsg[KMAX_LINE] = "";
    if (KReqGetFNL(J, J->Req[I], FP, nullptr, &FNL, nullptr, nullptr, KJES_HORIZON, nullptr,
                   FMsg) == FAILURE) {
      __KJESMsg(EMsg, EMsgSize, FMsg);
      KJobFreeTemp(&J);
      return FAILURE;
    }
  }

  const int PIndex = (P != nullptr) ? P->Index : 0;
  double Priority = static_cast<double>(__KJESPrio(J, PIndex));
  if (Priority == 0.0 || bmisset(&J->IFlags, kjifTemporaryJob) == TRUE)
    KJobCalcStartPriority(J, P, &Priority, kpdJob, nullptr, nullptr, kfmHuman, FALSE);

  // A copy never holds the reservation of the job it copies; that job's own counts.
  const krsv_t *Rsv = (J->Rsv != nullptr) ? J->Rsv : (OrigJ != nullptr) ? OrigJ->Rsv : nullptr;
  const long Now = KSched.Time;
  long Estimate = 0;
  double Backlog = 0.0;
  if (J->State == kjsStarting || J->State == kjsRunning)
    Estimate = static_cast<long>(J->StartTime);
  else if (Rsv != nullptr)
    Estimate = static_cast<long>(Rsv->StartTime);
  else if (DoHistorical == TRUE)
    Estimate = Now + __KJESHistoricalWait(J);
  else
    Backlog = __KJESBacklog(OrigJ, PIndex, Priority);

  if (Estimate == 0) {
    const int Procs = (KSched.TotalSystemProcs > 0) ? KSched.TotalSystemProcs : 1;
    Estimate = static_cast<long>(Backlog / Procs) + Now;
  }

  if (JEP != nullptr) {
    if (*JEP == nullptr && KXMLCreateE(JEP, "job") == SUCCESS)
      __KJESDescribe(*JEP, J, P);
    if (*JEP != nullptr)
      KXMLSetAttr(*JEP, (DoHistorical == TRUE) ? "HistoricalEstStart" : "PriorityEstStart",
                  &Estimate, kdfLong);
  }
  if (StartTime != nullptr)
    *StartTime = static_cast<unsigned long>(Estimate);
  KJobFreeTemp(&J);
  return SUCCESS;
}
