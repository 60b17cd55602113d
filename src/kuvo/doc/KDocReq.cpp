// The requirement element of the job document ("requirements" array).
#include "KDoc.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KClass.h"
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

const char *KWSAttributeField[] = {"comparator", "displayValue", "name", "restriction", "value",
                                   nullptr};
const char *KResourceField[] = {"[NONE]", "available", "configured", "dedicated", "real",
                                "utilized", nullptr};
const char *KResourceTypeField[] = {"[NONE]", "processors", "memory", "disk", "swap", nullptr};

#define KCOMP_LAST 14 // comparisons with a name in KComp (0 = none)

static const char *__KReqAttrListName(int List, int Index)
{
  if (Index < 1 || Index >= KMAX_ATTR || KAList[List][Index][0] == '\0')
    return nullptr;
  return KAList[List][Index];
}

static void __KAppendFeatures(const char *Name, const kbitmap_t *BM, mongo::BSONObjBuilder *B,
                              Json::Value &J)
{
  mongo::BSONArrayBuilder A(B->subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  for (size_t I = 1; I < KFeatures.size(); I++) {
    if (bmisset(BM, static_cast<unsigned int>(I)) == FALSE)
      continue;
    A.append(KFeatures[I]);
    JA.append(KFeatures[I]);
  }
  A.done();
  J[Name] = std::move(JA);
}

static void __KAppendStrOrNullDirect(const char *Name, const char *V, mongo::BSONObjBuilder *B,
                                     Json::Value &J)
{
  KBSONAppendStrOrNull(Name, V, B);
  KJsonAppendStrOrNull(Name, V, J);
}

static void __KReqAttributesToBSON(const kreq_t *Q, mongo::BSONObjBuilder *B, Json::Value &J)
{
  std::map<std::string, std::unique_ptr<mongo::BSONArrayBuilder>> Arrays;
  Json::Value JAttrs(Json::objectValue);
  for (const RequestedAttribute_t &RA : Q->ReqAttr) {
    mongo::BSONObjBuilder E(512);
    Json::Value JE(Json::objectValue);
    std::string Restriction = KAttrAffinityType[RA.Affinity];
    KBSONAppendStrOrNull(KWSAttributeField[kwsafRestriction], Restriction, &E);
    KJsonAppendStrOrNull(KWSAttributeField[kwsafRestriction], Restriction, JE);
    const char *Cmp = (RA.Comparison >= 1 && RA.Comparison < KCOMP_LAST) ? KComp[RA.Comparison]
                                                                          : nullptr;
    __KAppendStrOrNullDirect(KWSAttributeField[kwsafComparator], Cmp, &E, JE);
    KBSONAppendStrOrNull(KWSAttributeField[kwsafValue], RA.Value, &E);
    KJsonAppendStrOrNull(KWSAttributeField[kwsafValue], RA.Value, JE);
    const char *Display = nullptr;
    if (!RA.Value.empty()) {
      auto It = KVarAttrDisplayNames.find(RA.Value);
      if (It != KVarAttrDisplayNames.end())
        Display = It->second.c_str();
    }
    __KAppendStrOrNullDirect(KWSAttributeField[kwsafDisplayValue], Display, &E, JE);
    std::unique_ptr<mongo::BSONArrayBuilder> &A = Arrays[RA.Name];
    if (A == nullptr) {
      A = std::make_unique<mongo::BSONArrayBuilder>();
      JAttrs[RA.Name] = Json::Value(Json::arrayValue);
    }
    A->append(E.obj());
    JAttrs[RA.Name].append(std::move(JE));
  }
  mongo::BSONObjBuilder Attrs(512);
  for (auto &P : Arrays)
    Attrs.append(P.first, P.second->arr());
  B->append(KJobRequirementField[kjrfAttributes], Attrs.obj());
  J[KJobRequirementField[kjrfAttributes]] = std::move(JAttrs);
}

static void __KReqMetricsToBSON(const kreq_t *Q, mongo::BSONObjBuilder *B, Json::Value &J)
{
  mongo::BSONObjBuilder M(512);
  Json::Value JM(Json::objectValue);
  if (Q->XURes != nullptr && Q->XURes->GMetric != nullptr) {
    int Size = KSched.M[kxoxGMetric];
    if (Size > KGMetric.Size)
      Size = KGMetric.Size;
    for (int I = 1; I < Size; I++) {
      const kgmetric_t *G = Q->XURes->GMetric[I];
      if (G == nullptr || G->IntervalLoad == KGMETRIC_UNSET)
        continue;
      const char *Name = (KGMetric.Name != nullptr) ? KGMetric.Name[I] : nullptr;
      if (Name == nullptr || Name[0] == '\0')
        continue;
      M.append(Name, G->IntervalLoad);
      JM[Name] = G->IntervalLoad;
    }
  }
  B->append(KJobRequirementField[kjrfMetrics], M.obj());
  J[KJobRequirementField[kjrfMetrics]] = std::move(JM);
}

static void __KReqNodesToBSON(const kreq_t *Q, mongo::BSONObjBuilder *B, Json::Value &J)
{
  mongo::BSONArrayBuilder A;
  Json::Value JA(Json::arrayValue);
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&Q->NodeList, I, &N) == SUCCESS && N != nullptr; I++) {
    int TC = KNLGetTCAtIndex(&Q->NodeList, I);
    mongo::BSONObjBuilder E(512);
    E.append(KJobRequirementField[kjrfNName], N->Name);
    E.append(KJobRequirementField[kjrfNTaskCount], TC);
    A.append(E.obj());
    Json::Value JE(Json::objectValue);
    JE[KJobRequirementField[kjrfNName]] = N->Name;
    JE[KJobRequirementField[kjrfNTaskCount]] = TC;
    JA.append(std::move(JE));
  }
  B->append(KJobRequirementField[kjrfNodes], A.arr());
  J[KJobRequirementField[kjrfNodes]] = std::move(JA);
}

static void __KReqNodeSetToBSON(const kreq_t *Q, mongo::BSONObjBuilder *B, Json::Value &J)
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
  KBSONAppendStrOrNull(KJobRequirementField[kjrfNodeSet], Set, B);
  KJsonAppendStrOrNull(KJobRequirementField[kjrfNodeSet], Set, J);
}

// One resource entry {"dedicated": D, "utilized": U or null}.
static void __KResEntry(const char *Name, int Dedicated, bool HasUtilized, int Utilized,
                        mongo::BSONObjBuilder *B, Json::Value &J)
{
  mongo::BSONObjBuilder E(512);
  Json::Value JE(Json::objectValue);
  E.append(KResourceField[kresfDedicated], Dedicated);
  JE[KResourceField[kresfDedicated]] = Dedicated;
  if (HasUtilized) {
    E.append(KResourceField[kresfUtilized], Utilized);
    JE[KResourceField[kresfUtilized]] = Utilized;
  } else {
    E.appendNull(KResourceField[kresfUtilized]);
    JE[KResourceField[kresfUtilized]] = Json::Value(Json::nullValue);
  }
  B->append(Name, E.obj());
  J[Name] = std::move(JE);
}

static void __KReqTransitionResourcesToBSON(const kreq_t *Q, mongo::BSONObjBuilder *B,
                                            Json::Value &J)
{
  bool AllProcs = (Q->DRes.Procs == -1);
  B->appendBool(KJobRequirementField[kjrfDedicateAllProcessors], AllProcs);
  J[KJobRequirementField[kjrfDedicateAllProcessors]] = AllProcs;

  const kcres_t *U = Q->URes;
  mongo::BSONObjBuilder R(512);
  Json::Value JR(Json::objectValue);
  __KResEntry(KResourceTypeField[krestfProcessors], AllProcs ? 1 : Q->DRes.Procs, U != nullptr,
              U ? U->Procs : 0, &R, JR);
  __KResEntry(KResourceTypeField[krestfMemory], Q->DRes.Mem, U != nullptr, U ? U->Mem : 0, &R, JR);
  __KResEntry(KResourceTypeField[krestfDisk], Q->DRes.Disk, false, 0, &R, JR);
  __KResEntry(KResourceTypeField[krestfSwap], Q->DRes.Swap, false, 0, &R, JR);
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
      __KResEntry(Name, D, U != nullptr, U ? U->GenericRes.GetIndexCount(I) : 0, &R, JR);
    }
  }
  B->append(KJobRequirementField[kjrfResourcesPerTask], R.obj());
  J[KJobRequirementField[kjrfResourcesPerTask]] = std::move(JR);
}

int __KReqTransitionToBSON(const kreq_t *Q, std::unique_ptr<mongo::BSONObjBuilder> *Slot,
                           Json::Value &Out)
{
  if (Q == nullptr || Slot == nullptr)
    return FAILURE;
  Slot->reset(new mongo::BSONObjBuilder(512));
  mongo::BSONObjBuilder *B = Slot->get();
  Json::Value J(Json::objectValue);

  __KAppendStrOrNullDirect(KJobRequirementField[kjrfArchitecture],
                           __KReqAttrListName(keArch, Q->Arch), B, J);
  __KReqAttributesToBSON(Q, B, J);
  __KAppendFeatures(KJobRequirementField[kjrfFeatures], &Q->ReqFBM, B, J);
  B->append(KJobRequirementField[kjrfIndex], Q->Index);
  J[KJobRequirementField[kjrfIndex]] = Q->Index;
  __KAppendFeatures(KJobRequirementField[kjrfFeaturesRequested], &Q->SpecFBM, B, J);
  B->append(KJobRequirementField[kjrfFeaturesRequestedMode], KRsvCLogic[Q->ReqFMode]);
  J[KJobRequirementField[kjrfFeaturesRequestedMode]] = KRsvCLogic[Q->ReqFMode];
  __KAppendFeatures(KJobRequirementField[kjrfFeaturesExcluded], &Q->ExclFBM, B, J);
  B->append(KJobRequirementField[kjrfFeaturesExcludedMode], KRsvCLogic[Q->ExclFMode]);
  J[KJobRequirementField[kjrfFeaturesExcludedMode]] = KRsvCLogic[Q->ExclFMode];
  __KReqMetricsToBSON(Q, B, J);
  __KAppendStrOrNullDirect(KJobRequirementField[kjrfNodeAccessPolicy],
                           Q->NAccessPolicy != knacNONE ? KNAccessPolicy[Q->NAccessPolicy] : nullptr,
                           B, J);
  __KAppendStrOrNullDirect(KJobRequirementField[kjrfNodeAllocationPolicy],
                           Q->NAllocPolicy != knalNONE ? KNAllocPolicy[Q->NAllocPolicy] : nullptr,
                           B, J);
  B->append(KJobRequirementField[kjrfNodeCount], Q->NodeCount);
  J[KJobRequirementField[kjrfNodeCount]] = Q->NodeCount;
  __KReqNodesToBSON(Q, B, J);
  __KReqNodeSetToBSON(Q, B, J);
  __KAppendStrOrNullDirect(KJobRequirementField[kjrfImage], __KReqAttrListName(keOpsys, Q->Opsys),
                           B, J);
  KBSONAppendProxyOrNull(KJobRequirementField[kjrfReservation], Q->R ? Q->R->Name : nullptr, B);
  KJsonAppendProxyOrNull(KJobRequirementField[kjrfReservation], Q->R ? Q->R->Name : nullptr, J);
  __KReqTransitionResourcesToBSON(Q, B, J);
  B->append(KJobRequirementField[kjrfTaskCount], Q->TaskCount);
  J[KJobRequirementField[kjrfTaskCount]] = Q->TaskCount;
  B->append(KJobRequirementField[kjrfTasksPerNode], Q->TasksPerNode);
  J[KJobRequirementField[kjrfTasksPerNode]] = Q->TasksPerNode;
  int DP = Q->GetDedicatedProcCount();
  B->append(KJobRequirementField[kjrfTotalDedicatedProcs], DP);
  J[KJobRequirementField[kjrfTotalDedicatedProcs]] = DP;
  Out = std::move(J);
  return SUCCESS;
}
