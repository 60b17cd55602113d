// QoS attributes as text and the QoS status display.
#include "KQOSCfg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "KClass.h"
#include "KCred.h"
#include "KCredCP.h"
#include "KCredFields.h"
#include "KCredConst.h"
#include "KCredShow.h"
#include "KMB.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The format attribute makes the compiler check the arguments against Fmt, which a variadic
// function would otherwise not get.
void __QSAppend(std::string *B, const char *Fmt, ...) __attribute__((format(printf, 2, 3)));
void __QSAppend(std::string *B, const char *Fmt, ...)
{
  // One call adds at most KMAX_BUFFER - 1 characters; vsnprintf cuts longer text and still
  // terminates it.
  char Line[KMAX_BUFFER];
  va_list Args;
  va_start(Args, Fmt);
  vsnprintf(Line, sizeof(Line), Fmt, Args);
  va_end(Args);
  *B += Line;
}

std::string __QSFormat(const char *Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string __QSFormat(const char *Fmt, ...)
{
  // Meant for short values: the result is cut at KMAX_LINE - 1 characters.
  char Line[KMAX_LINE];
  va_list Args;
  va_start(Args, Fmt);
  vsnprintf(Line, sizeof(Line), Fmt, Args);
  va_end(Args);
  return Line;
}

// The idle processor-seconds of Q over all partitions; 0 without an idle policy record.
long __QSBacklog(const kqos_t *Q)
{
  return (Q->L.IdlePolicy != nullptr) ? Q->L.IdlePolicy->Usage[kptMaxPS][0] : 0;
}

// The backlog divided by the processors of the global partition; 0 when either is missing.
double __QSCompletionTime(const kqos_t *Q)
{
  const long Procs = KPar[0].CRes.Procs;
  const long Backlog = __QSBacklog(Q);
  // Gives seconds: 7200 idle processor-seconds on 4 processors make 1800. Testing Procs first also
  // prevents a division by zero.
  return (Procs > 0 && Backlog > 0) ? (double)Backlog / (double)Procs : 0.0;
}

// The list-type mark of an access list.
const char *__QSMark(int Type)
{
  // A list of any other type gets no mark, so its name stands alone.
  return (Type == kalAND) ? "&" : (Type == kalOnly) ? "^" : "";
}

// "name[mark],..." of the users, groups or accounts of HT whose QoS list holds Q.
std::string __QSCredNames(khash_t *HT, const kqos_t *Q)
{
  std::string Out;
  // A table not yet set up counts as empty, and the caller then leaves out the whole line.
  if (KUHTIsInitialized(HT) == FALSE)
    return Out;
  khashiter_t It;
  KUHTIterInit(&It);
  void *V = nullptr;
  while (KUHTIterate(HT, nullptr, &V, nullptr, &It) == SUCCESS) {
    // The table stores untyped pointers, so HT must be one whose values are kgcred_t. Classes are
    // another type held in an array, which is why __QSClassNames does the same work separately.
    const kgcred_t *C = static_cast<const kgcred_t *>(V);
    if (C == nullptr || bmisset(&C->F.QAL, Q->Index) == FALSE)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += std::string(C->Name) + __QSMark(C->F.QALType);
  }
  return Out;
}

std::string __QSClassNames(const kqos_t *Q)
{
  std::string Out;
  // Scans from index 2 and ends at the first empty name. A removed class has '\1' as its name, so
  // it is skipped below without ending the scan.
  for (int I = 2; I < KMAX_CLASS - 1 && KClass[I].Name[0] != '\0'; I++) {
    const kclass_t *C = &KClass[I];
    if (C->Name[0] == '\1' || bmisset(&C->F.QAL, Q->Index) == FALSE)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += std::string(C->Name) + __QSMark(C->F.QALType);
  }
  return Out;
}

// TRUE for the QoS slots a display lists: used, not removed, not "[ALL]", and Name when given.
bool __QSSelected(const kqos_t *Q, const char *Name)
{
  // Empty slots need no test here because the loops in KQOSShow end at the first one.
  if (Q->Name[0] == '\1' || strcmp(Q->Name, "[ALL]") == 0)
    return false;
  return Name == nullptr || Name[0] == '\0' || strcmp(Q->Name, Name) == 0;
}

// The attributes of the text display's attribute lines, in order.
const KQOSAttrEnum __QSShowAttrs[] = {
  kqaFSScalingFactor,    kqaBLPowerThreshold,      kqaQTPowerThreshold,
  kqaXFPowerThreshold,   kqaBLPreemptThreshold,    kqaQTPreemptThreshold,
  kqaXFPreemptThreshold, kqaBLACLThreshold,        kqaQTACLThreshold,
  kqaXFACLThreshold,     kqaBLRsvThreshold,        kqaQTRsvThreshold,
  kqaXFRsvThreshold,     kqaBLTriggerThreshold,    kqaQTTriggerThreshold,
  kqaXFTriggerThreshold, kqaGreenBacklogThreshold, kqaGreenQTThreshold,
  kqaGreenXFactorThreshold, kqaOnDemand,           kqaPreemptMaxTime,
  kqaPreemptMinTime,     kqaBacklog,               kqaDynAttrs,
  kqaRsvTimeDepth};

// Appends the block of one QoS: a fixed-column row, then indented lines for whatever is set, then
// the performance line when Verbose. Optional lines depend on the text helpers leaving their
// output empty for unset values.
void __QSShowOne(std::string *B, kqos_t *Q, bool Verbose)
{
  std::string Flags;
  KQOSFlagsToString(Q, &Flags, 1);
  const std::string JobFlags = KCredJobFlagsToString(&Q->F.JobFlags, nullptr);
  char Limits[KMAX_LINE];
  kcredl_t *L = &Q->L;
  KCredShowAttrs(L, &L->ActivePolicy, L->IdlePolicy, L->OverrideActivePolicy,
                 L->OverrideIdlePolicy, L->OverrideJobPolicy, L->RsvPolicy, L->RsvActivePolicy,
                 &Q->F, 0, false, true, Limits);
  // Unlike __QSMark this gives a blank for an unmarked list, since the mark fills a column of its
  // own.
  const char Mark = (Q->F.QALType == kalAND) ? '&' : (Q->F.QALType == kalOnly) ? '^' : ' ';
  // The widths match the heading printed by KQOSShow and must change together with it. Empty texts
  // become "-" so that the columns keep their places, and an unset priority prints as 0.
  __QSAppend(B, "%-20s%c %8ld %8ld %8ld %8ld %8.2f %10s %12s %s\n", Q->Name, Mark,
             (Q->F.CredPriority == KCRED_PRIO_UNSET) ? 0L : Q->F.CredPriority, Q->QTSWeight,
             Q->QTTarget, Q->XFSWeight, Q->XFTarget, Flags.empty() ? "-" : Flags.c_str(),
             JobFlags.empty() ? "-" : JobFlags.c_str(), (Limits[0] != '\0') ? Limits : "-");
  if (Q->FSCWeight != 0)
    __QSAppend(B, "  FSWeight=%ld\n", Q->FSCWeight);
  // KQOSAToString succeeds with empty text for an unset attribute, so both the result and the text
  // are tested. KQOSAttr is indexed by the enum value to get the printed key.
  for (KQOSAttrEnum A : __QSShowAttrs) {
    std::string V;
    if (KQOSAToString(Q, A, &V) == SUCCESS && !V.empty())
      __QSAppend(B, "  %s=%s\n", KQOSAttr[A], V.c_str());
  }
  // Usage and caps are shown in pairs, and only when dynamic nodes are enabled. Each value is
  // tested by itself, so a cap can appear without its usage.
  if (bmisset(&KSched.Flags, kschedfEnableDynamicNodes) == TRUE) {
    const struct {
      const char *Name;
      double V;
    } Elastic[] = {
      {"DailyElasticProcSeconds", Q->Stat.DailyElasticProcSeconds},
      {"DailyElasticProcSecondsMAX", Q->MaxDailyElasticProcSeconds},
      {"MonthlyElasticProcSeconds", Q->Stat.MonthlyElasticProcSeconds},
      {"MonthlyElasticProcSecondsMAX", Q->MaxMonthlyElasticProcSeconds},
      {"QuarterlyElasticProcSeconds", Q->Stat.QuarterlyElasticProcSeconds},
      {"QuarterlyElasticProcSecondsMAX", Q->MaxQuarterlyElasticProcSeconds},
      {"YearlyElasticProcSeconds", Q->Stat.YearlyElasticProcSeconds},
      {"YearlyElasticProcSecondsMAX", Q->MaxYearlyElasticProcSeconds},
    };
    for (const auto &E : Elastic)
      if (E.V > 0)
        __QSAppend(B, "  %s=%.2f\n", E.Name, E.V);
  }
  for (KCredAttrEnum A : {kcaPList, kcaHold}) {
    std::string V;
    if (KCredAToString(Q, kxoQOS, A, &V, kfmNONE, nullptr, nullptr) == SUCCESS && !V.empty())
      __QSAppend(B, "  %s=%s\n", KCredAttr[A], V.c_str());
  }
  if (Q->F.ReqRsv != nullptr)
    __QSAppend(B, "  NOTE:  qos %s is tied to rsv '%s'\n", Q->Name, Q->F.ReqRsv);
  // The format comes from this table, so the compiler cannot check it at the call below: each
  // entry must hold exactly one %s.
  const struct {
    const char *Fmt;
    std::string Names;
  } Members[] = {
    {"  Users:    %s\n", __QSCredNames(&KUserHT, Q)},
    {"  Groups:   %s\n", __QSCredNames(&KGroupHT, Q)},
    {"  Accounts: %s\n", __QSCredNames(&KAcctHT, Q)},
    {"  Classes: %s\n", __QSClassNames(Q)},
  };
  for (const auto &M : Members)
    if (!M.Names.empty())
      __QSAppend(B, M.Fmt, M.Names.c_str());
  if (Q->Variables != nullptr && Q->Variables->Name != nullptr)
    __QSAppend(B, "  VARIABLE=%s\n\n", Q->Variables->Name);
  if (Q->MB != nullptr) {
    // The buffer is filled as a C string and appended through c_str(), which stops at the
    // terminator and leaves out the unused zero bytes.
    std::string Msg(KMAX_BUFFER, '\0');
    KMBPrintMessages(Q->MB, kfmNONE, FALSE, -1, Msg.data(), KMAX_BUFFER);
    *B += Msg.c_str();
  }
  // Backlog and completion time are worked out at the moment of display, while the two maxima are
  // read from the statistics of Q.
  if (Verbose) {
    char QT[KMAX_NAME];
    KULToTString(static_cast<long>(Q->Stat.MaxQTS), QT);
    __QSAppend(B,
               "Performance: MaxQT: %s  MaxXF: %.2f  Backlog: %.2f proc-seconds  "
               "CompletionTime: %.2f\n",
               QT, Q->Stat.MaxXFactor, (double)__QSBacklog(Q), __QSCompletionTime(Q));
  }
}

} // namespace

// Gives the text of one attribute. An unset value, usually 0, returns SUCCESS with empty text;
// FAILURE means a null argument or a key that has no text here. *Out is cleared first, so it never
// keeps earlier content.
int KQOSAToString(const kqos_t *Q, KQOSAttrEnum A, std::string *Out)
{
  if (Out != nullptr)
    Out->clear();
  if (Q == nullptr || Out == nullptr)
    return FAILURE;
  std::string &S = *Out;
  // Leaves the text empty for zero and negative values. "%f" prints six decimals, so 7200 becomes
  // "7200.000000".
  auto Pos = [&S](double V, const char *Fmt) {
    if (V > 0)
      S = __QSFormat(Fmt, V);
  };
  // Formats a time and strips leading blanks, which would otherwise stand between "=" and the
  // value. Text made only of blanks ends up empty.
  auto Duration = [&S](long V) {
    if (V == 0)
      return;
    char Buf[KMAX_NAME];
    KULToTString(V, Buf);
    S = Buf;
    const size_t First = S.find_first_not_of(' ');
    S.erase(0, (First == std::string::npos) ? S.size() : First);
  };
  switch (A) {
  case kqaDynAttrs:
    bmtostring(&Q->DynAttrs, KQOSDynAttr, S, ",", "");
    break;
  case kqaMaxDailyElasticProcSeconds: Pos(Q->MaxDailyElasticProcSeconds, "%f"); break;
  case kqaMaxMonthlyElasticProcSeconds: Pos(Q->MaxMonthlyElasticProcSeconds, "%f"); break;
  case kqaMaxQuarterlyElasticProcSeconds: Pos(Q->MaxQuarterlyElasticProcSeconds, "%f"); break;
  case kqaMaxYearlyElasticProcSeconds: Pos(Q->MaxYearlyElasticProcSeconds, "%f"); break;
  case kqaPreemptMaxTime: Duration(Q->PreemptMaxTime); break;
  case kqaPreemptMinTime: Duration(Q->PreemptMinTime); break;
  case kqaXFWeight:
    if (Q->XFSWeight != 0)
      S = std::to_string(Q->XFSWeight);
    break;
  case kqaQTWeight:
    if (Q->QTSWeight != 0)
      S = std::to_string(Q->QTSWeight);
    break;
  case kqaXFTarget: Pos(Q->XFTarget, "%f"); break;
  case kqaQTTarget:
    if (Q->QTTarget > 0)
      S = std::to_string(Q->QTTarget);
    break;
  // Mode 0 separates the flags with blanks, whereas the display row asks for commas so that the
  // flags stay in one column.
  case kqaFlags: KQOSFlagsToString(Q, &S, 0); break;
  // Tested against 0 instead of going through Pos, so a negative factor is shown too.
  case kqaFSScalingFactor:
    if (Q->FSScalingFactor != 0)
      S = __QSFormat("%f", Q->FSScalingFactor);
    break;
  case kqaBLPreemptThreshold: Pos(Q->BLPreemptThreshold, "%f"); break;
  case kqaBLRsvThreshold: Pos(Q->BLRsvThreshold, "%f"); break;
  case kqaBLACLThreshold: Pos(Q->BLACLThreshold, "%f"); break;
  case kqaBLPowerThreshold: Pos(Q->BLPowerThreshold, "%f"); break;
  case kqaBLTriggerThreshold: Pos(Q->BLTriggerThreshold, "%f"); break;
  case kqaXFPreemptThreshold: Pos(Q->XFPreemptThreshold, "%f"); break;
  case kqaXFRsvThreshold: Pos(Q->XFRsvThreshold, "%f"); break;
  case kqaXFACLThreshold: Pos(Q->XFACLThreshold, "%f"); break;
  case kqaXFPowerThreshold: Pos(Q->XFPowerThreshold, "%f"); break;
  case kqaXFTriggerThreshold: Pos(Q->XFTriggerThreshold, "%f"); break;
  // These times come out as plain numbers, not in the clock form that Duration gives the
  // preemption times.
  case kqaQTPreemptThreshold:
  case kqaQTRsvThreshold:
  case kqaQTACLThreshold:
  case kqaQTPowerThreshold:
  case kqaQTTriggerThreshold: {
    const long V = (A == kqaQTPreemptThreshold) ? Q->QTPreemptThreshold
                   : (A == kqaQTRsvThreshold)   ? Q->QTRsvThreshold
                   : (A == kqaQTACLThreshold)   ? Q->QTACLThreshold
                   : (A == kqaQTPowerThreshold) ? Q->QTPowerThreshold
                                                : Q->QTTriggerThreshold;
    if (V > 0)
      S = std::to_string(V);
    break;
  }
  case kqaRsvTimeDepth:
    if (Q->RsvTimeDepth != 0)
      S = std::to_string(Q->RsvTimeDepth);
    break;
  case kqaBacklog:
    if (__QSBacklog(Q) > 0)
      S = std::to_string(__QSBacklog(Q));
    break;
  case kqaOnDemand:
    // FALSE gives no text, so the display lists the key only for an on-demand QoS.
    if (Q->OnDemand != 0)
      S = "TRUE";
    break;
  case kqaGreenBacklogThreshold:
    if (Q->GreenBacklogThreshold != 0)
      S = __QSFormat("%.2f", Q->GreenBacklogThreshold);
    break;
  case kqaGreenXFactorThreshold:
    if (Q->GreenXFactorThreshold != 0)
      S = __QSFormat("%.2f", Q->GreenXFactorThreshold);
    break;
  case kqaGreenQTThreshold:
    if (Q->GreenQTThreshold != 0)
      S = std::to_string(Q->GreenQTThreshold);
    break;
  // The one numeric key that gives text even without a value: with no backlog it is "0.00".
  case kqaBacklogCompletionTime: S = __QSFormat("%.2f", __QSCompletionTime(Q)); break;
  default: return FAILURE;
  }
  return SUCCESS;
}

// Appends the display of all listed QoS, or of the one called Name, to *Out. The XML form returns
// early and has neither heading nor verbose part; the text form prints the system settings, the
// column heading and then one block per QoS. A Name that matches nothing still succeeds.
int KQOSShow(const char *, const char *Name, std::string *Out, const kbitmap_t *DFlags,
             KFormatModeEnum DFormat)
{
  if (Out == nullptr)
    return FAILURE;
  if (DFormat == kfmXML) {
    kxml_t *Data = nullptr;
    if (KXMLCreateE(&Data, "Data") == FAILURE)
      return FAILURE;
    // The first empty name ends the used part of the table. Removed slots keep a '\1' name, so
    // they do not hide the entries after them.
    for (int I = 0; I < KMAX_QOS && KQOS[I].Name[0] != '\0'; I++) {
      kxml_t *E = nullptr;
      if (__QSSelected(&KQOS[I], Name) &&
          KCOToXML(&KQOS[I], kxoQOS, &E, nullptr, nullptr, TRUE, nullptr, nullptr) == SUCCESS)
        KXMLAddE(Data, E);
    }
    // Converted into a string of its own and then appended, so whatever the caller already had in
    // *Out is kept.
    std::string Text;
    KXMLToKString(Data, Text, nullptr, TRUE, FALSE);
    *Out += Text;
    KXMLDestroyE(&Data);
    return SUCCESS;
  }
  *Out += "QOS Status\n\n";
  char QAL[KMAX_LINE];
  // An empty list and one printed as "[NONE]" both show as "---".
  KQOSBMToString(&KPar[0].F.QAL, QAL);
  const std::string JobFlags = KCredJobFlagsToString(&KPar[0].F.JobFlags, nullptr);
  __QSAppend(Out, "System QOS Settings:  QList: %s (Def: %s)  Flags: %s\n\n",
             (QAL[0] != '\0' && strcmp(QAL, "[NONE]") != 0) ? QAL : "---",
             (KPar[0].F.QDef[0] != nullptr) ? KPar[0].F.QDef[0]->Name : "---",
             JobFlags.empty() ? "-" : JobFlags.c_str());
  // Uses the column widths of the row in __QSShowOne, with '*' standing over the list-type mark.
  __QSAppend(Out, "%-20s%c %8s %8s %8s %8s %8s %10s %12s %s\n\n", "Name", '*', "Priority",
             "QTWeight", "QTTarget", "XFWeight", "XFTarget", "QFlags", "JobFlags", "Limits");
  // DFlags may be null, which means the short form.
  const bool Verbose = (DFlags != nullptr && bmisset(DFlags, kcmVerbose) == TRUE);
  for (int I = 0; I < KMAX_QOS && KQOS[I].Name[0] != '\0'; I++)
    if (__QSSelected(&KQOS[I], Name))
      __QSShowOne(Out, &KQOS[I], Verbose);
  return SUCCESS;
}
