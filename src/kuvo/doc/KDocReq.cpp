// The requirement element of the job document ("requirements" array).
#include "KDoc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KDocOut.h"

#include "KClass.h"
#include "KGMetric.h"
#include "KNL.h"
#include "KReqXML.h"
#include "KRsvAttr.h"
#include "KUBitmap.h"
#include "KWikiNode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KJobRequirementField[] = {
  "[NONE]", "architecture", "attributes", "dedicateAllProcessors", "features", "featuresExcluded",
  "featuresExcludedMode", "featuresRequested", "featuresRequestedMode", "image", "index", "metrics",
  "nodeAccessPolicy", "nodeAllocationPolicy", "nodeCount", "nodeSet", "nodes", "name", "taskCount",
  "procCount", "reservation", "resourcesPerTask", "taskCount", "tasksPerNode",
  "totalDedicatedProcessors", nullptr};

// Attribute and resource member names: KWSConst (resource-manager library).

#define KCOMP_LAST 14 // comparisons with a name in KComp (0 = none)

static const char *__KReqAttrListName(int List, int Index)
{
  if (Index < 1 || Index >= KMAX_ATTR || KAList[List][Index][0] == '\0')
    return nullptr;
  return KAList[List][Index];
}


static void __KAppendFeatures(const char *Name, const kbitmap_t *BM, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(Name));
  W.BeginArray(Name);
  for (size_t I = 1; I < KFeatures.size(); I++) {
    if (bmisset(BM, static_cast<unsigned int>(I)) == FALSE)
      continue;
    A.append(KFeatures[I]);
    W.Str(nullptr, KFeatures[I].c_str());
  }
  A.done();
  W.EndArray();
}

static void __KReqAttributesToBSON(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  // One array per attribute name, in name order, each with its entries in list order.
  std::map<std::string, std::vector<const RequestedAttribute_t *>> ByName;
  for (const RequestedAttribute_t &RA : Q->ReqAttr)
    ByName[RA.Name].push_back(&RA);
  KBsonObj Attrs(B.subobjStart(KJobRequirementField[kjrfAttributes]));
  W.BeginObject(KJobRequirementField[kjrfAttributes]);
  for (const auto &[Name, List] : ByName) {
    KBsonArr A(Attrs.subarrayStart(Name));
    W.BeginArray(Name.c_str());
    for (const RequestedAttribute_t *RA : List) {
      KBsonObj E(A.subobjStart());
      W.BeginObject(nullptr);
      __KDocStr(KWSAttributeField[kwsafRestriction], KAttrAffinityType[RA->Affinity], E, W);
      const char *Cmp = (RA->Comparison >= 1 && RA->Comparison < KCOMP_LAST)
                            ? KComp[RA->Comparison]
                            : nullptr;
      __KDocStr(KWSAttributeField[kwsafComparator], Cmp, E, W);
      __KDocStr(KWSAttributeField[kwsafValue], RA->Value.c_str(), E, W);
      const char *Display = nullptr;
      if (!RA->Value.empty()) {
        auto It = KVarAttrDisplayNames.find(RA->Value);
        if (It != KVarAttrDisplayNames.end())
          Display = It->second.c_str();
      }
      __KDocStr(KWSAttributeField[kwsafDisplayValue], Display, E, W);
      E.done();
      W.EndObject();
    }
    A.done();
    W.EndArray();
  }
  Attrs.done();
  W.EndObject();
}

static void __KReqMetricsToBSON(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  KBsonObj M(B.subobjStart(KJobRequirementField[kjrfMetrics]));
  W.BeginObject(KJobRequirementField[kjrfMetrics]);
  if (Q->XURes != nullptr && Q->XURes->GMetric != nullptr) {
    int Size = KSched.M[kxoxGMetric];
    if (Size > KGMetric.Size)
      Size = KGMetric.Size;
    for (int I = 1; I < Size; I++) {
      const kgmetric_t *G = KGMetricSlot(Q->XURes->GMetric, I);
      if (G == nullptr || G->IntervalLoad == KGMETRIC_UNSET)
        continue;
      const char *Name = (KGMetric.Name != nullptr) ? KGMetric.Name[I] : nullptr;
      if (Name == nullptr || Name[0] == '\0')
        continue;
      __KDocDouble(Name, G->IntervalLoad, M, W);
    }
  }
  M.done();
  W.EndObject();
}

static void __KReqNodesToBSON(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  KBsonArr A(B.subarrayStart(KJobRequirementField[kjrfNodes]));
  W.BeginArray(KJobRequirementField[kjrfNodes]);
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&Q->NodeList, I, &N) == SUCCESS && N != nullptr; I++) {
    int TC = KNLGetTCAtIndex(&Q->NodeList, I);
    KBsonObj E(A.subobjStart());
    W.BeginObject(nullptr);
    E.append(KJobRequirementField[kjrfNName], N->Name);
    W.Str(KJobRequirementField[kjrfNName], N->Name);
    __KDocInt32(KJobRequirementField[kjrfNTaskCount], TC, E, W);
    E.done();
    W.EndObject();
  }
  A.done();
  W.EndArray();
}

static void __KReqNodeSetToBSON(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  std::string Set;
  if (Q->SetIndex >= 1) {
    if (Q->SetType == krstClass) {
      if (Q->SetIndex < KMAX_CLASS)
        Set = KClass[Q->SetIndex].Name;
    } else if (Q->SetType == krstVarAttr) {
      if (!Q->ReqAttr.empty())
        KReqAttrToString(&Q->ReqAttr, Set);
    } else if (static_cast<size_t>(Q->SetIndex) < KFeatures.size()) {
      Set = KFeatures[Q->SetIndex];
    }
  }
  __KDocStr(KJobRequirementField[kjrfNodeSet], Set.c_str(), B, W);
}

// One resource entry {"dedicated": D, "utilized": U or null}.
struct __KResEntry {
  const char *Name;
  int Dedicated;
  bool HasUtilized;
  int Utilized;
};

static void __KReqTransitionResourcesToBSON(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  // The JSON member stands at its place in name order (__KReqTransitionToDocs).
  bool AllProcs = (Q->DRes.Procs == -1);
  B.appendBool(KJobRequirementField[kjrfDedicateAllProcessors], AllProcs);

  const kcres_t *U = Q->URes;
  thread_local std::vector<__KResEntry> Es;
  Es.clear();
  Es.push_back({KResourceTypeField[krestfProcessors], AllProcs ? 1 : Q->DRes.Procs, U != nullptr,
                U ? U->Procs : 0});
  Es.push_back({KResourceTypeField[krestfMemory], Q->DRes.Mem, U != nullptr, U ? U->Mem : 0});
  Es.push_back({KResourceTypeField[krestfDisk], Q->DRes.Disk, false, 0});
  Es.push_back({KResourceTypeField[krestfSwap], Q->DRes.Swap, false, 0});
  if (Q->DRes.GenericRes.sum > 0 || Q->DRes.GenericRes.count != nullptr) {
    int Size = KSched.M[kxoxGRes];
    if (Size > KGRes.Size)
      Size = KGRes.Size;
    for (int I = 1; I < Size; I++) {
      const char *Name = (KGRes.Name != nullptr) ? KGRes.Name[I] : nullptr;
      if (Name == nullptr || Name[0] == '\0')
        break;
      int D = Q->DRes.GenericRes.GetIndexCount(I);
      if (D <= 0)
        continue;
      Es.push_back({Name, D, U != nullptr, U ? U->GenericRes.GetIndexCount(I) : 0});
    }
  }
  // BSON in this order; JSON in name order (a name given twice is left to the writer, which
  // keeps the last).
  KBsonObj R(B.subobjStart(KJobRequirementField[kjrfResourcesPerTask]));
  for (const __KResEntry &X : Es) {
    KBsonObj E(R.subobjStart(X.Name));
    E.append(KResourceField[kresfDedicated], X.Dedicated);
    if (X.HasUtilized)
      E.append(KResourceField[kresfUtilized], X.Utilized);
    else
      E.appendNull(KResourceField[kresfUtilized]);
    E.done();
  }
  R.done();
  std::stable_sort(Es.begin(), Es.end(), [](const __KResEntry &A, const __KResEntry &B) {
    return strcmp(A.Name, B.Name) < 0;
  });
  W.BeginObject(KJobRequirementField[kjrfResourcesPerTask]);
  for (const __KResEntry &X : Es) {
    W.BeginObject(X.Name);
    W.Int(KResourceField[kresfDedicated], X.Dedicated);
    if (X.HasUtilized)
      W.Int(KResourceField[kresfUtilized], X.Utilized);
    else
      W.Null(KResourceField[kresfUtilized]);
    W.EndObject();
  }
  W.EndObject();
}

const KJsonOrder &__KReqDocOrder()
{
  const char *const *N = KJobRequirementField;
  static const KJsonOrder Order{
      N[kjrfArchitecture], N[kjrfAttributes], N[kjrfDedicateAllProcessors], N[kjrfFeatures],
      N[kjrfIndex], N[kjrfFeaturesRequested], N[kjrfFeaturesRequestedMode],
      N[kjrfFeaturesExcluded], N[kjrfFeaturesExcludedMode], N[kjrfImage], N[kjrfMetrics],
      N[kjrfNodeAccessPolicy], N[kjrfNodeAllocationPolicy], N[kjrfNodeCount], N[kjrfNodes],
      N[kjrfNodeSet], N[kjrfReservation], N[kjrfResourcesPerTask], N[kjrfTaskCount],
      N[kjrfTasksPerNode], N[kjrfTotalDedicatedProcs]};
  return Order;
}

// The BSON members in their layout order; the JSON members of "dedicateAllProcessors" and
// "image" are written ahead of their BSON members, at their places in name order, so that
// little of the element is held aside (KJsonOrder).
int __KReqTransitionToDocs(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  if (Q == nullptr)
    return FAILURE;
  const char *Image = __KReqAttrListName(keOpsys, Q->Opsys);
  __KDocStr(KJobRequirementField[kjrfArchitecture], __KReqAttrListName(keArch, Q->Arch), B, W);
  __KReqAttributesToBSON(Q, B, W);
  W.Bool(KJobRequirementField[kjrfDedicateAllProcessors], Q->DRes.Procs == -1);
  __KAppendFeatures(KJobRequirementField[kjrfFeatures], &Q->ReqFBM, B, W);
  __KDocInt32(KJobRequirementField[kjrfIndex], Q->Index, B, W);
  __KAppendFeatures(KJobRequirementField[kjrfFeaturesRequested], &Q->SpecFBM, B, W);
  B.append(KJobRequirementField[kjrfFeaturesRequestedMode], KRsvCLogic[Q->ReqFMode]);
  W.Str(KJobRequirementField[kjrfFeaturesRequestedMode], KRsvCLogic[Q->ReqFMode]);
  __KAppendFeatures(KJobRequirementField[kjrfFeaturesExcluded], &Q->ExclFBM, B, W);
  B.append(KJobRequirementField[kjrfFeaturesExcludedMode], KRsvCLogic[Q->ExclFMode]);
  W.Str(KJobRequirementField[kjrfFeaturesExcludedMode], KRsvCLogic[Q->ExclFMode]);
  W.StrOrNull(KJobRequirementField[kjrfImage], Image);
  __KReqMetricsToBSON(Q, B, W);
  __KDocStr(KJobRequirementField[kjrfNodeAccessPolicy],
            Q->NAccessPolicy != knacNONE ? KNAccessPolicy[Q->NAccessPolicy] : nullptr, B, W);
  __KDocStr(KJobRequirementField[kjrfNodeAllocationPolicy],
            Q->NAllocPolicy != knalNONE ? KNAllocPolicy[Q->NAllocPolicy] : nullptr, B, W);
  __KDocInt32(KJobRequirementField[kjrfNodeCount], Q->NodeCount, B, W);
  __KReqNodesToBSON(Q, B, W);
  __KReqNodeSetToBSON(Q, B, W);
  __KDocStrBSON(KJobRequirementField[kjrfImage], Image, B);
  __KDocProxy(KJobRequirementField[kjrfReservation], Q->R ? Q->R->Name : nullptr, B, W);
  __KReqTransitionResourcesToBSON(Q, B, W);
  __KDocInt32(KJobRequirementField[kjrfTaskCount], Q->TaskCount, B, W);
  __KDocInt32(KJobRequirementField[kjrfTasksPerNode], Q->TasksPerNode, B, W);
  __KDocInt32(KJobRequirementField[kjrfTotalDedicatedProcs], Q->GetDedicatedProcCount(), B, W);
  return SUCCESS;
}

int __KReqTransitionToBSON(const kreq_t *Q, std::unique_ptr<mongo::BSONObjBuilder> *Slot,
                           Json::Value &Out)
{
  if (Q == nullptr || Slot == nullptr)
    return FAILURE;
  KBsonBuf Buf;
  KJsonText W;
  {
    KBsonObj B(Buf);
    W.BeginObject(nullptr, __KReqDocOrder());
    __KReqTransitionToDocs(Q, B, W);
    W.EndObject();
    B.done();
  }
  // The caller gets a builder holding the element's members.
  Slot->reset(new mongo::BSONObjBuilder(512));
  (*Slot)->appendElements(mongo::BSONObj(Buf.Data()));
  Json::Value V;
  KJsonFromString(W.Text().c_str(), V);
  Out = std::move(V);
  return SUCCESS;
}
