// The krmctl handler: one sub-command on a target (resource managers, the accounting manager,
// an identity manager or a partition), answered in text.
#include "KUIRMCtl.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>

#include "KCache.h"
#include "KClass.h"
#include "KCred.h"
#include "KCredConst.h"
#include "KAMResponse.h"
#include "KID.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPSI.h"
#include "KPar.h"
#include "KParCfg.h"
#include "KRM.h"
#include "KRMInitialize.h"
#include "KS3.h"
#include "KString.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUISRequest.h"
#include "KAMDir.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Answers one resource-manager control request in text. KUIRMCtl parses the request into an
// rmctl_t, resolves the action to an index in the table below, checks the caller's authority and
// only then dispatches to the handler for that action. Handlers take the resolved target from the
// rmctl_t, and some read further items straight from S->RDE; replies go out through KUISAddData.
// Target lookup runs ahead of the authority check, so steps that change a manager belong in the
// handlers.
const char *KRMCtlCmds[] = {"[NONE]", "clear",  "create",   "destroy", "failure", "init",
                            "kill",   "list",   "modify",   "ping",    "query",   "reconfig",
                            "resume", "stop",   "start",    "reduce",  nullptr};
// The index found in this table is used as a krmcm value, so both must keep the same order. The
// assert catches a differing count (17 entries with the closing nullptr, so krmcmLAST is 16) but
// not two swapped names.
static_assert(sizeof(KRMCtlCmds) / sizeof(KRMCtlCmds[0]) == krmcmLAST + 1);

namespace {

// Caps the managers that "ALL" collects; RList has one slot more for its closing null.
constexpr int KUIRMCTL_MAXRM = 32;
constexpr size_t KUIRMCTL_LISTBUF = 8192;

// Default means that no name was given. Clear then acts on the first manager alone, while list
// shows the real resource managers and the accounting manager.
enum class Target { Default, RM, All, AM, ID, Par };

// The parsed request, filled by KUIRMCtl and __KUIRMCtlTarget before a handler runs. The pointers
// refer to entries of the global tables and are not owned here.
struct rmctl_t {
  Target T = Target::Default;
  std::string Value;            // the target text of the request; "" when none was given
  // Ends at the first null. It can be empty after "ALL", so handlers test an entry before using
  // it.
  krm_t *RList[KUIRMCTL_MAXRM + 1] = {};
  kidm_t *ID = nullptr;
  kpar_t *Par = nullptr;
  // When set, modify changes this class on the manager instead of the manager itself.
  std::string Queue;
  bool XML = false;
  // A repeated option keeps its last value.
  std::map<std::string, std::string> Options;
};

// The type name of the accounting manager (the accounting library's table is above us).
const char *__KAMTypeName(KAMTypeEnum T)
{
  // Types without a case print as "[NONE]", so the list line has a string to format.
  switch (T) {
  case kamtNative: return "Native";
  case kamtKAM: return "KAM";
  default: return "[NONE]";
  }
}

// Sends the reply and returns FAILURE, so that a caller can refuse in one return statement.
int __KUIRMCtlFail(ksocket_t *S, const std::string &Msg)
{
  KUISAddData(S, Msg.c_str());
  return FAILURE;
}

// Compares just the length of Prefix, ignoring case: "AM:main" matches "am". A shorter Text
// differs at its terminator.
bool __KStartsCI(const char *Text, const char *Prefix)
{
  return strncasecmp(Text, Prefix, strlen(Prefix)) == 0;
}

// Reads one target item; FAILURE with the reply sent when it names nothing.
int __KUIRMCtlTarget(ksocket_t *S, rmctl_t &C, const char *Value)
{
  // Kept as typed because list and reconfig quote it in their replies.
  C.Value = Value;
  // A bare "am" takes whichever manager is configured. With none defined the target is still
  // accepted; clear, list, query and reconfig test KAM.isDefined() themselves.
  if (__KStartsCI(Value, "am")) {
    // "am:" followed by a name must name the configured manager.
    if (KAM.isDefined() && strlen(Value) > 2 && strcmp(Value + 3, KAM.Name) != 0) {
      KLOGEVENT(KWM_LOCATE_AM, Value);
      return __KUIRMCtlFail(S, "ERROR:    cannot locate am\n");
    }
    C.T = Target::AM;
    return SUCCESS;
  }
  if (__KStartsCI(Value, "id")) {
    // A bare "id" means the first identity manager. In "id:main" the name starts at offset 3, so
    // "id:" with nothing after it has length 3 and is refused.
    if (Value[2] == '\0') {
      C.ID = &KID[0];
    } else if (strlen(Value) <= 3 || KIDFind(Value + 3, &C.ID) == FAILURE || C.ID == nullptr) {
      KLOGEVENT(KWM_LOCATE_RMID, Value);
      return __KUIRMCtlFail(S, "ERROR:    cannot locate id\n");
    }
    C.T = Target::ID;
    return SUCCESS;
  }
  if (__KStartsCI(Value, "par:")) {
    kpar_t *P = nullptr;
    // An empty name after "par:" is refused before the lookup.
    if (Value[4] == '\0' || KParFind(Value + 4, &P) == FAILURE || P == nullptr) {
      KLOGEVENT(KWM_LOCATE_PARTITION, Value + 4);
      return __KUIRMCtlFail(S, "ERROR:    cannot locate partition\n");
    }
    C.Par = P;
    C.T = Target::Par;
    return SUCCESS;
  }
  // Matched in capitals only; "all" goes on to the lookup by name below.
  if (strcmp(Value, "ALL") == 0) {
    int N = 0;
    for (int I = 0; I < KMAX_RM && N < KUIRMCTL_MAXRM && KRM[I].Name[0] != '\0'; I++) {
      // Skipped entries do not end the scan, since usable managers may follow; the first empty
      // name does.
      if (KRM[I].Name[0] == '\1' || bmisset(&KRM[I].Flags, krmfTemplate))
        continue;
      C.RList[N++] = &KRM[I];
    }
    // With 32 managers collected N is 32, the extra slot of the array.
    C.RList[N] = nullptr;
    C.T = Target::All;
    return SUCCESS;
  }
  krm_t *R = nullptr;
  if (KRMFind(Value, &R) == FAILURE || R == nullptr) {
    KLOGEVENT(KWM_LOCATE_RM, Value);
    return __KUIRMCtlFail(S, "ERROR:    cannot locate rm\n");
  }
  C.RList[0] = R;
  C.RList[1] = nullptr;
  C.T = Target::RM;
  return SUCCESS;
}

// "messages" frees the message list too; "stats" only clears the statistics.
int __KUIRMCtlClearOp(ksocket_t *S, const std::string &Op, kmb_t **MB, bool &Messages)
{
  // Tells the caller which wording to use in its reply. The statistics themselves are cleared by
  // the caller after this returns SUCCESS.
  Messages = strcasecmp(Op.c_str(), "messages") == 0;
  if (Messages) {
    KMBFree(MB, TRUE);
    return SUCCESS;
  }
  // A request without "op" arrives here as an empty text and is refused too.
  if (strcasecmp(Op.c_str(), "stats") != 0) {
    std::string Msg;
    KStringAppendF(Msg, "ERROR: '%s' is neither 'messages' or 'stats'.", Op.c_str());
    return __KUIRMCtlFail(S, Msg);
  }
  return SUCCESS;
}

// Clears the listed resource managers or an identity manager, then the accounting manager when it
// was named or "ALL" was given. Op is the same for each item, so a bad one is refused at the first
// item, before anything has been cleared.
int __KUIRMCtlClear(ksocket_t *S, rmctl_t &C)
{
  std::string Op;
  KXMLGetAttrKString(S->RDE, "op", nullptr, Op);
  std::string Msg;
  bool Messages = false;
  if (C.T == Target::Default || C.T == Target::RM || C.T == Target::All) {
    for (int I = 0; I < KUIRMCTL_MAXRM && C.RList[I] != nullptr; I++) {
      krm_t *R = C.RList[I];
      if (__KUIRMCtlClearOp(S, Op, &R->MB, Messages) == FAILURE)
        return FAILURE;
      // Reached for both operations, so "messages" clears the statistics as well.
      KPSIClearStats(&R->P[0]);
      KPSIClearStats(&R->P[1]);
      Msg.clear();
      KStringAppendF(Msg, "%s cleared for RM '%s'\n",
                     Messages ? "statistics/messages" : "statistics", R->Name);
      KUISAddData(S, Msg.c_str());
    }
  } else if (C.T == Target::ID && C.ID != nullptr && strcasecmp(Op.c_str(), "messages") == 0) {
    // Messages are what this command clears on an identity manager, so other operations leave it
    // untouched.
    KMBFree(&C.ID->MB, TRUE);
    Msg.clear();
    KStringAppendF(Msg, "messages cleared for ID '%s'\n", C.ID->Name);
    KUISAddData(S, Msg.c_str());
  }
  if ((C.T == Target::AM || C.T == Target::All) && KAM.isDefined()) {
    if (__KUIRMCtlClearOp(S, Op, &KAM.MB, Messages) == FAILURE)
      return FAILURE;
    if (KAM.P != nullptr)
      KPSIClearStats(KAM.P);
    Msg.clear();
    KStringAppendF(Msg, "%s cleared for AM '%s'\n",
                   Messages ? "statistics/messages" : "statistics", KAM.Name);
    KUISAddData(S, Msg.c_str());
  }
  return SUCCESS;
}

// Makes a class, and then a queue of the same name on the first manager, for each Set child named
// "queue". A class that cannot be added ends the request; a queue that the manager refuses is
// reported and the loop goes on.
int __KUIRMCtlCreate(ksocket_t *S, rmctl_t &C)
{
  krm_t *R = C.RList[0];
  bool Any = false;
  int Tok = -1;
  kxml_t *SE = nullptr;
  // Tok carries the position from one call to the next; -1 starts at the first child.
  while (KXMLGetChild(S->RDE, "Set", &Tok, &SE) == SUCCESS && SE != nullptr) {
    char Name[KMAX_NAME] = "";
    std::string Value;
    if (KXMLGetAttr(SE, "name", nullptr, Name, sizeof(Name)) == FAILURE ||
        strcmp(Name, "queue") != 0 ||
        KXMLGetAttrKString(SE, "value", nullptr, Value) == FAILURE)
      continue;
    // Set after the filter above, so children with another name or without a value still lead to
    // the warning at the end.
    Any = true;
    std::string Msg;
    kclass_t *CL = nullptr;
    if (KClassAdd(Value.c_str(), &CL) == FAILURE || CL == nullptr) {
      KStringAppendF(Msg, "class/queue '%s cannot be created via RM %s\n", Value.c_str(),
                     (R != nullptr) ? R->Name : "");
      return __KUIRMCtlFail(S, Msg);
    }
    char EMsg[KMAX_LINE] = "";
    int SC = 0;
    if (KRMQueueCreate(CL, R, CL->Name, TRUE, EMsg, &SC) == SUCCESS) {
      KStringAppendF(Msg, "queue '%s' created on RM '%s'\n", CL->Name,
                     (R != nullptr) ? R->Name : "");
    } else {
      KLOGEVENT(KWM_RM_QUEUE_CREATE, (R != nullptr) ? R->Name : "", EMsg);
      KStringAppendF(Msg, "ERROR:    rm queue create command failed - '%s'\n", EMsg);
    }
    KUISAddData(S, Msg.c_str());
  }
  if (!Any) {
    KLOGEVENT(KWM_RM_QUEUE_CREATE_MISSING_ARGS);
    KUISAddData(S, "WARNING:  rm queue create command failed - insufficient arguments\n");
  }
  return SUCCESS;
}

// Scans the manager table instead of RList, which is how a request without a name can show every
// real manager.
int __KUIRMCtlList(ksocket_t *S, rmctl_t &C)
{
  std::string Out;
  // Drops a line whole when it does not fit. With 8100 characters held, a line of 91 is added
  // (8191) and one of 92 is not.
  auto Add = [&Out](const std::string &Line) {
    if (Out.size() + Line.size() < KUIRMCTL_LISTBUF)
      Out += Line;
  };
  // The XML form names each manager as element text, escaped by the XML writer.
  auto Element = [](const char *EName, const char *Name) {
    // E is destroyed once its text is in Text. If the element cannot be created, the result is
    // empty and adds nothing.
    kxml_t *E = nullptr;
    std::string Text;
    if (KXMLCreateE(&E, EName) == SUCCESS) {
      KXMLSetVal(E, Name, kdfString);
      KXMLToKString(E, Text, nullptr, TRUE, FALSE);
      KXMLDestroyE(&E);
    }
    return Text;
  };
  if (C.T == Target::Default || C.T == Target::RM || C.T == Target::All) {
    for (int I = 0; I < KSched.M[kxoRM] && I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
      krm_t *R = &KRM[I];
      if (!KRMIsReal(R))
        continue;
      // The match is by address, so RList[0] has to point into the KRM table.
      if (C.T == Target::RM && R != C.RList[0])
        continue;
      if (C.XML) {
        Add(Element("rm", R->Name));
      } else {
        std::string Line;
        KStringAppendF(Line, "RM[%s]  type: '%s'  state: '%s'\n", R->Name, KRMType[R->Type],
                       KRMState[R->State]);
        Add(Line);
      }
    }
  }
  if ((C.T == Target::Default || C.T == Target::AM || C.T == Target::All) && KAM.isDefined()) {
    if (C.XML) {
      Add(Element("am", KAM.Name));
    } else {
      std::string Line;
      KStringAppendF(Line, "AM[%s]  type: '%s'  state: '%s'\n", KAM.Name,
                     __KAMTypeName(KAM.Type), KRMState[KAM.State]);
      Add(Line);
    }
  }
  // The note is for readers of text; an XML reply with no match stays empty.
  if (Out.empty() && !C.XML)
    KStringAppendF(Out, "NOTE:     RM or AM '%s' not found\n", C.Value.c_str());
  KUISAddData(S, Out.c_str());
  return SUCCESS;
}

// With a queue given, each Set item changes that class on the manager; otherwise "state" is the
// one attribute accepted. Items take effect as they are read, so a failure part way leaves the
// earlier ones in force.
int __KUIRMCtlModify(ksocket_t *S, rmctl_t &C)
{
  krm_t *R = C.RList[0];
  kclass_t *CL = nullptr;
  if (!C.Queue.empty() && (KClassFind(C.Queue.c_str(), &CL) == FAILURE || CL == nullptr))
    return FAILURE;
  int Tok = -1;
  char Name[KMAX_NAME];
  std::string Value;
  while (KS3GetSetKString(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value) == SUCCESS) {
    // Drops everything up to the first dot: "rm.state" becomes "state" and "a.b.c" becomes "b.c".
    const char *Dot = strchr(Name, '.');
    const std::string AName = (Dot != nullptr) ? Dot + 1 : Name;
    if (CL != nullptr) {
      // Just the required user list has its own attribute here. Any other name is passed as
      // kclaOther, with the name itself, cut to 63 characters, as the sub-attribute.
      int A = KUGetIndex(AName.c_str(), KClassAttr, FALSE, kclaNONE);
      std::string Sub;
      if (A == kclaReqUserList) {
        Sub = "";
      } else {
        A = kclaOther;
        Sub = AName.substr(0, 63);
      }
      char EMsg[KMAX_LINE] = "";
      int SC = 0;
      if (KRMQueueModify(CL, R, static_cast<KClassAttrEnum>(A), Sub.c_str(), Value.c_str(), TRUE,
                         EMsg, &SC) == FAILURE) {
        KLOGEVENT(KWM_RM_QUEUE_MODIFY, (R != nullptr) ? R->Name : "", EMsg);
        std::string Msg;
        KStringAppendF(Msg, "ERROR:    rm queue modify command failed on RM %s - '%s'\n",
                       (R != nullptr) ? R->Name : "", EMsg);
        return __KUIRMCtlFail(S, Msg);
      }
      continue;
    }
    if (strcasecmp(AName.c_str(), "state") != 0 || R == nullptr)
      return FAILURE;
    if (Value == "disabled") {
      KRMSetState(R, krmsDisabled);
    } else if (Value == "enabled") {
      // Enabling returns the manager to the configured state, not to active, and its count of
      // failed restores starts again from zero.
      KRMSetState(R, krmsConfigured);
      R->RestoreFailureCount = 0;
    }
  }
  if (R == nullptr)
    return FAILURE;
  std::string Msg;
  KStringAppendF(Msg, "RM '%s' successfully modified\n", R->Name);
  KUISAddData(S, Msg.c_str());
  // Reported after the changes are in force, and only when R->T is set.
  if (R->T != nullptr)
    KTrigDirReportEvent(R, R->Name, kxoRM, ktetModify, KSched.Time, TRUE);
  return SUCCESS;
}

// A manager that does not answer is a result, not an error, so the command returns SUCCESS either
// way. Without a name the first manager is pinged.
int __KUIRMCtlPing(ksocket_t *S, rmctl_t &C)
{
  std::string Msg;
  if (C.T == Target::AM) {
    const bool Up = KAMDirPing(nullptr) == SUCCESS;
    KStringAppendF(Msg, Up ? "success - response received from %s '%s'"
                           : "failure - cannot ping %s '%s'",
                   "AM", KAM.Name);
  } else {
    krm_t *R = C.RList[0];
    int SC = 0;
    // R is null when "ALL" matched nothing; that reads as a failed ping with an empty name.
    const bool Up = R != nullptr && KRMPing(R, &SC) == SUCCESS;
    KStringAppendF(Msg, Up ? "success - response received from %s '%s'"
                           : "failure - cannot ping %s '%s'",
                   "RM", (R != nullptr) ? R->Name : "");
  }
  KUISAddData(S, Msg.c_str());
  return SUCCESS;
}

int __KUIRMCtlQuery(ksocket_t *S, rmctl_t &C)
{
  // Both the option name and its value must match exactly, case included.
  auto It = C.Options.find("QueryType");
  if (C.T != Target::AM || It == C.Options.end() || It->second != "AccountBalanceCache") {
    KUISAddData(S, "query not enabled");
    return SUCCESS;
  }
  if (!KAM.isDefined()) {
    KUISAddData(S, "No Accounting Manager defined");
    return SUCCESS;
  }
  std::string Out = "Account Balance Cache:\n\n";
  // Names are padded to 20 columns but not cut; balances are right-aligned in 16 with two
  // decimals, so 1234.5 prints as 1234.50.
  KStringAppendF(Out, "%-20s %-16s\n", "Account", "Balance");
  KStringAppendF(Out, "%-20s %-16s\n", "--------------------", "----------------");
  for (const auto &E : KAM.AccountBalanceCache)
    KStringAppendF(Out, "%-20s %16.2f\n", E.first.c_str(), E.second);
  KUISAddData(S, Out.c_str());
  return SUCCESS;
}

// Takes the first branch that fits: an active identity manager, the active accounting manager, or
// a partition with its own configuration file. Whatever matches none of them gets the "Unable"
// reply.
int __KUIRMCtlReconfig(ksocket_t *S, rmctl_t &C)
{
  std::string Msg;
  if (C.T == Target::ID && C.ID != nullptr && C.ID->State == krmsActive) {
    KIDLoadCred(C.ID);
    KStringAppendF(Msg, "ID RM %s reloaded", C.ID->Name);
  } else if (C.T == Target::AM && KAM.isDefined() && KAM.State == krmsActive) {
    // Stamped before the attempt, so a failed refresh counts as the latest one too.
    KAM.LastRefresh = KSched.Time;
    char EMsg[KMAX_LINE] = "";
    // Balances are refreshed only after the credentials succeed, so EMsg comes from the step that
    // failed.
    bool OK = KAMDirUpdateCredentials(EMsg) == SUCCESS;
    if (OK)
      OK = KAMDirUpdateAccountBalanceCache(EMsg) == SUCCESS;
    if (OK)
      KStringAppendF(Msg, "Successfully refreshed AM %s", KAM.Name);
    else if (EMsg[0] != '\0')
      KStringAppendF(Msg, "Failed refreshing AM %s (%s)", KAM.Name, EMsg);
    else
      KStringAppendF(Msg, "Failed refreshing AM %s", KAM.Name);
  } else if (C.Par != nullptr && C.Par->ConfigFile != nullptr && C.Par->ConfigFile[0] != '\0') {
    KParLoadConfigFile(C.Par, nullptr);
    KStringAppendF(Msg, "partition %s configfile reloaded", C.Par->Name);
  } else {
    const char *Name = C.Value.c_str();
    if (C.T == Target::ID && C.ID != nullptr)
      Name = C.ID->Name;
    else if (C.T == Target::AM)
      Name = KAM.Name;
    KStringAppendF(Msg, "Unable to reload RM %s", Name);
  }
  KUISAddData(S, Msg.c_str());
  return SUCCESS;
}

int __KUIRMCtlReduce(ksocket_t *S)
{
  // Zero means that no limit is set; returning here keeps the reduction from running without one.
  if (KSched.MaxCJPerUser == 0) {
    KUISAddData(S, "MAXCJPERUSER not configured, nothing done.\n");
    return SUCCESS;
  }
  // Stops at the first empty name and looks at no more than 32 partitions.
  for (int I = 0; I < KMAX_PAR && I < 32 && KPar[I].Name[0] != '\0'; I++) {
    if (KPar[I].Name[0] == '\1')
      continue;
    KCacheReduceCompletedJobs(KPar[I].Name);
  }
  std::string Msg;
  KStringAppendF(Msg, "Keeping only %d completed jobs for each user per partition.\n",
                 KSched.MaxCJPerUser);
  KUISAddData(S, Msg.c_str());
  return SUCCESS;
}

} // namespace

int KUIRMCtl(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  S->WireProtocol = kwpS32;

  // The text may hold something before the XML, so parsing starts at the first '<'. Without one
  // S->RDE stays null and the check below refuses the request.
  if (S->RDE == nullptr && S->RBuffer != nullptr) {
    const char *Lt = strchr(S->RBuffer, '<');
    if (Lt != nullptr && KXMLFromString(&S->RDE, Lt) == FAILURE) {
      KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, S->RBuffer);
      return __KUIRMCtlFail(S, "ERROR:    corrupt command received\n");
    }
  }
  char Action[64] = "";
  if (S->RDE == nullptr ||
      KXMLGetAttr(S->RDE, "action", nullptr, Action, sizeof(Action)) == FAILURE) {
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, (S->RBuffer != nullptr) ? S->RBuffer : "");
    return __KUIRMCtlFail(S, "ERROR:    cannot located command\n");
  }

  rmctl_t C;
  // A request that names no target acts on the first configured manager.
  C.RList[0] = &KRM[0];
  C.RList[1] = nullptr;
  int Tok = -1;
  char WName[KMAX_NAME];
  char WValue[KMAX_LINE];
  // Each name is resolved as it is read, and an unknown one ends the request with its reply
  // already sent. When several are given, the last sets the target type.
  while (KS3GetWhere(S->RDE, nullptr, &Tok, WName, sizeof(WName), WValue, sizeof(WValue)) ==
         SUCCESS) {
    if (strcmp(WName, "name") == 0 || strcmp(WName, "rm") == 0) {
      if (__KUIRMCtlTarget(S, C, WValue) == FAILURE)
        return FAILURE;
    } else if (strcmp(WName, "queue") == 0) {
      C.Queue = WValue;
    }
  }
  // Rewinds the cursor that the loop above left at its end.
  Tok = -1;
  while (KS3GetOption(S->RDE, nullptr, &Tok, WName, sizeof(WName), WValue, sizeof(WValue)) ==
         SUCCESS)
    C.Options[WName] = WValue;
  char FlagText[64] = "";
  if (KXMLGetAttr(S->RDE, "flags", nullptr, FlagText, sizeof(FlagText)) == SUCCESS) {
    kbitmap_t Flags;
    bmfromstring(FlagText, KClientMode, &Flags, nullptr);
    C.XML = bmisset(&Flags, kcmXML);
  }

  const int Cmd = KUGetIndexCI(Action, KRMCtlCmds, FALSE, krmcmNONE);
  if (Cmd == krmcmNONE) {
    KLOGEVENT(KWM_UNEXPECTED_SUBCOMMAND_RECEIVED, Action);
    std::string Msg;
    KStringAppendF(Msg, "ERROR:    unexpected subcommand '%s'\n", Action);
    return __KUIRMCtlFail(S, Msg);
  }

  // Drops reply data gathered so far. The protocol is set again afterwards, so it holds whatever
  // the clear resets.
  KUISClear(S);
  S->WireProtocol = kwpS32;
  const char *First = (C.RList[0] != nullptr) ? C.RList[0]->Name : "";
  kgcred_t *U = nullptr;
  // Authority rests on the Auth argument, not on a name in the request. A missing user record
  // counts as a refusal, and Cmd is passed so that the decision can differ by sub-command.
  KUserAdd(Auth, &U);
  if (U == nullptr || KUICheckAuthorization(U, nullptr, nullptr, kxoRM, kcsRMCtl, Cmd, nullptr,
                                            nullptr, 0) == FALSE) {
    KLOGEVENT(KWM_USER_NOT_AUTHORIZED, Auth, "perform an operation on an RM");
    std::string Msg;
    KStringAppendF(Msg, "NOTE:  user %s is not authorized to perform operation on rm %s\n", Auth,
                   First);
    return __KUIRMCtlFail(S, Msg);
  }

  // Names that the table knows but that have no case here (failure, init, kill, resume, stop,
  // start) get the "not supported" reply.
  switch (Cmd) {
  case krmcmClear: return __KUIRMCtlClear(S, C);
  case krmcmCreate: return __KUIRMCtlCreate(S, C);
  case krmcmDestroy:
    KLOGEVENT(KWM_STATIC_RM_DESTRUCTION, First);
    return __KUIRMCtlFail(S, "WARNING:  cannot destroy static RM\n");
  case krmcmList: return __KUIRMCtlList(S, C);
  case krmcmModify: return __KUIRMCtlModify(S, C);
  case krmcmPing: return __KUIRMCtlPing(S, C);
  case krmcmQuery: return __KUIRMCtlQuery(S, C);
  case krmcmReconfig: return __KUIRMCtlReconfig(S, C);
  case krmcmReduce: return __KUIRMCtlReduce(S);
  default: {
    std::string Msg;
    KStringAppendF(Msg, "NOTE:  operation on RM %s not supported\n", First);
    return __KUIRMCtlFail(S, Msg);
  }
  }
}
