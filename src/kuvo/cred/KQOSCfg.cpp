// QoS-specific configuration keys and the QoS flags.
#include "KQOSCfg.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "KCredGen.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUTime.h"
#include "KUTimer.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Brackets and bars end a word just as blanks and commas do, so "[A,B]" and "A|B" both give A and
// B. The colon is the one delimiter with a meaning of its own: KQOSFlagsFromString checks for it
// to tell a reservation name from the next flag.
const char *const __FlagDelims = " \t\n,:;|[]";

// Sets both limits of Kind in the all-partitions column of *P (when it exists) to -1.
void __Lift(kpu_t *P, int Kind)
{
  if (P == nullptr)
    return;
  // Column 0 is the only one changed; limits held in other columns keep their values.
  P->SLimit[Kind][0] = -1;
  P->HLimit[Kind][0] = -1;
}

// Parses the whole of V as a finite number. *Out is written on success alone, so callers can pass
// the address of a live field and keep its old value when the text is bad.
bool __Double(const char *V, double *Out)
{
  char *End = nullptr;
  const double D = strtod(V, &End);
  // End == V catches empty or non-numeric text, a leftover character catches input such as "1.5x",
  // and isfinite rejects "inf", "nan" and numbers too large for a double, which strtod returns as
  // infinity.
  if (End == V || *End != '\0' || !std::isfinite(D))
    return false;
  *Out = D;
  return true;
}

// Integer counterpart of __Double, with the same rule that *Out stays untouched on failure. Min
// and Max are long values, so a number inside them fits the cast below.
bool __Long(const char *V, int Base, long Min, long Max, long *Out)
{
  int64_t N = 0;
  if (KUParseInt64(V, Base, Min, Max, &N, nullptr, nullptr) != kunOK)
    return false;
  *Out = static_cast<long>(N);
  return true;
}

// Replaces the first entries of a reservation list with the comma-separated names of V.
void __RsvList(char **List, const char *V)
{
  // strtok_r writes terminators into its input, so it works on a copy. It also skips empty names:
  // "a,,b" fills entries 0 and 1. Names beyond KMAX_QOSRSV are dropped.
  std::string Copy(V);
  char *Save = nullptr;
  int I = 0;
  for (char *T = strtok_r(Copy.data(), ",", &Save); T != nullptr && I < KMAX_QOSRSV;
       T = strtok_r(nullptr, ",", &Save))
    KUStrDup(&List[I++], T);
}

// The QoS field of a floating-point key of KQOSSetAttr; null for other keys.
double *__DoubleField(kqos_t *Q, KQOSAttrEnum A)
{
  // Returning the address lets KQOSSetAttr parse and store all these keys in one place. A new
  // floating-point key that needs no special handling only needs a case here.
  switch (A) {
  case kqaFSScalingFactor: return &Q->FSScalingFactor;
  case kqaBLPreemptThreshold: return &Q->BLPreemptThreshold;
  case kqaBLRsvThreshold: return &Q->BLRsvThreshold;
  case kqaBLPowerThreshold: return &Q->BLPowerThreshold;
  case kqaBLTriggerThreshold: return &Q->BLTriggerThreshold;
  case kqaXFPreemptThreshold: return &Q->XFPreemptThreshold;
  case kqaXFRsvThreshold: return &Q->XFRsvThreshold;
  case kqaXFPowerThreshold: return &Q->XFPowerThreshold;
  case kqaXFTriggerThreshold: return &Q->XFTriggerThreshold;
  case kqaGreenBacklogThreshold: return &Q->GreenBacklogThreshold;
  case kqaGreenXFactorThreshold: return &Q->GreenXFactorThreshold;
  default: return nullptr;
  }
}

// The QoS field of a queue-time threshold; null for other keys.
long *__DurationField(kqos_t *Q, KQOSAttrEnum A)
{
  // Kept apart from __DoubleField because these fields are long and their text is read as a time,
  // not as a plain number.
  switch (A) {
  case kqaQTPreemptThreshold: return &Q->QTPreemptThreshold;
  case kqaQTRsvThreshold: return &Q->QTRsvThreshold;
  case kqaQTPowerThreshold: return &Q->QTPowerThreshold;
  case kqaQTTriggerThreshold: return &Q->QTTriggerThreshold;
  default: return nullptr;
  }
}

} // namespace

// One table serves both directions: KQOSProcessConfig reads names into DynAttrs with it and
// KQOSAToString writes them back, so a changed order must suit both. The null entry ends the list.
const char *KQOSDynAttr[] = {"[NONE]", "account", "nodeaccesspolicy", "nodecount", "preempt",
                             "priority", "qos", "queue", "taskcount", "wclimit", "var",
                             nullptr};

// Fills Q->Preemptees from the start with the QoS named in Text, creating those that do not exist
// yet, so a list may name a QoS that is configured later. Entries stored before a failure stay in
// place.
int KQOSPreempteesFromString(kqos_t *Q, const char *Text)
{
  if (Q == nullptr || Text == nullptr) {
    KAssert(0, (Q == nullptr) ? "Unexpected NULL QOS parsing PREEMPTEES"
                              : "Unexpected NULL QosString parsing PREEMPTEES",
            __func__, __LINE__);
    return FAILURE;
  }
  std::string Copy(Text);
  char *Save = nullptr;
  int I = 0;
  for (char *T = strtok_r(Copy.data(), ",", &Save); T != nullptr;
       T = strtok_r(nullptr, ",", &Save), I++) {
    // The test comes before the lookup, so a name beyond the limit does not create a QoS. A list
    // of exactly KMAX_QOS_PREEMPTEES names still succeeds.
    if (I >= KMAX_QOS_PREEMPTEES) {
      KLOG(7, fSTRUCT, klTRACE1, "Default QOS Order table overflow.\n");
      return FAILURE;
    }
    kqos_t *P = nullptr;
    if (KQOSFind(T, &P) == FAILURE) {
      if (KQOSAdd(T, &P) == FAILURE || P == nullptr) {
        KLOG(3, fSTRUCT, klALERT, "cannot add QOS '%s'\n", T);
        return FAILURE;
      }
      KLOG(5, fSTRUCT, klTRACE1, "QOS '%s' added\n", T);
    }
    Q->Preemptees[I] = P;
    // The list is ended again after each stored entry, so it is null-terminated even when a later
    // name fails. With a full list this writes index KMAX_QOS_PREEMPTEES, so the array needs one
    // slot more than the limit.
    Q->Preemptees[I + 1] = nullptr;
  }
  return SUCCESS;
}

// Turns the ignore flags of Q into lifted override limits. It only lifts: a flag that is not set
// leaves its limits alone, and override records that do not exist are skipped by __Lift rather
// than created.
int __KQOSSetOverrideLimits(kqos_t *Q)
{
  if (Q == nullptr)
    return FAILURE;
  kcredl_t &L = Q->L;
  const kbitmap_t *F = &Q->Flags;
  if (bmisset(F, kqfignJobPerUser)) {
    __Lift(L.OverrideJobPolicy, kptMaxJob);
    __Lift(L.OverrideActivePolicy, kptMaxJob);
  }
  if (bmisset(F, kqfignJobQueuedPerUser))
    __Lift(L.OverrideIdlePolicy, kptMaxJob);
  // Processor, node and processor-second limits are lifted in both the job and the active
  // override; the idle override is touched only by the queued-job flag above.
  for (kpu_t *P : {L.OverrideJobPolicy, L.OverrideActivePolicy}) {
    if (bmisset(F, kqfignMaxPE))
      __Lift(P, kptMaxPE);
    if (bmisset(F, kqfignMaxProc)) {
      __Lift(P, kptMaxNode);
      __Lift(P, kptMaxProc);
    }
    if (bmisset(F, kqfignMaxPS))
      __Lift(P, kptMaxPS);
  }
  return SUCCESS;
}

// Adds the flags named in Text to Q->Flags without clearing those already set; KQOSProcessConfig
// does the clearing when a line must replace them. The text is first split into words, then each
// word is matched without regard to case, and last the override limits are brought in line.
int KQOSFlagsFromString(kqos_t *Q, const char *Text)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (Q == nullptr || Text == nullptr)
    return FAILURE;
  // Words with the delimiter that ended each: "USERESERVED:name" takes the next word.
  std::vector<std::pair<std::string, char>> Words;
  // Empty stretches between delimiters give no word. "A:B, C" yields A with ':', B with ',' and C
  // with the terminating '\0'; the blank after the comma adds nothing.
  for (const char *P = Text; *P != '\0';) {
    const size_t N = strcspn(P, __FlagDelims);
    if (N > 0)
      Words.emplace_back(std::string(P, N), P[N]);
    P += N;
    if (*P != '\0')
      P++;
  }
  for (size_t I = 0; I < Words.size(); I++) {
    int F = -1;
    // The search starts at 1, so a word equal to entry 0 of the table counts as unknown.
    for (int K = 1; K < kqfLAST; K++)
      if (strcasecmp(Words[I].first.c_str(), KQOSFlags[K]) == 0) {
        F = K;
        break;
      }
    switch (F) {
    case -1:
      break; // an unknown word names no flag
    // The three group words set only their member flags, not a bit of their own, so
    // KQOSFlagsToString later lists the members instead of the group word.
    case kqfignUser:
      for (int K : {kqfignJobPerUser, kqfignJobQueuedPerUser, kqfignProcPerUser})
        bmset(&Q->Flags, K);
      break;
    case kqfignSystem:
      for (int K : {kqfignMaxProc, kqfignMaxTime, kqfignMaxPS})
        bmset(&Q->Flags, K);
      break;
    case kqfignAll:
      for (int K : {kqfignJobPerUser, kqfignJobQueuedPerUser, kqfignMaxPE, kqfignMaxProc,
                    kqfignMaxTime, kqfignMaxPS})
        bmset(&Q->Flags, K);
      break;
    case kqfignJobPerUser:
      bmset(&Q->Flags, F);
      __Lift(Q->L.OverrideActivePolicy, kptMaxJob);
      break;
    case kqfignProcPerUser:
      bmset(&Q->Flags, F);
      __Lift(Q->L.OverrideActivePolicy, kptMaxProc);
      break;
    case kqfUseReservation:
      bmset(&Q->Flags, F);
      // Only a colon directly after the flag introduces a name. With "USERESERVED,X" the word X is
      // looked up as a flag of its own.
      if (Words[I].second == ':' && I + 1 < Words.size()) {
        KUStrDup(&Q->F.ReqRsv, Words[I + 1].first.c_str());
        bmset(&Q->F.JobFlags, kjfAdvRsv);
        // Steps over the reservation name so that it is not matched against the flag table as
        // well.
        I++;
      }
      break;
    default:
      // The scheduler's provisioning and co-allocation switches read these flags where
      // they are used.
      bmset(&Q->Flags, F);
      break;
    }
  }
  // Runs after the loop and reads the complete flag set, so group words and flags from earlier
  // calls take effect too. The log entry below likewise shows the full set, not just the words of
  // Text.
  __KQOSSetOverrideLimits(Q);
  std::string List;
  KQOSFlagsToString(Q, &List, 1);
  KLOGEVENT(KWM_PARAMETER_SET_TO_VALUE_INFO, "QOS flags", List.c_str());
  return SUCCESS;
}

// Writes the set flags in table order, separated by commas when Mode is not 0 and by blanks
// otherwise. *Out is emptied before Q is checked, so it holds no old text after a failure.
int KQOSFlagsToString(const kqos_t *Q, std::string *Out, int Mode)
{
  if (Out == nullptr)
    return FAILURE;
  Out->clear();
  if (Q == nullptr)
    return FAILURE;
  const char *Sep = (Mode != 0) ? "," : " ";
  for (int K = 1; K < kqfLAST; K++) {
    if (K == kqfUseReservation || bmisset(&Q->Flags, K) == FALSE)
      continue;
    if (!Out->empty())
      *Out += Sep;
    *Out += KQOSFlags[K];
  }
  // The reservation flag was left out of the loop because its name must follow it after a colon,
  // the form KQOSFlagsFromString reads back.
  if (bmisset(&Q->Flags, kqfUseReservation) == TRUE) {
    if (!Out->empty())
      *Out += Sep;
    *Out += KQOSFlags[kqfUseReservation];
    if (Q->F.ReqRsv != nullptr && Q->F.ReqRsv[0] != '\0') {
      *Out += ":";
      *Out += Q->F.ReqRsv;
    }
  }
  return SUCCESS;
}

// Sets one attribute from text. Numbers are parsed into D or N first, so a bad number returns
// FAILURE with the field unchanged. Keys without a case of their own fall through to the two field
// lookups at the end, and a key found in neither is a FAILURE.
int KQOSSetAttr(kqos_t *Q, KQOSAttrEnum A, const char *V)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (Q == nullptr || V == nullptr)
    return FAILURE;
  double D = 0;
  long N = 0;
  switch (A) {
  case kqaMaxDailyElasticProcHours:
  case kqaMaxMonthlyElasticProcHours:
  case kqaMaxQuarterlyElasticProcHours:
  case kqaMaxYearlyElasticProcHours:
  case kqaMaxDailyElasticProcSeconds:
  case kqaMaxMonthlyElasticProcSeconds:
  case kqaMaxQuarterlyElasticProcSeconds:
  case kqaMaxYearlyElasticProcSeconds: {
    if (!__Double(V, &D))
      return FAILURE;
    // Relies on the enum order: the four hour keys come before the four second keys, each group
    // running daily, monthly, quarterly, yearly. The monthly key of either group gives Period 1.
    // Caps are stored in seconds, so 2 hours become 7200.
    const bool Hours = (A <= kqaMaxYearlyElasticProcHours);
    const int Period = Hours ? A - kqaMaxDailyElasticProcHours : A - kqaMaxDailyElasticProcSeconds;
    double *Caps[] = {&Q->MaxDailyElasticProcSeconds, &Q->MaxMonthlyElasticProcSeconds,
                      &Q->MaxQuarterlyElasticProcSeconds, &Q->MaxYearlyElasticProcSeconds};
    *Caps[Period] = Hours ? D * 3600.0 : D;
    return SUCCESS;
  }
  case kqaFlags:
    return KQOSFlagsFromString(Q, V);
  case kqaBLACLThreshold:
    if (!__Double(V, &D))
      return FAILURE;
    Q->BLACLThreshold = D;
    return SUCCESS;
  case kqaQTACLThreshold:
    Q->QTACLThreshold = KUTimeFromString(V);
    return SUCCESS;
  case kqaXFACLThreshold:
    if (!__Double(V, &D))
      return FAILURE;
    Q->XFACLThreshold = D;
    return SUCCESS;
  case kqaExemptLimit: {
    static const char *Kinds[] = {"[NONE]", "MAXJOB", "MAXNODE", "MAXPE", "MAXPROC", "MAXPS",
                                  "MAXWC", "MAXMEM", "MAXGRES", "MAXARRAYJOB", nullptr};
    kbitmap_t BM;
    bmfromstring(V, Kinds, &BM, ",[] \t\n");
    Q->ExemptFromLimits = BM;
    return SUCCESS;
  }
  case kqaSystemPrio:
    // A system priority above 1000 is refused; the value stays as it was.
    if (!__Long(V, 10, LONG_MIN, 1000, &N))
      return FAILURE;
    Q->SystemJobPriority = N;
    return SUCCESS;
  case kqaPreemptMaxTime:
    Q->PreemptMaxTime = KUTimeFromString(V);
    return SUCCESS;
  case kqaPreemptMinTime:
    Q->PreemptMinTime = KUTimeFromString(V);
    return SUCCESS;
  case kqaPreemptPolicy:
    Q->PreemptPolicy = KUGetIndex(V, KPreemptPolicy, FALSE, kppNONE);
    return SUCCESS;
  case kqaProcWeight:
    if (!__Long(V, 0, LONG_MIN, LONG_MAX, &N))
      return FAILURE;
    Q->SProcWeight = N;
    return SUCCESS;
  case kqaOnDemand:
    Q->OnDemand = KUBoolFromString(V, FALSE);
    return SUCCESS;
  case kqaGreenQTThreshold:
    if (!__Long(V, 10, LONG_MIN, LONG_MAX, &N))
      return FAILURE;
    Q->GreenQTThreshold = N;
    return SUCCESS;
  default:
    break;
  }
  // The floating-point keys and the queue-time thresholds (durations).
  if (double *DP = __DoubleField(Q, A)) {
    // Parsing into D keeps the threshold as it was when the text is not a number.
    if (!__Double(V, &D))
      return FAILURE;
    *DP = D;
    return SUCCESS;
  }
  if (long *LP = __DurationField(Q, A)) {
    *LP = KUTimeFromString(V);
    return SUCCESS;
  }
  return FAILURE;
}

// Applies a line of blank-separated key and value tokens. Keys that need clearing, list handling
// or a field of their own are dealt with here, and the rest go to KQOSSetAttr. Since blanks split
// the tokens, a value cannot contain one.
int KQOSProcessConfig(kqos_t *Q, const char *Value, kbool_t IsPar)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  (void)IsPar; // no QoS-specific key is restricted per partition
  if (Q == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  bool Applied = false;
  bool Unknown = false;
  std::string Copy(Value);
  std::vector<char> Val(KMAX_LINE);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, " \t\n", &Save)) {
    int A = 0;
    int Op = 0;
    if (KUGetPair(Tok, KQOSAttr, &A, nullptr, TRUE, &Op, Val.data(), KMAX_LINE) == FAILURE ||
        A <= kqaNONE || A >= kqaLAST) {
      // An unknown key is recorded on the QoS itself and in the log, then the loop goes on, so one
      // misspelt key does not stop the others from being applied.
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "unknown attribute '%.128s' specified", Tok);
      kmb_t *M = nullptr;
      if (KMBAdd(&Q->MB, Msg, nullptr, kmbtOther, 0, -1, &M) == SUCCESS && M != nullptr)
        M->Priority = -1;
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, "QOS", Q->Name);
      Unknown = true;
      continue;
    }
    const char *V = Val.data();
    switch (A) {
    // These keys end the call at once: tokens before them stay applied and tokens after them are
    // not read.
    case kqaPriority:
    case kqaMaxJob:
    case kqaMaxProc:
    case kqaMaxNode:
    case kqaBacklog:
    case kqaBacklogCompletionTime:
      return FAILURE;
    case kqaXFWeight:
    case kqaQTWeight: {
      long N = 0;
      // The continue here and in the cases below acts on the token loop, not the switch, so a
      // rejected value skips Applied = true.
      if (!__Long(V, (A == kqaXFWeight) ? 0 : 10, LONG_MIN, LONG_MAX, &N))
        continue;
      (A == kqaXFWeight ? Q->XFSWeight : Q->QTSWeight) = N;
      break;
    }
    case kqaXFTarget:
      if (!__Double(V, &Q->XFTarget))
        continue;
      break;
    case kqaQTTarget:
      Q->QTTarget = KUTimeFromString(V);
      break;
    case kqaFlags:
      // Before the first iteration lines add to each other; a reconfiguration replaces.
      if (KSched.Iteration >= 0)
        bmclear(&Q->Flags);
      // The result needs no check: the call fails only on a null argument, and both were tested on
      // entry.
      KQOSFlagsFromString(Q, V);
      break;
    case kqaRsvAccessList:
      __RsvList(Q->RsvAccessList, V);
      break;
    case kqaRsvPreemptList:
      __RsvList(Q->RsvPreemptList, V);
      break;
    case kqaRequestGeometry:
      KUStrDup(&Q->RequestGeometry, V);
      break;
    case kqaDynAttrs:
      // Cleared first so that a new list replaces the old one instead of adding to it.
      bmclear(&Q->DynAttrs);
      bmfromstring(V, KQOSDynAttr, &Q->DynAttrs, ",[] \t\n");
      break;
    case kqaFSTarget:
      if (!__Double(V, &Q->F.FSTarget))
        continue;
      break;
    case kqaRsvCreationCost:
      if (!__Double(V, &Q->RsvCreationCost))
        continue;
      break;
    case kqaRsvRlsMinTime:
      if (!__Long(V, 10, LONG_MIN, LONG_MAX, &Q->RsvRlsMinTime))
        continue;
      break;
    case kqaRsvTimeDepth: {
      const long T = KUTimeFromString(V);
      // The field is unsigned, so a negative time must become 0 here; a plain cast would turn it
      // into a huge depth.
      Q->RsvTimeDepth = (T > 0) ? static_cast<unsigned long>(T) : 0;
      break;
    }
    case kqaJobPrioExceptions:
      bmclear(&Q->JobPrioExceptions);
      bmfromstring(V, KJobPrioException, &Q->JobPrioExceptions, ",[] \t\n");
      break;
    case kqaPreemptees:
      if (KQOSPreempteesFromString(Q, V) == FAILURE)
        continue;
      break;
    default:
      if (KQOSSetAttr(Q, static_cast<KQOSAttrEnum>(A), V) == FAILURE)
        continue;
      break;
    }
    Applied = true;
  }
  // Fails only when an unknown key was seen and nothing was applied. An unknown key beside one
  // good key succeeds, and so does a line whose only trouble was a rejected value.
  return (!Applied && Unknown) ? FAILURE : SUCCESS;
}
