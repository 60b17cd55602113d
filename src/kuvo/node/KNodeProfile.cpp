// The statistics profile of nodes as XML (include/KNodeProfile.h).
#include "KNodeProfile.h"

#include <string>
#include <vector>

#include "KNodeAText.h"
#include "KURE.h"
#include "KSchedAttr.h"
#include "KStat.h"
#include "KStatDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The node statistics of the profile, in the order they are written.
static const KNodeStatTypeEnum __KNodeProfStats[] = {
    knstAGRes,  knstAProc,      knstCAT,        knstCGRes,      knstCProc,   knstCPULoad,
    knstCPUFreq, knstCPUMinFreq, knstCPUMaxFreq, knstDGRes,      knstDProc,   knstIC,
    knstMaxCPULoad, knstMinCPULoad, knstMaxMem, knstMinMem,     knstNodeState, knstQueuetime,
    knstRCAT,   knstStartJC,    knstUMem,       knstXLoad,      knstXFactor};

// Writes one statistic's text under Key: a child element or an attribute of P.
static void __KNodeProfPut(kxml_t *P, const std::string &Key, const std::string &Text)
{
  if (Text.empty())
    return;
  if (KSched.ReportProfileStatsAsChild == TRUE) {
    KXMLAddChild(P, Key.c_str(), Text.c_str(), nullptr);
    return;
  }
  KXMLSetAttr(P, Key.c_str(), Text.c_str(), kdfString);
}

// The text of statistic A (SubIndex for per-resource and per-metric ones) over the intervals.
static std::string __KNodeProfText(knust_t **Series, int Count, int A, int SubIndex,
                                   bool DoSummary)
{
  std::string Text;
  void *const *Arr = reinterpret_cast<void *const *>(Series);
  if (DoSummary)
    KStatDirPToSummaryString(Arr, ksoNode, Count, A, SubIndex, Text);
  else
    KStatDirPToString(Arr, ksoNode, Count, A, SubIndex, Text);
  return Text;
}

// Renders every requested statistic of the intervals into P.
static void __KNodeProfRender(kxml_t *P, knust_t **Series, int Count, int Only, bool DoSummary)
{
  for (KNodeStatTypeEnum A : __KNodeProfStats) {
    if (Only > 0 && Only != A)
      continue;
    if (KStatDirIsProfileAttr(ksoNode, A) == FALSE)
      continue;
    if (A == knstAGRes || A == knstCGRes || A == knstDGRes) {
      const char Prefix = (A == knstAGRes) ? 'A' : (A == knstCGRes) ? 'C' : 'D';
      for (int G = 1; G < KGRes.Size && KGRes.Name != nullptr && KGRes.Name[G][0] != '\0'; G++)
        __KNodeProfPut(P, std::string(1, Prefix) + "GRes." + KGRes.Name[G],
                       __KNodeProfText(Series, Count, A, G, DoSummary));
      continue;
    }
    if (A == knstXLoad) {
      for (int M = 1; M < KGMetric.Size && KGMetric.Name != nullptr &&
                      KGMetric.Name[M] != nullptr && KGMetric.Name[M][0] != '\0';
           M++)
        __KNodeProfPut(P, std::string("GMetric.") + KGMetric.Name[M],
                       __KNodeProfText(Series, Count, A, M, DoSummary));
      continue;
    }
    __KNodeProfPut(P, KNodeStatType[A], __KNodeProfText(Series, Count, A, 0, DoSummary));
  }
}

// The element of node N; FAILURE only when its stored intervals cannot be read.
static int __KNodeProfNode(knode_t *N, knust_t *S, KNodeAttrEnum *NAList, long StartTime,
                           long EndTime, long Time, int Slots, int Only, bool DoSummary,
                           kxml_t *E)
{
  kxml_t *NE = nullptr, *SE = nullptr, *P = nullptr;
  if (KXMLCreateE(&NE, KXO[kxoNode]) == FAILURE)
    return SUCCESS;
  KXMLSetAttr(NE, KNodeAttr[knaNodeID], N->Name, kdfString);
  KXMLAddChild(NE, KXO[kxoxStats], nullptr, &SE);
  if (SE != nullptr)
    KXMLAddChild(SE, KStatAttr[kstaProfile], nullptr, &P);
  if (P == nullptr) {
    KXMLDestroyE(&NE);
    return SUCCESS;
  }
  const int Length = KStat.P.IStatDuration;
  KXMLSetAttr(P, "Count", &S->IStatCount, kdfInt);
  KXMLSetAttr(P, "MaxCount", &KStat.P.MaxIStatCount, kdfInt);
  KXMLSetAttr(P, "SpecDuration", &Length, kdfInt);

  kdb_t *DB = nullptr;
  KSchedGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0);
  if (DB != nullptr && DB->DBType != kdbNONE) {
    knust_t Tmp{};
    char EMsg[KMAX_LINE] = "";
    if (KStatDirReadNodeStatsRange(DB, &Tmp, N->Name, Length, StartTime, EndTime, EMsg) ==
        FAILURE) {
      KStatPDestroy(&Tmp.IStat, ksoNode, -1);
      KXMLDestroyE(&NE);
      return FAILURE;
    }
    if (Tmp.IStat != nullptr && Tmp.IStat[0] != nullptr)
      __KNodeProfRender(P, Tmp.IStat, Tmp.IStatCount, Only, DoSummary);
    KStatPDestroy(&Tmp.IStat, ksoNode, -1);
  } else {
    knust_t **Series = nullptr;
    if (KStatPArrayNew(reinterpret_cast<void ***>(&Series), Slots) == SUCCESS &&
        KStatDirValidateNPData(N, S, Series, StartTime, EndTime, Time, Slots) == SUCCESS &&
        Series[0] != nullptr)
      __KNodeProfRender(P, Series, Slots, Only, DoSummary);
    KStatPDestroy(&Series, ksoNode, -1);
  }

  for (int I = 0; NAList != nullptr && NAList[I] != knaNONE; I++) {
    std::string V;
    kbitmap_t Mode;
    bmset(&Mode, kcmXML);
    if (KNodeAToString(N, NAList[I], V, &Mode) == SUCCESS && !V.empty())
      KXMLSetAttr(NE, KNodeAttr[NAList[I]], V.c_str(), kdfString);
  }
  if (KXMLAddE(E, NE) == FAILURE)
    KXMLDestroyE(&NE);
  return SUCCESS;
}

int KNodeProfileToXML(const char *Name, knode_t *N, char *SName, KNodeAttrEnum *NAList,
                      long StartTime, long EndTime, long Time, kxml_t *E, bool DoSummary)
{
  const int Length = KStat.P.IStatDuration;
  if (E == nullptr || Length <= 0)
    return FAILURE;
  // A window that ends before the current interval began counts its last, partial interval;
  // one that reaches into it counts only the intervals completed before it.
  const long Slots = (EndTime < KSched.IntervalStart) ? (EndTime - StartTime) / Length + 1
                                                      : (KSched.IntervalStart - StartTime) / Length;
  if (Slots <= 0 || Slots > 0x7fffffff)
    return FAILURE;

  std::vector<knode_t *> Nodes;
  if (N != nullptr) {
    Nodes.push_back(N);
  } else {
    karray_t List;
    KUArrayListCreate(&List, sizeof(knode_t *), 16);
    // An expression that names no node is refused, as an unknown node is.
    int RC = (Name != nullptr) ? KUREToList(Name, kxoNode, nullptr, &List, FALSE, nullptr, 0)
                               : FAILURE;
    if (RC == SUCCESS && List.NumItems == 0)
      RC = FAILURE;
    for (int I = 0; RC == SUCCESS && I < List.NumItems; I++)
      Nodes.push_back(static_cast<knode_t *>(KUArrayListGetPtr(&List, I)));
    KUArrayListFree(&List);
    if (RC == FAILURE)
      return FAILURE;
  }

  const int Only = (SName != nullptr) ? KUGetIndexCI(SName, KNodeStatType, FALSE, 0) : 0;
  for (knode_t *Node : Nodes) {
    // The node's statistics component is its own record (the generic component lookup
    // hands out credential-style records only).
    knust_t *S = &Node->Stat;
    if (S->IStat == nullptr)
      continue;
    if (__KNodeProfNode(Node, S, NAList, StartTime, EndTime, Time, (int)Slots, Only, DoSummary,
                        E) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}
