// Nodes from the web-services server and node actions (include/KWSINode.h).
#include "KWSINode.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KFU.h"
#include "KGEventProcess.h"
#include "KGMetric.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNodeOC.h"
#include "KNodeOS.h"
#include "KNodeRMReport.h"
#include "KNodeXLoad.h"
#include "KPar.h"
#include "KParTotals.h"
#include "KRM.h"
#include "KRMNode.h"
#include "KSNL.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUPrio.h"
#include "KURE.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KWSCommunication.h"
#include "KWSConst.h"
#include "KDocValue.h"
#include "KWSJsonRead.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Applies node records from the server to the scheduler's node table, and sends attribute and
// power changes back. KWSNodeProcessList walks the cluster object: a plain name is found or added
// and handed to __KWSNodeProcessSingle, while a range text is read once into a temporary record
// that is then applied to each node of the range. Both paths reach __KWSNUpdate, which hands each
// member to its field reader. Readers write straight into the node, so a bad member stops the loop
// with the earlier ones already applied. The action side builds a JSON body, PUTs it and requires
// a true success flag in the reply.
#define KWSN_MSG_MAX 1024 // bytes of an error message

// -- helpers

static void __KWSNClear(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
}

static int __KWSNFail(char *EMsg, const char *Format, const char *Arg)
{
  // Format must take exactly one string, and EMsg must hold KWSN_MSG_MAX bytes. Longer text is
  // cut, still terminated.
  if (EMsg != nullptr)
    snprintf(EMsg, KWSN_MSG_MAX, Format, Arg);
  return FAILURE;
}

static int __KWSNRMIndex(const krm_t *RM)
{
  // The result indexes Node->RMState, so a null manager or an index outside that array gives -1,
  // which callers must test.
  return (RM != nullptr && RM->Index >= 0 && RM->Index < KMAX_NODE_RM) ? RM->Index : -1;
}

// Member Key of object O, or null (one lookup, where isMember and [] would take two).
static const KWSJValue *__KWSNMember(const KWSJValue &O, const char *Key)
{
  return O.find(Key);
}

// The index of a node member name (KWSNodeField); -1 when unknown. The table is read once.
static int __KWSNNodeField(std::string_view Name)
{
  // The keys are views into KWSNodeField, not copies, so the strings of that table must stay in
  // place for the life of the program.
  static const std::unordered_map<std::string_view, int> Map = [] {
    std::unordered_map<std::string_view, int> M;
    for (int I = 0; I < kwsnfLast; I++)
      M.emplace(KWSNodeField[I], I);
    return M;
  }();
  auto It = Map.find(Name);
  return (It != Map.end()) ? It->second : -1;
}

// The string of V, or "" when it is no string.
static const char *__KWSNText(const KWSJValue &V)
{
  return V.isString() ? V.asCString() : "";
}

// Adds Key to the range key list AList (KWIKI_ALIST_MAX entries, ended by kwnaLAST) once.
static void __KWSNKey(KWNodeAttrEnum *AList, KWNodeAttrEnum Key)
{
  if (AList == nullptr)
    return;
  int I = 0;
  // The scan stops one entry early to keep room for the end mark. With a maximum of 4, three keys
  // fit at 0 to 2 and the mark at 3; a fourth key is dropped without notice.
  for (; I < KWIKI_ALIST_MAX - 1 && AList[I] != kwnaLAST; I++)
    if (AList[I] == Key)
      return;
  if (I < KWIKI_ALIST_MAX - 1) {
    AList[I] = Key;
    AList[I + 1] = kwnaLAST;
  }
}

bool KWSNameIsValid(const char *Name)
{
  // A comma separates the names of a node list, as KWSNodeModifyBody splits it, so a name holding
  // one would be read there as two.
  return KFUIsValidObjectName(Name) == TRUE && KFUIsSafeFileName(Name) == TRUE &&
         strpbrk(Name, ",:") == nullptr;
}

// -- errors and states

int __KWSNodeError(const knode_t *Node, int FieldIndex, const char *Secondary, char *ErrorMessage)
{
  // A null node or an index outside the table prints as empty text, which lets readers report
  // their own null-node case through this function.
  const char *NName = (Node != nullptr) ? Node->Name : "";
  const char *Field = (FieldIndex >= 0 && FieldIndex < kwsnfLast) ? KWSNodeField[FieldIndex] : "";
  // With field "states" and secondary "powerState" the message names 'states.powerState'; without
  // a secondary the dot is left out too.
  const bool Nested = Secondary != nullptr && Secondary[0] != '\0';
  if (ErrorMessage != nullptr)
    snprintf(ErrorMessage, KWSN_MSG_MAX, "Node '%s' has an invalid '%s%s%s' field value", NName,
             Field, Nested ? "." : "", Nested ? Secondary : "");
  // The event is recorded even when the caller gave no message buffer.
  KLOGEVENT(KWM_NODE_FIELD_VALUE, NName, Field, Nested ? "." : "", Nested ? Secondary : "");
  return FAILURE;
}

// The node state a reported text names: "Draining" exactly, else the first state name the
// text begins with (any case); none gives knsNONE.
static KNodeStateEnum __KWSNStateFromText(const char *Value)
{
  // Tested ahead of the scan, since the scan takes the first name that is a prefix of the text,
  // and table order would decide.
  if (strcmp(Value, "Draining") == 0)
    return knsDraining;
  for (int I = 0; I < knsLAST && KNodeState[I] != nullptr; I++)
    if (strncasecmp(Value, KNodeState[I], strlen(KNodeState[I])) == 0)
      return (KNodeStateEnum)I;
  return knsNONE;
}

// A set SpecState outranks every report, so the value is then dropped. Without a manager the state
// goes to Node->State; with one it goes to that manager's slot in RMState, and Node->State is not
// touched here.
void KWSNodeSetState(knode_t *Node, krm_t *RM, const char *Value)
{
  if (Node == nullptr || Value == nullptr || Node->SpecState != knsNONE)
    return;
  const KNodeStateEnum S = __KWSNStateFromText(Value);
  if (RM == nullptr) {
    Node->State = S;
    return;
  }
  const int RI = __KWSNRMIndex(RM);
  if (RI < 0)
    return;
  // For a manager whose state reports are ignored, the slot is still filled if the manager may not
  // create resources or the node already has a manager.
  if (KRMIgnoreNodeStateInfo(RM) == TRUE) {
    if (bmisset(&RM->Flags, krmfNoCreateResource) == TRUE || Node->RM != nullptr)
      Node->RMState[RI] = S;
    return;
  }
  Node->RMState[RI] = S;
}

// "powerState" of a node: the text read as a boolean (default on).
static void __KWSNPower(knode_t *Node, const char *Text)
{
  // Records that a power state was reported. __KWSNodeProcessSingle tests this bit on a range
  // record before it copies the power fields to the members.
  bmset(&Node->RMAOBM, knaPowerIsEnabled);
  KNodeSetAttr(Node, knaPowerIsEnabled, (void **)Text, kdfString, kSet);
}

static void __KWSNSubState(knode_t *Node, const char *Text)
{
  // The old value must be saved before the new one replaces it. The time moves only for a
  // non-empty text that differs: "a" after "a" leaves it alone, "" leaves it alone, and a
  // following "a" sets it again because the saved value is then empty.
  Node->LastSubState = Node->SubState;
  Node->SubState = Text;
  if (!Node->SubState.empty() &&
      (Node->LastSubState.empty() || Node->SubState != Node->LastSubState))
    Node->LastSubStateMTime = (unsigned long)KSched.Time;
}

// -- field readers

int __KWSNodeSetAclRules(knode_t *Node, const KWSJValue &JsonObject, char *ErrorMessage)
{
  if (Node == nullptr || !JsonObject.isArray())
    return __KWSNodeError(Node, kwsnfAclRules, nullptr, ErrorMessage);
  // This failure leaves the message empty, so __KWSNLoad adds no "info corrupt" line for it.
  if (KNodeInitXLoad(Node) == FAILURE)
    return FAILURE;
  static const int BoolFields[] = {kwsarfCredentialLock, kwsarfExcludeFromAcl,
                                   kwsarfHardPolicyOnly, kwsarfRequireAll, kwsarfXorWithAcl};
  // Paired with BoolFields by position: credentialLock gives '&', requireAll gives '*'. A new flag
  // needs an entry at the same place in both arrays.
  static const char BoolMarks[] = {'&', '!', '~', '*', '^'};
  std::string Text;
  for (unsigned I = 0; I < JsonObject.size(); I++) {
    const KWSJValue &Rule = JsonObject[I];
    if (!Rule.isObject())
      return __KWSNodeError(Node, kwsnfAclRules, nullptr, ErrorMessage);
    // Presence and type are checked for every field of a rule before any of its text is added, so
    // the reads further down can rely on both.
    auto Str = [&](int F) {
      const KWSJValue *M = __KWSNMember(Rule, KWSAclRuleField[F]);
      return M != nullptr && M->isString();
    };
    auto Bool = [&](int F) {
      const KWSJValue *M = __KWSNMember(Rule, KWSAclRuleField[F]);
      return M != nullptr && M->isBool();
    };
    if (!Str(kwsarfType))
      return __KWSNodeError(Node, kwsnfAclRules, KWSAclRuleField[kwsarfType], ErrorMessage);
    if (!Str(kwsarfComparator))
      return __KWSNodeError(Node, kwsnfAclRules, KWSAclRuleField[kwsarfComparator], ErrorMessage);
    for (int F : BoolFields)
      if (!Bool(F))
        return __KWSNodeError(Node, kwsnfAclRules, KWSAclRuleField[F], ErrorMessage);
    if (!Str(kwsarfValue))
      return __KWSNodeError(Node, kwsnfAclRules, KWSAclRuleField[kwsarfValue], ErrorMessage);
    if (!Str(kwsarfAffinity))
      return __KWSNodeError(Node, kwsnfAclRules, KWSAclRuleField[kwsarfAffinity], ErrorMessage);
    // The text order is type, comparator, flag marks, value, affinity sign. Type "USER",
    // comparator "==", credentialLock and requireAll true, value "u1" and affinity "negative" give
    // "USER==&*u1-".
    Text += Rule[KWSAclRuleField[kwsarfType]].asString();
    Text += Rule[KWSAclRuleField[kwsarfComparator]].asString();
    for (size_t B = 0; B < sizeof(BoolFields) / sizeof(BoolFields[0]); B++)
      if (Rule[KWSAclRuleField[BoolFields[B]]].asBool())
        Text += BoolMarks[B];
    Text += Rule[KWSAclRuleField[kwsarfValue]].asString();
    const std::string Affinity = Rule[KWSAclRuleField[kwsarfAffinity]].asString();
    // Any text other than "neutral" or "negative" counts as positive affinity.
    Text += (Affinity == "neutral") ? '=' : (Affinity == "negative") ? '-' : '+';
    if (I + 1 < JsonObject.size())
      Text += ',';
  }
  // Set once, after all rules are read, so a bad rule anywhere in the array leaves the node's
  // access list as it was.
  KNodeSetAttr(Node, knaACL, (void **)Text.c_str(), kdfString, kSet);
  return SUCCESS;
}

// Stores one generic-metric sample on Node and runs the metric's threshold actions.
static void __KWSNMetricSample(knode_t *Node, int G, double Value)
{
  kgmetric_t *M = KGMetricSlot(Node->XLoad->GMetric, G);
  if (M == nullptr)
    return;
  // The unset marker is no sample: it changes neither the stored load nor the count.
  if (Value != KGMETRIC_UNSET) {
    M->IntervalLoad = Value;
    M->SampleCount++;
  }
  // A threshold of 0.0 means that none is set for this metric.
  if (KGMetric.GMetricThreshold == nullptr || KGMetric.GMetricThreshold[G] == 0.0)
    return;
  if (KUDCompare(Value, KGMetric.GMetricCmp[G], KGMetric.GMetricThreshold[G]) != TRUE)
    return;
  // Holds back repeated events. With the last event at 1000 and a re-arm time of 300, a sample at
  // 1299 does nothing and one at 1300 fires again. Without a re-arm table the wait is 0.
  const unsigned long ReArm = (KGMetric.GMetricReArm != nullptr) ? KGMetric.GMetricReArm[G] : 0;
  if (M->EMTime + ReArm > (unsigned long)KSched.Time)
    return;
  M->EMTime = (unsigned long)KSched.Time;
  KGEventProcessGEvent(G, kxoNode, Node->Name, nullptr, krelGEvent, nullptr);
}

int __KWSNodeSetMetrics(knode_t *Node, const KWSJValue &JsonObject, char *ErrorMessage)
{
  if (Node == nullptr || !JsonObject.isObject())
    return __KWSNodeError(Node, kwsnfMetrics, nullptr, ErrorMessage);
  // The order matters: the metric storage hangs off XLoad, which must exist first.
  if (KNodeInitXLoad(Node) == FAILURE || KGMetricCreate(&Node->XLoad->GMetric) == FAILURE)
    return FAILURE;
  for (const KWSJMember &Mb : JsonObject) {
    const std::string_view Name = Mb.name();
    const KWSJValue &V = Mb.Value;
    // Members before the bad one have already been stored, and may have fired events, when this
    // returns.
    if (!V.isNumeric())
      return __KWSNodeError(Node, kwsnfMetrics, std::string(Name).c_str(), ErrorMessage);
    const double D = V.asDouble();
    if (Name == KWSMetricTypeField[kwsmtfCpuLoad]) {
      Node->Load = D;
      continue;
    }
    if (Name == KWSMetricTypeField[kwsmtfSpeed]) {
      // Speed is kept within 0 to 100: 130 is stored as 100 and -5 as 0. The load above is stored
      // as reported.
      Node->Speed = (D < 0.0) ? 0.0 : (D > 100.0) ? 100.0 : D;
      continue;
    }
    const std::string Metric(Name);
    // An unknown name is registered on first sight. Index 0 or one at the configured limit means
    // that it got no slot, which ends the whole metrics member.
    const int G = KUMAGetIndex(keGMetrics, Metric.c_str(), kAdd);
    if (G <= 0 || G >= KSched.M[kxoxGMetric])
      return __KWSNFail(ErrorMessage, "cannot add gmetric '%s' - buffer full", Metric.c_str());
    KXLoadSetRMBit(Node->XLoad, (unsigned)G);
    __KWSNMetricSample(Node, G, D);
  }
  return SUCCESS;
}

// A generic resource that doubles as a node feature: its configured count switches the
// feature for the whole cluster.
static void __KWSNFeatureGRes(const char *Name, const KWSJValue &Count)
{
  // The name is registered as a feature even when no count follows; only indexes 1 to 1023 are
  // accepted.
  const int F = KNodeFeatureGetIndex(Name, kAdd);
  if (F < 1 || F > 1023) {
    KLOG(3, fRM, klALERT, "Cannot add feature generic resource '%s'\n", Name);
    return;
  }
  // A null count comes from a record that reported only an available amount, and it leaves the
  // switch as it is.
  if (Count.isNull())
    return;
  const int C = Count.asInt();
  // A positive count switches the feature on and zero switches it off; a negative one changes
  // nothing.
  if (C > 0)
    bmset(&KSched.FeatureGRes, (unsigned)F);
  else if (C == 0)
    bmunset(&KSched.FeatureGRes, (unsigned)F);
}

// Configured count of processors or memory, through the overcommit factor when one is set.
static void __KWSNConfigured(knode_t *Node, KResLimitTypeEnum Type, int Configured, int *Field)
{
  // With overcommit the field receives the adjusted value, while the reported count is kept apart
  // as the base value.
  if (KSched.ResOvercommitSpecified[Type] == TRUE) {
    *Field = KNodeGetOCValue(Node, Configured, Type);
    KNodeCreateBaseValue(Node, Type, Configured);
    return;
  }
  *Field = Configured;
}

// Each resource is checked and applied before the next is read, so an error in the third leaves
// the first two in place. Errors name the path, as in type.available.
int KWSNodeSetResources(knode_t *Node, const KWSJValue &JsonObject, char *ErrorMessage)
{
  if (Node == nullptr || !JsonObject.isObject())
    return __KWSNodeError(Node, kwsnfResources, nullptr, ErrorMessage);
  const char *Avail = KResourceField[kresfAvailable];
  const char *Conf = KResourceField[kresfConfigured];
  for (const KWSJMember &Mb : JsonObject) {
    const std::string Type(Mb.name());
    if (Type.empty())
      return __KWSNodeError(Node, kwsnfResources, nullptr, ErrorMessage);
    const KWSJValue &R = Mb.Value;
    if (!R.isObject())
      return __KWSNodeError(Node, kwsnfResources, Type.c_str(), ErrorMessage);
    const KWSJValue *AV = __KWSNMember(R, Avail), *CV = __KWSNMember(R, Conf);
    const bool HasA = AV != nullptr, HasC = CV != nullptr;
    if (HasA && !AV->isInt())
      return __KWSNodeError(Node, kwsnfResources, (Type + "." + Avail).c_str(), ErrorMessage);
    if (HasC && !CV->isInt())
      return __KWSNodeError(Node, kwsnfResources, (Type + "." + Conf).c_str(), ErrorMessage);
    // One of the two amounts is enough, but an object with neither is an error.
    if (!HasA && !HasC)
      return __KWSNodeError(Node, kwsnfResources, Type.c_str(), ErrorMessage);
    // The zeros are only fillers: every use of A or C below is guarded by HasA or HasC, so a
    // missing amount never overwrites a stored one.
    const int A = HasA ? AV->asInt() : 0, C = HasC ? CV->asInt() : 0;

    switch (KWSINodeFieldIndex(KResourceTypeField, Type.c_str())) {
    case krestfProcessors:
      if (HasA)
        Node->ARes.Procs = A;
      if (HasC)
        __KWSNConfigured(Node, krlProc, C, &Node->CRes.Procs);
      break;
    case krestfMemory:
      if (HasA)
        Node->ARes.Mem = A;
      if (HasC) {
        // The memory override flag counts only without overcommit; it then keeps the node's
        // configured memory against the report.
        if (KSched.ResOvercommitSpecified[krlMem] == TRUE)
          __KWSNConfigured(Node, krlMem, C, &Node->CRes.Mem);
        else if (!bmisset(&Node->IFlags, knifMemOverride))
          Node->CRes.Mem = C;
      }
      break;
    case krestfDisk:
      if (HasA)
        Node->ARes.Disk = A;
      if (HasC) {
        Node->CRes.Disk = C;
        KNodeCreateBaseValue(Node, krlDisk, C);
      }
      break;
    case krestfSwap:
      // Configured is handled before available, because an available amount may raise it:
      // configured 4096 with available 6000 ends as 6000 for both.
      if (HasC) {
        KNodeCreateBaseValue(Node, krlSwap, C);
        if (!bmisset(&Node->IFlags, knifSwapOverride))
          Node->CRes.Swap = C;
      }
      if (HasA) {
        // Under an override the reported figure is not used: available swap simply follows the
        // node's configured swap.
        if (bmisset(&Node->IFlags, knifSwapOverride)) {
          Node->ARes.Swap = Node->CRes.Swap;
        } else {
          Node->ARes.Swap = A;
          if (Node->CRes.Swap < A)
            Node->CRes.Swap = A;
        }
      }
      break;
    default: {
      const int G = KUMAGetIndex(keGRes, Type.c_str(), kAdd);
      if (G <= 0 || G >= KSched.M[kxoxGRes]) {
        // Keeps the first name that did not fit; later ones do not replace it, so the copy made by
        // strdup is not leaked.
        if (KSched.OFOID[kxoxGRes] == nullptr)
          KSched.OFOID[kxoxGRes] = strdup(Type.c_str());
        KLOG(3, fRM, klALERT, "Generic resource '%s' cannot be added to node %s\n", Type.c_str(),
             Node->Name);
        return FAILURE;
      }
      // Such a resource acts on the cluster-wide feature switch instead, so no count is stored on
      // the node.
      if (KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr && KGRes.GRes[G]->FeatureGRes) {
        __KWSNFeatureGRes(Type.c_str(), HasC ? *CV : KWSJValue::Null());
        break;
      }
      if (HasC)
        KSNLSetCount(&Node->CRes.GenericRes, G, C);
      if (HasA) {
        KSNLSetCount(&Node->ARes.GenericRes, G, A);
        // Configured is never left below available: configured 2 with available 5 becomes 5.
        if (KSNLGetIndexCount(&Node->CRes.GenericRes, G) < A)
          KSNLSetCount(&Node->CRes.GenericRes, G, A);
        KSchedMarkAResReported(Node->Index, G);
      }
      break;
    }
    }
  }
  return SUCCESS;
}

// Each attribute must carry both the value and the display value, but a member that is not a
// string is read as empty text rather than refused.
int __KWSNodeUpdateVarAttr(knode_t *Node, const KWSJValue &JsonObject, char *ErrorMessage)
{
  if (Node == nullptr || !JsonObject.isObject())
    return __KWSNodeError(Node, kwsnfAttributes, nullptr, ErrorMessage);
  const char *ValueKey = KWSAttributeField[kwsafValue];
  const char *DisplayKey = KWSAttributeField[kwsafDisplayValue];
  for (const KWSJMember &Mb : JsonObject) {
    const std::string Name(Mb.name());
    const KWSJValue &A = Mb.Value;
    const KWSJValue *VV = __KWSNMember(A, ValueKey), *DV = __KWSNMember(A, DisplayKey);
    if (VV == nullptr || DV == nullptr)
      return __KWSNodeError(Node, kwsnfAttributes, Name.c_str(), ErrorMessage);
    const std::string Value = __KWSNText(*VV);
    Node->AttrList.emplace(Name, Value);
    const std::string Display = __KWSNText(*DV);
    // The display table is global and keyed by the value, not by the attribute name, so two
    // attributes with the same value share the display text stored last.
    if (!Display.empty())
      KVarAttrDisplayNames[Value] = Display;
  }
  return SUCCESS;
}

// Adds Name to the scheduler's VM image set Set once (any case).
static void __KWSNVMOSSetAdd(int Set, const char *Name)
{
  if (Set < 0 || Set >= KMAX_VMOSLIST || Name[0] == '\0')
    return;
  // The outer list gets its full size on first use, so any index that passed the range check is
  // valid afterwards.
  if (KSched.VMOSList.size() < KMAX_VMOSLIST)
    KSched.VMOSList.resize(KMAX_VMOSLIST);
  std::vector<std::string> &S = KSched.VMOSList[(size_t)Set];
  for (const std::string &E : S)
    if (strcasecmp(E.c_str(), Name) == 0)
      return;
  S.emplace_back(Name);
}

// A null *OSList is allocated here with KWS_OSLIST_SIZE entries; an existing one must have at
// least that size. The list is refilled from the start on each call, and whatever was there before
// is replaced.
int KWSSetOSList(knode_t *Node, knodea_s **OSList, const KWSJValue &JsonArray, bool IsVMOSList)
{
  if (OSList == nullptr || !JsonArray.isArray())
    return FAILURE;
  if (*OSList == nullptr) {
    *OSList = static_cast<knodea_s *>(std::calloc(KWS_OSLIST_SIZE, sizeof(knodea_s)));
    if (*OSList == nullptr)
      return FAILURE;
  }
  knodea_s *L = *OSList;
  int K = 0;
  for (unsigned I = 0; I < JsonArray.size() && K < KWS_OSLIST_SIZE - 1; I++) {
    if (!JsonArray[I].isString())
      continue;
    const char *Name = JsonArray[I].asCString();
    const int OS = KUMAGetIndex(keOpsys, Name, kAdd);
    if (OS <= 0)
      continue;
    L[K].AIndex = OS;
    L[K].CfgTime = 0;
    K++;
    if (IsVMOSList) {
      // Set 0 gathers the images of all nodes. The set numbered by the node's active image is
      // filled too, which is why the image must be read before this list.
      __KWSNVMOSSetAdd(0, Name);
      bmset(&KSched.VMOSListBM, (unsigned)OS);
      if (Node != nullptr && Node->ActiveOS > 0)
        __KWSNVMOSSetAdd(Node->ActiveOS, Name);
    }
  }
  // Index 0 ends the list; entries left over from a longer earlier list lie behind it and are not
  // reached by readers that stop here.
  L[K].AIndex = 0;
  return SUCCESS;
}

// Merges into the map: a name already present is overwritten, and one missing from the object
// stays. A value that is not a string is stored as empty text.
bool KWSSetVariables(std::map<std::string, std::string> *Variables, const char *Name,
                     const KWSJValue &JsonObject)
{
  if (Variables == nullptr || !JsonObject.isObject())
    return false;
  for (const KWSJMember &Mb : JsonObject) {
    const std::string Var(Mb.name());
    KLOG(7, fRM, klTRACE2, "setting variable '%s' of %s\n", Var.c_str(),
         (Name != nullptr) ? Name : "");
    (*Variables)[Var] = __KWSNText(Mb.Value);
  }
  return true;
}

void __KWSNodeProcessRMFeatureJson(knode_t *Node, const KWSJValue &JsonArray)
{
  if (Node == nullptr || !JsonArray.isArray())
    return;
  // Elements that are empty or not strings are skipped without an error, and the remaining
  // features are still processed.
  for (unsigned I = 0; I < JsonArray.size(); I++)
    if (JsonArray[I].isString() && JsonArray[I].asString()[0] != '\0')
      KNodeProcessRMFeatureString(Node, JsonArray[I].asCString());
}

// "operatingSystem": hypervisor type, active image and the two image lists.
static int __KWSNOperatingSystem(knode_t *Node, const KWSJValue &OS, char *EMsg,
                                 KWNodeAttrEnum *AList)
{
  const char *Hyper = KWSNodeField[kwsnfHypervisorType];
  const char *Image = KWSNodeField[kwsnfImage];
  const char *Avail = KWSNodeField[kwsnfImagesAvailable];
  const char *VMImages = KWSNodeField[kwsnfVirtualMachineImages];
  if (const KWSJValue *V = __KWSNMember(OS, Hyper)) {
    if (!V->isString())
      return __KWSNodeError(Node, kwsnfOperatingSystem, Hyper, EMsg);
    // The first reported type stays; a later, different one is ignored. The VM flag is set along
    // with it.
    if (Node->HypervisorType.empty()) {
      Node->HypervisorType = V->asString();
      bmset(&Node->IFlags, knifVMEnabled);
    }
  }
  // Must come before both lists: the available list looks at ActiveOS to decide whether to fill in
  // an image, and the VM list files its names under it.
  if (const KWSJValue *V = __KWSNMember(OS, Image)) {
    if (!V->isString())
      return __KWSNodeError(Node, kwsnfOperatingSystem, Image, EMsg);
    Node->ActiveOS = KUMAGetIndex(keOpsys, V->asCString(), kAdd);
    __KWSNKey(AList, kwnaOS);
  }
  if (const KWSJValue *V = __KWSNMember(OS, Avail)) {
    if (!V->isArray())
      return __KWSNodeError(Node, kwsnfOperatingSystem, Avail, EMsg);
    if (KWSSetOSList(Node, &Node->OSList, *V, false) == FAILURE)
      return FAILURE;
    // With no active image known, the list decides. Indexes 7, 0 give the name of image 7; 7, 9, 0
    // give "[ANY]"; an empty list gives "".
    if (Node->ActiveOS == 0) {
      const knodea_s *L = Node->OSList;
      const char *Name = "[ANY]";
      if (L[0].AIndex == 0 || L[1].AIndex == 0)
        Name = (L[0].AIndex > 0 && L[0].AIndex < KMAX_ATTR) ? KAList[keOpsys][L[0].AIndex] : "";
      KNodeSetAttr(Node, knaOS, (void **)Name, kdfString, kSet);
    }
    KNodeUpdateOperations(Node);
    __KWSNKey(AList, kwnaOSList);
  }
  if (const KWSJValue *V = __KWSNMember(OS, VMImages)) {
    if (!V->isArray())
      return __KWSNodeError(Node, kwsnfOperatingSystem, VMImages, EMsg);
    // The array type is already checked, so only a failed allocation can end up here, and it
    // leaves no message.
    if (KWSSetOSList(Node, &Node->VMOSList, *V, true) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// "states": power state, state and sub-state, in that order.
static int __KWSNStates(knode_t *Node, krm_t *RM, const KWSJValue &States, char *EMsg,
                        KWNodeAttrEnum *AList)
{
  const char *Power = KWSStateField[kwssfPowerState];
  const char *State = KWSStateField[kwssfState];
  const char *Sub = KWSStateField[kwssfSubState];
  if (const KWSJValue *V = __KWSNMember(States, Power)) {
    if (!V->isString())
      return __KWSNodeError(Node, kwsnfStates, Power, EMsg);
    __KWSNPower(Node, V->asCString());
  }
  if (const KWSJValue *V = __KWSNMember(States, State)) {
    if (!V->isString())
      return __KWSNodeError(Node, kwsnfStates, State, EMsg);
    // Whether the text takes effect is decided in there; the key below is added either way.
    KWSNodeSetState(Node, RM, V->asCString());
    __KWSNKey(AList, kwnaState);
  }
  if (const KWSJValue *V = __KWSNMember(States, Sub)) {
    if (!V->isString())
      return __KWSNodeError(Node, kwsnfStates, Sub, EMsg);
    __KWSNSubState(Node, V->asCString());
    // A range passes the sub-state on with its state only: alone, the key would also carry
    // the range record's placeholder state.
  }
  return SUCCESS;
}

// The Wiki keys a resource-type member fills, for range members.
static void __KWSNResourceKeys(const KWSJValue &Resources, KWNodeAttrEnum *AList)
{
  if (AList == nullptr)
    return;
  // Runs after KWSNodeSetResources has accepted the object, so the types are not checked again.
  // The keys tell the range code which fields of the temporary record to carry over to the
  // members.
  for (const std::string &Type : Resources.getMemberNames()) {
    const bool A = Resources[Type].isMember(KResourceField[kresfAvailable]);
    const bool C = Resources[Type].isMember(KResourceField[kresfConfigured]);
    switch (KWSINodeFieldIndex(KResourceTypeField, Type.c_str())) {
    case krestfProcessors:
      if (A) __KWSNKey(AList, kwnaAProc);
      if (C) __KWSNKey(AList, kwnaCProc);
      break;
    case krestfMemory:
      if (A) __KWSNKey(AList, kwnaAMemory);
      if (C) __KWSNKey(AList, kwnaCMemory);
      break;
    case krestfDisk:
      if (A) __KWSNKey(AList, kwnaADisk);
      if (C) __KWSNKey(AList, kwnaCDisk);
      break;
    case krestfSwap:
      if (A) __KWSNKey(AList, kwnaASwap);
      if (C) __KWSNKey(AList, kwnaCSwap);
      break;
    default:
      // Any other type name is a generic resource, and all of these share one key pair.
      if (A) __KWSNKey(AList, kwnaARes);
      if (C) __KWSNKey(AList, kwnaCRes);
      break;
    }
  }
}

// The field loop; AList (may be null) collects the Wiki keys of what was applied.
static int __KWSNUpdate(const KWSJValue &NodeObject, knode_t *Node, krm_t *RM, char *EMsg,
                        KWNodeAttrEnum *AList)
{
  // Cleared first because __KWSNLoad takes any text found afterwards as the sign of a bad record.
  __KWSNClear(EMsg);
  if (Node == nullptr || !NodeObject.isObject())
    return FAILURE;
  // Members are applied in the order of the object, and the first bad one ends the loop. Without
  // AList, every __KWSNKey call does nothing.
  for (const KWSJMember &Mb : NodeObject) {
    const std::string_view Member = Mb.name();
    const KWSJValue &V = Mb.Value;
    const int F = __KWSNNodeField(Member);
    switch (F) {
    case kwsnfAclRules:
      if (__KWSNodeSetAclRules(Node, V, EMsg) == FAILURE)
        return FAILURE;
      break;
    case kwsnfArchitecture:
      if (!V.isString())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      Node->Arch = KUMAGetIndex(keArch, V.asCString(), kAdd);
      __KWSNKey(AList, kwnaArch);
      break;
    case kwsnfAttributes:
      if (__KWSNodeUpdateVarAttr(Node, V, EMsg) == FAILURE)
        return FAILURE;
      break;
    case kwsnfFeaturesReported:
      if (!V.isArray())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      __KWSNodeProcessRMFeatureJson(Node, V);
      __KWSNKey(AList, kwnaFeature);
      break;
    case kwsnfIpAddress:
      if (!V.isString())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      Node->NetAddr = V.asString();
      break;
    case kwsnfLastUpdatedDate:
      // Seconds since the epoch, kept whole beyond 2038.
      if (!V.isInt64() || V.asInt64() < 0)
        return __KWSNodeError(Node, F, nullptr, EMsg);
      Node->ATime = (unsigned long)V.asInt64();
      __KWSNKey(AList, kwnaUpdateTime);
      break;
    case kwsnfMessages:
      if (!V.isArray())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      // All elements are checked before the first is added, so one bad element means that no
      // message of the array is stored.
      for (unsigned I = 0; I < V.size(); I++)
        if (!V[I].isString())
          return __KWSNodeError(Node, F, nullptr, EMsg);
      for (unsigned I = 0; I < V.size(); I++)
        KMBAdd(&Node->MB, V[I].asCString(), nullptr, kmbtNONE, 0, 0, nullptr);
      break;
    case kwsnfMetrics:
      if (__KWSNodeSetMetrics(Node, V, EMsg) == FAILURE)
        return FAILURE;
      if (AList != nullptr)
        for (const std::string &M : V.getMemberNames()) // range records only
          __KWSNKey(AList, (M == KWSMetricTypeField[kwsmtfCpuLoad]) ? kwnaCPULoad
                           : (M == KWSMetricTypeField[kwsmtfSpeed]) ? kwnaSpeed
                                                                    : kwnaGMetric);
      break;
    case kwsnfMigrationDisabled:
      if (!V.isBool())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      // An explicit false clears the flag, while leaving the member out keeps the current setting.
      if (V.asBool())
        bmset(&Node->Flags, knfNoVMMigrations);
      else
        bmunset(&Node->Flags, knfNoVMMigrations);
      break;
    case kwsnfOperatingSystem:
      if (!V.isObject())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      if (__KWSNOperatingSystem(Node, V, EMsg, AList) == FAILURE)
        return FAILURE;
      break;
    case kwsnfPartition: {
      if (!V.isString())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      kpar_t *P = nullptr;
      // A partition that cannot be added is no error: the node keeps the one it has and the loop
      // goes on.
      if (KParAdd(V.asCString(), &P) == SUCCESS && P != nullptr) {
        KParAddNode(P, Node);
        // A range record is no table node: it only carries the partition to its members.
        if (bmisset(&Node->IFlags, knifIsTemp))
          Node->PtIndex = P->Index;
        __KWSNKey(AList, kwnaPartition);
      }
      break;
    }
    case kwsnfRequestId:
      if (!V.isString())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      KNodeSetAttr(Node, knaRequestID, (void **)V.asCString(), kdfString, kSet);
      break;
    case kwsnfResources:
      if (KWSNodeSetResources(Node, V, EMsg) == FAILURE)
        return FAILURE;
      __KWSNResourceKeys(V, AList);
      break;
    case kwsnfStates:
      if (!V.isObject())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      if (__KWSNStates(Node, RM, V, EMsg, AList) == FAILURE)
        return FAILURE;
      break;
    case kwsnfTimeToLive:
      if (!V.isString())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      KNodeSetAttr(Node, knaTTL, (void **)V.asCString(), kdfString, kSet);
      break;
    case kwsnfVariables:
      if (!V.isObject())
        return __KWSNodeError(Node, F, nullptr, EMsg);
      // The return value can be dropped, since the node is not null and the object type has just
      // been checked.
      KWSSetVariables(&Node->Variables, Node->Name, V);
      __KWSNKey(AList, kwnaVariables);
      break;
    default:
      // An unknown member is logged and skipped, so a server with extra fields does not break the
      // load. The length is passed along because a string_view need not end in a null byte.
      KLOG(5, fRM, klTRACE1, "Ignoring unsupported node '%s' field '%.*s'\n", Node->Name,
           (int)Member.size(), Member.data());
      break;
    }
  }
  return SUCCESS;
}

int __KWSNodeUpdate(const KWSJValue &NodeObject, knode_t *Node, krm_t *RM, char *ErrorMessage)
{
  return __KWSNUpdate(NodeObject, Node, RM, ErrorMessage, nullptr);
}

// -- loading

static bool __KWSNHostMatch(const char *Exp, const knode_t *N)
{
  karray_t List;
  if (KUArrayListCreate(&List, sizeof(knode_t *), 0) == FAILURE)
    return false;
  bool Found = false;
  // The expression is expanded to node pointers and compared by address. This happens on every
  // call, so the cost grows with the number of classes that have a host expression.
  if (KUREToList(Exp, kxoNode, nullptr, &List, FALSE, nullptr, 0) == SUCCESS)
    for (int I = 0; I < List.NumItems && !Found; I++)
      Found = (KUArrayListGetPtr(&List, I) == N);
  KUArrayListFree(&List);
  return Found;
}

// A node without classes of its own serves every class whose host expression it matches.
static void __KWSNDefaultClasses(knode_t *N, const krm_t *R)
{
  // Any one of these leaves the classes alone: the node takes class updates or already has
  // classes, the manager has private queues or updates classes itself, or no processors are
  // configured.
  if (bmisset(&N->IFlags, knifRMClassUpdate) || !bmisclear(&N->Classes) ||
      bmisset(&R->Flags, krmfQueueIsPrivate) || bmisset(&R->Flags, krmfRMClassUpdate) ||
      N->CRes.Procs <= 0)
    return;
  // The scan starts at 2 and an empty name ends it, while deleted classes and names starting with
  // '\1' are only stepped over.
  for (int CI = 2; CI < KMAX_CLASS; CI++) {
    const kclass_t *C = &KClass[CI];
    if (C->Name[0] == '\0')
      break;
    if (C->Name[0] == '\1' || C->IsDeleted)
      continue;
    // A class without a host expression accepts every node.
    if (C->HostExp == nullptr || C->HostExp[0] == '\0' || __KWSNHostMatch(C->HostExp, N))
      bmset(&N->Classes, C->Index);
  }
}

// A storage node: idle once reported, the manager's own node, and the disk use of its file
// systems charged to their users and to partition ALL.
static void __KWSNStorage(knode_t *N, krm_t *R)
{
  if (N->State == knsNONE)
    KNodeSetState(N, knsIdle);
  // Only the first storage node is entered, with a task count of 1; once the manager's list has
  // nodes it is left alone.
  if (!KNLHasNodes(&R->NL)) {
    KNLSetNodeAtIndex(&R->NL, 0, N);
    KNLSetTCAtIndex(&R->NL, 0, 1);
    KNLTerminateAtIndex(&R->NL, 1);
  }
  if (N->FSys == nullptr)
    return;
  // Usage is size times seconds. At time 1000 with UTime 940 the span is 60, so a file system of
  // size 5 adds 300. Before the first update the poll interval stands in for the span.
  const long Duration = (R->UTime > 0) ? (long)KSched.Time - (long)R->UTime : R->PollInterval;
  double Total = 0.0;
  for (int I = 0; I < KMAX_FSYS && I < 32 && N->FSys->Name[I] != nullptr; I++) {
    kgcred_t *U = nullptr;
    // The file system's name is looked up as a user name; entries without a matching user are
    // neither charged nor added to the total.
    if (N->FSys->Name[I][0] == '\0' || KUserFind(N->FSys->Name[I], &U) == FAILURE || U == nullptr)
      continue;
    const double Usage = (double)Duration * N->FSys->ASize[I];
    Total += Usage;
    if (U->Stat.IStat != nullptr && U->Stat.IStatCount > 0) {
      // The last entry of the user's statistics is the one charged. DSUtilized adds up over calls,
      // IDSUtilized is replaced.
      kust_t *S = U->Stat.IStat[U->Stat.IStatCount - 1];
      if (S != nullptr) {
        S->DSUtilized += Usage;
        S->IDSUtilized = Usage;
      }
    }
  }
  KPar[0].S.DSUtilized += Total;
  KPar[0].S.IDSUtilized += Total;
}

static int __KWSNLoad(knode_t *Node, const KWSJValue &NodeObject, krm_t *RM,
                      KWNodeAttrEnum *AList)
{
  if (Node == nullptr || RM == nullptr || NodeObject.isNull())
    return FAILURE;
  char Msg[KWSN_MSG_MAX] = "";
  // The return value is dropped on purpose of the flow below: a bad member is noted on the
  // manager, what was applied before it stays, and the load still succeeds.
  __KWSNUpdate(NodeObject, Node, RM, Msg, AList);
  if (Msg[0] != '\0') {
    char Line[KWSN_MSG_MAX];
    snprintf(Line, sizeof(Line), "info corrupt for node %s - %s", Node->Name, Msg);
    KMBAdd(&RM->MB, Line, nullptr, kmbtNONE, 0, 0, nullptr);
  }
  // Has to follow the update, since the configured processors it tests may have just been read
  // from the object.
  __KWSNDefaultClasses(Node, RM);
  if (Node->ResourceType == knrtStorage)
    __KWSNStorage(Node, RM);
  return SUCCESS;
}

int __KWSNodeLoad(knode_t *Node, const KWSJValue &NodeObject, krm_t *RM)
{
  return __KWSNLoad(Node, NodeObject, RM, nullptr);
}

// Fills a stand-alone record that is meant to be copied to others. Allocations are made only where
// a pointer is still null, and after a failure they stay attached to Node, whose owner must
// release them.
int KWSNodeTempLoad(knode_t *Node, const KWSJValue &NodeObject, krm_t *RM,
                    KWNodeAttrEnum *AList)
{
  if (Node == nullptr || NodeObject.isNull())
    return FAILURE;
  // Ends the list before anything can fail, so that a caller with an uninitialised array still
  // gets a valid, empty one from a failed allocation.
  if (AList != nullptr)
    AList[0] = kwnaLAST;
  long Now = 0;
  KUGetTime(&Now, ktmNONE, nullptr);
  Node->CTime = Node->MTime = Node->ATime = (unsigned long)Now;
  Node->RM = RM;
  Node->TaskCount = 0;
  if (Node->FSys == nullptr && (Node->FSys = new (std::nothrow) kfsys_t{}) == nullptr)
    return FAILURE;
  if (KNodeInitXLoad(Node) == FAILURE)
    return FAILURE;
  // Sized as KWSSetOSList expects of a list that already exists.
  for (knodea_s **L : {&Node->OSList, &Node->VMOSList})
    if (*L == nullptr &&
        (*L = static_cast<knodea_s *>(std::calloc(KWS_OSLIST_SIZE, sizeof(knodea_s)))) == nullptr)
      return FAILURE;
  __KWSNLoad(Node, NodeObject, RM, AList);
  // Copied after the load, so it reflects any state the load itself gave the record.
  Node->EState = Node->State;
  Node->SyncDeadLine = KMAX_TIME;
  Node->StateMTime = (unsigned long)KSched.Time;
  Node->STTime = Node->SUTime = Node->SATime = 0;
  return SUCCESS;
}

// AList and TmpN together select the range path, where the keyed fields come from TmpN and
// NodeObject is not read; without them NodeObject is loaded directly. Either way the pre step
// comes first and the post step last.
int __KWSNodeProcessSingle(knode_t *Node, krm_t *RM, const KWSJValue &NodeObject, bool IsNew,
                           const KWNodeAttrEnum *AList, const knode_t *TmpN)
{
  KLOG(7, fRM, klTRACE2, "Starting to process node %s\n", (Node != nullptr) ? Node->Name : "NULL");
  if (Node == nullptr || RM == nullptr)
    return FAILURE;
  // The node belongs to another manager. If the status update clears Should, the node is left as
  // it is and this still counts as success.
  if (bmisset(&KSched.Flags, kschedfAllowMultiCompute) && Node->RM != nullptr && Node->RM != RM) {
    KLOG(7, fRM, klTRACE2, "Multi compute node\n");
    int Should = TRUE;
    KNodeUpdateMultiComputeStatus(Node, RM, "", &Should);
    if (Should == FALSE) {
      KLOG(7, fRM, klTRACE2, "Multi compute should update node, returning success\n");
      return SUCCESS;
    }
    // The status update may have turned the node into a new one, so the flag is looked at again
    // before the load steps are chosen.
    if (bmisset(&Node->IFlags, knifIsNew))
      IsNew = true;
  }
  KLOG(7, fRM, klTRACE2, "Processing node '%s' in %s\n", Node->Name, __func__);
  const int RI = __KWSNRMIndex(RM);
  const KNodeStateEnum Start = (RI >= 0) ? Node->RMState[RI] : Node->State;
  // A known node that no manager has detected yet also gets the load step instead of the update
  // step.
  if (IsNew || !bmisset(&Node->IFlags, knifRMDetected))
    KRMNodePreLoad(Node, Start, RM);
  else
    KRMNodePreUpdate(Node, Start, RM);

  if (AList != nullptr && TmpN != nullptr) {
    KWikiNodeApplyAttr(Node, TmpN, RM, AList);
    // Members with no Wiki key that a range still gives every node.
    if (bmisset(&TmpN->RMAOBM, knaPowerIsEnabled)) {
      bmset(&Node->RMAOBM, knaPowerIsEnabled);
      Node->PowerIsEnabled = TmpN->PowerIsEnabled;
      Node->PowerState = TmpN->PowerState;
    }
    if (bmisset(&TmpN->Flags, knfNoVMMigrations))
      bmset(&Node->Flags, knfNoVMMigrations);
  } else {
    __KWSNodeLoad(Node, NodeObject, RM);
  }

  // A count of -1 stands for no value. Configured is settled first because available copies it: -1
  // and -1 become 0 and 0, while configured 8 with available -1 becomes 8 and 8.
  if (Node->CRes.Procs == -1)
    Node->CRes.Procs = 0;
  if (Node->ARes.Procs == -1)
    Node->ARes.Procs = Node->CRes.Procs;
  if (IsNew)
    KRMNodePostLoad(Node, RM);
  else
    KRMNodePostUpdate(Node, RM);
  // Only new nodes are touched, so a policy that is set or cleared later is not overridden by the
  // next report.
  if (IsNew && Node->ResourceType != knrtCompute && Node->PowerPolicy == kpowpNONE)
    Node->PowerPolicy = kpowpStatic;
  return SUCCESS;
}

// Names a range text can give at most: the sum of the counts of its bracket lists; above
// Limit (or unreadable) gives Limit + 1.
static int __KWSNRangeCount(const std::string &Name, int Limit)
{
  // Two entries more than the limit, so a list that is just too long can still be counted as such.
  std::vector<int> Numbers((size_t)Limit + 2);
  int Total = 0;
  size_t Pos = 0;
  while ((Pos = Name.find('[', Pos)) != std::string::npos) {
    const size_t End = Name.find(']', Pos);
    if (End == std::string::npos)
      return Limit + 1;
    int Count = 0;
    const std::string List = Name.substr(Pos + 1, End - Pos - 1);
    // Comparing with what is left of the limit avoids a sum that could overflow. With a limit of
    // 10, "n[1-3],m[7,9]" counts 3 and 2 and gives 5; with a limit of 4 the second list is over
    // and the result is 5 as well, meaning too many.
    if (KUParseRangeString(List.c_str(), nullptr, Numbers.data(), Limit + 2, &Count, nullptr) ==
            FAILURE ||
        Count > Limit - Total)
      return Limit + 1;
    Total += Count;
    Pos = End + 1;
  }
  return Total;
}

// Expands a range member: new nodes are made only when the whole range fits in the free
// node-table slots; otherwise only a range of known nodes is taken.
static int __KWSNExpandRange(const std::string &Name, knl_t *NL)
{
  // With 3 free slots, a range of 5 names counts as 4, which is more than 3, so no node is
  // created. A negative number of free slots also forbids creation, since the count is never below
  // 0.
  const int Free = KNodeTableSlots() - KNodeTableSize();
  const bool MayCreate = __KWSNRangeCount(Name, (Free > 0) ? Free : 0) <= Free;
  // The expansion takes a writable buffer, hence the copy.
  std::string Text = Name;
  return KUNLFromRangeString(Text.data(), ",", NL, 0, false, MayCreate);
}

static void __KWSNProcessRange(krm_t *RM, const std::string &Name, const KWSJValue &V,
                               KNodeResourceTypeEnum ResourceType, int *CountP)
{
  knl_t NL;
  if (__KWSNExpandRange(Name, &NL) == FAILURE) {
    KLOG(3, fRM, klALERT, "cannot expand range-based tasklist '%s' in %s\n", Name.c_str(),
         "KWSNodeProcessList");
    return;
  }
  knode_t *TmpN = new (std::nothrow) knode_t{};
  if (TmpN == nullptr)
    return;
  KUStrCpy(TmpN->Name, "range", sizeof(TmpN->Name));
  // The record has no slot in the node table, so it must not carry a valid index.
  TmpN->Index = -1;
  // Must be set before the load: the partition member tests it to store the partition index on the
  // record.
  bmset(&TmpN->IFlags, knifIsTemp);
  KRMNodePreLoad(TmpN, knsDown, RM);
  KWNodeAttrEnum AList[KWIKI_ALIST_MAX];
  // The object is parsed once for the whole range; the members below receive the result through
  // AList.
  KWSNodeTempLoad(TmpN, V, RM, AList);
  int Visited = 0;
  const int Size = KNLCount(&NL);
  for (int I = 0; I < Size && I < KSched.M[kxoNode]; I++) {
    knode_t *N = KNLReturnNodeAtIndex(&NL, I);
    if (N == nullptr)
      continue;
    N->ResourceType = ResourceType;
    // KUNLFromRangeString may have just created the node, and a state of knsNONE is what marks it
    // as new here.
    __KWSNodeProcessSingle(N, RM, V, N->State == knsNONE, AList, TmpN);
    Visited++;
  }
  *CountP += Visited;
  // Nameless, the record's destruction touches no cached node of the same name.
  TmpN->Name[0] = '\0';
  KNodeDestroy(&TmpN);
}

// Adds to *CountP without resetting it, so the caller sets the start value. An invalid member is
// skipped and the rest of the object is still processed.
int KWSNodeProcessList(krm_t *RM, const KWSJValue &JsonObject, KNodeResourceTypeEnum ResourceType,
                       int *CountP)
{
  if (RM == nullptr || CountP == nullptr || !JsonObject.isObject())
    return FAILURE;
  int Index = 0;
  for (const KWSJMember &Mb : JsonObject) {
    const std::string Name(Mb.name());
    // Counts every member, also the ignored ones, so the number in a message is the position in
    // the object.
    const int I = Index++;
    const KWSJValue &V = Mb.Value;
    if (!V.isObject()) {
      KLOG(5, fRM, klTRACE1, "Node[%d] in cluster query data is not a valid object, ignoring\n", I);
      continue;
    }
    const bool IsRange = KUStringIsRange(Name.c_str()) == TRUE;
    // A range text holds "," between its numbers; every other name must be a plain name.
    const bool NameOK = IsRange ? (KFUIsValidObjectName(Name.c_str()) == TRUE &&
                                   KFUIsSafeFileName(Name.c_str()) == TRUE)
                                : KWSNameIsValid(Name.c_str());
    if (!NameOK) {
      // A name that could not be written, listed or used as a file name is never entered.
      KLOG(3, fRM, klALERT, "Node[%d] in cluster query data has an invalid name, ignoring\n", I);
      char Line[KWSN_MSG_MAX];
      // The message gives the position and not the name, because the name itself is what was
      // refused.
      snprintf(Line, sizeof(Line), "info corrupt for node list member %d - invalid node name", I);
      KMBAdd(&RM->MB, Line, nullptr, kmbtNONE, 0, 0, nullptr);
      continue;
    }
    if (IsRange) {
      __KWSNProcessRange(RM, Name, V, ResourceType, CountP);
      continue;
    }
    knode_t *N = nullptr;
    bool IsNew = false;
    if (KNodeFind(Name.c_str(), &N) == FAILURE || N == nullptr) {
      // If a node cannot be added, the rest of the list is abandoned, yet the call returns
      // SUCCESS: the nodes already processed stand and *CountP tells how many.
      if (KNodeAdd(Name.c_str(), &N) == FAILURE || N == nullptr) {
        KLOGEVENT(KWM_ADD_NODE_FAILED);
        return SUCCESS;
      }
      IsNew = true;
      // An existing node keeps its resource type here, while a range sets it on each of its
      // members.
      N->ResourceType = ResourceType;
    }
    __KWSNodeProcessSingle(N, RM, V, IsNew, nullptr, nullptr);
    (*CountP)++;
  }
  return SUCCESS;
}

// -- node actions

static const char *__KWSNAttrName(KNodeAttrEnum A)
{
  return (A > 0 && A < knaLAST && KNodeAttr[A] != nullptr) ? KNodeAttr[A] : "NULL";
}

// Node takes precedence over the list when both are given. A value is required even for clearing,
// and *Body is written only when everything was valid.
int KWSNodeModifyBody(const knode_t *Node, const kvm_t *VM, const char *NodeListString,
                      KNodeAttrEnum AttributeIndex, const char *AttrValue,
                      KObjectSetModeEnum Mode, Json::Value *Body)
{
  if (Body == nullptr || AttrValue == nullptr || AttributeIndex <= 0 || AttributeIndex >= knaLAST ||
      (Node == nullptr && NodeListString == nullptr))
    return FAILURE;
  Json::Value Nodes(Json::arrayValue);
  if (Node != nullptr) {
    Nodes.append(Node->Name);
  } else {
    // Each element is the text between two commas, and every one must name a known node:
    // the server is never asked to change a node this scheduler does not know.
    const std::string List = NodeListString;
    size_t Start = 0;
    for (;;) {
      // For "a,b" the first comma is at 1, Start moves to 2, and the missing second comma makes
      // "b" the last name. Empty pieces are looked up like any other name.
      const size_t Comma = List.find(',', Start);
      const std::string Name = List.substr(Start, (Comma == std::string::npos) ? std::string::npos : Comma - Start);
      knode_t *N = nullptr;
      if (KNodeFind(Name.c_str(), &N) == FAILURE || N == nullptr)
        return FAILURE;
      Nodes.append(Name);
      if (Comma == std::string::npos)
        break;
      Start = Comma + 1;
    }
  }
  Json::Value B(Json::objectValue);
  Json::Value Attrs(Json::objectValue);
  // Clearing sends the attribute name with null. Every mode other than kSet is treated as
  // clearing, here and in the mode below.
  Attrs[KNodeAttr[AttributeIndex]] = (Mode == kSet) ? Json::Value(AttrValue) : Json::Value();
  B[KWSNodeModifyField[kwsnmfAttributes]] = Attrs;
  B[KWSNodeModifyField[kwsnmfModifyMode]] = KObjOpType[(Mode == kSet) ? kSet : kClear];
  if (Mode == kSet && VM != nullptr)
    B[KWSNodeModifyField[kwsnmfVirtualMachine]] = VM->VMID;
  B[KWSNodeModifyField[kwsnmfNodes]] = Nodes;
  *Body = B;
  return SUCCESS;
}

// Only a readable object whose success member is the boolean true counts; a missing flag, one of
// another type or broken JSON all give false.
bool KWSResponseIsSuccess(const std::string &Response)
{
  Json::Value Root;
  if (KJsonFromString(Response.c_str(), Root) == FAILURE)
    return false;
  const char *Success = KWSResponseField[kwsrspfSuccess];
  return Root.isObject() && Root.isMember(Success) && Root[Success].isBool() &&
         Root[Success].asBool();
}

// Returns SUCCESS only when the server confirms the change. The scheduler's own node is not
// altered here. AttrValue must point to text, although it is passed as void.
int KWSNodeModify(knode_t *Node, kvm_t *VM, const char *NodeListString, krm_t *RM,
                  KNodeAttrEnum AttributeIndex, void *AttrValue, KObjectSetModeEnum Mode,
                  char *ErrorMessage, KStatusCodeEnum *StatusCode)
{
  const char *Value = static_cast<const char *>(AttrValue);
  const char *Target = (Node != nullptr) ? Node->Name : (NodeListString != nullptr) ? NodeListString : "NULL";
  const char *ModeName = (Mode > 0 && Mode <= kDecr) ? KObjOpType[Mode] : "NULL";
  KLOG(7, fRM, klDEBUG, "KWSNodeModify(%s,%s,%s,%s,%s,%s,%s,ErrorMessage,StatusCode)\n",
       (Node != nullptr) ? Node->Name : "NULL", (VM != nullptr) ? VM->VMID : "NULL",
       (NodeListString != nullptr) ? NodeListString : "NULL", (RM != nullptr) ? RM->Name : "NULL",
       __KWSNAttrName(AttributeIndex), (Value != nullptr) ? Value : "NULL", ModeName);
  __KWSNClear(ErrorMessage);
  if (StatusCode != nullptr)
    *StatusCode = kscNoError;
  if (RM == nullptr)
    return FAILURE;
  Json::Value Body;
  if (KWSNodeModifyBody(Node, VM, NodeListString, AttributeIndex, Value, Mode, &Body) == FAILURE)
    return FAILURE;
  std::string Response;
  // Stands in when the caller gave no buffer, so the log line below still shows the reason.
  char Local[KWSN_MSG_MAX] = "";
  char *EMsg = (ErrorMessage != nullptr) ? ErrorMessage : Local;
  if (KWSPut(RM, KWSURLV3[kwsuNodeModify], Body, &Response, StatusCode, EMsg) == FAILURE) {
    KLOG(3, fRM, klALERT, "Cannot modify attribute %s on node %s to value %s: %s\n",
         __KWSNAttrName(AttributeIndex), Target, Value, EMsg);
    return FAILURE;
  }
  Json::Value Root;
  // Parsed here just to log broken JSON apart from a refusal; KWSResponseIsSuccess parses the text
  // again for itself.
  if (KJsonFromString(Response.c_str(), Root) == FAILURE) {
    KLOG(3, fRM, klALERT,
         "Cannot modify attribute %s on node %s to value %s, invalid JSON response: %s\n",
         __KWSNAttrName(AttributeIndex), Target, Value, Response.c_str());
    return FAILURE;
  }
  if (!KWSResponseIsSuccess(Response)) {
    KLOG(3, fRM, klALERT,
         "Cannot modify attribute %s on node %s to value %s, KWS responded with a failure\n",
         __KWSNAttrName(AttributeIndex), Target, Value);
    return FAILURE;
  }
  return SUCCESS;
}

// The list ends at its first null node or at its size, and nodes without a name are passed over. A
// null list gives an empty array, and a state outside the table is sent as kpowNONE.
void KWSNodePowerBody(const knl_t *NL, KPowerStateEnum PowerState, Json::Value *Body)
{
  if (Body == nullptr)
    return;
  Json::Value Nodes(Json::arrayValue);
  if (NL != nullptr && NL->Array != nullptr)
    for (int I = 0; I < NL->Size && NL->Array[I].N != nullptr; I++)
      if (NL->Array[I].N->Name[0] != '\0')
        Nodes.append(NL->Array[I].N->Name);
  Json::Value B(Json::objectValue);
  B[KWSPowerField[kwspfNodes]] = Nodes;
  B[KWSPowerField[kwspfPowerState]] =
      KPowerState[(PowerState >= kpowNONE && PowerState < kpowLAST) ? PowerState : kpowNONE];
  *Body = B;
}

// Builds and logs the request before the manager is checked, so a call without one still leaves a
// trace before it fails.
int KWSNodePower(krm_t *RM, knl_t *NL, KPowerStateEnum PowerState, std::string *Response)
{
  std::string Local;
  std::string *Out = (Response != nullptr) ? Response : &Local;
  Json::Value Body;
  KWSNodePowerBody(NL, PowerState, &Body);
  // The name list is put together only when this log level is on, which spares the work for large
  // lists.
  if (KLOGON(5, fRM)) {
    std::string List;
    for (const Json::Value &N : Body[KWSPowerField[kwspfNodes]])
      List += (List.empty() ? "" : ",") + N.asString();
    KLOG(5, fRM, klTRACE1, "Powering %s node %s\n", Body[KWSPowerField[kwspfPowerState]].asCString(),
         List.c_str());
  }
  if (RM == nullptr)
    return FAILURE;
  char EMsg[KWSN_MSG_MAX] = "";
  if (KWSPut(RM, KWSURLV3[kwsuNodePower], Body, Out, nullptr, EMsg) == SUCCESS)
    return KWSResponseIsSuccess(*Out) ? SUCCESS : FAILURE;
  // When the PUT fails without a reply, the error text takes its place, so the caller finds the
  // reason in the same string.
  if (Out->empty() && EMsg[0] != '\0')
    *Out = EMsg;
  return FAILURE;
}
