// The peer-scheduler driver's cluster query: the peer's node elements become local nodes.
#include "KMI.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeXML.h"
#include "KOMap.h"
#include "KRMNode.h"
#include "KSU.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

int __KMNodeGetState(const kxml_t *NE, const krm_t *R, char *NodeID, KNodeStateEnum *Status)
{
  if (NE == nullptr || R == nullptr)
    return FAILURE;
  if (NodeID != nullptr && NodeID[0] == '\0') {
    char ID[KMAX_LINE] = "";
    if (KXMLGetAttr(NE, KNodeAttr[knaNodeID], nullptr, ID, sizeof(ID)) == FAILURE ||
        ID[0] == '\0')
      return FAILURE;
    if (strcmp(ID, "GLOBAL") == 0)
      KUStrCpy(NodeID, (std::string(R->Name) + "-GLOBAL").c_str(), KMAX_NAME);
    else
      KUStrCpy(NodeID, ID, KMAX_NAME);
  }
  if (Status != nullptr) {
    char State[KMAX_NAME] = "";
    if (KXMLGetAttr(NE, KNodeAttr[knaNodeState], nullptr, State, sizeof(State)) == FAILURE)
      return FAILURE;
    // Matched exactly: a state word in another case is not a state.
    int Found = knsNONE;
    for (int I = knsNONE + 1; I < knsLAST && KNodeState[I] != nullptr; I++) {
      if (strcmp(KNodeState[I], State) == 0 && strcmp(State, "NONE") != 0) {
        Found = I;
        break;
      }
    }
    if (Found == knsNONE)
      return FAILURE;
    *Status = static_cast<KNodeStateEnum>(Found);
  }
  return SUCCESS;
}

int KMNodeOMap(kxml_t *NE, krm_t *R)
{
  if (NE == nullptr || R == nullptr)
    return FAILURE;
  const struct {
    KNodeAttrEnum A;
    const char *Fail;
  } Lists[] = {{knaAvlClass, "cannot map node's available class list"},
               {knaCfgClass, "cannot map node's configured class list"}};
  for (const auto &L : Lists) {
    std::string V;
    if (KXMLGetAttrKString(NE, KNodeAttr[L.A], nullptr, V) == FAILURE)
      continue;
    char Out[KMAX_LINE] = "";
    if (KOMapClassList(R->OMap, V.data(), TRUE, FALSE, Out, sizeof(Out)) == FAILURE) {
      KLOG(3, fRM, klALERT, "%s\n", L.Fail);
      return FAILURE;
    }
    KXMLSetAttr(NE, KNodeAttr[L.A], Out, kdfString);
  }
  return SUCCESS;
}

// The steps the load and the update share.
static int __KMNodeApply(knode_t *N, kxml_t *NE, krm_t *R)
{
  if (N == nullptr)
    return FAILURE;
  if (R != nullptr && R->OMap != nullptr && KMNodeOMap(NE, R) == FAILURE)
    return FAILURE;
  KNodeFromXML(N, NE, true);
  N->SlotIndex = -1;
  N->RackIndex = -1;
  if (R != nullptr && bmisset(&R->RTypes, krmrtLicense) && N->CRes.GenericRes.count != nullptr) {
    for (int I = 1; I < KGRes.Size && I < N->CRes.GenericRes.size; I++) {
      if (KGRes.Name[I] == nullptr || KGRes.Name[I][0] == '\0')
        break;
      if (N->CRes.GenericRes.count[I] > 0 && KGRes.GRes[I] != nullptr)
        KGRes.GRes[I]->NotCompute = TRUE;
    }
  }
  return SUCCESS;
}

int KMNodeLoad(knode_t *N, kxml_t *NE, krm_t *R) { return __KMNodeApply(N, NE, R); }

int KMNodeUpdate(knode_t *N, kxml_t *NE, krm_t *R)
{
  if (__KMNodeApply(N, NE, R) == FAILURE)
    return FAILURE;
  N->ATime = static_cast<unsigned long>(KSched.Time);
  return SUCCESS;
}

// Sets down every node of R the peer has not reported for more than the stale time.
static void __KMNodesStale(krm_t *R)
{
  for (int I = 0; I < R->NL.Size && R->NL.Array[I].N != nullptr; I++) {
    knode_t *N = R->NL.Array[I].N;
    if (static_cast<long>(N->ATime) + KMI_NODE_STALE_TIME >= KSched.Time)
      continue;
    KNodeSetState(N, knsDown);
    KLOG(3, fRM, klINFO, "Node %s not reported by peer for %d - setting node state down\n",
         N->Name, KMI_NODE_STALE_TIME);
    char When[KMAX_NAME] = "";
    const long ATime = static_cast<long>(N->ATime);
    KULToDString(&ATime, When);
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "node has not been reported by peer since '%s'", When);
    KMBAdd(&N->MB, Msg, "N/A", kmbtOther, KSched.Time + 86400, 1, nullptr);
  }
}

int __KMClusterQueryPostLoad(krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  if (R->Kuvo.CData == nullptr)
    return SUCCESS;
  if (R->ResourceDataIsProcessed == TRUE) {
    KLOG(7, fRM, klINFO, "skipping stale node data (current iteration: %d, data iteration: %d)\n",
         KSched.Iteration, R->ResourceUpdateIteration);
    return SUCCESS;
  }

  int Count = 0;
  int CTok = -1;
  kxml_t *NE = nullptr;
  // A first report lists thousands of new nodes: the builder keeps each add constant. It is
  // made at the first new node, so reports of known nodes do not index the list.
  std::optional<KNLAppender> ToNL;
  while (KXMLGetChild(R->Kuvo.CData, KXO[kxoNode], &CTok, &NE) == SUCCESS) {
    char Name[KMAX_NAME] = "";
    KNodeStateEnum State = knsNONE;
    if (__KMNodeGetState(NE, R, Name, &State) == FAILURE)
      continue;
    Count++;
    if (R->OMap != nullptr) {
      char Mapped[KMAX_LINE] = "";
      if (KOMap(R->OMap, kxoNode, Name, TRUE, FALSE, Mapped) == SUCCESS && Mapped[0] != '\0')
        KUStrCpy(Name, Mapped, KMAX_NAME);
    }
    knode_t *N = nullptr;
    if (KNodeFind(Name, &N) == SUCCESS && N != nullptr && bmisset(&N->IFlags, knifRMDetected)) {
      KRMNodePreUpdate(N, State, R);
      KMNodeUpdate(N, NE, R);
      N->HopCount = 1;
      KRMNodePostUpdate(N, nullptr);
      N->ATime = static_cast<unsigned long>(KSched.Time);
      N->MTime = static_cast<unsigned long>(KSched.Time);
      continue;
    }
    if (KNodeAdd(Name, &N) == FAILURE || N == nullptr) {
      KLOGEVENT(KWM_NODE_BUFFER_FULL, Name);
      continue;
    }
    KRMNodePreLoad(N, State, R);
    KMNodeLoad(N, NE, R);
    N->HopCount = 1;
    if (!ToNL)
      ToNL.emplace(&R->NL);
    ToNL->AddNode(N, 1, true, nullptr);
    KRMNodePostLoad(N, nullptr);
  }
  R->NC = Count;
  if (R->P[R->ActingMaster].S != nullptr)
    KSUFree(R->P[R->ActingMaster].S);
  __KMNodesStale(R);
  R->ResourceDataIsProcessed = TRUE;
  return SUCCESS;
}

int KMClusterQuery(krm_t *R, int *RCount, char *EMsg, KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (RCount != nullptr)
    *RCount = 0;
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;
  if (R->State != krmsActive) {
    KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name,
              (R->State >= krmsNONE && R->State < krmsLAST) ? KRMState[R->State] : "?",
              "cluster query");
    if (SC != nullptr)
      *SC = kscBadState;
    KUStrCpy(EMsg, "rm is down", KMAX_LINE);
    return FAILURE;
  }
  if (KMDataIsLoaded(R, nullptr) == FALSE &&
      KMGetData(R, FALSE, KSched.Iteration, nullptr, EMsg, SC) == FAILURE)
    return FAILURE;
  const int RC = __KMClusterQueryPostLoad(R, nullptr, nullptr);
  if (RCount != nullptr)
    *RCount = R->NC;
  return RC;
}
