// Building accounting requests for jobs and reservations (see include/KAMBuild.h).
#include "KAMBuild.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KAMConfig.h"
#include "KAMRequest.h"
#include "KAMResponse.h"
#include "KCRes.h"
#include "KGMetric.h"
#include "KJobEstimate.h"
#include "KJobGetNL.h"
#include "KJobNodeMeasure.h"
#include "KJobPE.h"
#include "KJobPar.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNLAggr.h"
#include "KNode.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUHash.h"
#include "KUStr.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Fixed notation with six decimals, so 0.25 is sent as "0.250000" and a large value never switches
// to an exponent.
static std::string __AMBDouble(double V)
{
  char Buf[64];
  snprintf(Buf, sizeof(Buf), "%f", V);
  return Buf;
}

// A key or value of a list property: '"' and '\' are escaped so no entry can end early or
// forge another one.
static std::string __AMBListText(const std::string &S)
{
  std::string Out;
  for (char C : S) {
    if (C == '"' || C == '\\')
      Out += '\\';
    Out += C;
  }
  return Out;
}

// {"k":v,...}; with Quote the values are quoted as well. "" for an empty list.
static std::string
__AMBList(const std::vector<std::pair<std::string, std::string>> &Entries, bool Quote)
{
  // Callers that skip an empty list themselves and callers that do not both avoid sending a bare
  // "{}".
  if (Entries.empty())
    return "";
  std::string Out = "{";
  for (size_t I = 0; I < Entries.size(); I++) {
    if (I > 0)
      Out += ',';
    // The key is quoted and escaped whatever Quote says. Entries (a,2) and (b,1) with Quote off
    // give {"a":2,"b":1}.
    Out += '"' + __AMBListText(Entries[I].first) + "\":";
    // Unquoted values go in without escaping, so Quote may be off only for text formatted from
    // numbers, as with the counts and averages below. Job variables are free text and are passed
    // with Quote on.
    if (Quote)
      Out += '"' + __AMBListText(Entries[I].second) + '"';
    else
      Out += Entries[I].second;
  }
  return Out + "}";
}

// Counts the leading entries, stopping at Size or at the first entry without a node. A result
// above zero therefore guarantees that Array[0].N and every entry below the count have a node,
// which is why callers dereference N without a test.
static int __AMBNLCount(const knl_t &NL)
{
  int N = 0;
  while (NL.Array != nullptr && N < NL.Size && NL.Array[N].N != nullptr)
    N++;
  // A lone entry with no tasks stands for an empty list. With two or more entries a zero TC does
  // not matter, and all of them are counted.
  if (N == 1 && NL.Array[0].TC == 0)
    return 0;
  return N;
}

static bool __AMBFlushApplies()
{
  // The lower bound also protects the callers: they divide by FlushPeriod when this returns true,
  // so zero must never pass.
  return KAM.FlushPeriod >= 1 && KAM.FlushPeriod <= 2139999999L &&
         KAM.LienGranularity == kamlgPartial;
}

static bool __AMBGResNamed(int I)
{
  return KGRes.Name != nullptr && KGRes.Name[I] != nullptr && KGRes.Name[I][0] != '\0';
}

// The registry slots in use: from 1 up to the first unnamed one.
static int __AMBGResSlots()
{
  // The scheduler's limit is used when it is positive, but it is capped at the size of the
  // registry so that Name is not indexed past its end.
  const int M = std::min((KSched.M[kxoxGRes] > 0) ? KSched.M[kxoxGRes] : KGRes.Size, KGRes.Size);
  // The result is an exclusive bound and is at least 1. With slots 1 and 2 named and slot 3 empty
  // it is 3, and loops of the form G = 1; G < 3 visit just the named ones. An empty registry gives
  // 1, so those loops do nothing.
  int I = 1;
  while (I < M && __AMBGResNamed(I))
    I++;
  return I;
}

// The slots of a count list worth reading: those in use that the list holds.
static int __AMBGResEnd(const ksnl_t &S, int GSlots)
{
  return std::min(GSlots, S.size);
}

// Sorted feature names of N.
static std::vector<std::string> __AMBFeatures(const knode_t *N)
{
  std::vector<std::string> F;
  // The position in KFeatures is also the bit number in the node's bitmap, so the two must stay
  // aligned. Slot 0 is not looked at.
  for (size_t I = 1; I < KFeatures.size(); I++)
    if (!KFeatures[I].empty() && bmisset(&N->FeatureBM, static_cast<int>(I)))
      F.push_back(KFeatures[I]);
  // Sorting makes the joined key below independent of registration order, so nodes with the same
  // set of features are counted under the same key.
  std::sort(F.begin(), F.end());
  return F;
}

static void __AMBCountFeatures(const knode_t *N, long long Count, bool Combination,
                               std::map<std::string, long long> &Map)
{
  const std::vector<std::string> F = __AMBFeatures(N);
  // For a node with features a and b and Count 4, a combination adds 4 to "a+b", while the other
  // form adds 4 to "a" and 4 to "b". A node without features is counted as "None" in the first
  // form and not at all in the second.
  if (Combination) {
    std::string Key;
    for (const std::string &S : F)
      Key += (Key.empty() ? "" : "+") + S;
    Map[Key.empty() ? "None" : Key] += Count;
  } else {
    for (const std::string &S : F)
      Map[S] += Count;
  }
}

// The first usable representative node of a named partition (searched once per request).
static const knode_t *__AMBRepNode(int PtIndex, bool *Searched, const knode_t **Found)
{
  // A valid partition index answers directly, even when that partition has no representative and
  // the result is null. The search below serves only an index outside 1..KMAX_PAR.
  if (PtIndex > 0 && PtIndex <= KMAX_PAR)
    return KPar[PtIndex].RepN;
  // The flag is set before the search, so a search that finds nothing is not repeated for the next
  // requirement either. Both variables belong to the caller and must start as false and null.
  if (!*Searched) {
    *Searched = true;
    // Looks at partitions 1 to 31 at most. An empty name ends the table, whereas a name starting
    // with '\1' is only passed over.
    for (int P = 1; P < 32 && P <= KMAX_PAR; P++) {
      if (KPar[P].Name[0] == '\0')
        break;
      if (KPar[P].Name[0] != '\1' && KPar[P].RepN != nullptr) {
        *Found = KPar[P].RepN;
        break;
      }
    }
  }
  return *Found;
}

// -- job usage record

// Per-task Field times the tasks on each allocated node of the compute requirements
// (NUMA-adjusted under the new task definition), summed in 64 bits.
static long long __AMBDedicated(const kjob_t *J, int kcres_t::*Field)
{
  // The member pointer lets processors and memory share one walk. With 4 processors per task and
  // nodes holding 2 and 3 tasks the sum is 8 + 12 = 20. A requirement that has no nodes yet adds
  // nothing here.
  long long Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    if (KReqIsGlobalOnly(RQ) == TRUE)
      continue;
    for (int K = 0, NK = __AMBNLCount(RQ->NodeList); K < NK; K++) {
      const knalloc_old_t &A = RQ->NodeList.Array[K];
      long long PerTask = RQ->DRes.*Field;
      if (J->NewTaskDefinition == TRUE) {
        // A fresh copy is adjusted for each node, because the result depends on the node and must
        // not carry over to the next one.
        kcres_t Adj = RQ->DRes;
        KCResAdjustForNUMA(&Adj, &RQ->DRes, A.N, RQ);
        PerTask = Adj.*Field;
      }
      Sum += PerTask * A.TC;
    }
  }
  return Sum;
}

static void __AMBJob(kjob_t *J, KAMActionEnum Action,
                     const std::map<std::string, std::string> *Over, KAMRequest &Req,
                     KAMDatum &UR)
{
  // Splits the job between two targets: UR receives the properties describing it, while Req
  // receives the options that steer the request, such as Duration, StartTime and Charge. Now is
  // read once, so all spans below are measured against the same moment.
  const long Now = KSched.Time;
  const kcred_t &C = J->Credential;

  UR.addProperty("Type", "Job");
  UR.addProperty("Instance", J->Name);
  if (J->AName != nullptr && J->AName[0] != '\0')
    UR.addProperty("Name", J->AName);
  if (C.U != nullptr)
    UR.addProperty("User", C.U->Name);
  if (C.G != nullptr)
    UR.addProperty("Group", C.G->Name);
  if (C.A != nullptr)
    UR.addProperty("Account", C.A->Name);
  if (C.C != nullptr)
    UR.addProperty("Class", C.C->Name);
  if (C.Q != nullptr)
    UR.addProperty("QualityOfService", C.Q->Name);

  // Machine: the override, the destination, the first node's partition, the scheduler.
  std::string Machine;
  std::map<std::string, std::string>::const_iterator It;
  // "Machine" is the only override key consulted here, and it wins even when its value is empty.
  if (Over != nullptr && (It = Over->find("Machine")) != Over->end()) {
    Machine = It->second;
  } else {
    const krm_t *RM = J->DestinationRM;
    if (RM == nullptr && __AMBNLCount(J->NodeList) > 0) {
      const knode_t *N = J->NodeList.Array[0].N;
      // The node's partition index is checked before it is used on KPar. If it is out of range, RM
      // stays null and the scheduler's name is used.
      if (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR)
        RM = KPar[N->PtIndex].RM;
    }
    Machine = (RM != nullptr) ? RM->Name : KSched.Name;
  }
  UR.addProperty("Machine", Machine);

  knl_t NL;
  KJobGetNL(J, FALSE, &NL);
  const int NLCount = __AMBNLCount(NL);

  int NC = 0;
  // Before the job runs, the node count is an estimate. Later it comes from the job's own count if
  // nodes were requested, and otherwise from the length of the node list. A count of zero
  // suppresses both Nodes and NodeType.
  if (Action == kamactCreate || Action == kamactQuote) {
    KJobGetEstNC(J, &NC, nullptr);
  } else if (J->Request.NC > 0) {
    NC = J->GetComputeNodeCount();
  } else {
    NC = NLCount;
  }

  std::string NodeType;
  if (NC > 0) {
    char Buf[KNL_NODETYPE_SIZE] = "";
    if (NLCount > 0 && KUNLGetMinAVal(NL, knaNodeType, nullptr, Buf) == SUCCESS) {
      NodeType = Buf;
    } else {
      // Fallback order when the node list yields no type: the rack type of the first requirement's
      // first node, then that node's own type, then "DEFAULT".
      NodeType = "DEFAULT";
      const kreq_t *RQ = J->Req[0];
      if (RQ != nullptr && __AMBNLCount(RQ->NodeList) > 0) {
        const knode_t *N = RQ->NodeList.Array[0].N;
        if (N->RackIndex != -1 && N->RackIndex >= 0 && N->RackIndex <= KMAX_RACK &&
            !KRack[N->RackIndex].NodeType.empty())
          NodeType = KRack[N->RackIndex].NodeType;
        else if (!N->NodeType.empty())
          NodeType = N->NodeType;
      }
    }
    if (NodeType.size() > KMAX_NAME - 1)
      NodeType.resize(KMAX_NAME - 1);
  }

  double Rate = 0.0;
  // Without allocated nodes the rate stays 0.0 and NodeCharge is left out below. Any policy other
  // than average or maximum takes the lowest rate.
  if (NLCount > 0 && __AMBNLCount(J->NodeList) > 0) {
    switch (KAM.NodeChargePolicy) {
    case kamncpAvg: KUNLGetAvgAVal(J->NodeList, knaChargeRate, nullptr, &Rate); break;
    case kamncpMax: KUNLGetMaxAVal(J->NodeList, knaChargeRate, nullptr, &Rate); break;
    default: KUNLGetMinAVal(J->NodeList, knaChargeRate, nullptr, &Rate); break;
    }
  }

  // Requirements.
  const bool NewTask = (J->NewTaskDefinition == TRUE);
  const int GSlots = __AMBGResSlots();
  // Indexed by registry slot, the same numbering as KGRes.Name, so slot 0 exists but stays unused.
  std::vector<long long> TotalRes(std::max(GSlots, 1), 0);
  long long Unplaced = 0, Blocked = 0, UMem = 0, Swap = 0, Disk = 0;
  double PE = 0.0;
  int PtIndex = -1;
  bool RepSearched = false;
  const knode_t *RepFound = nullptr;
  std::map<std::string, double> GMSum;
  std::map<std::string, int> GMCount;
  const bool JobHasNodes = __AMBNLCount(J->NodeList) > 0;

  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    const long long T = RQ->TaskCount;
    if (KReqIsGlobalOnly(RQ) != TRUE) {
      // Each compute requirement overwrites this, so the last one decides the reported partition.
      // It remains -1, and Partition is omitted, when all requirements are global-only.
      PtIndex = RQ->PtIndex;
      // Collects the processors of requirements that have no nodes yet. Requirements with nodes
      // are summed by __AMBDedicated, so the two amounts can be added later without counting any
      // requirement twice.
      if (__AMBNLCount(RQ->NodeList) == 0) {
        if (!NewTask) {
          Unplaced += T * RQ->DRes.Procs;
        } else if (const knode_t *Rep = __AMBRepNode(RQ->PtIndex, &RepSearched, &RepFound)) {
          kcres_t Adj = RQ->DRes;
          KCResAdjustForNUMA(&Adj, &RQ->DRes, Rep, RQ);
          Unplaced += T * Adj.Procs;
        }
      }
    }
    // Unlike Unplaced, this takes in global-only requirements and placed ones too, and uses the
    // unadjusted per-task amount. Dedicated access may replace the total further down.
    Blocked += T * RQ->DRes.Procs;
    double RPE = 0.0;
    // A requirement whose equivalents cannot be computed is left out of the sum, and the request
    // is still built.
    if (KJobGetPE(J, RQ, &KPar[0], &RPE) == SUCCESS)
      PE += RPE;
    if (RQ->URes != nullptr)
      UMem += T * RQ->URes->Mem;
    Swap += T * RQ->DRes.Swap;
    Disk += T * RQ->DRes.Disk;

    // Under the new task definition the counts are read from the adjusted copy, so an empty list
    // in the requirement is not enough reason to skip it.
    if (NewTask || !KSNLIsEmpty(&RQ->DRes.GenericRes)) {
      if (!JobHasNodes) {
        // No nodes to walk yet, so the count per task is multiplied by all tasks: 4 tasks with 2
        // units each add 8.
        for (int G = 1; G < __AMBGResEnd(RQ->DRes.GenericRes, GSlots); G++)
          TotalRes[G] += T * KSNLGetIndexCount(&RQ->DRes.GenericRes, G);
      } else {
        for (int K = 0, NK = __AMBNLCount(RQ->NodeList); K < NK; K++) {
          const knalloc_old_t &A = RQ->NodeList.Array[K];
          kcres_t Adj = RQ->DRes;
          const kcres_t *Per = &RQ->DRes;
          if (NewTask) {
            KCResAdjustForNUMA(&Adj, &RQ->DRes, A.N, RQ);
            Per = &Adj;
          }
          // The bound is taken from the list actually read, since the adjusted copy may differ
          // from the requirement's own. The cast makes the product 64-bit before it is added.
          for (int G = 1; G < __AMBGResEnd(Per->GenericRes, GSlots); G++)
            TotalRes[G] += static_cast<long long>(A.TC) * KSNLGetIndexCount(&Per->GenericRes, G);
        }
      }
    }

    if (RQ->XURes != nullptr && RQ->XURes->GMetric != nullptr) {
      const int MSize = std::min(KSched.M[kxoxGMetric], KGMetric.Size);
      for (int M = 1; M < MSize; M++) {
        // As with generic resources, the first unnamed slot ends the registry. A named slot
        // without data is merely skipped.
        if (KGMetric.Name == nullptr || KGMetric.Name[M] == nullptr ||
            KGMetric.Name[M][0] == '\0')
          break;
        const kgmetric_t *G = KGMetricSlot(RQ->XURes->GMetric, M);
        if (G == nullptr)
          continue;
        double V;
        // Energy is taken as an accumulated load. For other metrics Avg is divided by the total
        // interval to get the mean: 500 over an interval of 100 gives 5. The zero test avoids
        // dividing by an empty interval.
        if (strcmp(KGMetric.Name[M], "energy_used") == 0)
          V = G->TotalLoad;
        else
          V = (G->TotalInterval > 0) ? G->Avg / G->TotalInterval : 0.0;
        // Sum and count grow together and only for positive values, so the average covers just the
        // requirements that reported something. Values 10, 0 and 20 give 30 / 2 = 15, not 10.
        if (V > 0) {
          GMSum[KGMetric.Name[M]] += V;
          GMCount[KGMetric.Name[M]] += 1;
        }
      }
    }
  }

  // Dedicated-node charging: whole nodes are blocked.
  KNodeAccessPolicyEnum NAP = knacNONE;
  KJobGetNAPolicy(J, nullptr, nullptr, nullptr, &NAP);
  // Either the dedicated flag of the quality of service or a single-job or single-task access
  // policy is enough to block whole nodes.
  if ((C.Q != nullptr && bmisset(&C.Q->Flags, kqfDedicated)) || NAP == knacSingleJob ||
      NAP == knacSingleTask) {
    if (JobHasNodes) {
      // Restarts the total, as the nodes' configured processors replace the per-task sum. A job
      // using 4 processors on two 16-processor nodes blocks 32.
      Blocked = 0;
      for (int K = 0, NK = __AMBNLCount(J->NodeList); K < NK; K++)
        Blocked += J->NodeList.Array[K].N->CRes.Procs;
    } else if (NC > 0) {
      Blocked = NC;
    }
  }

  if (NC > 0)
    UR.addProperty("Nodes", std::to_string(NC));
  if (NC > 0 && !NodeType.empty())
    UR.addProperty("NodeType", NodeType);
  if (Rate != 0.0)
    UR.addProperty("NodeCharge", __AMBDouble(Rate));
  // Index 0 passes the range checks elsewhere but is not reported as a partition here.
  if (PtIndex > 0 && PtIndex <= KMAX_PAR)
    UR.addProperty("Partition", KPar[PtIndex].Name);
  // Placed and not yet placed requirements together, so a partly placed job still reports its full
  // size.
  const long long Procs = __AMBDedicated(J, &kcres_t::Procs) + Unplaced;
  if (Procs > 0)
    UR.addProperty("Processors", std::to_string(Procs));
  if (Blocked > 0)
    UR.addProperty("BlockedProcessors", std::to_string(Blocked));
  if (PE > 0)
    UR.addProperty("ProcessorEquivalents", __AMBDouble(PE));
  if ((Action == kamactPause || Action == kamactUpdate || Action == kamactEnd) &&
      J->CPUTime > 0)
    UR.addProperty("CPUTime", std::to_string(J->CPUTime));
  const long long Mem = __AMBDedicated(J, &kcres_t::Mem);
  if (Mem > 0)
    UR.addProperty("Memory", std::to_string(Mem));
  if (UMem > 0)
    UR.addProperty("UtilizedMemory", std::to_string(UMem));
  if (Swap > 0)
    UR.addProperty("Swap", std::to_string(Swap));
  if (Disk > 0)
    UR.addProperty("Disk", std::to_string(Disk));

  // Generic resources.
  std::vector<std::pair<std::string, std::string>> Lic, Res;
  for (int G = 1; G < GSlots; G++) {
    if (!__AMBGResNamed(G))
      break;
    // Resources that the job does not use are not sent, so a missing property means none.
    if (TotalRes[G] <= 0)
      continue;
    const std::string Name = KGRes.Name[G];
    const kgres_t *GR = (KGRes.GRes != nullptr) ? KGRes.GRes[G] : nullptr;
    const std::string Count = std::to_string(TotalRes[G]);
    // The NUMA test comes first, so such a resource becomes a property of its own even if it is
    // also a license. "core" is sent as "Cores" and "numanode" as "NumaNodes". A resource matching
    // none of these cases ends up in the Resources list.
    if (GR != nullptr && GR->IsNUMA) {
      std::string P = Name;
      P[0] = static_cast<char>(toupper(static_cast<unsigned char>(P[0])));
      if (P == "Numanode")
        P[4] = 'N';
      UR.addProperty(P + "s", Count);
    } else if (Name == "GPUS") {
      UR.addProperty("GPUs", Count);
    } else if (Name == "MICS") {
      UR.addProperty("MICs", Count);
    } else if (GR != nullptr && GR->IsLicense) {
      Lic.emplace_back(Name, Count);
    } else {
      Res.emplace_back(Name, Count);
    }
  }
  if (!Lic.empty())
    UR.addProperty("Licenses", __AMBList(Lic, false));
  if (!Res.empty())
    UR.addProperty("Resources", __AMBList(Res, false));

  // Metrics.
  std::vector<std::pair<std::string, std::string>> Metrics;
  for (const auto &S : GMSum) {
    // Turns the sum into the mean over the requirements that contributed. Energy gets its own
    // property and the rest share the Metrics list.
    const int N = GMCount[S.first];
    if (N <= 0)
      continue;
    if (S.first == "energy_used")
      UR.addProperty("Energy", __AMBDouble(S.second / N));
    else
      Metrics.emplace_back(S.first, __AMBDouble(S.second / N));
  }
  if (!Metrics.empty())
    UR.addProperty("Metrics", __AMBList(Metrics, false));

  // Variables; the accounting manager's own usage-record id comes back as "Id".
  if (KUHTIsInitialized(&J->Variables) == TRUE) {
    std::vector<std::pair<std::string, std::string>> Vars;
    khashiter_t Iter;
    KUHTIterInit(&Iter);
    char *Name = nullptr;
    void *Val = nullptr;
    while (KUHTIterate(&J->Variables, &Name, &Val, nullptr, &Iter) == SUCCESS) {
      // A variable that was set without a value is still reported, with empty text, so its
      // presence is not lost.
      const std::string V = (Val != nullptr) ? static_cast<const char *>(Val) : "";
      if (strcmp(Name, "UsageRecord") == 0)
        UR.addProperty("Id", V);
      else
        Vars.emplace_back(Name, V);
    }
    if (!Vars.empty())
      UR.addProperty("Variables", __AMBList(Vars, true));
  }

  // Features.
  if (KAM.IncludeFeatures != kamifNONE) {
    std::map<std::string, long long> FMap;
    const bool Comb = (KAM.IncludeFeatures == kamifNodeCombination ||
                       KAM.IncludeFeatures == kamifTaskCombination);
    // The node modes count each of the job's nodes once, while the task modes weight each
    // requirement's nodes by their tasks. A node running 8 tasks adds 1 in the first case and 8 in
    // the second.
    if (KAM.IncludeFeatures == kamifNodeCombination || KAM.IncludeFeatures == kamifNodeCount) {
      for (int K = 0, NK = __AMBNLCount(J->NodeList); K < NK; K++)
        __AMBCountFeatures(J->NodeList.Array[K].N, 1, Comb, FMap);
    } else {
      for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
        for (int K = 0, NK = __AMBNLCount(J->Req[R]->NodeList); K < NK; K++)
          __AMBCountFeatures(J->Req[R]->NodeList.Array[K].N, J->Req[R]->NodeList.Array[K].TC,
                             Comb, FMap);
    }
    std::vector<std::pair<std::string, std::string>> F;
    for (const auto &E : FMap)
      F.emplace_back(E.first, std::to_string(E.second));
    if (!F.empty())
      UR.addProperty("Features", __AMBList(F, false));
  }

  if (const TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(nullptr))
    TA->AddAccountingInfo(J, UR);

  // Times and durations.
  const bool Flush = __AMBFlushApplies();
  // Charging resumes where the last charge ended, so no period is billed twice. A job that was
  // never charged starts at its start time, and one that never started falls back to Now.
  const unsigned long ChargeStart =
      (J->LastChargeTime > 0) ? static_cast<unsigned long>(J->LastChargeTime)
                              : ((J->StartTime > 0) ? J->StartTime : static_cast<unsigned long>(Now));
  // Zero means that the time is not known, so the property is left out instead of being sent as 0.
  auto AddTime = [&UR](const char *Name, unsigned long V) {
    if (V != 0)
      UR.addProperty(Name, std::to_string(V));
  };
  switch (Action) {
  case kamactCreate:
  case kamactQuote: {
    long D = J->SpecWCLimit[0];
    // Only the reserved span is cut to the flush period. With a limit of 7200 and a period of
    // 3600, Duration is 3600 while RequestedDuration still says 7200.
    if (Flush)
      D = std::min(D, KAM.FlushPeriod);
    Req.setOption("Duration", std::to_string(D));
    AddTime("RequestedDuration", static_cast<unsigned long>(J->SpecWCLimit[0]));
    break;
  }
  case kamactStart: {
    long D = J->WCLimit;
    if (Flush)
      D = std::min(D, KAM.FlushPeriod);
    Req.setOption("Duration", std::to_string(D));
    AddTime("SubmitTime", J->SubmitTime);
    AddTime("RequestedDuration", static_cast<unsigned long>(J->WCLimit));
    break;
  }
  case kamactContinue:
  case kamactResume: {
    const long Start = static_cast<long>(J->StartTime);
    // Time left until the job's limit, with SWallTime pushing the end back. Start 1000, limit
    // 3600, SWallTime 200 and Now 2000 leave 2800.
    long D = Start + J->WCLimit + J->SWallTime - Now;
    if (Flush) {
      const long F = KAM.FlushPeriod;
      // Seconds to the next flush boundary, counted from the job's start and not from Now. With
      // Start 1000, F 3600 and Now 5000 the boundary is 8200, so 3200 remain. Exactly on a
      // boundary, at Now 4600, the result is a full 3600, never 0.
      const long Next = Start + F * ((Now - Start) / F + 1) - Now;
      D = std::min(D, Next);
    }
    // A job past its limit would give a negative span, so it reserves 0.
    Req.setOption("Duration", std::to_string(std::max(D, 0L)));
    AddTime("SubmitTime", J->SubmitTime);
    AddTime("StartTime", J->StartTime);
    AddTime("RequestedDuration", static_cast<unsigned long>(J->WCLimit));
    break;
  }
  case kamactPause:
  case kamactUpdate: {
    // Start and length are sent together so that they describe exactly the uncharged stretch from
    // ChargeStart to Now.
    Req.setOption("StartTime", std::to_string(ChargeStart));
    Req.setOption("Duration", std::to_string(std::max(Now - static_cast<long>(ChargeStart), 0L)));
    AddTime("SubmitTime", J->SubmitTime);
    AddTime("StartTime", J->StartTime);
    AddTime("RequestedDuration", static_cast<unsigned long>(J->WCLimit));
    break;
  }
  case kamactEnd: {
    long End = 0;
    // A positive effective end time takes precedence. Otherwise the completion time is used, held
    // back to Now if it lies in the future, and Now itself when no completion is recorded.
    if (KUDynamicAttrGet(kjaEffectiveEndTime, J->DynAttrs, &End, kdfLong) != SUCCESS || End <= 0)
      End = (J->CompletionTime == 0) ? Now
                                     : std::min(static_cast<long>(J->CompletionTime), Now);
    Req.setOption("StartTime", std::to_string(ChargeStart));
    Req.setOption("Duration", std::to_string(std::max(End - static_cast<long>(ChargeStart), 0L)));
    AddTime("StartTime", J->StartTime);
    AddTime("SubmitTime", J->SubmitTime);
    // Zero is a real value here, meaning that the job did not wait, so only negative values are
    // dropped.
    if (J->EffQueueDuration >= 0)
      UR.addProperty("QueueDuration", std::to_string(J->EffQueueDuration));
    AddTime("EndTime", static_cast<unsigned long>(End));
    AddTime("RequestedDuration", static_cast<unsigned long>(J->WCLimit));
    UR.addProperty("ExitCode", std::to_string(J->CompletionCode));
    // This property covers the job's whole wall time, whereas the Duration option above holds only
    // the part since the last charge.
    if (J->AWallTime > 0)
      UR.addProperty("Duration", std::to_string(J->AWallTime));
    break;
  }
  default: break;
  }

  if (bmisset(&KAM.Flags, kamfLocalCost)) {
    // Quotes and reservations ask for the cost with TRUE, and the three charging actions ask with
    // FALSE.
    const bool Max = !(Action == kamactPause || Action == kamactUpdate || Action == kamactEnd);
    double Cost = 0.0;
    KJobGetCost(J, Max ? TRUE : FALSE, &Cost);
    Req.setOption("Charge", __AMBDouble(Cost));
  }
}

// -- reservation usage record

static void __AMBRsv(const krsv_t *R, KAMActionEnum Action, KAMRequest &Req, KAMDatum &UR)
{
  // Follows the same split as the job version: UR describes the reservation and Req carries the
  // span to reserve or charge.
  const long Now = KSched.Time;
  // Takes the larger of the allocated processors and tasks times processors per task. With AllocPC
  // 0, 8 tasks and 2 processors each the result is 16. The casts keep the product in 64 bits.
  const long long Procs =
      std::max(static_cast<long long>(R->AllocPC),
               static_cast<long long>(R->DRes.Procs) * static_cast<long long>(R->AllocTC));
  // Both ends are converted to signed first, so an end before the start gives a negative span that
  // the tests below can catch instead of a huge unsigned one.
  const long Cumulative = static_cast<long>(R->EndTime) - static_cast<long>(R->StartTime);
  const bool Flush = __AMBFlushApplies();
  const long F = KAM.FlushPeriod;

  UR.addProperty("Type", "Reservation");
  UR.addProperty("Instance", R->Name);
  if (R->U != nullptr)
    UR.addProperty("User", R->U->Name);
  if (R->G != nullptr)
    UR.addProperty("Group", R->G->Name);
  // A reservation without an account of its own is booked on its user's default account, if there
  // is one.
  if (R->A != nullptr)
    UR.addProperty("Account", R->A->Name);
  else if (R->U != nullptr && R->U->F.ADef != nullptr)
    UR.addProperty("Account", R->U->F.ADef->Name);
  if (R->C != nullptr)
    UR.addProperty("Class", R->C->Name);
  if (R->Q != nullptr)
    UR.addProperty("QualityOfService", R->Q->Name);
  const krm_t *RM = (R->PtIndex >= 0 && R->PtIndex <= KMAX_PAR) ? KPar[R->PtIndex].RM : nullptr;
  UR.addProperty("Machine", (RM != nullptr && RM->Name[0] != '\0') ? RM->Name : KSched.Name);
  if (R->PtIndex > 1 && R->PtIndex <= KMAX_PAR)
    UR.addProperty("Partition", KPar[R->PtIndex].Name);
  if (R->AllocNC > 0)
    UR.addProperty("Nodes", std::to_string(R->AllocNC));
  if (Procs > 0)
    UR.addProperty("Processors", std::to_string(Procs));
  const long long TC = R->AllocTC;
  if (TC * R->DRes.Mem > 0)
    UR.addProperty("Memory", std::to_string(TC * R->DRes.Mem));
  if (TC * R->DRes.Swap > 0)
    UR.addProperty("Swap", std::to_string(TC * R->DRes.Swap));
  if (TC * R->DRes.Disk > 0)
    UR.addProperty("Disk", std::to_string(TC * R->DRes.Disk));
  // The whole length of the reservation. The Duration option set below holds only the step
  // reserved or charged by this request.
  if (R->StartTime != 0 && R->EndTime != 0 && Cumulative > 0)
    UR.addProperty("Duration", std::to_string(Cumulative));
  if (R->StartTime != 0)
    UR.addProperty("StartTime", std::to_string(R->StartTime));

  const unsigned long ChargeStart = (R->LastChargeTime > 0)
                                        ? static_cast<unsigned long>(R->LastChargeTime)
                                        : R->StartTime;
  // Kept outside the switch because the processor-second increments further down are computed from
  // the same span.
  long Incr = 0;
  switch (Action) {
  case kamactCreate:
  case kamactStart:
    Incr = Flush ? std::min(Cumulative, F) : Cumulative;
    Incr = std::max(Incr, 0L);
    Req.setOption("Duration", std::to_string(Incr));
    break;
  case kamactContinue:
  case kamactResume:
    if (Flush) {
      // The new lien continues from the last charge, so no gap opens between the charged period
      // and the reserved one.
      const unsigned long Begin =
          (R->LastChargeTime > 0) ? static_cast<unsigned long>(R->LastChargeTime)
                                  : static_cast<unsigned long>(Now);
      // Next flush boundary after Begin, counted from the reservation's start. With start 1000, F
      // 3600 and Begin 4600 it is 8200, giving a step of 3600, unless the reservation ends sooner.
      const unsigned long Next =
          R->StartTime + static_cast<unsigned long>(F) *
                             ((Begin - R->StartTime) / static_cast<unsigned long>(F) + 1);
      const unsigned long LienEnd = std::min(R->EndTime, Next);
      Incr = static_cast<long>(LienEnd) - static_cast<long>(Begin);
    } else {
      Incr = static_cast<long>(R->EndTime) - Now;
    }
    Incr = std::max(Incr, 0L);
    Req.setOption("Duration", std::to_string(Incr));
    break;
  case kamactPause:
  case kamactUpdate:
    Incr = std::max(Now - static_cast<long>(ChargeStart), 0L);
    Req.setOption("StartTime", std::to_string(ChargeStart));
    Req.setOption("Duration", std::to_string(Incr));
    break;
  case kamactEnd: {
    // A reservation removed early ends now, and one already past its end is charged only up to
    // that end. An unset end time also means now.
    const long End = (R->EndTime != 0 && static_cast<long>(R->EndTime) < Now)
                         ? static_cast<long>(R->EndTime)
                         : Now;
    UR.addProperty("EndTime", std::to_string(static_cast<unsigned long>(End)));
    Incr = std::max(End - static_cast<long>(ChargeStart), 0L);
    Req.setOption("StartTime", std::to_string(ChargeStart));
    Req.setOption("Duration", std::to_string(Incr));
    break;
  }
  default: break;
  }

  // Processor-seconds: the idle and reserved amounts of the period with their increments.
  const bool Charge = (Action == kamactPause || Action == kamactUpdate || Action == kamactEnd);
  // The value is the running total and the increment is this period's share. TRPS 1000, TBPS 400,
  // CRPS 300 and CBPS 100 send idle 600 with increment 200 and reserved 1000 with increment 300.
  if (Charge && R->CRPS > 0) {
    KAMProperty Idle("IdleProcessorSeconds", std::to_string(R->TRPS - R->TBPS));
    Idle.setAttribute("increment", std::to_string(R->CRPS - R->CBPS));
    UR.addProperty(Idle);
    KAMProperty Reserved("ReservedProcessorSeconds", std::to_string(R->TRPS));
    Reserved.setAttribute("increment", std::to_string(R->CRPS));
    UR.addProperty(Reserved);
  } else if ((Action == kamactCreate || Action == kamactStart || Action == kamactResume ||
              Action == kamactContinue) &&
             Procs > 0 && Incr > 0) {
    // Nothing has been consumed for the coming period, so idle and reserved grow by the same
    // amount: 3600 seconds on 16 processors add 57600 to both.
    const std::string Inc = std::to_string(static_cast<long long>(Incr) * Procs);
    KAMProperty Idle("IdleProcessorSeconds", "");
    Idle.setAttribute("increment", Inc);
    UR.addProperty(Idle);
    KAMProperty Reserved("ReservedProcessorSeconds", "");
    Reserved.setAttribute("increment", Inc);
    UR.addProperty(Reserved);
  }

  for (const kln_t *V = R->Variables; V != nullptr; V = V->Next) {
    if (V->Name == nullptr)
      continue;
    // The rename must come before the case change, which would otherwise turn the name into
    // "Usagerecord". "Id" itself passes through the change unaltered.
    std::string Name = (strcmp(V->Name, "UsageRecord") == 0) ? "Id" : V->Name;
    if (Name.empty())
      continue;
    // Capitalises the first letter and lowers the rest, so "COST_CENTER" becomes "Cost_center".
    // The unsigned char casts are needed because toupper and tolower are undefined for negative
    // values.
    for (size_t I = 0; I < Name.size(); I++)
      Name[I] = static_cast<char>((I == 0) ? toupper(static_cast<unsigned char>(Name[I]))
                                           : tolower(static_cast<unsigned char>(Name[I])));
    UR.addProperty(Name, (V->Ptr != nullptr) ? static_cast<const char *>(V->Ptr) : "");
  }

  const int GSlots = __AMBGResSlots();
  // The bound stays within the named slots, so KGRes.Name[G] can be used without a further test.
  for (int G = 1; G < __AMBGResEnd(R->DRes.GenericRes, GSlots); G++) {
    const int N = KSNLGetIndexCount(&R->DRes.GenericRes, G);
    if (N >= 1)
      UR.addProperty(KGRes.Name[G], std::to_string(N));
  }
}

// -- the request

static int __AMBFail(char *Msg, KS3CodeDecadeEnum *S3C, KS3CodeDecadeEnum Code,
                     const char *Format, const char *A1, const char *A2)
{
  // Msg and S3C must not be null, and Msg must hold KMAX_LINE characters; longer text is cut.
  // Returning FAILURE lets callers report and leave in one statement.
  snprintf(Msg, KMAX_LINE, Format, A1, A2);
  *S3C = Code;
  return FAILURE;
}

// Checks the arguments, maps the accounting action to a request action with its options, then has
// the job or reservation code fill the usage record. On success the caller owns the new request
// through *Request; on failure *Request is left untouched. OType must match the real type of O,
// since the casts rely on it alone.
int KAMBuildRequest(void *O, KXMLOTypeEnum OType, KAMActionEnum Action,
                    const std::map<std::string, std::string> *OverrideProperties,
                    std::unique_ptr<KAMRequest> *Request, char *Msg, KS3CodeDecadeEnum *S3C)
{
  char LMsg[KMAX_LINE];
  KS3CodeDecadeEnum LS3C;
  if (Msg == nullptr)
    Msg = LMsg;
  if (S3C == nullptr)
    S3C = &LS3C;

  // Computed before logging because KXO and KAMAction are indexed there, ahead of the argument
  // check.
  const bool TypeOK = (OType >= 1 && OType <= 51);
  const bool ActionOK = (Action >= 1 && Action <= 11);
  if (KLOGON(6, fAM)) {
    const char *OName = "unknown";
    if (O != nullptr && OType == kxoJob)
      OName = static_cast<kjob_t *>(O)->Name;
    else if (O != nullptr && OType == kxoRsv)
      OName = static_cast<krsv_t *>(O)->Name;
    KLOG(6, fAM, klTRACE2, "%s(%s,%s,%s,OverrideProperties,Request,%p,%p)\n", __func__, OName,
         TypeOK ? KXO[OType] : "unknown", ActionOK ? KAMAction[Action] : "unknown",
         static_cast<void *>(Msg), static_cast<void *>(S3C));
  }

  // Cleared before any check, so a successful return leaves an empty message and a success code
  // instead of values from an earlier call.
  Msg[0] = '\0';
  *S3C = ks3cSuccess;

  if (O == nullptr || !TypeOK || !ActionOK || Request == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(__func__));
    return __AMBFail(Msg, S3C, ks3cClientInternalError, "Invalid parameter value in %s%s",
                     __func__, "");
  }
  // From here on O is either a job or a reservation, which the casts below depend on.
  if (OType != kxoJob && OType != kxoRsv)
    return __AMBFail(Msg, S3C, ks3cClientUnsupported, "Object (%s) not handled in %s", KXO[OType],
                     __func__);
  if (Action == kamactModify || Action == kamactQuery)
    return __AMBFail(Msg, S3C, ks3cClientUnsupported, "Action (%s) not handled in %s",
                     KAMAction[Action], __func__);

  const bool Strict = (KAM.Mode == kammStrictAllocation);
  const bool Fast = (KAM.Mode == kammFastAllocation);
  const bool IsJob = (OType == kxoJob);
  // Built in a local owner and handed over only at the end, so an early return frees it.
  auto Req = std::make_unique<KAMRequest>("", "");
  switch (Action) {
  case kamactContinue:
  case kamactResume:
    Req->addObject("UsageRecord", "");
    Req->setAction("Reserve");
    // In strict allocation mode an existing lien is modified on continue or resume, whereas a
    // start replaces it.
    if (Strict)
      Req->setOption("Modify", "True", "");
    break;
  case kamactCreate:
  case kamactQuote:
    Req->addObject("UsageRecord", "");
    // Only jobs are quoted. For a reservation both actions are sent as Reserve.
    Req->setAction(IsJob ? "Quote" : "Reserve");
    break;
  case kamactStart:
    Req->addObject("UsageRecord", "");
    Req->setAction("Reserve");
    if (Strict)
      Req->setOption("Replace", "True", "");
    break;
  case kamactPause:
  case kamactUpdate:
    Req->addObject("UsageRecord", "");
    Req->setAction("Charge");
    // Marks a charge made while the job or reservation goes on. The final charge for kamactEnd is
    // sent without it.
    Req->setOption("Incremental", "True", "");
    if (Fast)
      Req->setOption("BalanceFeedback", "True", "");
    break;
  case kamactEnd:
    Req->addObject("UsageRecord", "");
    Req->setAction("Charge");
    if (Fast)
      Req->setOption("BalanceFeedback", "True", "");
    break;
  case kamactDelete: {
    // Deletion needs no usage record, so it returns early with just a condition on Instance, the
    // same name that the usage records carry.
    Req->addObject("Lien", "");
    Req->setAction("Delete");
    const char *Name = IsJob ? static_cast<kjob_t *>(O)->Name : static_cast<krsv_t *>(O)->Name;
    Req->addCondition("Instance", Name, "", "", "", "", "");
    *Request = std::move(Req);
    return SUCCESS;
  }
  default: break;
  }

  Req->setOption("AccountingMode",
                 (KAM.Mode >= kammNONE && KAM.Mode < kammLAST) ? KAMMode[KAM.Mode] : "[NONE]",
                 "");
  KAMDatum UR("UsageRecord");
  // Pause, Update and End are all sent as Charge, so Stage is what keeps the original action
  // visible in the record.
  UR.addProperty("Stage", KAMAction[Action]);
  if (IsJob)
    __AMBJob(static_cast<kjob_t *>(O), Action, OverrideProperties, *Req, UR);
  else
    __AMBRsv(static_cast<krsv_t *>(O), Action, *Req, UR);
  // The record is moved into the request, so it must be complete by now and UR may not be used
  // afterwards.
  Req->setDatum(std::move(UR));
  *Request = std::move(Req);
  return SUCCESS;
}
