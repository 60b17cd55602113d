// Resource-manager, peer and outside-service parameters.
#include "KSchedParamRM.h"

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KFU.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KRMDir.h"
#include "KSchedAdmin.h"
#include "KSchedParamFamily.h"
#include "KSchedState.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUURL.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Applies one configuration parameter per call to the scheduler record. The switch at the end
// picks the target by parameter index, then stores the value directly, hands it to a shared
// KSchedParam helper, or calls one of the static setters above it. Those setters hold the settings
// that need parsing, a default or a change elsewhere, such as on the internal resource manager or
// the GLOBAL node. Settings take effect in the order the calls arrive, so a later parameter can
// override a flag that the high-throughput setting turned on.
#define KSCHED_PELLUNE_PORT 5568          // analytics port added to an endpoint without one
#define KSCHED_WIKI_TIMEOUT_DEFAULT 10    // seconds, for a Wiki submit time-out out of range
#define KSCHED_ACCOUNTING_MB_LIFETIME 86400L // seconds the accounting-interface warning stays

// JOBAGGREGATIONTIME: "<events>[,<jobs>]"; the job time defaults to the event time.
static int __SetAggregation(ksched_t *S, const char *Value, char *EMsg)
{
  std::string V = Value;
  // Without a comma, find returns npos and substr(0, npos) is the whole value, so the same read
  // serves both forms. "60,30" is read as "60" and then "30".
  size_t Comma = V.find(',');
  long Events = 0, Jobs = 0;
  if (KSchedParamReadTime(V.substr(0, Comma).c_str(), &Events, EMsg) == FAILURE)
    return FAILURE;
  Jobs = Events;
  if (Comma != std::string::npos &&
      KSchedParamReadTime(V.substr(Comma + 1).c_str(), &Jobs, EMsg) == FAILURE)
    return FAILURE;
  // Both fields are written only after every part has been read, so a bad job time leaves the
  // earlier pair unchanged.
  S->RMEventAggregationTime = Events;
  S->RMJobAggregationTime = Jobs;
  return SUCCESS;
}

// RMISGONE: the list of removed resource managers, replaced whole.
static int __SetRMIsGone(ksched_t *S, const char *Value)
{
  // The copy is made before the old list is freed, so a failed duplication keeps the old list. An
  // empty value leaves Copy null, which clears the setting.
  char *Copy = nullptr;
  if (Value[0] != '\0' && KUStrDup(&Copy, Value) == FAILURE)
    return FAILURE;
  KUFree(&S->RMIsGone);
  S->RMIsGone = Copy;
  return SUCCESS;
}

// ENABLEHIGHTHROUGHPUT: TRUE also turns on the fast paths it relies on.
static void __SetHighThroughput(ksched_t *S, KCfgParamEnum PIndex, const char *Value)
{
  KSchedParamSetBool(&S->EnableHighThroughput, PIndex, Value, true);
  // Any result other than TRUE ends here. Setting the parameter to false later therefore changes
  // only its own flag and does not undo the switches that an earlier TRUE set below.
  if (S->EnableHighThroughput != TRUE)
    return;
  bmunset(&S->Flags, kschedfEnforceFuturePolicy);
  S->EnableFastNativeRM = TRUE;
  S->EnableFastSpawn = TRUE;
  S->UseKuvoJobID = TRUE;
  // The internal queue then hands out the scheduler's own integer job ids.
  krm_t *IRM = nullptr;
  // The lookup must succeed and also yield a record before it is written through. Without one, the
  // scheduler flags set above still stand.
  if (KRMDirGetInternal(&IRM) == SUCCESS && IRM != nullptr) {
    IRM->SyncJobID = TRUE;
    IRM->JobIDFormatIsInteger = TRUE;
  }
}

// PELLUNEENDPOINT: host[:port], the analytics port added when none is given.
static void __SetPelluneEndpoint(ksched_t *S, const char *Value)
{
  // The empty case has to return before the colon test, because an empty string has no colon and
  // would end up as ":5568".
  if (Value[0] == '\0') {
    S->PelluneEndPoint.clear();
    return;
  }
  S->PelluneEndPoint = Value;
  // "host1" becomes "host1:5568", while "host1:6000" already holds a colon and is kept as written.
  if (strchr(Value, ':') == nullptr)
    S->PelluneEndPoint += ":" + std::to_string(KSCHED_PELLUNE_PORT);
}

// A port setting: empty unsets it; otherwise a decimal number 1 .. 65535 (0 would bind
// whatever port is free).
static int __SetPort(std::string *Target, const char *Name, const char *Value, char *EMsg)
{
  if (Value[0] != '\0') {
    long V = 0;
    const char *End = Value + strlen(Value);
    // from_chars skips no blanks and accepts no plus sign. Comparing R.ptr with End rejects
    // trailing text, so "80a" fails because parsing stops at the "a". A number too large for long
    // sets R.ec, and "-1" parses but fails the lower bound.
    const auto R = std::from_chars(Value, End, V);
    if (R.ec != std::errc() || R.ptr != End || V < 1 || V > 65535)
      return KSchedParamFail(EMsg, "%s '%.32s' is not a port (1 to 65535)", Name, Value);
  }
  // The text itself is passed on, not the parsed number; V exists only for the check.
  KSchedParamSetText(Target, Value);
  return SUCCESS;
}

// PELLUNESTOREDIR: an absolute value as given, any other directly after the home directory.
static void __SetPelluneStoreDir(ksched_t *S, const char *Value)
{
  // No separator is inserted before a relative value, so VarDir must end in a slash: "/srv/kuvo/"
  // and "store" give "/srv/kuvo/store".
  if (Value[0] == '\0')
    S->PelluneStoreDir.clear();
  else if (Value[0] == '/')
    S->PelluneStoreDir = Value;
  else
    S->PelluneStoreDir = std::string(S->VarDir) + Value;
}

// WEBSERVICESURL: only while web services are configured.
static int __SetWebServicesURL(ksched_t *S, const char *Value)
{
  // The refusal is reported through the event log and EMsg is not written. The URL already stored
  // stays.
  if (S->WebServicesConfigured != TRUE) {
    KLOGEVENT(KWM_FEATURE_NOT_AVAILABLE_IN_BUILD, "Web Services");
    return FAILURE;
  }
  S->WebServicesURL = Value;
  return SUCCESS;
}

// ACCOUNTINGINTERFACEURL: the URL, its protocol and path; an "exec" program that cannot run
// leaves a warning on the scheduler for a day (the setting stays).
static int __SetAccountingURL(ksched_t *S, const char *Value, char *EMsg)
{
  // An empty value is accepted but changes nothing: the current URL, protocol and path remain.
  if (Value[0] == '\0')
    return SUCCESS;
  char Protocol[KMAX_NAME] = "", Host[KMAX_NAME] = "", Path[KMAX_LINE] = "";
  int Port = 0;
  // The length is checked before any field is written, so an overlong URL leaves the previous
  // settings intact.
  if (strlen(Value) >= KMAX_LINE)
    return KSchedParamFail(EMsg, "URL '%.64s...' is too long", Value);
  S->AccountingInterfaceURL = Value;
  // The URL text is already stored at this point. If it cannot be parsed, the call still succeeds
  // and the protocol and path keep their earlier values.
  if (KUURLParse(Value, Protocol, Host, Path, sizeof(Path), &Port, TRUE, FALSE) == FAILURE)
    return SUCCESS;
  // The protocols the accounting interface speaks; any other leaves none.
  if (strcasecmp(Protocol, "exec") == 0)
    S->AccountingInterfaceProtocol = kbpExec;
  else if (strcasecmp(Protocol, "file") == 0)
    S->AccountingInterfaceProtocol = kbpFile;
  else
    S->AccountingInterfaceProtocol = kbpNONE;
  KUStrCpy(S->AccountingInterfacePath, Path, sizeof(S->AccountingInterfacePath));
  // Only an "exec" path is tested on disk; for the other protocols the setting is complete here.
  if (S->AccountingInterfaceProtocol != kbpExec)
    return SUCCESS;
  kbool_t IsExe = FALSE;
  // A failed lookup and a file without execute permission lead to the same warning.
  if (KFUGetInfo(Path, nullptr, nullptr, &IsExe, nullptr) == FAILURE || IsExe != TRUE) {
    // The extra 128 bytes hold the fixed wording, so even the longest path fits without being cut.
    char Text[KMAX_LINE + 128];
    snprintf(Text, sizeof(Text),
             "  WARNING:  invalid accounting interface specified (file '%s' does not exist or is not executable)\n",
             Path);
    KMBAdd(&S->MB, Text, nullptr, kmbtOther, KSched.Time + KSCHED_ACCOUNTING_MB_LIFETIME, 0,
           nullptr);
  }
  return SUCCESS;
}

// VADDRESSLIST: host:address pairs appended to the address list, then offered on the global
// node as the generic resource "ip-addr". An item without both parts ends the list.
static int __SetAddressList(ksched_t *S, const char *Value, char *EMsg)
{
  int Count = 0;
  for (const std::string &Item : KSchedParamSplit(Value, ",")) {
    size_t Colon = Item.find(':');
    // The first colon divides the item, so an address may itself contain colons: "h:a:b" gives
    // host "h" and address "a:b". The break is not an error. With "a:x,b,c:y" the first pair is
    // kept, "b" stops the loop and "c:y" is never looked at, leaving Count at 1.
    if (Colon == std::string::npos || Colon == 0 || Colon + 1 == Item.size())
      break;
    std::string Host = Item.substr(0, Colon), Addr = Item.substr(Colon + 1);
    if (Host.size() >= KMAX_NAME || Addr.size() >= KMAX_NAME)
      return KSchedParamFail(EMsg, "address '%.64s' is too long", Item.c_str());
    // A failure here returns before the node is touched, but pairs added earlier in the loop stay
    // in the address list.
    if (KSchedAddToAddressList(Host.c_str(), Addr.c_str(), &S->AddrList, &S->AddrListSize) ==
        FAILURE)
      return KSchedParamFail(EMsg, "cannot add address '%s'", Item.c_str());
    Count++;
  }
  knode_t *GN = nullptr;
  if (KNodeDirAdd("GLOBAL", &GN) == FAILURE || GN == nullptr)
    return KSchedParamFail(EMsg, "cannot create node GLOBAL");
  char GRes[KMAX_NAME];
  // An empty list, or one whose first item is malformed, also reaches this line and offers
  // "ip-addr=0".
  snprintf(GRes, sizeof(GRes), "ip-addr=%d", Count);
  KNodeDirSetAttr(GN, knaAvlGRes, (void **)GRes, kdfString, kSet);
  return SUCCESS;
}

// Returns SUCCESS, FAILURE or KSCHED_PARAM_NOCASE. Integer settings use IVal and the others parse
// the text in SVal, so a new case must pick the argument that its parameter fills.
int KSchedProcessRMParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double /* DVal */,
                         char *SVal, char ** /* SArray */, const char * /* IndexName */,
                         char *EMsg)
{
  // A null SVal becomes an empty string here, which is why the setters can read Value[0] without a
  // null test.
  const char *Value = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoRMRetryTimeCap:
    return KSchedParamSetTime(&S->RMRetryTimeCap, Value, EMsg);
  case kcoRMIsGone:
    return __SetRMIsGone(S, Value);
  case kcoRMMsgIgnore:
    return KSchedParamSetBool(&S->RMMsgIgnore, PIndex, Value, false);
  case kcoResendCancel:
    return KSchedParamSetBool(&S->ResendCancelCommand, PIndex, Value, false);
  case kcoRemoteFailTransient:
    return KSchedParamSetBool(&S->RemoteFailTransient, PIndex, Value, false);
  case kcoAPIFailureThreshold:
    S->APIFailureThreshold = IVal;
    return SUCCESS;
  case kcoJobAggregationTime:
    return __SetAggregation(S, Value, EMsg);
  case kcoEmulationMode:
    // A name not found in KRMSubType falls back to krmstNONE, so an unknown mode is not reported
    // as an error.
    KSchedSetEmulationMode((KRMSubTypeEnum)KUGetIndexCI(Value, KRMSubType, FALSE, krmstNONE));
    return SUCCESS;
  case kcoDefaultQMHost:
    return KSchedParamCopyWhole(S->DefaultQMHost, sizeof(S->DefaultQMHost), Value, EMsg);
  case kcoPBSAccountingDir:
    S->PBSAccountingDir = Value;
    return SUCCESS;
  case kcoRavlenAPISubmit:
    return KSchedParamSetBool(&S->RavlenUseAPISubmit, PIndex, Value, true);
  case kcoIgnoreLLMaxStarters:
    return KSchedParamSetBool(&S->IgnoreLLMaxStarters, PIndex, Value, false);
  case kcoDontEnforcePeerJobLimits:
    return KSchedParamSetBool(&S->DontEnforcePeerJobLimits, PIndex, Value, false);
  case kcoReportPeerStartInfo:
    return KSchedParamSetBool(&S->ReportPeerStartInfo, PIndex, Value, false);
  case kcoDisableSlaveJobSubmit:
    return KSchedParamSetBool(&S->DisableSlaveJobSubmit, PIndex, Value, true);
  case kcoUseKuvoJobID:
    return KSchedParamSetBool(&S->UseKuvoJobID, PIndex, Value, false);
  case kcoEnableHighThroughput:
    __SetHighThroughput(S, PIndex, Value);
    return SUCCESS;
  case kcoEnableFastSpawn:
    return KSchedParamSetBool(&S->EnableFastSpawn, PIndex, Value, true);
  case kcoEnableFastNodeRsv:
    return KSchedParamSetBool(&S->EnableFastNodeRsv, PIndex, Value, true);
  case kcoWikiSubmitTimeout:
    // Both ends are accepted, so 5 and 60 are kept, while 4 or 61 silently becomes 10 and is not
    // refused.
    S->KWikiSubmitTimeout = (IVal < 5 || IVal > 60) ? KSCHED_WIKI_TIMEOUT_DEFAULT : IVal;
    return SUCCESS;
  case kcoMessageQueueAddress:
    KSchedParamSetText(&S->MessageQueueAddress, Value);
    // The address and either port mark the message queue as configured, even with an empty value;
    // the secret key does not.
    S->MessageQueueConfigured = true;
    return SUCCESS;
  case kcoMessageQueuePort:
    // The mark is set before the port is checked, so it stays set when the port is refused.
    S->MessageQueueConfigured = true;
    return __SetPort(&S->MessageQueuePort, "MESSAGEQUEUEPORT", Value, EMsg);
  case kcoMessageDiagPort:
    S->MessageQueueConfigured = true;
    return __SetPort(&S->MessageDiagPort, "MESSAGEDIAGPORT", Value, EMsg);
  case kcoMessageQueueSecretKey:
    KSchedParamSetText(&S->MessageQueueSecretKeyEnc, Value);
    return SUCCESS;
  case kcoMongoServer:
    KSchedParamSetText(&S->MongoServer, Value);
    return SUCCESS;
  case kcoMongoReplicaSetName:
    KSchedParamSetText(&S->MongoReplicaSetName, Value);
    return SUCCESS;
  case kcoMongoSSLMode:
    KSchedParamSetText(&S->MongoSSLMode, Value);
    return SUCCESS;
  case kcoMongoSSLCAFile:
    KSchedParamSetText(&S->MongoSSLCAFile, Value);
    return SUCCESS;
  case kcoMongoUser:
    KSchedParamSetText(&S->MongoUser, Value);
    return SUCCESS;
  case kcoMongoPassword:
    KSchedParamSetText(&S->MongoPassword, Value);
    return SUCCESS;
  case kcoPelluneEndpoint:
    __SetPelluneEndpoint(S, Value);
    return SUCCESS;
  case kcoPelluneKuvoHost:
    KSchedParamSetText(&S->PelluneKuvoHost, Value);
    return SUCCESS;
  case kcoPelluneKuvoPort:
    return __SetPort(&S->PelluneKuvoPort, "PELLUNEKUVOPORT", Value, EMsg);
  case kcoPelluneKuvoReliabilityPort:
    return __SetPort(&S->PelluneKuvoReliabilityPort, "PELLUNEKUVORELIABILITYPORT", Value, EMsg);
  case kcoPelluneStoreDir:
    __SetPelluneStoreDir(S, Value);
    return SUCCESS;
  case kcoPelluneStoreSizeMB:
    // 0 turns the store off; the top is 1 TiB, far below what the 64-bit sizes hold.
    if (IVal < 0 || IVal > 1048576)
      return KSchedParamFail(EMsg, "PELLUNESTORESIZEMB %d is out of range (0 to 1048576)", IVal);
    S->PelluneStoreSize = IVal;
    return SUCCESS;
  case kcoWebServicesURL:
    return __SetWebServicesURL(S, Value);
  case kcoAccountingInterfaceURL:
    return __SetAccountingURL(S, Value, EMsg);
  case kcoVAddressList:
    return __SetAddressList(S, Value, EMsg);
  default:
    // This differs from FAILURE, so the caller can tell a parameter not handled here from one
    // whose value was refused.
    return KSCHED_PARAM_NOCASE;
  }
}
