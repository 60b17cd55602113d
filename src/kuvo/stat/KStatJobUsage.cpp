// Job usage accounting: submission, start, idle samples, completion, rejection, backfill
// bypass and the per-pass backlog (include/KStatJobUsage.h).
#include "KStatJobUsage.h"

#include <algorithm>
#include <string>

#include "KStatLock.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KObject.h"
#include "KNodePower.h"
#include "KString.h"
#include "KStatActiveUsage.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-global.h"

// Records one event changes: at most 32, in the order they were added; null records and
// records past the 32nd are left out.
struct KStatJobUsageList {
  kust_t *R[32] = {};
  int N = 0;

  void Add(kust_t *S)
  {
    if (S != nullptr && N < 32)
      R[N++] = S;
  }
  // S, then its current interval.
  void AddWithInterval(kust_t *S)
  {
    Add(S);
    if (S != nullptr)
      Add(KStatCurrentInterval(S));
  }
  // The three matrix records of the indexes T and P.
  void AddMatrix(int T, int P)
  {
    Add(&KStat.Grid[T][P]);
    Add(&KStat.RTotal[P]);
    Add(&KStat.CTotal[T]);
  }
};

// The partition of requirement RQ when it is a named one (not the global partition).
static kpar_t *__KStatJobUsagePar(const kreq_t *RQ)
{
  if (RQ == nullptr || RQ->PtIndex <= 0 || RQ->PtIndex >= KMAX_PAR)
    return nullptr;
  return &KPar[RQ->PtIndex];
}

// The credential statistics of J in list order: user, group, account, QoS, class (null for
// a missing one).
struct KStatJobUsageCreds {
  kust_t *U, *G, *A, *Q, *C;
};

static KStatJobUsageCreds __KStatJobUsageCreds(const kjob_t *J)
{
  const kcred_t &C = J->Credential;
  return {(C.U != nullptr) ? &C.U->Stat : nullptr, (C.G != nullptr) ? &C.G->Stat : nullptr,
          (C.A != nullptr) ? &C.A->Stat : nullptr, (C.Q != nullptr) ? &C.Q->Stat : nullptr,
          (C.C != nullptr) ? &C.C->Stat : nullptr};
}

// Each credential with its current interval, user, group, account, QoS, then class when
// WithClass.
static void __KStatJobUsageAddCreds(KStatJobUsageList &L, const kjob_t *J, bool WithClass)
{
  const KStatJobUsageCreds C = __KStatJobUsageCreds(J);
  L.AddWithInterval(C.U);
  L.AddWithInterval(C.G);
  L.AddWithInterval(C.A);
  L.AddWithInterval(C.Q);
  if (WithClass)
    L.AddWithInterval(C.C);
}

// The current interval of node N's statistics, or null.
static knust_t *__KStatJobUsageNodeInterval(const knode_t *N)
{
  if (N->Stat.IStat == nullptr || N->Stat.IStatCount <= 0)
    return nullptr;
  return N->Stat.IStat[N->Stat.IStatCount - 1];
}

// Usage of limit kind Kind in slot 0 of P; 0 for a null P.
static long __KStatJobUsagePU(const kpu_t *P, int Kind)
{
  return (P != nullptr) ? P->Usage[Kind][0] : 0;
}

static bool __KStatJobUsageFlag(const kbitmap_t *B, int Bit)
{
  return B != nullptr && bmisset(B, Bit) == TRUE;
}

kust_t *KStatCurrentInterval(const kust_t *S)
{
  if (S == nullptr || S->IStat == nullptr || S->IStatCount <= 0)
    return nullptr;
  return S->IStat[S->IStatCount - 1];
}

void KStatLogMissingCreds(const kjob_t *J)
{
  const kcred_t &C = J->Credential;
  if (C.U == nullptr)
    KLOG(3, fSTAT, klWARNING, "cannot locate user record for job '%s'\n", J->Name);
  if (C.G == nullptr)
    KLOG(3, fSTAT, klWARNING, "cannot locate group record for job '%s'\n", J->Name);
  if (C.A == nullptr)
    KLOG(7, fSTAT, klTRACE1, "job '%s' has no account assigned\n", J->Name);
  if (C.Q == nullptr)
    KLOG(7, fSTAT, klTRACE1, "job '%s' has no QOS assigned\n", J->Name);
  if (C.C == nullptr)
    KLOG(7, fSTAT, klTRACE1, "job '%s' has no class assigned\n", J->Name);
}

// The first index whose step is not below X; the tables end with a sentinel, and a table
// without one ends at its last entry.
static int __KStatJobUsageStep(const long *Step, long X)
{
  for (int I = 0; I < 128; I++)
    if (Step[I] >= X)
      return I;
  return 127;
}

void KStatJobMatrixIndex(long X, long Y, bool LimitToCount, int *T, int *P)
{
  const kprofcfg_t &C = KStat.P;
  int TI = __KStatJobUsageStep(C.TimeStep, std::min(X, C.MaxTime));
  int PI = __KStatJobUsageStep(C.ProcStep, std::min(Y, C.MaxProc));
  if (LimitToCount)
    TI = static_cast<int>(std::min<long>(TI, C.TimeStepCount));
  // The matrix has room for indexes 0 to 32; the largest step counts can reach one more.
  *T = std::clamp(TI, 0, KMAX_STAT_STEP - 1);
  *P = std::clamp(PI, 0, KMAX_STAT_STEP - 1);
}

int KStatJobTemplates(const kjob_t *J, ktjobstat_t **TJS, int Max)
{
  int N = 0;
  if (J == nullptr || TJS == nullptr)
    return 0;
  for (const kln_t *E = J->TStats; E != nullptr && N < Max; E = E->Next) {
    kjob_t *TJ = static_cast<kjob_t *>(E->Ptr);
    if (TJ == nullptr && (E->Name == nullptr || KTJobFind(E->Name, &TJ) == FAILURE))
      continue;
    if (TJ == nullptr || TJ->ExtensionData == nullptr)
      continue;
    TJS[N++] = TJ->ExtensionData;
  }
  return N;
}

int KStatUpdateSubmitJobUsage(const kjob_t *J)
{
  KStatWriteGuard Hold; // request handlers read these records
  if (J == nullptr)
    return SUCCESS;
  int T, P;
  KStatJobMatrixIndex(J->WCLimit, J->TotalProcCount, false, &T, &P);

  KStatJobUsageList L;
  L.AddMatrix(T, P);
  L.AddWithInterval(&KPar[0].S);
  __KStatJobUsageAddCreds(L, J, true);

  // Whole proc-hours: a job of one processor for half an hour asks for none.
  const long PH = J->WCLimit * J->TotalProcCount / 3600;
  for (int I = 0; I < L.N; I++) {
    L.R[I]->SubmitJC++;
    L.R[I]->SubmitPHRequest += PH;
  }
  return SUCCESS;
}

int KStatUpdateStartJobUsage(const kjob_t *J)
{
  KStatWriteGuard Hold; // request handlers read these records
  if (J == nullptr)
    return SUCCESS;
  const long Now = KSched.Time;
  const long Submit = static_cast<long>(J->SubmitTime);
  const long Q = (Submit > Now) ? 0 : Now - Submit;
  const long W = (J->WCLimit == 0) ? 1 : J->WCLimit;
  const long X = (Q + W) / W; // whole expansion factor: half the limit waited adds 1

  int T, P;
  KStatJobMatrixIndex(W, J->TotalProcCount, false, &T, &P);
  KStatJobUsageList L;
  L.AddMatrix(T, P);
  L.AddWithInterval(&KPar[0].S);
  __KStatJobUsageAddCreds(L, J, true);

  for (int I = 0; I < L.N; I++) {
    kust_t *S = L.R[I];
    S->StartJC++;
    S->StartPC += J->TotalProcCount;
    S->StartXF += X;
    S->StartQT += Q;
  }

  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const knl_t *NL = &J->Req[R]->NodeList;
    knode_t *N = nullptr;
    if (KNLGetNodeAtIndex(NL, 0, &N) == FAILURE || N == nullptr)
      break;
    for (int NI = 0; KNLGetNodeAtIndex(NL, NI, &N) == SUCCESS && N != nullptr; NI++) {
      N->Stat.Queuetime += Q;
      N->Stat.XFactor += X;
      N->Stat.StartJC++;
      if (knust_t *NS = __KStatJobUsageNodeInterval(N)) {
        NS->Queuetime += Q;
        NS->XFactor += X;
        NS->StartJC++;
      }
    }
  }
  return SUCCESS;
}

int KStatUpdateIdleJobUsage(const kjob_t *J)
{
  KStatWriteGuard Hold; // request handlers read these records
  if (J == nullptr)
    return FAILURE;
  if (J->TotalProcCount == 0) {
    KLOG(3, fSTAT, klWARNING, "no tasks associated with job '%s' (no statistics available)\n",
         J->Name);
    return FAILURE;
  }
  const long Now = KSched.Time;
  long Q = Now - static_cast<long>(J->SubmitTime);
  if (Q == 0)
    Q = 1;
  // A job without a walltime limit is taken as having one second, as at start.
  const long W = (J->WCLimit == 0) ? 1 : J->WCLimit;
  const double X = static_cast<double>(Q + W) / static_cast<double>(W);

  const kcred_t &C = J->Credential;
  KStatLogMissingCreds(J);

  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    const long Procs = (RQ->DRes.Procs < 0) ? 1 : static_cast<long>(RQ->DRes.Procs) * RQ->TaskCount;
    int T, P;
    KStatJobMatrixIndex(J->WCLimit, Procs, true, &T, &P);

    KStatJobUsageList L;
    L.AddMatrix(T, P);
    L.AddWithInterval(&KPar[0].S);
    if (kpar_t *Pr = __KStatJobUsagePar(RQ))
      L.Add(&Pr->S);
    __KStatJobUsageAddCreds(L, J, true);
    if (C.U != nullptr) C.U->MTime = Now;
    if (C.G != nullptr) C.G->MTime = Now;
    if (C.A != nullptr) C.A->MTime = Now;
    if (C.Q != nullptr) C.Q->MTime = Now;
    if (C.C != nullptr) C.C->MTime = Now;

    for (int I = 0; I < L.N; I++) {
      L.R[I]->AvgXFactor += X;
      L.R[I]->AvgQTime += static_cast<double>(Q);
      L.R[I]->IICount++;
    }
  }
  return SUCCESS;
}

int KStatUpdateRejectedJobUsage(const kjob_t *J, const kbitmap_t *ProfFlags)
{
  KStatWriteGuard Hold; // request handlers read these records
  if (J == nullptr)
    return FAILURE;
  KLOGEVENT(KWM_JOB_REJECT, J->Name, "", KLogExtra(J));

  long X = J->WCLimit;
  if (__KStatJobUsageFlag(ProfFlags, kUseRunTime)) {
    const long Run = static_cast<long>(J->CompletionTime) - static_cast<long>(J->StartTime);
    X = std::max(Run, 0L);
  }
  int T, P;
  KStatJobMatrixIndex(X, J->TotalProcCount, true, &T, &P);

  KStatJobUsageList L;
  L.AddMatrix(T, P);
  L.Add(&KPar[0].S);
  if (kpar_t *Pr = __KStatJobUsagePar(J->Req[0]))
    L.Add(&Pr->S);
  const KStatJobUsageCreds C = __KStatJobUsageCreds(J);
  L.Add(C.U);
  L.Add(C.G);
  L.Add(C.A);
  L.Add(C.Q);

  knode_t *N = nullptr;
  if (KNLGetNodeAtIndex(&J->NodeList, 0, &N) == SUCCESS && N != nullptr) {
    N->Stat.SuccessiveJobFailures++;
    N->Stat.FailureJC++;
    if (knust_t *NS = __KStatJobUsageNodeInterval(N))
      NS->FailureJC++;
  }

  for (int I = 0; I < L.N; I++)
    L.R[I]->RejectJC++;
  return SUCCESS;
}

// The accuracy bucket of A: the first of the five steps not below min(A in percent, 100).
static int __KStatJobUsageAccuracyBucket(double A)
{
  const long Pct = std::min(static_cast<long>(A * 100.0), 100L);
  for (int I = 0; I < 5; I++)
    if (KStat.P.AccuracyStep[I] >= Pct)
      return I;
  return 4;
}

int KStatUpdateCompletedJobUsage(kjob_t *J, KSchedModeEnum Mode, const kbitmap_t *ProfFlags)
{
  KStatWriteGuard Hold; // request handlers read these records
  if (J == nullptr || J->Req[0] == nullptr) {
    KLOG(3, fSTAT, klWARNING, "cannot update job stats - job corrupt\n");
    return FAILURE;
  }
  const long Now = KSched.Time;
  const long Submit = static_cast<long>(J->SubmitTime);
  const long Start = static_cast<long>(J->StartTime);
  const long Done = static_cast<long>(J->CompletionTime);
  if ((Submit == 0 && Now > 100000) || Start == 0 || Done == 0) {
    KLOG(3, fSTAT, klWARNING, "job %s did not run. (Q: %ld S: %ld: C: %ld)\n", J->Name, Submit,
         Start, Done);
    return FAILURE;
  }

  const long PC = J->TotalProcCount;
  const long W = J->WCLimit;
  const long R = (Start >= Done) ? 1 : Done - Start;
  const long Rc = std::min(R, W);
  const long Q = std::max(Start - static_cast<long>(J->SystemQueueTime), 0L);

  // The last stretch of running goes to the job's own totals only.
  KStatUpdateActiveJobUsage(J, TRUE);

  double A;
  if (bmisset(&J->Flags, kjfInteractive) == TRUE &&
      bmisset(&KSched.Flags, kschedfInteractiveWCAccuracy) == TRUE)
    A = 1.0;
  else
    A = (W == 0) ? 0.0 : static_cast<double>(Rc) / static_cast<double>(W);
  const double PS = static_cast<double>(PC) * static_cast<double>(R);

  // A job without a walltime limit is taken as having one second, as at start.
  const double WX = (W == 0) ? 1.0 : static_cast<double>(W);
  const double X = __KStatJobUsageFlag(ProfFlags, kTrueXFactor)
                       ? (static_cast<double>(Q) + static_cast<double>(W)) / WX
                       : (static_cast<double>(Q) + static_cast<double>(Rc)) / WX;

  bool QOSMet = true;
  if (const kqos_t *QOS = J->Credential.Q) {
    if (QOS->XFTarget > 0.0 && X > QOS->XFTarget)
      QOSMet = false;
    else
      QOSMet = (QOS->QTTarget < 1 || Q <= QOS->QTTarget);
  }

  KLOG(7, fSTAT, klTRACE1,
       "job '%s' completed.  QueueTime: %ld  RunTime: %ld  Accuracy: %f  XFactor: %f\n", J->Name,
       Q, R, A * 100.0, X);
  KLOG(7, fSTAT, klTRACE1, "start: %ld  complete: %ld  SystemQueueTime: %ld\n", Start, Done,
       static_cast<long>(J->SystemQueueTime));
  {
    const kust_t &G = KPar[0].S;
    KLOG(7, fSTAT, klTRACE1, "overall statistics.  Accuracy: %f  XFactor: %f\n",
         (G.JC < 1) ? 0.0 : G.JobAcc / G.JC, (G.JC < 1) ? 0.0 : G.XFactor / G.JC);
  }

  knode_t *FirstN = nullptr;
  if (KNLGetNodeAtIndex(&J->NodeList, 0, &FirstN) == SUCCESS && FirstN != nullptr)
    FirstN->Stat.SuccessiveJobFailures = 0;

  long TX = W;
  if (__KStatJobUsageFlag(ProfFlags, kUseRunTime))
    TX = std::max(Done - Start, 0L);
  int T, P;
  KStatJobMatrixIndex(TX, PC, true, &T, &P);
  const int Acc = __KStatJobUsageAccuracyBucket(A);

  KStatJobUsageList L;
  L.AddMatrix(T, P);
  L.AddWithInterval(&KPar[0].S);
  if (kpar_t *Pr = __KStatJobUsagePar(J->Req[0]))
    L.AddWithInterval(&Pr->S);
  __KStatJobUsageAddCreds(L, J, true);
  ktjobstat_t *TJS[32];
  const int NT = KStatJobTemplates(J, TJS, 32);
  for (int I = 0; I < NT; I++)
    L.AddWithInterval(&TJS[I]->S);

  const bool Backfilled = bmisset(&J->Flags, kjfBackfill) == TRUE;
  for (int I = 0; I < L.N; I++) {
    kust_t *S = L.R[I];
    S->JC++;
    S->JAllocNC += static_cast<int>(PC);
    S->SuccessJC++;
    S->TotalQTS += static_cast<unsigned long>(Q);
    S->TotalRequestTime += static_cast<double>(W);
    S->TotalRunTime += static_cast<double>(R);
    S->PSRequest += static_cast<double>(PC) * static_cast<double>(W);
    S->PSRun += PS;
    S->PSRunSuccessful += PS;
    S->JobAcc += A;
    S->NJobAcc += A * PS;
    S->Accuracy[Acc]++;
    S->XFactor += X;
    S->NXFactor += static_cast<double>(PC) * X;
    S->PSXFactor += X * PS;
    S->Bypass += J->BypassCount;
    S->QOSCredits += J->Cost;
    if (QOSMet)
      S->QOSSatJC++;
    // Outside profile mode these come in slice by slice while the job runs.
    if (Mode == ksmProfile) {
      S->PSDedicated += J->PSDedicated;
      S->PSUtilized += J->PSUtilized;
      S->MSDedicated += J->MSDedicated;
      S->MSUtilized += J->MSUtilized;
    }
    if (Backfilled) {
      S->BFCount++;
      S->BFPSRun += PS;
    }
    S->MaxQTS = std::max(S->MaxQTS, static_cast<unsigned long>(Q));
    S->MaxXFactor = std::max(S->MaxXFactor, X);
    S->MaxBypass = std::max(S->MaxBypass, J->BypassCount);
  }

  {
    std::string XS, PSS, AS;
    KStringAppendF(XS, "%.2f", X);
    KStringAppendF(PSS, "%.2f", PS);
    KStringAppendF(AS, "%.2f", A);
    const std::string TS = std::to_string(R);
    KLOGEVENT(KWM_JOB_COMPLETED, J->Name, XS.c_str(), TS.c_str(), PSS.c_str(), AS.c_str(),
              (J->SubmitRM != nullptr) ? J->SubmitRM->Name : "",
              (J->DestinationRM != nullptr) ? J->DestinationRM->Name : "", KLogExtra(J));
  }

  KStat.SuccessfulPH += PS / 36.0; // hundredths of proc-hours
  if (J->State == kjsCompleted || R >= W)
    KStat.SuccessfulJobsCompleted++;
  return SUCCESS;
}

int KStatUpdateBFUsage(const kjob_t *J)
{
  KStatWriteGuard Hold; // request handlers read these records
  if (J == nullptr)
    return FAILURE;
  if (KFQ == nullptr)
    return SUCCESS;
  // A job missing from the list passes every idle job in it.
  bool InList = false;
  for (int I = 0; KFQ[I] != nullptr; I++)
    if (KFQ[I] == J) {
      InList = true;
      break;
    }
  for (int I = 0; KFQ[I] != nullptr; I++) {
    if (InList && KFQ[I] == J)
      break;
    if (KFQ[I]->State == kjsIdle)
      KFQ[I]->BypassCount++;
  }
  return SUCCESS;
}

int KOUpdateBacklog(kust_t *S, const kcredl_t *L)
{
  KStatWriteGuard Hold; // request handlers read these records
  if (S == nullptr)
    return SUCCESS;
  const kpu_t *IP = (L != nullptr) ? L->IdlePolicy : nullptr;
  S->TQueuedJC = static_cast<int>(__KStatJobUsagePU(IP, kptMaxJob));
  S->TQueuedPH += static_cast<double>(__KStatJobUsagePU(IP, kptMaxPS) / 3600);
  S->IterationCount++;
  return SUCCESS;
}

int KStatUpdateBacklog(kjob_t **JobList)
{
  KStatWriteGuard Hold; // request handlers read these records
  const int NPar = std::min(KSched.M[kxoPar], KMAX_PAR);
  for (int I = 0; JobList != nullptr && JobList[I] != nullptr; I++) {
    kjob_t *J = JobList[I];
    bmset(&J->IFlags, kjifIsEligible);
    // A bit past the set's storage is never set: the walk ends where the storage does.
    const int Last = std::min(NPar, static_cast<int>(J->EligiblePAL.Size) * 8);
    for (int P = 1; P < Last; P++) {
      if (bmisset(&J->EligiblePAL, P) != TRUE)
        continue;
      kpar_t &Par = KPar[P];
      Par.IterationBacklogPS += static_cast<double>(J->TotalProcCount) * J->SpecWCLimit[0];
      Par.IterationIdleTC += J->TotalProcCount;
      Par.IterationMinJobPC = std::min(Par.IterationMinJobPC, J->TotalProcCount);
    }
    KStatUpdateIdleJobUsage(J);
  }

  KNodeUpdatePowerUsage(nullptr);

  kpar_t &G = KPar[0];
  const kpu_t *IP = G.L.IdlePolicy;
  const kpu_t *AP = &G.L.ActivePolicy;
  const long IdlePS = __KStatJobUsagePU(IP, kptMaxPS);
  const long ActivePS = __KStatJobUsagePU(AP, kptMaxPS);
  const long PH = IdlePS / 3600;
  const long JC = __KStatJobUsagePU(IP, kptMaxJob);
  KStat.QueuedPH = static_cast<unsigned long>(PH);
  KStat.QueuedJC = static_cast<int>(JC);
  KStat.TQueuedPH += static_cast<unsigned long>(PH);
  KStat.TQueuedJC += static_cast<int>(JC);
  KStat.TActivePH += static_cast<unsigned long>(ActivePS / 3600);

  if (kust_t *GI = KStatCurrentInterval(&G.S))
    KOUpdateBacklog(GI, &G.L);

  for (KXMLOTypeEnum OT : {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS}) {
    void *Cursor = KSched.T[OT];
    khashiter_t Iter;
    KUHTIterInit(&Iter);
    for (void *O; (O = KOGetNextObject(&Cursor, OT, KSched.E[OT], &Iter, nullptr)) != nullptr;) {
      void *S = nullptr, *L = nullptr;
      if (KOGetComponent(O, OT, &S, kxoxStats) != SUCCESS || S == nullptr ||
          KOGetComponent(O, OT, &L, kxoxLimits) != SUCCESS || L == nullptr)
        continue;
      kust_t *CS = static_cast<kust_t *>(S);
      const kcredl_t *CL = static_cast<const kcredl_t *>(L);
      KOUpdateBacklog(CS, CL);
      if (kust_t *CI = KStatCurrentInterval(CS))
        KOUpdateBacklog(CI, CL);
    }
  }

  for (int I = 0; kjob_t *TJ = KTJobGet(I); I++) {
    if (TJ->ExtensionData == nullptr)
      continue;
    if (kust_t *TI = KStatCurrentInterval(&TJ->ExtensionData->S))
      KOUpdateBacklog(TI, &TJ->ExtensionData->L);
  }

  G.BacklogPS = static_cast<double>(ActivePS + IdlePS);
  if (G.UpRes.Procs > 0) {
    double A = G.S.JobAcc / std::max(G.S.JC, 1);
    if (A <= 0.0)
      A = 1.0;
    double E = KStat.TotalPHDed / std::max(KStat.TotalPHAvailable, 1.0);
    if (E <= 0.0)
      E = 1.0;
    G.BacklogDuration = static_cast<long>(G.BacklogPS * A / E / G.UpRes.Procs);
  }
  return SUCCESS;
}
