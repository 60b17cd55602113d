// The node branch of the internal trigger actions: reserving the trigger's node, moving
// virtual machines off nodes, and changing the operating system, power or state of nodes,
// for a whole node list at once (AGGREGATENODEACTIONS) or node by node. A power change
// written "on+" or "off+" finishes later: the trigger keeps the action in CompleteAction and
// PID 1 until KTrigCheckInternalAction sees every node in the requested state.
#include "KTrig.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KNode.h"
#include "KNodeEvac.h"
#include "KNodeOS.h"
#include "KNodeRsv.h"
#include "KNodeStatus.h"
#include "KTrigInternal.h"
#include "KUBitmap.h"
#include "KUINode.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The requested power change of a POWER value (compared without case).
enum __kpowval_t { __kpvNone, __kpvOn, __kpvOff, __kpvReset, __kpvOnPending, __kpvOffPending };

// Compares the whole text, so 'on+' is not taken for 'on'. Empty or unknown text gives __kpvNone,
// which both modify paths reject for a power change.
static __kpowval_t __PowerValue(const std::string &V)
{
  const char *S = V.c_str();
  if (strcasecmp(S, "on") == 0)
    return __kpvOn;
  if (strcasecmp(S, "off") == 0)
    return __kpvOff;
  if (strcasecmp(S, "reset") == 0)
    return __kpvReset;
  if (strcasecmp(S, "on+") == 0)
    return __kpvOnPending;
  if (strcasecmp(S, "off+") == 0)
    return __kpvOffPending;
  return __kpvNone;
}

// The "modify" argument: attribute up to "=", value up to a blank, tab, newline or "=".
static void __SplitAttr(const std::string &Arg, std::string &Attr, std::string &Val)
{
  const size_t Eq = Arg.find('=');
  Attr = Arg.substr(0, Eq);
  Val.clear();
  if (Eq == std::string::npos)
    return;
  const size_t S = Eq + 1;
  // 'power=on+ now' gives power and on+, and 'a=b=c' gives a and b. With no stop character the
  // value runs to the end.
  const size_t E = Arg.find_first_of(" \t\n=", S);
  Val = Arg.substr(S, (E == std::string::npos) ? std::string::npos : E - S);
}

// Splits at commas only and drops empty parts, so 'n1,,n2,' gives n1 and n2. Blanks stay part of a
// name, unlike in __KTrigNodeExpr.
static std::vector<std::string> __NodeNames(const std::string &List)
{
  std::vector<std::string> Out;
  size_t S = 0;
  while (S <= List.size()) {
    size_t E = List.find(',', S);
    if (E == std::string::npos)
      E = List.size();
    if (E > S)
      Out.push_back(List.substr(S, E - S));
    S = E + 1;
  }
  return Out;
}

// Builds an anchored alternation of the listed names: 'n1.a, n2' becomes ^(n1\.a|n2)$. A list
// without any name gives an empty string, not an empty pattern.
std::string __KTrigNodeExpr(const std::string &List)
{
  std::string Out;
  size_t S = 0;
  while (S < List.size()) {
    const size_t B = List.find_first_not_of(", \t\n", S);
    if (B == std::string::npos)
      break;
    size_t E = List.find_first_of(", \t\n", B);
    if (E == std::string::npos)
      E = List.size();
    Out += Out.empty() ? "^(" : "|";
    for (size_t I = B; I < E; I++) {
      // Unescaped, the dot in n1.a would match any character, and the expression would also select
      // n1xa.
      if (strchr(".[]{}()\\*+?^$|", List[I]) != nullptr)
        Out += '\\';
      Out += List[I];
    }
    S = E;
  }
  return Out.empty() ? Out : Out + ")$";
}

static int __SetPower(knl_t *NL, bool On)
{
  char Val[8];
  snprintf(Val, sizeof(Val), "%s", On ? "true" : "false");
  return KNLSetAttr(NL, knaPowerIsEnabled, reinterpret_cast<void **>(Val), kdfString, kVerify);
}

// Marks the trigger as waiting for the power change of Text.
static void __MarkPending(ktrig_t *T, const char *Text, kbool_t *IsComplete)
{
  if (IsComplete != nullptr)
    *IsComplete = FALSE;
  // KTrigCheckInternalAction can parse this text again later. The PID of 1 is a marker: being
  // nonzero, it makes the pass treat a launched trigger as running and call KTrigCheckState.
  KUStrDup(&T->CompleteAction, Text);
  T->PID = 1;
}

static const char *__TName(const ktrig_t *T) { return (T->TName != nullptr) ? T->TName : "NULL"; }

static int __Reserve(ktrig_t *T, const ktrigintact_t &P, char *Msg)
{
  // Only a node owner can be reserved; a reservation owner is refused, as is any other type.
  if (T->OType != kxoNode || T->O == nullptr)
    return __KTrigActFail(Msg, "trigger owner is not a node");
  std::string Profile;
  const size_t Eq = P.Arg.find('=');
  // Only the first ten characters are compared, and the value ends at a second '=':
  // 'rsvprofile=big=x' gives big. Any other argument leaves Profile empty, and null is passed on.
  if (Eq != std::string::npos && strncasecmp(P.Arg.c_str(), "rsvprofile", 10) == 0) {
    Profile = P.Arg.substr(Eq + 1);
    Profile = Profile.substr(0, Profile.find('='));
  }
  char Name[KMAX_NAME + 32];
  snprintf(Name, sizeof(Name), "auto-trigger-rsv.%s", __TName(T));
  // A reservation that could not be made is a failure, not a success.
  return KNodeReserve(static_cast<knode_t *>(T->O), 200000000L, Name,
                      Profile.empty() ? nullptr : Profile.c_str(),
                      "Reservation created by trigger");
}

// Fails at once unless migration is allowed. R is set only when a reservation owns the trigger,
// because T->O may be cast to one only then.
static int __EvacVMs(ktrig_t *T, const ktrigintact_t &P)
{
  if (KSched.AllowVMMigration != TRUE)
    return FAILURE;
  knl_t NL;
  KNLFromString(P.OID.c_str(), &NL, 1, FALSE);
  krsv_t *R = (T->OType == kxoRsv) ? static_cast<krsv_t *>(T->O) : nullptr;
  KLOG(7, fSTRUCT, klTRACE2,
       "attempting to migrate vms from node '%s' for evacvms reservation '%s' (TID: %s)",
       P.OID.c_str(), (T->OID != nullptr) ? T->OID : "NULL", __TName(T));
  return KNodeEvacVMsMultiple(&NL, R);
}

// Applies one change to the whole list in P.OID. The node state is set through a name expression,
// the operating system and the power through a node list; any other attribute fails.
static int __ModifyAggregated(ktrig_t *T, const char *Text, const ktrigintact_t &P,
                              const std::string &Attr, const std::string &Val,
                              kbool_t *IsComplete, char *Msg)
{
  const int AIndex = KUGetIndexCI(Attr.c_str(), KNodeAttr, FALSE, 0);
  char EMsg[KMAX_LINE] = "";
  if (AIndex == knaNodeState) {
    if (KNodeModify(nullptr, __KTrigNodeExpr(P.OID).c_str(), knaNodeState, Val.c_str(), EMsg,
                    nullptr) == FAILURE) {
      KLOGEVENT(KWM_NODE_MODIFY_FAILURE, P.OID.c_str(), EMsg);
      return __KTrigActFail(Msg, EMsg);
    }
    return SUCCESS;
  }
  if (AIndex != knaOS && AIndex != knaPowerIsEnabled)
    return FAILURE;
  knl_t NL;
  KNLFromString(P.OID.c_str(), &NL, 1, FALSE);
  if (AIndex == knaOS) {
    const kjob_t *J = (T->OType == kxoJob) ? static_cast<const kjob_t *>(T->O) : nullptr;
    // Force is TRUE only for a trigger whose owning job has kjifRunAlways set.
    const kbool_t Force = (J != nullptr && bmisset(&J->IFlags, kjifRunAlways)) ? TRUE : FALSE;
    if (KNLGetemReady(&NL, Val.c_str(), Force, EMsg) == FAILURE)
      return __KTrigActFail(Msg, EMsg);
    return SUCCESS;
  }
  const __kpowval_t PV = __PowerValue(Val);
  if (PV == __kpvNone) {
    char B[1024];
    snprintf(B, sizeof(B), "unknown power value '%s'", Val.c_str());
    return __KTrigActFail(Msg, B);
  }
  // Nodes already in the requested state are left alone.
  if (PV != __kpvReset) {
    // A reset skips this filter, since it applies to a node in either power state. KSched.GN is
    // kept whatever its state. With 'on' for n1 (already on) and n2 (off), only n2 remains, with
    // its task count.
    const bool WantOn = (PV == __kpvOn || PV == __kpvOnPending);
    knl_t Kept;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&NL, I, &N) == SUCCESS && N != nullptr; I++) {
      if (N != KSched.GN && N->PowerSelectState == (WantOn ? kpowOn : kpowOff)) {
        if (WantOn)
          KLOG(7, fSTRUCT, klTRACE2,
               "not powering node '%s' %s --power select state is already 'ON'\n", N->Name,
               Val.c_str());
        continue;
      }
      KNLAdd(&Kept, N, KNLGetTCAtIndex(&NL, I));
    }
    NL = Kept;
  }
  switch (PV) {
  case __kpvOn:
  case __kpvOff:
    return __SetPower(&NL, PV == __kpvOn);
  case __kpvReset:
    if (KNodeReboot(nullptr, &NL, EMsg, nullptr) == FAILURE)
      return __KTrigActFail(Msg, EMsg);
    return SUCCESS;
  default:
    // The trigger is marked only after the power request was accepted, so a refused one leaves no
    // pending action to wait for.
    if (__SetPower(&NL, PV == __kpvOnPending) == FAILURE)
      return FAILURE;
    __MarkPending(T, Text, IsComplete);
    return SUCCESS;
  }
}

// Takes the names one at a time. Unknown nodes are skipped, and a node that fails does not stop
// the rest. A power change with a valid value therefore returns SUCCESS whatever happens on single
// nodes; a reboot error is still passed to __KTrigActFail.
static int __ModifyPerNode(ktrig_t *T, const char *Text, const ktrigintact_t &P,
                           const std::string &Attr, const std::string &Val, kbool_t *IsComplete,
                           char *Msg)
{
  const int AIndex = KUGetIndexCI(Attr.c_str(), KNodeAttr, FALSE, 0);
  const std::vector<std::string> Names = __NodeNames(P.OID);
  if (AIndex <= 0 || Names.empty()) {
    KLOGEVENT(KWM_UNRECOGNIZED_ATTRIBUTE, Attr.c_str());
    return FAILURE;
  }
  if (AIndex != knaOS && AIndex != knaPowerIsEnabled)
    return FAILURE;
  const __kpowval_t PV = __PowerValue(Val);
  if (AIndex == knaPowerIsEnabled && PV == __kpvNone) {
    char B[1024];
    snprintf(B, sizeof(B), "unknown power value '%s'", Val.c_str());
    return __KTrigActFail(Msg, B);
  }
  int Provisioned = 0;
  for (const std::string &Name : Names) {
    knode_t *N = nullptr;
    if (KNodeFind(Name.c_str(), &N) == FAILURE || N == nullptr)
      continue;
    knl_t One;
    KNLAdd(&One, N, 1);
    char EMsg[KMAX_LINE] = "";
    if (AIndex == knaOS) {
      if (strcmp(Val.c_str(), KAList[keOpsys][0]) == 0) {
        if (N->PowerSelectState == kpowOff)
          __SetPower(&One, true);
      } else if (KNodeProvision(N, nullptr, nullptr, Val.c_str(), TRUE, FALSE, EMsg, nullptr) ==
                 SUCCESS) {
        Provisioned++;
      } else {
        __KTrigActFail(Msg, EMsg);
      }
      continue;
    }
    switch (PV) {
    case __kpvOn:
    case __kpvOff:
      __SetPower(&One, PV == __kpvOn);
      break;
    case __kpvReset:
      if (KNodeReboot(N, nullptr, EMsg, nullptr) == FAILURE)
        __KTrigActFail(Msg, EMsg);
      break;
    default:
      __MarkPending(T, Text, IsComplete);
      __SetPower(&One, PV == __kpvOnPending);
      break;
    }
  }
  // One provisioned node out of three is enough for an operating system change to succeed.
  return (AIndex == knaOS && Provisioned == 0) ? FAILURE : SUCCESS;
}

// reserve and evacvms are matched by name before the command table is consulted, and from that
// table only modify is accepted. KSched.AggregateNodeActions then chooses between handling the
// list as a whole and node by node.
int __KTrigNodeAction(ktrig_t *T, const char *Text, const ktrigintact_t &P, kbool_t *IsComplete,
                      char *Msg)
{
  if (strcasecmp(P.Action.c_str(), "reserve") == 0)
    return __Reserve(T, P, Msg);
  if (strcasecmp(P.Action.c_str(), "evacvms") == 0)
    return __EvacVMs(T, P);
  if (KUGetIndexCI(P.Action.c_str(), KNodeCtlCmds, FALSE, 0) != kncmModify)
    return FAILURE;
  std::string Attr, Val;
  __SplitAttr(P.Arg, Attr, Val);
  if (KSched.AggregateNodeActions == TRUE)
    return __ModifyAggregated(T, Text, P, Attr, Val, IsComplete, Msg);
  return __ModifyPerNode(T, Text, P, Attr, Val, IsComplete, Msg);
}

// TRUE when N has reached the power state a pending change asked for.
static bool __PowerReached(const knode_t *N, bool On)
{
  const KPowerStateEnum Want = On ? kpowOn : kpowOff;
  // Both power fields must match before the compute resource manager is asked. No answer from it,
  // or knsNONE, means not reached, so the trigger goes on waiting.
  if (N->PowerState != Want || N->PowerSelectState != Want)
    return false;
  KNodeStateEnum S = knsNONE;
  if (KNodeGetRMState(N, krmrtCompute, &S) == FAILURE || S == knsNONE)
    return false;
  // An unknown state counts as up, so it can finish a pending 'on' but not a pending 'off'.
  const bool Up = (S == knsIdle || S == knsBusy || S == knsActive || S == knsDraining ||
                   S == knsFlush || S == knsReserved || S == knsUnknown || S == knsUp);
  return On ? Up : !Up;
}

// The return code and *IsComplete say different things: FAILURE means the action cannot be
// checked, SUCCESS with FALSE means wait, and SUCCESS with TRUE means done. Names that no longer
// resolve are skipped and do not hold the trigger back.
int KTrigCheckInternalAction(const ktrig_t *, const char *Action, kbool_t *IsComplete,
                             char *Msg)
{
  if (Msg != nullptr)
    *Msg = '\0';
  if (Action == nullptr || IsComplete == nullptr)
    return __KTrigActFail(Msg, "internal error");
  *IsComplete = FALSE;
  ktrigintact_t P;
  if (__KTrigCutAction(Action, P, Msg, false) == FAILURE)
    return FAILURE;
  if (P.OType != kxoNode)
    return __KTrigActFail(Msg, "unsupported trigger object type");
  if (KUGetIndexCI(P.Action.c_str(), KNodeCtlCmds, FALSE, 0) != kncmModify)
    return FAILURE;
  std::string Attr, Val;
  __SplitAttr(P.Arg, Attr, Val);
  const int AIndex = KUGetIndexCI(Attr.c_str(), KNodeAttr, FALSE, 0);
  const std::vector<std::string> Names = __NodeNames(P.OID);
  if (AIndex <= 0 || Val.empty() || Names.empty())
    return FAILURE;
  const __kpowval_t PV = __PowerValue(Val);
  for (const std::string &Name : Names) {
    knode_t *N = nullptr;
    if (KNodeFind(Name.c_str(), &N) == FAILURE || N == nullptr)
      continue;
    if (AIndex != knaPowerIsEnabled)
      return FAILURE;
    // Only 'on+' and 'off+' wait. With n1 on and n2 still off, 'on+' passes n1 and stops at n2
    // with *IsComplete left FALSE, since one node is enough to keep waiting.
    if ((PV == __kpvOnPending || PV == __kpvOffPending) &&
        !__PowerReached(N, PV == __kpvOnPending))
      return SUCCESS; // still waiting
  }
  *IsComplete = TRUE;
  return SUCCESS;
}
