// The kcredctl handler and its credential queries (include/KUICred.h).
#include "KUICred.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCP.h"
#include "KCfgText.h"
#include "KClassAttr.h"
#include "KClass.h"
#include "KCred.h"
#include "KCredCfg.h"
#include "KFSShow.h"
#include "KLog.h"
#include "KObject.h"
#include "KUIObjWalk.h"
#include "KPar.h"
#include "KPeer.h"
#include "KQOSCfg.h"
#include "KS3.h"
#include "KStat.h"
#include "KStatProfile.h"
#include "KStatUtil.h"
#include "KStatValidate.h"
#include "KSysAuth.h"
#include "KSysForm.h"
#include "KSysReconfig.h"
#include "KCredAttr.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUIAuthorize.h"
#include "KUIDiag.h"
#include "KUISaveReply.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KString.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUser.h"
#include "KCredCP.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KMessages.h"

// The position of a word is its command code: __CCReadRequest stores the index found here and
// __CredCtl switches on it as a kccm value. The order must follow that enum, and the null entry
// ends the search.
const char *KCredCtlCmd[] = {"[NONE]", "create", "destroy", "list", "modify", "query", "reset",
                             nullptr};

namespace {

#define KUICC_MAX_TYPES 22
#define KUICC_NOTAUTH "ERROR:    user '%s' is not authorized to run command\n"

// The names every walk passes over.
bool __CCIsSpecial(const char *Name)
{
  // The comparison is case-sensitive and takes whole names, so an object called "default" is
  // treated like any other.
  return strcmp(Name, "[NONE]") == 0 || strcmp(Name, "[ALL]") == 0 || strcmp(Name, "ALL") == 0 ||
         strcmp(Name, "DEFAULT") == 0 || strcmp(Name, "NOGROUP") == 0;
}

const char *__CCTypeWord(KXMLOTypeEnum T)
{
  // The range test comes before the array access, and the empty string stands in for a missing
  // word so that the result can go straight into a "%s".
  return (T > kxoNONE && T < kxoLAST && KXO[T] != nullptr) ? KXO[T] : "";
}

void __CCAddText(ksocket_t *S, const std::string &T)
{
  if (!T.empty())
    KUISAddData(S, T.c_str());
}

// What one request asked for.
struct kuicc_t {
  // Kept in the order of the request. Create, destroy and modify use the first entry only; list,
  // query and reset go through them all.
  std::vector<KXMLOTypeEnum> Types;
  int Cmd = kccmNONE;
  kbitmap_t Flags;
  std::string Args, Option, PName, Id, Stat, SetUser;
  // Stays null when the request names no partition or an unknown one; PName keeps the text in both
  // cases, and reset works from that text.
  kpar_t *P = nullptr;
};

// Reads the request; false for a corrupt one.
bool __CCReadRequest(kxml_t *RE, kuicc_t &R)
{
  // The object list and the action are required, and an unknown word in either makes the request
  // corrupt. Flags, arguments, option, partition, and the where and set pairs are optional and
  // keep their defaults when absent.
  kxml_t *OE = nullptr;
  if (KXMLGetChild(RE, "Object", nullptr, &OE) == FAILURE || OE == nullptr)
    return false;
  std::string List = (OE->Val != nullptr) ? OE->Val : "";
  size_t Pos = 0;
  int Seen = 0;
  // The position runs one past the end, so an empty list or a trailing comma still hands an empty
  // word to the lookup instead of being ignored. The count bounds the work: of 30 known types the
  // first 22 are kept, the 23rd is only checked, and the rest are not read.
  while (Pos <= List.size() && Seen <= KUICC_MAX_TYPES) {
    size_t Comma = List.find(',', Pos);
    std::string W = List.substr(Pos, (Comma == std::string::npos) ? std::string::npos : Comma - Pos);
    Pos = (Comma == std::string::npos) ? List.size() + 1 : Comma + 1;
    const int T = KUGetIndexCI(W.c_str(), KXO, FALSE, kxoNONE);
    if (T <= kxoNONE)
      return false;
    if (Seen++ < KUICC_MAX_TYPES)
      R.Types.push_back(static_cast<KXMLOTypeEnum>(T));
  }
  std::string Action;
  if (KXMLGetAttrKString(RE, "action", nullptr, Action) == FAILURE || Action.empty())
    return false;
  R.Cmd = KUGetIndexCI(Action.c_str(), KCredCtlCmd, FALSE, kccmNONE);
  if (R.Cmd <= kccmNONE)
    return false;
  std::string T;
  if (KXMLGetAttrKString(RE, "flags", nullptr, T) == SUCCESS)
    bmfromstring(T.substr(0, KMAX_LINE - 1).c_str(), KClientMode, &R.Flags, nullptr);
  KXMLGetAttrKString(RE, "args", nullptr, R.Args);
  // Cuts the text so that with its terminator it fits a KMAX_LINE buffer; the other strings are
  // cut in the same way to their own limits.
  R.Args = R.Args.substr(0, KMAX_LINE - 1);
  KXMLGetAttrKString(RE, "option", nullptr, R.Option);
  R.Option = R.Option.substr(0, KMAX_LINE - 1);
  if (KXMLGetAttrKString(RE, "partition", nullptr, R.PName) == SUCCESS) {
    R.PName = R.PName.substr(0, KMAX_NAME - 1);
    if (KParFind(R.PName.c_str(), &R.P) == FAILURE)
      R.P = nullptr;
  }
  char Name[KMAX_NAME];
  std::string Value(KMAX_LINE, '\0');
  // Tok carries the position from one call to the next and must be back at -1 before the set pairs
  // are read below. If a name is repeated, its last value wins.
  int Tok = -1;
  while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value.data(), KMAX_LINE) == SUCCESS) {
    // Value keeps its full size with old bytes behind the terminator, so it is read through
    // c_str(), which stops at the first zero.
    if (strcmp(Name, "Id") == 0)
      R.Id = Value.c_str();
    else if (strcmp(Name, "Stat") == 0)
      R.Stat = std::string(Value.c_str()).substr(0, KMAX_NAME - 1);
  }
  Tok = -1;
  while (KS3GetSet(RE, nullptr, &Tok, Name, sizeof(Name), Value.data(), KMAX_LINE) == SUCCESS) {
    if (strcmp(Name, "user") == 0)
      R.SetUser = std::string(Value.c_str()).substr(0, KMAX_NAME - 1);
  }
  return true;
}

// The object named Id of T, looked up only; null for an empty Id or none of that name.
void *__CCFind(KXMLOTypeEnum T, const std::string &Id)
{
  void *O = nullptr;
  if (Id.empty() || KOGetObject(T, Id.c_str(), &O, kVerify) == FAILURE)
    return nullptr;
  return O;
}

// R.Types[0] relies on __CredCtl having refused a request without types; the same holds for
// destroy, modify and reset.
int __CCCreate(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth, const kuicc_t &R)
{
  const KXMLOTypeEnum T = R.Types[0];
  std::string Out;
  // Only a requestor the service itself grants may create: no object to own yet.
  if (KUICheckAuthorization(U, Peer, nullptr, T, kcsCredCtl, kccmCreate, nullptr, nullptr, 0) ==
      FALSE) {
    KStringAppendF(Out, KUICC_NOTAUTH, Auth);
    __CCAddText(S, Out);
    return FAILURE;
  }
  char EMsg[KMAX_LINE] = "";
  // Comes after the authorisation test, so a refused request notes no change. It also runs when
  // the creation then fails.
  KCPNoteChange();
  // An empty id is refused here, before KCredCreate is called. The set pair "user" is optional and
  // passed as null when it was not given.
  if (R.Id.empty() ||
      KCredCreate(T, R.Id.c_str(), R.SetUser.empty() ? nullptr : R.SetUser.c_str(), EMsg) ==
          FAILURE) {
    KStringAppendF(Out, "ERROR:    unable to create %s %s\n", __CCTypeWord(T), R.Id.c_str());
    __CCAddText(S, Out);
    return FAILURE;
  }
  KStringAppendF(Out, "successfully created %s %s\n", __CCTypeWord(T), R.Id.c_str());
  __CCAddText(S, Out);
  return SUCCESS;
}

// Whether Id selects every object: empty, "[ALL]" or "ALL".
bool __CCSelectsAll(const std::string &Id) { return Id.empty() || Id == "[ALL]" || Id == "ALL"; }

// Purges the named object of the first type, or all of them when the id selects all. Authorisation
// is tested once, before the walk. With an empty id there is no object to pass, so the check is
// made on the type alone.
int __CCDestroy(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth, const kuicc_t &R)
{
  const KXMLOTypeEnum T = R.Types[0];
  std::string Out;
  void *O = __CCFind(T, R.Id);
  if (KUICheckAuthorization(U, Peer, O, T, kcsCredCtl, kccmDestroy, nullptr, nullptr, 0) ==
      FALSE) {
    KStringAppendF(Out, KUICC_NOTAUTH, Auth);
    __CCAddText(S, Out);
    return FAILURE;
  }
  KCPNoteChange();
  // The reply grows with the objects purged: nothing is cut.
  KUIWalkObjects(T, [&](void *Obj, const char *Name) {
    // Special names are kept even when the id names one, so a request for DEFAULT purges nothing.
    if (__CCIsSpecial(Name))
      return;
    if (!__CCSelectsAll(R.Id) && R.Id != Name)
      return;
    char EMsg[KMAX_LINE] = "";
    // A purge that fails gets its own line with the reason, and the walk goes on to the next
    // object.
    if (KCredPurge(T, Obj, EMsg) == SUCCESS)
      KStringAppendF(Out, "%s:%s successfully purged\n", __CCTypeWord(T), Name);
    else
      KStringAppendF(Out, "%s:%s could not be purged (%s)\n", __CCTypeWord(T), Name, EMsg);
  });
  // Added after the per-object lines, whether or not any object matched.
  Out += "please restart for changes to take effect\n";
  __CCAddText(S, Out);
  return SUCCESS;
}

// Adds one element per permitted object to DE. Authorisation is tested for each object, so a
// requestor may receive part of the list together with error lines for the rest; the result is
// then FAILURE although DE holds elements.
int __CCList(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth, const kuicc_t &R,
           kxml_t *DE)
{
  int RC = SUCCESS;
  static const KCredAttrEnum IDOnly[] = {kcaID, kcaNONE};
  static const KXMLOTypeEnum NoChild[] = {kxoNONE};
  for (KXMLOTypeEnum T : R.Types) {
    const bool ListDefault = T == kxoUser || T == kxoGroup || T == kxoAcct || T == kxoClass ||
                             T == kxoQOS || T == kxoPar;
    KUIWalkObjects(T, [&](void *O, const char *Name) {
      // DEFAULT has to be tested first because __CCIsSpecial would reject it for every type. For
      // users it is listed; for a type outside the set above it is skipped like the other special
      // names.
      if (strcmp(Name, "DEFAULT") == 0 ? !ListDefault : __CCIsSpecial(Name))
        return;
      // The list command takes its name filter from the arguments, not from the id. Empty or
      // "[NONE]" lets every name through.
      if (!R.Args.empty() && R.Args != "[NONE]" && R.Args != Name)
        return;
      if (KUICheckAuthorization(U, Peer, O, T, kcsCredCtl, kccmList, nullptr, nullptr, 0) ==
          FALSE) {
        std::string Line;
        KStringAppendF(Line, "ERROR:    user '%s' is not authorized to use command\n", Auth);
        __CCAddText(S, Line);
        RC = FAILURE;
        return;
      }
      kxml_t *E = nullptr;
      // Only the id attribute is asked for, and no child objects, which keeps the reply small
      // however many credentials exist.
      if (KCOToXML(O, T, &E, IDOnly, NoChild, TRUE, &R.Flags, R.P) == FAILURE || E == nullptr) {
        // Types without a credential element still list their id.
        if (KXMLCreateE(&E, __CCTypeWord(T)) == FAILURE)
          return;
        KXMLSetAttr(E, "ID", Name, kdfString);
      }
      KXMLAddE(DE, E);
    });
  }
  return RC;
}

// Applies one change to one existing credential. Authorisation is tested before the object is
// checked for existence, so a requestor without rights gets the same refusal whether or not the id
// exists.
int __CCModify(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth, const kuicc_t &R,
             kxml_t *RE)
{
  const KXMLOTypeEnum T = R.Types[0];
  const char *W = __CCTypeWord(T);
  std::string Out;
  void *O = __CCFind(T, R.Id);
  if (KUICheckAuthorization(U, Peer, O, T, kcsCredCtl, kccmModify, nullptr, nullptr, 0) ==
      FALSE) {
    KStringAppendF(Out, "ERROR:    user '%s' is not authorized to modify %s %s\n", Auth, W,
                   R.Id.c_str());
    __CCAddText(S, Out);
    return FAILURE;
  }
  char Name[KMAX_LINE] = "";
  std::string Value(KMAX_LINE, '\0');
  int Tok = -1;
  // Only the first set pair is read; further pairs in the same request are not applied.
  KS3GetSet(RE, nullptr, &Tok, Name, sizeof(Name), Value.data(), KMAX_LINE);
  // Cuts off the zero padding so that the size of the string matches the text that was read.
  Value.resize(strlen(Value.c_str()));
  void *SP = nullptr;
  // The statistics are fetched for every kind of change, although only profile uses them, so a
  // credential without that component is refused here for holds, messages and config too.
  if (O == nullptr || KOGetComponent(O, T, &SP, kxoxStats) == FAILURE || SP == nullptr) {
    __CCAddText(S, "credential not specified");
    return FAILURE;
  }
  kust_t *St = static_cast<kust_t *>(SP);
  // Holds, messages and profiling are saved with the credential.
  KCPNoteChange();
  if (strcasecmp(Name, "profile") == 0) {
    // Both directions can be repeated without effect: switching on leaves a running profile and
    // its data alone, and switching off does nothing if there is none.
    if (KUBoolFromString(Value.c_str(), FALSE) == TRUE) {
      if (St->IStat == nullptr)
        KStatPInitialize(St, FALSE, ksoCred);
    } else if (St->IStat != nullptr) {
      KStatPDestroy(&St->IStat, ksoCred, KStat.P.MaxIStatCount);
    }
    return SUCCESS;
  }
  if (strcasecmp(Name, "hold") == 0 || strcasecmp(Name, "message") == 0) {
    // Holds and messages take the same path and differ only in the attribute that is set and the
    // word used in the reply.
    const bool Hold = strcasecmp(Name, "hold") == 0;
    KCredSetAttr(O, T, Hold ? kcaHold : kcaMessages, nullptr, Value.data(), nullptr, kdfString,
                 kSet);
    KStringAppendF(Out, "%s adjusted for %s %s\n", Hold ? "holds" : "message", W, R.Id.c_str());
    __CCAddText(S, Out);
    return SUCCESS;
  }
  if (strcasecmp(Name, "config") == 0) {
    // A configuration line can set anything of the credential, triggers included, and is
    // kept: only a requestor the service itself grants may apply one, not a manager.
    if (KUICheckAuthorization(U, Peer, nullptr, T, kcsCredCtl, kccmModify, nullptr, nullptr, 0) ==
        FALSE) {
      KStringAppendF(Out, "ERROR:    user '%s' is not authorized to modify %s %s\n", Auth, W,
                     R.Id.c_str());
      __CCAddText(S, Out);
      return FAILURE;
    }
    // The range test guards the table access. A type with no configuration parameter of its own
    // gets a message and nothing is changed.
    const char *Parm = (T > kxoNONE && T < kxoLAST) ? KCredCfgParm[T] : nullptr;
    if (Parm == nullptr || Parm[0] == '\0') {
      KStringAppendF(Out, "cannot modify object type %s\n", W);
      __CCAddText(S, Out);
      return SUCCESS;
    }
    // The parameter is the type's own credential line and the id a credential that exists;
    // only the first line of the value is applied, so a value cannot add other lines.
    std::string Line;
    // With parameter P, id bob and value "X=1" the line is "P[bob] X=1", ended by a newline.
    KStringAppendF(Line, "%s[%s] %s\n", Parm, R.Id.c_str(), Value.c_str());
    char *Buf = nullptr;
    // KCfgAdjustBuffer takes the address of the pointer and so may replace the buffer, which a
    // std::string could not allow. That is also why Buf is tested again after the call and freed
    // below on both outcomes.
    KUStrDup(&Buf, Line.c_str());
    char EMsg[KMAX_LINE] = "";
    int RC = FAILURE;
    if (Buf != nullptr &&
        KCfgAdjustBuffer(&Buf, false, nullptr, false, true, false) == SUCCESS && Buf != nullptr) {
      std::string First = Buf;
      // A value "A=1" followed by a newline and "B=2" leaves only the part up to "A=1". Without a
      // newline, find returns npos and the whole text is kept.
      First = First.substr(0, First.find('\n'));
      kreconf_caller_t Caller{krsAdmin, nullptr};
      RC = KSysReconfigure(First.c_str(), TRUE, FALSE, FALSE, 1, EMsg, &Caller);
      // The line is recorded only after it was applied, and goes through KCfgMaskSecrets first, so
      // the event log does not take it as it was typed.
      if (RC == SUCCESS)
        KLOGEVENT(KWM_CONFIG_LINE_SUCCESSFUL, KCfgMaskSecrets(First.c_str()).c_str());
    } else {
      // KSysReconfigure did not run on this path, so EMsg would otherwise be empty and the reply
      // below would give no reason.
      KUStrCpy(EMsg, "cannot prepare configuration line", sizeof(EMsg));
    }
    KUFree(reinterpret_cast<void **>(&Buf));
    if (RC == SUCCESS) {
      KStringAppendF(Out, "config adjusted for %s %s\n", W, R.Id.c_str());
      __CCAddText(S, Out);
      return SUCCESS;
    }
    // The reply adds its own newline, so those at the end of the message are removed. The test on
    // L keeps an empty message from being read before its start.
    size_t L = strlen(EMsg);
    while (L > 0 && EMsg[L - 1] == '\n')
      EMsg[--L] = '\0';
    KStringAppendF(Out, "ERROR:    cannot adjust config for %s %s - %s\n", W, R.Id.c_str(), EMsg);
    __CCAddText(S, Out);
    return FAILURE;
  }
  return SUCCESS;
}

int __CCReset(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth, const kuicc_t &R)
{
  std::string Out;
  // Resetting changes the credentials as a purge does: authorised as destroy is.
  void *O = __CCFind(R.Types[0], R.Id);
  if (KUICheckAuthorization(U, Peer, O, R.Types[0], kcsCredCtl, kccmReset, nullptr, nullptr, 0) ==
      FALSE) {
    KStringAppendF(Out, KUICC_NOTAUTH, Auth);
    __CCAddText(S, Out);
    return FAILURE;
  }
  KCPNoteChange();
  // One request resets one kind of data. The words are searched as substrings and the first hit in
  // this order wins: "fairshare,uid" resets fairshare only. If none is found Kind stays kNone and
  // the walk changes nothing.
  enum { kNone, kStat, kFS, kUID } Kind = kNone;
  if (R.Args.find("stat") != std::string::npos)
    Kind = kStat;
  else if (R.Args.find("fairshare") != std::string::npos)
    Kind = kFS;
  else if (R.Args.find("uid") != std::string::npos)
    Kind = kUID;
  else if (R.Args.find("all") != std::string::npos)
    Kind = kStat;
  int RC = SUCCESS;
  for (KXMLOTypeEnum T : R.Types) {
    const char *W = __CCTypeWord(T);
    // The lambda returns nothing, so it cannot end the walk itself. Once Stop is set, the
    // remaining visits return at once and the loop over the types ends after the walk.
    bool Stop = false;
    KUIWalkObjects(T, [&](void *Obj, const char *Name) {
      if (Stop || __CCIsSpecial(Name) || (!__CCSelectsAll(R.Id) && R.Id != Name))
        return;
      switch (Kind) {
      case kFS:
        // Fairshare is reset for accounts and users only; other types get a line saying so, and
        // the request goes on.
        if (T == kxoAcct || T == kxoUser) {
          const bool OK = KFSCredReset(T, Name, R.PName.c_str()) == SUCCESS;
          KStringAppendF(Out, "INFO:  fairshare %sreset for %s:%s in partition %s\n",
                         OK ? "" : "not ", W, Name, R.PName.c_str());
        } else {
          KStringAppendF(Out, "INFO:  cannot reset fairshare info for %s:%s in partition %s\n",
                         W, Name, R.PName.c_str());
        }
        break;
      case kStat: {
        void *SP = nullptr;
        if (KOGetComponent(Obj, T, &SP, kxoxStats) == FAILURE || SP == nullptr)
          break;
        kust_t *St = static_cast<kust_t *>(SP);
        // Only a credential that is already being profiled is touched. Its data is dropped and a
        // fresh set started, and only if the first step succeeded, so a reset never switches
        // profiling on.
        if (St->IStat != nullptr &&
            KStatPDestroy(&St->IStat, ksoCred, KStat.P.MaxIStatCount) == SUCCESS) {
          KStatPInitialize(St, FALSE, ksoCred);
          KStringAppendF(Out, "INFO:  profiling statistics reset for %s:%s\n", W, Name);
        }
        break;
      }
      case kUID:
        // UID and GID belong to users alone, so another type fails the whole request. For the
        // types "user,group" the users are refreshed first and their lines are still sent; the
        // groups then stop it.
        if (T != kxoUser) {
          Stop = true;
          RC = FAILURE;
          break;
        }
        KStringAppendF(Out, "INFO:  %sreset UID/GID for %s:%s\n",
                       KUserRefreshCreds(static_cast<kgcred_t *>(Obj)) == SUCCESS ? ""
                                                                                  : "could not ",
                       W, Name);
        break;
      default:
        break;
      }
    });
    if (Stop)
      break;
  }
  // The lines gathered up to this point go out on failure as well.
  __CCAddText(S, Out);
  return RC;
}

// Role text of a name: its administrator levels, then the classes it manages.
std::string __CCRoleText(const char *Name)
{
  // The parts are joined by commas as they are found, for instance
  // "admin1,admin3,manager:class:batch". A name with no role gives an empty string.
  std::string T;
  kbitmap_t Roles;
  KSysGetAuth(Name, kcsNONE, &Roles);
  // The level number is the distance from kcalAdmin1 plus one: two steps above it gives "admin3".
  for (int L = kcalAdmin1; L <= kcalAdmin5; L++)
    if (bmisset(&Roles, L) == TRUE)
      KStringAppendF(T, "%sadmin%d", T.empty() ? "" : ",", L - kcalAdmin1 + 1);
  for (int I = 2; I < KMAX_CLASS - 1; I++) {
    const kclass_t &C = KClass[I];
    // An empty name marks the end of the table here, while a slot marked with '\1' is merely
    // passed over.
    if (C.Name[0] == '\0')
      break;
    if (C.Name[0] == '\1')
      continue;
    kgcred_t *M = nullptr;
    if (KCredFindManager(Name, C.F.ManagerU, &M) == TRUE)
      KStringAppendF(T, "%smanager:class:%s", T.empty() ? "" : ",", C.Name);
  }
  return T;
}

// Needs only the name, so it also serves a requestor that has no user object.
void __CCRoleElement(kxml_t *DE, const char *Name)
{
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "user") == FAILURE)
    return;
  KXMLSetAttr(E, "ID", Name, kdfString);
  KXMLSetAttr(E, "role", __CCRoleText(Name).c_str(), kdfString);
  KXMLAddE(DE, E);
}

void __CCRoleQuery(const char *OName, kxml_t *DE, kbitmap_t *Flags)
{
  if (OName == nullptr || OName[0] == '\0')
    return;
  // Written into the flags of the caller, because the answer to this query exists only as XML.
  if (Flags != nullptr)
    bmset(Flags, kcmXML);
  kgcred_t *Named = nullptr;
  const bool All = strcasecmp(OName, "ALL") == 0;
  // A name the user table does not know still gets an element, since administrator levels and
  // class managers are looked up by name. "ALL" in any case selects every user, and a known name
  // is picked out by the walk.
  if (!All && (KUserFind(OName, &Named) == FAILURE || Named == nullptr)) {
    __CCRoleElement(DE, OName);
  } else {
    KUIWalkObjects(kxoUser, [&](void *, const char *Name) {
      if (strcmp(Name, "[NONE]") == 0 || strcmp(Name, "NOGROUP") == 0)
        return;
      if (!All && strcmp(Name, OName) != 0)
        return;
      __CCRoleElement(DE, Name);
    });
  }
  if (Flags == nullptr || bmisset(Flags, kcmVerbose) == FALSE)
    return;
  // L indexes KSched.Admin and AdminAccess, both used from 1, while the role table is reached
  // through kcalAdmin1 + L - 1. For L = 1 that is kcalAdmin1 itself.
  for (int L = 1; L <= 5; L++) {
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, "admin") == FAILURE)
      continue;
    const int Role = kcalAdmin1 + L - 1;
    KXMLSetAttr(E, "ID", KRoleType[Role], kdfString);
    KXMLSetAttr(E, "NAME", KSched.Admin[L].Name, kdfString);
    std::string Svc;
    // Lists each service whose access entry for this level is not zero; the entry with a null name
    // ends the table.
    for (int I = 0; KUI[I].SName != nullptr; I++)
      if (KUI[I].AdminAccess[L] != 0)
        KStringAppendF(Svc, "%s%s", Svc.empty() ? "" : ",", KUI[I].SName);
    KXMLSetAttr(E, "services", Svc.c_str(), kdfString);
    KXMLAddE(DE, E);
  }
}

// The limit attributes the limit query writes, in its order.
const int __CCLimitAList[] = {klaUJobs,    klaUNodes,   klaUProcs,   klaUPS,      klaHLAJobs,
                            klaHLANodes, klaHLAProcs, klaHLAPS,    klaHLIJobs,  klaHLIProcs,
                            klaHLINodes, klaHLIPS,    klaSLAJobs,  klaSLANodes, klaSLAProcs,
                            klaSLAPS,    klaSLIJobs,  klaSLINodes, klaSLIProcs, klaSLIPS,
                            0};

// The element is attached even without an object or limits, so a named credential then appears
// with its ID alone.
void __CCLimitElement(kxml_t *DE, KXMLOTypeEnum OType, const char *Name, void *O)
{
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, __CCTypeWord(OType)) == FAILURE)
    return;
  KXMLSetAttr(E, "ID", Name, kdfString);
  void *LP = nullptr;
  if (O != nullptr && KOGetComponent(O, OType, &LP, kxoxLimits) == SUCCESS && LP != nullptr) {
    kxml_t *LE = nullptr;
    if (KLimitToXML(static_cast<kcredl_t *>(LP), &LE, __CCLimitAList) == SUCCESS)
      KXMLAddE(E, LE);
  }
  KXMLAddE(DE, E);
}

// Serves both "limit" and "all": the first writes only ID and limits, the second the whole
// configuration through KUIShowCConfig, with the limit list above in place of its default one.
void __CCLimitQuery(KXMLOTypeEnum OType, const char *OName, bool All, void *O, kxml_t *DE)
{
  if (OName == nullptr || OName[0] == '\0') {
    KUIWalkObjects(OType, [&](void *Obj, const char *Name) {
      if (strcmp(Name, "[NONE]") == 0 || strcmp(Name, "[ALL]") == 0 || strcmp(Name, "ALL") == 0 ||
          strcmp(Name, "NOGROUP") == 0)
        return;
      void *LP = nullptr;
      // In a walk, objects without a limits component are left out. A single named object is not
      // filtered this way.
      if (KOGetComponent(Obj, OType, &LP, kxoxLimits) == FAILURE || LP == nullptr)
        return;
      if (All) {
        kxml_t *Last = nullptr;
        KUIShowCConfig(Name, OType, DE, &Last, __CCLimitAList);
      } else {
        __CCLimitElement(DE, OType, Name, Obj);
      }
    });
    return;
  }
  if (All)
    KUIShowCConfig(OName, OType, DE, nullptr, __CCLimitAList);
  else
    __CCLimitElement(DE, OType, OName, O);
}

// Works out a time range and a set of statistics from the option text, then leaves the writing to
// KCredProfileToXML. Both parts of the option may be missing: the range is then the current day,
// and the set is every bit from 0 to 74.
void __CCProfileQuery(KXMLOTypeEnum OType, const char *OName, const char *Opt, const char *SName,
                    kxml_t *DE)
{
  long Start = 0;
  long End = 2140000000L;
  const char *TimeP = strstr(Opt, "time:");
  if (TimeP != nullptr)
    KStatGetRange(TimeP + 5, &Start, &End);
  else
    KUGetPeriodRange(KSched.Time, 0, kpDay, &Start, &End, nullptr);
  kbitmap_t Attrs;
  const char *TypesP = strstr(Opt, "types:");
  if (TypesP != nullptr) {
    // The list begins after the colon and runs to the end of the option text: "types:a,b" gives
    // "a" and "b". A word not found in KStatAttr sets no bit.
    std::string L = std::string(TypesP).substr(0, KMAX_LINE - 1);
    const size_t Colon = L.find(':');
    L = (Colon == std::string::npos) ? "" : L.substr(Colon + 1);
    size_t Pos = 0;
    while (Pos <= L.size()) {
      size_t C = L.find(',', Pos);
      std::string W = L.substr(Pos, (C == std::string::npos) ? std::string::npos : C - Pos);
      Pos = (C == std::string::npos) ? L.size() + 1 : C + 1;
      const int A = KUGetIndex(W.c_str(), KStatAttr, FALSE, 0);
      if (A > 0)
        bmset(&Attrs, A);
    }
  } else {
    for (int B = 0; B <= 74; B++)
      bmset(&Attrs, B);
  }
  // The end may lie neither in the future nor beyond the stored statistics. With the time at 1000
  // and IStatEnd at 902, an end of 2000 becomes 1000 and then 900; a start of 950 now lies after
  // it, and nothing is written.
  if (End > KSched.Time)
    End = KSched.Time;
  if (End > KStat.P.IStatEnd - 2)
    End = KStat.P.IStatEnd - 2;
  if (End < Start)
    return;
  KCredProfileToXML(OType, OName, SName, Start, End, -1, &Attrs, FALSE, TRUE, DE);
}

void __CCAccessQuery(KXMLOTypeEnum OType, const char *OName, void *O, bool To, const char *Opt,
                   kxml_t *DE)
{
  int Depth = 1;
  const char *DP = strstr(Opt, "depth=");
  if (DP != nullptr) {
    // Read as a number with its range checked; a depth above the bound counts as the bound.
    long D = 0;
    const char *P = DP + 6;
    // Stopping as soon as D passes the bound keeps a long row of digits from overflowing.
    // "depth=2,x" reads 2 and stops at the comma; "depth=0" or "depth=x" leaves the depth at 1.
    while (*P >= '0' && *P <= '9' && D <= KUI_MAX_ACCESS_DEPTH)
      D = D * 10 + (*P++ - '0');
    if (D > 0)
      Depth = (D > KUI_MAX_ACCESS_DEPTH) ? KUI_MAX_ACCESS_DEPTH : static_cast<int>(D);
  }
  // One node buffer serves all objects of the walk. Each gets a fresh Tree over it, which is
  // possible because KUIOShowAccess has turned the previous tree into text before it returns.
  std::vector<ktree_t> Nodes(1024);
  auto One = [&](void *Obj, const char *Name) {
    kxtree_t Tree;
    Tree.Buf = Nodes.data();
    Tree.BufSize = static_cast<int>(Nodes.size());
    KUIOShowAccess(Obj, OType, Name, To, Depth, &Tree, DE);
  };
  if (OName == nullptr || OName[0] == '\0') {
    KUIWalkObjects(OType, [&](void *Obj, const char *Name) {
      if (!__CCIsSpecial(Name))
        One(Obj, Name);
    });
  } else if (O != nullptr) {
    // An object asked for by name is shown even if the walk above would skip it, such as DEFAULT.
    // A name that was not found adds nothing.
    One(O, OName);
  }
}

} // namespace

// Answers one query for one type and is called once per type of the request. The string arguments
// and Flags may be null: null strings are read as empty, and null flags mean the text form.
int __KUICredCtlQuery(ksocket_t *S, const char *Auth, kgcred_t *AuthU, KXMLOTypeEnum OType,
                      const char *OName, const char *ArgString, const char *OptString,
                      const char *SName, kxml_t *DE, kbitmap_t *Flags)
{
  const char *Arg = (ArgString != nullptr) ? ArgString : "";
  const char *Opt = (OptString != nullptr) ? OptString : "";
  const char *Name = (OName != nullptr) ? OName : "";
  void *O = nullptr;
  // O stays null for an empty or unknown name, and the authorisation below is then tested without
  // an object.
  if (Name[0] != '\0' && KOGetObject(OType, Name, &O, kVerify) == FAILURE)
    O = nullptr;
  // Policies alone goes without the authorisation test. The branches below compare the whole word,
  // so a longer one that merely begins with it selects none of them.
  if (strncasecmp(Arg, "policies", 8) != 0 &&
      KUICheckAuthorization(AuthU, nullptr, O, OType, kcsCredCtl, kccmQuery, nullptr, nullptr,
                            0) == FALSE) {
    std::string T;
    KStringAppendF(T, KUICC_NOTAUTH, (Auth != nullptr) ? Auth : "");
    __CCAddText(S, T);
    return FAILURE;
  }
  const bool XML = Flags != nullptr && bmisset(Flags, kcmXML) == TRUE;
  if (strcasecmp(Arg, "role") == 0) {
    __CCRoleQuery(Name, DE, Flags);
  } else if (strcmp(Arg, "config") == 0) {
    // The XML form goes into DE for any type. The text form has a separate display for each group
    // of types and goes to the socket; for a type without one, Text stays empty and nothing is
    // added.
    if (XML) {
      KUIShowCConfig(Name, OType, DE, nullptr, nullptr);
    } else {
      std::string Text;
      if (OType == kxoAcct || OType == kxoGroup || OType == kxoUser)
        KUICredDiagnose(Auth, nullptr, Text, OType, Name, true);
      else if (OType == kxoClass)
        KClassShow(Auth, Name, nullptr, &Text, Flags, FALSE, kfmHuman);
      else if (OType == kxoQOS)
        KQOSShow(Auth, Name, &Text, nullptr, kfmHuman);
      __CCAddText(S, Text);
    }
  } else if (strcmp(Arg, "profile") == 0) {
    __CCProfileQuery(OType, Name, Opt, SName, DE);
  } else if (strcmp(Arg, "limit") == 0 || strcmp(Arg, "all") == 0) {
    __CCLimitQuery(OType, Name, strcmp(Arg, "all") == 0, O, DE);
  } else if (strcmp(Arg, "accessto") == 0 || strcmp(Arg, "accessfrom") == 0) {
    __CCAccessQuery(OType, Name, O, strcmp(Arg, "accessto") == 0, Opt, DE);
  } else if (strcmp(Arg, "policies") == 0) {
    kxml_t *E = nullptr;
    if (__KUIGetLimitsXMLKString(&E) == SUCCESS && E != nullptr)
      KXMLAddE(DE, E);
  }
  return SUCCESS;
}

namespace {

// The request itself; KUICredCtl answers it once its changes are saved.
int __CredCtl(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  // Without a name from the caller, the one recorded on the socket is used. The empty string as
  // last resort keeps the comparisons and log calls below from getting a null pointer.
  if (Auth == nullptr)
    Auth = (S->RID != nullptr) ? S->RID : "";
  KLOG(3, fUI, klINFO, "%s(S,AuthBM,%s)\n", __func__, Auth);
  // At most one of the two is filled, depending on the "peer:" prefix, and both go to the
  // authorisation checks of the commands. Queries get only the user.
  kgcred_t *U = nullptr;
  kpsi_t *Peer = nullptr;
  // A peer is found, never made; a user requestor is the authenticated connection's own.
  if (strncasecmp(Auth, "peer:", 5) == 0)
    KPeerFind(Auth + 5, FALSE, &Peer, FALSE);
  else
    KUserAdd(Auth, &U);
  // Has to come before the first KUISAddData, or the error texts below could be cleared again.
  KUISClear(S);
  S->WireProtocol = kwpS32;
  // A request that is already parsed is used as it is. Otherwise the text is parsed from its first
  // '<', so anything in front of the XML is skipped, and the result is kept in S->RDE.
  if (S->RDE == nullptr && S->RBuffer != nullptr) {
    const char *Text = strchr(S->RBuffer, '<');
    kxml_t *E = nullptr;
    if (Text != nullptr && KXMLFromString(&E, Text) == SUCCESS)
      S->RDE = E;
  }
  kuicc_t R;
  // The order matters: the null test protects the dereference that follows. The test for no types
  // is what allows the commands to use R.Types[0] without checking.
  if (S->RDE == nullptr || !__CCReadRequest(S->RDE, R) || R.Types.empty()) {
    // The received text goes to the event log, cut to KMAX_LINE - 1 characters; the requestor gets
    // only the fixed message.
    const std::string Head =
        std::string((S->RBuffer != nullptr) ? S->RBuffer : "").substr(0, KMAX_LINE - 1);
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, Head.c_str());
    KUISAddData(S, "ERROR:    corrupt command received\n");
    return FAILURE;
  }
  // An existing response element is reused, so a new "Data" is made only when the socket has none.
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  kxml_t *DE = S->SDE;
  switch (R.Cmd) {
  case kccmCreate: return __CCCreate(S, U, Peer, Auth, R);
  case kccmDestroy: return __CCDestroy(S, U, Peer, Auth, R);
  case kccmList: return __CCList(S, U, Peer, Auth, R, DE);
  case kccmModify: return __CCModify(S, U, Peer, Auth, R, S->RDE);
  case kccmQuery: {
    // Each type is answered even if an earlier one was refused; a single failure is enough to make
    // the overall result FAILURE.
    int RC = SUCCESS;
    for (KXMLOTypeEnum T : R.Types)
      if (__KUICredCtlQuery(S, Auth, U, T, R.Id.c_str(), R.Args.c_str(), R.Option.c_str(),
                            R.Stat.c_str(), DE, &R.Flags) == FAILURE)
        RC = FAILURE;
    return RC;
  }
  case kccmReset: return __CCReset(S, U, Peer, Auth, R);
  default: return FAILURE;
  }
}

} // namespace

int KUICredCtl(ksocket_t *S, kbitmap_t *AFlags, const char *Auth)
{
  // AFlags is only passed along: __CredCtl leaves that parameter unnamed and decides through
  // KUICheckAuthorization, based on the requestor named by Auth.
  return KUIServeSaved(S, AFlags, Auth, __CredCtl);
}
