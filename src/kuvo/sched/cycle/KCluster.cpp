// The per-iteration cluster roll-up around the resource-manager queries (include/KCluster.h).
//
// One job walk of the cluster pass serves its job-map rebuild: it enters the node-list entries
// it read unless KJobNLJobNeedsMore says the full KJobAddToNLEach would do more, and the
// rebuild visits only maps that held an entry or are given one. The job-map check skips a
// node's map (per slot, up to 16 entries) while its stamp is the one kept. The first partition
// roll-up of a poll counts each node slot on this walk, right after the pass is done with the
// node (KParFoldBegin/KParFoldSlot/KParFoldEnd), except when a PBS-style first manager,
// keyboard harvesting, a system job or the global node in a live partition may change what it
// reads: then it runs after the pass. The node usage counters are cleared on the same node
// walk.
#include "KCluster.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KCRes.h"
#include "KClass.h"
#include "KJobNodes.h"
#include "KJobTable.h"
#include "KJobXML.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeOC.h"
#include "KNodeStatus.h"
#include "KParTotals.h"
#include "KSMP.h"
#include "KStatClear.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KCLUSTER_VSLOTS 16      // slots of a virtual rack in the usage display
#define KCLUSTER_MAX_OS 256     // entries of a node's OS list looked at
#define KCLUSTER_LOW_SWAP_MB 9  // available swap at or below this is low

// -- roll-up helpers

// Per-node sums of the job pass, indexed by node slot. The arrays are kept across
// iterations (main thread only) and only the entries the previous iteration wrote are
// zeroed again, so that an iteration costs the nodes in use, not the table's size. Size is
// the slot count of this iteration; entries past it stay zero, as Has keeps them unwritten.
struct __KClusterUsage {
  std::vector<int> DTasks, DProcs;
  std::vector<double> UProcs;
  std::vector<int> Touched; // slots written since the last Reset; may repeat
  size_t Size = 0;
  void Reset(size_t N)
  {
    for (int I : Touched) {
      DTasks[I] = DProcs[I] = 0;
      UProcs[I] = 0.0;
    }
    Touched.clear();
    if (DTasks.size() < N) {
      DTasks.resize(N, 0);
      DProcs.resize(N, 0);
      UProcs.resize(N, 0.0);
    }
    Size = N;
  }
  bool Has(const knode_t *N) const { return N->Index >= 0 && (size_t)N->Index < Size; }
  // N.B. every write to a slot goes through Touch first, or the next Reset leaves it dirty.
  void Touch(const knode_t *N) { Touched.push_back(N->Index); }
};
static __KClusterUsage __KClusterSums;

static bool __KClusterIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// The node-list entries of the jobs of the job-map rebuild as the job pass read them, job by
// job in table order, so that the rebuild does not walk each job's requirements and node
// lists a second time: nothing between the two passes changes a job, its requirements or
// their node lists. Main thread only; kept for its room.
struct __KClusterEntries {
  struct Entry {
    knode_t *N;
    int TC;
  };
  struct Job {
    kjob_t *J;
    uint32_t End;   // one past the job's last entry in E
    bool NeedsMore; // the rebuild runs KJobAddToNLEach for it (KJobNLJobNeedsMore)
  };
  std::vector<Entry> E;
  std::vector<Job> Jobs; // parallel to Anew
  void Clear()
  {
    E.clear();
    Jobs.clear();
  }
  // Ends the entries of J (those recorded since the last job's end).
  void EndJob(kjob_t *J)
  {
    Jobs.push_back({J, static_cast<uint32_t>(E.size()), KJobNLJobNeedsMore(J, kjnlgDirect)});
  }
  // Records the entries of J's node lists where KJobAddToNLEach walks them, and ends J.
  void Add(kjob_t *J)
  {
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
      knode_t *N = nullptr;
      int TC = 0;
      for (int I = 0; KNLGetValInPlace(J->Req[R]->NodeList, I, &N, &TC) && TC > 0; I++)
        E.push_back({N, TC});
    }
    EndJob(J);
  }
};

// Adds one requirement's dedication and utilisation to the nodes it runs on; Read (may be
// null) gets the entries walked, which are those KJobAddToNLEach walks.
static void __KClusterAddReq(const kjob_t *J, const kreq_t *RQ, bool UtilPolicy,
                             __KClusterUsage &U, __KClusterEntries *Read)
{
  const int TC = std::max({RQ->TaskCount, RQ->TaskRequestList[0], 1});
  // Utilisation is reported in hundredths of a processor per job.
  const double TaskUtil = (RQ->URes != nullptr) ? (RQ->URes->Procs / TC) / 100.0 : 0.0;
  knode_t *N = nullptr;
  int T = 0;
  const knl_t &NL = RQ->NodeList;
  for (int I = 0; KNLGetValInPlace(NL, I, &N, &T) && T > 0; I++) {
    if (Read != nullptr)
      Read->E.push_back({N, T});
    // The node two entries on starts loading (its entry lies on a line read already); the
    // entry is looked at only when the one before it is a node of the list, so never past
    // the list's end marker.
    if (I + 2 < NL.Size && NL.Array[I + 1].N != nullptr && NL.Array[I + 1].TC > 0 &&
        NL.Array[I + 2].N != nullptr)
      __builtin_prefetch(&NL.Array[I + 2].N->Index);
    // A long list's next entries, a line on.
    if (I + 4 < NL.Size)
      __builtin_prefetch(&NL.Array[I + 4]);
    if (!U.Has(N))
      continue;
    int ProcsPerTask = RQ->DRes.Procs;
    if (J->NewTaskDefinition == TRUE) {
      kcres_t Per;
      KCResAdjustForNUMA(&Per, &RQ->DRes, N, RQ);
      ProcsPerTask = Per.Procs;
    }
    if (ProcsPerTask < 0) // a task takes the whole node
      ProcsPerTask = N->CRes.Procs;
    U.Touch(N);
    U.DTasks[N->Index] += T;
    U.DProcs[N->Index] += T * ProcsPerTask;
    if (UtilPolicy)
      continue;
    if (TaskUtil != 0.0)
      U.UProcs[N->Index] += T * TaskUtil;
    else
      U.UProcs[N->Index] = std::max(U.UProcs[N->Index], (double)U.DProcs[N->Index]);
  }
}

static bool __KClusterMakesAnew(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning || J->State == kjsSuspended;
}

// How many places ahead of the job being counted the job pass names the next ones.
static constexpr size_t __KClusterJobAhead = 4;

// Starts loading, in steps, what the job pass reads of the jobs after Jobs[I]: the state,
// flags and requirements of the job four steps on, the first requirement's amounts, usage
// and node-list head three steps on, its node list two steps on and the list's first nodes one
// step on. Each step reads only lines a step before named. Nothing is written. Always
// inlined: the compiler drops a call whose only effect is prefetching.
[[gnu::always_inline]] static inline void __KClusterPrefetchJobs(const std::vector<kjob_t *> &Jobs,
                                                                size_t I)
{
  constexpr size_t A = __KClusterJobAhead;
  auto Req = [&Jobs](size_t K) -> const kreq_t * {
    const kjob_t *J = Jobs[K];
    return __KClusterIsActive(J) ? J->Req[0] : nullptr;
  };
  if (I + 4 * A < Jobs.size()) {
    const kjob_t *J = Jobs[I + 4 * A];
    __builtin_prefetch(&J->State);
    __builtin_prefetch(&J->Flags);
    __builtin_prefetch(J->Req.Front());
  }
  if (I + 3 * A < Jobs.size())
    if (const kreq_t *RQ = Req(I + 3 * A)) {
      __builtin_prefetch(&RQ->TaskCount);
      __builtin_prefetch(&RQ->URes);
      __builtin_prefetch(&RQ->NodeList);
      __builtin_prefetch(&RQ->DRes);
    }
  if (I + 2 * A < Jobs.size())
    if (const kreq_t *RQ = Req(I + 2 * A); RQ != nullptr && RQ->NodeList.Array != nullptr)
      __builtin_prefetch(RQ->NodeList.Array);
  if (I + A < Jobs.size())
    if (const kreq_t *RQ = Req(I + A); RQ != nullptr && RQ->NodeList.Array != nullptr) {
      const knl_t &NL = RQ->NodeList;
      // Up to the list's end marker.
      for (int K = 0; K < 2 && K < NL.Size && NL.Array[K].N != nullptr && NL.Array[K].TC > 0; K++)
        __builtin_prefetch(&NL.Array[K].N->Index);
    }
}

static __KClusterEntries __KClusterRead;
static bool __KClusterReplay = true;

// The job pass; TRUE when a system job is among the active jobs. Anew gets the jobs whose
// node entries the job-map rebuild makes (started, running or suspended), in table order,
// and Read their node-list entries: nothing between the two passes changes a job or the job
// table, so the rebuild takes them from here instead of walking the table again.
static bool __KClusterJobPass(__KClusterUsage &U, std::vector<kjob_t *> &Anew,
                              __KClusterEntries &Read)
{
  const bool UtilPolicy = KPar[0].NAvailPolicy[krProc] == krapUtilized;
  bool SystemJob = false;
  Anew.clear();
  Read.Clear();
  // The jobs are taken from the table first (the pass files and drops none), so that the
  // records of a job a few places on start loading: job, requirement, node list and nodes
  // are out of the caches from one walk to the next (main thread only; kept for its room).
  static std::vector<kjob_t *> Jobs;
  Jobs.clear();
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (J != nullptr)
      Jobs.push_back(J);
  for (size_t I = 0; I < Jobs.size(); I++) {
    __KClusterPrefetchJobs(Jobs, I);
    kjob_t *J = Jobs[I];
    const bool MakesAnew = __KClusterMakesAnew(J);
    if (MakesAnew)
      Anew.push_back(J);
    if (!__KClusterIsActive(J) || bmisset(&J->Flags, kjfMeta)) {
      if (MakesAnew)
        Read.Add(J);
      continue;
    }
    // An active job is one the rebuild makes anew: the sums read its entries for it.
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
      __KClusterAddReq(J, J->Req[R], UtilPolicy, U, &Read);
    Read.EndJob(J);
    if (bmisset(&J->Flags, kjfSystemJob))
      SystemJob = true;
  }
  // The room kept for a queue much longer than today's goes back.
  KUMemShrinkKept(Jobs, Jobs.size());
  KUMemShrinkKept(Anew, Jobs.size());
  return SystemJob;
}

static bool __KClusterClassInUse(const kclass_t *C)
{
  return C->Name[0] != '\0' && C->Name[0] != '\1';
}

// Every counter the node pass adds to is zeroed, also past a free slot, so no class total
// carries over from the previous iteration. Only a counter that holds a count is written: the
// slots no class ever used stay untouched zero-filled storage instead of a resident page each.
static void __KClusterClearClassTotals()
{
  for (int C = 2; C < KMAX_CLASS - 1; C++) {
    kclass_t &CL = KClass[C];
    if (CL.ConfiguredProcs != 0)
      CL.ConfiguredProcs = 0;
    if (CL.ConfiguredNodes != 0)
      CL.ConfiguredNodes = 0;
  }
}

static const char *__KClusterOSName(int OS)
{
  return (OS > 0 && OS < KMAX_ATTR) ? KAList[keOpsys][OS] : "";
}

// Records that provisioning N to NextOS finished once the manager reports it active.
static void __KClusterCheckProvisioning(knode_t *N)
{
  if (N->NextOS == 0 || N->NextOS != N->ActiveOS)
    return;
  knodea_s *L = N->OSList;
  if (L == nullptr && KSched.DefaultN != nullptr)
    L = KSched.DefaultN->OSList;
  if (L == nullptr)
    return;
  const long Elapsed = (long)KSched.Time - (long)N->LastOSModRequestTime;
  for (int I = 0; I < KCLUSTER_MAX_OS && L[I].AIndex > 0; I++) {
    if (L[I].AIndex != N->NextOS)
      continue;
    if (L[I].CfgTime == 0)
      L[I].CfgTime = (Elapsed != 0) ? Elapsed : 1;
    break;
  }
  char TString[KMAX_NAME];
  KULToTString(Elapsed, TString);
  KLOG(3, fSCHED, klTRACE1, "provisioning to OS '%s' complete for node %s - elapsed time: %s\n",
       __KClusterOSName(N->NextOS), N->Name, TString);
  N->NextOS = 0;
}

// The nodes whose job maps the iteration makes anew, by slot (the node pass's nodes), the
// slots they hold, and whether only the full rebuild makes them right: a node has a job or
// processor limit (its usage recount reads its map while the rebuild fills it) or shares its
// slot. The slot table is kept across iterations and only its used entries are emptied, so
// that an iteration costs the nodes present, not the table's size (main thread only).
// Busy names the slots of those whose map held an entry when the pass reached them (IsBusy
// by slot): nothing changes those maps before the rebuild, so a node neither busy nor given
// an entry by the rebuild keeps its empty map and is not looked at again.
struct __KClusterMapNodes {
  std::vector<knode_t *> Node;
  std::vector<size_t> Used;
  std::vector<size_t> Busy;
  std::vector<unsigned char> IsBusy;
  bool Full = false;
  void Reset(size_t N)
  {
    for (size_t I : Used)
      Node[I] = nullptr;
    Used.clear();
    for (size_t I : Busy)
      IsBusy[I] = 0;
    Busy.clear();
    if (Node.size() < N) {
      Node.resize(N, nullptr);
      IsBusy.resize(N, 0);
    }
    Full = false;
  }
  bool Holds(const knode_t *N) const
  {
    return N->Index >= 0 && static_cast<size_t>(N->Index) < Node.size() && Node[N->Index] == N;
  }
};
static __KClusterMapNodes __KClusterMaps;

// How many places ahead of the node being worked on the node walks below name the next one.
static constexpr int __KClusterAhead = 4;

// The nodes of the table in slot order as node_iter hands them out (a named node in a slot
// up to the high-water mark), each slot read once, 2 * __KClusterAhead slots before its node
// is worked on, so that a walk can name the records ahead without looking the slots up again.
// N.B. the walk must add and remove no node.
struct __KClusterSlots {
  static constexpr int Ahead = 2 * __KClusterAhead;
  // A power of two, so that a slot's place in the ring is a mask of its number.
  static constexpr unsigned Size = 2 * Ahead;
  static_assert((Size & (Size - 1)) == 0 && Size > Ahead);
  knode_t *Ring[Size] = {};
  static unsigned Place(int I) { return static_cast<unsigned>(I) % Size; }
  const int End;
  __KClusterSlots()
      : End(std::max(0, std::min(KSched.NodeTableIndexHighWaterMark + 1, KNodeTableSlots())))
  {
    for (int K = 0; K < Ahead && K < End; K++)
      Ring[K] = KNodeTableGet(K);
  }
  // Reads slot I + Ahead and starts loading the name of its record (which At reads);
  // called for each slot I in order, before its node is asked for.
  void Step(int I)
  {
    if (I + Ahead >= End)
      return;
    const knode_t *N = Ring[Place(I + Ahead)] = KNodeTableGet(I + Ahead);
    if (N != nullptr)
      __builtin_prefetch(N->Name);
  }
  // The record in slot K, read already (K from the present slot up to Ahead on); null past
  // the end.
  knode_t *Peek(int K) const { return (K < End) ? Ring[Place(K)] : nullptr; }
  // The table's record of slot I as read (any name), from Ahead - 1 slots back to Ahead on.
  knode_t *Raw(int I) const { return Ring[Place(I)]; }
  // The node the walk works on in slot I, or null when node_iter passes the slot over.
  knode_t *At(int I) const
  {
    knode_t *N = Ring[Place(I)];
    return (N != nullptr && N->Name[0] != '\0') ? N : nullptr;
  }
};

// Starts loading the lines of the record of node N that the node pass reads and writes
// (state, resources, classes, partition, job map, load, overcommit, OS and limits): the
// table is out of the caches from one walk to the next on a large cluster. Nothing is read
// or written; nothing for a null N. Always inlined: the compiler drops a call whose only
// effect is prefetching.
[[gnu::always_inline]] static inline void __KClusterPrefetchPass(const knode_t *N)
{
  if (N == nullptr)
    return;
  __builtin_prefetch(&N->Index);
  __builtin_prefetch(&N->CRes);
  __builtin_prefetch(&N->DRes);
  __builtin_prefetch(&N->Classes);
  __builtin_prefetch(&N->PtIndex);
  // The pass asks the job map only whether it is empty: its size lies on the line of its
  // last bytes (the map's first line holds nothing the pass reads).
  __builtin_prefetch(reinterpret_cast<const char *>(&N->JMap) + sizeof(N->JMap) - 1);
  __builtin_prefetch(&N->MaxLoad);
  // The real processor count is read only under processor overcommit.
  if (KSched.ResOvercommitSpecified[krlProc])
    __builtin_prefetch(&N->RealRes);
  __builtin_prefetch(&N->Load);
  __builtin_prefetch(&N->NextOS);
  __builtin_prefetch(&N->AP.Usage[0]);
  __builtin_prefetch(&N->AP.HLimit[kptMaxJob]);
  __builtin_prefetch(&N->AP.HLimit[kptMaxProc]);
}

static int __KClusterRollUpSlots = 0; // slots the last pass's roll-up counted on its walk

// TRUE when every usage counter of N is 0 already (most nodes): the clear would write the
// same, and leaving the lines as they are spares writing them back.
static bool __KClusterCountersClear(const knode_t *N)
{
  unsigned long Any = 0;
  for (unsigned long C : N->AP.Usage)
    Any |= C;
  return Any == 0;
}

// The node pass zeroes the usage counters of the named nodes in slots below Below (0: none);
// FALSE when it could not tell every such node's slot (a record whose index is not its
// slot, or slots the walk does not reach): the caller then clears them on a walk of its own.
// RollUp: the partition roll-up begun by KParFoldBegin counts each slot once the pass is
// done with it, as long as it takes them.
static bool __KClusterNodePass(__KClusterUsage &U, __KClusterMapNodes &M, int Below,
                               bool RollUp)
{
  // The walk reaches the slots up to the high-water mark.
  bool Sure = Below <= 0 || KSched.NodeTableIndexHighWaterMark >= Below - 1;
  const bool LoadIsUtil = KPar[0].NAvailPolicy[0] == krapUtilized;
  const bool SMP = KPar[0].NodeSetPriorityType == krspMinLoss;
  // The classes in use, found once: the pass changes no class, and most of the table's slots
  // are free.
  std::vector<kclass_t *> InUse;
  for (int C = 2; C < KMAX_CLASS - 1; C++)
    if (__KClusterClassInUse(&KClass[C]))
      InUse.push_back(&KClass[C]);
  __KClusterSlots Slots;
  for (int Slot = 0; Slot < Slots.End; Slot++) {
    // The roll-up counts the slot before, which the pass is done with, while its record is
    // still in the caches (and before Step drops it from the ring).
    if (RollUp && Slot > 0) {
      RollUp = KParFoldSlot(Slot - 1, Slots.Raw(Slot - 1));
      __KClusterRollUpSlots += RollUp ? 1 : 0;
    }
    Slots.Step(Slot);
    knode_t *N = Slots.At(Slot);
    if (N == nullptr)
      continue;
    __KClusterPrefetchPass(Slots.Peek(Slot + 2 * __KClusterAhead));
    if (const knode_t *Next = Slots.Peek(Slot + __KClusterAhead); Next != nullptr) {
      if (Next->Classes.BM != nullptr)
        __builtin_prefetch(Next->Classes.BM);
      // The feature set the roll-up joins.
      if (RollUp && Next->FeatureBM.BM != nullptr)
        __builtin_prefetch(Next->FeatureBM.BM);
    }
    if (Below > 0) {
      // A node in slot Slot whose index is Slot is the record of its slot.
      if (N->Index != Slot && KNodeTableGet(N->Index) != N)
        Sure = false;
      else if (N->Index < Below && !__KClusterCountersClear(N))
        KStatClearNodeCounters(N);
    }
    if (!U.Has(N))
      continue;
    // The job map is made anew after this pass, which reads no job map.
    if (M.Node[N->Index] != nullptr) {
      N->JMap.clear();
      M.Full = true;
    } else {
      M.Node[N->Index] = N;
      M.Used.push_back(static_cast<size_t>(N->Index));
      if (!N->JMap.empty()) {
        M.Busy.push_back(static_cast<size_t>(N->Index));
        M.IsBusy[N->Index] = 1;
      }
    }
    if (N->AP.HLimit[kptMaxJob] > 0 || N->AP.HLimit[kptMaxProc] > 0)
      M.Full = true;
    if (LoadIsUtil) {
      U.Touch(N);
      U.UProcs[N->Index] = N->Load;
    }
    KNodeAdjustAvailResources(N, U.UProcs[N->Index], U.DProcs[N->Index], U.DTasks[N->Index]);
    for (kclass_t *CL : InUse) {
      if (bmisset(&N->Classes, CL->Index) == FALSE)
        continue;
      CL->ConfiguredProcs += N->CRes.Procs;
      CL->ConfiguredNodes++;
    }
    __KClusterCheckProvisioning(N);
    if (SMP && N->PtIndex >= 0 && N->PtIndex < KMAX_PAR &&
        bmisset(&KPar[N->PtIndex].Flags, kpfSharedMem))
      KSMPNodeUpdate(N);
    KLOG(6, fSCHED, klTRACE2, "node %s C/A/D procs:  %d/%d/%d\n", N->Name, N->CRes.Procs,
         N->ARes.Procs, N->DRes.Procs);
  }
  if (RollUp && Slots.End > 0 && KParFoldSlot(Slots.End - 1, Slots.Raw(Slots.End - 1)))
    __KClusterRollUpSlots++;
  return Sure;
}

// -- node job maps

// A job the rebuild enters into a node's map: its name and tasks there.
struct __kclustermapentry_t {
  const kjob_t *J;
  const char *Name; // J->Name
  int TC;
};

// The entries the rebuild makes for each node slot of __KClusterMapNodes, kept across
// iterations so that their room is reused (main thread only).
static std::vector<std::vector<__kclustermapentry_t>> __KClusterWant;
// The slots whose wanted entries are not empty, in the order they got their first one. Every
// wanted list is empty again when the rebuild ends.
static std::vector<size_t> __KClusterWanted;
static bool __KClusterMapPatch = true;

// The full rebuild: every map emptied, then each job of Anew entered in table order.
static void __KClusterRebuildJobMapsFull(const __KClusterMapNodes &M,
                                         const std::vector<kjob_t *> &Anew)
{
  for (size_t I : M.Used)
    M.Node[I]->JMap.clear();
  for (kjob_t *J : Anew)
    KJobAddToNL(J, nullptr, kjnlgDirect);
}

// Where the full rebuild would enter J on N: a node whose map is made anew gets a wanted
// entry (the first of J's entries on N wins, as in a map); any other node's map takes it at
// once, as it would.
static void __KClusterEnter(kjob_t *J, knode_t *N, int TC, void *Ctx)
{
  const auto &M = *static_cast<const __KClusterMapNodes *>(Ctx);
  if (!M.Holds(N)) {
    N->JMap.emplace(J->Name, TC);
    return;
  }
  auto &W = __KClusterWant[N->Index];
  // Jobs are entered one after the other: an entry of J on N is the last one.
  if (!W.empty() && W.back().J == J)
    return;
  if (W.empty())
    __KClusterWanted.push_back(static_cast<size_t>(N->Index));
  W.push_back({J, J->Name, TC});
}

// Every job of Anew through KJobAddToNLEach with __KClusterEnter, in order. A job for which
// KJobAddToNLEach would only enter its node-list entries (most jobs) gets them entered from
// the job pass's reading Read instead, in the same order: the calls of __KClusterEnter are
// the same, without the job's requirements and node lists being walked again.
// Starts loading, in steps, what entering the entries of Read after entry I reads: the
// node's index and limits eight entries on, the wanted list of its slot four on and that
// list's end two on (the lists and the table are out of the caches since the job pass).
// Each step reads only lines a step before named. Nothing is written. Always inlined: the
// compiler drops a call whose only effect is prefetching.
[[gnu::always_inline]] static inline void __KClusterPrefetchEntries(const __KClusterEntries &Read,
                                                                  size_t I)
{
  const size_t Size = Read.E.size();
  if (I + 8 < Size) {
    const knode_t *N = Read.E[I + 8].N;
    __builtin_prefetch(&N->Index);
    __builtin_prefetch(&N->AP.HLimit[kptMaxJob]);
    __builtin_prefetch(&N->AP.HLimit[kptMaxProc]);
  }
  if (I + 4 < Size) {
    const int Slot = Read.E[I + 4].N->Index;
    if (Slot >= 0 && static_cast<size_t>(Slot) < __KClusterWant.size())
      __builtin_prefetch(&__KClusterWant[Slot]);
  }
  if (I + 2 < Size) {
    const int Slot = Read.E[I + 2].N->Index;
    if (Slot >= 0 && static_cast<size_t>(Slot) < __KClusterWant.size()) {
      // The last entry (which the next is checked against) and the room after it.
      const auto &W = __KClusterWant[Slot];
      if (!W.empty())
        __builtin_prefetch(&W.back());
      if (W.capacity() > W.size())
        __builtin_prefetch(W.data() + W.size());
    }
  }
}

static void __KClusterEnterAll(const __KClusterMapNodes &M, const std::vector<kjob_t *> &Anew,
                               const __KClusterEntries &Read)
{
  void *Ctx = const_cast<__KClusterMapNodes *>(&M);
  const bool Replay = __KClusterReplay && Read.Jobs.size() == Anew.size();
  uint32_t Begin = 0;
  for (size_t K = 0; K < Anew.size(); K++) {
    kjob_t *J = Anew[K];
    if (!Replay) {
      KJobAddToNLEach(J, nullptr, kjnlgDirect, __KClusterEnter, Ctx);
      continue;
    }
    const __KClusterEntries::Job &RJ = Read.Jobs[K];
    for (uint32_t I = Begin; I < RJ.End; I++)
      __KClusterPrefetchEntries(Read, I);
    bool More = RJ.NeedsMore || RJ.J != J;
    for (uint32_t I = Begin; I < RJ.End && !More; I++)
      More = KJobNLEntryNeedsMore(Read.E[I].N);
    if (More)
      KJobAddToNLEach(J, nullptr, kjnlgDirect, __KClusterEnter, Ctx);
    else
      for (uint32_t I = Begin; I < RJ.End; I++)
        __KClusterEnter(J, Read.E[I].N, Read.E[I].TC, Ctx);
    Begin = RJ.End;
  }
}

void KClusterJobEntryReplay(bool On)
{
  __KClusterReplay = On;
}

// Entries up to which __KClusterSortInPlace orders a node's wanted entries.
static constexpr size_t __KClusterSortInPlaceMax = 32;

// Stable insertion sort of W by Less: an entry moves only past entries it is less than.
template <typename LessT>
static void __KClusterSortInPlace(std::vector<__kclustermapentry_t> &W, LessT Less)
{
  for (size_t I = 1; I < W.size(); I++) {
    const __kclustermapentry_t E = W[I];
    size_t J = I;
    for (; J > 0 && Less(E, W[J - 1]); J--)
      W[J] = W[J - 1];
    W[J] = E;
  }
}

// TRUE when N's map holds exactly the wanted entries W (sorted by name).
static bool __KClusterMapHolds(const knode_t *N, const std::vector<__kclustermapentry_t> &W)
{
  if (N->JMap.size() != W.size())
    return false;
  // The map is stepped on only between entries: most maps hold one.
  auto It = N->JMap.begin();
  for (size_t K = 0; K < W.size(); K++) {
    if (K > 0)
      ++It;
    if (It->second != W[K].TC || It->first.compare(W[K].Name) != 0)
      return false;
  }
  return true;
}

// What the rebuild left in each map it looked at, by node slot: the record, the map's stamp
// after it and the wanted entries it was made from. A map whose record and stamp are the
// same at the next rebuild holds what it was made from then (a stamp stands for one content
// of one map), so when the same entries are wanted again it holds them: its entries, one
// allocation each and out of the caches, are not read. A map made from more entries, or
// longer names, than a record holds gets no stamp kept (0) and is read each time. Serial
// counts the rebuilds; only records of the last one count. Main thread only.
struct __KClusterMapKept {
  static constexpr size_t MaxEntries = 16; // entries a record holds
  static constexpr size_t NameRoom = 28;  // bytes of a name with its end
  struct Rec {
    const knode_t *N = nullptr;
    unsigned long Stamp = 0; // 0: none kept
    uint64_t Serial = 0;
    uint32_t Count = 0;
    struct {
      int TC;
      char Name[NameRoom];
    } E[MaxEntries];
  };
  std::vector<Rec> Recs;
  uint64_t Serial = 0; // of the rebuild running
};
static __KClusterMapKept __KClusterKept;
static bool __KClusterMapStamps = true;

void KClusterJobMapStamps(bool On)
{
  __KClusterMapStamps = On;
}

// TRUE when the record of slot I stands for N's map as it is now (whatever it holds).
static bool __KClusterKeptStands(const __KClusterMapKept &K, size_t I, const knode_t *N)
{
  if (!__KClusterMapStamps || I >= K.Recs.size())
    return false;
  const __KClusterMapKept::Rec &R = K.Recs[I];
  return R.Serial + 1 == K.Serial && R.N == N && R.Stamp != 0 && R.Stamp == N->JMap.Stamp();
}

// TRUE when the record of slot I says that N's map holds W (sorted by name) already.
static bool __KClusterKeptHolds(const __KClusterMapKept &K, size_t I, const knode_t *N,
                                const std::vector<__kclustermapentry_t> &W)
{
  if (!__KClusterKeptStands(K, I, N))
    return false;
  const __KClusterMapKept::Rec &R = K.Recs[I];
  if (R.Count != W.size())
    return false;
  for (size_t E = 0; E < W.size(); E++)
    if (R.E[E].TC != W[E].TC || strcmp(R.E[E].Name, W[E].Name) != 0)
      return false;
  return true;
}

// Records that N's map in slot I was made from W (Same: the record says so already), with
// its stamp as it is now.
static void __KClusterKeep(__KClusterMapKept &K, size_t I, const knode_t *N,
                           const std::vector<__kclustermapentry_t> &W, bool Same)
{
  if (K.Recs.size() <= I)
    K.Recs.resize(I + 1);
  __KClusterMapKept::Rec &R = K.Recs[I];
  R.Serial = K.Serial;
  if (Same)
    return;
  R.N = N;
  R.Stamp = 0;
  R.Count = static_cast<uint32_t>(W.size());
  if (W.size() > __KClusterMapKept::MaxEntries)
    return;
  for (size_t E = 0; E < W.size(); E++) {
    const size_t Len = strlen(W[E].Name);
    if (Len >= __KClusterMapKept::NameRoom)
      return;
    R.E[E].TC = W[E].TC;
    memcpy(R.E[E].Name, W[E].Name, Len + 1);
  }
  R.Stamp = N->JMap.Stamp();
}

// Each node's job map as the full rebuild makes it, touching only the maps that differ from
// it (most maps are unchanged from one iteration to the next). Every other step of the
// rebuild runs as before, job by job. A node with a job or processor limit recounts its
// usage from its map while the rebuild fills it, so then the full rebuild runs.
static void __KClusterRebuildJobMaps(const __KClusterMapNodes &M,
                                     const std::vector<kjob_t *> &Anew)
{
  __KClusterMapKept &KM = __KClusterKept;
  // Records of an earlier rebuild, or of one that kept none, stop counting.
  KM.Serial++;
  if (!__KClusterMapPatch || M.Full) {
    __KClusterRebuildJobMapsFull(M, Anew);
    return;
  }
  if (__KClusterWant.size() < M.Node.size())
    __KClusterWant.resize(M.Node.size());
  __KClusterWanted.clear();
  __KClusterEnterAll(M, Anew, __KClusterRead);
  auto ByName = [](const __kclustermapentry_t &A, const __kclustermapentry_t &B) {
    return strcmp(A.Name, B.Name) < 0;
  };
  // The maps to look at: the busy ones and those given an entry (each once). Any other map
  // of the pass is empty and stays so. Each map is made from its own wanted entries alone,
  // so the order they are looked at in does not matter.
  static std::vector<size_t> Visit; // main thread only; kept for its room
  Visit.assign(M.Busy.begin(), M.Busy.end());
  for (size_t I : __KClusterWanted)
    if (!M.IsBusy[I])
      Visit.push_back(I);
  for (size_t K = 0; K < Visit.size(); K++) {
    // The job map of a node a few places on starts loading: its size and first entry are
    // read first.
    if (K + 2 * __KClusterAhead < Visit.size()) {
      const knode_t *Next = M.Node[Visit[K + 2 * __KClusterAhead]];
      __builtin_prefetch(&Next->JMap);
      __builtin_prefetch(reinterpret_cast<const char *>(&Next->JMap) + sizeof(Next->JMap) - 1);
    }
    if (K + __KClusterAhead < Visit.size()) {
      const size_t NI = Visit[K + __KClusterAhead];
      const knode_t *Next = M.Node[NI];
      // A map its record and stamp most likely show unchanged is not read.
      if (!__KClusterKeptStands(KM, NI, Next) && !Next->JMap.empty()) {
        __builtin_prefetch(&Next->JMap.begin()->first);
        __builtin_prefetch(&Next->JMap.begin()->second);
      }
      // The names of the jobs wanted there, which the sort and the record compare: the
      // job records are out of the caches since the job pass.
      for (const __kclustermapentry_t &E : __KClusterWant[NI])
        __builtin_prefetch(E.Name);
    }
    const size_t I = Visit[K];
    knode_t *N = M.Node[I];
    auto &W = __KClusterWant[I];
    // Stable: of two jobs of one name the first entered is the one a map keeps. A node holds
    // a few jobs: they are put in order in place (any stable sort gives the same order),
    // without the buffer a library stable sort takes for every node of every iteration.
    if (W.size() > __KClusterSortInPlaceMax)
      std::stable_sort(W.begin(), W.end(), ByName);
    else
      __KClusterSortInPlace(W, ByName);
    const bool Same = __KClusterKeptHolds(KM, I, N, W);
    if (!Same && !__KClusterMapHolds(N, W)) {
      N->JMap.clear();
      for (const __kclustermapentry_t &E : W)
        N->JMap.emplace(E.Name, E.TC);
    }
    __KClusterKeep(KM, I, N, W, Same);
  }
  for (size_t I : __KClusterWanted)
    __KClusterWant[I].clear();
  __KClusterWanted.clear();
}

// A PBS-style manager reports swap and disk of suspended work and marks nodes busy that a
// suspended job leaves partly free: correct both from the node's job map.
static void __KClusterPBSCorrect(knode_t *N)
{
  bool HasSuspended = false;
  int Swap = 0, Disk = 0;
  for (const auto &[Name, Tasks] : N->JMap) {
    kjob_t *J = nullptr;
    if (KJobTableFind(Name.c_str(), &J) == FAILURE || J == nullptr)
      continue;
    if (J->State == kjsSuspended)
      HasSuspended = true;
    if (J->Req[0] != nullptr) {
      Swap += J->Req[0]->DRes.Swap;
      Disk += J->Req[0]->DRes.Disk;
    }
  }
  if (KSched.TrackSuspendedJobUsage == TRUE && N != KSched.GN && !N->JMap.empty()) {
    N->DRes.Swap = std::max(N->DRes.Swap, Swap);
    N->DRes.Disk = std::max(N->DRes.Disk, Disk);
    if (N->DRes.Mem < 0)
      N->DRes.Mem = 0;
  }
  if (N->State == knsBusy && (int)N->Load < N->CRes.Procs && N->DRes.Procs < N->CRes.Procs &&
      HasSuspended)
    KNodeSetState(N, (N->DRes.Procs > 0) ? knsActive : knsIdle, FALSE);
}

// A system job works on its nodes without dedicating them: none of the active jobs' nodes
// may look idle.
static void __KClusterMarkActiveJobNodes()
{
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;) {
    if (J == nullptr || !__KClusterIsActive(J))
      continue;
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
      knode_t *N = nullptr;
      for (int I = 0; KNLGetNodeAtIndex(&J->Req[R]->NodeList, I, &N) == SUCCESS; I++)
        if (N->State == knsIdle)
          N->State = knsActive;
    }
  }
}

// -- display helpers

static kxml_t *__KClusterRackE(kxml_t *CE, const char *Name, int Index)
{
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, KXO[kxoRack]) == FAILURE)
    return nullptr;
  KXMLSetAttr(RE, "Name", Name, kdfString);
  KXMLSetAttr(RE, "Index", &Index, kdfInt);
  KXMLAddE(CE, RE);
  return RE;
}

// -- roll-up

// The clear of KClusterClearUsage for node N.
[[gnu::always_inline]] static inline void __KClusterClearNode(knode_t *N)
{
  // Most nodes dedicate nothing: a record that is clear already is left as it is, as
  // the clear would leave it.
  if (!KClusterCResIsClear(N->DRes))
    KCResClear(&N->DRes);
  if (N->VMList == nullptr) // the walk of an empty list finds nothing
    return;
  kln_t *VIt = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &VIt, &P) == SUCCESS)
    if (P != nullptr)
      KCResClear(&static_cast<kvm_t *>(P)->DRes);
}

int KClusterClearUsage()
{
  __KClusterSlots Slots;
  for (int Slot = 0; Slot < Slots.End; Slot++) {
    Slots.Step(Slot);
    knode_t *N = Slots.At(Slot);
    if (N == nullptr)
      continue;
    // The cleared fields of a node a few places on start loading (the table is out of the
    // caches from one walk to the next on a large cluster).
    if (const knode_t *Next = Slots.Peek(Slot + 2 * __KClusterAhead); Next != nullptr) {
      __builtin_prefetch(&Next->DRes);
      __builtin_prefetch(&Next->VMList);
    }
    __KClusterClearNode(N);
  }
  return KClusterClearUsageGlobal();
}

int KClusterClearUsageEnd()
{
  return std::max(0, std::min(KSched.NodeTableIndexHighWaterMark + 1, KNodeTableSlots()));
}

void KClusterClearNodeUsage(knode_t *N)
{
  __KClusterClearNode(N);
}


int KClusterClearUsageGlobal()
{
  knode_t *GN = KSched.GN;
  if (GN != nullptr) {
    GN->MTime = GN->ATime = (unsigned long)KSched.Time;
    KCResCopy(&GN->ARes, &GN->CRes);
    KNodeSetState(GN, knsIdle, FALSE);
  }
  return SUCCESS;
}

void KClusterJobMapPatch(bool On)
{
  __KClusterMapPatch = On;
}

static bool __KClusterRollUpAlong = true;

void KClusterRollUpAlong(bool On)
{
  __KClusterRollUpAlong = On;
}

// TRUE when nothing after the node pass changes what the partition roll-up reads of a node
// (state, task count, resources, partition, features, classes, manager, name) or the node
// table: no manager's corrections, no harvesting check, no system job marking nodes, and the
// job-map rebuild's only other write the roll-up reads, the global node's state, goes to a
// node the roll-up does not count.
static bool __KClusterRollUpCanFold(bool SystemJob)
{
  if (!__KClusterRollUpAlong || KRM[0].Type == krmtPBS ||
      KSched.DesktopHarvestingEnabled == TRUE || SystemJob)
    return false;
  const knode_t *GN = KSched.GN;
  if (GN == nullptr || GN->PtIndex <= 0 || GN->PtIndex >= KMAX_PAR)
    return true;
  const char *PN = KPar[GN->PtIndex].Name;
  return PN[0] == '\0' || PN[0] == '\1';
}

int KClusterRollUpAlongSlots()
{
  return __KClusterRollUpSlots;
}

int KClusterUpdateNodeState(int CountersBelow, bool RollUp)
{
  __KClusterRollUpSlots = 0;
  __KClusterUsage &U = __KClusterSums;
  U.Reset((size_t)std::max({KNodeTableSlots(), KSched.M[kxoNode], 0}));
  // The jobs of the job-map rebuild (main thread only; kept for its room).
  static std::vector<kjob_t *> Anew;
  const bool SystemJob = __KClusterJobPass(U, Anew, __KClusterRead);
  __KClusterClearClassTotals();
  KSMPNodeResetAllStats();
  __KClusterMapNodes &M = __KClusterMaps;
  M.Reset(U.Size);
  // Nothing before the job maps reads a node's usage counters: they are zeroed on the node
  // pass, else (a slot the pass could not tell) by a walk of their own.
  const bool Fold = RollUp && __KClusterRollUpCanFold(SystemJob) && KParFoldBegin();
  if (!__KClusterNodePass(U, M, CountersBelow, Fold))
    for (int I = 0; I < CountersBelow; I++)
      if (knode_t *N = KNodeTableGet(I); N != nullptr && N->Name[0] != '\0')
        KStatClearNodeCounters(N);
  if (klog.Threshold.load(std::memory_order_relaxed) > 6)
    KSMPPrintAll();
  __KClusterRebuildJobMaps(M, Anew);

  node_iter It;
  if (KRM[0].Type == krmtPBS)
    for (knode_t *N = nullptr; It.get_next(&N) == SUCCESS;)
      __KClusterPBSCorrect(N);
  if (KSched.DesktopHarvestingEnabled == TRUE) {
    It.init();
    for (knode_t *N = nullptr; It.get_next(&N) == SUCCESS;)
      KNodeCheckKbdActivity(N);
  }
  if (SystemJob)
    __KClusterMarkActiveJobNodes();
  if (Fold)
    KParFoldEnd(true, true);
  else if (RollUp)
    KParUpdate(KPar, true, true);
  return SUCCESS;
}

// -- display

int __KClusterNToXML(knode_t *N, kxml_t **EP, kxml_t *QE)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (N == nullptr || EP == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoNode]) == FAILURE || E == nullptr)
    return FAILURE;
  *EP = E;
  const char *State = (N->State >= knsNONE && N->State < knsLAST) ? KNodeState[N->State] : "";
  KXMLSetAttr(E, KNodeAttr[knaNodeID], N->Name, kdfString);
  KXMLSetAttr(E, KNodeAttr[knaNodeState], State, kdfString);
  KXMLSetAttr(E, KNodeAttr[knaSlot], &N->SlotIndex, kdfInt);
  KXMLSetAttr(E, KNodeAttr[knaSize], &N->SlotsUsed, kdfInt);

  std::string JobList;
  if (!N->JMap.empty() && KNodeAToString(N, knaJobList, JobList, nullptr) == SUCCESS &&
      !JobList.empty()) {
    for (const auto &[Name, Tasks] : N->JMap) {
      kjob_t *J = nullptr;
      kxml_t *JE = nullptr;
      if (QE != nullptr && KJobTableFind(Name.c_str(), &J) == SUCCESS && J != nullptr &&
          KJobBaseToXML(J, &JE, kjstActive, FALSE, FALSE, nullptr) == SUCCESS)
        KXMLAddE(QE, JE);
    }
    KXMLSetAttr(E, KNodeAttr[knaJobList], JobList.c_str(), kdfString);
  }

  const char *Note = nullptr;
  if (N->CRes.Disk > 0 && N->ARes.Disk <= 0)
    Note = "available disk is low";
  if (N->CRes.Mem > 0 && N->ARes.Mem <= 0)
    Note = "available memory is low";
  if (N->CRes.Swap > 0 && N->ARes.Swap <= KCLUSTER_LOW_SWAP_MB)
    Note = "available swap is low";
  if (Note != nullptr)
    KXMLSetAttr(E, KNodeAttr[knaOldMessages], Note, kdfString);
  return SUCCESS;
}

int KClusterShowUsage(KWireProtocolEnum Protocol, const kbitmap_t *Modes, void *Response,
                      long BufSize)
{
  if (Response == nullptr)
    return FAILURE;
  if (Protocol != kwpXML) {
    if (BufSize > 0)
      static_cast<char *>(Response)[0] = '\0';
    return FAILURE; // only the XML form is built here
  }
  kxml_t *E = *static_cast<kxml_t **>(Response);
  if (E == nullptr)
    return FAILURE;
  const bool Auto = Modes != nullptr && bmisset(Modes, kcmComplete);

  int MaxSlot = 1, LastRack = 0;
  for (int R = 1; R < KMAX_RACK; R++)
    for (int S = 1; S <= KMAX_RACKSIZE; S++) {
      const knode_t *N = KSys[R][S].N;
      if (N == nullptr)
        continue;
      MaxSlot = std::max(MaxSlot, S + std::max(N->SlotsUsed, 1) - 1);
      LastRack = R;
    }
  int Unplaced = 0;
  node_iter It;
  for (knode_t *N = nullptr; It.get_next(&N) == SUCCESS;)
    if (N->SlotIndex < 1 || N->RackIndex < 1)
      Unplaced++;
  if (Auto && (MaxSlot <= 1 || Unplaced > 0))
    MaxSlot = KCLUSTER_VSLOTS;

  kxml_t *CE = nullptr, *QE = nullptr;
  if (KXMLCreateE(&CE, KXO[kxoCluster]) == FAILURE)
    return FAILURE;
  const long Now = KSched.Time;
  KXMLSetAttr(CE, "PresentTime", &Now, kdfLong);
  KXMLSetAttr(CE, "MaxSlot", &MaxSlot, kdfInt);
  KXMLAddE(E, CE);
  if (KXMLCreateE(&QE, KXO[kxoQueue]) == FAILURE)
    return FAILURE;
  KXMLAddE(E, QE);

  kxml_t *RackE[KMAX_RACK + 1] = {};
  for (int R = 1; R < KMAX_RACK; R++) {
    KLOG(6, fUI, klTRACE2, "displaying status for rack[%d] '%s'\n", R, KRack[R].Name);
    if (KRack[R].NodeCount >= 1) {
      RackE[R] = __KClusterRackE(CE, KRack[R].Name, KRack[R].Index);
    } else if (Auto && Unplaced + MaxSlot * (LastRack - R + 1) >= 1) {
      char Name[16];
      snprintf(Name, sizeof(Name), "%02d", R);
      RackE[R] = __KClusterRackE(CE, Name, KRack[R].Index);
    }
  }

  int VRack = LastRack + 1, VSlot = 1;
  It.init();
  for (knode_t *N = nullptr; It.get_next(&N) == SUCCESS;) {
    if (N == KSched.GN)
      continue;
    int Rack = 0, Slot = N->SlotIndex;
    if (Auto && (N->RackIndex < 1 || N->SlotIndex < 1)) {
      Rack = VRack;
      Slot = VSlot++;
      if (VSlot > KCLUSTER_VSLOTS) {
        VRack = std::min(VRack + 1, KMAX_RACK);
        VSlot = 1;
      }
    } else {
      Rack = (N->RackIndex >= 1) ? std::min(N->RackIndex, KMAX_RACK) : 1;
    }
    const int OldSlot = N->SlotIndex;
    N->SlotIndex = Slot;
    kxml_t *NE = nullptr;
    const int RC = __KClusterNToXML(N, &NE, QE);
    N->SlotIndex = OldSlot;
    if (RC == FAILURE)
      continue;
    if (RackE[Rack] == nullptr) {
      char Name[16];
      snprintf(Name, sizeof(Name), "%d", Rack);
      RackE[Rack] = __KClusterRackE(CE, Name, Rack);
    }
    if (RackE[Rack] == nullptr) {
      KXMLDestroyE(&NE);
      continue;
    }
    KXMLAddE(RackE[Rack], NE);
  }
  return SUCCESS;
}
