// Node XML, checkpoint and Wiki forms.
#include "KNodeXML.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "KCP.h"
#include "KGMetric.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Attributes a peer may report for an external node.
static const KNodeAttrEnum __PeerAttrs[] = {
    knaNodeState, knaPowerState, knaRADisk, knaRAMem, knaRAProc, knaRASwap, knaRCDisk,
    knaRCMem,     knaRCProc,     knaRCSwap, knaCfgGRes, knaAvlGRes, knaGMetric, knaLoad,
    knaSpeed,     knaArch,       knaOS,     knaCPUClock, knaStatATime, knaStatTTime,
    knaStatUTime, knaMaxLoad,    knaProcSpeed};

static bool __PeerMaySet(int A)
{
  for (KNodeAttrEnum P : __PeerAttrs)
    if (P == A)
      return true;
  return false;
}

// Index of the node attribute keyword Name (the first entry that equals it), 0 when none. The
// keyword table never changes, so it is indexed once: peers send thousands of node elements.
static int __KeyIndex(const char *Name)
{
  static const std::unordered_map<std::string_view, int> Index = [] {
    std::unordered_map<std::string_view, int> M;
    for (int I = 1; KNodeAttr[I] != nullptr; I++)
      M.emplace(KNodeAttr[I], I);
    return M;
  }();
  auto It = Index.find(Name);
  return (It == Index.end()) ? 0 : It->second;
}

int KNodeToXML(knode_t *N, kxml_t *NE, const KNodeAttrEnum *SAList, kbitmap_t *DModeBM,
               bool ShowChildren, bool ClientOutput, krm_t *, const char *NullVal)
{
  if (N == nullptr || NE == nullptr)
    return FAILURE;
  static const KNodeAttrEnum Default[] = {knaOldMessages, knaStatATime, knaStatTTime,
                                          knaStatUTime, knaNONE};
  kbitmap_t Modes;
  if (DModeBM != nullptr)
    Modes = *DModeBM;
  bmset(&Modes, kcmXML);
  std::string Text;
  for (const KNodeAttrEnum *A = (SAList != nullptr) ? SAList : Default; *A != knaNONE; A++) {
    if (*A == knaVariables) {
      if (N->Variables.empty())
        continue;
      kxml_t *VE = nullptr;
      if (KXMLCreateE(&VE, "Variables") == FAILURE)
        continue;
      for (const auto &V : N->Variables) {
        kxml_t *C = nullptr;
        if (KXMLCreateE(&C, "Variable") == FAILURE)
          continue;
        KXMLSetAttr(C, "name", V.first.c_str(), kdfString);
        if (!V.second.empty())
          KXMLSetVal(C, V.second.c_str(), kdfString);
        KXMLAddE(VE, C);
      }
      KXMLAddE(NE, VE);
      continue;
    }
    if (KNodeAToString(N, *A, Text, &Modes) == FAILURE || Text.empty()) {
      if (NullVal == nullptr)
        continue;
      Text = NullVal;
    }
    KXMLSetAttr(NE, KNodeAttr[*A], Text.c_str(), kdfString);
  }
  if (ShowChildren && N->MB != nullptr) {
    kxml_t *ME = nullptr;
    if (KXMLCreateE(&ME, KNodeAttr[knaMessages]) == SUCCESS) {
      if (KMBPrintMessages(N->MB, kfmXML, TRUE, -1, ME, 0) == nullptr)
        KXMLDestroyE(&ME);
      else
        KXMLAddE(NE, ME);
    }
  }
  // A profiled node carries its statistics (the statistics library renders them).
  bool Profiled = N->ProfilingEnabled == 1 ||
                  (N->ProfilingEnabled == 2 && KSched.DefaultN != nullptr &&
                   KSched.DefaultN->ProfilingEnabled == 1);
  if (ShowChildren && Profiled) {
    kxml_t *SE = nullptr;
    if (KStatDirToXML(&N->Stat, ksoNode, &SE, ClientOutput ? TRUE : FALSE, nullptr) == SUCCESS &&
        SE != nullptr)
      KXMLAddE(NE, SE);
  }
  return SUCCESS;
}

int KNodeFromXML(knode_t *N, const kxml_t *E, bool NodeIsExternal)
{
  if (N == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    int A = __KeyIndex(E->AName[I]);
    if (A <= 0 || A == knaFeatures)
      continue;
    if (NodeIsExternal && !__PeerMaySet(A))
      continue;
    if (A == knaPowerSelectState && bmisset(&N->RMAOBM, knaPowerIsEnabled))
      continue;
    KNodeSetAttr(N, (KNodeAttrEnum)A, (void **)((E->AVal[I] != nullptr) ? E->AVal[I] : ""),
                 kdfString, kSet);
  }
  if (NodeIsExternal)
    return SUCCESS;
  char Features[KMAX_LINE];
  if (KXMLGetAttr(E, KNodeAttr[knaFeatures], nullptr, Features, sizeof(Features)) == SUCCESS)
    KNodeProcessCustomFeatureString(N, Features, kSet);
  kxml_t *C = nullptr;
  if (KXMLGetChild(E, KNodeAttr[knaMessages], nullptr, &C) == SUCCESS)
    KMBFromXML(&N->MB, C);
  if (KXMLGetChild(E, KXO[kxoxStats], nullptr, &C) == SUCCESS)
    KStatDirFromXML(&N->Stat, ksoNode, C);
  if (KXMLGetChild(E, "Variables", nullptr, &C) == SUCCESS) {
    for (int I = 0; I < C->CCount; I++) {
      const kxml_t *V = C->C[I];
      if (V == nullptr || V->Name == nullptr || strcasecmp(V->Name, "VARIABLE") != 0)
        continue;
      char Name[KMAX_LINE];
      if (KXMLGetAttr(V, "name", nullptr, Name, sizeof(Name)) == FAILURE)
        continue;
      N->Variables[Name] = (V->Val != nullptr) ? V->Val : "";
    }
  }
  return SUCCESS;
}

int KNodeToString(knode_t *N, std::string &String)
{
  String.clear();
  if (N == nullptr)
    return FAILURE;
  std::vector<KNodeAttrEnum> List = {knaAllocRes};
  if (KSched.DynamicNodeGResSpecified == TRUE)
    List.push_back(knaCfgGRes);
  if (!bmisset(&N->RMAOBM, knaPowerIsEnabled))
    List.push_back(knaPowerState);
  for (KNodeAttrEnum A : {knaVariables, knaOldMessages, knaPowerSelectState, knaStatATime,
                          knaStatTTime, knaStatUTime, knaFlags})
    List.push_back(A);
  List.push_back(knaNONE);
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[kxoNode]) == FAILURE)
    return FAILURE;
  int RC = KNodeToXML(N, E, List.data(), nullptr, true, false, nullptr, nullptr);
  std::string Custom;
  KNodeFeaturesToString(',', &N->UIFBM, Custom);
  if (!Custom.empty())
    KXMLSetAttr(E, KNodeAttr[knaFeatures], Custom.c_str(), kdfString);
  if (RC == SUCCESS)
    RC = KXMLToKString(E, String, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return RC;
}

int KNodeLoadCP(knode_t *NP, const char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  char Type[65] = "", Name[65] = "";
  long CPTime = 0;
  if (sscanf(Line, "%64s %64s %ld", Type, Name, &CPTime) != 3)
    return FAILURE;
  if (KCPRecordIsStale(CPTime) == TRUE)
    return SUCCESS;
  knode_t *N = NP;
  if (N == nullptr && KNodeFind(Name, &N) == FAILURE) {
    KLOG(7, fCKPT, klTRACE1, "node '%s' no longer detected\n", Name);
    return SUCCESS;
  }
  const char *XML = strchr(Line, '<');
  if (XML == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, XML) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_CREATE_OBJECT_FROM_CHECKPOINT_FILE);
    KLOG(3, fCKPT, klWARNING, "node '%s' %s\n", Name, "(Failure converting XML)");
    E = nullptr;
  }
  if (strstr(XML, "GRES") != nullptr)
    KSched.DynamicNodeGResSpecified = TRUE;
  if (E != nullptr) {
    KNodeFromXML(N, E, false);
    KXMLDestroyE(&E);
  }
  bmset(&N->IFlags, knifLoadedFromCP);
  return SUCCESS;
}

// Appends " KEY=value".
static void __Field(std::string &S, int Key, const std::string &Value)
{
  S += ' ';
  S += KWikiNodeAttr[Key];
  S += '=';
  S += Value;
}

// Wiki keys by position in KWikiNodeAttr.
enum {
  __kwADisk = 3, __kwAMemory = 5, __kwAProc = 6, __kwArch = 7, __kwARes = 8, __kwASwap = 9,
  __kwCClass = 12, __kwCDisk = 13, __kwCMemory = 16, __kwCProc = 18, __kwCRes = 21,
  __kwCSwap = 22, __kwFeature = 23, __kwGMetric = 25, __kwMessage = 30, __kwOS = 34,
  __kwPartition = 36, __kwPower = 37, __kwRack = 39, __kwSlot = 41, __kwState = 43,
  __kwVariable = 49, __kwVMOSList = 50, __kwRM = 52, __kwAccess = 53
};

static void __Res(std::string &S, const kcres_t &R, int Disk, int Mem, int Proc, int Swap, int Res)
{
  const std::pair<int, int> Nums[] = {{Disk, R.Disk}, {Mem, R.Mem}, {Proc, R.Procs}, {Swap, R.Swap}};
  for (const auto &P : Nums)
    if (P.second > 0)
      __Field(S, P.first, std::to_string(P.second));
  std::string Items;
  for (int G = 1; G < KGRes.Size && KGRes.Name != nullptr && KGRes.Name[G][0] != '\0'; G++) {
    int C = R.GenericRes.GetIndexCount(G);
    if (C <= 0)
      continue;
    Items += (Items.empty() ? "" : ",") + std::string(KGRes.Name[G]) + ":" + std::to_string(C);
  }
  if (!Items.empty())
    __Field(S, Res, Items);
}

int KNodeToWikiString(knode_t *N, const char *Msg, std::string &String)
{
  String.clear();
  if (N == nullptr)
    return FAILURE;
  std::string &S = String;
  std::string V;
  S = N->Name;
  if (N->State != knsNONE)
    __Field(S, __kwState, KNodeState[N->State]);
  if (N->PowerState != kpowNONE)
    __Field(S, __kwPower, KPowerState[N->PowerState]);
  if (N->PtIndex > 0 && N->PtIndex < KMAX_PAR)
    __Field(S, __kwPartition, KPar[N->PtIndex].Name);
  if (N->Arch > 0 && N->Arch < KMAX_ATTR)
    __Field(S, __kwArch, KAList[keArch][N->Arch]);
  __Res(S, N->ARes, __kwADisk, __kwAMemory, __kwAProc, __kwASwap, __kwARes);
  __Res(S, N->CRes, __kwCDisk, __kwCMemory, __kwCProc, __kwCSwap, __kwCRes);
  if (N->RackIndex > 0)
    __Field(S, __kwRack, std::to_string(N->RackIndex));
  if (N->SlotIndex > 0)
    __Field(S, __kwSlot, std::to_string(N->SlotIndex));
  if (N->ActiveOS > 0 && N->ActiveOS < KMAX_ATTR)
    __Field(S, __kwOS, KAList[keOpsys][N->ActiveOS]);
  KNodeAToString(N, knaVariables, V, nullptr);
  if (!V.empty())
    __Field(S, __kwVariable, V);
  {
    std::string Text;
    if (N->MB != nullptr) {
      char Buf[4096];
      const char *P = KMBPrintMessages(N->MB, kfmNONE, FALSE, -1, Buf, sizeof(Buf));
      if (P != nullptr)
        Text = P;
    }
    // Quotes and line breaks would end the field early: they are replaced.
    auto Pack = [](std::string T) {
      for (char &C : T)
        if (C == '"' || C == '\n' || C == '\r')
          C = (C == '"') ? '\'' : ' ';
      return T;
    };
    bool Open = !Text.empty();
    if (Open)
      S += std::string(" ") + KWikiNodeAttr[__kwMessage] + "=\"" + Pack(Text);
    if (Msg != nullptr) {
      S += Open ? "," : std::string(" ") + KWikiNodeAttr[__kwMessage] + "=\"";
      S += Pack(Msg);
      Open = true;
    }
    if (Open)
      S += '"';
  }
  KNodeAToString(N, knaGMetric, V, nullptr);
  if (N->XLoad != nullptr && N->XLoad->GMetric != nullptr) {
    for (int G = 1; G < KSched.M[kxoxGMetric]; G++) {
      const kgmetric_t *M = KGMetricSlot(N->XLoad->GMetric, G);
      if (M == nullptr || M->IntervalLoad == KGMETRIC_UNSET || KGMetric.Name == nullptr ||
          KGMetric.Name[G][0] == '\0')
        continue;
      char Buf[KMAX_NAME * 3];
      snprintf(Buf, sizeof(Buf), " %s[%s]=%.2f", KWikiNodeAttr[__kwGMetric], KGMetric.Name[G],
               M->IntervalLoad);
      S += Buf;
    }
  }
  if (N->RM != nullptr)
    __Field(S, __kwRM, N->RM->Name);
  if (N->EffNAPolicy != knacNONE)
    __Field(S, __kwAccess, KNAccessPolicy[N->EffNAPolicy]);
  KNodeFeaturesToString('\0', &N->FeatureBM, V);
  if (!V.empty())
    __Field(S, __kwFeature, V);
  S += '\n';
  return SUCCESS;
}
