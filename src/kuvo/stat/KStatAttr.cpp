// Statistics attributes: text and setter of every credential and node statistic.
#include "KStatAttr.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KLog.h"
#include "KStat.h"
#include "KString.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- text helpers

static void __Int(std::string &Out, long V, bool Always = false)
{
  // Zero and negative values add nothing, so the attribute reads as empty text; Always is for
  // figures whose 0 has to show, such as the iteration number. The parsers below read empty text
  // as 0, so an omitted zero survives being written and set again.
  if (Always || V > 0)
    KStringAppendF(Out, "%ld", V);
}

static void __NonZero(std::string &Out, long V)
{
  if (V != 0)
    KStringAppendF(Out, "%ld", V);
}

static void __ULNonZero(std::string &Out, unsigned long V)
{
  if (V != 0)
    KStringAppendF(Out, "%lu", V);
}

static void __Dbl(std::string &Out, double V, const char *Fmt = "%.2f")
{
  // The test looks at the value, not its text: 0.004 is above zero and prints as 0.00, while 0 and
  // negative values print nothing.
  if (V > 0.0)
    KStringAppendF(Out, Fmt, V);
}

static int __XLoadSize()
{
  // Getters and setters both check metric slots against this size, and KStatActiveUsage.cpp
  // applies the same fallback of 32. It has to agree with the length of the StatXLoad arrays, or a
  // slot could lie past their end.
  return (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
}

// Generic-metric slot SubIndex of X: written unless absent, 0.0 or unset.
static void __XLoad(std::string &Out, const double *X, int SubIndex)
{
  if (X == nullptr || SubIndex < 0 || SubIndex >= __XLoadSize())
    return;
  double V = X[SubIndex];
  // Metrics may be negative, so this tests for exactly 0.0 and the unset mark, where __Dbl would
  // drop everything below zero.
  if (V == 0.0 || V == KSTAT_GMETRIC_UNSET)
    return;
  KStringAppendF(Out, "%.2f", V);
}

// -- parsing helpers: whole numbers within the field's range, decimals in full

static bool __ParseI(const char *V, int64_t Min, int64_t Max, int64_t *Out)
{
  while (*V == ' ' || *V == '\t')
    V++;
  std::string T = V;
  while (!T.empty() && (T.back() == ' ' || T.back() == '\t' || T.back() == '\n'))
    T.pop_back();
  if (T.empty()) {
    *Out = 0;
    return true;
  }
  return KUParseInt64(T.c_str(), 10, Min, Max, Out, nullptr, nullptr) == kunOK;
}

// Stores V in an integer field, taking the range from the field's own type. For a 32-bit int
// 2147483648 is refused, and for an unsigned type a negative number is. X is local, so a refused
// value leaves the field unchanged.
template <typename T>
static int __SetInt(T *F, const char *V)
{
  int64_t X = 0;
  int64_t Min = std::is_unsigned_v<T> ? 0 : static_cast<int64_t>(std::numeric_limits<T>::min());
  // The parser works in int64_t, so an 8-byte unsigned field takes values only up to INT64_MAX,
  // not its full range.
  int64_t Max = (sizeof(T) >= 8) ? INT64_MAX : static_cast<int64_t>(std::numeric_limits<T>::max());
  if (!__ParseI(V, Min, Max, &X))
    return FAILURE;
  *F = static_cast<T>(X);
  return SUCCESS;
}

// Reads one finite number with strtod. It returns false for text without a number, for anything
// but blanks or newlines after it, and for infinity, NaN or overflow: "1.5 " gives 1.5, "1.5x"
// fails. Out is written only on success.
static bool __ParseD(const char *V, double *Out)
{
  while (*V == ' ' || *V == '\t')
    V++;
  if (*V == '\0') {
    *Out = 0.0;
    return true;
  }
  char *End = nullptr;
  errno = 0;
  double D = strtod(V, &End);
  if (End == V)
    return false;
  while (*End == ' ' || *End == '\t' || *End == '\n')
    End++;
  if (*End != '\0' || !std::isfinite(D))
    return false;
  *Out = D;
  return true;
}

static int __SetDbl(double *F, const char *V)
{
  double D = 0.0;
  if (!__ParseD(V, &D))
    return FAILURE;
  *F = D;
  return SUCCESS;
}

// -- credential records

// The comparison record: the global partition's statistics, or its interval at the
// record's own slot when the record is one of a series and the slot is held.
static const kust_t *__GS(const kust_t *S)
{
  const kust_t *G = &KPar[0].S;
  // The slot must lie inside both the configured count and the real capacity of the array, as the
  // two can differ. An Index of -1 marks a record outside a series. When a test fails the whole
  // global record is used, so the result is never null.
  if (S->Index != -1 && S->Index >= 0 && S->Index < KStat.P.MaxIStatCount && G->IStat != nullptr &&
      S->Index < KStatPCapacity(reinterpret_cast<void *const *>(G->IStat)) &&
      G->IStat[S->Index] != nullptr)
    return G->IStat[S->Index];
  return G;
}

static double __Quot(double A, double B, bool ZeroBelowOne)
{
  // Job counts use the below-one test, processor-seconds the other: 30 over 0.5 gives 0 with the
  // first and 60 with the second.
  if (ZeroBelowOne ? (B < 1.0) : (B <= 0.0))
    return 0.0;
  return A / B;
}

// Appends the text of attribute A to Out. Values come from three places: the record S, the
// comparison record GS, and scheduler-wide globals that are the same whichever record is asked.
// SUCCESS without text means there is nothing to show; FAILURE means the code has no case here.
static int __CredToString(const kust_t *S, int A, int Sub, std::string &Out)
{
  const kust_t *GS = __GS(S);
  switch (A) {
  // These three averages are taken from GS, not from S: with 100 seconds of queue time over 4 jobs
  // in GS, kstaAQT prints 25.00.
  case kstaAQT: __Dbl(Out, __Quot(static_cast<double>(GS->TotalQTS), GS->JC, true)); break;
  case kstaABP: __Dbl(Out, __Quot(GS->Bypass, GS->JC, true)); break;
  case kstaAXF: __Dbl(Out, __Quot(GS->PSXFactor, GS->PSRun, false)); break;
  case kstaTANC: __Int(Out, S->ActiveNC); break;
  case kstaTAPC: __Int(Out, S->ActivePC); break;
  case kstaTCapacity: __Int(Out, S->TCapacity); break;
  case kstaTJC: __Int(Out, S->JC); break;
  case kstaTNJC: __Int(Out, S->JAllocNC); break;
  case kstaTQT: __NonZero(Out, static_cast<long>(S->TotalQTS)); break;
  case kstaMQT: __NonZero(Out, static_cast<long>(S->MaxQTS)); break;
  case kstaTRT: __Dbl(Out, S->TotalRequestTime); break;
  case kstaTET: __Dbl(Out, S->TotalRunTime); break;
  case kstaTMSA: __Dbl(Out, S->MSAvail); break;
  case kstaTMSD: __Dbl(Out, S->MSDedicated); break;
  case kstaTMSU: __Dbl(Out, S->MSUtilized); break;
  case kstaTDSA: __Dbl(Out, S->DSAvail); break;
  case kstaTDSD: break; // no field
  case kstaTDSU: __Dbl(Out, S->DSUtilized); break;
  case kstaIDSU: __Dbl(Out, S->IDSUtilized); break;
  case kstaTPSR: __Dbl(Out, S->PSRequest); break;
  case kstaTPSE: __Dbl(Out, S->PSRun); break;
  case kstaTPSD: __Dbl(Out, S->PSDedicated); break;
  case kstaTPSU: __Dbl(Out, S->PSUtilized); break;
  case kstaTJA: __Dbl(Out, S->JobAcc); break;
  case kstaTNJA: __Dbl(Out, S->NJobAcc); break;
  case kstaTXF: __Dbl(Out, S->XFactor); break;
  case kstaTNXF: __Dbl(Out, S->NXFactor); break;
  case kstaMXF: __Dbl(Out, S->MaxXFactor); break;
  case kstaTBP: __Int(Out, S->Bypass); break;
  case kstaMBP: __Int(Out, S->MaxBypass); break;
  case kstaTQM: __Int(Out, S->QOSSatJC); break;
  case kstaStartTime:
    // The live global record reports the scheduler's own start; its intervals and the other
    // records report theirs. The time is written even when it is 0.
    if (S == &KPar[0].S && S->IsProfile == FALSE)
      KStringAppendF(Out, "%ld", KSched.StartTime);
    else
      KStringAppendF(Out, "%ld", S->StartTime);
    break;
  case kstaIStatCount: __Int(Out, KStat.P.MaxIStatCount); break;
  case kstaIStatDuration: __Int(Out, KStat.P.IStatDuration); break;
  case kstaGCEJobs: __Int(Out, KStat.EligibleJobs); break;
  case kstaGCIJobs: __Int(Out, KStat.IdleJobs); break;
  case kstaGCAJobs: __Int(Out, KStat.ActiveJobs); break;
  case kstaGPHAvl: __Dbl(Out, KStat.TotalPHAvailable); break;
  case kstaGPHUtl: __Dbl(Out, KStat.TotalPHBusy); break;
  case kstaGPHDed: __Dbl(Out, KStat.TotalPHDed); break;
  case kstaGPHSuc: __Dbl(Out, KStat.SuccessfulPH); break;
  case kstaMinEff: __Dbl(Out, KStat.MinEff); break;
  case kstaMinEffIteration: __Int(Out, KStat.MinEffIteration); break;
  case kstaTPreemptPH: __Dbl(Out, KStat.TotalPHPreempted); break;
  case kstaTPreemptJC: __Int(Out, KStat.TotalPreemptJobs); break;
  case kstaTEvalJC: __Int(Out, KStat.EvalJC); break;
  case kstaTSchedDuration: __Int(Out, KStat.SchedRunTime); break;
  case kstaTSchedCount: __Int(Out, KSched.Iteration, true); break;
  case kstaTNC:
    // GS may stand in for an empty count only if it began at the same moment, because a count over
    // another span would not compare. The same test guards kstaTPC and kstaIC.
    if (S->TNC > 0)
      __Int(Out, S->TNC);
    else if (GS->TNC > 0 && GS->StartTime == S->StartTime)
      __Int(Out, GS->TNC);
    break;
  case kstaTPC:
    if (S->TPC > 0)
      __Int(Out, S->TPC);
    else if (GS->TPC > 0 && GS->StartTime == S->StartTime)
      __Int(Out, GS->TPC);
    else {
      // With no count to use, the figure is estimated as processors up times polls per interval:
      // 100 processors, 3600 seconds and a poll of 60 give 6000. The floor of 1 avoids dividing by
      // zero, and the cast makes the product a long.
      long Poll = (KSched.MaxRMPollInterval < 1) ? 1 : KSched.MaxRMPollInterval;
      __Int(Out, static_cast<long>(KPar[0].UpRes.Procs) * KStat.P.IStatDuration / Poll, true);
    }
    break;
  case kstaTQPH: __Dbl(Out, S->TQueuedPH); break;
  case kstaTQJC: __Int(Out, S->TQueuedJC); break;
  case kstaTSubmitJC: __Int(Out, S->SubmitJC); break;
  case kstaTSubmitPH: __Dbl(Out, S->SubmitPHRequest); break;
  case kstaTStartJC: __Int(Out, S->StartJC); break;
  case kstaTStartPC: __Int(Out, S->StartPC); break;
  case kstaTStartQT: __Int(Out, S->StartQT); break;
  case kstaTStartXF: __Dbl(Out, S->StartXF); break;
  case kstaDuration:
    // Tries the record, then GS, then the open interval, then the age of the record. IStatEnd less
    // IStatDuration is the open interval's start: at time 1000, with an end of 1200 and a length
    // of 600, 400 seconds have passed.
    if (S->Duration > 0)
      __Int(Out, S->Duration);
    else if (GS->Duration > 0)
      __Int(Out, GS->Duration);
    else if (KStat.P.IStatEnd > 0)
      __Int(Out, KSched.Time + KStat.P.IStatDuration - KStat.P.IStatEnd, true);
    else {
      // No profile interval open (no profiling configured): the time since the record began;
      // the interval's formula would give the clock itself plus the interval.
      const long Since = (S == &KPar[0].S && S->IsProfile == FALSE)
                             ? static_cast<long>(KSched.StartTime)
                             : static_cast<long>(S->StartTime);
      // A start that is unset or ahead of the clock gives 0, not a negative or clock-sized
      // duration.
      __Int(Out, (Since > 0 && KSched.Time >= Since) ? KSched.Time - Since : 0, true);
    }
    break;
  case kstaIC:
    // A profile record writes its count even at 0, so an interval without iterations still shows;
    // other records treat 0 as missing and turn to GS.
    if (S->IterationCount > 0 || S->IsProfile == TRUE)
      __Int(Out, S->IterationCount, true);
    else if (GS->IterationCount > 0 && GS->StartTime == S->StartTime)
      __Int(Out, GS->IterationCount);
    break;
  case kstaQOSCredits: __Dbl(Out, S->QOSCredits); break;
  case kstaTNL: __Dbl(Out, S->TNL); break;
  case kstaTNM: __Dbl(Out, S->TNM); break;
  case kstaXLoad:
  case kstaGMetric: __XLoad(Out, S->StatXLoad, Sub); break;
  case kstaProcSecDaily: __Dbl(Out, S->DailyElasticProcSeconds, "%f"); break;
  case kstaProcSecMonthly: __Dbl(Out, S->MonthlyElasticProcSeconds, "%f"); break;
  case kstaProcSecQuarterly: __Dbl(Out, S->QuarterlyElasticProcSeconds, "%f"); break;
  case kstaProcSecYearly: __Dbl(Out, S->YearlyElasticProcSeconds, "%f"); break;
  case kstaPSDailyResetTimestamp: __ULNonZero(Out, S->DailyPSResetTimestamp); break;
  case kstaPSMontlyResetTimestamp: __ULNonZero(Out, S->MonthlyPSResetTimestamp); break;
  case kstaPSQuarterlyResetTimestamp: __ULNonZero(Out, S->QuarterlyPSResetTimestamp); break;
  case kstaPSYearlyResetTimestamp: __ULNonZero(Out, S->YearlyPSResetTimestamp); break;
  default: return FAILURE; // "Profile", 0 and unknown codes
  }
  return SUCCESS;
}

// A reset stamp: a 32-bit signed number, widened.
static int __SetStamp(unsigned long *F, const char *V)
{
  int64_t X = 0;
  if (!__ParseI(V, INT32_MIN, INT32_MAX, &X))
    return FAILURE;
  *F = static_cast<unsigned long>(static_cast<long>(X));
  return SUCCESS;
}

// Parses V into the field of S that A selects; text that does not parse returns FAILURE and leaves
// the field as it was. Averages and scheduler-wide totals have no case, so feeding back all that
// __CredToString writes also meets FAILURE where the text is fine.
static int __CredSet(kust_t *S, int A, const char *V, int Sub)
{
  switch (A) {
  case kstaTANC: return __SetInt(&S->ActiveNC, V);
  case kstaTAPC: return __SetInt(&S->ActivePC, V);
  case kstaTCapacity: return __SetInt(&S->TCapacity, V);
  case kstaTJC: return __SetInt(&S->JC, V);
  case kstaTNJC: return __SetInt(&S->JAllocNC, V);
  case kstaTQT: return __SetInt(&S->TotalQTS, V);
  case kstaMQT: return __SetInt(&S->MaxQTS, V);
  case kstaTRT: return __SetDbl(&S->TotalRequestTime, V);
  case kstaTET: return __SetDbl(&S->TotalRunTime, V);
  case kstaTMSA: return __SetDbl(&S->MSAvail, V);
  case kstaTMSD: return __SetDbl(&S->MSDedicated, V);
  case kstaTMSU: return __SetDbl(&S->MSUtilized, V);
  case kstaTDSA: return __SetDbl(&S->DSAvail, V);
  case kstaTDSD: return SUCCESS; // no field
  case kstaTDSU: return __SetDbl(&S->DSUtilized, V);
  case kstaIDSU: return __SetDbl(&S->IDSUtilized, V);
  case kstaTPSR: return __SetDbl(&S->PSRequest, V);
  case kstaTPSE: return __SetDbl(&S->PSRun, V);
  case kstaTPSD: return __SetDbl(&S->PSDedicated, V);
  case kstaTPSU: return __SetDbl(&S->PSUtilized, V);
  case kstaTJA: return __SetDbl(&S->JobAcc, V);
  case kstaTNJA: return __SetDbl(&S->NJobAcc, V);
  case kstaTXF: return __SetDbl(&S->XFactor, V);
  case kstaTNXF: return __SetDbl(&S->NXFactor, V);
  case kstaMXF: return __SetDbl(&S->MaxXFactor, V);
  case kstaTBP: return __SetInt(&S->Bypass, V);
  case kstaMBP: return __SetInt(&S->MaxBypass, V);
  case kstaTQM: return __SetInt(&S->QOSSatJC, V);
  case kstaStartTime: return __SetInt(&S->StartTime, V);
  case kstaIStatCount: {
    // A record's count never changes the configured profile count: the arrays already
    // made keep the capacity they were made with. The value only has to be a number.
    int64_t X = 0;
    return __ParseI(V, INT32_MIN, INT32_MAX, &X) ? SUCCESS : FAILURE;
  }
  case kstaTNC: return __SetInt(&S->TNC, V);
  case kstaTPC: return __SetInt(&S->TPC, V);
  case kstaTQPH: return __SetDbl(&S->TQueuedPH, V);
  case kstaTQJC: return __SetInt(&S->TQueuedJC, V);
  case kstaTSubmitJC: return __SetInt(&S->SubmitJC, V);
  case kstaTSubmitPH: return __SetDbl(&S->SubmitPHRequest, V);
  case kstaTStartJC: return __SetInt(&S->StartJC, V);
  case kstaTStartPC: return __SetInt(&S->StartPC, V);
  case kstaTStartQT: return __SetInt(&S->StartQT, V);
  case kstaTStartXF: return __SetDbl(&S->StartXF, V);
  case kstaDuration: return __SetInt(&S->Duration, V);
  case kstaIC: return __SetInt(&S->IterationCount, V);
  case kstaQOSCredits: return __SetDbl(&S->QOSCredits, V);
  case kstaTNL: return __SetDbl(&S->TNL, V);
  case kstaTNM: return __SetDbl(&S->TNM, V);
  case kstaGMetric: {
    // A negative slot is ignored before V is read, so such a call succeeds with any text.
    if (Sub < 0)
      return SUCCESS;
    double D = 0.0;
    if (!__ParseD(V, &D))
      return FAILURE;
    if (Sub >= __XLoadSize())
      return FAILURE;
    // Text and slot have both passed by now, so refused input never gets as far as setting up the
    // array. The bound above is also what protects the write below.
    if (S->InitXLoad() == FAILURE)
      return SUCCESS; // no array: nothing can be stored
    // The unset mark is not stored: the slot keeps the number it had, and the call still succeeds.
    if (D != KSTAT_GMETRIC_UNSET)
      S->StatXLoad[Sub] = D;
    return SUCCESS;
  }
  case kstaProcSecDaily: return __SetDbl(&S->DailyElasticProcSeconds, V);
  case kstaProcSecMonthly: return __SetDbl(&S->MonthlyElasticProcSeconds, V);
  case kstaProcSecQuarterly: return __SetDbl(&S->QuarterlyElasticProcSeconds, V);
  case kstaProcSecYearly: return __SetDbl(&S->YearlyElasticProcSeconds, V);
  case kstaPSDailyResetTimestamp: return __SetStamp(&S->DailyPSResetTimestamp, V);
  case kstaPSMontlyResetTimestamp: return __SetStamp(&S->MonthlyPSResetTimestamp, V);
  case kstaPSQuarterlyResetTimestamp: return __SetStamp(&S->QuarterlyPSResetTimestamp, V);
  case kstaPSYearlyResetTimestamp: return __SetStamp(&S->YearlyPSResetTimestamp, V);
  default: return FAILURE; // rendered only, "Profile", "XLoad", 0 and unknown codes
  }
}

// -- node records

static const char *__CatName(KNodeCatEnum C)
{
  return (C > kncNONE && C < kncLAST) ? KNodeCat[C] : (C == kncNONE ? KNodeCat[0] : nullptr);
}

static void __GRes(std::string &Out, const ksnl_t &L, int Sub)
{
  // Slot 0 can be read here, though __NodeSetGRes takes only slots from 1 up.
  if (Sub < 0 || Sub >= KGRes.Size)
    return;
  int C = L.GetIndexCount(Sub);
  if (C > 0)
    KStringAppendF(Out, "%d", C);
}

static void __Freq(std::string &Out, int F)
{
  // Uses the same bound as __NodeSetFreq, which stores only values above 15, so whatever that
  // setter stores can be read back.
  if (F > 15)
    KStringAppendF(Out, "%d", F);
}

// Returns SUCCESS for every code. Unlike in __CredToString, an unknown one just leaves Out empty,
// so a caller cannot tell it from an attribute without a value.
static int __NodeToString(const knust_t *S, int A, int Sub, std::string &Out)
{
  switch (A) {
  case knstAGRes: __GRes(Out, S->AGRes, Sub); break;
  case knstCGRes: __GRes(Out, S->CGRes, Sub); break;
  case knstDGRes: __GRes(Out, S->DGRes, Sub); break;
  case knstAProc: __Int(Out, S->AProc); break;
  case knstCProc: __Int(Out, S->CProc); break;
  case knstDProc: __Int(Out, S->DProc); break;
  case knstCAT:
  case knstRCAT: {
    const char *N = __CatName((A == knstCAT) ? S->Cat : S->RCat);
    if (N != nullptr)
      Out += N;
    break;
  }
  case knstCPUFreq: __Freq(Out, S->CPUFreq); break;
  case knstCPUMinFreq: __Freq(Out, S->CPUMinFreq); break;
  case knstCPUMaxFreq: __Freq(Out, S->CPUMaxFreq); break;
  case knstCPULoad: __Dbl(Out, S->CPULoad); break;
  case knstFailureJC: __Int(Out, S->FailureJC); break;
  case knstGMetric: __XLoad(Out, S->StatXLoad, Sub); break;
  case knstXLoad: __XLoad(Out, S->StatXLoad, Sub); break;
  case knstIStatCount: __Int(Out, KStat.P.MaxIStatCount); break;
  case knstIStatDuration: __Int(Out, KStat.P.IStatDuration); break;
  case knstIC:
    if (S->IterationCount >= 0)
      KStringAppendF(Out, "%d", S->IterationCount);
    break;
  // The load and memory extremes are written unconditionally, so a 0 shows as 0.00 or 0 where
  // __Dbl and __Int would write nothing.
  case knstMaxCPULoad: KStringAppendF(Out, "%.2f", S->MaxCPULoad); break;
  case knstMinCPULoad: KStringAppendF(Out, "%.2f", S->MinCPULoad); break;
  case knstMaxMem: KStringAppendF(Out, "%d", S->MaxMem); break;
  case knstMinMem: KStringAppendF(Out, "%d", S->MinMem); break;
  case knstNodeState:
    if (S->NState >= knsNONE && S->NState < knsLAST)
      Out += KNodeState[S->NState];
    break;
  case knstQueuetime: __ULNonZero(Out, S->Queuetime); break;
  case knstStartJC: __Int(Out, S->StartJC); break;
  case knstSTARTTIME: KStringAppendF(Out, "%ld", static_cast<long>(S->StartTime)); break;
  case knstSuccessiveJobFailures: KStringAppendF(Out, "%d", S->SuccessiveJobFailures); break;
  case knstUMem: KStringAppendF(Out, "%d", S->UMem); break;
  case knstXFactor:
    // Only an exact 0 is left out; a negative factor is printed, which __Dbl would not do.
    if (S->XFactor != 0.0)
      KStringAppendF(Out, "%.2f", S->XFactor);
    break;
  default: break; // "Profile", 0 and unknown codes: empty
  }
  return SUCCESS;
}

static int __NodeSetGRes(ksnl_t *L, const char *V, int Sub)
{
  // The slot is tested before the text, so a bad slot is logged and refused whatever V holds. The
  // count is parsed into a local first, and the status returned is then SetCount's own.
  if (Sub < 1) {
    KLOG(0, fSTAT, klERROR, "Invalid index when setting stat attribute\n");
    return FAILURE;
  }
  int C = 0;
  if (__SetInt(&C, V) == FAILURE)
    return FAILURE;
  return L->SetCount(Sub, C);
}

static int __NodeSetFreq(int *F, const char *V)
{
  int X = 0;
  if (__SetInt(&X, V) == FAILURE)
    return FAILURE;
  // A value of 15 or less counts as success but is not stored: setting 0 over 2400 leaves 2400, so
  // a frequency cannot be cleared this way.
  if (X > 15)
    *F = X;
  return SUCCESS;
}

static int __NodeSetXLoad(knust_t *S, const char *V, int Sub)
{
  double D = 0.0;
  if (!__ParseD(V, &D))
    return FAILURE;
  // A negative slot is an error here, while the credential setter ignores it with SUCCESS.
  if (Sub < 0 || Sub >= __XLoadSize())
    return FAILURE;
  if (S->InitXLoad() == FAILURE)
    return SUCCESS;
  if (D != KSTAT_GMETRIC_UNSET)
    S->StatXLoad[Sub] = D;
  return SUCCESS;
}

// Node counterpart of __CredSet, except that a code without a case succeeds without effect.
// FAILURE therefore means that a value or slot could not be taken.
static int __NodeSet(knust_t *S, int A, const char *V, int Sub)
{
  switch (A) {
  case knstAGRes: return __NodeSetGRes(&S->AGRes, V, Sub);
  case knstCGRes: return __NodeSetGRes(&S->CGRes, V, Sub);
  case knstDGRes: return __NodeSetGRes(&S->DGRes, V, Sub);
  case knstAProc: return __SetInt(&S->AProc, V);
  case knstCProc: return __SetInt(&S->CProc, V);
  case knstDProc: return __SetInt(&S->DProc, V);
  // The name is looked up in the KNodeCat table that __NodeToString writes from. The status is
  // SUCCESS whatever the lookup gives, so it does not tell a caller about an unknown name. The
  // node state below works the same way.
  case knstCAT: S->Cat = static_cast<KNodeCatEnum>(KUGetIndex(V, KNodeCat, FALSE, 0)); return SUCCESS;
  case knstRCAT: S->RCat = static_cast<KNodeCatEnum>(KUGetIndex(V, KNodeCat, FALSE, 0)); return SUCCESS;
  case knstCPUFreq: return __NodeSetFreq(&S->CPUFreq, V);
  case knstCPUMinFreq: return __NodeSetFreq(&S->CPUMinFreq, V);
  case knstCPUMaxFreq: return __NodeSetFreq(&S->CPUMaxFreq, V);
  case knstCPULoad: return __SetDbl(&S->CPULoad, V);
  case knstFailureJC: return __SetInt(&S->FailureJC, V);
  // This code starts at slot 1 and ignores lower ones with SUCCESS; knstXLoad uses the same helper
  // and also reaches slot 0.
  case knstGMetric: return (Sub > 0) ? __NodeSetXLoad(S, V, Sub) : SUCCESS;
  case knstIStatCount: {
    // As for credentials: the configured count is not a record's to change.
    int64_t X = 0;
    return __ParseI(V, INT32_MIN, INT32_MAX, &X) ? SUCCESS : FAILURE;
  }
  case knstIC: return __SetInt(&S->IterationCount, V);
  case knstMaxCPULoad: return __SetDbl(&S->MaxCPULoad, V);
  case knstMinCPULoad: return __SetDbl(&S->MinCPULoad, V);
  case knstMaxMem: return __SetInt(&S->MaxMem, V);
  case knstMinMem: return __SetInt(&S->MinMem, V);
  case knstNodeState: S->NState = static_cast<KNodeStateEnum>(KUGetIndex(V, KNodeState, FALSE, 0)); return SUCCESS;
  case knstQueuetime: return __SetInt(&S->Queuetime, V);
  case knstStartJC: return __SetInt(&S->StartJC, V);
  case knstSTARTTIME: return __SetInt(&S->StartTime, V);
  case knstSuccessiveJobFailures: return __SetInt(&S->SuccessiveJobFailures, V);
  case knstUMem: return __SetInt(&S->UMem, V);
  case knstXLoad: return __NodeSetXLoad(S, V, Sub);
  case knstXFactor: return __SetDbl(&S->XFactor, V);
  default: return SUCCESS; // "IStatDuration", "Profile" and unknown codes: no effect
  }
}

// -- public

int KStatAToString(const void *S, KStatObjectEnum Kind, int AIndex, int SubIndex, std::string &Out)
{
  // Cleared before any test because the helpers only append; Out holds no stale text on any
  // return, failures included.
  Out.clear();
  if (S == nullptr)
    return FAILURE;
  // An interval record answers the attributes that KStatIsProfileAttr rules out with empty text
  // and SUCCESS, since those describe the scheduler and not the interval.
  if (KStatIsProfileStat(S, Kind) == TRUE && KStatIsProfileAttr(Kind, AIndex) == FALSE)
    return SUCCESS;
  if (Kind == ksoCred)
    return __CredToString(static_cast<const kust_t *>(S), AIndex, SubIndex, Out);
  if (Kind == ksoNode)
    return __NodeToString(static_cast<const knust_t *>(S), AIndex, SubIndex, Out);
  return SUCCESS;
}

// The last two parameters are unnamed and have no effect: Value is read as text, and a stored
// number replaces the old one instead of adding to it. Kind must match the real type of S, because
// the void pointer is cast on its word alone. Other kinds succeed without a change.
int KStatSetAttr(void *S, KStatObjectEnum Kind, int AIndex, const char *Value, int SubIndex,
                 KDataFormatEnum, KObjectSetModeEnum)
{
  if (S == nullptr || Value == nullptr)
    return FAILURE;
  if (Kind == ksoCred)
    return __CredSet(static_cast<kust_t *>(S), AIndex, Value, SubIndex);
  if (Kind == ksoNode)
    return __NodeSet(static_cast<knust_t *>(S), AIndex, Value, SubIndex);
  return SUCCESS;
}

kbool_t KStatIsProfileAttr(KStatObjectEnum Kind, int AIndex)
{
  // The range rests on the order of the enumerators: a code added between kstaIStatCount and
  // kstaTSchedDuration is left out of interval records with no further change. Codes outside it,
  // unknown ones included, give TRUE.
  if (Kind == ksoCred)
    return (AIndex >= kstaIStatCount && AIndex <= kstaTSchedDuration) ? FALSE : TRUE;
  if (Kind == ksoNode)
    return (AIndex == knstIStatCount || AIndex == knstIStatDuration) ? FALSE : TRUE;
  return FALSE;
}

kbool_t KStatIsProfileStat(const void *S, KStatObjectEnum Kind)
{
  if (S == nullptr)
    return FALSE;
  if (Kind == ksoCred)
    return static_cast<const kust_t *>(S)->IsProfile ? TRUE : FALSE;
  if (Kind == ksoNode)
    return static_cast<const knust_t *>(S)->IsProfile ? TRUE : FALSE;
  return FALSE;
}
