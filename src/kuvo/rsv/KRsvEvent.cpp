// Node reservation events and the cached reservation pointer of an event.
//
// Every change of a node's reservation events made here is noted with KNodeRENoteChange, so saved
// per-node results know to test the node again.
#include "KRsvEvent.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "KLog.h"
#include "KNodeREStamp.h"
#include "KNodeRsv.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The node library's caching walk reads the table's gone log through this registration,
// made when the server (or a test) that links this library starts.
namespace {
struct __KREGoneLogRegistrar {
  __KREGoneLogRegistrar()
  {
    const knodersvgonelog_t L{KRsvTableGonePos, KRsvTableGoneSince};
    KNodeRsvRegisterGoneLog(&L);
  }
};
const __KREGoneLogRegistrar __KREGoneLogRegistered;
} // namespace

// A new event of R, not cached yet.
static kre_t *__KREMake(const krsv_t *R, short Type, long Time, int TC, const kcres_t *DRes)
{
  kre_t *E = new kre_t;
  E->Type = Type;
  E->Time = Time;
  E->TC = TC;
  if (DRes != nullptr)
    E->BRes = *DRes;
  KUStrCpy(E->RsvName, R->Name, sizeof(E->RsvName));
  return E;
}

// Files E after every event of the same time, so equal times keep their insertion order.
static void __KREFile(RsvEventList &L, kre_t *E)
{
  L.emplace_hint(L.upper_bound(E->Time), E->Time, E);
}

// The reservations that the names of uncached events find, looked up once per name during
// one walk over a node's events: the walk adds or removes no reservation, and a node holds
// a start and an end event of each of its reservations.
namespace {
struct __krenamememo_t {
  static constexpr int Size = 16;
  static constexpr size_t Len = sizeof(kre_t::RsvName);
  // Whole copies of the name arrays (the walk frees the events it erases): equal arrays hold
  // equal names. Two arrays of one name that differ past its end only cost a look-up.
  char Name[Size][Len];
  uint64_t Head[Size]; // the first 8 bytes of each, compared first
  krsv_t *Rsv[Size];
  int Used = 0;
  // What KREGetRsv gives for E.
  krsv_t *Get(const kre_t *E)
  {
    if (E == nullptr || E->HasCachedRsv == TRUE)
      return KREGetRsv(E);
    uint64_t H;
    memcpy(&H, E->RsvName, sizeof(H));
    for (int I = 0; I < Used; I++)
      if (Head[I] == H && memcmp(Name[I], E->RsvName, Len) == 0)
        return Rsv[I];
    krsv_t *R = KREGetRsv(E);
    if (Used < Size) {
      memcpy(Name[Used], E->RsvName, Len);
      Head[Used] = H;
      Rsv[Used++] = R;
    }
    return R;
  }
};
} // namespace

// Erases (and frees) every event of L whose reservation is R; the number erased.
static int __KREEraseRsv(RsvEventList &L, const krsv_t *R)
{
  int Count = 0;
  __krenamememo_t Memo;
  for (auto It = L.begin(); It != L.end();) {
    if (Memo.Get(It->second) == R) {
      // A cached pointer is given back before the event goes, so R's count stays true.
      KREClearRsvCache(It->second);
      delete It->second;
      It = L.erase(It);
      Count++;
    } else {
      ++It;
    }
  }
  return Count;
}

// Files R's start and end events on N (the events of R held before are gone already).
static void __KREFilePair(knode_t *N, long StartTime, long EndTime, krsv_t *R,
                          const kcres_t *DRes, int TC)
{
  kre_t *S = __KREMake(R, kreStart, StartTime, TC, DRes);
  __KREFile(N->RE, S);
  KRECacheRsv(S);
  kre_t *E = __KREMake(R, kreEnd, EndTime, TC, DRes);
  __KREFile(N->RE, E);
  // The same name finds the same reservation: nothing was added or removed since.
  KRECacheRsvLike(E, S);
}

int KREInsert(knode_t *N, long StartTime, long EndTime, krsv_t *R, const kcres_t *DRes, int TC)
{
  if (N == nullptr || R == nullptr)
    return FAILURE;
  if (KSched.Iteration != 0)
    KRERelease(N, R);
  __KREFilePair(N, StartTime, EndTime, R, DRes, TC);
  N->RMap.emplace(R->Name, 0); // an existing entry stays
  KNodeRENoteChange(N);
  return SUCCESS;
}

int KREInsertAbsent(knode_t *N, long StartTime, long EndTime, krsv_t *R, const kcres_t *DRes,
                    int TC)
{
  if (N == nullptr || R == nullptr)
    return FAILURE;
  // What the release would do when no event of R is on N: only the name leaves the RMap
  // (and not even that from a node without events); the walk of the events is skipped.
  const bool Releases = (KSched.Iteration != 0 && !N->RE.empty());
  __KREFilePair(N, StartTime, EndTime, R, DRes, TC);
  // One search of the RMap for both: a name the release takes out is filed again with 0
  // tasks, so it stays with 0 (and the release notes the change); one it leaves keeps its
  // tasks; a missing one is filed with 0.
  std::string Key(R->Name);
  auto It = N->RMap.lower_bound(Key);
  if (It != N->RMap.end() && It->first == Key) {
    if (Releases) {
      It->second = 0;
      KNodeRENoteChange(N);
    }
  } else {
    N->RMap.emplace_hint(It, std::move(Key), 0);
  }
  KNodeRENoteChange(N);
  return SUCCESS;
}

int KRERelease(knode_t *N, const krsv_t *R)
{
  if (N == nullptr || R == nullptr || N->RE.empty())
    return FAILURE;
  const bool Mapped = N->RMap.erase(R->Name) > 0;
  const int Erased = __KREEraseRsv(N->RE, R);
  if (Mapped || Erased > 0)
    KNodeRENoteChange(N);
  return (Erased > 0) ? SUCCESS : FAILURE;
}

// Erases (and frees) the event at It when its reservation cannot be found; the event's
// reservation, null when it went.
static krsv_t *__KRECleanupOne(RsvEventList *L, RsvEventList::iterator &It)
{
  krsv_t *R = KREGetRsv(It->second);
  if (R == nullptr) {
    KLOG(3, fSTRUCT, klINFO, "cleaning up orphaned rsv %s\n",
         (It->second != nullptr) ? It->second->RsvName : "");
    delete It->second;
    It = L->erase(It);
  } else {
    ++It;
  }
  return R;
}

int KRECleanup(RsvEventList *L)
{
  if (L == nullptr)
    return FAILURE;
  for (auto It = L->begin(); It != L->end();)
    __KRECleanupOne(L, It);
  return SUCCESS;
}

int KRECleanupNote(RsvEventList *L, long Now, krecleanupnote_t *Note,
                   std::vector<const krsv_t *> *StartRsvs, std::vector<const krsv_t *> *AllRsvs)
{
  if (L == nullptr || Note == nullptr)
    return FAILURE;
  *Note = krecleanupnote_t{};
  for (auto It = L->begin(); It != L->end();) {
    const kre_t *E = It->second;
    const long Time = It->first;
    const krsv_t *R = __KRECleanupOne(L, It);
    if (R != nullptr && AllRsvs != nullptr)
      AllRsvs->push_back(R);
    if (R == nullptr || E->Type != kreStart)
      continue;
    if (StartRsvs != nullptr)
      StartRsvs->push_back(R);
    if (R->Type == krtUser)
      Note->UserStart = true;
    if (R->Type != krtJob) {
      Note->NonJobStartAny = true;
      if (Time <= Now)
        Note->NonJobStart = true;
    }
  }
  return SUCCESS;
}

int KREAddSingleEvent(knode_t *N, const kre_t *E)
{
  if (N == nullptr || E == nullptr)
    return FAILURE;
  kre_t *C = new kre_t;
  KRECopyEvent(C, E, TRUE);
  __KREFile(N->RE, C);
  KNodeRENoteChange(N);
  return SUCCESS;
}

int KRsvEventAddGlobal(krsv_t *R)
{
  if (R == nullptr || bmisset(&KSched.Flags, kschedfEnforceFuturePolicy) == FALSE)
    return SUCCESS;
  kre_t *S = __KREMake(R, kreStart, (long)R->StartTime, 0, nullptr);
  __KREFile(KRE, S);
  KRECacheRsv(S);
  kre_t *E = __KREMake(R, kreEnd, (long)R->EndTime, 0, nullptr);
  __KREFile(KRE, E);
  KRECacheRsv(E);
  return SUCCESS;
}

int KRsvEventRemoveGlobal(const krsv_t *R)
{
  if (R == nullptr || KRE.empty() || bmisset(&KSched.Flags, kschedfEnforceFuturePolicy) == FALSE)
    return SUCCESS;
  __KREEraseRsv(KRE, R);
  return SUCCESS;
}

int KREFindRsv(const RsvEventList *L, const krsv_t *R, int *TC)
{
  if (L == nullptr || L->empty() || R == nullptr)
    return FAILURE;
  if (TC != nullptr)
    *TC = 0;
  for (const auto &E : *L) {
    if (KREGetRsv(E.second) == R) {
      if (TC != nullptr)
        *TC = E.second->TC;
      return SUCCESS;
    }
  }
  return FAILURE;
}

krsv_t *KREGetRsv(const kre_t *E)
{
  if (E == nullptr)
    return nullptr;
  if (E->HasCachedRsv == TRUE)
    return E->CachedRsv;
  krsv_t *R = nullptr;
  KRsvFind(E->RsvName, &R, kraNONE);
  return R;
}

int KRECacheRsv(kre_t *E)
{
  if (E == nullptr)
    return FAILURE;
  // A pointer cached before is given back first, so the counts stay true.
  KREClearRsvCache(E);
  krsv_t *R = nullptr;
  if (KRsvFind(E->RsvName, &R, kraNONE) == SUCCESS && R != nullptr) {
    E->CachedRsv = R;
    E->HasCachedRsv = TRUE;
    R->CacheRefCount++;
  }
  return SUCCESS;
}

int KRECacheRsvLike(kre_t *E, const kre_t *Like)
{
  if (E == nullptr || Like == nullptr || Like == E || strcmp(E->RsvName, Like->RsvName) != 0)
    return FAILURE;
  KREClearRsvCache(E);
  // A name that found nothing for Like finds nothing for E: E stays without a cache.
  if (Like->HasCachedRsv == TRUE && Like->CachedRsv != nullptr) {
    E->CachedRsv = Like->CachedRsv;
    E->HasCachedRsv = TRUE;
    E->CachedRsv->CacheRefCount++;
  }
  return SUCCESS;
}

int KREClearRsvCache(kre_t *E)
{
  if (E == nullptr)
    return FAILURE;
  if (E->HasCachedRsv == TRUE && E->CachedRsv != nullptr)
    E->CachedRsv->CacheRefCount--;
  E->HasCachedRsv = FALSE;
  E->CachedRsv = nullptr;
  return SUCCESS;
}

int KREListToArray(const RsvEventList *L, kre_t **Array, int *Size)
{
  if (Size != nullptr)
    *Size = 0;
  if (L == nullptr || L->empty() || Array == nullptr)
    return SUCCESS;
  // Sized to the list, so a node with more events than the usual capacity cannot overflow.
  const int Slots = std::max<int>(KRE_ARRAY_MIN, (int)L->size() + 1);
  if (KREAlloc(Array, Slots) == FAILURE)
    return FAILURE;
  int I = 0;
  for (const auto &E : *L)
    KRECopyEvent(&(*Array)[I++], E.second, TRUE);
  (*Array)[I] = kre_t{}; // the terminator
  if (Size != nullptr)
    *Size = Slots;
  return SUCCESS;
}

int KREAlloc(kre_t **Array, int Size)
{
  if (Array == nullptr || Size <= 0)
    return FAILURE;
  *Array = new kre_t[Size]; // value-initialised: empty events, no cache
  return SUCCESS;
}

void KREFree(kre_t **Array)
{
  if (Array == nullptr)
    return;
  delete[] *Array;
  *Array = nullptr;
}

int KRECopy(kre_t *Dst, const kre_t *Src, int Size, kbool_t CopyRes)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  for (int I = 0; I < Size; I++)
    KRECopyEvent(&Dst[I], &Src[I], CopyRes);
  return SUCCESS;
}

int KRECopyEvent(kre_t *Dst, const kre_t *Src, kbool_t CopyRes)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  Dst->Time = Src->Time;
  Dst->Type = Src->Type;
  Dst->TC = Src->TC;
  memcpy(Dst->RsvName, Src->RsvName, sizeof(Dst->RsvName));
  if (CopyRes == TRUE)
    Dst->BRes = Src->BRes;
  return SUCCESS;
}

kbool_t KNodeHasPartialUserRsv(const knode_t *N)
{
  if (N == nullptr || N->RE.empty())
    return FALSE;
  const int NodeProcs = N->CRes.Procs;
  for (const auto &E : N->RE) {
    const kre_t *Ev = E.second;
    if (Ev == nullptr || Ev->Type != kreStart)
      continue;
    const krsv_t *R = KREGetRsv(Ev);
    if (R == nullptr || R->Type != krtUser)
      continue;
    const int PerTask = R->DRes.Procs;
    if (PerTask != -1 && PerTask != NodeProcs && PerTask * Ev->TC != NodeProcs)
      return TRUE;
  }
  return FALSE;
}
