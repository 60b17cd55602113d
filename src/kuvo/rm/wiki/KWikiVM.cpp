// Wiki virtual-machine records (include/KWikiVM.h).
#include "KWikiVM.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "KGEvent.h"
#include "KGEventProcess.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KWikiNode.h"
#include "KWikiRecord.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

#define KWV_MSG_MAX 65536 // bytes of an event message

// The key of Token: the first name of the node key table, in table order, that begins the
// token (any case). ACLASS=x therefore is ACL, OS=x is OS and OSLIST=x is OSLIST.
static int __WVKey(const char *Token)
{
  for (int I = 1; I < kwnaLAST && KWikiNodeAttr[I] != nullptr; I++)
    if (strncasecmp(Token, KWikiNodeAttr[I], strlen(KWikiNodeAttr[I])) == 0)
      return I;
  return 0;
}

// Writes the attribute error into EMsg (may be null) and logs it.
static void __WVMsg(const kvm_t *V, char *EMsg, const char *Format, const char *Arg)
{
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), Format, Arg);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  KLOG(3, fWIKI, klWARNING, "cannot apply attribute of VM '%s' - %s\n", V->VMID, Msg);
}

// The text after the last "=" of Token ("" when none).
static const char *__WVLastValue(const char *Token)
{
  const char *Eq = strrchr(Token, '=');
  return (Eq != nullptr) ? Eq + 1 : "";
}

// Label in "[...]" right after the key (at most LabelSize - 1 characters) and the value two
// characters after "]". False when the key is not followed by "[" or "]" is missing.
static bool __WVLabel(const char *Token, size_t KeyLen, char *Label, size_t LabelSize,
                      const char **ValueP)
{
  Label[0] = '\0';
  *ValueP = nullptr;
  if (Token[KeyLen] != '[')
    return false;
  const char *Start = Token + KeyLen + 1;
  const char *End = strchr(Start, ']');
  if (End == nullptr)
    return false;
  size_t Len = (size_t)(End - Start);
  if (Len > LabelSize - 1)
    Len = LabelSize - 1;
  memcpy(Label, Start, Len);
  Label[Len] = '\0';
  // the value follows "]=" (a "]" at the very end leaves no value)
  *ValueP = (End[1] != '\0') ? End + 2 : End + 1;
  return true;
}

// Runs the node rule of Key for Token on the scratch node S; a failure is logged.
static int __WVRule(const kvm_t *V, knode_t *S, char *Token, int Key, char *EMsg)
{
  char Local[KMAX_LINE];
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  if (KWikiNodeUpdateAttr(Token, Key, S, nullptr, nullptr, Msg) == SUCCESS)
    return SUCCESS;
  KLOG(3, fWIKI, klWARNING, "cannot apply attribute of VM '%s' - %s\n", V->VMID, Msg);
  return FAILURE;
}

static void __WVGEvent(kvm_t *V, const char *Token, size_t KeyLen)
{
  char Label[KMAX_NAME];
  const char *Value = nullptr;
  if (!__WVLabel(Token, KeyLen, Label, sizeof(Label), &Value))
    return;
  char *Colon = strchr(Label, ':');
  unsigned long ETime = 0;
  if (Colon != nullptr) {
    *Colon = '\0';
    char *End = strchr(Colon + 1, ':');
    if (End != nullptr)
      *End = '\0';
    int64_t T = 0;
    if (KUParseInt64(Colon + 1, 10, 0, INT64_MAX, &T, nullptr, nullptr) == kunOK)
      ETime = (unsigned long)T;
  }
  if (Label[0] == '\0')
    return;
  KGEventAddDesc(Label);
  kgevent_desc_t *D = nullptr;
  KGEventGetDescInfo(Label, &D);
  if (V->GEventsList == nullptr &&
      (V->GEventsList = new (std::nothrow) kgevent_list_t{}) == nullptr)
    return;
  kgevent_obj_t *E = nullptr;
  if (KGEventGetOrAddItem(Label, V->GEventsList, &E) == FAILURE || E == nullptr)
    return;
  E->Severity = 0;
  static thread_local kuscratch_t<char[KWV_MSG_MAX]> MsgBox;
  char (&Msg)[KWV_MSG_MAX] = MsgBox.Get();
  KUStrCpyQuoted(Msg, Value, sizeof(Msg));
  E->GEventMsg = Msg;
  const unsigned long ReArm = (D != nullptr) ? D->GEventReArm : 0;
  if (E->GEventMTime + ReArm > (unsigned long)KSched.Time)
    return;
  E->GEventMTime = (ETime > 0) ? ETime : (unsigned long)KSched.Time;
  KGEventProcessGEvent(-1, kxoxVM, V->VMID, Label, krelGEvent, Msg);
}

static void __WVGMetric(kvm_t *V, const char *Token, size_t KeyLen, char *EMsg)
{
  char Label[KMAX_NAME];
  const char *Value = nullptr;
  __WVLabel(Token, KeyLen, Label, sizeof(Label), &Value);
  if (Label[0] == '\0') {
    __WVMsg(V, EMsg, "gmetric attribute malformed - no label%s", "");
    return;
  }
  static thread_local char Val[KMAX_LINE];
  KUStrCpyQuoted(Val, (Value != nullptr) ? Value : "", sizeof(Val));
  if (Val[0] == '\0') {
    __WVMsg(V, EMsg, "gmetric attribute '%s' malformed - no value", Label);
    return;
  }
  const int G = KUMAGetIndex(keGMetrics, Label, kAdd);
  if (G < 1 || G >= KSched.M[kxoxGMetric]) {
    __WVMsg(V, EMsg, "cannot add gmetric '%s' - buffer full", Label);
    return;
  }
  if (KVMDirSetGMetric(V, G, Val) == FAILURE)
    __WVMsg(V, EMsg, "cannot add gmetric '%s'", Label);
}

static void __WVContainerNode(kvm_t *V, const char *Token)
{
  std::string Copy(Token);
  const size_t Eq = Copy.find('=');
  if (Eq == 0 || Eq == std::string::npos || Eq + 1 >= Copy.size()) {
    KLOGEVENT(KWM_CANNOT_PROCESS_VM_ATTRIBUTE, Token, V->VMID);
    return;
  }
  const std::string Name = Copy.substr(Eq + 1);
  knode_t *N = nullptr;
  if (KNodeFind(Name.c_str(), &N) == FAILURE || N == nullptr) {
    KLOGEVENT(KWM_CANNOT_FIND_NODE_FOR_VM, Name.c_str(), V->VMID);
    return;
  }
  if (bmisset(&V->Flags, kvmfCompleted) != TRUE)
    KVMDirSetParent(V, N);
}

// The state rules: the word and substate go through the node rule on S, which starts from
// V's state; the result is V's state, or the reporting manager's slot of it.
static void __WVState(kvm_t *V, knode_t *S, char *Token, int Key, krm_t *RM, char *EMsg)
{
  S->State = V->State;
  S->SubState = V->SubState;
  S->SpecState = knsNONE;
  if (V->StateMTime == 0)
    V->StateMTime = (unsigned long)KSched.Time;
  __WVRule(V, S, Token, Key, EMsg);
  const KNodeStateEnum New = S->State;
  if (New != V->State)
    V->StateMTime = (unsigned long)KSched.Time;
  V->SubState = S->SubState;
  if (!V->SubState.empty() && V->SubState != V->LastSubState) {
    V->LastSubStateMTime = (unsigned long)KSched.Time;
    V->LastSubState = V->SubState;
  }
  if (RM != nullptr) {
    if (RM->Index >= 0 && RM->Index < KMAX_NODE_RM)
      V->RMState[RM->Index] = New;
  } else {
    V->State = New;
  }
  if (strcasecmp(V->SubState.c_str(), "destroyed") == 0) {
    KLOGEVENT(KWM_VM_REPORTED_DESTROYED, V->VMID);
    bmset(&V->Flags, kvmfDestroyed);
    bmunset(&V->Flags, kvmfCanMigrate);
  }
}

// Runs the node rule for a resource key with S's resources starting from Res; the result
// goes back into Res.
static void __WVRes(kvm_t *V, bool Avail, knode_t *S, char *Token, int Key, char *EMsg)
{
  kcres_t *Res = Avail ? &V->ARes : &V->CRes;
  kcres_t *SRes = Avail ? &S->ARes : &S->CRes;
  *SRes = *Res;
  __WVRule(V, S, Token, Key, EMsg);
  *Res = *SRes;
  if (!Avail && S->RealRes != nullptr) {
    // the overcommit base record belongs to real nodes; the machine keeps its own amounts
    delete S->RealRes;
    S->RealRes = nullptr;
  }
}

static void __WVApply(kvm_t *V, knode_t *S, char *Token, krm_t *RM, char *EMsg)
{
  const int Key = __WVKey(Token);
  if (Key <= 0)
    return;
  const size_t KeyLen = strlen(KWikiNodeAttr[Key]);
  switch ((KWNodeAttrEnum)Key) {
  case kwnaADisk:
  case kwnaAFS:
  case kwnaAMemory:
  case kwnaAProc:
  case kwnaARes:
  case kwnaASwap:
    __WVRes(V, true, S, Token, Key, EMsg);
    break;
  case kwnaCClass:
  case kwnaCDisk:
  case kwnaCFS:
  case kwnaCMemory:
  case kwnaCProc:
  case kwnaCRes:
  case kwnaCSwap:
    __WVRes(V, false, S, Token, Key, EMsg);
    break;
  case kwnaContainerNode:
    __WVContainerNode(V, Token);
    break;
  case kwnaCPULoad:
    S->Load = 0.0;
    if (__WVRule(V, S, Token, Key, EMsg) == FAILURE)
      S->Load = 0.0;
    V->CPULoad = S->Load;
    break;
  case kwnaGEvent:
    __WVGEvent(V, Token, KeyLen);
    break;
  case kwnaGMetric:
    __WVGMetric(V, Token, KeyLen, EMsg);
    break;
  case kwnaOSList:
    S->OSList = V->OSList;
    V->OSList = nullptr;
    __WVRule(V, S, Token, Key, EMsg);
    V->OSList = S->OSList;
    S->OSList = nullptr;
    break;
  case kwnaOS:
    S->ActiveOS = 0;
    __WVRule(V, S, Token, Key, EMsg);
    V->ActiveOS = (S->ActiveOS > 0) ? S->ActiveOS : 0;
    break;
  case kwnaPowerIsEnabled:
    S->PowerIsEnabled = (V->PowerState != kpowOff) ? 1 : 0;
    S->PowerState = (V->PowerState != kpowOff) ? kpowOn : kpowOff;
    __WVRule(V, S, Token, Key, EMsg);
    V->PowerState = (S->PowerIsEnabled == 1) ? kpowOn : kpowOff;
    break;
  case kwnaState:
    __WVState(V, S, Token, Key, RM, EMsg);
    break;
  case kwnaVarAttr:
    if (strcasestr(Token, "cannotmigrate") != nullptr)
      bmunset(&V->Flags, kvmfCanMigrate);
    else if (strcasestr(Token, "canmigrate") != nullptr)
      bmset(&V->Flags, kvmfCanMigrate);
    break;
  case kwnaVariables: {
    const char *Text = __WVLastValue(Token);
    if (Text[0] != '\0')
      KVMDirSetAttr(V, kvmaVariables, (void **)Text, kdfString, kAdd);
    break;
  }
  case kwnaNetAddr:
    V->NetAddr = __WVLastValue(Token);
    break;
  default:
    break;
  }
}

int KWikiVMUpdate(kvm_t *V, const char *String, krm_t *RM, char *EMsg)
{
  if (V == nullptr || String == nullptr || String[0] == '\0')
    return FAILURE;
  V->UpdateTime = (unsigned long)KSched.Time;
  if (RM != nullptr && (bmisset(&V->Flags, kvmfCreationCompleted) != TRUE || V->RM == nullptr))
    KVMDirAddRM(V, RM);
  bmset(&V->Flags, kvmfCreationCompleted);

  knode_t *S = new (std::nothrow) knode_t{};
  if (S == nullptr)
    return FAILURE;
  KUStrCpy(S->Name, V->VMID, sizeof(S->Name));
  bmset(&S->IFlags, knifIsVM);

  std::string Copy(String);
  char *Ptr = nullptr;
  for (char *Token = KUStrTokE(Copy.data(), " \t\n;", &Ptr); Token != nullptr;
       Token = KUStrTokE(nullptr, " \t\n;", &Ptr))
    __WVApply(V, S, Token, RM, EMsg);

  KVMDirUpdate(V);
  KVMDirUpdateVMTracking(V);
  KVMDirUpdateOutOfBandRsv(V);
  bmset(&V->IFlags, kvmifReadyForUse);
  KVMDirTransition(V);
  KNodeDestroy(&S);
  return SUCCESS;
}
