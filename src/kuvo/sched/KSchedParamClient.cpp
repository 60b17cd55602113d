// Client service, security and administrator parameters.
#include "KSchedParamClient.h"
#include "KCredDir.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCSum.h"
#include "KCredConst.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedParam.h"
#include "KSchedParamFamily.h"
#include "KSchedLock.h"
#include "KUBitmap.h"
#include "KUCode.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Name table of the socket layer; programs without it keep the default of the parameter.
extern const char *KSockProtocol[] __attribute__((weak));

#define KSCHED_MAX_CLIENT_TIMEOUT 1000L // seconds: longest client time limit

// True when Name begins with "peer:" in any case.
static bool __IsPeer(const char *Name)
{
  return strncasecmp(Name, "peer:", 5) == 0;
}

// Adds Name to the list A (the role L) unless the list is full; *Full is set (and the limit
// logged once) when it is.
static void __AddAdminName(kadmin_t *A, KCfgParamEnum PIndex, const char *Name, int L,
                           int *Count, bool *Full)
{
  if (*Full)
    return;
  if (*Count >= KMAX_ADMINUSERS) {
    KLOGEVENT(KWM_RESOURCE_LIMIT_EXCEEDED, "admin users", KMAX_ADMINUSERS);
    *Full = true;
    return;
  }
  // A cut name could be another user's: such a name is left out whole.
  if (strlen(Name) >= KMAX_NAME) {
    KLOG(1, fCONFIG, klERROR, "%s: administrator name '%.64s...' is too long, ignored\n",
         KSchedParamName(PIndex), Name);
    return;
  }
  if (strstr(Name, "PEER:") == nullptr) {
    kgcred_t *U = nullptr;
    // The user record carries the role once user records hold one; the list below is what
    // request authorisation reads.
    if (KCredDirUserAdd(Name, &U) == FAILURE)
      KLOG(3, fCONFIG, klTRACE1, "cannot add user '%s' (role %d)\n", Name, L);
  }
  KUStrCpy(A->UName[*Count], Name, KMAX_NAME);
  (*Count)++;
  KLOG(3, fCONFIG, klTRACE1, "%s '%s' added\n", KSchedParamName(PIndex), Name);
}

// ADMINS, ADMIN1 to ADMIN4: the role's list replaced by the names given; peer entries of the
// old list are kept.
static int __SetAdmins(ksched_t *S, KCfgParamEnum PIndex, char **SArray)
{
  int L = (PIndex == kcoAdmin2) ? 2 : (PIndex == kcoAdmin3) ? 3 : (PIndex == kcoAdmin4) ? 4 : 1;
  // The new list is built aside and put in place at once: other threads read the lists.
  kadmin_t *Live = &S->Admin[L];
  kadmin_t Tmp = *Live;
  kadmin_t *A = &Tmp;
  char Old[KMAX_ADMINUSERS + 1][KMAX_NAME];
  memcpy(Old, A->UName, sizeof(Old));
  memset(A->UName, 0, sizeof(A->UName));

  int Count = 0;
  bool Full = false;
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr && !Full; I++) {
    std::string Copy = SArray[I];
    char *Ptr = nullptr;
    for (char *Tok = strtok_r(Copy.data(), ", \t", &Ptr); Tok != nullptr && !Full;
         Tok = strtok_r(nullptr, ", \t", &Ptr))
      __AddAdminName(A, PIndex, Tok, L, &Count, &Full);
  }

  for (int I = 0; I < KMAX_ADMINUSERS && Old[I][0] != '\0'; I++) {
    if (!__IsPeer(Old[I]))
      continue;
    int J = 0;
    while (J < KMAX_ADMINUSERS && A->UName[J][0] != '\0' && strcasecmp(A->UName[J], Old[I]) != 0)
      J++;
    if (J < KMAX_ADMINUSERS && A->UName[J][0] == '\0')
      KUStrCpy(A->UName[J], Old[I], KMAX_NAME);
  }
  std::unique_lock<std::shared_mutex> Lock(KSchedAdminLock());
  memcpy(Live->UName, Tmp.UName, sizeof(Live->UName));
  return SUCCESS;
}

// CLIENTMAXCONNECTIONS: the limit only grows while the server runs.
static int __SetClientMaxConnections(ksched_t *S, int Max)
{
  if (Max >= S->ClientMaxConnections) {
    S->ClientMaxConnections = Max;
    return SUCCESS;
  }
  char R[32], C[32];
  snprintf(R, sizeof(R), "%d", Max);
  snprintf(C, sizeof(C), "%d", S->ClientMaxConnections);
  KLOGEVENT(KWM_INVALID_REDUCE_CLIENTMAXCONNECTIONS, R, C);
  return FAILURE;
}

// CLIENTTIMEOUT and CLIENTCONNECTIONTIMEOUT: seconds, at most 1000.
static int __SetClientTimeout(ksched_t *S, KCfgParamEnum PIndex, const char *Value, char *EMsg)
{
  long T = 0;
  if (KSchedParamReadTime(Value, &T, EMsg) == FAILURE)
    return FAILURE;
  if (T < 0)
    return KSchedParamFail(EMsg, "time limit '%s' is negative", Value);
  if (PIndex == kcoClientConnectionTimeout)
    return __KSchedConfigMINLong(S, PIndex, T, KSCHED_MAX_CLIENT_TIMEOUT,
                                 &S->ClientConnectionTimeout);
  __KSchedConfigMINLong(S, PIndex, T, KSCHED_MAX_CLIENT_TIMEOUT, &S->ClientTimeout);
  if (S->ClientConnectionTimeout == 0)
    S->ClientConnectionTimeout = S->ClientTimeout;
  return SUCCESS;
}

// SUBMITHOSTS: the hosts allowed to submit, in order; a name that does not fit is left out.
static int __SetSubmitHosts(ksched_t *S, KCfgParamEnum PIndex, char **SArray)
{
  int Count = 0;
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr; I++) {
    if (Count >= KMAX_SUBMITHOSTS) {
      KLOGEVENT(KWM_RESOURCE_LIMIT_EXCEEDED, KSchedParamName(PIndex), KMAX_SUBMITHOSTS);
      break;
    }
    if (strlen(SArray[I]) >= KMAX_NAME) {
      KLOG(1, fCONFIG, klERROR, "submit host '%.64s...' is too long, ignored\n", SArray[I]);
      continue;
    }
    KUStrCpy(S->SubmitHosts[Count++], SArray[I], KMAX_NAME);
    KLOG(3, fCONFIG, klTRACE1, "submit host '%s' added\n", SArray[I]);
  }
  S->SubmitHosts[Count][0] = '\0';
  return SUCCESS;
}

// SERVERCSALGO: exact names; anything else selects HMAC64. The algorithm authenticates the
// users' requests, so one that cannot ([NONE], the keyed CRC forms, MD5, ...) is refused and
// the algorithm in force stays.
static int __SetServerCSAlgo(ksched_t *S, const char *Value, char *EMsg)
{
  int A = KUGetIndex(Value, KCSAlgoType, FALSE, kcsaHMAC64);
  if (KCSAlgoIsClientAuth((KChecksumAlgoEnum)A) != TRUE) {
    std::string Allowed;
    for (int I = kcsaNONE + 1; I < kcsaLAST; I++) {
      if (KCSAlgoIsClientAuth((KChecksumAlgoEnum)I) == TRUE)
        Allowed += (Allowed.empty() ? "" : ", ") + std::string(KCSAlgoType[I]);
    }
    return KSchedParamFail(EMsg, "SERVERCSALGO %s cannot authenticate users - use one of %s",
                           Value, Allowed.c_str());
  }
  S->DefaultCSAlgo = (KChecksumAlgoEnum)A;
  S->CfgCSAlgo = (KChecksumAlgoEnum)A;
  return SUCCESS;
}

// DEFAULTDOMAIN: stored with its leading ".".
static int __SetDefaultDomain(ksched_t *S, const char *Value, char *EMsg)
{
  if (Value[0] == '\0')
    return SUCCESS;
  std::string D = (Value[0] == '.') ? std::string(Value) : "." + std::string(Value);
  return KSchedParamCopyWhole(S->DefaultDomain, sizeof(S->DefaultDomain), D.c_str(), EMsg);
}

int KSchedProcessClientParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double /* DVal */,
                             char *SVal, char **SArray, const char * /* IndexName */, char *EMsg)
{
  const char *Value = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoAdmins:
  case kcoAdmin1:
  case kcoAdmin2:
  case kcoAdmin3:
  case kcoAdmin4:
    return __SetAdmins(S, PIndex, SArray);
  case kcoClientMaxConnections:
    return __SetClientMaxConnections(S, IVal);
  case kcoClientTimeout:
  case kcoClientConnectionTimeout:
    return __SetClientTimeout(S, PIndex, Value, EMsg);
  case kcoClientUIPort:
    if (IVal < 1 || IVal > KSCHED_MAX_PORT)
      return KSchedParamFail(EMsg, "port %d is outside 1 to %d", IVal, KSCHED_MAX_PORT);
    S->ClientUIPort = IVal;
    S->ClientUIPortSet = TRUE;
    return SUCCESS;
  case kcoAuthTimeout: {
    long T = 0;
    if (KSchedParamReadTime(Value, &T, EMsg) == FAILURE)
      return FAILURE;
    S->AuthTimeout = T;
    return SUCCESS;
  }
  case kcoSocketExplicitNonBlock:
    return KSchedParamSetBool(&S->SocketExplicitNonBlock, PIndex, Value, false);
  case kcoSocketLingerValue:
    S->SocketLingerVal = IVal;
    return SUCCESS;
  case kcoSocketWaitTime:
    S->SocketWaitTime = IVal;
    return SUCCESS;
  case kcoKCSocketProtocol:
    S->DefaultKCSocketProtocol =
        (KSocketProtocolEnum)((KSockProtocol != nullptr)
                                  ? KUGetIndexCI(Value, KSockProtocol, FALSE, kspNONE)
                                  : kspNONE);
    return SUCCESS;
  case kcoServerCSAlgo:
    return __SetServerCSAlgo(S, Value, EMsg);
  case kcoStrictProtocolCheck:
    return KSchedParamSetBool(&S->StrictProtocolCheck, PIndex, Value, false);
  case kcoDisableUICompression:
    return KSchedParamSetBool(&S->DisableUICompression, PIndex, Value, false);
  case kcoEnableEncryption:
    return KSchedParamSetBool(&S->EnableEncryption, PIndex, Value, true);
  case kcoCompressionKey:
    // The value is a secret: the message never repeats it.
    if (KSecSetCompressionKey(Value) == FAILURE)
      return KSchedParamFail(EMsg, "the compression key must have 1 to %d characters, none blank",
                             KSEC_COMPRESSION_KEY_SIZE - 1);
    return SUCCESS;
  case kcoEnableUnmungeCredCheck:
    return KSchedParamSetBool(&S->EnableUnMungeCredCheck, PIndex, Value, true);
  case kcoKeyFile:
    return KSchedParamCopyWhole(S->KeyFile, sizeof(S->KeyFile), Value, EMsg);
  case kcoUIManagementPolicy:
    S->UIManagementPolicy =
        (KUIManagementPolicyEnum)KUGetIndexCI(Value, KUIManagementPolicy, FALSE, 0);
    return SUCCESS;
  case kcoSubmitHosts:
    return __SetSubmitHosts(S, PIndex, SArray);
  case kcoSubmitFilter:
    return KSchedParamCopyWhole(S->ClientSubmitFilter, sizeof(S->ClientSubmitFilter), Value, EMsg);
  case kcoServerSubmitFilter:
    return KSchedParamCopyWhole(S->ServerSubmitFilter, sizeof(S->ServerSubmitFilter), Value, EMsg);
  case kcoFilterCmdFile:
    return KSchedParamSetBool(&S->FilterCmdFile, PIndex, Value, false, TRUE);
  case kcoRelativeToAbsolutePaths:
    return KSchedParamSetBool(&S->RelToAbsPaths, PIndex, Value, false);
  case kcoChildStdErrCheck:
    return KSchedParamSetBool(&S->ChildStdErrCheck, PIndex, Value, false);
  case kcoDisplayFlags:
    bmclear(&S->DisplayFlags);
    bmfromstring(Value, KCDisplayType, &S->DisplayFlags, ",[] \t\n");
    return SUCCESS;
  case kcoDisplayProxyUserAsUser:
    return KSchedParamSetBool(&S->DisplayProxyUserAsUser, PIndex, Value, false);
  case kcoKDiagXMLJobNotes:
    return KSchedParamSetBool(&S->KDiagXmlJobNotes, PIndex, Value, false);
  case kcoNonBlockingCacheInterval: {
    long T = 0;
    if (KSchedParamReadTime(Value, &T, EMsg) == FAILURE)
      return FAILURE;
    S->NonBlockingCacheInterval = T;
    return SUCCESS;
  }
  case kcoObjectEList:
    S->OESearchOrder =
        (KOExpSearchOrderEnum)KUGetIndexCI(Value, KOExpSearchOrder, FALSE, (int)S->OESearchOrder);
    return SUCCESS;
  case kcoOSCredLookup:
    S->OSCredLookup =
        (KActionPolicyEnum)KUGetIndex(Value, KActionPolicy, FALSE, (int)S->OSCredLookup);
    return SUCCESS;
  case kcoDefaultDomain:
    return __SetDefaultDomain(S, Value, EMsg);
  case kcoCredDiscovery:
    return KSchedParamSetBool(&S->CredDiscovery, PIndex, Value, false);
  case kcoUseUserHash:
    return KSchedParamSetBool(&S->UseUserHash, PIndex, Value, false);
  default:
    return KSCHED_PARAM_NOCASE;
  }
}
