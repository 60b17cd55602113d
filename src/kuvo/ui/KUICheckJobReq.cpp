// The requirement sections of the job-check report: what each task group asked for, what it
// uses, and the nodes allocated to it or reserved for it, with the warnings found on the way.
#include "KUICheckJobText.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "KCRes.h"
#include "KGMetric.h"
#include "KJRMX.h"
#include "KJob.h"
#include "KSNL.h"
#include "KJobReq.h"
#include "KNodeFeature.h"
#include "KNode.h"
#include "KReqXML.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUITAGeometry.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The comparison of a stored ReqNRC entry: ">=" when none is stored.
static const char *__KUICJRCmp(int C)
{
  // Zero, a negative value and anything from kcmpLAST up all read as ">=", so KComp is indexed
  // only from 1 to kcmpLAST - 1.
  return (C <= 0 || C >= kcmpLAST) ? ">=" : KComp[C];
}

static const char *__KUICJRParName(int PtIndex)
{
  // An index out of range leaves the Partition field of the section header blank instead of
  // reading past KPar.
  return (PtIndex >= 0 && PtIndex <= KMAX_PAR) ? KPar[PtIndex].Name : "";
}

// "---" in place of an empty resource text.
static std::string __KUICJRRes(const kcres_t *R)
{
  std::string S;
  KCResToString(R, 0, kfmHuman, &S);
  // The "[NONE]" text counts as empty too, so both cases show as "---".
  return (S.empty() || S == "[NONE]") ? "---" : S;
}

static bool __KUICJRHasGRes(const kcres_t *R)
{
  return !KSNLIsEmpty(&R->GenericRes);
}

// Node entries "[name:count]" cut to Width characters, a line feed after every PerRow entries.
static void __KUICJRNodes(const knl_t *NL, int Width, int PerRow, std::string &Buffer)
{
  // Entries below this count must hold a node, because the loop reads its name without a null
  // test.
  int N = KUICJNLCount(NL);
  for (int I = 0; I < N; I++) {
    // With Width 20 a name of 24 characters shows its first 20; the number after the colon is the
    // task count of the entry.
    KStringAppendF(Buffer, "[%.*s:%d]", Width, NL->Array[I].N->Name, NL->Array[I].TC);
    // PerRow must not be zero. A full last row also gets its line feed here, so the caller's own
    // line feed then leaves a blank line.
    if ((I + 1) % PerRow == 0)
      Buffer += "\n";
  }
}

// The requested resources: memory, task list, per-node needs, features, preferences.
static void __KUICJRRequested(const kjob_t *J, const kreq_t *RQ, int V, std::string &Buffer)
{
  if (KJobWantsSharedMem(J) == TRUE)
    KStringAppendF(Buffer, "Memory Requirement: %s\n", KUICJMem(RQ->ReqMem).c_str());

  // The list is read from index 1, so testing index 2 keeps a single entry from being printed.
  // Entries 4 and 2 followed by 0 give "TaskRequestList: 4,2".
  if (RQ->TaskRequestList[2] > 0) {
    std::string T = "TaskRequestList: ";
    for (int I = 1; I < KMAX_TASKREQLIST && RQ->TaskRequestList[I] > 0; I++)
      KStringAppendF(T, "%s%d", (I > 1) ? "," : "", RQ->TaskRequestList[I]);
    // Two spaces end this text instead of a line feed, so that the Procs and Memory text continues
    // on the same line.
    KStringAppendF(Buffer, "%s  ", T.c_str());
  }

  std::string Procs;
  if (RQ->ReqNR[krProc] >= 1)
    KStringAppendF(Procs, "Procs %s%d  ", __KUICJRCmp(RQ->ReqNRC[krProc]), RQ->ReqNR[krProc]);
  // One amount above zero brings out memory, disk and swap together, while the Procs part stays
  // out unless at least one processor is asked for.
  if (!Procs.empty() || RQ->ReqNR[krMem] > 0 || RQ->ReqNR[krDisk] > 0 || RQ->ReqNR[krSwap] > 0)
    KStringAppendF(Buffer, "%sMemory %s %s  Disk %s %s  Swap %s %s\n", Procs.c_str(),
                   __KUICJRCmp(RQ->ReqNRC[krMem]), KUICJMem(RQ->ReqNR[krMem]).c_str(),
                   __KUICJRCmp(RQ->ReqNRC[krDisk]), KUICJMem(RQ->ReqNR[krDisk]).c_str(),
                   __KUICJRCmp(RQ->ReqNRC[krSwap]), KUICJMem(RQ->ReqNR[krSwap]).c_str());

  // A comparison other than kcmpGE is enough to print the line, even when both amounts are zero.
  if (V > 1 || RQ->ReqNRC[krAMem] != kcmpGE || RQ->ReqNR[krAMem] > 0 ||
      RQ->ReqNRC[krASwap] != kcmpGE || RQ->ReqNR[krASwap] > 0)
    KStringAppendF(Buffer, "Available Memory %s %s  Available Swap %s %s\n",
                   __KUICJRCmp(RQ->ReqNRC[krAMem]), KUICJMem(RQ->ReqNR[krAMem]).c_str(),
                   __KUICJRCmp(RQ->ReqNRC[krASwap]), KUICJMem(RQ->ReqNR[krASwap]).c_str());

  std::string Features;
  KRMXFeaturesToString(RQ, Features);
  // Any one of the three values prints the whole line, with "---" for those that are not set.
  if (RQ->Opsys > 0 || RQ->Arch > 0 || !Features.empty()) {
    // The range tests must come before the KAList lookup, as the stored value is used directly as
    // an index. An entry with an empty name also reads "---".
    const char *OS = (RQ->Opsys > 0 && RQ->Opsys < KMAX_ATTR && KAList[keOpsys][RQ->Opsys][0] != '\0')
                       ? KAList[keOpsys][RQ->Opsys]
                       : "---";
    const char *Arch = (RQ->Arch > 0 && RQ->Arch < KMAX_ATTR && KAList[keArch][RQ->Arch][0] != '\0')
                         ? KAList[keArch][RQ->Arch]
                         : "---";
    KStringAppendF(Buffer, "Opsys: %s  Arch: %s  Features: %s\n", OS, Arch,
                   Features.empty() ? "---" : Features.c_str());
  }

  if (bmisset(&J->IFlags, kjifNoGRes))
    Buffer += "GRes: NONE\n";

  if (RQ->Pref != nullptr) {
    Buffer += "Preferences:";
    std::string F;
    KNodeFeaturesToString(',', &RQ->Pref->FeatureBM, F);
    if (!F.empty())
      KStringAppendF(Buffer, "  FEATURE=%s", F.c_str());
    std::string Vars;
    for (const kln_t *L = RQ->Pref->Variables; L != nullptr; L = L->Next) {
      if (L->Name == nullptr)
        continue;
      // The comma depends on what has been collected, not on the position in the list, so a
      // skipped nameless entry leaves no double comma.
      if (!Vars.empty())
        Vars += ",";
      Vars += L->Name;
    }
    if (!Vars.empty())
      KStringAppendF(Buffer, "  VARIABLE=%s", Vars.c_str());
    Buffer += "\n";
  }
}

// Dedicated, configured and utilised resources, generic metrics and averages.
static void __KUICJRUsage(const kjob_t *J, const kreq_t *RQ, int V, std::string &Buffer)
{
  bool IsTemplate = bmisset(&J->IFlags, kjifIsTemplate);
  const kcres_t &D = RQ->DRes;
  // One processor per task is the plain case for a job, and zero for a template. At V 0 a job with
  // one processor and no other dedicated resource prints nothing, while a template with one
  // processor gets the line.
  if (V > 1 || (IsTemplate && D.Procs != 0) || (!IsTemplate && D.Procs != 1) || D.Mem > 0 ||
      __KUICJRHasGRes(&D) || D.Disk > 0 || D.Swap > 0)
    KStringAppendF(Buffer, "Dedicated Resources Per Task: %s\n", __KUICJRRes(&D).c_str());

  if (RQ->CRes != nullptr && (V > 1 || __KUICJRHasGRes(RQ->CRes)))
    KStringAppendF(Buffer, "Configured Resources Per Task: %s\n", __KUICJRRes(RQ->CRes).c_str());

  // All three records are required together, since the rows below hand each pointer on without a
  // test of their own.
  if (KUICJIsActive(J) && V > 0 && RQ->URes != nullptr && RQ->LURes != nullptr &&
      RQ->MURes != nullptr) {
    struct Row { const char *Fmt; const kcres_t *R; long W; };
    // Only the average row passes a weight, RMWTime; the other two pass 0.
    const Row Rows[] = {{"Utilized Resources Per Task:  %s\n", RQ->URes, 0},
                        {"Avg Util Resources Per Task:  %s\n", RQ->LURes, static_cast<long>(RQ->RMWTime)},
                        {"Max Util Resources Per Task:  %s\n", RQ->MURes, 0}};
    for (const Row &R : Rows) {
      const char *T = KUUResToString(R.R, R.W, kfmHuman, nullptr);
      std::string S = (T != nullptr) ? T : "";
      // Unlike the dedicated and configured lines, a row without content is dropped and not shown
      // as "---".
      if (!S.empty() && S != "[NONE]")
        KStringAppendF(Buffer, R.Fmt, S.c_str());
    }
  }

  if (RQ->XURes != nullptr && RQ->XURes->GMetric != nullptr) {
    // The smaller of the two sizes bounds the loop, so neither limit is exceeded. Slot 0 is
    // skipped.
    int Size = std::min(KSched.M[kxoxGMetric], KGMetric.Size);
    for (int G = 1; G < Size; G++) {
      const kgmetric_t *M = KGMetricSlot(RQ->XURes->GMetric, G);
      if (M == nullptr || M->IntervalLoad == KGMETRIC_UNSET)
        continue;
      const char *Name = (KGMetric.Name != nullptr && KGMetric.Name[G] != nullptr) ? KGMetric.Name[G] : "";
      // The floor of 1.0 prevents a division by zero for a job with no dedicated time yet. With 4
      // processors, a stored Avg of 5000 and PSDedicated 200, the result is 4 * 5000 / 200 / 100 =
      // 1.00.
      double Avg = J->TotalProcCount * M->Avg / std::max(J->PSDedicated, 1.0) / 100.0;
      KStringAppendF(Buffer, "GMetric[%s]  Current: %.2f  Min: %.2f  Max: %.2f  Avg: %.2f Total: %.2f\n",
                     Name, M->IntervalLoad, M->Min, M->Max, Avg, M->TotalLoad);
    }
  }

  if (!RQ->ReqAttr.empty()) {
    std::string A;
    KReqAttrToString(&RQ->ReqAttr, A);
    KStringAppendF(Buffer, "ReqAttr:  %s\n", A.c_str());
  }

  // The test on AWallTime guards both divisions below. An MSUtilized of 7200 over a wall time of
  // 3600 gives 2.00 MB.
  if (V > 0 && J->AWallTime > 0) {
    if (J->MSUtilized > 0.01)
      KStringAppendF(Buffer, "Average Utilized Memory: %.2f MB\n",
                     J->MSUtilized / static_cast<double>(J->AWallTime));
    if (J->PSUtilized > 0.01)
      KStringAppendF(Buffer, "Average Utilized Procs: %.2f\n",
                     J->PSUtilized / static_cast<double>(J->AWallTime));
  }

  if (KUICJIsActive(J) && V > 0 && J->Ckpt != nullptr)
    KStringAppendF(Buffer, "Ckpt Walltime:  current: %s   stored: %s\n",
                   KUICJDur(J->Ckpt->ActiveCPDuration).c_str(),
                   KUICJDur(J->Ckpt->StoredCPDuration).c_str());
}

// Node sets, node policies and the one-line group of speed, tasks per node and node count.
static void __KUICJRPolicies(const kjob_t *J, const kreq_t *RQ, int V, std::string &Buffer)
{
  // A selection, a type or a non-empty list is each enough to print the set.
  if (RQ->SetSelection != krssNONE || RQ->SetType != krstNONE ||
      (RQ->SetList != nullptr && RQ->SetList[0] != nullptr)) {
    // Without a selection its colon is dropped as well, so the text starts directly with the set
    // type.
    bool Sel = RQ->SetSelection != krssNONE;
    KStringAppendF(Buffer, "NodeSet=%s%s%s:", Sel ? KNodeSetSelectionType[RQ->SetSelection] : "",
                   Sel ? ":" : "", KNodeSetAttrType[RQ->SetType]);
    // SetList ends at a null pointer, so a null first entry means an empty list just as a null
    // list does.
    if (RQ->SetList == nullptr || RQ->SetList[0] == nullptr) {
      Buffer += "[NONE]";
    } else {
      for (int I = 0; RQ->SetList[I] != nullptr; I++)
        KStringAppendF(Buffer, "%s%s", (I > 0) ? ":" : "", RQ->SetList[I]);
    }
    Buffer += "\n";
    if (RQ->NodeSetCount > 0)
      KStringAppendF(Buffer, "NodeSetCount=%d\n", RQ->NodeSetCount);
  }

  // Line records that a piece without its own line feed was written, so the row is closed once at
  // the end. The policies that print whole lines must stay ahead of the first such piece, or they
  // would run into it.
  bool Line = false;
  if (V > 0) {
    if (RQ->NAccessPolicy != knacNONE)
      KStringAppendF(Buffer, "NodeAccess: %s\n", KNAccessPolicy[RQ->NAccessPolicy]);
    if (RQ->NAllocPolicy != knalNONE)
      KStringAppendF(Buffer, "NodeAllocationPolicy: %s\n", KNAllocPolicy[RQ->NAllocPolicy]);
    // An initialised clock request is shown only if it carries a governor policy or a value that
    // is not negative.
    if (RQ->CPUClock.Initialized &&
        (RQ->CPUClock.GovernorPolicy != kpgpNONE || RQ->CPUClock.cpuclock_value >= 0))
      KStringAppendF(Buffer, "CPUClock: %s\n", RQ->CPUClock.ToString(false).c_str());
    if (J->SpecDistPolicy != ktdNONE)
      KStringAppendF(Buffer, "TaskDistributionPolicy: %s\n", KTaskDistributionPolicy[J->SpecDistPolicy]);
    if (J->ResFailPolicy != karfNONE)
      KStringAppendF(Buffer, "ResourceFailurePolicy:  %s\n", KARFPolicy[J->ResFailPolicy]);
    if (RQ->MinProcSpeed >= 1) {
      KStringAppendF(Buffer, "MinProcSpeed: %d ", RQ->MinProcSpeed);
      Line = true;
    }
    if (RQ->TasksPerNode > 0) {
      // If both flags are set, the exact one decides and "==" is printed.
      if (bmisset(&J->IFlags, kjifExactTPN) || bmisset(&J->IFlags, kjifMaxTPN))
        KStringAppendF(Buffer, "TasksPerNode: %s%d  ", bmisset(&J->IFlags, kjifExactTPN) ? "==" : "<=",
                       RQ->TasksPerNode);
      else
        KStringAppendF(Buffer, "TasksPerNode: %d  ", RQ->TasksPerNode);
      Line = true;
    }
    if (RQ->OptReq != nullptr && RQ->OptReq->GMReq != nullptr) {
      Buffer += "GMetric: ";
      Line = true;
      for (const kln_t *L = RQ->OptReq->GMReq; L != nullptr; L = L->Next) {
        const auto *G = static_cast<const kgmreq_t *>(L->Ptr);
        // GMIndex is used as an index into KGMetric.Name, so it must lie between 1 and
        // KGMetric.Size - 1; other entries are passed over.
        if (G == nullptr || G->GMIndex <= 0 || G->GMIndex >= KGMetric.Size || KGMetric.Name == nullptr)
          continue;
        KStringAppendF(Buffer, "%s%s%s  ", KGMetric.Name[G->GMIndex] ? KGMetric.Name[G->GMIndex] : "",
                       KComp[G->GMComp], (G->GMVal[0] != '\0') ? G->GMVal : "ANY");
      }
    }
  }
  // At V 0 the count is printed only when it adds something: 4 nodes with 2 tasks each for 8 tasks
  // stays silent, but for 10 tasks it is shown. An unset TasksPerNode makes the product 0, so the
  // count appears for any non-zero TaskCount.
  if (RQ->NodeCount > 0 && (RQ->NodeCount * RQ->TasksPerNode != RQ->TaskCount || V > 0)) {
    KStringAppendF(Buffer, "NodeCount:  %d", RQ->NodeCount);
    Line = true;
  }
  if (Line)
    Buffer += "\n";
}

static void __KUICJRHostList(const kjob_t *J, const kreq_t *RQ, std::string &Buffer)
{
  // The host list belongs to the job, so it is printed only under the requirement whose Index
  // equals HLIndex. The other requirements fall through to the class check.
  if (bmisset(&J->IFlags, kjifHostList) && J->HLIndex == RQ->Index) {
    int N = KUICJNLCount(&J->ReqHList);
    if (N == 0) {
      Buffer += "  WARNING:  empty hostlist specified\n";
      return;
    }
    Buffer += "Required HostList: ";
    if (J->ReqHLMode == khlmSubset)
      Buffer += " (SUBSET) ";
    else if (J->ReqHLMode == khlmSuperset)
      Buffer += " (SUPERSET) ";
    if (J->HLIndex != 0)
      KStringAppendF(Buffer, " (Req %d) ", J->HLIndex);
    Buffer += "\n";
    for (int I = 0; I < N; I++) {
      KStringAppendF(Buffer, "[%.20s:%d]", J->ReqHList.Array[I].N->Name, J->ReqHList.Array[I].TC);
      // The two spaces indent the next row, so rows after the first start further in.
      if ((I + 1) % 6 == 0)
        Buffer += "\n  ";
    }
    Buffer += "\n";
  } else if (J->Credential.C != nullptr && J->Credential.C->IgnHostList) {
    Buffer += "  INFO:  job's class ignores any requested hostlist\n";
  }
}

// A node of a compute resource manager: one without manager, or whose manager reports
// compute resources (or does not say which).
static bool __KUICJRIsCompute(const knode_t *N)
{
  return N->RM == nullptr || bmisclear(&N->RM->RTypes) || bmisset(&N->RM->RTypes, krmrtCompute);
}

// Prints the node list first and then walks the same list again for warnings, adding up the tasks
// on the way to compare them with the request.
static void __KUICJRAllocated(const kjob_t *J, const kreq_t *RQ, std::string &Buffer)
{
  long Now = KSched.Time;
  int N = KUICJNLCount(&RQ->NodeList);
  const knode_t *N0 = (N > 0) ? RQ->NodeList.Array[0].N : nullptr;
  // A negative index always alerts here, and 0 does so only if the job has a QOS without
  // kqfCoAlloc. Neither is reported when the first node is KSched.GN.
  if (RQ->PtIndex < 1 && N0 != KSched.GN) {
    if (RQ->PtIndex < 0 ||
        (J->Credential.Q != nullptr && !bmisset(&J->Credential.Q->Flags, kqfCoAlloc)))
      KStringAppendF(Buffer, "ALERT:    partition %d is invalid\n", RQ->PtIndex);
  }
  Buffer += "\nAllocated Nodes:\n";
  // The first node alone sets the row length: a name of up to 6 characters gives 8 entries per
  // row, a longer one or an empty list gives 4.
  int PerRow = (N0 != nullptr && strlen(N0->Name) <= 6) ? 8 : 4;
  // The limit looks at the task count of the whole job, not of this requirement. Above 64 the
  // nodes are written as ranges, and if that conversion fails only the heading remains.
  if (J->Request.TC <= 64) {
    __KUICJRNodes(&RQ->NodeList, 20, PerRow, Buffer);
  } else {
    std::string R;
    if (KUNLToRangeString(&RQ->NodeList, nullptr, 0, true, true, R) == SUCCESS)
      Buffer += R + "\n";
  }
  Buffer += "\n";

  int Sum = 0;
  for (int I = 0; I < N; I++) {
    const knode_t *Node = RQ->NodeList.Array[I].N;
    Sum += RQ->NodeList.Array[I].TC;
    bool Warn = Node->State == knsDown;
    // An idle node is suspicious only if the job should be using it: not suspended, started more
    // than 120 ago, with dedicated processors, on a compute node. A start 100 ago gives no
    // warning, 121 does. A down node warns regardless.
    if (Node->State == knsIdle && J->State != kjsSuspended &&
        Now - static_cast<long>(J->StartTime) > 120 && RQ->DRes.Procs != 0 && __KUICJRIsCompute(Node))
      Warn = true;
    if (Warn)
      KStringAppendF(Buffer, "  WARNING:  allocated node %s is in state %s\n", Node->Name,
                     KNodeState[Node->State]);
  }
  // The sum may match either the task count or the dedicated processors. With TaskCount 4 and
  // DRes.Procs 8, sums of 4 and 8 pass, while 6 prints "(6 != 4)".
  if (Sum != RQ->TaskCount && Sum != RQ->DRes.Procs)
    KStringAppendF(Buffer, "  WARNING:  allocated tasks do not match requested tasks (%d != %d)\n",
                   Sum, RQ->TaskCount);
}

static void __KUICJRReserved(const kjob_t *J, const kreq_t *RQ, std::string &Buffer)
{
  long Now = KSched.Time;
  // The requirement's own reservation is preferred if it holds nodes. The fallback J->Rsv is
  // dereferenced below, so the caller must have checked it for null.
  const krsv_t *R = (RQ->R != nullptr && KUICJNLCount(&RQ->R->NL) > 0) ? RQ->R : J->Rsv;
  long Start = static_cast<long>(R->StartTime), End = static_cast<long>(R->EndTime);
  // Start and end are shown relative to the current time. A reservation from Now + 100 to Now +
  // 400 gives 100, 400 and a duration of 300.
  KStringAppendF(Buffer, "\nReserved Nodes:  (%s -> %s  Duration: %s)\n", KUICJDur(Start - Now).c_str(),
                 KUICJDur(End - Now).c_str(), KUICJDur(End - Start).c_str());
  if (J->Request.TC <= 64) {
    __KUICJRNodes(&R->NL, 24, 6, Buffer);
  } else {
    std::string T;
    if (KUNLToRangeString(&R->NL, nullptr, 0, true, true, T) == SUCCESS)
      Buffer += T + "\n";
  }
  Buffer += "\n";
}

void KUICheckJobReqSection(const kjob_t *J, const kreq_t *RQ, int I, int V, std::string &Buffer)
{
  KStringAppendF(Buffer, "\nReq[%d]  TaskCount: %d  Partition: %s", I, RQ->TaskCount,
                 __KUICJRParName(RQ->PtIndex));
  if (J->Req[1] != nullptr && bmisset(&J->Flags, kjfCoAlloc)) {
    // RMIndex is range-checked before it selects an entry of KRM.
    if (KRM[1].Type != krmtNONE && KUICJIsActive(J) && RQ->RMIndex >= 0 && RQ->RMIndex < KMAX_RM)
      KStringAppendF(Buffer, "  RM: %s", KRM[RQ->RMIndex].Name);
    if (RQ->ReqJID != nullptr)
      KStringAppendF(Buffer, "  ReqJID: %s", RQ->ReqJID);
    // The line feed comes first because the header row is still open; the one after this block
    // then closes whichever row is last.
    if (RQ->State != kjsNONE)
      KStringAppendF(Buffer, "\nState: %s", KJobState[RQ->State]);
  }
  Buffer += "\n";

  __KUICJRRequested(J, RQ, V, Buffer);
  __KUICJRUsage(J, RQ, V, Buffer);
  __KUICJRPolicies(J, RQ, V, Buffer);
  __KUICJRHostList(J, RQ, Buffer);

  if (RQ->TAGeometry != nullptr) {
    std::string G;
    // The result can be ignored: G is cleared by the call, and the null geometry that makes it
    // fail is already excluded.
    KTAGeometryToString(RQ->TAGeometry, G);
    KStringAppendF(Buffer, "Geometry: %s\n", G.c_str());
  }

  bool Running = KUICJIsActive(J) || J->State == kjsSuspended || J->State == kjsStaging;
  bool Waiting = J->State == kjsIdle || J->State == kjsHold || J->State == kjsNotQueued ||
                 J->State == kjsNONE;
  // At most one of the three node lists is printed. The second branch tests J->Rsv for null, which
  // __KUICJRReserved relies on; the third prints the plain list without state or task warnings.
  if (Running && !bmisset(&J->SpecFlags, kjfNoResources)) {
    __KUICJRAllocated(J, RQ, Buffer);
  } else if (Waiting && J->Rsv != nullptr && KUICJNLCount(&J->Rsv->NL) > 0) {
    __KUICJRReserved(J, RQ, Buffer);
  } else if (KUICJIsFinished(J) && KUICJNLCount(&RQ->NodeList) > 0) {
    Buffer += "\nAllocated Nodes:\n";
    __KUICJRNodes(&RQ->NodeList, 20, 6, Buffer);
    Buffer += "\n";
  }

  // The allocation object is optional, and its text goes last, after the node lists.
  TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(nullptr);
  if (TA != nullptr)
    TA->CheckJob(J, RQ, V, Buffer);
}
