// Profile intervals: making, rolling, clearing and copying series, and the text forms of one
// attribute over a series.
#include "KStatProfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KObject.h"
#include "KStat.h"
#include "KStatLock.h"
#include "KStatAttr.h"
#include "KDBStats.h"
#include "KStatValidate.h"
#include "KString.h"
#include "KNodeStat.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static long __Dur()
{
  return (KStat.P.IStatDuration < 1) ? 1 : KStat.P.IStatDuration;
}

static int __ProfileXLoadSize()
{
  return (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
}

// TRUE when node N keeps a profile: its own flag, or the default node's when unset.
static bool __NodeProfiled(const knode_t *N)
{
  if (N->ProfilingEnabled == 1)
    return true;
  if (N->ProfilingEnabled == 2 && KSched.DefaultN != nullptr && KSched.DefaultN->ProfilingEnabled == 1)
    return true;
  return false;
}

// The series fields of a record by kind.
static void **&__Array(void *S, KStatObjectEnum Kind)
{
  if (Kind == ksoNode)
    return reinterpret_cast<void **&>(static_cast<knust_t *>(S)->IStat);
  return reinterpret_cast<void **&>(static_cast<kust_t *>(S)->IStat);
}

static int &__Count(void *S, KStatObjectEnum Kind)
{
  if (Kind == ksoNode)
    return static_cast<knust_t *>(S)->IStatCount;
  return static_cast<kust_t *>(S)->IStatCount;
}

static void __DestroyArray(void **&A, KStatObjectEnum Kind)
{
  if (Kind == ksoNode)
    KStatPDestroy(reinterpret_cast<knust_t ***>(&A), ksoNode, -1);
  else
    KStatPDestroy(reinterpret_cast<kust_t ***>(&A), ksoCred, -1);
}

int KStatPInit(void *S, KStatObjectEnum Kind, int Index, long StartTime)
{
  if (S == nullptr)
    return FAILURE;
  if (Kind == ksoCred) {
    kust_t *C = static_cast<kust_t *>(S);
    C->StartTime = StartTime;
    C->IsProfile = TRUE;
    C->Index = Index;
  } else if (Kind == ksoNode) {
    knust_t *N = static_cast<knust_t *>(S);
    N->StartTime = static_cast<unsigned long>(StartTime);
    N->IsProfile = TRUE;
    N->Index = Index;
  }
  return SUCCESS;
}

static void __SetEnd(bool Force)
{
  if (Force || KStat.P.IStatEnd == 0) {
    long D = __Dur();
    KStat.P.IStatEnd = KSched.Time + D - (KSched.Time % D);
  }
}

static int __PInitialize(void *S, kbool_t Force, KStatObjectEnum Kind)
{
  if (KStat.P.IStatDuration < 1)
    return SUCCESS;
  if (Kind != ksoCred && Kind != ksoNode)
    return SUCCESS;
  bool Grew = false;
  while (static_cast<long>(KStat.P.MaxIStatCount) * KStat.P.IStatDuration < 86400) {
    KStat.P.MaxIStatCount += 5;
    Grew = true;
  }
  if (Grew) {
    std::string N = std::to_string(KStat.P.MaxIStatCount);
    KLOGEVENT(KWM_INVALID_PROFILECOUNT_VAL, N.c_str());
  }

  if (S == nullptr && Kind == ksoCred) {
    __SetEnd(Force == TRUE);
    for (int I = 0; I < KMAX_PAR; I++) {
      if (KPar[I].Name[0] == '\1')
        continue;
      if (KPar[I].Name[0] == '\0')
        break;
      __PInitialize(&KPar[I].S, Force, ksoCred);
    }
    return SUCCESS;
  }
  if (S == nullptr) {
    node_iter It;
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS)
      if (__NodeProfiled(N) && N->Stat.IStat == nullptr)
        __PInitialize(&N->Stat, FALSE, ksoNode);
    return SUCCESS;
  }

  if (KStat.P.IStatEnd == 0)
    __PInitialize(nullptr, FALSE, ksoCred);
  void **&A = __Array(S, Kind);
  if (A != nullptr && Force == TRUE)
    __DestroyArray(A, Kind);
  if (A == nullptr) {
    void **New = nullptr;
    if (KStatPArrayNew(&New, KStat.P.MaxIStatCount) == FAILURE)
      return FAILURE;
    A = New;
    if (Kind == ksoNode)
      static_cast<knust_t *>(S)->StartTime = static_cast<unsigned long>(KSched.Time);
    else
      static_cast<kust_t *>(S)->StartTime = KSched.Time;
  }
  if (A[0] == nullptr && KStatCreate(&A[0], Kind) == FAILURE)
    return FAILURE;
  // Element 0 records the capacity as well (the array keeps its own copy).
  __Count(A[0], Kind) = KStatPCapacity(A);
  __Count(S, Kind) = 1;
  return KStatPInit(A[0], Kind, 0, KUGetStarttime(__Dur(), KSched.Time));
}

int KStatPInitialize(void *S, kbool_t Force, KStatObjectEnum Kind)
{
  // Request handlers read the series under this lock; the arrays are remade here.
  KStatWriteGuard Hold;
  return __PInitialize(S, Force, Kind);
}

// Writes a finished interval to the SQL store when one is configured.
static void __Store(KXMLOTypeEnum OType, const char *Name, void *I, KStatObjectEnum Kind)
{
  kdb_t *DB = KSched.MDB;
  if (DB == nullptr || DB->DBType == kdbNONE)
    return;
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int RC;
  if (Kind == ksoNode) {
    knust_t *N = static_cast<knust_t *>(I);
    N->OType = OType;
    if (N->Duration == 0)
      N->Duration = KStat.P.IStatDuration;
    RC = KDBWriteNodeStats(DB, N, Name, EMsg, &SC);
  } else {
    kust_t *C = static_cast<kust_t *>(I);
    C->OType = OType;
    if (C->Duration == 0)
      C->Duration = KStat.P.IStatDuration;
    RC = KDBWriteGeneralStats(DB, C, Name, EMsg, &SC);
  }
  if (RC == FAILURE)
    KLOG(0, fSTAT, klALERT, "could not write stats for '%s' to DB - '%s')\n", Name, EMsg);
}

int KStatPRoll(KXMLOTypeEnum OType, const char *Name, void *Array, KStatObjectEnum Kind,
               int *Count, int)
{
  if (Array == nullptr || Count == nullptr || Name == nullptr || OType == kxoNONE ||
      (Kind != ksoCred && Kind != ksoNode))
    return FAILURE;
  void **A = static_cast<void **>(Array);
  int Cap = KStatPCapacity(A);
  int Slot = std::min(*Count - 1, Cap - 1);
  if (Slot >= 0 && A[Slot] != nullptr) {
    long &Dur = (Kind == ksoNode) ? static_cast<knust_t *>(A[Slot])->Duration
                                  : static_cast<kust_t *>(A[Slot])->Duration;
    if (Dur == 0)
      Dur = KStat.P.IStatDuration;
    __Store(OType, Name, A[Slot], Kind);
  }
  int New;
  if (Slot < Cap - 2) {
    New = Slot + 1;
    *Count = Slot + 2;
  } else if (Slot <= 0) {
    // A one-slot array: the interval is replaced.
    KStatFree(&A[0], Kind);
    A[0] = nullptr;
    New = 0;
    *Count = 1;
  } else {
    KStatFree(&A[0], Kind);
    std::memmove(&A[0], &A[1], sizeof(void *) * Slot);
    A[Slot] = nullptr;
    New = Slot;
  }
  if (KStatCreate(&A[New], Kind) == FAILURE)
    return FAILURE;
  return KStatPInit(A[New], Kind, New, KUGetStarttime(__Dur(), KSched.Time));
}

// Rolls the credential series of every object of OType.
static void __RollCreds(KXMLOTypeEnum OType)
{
  if (KSched.T[OType] == nullptr)
    return;
  void *Cursor = KSched.T[OType];
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  char *Name = nullptr;
  void *O;
  while ((O = KOGetNextObject(&Cursor, OType, KSched.E[OType], &Iter, &Name)) != nullptr) {
    void *C = nullptr;
    if (Name == nullptr || KOGetComponent(O, OType, &C, kxoxStats) == FAILURE || C == nullptr)
      continue;
    kust_t *S = static_cast<kust_t *>(C);
    if (S->IStat == nullptr)
      continue;
    KStatPRoll(OType, Name, S->IStat, ksoCred, &S->IStatCount, KStat.P.MaxIStatCount);
    if (S->IStatCount >= 2 && S->IStat[S->IStatCount - 1] != nullptr) {
      const kust_t *Prev = S->IStat[S->IStatCount - 2];
      S->IStat[S->IStatCount - 1]->DSUtilized = (Prev != nullptr) ? Prev->DSUtilized : 0.0;
      S->IStat[S->IStatCount - 1]->IDSUtilized = (Prev != nullptr) ? Prev->IDSUtilized : 0.0;
    }
  }
}

int KStatPAdjust()
{
  if (KStat.P.IStatEnd <= 0 || KSched.Time < KStat.P.IStatEnd)
    return SUCCESS;
  // Request handlers read the series under this lock; every series rolls here.
  KStatWriteGuard Hold;
  for (KXMLOTypeEnum T : {kxoUser, kxoGroup, kxoAcct, kxoQOS, kxoClass})
    __RollCreds(T);

  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    if (!__NodeProfiled(N) || N->Stat.IStat == nullptr)
      continue;
    KStatPRoll(kxoNode, N->Name, N->Stat.IStat, ksoNode, &N->Stat.IStatCount, KStat.P.MaxIStatCount);
    if (N->Stat.IStatCount >= 1)
      KNodeUpdateProfileStats(N);
  }

  for (int I = 1; I < KMAX_PAR; I++) {
    kpar_t &P = KPar[I];
    if (P.Name[0] == '\1')
      continue;
    if (P.Name[0] == '\0')
      break;
    if (P.ConfigNodes >= 1 && P.S.IStat != nullptr)
      KStatPRoll(kxoPar, P.Name, P.S.IStat, ksoCred, &P.S.IStatCount, KStat.P.MaxIStatCount);
  }
  if (KPar[0].S.IStat != nullptr)
    KStatPRoll(kxoPar, KPar[0].Name[0] ? KPar[0].Name : "ALL", KPar[0].S.IStat, ksoCred,
               &KPar[0].S.IStatCount, KStat.P.MaxIStatCount);
  KStat.P.IStatEnd += __Dur();
  return SUCCESS;
}

// -- text forms

// The text of attribute A of interval I (null interval: empty).
static std::string __Val(const void *I, KStatObjectEnum Kind, int A, int Sub)
{
  std::string T;
  if (I != nullptr)
    KStatAToString(I, Kind, A, Sub, T);
  return T;
}

static int __Bound(void *const *Array, int Count)
{
  int Cap = KStatPCapacity(Array);
  return (Count > Cap) ? Cap : Count;
}

static void __FirstLast(void *const *A, KStatObjectEnum Kind, int N, int Attr, std::string &Out)
{
  Out = __Val(A[0], Kind, Attr, 0) + "," + __Val(A[N - 1], Kind, Attr, 0);
}

int KStatPToString(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex, int SubIndex,
                   std::string &Out)
{
  Out.clear();
  if (Array == nullptr || Count < 1)
    return FAILURE;
  int N = __Bound(Array, Count);
  if (N < 1)
    return FAILURE;
  if (Kind == ksoCred) {
    if (AIndex == kstaStartTime) {
      __FirstLast(Array, Kind, N, AIndex, Out);
      return SUCCESS;
    }
    if (AIndex == kstaIStatCount || AIndex == kstaIStatDuration) {
      Out = __Val(Array[0], Kind, AIndex, 0);
      return SUCCESS;
    }
  } else if (Kind == ksoNode) {
    if (AIndex == knstIStatCount || AIndex == knstIStatDuration) {
      Out = __Val(Array[0], Kind, AIndex, 0);
      return SUCCESS;
    }
    if (AIndex == knstSTARTTIME) {
      __FirstLast(Array, Kind, N, AIndex, Out);
      return SUCCESS;
    }
  } else {
    return SUCCESS;
  }
  std::string Run;
  int RunLen = 0;
  auto Flush = [&]() {
    if (RunLen == 0)
      return;
    if (!Out.empty())
      Out += ",";
    Out += Run;
    if (RunLen > 1)
      Out += "*" + std::to_string(RunLen);
  };
  for (int I = 0; I < N; I++) {
    std::string V = __Val(Array[I], Kind, AIndex, SubIndex);
    if (V.empty())
      V = "0";
    if (RunLen > 0 && V == Run) {
      RunLen++;
      continue;
    }
    Flush();
    Run = V;
    RunLen = 1;
  }
  Flush();
  if (N == 1 && Kind == ksoCred)
    Out += ",";
  return SUCCESS;
}

enum __SumEnum { __sNone, __sFirst, __sFirstLast, __sInt, __sDbl, __sList, __sMin, __sMax };

static __SumEnum __CredSum(int A)
{
  switch (A) {
  case kstaStartTime: return __sFirstLast;
  case kstaIStatCount: case kstaIStatDuration: return __sFirst;
  case kstaTCapacity: case kstaTJC: case kstaTNJC: case kstaTQT: case kstaMQT: case kstaTQM:
  case kstaGCEJobs: case kstaGCIJobs: case kstaGCAJobs: case kstaMinEffIteration:
  case kstaTPreemptJC: case kstaTEvalJC: case kstaTSchedDuration: case kstaTSchedCount:
  case kstaTNC: case kstaTPC: case kstaTQJC: case kstaTSubmitJC: case kstaTStartJC:
  case kstaTStartPC: case kstaTStartQT: case kstaDuration: case kstaIC:
    return __sInt;
  case kstaAQT: case kstaABP: case kstaAXF: case kstaTRT: case kstaTET: case kstaTMSA:
  case kstaTMSD: case kstaTMSU: case kstaTDSA: case kstaTDSD: case kstaTDSU: case kstaIDSU:
  case kstaTPSR: case kstaTPSE: case kstaTPSD: case kstaTPSU: case kstaTJA: case kstaTNJA:
  case kstaTXF: case kstaTNXF: case kstaMXF: case kstaTBP: case kstaMBP: case kstaGPHAvl:
  case kstaGPHUtl: case kstaGPHDed: case kstaGPHSuc: case kstaMinEff: case kstaTPreemptPH:
  case kstaTQPH: case kstaTSubmitPH: case kstaTStartXF: case kstaQOSCredits: case kstaGMetric:
    return __sDbl;
  default: return __sNone;
  }
}

static __SumEnum __NodeSum(int A)
{
  switch (A) {
  case knstIStatCount: case knstIStatDuration: return __sFirst;
  case knstSTARTTIME: return __sFirstLast;
  case knstAProc: case knstCProc: case knstDProc: case knstIC: return __sInt;
  case knstCAT: case knstCPUFreq: case knstNodeState: case knstRCAT: return __sList;
  case knstCPUMinFreq: case knstMinCPULoad: case knstMinMem: return __sMin;
  case knstCPUMaxFreq: case knstMaxCPULoad: case knstMaxMem: return __sMax;
  case knstAGRes: case knstCGRes: case knstCPULoad: case knstDGRes: case knstGMetric:
  case knstQueuetime: case knstUMem: case knstXLoad: case knstXFactor:
    return __sDbl;
  default: return __sNone;
  }
}

int KStatPToSummaryString(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex,
                          int SubIndex, std::string &Out)
{
  Out.clear();
  if (Array == nullptr || Count < 1)
    return FAILURE;
  int N = __Bound(Array, Count);
  if (N < 1)
    return FAILURE;
  __SumEnum How = (Kind == ksoCred) ? __CredSum(AIndex) : (Kind == ksoNode) ? __NodeSum(AIndex) : __sNone;
  // Credential sums render every value with sub-index 0.
  int Sub = (Kind == ksoCred && AIndex != kstaGMetric) ? 0 : SubIndex;
  if (Kind == ksoCred)
    Sub = 0;
  switch (How) {
  case __sNone: return SUCCESS;
  case __sFirst: Out = __Val(Array[0], Kind, AIndex, 0); return SUCCESS;
  case __sFirstLast: __FirstLast(Array, Kind, N, AIndex, Out); return SUCCESS;
  case __sList: return KStatPToString(Array, Kind, N, AIndex, 0, Out);
  default: break;
  }
  long ISum = 0;
  double DSum = 0.0, Min = 0.0, Max = 0.0;
  bool Any = false;
  for (int I = 0; I < N; I++) {
    std::string V = __Val(Array[I], Kind, AIndex, Sub);
    if (V.empty())
      continue;
    double D = strtod(V.c_str(), nullptr);
    if (How == __sInt)
      ISum += strtol(V.c_str(), nullptr, 10);
    DSum += D;
    Min = (!Any || D < Min) ? D : Min;
    Max = (!Any || D > Max) ? D : Max;
    Any = true;
  }
  if (How == __sInt)
    KStringAppendF(Out, "%ld", ISum);
  else if (How == __sMin)
    KStringAppendF(Out, "%3f", Any ? Min : -1.0);
  else if (How == __sMax)
    KStringAppendF(Out, "%3f", Any ? Max : -1.0);
  else if (!(Kind == ksoNode && DSum == 999999999.0))
    KStringAppendF(Out, "%3f", DSum);
  return SUCCESS;
}

// -- clearing and copying

struct __CredKeep {
  kust_t **IStat;
  double *X;
  double E[4];
  unsigned long T[4];
};

static __CredKeep __Take(kust_t *S)
{
  __CredKeep K{S->IStat, S->StatXLoad,
               {S->DailyElasticProcSeconds, S->MonthlyElasticProcSeconds,
                S->QuarterlyElasticProcSeconds, S->YearlyElasticProcSeconds},
               {S->DailyPSResetTimestamp, S->MonthlyPSResetTimestamp, S->QuarterlyPSResetTimestamp,
                S->YearlyPSResetTimestamp}};
  S->IStat = nullptr;
  S->StatXLoad = nullptr;
  return K;
}

static void __Give(kust_t *S, const __CredKeep &K)
{
  KUFree(&S->StatXLoad);
  S->IStat = K.IStat;
  S->StatXLoad = K.X;
  S->DailyElasticProcSeconds = K.E[0];
  S->MonthlyElasticProcSeconds = K.E[1];
  S->QuarterlyElasticProcSeconds = K.E[2];
  S->YearlyElasticProcSeconds = K.E[3];
  S->DailyPSResetTimestamp = K.T[0];
  S->MonthlyPSResetTimestamp = K.T[1];
  S->QuarterlyPSResetTimestamp = K.T[2];
  S->YearlyPSResetTimestamp = K.T[3];
}

int KStatPClear(void *S, KStatObjectEnum Kind)
{
  if (S == nullptr)
    return FAILURE;
  if (Kind == ksoCred) {
    kust_t *C = static_cast<kust_t *>(S);
    __CredKeep K = __Take(C);
    *C = kust_t();
    __Give(C, K);
    C->InitXLoad();
  } else if (Kind == ksoNode) {
    knust_t *N = static_cast<knust_t *>(S);
    knust_t **I = N->IStat;
    double *X = N->StatXLoad;
    N->IStat = nullptr;
    N->StatXLoad = nullptr;
    *N = knust_t();
    N->IStat = I;
    N->StatXLoad = X;
    N->InitXLoad();
  }
  return SUCCESS;
}

// Copies Src's metric values into Dst's own array (made when missing; zeros for none).
static void __CopyXLoad(double *&Dst, const double *Src)
{
  if (Dst == nullptr)
    Dst = static_cast<double *>(kucalloc(__FILE__, __LINE__, __ProfileXLoadSize(), sizeof(double)));
  if (Dst == nullptr)
    return;
  if (Src != nullptr)
    std::memcpy(Dst, Src, sizeof(double) * __ProfileXLoadSize());
  else
    std::memset(Dst, 0, sizeof(double) * __ProfileXLoadSize());
}

int KStatPCopy2(void *Dst, const void *Src, KStatObjectEnum Kind)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  if (Dst == Src)
    return SUCCESS;
  if (Kind == ksoCred) {
    kust_t *D = static_cast<kust_t *>(Dst);
    const kust_t *S = static_cast<const kust_t *>(Src);
    __CredKeep K = __Take(D);
    *D = *S;
    __Give(D, K);
    __CopyXLoad(D->StatXLoad, S->StatXLoad);
  } else if (Kind == ksoNode) {
    knust_t *D = static_cast<knust_t *>(Dst);
    const knust_t *S = static_cast<const knust_t *>(Src);
    knust_t **I = D->IStat;
    double *X = D->StatXLoad;
    D->StatXLoad = nullptr;
    *D = *S;
    KUFree(&D->StatXLoad);
    D->IStat = I;
    D->StatXLoad = X;
    __CopyXLoad(D->StatXLoad, S->StatXLoad);
  }
  return SUCCESS;
}

int KStatPCopy(void **DstP, const void *Src, KStatObjectEnum Kind)
{
  if (DstP == nullptr || Src == nullptr)
    return FAILURE;
  void *New = nullptr;
  if (KStatCreate(&New, Kind) == FAILURE || New == nullptr)
    return FAILURE;
  KStatPCopy2(New, Src, Kind);
  *DstP = New;
  return SUCCESS;
}

// -- expansions

int KStatPExpand(char *Buf, int BufSize)
{
  if (Buf == nullptr || BufSize < 1)
    return FAILURE;
  // The result may use BufSize - 1 characters, and never more than the 65,536-byte work area.
  const size_t Limit = std::min<size_t>(static_cast<size_t>(BufSize) - 1, 65535);
  std::string Out;
  const char *P = Buf;
  while (true) {
    const char *End = strchr(P, ',');
    std::string Item = (End != nullptr) ? std::string(P, End - P) : std::string(P);
    size_t Star = Item.find('*');
    std::string V = Item.substr(0, Star);
    long long N = 1;
    if (Star != std::string::npos) {
      N = strtoll(Item.c_str() + Star + 1, nullptr, 10);
      if (N < 1)
        N = 1;
    }
    if (!V.empty()) {
      for (long long I = 0; I < N; I++) {
        // Each copy adds at least one character, so the bound ends any count.
        if (Out.size() + (Out.empty() ? 0 : 1) + V.size() > Limit)
          return FAILURE;
        if (!Out.empty())
          Out += ",";
        Out += V;
      }
    }
    if (End == nullptr)
      break;
    P = End + 1;
  }
  memcpy(Buf, Out.c_str(), Out.size() + 1);
  return SUCCESS;
}

int KStatPStarttimeExpand(char *Buf, int BufSize, long Duration)
{
  if (Buf == nullptr || BufSize < 1 || Duration < 1)
    return FAILURE;
  char *Comma = strchr(Buf, ',');
  if (Comma == nullptr || Comma == Buf)
    return FAILURE;
  char *E1 = nullptr, *E2 = nullptr;
  errno = 0;
  long long Start = strtoll(Buf, &E1, 10);
  if (E1 != Comma || errno != 0)
    return FAILURE;
  long long End = strtoll(Comma + 1, &E2, 10);
  if (E2 == Comma + 1 || errno != 0 || (*E2 != '\0' && *E2 != ' ' && *E2 != '\t' && *E2 != '\n'))
    return FAILURE;
  if (End < Start || Start < 0)
    return FAILURE;
  std::string Out;
  const size_t Limit = static_cast<size_t>(BufSize) - 1;
  int RC = SUCCESS;
  for (long long T = Start; T <= End; T += Duration) {
    std::string V = (Out.empty() ? "" : ",") + std::to_string(T);
    if (Out.size() + V.size() > Limit) {
      RC = FAILURE; // cut between whole numbers at the buffer's end
      break;
    }
    Out += V;
    if (End - T < Duration)
      break;
  }
  memcpy(Buf, Out.c_str(), Out.size() + 1);
  return RC;
}
