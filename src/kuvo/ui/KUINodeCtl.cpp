// The knodectl handler: node expression, check, list, query, destroy and the attribute
// changes of modify (include/KUINode.h).
#include "KUINode.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

#include <json/json.h>

#include "KClass.h"
#include "KCred.h"
#include "KDocValue.h"
#include "KGEvent.h"
#include "KGEventProcess.h"
#include "KJobReserve.h"
#include "KJobSpool.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNLPower.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNodeJob.h"
#include "KNodeOS.h"
#include "KNodeProfile.h"
#include "KNodeTrans.h"
#include "KNodeXML.h"
#include "KUINodeReply.h"
#include "KDocDir.h"
#include "KRMInitialize.h"
#include "KRMNodeSetPowerState.h"
#include "KS3.h"
#include "KStatUtil.h"
#include "KSysAuth.h"
#include "KSysJob.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUIAccept.h"
#include "KUIAuthorize.h"
#include "KUISaveReply.h"
#include "KUISRequest.h"
#include "KUISchedOps.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KURE.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "KVM.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KCP.h"

const char *KNodeCtlCmds[] = {"[NONE]", "check", "destroy", "list", "modify", "query", nullptr};
static_assert(sizeof(KNodeCtlCmds) / sizeof(KNodeCtlCmds[0]) == kncmLAST + 1,
              "KNodeCtlCmds covers KNodeCtlCmdEnum");
const char *KNCMArgs[] = {"[NONE]", "gevent", "os", "partition", "power", "state", "variable",
                          nullptr};

namespace {

enum KNCMAEnum { kncmaNONE = 0, kncmaGEvent, kncmaOS, kncmaPartition, kncmaPower, kncmaState,
                 kncmaVariables, kncmaLAST };

constexpr int KUINC_MAXPAIRS = 8;

struct kuinc_t {
  ksocket_t *S = nullptr;
  const char *Auth = "";
  KNodeCtlCmdEnum Cmd = kncmNONE;
  std::string Flags, Args, Option, Proxy, Exp;
  kbitmap_t Modes;
  std::string Names[KUINC_MAXPAIRS], Values[KUINC_MAXPAIRS], Ops[KUINC_MAXPAIRS];
  kvm_t *VM[KUI_NODECTL_MAXVM] = {};
  std::string VMName[KUI_NODECTL_MAXVM]; // the VM ids as the request named them
};

int __NCEnd(ksocket_t *S, const std::string &Text, int Result)
{
  if (!Text.empty())
    KUISAddData(S, Text.c_str());
  return Result;
}

knode_t *__NodeAt(const karray_t *L, int I)
{
  return *static_cast<knode_t **>(KUArrayListGet(L, I));
}

// TRUE when the requestor may hand its system jobs to another user: one of its
// administrator levels 1 to 4 has proxy rights, or the intake already acts for that user.
bool __ProxyAllowed(const char *Auth, const std::string &Proxy)
{
  if (Proxy.empty())
    return false;
  if (strcmp(Auth, Proxy.c_str()) == 0)
    return true;
  kbitmap_t BM;
  if (KSysGetAuth(Auth, kcsKNodeCtl, &BM) == FAILURE)
    return false;
  for (int L = kcalAdmin1; L <= kcalAdmin4; L++)
    if (bmisset(&BM, L) == TRUE && KSched.Admin[L].EnableProxy)
      return true;
  return false;
}

// The node expression of the first (regular-expression mode: last) "name" Where child.
int __ReadExpression(kuinc_t &C, kxml_t *RE, std::string &Err)
{
  const bool Regex = C.Flags.find("regex") != std::string::npos;
  char Name[KMAX_LINE];
  std::string Value(KMAX_LINE, '\0');
  int Tok = -1;
  while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value.data(), KMAX_LINE) == SUCCESS) {
    if (strcmp(Name, "name") != 0)
      continue;
    std::string V = Value.c_str();
    if (Regex) {
      C.Exp = V;
      continue;
    }
    if (V.find(':') != std::string::npos && V.compare(0, 2, "x:") != 0) {
      // A node-and-VM list: "node:vm,node,...".
      std::string Nodes;
      int Entry = 0;
      size_t Pos = 0;
      while (Pos <= V.size()) {
        size_t Comma = V.find(',', Pos);
        std::string Item = V.substr(Pos, (Comma == std::string::npos) ? std::string::npos
                                                                      : Comma - Pos);
        Pos = (Comma == std::string::npos) ? V.size() + 1 : Comma + 1;
        if (Entry >= KUI_NODECTL_MAXVM) {
          Err = "ERROR:  too many node entries (at most 100)\n";
          return FAILURE;
        }
        size_t Colon = Item.find(':');
        if (Colon != std::string::npos) {
          std::string VMName = Item.substr(Colon + 1);
          C.VMName[Entry] = VMName;
          if (KVMFind(VMName.c_str(), &C.VM[Entry]) == FAILURE || C.VM[Entry] == nullptr) {
            Err = "ERROR:  cannot locate VM '" + VMName + "'\n";
            return FAILURE;
          }
          Item.erase(Colon);
        }
        if (!Nodes.empty())
          Nodes += ",";
        Nodes += Item;
        Entry++;
      }
      C.Exp = Nodes;
    } else if (V == "ALL") {
      C.Exp = "ALL";
    } else if (V.compare(0, 2, "x:") == 0) {
      C.Exp = V.substr(2);
    } else if (C.Cmd == kncmQuery) {
      C.Exp = V;
    } else {
      C.Exp = "^" + V + "$";
    }
    break;
  }
  if (C.Exp.size() >= 4096)
    C.Exp.resize(4095);
  return SUCCESS;
}

void __ReadPairs(kuinc_t &C, kxml_t *RE)
{
  int N = 0;
  std::string Name, Value;
  KXMLGetAttrKString(RE, "name", nullptr, Name);
  if (!Name.empty()) {
    KXMLGetAttrKString(RE, "value", nullptr, Value);
    C.Names[0] = Name.substr(0, KMAX_LINE - 1);
    C.Values[0] = Value.substr(0, 4095);
    N = 1;
  }
  kxml_t *CE = nullptr;
  int Tok = -1;
  char CName[KMAX_LINE];
  std::string CValue(4096, '\0');
  while (N < KUINC_MAXPAIRS &&
         KS3GetSet(RE, &CE, &Tok, CName, sizeof(CName), CValue.data(), 4096) == SUCCESS) {
    C.Names[N] = CName;
    C.Values[N] = CValue.c_str();
    if (CE != nullptr) {
      char Op[KMAX_NAME] = "";
      KXMLGetAttr(CE, "op", nullptr, Op, sizeof(Op));
      C.Ops[N] = Op;
    }
    N++;
  }
}

// Resolves the expression into List. FAILURE with the reply line in Err.
int __Resolve(kuinc_t &C, karray_t *List, std::string &Err)
{
  if (C.Exp.empty()) {
    Err = "ERROR:  no node expression specified\n";
    return FAILURE;
  }
  knode_t *N = nullptr;
  if (C.VM[0] != nullptr) {
    size_t Pos = 0;
    while (Pos <= C.Exp.size()) {
      size_t Comma = C.Exp.find(',', Pos);
      std::string Item = C.Exp.substr(Pos, (Comma == std::string::npos) ? std::string::npos
                                                                        : Comma - Pos);
      Pos = (Comma == std::string::npos) ? C.Exp.size() + 1 : Comma + 1;
      if (KNodeFind(Item.c_str(), &N) == FAILURE || N == nullptr) {
        Err = "ERROR:  invalid node '" + Item + "' specified\n";
        return FAILURE;
      }
      KUArrayListAppend(List, &N);
    }
    return SUCCESS;
  }
  if (C.Exp.find(':') != std::string::npos) {
    if (KNodeFind(C.Exp.c_str(), &N) == FAILURE || N == nullptr) {
      Err = "ERROR:  cannot locate node '" + C.Exp + "'\n";
      return FAILURE;
    }
    std::string VMName = C.Exp.substr(C.Exp.find(':') + 1);
    C.VMName[0] = VMName;
    if (KVMFind(VMName.c_str(), &C.VM[0]) == FAILURE || C.VM[0] == nullptr) {
      Err = "ERROR:  cannot locate VM '" + VMName + "'\n";
      return FAILURE;
    }
    KUArrayListAppend(List, &N);
    return SUCCESS;
  }
  char Msg[KMAX_LINE] = "";
  std::string Pattern = (C.Exp == "ALL") ? C.Exp : "x:" + C.Exp;
  if (KUREToList(Pattern.c_str(), kxoNode, nullptr, List, FALSE, Msg, sizeof(Msg)) == FAILURE ||
      List->NumItems == 0) {
    Err = "ERROR:  invalid node expression received '" + C.Exp + "' : " +
          ((Msg[0] != '\0') ? Msg : "no nodes found") + "\n";
    return FAILURE;
  }
  return SUCCESS;
}

void __NodeMessage(knode_t *N, const char *Auth, const std::string &Value)
{
  std::string Label, Text = Value;
  size_t Colon = Value.find(':');
  if (Colon != std::string::npos && Value.find_first_of(" \t\n") > Colon &&
      strncasecmp(Value.c_str(), "error", 5) != 0 && strncasecmp(Value.c_str(), "alert", 5) != 0 &&
      strncasecmp(Value.c_str(), "info", 4) != 0) {
    Label = Value.substr(0, Colon);
    Text = Value.substr(Colon + 1);
  }
  kmb_t *M = nullptr;
  // The list keeps one message per label; a labelled text goes in whole so that it replaces
  // the message of its label.
  KMBAdd(&N->MB, Label.empty() ? Text.c_str() : Value.c_str(),
         (Auth != nullptr && Auth[0] != '\0') ? Auth : "N/A", kmbtOther, KSched.Time + 86400, 10,
         &M);
  if (M == nullptr)
    return;
  if (!Label.empty()) {
    if (M->Label == nullptr)
      KUStrDup(&M->Label, Label.c_str());
  } else if (M->Label != nullptr) {
    // The list read a label this command does not give ("error: ..."): the text stays whole.
    KUFree(&M->Label);
    KUStrDup(&M->Data, Text.c_str());
  }
}

void __NodeGEvent(knode_t *N, const std::string &Value, const std::string &Op)
{
  std::string V = Value.substr(0, KMAX_LINE - 1);
  size_t Start = V.find_first_not_of('=');
  if (Start == std::string::npos)
    return;
  V.erase(0, Start);
  size_t Colon = V.find(':');
  std::string Name = V.substr(0, Colon);
  if (Name.empty())
    return;
  if (Op == "decr") {
    kgevent_obj_t *E = nullptr;
    if (N->GEventsList != nullptr && KGEventGetItem(Name.c_str(), N->GEventsList, &E) == SUCCESS &&
        KGEventRemoveItem(N->GEventsList, Name.c_str()) == SUCCESS) {
      void *P = E;
      KGEventFreeObj(&P);
    }
    return;
  }
  KGEventAddDesc(Name.c_str());
  if (N->GEventsList == nullptr)
    N->GEventsList = new (std::nothrow) kgevent_list_t{};
  if (N->GEventsList == nullptr)
    return;
  kgevent_obj_t *E = nullptr;
  if (KGEventGetOrAddItem(Name.c_str(), N->GEventsList, &E) == FAILURE || E == nullptr)
    return;
  kgevent_desc_t *D = nullptr;
  KGEventGetDescInfo(Name.c_str(), &D);
  std::string Rest = (Colon == std::string::npos) ? "" : V.substr(Colon + 1);
  int Severity = 0;
  size_t C2 = Rest.find(':');
  if (C2 != std::string::npos) {
    long Sev = strtol(Rest.substr(0, C2).c_str(), nullptr, 10);
    Severity = (Sev >= 0 && Sev <= 4) ? static_cast<int>(Sev) : 0;
    Rest.erase(0, C2 + 1);
  }
  Rest = Rest.substr(0, Rest.find('\n'));
  E->Severity = Severity;
  E->GEventMsg = Rest;
  const unsigned long ReArm = (D != nullptr) ? D->GEventReArm : 0;
  if (static_cast<unsigned long>(KSched.Time) >= E->GEventMTime + ReArm) {
    E->GEventMTime = static_cast<unsigned long>(KSched.Time);
    KGEventProcessGEvent(-1, kxoNode, N->Name, Name.c_str(), krelGEvent, Rest.c_str());
  }
}

int __NodeCtlModifyPower(const char *Auth, const std::string &Proxy, karray_t *List,
                         const std::string &Value, const kbitmap_t *Modes, std::string &R)
{
  if (List == nullptr || List->NumItems == 0 || Value.empty())
    return FAILURE;
  KPowerStateEnum P;
  if (strcasecmp(Value.c_str(), "on") == 0)
    P = kpowOn;
  else if (strcasecmp(Value.c_str(), "off") == 0)
    P = kpowOff;
  else {
    R += "invalid power value specified";
    return FAILURE;
  }
  const int Size = KNodeTableSlots() > 0 ? KNodeTableSlots() : 1;
  std::unique_ptr<ksysjob_t *[]> Jobs(new ksysjob_t *[Size + 1]());
  int RC = KNLSetPower(Auth, List, P, Modes, &R, Jobs.get(), Size);
  if (RC == SUCCESS && __ProxyAllowed(Auth, Proxy))
    for (int I = 0; I < Size && Jobs[I] != nullptr; I++)
      KUStrDup(&Jobs[I]->ProxyUser, Proxy.c_str());
  return RC;
}

void __NodeProvision(kuinc_t &C, karray_t *List, knode_t *N, const std::string &Value,
                     std::string &R, bool &Stop)
{
  const int OS = KUMAGetIndex(keOpsys, Value.c_str(), kVerify);
  if (OS <= 0) {
    R += "ERROR:  unknown OS specified '" + Value + "'\n";
    return;
  }
  if (N->VMList != nullptr) {
    R += "ERROR:  Can not reprovision node with existing VM's.  VM's may be migrated using "
         "'kvmctl -M'.\n";
    return;
  }
  if (bmisset(&C.Modes, kcmForce) == TRUE) {
    char EMsg[KMAX_LINE] = "";
    if (KNodeProvision(N, nullptr, nullptr, Value.c_str(), static_cast<kbool_t>(2), FALSE, EMsg,
                       nullptr) == SUCCESS)
      R += std::string("node ") + N->Name + " provisioning to OS '" + KAList[keOpsys][OS] +
           "'\n";
    else
      R += std::string("ERROR:  cannot change os on node ") + N->Name + " to '" + Value +
           "' - " + EMsg + "\n";
    return;
  }
  knl_t NL;
  int Count = 0;
  for (int I = 0; I < List->NumItems; I++) {
    knode_t *M = __NodeAt(List, I);
    kjob_t *SJ = nullptr;
    if (KSched.ForceNodeReprovision == TRUE ||
        (M->ActiveOS != OS && KNodeGetSysJob(M, ksjtOSProvision, TRUE, &SJ) == FAILURE))
      KNLSetNodeAtIndex(&NL, Count, M), KNLAddTCAtIndex(&NL, Count++, 1);
  }
  if (Count == 0) {
    R += "ERROR:  the host(s) are already running the requested OS\n";
    Stop = true;
    return;
  }
  KNLSetNodeAtIndex(&NL, Count, nullptr);
  std::string VMName;
  const char *JobName = "provision";
  if (strncasecmp(C.Flags.c_str(), "vm:", 3) == 0) {
    VMName = C.Flags.substr(3, KMAX_LINE - 1);
    JobName = "vmprovision";
  }
  karray_t Jobs{};
  KUArrayListCreate(&Jobs, sizeof(kjob_t *), 4);
  KUGenerateSystemJobs(C.Auth, nullptr, &NL, ksjtOSProvision, JobName, OS,
                       VMName.empty() ? nullptr : VMName.data(), nullptr, FALSE, FALSE, nullptr,
                       &Jobs);
  const bool Proxy = __ProxyAllowed(C.Auth, C.Proxy);
  for (int I = 0; I < Jobs.NumItems; I++) {
    kjob_t *J = *static_cast<kjob_t **>(KUArrayListGet(&Jobs, I));
    if (J == nullptr)
      continue;
    R += "provisioning job '" + std::string(J->Name) + "' submitted\n\n";
    if (J->System != nullptr && Proxy)
      KUStrDup(&J->System->ProxyUser, C.Proxy.c_str());
    KJobReserve(&J, nullptr, 0, kjrPriority, FALSE);
    if (J != nullptr)
      KJobWriteCPToFile(J);
  }
  KUArrayListFree(&Jobs);
}

// Whether the requester may modify node N (or a VM on it); the refusal goes to R.
bool __MayModify(kuinc_t &C, knode_t *N, std::string &R)
{
  kgcred_t *U = nullptr;
  KUserAdd(C.Auth, &U);
  char EMsg[KMAX_LINE] = "";
  if (KUICheckAuthorization(U, nullptr, N, kxoNode, kcsKNodeCtl, kncmModify, nullptr, EMsg,
                            sizeof(EMsg)) == TRUE)
    return true;
  R += (EMsg[0] != '\0') ? std::string(EMsg)
                         : "ERROR:  user '" + std::string(C.Auth) +
                               "' is not authorized to run command\n";
  if (R.back() != '\n')
    R += "\n";
  return false;
}

// Applies the attribute pairs to the nodes of List (N the first). Reply lines go to R.
int __KUINodeCtlModify(kuinc_t &C, knode_t *N, karray_t *List, std::string &R)
{
  if (!__MayModify(C, N, R))
    return FAILURE;
  if (C.Names[0].empty()) {
    R += std::string("Invalid attribute '") + KNodeAttr[0] + "' set on node " + N->Name + "\n";
    return FAILURE;
  }
  // Features, variables, messages and power selections are saved with the node; the pairs
  // made before one that fails are saved too.
  KCPNoteChange();
  for (int P = 0; P < KUINC_MAXPAIRS && !C.Names[P].empty(); P++) {
    std::string Name = C.Names[P].substr(0, C.Names[P].find('='));
    if (Name.size() > KMAX_NAME - 1)
      Name.resize(KMAX_NAME - 1);
    const std::string &Value = C.Values[P];
    const std::string &Op = C.Ops[P];
    const int Arg = KUGetIndexCI(Name.c_str(), KNCMArgs, FALSE, 0);
    if (Arg == 0) {
      int A = KUGetIndexCI(Name.c_str(), KNodeAttr, FALSE, 0);
      if (strcasecmp(Name.c_str(), "message") == 0)
        A = knaMessages;
      else if (strcasecmp(Name.c_str(), "class") == 0 || strcasecmp(Name.c_str(), "classes") == 0)
        A = knaCfgClass;
      switch (A) {
      case knaCfgClass:
        if (Op != "decr") {
          R += "ERROR:  only removing classes supported\n";
          return FAILURE;
        }
        if (__KUINodeModifyClass(List, Value.c_str(), R) == FAILURE)
          return FAILURE;
        break;
      case knaFeatures: {
        KObjectSetModeEnum M = kSet;
        const char *Verb = "set on";
        if (Op == "add")
          M = kAdd, Verb = "added to";
        else if (Op == "decr")
          M = kDecr, Verb = "removed from";
        for (int I = 0; I < List->NumItems; I++) {
          knode_t *X = __NodeAt(List, I);
          KNodeProcessCustomFeatureString(X, Value.c_str(), M);
          R += std::string("attribute ") + KNodeAttr[knaFeatures] + " " + Verb + " node " +
               X->Name + "\n";
        }
        break;
      }
      case knaGMetric:
      case knaPowerSelectState:
        for (int I = 0; I < List->NumItems; I++) {
          knode_t *X = __NodeAt(List, I);
          void *V = const_cast<char *>(Value.c_str());
          if (KNodeSetAttr(X, static_cast<KNodeAttrEnum>(A), &V, kdfString, kSet) == SUCCESS)
            R += std::string("attribute ") + KNodeAttr[A] + " set on node " + X->Name + "\n";
          else
            R += std::string("ERROR:  unable to set attribute ") + KNodeAttr[A] + " to '" +
                 Value + "' on node " + X->Name + "\n";
        }
        break;
      case knaMessages:
        __NodeMessage(N, C.Auth, Value);
        R += std::string("attribute ") + KNodeAttr[knaMessages] + " set on node " + N->Name +
             "\n";
        break;
      default:
        R += "ERROR:  invalid argument received (" + Name + ")\n";
        return FAILURE;
      }
      continue;
    }
    int OpIndex = Op.empty() ? 0 : KUGetIndexCI(Op.c_str(), KObjOpType, FALSE, 0);
    const KObjectSetModeEnum Mode = (OpIndex <= 0) ? kSet : static_cast<KObjectSetModeEnum>(OpIndex);
    switch (Arg) {
    case kncmaGEvent:
      __NodeGEvent(N, Value, Op);
      if (Op != "decr")
        R += std::string("set attribute ") + KNodeAttr[knaGEvent] + " on node " + N->Name + "\n";
      break;
    case kncmaOS: {
      bool Stop = false;
      __NodeProvision(C, List, N, Value, R, Stop);
      if (Stop)
        return FAILURE;
      break;
    }
    case kncmaPartition: {
      void *V = const_cast<char *>(Value.c_str());
      if (KNodeSetAttr(N, knaPartition, &V, kdfString, kSet) == SUCCESS)
        R += std::string("set attribute ") + KNodeAttr[knaPartition] + " on node " + N->Name +
             " to '" + Value + "'\n";
      else
        R += std::string("ERROR:  cannot set attribute ") + KNodeAttr[knaPartition] +
             " on node " + N->Name + " to '" + Value + "'\n";
      break;
    }
    case kncmaPower:
      if (__NodeCtlModifyPower(C.Auth, C.Proxy, List, Value, &C.Modes, R) == FAILURE)
        return FAILURE;
      break;
    case kncmaState:
      if (__KUINodeModifyState(List, Value.c_str(), R) == FAILURE)
        return FAILURE;
      break;
    case kncmaVariables: {
      if (Value.empty())
        break;
      const char *Verb = (Mode == kAdd) ? "added"
                         : (Mode == kUnset || Mode == kDecr) ? "removed"
                                                             : "set";
      void *V = const_cast<char *>(Value.c_str());
      if (KNodeSetAttr(N, knaVariables, &V, kdfString, Mode) == SUCCESS)
        R += "variable '" + Value + "' " + Verb + " on node " + N->Name + "\n";
      else
        R += "FAILURE: variable '" + Value + "' NOT " + Verb + " on node " + N->Name + "\n";
      break;
    }
    default:
      break;
    }
  }
  if (KSched.AdminEventAggregationTime >= 0 &&
      KSched.Time + KSched.AdminEventAggregationTime < KUIDeadLine)
    KUIDeadLine = KSched.Time + KSched.AdminEventAggregationTime;
  if (N->T != nullptr)
    KTrigDirReportEvent(N, N->Name, kxoNode, ktetModify, static_cast<unsigned long>(KSched.Time), TRUE);
  return SUCCESS;
}

int __ModifyVM(kuinc_t &C, knode_t *N, kvm_t *V, const std::string &VMID)
{
  std::string R;
  // A VM is changed with the rights its node's change needs: its power and its system.
  if (!__MayModify(C, N, R))
    return __NCEnd(C.S, R, FAILURE);
  for (int P = 0; P < KUINC_MAXPAIRS && !C.Names[P].empty(); P++) {
    const std::string &Name = C.Names[P];
    const std::string &Value = C.Values[P];
    int A = KUGetIndexCI(Name.c_str(), KNodeAttr, FALSE, 0);
    if (strcasecmp(Name.c_str(), "state") == 0)
      A = knaNodeState;
    if (A == 0) {
      R += "ERROR:  cannot modify attribute '" + Name + "' on VM " + N->Name + ":" + VMID +
           " to '" + Value + "' - unknown attribute\n";
      continue;
    }
    char EMsg[KMAX_LINE] = "";
    if (A == knaNodeState) {
      const bool Start = strcasecmp(Value.c_str(), "start") == 0;
      const bool Stop = strcasecmp(Value.c_str(), "stop") == 0;
      if ((Start || Stop) &&
          KRMNodeSetPowerState(N, nullptr, V, Start ? kpowOn : kpowOff, EMsg) == FAILURE) {
        R += std::string("ERROR:  cannot power ") + (Start ? "on" : "off") + " VM " + N->Name +
             ":" + VMID + " - " + EMsg + "\n";
        return __NCEnd(C.S, R, FAILURE);
      }
      R += "successfully updated VM power state";
    } else if (A == knaOS) {
      if (KNodeProvision(N, V, nullptr, Value.c_str(), static_cast<kbool_t>(2), FALSE, EMsg,
                         nullptr) == SUCCESS)
        R += std::string("set attribute ") + KNodeAttr[knaOS] + " on VM " + N->Name + ":" +
             VMID + " to '" + Value + "' - " + EMsg + "\n";
      else
        R += std::string("ERROR:  cannot change os on VM ") + N->Name + ":" + VMID + " to '" +
             Value + "' - " + EMsg + "\n";
    } else {
      R += std::string("ERROR:  cannot modify attribute ") + KNodeAttr[A] +
           " for VMs - operation not supported\n";
      return __NCEnd(C.S, R, FAILURE);
    }
  }
  return __NCEnd(C.S, R, SUCCESS);
}

void __Query(kuinc_t &C, knode_t *N, std::string &Buf)
{
  const char *A = C.Args.c_str();
  if (strstr(A, "profile") != nullptr || strstr(A, "cat") != nullptr) {
    if (C.S->SDE == nullptr && KXMLCreateE(&C.S->SDE, "Data") == FAILURE) {
      Buf += "ERROR:  could not create xml structure\n";
      return;
    }
    long Start = 0, End = 0;
    size_t T = C.Option.find("time:");
    if (T != std::string::npos) {
      KStatGetRange(C.Option.c_str() + T + 5, &Start, &End);
    } else {
      KUGetPeriodRange(KSched.Time, 0, kpDay, &Start, nullptr, nullptr);
      End = KSched.Time;
    }
    if (End < Start)
      return;
    const bool Summary =
        strstr(A, "profile") == nullptr || bmisset(&C.Modes, kcmVerbose) == FALSE;
    KNodeProfileToXML(C.Exp.c_str(), N, nullptr, nullptr, Start, End, -1, C.S->SDE, Summary);
  } else if (strstr(A, "wiki") != nullptr) {
    KNodeToWikiString(N, nullptr, Buf);
  } else if (strstr(A, "json") != nullptr) {
    Json::Value V;
    if (KDocDirNodeToBSON(N, nullptr, V) == SUCCESS)
      KJsonToString(Buf, V);
  }
}

} // namespace

int __KUINodeModifyState(karray_t *NodeList, const char *StateString, std::string &Response)
{
  if (NodeList == nullptr || StateString == nullptr || StateString[0] == '\0')
    return FAILURE;
  const int St = KUGetIndexCI(StateString, KNodeState, FALSE, 0);
  if (St <= 0) {
    Response += std::string("ERROR:  invalid node state specified (") + StateString + ")\n";
    return FAILURE;
  }
  if (St != knsIdle && St != knsDrained) {
    Response += std::string("ERROR: unsupported state specified (") + StateString +
                ") - use 'drained' or 'idle'\n";
    return FAILURE;
  }
  // A node its manager would not change keeps its state; the request fails so that the
  // administrator sees it (the other nodes of the list are still changed).
  int RC = SUCCESS;
  for (int I = 0; I < NodeList->NumItems; I++) {
    knode_t *N = __NodeAt(NodeList, I);
    char EMsg[KMAX_LINE] = "";
    int SC = 0;
    if (KRMNodeModify(N, nullptr, nullptr, nullptr, knaNodeState, StateString, TRUE, kSet, EMsg,
                      &SC) == SUCCESS) {
      KNodeSetState(N, static_cast<KNodeStateEnum>(St), TRUE);
      Response += std::string("state on node '") + N->Name + "' set to '" + StateString + "'\n";
    } else {
      Response += std::string("ERROR:  could not modify node state on RM (") + EMsg + ")\n";
      RC = FAILURE;
    }
  }
  return RC;
}

int __KUINodeModifyClass(karray_t *NodeList, const char *ClassString, std::string &Response)
{
  if (NodeList == nullptr || ClassString == nullptr || ClassString[0] == '\0')
    return FAILURE;
  for (int I = 0; I < NodeList->NumItems; I++) {
    knode_t *N = __NodeAt(NodeList, I);
    KClassListRemoveString(&N->Classes, ClassString);
    Response += std::string("removed class(es) '") + ClassString + "'from node " + N->Name + "\n";
    KNodeTransition(N, false);
  }
  return SUCCESS;
}

namespace {

// The request itself; KUINodeCtl answers it once its changes are saved.
int __NodeCtl(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  (void)AuthBM;
  KLOG(3, fUI, klTRACE1, "KUINodeCtl(S,AuthBM,%s)\n", (Auth != nullptr) ? Auth : "NULL");
  KUISClear(S);
  S->WireProtocol = kwpS32;
  auto C = std::make_unique<kuinc_t>();
  C->S = S;
  C->Auth = (Auth != nullptr) ? Auth : "";

  kxml_t *Own = nullptr;
  kxml_t *RE = S->RDE;
  if (RE == nullptr) {
    const char *Text = (S->RBuffer != nullptr) ? strchr(S->RBuffer, '<') : nullptr;
    if (Text == nullptr || KXMLFromString(&Own, Text) == FAILURE || Own == nullptr) {
      KUISAddData(S, "ERROR:  corrupt command received\n");
      std::string T = "ERROR:  invalid request received by command '" +
                      std::string((S->RBuffer != nullptr) ? S->RBuffer : "") + "'\n";
      return __NCEnd(S, T, FAILURE);
    }
    RE = Own;
  }
  struct guard_t {
    kxml_t **E;
    ~guard_t() { KXMLDestroyE(E); }
  } Guard{&Own};

  char Action[KMAX_NAME] = "";
  KXMLGetAttr(RE, "action", nullptr, Action, sizeof(Action));
  const int CI = KUGetIndexCI(Action, KNodeCtlCmds, FALSE, 0);
  C->Cmd = (CI > 0 && CI < kncmLAST) ? static_cast<KNodeCtlCmdEnum>(CI) : kncmNONE;
  if (KXMLGetAttrKString(RE, "flags", nullptr, C->Flags) == SUCCESS) {
    if (C->Flags.size() >= KMAX_LINE)
      C->Flags.resize(KMAX_LINE - 1);
    bmfromstring(C->Flags.c_str(), KClientMode, &C->Modes, nullptr);
  }
  if (C->Cmd == kncmNONE ||
      (C->Cmd == kncmDestroy && bmisset(&KSched.Flags, kschedfEnableDynamicNodes) == FALSE))
    return __NCEnd(S, std::string("ERROR:  invalid subcommand received (") + Action + ")\n",
                   FAILURE);

  std::string Err;
  if (__ReadExpression(*C, RE, Err) == FAILURE)
    return __NCEnd(S, Err, FAILURE);
  if (C->Exp.empty() && C->Cmd != kncmQuery)
    return __NCEnd(S, "ERROR:  no node expression received\n", FAILURE);
  KXMLGetAttrKString(RE, "args", nullptr, C->Args);
  KXMLGetAttrKString(RE, "option", nullptr, C->Option);
  KXMLGetAttrKString(RE, "proxy", nullptr, C->Proxy);
  C->Proxy.resize(strnlen(C->Proxy.c_str(), KMAX_NAME - 1));
  __ReadPairs(*C, RE);

  // An unknown node is refused with the error line (KUINodeDiagnoseReply adds it).
  if (C->Cmd == kncmQuery && C->Args.find("diag") != std::string::npos)
    return KUINodeDiagnoseReply(S, C->Auth, nullptr, kxoNONE, nullptr, nullptr, nullptr,
                                C->Exp.c_str(), &C->Modes);

  karray_t List{};
  KUArrayListCreate(&List, sizeof(knode_t *), 16);
  struct listguard_t {
    karray_t *L;
    ~listguard_t() { KUArrayListFree(L); }
  } LGuard{&List};
  if (__Resolve(*C, &List, Err) == FAILURE)
    return __NCEnd(S, Err, FAILURE);

  if (C->Cmd == kncmModify) {
    knode_t *N = __NodeAt(&List, 0);
    if (C->VM[0] != nullptr)
      return __ModifyVM(*C, N, C->VM[0], C->VMName[0]);
    std::string R;
    int RC = __KUINodeCtlModify(*C, N, &List, R);
    return __NCEnd(S, R, RC);
  }
  if (C->Cmd == kncmList && KUIReplyDataTakesText(S)) {
    // The list as text: one "node" element per node naming it, as the tree would write it.
    std::string Inner;
    for (int I = 0; I < List.NumItems; I++) {
      const knode_t *N = __NodeAt(&List, I);
      if (N->Name[0] == '\0') {
        Inner += "<node/>";
        continue;
      }
      Inner += "<node NODEID=\"";
      KXMLAppendAttrValText(Inner, N->Name);
      Inner += "\"/>";
    }
    if (KUIReplySetDataText(S, Inner) == FAILURE)
      return __NCEnd(S, "ERROR:  could not create xml structure\n", FAILURE);
    return SUCCESS;
  }
  if (C->Cmd == kncmList && S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return __NCEnd(S, "ERROR:  could not create xml structure\n", FAILURE);

  for (int I = 0; I < List.NumItems; I++) {
    knode_t *N = __NodeAt(&List, I);
    std::string Buf;
    switch (C->Cmd) {
    case kncmDestroy:
      KCPNoteChange();
      if (strcasecmp(C->Names[0].c_str(), "message") == 0) {
        int Index = 0;
        kmb_t *M = nullptr;
        if (KMBGetIndex(N->MB, C->Values[0].c_str(), nullptr, kmbtNONE, &Index, &M) == SUCCESS &&
            KMBRemove(Index, &N->MB) == SUCCESS)
          Buf = "successfully removed message " + std::to_string(Index) + " from node " +
                N->Name + "\n";
        else
          Buf = "ERROR:  cannot remove message " + std::to_string(M != nullptr ? Index : 0) +
                " from node " + N->Name + "\n";
      } else {
        Buf = std::string("removing node ") + N->Name + "\n";
        KNodeTableRemoveNode(N, kdnrrDeleted);
      }
      break;
    case kncmList: {
      kxml_t *E = nullptr;
      if (KXMLCreateE(&E, "node") == FAILURE)
        return __NCEnd(S, "ERROR:  could not create xml structure\n", FAILURE);
      KXMLSetAttr(E, "NODEID", N->Name, kdfString);
      KXMLAddE(S->SDE, E);
      break;
    }
    case kncmQuery:
      __Query(*C, N, Buf);
      break;
    case kncmCheck:
    default:
      break;
    }
    if (Buf.size() > 4095)
      Buf.resize(4095);
    if (!Buf.empty())
      KUISAddData(S, Buf.c_str());
  }
  return SUCCESS;
}

} // namespace

int KUINodeCtl(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  return KUIServeSaved(S, AuthBM, Auth, __NodeCtl);
}
