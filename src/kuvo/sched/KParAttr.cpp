// Partition attributes: setter, text form and XML.
#include "KParAttr.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KNodeDir.h"
#include "KGMetric.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KParCfg.h"
#include "KStat.h"
#include "KJobDir.h"
#include "KParPolicy.h"
#include "KParTotals.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUResLimit.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KXML.h"
#include "KNPrio.h"
#include "kuvo-const.h"
#include "kuvo-global.h"


// Sets, prints and exchanges partition attributes, each picked by a KParAttrEnum value.
// KParSetAttr reads its input through small readers that take text or a typed number, then writes
// a field, a bit set or one of the partition's per-job templates. KParAToString makes the text
// form and tells by its result whether there is any. KParToXML stores those texts as XML
// attributes, with the messages as a child element, and KParFromXML passes each known attribute
// back to KParSetAttr as text.
const char *KResourceType[] = {"[NONE]", "NODE", "PROC",  "MEM",    "SWAP", "DISK",
                               "AMEM",   "ASWAP", "DPROCS", "GRES", nullptr};
// Printing uses a SuspendRes index directly as an index into this table, so the names must stay in
// enum order.
static_assert(sizeof(KResourceType) / sizeof(KResourceType[0]) == krLAST + 1,
              "KResourceType covers KResourceTypeEnum");


// -- value readers: Format kdfString carries the text itself, other formats a typed value.

static const char *__ParAttrText(void **Value)
{
  // For kdfString the caller passes the characters themselves, cast to void **, and not the
  // address of a string pointer. The cast back must therefore not dereference anything.
  return reinterpret_cast<const char *>(Value);
}

// Format must name the real type of the value, since the pointer is simply cast to it. A format
// not tested here is read as a double, and text without a leading number gives 0.
static double __Double(void **Value, KDataFormatEnum Format)
{
  if (Format == kdfString)
    return strtod(__ParAttrText(Value), nullptr);
  if (Format == kdfInt)
    return *reinterpret_cast<const int *>(Value);
  if (Format == kdfLong)
    return (double)*reinterpret_cast<const long *>(Value);
  return *reinterpret_cast<const double *>(Value);
}

// Unlike __Double, a format not tested here is read as a long. Fractions are cut off: a double of
// 2.9 gives 2, and the text "90x" gives 90.
static long __Long(void **Value, KDataFormatEnum Format)
{
  if (Format == kdfString)
    return strtol(__ParAttrText(Value), nullptr, 10);
  if (Format == kdfInt)
    return *reinterpret_cast<const int *>(Value);
  if (Format == kdfDouble)
    return (long)*reinterpret_cast<const double *>(Value);
  return *reinterpret_cast<const long *>(Value);
}

// An int-sized count into *Out: text as decimal (text that is not a number gives 0, text
// after the number is ignored), or an int, long or double value. false, logged, *Out
// unchanged, for a value outside the int range: a count cut to fit would be another count.
static bool __Int(void **Value, KDataFormatEnum Format, const char *What, int *Out)
{
  // Held in 64 bits so that the range is tested before the value is narrowed to int.
  int64_t V = 0;
  bool Fits = true;
  if (Format == kdfString) {
    const char *Rest = nullptr;
    KUNumEnum Got = KUParseInt64(__ParAttrText(Value), 10, INT_MIN, INT_MAX, &V, &Rest, nullptr);
    Fits = (Got != kunOutOfRange);
    if (Got == kunNotNumber)
      V = 0;
  } else if (Format == kdfInt) {
    V = *reinterpret_cast<const int *>(Value);
  } else if (Format == kdfDouble) {
    double D = *reinterpret_cast<const double *>(Value);
    // NaN and infinity are refused by isfinite. The conversion waits for the test because
    // converting a double that the integer type cannot hold is undefined; 7.9 passes and becomes
    // 7.
    Fits = std::isfinite(D) && D >= (double)INT_MIN && D <= (double)INT_MAX;
    V = Fits ? (int64_t)D : 0;
  } else {
    V = *reinterpret_cast<const long *>(Value);
    // Matters where long is wider than int: with a 32-bit int, 3000000000 is above INT_MAX
    // (2147483647) and is refused.
    Fits = (V >= INT_MIN && V <= INT_MAX);
  }
  if (!Fits) {
    KLOG(1, fCONFIG, klWARNING, "partition attribute %s not set: the value is outside %d to %d\n",
         What, INT_MIN, INT_MAX);
    return false;
  }
  *Out = (int)V;
  return true;
}

// Only text goes through the time parser; a typed value is taken as the duration itself, with a
// double cut to a whole number.
static long __Duration(void **Value, KDataFormatEnum Format)
{
  return (Format == kdfString) ? KUTimeFromString(__ParAttrText(Value)) : __Long(Value, Format);
}

// A typed value passes through __Long first, so a double of 0.5 is cut to 0 and reads as FALSE.
static kbool_t __Bool(void **Value, KDataFormatEnum Format)
{
  if (Format == kdfString)
    return KUBoolFromString(__ParAttrText(Value), FALSE);
  return (__Long(Value, Format) != 0) ? TRUE : FALSE;
}

// JOBNODEMATCHPOLICY text: every name found as a substring of a token sets its bit.
static void __SetJobNodeMatch(kpar_t *P, const char *Text)
{
  // Cleared first, so the new text replaces the earlier policy instead of adding to it.
  bmclear(&P->JobNodeMatchBM);
  std::string Copy = Text;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTok(Copy.data(), ",:", &Ptr); Tok != nullptr;
       Tok = KUStrTok(nullptr, ",:", &Ptr)) {
    for (int I = 0; KJobNodeMatchType[I] != nullptr; I++)
      if (strstr(Tok, KJobNodeMatchType[I]) != nullptr)
        bmset(&P->JobNodeMatchBM, I);
  }
}

// GMETRIC text "name=value,name:value ...": each known or new metric records its value.
static void __SetGMetric(kpar_t *P, const char *Text)
{
  std::string Copy = Text;
  char *Ptr = nullptr;
  for (char *Item = KUStrTok(Copy.data(), ", \t\n", &Ptr); Item != nullptr;
       Item = KUStrTok(nullptr, ", \t\n", &Ptr)) {
    // An item needs both a name and a value: "=5", "load" and "load:" are skipped, while
    // "load=1.5" is split into the name load and the value 1.5.
    char *Sep = strpbrk(Item, "=:");
    if (Sep == nullptr || Sep == Item || Sep[1] == '\0')
      continue;
    *Sep = '\0';
    // Mode kAdd lets a name not seen before get an index. Only an index from 1 up to below
    // KGMetric.Size is used, so no value is recorded outside the table.
    int G = KUMAGetIndex(keGMetrics, Item, kAdd);
    if (G > 0 && G < KGMetric.Size)
      KParSetGMetric(P, G, strtod(Sep + 1, nullptr));
  }
}

// The per-job template an attribute writes: job defaults, maximums or minimums (entry 0),
// made when first needed. Null, traced, when it cannot be made.
static kjob_t *__Template(kpar_t *P, KParAttrEnum AIndex)
{
  // Attributes that are not named here fall through to the maximums. A new minimum attribute has
  // to be added to this test, and to the matching one in KParAToString, or it would be written to
  // the wrong template.
  kjob_t **JP = (AIndex == kpaDefCPULimit) ? &P->L.JobDefaults
                : (AIndex == kpaMinProc || AIndex == kpaMinNode || AIndex == kpaMinWCLimit)
                    ? &P->L.JobMinimums[0]
                    : &P->L.JobMaximums[0];
  // The template is made once and shared by all attributes of its kind, so setting one limit
  // leaves the others as they were.
  if (*JP == nullptr && KJobDirAllocBase(JP, nullptr) == FAILURE) {
    KLOG(3, fCONFIG, klTRACE1, "cannot create job template for partition %s\n", P->Name);
    return nullptr;
  }
  return *JP;
}

// DEFAULT.CPULIMIT and the MAX and MIN limits of one job.
static void __SetTemplate(kpar_t *P, KParAttrEnum AIndex, void **Value, KDataFormatEnum Format)
{
  kjob_t *J = __Template(P, AIndex);
  // The failure ends here: KParSetAttr still returns 1 when no template could be made.
  if (J == nullptr)
    return;
  // May be null, in which case the limits are kept only at the job level.
  kreq_t *RQ = J->Req[0];
  switch (AIndex) {
  case kpaDefCPULimit:
  case kpaMaxCPULimit:
    J->CPULimit = __Duration(Value, Format);
    return;
  case kpaMaxProc:
  case kpaMinProc:
    // A count that __Int refuses leaves both the job and its request untouched. With one processor
    // per task the task count equals the processor count: 16 is stored as 16 tasks of 1 processor.
    if (__Int(Value, Format, KParAttr[AIndex], &J->Request.TC) && RQ != nullptr) {
      RQ->DRes.Procs = 1;
      RQ->TaskCount = J->Request.TC;
    }
    break;
  case kpaMaxPS:
    J->PSDedicated = __Double(Value, Format);
    break;
  case kpaMaxNode:
  case kpaMinNode:
    // The request's node count follows the job's only after a successful read, so the two stay
    // equal.
    if (__Int(Value, Format, KParAttr[AIndex], &J->Request.NC) && RQ != nullptr)
      RQ->NodeCount = J->Request.NC;
    break;
  // Both wall-clock limits end here, and SpecWCLimit[0] is kept equal to WCLimit.
  default: // the wall-clock limits
    J->WCLimit = __Duration(Value, Format);
    J->SpecWCLimit[0] = J->WCLimit;
    break;
  }
  bmset(&J->IFlags, kjifIsTemplate);
}

// A result of 1 does not prove a change: ignored attributes, values of the wrong format and counts
// out of range return it too. A null partition gives 0, a negative wall-clock limit gives FAILURE,
// and the network and node allocation cases return their helper's result. The set mode has no name
// because it is not used.
int KParSetAttr(kpar_t *P, KParAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                KObjectSetModeEnum)
{
  if (P == nullptr)
    return 0;
  if (Value == nullptr)
    return 1;
  bool IsText = (Format == kdfString);
  // Typed input gets an empty string, so the cases that copy Text without testing IsText never
  // read a number's bytes as characters.
  const char *Text = IsText ? __ParAttrText(Value) : "";

  switch (AIndex) {
  case kpaAllocResFailPolicy:
  case kpaJobActionOnNodeFailure:
    if (IsText)
      P->ARFPolicy = (KAllocResFailurePolicyEnum)KUGetIndexCI(Text, KARFPolicy, FALSE, karfNONE);
    break;

  case kpaConfigFile:
    if (!IsText)
      break;
    // Stored before the load, because KParLoadConfigFile is given only the partition and no path.
    KUStrDup(&P->ConfigFile, Text);
    KParLoadConfigFile(P, nullptr);
    break;

  case kpaDedSResources: {
    if (!IsText)
      break;
    std::string Copy = Text;
    char *Ptr = nullptr;
    // Entries are only ever turned on here, so resources named by an earlier call stay set. The
    // result is printed under kpaSuspendResources, not under this attribute.
    for (char *Tok = KUStrTok(Copy.data(), ",", &Ptr); Tok != nullptr;
         Tok = KUStrTok(nullptr, ",", &Ptr))
      P->SuspendRes[KUGetIndexCI(Tok, KResourceType, FALSE, 0)] = TRUE;
    break;
  }

  case kpaDefCPULimit:
  case kpaMaxCPULimit:
  case kpaMaxProc:
  case kpaMaxPS:
  case kpaMaxNode:
  case kpaMaxWCLimit:
  case kpaMinProc:
  case kpaMinNode:
  case kpaMinWCLimit:
    // A negative wall-clock limit would pass every job: refused, the old one stays.
    if ((AIndex == kpaMaxWCLimit || AIndex == kpaMinWCLimit) && __Duration(Value, Format) < 0) {
      KLOG(1, fSTRUCT, klALERT, "negative %s refused for partition %s\n", KParAttr[AIndex],
           P->Name);
      return FAILURE;
    }
    __SetTemplate(P, AIndex, Value, Format);
    break;

  case kpaDefNodeFeatures:
    if (IsText)
      KNodeDirFeaturesFromString(Text, kAdd, &P->DefaultFBM);
    break;

  case kpaDefNodeActiveWatts: P->DefNodeActiveWatts = __Double(Value, Format); break;
  case kpaDefNodeIdleWatts: P->DefNodeIdleWatts = __Double(Value, Format); break;
  case kpaDefNodeStandbyWatts: P->DefNodeStandbyWatts = __Double(Value, Format); break;
  case kpaDisablePartitionRM: bmsetbool(&P->Flags, kpfDisablePartitionRM, __Bool(Value, Format)); break;

  // The PH forms are given in processor-hours and stored as processor-seconds: 2 becomes 7200. The
  // PS forms below write the same fields unscaled, so whichever is set last wins.
  case kpaMaxDailyElasticPH: P->MaxDailyElasticProcSeconds = __Double(Value, Format) * 3600; break;
  case kpaMaxMonthlyElasticPH: P->MaxMonthlyElasticProcSeconds = __Double(Value, Format) * 3600; break;
  case kpaMaxQuarterlyElasticPH: P->MaxQuarterlyElasticProcSeconds = __Double(Value, Format) * 3600; break;
  case kpaMaxYearlyElasticPH: P->MaxYearlyElasticProcSeconds = __Double(Value, Format) * 3600; break;
  case kpaMaxDailyElasticPS: P->MaxDailyElasticProcSeconds = __Double(Value, Format); break;
  case kpaMaxMonthlyElasticPS: P->MaxMonthlyElasticProcSeconds = __Double(Value, Format); break;
  case kpaMaxQuarterlyElasticPS: P->MaxQuarterlyElasticProcSeconds = __Double(Value, Format); break;
  case kpaMaxYearlyElasticPS: P->MaxYearlyElasticProcSeconds = __Double(Value, Format); break;

  case kpaFlags:
    if (IsText)
      bmfromstring(Text, KParFlags, &P->Flags, nullptr);
    break;

  case kpaFSScalingFactor:
    if (IsText)
      P->FSScalingFactor = strtod(Text, nullptr);
    break;

  case kpaGMetric:
    if (IsText)
      __SetGMetric(P, Text);
    break;

  case kpaJobNodeMatchPolicy:
    if (IsText)
      __SetJobNodeMatch(P, Text);
    break;

  case kpaNetworkCfg: {
    // The helper gets a writable copy, so the caller's text cannot be changed. There is no test of
    // IsText, so a typed value arrives as empty text.
    std::string Copy = Text;
    return KParSetNetworkCfg(P, Copy.data(), false);
  }

  case kpaNodeAccessPolicy:
    if (IsText)
      P->NAccessPolicy = (KNodeAccessPolicyEnum)KUGetIndexCI(Text, KNAccessPolicy, FALSE, 0);
    break;

  case kpaNodeAllocationPolicy: {
    std::string Copy = Text;
    return __KParSetNodeAllocationPolicy(P, Copy.data());
  }

  case kpaNodeChargeRate: P->DefNodeChargeRate = __Double(Value, Format); break;
  case kpaNodePowerOffDuration: P->NodePowerOffDuration = __Duration(Value, Format); break;
  case kpaNodePowerOnDuration: P->NodePowerOnDuration = __Duration(Value, Format); break;

  case kpaReqOS:
    if (IsText)
      P->ReqOS = KUMAGetIndex(keOpsys, Text, kAdd);
    break;

  case kpaReservationDepth:
    // Empty text keeps the old depth, which __Int would otherwise set to 0. Other text that is not
    // a number does give 0.
    if (!IsText || Text[0] != '\0')
      __Int(Value, Format, KParAttr[AIndex], &P->ParBucketRsvDepth);
    break;

  case kpaResourceLimitPolicy: {
    if (!IsText)
      break;
    std::string Copy = Text;
    // The parser takes a list of strings ended by a null pointer; the whole text is passed as its
    // single entry.
    char *List[2] = {Copy.data(), nullptr};
    KUParseResourceLimitPolicy(P, List);
    break;
  }

  case kpaResourceLimitMultiplier:
    if (IsText) {
      std::string Copy = Text;
      KParProcessOConfig(P, kcoResourceLimitMultiplier, 0, 0.0, Copy.data(), nullptr);
    }
    break;

  case kpaRsvNodeAllocPolicy:
    if (IsText)
      P->RsvNAllocPolicy = (KNodeAllocPolicyEnum)KUGetIndexCI(Text, KNAllocPolicy, FALSE, P->NAllocPolicy);
    break;

  case kpaRsvNodeAllocPriorityF:
    if (IsText) {
      // The old function is released first, so the new text replaces it and nothing leaks.
      KNPrioFree(&P->RsvP);
      // Text that names no component leaves no function.
      if (KProcessNAPrioF(&P->RsvP, Text) == FAILURE)
        KNPrioFree(&P->RsvP);
    }
    break;

  case kpaRM: {
    if (!IsText)
      break;
    // P->RM changes only on success. The pointer is borrowed: releasing a partition does not free
    // its resource manager.
    krm_t *R = nullptr;
    if (KRMDirAdd(Text, &R) == SUCCESS)
      P->RM = R;
    break;
  }

  case kpaUseTTC: bmsetbool(&P->Flags, kpfUseTTC, __Bool(Value, Format)); break;
  case kpaVMCreationDuration: P->VMCreationDuration = __Duration(Value, Format); break;
  case kpaVMDeletionDuration: P->VMDeletionDuration = __Duration(Value, Format); break;
  case kpaVMMigrationDuration: P->VMMigrationDuration = __Duration(Value, Format); break;
  case kpaWattChargeRate: P->WattChargeRate = __Double(Value, Format); break;

  default:
    // Read-only attributes (ARCH, ID, OS, RMTYPE, ...) and the green thresholds set nothing.
    break;
  }
  return 1;
}

// Appends the current metric values of P to Out.
static void __GMetricText(const kpar_t *P, std::string &Out, bool UserMode)
{
  // Metric storage is optional, both for the partition and for the table of names, and without
  // either there is nothing to print.
  if (P->GMetric == nullptr || KGMetric.Name == nullptr)
    return;
  char Buf[KMAX_LINE];
  // Index 0 is not a metric, and the first null or empty name ends the table.
  for (int G = 1; G < KGMetric.Size && KGMetric.Name[G] != nullptr && KGMetric.Name[G][0] != '\0';
       G++) {
    const kgmetric_t *M = KGMetricSlot(P->GMetric, G);
    if (M == nullptr || M->IntervalLoad == KGMETRIC_UNSET)
      continue;
    // User mode gives "GMETRIC[a]=1.50 GMETRIC[b]=2.00". The other form, "a:1.50,b:2.00", is one
    // that __SetGMetric can read back, with values rounded to two decimals.
    if (UserMode)
      snprintf(Buf, sizeof(Buf), "%sGMETRIC[%s]=%.2f", Out.empty() ? "" : " ", KGMetric.Name[G],
               M->IntervalLoad);
    else
      snprintf(Buf, sizeof(Buf), "%s%s:%.2f", Out.empty() ? "" : ",", KGMetric.Name[G],
               M->IntervalLoad);
    Out += Buf;
  }
}

// A case writes either to Out directly or to the buffer Buf, which is copied to Out at the end
// when it holds text. The result is 1 only when there is text, which is how KParToXML leaves out
// unset attributes.
int KParAToString(const kpar_t *P, KParAttrEnum AIndex, std::string &Out, kbitmap_t *DModeBM)
{
  Out.clear();
  if (P == nullptr)
    return 0;
  char Buf[KMAX_LINE] = "";

  switch (AIndex) {
  case kpaAllocResFailPolicy:
    if (P->ARFPolicy != karfNONE)
      Out = KARFPolicy[P->ARFPolicy];
    break;
  case kpaArch:
  case kpaOS:
    // The representative node's architecture and operating system are not shown.
    break;
  case kpaBacklogDuration:
    if (P->BacklogDuration > 0)
      snprintf(Buf, sizeof(Buf), "%ld", P->BacklogDuration);
    break;
  case kpaBacklogPS:
    if (P->BacklogPS > 0)
      snprintf(Buf, sizeof(Buf), "%f", P->BacklogPS);
    break;
  case kpaConfigFile:
    if (P->ConfigFile != nullptr)
      Out = P->ConfigFile;
    break;
  // The three watt values are printed without a test for 0, so an unset one gives "0.00" and
  // counts as present.
  case kpaDefNodeActiveWatts: snprintf(Buf, sizeof(Buf), "%.2f", P->DefNodeActiveWatts); break;
  case kpaDefNodeIdleWatts: snprintf(Buf, sizeof(Buf), "%.2f", P->DefNodeIdleWatts); break;
  case kpaDefNodeStandbyWatts: snprintf(Buf, sizeof(Buf), "%.2f", P->DefNodeStandbyWatts); break;
  case kpaDisablePartitionRM:
    if (bmisset(&P->Flags, kpfDisablePartitionRM))
      Out = "TRUE";
    break;
  case kpaFlags: {
    // Bit 0 belongs to the "[NONE]" entry and must not be listed. It is cleared in a copy because
    // P is const.
    kbitmap_t Shown = P->Flags;
    bmunset(&Shown, 0);
    bmtostring(&Shown, KParFlags, Out, ",", "");
    break;
  }
  case kpaFSScalingFactor:
    // 1.0 is what KParSetDefaults stores, so only a factor that differs from the default is shown.
    if (P->FSScalingFactor != 1.0)
      snprintf(Buf, sizeof(Buf), "%.2f", P->FSScalingFactor);
    break;
  case kpaGMetric:
    // Without a mode set, the compact form is used.
    __GMetricText(P, Out, DModeBM != nullptr && bmisset(DModeBM, kcmUser));
    break;
  case kpaID: Out = P->Name; break;
  case kpaMaxCPULimit:
  case kpaMaxProc:
  case kpaMaxPS:
  case kpaMaxNode:
  case kpaMaxWCLimit:
  case kpaMinProc:
  case kpaMinNode:
  case kpaMinWCLimit: {
    // Has to pick the same template as __Template, or a minimum would be printed from the
    // maximums.
    bool Min = (AIndex == kpaMinProc || AIndex == kpaMinNode || AIndex == kpaMinWCLimit);
    const kjob_t *J = Min ? P->L.JobMinimums[0] : P->L.JobMaximums[0];
    // The template exists only once a limit of its kind has been set, so null means that there is
    // nothing to print.
    if (J == nullptr)
      break;
    // A limit of 0 counts as not set and prints nothing. Each test also checks AIndex, so a
    // template that holds several limits yields only the one asked for.
    if ((AIndex == kpaMaxProc || AIndex == kpaMinProc) && J->Request.TC > 0)
      snprintf(Buf, sizeof(Buf), "%d", J->Request.TC);
    else if ((AIndex == kpaMaxNode || AIndex == kpaMinNode) && J->Request.NC > 0)
      snprintf(Buf, sizeof(Buf), "%d", J->Request.NC);
    else if (AIndex == kpaMaxPS && J->PSDedicated > 0)
      snprintf(Buf, sizeof(Buf), "%f", J->PSDedicated);
    else if ((AIndex == kpaMaxWCLimit || AIndex == kpaMinWCLimit) && J->WCLimit != 0)
      snprintf(Buf, sizeof(Buf), "%ld", J->WCLimit);
    else if (AIndex == kpaMaxCPULimit && J->CPULimit != 0)
      snprintf(Buf, sizeof(Buf), "%ld", J->CPULimit);
    break;
  }
  // Both states are printed, so this attribute is present every time, while the other two flag
  // attributes give text only when set.
  case kpaIsRemote: Out = bmisset(&P->Flags, kpfIsRemote) ? "TRUE" : "FALSE"; break;
  case kpaJobNodeMatchPolicy: {
    kbitmap_t Shown = P->JobNodeMatchBM;
    bmunset(&Shown, 0);
    bmtostring(&Shown, KJobNodeMatchType, Out, ",", "");
    break;
  }
  case kpaMessages:
    // This is the plain message string; the message list P->MB is written by KParToXML as a child
    // element.
    if (P->Message != nullptr)
      Out = P->Message;
    break;
  case kpaNodeAccessPolicy:
    if (P->NAccessPolicy != 0)
      Out = KNAccessPolicy[P->NAccessPolicy];
    break;
  case kpaNodeAllocationPolicy:
    if (P->NAllocPolicy != knalNONE)
      Out = KNAllocPolicy[P->NAllocPolicy];
    break;
  case kpaNodeChargeRate:
    if (P->DefNodeChargeRate > 0)
      snprintf(Buf, sizeof(Buf), "%.2f", P->DefNodeChargeRate);
    break;
  case kpaNodePowerOffDuration:
    if (P->NodePowerOffDuration > 0)
      snprintf(Buf, sizeof(Buf), "%ld", P->NodePowerOffDuration);
    break;
  case kpaNodePowerOnDuration:
    if (P->NodePowerOnDuration > 0)
      snprintf(Buf, sizeof(Buf), "%ld", P->NodePowerOnDuration);
    break;
  case kpaRM:
    if (P->RM != nullptr)
      Out = P->RM->Name;
    break;
  case kpaRMType:
    // The type is an index into KRMType, so it is checked against both ends before use.
    if (P->RM != nullptr && P->RM->Type > 0 && P->RM->Type < krmtLAST)
      Out = KRMType[P->RM->Type];
    break;
  case kpaSuspendResources:
    // Starts after "[NONE]" and follows table order, so DISK and MEM give "MEM,DISK" whichever was
    // named first.
    for (int R = 1; R < krLAST; R++) {
      if (!P->SuspendRes[R])
        continue;
      if (!Out.empty())
        Out += ',';
      Out += KResourceType[R];
    }
    break;
  case kpaUseTTC:
    if (bmisset(&P->Flags, kpfUseTTC))
      Out = "TRUE";
    break;
  case kpaVMCreationDuration:
  case kpaVMDeletionDuration:
  case kpaVMMigrationDuration: {
    // These durations use the time format of KULToTString, whereas the power durations above are
    // printed as plain numbers.
    long D = (AIndex == kpaVMCreationDuration)   ? P->VMCreationDuration
             : (AIndex == kpaVMDeletionDuration) ? P->VMDeletionDuration
                                                 : P->VMMigrationDuration;
    if (D > 0)
      KULToTString(D, Buf);
    break;
  }
  default:
    break;
  }
  if (Buf[0] != '\0')
    Out = Buf;
  return Out.empty() ? 0 : 1;
}

int KParToXML(const kpar_t *P, kxml_t *E, const KParAttrEnum *AList)
{
  if (P == nullptr || E == nullptr)
    return 0;
  // Used when the caller gives no list. kpaArch, kpaOS and kpaUpdateTime yield no text in
  // KParAToString, so they add no attribute to the element.
  static const KParAttrEnum Default[] = {kpaArch,       kpaBacklogPS,          kpaBacklogDuration,
                                         kpaID,         kpaOS,                 kpaRMType,
                                         kpaUpdateTime, kpaVMCreationDuration, kpaVMDeletionDuration,
                                         kpaVMMigrationDuration, kpaNONE};
  const KParAttrEnum *L = (AList != nullptr) ? AList : Default;
  std::string Text;
  // A caller's own list must end with kpaNONE, since nothing else stops the loop.
  for (int I = 0; L[I] != kpaNONE; I++) {
    if (KParAToString(P, L[I], Text, nullptr) == 1)
      KXMLSetAttr(E, KParAttr[L[I]], Text.c_str(), kdfString);
  }
  // The messages travel as a MESSAGES child, which KParFromXML reads back.
  if (P->MB != nullptr) {
    kxml_t *ME = nullptr;
    if (KXMLCreateE(&ME, KParAttr[kpaMessages]) == SUCCESS) {
      // On success the child is attached to E; when no messages were written it is destroyed here,
      // so an empty element is neither added nor leaked.
      if (KMBPrintMessages(P->MB, kfmXML, FALSE, -1000000, ME, 0) != nullptr)
        KXMLAddE(E, ME);
      else
        KXMLDestroyE(&ME);
    }
  }
  return 1;
}

// Applies the attributes in the order of the element, so where two write the same field the later
// one stands. Attributes missing from the element leave the partition's fields as they are.
int KParFromXML(kpar_t *P, const kxml_t *E)
{
  if (P == nullptr || E == nullptr)
    return 0;
  for (int I = 0; I < E->ACount; I++) {
    int A = KUGetIndex(E->AName[I], KParAttr, FALSE, 0);
    // Names that do not lead to an attribute are passed over. Messages are skipped here because
    // they are read from the child element below.
    if (A <= 0 || A == kpaMessages)
      continue;
    // A missing value is treated as empty text, which sets a numeric attribute such as a charge
    // rate to 0 but leaves the reservation depth alone.
    const char *V = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    // The text pointer itself is cast, as __ParAttrText expects. The result is not checked, so one
    // refused value does not stop the attributes after it.
    KParSetAttr(P, (KParAttrEnum)A, (void **)V, kdfString, kSet);
  }
  kxml_t *C = nullptr;
  if (KXMLGetChild(E, KParAttr[kpaMessages], nullptr, &C) == SUCCESS)
    KMBFromXML(&P->MB, C);
  return 1;
}
