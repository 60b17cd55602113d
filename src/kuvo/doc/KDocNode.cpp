// The node document: BSON and JSON forms built in one pass under the names of KWSNodeField.
#include "KDoc.h"
#include "KDocValue.h"

#include <cctype>
#include <string>
#include <utility>

#include <json/json.h>

#include "KClass.h"
#include "KGMetric.h"
#include "KJobFind.h"
#include "KNodeAText.h"
#include "KRM.h"
#include "KRsvTable.h"
#include "KTList.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KWikiNode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KDocBson.h"
#include "KDocText.h"

// Node, state and metric member names: KWSConst (resource-manager library).

const char *KWSRMField[] = {"isMaster", "name", "stateReported", "type", nullptr};
// Read by position: the reservations section writes [0] and [1], so reordering this table would
// put values under the wrong names.
const char *KWSProxyRsvField[] = {"name", "type", "startDate", nullptr};

// Names of KNodeResourceTypeEnum in the documents.
static const char *__KNodeResourceType[] = {"NONE", "Compute", "Network", "Storage", "License",
                                           nullptr};

// Matched with ==, so a metric is left out only when it holds exactly this number; a nearby load
// is written like any other.
#define KDOC_METRIC_UNSET 999999999.0 // IntervalLoad of a metric without a value

using BB = KBsonObj;
using BA = KBsonArr;

// Indexes the table by enum value with no range check, so KWSNodeField has to list its names in
// the order of KWSNodeFieldEnum.
static const char *F(KWSNodeFieldEnum I) { return KWSNodeField[I]; }


// Returns a pointer into KAList, not a copy, or null when the index names nothing. Index 0 counts
// as no attribute, so a node whose ActiveOS is 0 has no image name.
static const char *__AttrName(int List, int Index)
{
  // The range tests come first so that the short circuit keeps KAList from being read outside its
  // bounds.
  if (Index < 1 || Index >= KMAX_ATTR || KAList[List][Index][0] == '\0')
    return nullptr;
  return KAList[List][Index];
}

// -- one member into both forms

static void __Str(const char *Name, const char *V, BB &B, Json::Value &J)
{
  // The same V goes to both helpers, so the two forms get the member from one source and cannot
  // drift apart.
  KBSONAppendStrOrNull(Name, V, &B);
  KJsonAppendStrOrNull(Name, V, J);
}

// A text written as it is, an empty one included; null only without a text.
static void __StrKeepEmpty(const char *Name, const std::string *V, BB &B, Json::Value &J)
{
  // Has to precede the writes below, which dereference V. Only a missing string gives null here; a
  // string of length 0 falls through and is written as "".
  if (V == nullptr) {
    B.appendNull(Name);
    J[Name] = Json::Value(Json::nullValue);
    return;
  }
  B.append(Name, *V);
  J[Name] = *V;
}

static void __Int(const char *Name, int V, BB &B, Json::Value &J)
{
  B.append(Name, V);
  J[Name] = V;
}

// The caller decides which values mean "no value", since the limit differs by member: a rack index
// of 0 is written as 0, while a processor speed of 0 becomes null.
static void __IntOrNull(const char *Name, int V, bool Null, BB &B, Json::Value &J)
{
  if (Null) {
    B.appendNull(Name);
    J[Name] = Json::Value(Json::nullValue);
    return;
  }
  __Int(Name, V, B, J);
}

static void __Bool(const char *Name, bool V, BB &B, Json::Value &J)
{
  B.appendBool(Name, V);
  J[Name] = V;
}

// T is unsigned, so a caller holding a signed time has to turn negatives into 0 first, as the
// messages section does; otherwise -5 would arrive as a huge positive time.
static void __Date(const char *Name, unsigned long T, BB &B, Json::Value &J)
{
  KBSONAppendDateOrNull(Name, T, &B);
  KJsonAppendDateOrNull(Name, T, J);
}

// {"name": V} as the next element of both arrays.
static void __Proxy(const char *V, BA &A, Json::Value &JA)
{
  // The element is closed before the function returns, so the caller's next append to the array
  // starts after a finished object.
  BB E(A.subobjStart());
  // A null V is written as an empty string, in the JSON form too, so every element of a proxy
  // array carries a string name.
  E.append(KProxyField[kpxfName], (V != nullptr) ? V : "");
  E.done();
  Json::Value O(Json::objectValue);
  O[KProxyField[kpxfName]] = (V != nullptr) ? V : "";
  JA.append(std::move(O));
}

// -- sections

static void __KNodeTransitionRMMessagesToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  // Leaves both forms without the member. The entry point below has already checked N and passes
  // the address of its own object, so its call does not end here.
  if (N == nullptr || B == nullptr)
    return;
  const char *Name = F(kwsnfResourceManagerMessages);
  BB S(B->subobjStart(Name));
  // Starts as null and turns into an object on the first member stored. A node for which no
  // manager is written therefore shows null in JSON but an empty object in BSON.
  Json::Value JS(Json::nullValue);
  // R indexes both KRM and the node's RMMsg, so it is held below the configured count and below
  // both array limits.
  for (int R = 0; R < KSched.M[kxoRM] && R < KMAX_RM && R < KMAX_NODE_RM; R++) {
    // The first unnamed entry ends the table, whereas an entry that is not real is merely passed
    // over. Managers placed after a gap would not be listed.
    if (KRM[R].Name[0] == '\0')
      break;
    if (KRMIsReal(&KRM[R]) == FALSE)
      continue;
    // The node keeps one message per manager; an empty one stays an empty string.
    __StrKeepEmpty(KRM[R].Name, &N->RMMsg[R], S, JS);
  }
  S.done();
  J[Name] = std::move(JS);
}

static void __KNodeTransitionMessagesToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfMessages);
  BA A(B->subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  for (const kmb_t *M = N->MB; M != nullptr; M = M->Next) {
    BB E(A.subobjStart());
    Json::Value JE(Json::objectValue);
    __Int(KWSMessageField[kwsmfCount], M->Count, E, JE);
    // Times below 1 are passed as 0 before the cast to unsigned: a CTime of -5 gives 0 and not a
    // date far in the future.
    __Date(KWSMessageField[kwsmfCreatedDate], (M->CTime >= 1) ? (unsigned long)M->CTime : 0, E, JE);
    __Date(KWSMessageField[kwsmfExpireDate], (M->ExpireTime >= 1) ? (unsigned long)M->ExpireTime : 0,
           E, JE);
    __Str(KWSMessageField[kwsmfMessage], M->Data, E, JE);
    E.done();
    JA.append(std::move(JE));
  }
  A.done();
  J[Name] = std::move(JA);
}

static void __KNodeTransitionStateToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfStates);
  BB S(B->subobjStart(Name));
  Json::Value JS(Json::objectValue);
  // KWSStateField is addressed by bare position throughout this section, so its order is part of
  // the document format.
  __Str(KWSStateField[0], (N->PowerState != kpowNONE) ? KDocTableName(KPowerState, N->PowerState) : nullptr,
        S, JS);
  // The selected power state is passed on only while it differs from the current one. Once both
  // are equal nothing is pending, and a null text is handed over.
  __Str(KWSStateField[1],
        (N->PowerSelectState != kpowNONE && N->PowerSelectState != N->PowerState)
            ? KDocTableName(KPowerState, N->PowerSelectState)
            : nullptr,
        S, JS);
  // The state always gets a text: both knsNONE and a value without a table name end up as
  // "Unknown". The expected state below has no such fallback.
  const char *State = (N->State != knsNONE) ? KDocTableName(KNodeState, N->State) : nullptr;
  __Str(KWSStateField[3], (State != nullptr) ? State : "Unknown", S, JS);
  __Str(KWSStateField[4], (N->EState != knsNONE) ? KDocTableName(KNodeState, N->EState) : nullptr, S, JS);
  __Date(KWSStateField[5], N->StateMTime, S, JS);
  __Str(KWSStateField[6], N->SubState.c_str(), S, JS);
  __Str(KWSStateField[7], N->LastSubState.c_str(), S, JS);
  __Date(KWSStateField[8], N->LastSubStateMTime, S, JS);
  S.done();
  J[Name] = std::move(JS);
}

// Names of the OS entries from List while their index is above 0.
static void __OSNames(const char *Name, const knodea_s *List, BB &B, Json::Value &J)
{
  // List is an array without a count; an entry with AIndex of 0 or less ends it. Indexes 3, 5, 0
  // give two names, and a null List gives an empty array.
  BA A(B.subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  for (const knodea_s *E = List; E != nullptr && E->AIndex > 0; E++) {
    // An index past the table adds an empty string instead of reading beyond KAList, so the output
    // keeps one element per entry.
    const char *OS = (E->AIndex < KMAX_ATTR) ? KAList[keOpsys][E->AIndex] : "";
    A.append(OS);
    JA.append(OS);
  }
  A.done();
  J[Name] = std::move(JA);
}

static void __KNodeTransitionOSToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfOperatingSystem);
  BB S(B->subobjStart(Name));
  Json::Value JS(Json::objectValue);
  __Str(F(kwsnfHypervisorType), N->HypervisorType.c_str(), S, JS);
  __Str(F(kwsnfImage), __AttrName(keOpsys, N->ActiveOS), S, JS);
  __Str(F(kwsnfImageExpected), __AttrName(keOpsys, N->NextOS), S, JS);
  __Date(F(kwsnfImageLastUpdatedDate), N->LastOSModRequestTime, S, JS);
  __OSNames(F(kwsnfImagesAvailable), N->OSList, S, JS);
  __OSNames(F(kwsnfVirtualMachineImages), N->VMOSList, S, JS);
  S.done();
  J[Name] = std::move(JS);
}

// One resource object: configured, real, dedicated, available, utilized.
static void __Resource(const char *Name, const int V[5], BB &B, Json::Value &J)
{
  BB R(B.subobjStart(Name));
  Json::Value JR(Json::objectValue);
  // Ties each position of V to its member name. Callers must fill V in this same order: V[0] is
  // configured, V[3] available, V[4] utilized.
  const KResourceFieldEnum Order[5] = {kresfConfigured, kresfReal, kresfDedicated, kresfAvailable,
                                       kresfUtilized};
  for (int I = 0; I < 5; I++)
    __Int(KResourceField[Order[I]], V[I], R, JR);
  R.done();
  J[Name] = std::move(JR);
}

static void __KNodeTransitionResourcesToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfResources);
  BB S(B->subobjStart(Name));
  Json::Value JS(Json::objectValue);
  // Without separate real resources the configured ones stand in, so both members then show the
  // same numbers.
  const kcres_t *Real = (N->RealRes != nullptr) ? N->RealRes : &N->CRes;
  // Only the processor row raises a negative utilization to 0; memory, disk and swap are written
  // as the node holds them.
  const int Procs[5] = {N->CRes.Procs, Real->Procs, N->DRes.Procs, N->ARes.Procs,
                        (N->URes.Procs < 0) ? 0 : N->URes.Procs};
  const int Mem[5] = {N->CRes.Mem, Real->Mem, N->DRes.Mem, N->ARes.Mem, N->URes.Mem};
  const int Disk[5] = {N->CRes.Disk, Real->Disk, N->DRes.Disk, N->ARes.Disk, N->URes.Disk};
  const int Swap[5] = {N->CRes.Swap, Real->Swap, N->DRes.Swap, N->ARes.Swap, N->URes.Swap};
  __Resource(KResourceTypeField[krestfProcessors], Procs, S, JS);
  __Resource(KResourceTypeField[krestfMemory], Mem, S, JS);
  __Resource(KResourceTypeField[krestfDisk], Disk, S, JS);
  __Resource(KResourceTypeField[krestfSwap], Swap, S, JS);
  // Generic resources become siblings of processors and memory, each under its own name. A node
  // that configures none skips the whole table.
  if (!N->CRes.GenericRes.IsEmpty()) {
    // Index 0 is never read as a resource, and the first unnamed index ends the walk.
    for (int G = 1; G < KSched.M[kxoxGRes] && G < KGRes.Size; G++) {
      const char *GName = (KGRes.Name != nullptr) ? KGRes.Name[G] : nullptr;
      if (GName == nullptr || GName[0] == '\0')
        break;
      const int C = N->CRes.GenericRes.GetIndexCount(G);
      if (C <= 0)
        continue;
      const int A = N->ARes.GenericRes.GetIndexCount(G);
      int U = N->URes.GenericRes.GetIndexCount(G);
      // When no use is recorded but the available count differs from the configured one, use is
      // derived from the gap: C = 4, A = 1, U = 0 gives U = 3. A nonzero U is kept.
      if (U == 0 && C != A)
        U = C - A;
      // C fills both the configured and the real place, because RealRes is not consulted for
      // generic resources.
      const int V[5] = {C, C, N->DRes.GenericRes.GetIndexCount(G), A, U};
      __Resource(GName, V, S, JS);
    }
  }
  S.done();
  J[Name] = std::move(JS);
}

static void __RMElement(const krm_t *R, bool Master, BA &A, Json::Value &JA)
{
  BB E(A.subobjStart());
  Json::Value JE(Json::objectValue);
  __Str(KWSRMField[1], R->Name, E, JE);
  __Bool(KWSRMField[0], Master, E, JE);
  // State 0 is treated as not reported and written from a null text, not from the table's first
  // name.
  __Str(KWSRMField[2], (R->State != 0) ? KDocTableName(KRMState, R->State) : nullptr, E, JE);
  // Only the JSON form names the manager's type.
  KJsonAppendStrOrNull(KWSRMField[3], KDocTableName(KRMType, R->Type), JE);
  E.done();
  JA.append(std::move(JE));
}

static void __KNodeTransitionRMToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfResourceManagers);
  BA A(B->subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  // The master goes first and is the only element with isMaster true.
  if (N->RM != nullptr)
    __RMElement(N->RM, true, A, JA);
  // The list ends at its first null or at KMAX_NODE_RM. The master is skipped by pointer so it
  // does not appear twice: RM = X with RMList = X, Y gives X as master, then Y.
  for (int I = 0; I < KMAX_NODE_RM && N->RMList[I] != nullptr; I++)
    if (N->RMList[I] != N->RM)
      __RMElement(N->RMList[I], false, A, JA);
  A.done();
  J[Name] = std::move(JA);
}

static void __KNodeTransitionJobsToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfJobs);
  BA A(B->subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  for (const auto &E : N->JMap) {
    // Reset for each key so that a lookup can't leave the previous job's pointer behind. Keys that
    // no longer resolve to a job are dropped, so the array may be shorter than JMap.
    kjob_t *Job = nullptr;
    if (KJobFind(E.first.c_str(), &Job, kjsmBasic) == SUCCESS && Job != nullptr)
      __Proxy(Job->Name, A, JA);
  }
  A.done();
  J[Name] = std::move(JA);
}

static void __KNodeTransitionRsvsToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfReservations);
  BA A(B->subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  for (const auto &E : N->RMap) {
    krsv_t *R = nullptr;
    // Reservations of type krtJob are left out along with keys that cannot be resolved.
    if (KRsvFind(E.first.c_str(), &R, kraNONE) != SUCCESS || R == nullptr || R->Type == krtJob)
      continue;
    const char *T = KDocTableName(KRsvType, R->Type);
    // Copied into a string because the loop below lowercases it in place and the name table must
    // stay unchanged. A type without a name becomes "none".
    std::string Type = (T != nullptr) ? T : "none";
    // The cast to unsigned char is required: tolower has undefined behavior for negative values
    // other than EOF, which a plain char may hold.
    for (char &C : Type)
      C = static_cast<char>(tolower(static_cast<unsigned char>(C)));
    BB O(A.subobjStart());
    O.append(KWSProxyRsvField[0], R->Name);
    O.append(KWSProxyRsvField[1], Type);
    O.done();
    Json::Value JO(Json::objectValue);
    JO[KWSProxyRsvField[0]] = R->Name;
    JO[KWSProxyRsvField[1]] = Type;
    JA.append(std::move(JO));
  }
  A.done();
  J[Name] = std::move(JA);
}

// The containers holding the node, by name (the list's entries are named after them).
static void __KNodeTransitionVCsToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfVirtualContainers);
  BA A(B->subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  for (const kln_t *L = N->ParentVCs; L != nullptr; L = L->Next)
    __Proxy(L->Name, A, JA);
  A.done();
  J[Name] = std::move(JA);
}

static void __KNodeTransitionVMsToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfVirtualMachines);
  BA A(B->subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  for (const kln_t *L = N->VMList; L != nullptr; L = L->Next) {
    const kvm_t *V = static_cast<const kvm_t *>(L->Ptr);
    // Entries without a machine behind them are skipped, since the name is read from the machine
    // and not from the list entry.
    if (V != nullptr)
      __Proxy(V->VMID, A, JA);
  }
  A.done();
  J[Name] = std::move(JA);
}

static void __KNodeTransitionTriggersToBSON(const knode_t *N, BB *B, Json::Value &J)
{
  const char *Name = F(kwsnfTriggers);
  BA A(B->subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  // The null test sits in the loop condition, so a node without triggers still gets its empty
  // array in both forms.
  for (int I = 0; N->T != nullptr && I < N->T->NumItems; I++) {
    const ktrig_t *T = static_cast<const ktrig_t *>(KUArrayListGetPtr(N->T, I));
    if (T != nullptr && KTrigIsReal(T) == TRUE)
      __Proxy(T->TName, A, JA);
  }
  A.done();
  J[Name] = std::move(JA);
}

// -- top-level members that need more than one value

static void __Attributes(const knode_t *N, BB &B, Json::Value &J)
{
  const char *Name = F(kwsnfAttributes);
  BB S(B.subobjStart(Name));
  Json::Value JS(Json::nullValue);
  for (const auto &E : N->AttrList) {
    // BSON opens one object per entry, so a name that occurs twice in AttrList is stored twice
    // here.
    BB O(S.subobjStart(E.first));
    Json::Value JO(Json::objectValue);
    const char *Value = KWSAttributeField[kwsafValue];
    const char *Display = KWSAttributeField[kwsafDisplayValue];
    // An attribute without a value still gets both members, as nulls, so a reader can see that the
    // node carries the name.
    if (E.second.empty()) {
      O.appendNull(Value);
      O.appendNull(Display);
      JO[Value] = Json::Value(Json::nullValue);
      JO[Display] = Json::Value(Json::nullValue);
    } else {
      O.append(Value, E.second);
      JO[Value] = E.second;
      // The display name is looked up by the attribute's value, not its name, so two attributes
      // with the same value share it. A value without an entry gets a null display name.
      auto D = KVarAttrDisplayNames.find(E.second);
      __StrKeepEmpty(Display, (D != KVarAttrDisplayNames.end()) ? &D->second : nullptr, O, JO);
    }
    O.done();
    JS[E.first] = std::move(JO); // a repeated name keeps its last entry in JSON
  }
  S.done();
  J[Name] = std::move(JS);
}

static void __Classes(const knode_t *N, BB &B, Json::Value &J)
{
  const char *Name = F(kwsnfClasses);
  BA A(B.subarrayStart(Name));
  Json::Value JA(Json::arrayValue);
  if (bmisclear(&N->Classes) == FALSE) {
    // Class 0 is skipped, and the first unnamed class ends the walk even if later bits are set.
    for (int C = 1; C < 256 && C < KMAX_CLASS; C++) {
      if (KClass[C].Name[0] == '\0')
        break;
      if (bmisset(&N->Classes, C) == FALSE)
        continue;
      A.append(KClass[C].Name);
      JA.append(KClass[C].Name);
    }
  }
  A.done();
  J[Name] = std::move(JA);
}

static void __Features(const knode_t *N, BB &B, Json::Value &J)
{
  // JSON gets three arrays but BSON only two, so the JSON ones are collected here and stored once
  // both BSON arrays are closed.
  Json::Value Reported(Json::arrayValue), Configured(Json::arrayValue), Custom(Json::arrayValue);
  {
    BA A(B.subarrayStart(F(kwsnfFeaturesReported)));
    // Skips the walk when neither bitmap has a bit set; the BSON array is still opened and closed,
    // so it is written empty.
    if (bmisclear(&N->RMFBM) == FALSE || bmisclear(&N->CFGFBM) == FALSE) {
      for (size_t I = 1; I < KFeatures.size(); I++) {
        // A feature's bit number is its position in KFeatures. With bit 2 set in both bitmaps,
        // KFeatures[2] enters BSON once but appears in both the reported and the configured JSON
        // arrays.
        const bool R = bmisset(&N->RMFBM, static_cast<unsigned int>(I)) == TRUE;
        const bool C = bmisset(&N->CFGFBM, static_cast<unsigned int>(I)) == TRUE;
        // The stored form lists the union; the JSON form keeps the two origins apart.
        if (R || C)
          A.append(KFeatures[I]);
        if (R)
          Reported.append(KFeatures[I]);
        if (C)
          Configured.append(KFeatures[I]);
      }
    }
    A.done();
  }
  {
    // The enclosing braces end the first array's life before this one opens under the same parent
    // object.
    BA A(B.subarrayStart(F(kwsnfFeaturesCustom)));
    for (size_t I = 1; I < KFeatures.size(); I++) {
      if (bmisset(&N->UIFBM, static_cast<unsigned int>(I)) == FALSE)
        continue;
      A.append(KFeatures[I]);
      Custom.append(KFeatures[I]);
    }
    A.done();
  }
  J[F(kwsnfFeaturesReported)] = std::move(Reported);
  J[F(kwsnfFeaturesConfigured)] = std::move(Configured);
  J[F(kwsnfFeaturesCustom)] = std::move(Custom);
}

static bool __Profiling(const knode_t *N)
{
  // ProfilingEnabled has three states: 0 and 1 are the node's own choice, and any other value,
  // such as -1, defers to the default node. Without a default node the result is false.
  if (N->ProfilingEnabled == 1 || N->ProfilingEnabled == 0)
    return N->ProfilingEnabled == 1;
  return KSched.DefaultN != nullptr && KSched.DefaultN->ProfilingEnabled == 1;
}

static void __Metrics(const knode_t *N, BB &B, Json::Value &J)
{
  const char *Name = F(kwsnfMetrics);
  BB S(B.subobjStart(Name));
  Json::Value JS(Json::nullValue);
  if (N->XLoad != nullptr && N->XLoad->GMetric != nullptr) {
    for (int G = 1; G < KSched.M[kxoxGMetric] && G < KGMetric.Size; G++) {
      const char *MName = (KGMetric.Name != nullptr) ? KGMetric.Name[G] : nullptr;
      if (MName == nullptr || MName[0] == '\0')
        break;
      const kgmetric_t *M = KGMetricSlot(N->XLoad->GMetric, G);
      // A metric without a value is passed over, while an unnamed index above ends the walk.
      if (M == nullptr || M->IntervalLoad == KDOC_METRIC_UNSET)
        continue;
      S.append(MName, M->IntervalLoad);
      JS[MName] = M->IntervalLoad;
    }
  }
  // Written for every node, even one without XLoad, so neither form of the metrics is ever empty.
  S.append(KWSMetricTypeField[0], N->Load);
  JS[KWSMetricTypeField[0]] = N->Load;
  S.done();
  J[Name] = std::move(JS);
}

static void __Variables(const knode_t *N, BB &B, Json::Value &J)
{
  const char *Name = F(kwsnfVariables);
  BB S(B.subobjStart(Name));
  // Stays null in JSON when the node has no variables, while BSON holds an empty object.
  Json::Value JS(Json::nullValue);
  for (const auto &E : N->Variables)
    __StrKeepEmpty(E.first.c_str(), &E.second, S, JS);
  S.done();
  J[Name] = std::move(JS);
}

// -- entry points

int KNodeTransitionToBSON(const knode_t *N, std::string *BPtr, Json::Value &J)
{
  // Fails before anything is written, so J and BPtr are untouched on FAILURE.
  if (N == nullptr || N->Name[0] == '\0')
    return FAILURE;
  knode_t *MN = const_cast<knode_t *>(N); // the attribute renderer takes a writable node
  // B writes into Buf, so Buf is declared first and outlives it.
  KBsonBuf Buf;
  BB B(Buf);
  // BSON keeps members in the order of these calls, while Json::Value sorts its keys. Moving a
  // call therefore changes only the stored form. J is not cleared, so members it already has under
  // other names remain.
  B.append(F(kwsnfName), N->Name);
  J[F(kwsnfName)] = N->Name;
  __Str(F(kwsnfArchitecture), (N->Arch != 0) ? __AttrName(keArch, N->Arch) : nullptr, B, J);
  __Attributes(N, B, J);
  __Classes(N, B, J);
  __Features(N, B, J);
  __Int(F(kwsnfIndex), N->NodeIndex, B, J);
  __Str(F(kwsnfIpAddress), N->NetAddr.c_str(), B, J);
  __Bool(F(kwsnfIsHypervisor), bmisset(&N->IFlags, knifVMEnabled) == TRUE, B, J);
  __Date(F(kwsnfLastUpdatedDate), N->ATime, B, J);
  __Bool(F(kwsnfMigrationDisabled), bmisset(&N->Flags, knfNoVMMigrations) == TRUE, B, J);
  std::string Partition;
  KNodeAToString(MN, knaPartition, Partition, nullptr);
  __Str(F(kwsnfPartition), Partition.c_str(), B, J);
  __Str(F(kwsnfEffectiveNodeAccessPolicy),
        (N->EffNAPolicy != knacNONE) ? KDocTableName(KNAccessPolicy, N->EffNAPolicy) : nullptr, B, J);
  __IntOrNull(F(kwsnfProcessorSpeed), N->ProcSpeed, N->ProcSpeed < 1, B, J);
  __Bool(F(kwsnfProfilingEnabled), __Profiling(N), B, J);
  __IntOrNull(F(kwsnfRack), N->RackIndex, N->RackIndex < 0, B, J);
  __KNodeTransitionRMMessagesToBSON(N, &B, J);
  __IntOrNull(F(kwsnfSlot), N->SlotIndex, N->SlotIndex < 0, B, J);
  __Str(F(kwsnfType),
        (N->ResourceType != knrtNONE) ? KDocTableName(__KNodeResourceType, N->ResourceType) : nullptr, B,
        J);
  __KNodeTransitionMessagesToBSON(N, &B, J);
  __Metrics(N, B, J);
  // The record keeps "" for a node without a request id.
  __Str(F(kwsnfRequestId), N->RequestID.c_str(), B, J);
  if (N->TTL != 0) {
    // T lives only in this block; Json::Value copies the text, so J holds no pointer to it.
    char T[32];
    KDocDateText(static_cast<long>(N->TTL), T);
    B.append(F(kwsnfTimeToLive), T);
    J[F(kwsnfTimeToLive)] = T;
  } else {
    B.appendNull(F(kwsnfTimeToLive));
    J[F(kwsnfTimeToLive)] = Json::Value(Json::nullValue);
  }
  // The node record keeps no access list of its own: its rule array is empty.
  __KTransitionAclRulesToJson(nullptr, &B, J);
  __Variables(N, B, J);
  __KNodeTransitionStateToBSON(N, &B, J);
  __KNodeTransitionOSToBSON(N, &B, J);
  __KNodeTransitionResourcesToBSON(N, &B, J);
  __KNodeTransitionRMToBSON(N, &B, J);
  __KNodeTransitionJobsToBSON(N, &B, J);
  __KNodeTransitionRsvsToBSON(N, &B, J);
  __KNodeTransitionVCsToBSON(N, &B, J);
  __KNodeTransitionVMsToBSON(N, &B, J);
  __KNodeTransitionTriggersToBSON(N, &B, J);
  if (BPtr != nullptr) {
    // The object has to be closed before its bytes are copied. With a null BPtr the caller still
    // gets J filled and SUCCESS.
    B.done();
    // The size is passed explicitly because BSON contains zero bytes, at which a plain C string
    // copy would stop.
    BPtr->assign(Buf.Data(), Buf.Size());
  }
  return SUCCESS;
}

void KNodeTransitionDeleteBSON(ktransnode_t *T)
{
  if (T != nullptr) {
    // clear() alone keeps the string's capacity; shrink_to_fit asks for that memory back, though
    // the standard does not oblige the library to comply. T itself is not deleted and can be
    // filled again.
    T->BSON.clear();
    T->BSON.shrink_to_fit();
  }
}
