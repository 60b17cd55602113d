// Scheduler statistics and elastic usage reports (include/KSchedStat.h).
#include "KSchedStat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KStatXML.h"
#include "KSysForm.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Builds the scheduler's statistics report as XML elements, XML text or two lines of plain
// numbers, and a separate XML report of elastic usage. KSchedStatToString picks the form: both XML
// forms go through __KSchedStatFill, which hangs a statistics and a system element on a parent,
// while the plain form prints straight from the globals. KSchedElasticStatToXML uses the same
// elastic attribute helpers, so both reports name those figures alike. The figures are read from
// KPar, KStat, KSched and KQOS at the time of the call.
constexpr int KSCHEDSTAT_MAX_XML = 65536;  // largest serialised report

// Sets A on E as a double written with "%f".
void __KSchedStatSetF(kxml_t *E, const char *A, double V)
{
  char Text[64];
  snprintf(Text, sizeof(Text), "%f", V);
  KXMLSetAttr(E, A, Text, kdfString);
}

// The four elastic usage counters of S and the four limits, in report order.
void __KSchedStatSetElastic(kxml_t *E, const kust_t &S, double MaxDaily, double MaxMonthly,
                            double MaxQuarterly, double MaxYearly)
{
  __KSchedStatSetF(E, "DailyElasticProcSeconds", S.DailyElasticProcSeconds);
  __KSchedStatSetF(E, "MonthlyElasticProcSeconds", S.MonthlyElasticProcSeconds);
  __KSchedStatSetF(E, "QuarterlyElasticProcSeconds", S.QuarterlyElasticProcSeconds);
  __KSchedStatSetF(E, "YearlyElasticProcSeconds", S.YearlyElasticProcSeconds);
  __KSchedStatSetF(E, "MaxDailyElasticProcSeconds", MaxDaily);
  __KSchedStatSetF(E, "MaxMonthlyElasticProcSeconds", MaxMonthly);
  __KSchedStatSetF(E, "MaxQuarterlyElasticProcSeconds", MaxQuarterly);
  __KSchedStatSetF(E, "MaxYearlyElasticProcSeconds", MaxYearly);
}

void __KSchedStatSetParElastic(kxml_t *E)
{
  const kpar_t &G = KPar[0];
  __KSchedStatSetElastic(E, G.S, G.MaxDailyElasticProcSeconds, G.MaxMonthlyElasticProcSeconds,
                         G.MaxQuarterlyElasticProcSeconds, G.MaxYearlyElasticProcSeconds);
}

// The attribute codes of the report's statistics element, in report order.
const int *__KSchedStatAList()
{
  // Static storage keeps the array valid after its pointer is returned. No length goes with it, so
  // the closing 0 has to stay last.
  static const int AList[] = {
      kstaStartTime, kstaTSchedDuration, kstaGCIJobs, kstaGCEJobs, kstaGCAJobs, kstaTJC,
      kstaTCapacity, kstaDuration, kstaGPHAvl, kstaGPHUtl, kstaGPHDed, kstaGPHSuc, kstaTDSA,
      kstaTDSU, kstaIDSU, kstaTMSA, kstaTMSD, kstaTMSU, kstaTNJC, kstaTNJA, kstaTJA, kstaAXF,
      kstaMinEff, kstaMinEffIteration, kstaMXF, kstaMBP, kstaMQT, kstaTPSD, kstaTPSE,
      kstaTPSR, kstaTPSU, kstaTEvalJC, kstaTPreemptJC, kstaTPreemptPH, kstaTSubmitJC,
      kstaTSubmitPH, kstaTStartJC, kstaTStartPC, kstaTStartQT, kstaTStartXF, kstaABP,
      kstaAQT, kstaAXF, 0};
  return AList;
}

// The statistics element of the global partition with the profile length, reserved
// proc-hours, recent throughput and (with dynamic nodes) elastic usage added.
kxml_t *__KSchedStatElement(const ksched_t *S)
{
  const kust_t &PS = KPar[0].S;
  kxml_t *SE = nullptr;
  if (KStatToXML(&PS, ksoCred, &SE, FALSE, __KSchedStatAList()) == FAILURE || SE == nullptr)
    return nullptr;
  const long Interval = KStat.P.IStatDuration;
  // Only the reported length falls back to 1800. Interval stays as configured, and when it is 0
  // the capped durations below cannot be positive, so no rates are written.
  long Length = (Interval > 0) ? Interval : 1800;
  KXMLSetAttr(SE, "SpecDuration", &Length, kdfLong);
  if (KStat.TotalPHJReserved > 0)
    __KSchedStatSetF(SE, "GPHJReserved", KStat.TotalPHJReserved);
  if (PS.IStatCount > 0 && PS.IStat != nullptr) {
    // The newest intervals in use (slots 0 to IStatCount - 1), at most five.
    long Duration = 0;
    long Submit = 0, Start = 0, Success = 0;
    // A null slot still uses up one of the five steps, because continue runs N++ as well.
    for (int I = PS.IStatCount - 1, N = 0; I >= 0 && N < 5; I--, N++) {
      const kust_t *IS = PS.IStat[I];
      if (IS == nullptr)
        continue;
      // An interval counts for at most its full length, and one still running only for its age.
      // With Interval 1800, a newest interval 600 seconds old and four full ones give 600 + 4 *
      // 1800 = 7800 seconds.
      Duration += std::min(S->Time - IS->StartTime, Interval);
      Submit += IS->SubmitJC;
      Start += IS->StartJC;
      Success += IS->SuccessJC;
    }
    if (Duration > 0) {
      // Rates are per minute: 7800 seconds are 130 minutes, so 260 submitted jobs give a
      // JSubmitRate of 2.000000.
      double Minutes = Duration / 60.0;
      KXMLSetAttr(SE, "ThroughputTime", &Duration, kdfLong);
      __KSchedStatSetF(SE, "JSubmitRate", Submit / Minutes);
      __KSchedStatSetF(SE, "JSuccessRate", Success / Minutes);
      __KSchedStatSetF(SE, "JStartRate", Start / Minutes);
    }
  }
  if (bmisset(&KSched.Flags, kschedfEnableDynamicNodes))
    __KSchedStatSetParElastic(SE);
  return SE;
}

// Adds the statistics and system elements of the report to E.
void __KSchedStatFill(const ksched_t *S, kxml_t *E)
{
  kxml_t *SE = __KSchedStatElement(S);
  // A successful add hands the element to E; after a failed one it is still held here and has to
  // be destroyed. A missing statistics element does not stop the system element from being added.
  if (SE != nullptr && KXMLAddE(E, SE) == FAILURE)
    KXMLDestroyE(&SE);
  static const int SysA[] = {ksysastatInitTime, ksysaUPN, ksysaUPP, ksysaUPMEM, ksysaINC,
                             ksysaIPC, ksysaIMEM, ksysaIC, ksysaSCJC, ksysaAPS, ksysaQPS,
                             ksysaATAPH, ksysaATQPH, ksysaRMPI, ksysatime, 0};
  static const int NoChildren[] = {kxoNONE};
  kxml_t *YE = nullptr;
  if (KSysToXML(S, &YE, SysA, NoChildren, FALSE) == SUCCESS && YE != nullptr &&
      KXMLAddE(E, YE) == FAILURE)
    KXMLDestroyE(&YE);
}

}  // namespace

int KSchedStatToString(const ksched_t *S, KWireProtocolEnum Mode, char *Buf, int BufSize,
                       bool OutputIsXML)
{
  // Null pointers are the one case that returns 0; an element that cannot be made or a buffer size
  // of 0 still returns 1.
  if (S == nullptr || Buf == nullptr)
    return 0;
  if (Mode == kwpXML) {
    if (OutputIsXML) {
      // Here Buf is not text but an existing kxml_t that receives the elements, so BufSize is not
      // looked at.
      __KSchedStatFill(S, reinterpret_cast<kxml_t *>(Buf));
      return 1;
    }
    // Never write past the caller's buffer, whatever the report's own limit.
    if (BufSize <= 0)
      return 1;
    kxml_t *DE = nullptr;
    Buf[0] = '\0';
    if (KXMLCreateE(&DE, "Data") == FAILURE)
      return 1;
    __KSchedStatFill(S, DE);
    KXMLToString(DE, Buf, std::min(BufSize, KSCHEDSTAT_MAX_XML), nullptr, FALSE, FALSE);
    KXMLDestroyE(&DE);
    return 1;
  }
  if (BufSize <= 0)
    return 1;
  Buf[0] = '\0';
  const kpar_t &G = KPar[0];
  const kust_t &PS = G.S;
  long IdlePS = (G.L.IdlePolicy != nullptr) ? G.L.IdlePolicy->Usage[kptMaxPS][0] : 0;
  // Averages the queued total over the iterations run, without dividing by zero before the first
  // one. The result is whole: a total of 7 over 2 iterations gives 3.
  unsigned long QueuedPH = (S->Iteration > 0) ? KStat.TQueuedPH / S->Iteration : 0;
  // Arguments must keep the order and types of the format. Available processors and memory are
  // capped at what is up less what is dedicated: 100 up, 30 dedicated and 80 available print 70.
  // The averages print 0 while their divisor is 0.
  snprintf(Buf, static_cast<size_t>(BufSize),
           "%ld\n"
           "%ld %ld %ld %d %d %d %d %d %d %d %d %d %d %d %f %f %f %f %f %ld %lu %f %f %f %d %ld "
           "%f %d %f %f %d %f %lu %f %f %f %f %f %d %d %f\n",
           S->Time, S->StartTime, KStat.InitTime, KStat.SchedRunTime, KStat.EligibleJobs,
           KStat.IdleJobs, KStat.ActiveJobs, G.UpNodes, G.UpRes.Procs, G.UpRes.Mem,
           G.IdleNodes, std::min(G.ARes.Procs, G.UpRes.Procs - G.DRes.Procs),
           std::min(G.ARes.Mem, G.UpRes.Mem - G.DRes.Mem), PS.JC,
           KStat.SuccessfulJobsCompleted, KStat.TotalPHAvailable, KStat.TotalPHBusy,
           KStat.SuccessfulPH, PS.MSAvail, PS.MSDedicated, IdlePS, QueuedPH, PS.NJobAcc,
           PS.JobAcc, (PS.PSRun > 0) ? PS.PSXFactor / PS.PSRun : 0.0, S->Iteration,
           S->MaxRMPollInterval, KStat.MinEff, KStat.MinEffIteration, PS.MaxXFactor,
           (PS.JC > 0) ? static_cast<double>(PS.Bypass) / PS.JC : 0.0, PS.MaxBypass,
           (PS.JC > 0) ? static_cast<double>(PS.TotalQTS) / PS.JC : 0.0, PS.MaxQTS, PS.PSRun,
           PS.PSDedicated, PS.PSUtilized, PS.MSDedicated, PS.MSUtilized, KStat.EvalJC,
           KStat.TotalPreemptJobs, KStat.TotalPHPreempted / 3600);
  return 1;
}

int KSchedElasticStatToXML(kxml_t **EP)
{
  if (EP == nullptr)
    return 0;
  // Without dynamic nodes the call returns 1 and leaves *EP as it was, and so does a failed create
  // below. Callers should set *EP to null first and test it, not the return value.
  if (!bmisset(&KSched.Flags, kschedfEnableDynamicNodes))
    return 1;
  kxml_t *DE = nullptr;
  if (KXMLCreateE(&DE, "Data") == FAILURE)
    return 1;
  kxml_t *SE = nullptr;
  if (KXMLCreateE(&SE, "stats") == SUCCESS) {
    __KSchedStatSetParElastic(SE);
    KXMLAddE(DE, SE);
  }
  kxml_t *QE = nullptr;
  if (KXMLCreateE(&QE, "qos_stats") == SUCCESS) {
    for (int I = 0; I < KMAX_QOS; I++) {
      const kqos_t &Q = KQOS[I];
      // Slot 0 is kept for the default QoS; the named ones run from slot 1 to the first free.
      if (Q.Name[0] == '\0') {
        // With an empty slot 0, then "a", a removed slot, "b" and an empty slot 4, the report
        // holds a and b: slot 0 is skipped and slot 4 ends the scan.
        if (I == 0)
          continue;
        break;
      }
      // Removed slots (first byte 1) have no name to report.
      if (Q.Name[0] == '\1' || strcmp(Q.Name, "DEFAULT") == 0 || strcmp(Q.Name, "[ALL]") == 0)
        continue;
      kxml_t *CE = nullptr;
      if (KXMLCreateE(&CE, "qos_stat") == FAILURE)
        continue;
      KXMLSetAttr(CE, "name", Q.Name, kdfString);
      __KSchedStatSetElastic(CE, Q.Stat, Q.MaxDailyElasticProcSeconds,
                             Q.MaxMonthlyElasticProcSeconds, Q.MaxQuarterlyElasticProcSeconds,
                             Q.MaxYearlyElasticProcSeconds);
      KXMLAddE(QE, CE);
    }
    KXMLAddE(DE, QE);
  }
  *EP = DE;
  return 1;
}
