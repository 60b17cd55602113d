// The reservation table and its lookups.
//
// Walks (rsv_iter with KRsvIterInit/KRsvTableIterate) are linked into their thread's open
// walks, and erasing an entry (KRsvTableErase, the only way KRsvDestroy and KRsvFreeTable
// erase) moves every walk standing on it to the next valid entry, so destroying any
// reservation during a walk, the next one included, is safe. A table that grows during a walk
// keeps the walk on live memory (it holds the entry's node and finds its place again by key,
// unless no entry came or went since its last step: then it steps from the table iterator it
// kept), but may hand back an entry twice or not at all. Lists gathered before acting hold
// names, never kept pointers.
//
// The log of records gone (KRsvTableNoteGone, KRsvTableGoneAmong) lets saved results that hold
// reservation pointers (the reservation sample's node memos, the reservation cache of node
// events) tell whether one of theirs left the table since.
#include "KRsvTable.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KRsv.h"
#include "KUBitmap.h"
#include "KUWalks.h"

// The text after the first dot of Name, or null when it has none.
static const char *__KRsvTAfterDot(const char *Name)
{
  const char *D = strchr(Name, '.');
  return (D != nullptr) ? D + 1 : nullptr;
}

static bool __KRsvTSet(const char *S)
{
  return S != nullptr && S[0] != '\0';
}

static bool __KRsvTMatches(const krsv_t *R, const char *ID, KRsvAttrEnum Attr)
{
  switch (Attr) {
  case kraUIndex: {
    if (R->Type == krtJob || bmisset(&R->Flags, krfStanding) == TRUE)
      return false;
    const char *Index = __KRsvTAfterDot(R->Name);
    return Index != nullptr && strcmp(Index, ID) == 0;
  }
  case kraRsvGroup:
    return __KRsvTSet(R->RsvGroup) && strcmp(R->RsvGroup, ID) == 0;
  case kraGlobalID:
    if (__KRsvTSet(R->SystemRID) && strcmp(R->SystemRID, ID) == 0)
      return true;
    [[fallthrough]];
  default:
    return strcmp(R->Name, ID) == 0 || (__KRsvTSet(R->Label) && strcmp(R->Label, ID) == 0);
  }
}

// Moved by every change of the table's entries (main thread, like the table).
static unsigned long __KRsvTableGen = 0;

unsigned long KRsvTableGeneration()
{
  return __KRsvTableGen;
}

// The records gone, in order, from position __KRsvGoneBase on. The log is dropped when it
// grows long or the table is emptied: a position below the base then reads as all gone.
static std::vector<const krsv_t *> __KRsvGone;
static unsigned long __KRsvGoneBase = 0;
#define __KRSV_GONE_MAX 65536

unsigned long KRsvTableGonePos()
{
  return __KRsvGoneBase + __KRsvGone.size();
}

void KRsvTableNoteGone(const krsv_t *R)
{
  if (R == nullptr)
    return;
  if (__KRsvGone.size() >= __KRSV_GONE_MAX) {
    __KRsvGoneBase += __KRsvGone.size();
    __KRsvGone.clear();
  }
  __KRsvGone.push_back(R);
}

// Every name may find another record from here on.
static void __KRsvGoneAll()
{
  __KRsvGoneBase += __KRsvGone.size() + 1;
  __KRsvGone.clear();
}

bool KRsvTableGoneAmong(unsigned long From, const std::vector<const krsv_t *> &Sorted)
{
  if (From < __KRsvGoneBase || From > KRsvTableGonePos())
    return true;
  for (size_t I = From - __KRsvGoneBase; I < __KRsvGone.size(); I++)
    if (std::binary_search(Sorted.begin(), Sorted.end(), __KRsvGone[I]))
      return true;
  return false;
}

bool KRsvTableGoneSince(unsigned long From, std::vector<const krsv_t *> *Out)
{
  if (From < __KRsvGoneBase || From > KRsvTableGonePos())
    return false;
  for (size_t I = From - __KRsvGoneBase; I < __KRsvGone.size(); I++)
    Out->push_back(__KRsvGone[I]);
  return true;
}

kbool_t KRsvTableInsert(const char *Name, krsv_t *R)
{
  if (Name == nullptr || Name[0] == '\0' || R == nullptr)
    return FALSE;
  if (KRsvHT.emplace(Name, R).second) // an existing entry is kept
    __KRsvTableGen++;
  return TRUE;
}

int KRsvTableFind(const char *Name, krsv_t **RP)
{
  if (RP != nullptr)
    *RP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  auto It = KRsvHT.find(std::string_view(Name));
  if (It == KRsvHT.end())
    return FAILURE;
  if (RP != nullptr)
    *RP = It->second;
  return SUCCESS;
}

// -- walks: Pos is the table entry (value_type) to hand back next; an entry's node stays
// where it is when the table grows, and its place in the chain is found again by its key.

// The head of this thread's open walks (KUWalks.h).
static thread_local rsv_iter *__KRsvWalks = nullptr;

rsv_iter::rsv_iter()
{
  KUWalkLink(__KRsvWalks, this);
}

rsv_iter::rsv_iter(const rsv_iter &Src)
    : Pos(Src.Pos), PosIt(Src.PosIt), PosOf(Src.PosOf), Gen(Src.Gen), Size(Src.Size)
{
  KUWalkLink(__KRsvWalks, this);
}

rsv_iter &rsv_iter::operator=(const rsv_iter &Src)
{
  Pos = Src.Pos;
  PosIt = Src.PosIt;
  PosOf = Src.PosOf;
  Gen = Src.Gen;
  Size = Src.Size;
  return *this;
}

rsv_iter::~rsv_iter()
{
  KUWalkUnlink(__KRsvWalks, this);
}

// It itself when its record is valid, else the next entry whose record is; null at the end.
static void *__KRsvValidFrom(RsvTable::iterator It)
{
  while (It != KRsvHT.end() && KRsvIsValid(It->second) == FALSE)
    ++It;
  return (It == KRsvHT.end()) ? nullptr : static_cast<void *>(&*It);
}

void KRsvTableErase(RsvTable::iterator It)
{
  if (It == KRsvHT.end())
    return;
  KUWalkMove(__KRsvWalks, &*It, __KRsvValidFrom(std::next(It)));
  KRsvTableNoteGone(It->second);
  KRsvHT.erase(It);
  __KRsvTableGen++;
}

// Ends every open walk of this thread (the table is emptied).
static void __KRsvWalksEnd()
{
  for (rsv_iter *W = __KRsvWalks; W != nullptr; W = W->WNext)
    W->Pos = nullptr;
}

// Sets Iter to stand on It (the end: null), noting It for the next step.
static void __KRsvIterSet(rsv_iter *Iter, RsvTable::iterator It)
{
  Iter->Pos = (It == KRsvHT.end()) ? nullptr : static_cast<void *>(&*It);
  Iter->PosIt = It;
  Iter->PosOf = Iter->Pos;
  Iter->Gen = __KRsvTableGen;
  Iter->Size = KRsvHT.size();
}

int KRsvIterInit(rsv_iter *Iter)
{
  if (Iter == nullptr)
    return FAILURE;
  __KRsvIterSet(Iter, KRsvHT.begin());
  return SUCCESS;
}

// The first entry from It on whose record is valid; the end when there is none.
static RsvTable::iterator __KRsvValidIt(RsvTable::iterator It)
{
  while (It != KRsvHT.end() && KRsvIsValid(It->second) == FALSE)
    ++It;
  return It;
}

int KRsvTableIterate(rsv_iter *Iter, krsv_t **RP)
{
  if (RP == nullptr || Iter == nullptr)
    return FAILURE;
  *RP = nullptr;
  if (KRsvHT.empty() || Iter->Pos == nullptr)
    return FAILURE;
  // The iterator noted with Pos stands on it while no entry came or went since (the
  // generation and the size); otherwise one probe finds the entry's place in the chain again.
  const bool Held = (Iter->PosOf == Iter->Pos && Iter->Gen == __KRsvTableGen &&
                     Iter->Size == KRsvHT.size());
  auto It = Held ? Iter->PosIt : KRsvHT.find(static_cast<RsvTable::value_type *>(Iter->Pos)->first);
  if (It == KRsvHT.end() || KRsvIsValid(It->second) == FALSE) {
    It = (It == KRsvHT.end()) ? It : __KRsvValidIt(It);
    if (It == KRsvHT.end()) {
      __KRsvIterSet(Iter, It);
      return FAILURE;
    }
  }
  *RP = It->second;
  // Move on now, so that destroying the record just handed out leaves the walk elsewhere.
  __KRsvIterSet(Iter, __KRsvValidIt(std::next(It)));
  return SUCCESS;
}

int KRsvFind(const char *ID, krsv_t **RP, KRsvAttrEnum Attr)
{
  if (RP != nullptr)
    *RP = nullptr;
  if (ID == nullptr || ID[0] == '\0' || static_cast<signed char>(ID[0]) <= 1)
    return FAILURE;
  if (Attr == kraNONE)
    return KRsvTableFind(ID, RP);
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (R != nullptr && __KRsvTMatches(R, ID, Attr)) {
      if (RP != nullptr)
        *RP = R;
      return SUCCESS;
    }
  }
  return FAILURE;
}

kbool_t KRsvIsReqRID(const char *RName, const char *RGroup, const char *ReqRID)
{
  if (!__KRsvTSet(RName) || !__KRsvTSet(ReqRID)) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FALSE;
  }
  if (__KRsvTSet(RGroup) && strcmp(RGroup, ReqRID) == 0) {
    KLOG(7, fSTRUCT, klTRACE3, "inclusive ('RequestedReservationID' rsv group)\n");
    return TRUE;
  }
  if (strcmp(RName, ReqRID) == 0) {
    KLOG(7, fSTRUCT, klTRACE3, "inclusive ('RequestedReservationID' rsv id)\n");
    return TRUE;
  }
  KLOG(7, fSTRUCT, klTRACE3, "exclusive (not 'RequestedReservationID' reservation)\n");
  return FALSE;
}

int KRsvFreeTable()
{
  while (!KRsvHT.empty()) {
    auto First = KRsvHT.begin();
    krsv_t *R = First->second;
    if (KRsvIsValid(R) == TRUE && First->first == R->Name) {
      KRsvDestroy(&R, TRUE); // erases the entry
      continue;
    }
    // A missing or released record: no release erases this entry, so it goes by itself and
    // the loop still ends. A record filed under another name erases its entry as it goes.
    std::string Key = First->first;
    if (KRsvIsValid(R) == TRUE)
      KRsvDestroy(&R, TRUE);
    KRsvTableErase(KRsvHT.find(Key));
  }
  __KRsvWalksEnd();
  KRsvHT.clear();
  __KRsvTableGen++;
  __KRsvGoneAll();
  return SUCCESS;
}

int KRsvTableDumpToLog()
{
  if (bmisset(&KSched.Flags, kschedfRsvTableLogDump) == FALSE)
    return SUCCESS;
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS) {
    if (R == nullptr)
      continue;
    KLOGEVENT(KWM_RESERVATION_NAME_AND_GROUP, R->Name, (R->RsvGroup != nullptr) ? R->RsvGroup : "",
              KLogExtra(static_cast<const krsv_t *>(R)));
  }
  return SUCCESS;
}
