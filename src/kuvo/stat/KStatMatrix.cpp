// The job matrix: step tables, cell texts and the rendering of one statistic.
#include "KStatMatrix.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "KLog.h"
#include "KMessages.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// One step table: First, Max and Count give the steps; duplicates of a neighbour are dropped.
// The distance and the steps are kept in 64 bits: a 32-bit distance wraps to 0 for wide tables
// (32 doubling steps from 1 reach 2^32) and would collapse every step onto the first.
static void __Steps(long First, long Max, long *Count, long *Step, const char *What, const char *Name)
{
  if (*Count > KMAX_STAT_STEP - 1)
    *Count = KMAX_STAT_STEP - 1; // every step must fit the matrix
  if (*Count < 0)
    *Count = 0;
  // Whole-number division: First 30 and Max 100 give a distance of 3, so the last step lands on 90
  // rather than 100. A First of zero or less skips the division.
  long Distance = (First > 0) ? Max / First : 0;
  // The Count-th root of the distance makes the steps grow geometrically: First 1, Max 16 and
  // Count 4 give a ratio of 2 and the steps 1, 2, 4, 8, 16. A Count of 0 leaves the first step
  // alone.
  double Ratio = (*Count > 0) ? pow(static_cast<double>(Distance), 1.0 / static_cast<double>(*Count)) : 1.0;
  KLOG(9, fSTAT, klDEBUG, "%s min value: %ld  distance: %ld  step: %f\n", What, First, Distance, Ratio);
  Step[0] = First;
  int Eliminated = 0;
  double Product = 1.0;
  for (long I = 1; I <= *Count; I++) {
    Product *= Ratio;
    double D = static_cast<double>(First) * Product + 0.5;
    // Converting a double beyond the range of long is undefined, so huge steps are capped before
    // the cast.
    long V = (D >= 9.0e18) ? 9000000000000000000L : static_cast<long>(D);
    Step[I - Eliminated] = V;
    KLOG(9, fSTAT, klDEBUG, "%s[%ld]: %ld\n", Name, I - Eliminated, V);
    if (V == Step[I - Eliminated - 1])
      Eliminated++;
  }
  // The stop value ends the search in KStatJobMatrixIndex, which takes the first step not below
  // its argument.
  Step[*Count + 1] = 999999999;
  // The stop value also follows the last kept step.
  Step[*Count + 1 - Eliminated] = 999999999;
  *Count -= Eliminated;
  KLOG(9, fSTAT, klDEBUG, "%s steps eliminated: %d\n", What, Eliminated);
}

// Turns the configured minimum, maximum, step count and step size of both axes into step tables,
// then fills the accuracy table. The step counts may come back smaller, and afterwards each is the
// index of the last kept step, not the number of steps.
int KStatProfInitialize(kprofcfg_t *P)
{
  if (P == nullptr)
    return FAILURE;
  long T0 = (P->MinTime == 0) ? 1 : P->MinTime;
  if (P->MinProc == 0)
    P->MinProc = 1;
  // Clamped before the maxima are computed, because the counts are the exponents below; a larger
  // exponent would put the maximum beyond what the table's steps are meant to span.
  P->TimeStepCount = std::min<long>(std::max<long>(P->TimeStepCount, 0), KMAX_STAT_STEP - 1);
  P->ProcStepCount = std::min<long>(std::max<long>(P->ProcStepCount, 0), KMAX_STAT_STEP - 1);
  // A nonzero step size overrides the configured maximum. With T0 60, size 2 and count 4 the
  // maximum becomes 960, from which __Steps derives 60, 120, 240, 480, 960.
  if (P->TimeStepSize != 0)
    P->MaxTime = static_cast<long>(static_cast<unsigned long>(
        static_cast<double>(T0) * pow(static_cast<double>(P->TimeStepSize), static_cast<double>(P->TimeStepCount))));
  if (P->ProcStepSize != 0)
    P->MaxProc = static_cast<long>(static_cast<unsigned long>(
        static_cast<double>(P->MinProc) *
        pow(static_cast<double>(P->ProcStepSize), static_cast<double>(P->ProcStepCount))));
  __Steps(T0, P->MaxTime, &P->TimeStepCount, P->TimeStep, "time", "TimeStep");
  __Steps(P->MinProc, P->MaxProc, &P->ProcStepCount, P->ProcStep, "node", "ProcStep");
  // Evenly spaced upper bounds in percent: a scale of 5 gives 20, 40, 60, 80, 100, so a job with
  // accuracy 0.5 is counted in bucket 2. A scale of zero or less skips the loop and its division.
  long Scale = std::min<long>(P->AccuracyScale, 128);
  double Sum = 0.0;
  for (long I = 0; I < Scale; I++) {
    Sum += 100.0 / static_cast<double>(P->AccuracyScale);
    P->AccuracyStep[I] = static_cast<long>(Sum);
    KLOG(9, fSTAT, klDEBUG, "AccuracyStep[%ld]: %ld\n", I, P->AccuracyStep[I]);
  }
  return SUCCESS;
}

// The values index the format arrays in KStatGetGrid, so their order must match the order of the
// strings there.
enum __LayoutEnum { __lRaw, __lColumns, __lBrackets };

// kcmForce wins over the column flag; KStatBuildMatrix relies on this to get bare numbers for XML
// whatever else the caller has set.
static __LayoutEnum __Layout(const kbitmap_t *Flags)
{
  if (Flags != nullptr && bmisset(Flags, kcmForce))
    return __lRaw;
  if (Flags != nullptr && bmisset(Flags, KSTAT_CM_COLUMNS))
    return __lColumns;
  return __lBrackets;
}

// Formats one statistic of cell C; R supplies the overall totals and is read only for the two
// share types, kstPHREQUEST and kstPHRUN. The result points to a buffer of the calling thread that
// the next call overwrites, so use the text before asking for another cell.
const char *KStatGetGrid(int T, const kust_t *C, const kust_t *R, int, long, const kbitmap_t *Flags)
{
  static thread_local char Buf[128];
  __LayoutEnum L = __Layout(Flags);
  static const char *Empty[] = {"0", "          0   ", "[------------]"};
  static const char *Unknown[] = {"0", "          0   ", "[  ????????  ]"};
  int J = (C != nullptr) ? C->JC : 0;
  // Handled before the test for an empty cell, so the answer does not depend on C, which may be
  // null here.
  if (T == kstESTSTARTTIME) {
    // The earliest-start search is not called from statistics, so no size has a start
    // estimate.
    long Start = KSTAT_NO_START;
    if (L == __lRaw)
      snprintf(Buf, sizeof(Buf), "%ld", Start);
    else
      snprintf(Buf, sizeof(Buf), "%s", Empty[L]);
    return Buf;
  }
  // Leaving here keeps J nonzero for the averages below. It also means that an unknown type shows
  // its question marks only in cells that have jobs.
  if (C == nullptr || J == 0) {
    snprintf(Buf, sizeof(Buf), "%s", Empty[L]);
    return Buf;
  }
  double V = 0.0;
  bool Count = false, IntCount = false;
  switch (T) {
  case kstAVGXFACTOR: V = C->XFactor / J; break;
  case kstMAXXFACTOR: V = C->MaxXFactor; break;
  // Queue time is summed in seconds and shown in hours: 7200 seconds over 4 jobs give 0.50.
  case kstAVGQTIME: V = static_cast<double>(C->TotalQTS) / J / 3600.0; break;
  case kstAVGBYPASS: V = static_cast<double>(C->Bypass) / J; break;
  case kstMAXBYPASS: V = C->MaxBypass; IntCount = true; break;
  case kstJOBCOUNT: V = J; Count = true; break;
  case kstPHREQUEST: V = C->PSRequest / R->PSRequest * 100.0; break;
  case kstPHRUN: V = C->PSRun / R->PSRun * 100.0; break;
  // Weighted by size, not a mean over jobs: jobs that ran 100 of 100 and 100 of 900 proc-seconds
  // give 200 / 1000, or 20 percent.
  case kstWCACCURACY: V = C->PSRun / C->PSRequest * 100.0; break;
  case kstBFCOUNT: V = static_cast<double>(C->BFCount) / J * 100.0; break;
  case kstBFPHRUN: V = C->BFPSRun / C->PSRun * 100.0; break;
  case kstQOSDELIVERED: V = static_cast<double>(C->QOSSatJC) / J * 100.0; break;
  default:
    KLOG(9, fSTAT, klDEBUG, "stat type %d not handled\n", T);
    snprintf(Buf, sizeof(Buf), "%s", Unknown[L]);
    return Buf;
  }
  if (Count) {
    static const char *F[] = {"%d", "   %8d   ", "[  %8d  ]"};
    snprintf(Buf, sizeof(Buf), F[L], static_cast<int>(V));
  } else if (IntCount) {
    // Bracketed cells carry the job count beside the value, so a reader can judge how many samples
    // stand behind it.
    if (L == __lBrackets)
      snprintf(Buf, sizeof(Buf), "[%7d %4d]", static_cast<int>(V), J);
    else
      snprintf(Buf, sizeof(Buf), (L == __lRaw) ? "%d" : "    %7d  ", static_cast<int>(V));
  } else {
    if (L == __lBrackets)
      snprintf(Buf, sizeof(Buf), "[%7.2f %4d]", V, J);
    else
      snprintf(Buf, sizeof(Buf), (L == __lRaw) ? "%.2f" : "    %7.2f   ", V);
  }
  return Buf;
}

// Meant for divisors that are counts, where below 1 means no jobs. Proc-second divisors can be
// valid fractions, so __Summary tests those against 0 itself.
static double __Q(double A, double B)
{
  return (B < 1.0) ? 0.0 : A / B;
}

static void __Summary(int T, const kust_t &R, std::string &O)
{
  switch (T) {
  // The three averages differ in what a job weighs. A factor of 1 on one processor and 3 on three
  // gives 2.0 by job but (1 + 9) / 4 = 2.5 by processor.
  case kstAVGXFACTOR:
    KStringAppendF(O, "%-26s %8.4f\n", "Job Weighted XFactor:", __Q(R.XFactor, R.JC));
    KStringAppendF(O, "%-26s %8.4f\n", "Proc Weighted XFactor:", __Q(R.NXFactor, R.JAllocNC));
    KStringAppendF(O, "%-26s %8.4f\n", "PS Weighted XFactor:", (R.PSRun > 0) ? R.PSXFactor / R.PSRun : 0.0);
    break;
  case kstMAXXFACTOR: KStringAppendF(O, "%-26s %8.4f\n", "Overall Max XFactor:", R.MaxXFactor); break;
  case kstAVGQTIME:
    KStringAppendF(O, "%-26s %8.4f\n", "Job Weighted QueueTime:", __Q(static_cast<double>(R.TotalQTS), R.JC) / 3600.0);
    break;
  case kstAVGBYPASS: KStringAppendF(O, "%-26s %8.4f\n", "Job Weighted X Bypass:", __Q(R.Bypass, R.JC)); break;
  case kstMAXBYPASS: KStringAppendF(O, "%-26s %8d\n", "Overall Max Bypass:", R.MaxBypass); break;
  case kstJOBCOUNT: KStringAppendF(O, "%-26s %8d\n", "Total Jobs:", R.JC); break;
  case kstPHREQUEST: KStringAppendF(O, "%-26s %8.2f\n", "Total PH Requested:", R.PSRequest / 3600.0); break;
  case kstPHRUN: KStringAppendF(O, "%-26s %8.2f\n", "Total PH Run", R.PSRun / 3600.0); break;
  case kstWCACCURACY:
    KStringAppendF(O, "%-26s %8.3f\n", "Overall WallClock Accuracy:",
                   (R.PSRequest > 0) ? R.PSRun / R.PSRequest * 100.0 : 0.0);
    break;
  case kstBFCOUNT:
    KStringAppendF(O, "%-26s %8.4f (%d / %d)\n", "Job Weighted BackFill Job Percent:",
                   __Q(R.BFCount, R.JC) * 100.0, R.BFCount, R.JC);
    break;
  case kstBFPHRUN:
    KStringAppendF(O, "%-26s %8.4f (%6.2f / %6.2f)\n", "PS Weighted BackFill PS Percent:",
                   (R.PSRun > 0) ? R.BFPSRun / R.PSRun * 100.0 : 0.0, R.BFPSRun, R.PSRun);
    break;
  case kstQOSDELIVERED:
    KStringAppendF(O, "%-26s %8.4f (%d / %d)\n", "Job Weighted QOS Success Rate:",
                   __Q(R.QOSSatJC, R.JC) * 100.0, R.QOSSatJC, R.JC);
    break;
  case kstESTSTARTTIME: break;
  default: KStringAppendF(O, "ERROR:  stat type %d totals not handled\n", T); break;
  }
}

static const char *__Title(int T)
{
  return (T >= 1 && T < kstLAST) ? KStatTitle[T] : KStatTitle[0];
}

// Appends the table to O, one line per processor step and one column per time step. Start
// estimates get neither a total column nor a total row.
static int __Text(int T, std::string &O, const kbitmap_t *Flags)
{
  const kprofcfg_t &P = KStat.P;
  const kust_t &R = KPar[0].S;
  bool Cols = (__Layout(Flags) == __lColumns);
  bool Est = (T == kstESTSTARTTIME);
  // The counts are last indexes, so the loops below include them: a count of 4 prints five
  // columns.
  long NT = std::min<long>(P.TimeStepCount, KMAX_STAT_STEP - 1);
  long NP = std::min<long>(P.ProcStepCount, KMAX_STAT_STEP - 1);
  char D[64] = "";
  KULToDString(KStat.InitTime, D);
  KStringAppendF(O, "statistics since %s\n", D);
  KStringAppendF(O, "%s\n\n", __Title(T));
  // An unknown type is only reported; the table is still printed, under title 0.
  if (T < 1 || T >= kstLAST)
    KLOGEVENT(KWM_UNEXPECTED_STATISTICS_TYPE, T);
  O += Cols ? "         " : "";
  if (!Cols)
    KStringAppendF(O, "[ %5s ]", "PROCS");
  for (long t = 0; t <= NT; t++) {
    char S[32] = "";
    KUBStringTime(P.TimeStep[t], S);
    KStringAppendF(O, Cols ? "  %8s   " : "[ %8s  ]", S);
  }
  if (Cols)
    O += "              \n";
  else if (Est)
    O += "\n";
  else
    KStringAppendF(O, "[  %8s  ]\n", "TOTAL");
  for (long p = 0; p <= NP; p++) {
    KStringAppendF(O, Cols ? "  %4ld   " : "[ %4ld  ]", P.ProcStep[p]);
    // The matrix is indexed by time first, although the output runs row by row over processors.
    for (long t = 0; t <= NT; t++)
      O += KStatGetGrid(T, &KStat.Grid[t][p], &R, static_cast<int>(P.ProcStep[p]), P.TimeStep[t], Flags);
    if (!Est)
      O += KStatGetGrid(T, &KStat.RTotal[p], &R, 0, 0, Flags);
    O += "\n";
  }
  if (!Est) {
    O += Cols ? "  TOTAL  " : "[ TOTAL ]";
    for (long t = 0; t <= NT; t++)
      O += KStatGetGrid(T, &KStat.CTotal[t], &R, 0, 0, Flags);
  }
  O += "\n";
  __Summary(T, R, O);
  KStringAppendF(O, "%-26s %8d\n\n", "Total Samples:", R.JC);
  return SUCCESS;
}

// Text is appended to Out, while XML replaces its content. The return value is SUCCESS on every
// path, so a caller that wants the tree must test *EP.
int KStatBuildMatrix(int T, std::string *Out, kbitmap_t *Flags, KFormatModeEnum Format, kxml_t **EP)
{
  if (EP != nullptr)
    *EP = nullptr;
  kbitmap_t Local{};
  if (Flags == nullptr)
    Flags = &Local;
  if (Format != kfmXML) {
    if (Out != nullptr)
      __Text(T, *Out, Flags);
    return SUCCESS;
  }
  // Set in the caller's own bitmap when one was passed, where it stays after the return.
  bmset(Flags, kcmForce);
  const kprofcfg_t &P = KStat.P;
  const kust_t &R = KPar[0].S;
  bool Est = (T == kstESTSTARTTIME);
  long NT = std::min<long>(P.TimeStepCount, KMAX_STAT_STEP - 1);
  long NP = std::min<long>(P.ProcStepCount, KMAX_STAT_STEP - 1);
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "matrix") == FAILURE)
    return SUCCESS;
  KXMLSetAttr(E, "InitTime", &KStat.InitTime, kdfLong);
  KXMLSetAttr(E, "Type", (T >= 0 && T < kstLAST) ? KStatType[T] : KStatType[0], kdfString);
  KXMLSetAttr(E, KSchedAttr[ksaName], KSched.Name, kdfString);
  KXMLSetAttr(E, "label", __Title(T), kdfString);
  for (long p = 0; p <= NP; p++) {
    kxml_t *Row = nullptr;
    KXMLAddChild(E, "row", nullptr, &Row);
    KXMLSetAttr(Row, "label", &P.ProcStep[p], kdfLong);
    for (long t = 0; t <= NT; t++) {
      kxml_t *Col = nullptr;
      KXMLAddChild(Row, "col", nullptr, &Col);
      KXMLSetAttr(Col, "label", &P.TimeStep[t], kdfLong);
      KXMLSetAttr(Col, "value",
                  KStatGetGrid(T, &KStat.Grid[t][p], &R, static_cast<int>(P.ProcStep[p]), P.TimeStep[t], Flags),
                  kdfString);
    }
    if (!Est) {
      kxml_t *Col = nullptr;
      KXMLAddChild(Row, "col", nullptr, &Col);
      KXMLSetAttr(Col, "label", "total", kdfString);
      KXMLSetAttr(Col, "value", KStatGetGrid(T, &KStat.RTotal[p], &R, 0, 0, Flags), kdfString);
    }
  }
  if (!Est) {
    kxml_t *Row = nullptr;
    KXMLAddChild(E, "row", nullptr, &Row);
    KXMLSetAttr(Row, "label", "total", kdfString);
    for (long t = 0; t <= NT; t++) {
      kxml_t *Col = nullptr;
      KXMLAddChild(Row, "col", nullptr, &Col);
      KXMLSetAttr(Col, "label", &P.TimeStep[t], kdfLong);
      KXMLSetAttr(Col, "value", KStatGetGrid(T, &KStat.CTotal[t], &R, 0, 0, Flags), kdfString);
    }
    // Only these two averages get a corner cell. It is computed from the overall record, since
    // averages of cells cannot be added up.
    if (T == kstAVGXFACTOR || T == kstAVGQTIME) {
      double V = (R.JC < 1) ? 0.0
                 : (T == kstAVGXFACTOR) ? R.XFactor / R.JC
                                        : static_cast<double>(R.TotalQTS) / R.JC / 3600.0;
      char B[64];
      snprintf(B, sizeof(B), "%.2f", V);
      kxml_t *Col = nullptr;
      KXMLAddChild(Row, "col", nullptr, &Col);
      KXMLSetAttr(Col, "label", "total", kdfString);
      KXMLSetAttr(Col, "value", B, kdfString);
    }
  }
  KXMLSetAttr(E, "Samples", &R.JC, kdfInt);
  if (Out != nullptr) {
    std::string X;
    KXMLToKString(E, X, nullptr, TRUE, FALSE);
    *Out = bmisset(Flags, KSTAT_CM_PEER) ? "<Data>" + X + "</Data>" : X;
  }
  // With EP the tree passes to the caller, who must destroy it; otherwise it is freed here, after
  // the text has been made.
  if (EP != nullptr)
    *EP = E;
  else
    KXMLDestroyE(&E);
  return SUCCESS;
}
