// The simulation's settings: defaults, the SIM parameters, the start time, the settings
// display and the diagnostics notes (include/KSim.h).
#include "KSim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "KCfgParam.h"
#include "KCfgShow.h"
#include "KLog.h"
#include "KReqConst.h"
#include "KRsvAdjust.h"
#include "KSimDir.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Fills the global KSim in stages and reports from it. KSimSetDefaults must run first, since it
// overwrites the whole struct; KSimProcessOConfig then stores one parameter per call, partly in
// KSched, which owns the clock, time policy and time ratio. A start time goes through KSimSetAttr,
// which moves the clock at once in Sim mode and otherwise leaves the value for KSimApplyStartTime.
// KSimShow rebuilds its output string, whereas KSimDiag and KSimSummarize append to theirs, and
// KSimSummarize also writes to the log.
int KSimSetDefaults()
{
  KSim = ksim_t{};
  KSim.JobSubmissionPolicy = ksjsConstantJob;
  KSim.InitialQueueDepth = 1000;
  KSim.AutoShutdown = TRUE;
  KSim.PurgeBlockedJobs = TRUE;
  KUStrCpy(KSim.EventFileName, "simevents.out", sizeof(KSim.EventFileName));
  KUStrCpy(KSim.WorkloadTraceFile, "workload", sizeof(KSim.WorkloadTraceFile));
  return SUCCESS;
}

// Sets the bits of the flag names in Text (split at ":" and ","); unknown names are skipped.
static void __KSimSetFlags(ksim_t *S, const char *Text)
{
  // Clearing first means that a later flag list replaces an earlier one instead of adding to it,
  // and that a null Text leaves no flag set.
  bmclear(&S->Flags);
  if (Text == nullptr)
    return;
  std::string Word;
  for (const char *P = Text;; P++) {
    // The terminator counts as a separator, so the last word is handled like the others. Empty
    // words are dropped: "A:,B" yields just A and B.
    if (*P == ':' || *P == ',' || *P == '\0') {
      if (!Word.empty()) {
        // The fallback index 0 marks an unknown name, so entry 0 of KSimFlag can never be set from
        // text.
        int Index = KUGetIndexCI(Word.c_str(), KSimFlag, FALSE, 0);
        if (Index > 0)
          bmset(&S->Flags, Index);
      }
      Word.clear();
      if (*P == '\0')
        break;
      continue;
    }
    Word += *P;
  }
}

// Fails only on a null S. An index without a case and a value that is turned down both still
// return SUCCESS, so the result does not tell the caller whether anything was stored.
int KSimProcessOConfig(ksim_t *S, int PIndex, int IVal, double DVal, const char *SVal,
                       char **SArray)
{
  if (S == nullptr)
    return FAILURE;
  switch (static_cast<KCfgParamEnum>(PIndex)) {
  case kcoSimAutoShutdown:
    S->AutoShutdown = (KUBoolFromString(SVal, TRUE) == TRUE) ? TRUE : FALSE;
    break;
  case kcoSimCheckpointInterval:
    break;
  case kcoSimExitIteration:
    S->ExitIteration = IVal;
    break;
  case kcoSimFlags:
    __KSimSetFlags(S, (SArray != nullptr) ? SArray[0] : SVal);
    break;
  case kcoSimInitialQueueDepth:
    S->InitialQueueDepth = IVal;
    break;
  case kcoSimJobSubmissionPolicy: {
    int Index = KUGetIndexCI(SVal, KSimQPolicy, FALSE, S->JobSubmissionPolicy);
    S->JobSubmissionPolicy = static_cast<KSimJobSubmissionPolicyEnum>(Index);
    if (Index == ksjsNONE)
      KLOG(1, fSIM, klALERT, "invalid %s parameter specified '%s'\n", "SIMJOBSUBMISSIONPOLICY",
           (SVal != nullptr) ? SVal : "");
    break;
  }
  case kcoSimPurgeBlockedJobs:
    S->PurgeBlockedJobs = (KUBoolFromString(SVal, TRUE) == TRUE) ? TRUE : FALSE;
    break;
  case kcoSimRandomizeJobSize:
    S->RandomizeJobSize =
        (KUBoolFromString(SVal, S->RandomizeJobSize ? TRUE : FALSE) == TRUE) ? TRUE : FALSE;
    break;
  case kcoSimStartTime: {
    // The text pointer itself travels as Value, which KSimSetAttr casts back for kdfString. Its
    // result is dropped, so a rejected time leaves the settings as they were and the parameter
    // still counts as processed.
    KSimSetAttr(S, ksimaStartTime, (void **)((SVal != nullptr) ? SVal : ""), kdfString, kSet);
    break;
  }
  case kcoSimStopIteration:
    // Kept in two places: KSimShow prints the copy in S, while KSched holds its own, so both must
    // change together.
    S->StopIteration = IVal;
    KSched.StopIteration = IVal;
    break;
  case kcoSimTimePolicy:
    KSched.TimePolicy =
        static_cast<KTimePolicyEnum>(KUGetIndexCI(SVal, KTimePolicy, FALSE, KSched.TimePolicy));
    break;
  case kcoSimTimeRatio:
    KSched.TimeRatio = DVal;
    // A ratio given without a policy selects ktpReal. A policy that is already set stays, and one
    // that is read later replaces ktpReal, so the two parameters may come in either order.
    if (KSched.TimePolicy == ktpNONE)
      KSched.TimePolicy = ktpReal;
    break;
  case kcoSimWorkloadTraceFile:
    KUStrCpy(S->WorkloadTraceFile, (SVal != nullptr) ? SVal : "", sizeof(S->WorkloadTraceFile));
    break;
  case kcoSimWorkloadTraceFileFormat:
    if (SVal != nullptr && SVal[0] != '\0')
      S->WorkloadTraceFileFormat =
          static_cast<KEventFileFormatEnum>(KUGetIndex(SVal, KEventFileFormatType, FALSE, keffNONE));
    break;
  default:
    break;
  }
  return SUCCESS;
}

// Acts on ksimaStartTime alone; other attributes return SUCCESS untouched, even with a null Value,
// because that check comes later. Mode is only logged.
int KSimSetAttr(ksim_t *S, KSimAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                KObjectSetModeEnum Mode)
{
  KLOG(5, fSIM, klTRACE1, "%s(%s,%s,Value,%d,%d)\n", __func__, (S != nullptr) ? "S" : "NULL",
       (AIndex >= 0 && AIndex < ksimaLAST) ? KSimAttr[AIndex] : "?", static_cast<int>(Format),
       static_cast<int>(Mode));
  if (S == nullptr)
    return FAILURE;
  if (AIndex != ksimaStartTime)
    return SUCCESS;
  if (Value == nullptr)
    return FAILURE;

  long Time = 0;
  if (Format == kdfString) {
    // For kdfString, Value is the character data itself and not a pointer to a string pointer; for
    // kdfLong it points to a long.
    const char *Text = reinterpret_cast<const char *>(Value);
    if (strcasecmp(Text, "now") == 0)
      KUGetTime(&Time, ktmInit, nullptr);
    else
      Time = KUTimeFromString(Text);
  } else if (Format == kdfLong) {
    Time = *reinterpret_cast<long *>(Value);
  } else {
    return FAILURE;
  }

  // Checked before anything is stored, so a failed call changes neither S nor the clock. Zero
  // passes, but KSimApplyStartTime reads a zero SpecStartTime as no start time given.
  if (Time < 0) {
    KLOG(1, fSIM, klWARNING, "WARNING:  simulation start time %ld is before the epoch - ignored\n",
         Time);
    return FAILURE;
  }
  char Duration[KMAX_NAME];
  KULToTString(Time - KSched.Time, Duration);
  KLOG(1, fSIM, klINFO, "NOTE:     adjusting scheduler time to sim start time (%s)\n", Duration);

  // Recorded in every mode, since the mode may not be known yet when the parameter is read.
  S->SpecStartTime = Time;
  if (KSched.Mode == ksmSim) {
    S->StartTime = Time;
    // Must come before the clock is set, because the shift is measured from the old time. With the
    // clock at 1000 and a start of 5000, reservations are adjusted by 4000; in the reverse order
    // the difference would be 0.
    KRsvAdjustTime(Time - KSched.Time);
    KSched.Time = Time;
  }
  return SUCCESS;
}

int KSimApplyStartTime()
{
  // A start time read before the mode was known takes effect once the mode is Sim.
  if (KSim.SpecStartTime == 0 || KSched.Mode != ksmSim)
    return SUCCESS;
  KSim.StartTime = KSim.SpecStartTime;
  // Sets the clock outright, so a call in the middle of a run would take simulated time back to
  // the start.
  KSched.Time = KSim.SpecStartTime;
  return SUCCESS;
}

int KSimShow(const ksim_t *S, unsigned char Verbose, std::string &Out)
{
  if (S == nullptr)
    return FAILURE;
  Out.clear();
  char Line[KMAX_LINE];
  // An out-of-range value is shown as keffNONE, which keeps the index inside the name table; the
  // policy lookups below are guarded in the same way.
  const int Format = (S->WorkloadTraceFileFormat >= 0 && S->WorkloadTraceFileFormat < keffLAST)
                         ? S->WorkloadTraceFileFormat
                         : keffNONE;
  Out += KUShowString("SIMWORKLOADTRACEFILE", S->WorkloadTraceFile);
  Out += KUShowString("SIMWORKLOADTRACEFILEFORMAT", KEventFileFormatType[Format]);
  Out += KUShowString("SIMAUTOSHUTDOWN", KBool[S->AutoShutdown ? 1 : 0]);
  Out += KUShowString("SIMPURGEBLOCKEDJOBS", KBool[S->PurgeBlockedJobs ? 1 : 0]);
  // Shows the start time in effect, not SpecStartTime, so a value still waiting for Sim mode does
  // not appear here.
  snprintf(Line, sizeof(Line), "%-30s  %ld\n", "SIMSTARTTIME", S->StartTime);
  Out += Line;
  snprintf(Line, sizeof(Line), "%-30s  %d\n", "SIMEXITITERATION", S->ExitIteration);
  Out += Line;
  snprintf(Line, sizeof(Line), "%-30s  %d\n", "SIMSTOPITERATION", S->StopIteration);
  Out += Line;
  const int Policy = (S->JobSubmissionPolicy >= 0 && S->JobSubmissionPolicy < ksjsLAST)
                         ? S->JobSubmissionPolicy
                         : ksjsNONE;
  Out += KUShowString("SIMJOBSUBMISSIONPOLICY", KSimQPolicy[Policy]);
  Out += KUShowInt("SIMINITIALQUEUEDEPTH", S->InitialQueueDepth);
  std::string Flags;
  // Starts at 1 to match __KSimSetFlags, which never sets bit 0. The comma-joined result can be
  // read back by that function.
  for (int F = 1; F < ksimfLAST; F++) {
    if (!bmisset(&S->Flags, F))
      continue;
    if (!Flags.empty())
      Flags += ",";
    Flags += KSimFlag[F];
  }
  Out += KUShowString("SIMFLAGS", Flags.c_str());
  if (Verbose == TRUE || KSched.TimePolicy != ktpNONE) {
    const int TP = (KSched.TimePolicy >= 0 && KSched.TimePolicy < ktpLAST) ? KSched.TimePolicy : 0;
    snprintf(Line, sizeof(Line), "%-30s  %s\n", "SIMTIMEPOLICY", KTimePolicy[TP]);
    Out += Line;
    snprintf(Line, sizeof(Line), "%-30s  %.2f\n", "SIMTIMERATIO", KSched.TimeRatio);
    Out += Line;
  }
  Out += "\n";
  return SUCCESS;
}

int KSimDiag(std::string *Out, const kbitmap_t *IFlags)
{
  if (Out == nullptr || IFlags == nullptr)
    return FAILURE;
  const ksim_t &S = KSim;
  *Out += "  NOTE:  simulation mode enabled\n";
  if (S.WorkloadTraceFile[0] == '\0')
    KStringAppendF(*Out, "  WARNING:  no workload trace file specified (use %s)\n",
                   "SIMWORKLOADTRACEFILE");
  else if (bmisset(IFlags, kcmVerbose))
    KStringAppendF(*Out, "  NOTE:  using job trace file '%s'\n", S.WorkloadTraceFile);

  if (S.RejectJC < 1) {
    KStringAppendF(*Out, "  NOTE:  %d job traces processed\n", S.ProcessJC);
  } else {
    KStringAppendF(*Out, "  WARNING:  %d of %d job traces rejected\n", S.RejectJC, S.ProcessJC);
    std::string Reasons;
    for (int R = 0; R < karLAST; R++) {
      if (S.RejReason[R] == 0)
        continue;
      char Item[KMAX_NAME * 2];
      snprintf(Item, sizeof(Item), "[%s:%d]", KAllocRejType[R], S.RejReason[R]);
      // Stops at the first item that would take the list past 1024 characters: at 1015, a
      // 12-character item ends the loop, and later reasons are left out even if they would fit.
      if (Reasons.size() + strlen(Item) > 1024)
        break;
      Reasons += Item;
    }
    KStringAppendF(*Out, "    RejectionReasons: %s\n", Reasons.c_str());
  }
  KStringAppendF(*Out, "  NOTE:  %d of %d job traces submitted (%d lines, current job cache: %d)\n",
                 S.JTIndex, S.TotalJTCount, S.JTLines, S.JTCount);
  // No newline is added, so the message has to bring its own.
  if (S.CorruptJTMsg != nullptr)
    KStringAppendF(*Out, "  NOTE:  %s", S.CorruptJTMsg);
  // Loaded once, so the value tested is also the value printed.
  const int Threshold = klog.Threshold.load();
  if (Threshold > 2)
    KStringAppendF(*Out,
                   "  WARNING:  simulation loglevel (%d) is high, simulation may run slowly - "
                   "recommend loglevel 2 or lower\n",
                   Threshold);
  return SUCCESS;
}

// Out may be null, in which case the summary goes to the log alone.
int KSimSummarize(std::string *Out)
{
  std::string Block;
  auto Line = [&Block](const char *Format, auto... Args) {
    Block += "SUM:  ";
    KStringAppendF(Block, Format, Args...);
    Block += "\n";
  };
  // Gives a percentage, with 0 for an empty whole: 50 of 200 is 25, 50 of 0 is 0.
  auto Share = [](double Part, double Whole) { return (Whole > 0.0) ? 100.0 * Part / Whole : 0.0; };
  const kstat_t &ST = KStat;
  const kust_t &P = KPar[0].S;
  // At least 1, so that the per-iteration averages do not divide by zero before the first
  // iteration.
  const int Iterations = std::max(KSched.Iteration, 1);

  char Ran[KMAX_NAME] = "";
  KULToTString((ST.InitTime > 0) ? KSched.Time - ST.InitTime : 0, Ran);
  // SchedRunTime is divided by 100 to print seconds: 250 shows as 2.50 s.
  Line("iteration %d  time %ld  running %s  scheduling %.2f s", KSched.Iteration, KSched.Time,
       Ran, ST.SchedRunTime / 100.0);
  Line("jobs: active %d  eligible %d  idle %d  completed %d  started %d  traces %d of %d",
       ST.ActiveJobs, ST.EligibleJobs, ST.IdleJobs, P.JC, ST.IJobsStarted, KSim.JTIndex,
       KSim.TotalJTCount);
  // Efficiency is busy over dedicated, utilisation is dedicated over available. With 200
  // available, 100 dedicated and 80 busy, they are 80% and 50%.
  Line("proc-hours: available %.2f  busy %.2f  dedicated %.2f  efficiency %.2f%%  "
       "utilisation %.2f%%",
       ST.TotalPHAvailable, ST.TotalPHBusy, ST.TotalPHDed,
       Share(ST.TotalPHBusy, ST.TotalPHDed), Share(ST.TotalPHDed, ST.TotalPHAvailable));
  Line("preemption loss: %d jobs  %.2f proc-hours (%.2f%% of dedicated)", ST.TotalPreemptJobs,
       ST.TotalPHPreempted, Share(ST.TotalPHPreempted, ST.TotalPHDed));
  // The casts keep the fraction: a total of 7 over 2 iterations prints 3.50, not 3.
  Line("node use: %d nodes  %d procs up  (per iteration %.2f nodes  %.2f procs)", ST.NC, ST.PC,
       static_cast<double>(ST.TNC) / Iterations, static_cast<double>(ST.TPC) / Iterations);
  Line("wallclock accuracy: %.2f%% (proc-weighted %.2f%%)  over %d jobs",
       (P.JC > 0) ? 100.0 * P.JobAcc / P.JC : 0.0,
       (P.PSRun > 0.0) ? 100.0 * P.NJobAcc / P.PSRun : 0.0, P.JC);
  Line("backlog: %d idle jobs  %lu proc-hours  (per iteration %.2f jobs  %.2f proc-hours)",
       ST.QueuedJC, ST.QueuedPH, static_cast<double>(ST.TQueuedJC) / Iterations,
       static_cast<double>(ST.TQueuedPH) / Iterations);
  const kpar_t &GP = KPar[0];
  Line("configuration: backfill %s (depth %d)  node allocation %s  reservation depth %d",
       (GP.BFPolicy >= 0 && GP.BFPolicy < kbfLAST) ? KBFPolicy[GP.BFPolicy] : "?", GP.BFDepth,
       (GP.NAllocPolicy >= 0 && GP.NAllocPolicy < knalLAST) ? KNAllocPolicy[GP.NAllocPolicy]
                                                             : "?",
       GP.ParBucketRsvDepth);

  size_t From = 0;
  // Logs the block one line at a time. Line ends each entry with a newline, so no text is left
  // over after the last match. The "%s" format keeps the percent signs in the text from being read
  // as conversions.
  for (size_t NL = Block.find('\n'); NL != std::string::npos; NL = Block.find('\n', From)) {
    KLOG(0, fSIM, klINFO, "%s\n", Block.substr(From, NL - From).c_str());
    From = NL + 1;
  }
  if (Out != nullptr)
    *Out += Block;
  return SUCCESS;
}
