// The resource-manager table and the lookups and state changes that need only the table.
#include "KRM.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KUHash.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

KUVO_CONSTINIT krm_t KRM[KMAX_RM]{};

// A slot's condition is told by the first byte of its name.
static bool __KRMNeverUsed(const krm_t &R) { return R.Name[0] == '\0'; }
static bool __KRMReleased(const krm_t &R) { return R.Name[0] == '\1'; }

// The number of slots walks may visit: the configured table size, at most the array.
static int __KRMTableSize()
{
  int M = KSched.M[kxoRM];
  return (M <= 0 || M > KMAX_RM) ? KMAX_RM : M;
}

static int (*__KRMSlotRelease)(krm_t *R) = nullptr;

void KRMSetSlotRelease(int (*Release)(krm_t *R)) { __KRMSlotRelease = Release; }

void KRMTableReset()
{
  for (krm_t &R : KRM) {
    // Driver data lives in libraries above this one: their release comes first.
    if (__KRMSlotRelease != nullptr && R.Name[0] != '\0')
      __KRMSlotRelease(&R);
    for (char **Text : {&R.Env, &R.Description, &R.ExtHost, &R.SubmitCmd, &R.StartCmd,
                        &R.PTYString})
      KUFree(Text);
    if (R.OMap != nullptr) {
      for (int I = 0; I < KMAX_OMAPSIZE; I++) {
        KUFree(&R.OMap->SpecName[I]);
        KUFree(&R.OMap->TransName[I]);
      }
      delete R.OMap;
    }
    if (R.S3JobList.HashSize != 0)
      KUHTFree(&R.S3JobList, FALSE, nullptr);
    R = krm_t{};
  }
}

kbool_t KRMIsReal(const krm_t *R)
{
  if (R == nullptr)
    return FALSE;
  if (__KRMNeverUsed(*R) || __KRMReleased(*R))
    return FALSE;
  if (R->Type == krmtNONE)
    return FALSE;
  if (bmisset(&R->Flags, krmfTemplate))
    return FALSE;
  return TRUE;
}

int KRMCreate(const char *Name, krm_t *R)
{
  if (R == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  if (Name != nullptr && Name[0] != '\0')
    KUStrCpy(R->Name, Name, sizeof(R->Name));
  return SUCCESS;
}

int KRMFind(const char *Name, krm_t **RP)
{
  if (RP != nullptr)
    *RP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  const int Size = __KRMTableSize();
  for (int I = 0; I < Size; I++) {
    krm_t &R = KRM[I];
    if (__KRMNeverUsed(R))
      break;
    if (__KRMReleased(R) || R.Type == krmtNONE)
      continue;
    if (strcasecmp(R.Name, Name) != 0)
      continue;
    if (RP != nullptr)
      *RP = &R;
    return SUCCESS;
  }
  return FAILURE;
}

int KRMFindWithSuffix(const char *Name, const char *Suffix, krm_t **Plain, krm_t **Suffixed)
{
  if (Plain != nullptr)
    *Plain = nullptr;
  if (Suffixed != nullptr)
    *Suffixed = nullptr;
  if (Name == nullptr || Name[0] == '\0' || Suffix == nullptr)
    return FAILURE;
  const size_t Len = strlen(Name);
  krm_t *P = nullptr, *S = nullptr;
  const int Size = __KRMTableSize();
  for (int I = 0; I < Size && (P == nullptr || S == nullptr); I++) {
    krm_t &R = KRM[I];
    if (__KRMNeverUsed(R))
      break;
    if (__KRMReleased(R) || R.Type == krmtNONE || strncasecmp(R.Name, Name, Len) != 0)
      continue;
    // The first match of each, as two walks of KRMFind would find them.
    if (R.Name[Len] == '\0') {
      if (P == nullptr)
        P = &R;
      if (S == nullptr && Suffix[0] == '\0')
        S = &R;
    } else if (S == nullptr && strcasecmp(R.Name + Len, Suffix) == 0) {
      S = &R;
    }
  }
  if (Plain != nullptr)
    *Plain = P;
  if (Suffixed != nullptr)
    *Suffixed = S;
  return SUCCESS;
}

int KRMFindByPeer(const char *Peer, krm_t **RP, kbool_t ClientOnly)
{
  if (RP != nullptr)
    *RP = nullptr;
  if (Peer == nullptr)
    return FAILURE;
  if (strncasecmp(Peer, "peer:", 5) == 0)
    Peer += 5;
  if (Peer[0] == '\0')
    return FAILURE;

  // The inbound name is cut to 63 characters, as a record's name would be.
  char Inbound[KMAX_NAME];
  const std::string Full = std::string(Peer) + ".INBOUND";
  KUStrCpy(Inbound, Full.c_str(), sizeof(Inbound));

  const int Size = __KRMTableSize();
  for (int Pass = 0; Pass < 2; Pass++) {
    for (int I = 0; I < Size; I++) {
      krm_t &R = KRM[I];
      if (__KRMNeverUsed(R))
        break;
      if (KRMIsReal(&R) == FALSE)
        continue;
      if (ClientOnly == TRUE && !bmisset(&R.Flags, krmfClient))
        continue;
      const bool Hit = (Pass == 0) ? strcasecmp(R.Name, Inbound) == 0
                                   : strcasecmp(R.ClientName, Peer) == 0;
      if (!Hit)
        continue;
      if (RP != nullptr)
        *RP = &R;
      return SUCCESS;
    }
  }
  return FAILURE;
}

kbool_t KRMAnyDown()
{
  for (krm_t &R : KRM) {
    if (__KRMNeverUsed(R))
      break;
    if (KRMIsReal(&R) == TRUE && R.State == krmsDown)
      return TRUE;
  }
  return FALSE;
}

const krm_t *KRMNodeDataPending(const krm_t *Only)
{
  // The whole table: a configuration may leave slots empty before used ones.
  for (const krm_t &R : KRM) {
    if (Only != nullptr && &R != Only)
      continue;
    // The managers whose nodes the cluster query asks for.
    if (KRMIsReal(&R) == FALSE || strcasecmp(R.Name, "internal") == 0 ||
        bmisset(&R.Flags, krmfClient) || R.State == krmsDisabled ||
        bmisset(&R.RTypes, krmrtInfo))
      continue;
    if (R.NodeDataCurrent == FALSE)
      return &R;
  }
  return nullptr;
}

kbool_t KRMIgnoreNodeStateInfo(const krm_t *R)
{
  return (R != nullptr && bmisset(&R->RTypes, krmrtProvisioning)) ? TRUE : FALSE;
}

kbool_t KRMStateChangeIsAllowed(KRMStateEnum From, KRMStateEnum To)
{
  if (From == To || To <= krmsNONE || To >= krmsLAST || From < krmsNONE || From >= krmsLAST)
    return FALSE;
  // A configured manager is not disabled before it has run; corrupt and down do not turn
  // into each other (each needs a fresh contact first).
  if (From == krmsConfigured && To == krmsDisabled)
    return FALSE;
  if ((From == krmsCorrupt && To == krmsDown) || (From == krmsDown && To == krmsCorrupt))
    return FALSE;
  return TRUE;
}

int KRMSetState(krm_t *R, KRMStateEnum State)
{
  if (R == nullptr)
    return FAILURE;
  if (State == R->State || State == krmsNONE)
    return SUCCESS;
  if (KRMStateChangeIsAllowed(R->State, State) == FALSE)
    return SUCCESS;
  R->State = State;
  R->StateMTime = static_cast<unsigned long>(KSched.Time);
  return SUCCESS;
}
