// Partition roll-up, priority and ordering, generic metrics and elastic usage
// (include/KParTotals.h).
//
// Each node slot keeps what it last added to the wide sums (partition, state, task count, the
// configured, available and dedicated amounts); a roll-up takes back and adds again only the
// slots that read differently (KParKeptSums). The first roll-up of a poll may be folded into
// the cluster pass's node walk (KParFoldBegin/KParFoldSlot/KParFoldEnd). A node's feature and
// class sets are joined only when they differ from the last joined into the same partition;
// without generic resources the amounts are summed in 64 bits per partition (capped as the
// checked additions would be; negative amounts take the checked additions).
#include "KParTotals.h"
#include "KGMetric.h"
#include "kuvo-const.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "KCRes.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeConst.h"
#include "KNodeDir.h"
#include "KNodeTableEnd.h"
#include "KPar.h"
#include "KSchedNodePriority.h"
#include "KSchedState.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define KPAR_LIST_MAX 32            // partitions a priority list keeps
#define KPAR_ANYTIME 2140000000L     // an evaluation time that means "at any time"
#define KPAR_NODE_TABLE_DEFAULT 5120 // node-table slots when none are configured

// -- helpers

static bool __IsLive(const kpar_t *P)
{
  return P->Name[0] != '\0' && P->Name[0] != '\1';
}

// Slots of the partition table that exist.
static int __ParSlots()
{
  return (KSched.M[kxoPar] > 0 && KSched.M[kxoPar] <= KMAX_PAR) ? KSched.M[kxoPar] : KMAX_PAR;
}

static int __NodeSlots()
{
  return (KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : KPAR_NODE_TABLE_DEFAULT;
}

// The live partition of node N, or null when N is in none (PtIndex 0, out of range, or a
// destroyed partition: such a node must not feed a slot that may be reused).
static kpar_t *__NodePar(const knode_t *N)
{
  if (N->PtIndex <= 0 || N->PtIndex >= KMAX_PAR)
    return nullptr;
  kpar_t *P = &KPar[N->PtIndex];
  return __IsLive(P) ? P : nullptr;
}

static void __Trace(const kpar_t *G)
{
  KLOG(5, fSTRUCT, klTRACE2, "P[%s]:  Total %d:%d  Up %d:%d  Idle %d:%d  Active %d:%d\n", G->Name,
       G->ConfigNodes, G->CRes.Procs, G->UpNodes, G->UpRes.Procs, G->IdleNodes, G->ARes.Procs,
       G->ActiveNodes, G->DRes.Procs);
}

// The totals a roll-up recomputes (with Features, the feature set too); MaxPPN and Classes
// only grow.
static void __ResetTotals(kpar_t *P, bool Features = true)
{
  P->ConfigNodes = P->UpNodes = P->IdleNodes = P->ActiveNodes = 0;
  P->CRes = kcres_t{};
  P->UpRes = kcres_t{};
  P->ARes = kcres_t{};
  P->DRes = kcres_t{};
  P->S.ISubmitJC = 0;
  if (Features)
    bmclear(&P->FBM);
}

static int __ClipInt(long V)
{
  return (V > INT_MAX) ? INT_MAX : (V < INT_MIN) ? INT_MIN : static_cast<int>(V);
}

// TRUE when no generic resource is registered: the general addition then visits no generic
// slot at all.
static bool __NoGResRegistered()
{
  return KGRes.Name == nullptr || KGRes.Size <= 1 || KGRes.Name[1] == nullptr || KGRes.Name[1][0] == '\0';
}

// KCResAdd(R, Cfg, Req, 1, FALSE). Without generic resources (none registered, or neither
// vector holds a count) the four base amounts are added here: the generic part would add
// nothing, and the general road costs most of the roll-up.
static void __AddOne(kcres_t *R, const kcres_t *Cfg, const kcres_t *Req, bool NoGRes)
{
  if (!NoGRes && (!Cfg->GenericRes.IsEmpty() || !Req->GenericRes.IsEmpty())) {
    KCResAdd(R, Cfg, Req, 1, FALSE);
    return;
  }
  // A task asking -1 takes the whole configured amount; else at most the configured amount.
  auto Take = [](int C, int Q) -> long { return (Q == -1) ? C : (Q < C) ? Q : C; };
  R->Procs = __ClipInt(static_cast<long>(R->Procs) + Take(Cfg->Procs, Req->Procs));
  R->Mem = __ClipInt(static_cast<long>(R->Mem) + Take(Cfg->Mem, Req->Mem));
  R->Disk = __ClipInt(static_cast<long>(R->Disk) + Take(Cfg->Disk, Req->Disk));
  R->Swap = __ClipInt(static_cast<long>(R->Swap) + Take(Cfg->Swap, Req->Swap));
}

// The base amounts __AddOne adds for Req against Cfg without generic resources.
struct __ParAmounts {
  long Procs = 0, Mem = 0, Disk = 0, Swap = 0;
};

static __ParAmounts __Take(const kcres_t &Cfg, const kcres_t &Req)
{
  auto Take = [](int C, int Q) -> long { return (Q == -1) ? C : (Q < C) ? Q : C; };
  return {Take(Cfg.Procs, Req.Procs), Take(Cfg.Mem, Req.Mem), Take(Cfg.Disk, Req.Disk),
          Take(Cfg.Swap, Req.Swap)};
}

// The counts and base amounts a roll-up adds node by node into one partition, held apart
// from the record while a run of nodes is counted (Load before, Store after), so the
// additions for the partition and for the global one do not go through memory for each node.
// Each addition clips to an int as __AddOne does, in the same order, so the sums are the same.
struct __ParSums {
  int ConfigNodes = 0, UpNodes = 0, IdleNodes = 0, ActiveNodes = 0;
  int C[4] = {}, Up[4] = {}, A[4] = {}, D[4] = {}; // Procs, Mem, Disk, Swap

  static void LoadRes(int *To, const kcres_t &R)
  {
    To[0] = R.Procs;
    To[1] = R.Mem;
    To[2] = R.Disk;
    To[3] = R.Swap;
  }
  static void StoreRes(kcres_t *R, const int *From)
  {
    R->Procs = From[0];
    R->Mem = From[1];
    R->Disk = From[2];
    R->Swap = From[3];
  }
  // __ClipInt(To + V) for an amount V that is itself an int (every amount here is one node
  // figure): the sum leaves the int range only on the side of V's sign.
  static int AddClip(int To, long V)
  {
    int R;
    if (__builtin_add_overflow(To, static_cast<int>(V), &R))
      return (V > 0) ? INT_MAX : INT_MIN;
    return R;
  }
  static void Add(int *To, const __ParAmounts &V)
  {
    To[0] = AddClip(To[0], V.Procs);
    To[1] = AddClip(To[1], V.Mem);
    To[2] = AddClip(To[2], V.Disk);
    To[3] = AddClip(To[3], V.Swap);
  }
  void Load(const kpar_t *P)
  {
    ConfigNodes = P->ConfigNodes;
    UpNodes = P->UpNodes;
    IdleNodes = P->IdleNodes;
    ActiveNodes = P->ActiveNodes;
    LoadRes(C, P->CRes);
    LoadRes(Up, P->UpRes);
    LoadRes(A, P->ARes);
    LoadRes(D, P->DRes);
  }
  void Store(kpar_t *P) const
  {
    P->ConfigNodes = ConfigNodes;
    P->UpNodes = UpNodes;
    P->IdleNodes = IdleNodes;
    P->ActiveNodes = ActiveNodes;
    StoreRes(&P->CRes, C);
    StoreRes(&P->UpRes, Up);
    StoreRes(&P->ARes, A);
    StoreRes(&P->DRes, D);
  }
};

// The sums of the partition whose nodes are being counted and of the global partition, and
// which partition the first are for (null: none loaded). The sums stand for the records'
// fields between Begin and End; N.B. anything that reads or writes those fields of either
// record in between must End first.
struct __ParCount {
  kpar_t *G = nullptr;
  kpar_t *P = nullptr;
  __ParSums GS, PS;

  void Begin(kpar_t *Global)
  {
    G = Global;
    GS.Load(G);
    P = nullptr;
  }
  void End()
  {
    if (P != nullptr)
      PS.Store(P);
    P = nullptr;
    if (G != nullptr)
      GS.Store(G);
  }
  void Use(kpar_t *Par)
  {
    if (Par == P)
      return;
    if (P != nullptr)
      PS.Store(P);
    P = Par;
    PS.Load(P);
  }
};

// The bytes of B up to its last byte that holds a bit (what bmor joins of it).
static unsigned int __BitsUsed(const kbitmap_t &B)
{
  unsigned int Used = B.Size;
  while (Used > 0 && B.BM[Used - 1] == 0)
    Used--;
  return Used;
}

// The feature and class sets the roll-up joined last into a partition and the global one.
// Joining is idempotent while the joined sets only grow (nothing else writes them during
// the walk): a node whose sets are the same as the node joined just before into the same
// partition changes neither set, and most nodes of a partition have the same features and
// classes. Valid only within one walk (the sets joined are those of a node of the walk).
struct __ParJoined {
  const kpar_t *P = nullptr;    // partition the last sets were joined into; null: none
  const kbitmap_t *F = nullptr; // those sets (a node's own, unchanged during the walk)
  const kbitmap_t *C = nullptr;
};

// TRUE when B holds the same bytes as *Last (same length): then the same bits. Inlined in
// the roll-up's walk, where it runs twice for every node.
[[gnu::always_inline]] static inline bool __SameBits(const kbitmap_t &B, const kbitmap_t *Last)
{
  if (Last == nullptr || B.Size != Last->Size)
    return false;
  for (unsigned int I = 0; I < B.Size; I++)
    if (B.BM[I] != Last->BM[I])
      return false;
  return true;
}

// The joins of __JoinBits that take place.
[[gnu::noinline]] static void __JoinBitsTake(kbitmap_t *PSet, kbitmap_t *GSet,
                                             const kbitmap_t &S, const kbitmap_t *&Last)
{
  bmor(GSet, &S);
  bmor(PSet, &S);
  // A join that could not grow its set took nothing: the next node joins again.
  const unsigned int Used = __BitsUsed(S);
  Last = (GSet->Size >= Used && PSet->Size >= Used) ? &S : nullptr;
}

// bmor(G, S) and bmor(P, S), skipped when S holds the bytes of the set joined last into
// both (*Last). Afterwards *Last names S when the joins took.
[[gnu::always_inline]] static inline void __JoinBits(kbitmap_t *PSet, kbitmap_t *GSet,
                                                     const kbitmap_t &S, bool SameP,
                                                     const kbitmap_t *&Last)
{
  if (SameP && __SameBits(S, Last))
    return;
  __JoinBitsTake(PSet, GSet, S, Last);
}

// The bindings, largest node and sets node N gives its partition P and the global partition
// G: everything of a node's count but the totals. Js holds the sets joined last.
[[gnu::always_inline]] static inline void __CountNodeSides(kpar_t *P, kpar_t *G, knode_t *N,
                                                          __ParJoined &Js)
{
  if (P->RM == nullptr && N->RM != nullptr)
    P->RM = N->RM;
  if (P->RM != nullptr && P->RM->PtIndex <= 0)
    P->RM->PtIndex = P->Index;
  if (N->CRes.Procs > P->MaxPPN)
    P->MaxPPN = N->CRes.Procs;
  // The order of the joins does not matter: each set only takes bits.
  const bool SameP = (Js.P == P);
  Js.P = P;
  __JoinBits(&P->FBM, &G->FBM, N->FeatureBM, SameP, Js.F);
  __JoinBits(&P->Classes, &G->Classes, N->Classes, SameP, Js.C);
}

// Counts the totals of node N into its partition P and the global partition G (P is never G:
// a node in partition 0 has none). Pc holds both partitions' sums (begun for G).
static void __CountNodeSums(kpar_t *P, kpar_t *G, knode_t *N, bool NoGRes, __ParCount &Pc)
{
  const bool Up = KNodeStateIsUp(N->State);
  const bool Ded = N->DRes.Procs >= 0;
  // Without generic resources in any of the node's vectors every addition below takes the
  // base amounts, the same for both partitions: they are worked out once (a configured
  // amount taken against itself is that amount).
  if (NoGRes || (N->CRes.GenericRes.IsEmpty() && N->ARes.GenericRes.IsEmpty() &&
                 N->DRes.GenericRes.IsEmpty())) {
    const __ParAmounts C{N->CRes.Procs, N->CRes.Mem, N->CRes.Disk, N->CRes.Swap};
    __ParAmounts A, D;
    if (Up) {
      A = __Take(N->CRes, N->ARes);
      if (Ded)
        D = __Take(N->CRes, N->DRes);
    }
    const bool Idle = N->ARes.Procs == N->CRes.Procs && N->DRes.Procs == 0;
    const bool Active = KNodeCountsActive(N->State, N->TaskCount);
    Pc.Use(P);
    for (__ParSums *T : {&Pc.PS, &Pc.GS}) {
      T->ConfigNodes++;
      __ParSums::Add(T->C, C);
      if (!Up)
        continue;
      T->UpNodes++;
      __ParSums::Add(T->Up, C);
      __ParSums::Add(T->A, A);
      if (Ded)
        __ParSums::Add(T->D, D);
      if (Idle)
        T->IdleNodes++;
      if (Active)
        T->ActiveNodes++;
    }
  } else {
    // The general addition works on the records themselves.
    Pc.End();
    for (kpar_t *T : {P, G}) {
      T->ConfigNodes++;
      __AddOne(&T->CRes, &N->CRes, &N->CRes, NoGRes);
      if (!Up)
        continue;
      T->UpNodes++;
      __AddOne(&T->UpRes, &N->CRes, &N->CRes, NoGRes);
      __AddOne(&T->ARes, &N->CRes, &N->ARes, NoGRes);
      if (Ded)
        __AddOne(&T->DRes, &N->CRes, &N->DRes, NoGRes);
      if (N->ARes.Procs == N->CRes.Procs && N->DRes.Procs == 0)
        T->IdleNodes++;
      if (KNodeCountsActive(N->State, N->TaskCount))
        T->ActiveNodes++;
    }
    Pc.Begin(G);
  }
}

// -- the wide sums

// The totals of one partition's nodes as 64-bit sums without clipping, for the roll-up
// without generic resources. When no amount added is negative, a total only grows from its
// start, so the clipped additions of __ParSums can only saturate at INT_MAX: the clipped
// total is the wide one capped at INT_MAX, in any order of the nodes. The global partition's
// totals are then the sum of the partitions' instead of a second addition for every node.
struct __ParWide {
  long long Config = 0, Up = 0, Idle = 0, Active = 0;
  long long C[4] = {}, U[4] = {}, A[4] = {}, D[4] = {}; // Procs, Mem, Disk, Swap
  bool Used = false;

  static void Add(long long *To, const __ParAmounts &V, long &Or)
  {
    To[0] += V.Procs;
    To[1] += V.Mem;
    To[2] += V.Disk;
    To[3] += V.Swap;
    Or |= V.Procs | V.Mem | V.Disk | V.Swap;
  }
  void Join(const __ParWide &W)
  {
    Config += W.Config;
    Up += W.Up;
    Idle += W.Idle;
    Active += W.Active;
    for (int K = 0; K < 4; K++) {
      C[K] += W.C[K];
      U[K] += W.U[K];
      A[K] += W.A[K];
      D[K] += W.D[K];
    }
  }
};

// The totals of node N, in no vector of which a generic resource is counted, added to W;
// Or takes the bits of every amount added (negative when one is).
static void __CountNodeWide(const knode_t *N, __ParWide &W, long &Or)
{
  const bool Up = KNodeStateIsUp(N->State);
  const __ParAmounts C{N->CRes.Procs, N->CRes.Mem, N->CRes.Disk, N->CRes.Swap};
  W.Used = true;
  W.Config++;
  __ParWide::Add(W.C, C, Or);
  if (!Up)
    return;
  W.Up++;
  __ParWide::Add(W.U, C, Or);
  __ParWide::Add(W.A, __Take(N->CRes, N->ARes), Or);
  if (N->DRes.Procs >= 0)
    __ParWide::Add(W.D, __Take(N->CRes, N->DRes), Or);
  if (N->ARes.Procs == N->CRes.Procs && N->DRes.Procs == 0)
    W.Idle++;
  if (KNodeCountsActive(N->State, N->TaskCount))
    W.Active++;
}

// P's totals from its starting totals and the wide sums W, capped as the clipped additions
// cap them.
static void __StoreWide(kpar_t *P, const __ParWide &W)
{
  // A start below 0 is passed only upwards: the sum stays above INT_MIN.
  auto Cap = [](long long V) { return (V > INT_MAX) ? INT_MAX : static_cast<int>(V); };
  P->ConfigNodes = static_cast<int>(P->ConfigNodes + W.Config);
  P->UpNodes = static_cast<int>(P->UpNodes + W.Up);
  P->IdleNodes = static_cast<int>(P->IdleNodes + W.Idle);
  P->ActiveNodes = static_cast<int>(P->ActiveNodes + W.Active);
  const std::pair<kcres_t *, const long long *> Res[] = {
      {&P->CRes, W.C}, {&P->UpRes, W.U}, {&P->ARes, W.A}, {&P->DRes, W.D}};
  for (const auto &[R, S] : Res) {
    R->Procs = Cap(R->Procs + S[0]);
    R->Mem = Cap(R->Mem + S[1]);
    R->Disk = Cap(R->Disk + S[2]);
    R->Swap = Cap(R->Swap + S[3]);
  }
}

static bool __ParWideSums = true;

void KParWideSums(bool On)
{
  __ParWideSums = On;
}

// -- the kept sums

// What a node gave the wide sums at the last roll-up that kept them: its partition slot
// (0: it gave nothing) and every field __CountNodeWide reads. The totals a node adds are a
// function of these fields alone, so a node that reads the same gives the same again.
struct __ParSlotRec {
  int Pt = 0;
  KNodeStateEnum State = knsNONE;
  int TaskCount = 0;
  int C[4] = {}, A[4] = {}, D[4] = {}; // Procs, Mem, Swap, Disk of CRes, ARes, DRes
};

// The base amounts of R in the order of a record's C, A and D.
struct __ParBase {
  int V[4];
  explicit __ParBase(const kcres_t &R) : V{R.Procs, R.Mem, R.Swap, R.Disk} {}
  // TRUE when the record amounts At hold the same: the four compared as two words.
  bool Same(const int *At) const
  {
    uint64_t X[2], Y[2];
    static_assert(sizeof(X) == sizeof(V));
    memcpy(X, V, sizeof(X));
    memcpy(Y, At, sizeof(Y));
    return ((X[0] ^ Y[0]) | (X[1] ^ Y[1])) == 0;
  }
  void Store(int *At) const { memcpy(At, V, sizeof(V)); }
};

// The wide sums of every partition slot as the sum of what the records give, and the records
// by node slot. A roll-up compares each node with its slot's record and takes back and adds
// again only the nodes that read differently: the sums then equal those of a fresh walk (they
// are exact integer sums, in any order). Neg counts the records that add a negative amount
// (they need the clipped recount). Main thread only; kept across roll-ups.
struct __ParKept {
  std::vector<__ParSlotRec> Rec;
  __ParWide W[KMAX_PAR];
  int Neg = 0;
};
static __ParKept __ParKeptSums;
static bool __ParKeepSums = true;

void KParKeptSums(bool On)
{
  __ParKeepSums = On;
}

// Adds (Sign 1) or takes back (Sign -1) what record R gives its partition's sums, as
// __CountNodeWide adds it; TRUE when an amount added is negative.
static bool __RecApply(const __ParSlotRec &R, __ParWide &W, long long Sign)
{
  long Or = 0;
  auto Add = [&Or, Sign](long long *To, const __ParAmounts &V) {
    To[0] += Sign * V.Procs;
    To[1] += Sign * V.Mem;
    To[2] += Sign * V.Disk;
    To[3] += Sign * V.Swap;
    Or |= V.Procs | V.Mem | V.Disk | V.Swap;
  };
  // As __Take, on the record's amounts.
  auto Take = [](const int *Cfg, const int *Req) -> __ParAmounts {
    auto T = [](int C, int Q) -> long { return (Q == -1) ? C : (Q < C) ? Q : C; };
    return {T(Cfg[0], Req[0]), T(Cfg[1], Req[1]), T(Cfg[3], Req[3]), T(Cfg[2], Req[2])};
  };
  const __ParAmounts C{R.C[0], R.C[1], R.C[3], R.C[2]};
  W.Config += Sign;
  Add(W.C, C);
  if (!KNodeStateIsUp(R.State))
    return Or < 0;
  W.Up += Sign;
  Add(W.U, C);
  Add(W.A, Take(R.C, R.A));
  if (R.D[0] >= 0)
    Add(W.D, Take(R.C, R.D));
  if (R.A[0] == R.C[0] && R.D[0] == 0)
    W.Idle += Sign;
  if (R.TaskCount >= 1 || R.State == knsReserved)
    W.Active += Sign;
  return Or < 0;
}

// Takes back what the record of slot I gives, and empties it.
static void __KeptDrop(__ParKept &K, size_t I)
{
  __ParSlotRec &R = K.Rec[I];
  if (R.Pt == 0)
    return;
  if (__RecApply(R, K.W[R.Pt], -1))
    K.Neg--;
  R = __ParSlotRec{};
}

// The record of slot I made to say what node N of partition slot Pt gives, the sums following.
[[gnu::always_inline]] static inline void __KeptCount(__ParKept &K, size_t I, const knode_t *N,
                                                     int Pt)
{
  __ParSlotRec &R = K.Rec[I];
  const kcres_t &C = N->CRes, &A = N->ARes, &D = N->DRes;
  const __ParBase BC(C), BA(A), BD(D);
  if (R.Pt == Pt && R.State == N->State && R.TaskCount == N->TaskCount && BC.Same(R.C) &&
      BA.Same(R.A) && BD.Same(R.D))
    return;
  __KeptDrop(K, I);
  R.Pt = Pt;
  R.State = N->State;
  R.TaskCount = N->TaskCount;
  BC.Store(R.C);
  BA.Store(R.A);
  BD.Store(R.D);
  if (__RecApply(R, K.W[Pt], 1))
    K.Neg++;
}

static void __UpdateStatistics(kpar_t *G)
{
  KStat.NC = G->UpNodes;
  KStat.PC = G->UpRes.Procs;
  KStat.TNC += G->UpNodes;
  KStat.TPC += G->UpRes.Procs;
  if (G->S.IStatCount >= 1 && G->S.IStat != nullptr) {
    kust_t *Last = G->S.IStat[G->S.IStatCount - 1];
    if (Last != nullptr) {
      Last->TNC += G->UpNodes;
      Last->TPC += G->UpRes.Procs;
    }
  }
  if (G->FSC.TargetIsAbsolute == TRUE)
    G->F.FSUsage[0] += (KSched.Interval / 100.0) * G->CRes.Procs;
}

// -- membership and totals

// How many places ahead of the node being counted the roll-up names the next one.
static constexpr int __Ahead = 4;

// Starts loading the lines of N's record that a node's count reads (state, resources,
// features, classes, manager, partition): on a large cluster the table is out of the caches
// from one walk to the next. The name is read only for a node in no partition, so its line is
// left to load then. Nothing is read or written; nothing for a null N. Always inlined: the
// compiler drops a call whose only effect is prefetching.
[[gnu::always_inline]] static inline void __PrefetchCount(const knode_t *N)
{
  if (N == nullptr)
    return;
  __builtin_prefetch(&N->State);
  __builtin_prefetch(&N->CRes);
  __builtin_prefetch(&N->DRes);
  __builtin_prefetch(&N->TaskCount);
  __builtin_prefetch(&N->PtIndex);
}

// The second step, for a node named by __PrefetchCount a little earlier: the feature and
// class bit arrays the roll-up joins live apart from the record.
[[gnu::always_inline]] static inline void __PrefetchCountBits(const knode_t *N)
{
  if (N == nullptr)
    return;
  if (N->FeatureBM.BM != nullptr)
    __builtin_prefetch(N->FeatureBM.BM);
  if (N->Classes.BM != nullptr)
    __builtin_prefetch(N->Classes.BM);
}


// The totals of the wide sums W (by partition slot) of a walk of the first Slots node slots:
// stored when no amount is negative (bits Or), else counted again with the clipped
// additions in the walk's order. Nothing but the totals is written.
static void __StoreWideOrRecount(kpar_t *G, const __ParWide *W, long Or, int Slots)
{
  if (Or >= 0) {
    __ParWide GW;
    for (int I = 0; I < KMAX_PAR; I++) {
      if (!W[I].Used)
        continue;
      __StoreWide(&KPar[I], W[I]);
      GW.Join(W[I]);
    }
    __StoreWide(G, GW);
    return;
  }
  __ParCount Pc;
  Pc.Begin(G);
  for (int I = 0; I < Slots; I++) {
    knode_t *N = KNodeDirGet(I);
    if (N == nullptr)
      continue;
    if (kpar_t *P = __NodePar(N))
      __CountNodeSums(P, G, N, true, Pc);
  }
  Pc.End();
}


// One roll-up from its start to its end: what the walk of the node slots keeps between
// slots. The walk counts the slots in order, Next being the next one; a roll-up taken along
// another walk of the table (the fold below) counts some slots during that walk and the rest
// at its end. The events of nodes in no partition are held back to the end of the walk, so
// that they come where a roll-up of its own logs them.
struct __ParRun {
  kpar_t *G = nullptr;
  bool NoGRes = false, Wide = false, Kept = false;
  int Slots = 0; // the slots walked
  int Next = 0;  // the next slot to count
  __ParWide WSums[KMAX_PAR];
  long WOr = 0;
  __ParCount Pc;
  __ParJoined Js;
  std::vector<knode_t *> Outside; // nodes in no partition, their events held back
};

// Empties the totals of the partitions the roll-up recounts (those with nodes), all but
// their feature sets (Features false) or those alone (Totals false).
static void __ResetRecounted(bool Totals, bool Features)
{
  for (int I = 0, Slots = __ParSlots(); I < Slots; I++) {
    kpar_t *P = &KPar[I];
    if (!((I == 0 || __IsLive(P)) && P->ConfigNodes > 0))
      continue;
    if (Totals)
      __ResetTotals(P, Features);
    else if (Features)
      bmclear(&P->FBM);
  }
}

// Sets up R for a walk of the node slots: the modes, the slot count and the kept records'
// room. The partitions' totals are emptied by the caller.
static void __RunStart(__ParRun &R)
{
  R.G = &KPar[0];
  R.NoGRes = __NoGResRegistered();
  // Without generic resources the totals are taken as wide sums, per partition.
  R.Wide = R.NoGRes && __ParWideSums;
  // The wide sums are kept from the last roll-up, node by node (or taken afresh).
  R.Kept = R.Wide && __ParKeepSums;
  R.Slots = KNodeDirEnd(__NodeSlots());
  R.Next = 0;
  if (R.Kept && __ParKeptSums.Rec.size() < static_cast<size_t>(std::max(R.Slots, 0)))
    __ParKeptSums.Rec.resize(static_cast<size_t>(R.Slots));
  R.Pc.Begin(R.G);
}

// Counts the node N of slot I (null: none). G, Kept, Wide and Js are R's (a walk keeps them
// apart from R meanwhile).
[[gnu::always_inline]] static inline void __RunCount(__ParRun &R, int I, knode_t *N, kpar_t *G,
                                                    bool Kept, bool Wide, __ParJoined &Js)
{
  __ParKept &K = __ParKeptSums;
  if (N == nullptr) {
    if (Kept)
      __KeptDrop(K, static_cast<size_t>(I));
    return;
  }
  if (N->CRes.Procs > G->MaxPPN)
    G->MaxPPN = N->CRes.Procs;
  kpar_t *P = __NodePar(N);
  if (P == nullptr) {
    if (Kept)
      __KeptDrop(K, static_cast<size_t>(I));
    if (strcmp(N->Name, "GLOBAL") != 0 && N->ResourceType != knrtStorage)
      R.Outside.push_back(N);
    return;
  }
  __CountNodeSides(P, G, N, Js);
  if (Kept)
    __KeptCount(K, static_cast<size_t>(I), N, N->PtIndex);
  else if (Wide)
    __CountNodeWide(N, R.WSums[N->PtIndex], R.WOr);
  else
    __CountNodeSums(P, G, N, R.NoGRes, R.Pc);
}

// Counts the slots from R.Next to the end.
static void __RunWalk(__ParRun &R)
{
  const int Slots = R.Slots;
  // Each slot is read once, 2 * __Ahead places before its node is counted (counting adds
  // and removes no node): Ring holds the nodes read and not yet counted.
  // A power of two, so that a slot's place in the ring is a mask of its number.
  constexpr unsigned RingSize = 4 * __Ahead;
  static_assert((RingSize & (RingSize - 1)) == 0 && RingSize > 2 * __Ahead);
  knode_t *Ring[RingSize] = {};
  const int From = std::max(R.Next, 0);
  kpar_t *G = R.G;
  const bool Kept = R.Kept, Wide = R.Wide;
  __ParJoined Js = R.Js;
  for (int I = From; I < From + 2 * __Ahead && I < Slots; I++)
    Ring[static_cast<unsigned>(I) % RingSize] = KNodeDirGet(I);
  for (int I = From; I < Slots; I++) {
    if (I + 2 * __Ahead < Slots) {
      knode_t *Far = KNodeDirGet(I + 2 * __Ahead);
      Ring[static_cast<unsigned>(I + 2 * __Ahead) % RingSize] = Far;
      __PrefetchCount(Far);
    }
    if (I + __Ahead < Slots)
      __PrefetchCountBits(Ring[static_cast<unsigned>(I + __Ahead) % RingSize]);
    __RunCount(R, I, Ring[static_cast<unsigned>(I) % RingSize], G, Kept, Wide, Js);
  }
  R.Js = Js;
  R.Next = std::max(Slots, R.Next);
}

// The end of the roll-up: the totals stored, the statistics, the empty partitions destroyed.
static void __RunFinish(__ParRun &R, bool UpdateStatistics)
{
  kpar_t *G = R.G;
  R.Pc.End();
  __ParKept &K = __ParKeptSums;
  if (R.Kept) {
    // Slots past the walk hold no node now.
    const size_t Walked = static_cast<size_t>(std::max(R.Slots, 0));
    for (size_t I = Walked; I < K.Rec.size(); I++)
      __KeptDrop(K, I);
    K.Rec.resize(Walked);
    for (__ParWide &W : K.W)
      W.Used = W.Config > 0;
    __StoreWideOrRecount(G, K.W, (K.Neg > 0) ? -1 : 0, R.Slots);
  } else if (R.Wide) {
    __StoreWideOrRecount(G, R.WSums, R.WOr, R.Slots);
  }

  if (UpdateStatistics)
    __UpdateStatistics(G);

  for (int I = 1, Slots = __ParSlots(); I < Slots; I++) {
    kpar_t *P = &KPar[I];
    if (__IsLive(P) && P->ConfigNodes == 0 && bmisset(&P->Flags, kpfDestroyIfEmpty)) {
      KLOG(3, fSTRUCT, klINFO, "partition %s has no nodes left and is destroyed\n", P->Name);
      KParDestroy(&P);
    }
  }
  __Trace(G);
}

// The fold's roll-up (see KParFoldBegin). Between KParFoldBegin and KParFoldEnd only the
// slots' counts, the feature sets (emptied at the start, as the roll-up empties them before
// its walk) and what a node's count binds (largest node, resource manager, classes) are
// written: the totals are emptied and stored at the end, where a roll-up of its own empties
// and stores them.
static __ParRun __ParFold;
static bool __ParFolding = false; // a fold runs
static bool __ParFoldEnding = false; // KParUpdate ends it

int KParUpdate(const kpar_t *SP, bool UpdateStatistics, bool JobInfoLoaded)
{
  if (SP == nullptr)
    return 0;
  KLOG(5, fSTRUCT, klTRACE2, "KParUpdate(%s,%s,%s)\n", SP->Name,
       UpdateStatistics ? "TRUE" : "FALSE", JobInfoLoaded ? "TRUE" : "FALSE");
  __Trace(&KPar[0]);
  static __ParRun Plain; // main thread only; kept for its room
  // A roll-up other than the fold's end leaves the fold to a roll-up of its own.
  const bool Fold = __ParFolding && __ParFoldEnding;
  __ParFolding = __ParFoldEnding = false;
  __ParRun &R = Fold ? __ParFold : Plain;
  if (Fold) {
    __ResetRecounted(true, false);
    R.Pc.Begin(R.G); // the totals as emptied now
  } else {
    __ResetRecounted(true, true);
    R.Outside.clear();
    R.WOr = 0;
    R.Js = __ParJoined{};
    for (__ParWide &W : R.WSums)
      W = __ParWide{};
    __RunStart(R);
  }
  // The walk logs nothing but these events, so they come in its order after it.
  __RunWalk(R);
  for (knode_t *N : R.Outside)
    KLOGEVENT(KWM_NODE_NOT_IN_PARTITION, KLogExtra(N));
  R.Outside.clear();
  __RunFinish(R, UpdateStatistics);
  return 1;
}

// -- the roll-up taken along another walk

bool KParFoldBegin()
{
  __ParFolding = __ParFoldEnding = false;
  __ParRun &R = __ParFold;
  // Only the kept sums are counted apart from the totals.
  if (!(__NoGResRegistered() && __ParWideSums && __ParKeepSums))
    return false;
  __ResetRecounted(false, true);
  R.Outside.clear();
  R.WOr = 0;
  R.Js = __ParJoined{};
  __RunStart(R);
  __ParFolding = true;
  return true;
}

bool KParFoldSlot(int Slot, knode_t *N)
{
  __ParRun &R = __ParFold;
  if (!__ParFolding || Slot != R.Next || Slot >= R.Slots)
    return false;
  // Only the table's own record of the slot, counted where the roll-up would read it.
  if (KNodeDirGet(Slot) != N || (N != nullptr && N->Index != Slot))
    return false;
  __RunCount(R, Slot, N, R.G, R.Kept, R.Wide, R.Js);
  R.Next = Slot + 1;
  return true;
}

int KParFoldEnd(bool UpdateStatistics, bool JobInfoLoaded)
{
  __ParFoldEnding = __ParFolding;
  return KParUpdate(KPar, UpdateStatistics, JobInfoLoaded);
}

int KParAddNode(kpar_t *P, knode_t *N)
{
  if (P == nullptr || N == nullptr)
    return 0;
  if (KSched.IsClient != TRUE) {
    if (bmisset(&N->IFlags, knifIsTemp))
      return 1;
    if (P->RepN == nullptr && N->Name[0] != '\0')
      P->RepN = KNodeDirGet(N->Index);
    if (N->RM != nullptr) {
      if (P->RM == nullptr)
        P->RM = N->RM;
      else if (P->RM != N->RM && (N->RM->PtIndex <= 0 || N->RM->PtIndex != P->Index))
        KParRemoveNode(P, N);
    }
  }
  N->PtIndex = P->Index;
  return 1;
}

int KParRemoveNode(kpar_t *P, knode_t *N)
{
  if (P == nullptr || N == nullptr)
    return 0;
  N->PtIndex = 0;
  if (P->RepN == N)
    P->RepN = nullptr;
  return 1;
}

int KParGetTC(const kpar_t *P, const kcres_t *Avl, const kcres_t *Cfg, const kcres_t *Ded,
              const kcres_t *Req, long Time)
{
  if (Req == nullptr)
    return KNodeDirGetTC(nullptr, Avl, Cfg, Ded, Req, Time, 1, nullptr);
  kcres_t Shape = *Req;
  bool Dedicated = false;
  for (int kcres_t::*K : {&kcres_t::Procs, &kcres_t::Mem, &kcres_t::Swap, &kcres_t::Disk}) {
    if (Shape.*K == -1) {
      Shape.*K = 1;
      Dedicated = true;
    }
  }
  int TC = KNodeDirGetTC(nullptr, Avl, Cfg, Ded, &Shape, Time, 1, nullptr);
  if (Dedicated && P != nullptr && TC > P->ConfigNodes)
    TC = P->ConfigNodes;
  return TC;
}

// -- priority and ordering

// The reentrant generator of the RANDOM policy, seeded once from the clock: in a simulation
// the simulated one, so that a replay of the same trace gives the same schedule.
static unsigned int __RandomSeed()
{
  static unsigned int Seed =
      static_cast<unsigned int>((KSched.Mode == ksmSim) ? KSched.Time : static_cast<long>(time(nullptr)));
  return static_cast<unsigned int>(rand_r(&Seed));
}

// P's representative node, renewed when it left P: the first member in node-table order.
static knode_t *__RepNode(kpar_t *P)
{
  if (P->RepN != nullptr && P->RepN->PtIndex == P->Index)
    return P->RepN;
  P->RepN = nullptr;
  for (int I = 0, Slots = KNodeDirEnd(__NodeSlots()); I < Slots; I++) {
    knode_t *N = KNodeDirGet(I);
    if (N != nullptr && N->PtIndex == P->Index) {
      P->RepN = N;
      KLOG(5, fSTRUCT, klTRACE2,
           "partition %s representative node set to node (%s) index (%d) in KParGetPriority\n",
           P->Name, N->Name, N->Index);
      break;
    }
  }
  return P->RepN;
}

int KParGetPriority(kpar_t *P, const kjob_t *J, unsigned long EStartTime, double *Val,
                    long StartTime, char *Msg)
{
  if (Val != nullptr)
    *Val = 0.0;
  if (P == nullptr || Val == nullptr)
    return 0;
  const kpar_t *G = &KPar[0];
  if (G->PAllocPolicy == kpapRandom) {
    *Val = static_cast<double>(__RandomSeed() % 100);
    return 1;
  }

  // The account of the sum is for the trace line and Msg alone: without either it is not
  // written (a call per partition of every job the pass tries).
  const bool Say = Msg != nullptr || KLOGON(5, fSTRUCT);
  char Text[KMAX_LINE];
  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Text, sizeof(Text));
  if (Say)
    KUSNPrintF(&BPtr, &BSpace, "P[%s] = ", P->Name);

  long Now = KSched.Time;
  long QTime = 0;
  if (static_cast<unsigned long>(Now) < EStartTime) {
    QTime = static_cast<long>(EStartTime) - ((Now > StartTime) ? Now : StartTime);
    if (QTime < 0)
      QTime = 0;
  }
  if (G->PAllocPolicy == kpapFirstCompletion && J != nullptr)
    QTime += static_cast<long>(J->SpecWCLimit[0]);

  double Priority = (QTime > 0) ? QTime * G->QTWeight : 0.0;
  if (Say && G->QTWeight != 0.0)
    KUSNPrintF(&BPtr, &BSpace, "%.2f*QTime[%ld]", G->QTWeight, QTime);

  if (knode_t *N = __RepNode(P)) {
    double NPrio = 0.0;
    char NMsg[KMAX_LINE] = "";
    KSchedNodeGetPriority(N, J, nullptr, nullptr, knmUnavailable, FALSE, &NPrio, StartTime, NMsg);
    Priority += NPrio * G->NPWeight;
    if (Say && G->NPWeight != 0.0)
      KUSNPrintF(&BPtr, &BSpace, " +%.2f*NPrio[%s]", G->NPWeight, NMsg);
  }

  if (P->MigrateTime != 0) {
    long Elapsed = static_cast<int32_t>(Now - static_cast<long>(P->MigrateTime));
    Priority += G->ATWeight * Elapsed;
    if (Say && G->ATWeight != 0.0)
      KUSNPrintF(&BPtr, &BSpace, " +%.2f*MigrateTime[%ld]", G->ATWeight, Elapsed);
  }

  if (P->S.ISubmitJC > 0 && G->SJWeight > 0.0) {
    Priority += 1.0 / (P->S.ISubmitJC * G->SJWeight);
    if (Say)
      KUSNPrintF(&BPtr, &BSpace, " + 1/(%.2f[%d])", G->SJWeight, P->S.ISubmitJC);
  }

  *Val = Priority;
  KLOG(5, fSTRUCT, klTRACE2, "calculated partition priority %s\n", Text);
  if (Msg != nullptr)
    KUStrCpy(Msg, Text, KMAX_LINE);
  return 1;
}

int __KParPrioCompLToH(const void *A, const void *B)
{
  // NaN rates lowest, so that the order stays strict.
  double PA = static_cast<const kparprio_t *>(A)->Priority;
  double PB = static_cast<const kparprio_t *>(B)->Priority;
  if (std::isnan(PA))
    PA = -HUGE_VAL;
  if (std::isnan(PB))
    PB = -HUGE_VAL;
  if (PB > PA)
    return 1;
  if (PB < PA)
    return -1;
  return 0;
}

int (*KParJobQOSRsvBucketFn)(const kjob_t *, int *) = nullptr;
int (*KParJobResFn)(const kjob_t *, const kpar_t *) = nullptr;

// TRUE when P can serve J: the cheap check of P's up resources once J's QoS bucket holds all
// the priority reservations it may, the partition resource check otherwise.
static bool __CanServe(const kpar_t *P, const kjob_t *J)
{
  int Bucket = 0;
  if (KParJobQOSRsvBucketFn != nullptr)
    KParJobQOSRsvBucketFn(J, &Bucket);
  const kpar_t *G = &KPar[0];
  if (G->QOSBucket != nullptr && Bucket >= 0 && Bucket < KMAX_RSVBUCKET &&
      KSchedGetQOSRsvCount(Bucket) >= G->QOSBucket[Bucket].RsvDepth) {
    static const kcres_t None;
    const kcres_t &R = (J->Req[0] != nullptr) ? J->Req[0]->DRes : None;
    return P->UpRes.Mem >= R.Mem && P->UpRes.Procs >= R.Procs && P->UpRes.Disk >= R.Disk;
  }
  return KParJobResFn == nullptr || KParJobResFn(J, P) == SUCCESS;
}

int KParPrioritizeList(kpar_t **PList, kjob_t *J)
{
  if (PList == nullptr)
    return 0;
  kparprio_t Entries[KPAR_LIST_MAX + 1];
  int Count = 0;
  long Now = KSched.Time;
  for (int I = 0; PList[I] != nullptr; I++) {
    kpar_t *P = PList[I];
    if (P->Index == 0 || strcmp(P->Name, "ALL") == 0 || strcmp(P->Name, "DEFAULT") == 0 ||
        P->ConfigNodes == 0)
      continue;
    if (J != nullptr && !__CanServe(P, J))
      continue;
    if (Count == KPAR_LIST_MAX)
      break;
    Entries[Count].P = P;
    Entries[Count].Priority = 0.0;
    Count++;
  }
  // A single partition needs no priority to be ordered (the pass asks for every job it tries):
  // only its representative node is kept current, as the priority would. Under the RANDOM
  // policy every partition still draws its number, and a trace line is still written for it.
  if (Count > 1 || KPar[0].PAllocPolicy == kpapRandom || KLOGON(5, fSTRUCT)) {
    for (int I = 0; I < Count; I++)
      KParGetPriority(Entries[I].P, J, static_cast<unsigned long>(Now), &Entries[I].Priority,
                      Now, nullptr);
  } else if (Count == 1) {
    __RepNode(Entries[0].P);
  }
  if (Count > 1)
    qsort(Entries, static_cast<size_t>(Count), sizeof(Entries[0]), __KParPrioCompLToH);

  char Text[KMAX_LINE];
  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Text, sizeof(Text));
  const bool Say = KLOGON(5, fSTRUCT);
  for (int I = 0; I < Count; I++) {
    PList[I] = Entries[I].P;
    if (Say)
      KUSNPrintF(&BPtr, &BSpace, "%s%s", (I == 0) ? "" : ", ", Entries[I].P->Name);
  }
  PList[Count] = nullptr;
  KLOG(5, fSTRUCT, klTRACE2, "reordered partition priority:\t%s\n", Text);
  return 1;
}

// -- generic metrics and elastic usage

int KParInitGMetric(kpar_t *P)
{
  if (P == nullptr)
    return 0;
  if (KGMetricCreate(&P->GMetric) == FAILURE)
    return 0;
  return (P->GMetric != nullptr) ? 1 : 0;
}

int KParSetGMetric(kpar_t *P, int GMIndex, double Value)
{
  int Slots = (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
  if (P == nullptr || GMIndex <= 0 || GMIndex >= Slots)
    return 0;
  if (KParInitGMetric(P) == 0)
    return 0;
  if (Value == KGMETRIC_UNSET)
    return 0;
  kgmetric_t *M = KGMetricSlot(P->GMetric, GMIndex);
  if (M == nullptr)
    return 0;
  M->IntervalLoad = Value;
  M->SampleCount++;
  return 1;
}

// The reset time field of Period in the global partition's statistics, or null.
static unsigned long *__ResetTime(KCalPeriodEnum Period)
{
  kust_t &S = KPar[0].S;
  switch (Period) {
  case kpDay: return &S.DailyPSResetTimestamp;
  case kpMonth: return &S.MonthlyPSResetTimestamp;
  case kpQuarter: return &S.QuarterlyPSResetTimestamp;
  case kpYear: return &S.YearlyPSResetTimestamp;
  default: return nullptr;
  }
}

bool KParPSNeedsReset(KCalPeriodEnum Period)
{
  unsigned long *Stamp = __ResetTime(Period);
  if (Stamp == nullptr)
    return false;
  time_t Now = static_cast<time_t>(KSched.Time);
  if (*Stamp == 0)
    *Stamp = static_cast<unsigned long>(Now);
  time_t Then = static_cast<time_t>(*Stamp);
  struct tm TNow, TThen;
  if (localtime_r(&Now, &TNow) == nullptr || localtime_r(&Then, &TThen) == nullptr)
    return false;
  switch (Period) {
  case kpDay: return TNow.tm_mday != TThen.tm_mday;
  case kpMonth: return TNow.tm_mon != TThen.tm_mon;
  case kpQuarter: return TNow.tm_mon / 3 != TThen.tm_mon / 3;
  case kpYear: return TNow.tm_year != TThen.tm_year;
  default: return false;
  }
}

int KParResetPSUsage(KCalPeriodEnum Period)
{
  kust_t &S = KPar[0].S;
  unsigned long Now = static_cast<unsigned long>(KSched.Time);
  const struct {
    KCalPeriodEnum Period;
    double *Counter;
    unsigned long *Stamp;
  } Periods[] = {{kpDay, &S.DailyElasticProcSeconds, &S.DailyPSResetTimestamp},
                 {kpMonth, &S.MonthlyElasticProcSeconds, &S.MonthlyPSResetTimestamp},
                 {kpQuarter, &S.QuarterlyElasticProcSeconds, &S.QuarterlyPSResetTimestamp},
                 {kpYear, &S.YearlyElasticProcSeconds, &S.YearlyPSResetTimestamp}};
  if (__ResetTime(Period) == nullptr)
    return 1;
  // A period resets every shorter one with it.
  for (const auto &R : Periods) {
    *R.Counter = 0.0;
    *R.Stamp = Now;
    if (R.Period == Period)
      break;
  }
  return 1;
}
