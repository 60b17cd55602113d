// The variable list of a trigger's action: owner, event and time variables, the owner's own
// variables and those it inherits, and their substitution into the action text. Values are
// substituted word by word where the text is an argument vector, so a value never becomes
// shell text nor adds an argument.
#include "KTrig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <string>
#include <vector>

#include "KJobDefaults.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvSelectNL.h"
#include "KRsvTable.h"
#include "KRsvText.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KULL.h"
#include "KUVar.h"
#include "KVar.h"
#include "KVCVar.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Adds every variable of a node (a variable without value gets "").
static void __AddNodeVars(const knode_t *N, kln_t **VL)
{
  for (const auto &[K, V] : N->Variables)
    KUAddVarLL(VL, K.c_str(), V.c_str());
}

// Adds every variable of a name/value list; with NullValue a variable without a value gets
// that text.
static void __AddListVars(const kln_t *L, kln_t **VL, const char *NullValue)
{
  for (const kln_t *P = L; P != nullptr; P = P->Next) {
    const char *V = static_cast<const char *>(P->Ptr);
    if (V == nullptr || *V == '\0')
      V = NullValue;
    KUAddVarLL(VL, P->Name, V);
  }
}

static void __AddGlobalVars(const ktrig_t *T, kln_t **VL)
{
  if (!bmisset(&T->SFlags, ktfGlobalVars))
    return;
  if (T->GetVars != nullptr && *T->GetVars != '\0') {
    knode_t *N = nullptr;
    if (KNodeFind(T->GetVars, &N) == SUCCESS && N != nullptr)
      __AddNodeVars(N, VL);
    return;
  }
  for (int I = 0; I < KNodeTableSlots(); I++) {
    const knode_t *N = KNodeTableGet(I);
    if (N != nullptr && bmisset(&N->Flags, knfGlobalVars))
      __AddNodeVars(N, VL);
  }
}

#define KTRIG_OBJECTXML_SIZE 524288 // bytes of a reservation's XML text in OBJECTXML

// Adds the variables of every container of a parent list (borrowed kvc_t payloads) that are
// not yet in the list; AcceptedNS (may be null) filters namespaced names.
static void __AddParentVCVars(const kln_t *ParentVCs, kln_t **VL, const char *AcceptedNS)
{
  for (const kln_t *L = ParentVCs; L != nullptr; L = L->Next)
    if (L->Ptr != nullptr)
      KVCAddVarsToLLRecursive(static_cast<const kvc_t *>(L->Ptr), VL, AcceptedNS);
}

// A variable that may be empty and must still be defined.
static void __AddEmptyVar(kln_t **VL, const char *Name)
{
  // A copy of "" would be no string at all (the variable undefined): one zero byte instead.
  char *Empty = static_cast<char *>(kucalloc(__FILE__, __LINE__, 1, 1));
  if (Empty == nullptr || KULLAdd(VL, Name, Empty, nullptr, KUFree) == FAILURE)
    KUFree(&Empty);
}

static void __AddRsvVars(const ktrig_t *T, const krsv_t *R, kln_t **VL)
{
  if (R->Name[0] == '\0' || R->Name[0] == '\1')
    return;
  char B[64];
  snprintf(B, sizeof(B), "%d", T->RetryCount);
  KUAddVarLL(VL, "RETRYCOUNT", B);
  if (R->OType > kxoNONE && R->OType < kxoLAST && R->Owner != nullptr) {
    std::string Owner = std::string(KXOC[R->OType]) + ":";
    if (R->OType == kxoUser || R->OType == kxoGroup || R->OType == kxoAcct)
      Owner += static_cast<const kgcred_t *>(R->Owner)->Name;
    KUAddVarLL(VL, "OWNER", Owner.c_str());
  }
  snprintf(B, sizeof(B), "%lu", R->StartTime);
  KUAddVarLL(VL, "STARTTIME", B);
  snprintf(B, sizeof(B), "%lu", R->EndTime);
  KUAddVarLL(VL, "ENDTIME", B);
  // Each node's tasks in processors: tasks times processors per task (a whole node: 1).
  const int PPT = (R->DRes.Procs > 0) ? R->DRes.Procs : 1;
  std::string Tasks;
  for (int I = 0; I < KNLCount(&R->NL); I++) {
    const char *Name = KNLGetNodeName(&R->NL, I);
    if (Name == nullptr)
      break;
    if (!Tasks.empty())
      Tasks += ',';
    Tasks += std::string(Name) + ":" + std::to_string((long)KNLGetTCAtIndex(&R->NL, I) * PPT);
  }
  KUAddVarLL(VL, "TASKLIST", Tasks.c_str());
  if (bmisset(&R->Flags, krfIsActive))
    KUAddVarLL(VL, "ACTIVE", "TRUE");
  if (R->RsvGroup != nullptr && *R->RsvGroup != '\0')
    KUAddVarLL(VL, "RSVGROUP", R->RsvGroup);
  __AddParentVCVars(R->ParentVCs, VL, nullptr);

  // An empty node list of a reservation that has nodes (or spans every node) is worked out
  // from its host expression; the reservation itself keeps its list.
  const knl_t *NL = &R->NL;
  knl_t Rebuilt;
  if (KNLCount(&R->NL) == 0 && R->HostExp != nullptr &&
      (R->AllocNC > 0 || strstr(R->HostExp, "GLOBAL") != nullptr) &&
      KRsvCreateNL(Rebuilt, R->HostExp, 0, 0, nullptr, &R->DRes, nullptr, nullptr) == SUCCESS)
    NL = &Rebuilt;
  std::string Hosts;
  for (int I = 0; I < KNLCount(NL); I++) {
    const char *Name = KNLGetNodeName(NL, I);
    if (Name == nullptr)
      break;
    if (!Hosts.empty())
      Hosts += ',';
    Hosts += Name;
  }
  if (!Hosts.empty()) {
    const knode_t *First = KNLReturnNodeAtIndex(NL, 0);
    const int OS = (First != nullptr) ? First->ActiveOS : 0;
    if (OS > 0 && OS < KMAX_ATTR && KAList[keOpsys][OS][0] != '\0')
      KUAddVarLL(VL, "OS", KAList[keOpsys][OS]);
    KUAddVarLL(VL, "HOSTLIST", Hosts.c_str());
  } else {
    __AddEmptyVar(VL, "HOSTLIST"); // defined, empty, also for a reservation without nodes
  }
  std::unique_ptr<char[]> XML(new char[KTRIG_OBJECTXML_SIZE]);
  if (KRsvToString(R, XML.get(), KTRIG_OBJECTXML_SIZE, nullptr) == SUCCESS)
    KUAddVarLL(VL, "OBJECTXML", XML.get());

  __AddListVars(R->Variables, VL, "NULL");
  ksrsv_t *SR = nullptr;
  krsv_t *G = nullptr;
  if (R->RsvGroup != nullptr && bmisset(&R->Flags, krfStanding) &&
      KSRFind(R->RsvGroup, &SR) == SUCCESS && SR != nullptr)
    __AddListVars(SR->Variables, VL, "NULL");
  else if (R->RsvGroup != nullptr && KRsvFind(R->RsvGroup, &G) == SUCCESS && G != nullptr &&
           G != R)
    __AddListVars(G->Variables, VL, "NULL");
  __AddGlobalVars(T, VL);
}

static void __AddVMVars(const kvm_t *V, kln_t **VL)
{
  if (V->N != nullptr)
    KUAddVarLL(VL, "HOSTLIST", V->N->Name);
  for (const auto &[K, Val] : V->Variables)
    KUAddVarLL(VL, K.c_str(), Val.c_str());
}

// The namespaces a job accepts from its containers (comma list), "" for any.
static std::string __JobNamespaces(const kjob_t *J)
{
  char *NS = nullptr;
  std::string Out;
  if (KJobGetDynamicAttr(&J->DynAttrs, kjaTrigNamespace, &NS, kdfString) == SUCCESS &&
      NS != nullptr)
    Out = NS;
  free(NS);
  return Out;
}

// Builds the list and the table list of T; FAILURE for a null trigger.
static int __Build(const ktrig_t *T, kln_t **VL, std::vector<khash_t *> &HT)
{
  if (T == nullptr)
    return FAILURE;
  if (T->OType != kxoJob) {
    kgcred_t *U = nullptr;
    KTrigGetOwner(T, &U);
    KOGetCommonVarList(T->OType, T->OID, U, VL);
  }
  KUAddVarLL(VL, "ETYPE", KTrigEventType[T->EType]);
  if (T->EType == ktetThreshold && T->ThresholdGMetricType != nullptr)
    KUAddVarLL(VL, "METRICTYPE", T->ThresholdGMetricType);
  if (T->O != nullptr) {
    switch (T->OType) {
    case kxoJob: {
      kjob_t *J = static_cast<kjob_t *>(T->O);
      HT.push_back(&J->Variables);
      kjob_t *Leader = nullptr;
      if (J->JGroup != nullptr && J->JGroup->Name[0] != '\0' &&
          KJobFind(J->JGroup->Name, &Leader, kjsmExtended) == SUCCESS && Leader != nullptr &&
          Leader != J)
        HT.push_back(&Leader->Variables);
      if (J->ParentVCs != nullptr) {
        const std::string NS = __JobNamespaces(J);
        __AddParentVCVars(J->ParentVCs, VL, NS.empty() ? nullptr : NS.c_str());
      }
      KJobGetVarList(J, VL);
      char B[64];
      snprintf(B, sizeof(B), "%d", T->RetryCount);
      KUAddVarLL(VL, "RETRYCOUNT", B);
      __AddGlobalVars(T, VL);
      break;
    }
    case kxoNode: __AddNodeVars(static_cast<const knode_t *>(T->O), VL); break;
    case kxoQOS: {
      const kqos_t *Q = static_cast<const kqos_t *>(T->O);
      __AddListVars(Q->Variables, VL, nullptr);
      if (Q->RequestGeometry != nullptr) {
        // The priority queue's first job is not at hand here: such a geometry cannot be told.
        if (strcasecmp(Q->RequestGeometry, "PRIORITYJOBSIZE") == 0)
          return FAILURE;
        KUAddVarLL(VL, "REQUESTGEOMETRY", Q->RequestGeometry);
      }
      break;
    }
    case kxoRsv: __AddRsvVars(T, static_cast<const krsv_t *>(T->O), VL); break;
    case kxoxVM: __AddVMVars(static_cast<const kvm_t *>(T->O), VL); break;
    default: break;
    }
  }
  // The event's own name wins over an owner variable of the same name.
  KUAddVarLL(VL, "ETYPE", KTrigEventType[T->EType]);
  HT.push_back(nullptr);
  return SUCCESS;
}

std::vector<std::string> KTrigSplitWords(const char *Text)
{
  std::vector<std::string> W;
  if (Text == nullptr)
    return W;
  std::string Cur;
  bool In = false;
  char Quote = '\0';
  for (const char *P = Text; *P != '\0'; P++) {
    const char C = *P;
    if (Quote != '\0') {
      if (C == Quote)
        Quote = '\0';
      else
        Cur += C;
      continue;
    }
    if (C == '"' || C == '\'') {
      Quote = C;
      In = true;
      continue;
    }
    if (C == ' ' || C == '\t' || C == '\n') {
      if (In)
        W.push_back(Cur);
      Cur.clear();
      In = false;
      continue;
    }
    Cur += C;
    In = true;
  }
  if (In)
    W.push_back(Cur);
  return W;
}

int KTrigSubstituteWords(const ktrig_t *T, const std::vector<std::string> &Words,
                         const char *DefVal, int BufSize, std::vector<std::string> &Out)
{
  Out.clear();
  kln_t *VL = nullptr;
  std::vector<khash_t *> HT;
  int RC = __Build(T, &VL, HT);
  std::vector<char> Buf((size_t)((BufSize > 0) ? BufSize : 1));
  for (size_t I = 0; RC == SUCCESS && I < Words.size(); I++) {
    if (I == 0) {
      Out.push_back(Words[0]); // the program takes no variable
      continue;
    }
    if (KUInsertVarList(Words[I].c_str(), VL, HT.data(), DefVal, Buf.data(), (int)Buf.size(),
                        FALSE, FALSE) == FAILURE)
      RC = FAILURE; // a value that does not fit is never cut
    else
      Out.push_back(Buf.data());
  }
  KULLFree(&VL, KUFree);
  return RC;
}

int SetupTrigVarList(const ktrig_t *T, char *Buf, int BufSize)
{
  if (Buf == nullptr || BufSize <= 0)
    return FAILURE;
  *Buf = '\0';
  kln_t *VL = nullptr;
  std::vector<khash_t *> HT;
  int RC = __Build(T, &VL, HT);
  if (RC == SUCCESS && T->Action != nullptr &&
      KUInsertVarList(T->Action, VL, HT.data(), (T->AType == ktatExec) ? "UNDEFINED" : nullptr,
                      Buf, BufSize, FALSE, FALSE) == FAILURE) {
    *Buf = '\0';
    RC = FAILURE;
  }
  KULLFree(&VL, KUFree);
  return RC;
}
