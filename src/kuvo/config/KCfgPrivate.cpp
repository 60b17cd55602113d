// The private configuration file: CLIENTCFG keys of peers and the credentials of the
// document database and the message bus. Nothing here logs a value read from the text.
#include "KCfgPrivate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KAMDir.h"
#include "KCfg.h"
#include "KRMDir.h"
#include "KCfgText.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KPeerDir.h"
#include "KSchedDir.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KOServAttr[] = {"[NONE]", "AUTH", "AUTHTYPE", "BASEURL", "CSALGO", "CSKEY",
                            "DROPBADREQUEST", "HOST", "KEY", "PASSWORD", "PORT", "SPROTOCOL",
                            "SSLCACERT", "SSLNOHOSTCHECK", "SSLNOPEERCHECK", "USERNAME",
                            "VERSION", nullptr};

static_assert(sizeof(KOServAttr) / sizeof(KOServAttr[0]) == kosaLAST + 1, "one name per attribute");

// Socket protocol names of the socket layer; the protocol of a peer is set only when that
// layer is linked in.
extern const char *KSockProtocol[] __attribute__((weak));

#define KMAX_PVT_VALUE 1024 // bytes of a value read from the private text

void KCfgPvtReset()
{
  KUFree(&KSched.PvtConfigBuffer);
  KSched.PvtConfigFile[0] = '\0';
  KSched.MongoUser.clear();
  KSched.MongoPassword.clear();
  KSched.MessageQueueSecretKeyEnc.clear();
  KSched.DefaultDropBadRequest = false;
}

bool KCfgPvtFileIsSafe(const char *Path, char *Why)
{
  char EMsg[KMAX_LINE] = "";
  int FD = KFUOpenStateFile(Path, O_RDONLY, KFU_STATE_ROOT_OK | KFU_STATE_PRIVATE, nullptr, EMsg,
                            nullptr);
  if (Why != nullptr)
    KUStrCpy(Why, EMsg, KMAX_LINE);
  if (FD < 0)
    return false;
  close(FD);
  return true;
}

// The held private text, loading and preparing the file at Path when none is held.
static char *__PvtText(const char *Path)
{
  if (KSched.PvtConfigBuffer != nullptr && KSched.PvtConfigBuffer[0] != '\0')
    return KSched.PvtConfigBuffer;
  if (Path == nullptr || Path[0] == '\0')
    return nullptr;

  // One checked open: a link, a non-file, a file of another owner or one that group or
  // others may read or write is refused on the descriptor that is read.
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  char *Text = KFULoadStateFile(Path, KFU_STATE_ROOT_OK | KFU_STATE_PRIVATE, nullptr, EMsg, &SC);
  if (Text == nullptr && SC == kscNoEnt) {
    // Most homes have none: secrets are optional.
    KLOG(3, fCONFIG, klINFO, "no private configuration file '%s'\n", Path);
    return nullptr;
  }
  if (Text == nullptr && SC == kscNoAuth) {
    KLOG(1, fCONFIG, klERROR,
         "private configuration file '%s' not loaded: %s (it must belong to root or the "
         "server user and be private to its owner)\n",
         Path, EMsg);
    return nullptr;
  }
  if (Text == nullptr) {
    KLOGEVENT(KWM_CANNOT_LOAD_FILE, "config", Path, EMsg);
    return nullptr;
  }
  if (KSched.PvtConfigFile[0] == '\0')
    KUStrCpy(KSched.PvtConfigFile, Path, sizeof(KSched.PvtConfigFile));
  if (KCfgAdjustBuffer(&Text, true, nullptr, false, true, false) == FAILURE) {
    KUFree(&Text);
    return nullptr;
  }
  KUFree(&KSched.PvtConfigBuffer);
  KSched.PvtConfigBuffer = Text;
  return Text;
}

// Splits one "ATTR=value" token; FALSE when it has no "=" or an unknown attribute.
static bool __Pair(char *Token, KOServAttrEnum *Attr, char **Value)
{
  char *Eq = strchr(Token, '=');
  if (Eq == nullptr)
    return false;
  *Eq = '\0';
  *Attr = (KOServAttrEnum)KUGetIndexCI(Token, KOServAttr, FALSE, kosaNONE);
  *Value = Eq + 1;
  return *Attr != kosaNONE;
}

// Object mode: applies one pair to a resource manager or the accounting manager.
static void __ApplyObjectPair(void *O, KXMLOTypeEnum OIndex, KOServAttrEnum Attr, char *Value)
{
  void *AV = Value;
  // The setters read a text value from the pointer itself.
  void **V = reinterpret_cast<void **>(Value);
  if (OIndex == kxoRM) {
    krm_t *R = (krm_t *)O;
    switch (Attr) {
    case kosaAuthType:
    case kosaCSAlgo: KRMDirSetAttr(R, krmaCSAlgo, V, kdfString, kSet); break;
    case kosaCSKey:
    case kosaKey: KRMDirSetAttr(R, krmaCSKey, V, kdfString, kSet); break;
    case kosaBaseURL: KRMDirSetAttr(R, krmaBaseURL, V, kdfString, kSet); break;
    case kosaPassword: KRMDirSetAttr(R, krmaPassword, V, kdfString, kSet); break;
    case kosaSSLCACert: KRMDirSetAttr(R, krmaSSLCACert, V, kdfString, kSet); break;
    case kosaSSLNoHostCheck: KRMDirSetAttr(R, krmaSSLNoHostCheck, V, kdfString, kSet); break;
    case kosaSSLNoPeerCheck: KRMDirSetAttr(R, krmaSSLNoPeerCheck, V, kdfString, kSet); break;
    case kosaUserName: KRMDirSetAttr(R, krmaUserName, V, kdfString, kSet); break;
    default: break;
    }
  } else if (OIndex == kxoAM) {
    KAccountingManager *A = (KAccountingManager *)O;
    if (Attr == kosaAuthType || Attr == kosaCSAlgo)
      KAMDirSetAttr(A, kamaCSAlgo, &AV, kdfString, kSet);
    else if (Attr == kosaCSKey || Attr == kosaKey)
      KAMDirSetAttr(A, kamaCSKey, &AV, kdfString, kSet);
  }
  // Schedulers and identity managers take nothing from their line here.
}

// "ALGO[:identity]": the algorithm (up to the first colon or quote) and what follows.
static void __SetAuthType(kpsi_t *P, const char *Value)
{
  char Algo[KMAX_NAME];
  size_t N = strcspn(Value, ":\"");
  KUStrCpy(Algo, Value, (int)(N < sizeof(Algo) ? N + 1 : sizeof(Algo)));
  P->CSAlgo = (KChecksumAlgoEnum)KUGetIndexCI(Algo, KCSAlgoType, FALSE, kcsaNONE);
  P->DstAuthID.clear();
  if (Value[N] != '\0') {
    const char *Rest = Value + N + 1;
    size_t M = strcspn(Rest, "\"");
    P->DstAuthID.assign(Rest, M);
  }
}

static void __SetHost(kpsi_t *P, const char *Host)
{
  KUStrCpy(P->HostName, Host, sizeof(P->HostName));
  P->IPAddr[0] = '\0';
  char *Addr = nullptr;
  if (KUGetIPAddr(Host, &Addr) == SUCCESS && Addr != nullptr)
    KUStrCpy(P->IPAddr, Addr, sizeof(P->IPAddr));
  free(Addr);
}

// MayChangeSched: the record "DEFAULT" also sets the scheduler's default.
static void __SetDropBadRequest(kpsi_t *P, const char *Value, bool MayChangeSched)
{
  P->DropBadRequest = KUBoolFromString(Value, FALSE);
  if (MayChangeSched && strcasecmp(P->Name, "DEFAULT") == 0)
    KSched.DefaultDropBadRequest = (P->DropBadRequest == TRUE);
}

// PORT: decimal; a port outside 0 to 65535 is refused, never cut into another one.
static void __SetPort(kpsi_t *P, const char *Value)
{
  int64_t V = 0;
  char EMsg[KMAX_LINE];
  if (KUParseInt64(Value, 10, 0, 65535, &V, nullptr, EMsg) != kunOK) {
    KLOG(1, fCONFIG, klWARNING, "PORT of '%s' not applied: %s\n", P->Name, EMsg);
    return;
  }
  P->Port = (int)V;
}

// Peer mode: one pair on a record. Existing records (given by the caller) take the protocol
// settings; records made from the line take the role. Without MayChangeSched nothing but
// the record changes (the role is kept on the record, not added to the administrator lists).
static void __ApplyPeerPair(kpsi_t *P, bool Given, KOServAttrEnum Attr, const char *Value,
                            bool MayChangeSched = true)
{
  switch (Attr) {
  case kosaAuth:
    if (!Given) {
      P->RIndex = (KRoleEnum)KUGetIndexCI(Value, KRoleType, FALSE, kcalNONE);
      std::string Peer = std::string("PEER:") + P->Name;
      if (MayChangeSched)
        KSchedDirAddAdmin(Peer.c_str(), P->RIndex);
    }
    break;
  case kosaAuthType: __SetAuthType(P, Value); break;
  case kosaCSAlgo:
    if (Given)
      __SetAuthType(P, Value);
    break;
  case kosaCSKey:
  case kosaKey: P->CSKey = Value; break;
  case kosaDropBadRequest: __SetDropBadRequest(P, Value, MayChangeSched); break;
  case kosaHost: __SetHost(P, Value); break;
  case kosaPort: __SetPort(P, Value); break;
  case kosaSProtocol:
    if (Given && KSockProtocol != nullptr)
      P->SocketProtocol = KUGetIndexCI(Value, KSockProtocol, FALSE, 0);
    break;
  case kosaVersion:
    if (Given)
      KUStrCpy(P->Version, Value, sizeof(P->Version));
    break;
  default: break;
  }
}

// Applies every pair of Value (split quote-aware at blanks, tabs and newlines).
template <typename Fn>
static void __ForEachPair(char *Value, Fn Apply)
{
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokEPlus(Value, " \t\n", &Ptr); Tok != nullptr;
       Tok = KUStrTokEPlus(nullptr, " \t\n", &Ptr)) {
    KOServAttrEnum Attr;
    char *V;
    if (__Pair(Tok, &Attr, &V))
      Apply(Attr, V);
  }
}

// The peer name and type a line's index gives: "SCHED:", "RM:" and "AM:" name a scheduler,
// resource manager or accounting manager; "HOST:" a host (*IsHost); any other index itself.
static const char *__PeerName(const char *Index, KPeerServiceEnum *Type, bool *IsHost)
{
  struct Prefix { const char *Text; KPeerServiceEnum Type; };
  static const Prefix Prefixes[] = {{"SCHED:", kpstSC}, {"RM:", kpstNM}, {"AM:", kpstAM},
                                    {"HOST:", kpstNONE}};
  *Type = kpstNONE;
  *IsHost = false;
  for (const Prefix &Pr : Prefixes) {
    size_t L = strlen(Pr.Text);
    if (strncasecmp(Index, Pr.Text, L) == 0) {
      *Type = Pr.Type;
      *IsHost = (Pr.Type == kpstNONE);
      return Index + L;
    }
  }
  return Index;
}

// Sets the host and type a line's index gives on P.
static void __PeerFromIndexFill(kpsi_t *P, const char *Index)
{
  KPeerServiceEnum Type;
  bool IsHost;
  const char *Name = __PeerName(Index, &Type, &IsHost);
  if (IsHost)
    __SetHost(P, Name);
  if (Type != kpstNONE)
    P->Type = Type;
}

// The record a peer line made from Index names: found or added in the peer table.
static kpsi_t *__PeerFromIndex(const char *Index)
{
  KPeerServiceEnum Type;
  bool IsHost;
  const char *Name = __PeerName(Index, &Type, &IsHost);
  kpsi_t *P = nullptr;
  if (KPeerDirAdd(Name, &P) == FAILURE)
    return nullptr;
  return P;
}

namespace {
// One CLIENTCFG line applied to a record of the peer table under the table's writer lock.
struct __kpeerline_t {
  const char *Index; // the line's index
  char *Value;       // the line's pairs (split in place)
  bool Given;        // the record was given by the caller
  bool FromIndex;    // set host and type from the index first
};

void __FillPeerLine(kpsi_t *P, void *Ctx)
{
  __kpeerline_t *L = static_cast<__kpeerline_t *>(Ctx);
  if (L->FromIndex)
    __PeerFromIndexFill(P, L->Index);
  __ForEachPair(L->Value, [&](KOServAttrEnum Attr, char *V) { __ApplyPeerPair(P, L->Given, Attr, V); });
}
} // namespace

// Copies the value of a scheduler parameter from the start of Text into Dst when present.
static void __SchedValue(char *Text, const char *Param, std::string *Dst)
{
  char Value[KMAX_PVT_VALUE];
  char IName[KMAX_CFG_INAME] = "";
  if (KCfgGetSVal(Text, nullptr, Param, IName, nullptr, Value, sizeof(Value), 0, nullptr) ==
      SUCCESS)
    *Dst = Value;
}

static int __ObjectMode(char *Text, void *O, KXMLOTypeEnum OIndex, const char *OName)
{
  const char *Prefix = nullptr;
  switch (OIndex) {
  case kxoAM: Prefix = "AM:"; break;
  case kxoRM: Prefix = "RM:"; break;
  case kxoSched: Prefix = "SCHED:"; break;
  case kxoID: Prefix = "ID:"; break;
  default: return FAILURE;
  }
  const char *Name = (OName != nullptr && OName[0] != '\0') ? OName : (const char *)O;
  char Index[KMAX_CFG_INAME];
  snprintf(Index, sizeof(Index), "%s%s", Prefix, Name != nullptr ? Name : "");

  char Value[KMAX_PVT_VALUE];
  if (KCfgGetSVal(Text, nullptr, "CLIENTCFG", Index, nullptr, Value, sizeof(Value), 0, nullptr) ==
      FAILURE)
    return SUCCESS;
  __ForEachPair(Value, [&](KOServAttrEnum Attr, char *V) { __ApplyObjectPair(O, OIndex, Attr, V); });
  return SUCCESS;
}

static kpsi_t *__PeerMode(char *Text, bool HaveObject, KXMLOTypeEnum OIndex, const char *OName,
                          kpsi_t *Given)
{
  char Restrict[KMAX_CFG_INAME] = "";
  if (OName != nullptr && OName[0] != '\0') {
    const char *Prefix = OIndex == kxoRM ? "RM:" : OIndex == kxoAM ? "AM:" : OIndex == kxoID ? "ID:" : "";
    snprintf(Restrict, sizeof(Restrict), "%s%s", Prefix, OName);
  }

  kpsi_t *Last = nullptr;
  char *Cursor = Text;
  char Value[KMAX_PVT_VALUE];
  for (;;) {
    char IName[KMAX_CFG_INAME];
    KUStrCpy(IName, Restrict, sizeof(IName));
    if (KCfgGetSVal(Text, &Cursor, "CLIENTCFG", IName, nullptr, Value, sizeof(Value), 0,
                    nullptr) == FAILURE)
      break;
    if (HaveObject && (strncasecmp(IName, "RM:", 3) == 0 || strncasecmp(IName, "AM:", 3) == 0))
      continue;

    kpsi_t *P = Given;
    if (P != nullptr) {
      if (strncasecmp(IName, "HOST:", 5) == 0)
        __SetHost(P, IName + 5);
      __ForEachPair(Value, [&](KOServAttrEnum Attr, char *V) { __ApplyPeerPair(P, true, Attr, V); });
    } else {
      if ((P = __PeerFromIndex(IName)) == nullptr)
        continue;
      // Entries of the table are read by the listener: they change under its writer lock.
      __kpeerline_t Line{IName, Value, false, true};
      KPeerDirUpdate(P, __FillPeerLine, &Line);
    }
    Last = P;
  }

  __SchedValue(Text, "MONGOUSER", &KSched.MongoUser);
  __SchedValue(Text, "MONGOPASSWORD", &KSched.MongoPassword);
  __SchedValue(Text, "MESSAGEQUEUESECRETKEY", &KSched.MessageQueueSecretKeyEnc);
  return Last;
}

int KOLoadPvtConfig(void **OP, KXMLOTypeEnum OIndex, const char *OName, kpsi_t **PP,
                    const char *ConfigPathName, char *ConfigBuf)
{
  char *Text = ConfigBuf != nullptr ? ConfigBuf : __PvtText(ConfigPathName);
  if (Text == nullptr)
    return FAILURE;

  void *O = (OP != nullptr) ? *OP : nullptr;
  bool ObjectMode = (O != nullptr && (OIndex == kxoRM || OIndex == kxoAM ||
                                      OIndex == kxoSched || OIndex == kxoID));
  if (ObjectMode) {
    if (PP != nullptr && *PP == nullptr)
      *PP = nullptr;
    return __ObjectMode(Text, O, OIndex, OName);
  }
  if (O != nullptr && OIndex != kxoNONE)
    return FAILURE; // an object of a type without private settings

  kpsi_t *Given = (PP != nullptr) ? *PP : nullptr;
  kpsi_t *Last = __PeerMode(Text, O != nullptr, OIndex, OName, Given);
  if (PP != nullptr && *PP == nullptr)
    *PP = Last;
  return SUCCESS;
}

int KOLoadPvtPeer(const char *Index, kpsi_t *P)
{
  if (Index == nullptr || Index[0] == '\0' || P == nullptr)
    return FAILURE;
  const char *Text = KSched.PvtConfigBuffer;
  if (Text == nullptr || Text[0] == '\0')
    return FAILURE;

  char IName[KMAX_CFG_INAME];
  KUStrCpy(IName, Index, sizeof(IName));
  char Value[KMAX_PVT_VALUE];
  if (KCfgGetSVal(const_cast<char *>(Text), nullptr, "CLIENTCFG", IName, nullptr, Value,
                  sizeof(Value), 0, nullptr) == FAILURE)
    return FAILURE;

  KPeerServiceEnum Type;
  bool IsHost;
  KUStrCpy(P->Name, __PeerName(Index, &Type, &IsHost), sizeof(P->Name));
  __PeerFromIndexFill(P, Index);
  __ForEachPair(Value, [&](KOServAttrEnum Attr, char *V) { __ApplyPeerPair(P, false, Attr, V, false); });
  return SUCCESS;
}
