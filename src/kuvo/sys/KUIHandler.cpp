// The handler table of the client commands and the dispatch into it.
#include "KUIHandler.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KLog.h"
#include "KSchedLock.h"
#include "KSysRequest.h"
#include "KUBitmap.h"
#include "KUISRequest.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KSysAuth.h"

const char *KClientCmd[] = {
  "[NONE]",
  "kbal",
  "kdiag",
  "kjobctl",
  "knodectl",
  "kvcctl",
  "kvmctl",
  "krsvctl",
  "kschedctl",
  "kshow",
  "kstat",
  "ksub",
  "kcredctl",
  "krmctl",
  "showstatsthreadsafe",
  "keventthreadsafe",
  "kshowthreadsafe",
  "kjobdiagnosethreadsafe",
  "knodectlthreadsafe",
  "krsvdiagnosethreadsafe",
  "ktrigdiagnosethreadsafe",
  "kvcctlthreadsafe",
  "kvmctlthreadsafe",
  "kjobsubmitthreadsafe",
  "", // kccJobCancelThreadSafe: reached only through the client thread pool
  "kpeerresourcesquery",
  "checkjob",
  "checknode",
  "showres",
  "showstate",
  nullptr,
};

KUIRequestFunc KCRequestF[kccLAST] = {};

static bool __KUIValidCmd(long CIndex)
{
  return CIndex > kccNONE && CIndex < kccLAST;
}

// The name part of a requestor: the text after "PEER:" for a peer, else the text before the
// first ":". Empty when there is none.
static void __KUIRequestorName(const char *Auth, char *Name, bool *IsPeer)
{
  char Copy[KMAX_NAME];
  KUStrCpy(Copy, Auth, sizeof(Copy));
  *IsPeer = (strncasecmp(Copy, "PEER:", 5) == 0);
  const char *Start = *IsPeer ? Copy + 5 : Copy;
  KUStrCpy(Name, Start, KMAX_NAME);
  if (!*IsPeer) {
    char *Colon = strchr(Name, ':');
    if (Colon != nullptr)
      *Colon = '\0';
  }
}

// TRUE when the list of administrator level L holds an entry of the requestor's kind that
// names it: "PEER:" entries stand for peers only, plain entries for users only, "ALL" for
// everyone.
static bool __KUILevelHolds(int L, const char *Name, bool IsPeer)
{
  std::shared_lock<std::shared_mutex> Lock(KSchedAdminLock());
  const kadmin_t &A = KSched.Admin[L];
  for (int U = 0; U < KMAX_ADMINUSERS && A.UName[U][0] != '\0'; U++) {
    const char *Entry = A.UName[U];
    if (strcasecmp(Entry, "ALL") == 0)
      return true;
    bool EntryIsPeer = (strncasecmp(Entry, "PEER:", 5) == 0);
    if (EntryIsPeer != IsPeer)
      continue;
    if (strcasecmp(EntryIsPeer ? Entry + 5 : Entry, Name) == 0)
      return true;
  }
  return false;
}

// Sets level 5, then kcalGranted / kcalOwner for each level in Bits whose access byte for
// Service is 1 / 2.
static void __KUIGrants(KSvcEnum Service, kbitmap_t *Bits)
{
  bmset(Bits, kcalAdmin5);
  if (Service <= kcsNONE || Service >= kcsLAST)
    return;
  for (int L = kcalAdmin1; L <= kcalAdmin5; L++) {
    if (!bmisset(Bits, L))
      continue;
    if (KUI[Service].AdminAccess[L] == 1)
      bmset(Bits, kcalGranted);
    else if (KUI[Service].AdminAccess[L] == 2)
      bmset(Bits, kcalOwner);
  }
}

// The reply of a refused request: status 424 and the text Msg.
static void __KUIRefuse(ksocket_t *S, const char *Msg)
{
  if (S == nullptr)
    return;
  if (S->WireProtocol == kwpS32 || S->WireProtocol == kwpXML)
    KUISSetStatus(S, ksfESecServerAuth, Msg);
  if (S->WireProtocol != kwpS32)
    KUISAddData(S, Msg);
  S->StatusCode = ksfESecServerAuth;
}

// Keyword services of the library above this one (KUISetService), by service row.
static KUIServiceFunc __KUIProvidedSvc[kcsLAST]{};

static void __KUIInstallServices()
{
  for (int I = 1; I < kcsLAST; I++)
    if (__KUIProvidedSvc[I] != nullptr)
      KUI[I].Func = __KUIProvidedSvc[I];
}

void KUISetService(long SIndex, KUIServiceFunc F)
{
  if (SIndex <= 0 || SIndex >= kcsLAST)
    return;
  __KUIProvidedSvc[SIndex] = F;
  if (F != nullptr)
    KUI[SIndex].Func = F;
}

int KUIInitialize()
{
  for (KSvcEnum Retired : {kcsShowState, kcsShowQueue, kcsStatShow, kcsRsvCreate, kcsRsvDestroy,
                           kcsDiagnose, kcsShowConfig, kcsJobStart, kcsCancelJob, kcsConfigure})
    KUI[Retired].Func = nullptr;
  KUI[kcsRsvShow].Func = KUIRsvShow;
  KUI[kcsCheckJob].Func = KUIJobShow;
  KUI[kcsCheckNode].Func = KUINodeShow;
  KUI[kcsShowResAvail].Func = nullptr;
  __KUIInstallServices();
  return KUIInitKUIFuncHandlers();
}

// Handlers of the job and object commands, which live in a library above this one; it
// registers them once at start-up (KUISetHandler) and every fill of the table installs them.
static KUIRequestFunc __KUIProvided[kccLAST]{};

void KUISetHandler(long CIndex, KUIRequestFunc F)
{
  if (!__KUIValidCmd(CIndex))
    return;
  __KUIProvided[CIndex] = F;
  if (F != nullptr)
    KCRequestF[CIndex] = F;
}

static void __KUIInstallProvided()
{
  for (int C = 1; C < kccLAST; C++)
    if (__KUIProvided[C] != nullptr)
      KCRequestF[C] = __KUIProvided[C];
}

int KUIInitKUIFuncHandlers()
{
  __KUIInstallProvided();
  return SUCCESS;
}

kbool_t KCheckKCRequestFunction(long CIndex)
{
  return (__KUIValidCmd(CIndex) && KCRequestF[CIndex] != nullptr) ? TRUE : FALSE;
}

int KDispatchKCRequestFunction(long CIndex, ksocket_t *S, kbitmap_t *AFlags, const char *Auth)
{
  if (KCheckKCRequestFunction(CIndex) == FALSE)
    return FAILURE;

  // The service-level check holds on every road into a handler, the client thread pool's
  // included: a requestor without access to the command's service never reaches it.
  // A peer's name counts only when the peer's own key checked the request.
  if (Auth != nullptr && strncasecmp(Auth, "PEER:", 5) == 0 &&
      KUIRequestorIsAuthentic(S, Auth) == FALSE) {
    KLOG(1, fUI, klWARNING, "request '%s' refused - peer '%s' is not authenticated\n",
         KClientCmd[CIndex], Auth);
    __KUIRefuse(S, "ERROR:    cannot authenticate client\n");
    return FAILURE;
  }

  // The bits are computed here from the requestor, so no caller can let a request through
  // with bits it made up or computed under other rules.
  KSvcEnum Service = kcsNONE;
  KCCToKCS(CIndex, &Service);
  kbitmap_t Own;
  if (Service != kcsNONE)
    KUIRequestAccess(S, Auth, Service, &Own);
  if (KUIServiceAllowed(Service, &Own) == FALSE) {
    char Msg[KMAX_LINE];
    KUINotAuthorizedText(Auth, KUI[Service].SName, Msg, sizeof(Msg));
    KLOG(3, fUI, klINFO, "request '%s' refused - requestor '%s' has no access\n",
         KClientCmd[CIndex], (Auth != nullptr) ? Auth : "");
    __KUIRefuse(S, Msg);
    return FAILURE;
  }
  return KCRequestF[CIndex](S, AFlags, Auth);
}

KClientCmdEnum KUIClientCmdFromName(const char *Cmd)
{
  if (Cmd == nullptr)
    return kccNONE;
  for (int I = 1; I < kccLAST && KClientCmd[I] != nullptr; I++) {
    size_t Len = strlen(KClientCmd[I]);
    if (Len > 0 && strncasecmp(Cmd, KClientCmd[I], Len) == 0)
      return static_cast<KClientCmdEnum>(I);
  }
  return kccNONE;
}

KUIRequestFunc KUIRegisterKCRequestFunction(long CIndex, KUIRequestFunc F)
{
  if (!__KUIValidCmd(CIndex))
    return nullptr;
  KUIRequestFunc Old = KCRequestF[CIndex];
  KCRequestF[CIndex] = F;
  return Old;
}

int KUIGetAccess(const char *Auth, KSvcEnum Service, kbitmap_t *AFlags)
{
  kbitmap_t Bits;
  if (AFlags != nullptr)
    bmclear(AFlags);
  if (Auth == nullptr || Auth[0] == '\0')
    return FAILURE;
  if (KSysGetAuth(Auth, Service, &Bits) == FAILURE)
    return FAILURE;

  char Name[KMAX_NAME];
  bool IsPeer = false;
  __KUIRequestorName(Auth, Name, &IsPeer);
  if (Name[0] == '\0')
    return FAILURE;

  kbitmap_t Out;
  for (int L = kcalAdmin1; L <= kcalAdmin4; L++) {
    if (bmisset(&Bits, L) && __KUILevelHolds(L, Name, IsPeer))
      bmset(&Out, L);
  }
  __KUIGrants(Service, &Out);
  if (AFlags != nullptr)
    bmcopy(AFlags, &Out);
  return SUCCESS;
}

int KUIRequestAccess(const ksocket_t *S, const char *Auth, KSvcEnum Service, kbitmap_t *AFlags)
{
  kbitmap_t Bits;
  if (AFlags != nullptr)
    bmclear(AFlags);
  if (KUIGetAccess(Auth, Service, &Bits) == FAILURE)
    return FAILURE;

  if (S != nullptr && S->RID != nullptr && S->RID[0] != '\0') {
    char Name[KMAX_NAME], RName[KMAX_NAME];
    bool IsPeer = false, RIsPeer = false;
    __KUIRequestorName(Auth, Name, &IsPeer);
    __KUIRequestorName(S->RID, RName, &RIsPeer);
    if (IsPeer != RIsPeer || strcasecmp(Name, RName) != 0) {
      // Acting for someone else never lifts a request above the authenticated requestor's
      // own highest level.
      kbitmap_t Own;
      KUIGetAccess(S->RID, kcsNONE, &Own);
      int Best = kcalAdmin5;
      for (int L = kcalAdmin1; L <= kcalAdmin4; L++) {
        if (bmisset(&Own, L)) {
          Best = L;
          break;
        }
      }
      kbitmap_t Capped;
      for (int L = Best; L <= kcalAdmin4; L++) {
        if (bmisset(&Bits, L))
          bmset(&Capped, L);
      }
      __KUIGrants(Service, &Capped);
      Bits = Capped;
    }
  }
  if (AFlags != nullptr)
    bmcopy(AFlags, &Bits);
  return SUCCESS;
}

kbool_t KUIRequestorIsAuthentic(const ksocket_t *S, const char *Auth)
{
  if (S == nullptr || Auth == nullptr || Auth[0] == '\0')
    return FALSE;
  char Name[KMAX_NAME];
  bool IsPeer = false;
  __KUIRequestorName(Auth, Name, &IsPeer);
  if (Name[0] == '\0')
    return FALSE;
  if (IsPeer) {
    const kpsi_t *P = static_cast<const kpsi_t *>(S->P);
    return (P != nullptr && strcasecmp(P->Name, Name) == 0) ? TRUE : FALSE;
  }
  if (S->RID == nullptr || S->RID[0] == '\0')
    return FALSE;
  char RName[KMAX_NAME];
  bool RIsPeer = false;
  __KUIRequestorName(S->RID, RName, &RIsPeer);
  return (!RIsPeer && strcmp(RName, Name) == 0) ? TRUE : FALSE;
}

kbool_t KUIServiceAllowed(KSvcEnum Service, const kbitmap_t *AFlags)
{
  if (Service == kcsNONE)
    return TRUE;
  if (AFlags == nullptr)
    return FALSE;
  return (bmisset(AFlags, kcalOwner) || bmisset(AFlags, kcalGranted)) ? TRUE : FALSE;
}

void KUINotAuthorizedText(const char *Auth, const char *SName, char *Buf, int BufSize)
{
  if (Buf == nullptr || BufSize <= 0)
    return;
  const std::string Text = std::string("ERROR:    user '") + ((Auth != nullptr) ? Auth : "") +
                           "' is not authorized to run command '" +
                           ((SName != nullptr) ? SName : "") + "'\n";
  KUStrCpy(Buf, Text.c_str(), BufSize);
}

void KUIHandlerReset()
{
  for (KUIRequestFunc &F : KCRequestF)
    F = nullptr;
}
