// The virtual-machine document: BSON only, under the names of KWSVMField.
#include "KDoc.h"
#include "KDocValue.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KDocBson.h"
#include "KGMetric.h"
#include "KTList.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KWikiNode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// VM member names: KWSConst (resource-manager library).

#define KDOC_VM_METRIC_UNSET 999999999.0 // IntervalLoad of a metric without a value
// An exclusive bound: __VAttributes reads KComp for comparisons 1 to 13, while 0, 14 and above
// give a null comparator.
#define KDOC_VM_COMP_LAST 14             // comparisons with a name in KComp

using BB = KBsonObj;
using BA = KBsonArr;

// No range check is made, so callers must pass an enumerator that has an entry in KWSVMField.
static const char *V(KWSVMFieldEnum I) { return KWSVMField[I]; }


// Gives null for an index of 0 or less, for KMAX_ATTR or more and for a slot with an empty name.
// The range is tested before the table is read, so a bad index does not reach KAList.
static const char *__VOSName(int Index)
{
  if (Index < 1 || Index >= KMAX_ATTR || KAList[keOpsys][Index][0] == '\0')
    return nullptr;
  return KAList[keOpsys][Index];
}

static void __VStr(const char *Name, const char *S, BB &B) { KBSONAppendStrOrNull(Name, S, &B); }

static void __VDate(const char *Name, unsigned long T, BB &B) { KBSONAppendDateOrNull(Name, T, &B); }

// Appends an object with a name member to the open array. A null name is written as an empty
// string, so the element keeps its place. The nested builder is closed before the array is used
// again, an order kept for nested builders throughout this code.
static void __VProxy(const char *S, BA &A)
{
  BB E(A.subobjStart());
  E.append(KProxyField[kpxfName], (S != nullptr) ? S : "");
  E.done();
}

// -- sections

static void __KVMTransitionRMToBSON(const kvm_t *VM, BB *B)
{
  BA A(B->subarrayStart(V(kwsvmfResourceManagers)));
  auto Element = [&A](const krm_t *R, bool Master) {
    BB E(A.subobjStart());
    E.append(KWSRMField[1], R->Name);
    E.appendBool(KWSRMField[0], Master);
    // A manager never contacted has no reported state: the member is left out.
    const char *State = (R->State != 0) ? KDocTableName(KRMState, R->State) : nullptr;
    if (State != nullptr)
      E.append(KWSRMField[2], State);
    E.done();
  };
  // The master goes first and the list loop then skips it by pointer. With RM = a and RMList = b,
  // a, c the array holds a, b, c, and a is the one marked as master.
  if (VM->RM != nullptr)
    Element(VM->RM, true);
  // The list ends at its first null slot or at KMAX_NODE_RM, so a full list needs no terminator.
  for (int I = 0; I < KMAX_NODE_RM && VM->RMList[I] != nullptr; I++)
    if (VM->RMList[I] != VM->RM)
      Element(VM->RMList[I], false);
  A.done();
}

static void __KVMTransitionOSToBSON(const kvm_t *VM, BB *B)
{
  BB S(B->subobjStart(V(kwsvmfOperatingSystem)));
  __VStr(V(kwsvmfOSImage), __VOSName(VM->ActiveOS), S);
  __VStr(V(kwsvmfOSImageExpected), __VOSName(VM->NextOS), S);
  __VDate(V(kwsvmfOSImageLastUpdatedDate), VM->LastOSModRequestTime, S);
  BA A(S.subarrayStart(V(kwsvmfOSImagesAvailable)));
  // The list carries no count and must end with an entry whose index is 0 or less. An index of
  // KMAX_ATTR or more is written as an empty string, not dropped.
  for (const knodea_s *E = VM->OSList; E != nullptr && E->AIndex > 0; E++)
    A.append((E->AIndex < KMAX_ATTR) ? KAList[keOpsys][E->AIndex] : "");
  A.done();
  S.done();
}

static void __KVMTransitionStateToBSON(const kvm_t *VM, BB *B)
{
  // The literal indexes below depend on the order of KWSStateField. A shifted table would put
  // values under the wrong names without a compile error.
  BB S(B->subobjStart(V(kwsvmfStates)));
  __VStr(KWSStateField[0], (VM->PowerState != kpowNONE) ? KDocTableName(KPowerState, VM->PowerState) : nullptr,
         S);
  // The selected power state is shown while it differs from the present one. Selected on with a
  // present state of off gives the name for on; once both are on, null is passed.
  __VStr(KWSStateField[1],
         (VM->PowerSelectState != kpowNONE && VM->PowerSelectState != VM->PowerState)
             ? KDocTableName(KPowerState, VM->PowerSelectState)
             : nullptr,
         S);
  __VDate(KWSStateField[2], VM->PowerMTime, S);
  __VStr(KWSStateField[3], (VM->State != knsNONE) ? KDocTableName(KNodeState, VM->State) : nullptr, S);
  __VDate(KWSStateField[5], VM->StateMTime, S);
  __VStr(KWSStateField[6], VM->SubState.c_str(), S);
  __VStr(KWSStateField[7], VM->LastSubState.c_str(), S);
  __VDate(KWSStateField[8], VM->LastSubStateMTime, S);
  S.done();
}

static void __KVMTransitionResourcesToBSON(const kvm_t *VM, BB *B)
{
  BB S(B->subobjStart(V(kwsvmfResources)));
  // The counts arrive in the order configured, dedicated, available. They are all plain ints, so
  // swapped arguments would still compile.
  auto Resource = [&S](const char *Name, int C, int D, int A) {
    BB R(S.subobjStart(Name));
    R.append(KResourceField[kresfConfigured], C);
    R.append(KResourceField[kresfDedicated], D);
    R.append(KResourceField[kresfAvailable], A);
    R.done();
  };
  Resource(KResourceTypeField[krestfProcessors], VM->CRes.Procs, VM->DRes.Procs, VM->ARes.Procs);
  Resource(KResourceTypeField[krestfMemory], VM->CRes.Mem, VM->DRes.Mem, VM->ARes.Mem);
  Resource(KResourceTypeField[krestfDisk], VM->CRes.Disk, VM->DRes.Disk, VM->ARes.Disk);
  Resource(KResourceTypeField[krestfSwap], VM->CRes.Swap, VM->DRes.Swap, VM->ARes.Swap);
  S.done();
}

static void __KVMTransitionTriggersToBSON(const kvm_t *VM, BB *B)
{
  BA A(B->subarrayStart(V(kwsvmfTriggers)));
  // A VM without a trigger list fails the loop condition at once and gets an empty array.
  for (int I = 0; VM->T != nullptr && I < VM->T->NumItems; I++) {
    const ktrig_t *T = static_cast<const ktrig_t *>(KUArrayListGetPtr(VM->T, I));
    if (T != nullptr && KTrigIsReal(T) == TRUE)
      __VProxy(T->TName, A);
  }
  A.done();
}

static void __KVMTransitionVCsToBSON(const kvm_t *VM, BB *B)
{
  BA A(B->subarrayStart(V(kwsvmfVirtualContainers)));
  for (const kln_t *L = VM->ParentVCs; L != nullptr; L = L->Next) {
    const kvc_t *C = static_cast<const kvc_t *>(L->Ptr);
    if (C != nullptr)
      __VProxy(C->Name, A);
  }
  A.done();
}

// -- members of the top level that need more than one value

static void __VAttributes(const kvm_t *VM, BB &B)
{
  BB S(B.subobjStart(V(kwsvmfAttributes)));
  const kjob_t *J = VM->TrackingJ;
  // Attributes come from the first requirement of the tracking job. Without a job or a requirement
  // the member is still written, as an empty object.
  const kreq_t *Q = (J != nullptr) ? J->Req[0] : nullptr;
  if (Q != nullptr) {
    // Entries grouped by name, names in byte order, entries of a name in requirement order.
    std::map<std::string, std::vector<const RequestedAttribute_t *>> ByName;
    // The map holds pointers into Q->ReqAttr, so that container must not change until the loops
    // below have ended.
    for (const RequestedAttribute_t &A : Q->ReqAttr)
      ByName[A.Name].push_back(&A);
    for (const auto &E : ByName) {
      // A name is written once with an array beneath it. Two entries of the same name would
      // otherwise give the object two members with one key.
      BA Arr(S.subarrayStart(E.first));
      for (const RequestedAttribute_t *A : E.second) {
        BB O(Arr.subobjStart());
        KBSONAppendStrOrNull(KWSAttributeField[kwsafRestriction], KDocTableName(KAttrAffinityType, A->Affinity),
                             &O);
        const char *Cmp = (A->Comparison >= 1 && A->Comparison < KDOC_VM_COMP_LAST)
                              ? KComp[A->Comparison]
                              : nullptr;
        __VStr(KWSAttributeField[kwsafComparator], Cmp, O);
        KBSONAppendStrOrNull(KWSAttributeField[kwsafValue], A->Value, &O);
        // An empty value skips the lookup and gets a null display value, as does a value without a
        // display name.
        auto D = A->Value.empty() ? KVarAttrDisplayNames.end() : KVarAttrDisplayNames.find(A->Value);
        if (D != KVarAttrDisplayNames.end())
          O.append(KWSAttributeField[kwsafDisplayValue], D->second);
        else
          O.appendNull(KWSAttributeField[kwsafDisplayValue]);
        O.done();
      }
      Arr.done();
    }
  }
  S.done();
}

static void __VMetrics(const kvm_t *VM, BB &B)
{
  BB S(B.subobjStart(V(kwsvmfMetrics)));
  if (VM->GMetric != nullptr) {
    // Index 0 is passed over, and the loop stays below both the configured limit and the size of
    // the table.
    for (int G = 1; G < KSched.M[kxoxGMetric] && G < KGMetric.Size; G++) {
      const char *Name = (KGMetric.Name != nullptr) ? KGMetric.Name[G] : nullptr;
      // Names are taken to fill the table without gaps: the first unnamed slot ends the loop,
      // whereas a metric without a value is merely skipped.
      if (Name == nullptr || Name[0] == '\0')
        break;
      const kgmetric_t *M = KGMetricSlot(VM->GMetric, G);
      if (M == nullptr || M->IntervalLoad == KDOC_VM_METRIC_UNSET)
        continue;
      S.append(Name, M->IntervalLoad);
    }
  }
  // Written outside the test above, so a VM without generic metrics still reports its load.
  S.append(KWSMetricTypeField[0], VM->CPULoad);
  S.done();
}

// -- entry points

bool KVMTransitionToBSON(const kvm_t *VM, std::string *BPtr)
{
  // On refusal *BPtr is left as it was.
  if (VM == nullptr || VM->VMID[0] == '\0' || BPtr == nullptr)
    return false;
  // The builder writes into Buf, so Buf is declared first and outlives it.
  KBsonBuf Buf;
  BB B(Buf);
  B.append(V(kwsvmfName), VM->VMID);
  __VAttributes(VM, B);
  __VStr(V(kwsvmfDescription), VM->Description.c_str(), B);
  if (VM->N != nullptr) {
    BB H(B.subobjStart(V(kwsvmfHost)));
    H.append(KProxyField[kpxfName], VM->N->Name);
    H.done();
  } else {
    B.appendNull(V(kwsvmfHost));
  }
  {
    BA A(B.subarrayStart(V(kwsvmfHostnames)));
    // The first alias without a name ends the list, and entries after it are not written.
    for (const kln_t *L = VM->Aliases; L != nullptr && L->Name != nullptr; L = L->Next)
      A.append(L->Name);
    A.done();
  }
  __VStr(V(kwsvmfIpAddress), VM->NetAddr.c_str(), B);
  // The sense is inverted: a clear kvmfCanMigrate bit gives true.
  B.appendBool(V(kwsvmfMigrationDisabled), bmisset(&VM->Flags, kvmfCanMigrate) == FALSE);
  __VDate(V(kwsvmfLastUpdatedDate), VM->UpdateTime, B);
  __VDate(V(kwsvmfStartDate), VM->StartTime, B);
  __VStr(V(kwsvmfTrackingJob), (VM->TrackingJ != nullptr) ? VM->TrackingJ->Name : nullptr, B);
  __VMetrics(VM, B);
  {
    BB S(B.subobjStart(V(kwsvmfVariables)));
    for (const auto &E : VM->Variables)
      S.append(E.first, E.second); // the table keeps "" for a variable without a value
    S.done();
  }
  __KVMTransitionRMToBSON(VM, &B);
  __KVMTransitionOSToBSON(VM, &B);
  __KVMTransitionStateToBSON(VM, &B);
  __KVMTransitionResourcesToBSON(VM, &B);
  __KVMTransitionTriggersToBSON(VM, &B);
  __KVMTransitionVCsToBSON(VM, &B);
  B.done();
  // The copy comes after done(), when the document is complete. It passes the size because BSON
  // can contain zero bytes, at which a plain C-string copy would stop.
  BPtr->assign(Buf.Data(), Buf.Size());
  return true;
}

void KVMTransitionDeleteBSON(ktransvm_t *T)
{
  if (T != nullptr) {
    // clear() alone may keep the allocation; shrink_to_fit() asks the string to give it back. The
    // record itself is not deleted here.
    T->BSON.clear();
    T->BSON.shrink_to_fit();
  }
}
