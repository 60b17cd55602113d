// The partitions' share of the configuration listing (see include/KParShow.h).
#include "KParShow.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KCfg.h"
#include "KCfgLister.h"
#include "KCfgParam.h"
#include "KCfgShow.h"
#include "KNPrio.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

#define KPAR_NO_START_LIMIT 2140000000 // MaxJobStartTime meaning "infinite"

// The partition listing's line forms on top of the shared line writers.
struct ParLister : KCfgLister {
  // Borrowed from the caller and not freed here; it supplies the index or name that goes between
  // the brackets.
  const kpar_t *P;

  // "NAME  value".
  void Plain(const char *Name, const std::string &V) { Line(Name, V); }
  // "NAME[<partition index>]  value".
  void ByIndex(const char *Name, const std::string &V)
  {
    if (const char *N = Shown(Name))
      Out += KUShowSArray(N, P->Index, V.c_str());
  }
  // "NAME[<partition name>]  value".
  void ByName(const char *Name, const std::string &V)
  {
    // Twice KMAX_LINE, because a value may itself be almost KMAX_LINE long and the parameter and
    // partition names come on top.
    char Buf[KMAX_LINE * 2];
    if (const char *N = Shown(Name))
      Out += KUShowSSArray(N, P->Name, V.c_str(), Buf, sizeof(Buf));
  }

  // Looks up the name of an enum value in a null-terminated table. It steps through each entry up
  // to V because the table's length is not known: with three names and V = 5 it meets the null at
  // index 3 and returns an empty string, where a direct Table[5] would read past the end.
  static std::string Key(const char *const *Table, int V)
  {
    if (Table == nullptr || V < 0)
      return "";
    for (int I = 0; I <= V; I++) {
      if (Table[I] == nullptr)
        return "";
    }
    return Table[V];
  }
  static const char *BoolWord(bool B) { return B ? "TRUE" : "FALSE"; }
};

// Formats one number into a string. Format must take exactly one double, and the text is cut at 63
// characters. "%g" turns 1.50 into "1.5", while "%-6.2f" gives "1.50" padded to six columns.
std::string __Fmt(const char *Format, double V)
{
  char B[64];
  snprintf(B, sizeof(B), Format, V);
  return B;
}

// Lists the settings that are kept on partition 0 for the whole scheduler. In each pair of lines
// the second argument of Asked tells whether the value is set or differs from its default, and the
// line below writes it. A new setting needs the same name in both calls.
void __GlobalPolicies(ParLister &L)
{
  const kpar_t *P = L.P;
  struct FlagRow {
    const char *Name;
    int Flag;
  };
  const FlagRow Flags[] = {{"REJECTNEGPRIOJOBS", kpfRejectNegPrioJobs},
                           {"ENABLENEGJOBPRIORITY", kpfEnableNegJobPriority},
                           {"ENABLEPOSUSERPRIORITY", kpfEnablePosUserPriority},
                           {"DISABLEMULTIREQJOBS", kpfDisableMultiReqJobs}};
  for (const FlagRow &F : Flags) {
    bool On = bmisset(&P->Flags, F.Flag);
    if (L.Asked(F.Name, On))
      L.Plain(F.Name, ParLister::BoolWord(On));
  }
  if (L.Asked("JOBPRIOACCRUALPOLICY", P->JobPrioAccrualPolicy != 0))
    L.Plain("JOBPRIOACCRUALPOLICY", ParLister::Key(KJobPrioAccrualPolicyType, P->JobPrioAccrualPolicy));
  std::string Exc = ParLister::Names(&P->JobPrioExceptions, KJobPrioException, ",");
  if (L.Asked("JOBPRIOEXCEPTIONS", !Exc.empty()))
    L.Plain("JOBPRIOEXCEPTIONS", Exc);
  if (L.Asked("BFVIRTUALWALLTIMECONFLICTPOLICY", P->VWConflictPolicy != 0))
    L.Plain("BFVIRTUALWALLTIMECONFLICTPOLICY", ParLister::Key(KVWConflictPolicy, P->VWConflictPolicy));

  const kpu_t *JP = P->L.JobPolicy;
  // The job policy record is optional. Without one the three limits count as 0, which the tests
  // below treat as not set.
  long MaxProc = (JP != nullptr) ? JP->HLimit[kptMaxProc][0] : 0;
  long MaxWC = (JP != nullptr) ? JP->HLimit[kptMaxWC][0] : 0;
  long MaxPS = (JP != nullptr) ? JP->HLimit[kptMaxPS][0] : 0;
  if (L.Asked("SYSTEMMAXPROCPERJOB", MaxProc != 0))
    L.Plain("SYSTEMMAXPROCPERJOB", std::to_string(MaxProc));
  // A negative limit is no limit: listed only when asked, as the -1 the other limits show.
  if (L.Asked("SYSTEMMAXJOBWALLTIME", MaxWC > 0))
    L.Plain("SYSTEMMAXJOBWALLTIME", (MaxWC > 0) ? ParLister::Dur(MaxWC) : std::to_string(MaxWC));
  if (L.Asked("SYSTEMMAXPROCSECONDPERJOB", MaxPS != 0))
    L.Plain("SYSTEMMAXPROCSECONDPERJOB", std::to_string(MaxPS));

  if (L.Asked("BFPRIORITYPOLICY", P->BFPriorityPolicy != 0))
    L.Plain("BFPRIORITYPOLICY", ParLister::Key(KBFPriorityPolicyType, P->BFPriorityPolicy));
  if (L.Asked("BFCHUNKDURATION", P->BFChunkDuration != 0))
    L.Plain("BFCHUNKDURATION", ParLister::Dur(P->BFChunkDuration));
  if (L.Asked("BFCHUNKSIZE", P->BFChunkSize != 0))
    L.Plain("BFCHUNKSIZE", std::to_string(P->BFChunkSize));
  bool Speed = bmisset(&P->Flags, kpfUseMachineSpeed);
  if (L.Asked("USEMACHINESPEED", Speed))
    L.Plain("USEMACHINESPEED", ParLister::BoolWord(Speed));
  if (L.Asked("RSVNODEALLOCATIONPOLICY", P->RsvNAllocPolicy != 0))
    L.Plain("RSVNODEALLOCATIONPOLICY", ParLister::Key(KNAllocPolicy, P->RsvNAllocPolicy));
  // The priority function may be null here even when the parameter was asked for, so it is tested
  // again before use and an empty value is listed.
  if (L.Asked("RSVNODEALLOCATIONPRIORITYF", P->RsvP != nullptr)) {
    std::string F;
    if (P->RsvP != nullptr)
      KPrioFToString(P->RsvP, &F);
    L.Plain("RSVNODEALLOCATIONPRIORITYF", F);
  }
  // For this flag and the local machine priority below, the test is inverted: the cleared flag is
  // what counts as a setting worth listing, so the value then shown is FALSE.
  bool QTime = bmisset(&P->Flags, kpfUseSystemQueueTime);
  if (L.Asked("USESYSTEMQUEUETIME", !QTime))
    L.Plain("USESYSTEMQUEUETIME", ParLister::BoolWord(QTime));
  bool Local = bmisset(&P->Flags, kpfUseLocalMachinePriority);
  if (L.Asked("USELOCALMACHINEPRIORITY", !Local))
    L.Plain("USELOCALMACHINEPRIORITY", ParLister::BoolWord(Local));
  bool Floating = bmisset(&P->Flags, kpfUseFloatingNodeLimits);
  if (L.Asked("USEFLOATINGNODELIMITS", Floating))
    L.Plain("USEFLOATINGNODELIMITS", ParLister::BoolWord(Floating));
  if (L.Asked("NODEUNTRACKEDLOADFACTOR", P->UntrackedProcFactor > 0.0))
    L.Plain("NODEUNTRACKEDLOADFACTOR", __Fmt("%.1f", P->UntrackedProcFactor));
  std::string Match = ParLister::Names(&P->JobNodeMatchBM, KJobNodeMatchType, ",");
  if (L.Asked("JOBNODEMATCHPOLICY", !Match.empty()))
    L.Plain("JOBNODEMATCHPOLICY", Match.empty() ? "[NONE]" : Match);
}

// Builds one entry per limited resource, as "resource:soft,hard:soft actions,hard actions", with
// ":soft time,hard time" added when there is a hard time. Row 0 of each array is the soft side and
// row 1 the hard side. With no soft policy or action, hard policy A and hard action B, resource R
// gives "R:[NONE],A:[NONE],B ".
std::string __LimitPolicies(const kpar_t *P)
{
  std::string V;
  for (int R = 1; R < krlLAST && KResLimitType[R] != nullptr; R++) {
    // The hard side decides whether a resource is listed at all. Resource slot 0 is not visited,
    // as the loop starts at 1.
    if (P->ResourceLimitPolicy[1][R] == 0)
      continue;
    std::string Pol = ParLister::Key(KResourceLimitPolicyType, P->ResourceLimitPolicy[0][R]);
    if (P->ResourceLimitPolicy[0][R] == 0)
      Pol = "[NONE]";
    Pol += "," + ParLister::Key(KResourceLimitPolicyType, P->ResourceLimitPolicy[1][R]);
    std::string Soft = ParLister::Names(&P->ResourceLimitViolationActionBM[0][R], KPolicyAction, "+");
    std::string Act = (Soft.empty() ? "[NONE]" : Soft) + "," +
                      ParLister::Names(&P->ResourceLimitViolationActionBM[1][R], KPolicyAction, "+");
    V += std::string(KResLimitType[R]) + ":" + Pol + ":" + Act;
    if (P->ResourceLimitMaxViolationTime[1][R] > 0)
      V += ":" + ParLister::Dur(P->ResourceLimitMaxViolationTime[0][R]) + "," +
           ParLister::Dur(P->ResourceLimitMaxViolationTime[1][R]);
    V += " ";
  }
  // Cut to fit a KMAX_LINE buffer with its closing null, since the caller passes the result on to
  // a writer with a fixed buffer.
  return V.substr(0, KMAX_LINE - 1);
}

void __PartitionPolicies(ParLister &L)
{
  const kpar_t *P = L.P;
  if (L.Asked("JOBMAXSTARTTIME", P->MaxJobStartTime != KPAR_NO_START_LIMIT)) {
    L.ByIndex("JOBMAXSTARTTIME", ParLister::Dur(P->MaxJobStartTime));
    L.Out += "\n";
  }
  if (L.Asked("NODESETPOLICY", P->NodeSetPolicy != 0))
    L.ByIndex("NODESETPOLICY", ParLister::Key(KNodeSetSelectionType, P->NodeSetPolicy));
  if (L.Asked("NODESETATTRIBUTE", P->NodeSetAttribute != 0))
    L.ByIndex("NODESETATTRIBUTE", ParLister::Key(KNodeSetAttrType, P->NodeSetAttribute));
  std::string Sets;
  // The list ends at the first null entry or at KMAX_NODESET, whichever comes first. Names are
  // joined by commas without spaces, as in "a,b".
  for (int I = 0; I < KMAX_NODESET && P->NodeSetList[I] != nullptr; I++)
    Sets += (I > 0 ? "," : "") + std::string(P->NodeSetList[I]);
  if (L.Asked("NODESETLIST", !Sets.empty()))
    L.ByIndex("NODESETLIST", Sets.substr(0, KMAX_LINE - 1));
  if (L.Asked("NODESETDELAY", P->NodeSetDelay != 0))
    L.ByIndex("NODESETDELAY", ParLister::Dur(P->NodeSetDelay));
  // Where the second argument is false, as here, the value itself gives no reason to list the
  // line; that rests on what was asked for.
  if (L.Asked("NODESETISOPTIONAL", false))
    L.ByIndex("NODESETISOPTIONAL", ParLister::BoolWord(P->NodeSetIsOptional != 0));
  if (L.Asked("NODESETMAXUSAGE", P->NodeSetMaxUsage > 0.0 || P->NodeSetMaxUsageSet != 0)) {
    L.Plain("NODESETMAXUSAGE", __Fmt("%g", P->NodeSetMaxUsage));
    const char *N = ParLister::Shown("NODESETMAXUSAGE");
    for (int I = 0; N != nullptr && P->NodeSetMaxUsageSet != 0 && I < KMAX_NODESET &&
                    P->NodeSetList[I] != nullptr;
         I++) {
      if (P->NodeSetListMaxUsage[I] <= 0.0)
        continue;
      std::string Name = std::string(N) + "[" + P->NodeSetList[I] + "]";
      L.Out += KUShowString(Name.c_str(), __Fmt("%g", P->NodeSetListMaxUsage[I]).c_str());
    }
  }
  // FIRSTFIT is every partition's default, so only another type is a setting of its own.
  if (L.Asked("NODESETPRIORITYTYPE", P->NodeSetPriorityType != krspFirstFit))
    L.ByIndex("NODESETPRIORITYTYPE", ParLister::Key(KNodeSetPrioType, P->NodeSetPriorityType));
  if (L.Asked("NODESETTOLERANCE", P->NodeSetTolerance != 0.0))
    L.ByIndex("NODESETTOLERANCE", __Fmt("%-6.2f", P->NodeSetTolerance));
  if (L.Asked("WATTCHARGERATE", P->WattChargeRate > 0.0))
    L.Plain("WATTCHARGERATE", __Fmt("%g", P->WattChargeRate));
  if (L.Asked("NODEALLOCATIONPOLICY", false))
    L.ByName("NODEALLOCATIONPOLICY", ParLister::Key(KNAllocPolicy, P->NAllocPolicy));
  std::string Limits = __LimitPolicies(P);
  // Unlike most settings, an empty result is not listed even when it was asked for by name.
  if (L.Asked("RESOURCELIMITPOLICY", false) && !Limits.empty())
    L.ByName("RESOURCELIMITPOLICY", Limits);
  if (L.Asked("RESOURCELIMITMULTIPLIER", false)) {
    std::string M;
    // Stops after resource 12, at krlLAST or at the end of the name table, whichever comes first.
    // Each entry is "resource:multiplier" and a space, such as "R:1.5 ".
    for (int R = 1; R <= 12 && R < krlLAST && KResLimitType[R] != nullptr; R++)
      M += std::string(KResLimitType[R]) + ":" + __Fmt("%g", P->ResourceLimitMultiplier[R]) + " ";
    L.ByName("RESOURCELIMITMULTIPLIER", M);
  }
}

// Lists scheduling settings after the partition policies. Part of them come from KSched and KStat,
// which belong to the whole server, so KParConfigShow calls this for partition 0 only.
void __GlobalScheduling(ParLister &L)
{
  const kpar_t *P = L.P;
  const ksched_t &S = KSched;
  L.Out += "\n";

  // The backfill settings hang together: without a backfill policy the group is left out, unless
  // the listing is full or BACKFILLPOLICY itself was asked for. Inside the group each line still
  // has its own test.
  if (P->BFPolicy != kbfNONE || L.Full() || L.PIndex == ParLister::Index("BACKFILLPOLICY")) {
    if (L.Asked("BACKFILLPOLICY", false))
      L.Plain("BACKFILLPOLICY", ParLister::Key(KBFPolicy, P->BFPolicy));
    if (L.Asked("BACKFILLDEPTH", P->BFDepth != 0))
      L.Plain("BACKFILLDEPTH", std::to_string(P->BFDepth));
    if (L.Asked("BACKFILLPROCFACTOR", P->BFProcFactor > 0))
      L.Plain("BACKFILLPROCFACTOR", std::to_string(P->BFProcFactor));
    // 10000 is taken as the default here, so this number must follow if the default is changed
    // elsewhere.
    if (L.Asked("BACKFILLMAXSCHEDULES", P->BFMaxSchedules != 10000))
      L.Plain("BACKFILLMAXSCHEDULES", std::to_string(P->BFMaxSchedules));
    if (L.Asked("BACKFILLMETRIC", false))
      L.Plain("BACKFILLMETRIC", ParLister::Key(KBFMPolicy, P->BFMetric));
    if (L.Asked("BFMINVIRTUALWALLTIME", false))
      L.Plain("BFMINVIRTUALWALLTIME", std::to_string(P->MinVirtualWallTime));
    if (L.Asked("BFVIRTUALWALLTIMESCALINGFACTOR", false))
      L.Plain("BFVIRTUALWALLTIMESCALINGFACTOR", __Fmt("%g", P->VirtualWallTimeScalingFactor));
    if (L.PIndex == -1)
      L.Out += "\n";
  }

  if (L.Asked("JOBREJECTPOLICY", false))
    L.ByIndex("JOBREJECTPOLICY", ParLister::Names(&S.JobRejectPolicyBM, KJobRejectPolicy, ","));
  // Tested by hand and not through Asked, so this line also appears for any PIndex of 0 or below.
  if (L.PIndex <= 0 || L.Verbose || L.PIndex == ParLister::Index("PREEMPTPOLICY"))
    L.ByIndex("PREEMPTPOLICY", ParLister::Key(KPreemptPolicy, S.PreemptPolicy));
  if (L.Asked("PREEMPTJOBCOUNT", false))
    L.ByIndex("PREEMPTJOBCOUNT", std::to_string(S.SingleJobMaxPreemptee));
  if (L.Asked("PREEMPTPRIOJOBSELECTWEIGHT", false))
    L.ByIndex("PREEMPTPRIOJOBSELECTWEIGHT", __Fmt("%-6.2f", S.PreemptPrioWeight));
  if (L.Asked("PARALLOCATIONPOLICY", false))
    L.ByIndex("PARALLOCATIONPOLICY", ParLister::Key(KPAllocPolicy, P->PAllocPolicy));
  if (L.Asked("PROFILECOUNT", false))
    L.ByIndex("PROFILECOUNT", std::to_string(KStat.P.MaxIStatCount));
  if (L.Asked("PROFILEDURATION", false))
    L.ByIndex("PROFILEDURATION", ParLister::Dur(KStat.P.IStatDuration));
  if (L.Asked("PROFILEGRANULARITY", false))
    L.ByIndex("PROFILEGRANULARITY", "N/A");
  if (L.Asked("MINADMINSTIME", false))
    L.ByIndex("MINADMINSTIME", ParLister::Dur(P->AdminMinSTime));
  if (L.Asked("NODEAVAILABILITYPOLICY", false)) {
    std::string V;
    // Slot 0 holds the policy given without a resource, so it is written as "[DEFAULT]" in place
    // of the table's name. With policy X in slot 0 and Y for resource R the value is "X:[DEFAULT]
    // Y:R".
    for (int R = 0; R < KMAX_RESTYPE && KResourceType[R] != nullptr; R++) {
      if (P->NAvailPolicy[R] == 0)
        continue;
      V += (V.empty() ? "" : " ") + ParLister::Key(KNAvailPolicy, P->NAvailPolicy[R]) + ":" +
           (R == 0 ? "[DEFAULT]" : KResourceType[R]);
    }
    L.ByIndex("NODEAVAILABILITYPOLICY", V);
  }
  if (L.Asked("TASKDISTRIBUTIONPOLICY", false))
    L.ByIndex("TASKDISTRIBUTIONPOLICY", ParLister::Key(KTaskDistributionPolicy, P->DistPolicy));
  L.ByIndex("RESERVATIONPOLICY", ParLister::Key(KRsvPolicy, P->RsvPolicy));

  // Reservation buckets.
  for (int B = 0; P->QOSBucket != nullptr && B < 128; B++) {
    const krsv_bucket_t &K = P->QOSBucket[B];
    // A list entry may hold the number KMAX_RSVBUCKET cast to a pointer, which stands for every
    // QOS. It is not an address, so each entry must be compared with it before being dereferenced.
    bool AllQOS = ((void *)K.List[0] == (void *)(intptr_t)KMAX_RSVBUCKET);
    // A bucket open to every QOS with a depth of 1 or less says nothing special and is left out of
    // a listing that is not verbose.
    if (!L.Verbose && K.RsvDepth <= 1 && AllQOS)
      continue;
    if (L.Asked("RESERVATIONDEPTH", false))
      if (const char *N = ParLister::Shown("RESERVATIONDEPTH"))
        L.Out += KUShowIArray(N, B, K.RsvDepth);
    // A bucket open to every QOS with a depth of 3 thus shows its depth but no QOS list, unless
    // the listing is verbose.
    if (!L.Verbose && AllQOS)
      continue;
    std::string V;
    if (AllQOS) {
      V = "[ALL]";
    } else {
      // The cast reads the start of each record as its name, so it holds only while the name is an
      // inline character array at offset zero. The marker test has to come before it.
      for (int Q = 0; Q < KMAX_RSVBUCKET && K.List[Q] != nullptr; Q++)
        V += std::string(((void *)K.List[Q] == (void *)(intptr_t)KMAX_RSVBUCKET)
                             ? "[ALL]"
                             : reinterpret_cast<const char *>(K.List[Q])) + " ";
    }
    if (L.Asked("RESERVATIONQOSLIST", false))
      if (const char *N = ParLister::Shown("RESERVATIONQOSLIST"))
        L.Out += KUShowSArray(N, B, V.substr(0, KMAX_LINE - 1).c_str());
  }

  if (L.Asked("RESERVATIONRETRYTIME", P->RsvRetryTime != 0))
    L.ByIndex("RESERVATIONRETRYTIME", ParLister::Dur((long)P->RsvRetryTime));
  if (L.Asked("JOBRETRYTIME", P->JobRetryTime != 0))
    L.Plain("JOBRETRYTIME", ParLister::Dur((long)P->JobRetryTime));
  // Type and value are written as a pair, since a threshold value means little without its type.
  // Asking for RESERVATIONTHRESHOLDVALUE is enough to bring both.
  if (P->RsvTValue != 0 || L.Full() || L.PIndex == ParLister::Index("RESERVATIONTHRESHOLDVALUE")) {
    L.ByIndex("RESERVATIONTHRESHOLDTYPE", ParLister::Key(KRsvThresholdType, P->RsvTType));
    L.ByIndex("RESERVATIONTHRESHOLDVALUE", std::to_string(P->RsvTValue));
  }

  L.Out += "\n";
  const kfsc_t &F = P->FSC;
  // Key gives an empty string for a value outside the table, and the line then shows "[NONE]"
  // instead of a blank.
  std::string Policy = ParLister::Key(KFSPolicyType, F.FSPolicy);
  if (Policy.empty())
    Policy = "[NONE]";
  char Line[KMAX_LINE];
  if (const char *N = ParLister::Shown("FSPOLICY")) {
    // The name is padded to 30 columns and followed by two spaces. A "%" is attached to the policy
    // when the targets are absolute.
    snprintf(Line, sizeof(Line), "%-30s  %s%s\n", N, Policy.c_str(),
             (F.TargetIsAbsolute == TRUE) ? "%" : "");
    L.Out += Line;
  }
  if (F.FSPolicy == 0 || L.Full() || L.PIndex == ParLister::Index("FSPOLICY")) {
    L.Plain("FSINTERVAL", ParLister::Dur(F.FSInterval));
    if (const char *N = ParLister::Shown("FSDEPTH")) {
      snprintf(Line, sizeof(Line), "%-30s  %d\n", N, F.FSDepth);
      L.Out += Line;
    }
    if (const char *N = ParLister::Shown("FSDECAY")) {
      snprintf(Line, sizeof(Line), "%-30s  %-6.2f\n", N, F.FSDecay);
      L.Out += Line;
    }
    L.Out += "\n";
  }
  L.Out += "\n";
}

} // namespace

// Writes the listing of one partition into String, replacing what it held. Partition 0 gets the
// global policies, its own policies and then the scheduling settings; any other partition gets
// only its own policies. A null argument returns FAILURE and leaves String as it was.
int KParConfigShow(const kpar_t *P, int VFlag, int PIndex, std::string *String)
{
  if (P == nullptr || String == nullptr)
    return FAILURE;
  String->clear();
  // The inner braces fill the base lister and the last value its partition. The lister appends to
  // the caller's string, which is why the headings written directly to *String below fall in the
  // right order between its lines.
  ParLister L{{PIndex, VFlag != 0, *String}, P};
  bool Global = (P->Index == 0);
  if (Global) {
    *String += "# global policies\n\n";
    __GlobalPolicies(L);
  } else {
    *String += "\n# partition " + std::string(P->Name) + " policies\n\n";
  }
  __PartitionPolicies(L);
  if (Global)
    __GlobalScheduling(L);
  return SUCCESS;
}

int KPrioConfigShow(const kpar_t *P, std::string &String)
{
  // Cleared before the partition is tested, so a null partition leaves an empty string and no
  // stale text.
  String.clear();
  if (P == nullptr)
    return FAILURE;
  String += "\n# Priority Weights\n\n";
  char Buf[KMAX_LINE];
  // Writes one weight as "NAME[partition]  value". A weight of 0 is listed, because only
  // KPRIO_WEIGHT_UNSET means that none was given. An index past the parameter table or without a
  // name is skipped.
  auto Weight = [&](int PIndex, long V) {
    if (V == KPRIO_WEIGHT_UNSET || PIndex >= KMAX_PARAMNAME || KParam[PIndex] == nullptr)
      return;
    String += KUShowSLArray(KParam[PIndex], P->Name, V, Buf, sizeof(Buf));
  };
  // The parameter numbers are found by arithmetic, so the order of the enum matters. Components 1
  // to 7 map to kcoServWeight + 0 to + 6, and the subcomponents below carry on from there: 1 maps
  // to + 7 and 44 to + 50. A parameter inserted within that run would put values under the wrong
  // names.
  for (int C = 1; C <= 7 && C < kpcLAST; C++)
    Weight(kcoServWeight + C - 1, P->FSC.PCW[C]);
  for (int S = 1; S <= 44 && S < kpsLAST; S++)
    Weight(kcoServWeight + 6 + S, P->FSC.PSW[S]);
  // -1 means that no limit was set. The time text can begin with padding, which is stepped over so
  // that the value starts right after the column gap.
  if (P->FSC.XFMinWCLimit != -1 && KParam[kcoXFMinWCLimit] != nullptr) {
    char V[64];
    KULToTString(P->FSC.XFMinWCLimit, V);
    const char *T = V;
    while (*T == ' ')
      T++;
    String += KUShowSSArray(KParam[kcoXFMinWCLimit], P->Name, T, Buf, sizeof(Buf));
  }
  // Caps are named like the weights, CAP for WEIGHT; the attribute cap has no name of its
  // own and so is not listed.
  auto Cap = [&](int PIndex, long V) {
    // Caps differ from weights here: 0 or less means no cap and is not listed.
    if (V <= 0 || PIndex >= KMAX_PARAMNAME || KParam[PIndex] == nullptr)
      return;
    String += KUShowSLArray(KParam[PIndex], P->Name, V, Buf, sizeof(Buf));
  };
  // The same layout as the weights, counted from kcoServCap, so the cap parameters must stand in
  // the same order as the weight parameters.
  for (int C = 1; C <= 7 && C < kpcLAST; C++)
    Cap(kcoServCap + C - 1, P->FSC.PCC[C]);
  for (int S = 1; S <= 44 && S < kpsLAST; S++)
    Cap(kcoServCap + 6 + S, P->FSC.PSC[S]);
  String += "\n";
  return SUCCESS;
}
