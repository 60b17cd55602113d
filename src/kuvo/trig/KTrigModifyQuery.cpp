// Modify and query trigger actions. A modify trigger changes one attribute of a node or a
// reservation, its owner's ("attr=value") or a named object's ("word type id attr value"). A
// query trigger owned by a reservation reads the node lists, operating systems and variables
// of the reservations of its group and keeps them as its own variables.
#include "KTrig.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KObject.h"
#include "KRsvAttr.h"
#include "KRsvGroup.h"
#include "KTrigInternal.h"
#include "KULL.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns the text of an action into changes on objects or into trigger variables.
// KTrigDoModifyAction settles target, attribute and value from either text form, then hands them
// to __ModifyNode or __ModifyRsv. KTrigQuery goes the other way: it reads the owner's group
// through __HostList and __RsvVariable and stores the results with KTrigAddVariable. Error text
// passes through __ModFail, which may write 1024 bytes, so a non-null EMsg must have that much
// room.
static int __ModFail(char *EMsg, const char *Format, const char *A = "", const char *B = "")
{
  if (EMsg != nullptr)
    snprintf(EMsg, 1024, Format, A, B);
  return FAILURE;
}

// The modification of node N (null: the nodes that the expression Ext names).
static int __ModifyNode(knode_t *N, const char *Ext, const std::string &Attr,
                        const std::string &Val, const char *ID, char *EMsg)
{
  const int AIndex = KUGetIndexCI(Attr.c_str(), KNodeAttr, FALSE, 0);
  // Only the operating system and the node state can be changed this way. An index of 0 or less
  // prints [NONE] instead of being used to read KNodeAttr.
  if (AIndex != knaOS && AIndex != knaNodeState)
    return __ModFail(EMsg, "WARNING:  cannot modify node attribute %s",
                     (AIndex > 0) ? KNodeAttr[AIndex] : "[NONE]");
  char NMsg[KMAX_LINE] = "";
  if (KNodeModify(N, Ext, (KNodeAttrEnum)AIndex, Val.c_str(), NMsg, nullptr) == FAILURE) {
    KLOGEVENT(KWM_NODE_MODIFY, ID, NMsg);
    return __ModFail(EMsg, "WARNING:  cannot modify node %s, %s", ID, NMsg);
  }
  return SUCCESS;
}

static int __ModifyRsv(krsv_t *R, const std::string &Attr, const std::string &Val)
{
  if (R == nullptr)
    return FAILURE;
  const int AIndex = KUGetIndexCI(Attr.c_str(), KRsvAttr, FALSE, 0);
  if (AIndex <= 0)
    return FAILURE;
  // With kdfString the pointer passed as void ** is the text itself, not the address of a pointer
  // to it.
  return KRsvSetAttr(R, (KRsvAttrEnum)AIndex, (void **)Val.c_str(), kdfString, kSet);
}

// An empty action succeeds and changes nothing. An '=' anywhere in the text selects the short
// form, whose target is the trigger's own owner; without one the text needs at least four words
// and names its target itself.
int KTrigDoModifyAction(const ktrig_t *T, char *Action, char *EMsg)
{
  if (EMsg != nullptr)
    *EMsg = '\0';
  if (T == nullptr)
    return FAILURE;
  if (Action == nullptr || *Action == '\0')
    return SUCCESS;

  KXMLOTypeEnum OType = T->OType;
  std::string ID = (T->OID != nullptr) ? T->OID : "";
  void *O = T->O;
  std::string Attr, Val;
  bool Named = false;
  if (strchr(Action, '=') != nullptr) {
    const char *S = Action;
    // Leading '=' signs are skipped, so '=OS=linux' gives attribute OS and value linux, and text
    // made only of '=' fails. Later '=' signs stay in the value.
    while (*S == '=')
      S++;
    const char *Eq = strchr(S, '=');
    if (Eq == nullptr || Eq == S)
      return FAILURE;
    Attr.assign(S, (size_t)(Eq - S));
    Val = Eq + 1;
  } else {
    // word, type, id, attribute, then the rest of the text as the value
    std::vector<std::string> W;
    const char *C = Action;
    const char *Rest = nullptr;
    while (W.size() < 4) {
      while (*C == ' ' || *C == '\t' || *C == '\n')
        C++;
      if (*C == '\0')
        break;
      const char *B = C;
      while (*C != '\0' && *C != ' ' && *C != '\t' && *C != '\n')
        C++;
      W.emplace_back(B, (size_t)(C - B));
      // After the fourth word Rest points just past one separator, so blanks inside the value
      // survive: 'modify node n01 OS rhel 7' gives ID n01, Attr OS and Val 'rhel 7'.
      Rest = (*C != '\0') ? C + 1 : C;
    }
    if (W.size() < 4)
      return FAILURE;
    const int OT = KUGetIndexCI(W[1].c_str(), KXO, FALSE, 0);
    OType = (OT > 0) ? (KXMLOTypeEnum)OT : kxoAM;
    ID = W[2];
    Attr = W[3];
    Val = (Rest != nullptr) ? Rest : "";
    Named = true;
    O = nullptr;
    // An ID with a comma is a list and is not looked up; O stays null, which only the node branch
    // accepts. A single ID must resolve to an object.
    if (ID.find(',') == std::string::npos &&
        (KOGetObject(OType, ID.c_str(), &O, kVerify) == FAILURE || O == nullptr))
      return __ModFail(EMsg, "ERROR:  unable to locate %s:%s", KXO[OType], ID.c_str());
  }

  switch (OType) {
  case kxoRsv:
    if (Named && O == nullptr)
      return FAILURE; // a list names no single reservation
    return __ModifyRsv(static_cast<krsv_t *>(O), Attr, Val);
  case kxoNode:
    if (O != nullptr)
      return __ModifyNode(static_cast<knode_t *>(O), nullptr, Attr, Val, ID.c_str(), EMsg);
    if (!Named)
      return FAILURE;
    // For 'n01,n02' the expression is ^(n01|n02)$. The temporary string lives until the call has
    // returned, so its pointer stays valid throughout.
    return __ModifyNode(nullptr, __KTrigNodeExpr(ID).c_str(), Attr, Val, ID.c_str(), EMsg);
  default:
    return __ModFail(EMsg, "ERROR:  object modification not supported");
  }
}

// The node list of R as "name[:tasks]" joined by ",".
static std::string __HostList(const krsv_t *R)
{
  std::string Out;
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(&R->NL, I, &N, &TC) == SUCCESS && N != nullptr; I++) {
    if (!Out.empty())
      Out += ",";
    Out += N->Name;
    // A count of 1 is left out: n01 with 4 tasks and n02 with 1 give n01:4,n02.
    if (TC > 1)
      Out += ":" + std::to_string(TC);
  }
  return Out;
}

// A variable of R (or of its user, group or account owner for "owner." names), else of the
// first node of its list. FALSE when none holds it.
static bool __RsvVariable(const krsv_t *R, const std::string &Name, std::string &Key,
                          std::string &Value)
{
  kln_t *L = nullptr;
  Key = Name;
  // 'owner.IP' looks for IP in the owning credential and then on the first node; the reservation's
  // own variables are not searched for such a name. A variable stored without a value still counts
  // as found, with an empty value.
  if (strncasecmp(Name.c_str(), "owner.", 6) == 0) {
    Key = Name.substr(6);
    if (R->Owner != nullptr &&
        (R->OType == kxoUser || R->OType == kxoGroup || R->OType == kxoAcct)) {
      const kgcred_t *C = static_cast<const kgcred_t *>(R->Owner);
      if (KULLCheck(C->Variables, Key.c_str(), &L) == SUCCESS && L != nullptr) {
        Value = (L->Ptr != nullptr) ? static_cast<const char *>(L->Ptr) : "";
        return true;
      }
    }
  } else if (KULLCheck(R->Variables, Key.c_str(), &L) == SUCCESS && L != nullptr) {
    Value = (L->Ptr != nullptr) ? static_cast<const char *>(L->Ptr) : "";
    return true;
  }
  knode_t *N = nullptr;
  if (KNLGetNodeAtIndex(&R->NL, 0, &N) == SUCCESS && N != nullptr) {
    auto It = N->Variables.find(Key);
    if (It != N->Variables.end()) {
      Value = It->second;
      return true;
    }
  }
  return false;
}

// Triggers of other owners, and reservations without a group list, are marked successful with
// nothing stored. Otherwise the members whose Label equals the action's label are read, and the
// trigger ends successful even if none matched.
int KTrigQuery(ktrig_t *T, const char *Action)
{
  if (T == nullptr)
    return FAILURE;
  if (T->OType != kxoRsv) {
    KTrigSetState(T, ktsSuccessful);
    return SUCCESS;
  }
  const krsv_t *Owner = static_cast<const krsv_t *>(T->O);
  if (Owner == nullptr)
    return FAILURE;
  std::vector<krsv_t *> List;
  if (Owner->RsvGroup == nullptr ||
      KRsvGroupGetList(Owner->RsvGroup, &List, nullptr, 0) == FALSE || List.empty()) {
    KTrigSetState(T, ktsSuccessful);
    return SUCCESS;
  }

  // "label:attribute[ =]name", at most 63 characters used.
  const std::string Text = std::string((Action != nullptr) ? Action : "").substr(0, 63);
  const size_t Colon = Text.find(':');
  const std::string Label = Text.substr(0, Colon);
  std::string Attr, Name;
  if (Colon != std::string::npos) {
    // 'web:Variables=IP' has its colon at 3 and its '=' at 13, which gives label web, attribute
    // Variables and name IP. Without a colon the whole text is the label and the attribute stays
    // empty.
    size_t C = Colon + 1;
    const size_t AEnd = Text.find_first_of(" =\t\n", C);
    Attr = Text.substr(C, (AEnd == std::string::npos) ? std::string::npos : AEnd - C);
    if (AEnd != std::string::npos) {
      C = Text.find_first_not_of(" =\t\n", AEnd);
      if (C != std::string::npos) {
        const size_t NEnd = Text.find_first_of(" \t\n", C);
        Name = Text.substr(C, (NEnd == std::string::npos) ? std::string::npos : NEnd - C);
      }
    }
  }
  const int AIndex = KUGetIndexCI(Attr.c_str(), KRsvAttr, FALSE, 0);
  std::string Combined;
  for (size_t I = 0; I < List.size(); I++) {
    const krsv_t *R = List[I];
    if (R == nullptr || R->Label == nullptr || Label != R->Label)
      continue;
    char VName[64];
    if (AIndex == kraReqOS) {
      if (R->ReqOS > 0 && R->ReqOS < KMAX_ATTR) {
        if (I == 0)
          snprintf(VName, sizeof(VName), "%s-OS", Label.c_str());
        else
          snprintf(VName, sizeof(VName), "%s-OS-%d", Label.c_str(), (int)I);
        KTrigAddVariable(T, VName, nullptr, KAList[keOpsys][R->ReqOS]);
      }
    } else if (AIndex == kraVariables && !Name.empty()) {
      std::string Key, Value;
      if (__RsvVariable(R, Name, Key, Value)) {
        snprintf(VName, sizeof(VName), "%s-%s", Label.c_str(), Key.c_str());
        KTrigAddVariable(T, VName, nullptr, Value.substr(0, 65535).c_str());
      }
    } else if (AIndex == kraAllocNodeList) {
      const std::string Hosts = __HostList(R);
      if (I == 0)
        snprintf(VName, sizeof(VName), "%s-HOSTLIST", Label.c_str());
      else
        snprintf(VName, sizeof(VName), "%s-HOSTLIST-%d", Label.c_str(), (int)I);
      KTrigAddVariable(T, VName, nullptr, Hosts.substr(0, 65535).c_str());
      if (!Combined.empty() && !Hosts.empty())
        Combined += ",";
      Combined += Hosts;
    }
  }
  // The joined list of all matches goes under the plain name after the single lists. This happens
  // without a match too, and then the value is empty.
  if (AIndex == kraAllocNodeList) {
    char VName[64];
    snprintf(VName, sizeof(VName), "%s-HOSTLIST", Label.c_str());
    KTrigAddVariable(T, VName, nullptr, Combined.substr(0, 65535).c_str());
  }
  KTrigSetState(T, ktsSuccessful);
  return SUCCESS;
}
