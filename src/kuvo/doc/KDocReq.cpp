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

// Turns one job requirement into BSON and JSON in a single pass. __KReqTransitionToDocs drives the
// work and calls helpers that write into a BSON object and a JSON text which the caller has opened
// and must close. BSON keeps a layout order while JSON goes out in bytewise name order, so a
// member whose places differ is written by two separate calls. __KReqTransitionToBSON supplies its
// own buffers and parses the JSON text into a Json::Value. Scratch lists are thread-local and are
// reset before each use.
const char *KJobRequirementField[] = {
  "[NONE]", "architecture", "attributes", "dedicateAllProcessors", "features", "featuresExcluded",
  "featuresExcludedMode", "featuresRequested", "featuresRequestedMode", "image", "index", "metrics",
  "nodeAccessPolicy", "nodeAllocationPolicy", "nodeCount", "nodeSet", "nodes", "name", "taskCount",
  "procCount", "reservation", "resourcesPerTask", "taskCount", "tasksPerNode",
  "totalDedicatedProcessors", nullptr};

// Attribute and resource member names: KWSConst (resource-manager library).

#define KCOMP_LAST 14 // comparisons with a name in KComp (0 = none)

// Built once at static initialisation and indexed like the string table, so a new field must take
// the same position in the enum and in KJobRequirementField.
static const std::vector<KJsonName> __KReqNames = KJsonNames(KJobRequirementField);

static inline const KJsonName &__KReqName(KJobRequirementFieldEnum I)
{
  return __KReqNames[I];
}

static const char *__KReqAttrListName(int List, int Index)
{
  // The range test has to come before the table read. Index 0 counts as unset, and the pointer
  // returned for a named entry points into KAList itself.
  if (Index < 1 || Index >= KMAX_ATTR || KAList[List][Index][0] == '\0')
    return nullptr;
  return KAList[List][Index];
}

// The features of BM, BSON and JSON at their own places.
static void __KFeaturesBSON(const KJsonName &Name, const kbitmap_t *BM, KBsonObj &B)
{
  // The second argument is the BSON type code: 0x04 is an array and 0x03, used further down, an
  // embedded object.
  if (__KDocNoBits(BM)) {
    __KDocEmptyBSON(Name, 0x04, B);
    return;
  }
  KBsonArr A(B.subarrayStart(Name));
  const size_t N = KFeatures.size();
  __KDocEachBit(BM, [&](unsigned I) {
    // A bit at or past the end of KFeatures has no name, so the callback returns before the
    // lookup. With 5 names, bit 4 is written and bit 5 is not.
    if (I >= N)
      return false;
    A.append(KFeatures[I]);
    return true;
  });
  A.done();
}

// Applies the same tests as __KFeaturesBSON; the two must change together or the forms would list
// different features.
static void __KFeaturesJSON(const KJsonName &Name, const kbitmap_t *BM, KJsonText &W)
{
  if (__KDocNoBits(BM)) {
    __KDocEmptyJSON(Name, 0x04, W);
    return;
  }
  W.Key(Name);
  W.OpenArray();
  const size_t N = KFeatures.size();
  __KDocEachBit(BM, [&](unsigned I) {
    if (I >= N)
      return false;
    W.Item();
    W.PutStr(KFeatures[I].c_str());
    return true;
  });
  W.CloseArray();
}

static void __KReqAttributesToBSON(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  static const KJsonName Restriction(KWSAttributeField[kwsafRestriction]),
      Comparator(KWSAttributeField[kwsafComparator]), Value(KWSAttributeField[kwsafValue]),
      Display(KWSAttributeField[kwsafDisplayValue]);
  if (Q->ReqAttr.empty()) {
    __KDocEmpty(__KReqName(kjrfAttributes), 0x03, B, W);
    return;
  }
  // One array per attribute name, in name order, each with its entries in list order.
  std::map<std::string, std::vector<const RequestedAttribute_t *>> ByName;
  // The loop variable must stay a reference, because the map stores pointers to the entries inside
  // Q->ReqAttr. Entries b=1, a=2, b=3 become a:[2], b:[1,3].
  for (const RequestedAttribute_t &RA : Q->ReqAttr)
    ByName[RA.Name].push_back(&RA);
  KBsonObj Attrs(B.subobjStart(__KReqName(kjrfAttributes)));
  W.Key(__KReqName(kjrfAttributes));
  W.OpenObject();
  for (const auto &[Name, List] : ByName) {
    KBsonArr A(Attrs.subarrayStart(Name));
    W.Key(Name.c_str());
    W.OpenArray();
    for (const RequestedAttribute_t *RA : List) {
      const char *Aff = KAttrAffinityType[RA->Affinity];
      // Comparisons 1 to 13 have a name in KComp; 0 and anything from 14 up leave Cmp null.
      const char *Cmp = (RA->Comparison >= 1 && RA->Comparison < KCOMP_LAST)
                            ? KComp[RA->Comparison]
                            : nullptr;
      // Stays null when the value is empty or has no entry in the display-name map, so that only a
      // known value gets a display text.
      const char *Shown = nullptr;
      if (!RA->Value.empty()) {
        auto It = KVarAttrDisplayNames.find(RA->Value);
        if (It != KVarAttrDisplayNames.end())
          Shown = It->second.c_str();
      }
      KBsonObj E(A.subobjStart());
      __KDocStrBSON(Restriction, Aff, E);
      __KDocStrBSON(Comparator, Cmp, E);
      __KDocStrBSON(Value, RA->Value.c_str(), E);
      __KDocStrBSON(Display, Shown, E);
      E.done();
      W.Item();
      W.OpenObject();
      // The JSON members go in name order, whereas the BSON entry above starts with the
      // restriction.
      __KDocStrJSON(Comparator, Cmp, W);
      __KDocStrJSON(Display, Shown, W);
      __KDocStrJSON(Restriction, Aff, W);
      __KDocStrJSON(Value, RA->Value.c_str(), W);
      W.CloseObject();
    }
    A.done();
    W.CloseArray();
  }
  Attrs.done();
  W.CloseObject();
}

// A named number of an object whose names come from a table at run time.
struct __KNamedValue {
  const char *Name;
  double Value;
};

// Sorts Vs by name, bytewise, keeping equal names in their order; of a name given twice only
// the last entry is written (the next entry's name differs). The lists are short (a few
// resources or metrics): insertion, without a merge buffer.
template <typename T> static void __KByName(std::vector<T> &Vs)
{
  for (size_t I = 1; I < Vs.size(); I++) {
    // X is copied out first because the shift overwrites slot I. For b, c, a the last step holds
    // a, moves c and b one place right and puts a at 0.
    const T X = Vs[I];
    size_t K = I;
    for (; K > 0 && strcmp(X.Name, Vs[K - 1].Name) < 0; K--)
      Vs[K] = Vs[K - 1];
    Vs[K] = X;
  }
}
// Writes Member as a JSON object of the entries Vs in name order, a name given twice keeping
// its last entry; Put writes an entry's value after its key.
template <typename T, typename F>
static void __KJsonByName(const KJsonName &Member, std::vector<T> &Vs, KJsonText &W, F Put)
{
  // This reorders the caller's vector in place, so a caller that needs the gathered order must
  // have used it before.
  __KByName(Vs);
  W.Key(Member);
  W.OpenObject();
  for (size_t I = 0; I < Vs.size(); I++) {
    // For gpu=1, gpu=2 the first entry sees an equal successor and is skipped, leaving gpu=2. The
    // bound on I + 1 keeps the last entry from looking past the end.
    if (I + 1 < Vs.size() && strcmp(Vs[I].Name, Vs[I + 1].Name) == 0)
      continue;
    W.Key(Vs[I].Name);
    Put(Vs[I]);
  }
  W.CloseObject();
}

static void __KReqMetricsToBSON(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  if (Q->XURes == nullptr || Q->XURes->GMetric == nullptr) {
    __KDocEmpty(__KReqName(kjrfMetrics), 0x03, B, W);
    return;
  }
  thread_local std::vector<__KNamedValue> Ms;
  // The vector outlives the call, so without clearing it the metrics of the previous requirement
  // would be written again.
  Ms.clear();
  KBsonObj M(B.subobjStart(__KReqName(kjrfMetrics)));
  int Size = KSched.M[kxoxGMetric];
  // The smaller of the two sizes bounds the walk, and slot 0 is not visited. With 10 and 8 the
  // loop covers 1 to 7.
  if (Size > KGMetric.Size)
    Size = KGMetric.Size;
  for (int I = 1; I < Size; I++) {
    const kgmetric_t *G = KGMetricSlot(Q->XURes->GMetric, I);
    if (G == nullptr || G->IntervalLoad == KGMETRIC_UNSET)
      continue;
    const char *Name = (KGMetric.Name != nullptr) ? KGMetric.Name[I] : nullptr;
    // An unnamed metric is passed over and the walk goes on; the generic resources below stop at
    // their first unnamed slot instead.
    if (Name == nullptr || Name[0] == '\0')
      continue;
    M.append(Name, G->IntervalLoad);
    // BSON takes the metrics in index order at once, while the JSON entries have to be collected
    // first so they can be sorted by name.
    Ms.push_back({Name, G->IntervalLoad});
  }
  M.done();
  __KJsonByName(__KReqName(kjrfMetrics), Ms, W,
                [&W](const __KNamedValue &X) { W.PutDouble(X.Value); });
}

static void __KReqNodesToBSON(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  knode_t *First = nullptr;
  // Probing index 0 first decides between the empty form and an opened array, before anything is
  // written.
  if (KNLGetNodeAtIndex(&Q->NodeList, 0, &First) != SUCCESS || First == nullptr) {
    __KDocEmpty(__KReqName(kjrfNodes), 0x04, B, W);
    return;
  }
  KBsonArr A(B.subarrayStart(__KReqName(kjrfNodes)));
  W.Key(__KReqName(kjrfNodes));
  W.OpenArray();
  knode_t *N = nullptr;
  // The list has no length test here: the first failed lookup or null node ends it. The task count
  // is read at the same index as its node.
  for (int I = 0; KNLGetNodeAtIndex(&Q->NodeList, I, &N) == SUCCESS && N != nullptr; I++) {
    int TC = KNLGetTCAtIndex(&Q->NodeList, I);
    KBsonObj E(A.subobjStart());
    W.Item();
    W.OpenObject();
    __KDocText(__KReqName(kjrfNName), N->Name, E, W);
    __KDocInt32(__KReqName(kjrfNTaskCount), TC, E, W);
    E.done();
    W.CloseObject();
  }
  A.done();
  W.CloseArray();
}

static void __KReqNodeSet(const kreq_t *Q, std::string &Set)
{
  // The caller passes a string that keeps its text between calls, so it is emptied even when no
  // node set applies.
  Set.clear();
  if (Q->SetIndex >= 1) {
    if (Q->SetType == krstClass) {
      if (Q->SetIndex < KMAX_CLASS)
        Set = KClass[Q->SetIndex].Name;
    } else if (Q->SetType == krstVarAttr) {
      // For attribute sets the index only has to be 1 or more; the text comes from the whole
      // attribute list.
      if (!Q->ReqAttr.empty())
        KReqAttrToString(&Q->ReqAttr, Set);
    } else if (static_cast<size_t>(Q->SetIndex) < KFeatures.size()) {
      // Set types other than class and attribute are read as a feature index. With 3 features,
      // index 2 gives a name and index 3 leaves Set empty.
      Set = KFeatures[Q->SetIndex];
    }
  }
}

// One resource entry {"dedicated": D, "utilized": U or null}.
struct __KResEntry {
  const char *Name;
  int Dedicated;
  // Separates a usage of zero from an unknown one: when false, null is written whatever Utilized
  // holds.
  bool HasUtilized;
  int Utilized;
};

// The names of the four resources every requirement has (processors, memory, disk, swap, in
// the order they are gathered), of the entry members, and the JSON order of the four.
struct __KReqResNames {
  KJsonName Fixed[4]{KJsonName(KResourceTypeField[krestfProcessors]),
                     KJsonName(KResourceTypeField[krestfMemory]),
                     KJsonName(KResourceTypeField[krestfDisk]),
                     KJsonName(KResourceTypeField[krestfSwap])};
  KJsonName Dedicated{KResourceField[kresfDedicated]};
  KJsonName Utilized{KResourceField[kresfUtilized]};
  // Holds positions in Fixed, sorted by name in the constructor. The names processors, memory,
  // disk, swap would give 2, 1, 0, 3.
  int JsonOrder[4] = {0, 1, 2, 3};
  size_t BRoom = 0, JRoom = 2; // room the four entries take at most in each form
  __KReqResNames()
  {
    std::sort(JsonOrder, JsonOrder + 4,
              [this](int A, int B) { return strcmp(Fixed[A].Name, Fixed[B].Name) < 0; });
    for (const KJsonName &F : Fixed) {
      // Besides the three headers an entry counts a 4-byte length, two 4-byte integers and an end
      // byte. The integer for the utilized member is counted even though a null takes no value
      // bytes.
      BRoom += F.Len + 34 + 4 + Dedicated.Len + 34 + 4 + Utilized.Len + 34 + 4 + 1;
      // These sums size the raw writes in __KReqFixedResources, so anything added to an entry
      // there must be added here too.
      JRoom += 1 + F.QLen + 32 + 1 + Dedicated.QLen + 32 + 24 + 1 + Utilized.QLen + 32 + 24 + 1;
    }
  }
};

static const __KReqResNames &__KReqRes()
{
  static const __KReqResNames N;
  return N;
}

// "resourcesPerTask" of only the four fixed entries Es (no generic resource), written raw:
// BSON in the gathered order, JSON in name order.
static void __KReqFixedResources(const __KResEntry *Es, KBsonObj &B, KJsonText &W)
{
  const __KReqResNames &N = __KReqRes();
  const KJsonName &Member = __KReqName(kjrfResourcesPerTask);
  KBsonBuf &BB = B.Buf();
  // Room for the whole member is taken in one step: header, 4-byte length, entries and end byte.
  // Writing then goes through P alone, so nothing else may append to BB before Commit.
  char *P = BB.Room(Member.Len + 34 + 4 + N.BRoom + 1);
  P = KBsonHeadAt(P, 0x03, Member);
  char *Start = P;
  // A BSON object starts with its int32 size, known only at the end; the gap is left here and
  // KBsonEndAt gets Start to find it again.
  P += 4;
  for (int I = 0; I < 4; I++) {
    const __KResEntry &X = Es[I];
    P = KBsonHeadAt(P, 0x03, N.Fixed[I]);
    char *EStart = P;
    // P + 4 leaves the same gap for the entry's own size. An entry with dedicated 2 and utilized
    // null takes 4 + 15 + 10 + 1 = 30 bytes.
    P = KBsonInt32At(KBsonHeadAt(P + 4, 0x10, N.Dedicated), X.Dedicated);
    if (X.HasUtilized)
      P = KBsonInt32At(KBsonHeadAt(P, 0x10, N.Utilized), X.Utilized);
    else
      P = KBsonHeadAt(P, 0x0a, N.Utilized);
    P = KBsonEndAt(P, EStart);
  }
  BB.Commit(KBsonEndAt(P, Start));

  // The key must be written before Reserve, since the pointer taken there has to start right
  // behind it.
  W.Key(Member);
  char *Q = W.Reserve(N.JRoom);
  *Q++ = '{';
  for (int K = 0; K < 4; K++) {
    const int I = N.JsonOrder[K];
    const __KResEntry &X = Es[I];
    if (K > 0)
      *Q++ = ',';
    Q = KJsonKeyAt(Q, N.Fixed[I]);
    *Q++ = '{';
    Q = KJsonIntAt(KJsonKeyAt(Q, N.Dedicated), X.Dedicated);
    *Q++ = ',';
    Q = KJsonKeyAt(Q, N.Utilized);
    Q = X.HasUtilized ? KJsonIntAt(Q, X.Utilized) : KJsonNullAt(Q);
    *Q++ = '}';
  }
  *Q++ = '}';
  W.Commit(Q);
}

static void __KReqTransitionResourcesToBSON(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  static const KJsonName Dedicated(KResourceField[kresfDedicated]),
      Utilized(KResourceField[kresfUtilized]);
  // The JSON member stands at its place in name order (__KReqTransitionToDocs).
  bool AllProcs = (Q->DRes.Procs == -1);
  // DRes.Procs of -1 stands for all processors of a node; the flag carries that fact, and the
  // processor entry below then shows 1 instead of -1.
  B.appendBool(__KReqName(kjrfDedicateAllProcessors), AllProcs);

  const kcres_t *U = Q->URes;
  // Usage is known only for processors and memory, and only with a URes. With Procs -1, Mem 512
  // and no URes the entries are 1/null and 512/null.
  const __KResEntry Fixed[4] = {
    {KResourceTypeField[krestfProcessors], AllProcs ? 1 : Q->DRes.Procs, U != nullptr,
     U ? U->Procs : 0},
    {KResourceTypeField[krestfMemory], Q->DRes.Mem, U != nullptr, U ? U->Mem : 0},
    {KResourceTypeField[krestfDisk], Q->DRes.Disk, false, 0},
    {KResourceTypeField[krestfSwap], Q->DRes.Swap, false, 0}};
  if (Q->DRes.GenericRes.sum <= 0 && Q->DRes.GenericRes.count == nullptr) {
    __KReqFixedResources(Fixed, B, W);
    return;
  }
  thread_local std::vector<__KResEntry> EsList;
  std::vector<__KResEntry> &Es = EsList;
  // Replaces what the previous call on this thread left behind, and keeps the fixed four in front.
  Es.assign(Fixed, Fixed + 4);
  {
    int Size = KSched.M[kxoxGRes];
    if (Size > KGRes.Size)
      Size = KGRes.Size;
    for (int I = 1; I < Size; I++) {
      const char *Name = (KGRes.Name != nullptr) ? KGRes.Name[I] : nullptr;
      // Generic resource names are taken to be contiguous from index 1, so the first gap ends the
      // list.
      if (Name == nullptr || Name[0] == '\0')
        break;
      int D = Q->DRes.GenericRes.GetIndexCount(I);
      if (D <= 0)
        continue;
      Es.push_back({Name, D, U != nullptr, U ? U->GenericRes.GetIndexCount(I) : 0});
    }
  }
  // Generic counts may exist and still add no entry, for instance when they are all zero; the
  // short form then applies after all.
  if (Es.size() == 4) {
    __KReqFixedResources(Es.data(), B, W);
    return;
  }
  // BSON in this order; JSON in name order, a name given twice keeping its last entry.
  KBsonObj R(B.subobjStart(__KReqName(kjrfResourcesPerTask)));
  // BSON has to be written before __KJsonByName, which sorts Es and would lose the gathered order.
  for (const __KResEntry &X : Es) {
    KBsonObj E(R.subobjStart(X.Name));
    E.append(Dedicated, X.Dedicated);
    if (X.HasUtilized)
      E.append(Utilized, X.Utilized);
    else
      E.appendNull(Utilized);
    E.done();
  }
  R.done();
  __KJsonByName(__KReqName(kjrfResourcesPerTask), Es, W, [&W](const __KResEntry &X) {
    W.OpenObject();
    W.Key(Dedicated);
    W.PutInt(X.Dedicated);
    W.Key(Utilized);
    if (X.HasUtilized)
      W.PutInt(X.Utilized);
    else
      W.PutNull();
    W.CloseObject();
  });
}

// The BSON members in their layout order, the JSON members in name order: where the two
// differ (the feature lists and their modes, "index", "image", "nodeSet",
// "dedicateAllProcessors") each form's member is written at its own place.
int __KReqTransitionToDocs(const kreq_t *Q, KBsonObj &B, KJsonText &W)
{
  if (Q == nullptr)
    return FAILURE;
  const KJsonName &FReq = __KReqName(kjrfFeaturesRequested),
                  &FReqMode = __KReqName(kjrfFeaturesRequestedMode),
                  &FExcl = __KReqName(kjrfFeaturesExcluded),
                  &FExclMode = __KReqName(kjrfFeaturesExcludedMode),
                  &Image = __KReqName(kjrfImage), &NodeSet = __KReqName(kjrfNodeSet);
  const char *ImageName = __KReqAttrListName(keOpsys, Q->Opsys);
  thread_local std::string Set;
  // Worked out once up front because JSON and BSON use the text at different places below.
  __KReqNodeSet(Q, Set);
  __KDocStr(__KReqName(kjrfArchitecture), __KReqAttrListName(keArch, Q->Arch), B, W);
  __KReqAttributesToBSON(Q, B, W);
  W.Key(__KReqName(kjrfDedicateAllProcessors));
  W.PutBool(Q->DRes.Procs == -1);
  __KFeaturesBSON(__KReqName(kjrfFeatures), &Q->ReqFBM, B);
  __KFeaturesJSON(__KReqName(kjrfFeatures), &Q->ReqFBM, W);
  B.append(__KReqName(kjrfIndex), Q->Index);
  // BSON has the requested features before the excluded ones; JSON has them the other way round,
  // as "featuresExcluded" sorts first.
  __KFeaturesBSON(FReq, &Q->SpecFBM, B);
  B.append(FReqMode, KRsvCLogic[Q->ReqFMode]);
  __KFeaturesBSON(FExcl, &Q->ExclFBM, B);
  B.append(FExclMode, KRsvCLogic[Q->ExclFMode]);
  __KFeaturesJSON(FExcl, &Q->ExclFBM, W);
  W.Key(FExclMode);
  W.PutStr(KRsvCLogic[Q->ExclFMode]);
  __KFeaturesJSON(FReq, &Q->SpecFBM, W);
  W.Key(FReqMode);
  W.PutStr(KRsvCLogic[Q->ReqFMode]);
  __KDocStrJSON(Image, ImageName, W);
  W.Key(__KReqName(kjrfIndex));
  W.PutInt(Q->Index);
  __KReqMetricsToBSON(Q, B, W);
  __KDocStr(__KReqName(kjrfNodeAccessPolicy),
            Q->NAccessPolicy != knacNONE ? KNAccessPolicy[Q->NAccessPolicy] : nullptr, B, W);
  __KDocStr(__KReqName(kjrfNodeAllocationPolicy),
            Q->NAllocPolicy != knalNONE ? KNAllocPolicy[Q->NAllocPolicy] : nullptr, B, W);
  __KDocInt32(__KReqName(kjrfNodeCount), Q->NodeCount, B, W);
  // In bytewise order the capital S of "nodeSet" sorts before the small s of "nodes", so JSON
  // writes it before the node list and BSON after it.
  __KDocStrJSON(NodeSet, Set.c_str(), W);
  __KReqNodesToBSON(Q, B, W);
  __KDocStrBSON(NodeSet, Set.c_str(), B);
  __KDocStrBSON(Image, ImageName, B);
  __KDocProxy(__KReqName(kjrfReservation), Q->R ? Q->R->Name : nullptr, B, W);
  __KReqTransitionResourcesToBSON(Q, B, W);
  __KDocInt32(__KReqName(kjrfTaskCount), Q->TaskCount, B, W);
  __KDocInt32(__KReqName(kjrfTasksPerNode), Q->TasksPerNode, B, W);
  __KDocInt32(__KReqName(kjrfTotalDedicatedProcs), Q->GetDedicatedProcCount(), B, W);
  return SUCCESS;
}

int __KReqTransitionToBSON(const kreq_t *Q, std::string *BPtr, Json::Value &Out)
{
  if (Q == nullptr || BPtr == nullptr)
    return FAILURE;
  KBsonBuf Buf;
  KJsonText W;
  {
    // The inner scope ends the builder's life before Buf is read, and done() must have closed the
    // object by then.
    KBsonObj B(Buf);
    W.OpenObject();
    __KReqTransitionToDocs(Q, B, W);
    W.CloseObject();
    B.done();
  }
  // BSON contains zero bytes, so the copy goes by size and not as a C string.
  BPtr->assign(Buf.Data(), Buf.Size());
  Json::Value V;
  KJsonFromString(W.Text().c_str(), V);
  Out = std::move(V);
  return SUCCESS;
}
