// Node transition records (include/KNodeTrans.h).
//
// Node copies are queued only when they differ from the last one queued (KOTransitionNodeEpoch
// covers records the cache dropped): the fields a copy reads are kept as values with the mark
// of the last copy, so a node whose fields are those of the held copy is passed over without
// building one, and a copy whose fields differ is queued without its print (worked out from
// the kept fields only when a copy built without them, under a document consumer, a level-7
// log or generic resources, needs it). The kept inputs and names are compared in words,
// without calls.
//
// One run of node copies covers the status walk and the job check
// (KNodeTransitionRunBegin/Break/End, started from the main loop through KSysNodeCopyRun): a
// held node is noted in its slot under the run's stamp and KNodeTransitionStands answers from
// the note. Anything that may change a node between the two (a node marked down or removed, a
// limit action, KLimitActionCount, the check's own actions, a clock or store change) starts a
// new stamp.
//
// A node seen at the current clock whose modify time is the clock too (its state set at every
// poll) has its copy follow the node clock for both times (MClock), so it is not sent again
// each pass.
#include "KNodeTrans.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <type_traits>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <cstdint>
#include <functional>

#include "KCache.h"
#include "KNodeNumText.h"
#include "KCredDir.h"
#include "KDocDir.h"
#include "KLog.h"
#include "KNodeTC.h"
#include "KOTransition.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Buf = V in base 10, as "%d", "%ld" or "%lu" print it, without the printf machinery.
template <typename T> static void __NTNum(std::string &Buf, T V)
{
  static_assert(std::is_same_v<T, int> || std::is_same_v<T, long> ||
                    std::is_same_v<T, unsigned long>,
                "the formats replaced were %d, %ld and %lu");
  char Tmp[32];
  Buf.assign(Tmp, std::to_chars(Tmp, Tmp + sizeof(Tmp), V).ptr);
}

// The node's available processors: ARes when the dedicated count is not known, else the
// smaller of configured minus dedicated and ARes; never below 0.
static int __AvailProcsValue(const knode_t *N)
{
  const int A = (N->DRes.Procs < 0) ? N->ARes.Procs
                                    : std::min(N->CRes.Procs - N->DRes.Procs, N->ARes.Procs);
  return (A < 0) ? 0 : A;
}

// As __AvailProcsValue, with the trace lines of the record's build.
static int __AvailProcs(const knode_t *N)
{
  int A;
  if (N->DRes.Procs < 0) {
    KLOG(7, fSCHED, klTRACE3, "node '%s' dedicated procs negative, ignoring.\n", N->Name);
    A = N->ARes.Procs;
  } else {
    A = std::min(N->CRes.Procs - N->DRes.Procs, N->ARes.Procs);
  }
  if (A < 0)
    A = 0;
  KLOG(7, fSCHED, klTRACE3, "Transitioning node '%s', setting available procs to %d (MIN(%d,%d))\n",
       N->Name, A, N->CRes.Procs - N->DRes.Procs, N->ARes.Procs);
  KLOG(7, fSCHED, klTRACE3, "'%s' Configured Procs: %d\n", N->Name, N->CRes.Procs);
  KLOG(7, fSCHED, klTRACE3, "'%s' Dedicated Procs:  %d\n", N->Name, N->DRes.Procs);
  KLOG(7, fSCHED, klTRACE3, "'%s' Available Procs:  %d\n", N->Name, N->ARes.Procs);
  return A;
}

// Memory availability: ARes under the utilised policy, else the smaller of ARes and
// configured minus dedicated.
static int __AvailMem(const knode_t *N)
{
  if (KNodeGetAvailPolicy(N, krAMem) == krapUtilized)
    return N->ARes.Mem;
  return std::min(N->ARes.Mem, N->CRes.Mem - N->DRes.Mem);
}

// Everything KNodeToTransitionStruct reads of a node for a whole record, but its texts, kept
// as the values themselves (no padding, so two are compared whole with memcmp; numbers with
// a fraction bit for bit). Two nodes with equal inputs, equal request ids and equal partition
// names give equal records (the name aside, which the caller compares itself).
namespace {
struct __NTInput {
  int Index, State, CProcs, AProcs, ADisk, CDisk, ASwap, CSwap, CMem, AMem;
  int NodeIndex, TaskCount, Rack, Slot, ProcSpeed, SlotsUsed, RsvCount, Profiling, Power, Deleted;
  int MClock, Zero; // MClock: the modify time follows the node clock (StateMTime is then 0)
  long Shown;
  unsigned long StateMTime, TTL;
  double ChargeRate, Load, MaxLoad, Speed;
};
} // namespace
static_assert(sizeof(__NTInput) == 22 * sizeof(int) + 3 * sizeof(long) + 4 * sizeof(double),
              "compared with memcmp: no padding");

// *In = the numbers of N a record shows, Shown standing for its update time; AProcs as given
// (KNodeToTransitionStruct works it out with its trace lines). With MClock the modify time
// stands as following the node clock instead of its value.
static void __NTFillInput(const knode_t *N, long Shown, int AProcs, __NTInput *In,
                          bool MClock = false)
{
  In->Index = N->Index;
  In->State = static_cast<int>(N->State);
  In->CProcs = N->CRes.Procs;
  In->AProcs = AProcs;
  In->ADisk = N->ARes.Disk;
  In->CDisk = N->CRes.Disk;
  In->ASwap = N->ARes.Swap;
  In->CSwap = N->CRes.Swap;
  In->CMem = N->CRes.Mem;
  In->AMem = __AvailMem(N);
  In->NodeIndex = N->NodeIndex;
  In->TaskCount = N->TaskCount;
  In->Rack = N->RackIndex;
  In->Slot = N->SlotIndex;
  In->ProcSpeed = N->ProcSpeed;
  In->SlotsUsed = N->SlotsUsed;
  In->RsvCount = static_cast<int>(N->RMap.size());
  In->Profiling = N->ProfilingEnabled;
  In->Power = N->PowerIsEnabled;
  In->Deleted = bmisset(&N->IFlags, knifIsDeleted) ? 1 : 0;
  In->Shown = Shown;
  In->MClock = MClock ? 1 : 0;
  In->Zero = 0;
  In->StateMTime = MClock ? 0 : N->StateMTime;
  In->TTL = N->TTL;
  In->ChargeRate = N->ChargeRate;
  In->Load = N->Load;
  In->MaxLoad = N->MaxLoad;
  In->Speed = N->Speed;
}

// True when A and B are alike byte for byte (memcmp's answer), in words without a call.
static inline bool __NTSameInput(const __NTInput &A, const __NTInput &B)
{
  static_assert(sizeof(__NTInput) % sizeof(uint64_t) == 0, "compared in whole words");
  const char *P = reinterpret_cast<const char *>(&A);
  const char *Q = reinterpret_cast<const char *>(&B);
  uint64_t D = 0;
  for (size_t I = 0; I < sizeof(__NTInput); I += sizeof(uint64_t)) {
    uint64_t X, Y;
    memcpy(&X, P + I, sizeof(X));
    memcpy(&Y, Q + I, sizeof(Y));
    D |= X ^ Y;
  }
  return D == 0;
}

// True when the Len bytes of A and B are alike, for sizeof(W) <= Len <= 2 * sizeof(W): the
// first and the last word of each side, overlapping.
template <typename W> static inline bool __NTSameEnds(const char *A, const char *B, size_t Len)
{
  W A0, A1, B0, B1;
  memcpy(&A0, A, sizeof(W));
  memcpy(&B0, B, sizeof(W));
  memcpy(&A1, A + Len - sizeof(W), sizeof(W));
  memcpy(&B1, B + Len - sizeof(W), sizeof(W));
  return ((A0 ^ B0) | (A1 ^ B1)) == 0;
}

// True when the first Len bytes (at most 64) of A and B are alike. Most names and partition
// names are short: those take two overlapping words each side, without a call.
static inline bool __NTSameBytes(const char *A, const char *B, size_t Len)
{
  if (Len > 16)
    return memcmp(A, B, Len) == 0;
  if (Len >= 8)
    return __NTSameEnds<uint64_t>(A, B, Len);
  if (Len >= 4)
    return __NTSameEnds<uint32_t>(A, B, Len);
  for (size_t I = 0; I < Len; I++)
    if (A[I] != B[I])
      return false;
  return true;
}

// The bytes of T that strncmp(Kept, T, Max) reads when T is alike: Kept's characters and
// its terminator, or Max when Kept fills them without one. The call gives 0 exactly when
// those bytes of T are Kept's (T must have that room).
static inline unsigned char __NTCmpLen(const char *Kept, size_t Max)
{
  const size_t L = strnlen(Kept, Max);
  return static_cast<unsigned char>((L < Max) ? L + 1 : Max);
}

// The fields of record DN that In gives (all but its update time, which the caller sets).
static void __NTRecordFromInput(const __NTInput &In, ktransnode_t *DN)
{
  DN->Index = In.Index;
  DN->State = static_cast<KNodeStateEnum>(In.State);
  DN->ConfiguredProcessors = In.CProcs;
  DN->AvailableProcessors = In.AProcs;
  DN->AvailableDisk = In.ADisk;
  DN->ConfiguredDisk = In.CDisk;
  DN->AvailableSwap = In.ASwap;
  DN->ConfiguredSwap = In.CSwap;
  DN->ConfiguredMemory = In.CMem;
  DN->AvailableMemory = In.AMem;
  DN->ChargeRate = In.ChargeRate;
  DN->EnableProfiling = static_cast<unsigned char>(In.Profiling);
  DN->NodeIndex = In.NodeIndex;
  DN->IsDeleted = static_cast<unsigned char>(In.Deleted);
  DN->IsDynamic = 0;
  DN->LoadAvg = In.Load;
  DN->MaxLoad = In.MaxLoad;
  DN->PowerIsEnabled = static_cast<unsigned char>(In.Power);
  DN->ProcessorSpeed = In.ProcSpeed;
  DN->ReservationCount = In.RsvCount;
  DN->Size = In.SlotsUsed;
  DN->Speed = In.Speed;
  DN->LastModifyTime = static_cast<long>(In.StateMTime);
  DN->TaskCount = In.TaskCount;
  DN->Rack = In.Rack;
  DN->Slot = In.Slot;
  DN->TTL = In.TTL;
}

int KNodeTransitionAllocate(ktransnode_t **NP)
{
  if (NP == nullptr)
    return FAILURE;
  *NP = new ktransnode_t{};
  return SUCCESS;
}

int KNodeToTransitionStruct(const knode_t *SN, ktransnode_t *DN, bool LimitedTransition)
{
  if (SN == nullptr || DN == nullptr)
    return FAILURE;
  // The record keeps 63 characters of a name of up to 64 by design; the cut is expected.
  // Every field filled here is filled on each call (emptied where the node has nothing for
  // it), so a record built before is built over exactly as a new one (KNodeTransition
  // builds over its last record).
  memset(DN->Name, 0, sizeof(DN->Name));
  KUStrCpy(DN->Name, SN->Name, static_cast<int>(sizeof(DN->Name)));
  __NTInput In;
  __NTFillInput(SN, static_cast<long>(SN->ATime), __AvailProcs(SN), &In);
  __NTRecordFromInput(In, DN);
  DN->LastUpdateTime = (long)SN->ATime;
  SN->ARes.GenericRes.ToString(nullptr, ";", &DN->AvailGRes);
  SN->CRes.GenericRes.ToString(nullptr, ";", &DN->ConfigGRes);
  SN->DRes.GenericRes.ToString(nullptr, ";", &DN->DedGRes);
  // Read within the slot: the table's name may fill it without a terminator.
  const char *Par = (SN->PtIndex > 0 && SN->PtIndex <= KMAX_PAR) ? KPar[SN->PtIndex].Name : "";
  DN->Partition.assign(Par, strnlen(Par, sizeof(KPar[0].Name)));
  DN->RequestID = SN->RequestID;
  DN->ClockFlags = 0;
  DN->ClockGen = 0;
  // The stored document is made only for a consumer: the document store or the analytics feed.
  DN->BSON.clear();
  if (!KSched.MongoServer.empty() || !KSched.PelluneEndPoint.empty())
    KDocDirNodeBSON(SN, &DN->BSON);
  // The lists of a limited record are the cached copy's (empty without one).
  if (LimitedTransition) {
    KCacheGetNodeLists(SN->Name, DN->JobList, DN->ReservationList);
  } else {
    DN->JobList.clear();
    DN->ReservationList.clear();
  }
  return SUCCESS;
}

// -- what the cache last got of each node

namespace {

// The update time a print holds for a node seen at the current clock: such a copy shows the
// node clock (KCacheSetNodeClock), so its print does not move with each poll's time. The
// modify time of a node whose state was set at the current clock is printed so too.
constexpr long __NTOnClock = LONG_MIN + 0x4e54;

// A hash of every field of a record (a limited record's lists included), with Shown for its
// update time and ShownM for its modify time: two records with the same print are taken as
// the same copy.
unsigned long long __NTPrint(const ktransnode_t *T, long Shown, long ShownM)
{
  unsigned long long H = 0x84222325cbf29ce4ULL;
  auto Add = [&H](unsigned long long V) {
    H = (H ^ V) * 0x9fb21c651e98df25ULL;
    H ^= H >> 29;
  };
  auto AddD = [&Add](double D) {
    unsigned long long B = 0;
    memcpy(&B, &D, sizeof(B));
    Add(B);
  };
  // Most texts are empty: their length alone tells them apart.
  auto AddS = [&Add](const std::string &S) {
    if (!S.empty())
      Add(std::hash<std::string>{}(S));
    Add(S.size());
  };
  Add(std::hash<std::string_view>{}(std::string_view(T->Name, strnlen(T->Name, sizeof(T->Name)))));
  for (long V : {static_cast<long>(T->Index), static_cast<long>(T->State),
                 static_cast<long>(T->ConfiguredProcessors), static_cast<long>(T->AvailableProcessors),
                 static_cast<long>(T->AvailableDisk), static_cast<long>(T->ConfiguredDisk),
                 static_cast<long>(T->AvailableSwap), static_cast<long>(T->ConfiguredSwap),
                 static_cast<long>(T->ConfiguredMemory), static_cast<long>(T->AvailableMemory),
                 static_cast<long>(T->EnableProfiling), static_cast<long>(T->HopCount),
                 static_cast<long>(T->NodeIndex), static_cast<long>(T->IsDeleted),
                 static_cast<long>(T->IsDynamic), Shown,
                 static_cast<long>(T->MaxJob), static_cast<long>(T->MaxJobPerUser),
                 static_cast<long>(T->MaxProc), static_cast<long>(T->MaxProcPerUser),
                 static_cast<long>(T->PowerIsEnabled), static_cast<long>(T->PowerPolicy),
                 static_cast<long>(T->PowerSelectState), static_cast<long>(T->PowerState),
                 static_cast<long>(T->Priority), static_cast<long>(T->ProcessorSpeed),
                 static_cast<long>(T->ReservationCount), static_cast<long>(T->Size),
                 T->TotalNodeActiveTime, ShownM, T->TotalTimeTracked,
                 T->TotalNodeUpTime, static_cast<long>(T->TaskCount), static_cast<long>(T->Rack),
                 static_cast<long>(T->Slot), static_cast<long>(T->TTL)})
    Add(static_cast<unsigned long long>(V));
  for (double D : {T->ChargeRate, T->DynamicPriority, T->LoadAvg, T->MaxLoad, T->Speed,
                   T->SpeedWeight})
    AddD(D);
  for (const std::string *S :
       {&T->OperatingSystem, &T->Architecture, &T->AvailGRes, &T->ConfigGRes, &T->DedGRes,
        &T->AvailClasses, &T->ConfigClasses, &T->Features, &T->Flags, &T->HypervisorType,
        &T->JobList, &T->Messages, &T->OldMessages, &T->NetworkAddress, &T->Location,
        &T->NodeSubState, &T->Operations, &T->OSList, &T->Owner, &T->ResOvercommitFactor,
        &T->ResOvercommitThreshold, &T->Partition, &T->PriorityFunction, &T->ProvisioningData,
        &T->ResourceManagerList, &T->AttrList, &T->ReservationList, &T->GMetric, &T->GEvents,
        &T->ACL, &T->VMOSList, &T->BSON, &T->RequestID})
    AddS(*S);
  Add(reinterpret_cast<uintptr_t>(T->Variables)); // never filled here; a record with one is new
  return H;
}

// True when G's text in a record is empty whatever the generic-resource names are: no
// counts, or all of them 0.
bool __NTNoGRes(const ksnl_t &G)
{
  return G.count == nullptr || G.IsEmpty();
}

// The partition name a record shows for N, as KNodeToTransitionStruct reads it (the table's
// name may fill its slot without a terminator).
const char *__NTParName(const knode_t *N)
{
  return (N->PtIndex > 0 && N->PtIndex <= KMAX_PAR) ? KPar[N->PtIndex].Name : "";
}

// *In = the inputs of N's whole record, Shown standing for its update time (MClock: the modify
// time follows the node clock). False (nothing written) when the record reads more than they
// cover: the stored document for a consumer, generic resources with a text (their names live
// in the registry), or the trace lines of a level-7 log, which only the build writes.
bool __NTInputOf(const knode_t *N, long Shown, bool MClock, __NTInput *In)
{
  if (!KSched.MongoServer.empty() || !KSched.PelluneEndPoint.empty() || KLOGON(7, fSCHED) ||
      !__NTNoGRes(N->ARes.GenericRes) || !__NTNoGRes(N->CRes.GenericRes) ||
      !__NTNoGRes(N->DRes.GenericRes))
    return false;
  __NTFillInput(N, Shown, __AvailProcsValue(N), In, MClock);
  return true;
}

// Reads node records through their inputs before building a copy (on unless a test turned
// it off), and the copies it found held without building them.
bool __NTUseInputPrint = true;
unsigned long __NTInputSkips = 0;

// Per node record (by address): the print, name, cache epochs and lists of its last queued
// copy, and the inputs of the last node state known to give that copy.
struct __NTMark {
  unsigned long long Print = 0;
  bool PrintKnown = true; // false: Print is to be worked out from the inputs (HasIn is set)
  __NTInput In{};
  std::string InRequestID;
  char InPar[sizeof(KPar[0].Name)] = {}; // the partition name as __NTParName gave it
  unsigned char InParCmp = 1; // bytes of a partition name to compare with InPar (__NTCmpLen)
  bool HasIn = false; // In, InRequestID and InPar stand for the held copy
  unsigned long Epoch = 0;
  unsigned long NodeEpoch = 0;
  std::string Name;
  unsigned char NameCmp = 1; // bytes of a node name to compare with Name (__NTCmpLen)
  std::string JobList, RsvList;
};
std::unordered_map<const knode_t *, __NTMark> __NTMarks; // main thread; never erased

// The marks by node-table slot, in front of the map: the status walk reads the table in slot
// order, and this reads their marks without chasing the map's buckets. A slot names the
// record by address; a record not named by its slot is looked up in the map (which holds every
// mark; its elements never move, so the borrowed pointers stay valid). Main thread.
struct __NTSlot {
  const knode_t *N = nullptr;
  __NTMark *M = nullptr; // borrowed from __NTMarks
  // The run's note (KNodeTransitionRunBegin): twice the stamp under which M was found to hold
  // N's inputs (or was made of them) with the run's cache epochs, plus 1 when M's lists are
  // known empty; anything else: not noted in this run.
  unsigned long Note = 0;
};
std::vector<__NTSlot> __NTSlots;

// The run of copies: its stamp, and the clock and store it began under (the inputs' update
// and modify times follow both). A note stands only under these: a move of either ends the
// notes until the next break.
struct __ntrun_t {
  bool On = false;
  unsigned long Stamp = 1;
  long Time = 0;
  bool ODBC = false;
  unsigned long Epoch = 0, NodeEpoch = 0; // the cache's epochs as the stamp began
};
__ntrun_t __NTRun;

bool __NTStoreIsODBC()
{
  return KSched.MDB != nullptr && KSched.MDB->DBType == kdbODBC;
}

// A new stamp: the notes made before are ended.
void __NTRunRestart()
{
  __ntrun_t &R = __NTRun;
  R.Stamp++;
  R.Time = KSched.Time;
  R.ODBC = __NTStoreIsODBC();
  R.Epoch = KOTransitionEpoch();
  R.NodeEpoch = KOTransitionNodeEpoch();
}

// The note of N's slot (null when no slot names N).
inline __NTSlot *__NTNoteOf(const knode_t *N)
{
  if (N->Index < 0 || static_cast<size_t>(N->Index) >= __NTSlots.size())
    return nullptr;
  __NTSlot &S = __NTSlots[static_cast<size_t>(N->Index)];
  return (S.N == N) ? &S : nullptr;
}

// Notes for N (mark M, its lists empty or not as Empty) that M holds its inputs, when M's
// epochs are the run's and the clock is the run's; else that it is not noted.
void __NTRunNoteHeld(const knode_t *N, const __NTMark *M, bool Empty)
{
  __NTSlot *S = __NTNoteOf(N);
  if (S == nullptr)
    return;
  const __ntrun_t &R = __NTRun;
  S->Note = (S->M == M && M->HasIn && M->Epoch == R.Epoch && M->NodeEpoch == R.NodeEpoch &&
             R.Time == KSched.Time)
                ? (R.Stamp << 1) | (Empty ? 1UL : 0UL)
                : 0;
}

// After a call of KNodeTransition for N whose mark is M (may be null) that did not pass over
// it: Held when M now holds N's inputs (so that the same call again would pass over N), noted
// under the run's stamp. (A call that passed over N notes it itself.)
void __NTRunNote(const knode_t *N, const __NTMark *M, bool Held)
{
  if (Held && M != nullptr) {
    __NTRunNoteHeld(N, M, M->JobList.empty() && M->RsvList.empty());
  } else if (__NTSlot *S = __NTNoteOf(N)) {
    S->Note = 0;
  }
}

void __NTNoteSlot(const knode_t *N, __NTMark *M)
{
  if (N->Index < 0 || N->Index > (1 << 24))
    return;
  const size_t I = static_cast<size_t>(N->Index);
  if (I >= __NTSlots.size())
    __NTSlots.resize(I + 1);
  __NTSlots[I] = {N, M};
}

// The mark of N's record, or null.
__NTMark *__NTFind(const knode_t *N)
{
  if (N->Index >= 0 && static_cast<size_t>(N->Index) < __NTSlots.size() &&
      __NTSlots[static_cast<size_t>(N->Index)].N == N)
    return __NTSlots[static_cast<size_t>(N->Index)].M;
  auto It = __NTMarks.find(N);
  if (It == __NTMarks.end())
    return nullptr;
  __NTNoteSlot(N, &It->second);
  return &It->second;
}

// Notes in M that the inputs In of N (when HasIn) give M's copy.
void __NTKeepInputs(__NTMark *M, const knode_t *N, bool HasIn, const __NTInput &In)
{
  M->HasIn = HasIn;
  if (!HasIn)
    return;
  M->In = In;
  M->InRequestID = N->RequestID;
  const char *Par = __NTParName(N);
  const size_t Len = strnlen(Par, sizeof(M->InPar));
  memcpy(M->InPar, Par, Len);
  memset(M->InPar + Len, 0, sizeof(M->InPar) - Len);
  M->InParCmp = __NTCmpLen(M->InPar, sizeof(M->InPar));
}

// True when N's request id and partition name are the ones kept in M.
bool __NTSameTexts(const __NTMark *M, const knode_t *N)
{
  if (M->InRequestID != N->RequestID)
    return false;
  // As strncmp(M->InPar, __NTParName(N), sizeof(M->InPar)) == 0 answers: the name outside
  // the table is "", alike only to an empty kept name.
  if (!(N->PtIndex > 0 && N->PtIndex <= KMAX_PAR))
    return M->InPar[0] == '\0';
  return __NTSameBytes(M->InPar, KPar[N->PtIndex].Name, M->InParCmp);
}

// The inputs kept in M are N's: In, its request id and its partition name.
bool __NTSameInputs(const __NTMark *M, const knode_t *N, const __NTInput &In)
{
  return __NTSameInput(M->In, In) && __NTSameTexts(M, N);
}

// M->Print from the inputs kept in M (M->HasIn): the record KNodeToTransitionStruct builds of
// a node with those inputs, its name and lists those of M's copy, printed. Every field it
// fills is filled here from the input it copies; the rest keep a new record's values, as
// they do in every record built (no document, no generic resources under inputs).
void __NTPrintFromInputs(__NTMark *M)
{
  const __NTInput &In = M->In;
  ktransnode_t R{};
  KUStrCpy(R.Name, M->Name.c_str(), static_cast<int>(sizeof(R.Name)));
  __NTRecordFromInput(In, &R);
  R.Partition.assign(M->InPar, strnlen(M->InPar, sizeof(M->InPar)));
  R.RequestID = M->InRequestID;
  R.JobList = M->JobList;
  R.ReservationList = M->RsvList;
  M->Print = __NTPrint(&R, In.Shown, In.MClock ? __NTOnClock : R.LastModifyTime);
  M->PrintKnown = true;
}

// The record the next copy is built in: the last one built, when it was not queued because
// the cache held it already (owned; null = none; main thread). Built over by
// KNodeToTransitionStruct, it comes out as a new record would, without its allocations.
ktransnode_t *__NTSpare = nullptr;

// The copy of a node seen at the current clock follows the node clock; not with an SQL
// store, whose rows the cache does not rewrite.
bool __NTFollowsClock(const knode_t *N)
{
  if (KSched.MDB != nullptr && KSched.MDB->DBType == kdbODBC)
    return false;
  return KSched.Time > 0 && static_cast<long>(N->ATime) == KSched.Time;
}

} // namespace

int KNodeTransition(knode_t *N, bool LimitedTransition)
{
  if (N == nullptr)
    return FAILURE;
  KLOG(7, fTRANS, klTRACE3, "%s(%s)\n", __func__, (N->Name[0] != '\0') ? N->Name : "NULL");
  const bool OnClock = __NTFollowsClock(N);
  const long Shown = OnClock ? __NTOnClock : static_cast<long>(N->ATime);
  // A node whose manager sets its state at each poll shows the poll's time as its modify
  // time: the cache moves that one on with the node clock too.
  const bool MClock = OnClock && N->StateMTime == static_cast<unsigned long>(KSched.Time);
  const long ShownM = MClock ? __NTOnClock : static_cast<long>(N->StateMTime);
  __NTInput In;
  const bool HasIn = __NTUseInputPrint && __NTInputOf(N, Shown, MClock, &In);
  __NTMark *Mk = __NTFind(N);
  const unsigned long Epoch = KOTransitionEpoch();
  const unsigned long NodeEpoch = KOTransitionNodeEpoch();
  // The cache holds the copy these inputs give (its lists are the held copy's for a limited
  // record, empty for a whole one): nothing to build. The name is compared as the record
  // keeps it (as strncmp over its 63 characters answers); the tests with the fewest reads
  // come first.
  if (HasIn && Mk != nullptr && Mk->HasIn && Mk->Epoch == Epoch && Mk->NodeEpoch == NodeEpoch &&
      (LimitedTransition || (Mk->JobList.empty() && Mk->RsvList.empty())) &&
      __NTSameInput(Mk->In, In) && __NTSameTexts(Mk, N) &&
      __NTSameBytes(Mk->Name.c_str(), N->Name, Mk->NameCmp)) {
    __NTInputSkips++;
    // The run's note: Mk holds N's inputs (its lists empty when the call was a whole one). An
    // idle node is seldom asked again in a run (a node with jobs is): it is not noted at every
    // pass (its next call is made).
    if (In.State != knsIdle)
      __NTRunNoteHeld(N, Mk, !LimitedTransition);
    return SUCCESS;
  }
  ktransnode_t *T = __NTSpare;
  __NTSpare = nullptr;
  if (T == nullptr && KNodeTransitionAllocate(&T) == FAILURE) {
    __NTRunNote(N, Mk, false);
    return FAILURE;
  }
  KNodeToTransitionStruct(N, T, false);
  // The cache holds the last copy queued for this node: nothing was lost since.
  const bool Held = Mk != nullptr && Mk->Epoch == Epoch && Mk->NodeEpoch == NodeEpoch &&
                    strncmp(Mk->Name.c_str(), T->Name, sizeof(T->Name)) == 0;
  if (LimitedTransition) {
    // The lists of a limited copy are the cached copy's: the ones last queued while the cache
    // holds that copy, else read from the cache (one lock).
    if (Held) {
      T->JobList = Mk->JobList;
      T->ReservationList = Mk->RsvList;
    } else {
      KCacheGetNodeLists(N->Name, T->JobList, T->ReservationList);
    }
  }
  // Inputs known on both sides and not alike: this record is not the held one (each input is
  // a field of the record, copied as it is), so no print is compared. A print not needed now
  // is left to be worked out from the inputs, should a record without them come to need it.
  const bool Differs = Held && HasIn && Mk->HasIn && !__NTSameInputs(Mk, N, In);
  const bool Compare = Held && !Differs;
  unsigned long long Print = 0;
  const bool PrintKnown = !HasIn || Compare;
  if (PrintKnown)
    Print = __NTPrint(T, Shown, ShownM);
  // The cache holds this very copy already (same fields, the update time following the node
  // clock or unchanged, no record lost since): nothing is queued, and the cache thread is
  // not woken for it. These inputs now stand for it.
  if (Compare) {
    if (!Mk->PrintKnown)
      __NTPrintFromInputs(Mk);
    if (Mk->Print == Print) {
      __NTKeepInputs(Mk, N, HasIn, In);
      __NTSpare = T;
      __NTRunNote(N, Mk, HasIn);
      return SUCCESS;
    }
  }
  // The mark is rewritten where it is kept (its texts keep their buffers).
  __NTMark *Kept = (Mk != nullptr) ? Mk : &__NTMarks[N];
  Kept->Print = Print;
  Kept->PrintKnown = PrintKnown;
  __NTKeepInputs(Kept, N, HasIn, In);
  Kept->Epoch = Epoch;
  Kept->NodeEpoch = NodeEpoch;
  Kept->Name = T->Name;
  Kept->NameCmp = __NTCmpLen(Kept->Name.c_str(), sizeof(ktransnode_t::Name) - 1);
  Kept->JobList = T->JobList;
  Kept->RsvList = T->ReservationList;
  // Handed over negated: the cache keeps this copy on the node clock (KCacheWriteNode). A
  // time before the epoch would read as such a copy and is shown as none.
  if (OnClock)
    T->LastUpdateTime = -T->LastUpdateTime;
  else if (T->LastUpdateTime < 0)
    T->LastUpdateTime = 0;
  if (MClock)
    T->ClockFlags = ktransnode_t::ClockModify;
  KOExportTransition(kxoNode, T);
  __NTNoteSlot(N, Kept);
  __NTRunNote(N, Kept, HasIn);
  return SUCCESS;
}

void KNodeTransitionRunBegin()
{
  __NTRun.On = true;
  __NTRunRestart();
}

static unsigned long __NTRunBreaks = 0;

void KNodeTransitionRunBreak()
{
  __NTRunBreaks++;
  __NTRunRestart();
}

unsigned long KNodeTransitionRunBreaks()
{
  return __NTRunBreaks;
}

void KNodeTransitionRunEnd()
{
  __NTRun.On = false;
  __NTRunRestart();
}

bool KNodeTransitionStands(const knode_t *N, bool LimitedTransition)
{
  const __ntrun_t &R = __NTRun;
  if (!R.On || N == nullptr || R.Time != KSched.Time || R.ODBC != __NTStoreIsODBC() ||
      R.Epoch != KOTransitionEpoch() || R.NodeEpoch != KOTransitionNodeEpoch())
    return false;
  // The note alone: N is as when its kept inputs were found alike, and the cache as then.
  const __NTSlot *S = __NTNoteOf(N);
  if (S == nullptr || S->M == nullptr || (S->Note >> 1) != R.Stamp ||
      !(LimitedTransition || (S->Note & 1) != 0))
    return false;
  // The settings the kept inputs stand under (__NTInputOf), and no trace line of the call
  // left out.
  return __NTUseInputPrint && KSched.MongoServer.empty() && KSched.PelluneEndPoint.empty() &&
         !KLOGON(7, fSCHED) && !KLOGON(7, fTRANS);
}

bool KNodeTransitionPassOver(const knode_t *N, bool LimitedTransition)
{
  if (!KNodeTransitionStands(N, LimitedTransition))
    return false;
  __NTInputSkips++;
  return true;
}

void KNodeTransitionPassedOver()
{
  __NTInputSkips++;
}

void KNodeTransitionPrefetch(const knode_t *N, bool Mark)
{
  if (N == nullptr)
    return;
  if (Mark) {
    // The flags' storage, and the mark the test reads, through the slot (a node not named by
    // its slot is left alone). Reads N's index and flags: ask for the node's parts first.
    if (N->IFlags.BM != nullptr)
      __builtin_prefetch(N->IFlags.BM, 0, 3);
    if (N->Index < 0 || static_cast<size_t>(N->Index) >= __NTSlots.size())
      return;
    const __NTSlot &S = __NTSlots[static_cast<size_t>(N->Index)];
    if (S.N != N || S.M == nullptr)
      return;
    const char *M = reinterpret_cast<const char *>(S.M);
    for (size_t Off = 0; Off < sizeof(__NTMark); Off += 64)
      __builtin_prefetch(M + Off, 0, 3);
    // The mark need not start a line: its last bytes (the lists the test reads) may lie on
    // one line more.
    __builtin_prefetch(M + sizeof(__NTMark) - 1, 0, 3);
    return;
  }
  // The parts of the node record the status check and the test of its kept inputs read:
  // a few lines spread over the record, each one a miss on a large table.
  // The reservation map is read for its count, at its end.
  const char *RMapEnd = reinterpret_cast<const char *>(&N->RMap) + sizeof(N->RMap) - 1;
  const void *Lines[] = {N->Name,     &N->ATime,     &N->State,      &N->CRes,
                         &N->DRes,    &N->TaskCount, &N->PtIndex,    &N->SlotsUsed,
                         RMapEnd,     &N->RequestID, &N->TTL,        &N->SyncDeadLine,
                         &N->MaxLoad, &N->Load,      &N->ChargeRate, &N->NAvailPolicy};
  for (const void *L : Lines)
    __builtin_prefetch(L, 0, 3);
}

void KNodeTransitionUseInputPrint(bool On)
{
  __NTUseInputPrint = On;
}

void KNodeTransitionForget()
{
  __NTSlots.clear();
  __NTMarks.clear();
  void *Spare = __NTSpare;
  __NTSpare = nullptr;
  if (Spare != nullptr)
    KNodeTransitionFree(&Spare);
}

unsigned long KNodeTransitionInputSkips()
{
  return __NTInputSkips;
}

void KNodeTransitionPassDone()
{
  if (KSched.Time > 0 && !(KSched.MDB != nullptr && KSched.MDB->DBType == kdbODBC))
    KOTransitionSendNodeClock(KSched.Time);
}

int KNodeTransitionFree(void **NP)
{
  if (NP == nullptr || *NP == nullptr)
    return FAILURE;
  ktransnode_t *N = static_cast<ktransnode_t *>(*NP);
  KXMLDestroyE(&N->Variables);
  delete N;
  *NP = nullptr;
  return SUCCESS;
}

// Text of a KBool value; empty for 2 (not set).
static void __Bool(std::string &Buf, unsigned char V)
{
  if (V < 2)
    Buf = KBool[V];
}

int KNodeTransitionAToString(const ktransnode_t *N, KNodeAttrEnum AIndex, std::string &Buf)
{
  Buf.clear();
  if (N == nullptr)
    return FAILURE;
  KLOG(8, fSCHED, klTRACE3, "Getting string value for node transition '%s' attribute '%s'.\n",
       N->Name, (AIndex > knaNONE && AIndex < knaLAST) ? KNodeAttr[AIndex] : "NONE");
  switch (AIndex) {
  case knaACL: Buf = N->ACL; break;
  case knaAvlGRes: Buf = N->AvailGRes; break;
  case knaCfgGRes: Buf = N->ConfigGRes; break;
  case knaDedGRes: Buf = N->DedGRes; break;
  case knaArch: Buf = N->Architecture; break;
  case knaAvlClass: Buf = N->AvailClasses; break;
  case knaCfgClass: Buf = N->ConfigClasses; break;
  case knaChargeRate: KNodeFixedText(Buf, N->ChargeRate, 3, 128); break;
  case knaDynamicPriority: KNodeFixedText(Buf, N->DynamicPriority, 3, 128); break;
  case knaEnableProfiling: __Bool(Buf, N->EnableProfiling); break;
  case knaFeatures: Buf = N->Features; break;
  case knaFlags: Buf = N->Flags; break;
  case knaGMetric: Buf = N->GMetric; break;
  case knaHopCount: __NTNum(Buf, N->HopCount); break;
  case knaHVType: Buf = N->HypervisorType; break;
  case knaIsDeleted: __Bool(Buf, N->IsDeleted); break;
  case knaJobList: Buf = N->JobList; break;
  case knaLastUpdateTime: __NTNum(Buf, N->LastUpdateTime); break;
  case knaLoad:
    if (N->LoadAvg > 0.0)
      KNodeFixedText(Buf, N->LoadAvg, 6, 128);
    break;
  case knaLocation: Buf = N->Location; break;
  case knaMaxJob: __NTNum(Buf, N->MaxJob); break;
  case knaMaxJobPerUser: __NTNum(Buf, N->MaxJobPerUser); break;
  case knaMaxLoad: KNodeFixedText(Buf, N->MaxLoad, 6, 128); break;
  case knaMaxProc:
    if (N->MaxProc > 0)
      __NTNum(Buf, N->MaxProc);
    break;
  case knaMaxProcPerUser:
    if (N->MaxProcPerUser > 0)
      __NTNum(Buf, N->MaxProcPerUser);
    break;
  case knaMessages: Buf = N->Messages; break;
  case knaNetAddr: Buf = N->NetworkAddress; break;
  case knaNodeID: Buf = N->Name; break;
  case knaNodeIndex: __NTNum(Buf, N->NodeIndex); break;
  case knaNodeState:
    if (N->State > knsNONE && N->State < knsLAST)
      Buf = KNodeState[N->State];
    break;
  case knaOldMessages: Buf = N->OldMessages; break;
  case knaOperations: Buf = N->Operations; break;
  case knaOS:
    if (N->OperatingSystem != "[NONE]")
      Buf = N->OperatingSystem;
    break;
  case knaOSList: Buf = N->OSList; break;
  case knaVMOSList: Buf = N->VMOSList; break;
  case knaResOvercommitFactor: Buf = N->ResOvercommitFactor; break;
  case knaResOvercommitThreshold: Buf = N->ResOvercommitThreshold; break;
  case knaOwner: Buf = N->Owner; break;
  case knaPartition: Buf = N->Partition; break;
  case knaPowerIsEnabled: __Bool(Buf, N->PowerIsEnabled); break;
  case knaPrioF: Buf = N->PriorityFunction; break;
  case knaPriority: {
    int P = N->Priority;
    // An unset priority shows the template's when the template set one.
    if (P == 0 && KSched.DefaultN != nullptr && KSched.DefaultN->PrioritySet == 1)
      P = KSched.DefaultN->Priority;
    __NTNum(Buf, P);
    break;
  }
  case knaProcSpeed: __NTNum(Buf, N->ProcessorSpeed); break;
  case knaProvData: Buf = N->ProvisioningData; break;
  case knaRack:
    if (N->Rack >= 0)
      __NTNum(Buf, N->Rack);
    break;
  case knaSlot:
    if (N->Slot >= 0)
      __NTNum(Buf, N->Slot);
    break;
  case knaRADisk: __NTNum(Buf, N->AvailableDisk); break;
  case knaRAMem: __NTNum(Buf, N->AvailableMemory); break;
  case knaRAProc: __NTNum(Buf, N->AvailableProcessors); break;
  case knaRASwap: __NTNum(Buf, N->AvailableSwap); break;
  case knaRCDisk:
    if (N->ConfiguredDisk > 0)
      __NTNum(Buf, N->ConfiguredDisk);
    break;
  case knaRCMem:
    if (N->ConfiguredMemory > 0)
      __NTNum(Buf, N->ConfiguredMemory);
    break;
  case knaRCProc:
    if (N->ConfiguredProcessors > 0)
      __NTNum(Buf, N->ConfiguredProcessors);
    break;
  case knaRCSwap:
    if (N->ConfiguredSwap > 0)
      __NTNum(Buf, N->ConfiguredSwap);
    break;
  case knaRequestID: Buf = N->RequestID; break;
  case knaRsvCount: __NTNum(Buf, N->ReservationCount); break;
  case knaRsvList: Buf = N->ReservationList; break;
  case knaRMList: Buf = N->ResourceManagerList; break;
  case knaSize:
    if (N->Size > 0)
      __NTNum(Buf, N->Size);
    break;
  case knaSpeed: KNodeFixedText(Buf, N->Speed, 6, 128); break;
  case knaSpeedW:
    if (N->SpeedWeight > 0.0)
      KNodeFixedText(Buf, N->SpeedWeight, 6, 128);
    break;
  case knaStatATime:
  case knaStatMTime:
  case knaStatTTime:
  case knaStatUTime: {
    const long V = (AIndex == knaStatATime)   ? N->TotalNodeActiveTime
                   : (AIndex == knaStatMTime) ? N->LastModifyTime
                   : (AIndex == knaStatTTime) ? N->TotalTimeTracked
                                              : N->TotalNodeUpTime;
    if (V >= 1)
      __NTNum(Buf, V);
    break;
  }
  case knaTaskCount:
    if (N->TaskCount > 0)
      __NTNum(Buf, N->TaskCount);
    break;
  case knaTTL:
    if (N->TTL != 0)
      __NTNum(Buf, N->TTL);
    break;
  case knaVarAttr: Buf = N->AttrList; break;
  case knaVariables: break; // the XML form carries the variables
  default:
    KLOG(7, fSCHED, klWARNING, "Warning:  Request for node transition attribute '%s' not supported.\n",
         (AIndex > knaNONE && AIndex < knaLAST) ? KNodeAttr[AIndex] : "NONE");
    break;
  }
  return SUCCESS;
}

kbool_t KNodeTransitionFitsConstraintList(const ktransnode_t *N, const karray_t *ConstraintList)
{
  if (N == nullptr)
    return FALSE;
  const bool IsDefault = strcmp(N->Name, "DEFAULT") == 0;
  if (ConstraintList == nullptr)
    return IsDefault ? FALSE : TRUE;
  bool ShowAll = false, Drained = false, DefaultAsked = false;
  for (int I = 0; I < ConstraintList->NumItems; I++) {
    const knodeconstraint_t *C =
        static_cast<const knodeconstraint_t *>(KUArrayListGet(ConstraintList, I));
    if (C == nullptr)
      continue;
    const char *V = C->AVal[0];
    switch (C->AType) {
    case knaNodeState:
      if (strcmp(V, "ALL") == 0)
        ShowAll = true;
      else if (strcasecmp(V, KNodeState[knsDrained]) == 0)
        Drained = true;
      break;
    case knaPartition:
      if (strcmp(V, "ALL") != 0 && N->Partition != V)
        return FALSE;
      break;
    case knaNodeID:
      if (strcmp(V, "ALL") == 0)
        break;
      if (strcmp(V, "DEFAULT") == 0)
        DefaultAsked = true;
      else if (strcmp(N->Name, V) != 0)
        return FALSE;
      break;
    default: break;
    }
  }
  if (IsDefault && !DefaultAsked)
    return FALSE;
  if (ShowAll)
    return TRUE;
  const bool IsDrained = (N->State == knsDrained);
  if (bmisset(&KSched.DisplayFlags, kcdHideDrained))
    return (IsDrained == Drained) ? TRUE : FALSE;
  return (!Drained || IsDrained) ? TRUE : FALSE;
}

int KNodeTransitionToXML(const ktransnode_t *N, const KNodeAttrEnum *SAList, kxml_t **NEP)
{
  if (NEP == nullptr)
    return FAILURE;
  *NEP = nullptr;
  if (N == nullptr || KXMLCreateE(NEP, KXO[kxoNode]) == FAILURE)
    return FAILURE;
  static const KNodeAttrEnum Default[] = {knaOldMessages, knaStatATime, knaStatTTime,
                                          knaStatUTime, knaNONE};
  const KNodeAttrEnum *L = (SAList != nullptr) ? SAList : Default;
  bool WantMessages = false;
  std::string Text;
  for (int I = 0; L[I] != knaNONE; I++) {
    switch (L[I]) {
    case knaMessages: WantMessages = true; break;
    case knaVariables:
      if (N->Variables != nullptr) {
        kxml_t *C = nullptr;
        if (KXMLDupE(N->Variables, &C) == SUCCESS)
          KXMLAddE(*NEP, C);
      }
      break;
    case knaGEvent:
      if (!N->GEvents.empty()) {
        kxml_t *C = nullptr;
        if (KXMLFromLocalString(&C, N->GEvents.c_str()) == SUCCESS)
          KXMLAddE(*NEP, C);
      }
      break;
    default:
      KNodeTransitionAToString(N, L[I], Text);
      if (!Text.empty() && L[I] > knaNONE && L[I] < knaLAST)
        KXMLSetAttr(*NEP, KNodeAttr[L[I]], Text.c_str(), kdfString);
      break;
    }
  }
  if (WantMessages && !N->Messages.empty()) {
    kxml_t *C = nullptr;
    if (KXMLFromLocalString(&C, N->Messages.c_str()) == SUCCESS)
      KXMLAddE(*NEP, C);
  }
  return SUCCESS;
}

int KNodeTransitionToExportXML(const ktransnode_t *N, const KNodeAttrEnum *SAList, kxml_t **NEP,
                               krm_t *PeerRM)
{
  if (N == nullptr || NEP == nullptr || *NEP == nullptr || PeerRM == nullptr)
    return FAILURE;
  static const KNodeAttrEnum DefList[] = {knaAvlClass, knaCfgClass, knaNONE};
  const KNodeAttrEnum *AL = (SAList != nullptr) ? SAList : DefList;
  for (int I = 0; AL[I] != knaNONE; I++) {
    if (AL[I] != knaAvlClass && AL[I] != knaCfgClass)
      continue;
    // Both class attributes show what the node offers, in the peer's own class names.
    kbitmap_t Classes;
    std::string Text;
    if (KCredDirClassListFromString(&Classes, N->AvailClasses.c_str(), PeerRM) == FAILURE)
      continue;
    KCredDirClassListToString(&Classes, &Text, PeerRM);
    if (!Text.empty())
      KXMLSetAttr(*NEP, KNodeAttr[AL[I]], Text.c_str(), kdfString);
  }
  return SUCCESS;
}
