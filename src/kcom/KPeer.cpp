// The peer table: finding, adding and copying peer-service records.
#include "KPeer.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

#include "KLog.h"
#include "KCfgPrivate.h"
#include "KOS.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

kpsi_t KPeer[KMAX_PEER];

static const char *__KPeerPrefix = "PEER:";
#define KPEER_PREFIX_LEN 5

// Serialises writers of new entries (main thread and listener).
static std::mutex __KPeerAddMutex;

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

    if (E->IsBogus == TRUE) {
      KLOG(7, fSTRUCT, klTRACE3, "peer '%s' is marked bogus\n", E->Name);
      return FAILURE;
    }
    *P = E;
    return SUCCESS;
  }

  if (!IsPeerSearch)
    return FAILURE;

  kpsi_t *Loaded = nullptr;
  if (KOLoadPvtConfig(nullptr, kxoRM, Wanted, &Loaded, nullptr, nullptr) == SUCCESS &&
      Loaded != nullptr) {
    *P = Loaded;
    return SUCCESS;
  }
  return FAILURE;
}

// The slot for Name: an entry named exactly Name (*Existing TRUE), else the first free one.
// Null when the table is full. Under __KPeerAddMutex.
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

int KPeerAdd(const char *Name, kpsi_t **P)
{
  if (P != nullptr)
    *P = nullptr;
  if (Name == nullptr || P == nullptr || Name[0] == '\0')
    return FAILURE;

  std::lock_guard<std::mutex> Lock(__KPeerAddMutex);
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

  std::lock_guard<std::mutex> Lock(__KPeerAddMutex);
  bool Existing = false;
  kpsi_t *E = __KPeerSlot(Name, &Existing);
  if (E == nullptr) {
    KLOG(3, fSTRUCT, klTRACE1, "peer table full - cannot add '%s'\n", Name);
    return FAILURE;
  }

  char Kept[KMAX_NAME];
  KUStrCpy(Kept, Existing ? E->Name : Name, sizeof(Kept));
  if (Existing) {
    *E = *Src;
    KUStrCpy(E->Name, Kept, sizeof(E->Name));
  } else {
    // The free entry is filled while its name is still empty, then the name publishes it.
    kpsi_t Copy = *Src;
    Copy.Name[0] = '\0';
    *E = Copy;
    __KPeerPublishName(E, Kept);
  }
  *P = E;
  return SUCCESS;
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

void KPeerReset()
{
  std::lock_guard<std::mutex> Lock(__KPeerAddMutex);
  for (kpsi_t &E : KPeer)
    E = kpsi_t{};
}
