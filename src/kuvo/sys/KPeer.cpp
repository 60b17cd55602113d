// The peer table: finding, adding and copying peer-service records.
#include "KPeer.h"
#include "KUFork.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <strings.h>

#include "KCfgPrivate.h"
#include "KLog.h"
#include "KOS.h"
#include "KPeerDir.h"
#include "KSysAction.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

KUVO_CONSTINIT kpsi_t KPeer[KMAX_PEER]{};

static const char *__KPeerPrefix = "PEER:";
#define KPEER_PREFIX_LEN 5

// Writers of the table (new entries, and changes to an entry's fields made through
// KPeerUpdate) hold it exclusively; the lookups of other threads hold it shared.
static std::shared_mutex __KPeerLock;

// The first byte of an entry's name is its publication flag: readers load it with acquire,
// the writer stores it last with release, after everything else of the entry.
static char __KPeerNameStart(const kpsi_t *P)
{
  return std::atomic_ref<char>(const_cast<char &>(P->Name[0])).load(std::memory_order_acquire);
}

// Writes Name into the unpublished entry P (first byte last, see __KPeerNameStart).
static void __KPeerPublishName(kpsi_t *P, const char *Name)
{
  char Tmp[KMAX_NAME];
  KUStrCpy(Tmp, Name, sizeof(Tmp));
  memcpy(P->Name + 1, Tmp + 1, sizeof(Tmp) - 1);
  std::atomic_ref<char>(P->Name[0]).store(Tmp[0], std::memory_order_release);
}

// The address Name resolves to, ignoring case, equals the entry's IPAddr.
static bool __KPeerAddrMatches(const char *Name, const kpsi_t *P)
{
  if (P->IPAddr[0] == '\0')
    return false;
  char *Addr = nullptr;
  if (KUGetIPAddr(Name, &Addr) == FAILURE || Addr == nullptr)
    return false;
  bool Same = (strcasecmp(Addr, P->IPAddr) == 0);
  KUFree(&Addr);
  return Same;
}

// The first published entry that matches Wanted, or null; *Bogus tells that it was marked
// bogus. Under __KPeerLock (shared at least).
static kpsi_t *__KPeerScan(const char *Wanted, bool PlainSearch, bool ByHost, kbool_t AllowRM,
                           bool *Bogus)
{
  *Bogus = false;
  for (int Index = 0; Index < KMAX_PEER; Index++) {
    kpsi_t *E = &KPeer[Index];
    if (__KPeerNameStart(E) == '\0')
      break;

    if (PlainSearch && E->Type != kpstNONE && !(E->Type == kpstNM && AllowRM == TRUE))
      continue;

    bool Match;
    if (ByHost) {
      if (E->HostName[0] == '\0')
        continue;
      Match = (strcasecmp(E->HostName, Wanted) == 0) || __KPeerAddrMatches(Wanted, E);
    } else {
      Match = (strcasecmp(E->Name, Wanted) == 0);
    }
    if (!Match)
      continue;
    *Bogus = (E->IsBogus == TRUE);
    return E;
  }
  return nullptr;
}

// The slot for Name: an entry named exactly Name (*Existing TRUE), else the first free one.
// Null when the table is full. Under __KPeerLock, exclusive.
static kpsi_t *__KPeerSlot(const char *Name, bool *Existing)
{
  char Cut[KMAX_NAME];
  KUStrCpy(Cut, Name, sizeof(Cut));
  for (int Index = 0; Index < KMAX_PEER; Index++) {
    kpsi_t *E = &KPeer[Index];
    if (E->Name[0] == '\0') {
      *Existing = false;
      return E;
    }
    if (strcmp(E->Name, Cut) == 0) {
      *Existing = true;
      return E;
    }
  }
  return nullptr;
}

// Publishes Src as a new entry named Name in the free slot E (under __KPeerLock, exclusive):
// the entry is complete before its name makes it visible.
static void __KPeerPublish(kpsi_t *E, const char *Name, const kpsi_t *Src)
{
  kpsi_t Copy = *Src;
  Copy.Name[0] = '\0';
  *E = Copy;
  __KPeerPublishName(E, Name);
}

// A peer of the private configuration that the table does not hold yet, added as a new
// entry. Only the entry is written: the lookup may run on the listener thread, so it
// changes no scheduler value and no administrator list.
static kpsi_t *__KPeerLoadOnDemand(const char *Wanted)
{
  kpsi_t Loaded{};
  std::string Index = std::string("RM:") + Wanted;
  if (KOLoadPvtPeer(Index.c_str(), &Loaded) == FAILURE || Loaded.Name[0] == '\0')
    return nullptr;

  std::unique_lock<std::shared_mutex> Lock(__KPeerLock);
  bool Bogus = false;
  kpsi_t *E = __KPeerScan(Loaded.Name, false, false, FALSE, &Bogus);
  if (E != nullptr)
    return Bogus ? nullptr : E; // another thread added it meanwhile
  bool Existing = false;
  E = __KPeerSlot(Loaded.Name, &Existing);
  if (E == nullptr || Existing)
    return nullptr;
  __KPeerPublish(E, Loaded.Name, &Loaded);
  return E;
}

int KPeerFind(const char *Name, kbool_t AllowRM, kpsi_t **P, kbool_t FindByHost)
{
  if (P != nullptr)
    *P = nullptr;
  if (Name == nullptr || P == nullptr)
    return FAILURE;

  bool IsPeerSearch = (strncasecmp(Name, __KPeerPrefix, KPEER_PREFIX_LEN) == 0);
  char Wanted[KMAX_NAME];
  KUStrCpy(Wanted, IsPeerSearch ? Name + KPEER_PREFIX_LEN : Name, sizeof(Wanted));
  bool PlainSearch = !IsPeerSearch && FindByHost != TRUE;
  bool ByHost = IsPeerSearch && FindByHost == TRUE;

  kpsi_t *E;
  bool Bogus = false;
  {
    std::shared_lock<std::shared_mutex> Lock(__KPeerLock);
    E = __KPeerScan(Wanted, PlainSearch, ByHost, AllowRM, &Bogus);
  }
  if (E != nullptr) {
    if (Bogus) {
      KLOG(7, fSTRUCT, klTRACE3, "peer '%s' is marked bogus\n", E->Name);
      return FAILURE;
    }
    *P = E;
    return SUCCESS;
  }

  if (!IsPeerSearch)
    return FAILURE;
  *P = __KPeerLoadOnDemand(Wanted);
  return (*P != nullptr) ? SUCCESS : FAILURE;
}

int KPeerFindKey(const char *Name, kbool_t ByHost, kpsi_t **P, char *Key, int KeySize,
                 KChecksumAlgoEnum *Algo)
{
  if (P != nullptr)
    *P = nullptr;
  if (Key != nullptr && KeySize > 0)
    Key[0] = '\0';
  if (Name == nullptr || Name[0] == '\0' || P == nullptr || Key == nullptr || KeySize <= 0 ||
      Algo == nullptr)
    return FAILURE;

  std::string Search = std::string(__KPeerPrefix) + Name;
  kpsi_t *E = nullptr;
  if (KPeerFind(Search.c_str(), FALSE, &E, ByHost) == FAILURE || E == nullptr)
    return FAILURE;

  // The key and algorithm are copied under the lock: the main thread may change them.
  std::shared_lock<std::shared_mutex> Lock(__KPeerLock);
  if (E->CSKey.empty() || E->CSKey.size() >= static_cast<size_t>(KeySize))
    return FAILURE;
  memcpy(Key, E->CSKey.c_str(), E->CSKey.size() + 1);
  *Algo = E->CSAlgo;
  *P = E;
  return SUCCESS;
}

int KPeerAdd(const char *Name, kpsi_t **P)
{
  if (P != nullptr)
    *P = nullptr;
  if (Name == nullptr || P == nullptr || Name[0] == '\0')
    return FAILURE;

  std::unique_lock<std::shared_mutex> Lock(__KPeerLock);
  bool Existing = false;
  kpsi_t *E = __KPeerSlot(Name, &Existing);
  if (E == nullptr) {
    KLOG(3, fSTRUCT, klTRACE1, "peer table full - cannot add '%s'\n", Name);
    return FAILURE;
  }
  if (!Existing) {
    *E = kpsi_t{};
    __KPeerPublishName(E, Name);
  }
  *P = E;
  return SUCCESS;
}

int KPeerAddCopy(const char *Name, const kpsi_t *Src, kpsi_t **P)
{
  if (P != nullptr)
    *P = nullptr;
  if (Name == nullptr || Src == nullptr || P == nullptr || Name[0] == '\0')
    return FAILURE;

  std::unique_lock<std::shared_mutex> Lock(__KPeerLock);
  // A name the table already holds, in any case, belongs to that entry: its host and key
  // are never replaced by another peer's.
  bool Bogus = false;
  if (__KPeerScan(Name, false, false, FALSE, &Bogus) != nullptr) {
    KLOG(3, fSTRUCT, klTRACE1, "peer '%s' exists - not replaced by a copy\n", Name);
    return FAILURE;
  }
  bool Existing = false;
  kpsi_t *E = __KPeerSlot(Name, &Existing);
  if (E == nullptr || Existing) {
    KLOG(3, fSTRUCT, klTRACE1, "peer table full - cannot add '%s'\n", Name);
    return FAILURE;
  }
  __KPeerPublish(E, Name, Src);
  *P = E;
  return SUCCESS;
}

int KPeerUpdate(kpsi_t *P, void (*Fill)(kpsi_t *, void *), void *Ctx)
{
  if (P == nullptr || Fill == nullptr)
    return FAILURE;
  std::unique_lock<std::shared_mutex> Lock(__KPeerLock);
  Fill(P, Ctx);
  return SUCCESS;
}

kpsi_t *KPeerOfRM(const krm_t *R)
{
  if (R == nullptr)
    return nullptr;
  std::shared_lock<std::shared_mutex> Lock(__KPeerLock);
  for (kpsi_t &P : KPeer) {
    if (__KPeerNameStart(&P) == '\0')
      break;
    if (P.R == R && P.IsBogus != TRUE)
      return &P;
  }
  return nullptr;
}

int KPeerDup(kpsi_t **Dst, const kpsi_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  if (*Dst == nullptr) {
    *Dst = new (std::nothrow) kpsi_t{};
    if (*Dst == nullptr)
      return FAILURE;
  }
  // The texts are values of the record: the copy gets its own.
  if (*Dst != Src)
    **Dst = *Src;
  return SUCCESS;
}

int KPeerFree(kpsi_t *P)
{
  if (P == nullptr)
    return FAILURE;
  P->HostName[0] = '\0';
  P->BackupHost[0] = '\0';
  P->IPAddr[0] = '\0';
  P->CSKey.clear();
  P->RID.clear();
  P->Version[0] = '\0';
  return SUCCESS;
}

void KPeerRegister()
{
  static const kpeerdir_t Dir = {KPeerFindKey, KPeerAdd, KPeerUpdate, KSysRegEvent};
  KPeerDirSet(&Dir);
}

void KPeerReset()
{
  {
    std::unique_lock<std::shared_mutex> Lock(__KPeerLock);
    for (kpsi_t &E : KPeer)
      E = kpsi_t{};
  }
  KPeerRegister();
}

void KPeerForkPrepare()
{
  __KPeerLock.lock();
}

void KPeerForkParent()
{
  __KPeerLock.unlock();
}

void KPeerForkChild()
{
  KUForkForgetHeldLock(&__KPeerLock);
  new (&__KPeerLock) std::shared_mutex();
}
