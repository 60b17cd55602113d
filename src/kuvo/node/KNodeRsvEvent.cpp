// A node's reservation events: the rebuild for partial user reservations, the reservation
// cache in the events and the lookups that walk them (include/KNodeRsv.h).
//
// The reservation-cache walks of a pass copy the events of nodes unchanged since the last walk,
// and visit only the nodes the last walk met plus those noted since (KNodeRENoteChange); every
// node when the notes were lost, the table grew, or every 32nd walk. A pass's end keeps the caches
// (KNodeEndRsvCachePass), while a reservation's destroy still clears them all
// (KNodeClearAllRsvCache). An unchanged event takes the record its name found last time unless the
// reservation table's gone log, registered by the reservation library, shows it left, and is not
// read at all while no cache was dropped since. The gather walks the event trees of eight changed
// nodes side by side and screens gone reservations with a bit filter before the search. Every
// change of a node's events made here, KNodeBuildRE among them, is noted with KNodeRENoteChange.
#include "KNodeRsv.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "KCRes.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeREStamp.h"
#include "KNodeTableEnd.h"
#include "KRsvDir.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"

// Scratch storage of the rebuild: allocated on first use and kept for the life of the
// process (main thread only). Each array holds KNODE_RE_SCRATCH events.
struct __KNodeREScratch {
  kre_t *JRE = nullptr; // the job events, in list order
  kre_t *CRE = nullptr; // the fresh events of the reservation being rebuilt
  kre_t *ORE = nullptr; // the merged result so far
  kre_t *NRE = nullptr; // the merge target
  kre_t *KCRE = nullptr; // one remembered event per non-job reservation
  krsv_t *CRI[KNODE_RE_REBUILD_MAX + 1] = {}; // non-job reservations in order of appearance
  int CRC[KNODE_RE_REBUILD_MAX] = {};   // task count of each one's first event
  int CRESI[KNODE_RE_REBUILD_MAX] = {}; // index of each one's latest start event; -1 = none
  int CREEI[KNODE_RE_REBUILD_MAX] = {}; // index of each one's latest end event; -1 = none
  kcres_t ZRes;                         // all zeros
  int Live[KNODE_RE_SCRATCH] = {};      // job events still in question for a segment
  kre_t *Tmp = nullptr;                 // the copy of the node's list
};

static __KNodeREScratch *__KNodeRES = nullptr;

// Event type names by KREEnum, for the debug lines.
static const char *const __KNodeREType[] = {"NONE", "start", "end", "instant"};

// Allocates the scratch storage once. FAILURE without memory (nothing kept then).
static int __KNodeREScratchGet()
{
  if (__KNodeRES != nullptr)
    return SUCCESS;
  auto *S = new (std::nothrow) __KNodeREScratch;
  if (S == nullptr)
    return FAILURE;
  kre_t **Arrays[] = {&S->JRE, &S->CRE, &S->ORE, &S->NRE, &S->KCRE, &S->Tmp};
  for (kre_t **A : Arrays) {
    *A = new (std::nothrow) kre_t[KNODE_RE_SCRATCH];
    if (*A == nullptr) {
      for (kre_t **B : Arrays)
        delete[] *B;
      delete S;
      return FAILURE;
    }
  }
  __KNodeRES = S;
  return SUCCESS;
}

// Dst becomes Src's event (time, type, tasks, name, resources) without its cache.
static void __KNodeRECopy(kre_t *Dst, const kre_t *Src)
{
  Dst->Time = Src->Time;
  Dst->Type = Src->Type;
  Dst->TC = Src->TC;
  Dst->BRes = Src->BRes;
  Dst->HasCachedRsv = FALSE;
  Dst->CachedRsv = nullptr;
  memcpy(Dst->RsvName, Src->RsvName, sizeof(Dst->RsvName));
}

// A fresh event of R.
static void __KNodeREMake(kre_t *E, const krsv_t *R, short Type, long Time, int TC,
                          const kcres_t &Res)
{
  *E = kre_t{};
  E->Time = Time;
  E->Type = Type;
  E->TC = TC;
  E->BRes = Res;
  KUStrCpy(E->RsvName, R->Name, sizeof(E->RsvName));
}

// The processors an event blocks per task, a whole node (-1) counting as N's processors.
static int __KNodeREProcs(const knode_t *N, const kre_t *E)
{
  return (E->BRes.Procs == -1) ? N->CRes.Procs : E->BRes.Procs;
}

// Logs the overflow alert and records it in the scheduler's messages and flag.
static void __KNodeREOverflow(int NPos, int CPos, int OPos)
{
  KLOG(1, fSTRUCT, klALERT,
       "node reservation event overflow (N: %d  C: %d  O: %d) - increase %s (MAX=%d)\n", NPos,
       CPos, OPos, "MAXRSVPERNODE", KNODE_RE_REBUILD_MAX);
  KMBAdd(&KSched.MB, "maximum rsv events per node exceeded - set 'MAXRSVPERNODE'", nullptr,
         kmbtOther, KSched.Time + 86400, 0, nullptr);
  KSched.MaxRsvPerNodeReached = TRUE;
}

// The first pass's bookkeeping for an event of a non-job reservation already in the table:
// keeps the larger per-task block in the remembered event. The second pass takes every
// non-job reservation's resources from the reservation itself.
static void __KNodeREFold(const knode_t *N, kre_t *Tmp, int Count, int I, int RI)
{
  __KNodeREScratch &S = *__KNodeRES;
  kre_t &E = Tmp[I];
  if (E.Type == kreEnd) {
    S.CREEI[RI] = I;
    return;
  }
  if (E.Type != kreStart)
    return;
  const int Procs = __KNodeREProcs(N, &E), Kept = __KNodeREProcs(N, &S.KCRE[RI]);
  if (Procs < Kept) {
    E.BRes = S.KCRE[RI].BRes;
    for (int J = I + 1; J < Count; J++) {
      if (Tmp[J].Type == kreEnd && strcmp(Tmp[J].RsvName, E.RsvName) == 0) {
        Tmp[J].BRes = S.KCRE[RI].BRes;
        break;
      }
    }
  } else if (Procs > Kept) {
    S.KCRE[RI].BRes = E.BRes;
    for (int P : {S.CRESI[RI], S.CREEI[RI]}) {
      if (P < 0)
        continue;
      Tmp[P].BRes = E.BRes;
      if (Tmp[P].BRes.Procs == -1)
        fprintf(stderr, "ERROR:  negative blocked resources detected\n");
    }
  }
  S.CRESI[RI] = I;
}

// Builds R's fresh events into CRE (count in *CCount): pairs from the later of its start and
// now to its end, split at the job events (JRE, JCount) after the first job start F.
//
// Each segment ends at the first job event after its start and takes the job events before
// its end whose reservations overlap it. With the job events in time order (the usual case)
// both are kept as they go: a cursor to the segment's end, and the events still in question
// (those whose reservation has not ended by the segment's start; one that has ended never
// counts again), visited in list order so the result is the full walk's.
static void __KNodeREBuildRsv(const knode_t *N, const krsv_t *R, int TC, int JCount, long F,
                              int *CCount)
{
  __KNodeREScratch &S = *__KNodeRES;
  const long RStart = (long)R->StartTime, REnd = (long)R->EndTime;
  long Start = (RStart > KSched.Time) ? RStart : KSched.Time;
  const kcres_t &Own = R->DRes;
  int C = 0;
  bool Made = false;

  bool Sorted = true;
  for (int J = 1; J < JCount && Sorted; J++)
    Sorted = S.JRE[J].Time >= S.JRE[J - 1].Time;
  int Next = 0;   // sorted: every event before it is at or before the segment's start
  int Taken = 0;  // sorted: the events before it are in Live or can never count
  int LiveCount = 0;

  if (Start < F) {
    __KNodeREMake(&S.CRE[C++], R, kreStart, Start, TC, Own);
    __KNodeREMake(&S.CRE[C++], R, kreEnd, (REnd < F) ? REnd : F, TC, Own);
    Start = F;
    Made = true;
  }

  long SegEnd = REnd;
  for (int Pass = 0; Pass < JCount; Pass++) {
    // The segment ends at the next job event after Start, never past R's end.
    SegEnd = REnd;
    int J = Sorted ? Next : 0;
    for (; J < JCount; J++) {
      if (S.JRE[J].Time > Start) {
        if (S.JRE[J].Time < SegEnd)
          SegEnd = S.JRE[J].Time;
        break;
      }
    }
    if (Sorted)
      Next = J;
    const long From = (RStart > Start) ? RStart : Start, To = (SegEnd < REnd) ? SegEnd : REnd;
    if (From >= To)
      break;
    kcres_t B = Own;
    // One job event's part in the segment; false when the walk stops there.
    auto Apply = [&](int E) {
      const krsv_t *JR = KRsvDirEventRsv(&S.JRE[E]);
      if (JR == nullptr)
        return true;
      if ((long)JR->StartTime > SegEnd)
        return false;
      if ((long)JR->StartTime >= To || (long)JR->EndTime <= From || R->Type != krtUser)
        return true;
      const long OStart = ((long)JR->StartTime > RStart) ? (long)JR->StartTime : RStart;
      const long OEnd = ((long)JR->EndTime < REnd) ? (long)JR->EndTime : REnd;
      if (KRsvDirCheckJAccess(R, JR->J, N, OEnd - OStart, nullptr, FALSE, nullptr, nullptr,
                              nullptr, nullptr) == FAILURE)
        return true;
      if (S.JRE[E].Type == kreStart)
        KCResRemove(&B, &N->CRes, &S.JRE[E].BRes, S.JRE[E].TC, FALSE);
      else
        KCResAdd(&B, &N->CRes, &S.JRE[E].BRes, S.JRE[E].TC, FALSE);
      return true;
    };
    if (!Sorted) {
      for (int E = 0; E < JCount && S.JRE[E].Time < SegEnd; E++)
        if (!Apply(E))
          break;
    } else {
      // The events now before the segment's end join the ones in question, in list order.
      for (; Taken < JCount && S.JRE[Taken].Time < SegEnd; Taken++)
        if (KRsvDirEventRsv(&S.JRE[Taken]) != nullptr)
          S.Live[LiveCount++] = Taken;
      int Kept = 0, L = 0;
      for (; L < LiveCount; L++) {
        const int E = S.Live[L];
        const krsv_t *JR = KRsvDirEventRsv(&S.JRE[E]);
        // Ended by the segment's start: skipped here and in every later segment.
        if (JR == nullptr || ((long)JR->EndTime <= From && (long)JR->StartTime <= SegEnd))
          continue;
        S.Live[Kept++] = E;
        if (!Apply(E)) {
          L++;
          break;
        }
      }
      for (; L < LiveCount; L++)
        S.Live[Kept++] = S.Live[L];
      LiveCount = Kept;
    }
    if (Start == REnd)
      break;
    KCResGetMax(&B, &B, &S.ZRes);
    __KNodeREMake(&S.CRE[C++], R, kreStart, Start, TC, B);
    __KNodeREMake(&S.CRE[C++], R, kreEnd, SegEnd, TC, B);
    Made = true;
    if (SegEnd >= REnd)
      break;
    Start = SegEnd;
  }

  if (!Made) {
    __KNodeREMake(&S.CRE[C++], R, kreStart, Start, TC, Own);
    __KNodeREMake(&S.CRE[C++], R, kreEnd, (JCount > 0) ? SegEnd : REnd, TC, Own);
  }
  *CCount = C;
}

// Merges CRE (CCount) into ORE (*OCount) through NRE, R's events going first only when
// earlier. FAILURE, after the overflow report, when the result would not fit a rebuild.
static int __KNodeREMerge(int CCount, int *OCount)
{
  __KNodeREScratch &S = *__KNodeRES;
  int C = 0, O = 0, K = 0;
  while (C < CCount || O < *OCount) {
    if (K >= KNODE_RE_REBUILD_MAX - 1) {
      __KNodeREOverflow(K, C, O);
      return FAILURE;
    }
    if (C < CCount && (O >= *OCount || S.CRE[C].Time < S.ORE[O].Time))
      __KNodeRECopy(&S.NRE[K++], &S.CRE[C++]);
    else
      __KNodeRECopy(&S.NRE[K++], &S.ORE[O++]);
  }
  S.NRE[K] = kre_t{};
  std::swap(S.ORE, S.NRE);
  *OCount = K;
  return SUCCESS;
}

// Replaces N's list by the OCount events of ORE, each filed anew (uncached).
static void __KNodeREStore(knode_t *N, int OCount)
{
  __KNodeREScratch &S = *__KNodeRES;
  for (auto &E : N->RE) {
    KRsvDirEventClearRsvCache(E.second);
    delete E.second;
  }
  N->RE.clear();
  KNodeRENoteChange(N);
  for (int I = 0; I < OCount; I++)
    KRsvDirEventAdd(N, &S.ORE[I]);
}

int KNodeBuildRE(knode_t *N)
{
  if (N == nullptr || N->RE.empty())
    return FAILURE;
  if (KRsvDirNodeHasPartialUserRsv(N) == FALSE)
    return SUCCESS;
  if (__KNodeREScratchGet() == FAILURE)
    return FAILURE;
  __KNodeREScratch &S = *__KNodeRES;
  S.CRI[0] = nullptr;

  // A list that cannot fit stays as it is: no reservation may lose its events.
  const int Count = (int)N->RE.size();
  if (Count > KNODE_RE_REBUILD_MAX - 1) {
    __KNodeREOverflow(0, 0, Count);
    return FAILURE;
  }
  kre_t *Tmp = S.Tmp;
  int I = 0;
  for (const auto &E : N->RE)
    __KNodeRECopy(&Tmp[I++], E.second);

  // First pass: job events aside, the non-job reservations in order of appearance.
  int JCount = 0, RCount = 0;
  long LastJobTime = -1;
  bool HaveJobTime = false;
  for (I = 0; I < Count; I++) {
    const krsv_t *R = KRsvDirEventRsv(&Tmp[I]);
    if (R == nullptr)
      continue;
    if (R->Type == krtJob) {
      __KNodeRECopy(&S.JRE[JCount++], &Tmp[I]);
      LastJobTime = Tmp[I].Time;
      HaveJobTime = true;
      continue;
    }
    int RI = 0;
    while (RI < RCount && S.CRI[RI] != R)
      RI++;
    if (RI == RCount) {
      if (RCount >= KNODE_RE_REBUILD_MAX)
        continue;
      S.CRI[RCount] = const_cast<krsv_t *>(R);
      S.CRC[RCount] = Tmp[I].TC;
      S.CRESI[RCount] = I;
      S.CREEI[RCount] = -1;
      __KNodeRECopy(&S.KCRE[RCount], &Tmp[I]);
      S.CRI[++RCount] = nullptr;
      continue;
    }
    if (HaveJobTime && Tmp[I].Time == LastJobTime)
      continue;
    __KNodeREFold(N, Tmp, Count, I, RI);
  }
  S.JRE[JCount] = kre_t{};

  long F = KMAX_TIME;
  if (JCount > 0) {
    const krsv_t *FR = KRsvDirEventRsv(&S.JRE[0]);
    if (FR != nullptr)
      F = (long)FR->StartTime;
  }
  for (I = 0; I < JCount; I++)
    __KNodeRECopy(&S.ORE[I], &S.JRE[I]);
  S.ORE[JCount] = kre_t{};
  int OCount = JCount;

  // Second pass: each non-job reservation's fresh pairs merged into the result.
  for (int RI = 0; RI < RCount; RI++) {
    int CCount = 0;
    __KNodeREBuildRsv(N, S.CRI[RI], S.CRC[RI], JCount, F, &CCount);
    if (__KNodeREMerge(CCount, &OCount) == FAILURE)
      return FAILURE;
  }

  for (I = 0; I < OCount; I++) {
    char TBuf[KMAX_NAME];
    if (I > 0 && S.ORE[I].Time < S.ORE[I - 1].Time) {
      KULToTString(S.ORE[I].Time - KSched.Time, TBuf);
      KLOG(1, fSTRUCT, klALERT, "node %s RE table is corrupt.  RE[%d] '%s' at %s is out of time order\n",
           N->Name, I, S.ORE[I].RsvName, TBuf);
    }
    if (KLOGON(9, fSTRUCT)) {
      KULToTString(S.ORE[I].Time - KSched.Time, TBuf);
      const short T = S.ORE[I].Type;
      KLOG(9, fSTRUCT, klDEBUG, "N[%s]->RE[%d] (%s %s %s)\n", N->Name, I,
           __KNodeREType[(T >= kreStart && T <= kreInstant) ? T : 0], TBuf, S.ORE[I].RsvName);
    }
  }

  __KNodeREStore(N, OCount);
  return SUCCESS;
}

int KNodeGetRsv(const knode_t *N, kbool_t JobOnly, long MaxETime, krsv_t **RP)
{
  if (RP != nullptr)
    *RP = nullptr;
  if (N == nullptr || N->RE.empty())
    return FAILURE;
  for (const auto &E : N->RE) {
    krsv_t *R = KRsvDirEventRsv(E.second);
    if (R == nullptr || (JobOnly == TRUE && R->Type != krtJob))
      continue;
    if (E.second->Time > MaxETime)
      return FAILURE;
    if (RP != nullptr)
      *RP = R;
    return SUCCESS;
  }
  return FAILURE;
}

int KNodeRsvFind(const knode_t *N, const char *RID, kbool_t ActiveOnly, krsv_t **RP, kjob_t **JP)
{
  if (RP != nullptr)
    *RP = nullptr;
  if (JP != nullptr)
    *JP = nullptr;
  if (N == nullptr || RID == nullptr || RID[0] == '\0')
    return FAILURE;
  for (const auto &E : N->RE) {
    krsv_t *R = KRsvDirEventRsv(E.second);
    if (R == nullptr)
      continue;
    if (strcmp(R->Name, RID) != 0 && (R->RsvGroup == nullptr || strcmp(R->RsvGroup, RID) != 0))
      continue;
    if (ActiveOnly == TRUE && (long)R->StartTime > KSched.Time)
      continue;
    if (RP == nullptr && JP != nullptr && R->J == nullptr)
      continue;
    if (RP != nullptr)
      *RP = R;
    if (JP != nullptr)
      *JP = R->J;
    return SUCCESS;
  }
  return FAILURE;
}

// Whether R, met in the window, blocks it: it refuses J over Overlap seconds, or, without J,
// it is not a standing reservation.
static bool __KNodeRsvBlocks(const knode_t *N, const krsv_t *R, const kjob_t *J, long Overlap)
{
  if (J != nullptr)
    return KRsvDirCheckJAccess(R, J, N, Overlap, nullptr, FALSE, nullptr, nullptr, nullptr,
                               nullptr) == FAILURE;
  return bmisset(&R->Flags, krfStanding) == FALSE;
}

kbool_t KNodeRangeIsExclusive(const knode_t *N, const kjob_t *J, long StartTime, long Duration)
{
  if (N == nullptr || StartTime == 0 || N->RE.empty())
    return FALSE;
  const long End = StartTime + Duration;
  for (const auto &E : N->RE) {
    const kre_t *Ev = E.second;
    if (Ev->Time > End)
      break;
    const krsv_t *R = KRsvDirEventRsv(Ev);
    if (R == nullptr)
      continue;
    if (Ev->Time < StartTime) {
      // A hold that began before the window and lasts through it blocks it as well; its end
      // event lies past the window, so the walk would not meet it.
      if (Ev->Type == kreStart && (long)R->EndTime > End && __KNodeRsvBlocks(N, R, J, Duration))
        return TRUE;
      continue;
    }
    const long Overlap = (Ev->Type == kreStart) ? End - Ev->Time : Ev->Time - StartTime;
    if (__KNodeRsvBlocks(N, R, J, Overlap))
      return TRUE;
  }
  return FALSE;
}

kbool_t KNodeHasRsvOverlap(const knode_t *N, long Start, long End)
{
  if (N == nullptr || End <= Start)
    return FALSE;
  for (auto It = N->RE.begin(); It != N->RE.end() && It->first < End; ++It) {
    const kre_t *Ev = It->second;
    if (Ev == nullptr || Ev->Type != kreStart)
      continue;
    long HoldEnd = LONG_MAX;
    for (auto E = std::next(It); E != N->RE.end(); ++E)
      if (E->second != nullptr && E->second->Type == kreEnd &&
          strcmp(E->second->RsvName, Ev->RsvName) == 0) {
        HoldEnd = E->first;
        break;
      }
    if (HoldEnd > Start)
      return TRUE;
  }
  return FALSE;
}

int KNodeCacheRsv(knode_t *Node)
{
  if (Node == nullptr)
    return SUCCESS;
  for (auto &E : Node->RE)
    KRsvDirEventCacheRsv(E.second);
  return SUCCESS;
}

static void __KNodeRsvCachesDropped();

int KNodeClearRsvCache(knode_t *Node)
{
  if (Node == nullptr)
    return SUCCESS;
  __KNodeRsvCachesDropped();
  for (auto &E : Node->RE)
    KRsvDirEventClearRsvCache(E.second);
  return SUCCESS;
}

// Slot of a reservation name in the walk's memo below: a hash of the name's length and its
// last eight bytes, where the names of one kind (job ids) differ. Any slot is correct (a hit
// is confirmed by comparing the names); a good spread only saves lookups.
static unsigned __KNodeRsvMemoSlot(const char *Name, unsigned Slots)
{
  const size_t N = strnlen(Name, KMAX_NAME + 1);
  const size_t Take = (N < 8) ? N : 8;
  uint64_t Tail = 0;
  memcpy(&Tail, Name + N - Take, Take);
  const uint64_t H = (Tail ^ (static_cast<uint64_t>(N) << 58)) * 0x9E3779B97F4A7C15ull;
  return static_cast<unsigned>(H >> 40) % Slots;
}

// The events of every node, in table order and each node's list order, gathered before any
// is read: the walks below then ask for an event's record a few places ahead of the one they
// handle, so that the records (each one allocation of its own) come from memory side by side
// rather than one after another. The list is kept for the next walk, so that a walk allocates
// nothing once it has grown (main thread only); a walk started from inside another (none
// does today) gathers into a list of its own.
//
// A node whose events did not change since the last gather (no change noted for its slot, the
// same record in the slot and as many events) holds the same events in the same order: its
// part of the last list is copied instead of walking its event tree again, which would visit
// every tree node one after another. Any note for a node outside the table, or a change list
// that lost entries, makes the walk read every node afresh.
namespace {
struct __knodersvseg_t {
  const knode_t *N = nullptr; // the node of the slot at that gather
  unsigned long Gen = 0;      // the gather that filled this entry; 0 = none
  size_t Begin = 0;           // the node's first event in that gather's list
  size_t Count = 0;           // its events
};
struct __knodersvkept_t {
  std::vector<kre_t *> List, Prev;   // the last gather's list, and the one before (reused)
  // By position of List (and of Prev): the reservation the last caching walk found for the
  // event, null when none is known. Copied with an unchanged node's part.
  std::vector<krsv_t *> Found, FoundPrev;
  unsigned long FoundPos = 0; // the gone log's position when the last caching walk ended
  bool FoundValid = false;    // FoundPos holds (a caching walk ran with the log registered)
  bool Keep = true;           // the caching walk takes kept reservations (off: looks all up)
  // Every event of List with a kept reservation (Found) still caches it: no cache was
  // dropped since the last caching walk but where an event's node noted a change or its
  // record left the table.
  bool Whole = false;
  unsigned long Untouched = 0; // events the caching walk found cached and did not read (tests)
  unsigned long Taken = 0;    // events taken from a kept reservation (tests)
  std::vector<__knodersvseg_t> Segs; // by node-table slot
  std::vector<unsigned char> Dirty;  // by slot: a change noted since the last gather
  std::vector<int> Changed;          // the slots noted since the last gather
  size_t ChangePos = 0;              // the change list position at the last gather
  unsigned long Gen = 0;             // the last gather (only grows)
  bool Valid = false;                // List and Segs hold the last gather's parts
  bool Reuse = true;                 // copy unchanged nodes' parts (off: every node walked)
  int SinceFull = -1;                // gathers of known nodes since the last of every node;
                                     // -1 = none of every node yet
  int HighWater = -1, End = -1;      // the node table's high-water mark and end at the last gather
  std::vector<int> Slots;            // scratch: the slots a gather of known nodes looks at
  // The slots whose entry of Segs the last gather filled (those of Gen == Last), in the
  // order filled, and the current gather's (reused).
  std::vector<int> LastParts, Parts;
  unsigned long Copied = 0;          // nodes whose part was copied (tests)
  unsigned long Known = 0;           // gathers that looked only at known nodes (tests)
  // The events of the nodes a gather of known nodes walks rather than copies, walked before
  // (__KNodeRsvWalkAhead): by node in gather order, its record, first event in Ahead and
  // count; AheadPos is the next one the gather takes.
  struct AheadPart {
    const knode_t *N = nullptr;
    size_t Begin = 0, Count = 0;
  };
  std::vector<kre_t *> Ahead;
  std::vector<AheadPart> AheadParts;
  size_t AheadPos = 0;
};
__knodersvkept_t __KNodeRsvKept;
bool __KNodeRsvBusy = false; // a walk over __KNodeRsvKept runs

// TRUE when the gather copies N's part from the last gather: N did not change since.
bool __KNodeRsvCopies(const __knodersvkept_t &K, const knode_t *N, bool All, unsigned long Last)
{
  if (N->Index < 0 || All)
    return false;
  const size_t Slot = static_cast<size_t>(N->Index);
  if (Slot >= K.Segs.size())
    return false;
  const __knodersvseg_t &S = K.Segs[Slot];
  return S.Gen == Last && S.N == N && S.Count == N->RE.size() &&
         (Slot >= K.Dirty.size() || K.Dirty[Slot] == 0);
}

// Adds N's events to K.List (copied from the last gather when N did not change since), and
// notes its part for the next gather.
void __KNodeRsvGatherNode(__knodersvkept_t &K, knode_t *N, bool All, unsigned long Last,
                          unsigned long Gen)
{
  const size_t Begin = K.List.size();
  const bool Slotted = N->Index >= 0;
  const size_t Slot = Slotted ? static_cast<size_t>(N->Index) : 0;
  if (__KNodeRsvCopies(K, N, All, Last)) {
    const __knodersvseg_t &S = K.Segs[Slot];
    // Found runs beside List in every gather, so FoundPrev holds the part as well.
    const auto From = static_cast<std::ptrdiff_t>(S.Begin);
    const auto To = static_cast<std::ptrdiff_t>(S.Begin + S.Count);
    K.List.insert(K.List.end(), K.Prev.begin() + From, K.Prev.begin() + To);
    K.Found.insert(K.Found.end(), K.FoundPrev.begin() + From, K.FoundPrev.begin() + To);
    K.Copied++;
    K.Segs[Slot] = {N, Gen, Begin, S.Count};
    K.Parts.push_back(static_cast<int>(Slot));
    return;
  }
  // Walked before, side by side with other nodes' events (__KNodeRsvWalkAhead).
  if (K.AheadPos < K.AheadParts.size() && K.AheadParts[K.AheadPos].N == N &&
      K.AheadParts[K.AheadPos].Count == N->RE.size()) {
    const auto &A = K.AheadParts[K.AheadPos++];
    const auto From = K.Ahead.begin() + static_cast<std::ptrdiff_t>(A.Begin);
    K.List.insert(K.List.end(), From, From + static_cast<std::ptrdiff_t>(A.Count));
  } else {
    for (auto &E : N->RE)
      K.List.push_back(E.second);
  }
  K.Found.resize(K.List.size(), nullptr);
  if (!Slotted)
    return;
  if (Slot >= K.Segs.size())
    K.Segs.resize(Slot + 1 + Slot / 2);
  K.Segs[Slot] = {N, Gen, Begin, K.List.size() - Begin};
  K.Parts.push_back(static_cast<int>(Slot));
}

static constexpr size_t __KNodeRsvNodeAhead = 8; // nodes fetched ahead of the one handled

// Asks for the parts of the node of Slots[I + ahead] that the gather reads (its name, slot and
// event list), so that node records come from memory side by side.
void __KNodeRsvFetchNode(const std::vector<int> &Slots, size_t I)
{
  if (I + __KNodeRsvNodeAhead >= Slots.size())
    return;
  const knode_t *N = KNodeTableGet(Slots[I + __KNodeRsvNodeAhead]);
  if (N == nullptr)
    return;
  __builtin_prefetch(N->Name);
  __builtin_prefetch(&N->Index);
  __builtin_prefetch(&N->RE);
  __builtin_prefetch(reinterpret_cast<const char *>(&N->RE) + sizeof(N->RE) - 1);
}

// The slots a gather of known nodes looks at, ascending, into K.Slots: those of the last
// gather's parts and those noted since. False when some node of them does not sit in its
// own slot (the walk then looks at every node).
bool __KNodeRsvKnownSlots(__knodersvkept_t &K, unsigned long Last)
{
  // The last gather's parts, ascending and once each (as a walk over Segs would find them).
  K.Slots.assign(K.LastParts.begin(), K.LastParts.end());
  if (!std::is_sorted(K.Slots.begin(), K.Slots.end()) ||
      std::adjacent_find(K.Slots.begin(), K.Slots.end()) != K.Slots.end()) {
    std::sort(K.Slots.begin(), K.Slots.end());
    K.Slots.erase(std::unique(K.Slots.begin(), K.Slots.end()), K.Slots.end());
  }
  const size_t Kept = K.Slots.size();
  for (const int Slot : K.Changed)
    if (static_cast<size_t>(Slot) >= K.Segs.size() || K.Segs[Slot].Gen != Last)
      K.Slots.push_back(Slot);
  if (K.Slots.size() > Kept) {
    std::sort(K.Slots.begin() + static_cast<std::ptrdiff_t>(Kept), K.Slots.end());
    std::inplace_merge(K.Slots.begin(), K.Slots.begin() + static_cast<std::ptrdiff_t>(Kept),
                       K.Slots.end());
    K.Slots.erase(std::unique(K.Slots.begin(), K.Slots.end()), K.Slots.end());
  }
  for (size_t I = 0; I < K.Slots.size(); I++) {
    __KNodeRsvFetchNode(K.Slots, I);
    const knode_t *N = KNodeTableGet(K.Slots[I]);
    if (N != nullptr && N->Index != K.Slots[I])
      return false;
  }
  return true;
}

// Walks the event trees of the nodes of K.Slots that the gather of known nodes walks rather
// than copies, into K.Ahead in the gather's order, several trees side by side: each step
// down a tree waits for its next entry to come from memory, and the steps of different trees
// wait together rather than one after another. The nodes are those the gather takes (see
// there), and the events of each in its list order.
void __KNodeRsvWalkAhead(__knodersvkept_t &K, unsigned long Last)
{
  K.Ahead.clear();
  K.AheadParts.clear();
  K.AheadPos = 0;
  for (size_t I = 0; I < K.Slots.size(); I++) {
    const int Slot = K.Slots[I];
    if (Slot > KSched.NodeTableIndexHighWaterMark)
      break;
    // The nodes were asked for by the look at their slots (__KNodeRsvKnownSlots).
    const knode_t *N = KNodeTableGet(Slot);
    if (N == nullptr || N->Name[0] == '\0' || N->RE.empty() || __KNodeRsvCopies(K, N, false, Last))
      continue;
    K.AheadParts.push_back({N, K.Ahead.size(), N->RE.size()});
    K.Ahead.resize(K.Ahead.size() + N->RE.size());
  }
  constexpr size_t Side = 8; // trees walked side by side
  for (size_t G = 0; G < K.AheadParts.size(); G += Side) {
    const size_t Count = std::min(Side, K.AheadParts.size() - G);
    RsvEventList::const_iterator At[Side], End[Side];
    kre_t **Out[Side];
    for (size_t J = 0; J < Count; J++) {
      const __knodersvkept_t::AheadPart &P = K.AheadParts[G + J];
      At[J] = P.N->RE.begin();
      End[J] = P.N->RE.end();
      Out[J] = K.Ahead.data() + P.Begin;
    }
    for (bool Open = true; Open;) {
      Open = false;
      for (size_t J = 0; J < Count; J++)
        if (At[J] != End[J]) {
          *Out[J]++ = At[J]->second;
          ++At[J];
          Open = true;
        }
    }
  }
}

// Gathers of known nodes between two gathers of every node: a node that came by events
// without a noted change (none should) is met again at the latest then.
constexpr int __KNodeRsvKnownRun = 32;

// Fills K.List with every node's events, copying the parts of unchanged nodes from the last
// gather. With KnownOnly, only the nodes of the last gather's parts and those noted since
// are looked at (a node gains events only through a noted change), unless the node table
// grew or no gather of every node was made lately.
void __KNodeRsvGather(__knodersvkept_t &K, bool KnownOnly)
{
  K.Changed.clear();
  const bool Known = K.Valid && K.Reuse && KNodeREChangesSince(&K.ChangePos, &K.Changed);
  if (!Known)
    K.ChangePos = KNodeREChangeEnd();
  bool All = !Known;
  for (const int Slot : K.Changed) {
    if (Slot < 0) {
      All = true;
      break;
    }
    if (static_cast<size_t>(Slot) >= K.Dirty.size())
      K.Dirty.resize(static_cast<size_t>(Slot) + 1 + static_cast<size_t>(Slot) / 2, 0);
    K.Dirty[static_cast<size_t>(Slot)] = 1;
  }
  K.List.swap(K.Prev);
  K.List.clear();
  K.Found.swap(K.FoundPrev);
  K.Found.clear();
  K.Parts.swap(K.LastParts);
  K.Parts.clear();
  const unsigned long Last = K.Gen, Gen = ++K.Gen;
  const int HighWater = KSched.NodeTableIndexHighWaterMark, End = KNodeTableEnd();
  const bool Fast = KnownOnly && !All && K.SinceFull >= 0 && K.SinceFull < __KNodeRsvKnownRun &&
                    HighWater == K.HighWater && End == K.End && __KNodeRsvKnownSlots(K, Last);
  K.HighWater = HighWater;
  K.End = End;
  K.AheadParts.clear();
  K.AheadPos = 0;
  if (Fast) {
    // The nodes node_iter would give, in its order, among the known slots.
    K.Known++;
    __KNodeRsvWalkAhead(K, Last);
    for (size_t I = 0; I < K.Slots.size(); I++) {
      const int Slot = K.Slots[I];
      if (Slot > KSched.NodeTableIndexHighWaterMark)
        break;
      knode_t *N = KNodeTableGet(Slot); // read just before (__KNodeRsvWalkAhead)
      if (N == nullptr || N->Name[0] == '\0' || N->RE.empty())
        continue;
      __KNodeRsvGatherNode(K, N, All, Last, Gen);
    }
  } else {
    node_iter Iter;
    knode_t *N = nullptr;
    while (Iter.get_next(&N) == SUCCESS) {
      if (N == nullptr || N->RE.empty())
        continue; // nothing to gather; with events later its entry is not of the last gather
      __KNodeRsvGatherNode(K, N, All, Last, Gen);
    }
  }
  for (const int Slot : K.Changed)
    if (Slot >= 0 && static_cast<size_t>(Slot) < K.Dirty.size())
      K.Dirty[static_cast<size_t>(Slot)] = 0;
  K.SinceFull = Fast ? K.SinceFull + 1 : 0;
  K.Valid = true;
}
} // namespace

// Some event may have dropped its cache without its node noting a change: the next caching
// walk reads every event.
static void __KNodeRsvCachesDropped()
{
  __KNodeRsvKept.Whole = false;
}

void KNodeRsvWalkReuse(bool On)
{
  __KNodeRsvKept.Reuse = On;
  __KNodeRsvKept.Valid = false;
}

namespace {
constinit knodersvgonelog_t __KNodeRsvGone; // registered by the reservation library; main thread
std::vector<const krsv_t *> __KNodeRsvGoneBuf; // records gone since the last caching walk (reused)
} // namespace

void KNodeRsvRegisterGoneLog(const knodersvgonelog_t *L)
{
  __KNodeRsvGone = (L != nullptr) ? *L : knodersvgonelog_t{};
  __KNodeRsvKept.FoundValid = false;
  __KNodeRsvKept.Whole = false;
}

unsigned long KNodeRsvWalkKeptTaken()
{
  return __KNodeRsvKept.Taken;
}

void KNodeRsvWalkKeep(bool On)
{
  __KNodeRsvKept.Keep = On;
  __KNodeRsvKept.FoundValid = false;
  __KNodeRsvKept.Whole = false;
}

unsigned long KNodeRsvWalkUntouched()
{
  return __KNodeRsvKept.Untouched;
}

unsigned long KNodeRsvWalkCopies()
{
  return __KNodeRsvKept.Copied;
}

unsigned long KNodeRsvWalkKnownOnly()
{
  return __KNodeRsvKept.Known;
}

class __KNodeRsvEvents {
 public:
  // Outer: the walk is over __KNodeRsvKept.List (and its Found beside it).
  explicit __KNodeRsvEvents(bool KnownOnly)
      : Outer(!__KNodeRsvBusy), L(Outer ? __KNodeRsvKept.List : Own)
  {
    if (Outer) {
      __KNodeRsvBusy = true;
      __KNodeRsvGather(__KNodeRsvKept, KnownOnly);
      return;
    }
    node_iter Iter;
    knode_t *N = nullptr;
    while (Iter.get_next(&N) == SUCCESS) {
      if (N == nullptr)
        continue;
      for (auto &E : N->RE)
        L.push_back(E.second);
    }
  }
  ~__KNodeRsvEvents()
  {
    if (Outer)
      __KNodeRsvBusy = false;
  }
  __KNodeRsvEvents(const __KNodeRsvEvents &) = delete;
  __KNodeRsvEvents &operator=(const __KNodeRsvEvents &) = delete;
  const std::vector<kre_t *> &List() const { return L; }
  bool Kept() const { return Outer; }

 private:
  bool Outer;
  std::vector<kre_t *> Own;
  std::vector<kre_t *> &L;
};

static constexpr size_t __KNodeRsvAhead = 8; // events fetched ahead of the one handled

// Found (may be null): the kept reservations beside Events; an event with one is not read
// by name.
static void __KNodeRsvFetch(const std::vector<kre_t *> &Events, size_t I,
                            const std::vector<krsv_t *> *Found = nullptr)
{
  const size_t A = I + __KNodeRsvAhead;
  if (A < Events.size() && Events[A] != nullptr) {
    const kre_t *E = Events[A];
    // The cache's flag and pointer may sit on two lines.
    __builtin_prefetch(&E->HasCachedRsv);
    __builtin_prefetch(&E->CachedRsv);
    if (Found == nullptr || (*Found)[A] == nullptr)
      __builtin_prefetch(E->RsvName);
    else
      __builtin_prefetch(&(*Found)[A]->CacheRefCount);
  }
}

// The reservations that left the table since the last caching walk, sorted, into Gone.
// FALSE when none is known to be kept: no log, no such walk, or the log no longer reaches it.
static bool __KNodeRsvGoneSinceKept(std::vector<const krsv_t *> &Gone)
{
  Gone.clear();
  const __knodersvkept_t &K = __KNodeRsvKept;
  if (!K.Keep || !K.FoundValid || __KNodeRsvGone.Since == nullptr ||
      !__KNodeRsvGone.Since(K.FoundPos, &Gone))
    return false;
  std::sort(Gone.begin(), Gone.end());
  return true;
}

// Caches P for Ev as KRECacheRsv does when Ev's name finds P: the pointer held before is
// given back first (nothing changes when it is P already).
static void __KNodeRsvCacheAs(kre_t *Ev, krsv_t *P)
{
  if (Ev->HasCachedRsv == TRUE && Ev->CachedRsv != nullptr) {
    if (Ev->CachedRsv == P)
      return;
    Ev->CachedRsv->CacheRefCount--;
  }
  Ev->CachedRsv = P;
  Ev->HasCachedRsv = TRUE;
  P->CacheRefCount++;
}

namespace {
// The reservations gone since the last caching walk, sorted, with a filter of bits by their
// addresses before the search: most events hold a reservation that did not go, and a bit
// found clear tells that at once (a bit found set is confirmed by the search).
struct __knodersvgoneset_t {
  static constexpr size_t Bits = 4096;
  const std::vector<const krsv_t *> &Gone;
  uint64_t Filter[Bits / 64] = {};
  static size_t BitOf(const krsv_t *R)
  {
    uint64_t X = reinterpret_cast<uintptr_t>(R);
    X = (X ^ (X >> 31)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(X >> 52); // the top 12 bits: 0 .. Bits - 1
  }
  explicit __knodersvgoneset_t(const std::vector<const krsv_t *> &G) : Gone(G)
  {
    for (const krsv_t *R : Gone) {
      const size_t B = BitOf(R);
      Filter[B / 64] |= uint64_t{1} << (B % 64);
    }
  }
  bool Has(const krsv_t *R) const
  {
    if (Gone.empty())
      return false;
    const size_t B = BitOf(R);
    if ((Filter[B / 64] & (uint64_t{1} << (B % 64))) == 0)
      return false;
    return std::binary_search(Gone.begin(), Gone.end(), R);
  }
};
static_assert(__knodersvgoneset_t::Bits == (size_t{1} << 12));
} // namespace

int KNodeCreateRsvCache()
{
  // A reservation has events on every node it holds: the walk looks each name up once and
  // caches the name's other events like the last one cached (KRECacheRsvLike). Nothing in
  // the walk adds or removes a reservation, so each name finds what it found before.
  //
  // An event of a node unchanged since the last caching walk has the same name as then, and
  // that name finds the record it found then as long as the record has not left the table:
  // the walk takes it again without reading the name.
  constexpr unsigned Slots = 256;
  const kre_t *Memo[Slots] = {}; // by name slot: the last event of that slot cached here
  const __KNodeRsvEvents Walk(true);
  const std::vector<kre_t *> &Events = Walk.List();
  __knodersvkept_t &K = __KNodeRsvKept;
  std::vector<const krsv_t *> &Gone = __KNodeRsvGoneBuf;
  const bool Keep = Walk.Kept() && K.Keep;
  const bool Take = Keep && __KNodeRsvGoneSinceKept(Gone);
  const __knodersvgoneset_t GoneSet(Gone);
  std::vector<krsv_t *> *Found = Keep ? &K.Found : nullptr;
  // Whole: an event with a kept reservation (of a node unchanged since the last caching walk)
  // that did not leave the table caches it still, and is not read at all.
  const bool Whole = Take && K.Whole;
  const auto Cached = [&](size_t I) {
    krsv_t *P = (*Found)[I];
    return P != nullptr && Events[I] != nullptr && !GoneSet.Has(P);
  };
  unsigned long Untouched = 0, Taken = 0;
  for (size_t I = 0; I < Events.size(); I++) {
    kre_t *Ev = Events[I];
    if (Whole && Cached(I)) {
      Untouched++;
      continue;
    }
    const size_t A = I + __KNodeRsvAhead;
    if (!Whole || A >= Events.size() || !Cached(A))
      __KNodeRsvFetch(Events, I, Take ? Found : nullptr);
    krsv_t *P = Take ? (*Found)[I] : nullptr;
    if (P != nullptr && Ev != nullptr && !GoneSet.Has(P)) {
      __KNodeRsvCacheAs(Ev, P);
      Taken++;
      continue;
    }
    int Done = FAILURE;
    if (Ev == nullptr) {
      KRsvDirEventCacheRsv(Ev);
    } else {
      const kre_t *&Last = Memo[__KNodeRsvMemoSlot(Ev->RsvName, Slots)];
      if (Last != nullptr && KRsvDirEventCacheRsvLike(Ev, Last) == SUCCESS) {
        Done = SUCCESS;
      } else {
        Done = KRsvDirEventCacheRsv(Ev);
        Last = Ev;
      }
    }
    if (Found != nullptr)
      (*Found)[I] = (Done == SUCCESS && Ev->HasCachedRsv == TRUE) ? Ev->CachedRsv : nullptr;
  }
  K.Untouched += Untouched;
  K.Taken += Untouched + Taken;
  if (Keep && __KNodeRsvGone.Pos != nullptr) {
    K.FoundPos = __KNodeRsvGone.Pos();
    K.FoundValid = true;
    K.Whole = true;
  } else if (Keep) {
    K.FoundValid = false;
    K.Whole = false;
  }
  return SUCCESS;
}

int KNodeClearAllRsvCache()
{
  // Events are cached by the walk above and, one at a time, where they are filed (a noted
  // change): the nodes of the last walk and those noted since hold every cached event.
  __KNodeRsvCachesDropped();
  const __KNodeRsvEvents Walk(true);
  const std::vector<kre_t *> &Events = Walk.List();
  for (size_t I = 0; I < Events.size(); I++) {
    __KNodeRsvFetch(Events, I);
    KRsvDirEventClearRsvCache(Events[I]);
  }
  return SUCCESS;
}

namespace {
bool __KNodeRsvPassKeep = true; // the pass end keeps the caches (off: drops them; tests)
} // namespace

void KNodeRsvPassKeep(bool On)
{
  __KNodeRsvPassKeep = On;
}

int KNodeEndRsvCachePass()
{
  // Nothing to do while kept: every event cached by the pass stays cached, and an event filed
  // since is cached where it is filed or uncached (a look-up then), as at any other time.
  if (!__KNodeRsvPassKeep)
    return KNodeClearAllRsvCache();
  return SUCCESS;
}
