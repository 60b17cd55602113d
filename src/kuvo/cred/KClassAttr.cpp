// Class attributes: the setter and text of the class-specific keys, and the class-specific
// tokens of CLASSCFG lines.
#include "KClassAttr.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "KACL.h"
#include "KClass.h"
#include "KCredFields.h"
#include "KCredConst.h"
#include "KCredGen.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNPrio.h"
#include "KStat.h"
#include "KRMDir.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Sets, prints and parses the class-specific settings. KClassSetAttr handles one key and
// KClassProcessConfig a whole CLASSCFG value; both go through __CASetAttr and compare a
// fingerprint taken before and after, so KCredSettingsChanged is called only when a covered
// setting took a new value. Many settings live in job templates that are made on first use: one
// for defaults, one for forced values, and minimums and maximums per partition. KClassAToString
// reads them back from the global partition's templates, and the two show methods build their text
// from it.
#define KCLASS_MAX_VAL 65536 // bytes of one attribute value of a CLASSCFG token

namespace {

// The job templates a class owns.
enum __CATemplateEnum { __CAtDefault, __CAtMin, __CAtMax, __CAtForced };

// Text is passed as the pointer itself cast to void **, not as a pointer to a char pointer, so it
// is cast back and never dereferenced as void *.
const char *__CAText(void **Value) { return reinterpret_cast<const char *>(Value); }

// A count into *Out: decimal text, or an int (a long for kdfLong, a double for kdfDouble).
// false, logged, *Out unchanged, for text that is no number within Min to Max.
bool __CAInt(void **Value, KDataFormatEnum Format, const char *Key, long Min, long Max, long *Out)
{
  int64_t V = 0;
  if (Format == kdfString) {
    char EMsg[KMAX_LINE] = "";
    if (KUParseInt64(__CAText(Value), 10, Min, Max, &V, nullptr, EMsg) != kunOK) {
      KLOG(3, fSTRUCT, klWARNING, "class attribute %s not set: %s\n", Key, EMsg);
      return false;
    }
  } else if (Format == kdfLong) {
    V = *reinterpret_cast<const long *>(Value);
  } else if (Format == kdfDouble) {
    // NaN and infinity have no integer form, so they are refused before the cast. The cast drops
    // the fraction: 2.9 becomes 2.
    const double D = *reinterpret_cast<const double *>(Value);
    if (!std::isfinite(D) || D < (double)Min || D > (double)Max)
      return false;
    V = (int64_t)D;
  } else {
    // Every remaining format is read as an int, so a caller with a wider value has to pass kdfLong
    // or kdfDouble.
    V = *reinterpret_cast<const int *>(Value);
  }
  // Text was already checked by the parser; this test is for the long and int forms.
  if (V < Min || V > Max)
    return false;
  *Out = (long)V;
  return true;
}

// A floating-point value: text, or a double for other formats. false for text that is no
// finite number.
bool __CADouble(void **Value, KDataFormatEnum Format, double *Out)
{
  if (Format != kdfString) {
    *Out = *reinterpret_cast<const double *>(Value);
    return true;
  }
  char *End = nullptr;
  const double D = strtod(__CAText(Value), &End);
  // End still at the start means that no number was read. Text such as "1e999" overflows to
  // infinity and is refused too.
  if (End == __CAText(Value) || !std::isfinite(D))
    return false;
  *Out = D;
  return true;
}

// The partition index of P: 0 for none or a slot outside the template arrays.
int __CAPIndex(const kpar_t *P)
{
  return (P != nullptr && P->Index > 0 && P->Index <= KMAX_PAR) ? P->Index : 0;
}

// Returns the address of the template pointer, so that __CAGet can fill an empty slot. PIndex
// counts only for minimums and maximums and must lie in 0 to KMAX_PAR; __CAPIndex makes sure of
// that.
kjob_t **__CASlot(kclass_t *C, __CATemplateEnum T, int PIndex)
{
  switch (T) {
  case __CAtDefault: return &C->L.JobDefaults;
  case __CAtMin: return &C->L.JobMinimums[PIndex];
  case __CAtMax: return &C->L.JobMaximums[PIndex];
  default: return &C->L.JobSet;
  }
}

// The template T of C, made when missing, with its first requirement. false, traced, when it
// cannot be made.
bool __CAGet(kclass_t *C, __CATemplateEnum T, int PIndex, kjob_t **JP, kreq_t **RQP)
{
  kjob_t **Slot = __CASlot(C, T, PIndex);
  kreq_t *RQ = nullptr;
  if (KJobDirAllocBase(Slot, &RQ) == FAILURE || *Slot == nullptr || RQ == nullptr) {
    KLOG(3, fSTRUCT, klTRACE1, "cannot alloc job structure in %s\n", "KClassSetAttr");
    return false;
  }
  *JP = *Slot;
  // Callers that need only the job pass null for RQP, but a template without a first requirement
  // is refused for them as well.
  if (RQP != nullptr)
    *RQP = RQ;
  return true;
}

// The template T of C for the global partition, or null.
const kjob_t *__CAPeek(const kclass_t *C, __CATemplateEnum T)
{
  // The const_cast is needed only to share __CASlot; the slot is read and no template is made, so
  // printing a class does not change it.
  return *__CASlot(const_cast<kclass_t *>(C), T, 0);
}

const kreq_t *__CAPeekReq(const kclass_t *C, __CATemplateEnum T)
{
  const kjob_t *J = __CAPeek(C, T);
  return (J != nullptr) ? J->Req[0] : nullptr;
}

// Registers the feature names of Text (split at Delims) and adds them to BM.
void __CAFeaturesFromString(kbitmap_t *BM, const char *Text, const char *Delims)
{
  std::string Copy(Text);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Copy.data(), Delims, &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, Delims, &Save))
    KNodeFeatureGetIndex(Tok, kAdd, BM);
}

// The feature names of BM in index order joined by Delim.
std::string __CAFeaturesToString(const kbitmap_t *BM, const char *Delim)
{
  std::string Out;
  // Feature indexes start at 1, so slot 0 is not a feature.
  for (size_t I = 1; I < KFeatures.size(); I++) {
    if (bmisset(BM, static_cast<int>(I)) == FALSE || KFeatures[I].empty())
      continue;
    if (!Out.empty())
      Out += Delim;
    Out += KFeatures[I];
  }
  return Out;
}

// The name of slot Index of a names table, "" for 0 or a slot past its end.
const char *__CAName(const char *const *Table, int Index)
{
  if (Index <= 0)
    return "";
  // The table carries no length, only a null at its end. Walking up to Index finds that end first
  // when Index is too large, where direct indexing would read past it.
  for (int I = 1; Table[I] != nullptr; I++)
    if (I == Index)
      return Table[I];
  return "";
}

// Adds the names of Text to (or removes them from) the entries of Type in *L.
void __CACredList(kacl_t **L, KAttrEnum Type, const char *Text, KObjectSetModeEnum Mode)
{
  if (Mode != kSet && Mode != kAdd && Mode != kDecr)
    return;
  // Only entries of this Type are dropped. Required users, accounts and QoS share the minimum
  // job's list, so setting one of them must leave the other two in place.
  if (Mode == kSet)
    KACLRemove(L, Type, nullptr);
  std::string Copy(Text);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Copy.data(), "@,:+ \t\n", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, "@,:+ \t\n", &Save)) {
    // With kDecr the names are taken out one by one; with kSet and kAdd they are put in, and kSet
    // differs only by the removal above.
    if (Mode == kDecr)
      KACLRemove(L, Type, Tok);
    else
      KACLSet(L, Type, Tok, kcmpSEQ, knmNeutralAffinity, nullptr, TRUE);
  }
}

std::string __CACredListToString(const kacl_t *L, KAttrEnum Type)
{
  std::string Out;
  for (const kacl_t *E = L; E != nullptr; E = E->Next) {
    if (E->Type != Type || E->Name == nullptr)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += E->Name;
  }
  return Out;
}

// Frees the names of a node-set list and the list.
void __CAFreeSetList(char ***SetList)
{
  if (*SetList == nullptr)
    return;
  for (int I = 0; (*SetList)[I] != nullptr; I++)
    KUFree(&(*SetList)[I]);
  KUFree(reinterpret_cast<char **>(SetList));
}

// selection:type:value[:value...] into RQ; values split at ":" or ",". FAILURE, RQ as it
// was, for an unknown selection or type.
int __CANodeSetFromString(kreq_t *RQ, const char *Text)
{
  std::string Copy(Text);
  char *Save = nullptr;
  char *Sel = strtok_r(Copy.data(), ":", &Save);
  char *Type = (Sel != nullptr) ? strtok_r(nullptr, ":", &Save) : nullptr;
  if (Sel == nullptr || Type == nullptr)
    return FAILURE;
  // Index 0 stands for a word that is not in the table, and both words must be known before RQ is
  // touched.
  const int S = KUGetIndexCI(Sel, KNodeSetSelectionType, FALSE, 0);
  const int T = KUGetIndexCI(Type, KNodeSetAttrType, FALSE, 0);
  if (S <= 0 || T <= 0)
    return FAILURE;
  // One slot more than KMAX_NODESET leaves room for the null that ends the list; other methods
  // walk the list up to that null.
  char **List = static_cast<char **>(
      kucalloc(__FILE__, __LINE__, KMAX_NODESET + 1, static_cast<int>(sizeof(char *))));
  if (List == nullptr)
    return FAILURE;
  int N = 0;
  // The scan continues after the type, so "sel:type:a:b" and "sel:type:a,b" both give the values a
  // and b. Values beyond KMAX_NODESET are dropped.
  for (char *Tok = strtok_r(nullptr, ":,", &Save); Tok != nullptr && N < KMAX_NODESET;
       Tok = strtok_r(nullptr, ":,", &Save))
    KUStrDup(&List[N++], Tok);
  // The old list is freed only now, when nothing after it can fail, which is how RQ keeps its
  // former set on the FAILURE paths above.
  __CAFreeSetList(&RQ->SetList);
  RQ->SetList = List;
  RQ->SetSelection = static_cast<KNodeSetSelectionEnum>(S);
  RQ->SetType = static_cast<KNodeSetTypeEnum>(T);
  return SUCCESS;
}

// DEFAULT.GRES: name, name+count or name:count items, each registered and required of the
// default job; an item that cannot be registered holds the job and ends the list.
void __CADefaultGRes(kjob_t *J, kreq_t *RQ, const char *Text)
{
  std::string Copy(Text);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Copy.data(), ",", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, ",", &Save)) {
    std::string Name(Tok);
    long Count = 1;
    // "disk+3" and "disk:3" give the name "disk" and the count 3, and plain "disk" counts 1. A
    // count that does not parse or is below 1 also leaves 1.
    const size_t Sep = Name.find_first_of("+:");
    if (Sep != std::string::npos) {
      int64_t V = 0;
      if (KUParseInt64(Name.c_str() + Sep + 1, 10, 1, INT_MAX, &V, nullptr, nullptr) == kunOK)
        Count = (long)V;
      Name.resize(Sep);
    }
    const int G = KUGenericGetIndex(keGRes, Name.c_str(), kAdd);
    // Items before the failing one stay required. The message keeps the item as written, with its
    // count.
    if (G <= 0 || RQ->DRes.GenericRes.SetCount(G, static_cast<int>(Count)) == FAILURE) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "cannot locate required resource '%s'", Tok);
      bmset(&J->Hold, khBatch);
      J->HoldReason = khrNoResources;
      KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtHold, 0, 0, nullptr);
      return;
    }
    RQ->DRes.GResSpecified = TRUE;
  }
}

// The default requirement's generic resources as "name:count" items joined by ",".
std::string __CAGResToString(const kreq_t *RQ)
{
  std::string Out;
  // Both bounds are needed: the name table and this requirement's counts can differ in size.
  for (int I = 1; I < KGRes.Size && I < RQ->DRes.GenericRes.GetDataSize(); I++) {
    const int N = RQ->DRes.GenericRes.GetIndexCount(I);
    if (N <= 0 || KGRes.Name == nullptr || KGRes.Name[I] == nullptr)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += KGRes.Name[I];
    Out += ":" + std::to_string(N);
  }
  return Out;
}

// The RM names of Text into C's RMAList; a "!" inverts the set over the configured RMs.
void __CARMList(kclass_t *C, const char *Text)
{
  bmclear(&C->RMAList);
  std::string Copy(Text);
  char *Save = nullptr;
  // "!" is also a delimiter here, so "!rm1" yields the name "rm1"; the mark itself is looked for
  // afterwards in the uncut Text.
  for (char *Tok = strtok_r(Copy.data(), ", \t\n:!", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, ", \t\n:!", &Save)) {
    krm_t *R = nullptr;
    if (KRMDirAdd(Tok, &R) == SUCCESS && R != nullptr)
      bmset(&C->RMAList, R->Index);
  }
  // One "!" anywhere turns the whole set around, not just the name that follows it.
  if (strchr(Text, '!') == nullptr)
    return;
  // The configured count is used when it is in range, else the full table. With three managers and
  // "!rm1", where rm1 has index 0, bits 1 and 2 end up set.
  const int Size = (KSched.M[kxoRM] > 0 && KSched.M[kxoRM] <= KMAX_RM) ? KSched.M[kxoRM] : KMAX_RM;
  for (int I = 0; I < Size; I++) {
    if (bmisset(&C->RMAList, I) == TRUE)
      bmunset(&C->RMAList, I);
    else
      bmset(&C->RMAList, I);
  }
}

// PRETERMINATIONSIGNAL: "sig" (offset 150 s), "@offset" (signal 10) or "sig@offset".
void __CAPreTermSignal(kclass_t *C, const char *Text)
{
  const char *At = strchr(Text, '@');
  std::string Sig = (At != nullptr) ? std::string(Text, At - Text) : std::string(Text);
  // The starting value 10 survives when nothing stands before the "@".
  int64_t S = 10;
  // The signal must parse within 0 to 1024. Otherwise the method returns before either field is
  // written, so signal and offset stay a matching pair.
  if (!Sig.empty() &&
      KUParseInt64(Sig.c_str(), 10, 0, 1024, &S, nullptr, nullptr) != kunOK) {
    KLOG(3, fSTRUCT, klWARNING, "class %s: invalid pre-termination signal '%s'\n", C->Name,
         Text);
    return;
  }
  C->PreTerminationSignal = static_cast<int>(S);
  // "12" gives signal 12 with offset 150, while "12@T" gives signal 12 with whatever time T stands
  // for. A negative time is stored as 0, since the field is unsigned.
  const long Offset = (At != nullptr) ? KUTimeFromString(At + 1) : 150;
  C->PreTerminationSignalOffset = (Offset > 0) ? static_cast<unsigned long>(Offset) : 0;
}

// HOSTLIST: kept unless the class is the template class. The whole name is compared, so a
// class whose name is only the start of "DEFAULT" (such as "D") keeps its host list.
void __CAHostList(kclass_t *C, const char *Text)
{
  if (C->Name[0] == '\0' || strcmp(C->Name, "DEFAULT") == 0) {
    KLOG(5, fSTRUCT, klTRACE1, "hostlist not supported for class %s\n", C->Name);
    return;
  }
  KUStrDup(&C->HostExp, Text);
  // The resource-manager layer expands the expression into the class's nodes after its
  // cluster query.
  KLOG(5, fSTRUCT, klTRACE1,
       "nodes haven't been read in yet for class hostlist, will get after cluster query.\n");
}

// Frees a template's trigger list; the trigger records belong to the trigger table.
void __CAFreeTriggerList(karray_t **TP)
{
  if (*TP == nullptr)
    return;
  KUArrayListFree(*TP);
  delete *TP;
  *TP = nullptr;
}

// Loads Text as the trigger list *TList of the default job (the old list replaced).
void __CALoadTriggers(karray_t **TList, const char *Text, const char *OName)
{
  char EMsg[KMAX_LINE] = "";
  if (KTrigDirLoadString(TList, Text, true, false, kxoJob, OName, nullptr, EMsg) == FAILURE)
    KLOG(3, fSTRUCT, klWARNING, "class trigger not loaded: %s\n", EMsg);
}

int __CASetEpilog(kclass_t *C, const char *Text)
{
  kjob_t *J = nullptr;
  if (!__CAGet(C, __CAtDefault, 0, &J, nullptr))
    return SUCCESS;
  // The former list goes before the new one is loaded, so setting the key twice does not leave two
  // epilog triggers on the default job.
  __CAFreeTriggerList(&J->EpilogTList);
  // The class keeps the plain text for KClassAToString, while the trigger built from it hangs on
  // the default job.
  KUStrDup(&C->JobEpilog, Text);
  char Spec[KMAX_BUFFER];
  snprintf(Spec, sizeof(Spec), "atype=exec,etype=end,action='%s',flags=attacherror", Text);
  __CALoadTriggers(&J->EpilogTList, Spec, C->Name);
  return SUCCESS;
}

int __CASetProlog(kclass_t *C, const char *Text)
{
  kjob_t *J = nullptr;
  if (!__CAGet(C, __CAtDefault, 0, &J, nullptr))
    return SUCCESS;
  __CAFreeTriggerList(&J->PrologTList);
  KUStrDup(&C->JobProlog, Text);
  char Spec[KMAX_BUFFER];
  // The first of three linked triggers runs the prolog when the job is created and records the
  // outcome in the variables "finished" and "failure", which the other two wait for.
  snprintf(Spec, sizeof(Spec),
           "atype=exec,etype=create,action='%s',sets=finished.!failure,flags=attacherror,"
           "flags=multifire",
           Text);
  __CALoadTriggers(&J->PrologTList, Spec, C->Name);
  // Starts the job once "finished" is set, then unsets it. The name must match the one in the
  // first trigger, or the job would not be started.
  __CALoadTriggers(&J->PrologTList,
                 "atype=internal,etype=create,action=job:-:start,requires=finished,"
                 "sets=!failure,unsets=finished.!finished,flags=multifire",
                 C->Name);
  // The counterpart for a failed prolog: it requires "failure" and puts a hold on the job instead
  // of starting it.
  __CALoadTriggers(&J->PrologTList,
                 "atype=internal,etype=create,action=job:-:modify:hold,requires=failure,"
                 "unsets=failure.!failure,flags=multifire",
                 C->Name);
  return SUCCESS;
}

// The keys that write a task or node count, processor-seconds, tasks per node or GPUs of the
// minimum or maximum job.
int __CASetMinMax(kclass_t *C, int PIndex, KClassAttrEnum Attr, void **Value,
                KDataFormatEnum Format)
{
  // The key decides the template: these five go to the maximum job, and the other keys sent here
  // go to the minimum job.
  const bool Max = (Attr == kclaMaxNode || Attr == kclaMaxProc || Attr == kclaMaxPS ||
                    Attr == kclaMaxGPU || Attr == kclaMaxTPN);
  kjob_t *J = nullptr;
  kreq_t *RQ = nullptr;
  if (!__CAGet(C, Max ? __CAtMax : __CAtMin, PIndex, &J, &RQ))
    return SUCCESS;
  long N = 0;
  double D = 0;
  switch (Attr) {
  case kclaMaxNode:
  case kclaMinNode:
    if (!__CAInt(Value, Format, KClassAttr[Attr], 0, INT_MAX, &N))
      return FAILURE;
    // The count is written to the job and to its first requirement, and the two must agree.
    J->Request.NC = static_cast<int>(N);
    RQ->NodeCount = static_cast<int>(N);
    break;
  case kclaMaxProc:
  case kclaMinProc:
    if (!__CAInt(Value, Format, KClassAttr[Attr], 0, INT_MAX, &N))
      return FAILURE;
    J->Request.TC = static_cast<int>(N);
    bmset(&J->IFlags, kjifTasksSpecified);
    // One processor per task makes the task count equal the processor count: a value of 16 becomes
    // 16 tasks of 1 processor.
    RQ->DRes.Procs = 1;
    RQ->TaskCount = static_cast<int>(N);
    break;
  case kclaMaxPS:
  case kclaMinPS:
    if (!__CADouble(Value, Format, &D))
      return FAILURE;
    J->PSDedicated = D;
    break;
  case kclaMaxTPN:
  case kclaMinTPN:
    // Tasks per node are read as text whatever Format says, so a caller may not pass an int here.
    if (!__CAInt(Value, kdfString, KClassAttr[Attr], 0, INT_MAX, &N))
      return FAILURE;
    RQ->TasksPerNode = static_cast<int>(N);
    break;
  default: { // MAX.GPU, MIN.GPU
    if (!__CAInt(Value, Format, KClassAttr[Attr], 0, INT_MAX, &N))
      return FAILURE;
    // GPUs are kept as the generic resource "GPUS", which is registered on first use. Index 0 or
    // below means it could not be registered.
    const int G = KUGenericGetIndex(keGRes, "GPUS", kAdd);
    if (G <= 0)
      return FAILURE;
    RQ->DRes.GenericRes.SetCount(G, static_cast<int>(N));
    bmset(&J->IFlags, kjifPBSGPUSSpecified);
    break;
  }
  }
  // The maximum node and processor counts leave the template mark as it was; the other keys
  // handled here set it.
  if (Attr != kclaMaxNode && Attr != kclaMaxProc)
    bmset(&J->IFlags, kjifIsTemplate);
  return SUCCESS;
}

// The boolean switches of a class by key; null for other keys.
unsigned char *__CASwitch(kclass_t *C, KClassAttrEnum Attr)
{
  // Returning the field's address lets the setter treat these keys alike. A new switch needs a
  // line here and one in KClassAToString.
  switch (Attr) {
  case kclaCancelFailedJobs: return &C->CancelFailedJobs;
  case kclaDisableAM: return &C->DisableAM;
  case kclaIgnHostList: return &C->IgnHostList;
  case kclaIgnNodeSetMaxUsage: return &C->IgnNodeSetMaxUsage;
  default: return nullptr;
  }
}

// The credential list keys: template and entry type.
bool __CACredListKey(KClassAttrEnum Attr, __CATemplateEnum *T, KAttrEnum *Type)
{
  switch (Attr) {
  // Exclusions sit on the maximum job and requirements on the minimum job, the same list that
  // KClassCheckAccess reads.
  case kclaExclUserList: *T = __CAtMax; *Type = kaUser; return true;
  case kclaReqUserList: *T = __CAtMin; *Type = kaUser; return true;
  case kclaReqAccountList: *T = __CAtMin; *Type = kaAcct; return true;
  case kclaReqQOSList: *T = __CAtMin; *Type = kaQOS; return true;
  default: return false;
  }
}

} // namespace

// The class settings that jobs' flags and limits are worked out from (KCredGen.h).
static unsigned long long __CASettings(const kclass_t *C)
{
  // Covers F, L and DistPolicy. A change to another field, such as HostExp or OCNodeName, does not
  // alter the result and so does not lead to KCredSettingsChanged.
  return KCredSettingsPrint(&C->F, &C->L) ^ static_cast<unsigned long long>(C->DistPolicy);
}

// A key is tried as a boolean switch, then as a credential list, and only then in the large
// switch. Many keys read V as text without looking at Format, so their callers must pass text. P
// matters only to keys that use PIndex, since the default and forced templates have one slot each.
static int __CASetAttr(kclass_t *C, kpar_t *P, KClassAttrEnum Attr, void **Value,
                       KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  if (C == nullptr || Value == nullptr)
    return FAILURE;
  const int PIndex = __CAPIndex(P);
  const char *V = __CAText(Value);
  kjob_t *J = nullptr;
  kreq_t *RQ = nullptr;
  long N = 0;
  double D = 0;

  // Text goes through KUBoolFromString with FALSE as its fallback; any other format is read as an
  // int, where nonzero means on.
  if (unsigned char *B = __CASwitch(C, Attr)) {
    *B = (Format == kdfString) ? KUBoolFromString(V, FALSE) : (*reinterpret_cast<int *>(Value) != 0);
    return SUCCESS;
  }
  __CATemplateEnum T = __CAtDefault;
  KAttrEnum Type = kaNONE;
  if (__CACredListKey(Attr, &T, &Type)) {
    if (!__CAGet(C, T, PIndex, &J, nullptr))
      return SUCCESS;
    __CACredList(&J->RequiredCredList, Type, V, Mode);
    bmset(&J->IFlags, kjifIsTemplate);
    return SUCCESS;
  }

  switch (Attr) {
  case kclaAllocResFailPolicy: {
    std::string Word(V);
    // A "*" ends the policy word and restricts the policy to the master task: "word*" looks up
    // "word" and sets ARFOnMasterTaskOnly.
    const size_t Star = Word.find('*');
    if (Star != std::string::npos) {
      Word.resize(Star);
      C->ARFOnMasterTaskOnly = TRUE;
    }
    C->ARFPolicy = KUGetIndexCI(Word.c_str(), KARFPolicy, FALSE, 0);
    return SUCCESS;
  }
  case kclaOCNode: return KUStrDup(&C->OCNodeName, V);
  case kclaDefReqGAttr:
  case kclaDefReqExt:
    if (!__CAGet(C, __CAtDefault, 0, &J, nullptr))
      return SUCCESS;
    return KJobDirSetAttr(J, (Attr == kclaDefReqGAttr) ? kjaGAttr : kjaRMXString, Value, Format,
                          Mode);
  case kclaDefReqDisk:
  case kclaDefReqMem:
    if (!__CAGet(C, __CAtDefault, 0, &J, &RQ))
      return SUCCESS;
    N = KURSpecToL(V, kvmMega, kvmMega);
    // The fields are ints, so a larger size is refused instead of being cut when narrowed.
    if (N < 0 || N > INT_MAX)
      return FAILURE;
    (Attr == kclaDefReqDisk ? RQ->DRes.Disk : RQ->DRes.Mem) = static_cast<int>(N);
    return SUCCESS;
  case kclaDefReqFeature:
    // Default features are kept in the class itself, so unlike the other DEFAULT keys this one
    // needs no job template.
    __CAFeaturesFromString(&C->DefFBM, V, " \t,:[]");
    return SUCCESS;
  case kclaDefReqGRes:
    if (!__CAGet(C, __CAtDefault, 0, &J, &RQ))
      return SUCCESS;
    __CADefaultGRes(J, RQ, V);
    return SUCCESS;
  case kclaDefNode:
    // The number is checked before the template is requested, so a bad value does not create an
    // empty default job.
    if (!__CAInt(Value, kdfString, KClassAttr[Attr], 0, INT_MAX, &N))
      return FAILURE;
    if (!__CAGet(C, __CAtDefault, 0, &J, nullptr))
      return SUCCESS;
    // A default of 4 nodes also means 4 tasks, one for each node.
    J->Request.TC = static_cast<int>(N);
    J->Request.NC = static_cast<int>(N);
    return SUCCESS;
  case kclaDefReqNodeSet:
    if (!__CAGet(C, __CAtDefault, 0, &J, &RQ))
      return SUCCESS;
    return __CANodeSetFromString(RQ, V);
  case kclaDefReqOS:
  case kclaDefProc:
    // Unlike the cases that use __CAGet, these two keys report a template that cannot be made as a
    // FAILURE.
    if (KJobDirAllocBase(&C->L.JobDefaults, &RQ) == FAILURE || RQ == nullptr) {
      KLOG(3, fSTRUCT, klALERT, "cannot alloc job structure in %s\n", "KClassSetAttr");
      return FAILURE;
    }
    if (Attr == kclaDefReqOS) {
      // An operating system name that is not yet known is registered, so the class can name it
      // before any node reports it.
      RQ->Opsys = KUMAGetIndex(keOpsys, V, kAdd);
      return SUCCESS;
    }
    if (!__CAInt(Value, kdfString, KClassAttr[Attr], 0, INT_MAX, &N))
      return FAILURE;
    C->L.JobDefaults->Request.TC = static_cast<int>(N);
    RQ->DRes.Procs = 1;
    RQ->TaskCount = static_cast<int>(N);
    return SUCCESS;
  case kclaExclFeatures:
  case kclaReqFeatures:
    if (!__CAGet(C, (Attr == kclaExclFeatures) ? __CAtMax : __CAtMin, PIndex, &J, &RQ))
      return SUCCESS;
    __CAFeaturesFromString(&RQ->ReqFBM, V, ":,| \t\n");
    // A single "|" makes the list match on any feature: "a|b" is an OR, while "a,b" and "a:b" are
    // an AND. The mode holds for the whole list, so "a|b,c" is an OR of three.
    RQ->ReqFMode = (strchr(V, '|') != nullptr) ? kclOR : kclAND;
    bmset(&J->IFlags, kjifIsTemplate);
    return SUCCESS;
  case kclaExclFlags:
  case kclaReqFlags:
    if (!__CAGet(C, (Attr == kclaExclFlags) ? __CAtMax : __CAtMin, PIndex, &J, nullptr))
      return SUCCESS;
    // The flags are replaced as a whole, whatever Mode is.
    bmclear(&J->Flags);
    KCredJobFlagsFromString(&J->Flags, nullptr, ",:| \t\n[]", V);
    bmset(&J->IFlags, kjifIsTemplate);
    return SUCCESS;
  case kclaForceNAccessPolicy:
  case kclaNAccessPolicy:
    // The plain key goes to the default job and the forced one to the JobSet template, so the two
    // can hold different policies for one class.
    if (!__CAGet(C, (Attr == kclaNAccessPolicy) ? __CAtDefault : __CAtForced, 0, &J, &RQ))
      return SUCCESS;
    // A word that is not in the table gives index 0, which KClassAToString prints as nothing.
    RQ->NAccessPolicy =
        static_cast<KNodeAccessPolicyEnum>(KUGetIndexCI(V, KNAccessPolicy, FALSE, 0));
    return SUCCESS;
  case kclaHostList:
    __CAHostList(C, V);
    return SUCCESS;
  // The script is text only; a value in another format is passed over with SUCCESS, since it could
  // not be read as a string.
  case kclaJobEpilog:
    return (Format == kdfString) ? __CASetEpilog(C, V) : SUCCESS;
  case kclaJobProlog:
    return (Format == kdfString) ? __CASetProlog(C, V) : SUCCESS;
  case kclaJobTermSig: return KUStrDup(&C->TermSig, V);
  case kclaJobTrigger:
    if (!__CAGet(C, __CAtDefault, 0, &J, nullptr))
      return SUCCESS;
    {
      char EMsg[KMAX_LINE] = "";
      return KTrigDirLoadString(&J->Triggers, V, true, false, kxoClass, C->Name, nullptr, EMsg);
    }
  case kclaLogLevel:
    if (!__CAInt(Value, kdfString, KClassAttr[Attr], INT_MIN, INT_MAX, &N))
      return FAILURE;
    C->LogLevel = static_cast<int>(N);
    return SUCCESS;
  case kclaMaxProcPerNode:
    if (!__CAInt(Value, Format, KClassAttr[Attr], INT_MIN, INT_MAX, &N))
      return FAILURE;
    C->MaxProcPerNode = static_cast<int>(N);
    return SUCCESS;
  case kclaMaxCPUTime:
    // Formats other than text and long are passed over, because __CAInt would read an int or a
    // double for them.
    if (Format != kdfString && Format != kdfLong)
      return SUCCESS;
    if (!__CAInt(Value, Format, KClassAttr[Attr], 0, LONG_MAX, &N))
      return FAILURE;
    if (!__CAGet(C, __CAtMax, PIndex, &J, nullptr))
      return SUCCESS;
    J->CPULimit = N;
    return SUCCESS;
  case kclaMaxNode:
  case kclaMaxProc:
  case kclaMaxPS:
  case kclaMaxGPU:
  case kclaMaxTPN:
  case kclaMinNode:
  case kclaMinProc:
  case kclaMinPS:
  case kclaMinTPN:
  case kclaMinGPU:
    return __CASetMinMax(C, PIndex, Attr, Value, Format);
  case kclaOCDProcFactor:
    if (!__CADouble(Value, Format, &D))
      return FAILURE;
    C->OCDProcFactor = D;
    return SUCCESS;
  case kclaPartition: return KUStrDup(&C->Partition, V);
  case kclaPreTerminationSignal:
    __CAPreTermSignal(C, V);
    return SUCCESS;
  // Accepted without effect, so the key is not reported as a failure.
  case kclaRM: return SUCCESS;
  case kclaRMAList:
    __CARMList(C, V);
    return SUCCESS;
  case kclaSysPrio:
    if (!__CAInt(Value, kdfString, KClassAttr[Attr], LONG_MIN, LONG_MAX, &N))
      return FAILURE;
    if (!__CAGet(C, __CAtDefault, 0, &J, nullptr))
      return SUCCESS;
    J->SystemPrio = N;
    return SUCCESS;
  case kclaWCOverrun:
    // Text is a time and goes through the time parser; other formats carry plain seconds. A number
    // out of range leaves the old value and still returns SUCCESS.
    if (Format == kdfString)
      C->F.Overrun = KUTimeFromString(V);
    else if (__CAInt(Value, Format, KClassAttr[Attr], INT_MIN, INT_MAX, &N))
      C->F.Overrun = N;
    return SUCCESS;
  default:
    // COMMENT, NAME, OTHER and PRIORITYF are not set here.
    return FAILURE;
  }
}

// Drivers apply their queues' settings again every poll: the count moves only when a setting
// it covers took a new value.
int KClassSetAttr(kclass_t *C, kpar_t *P, KClassAttrEnum Attr, void **Value,
                  KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  // The fingerprint reads the class, so a null class goes straight to __CASetAttr, which returns
  // FAILURE.
  if (C == nullptr)
    return __CASetAttr(C, P, Attr, Value, Format, Mode);
  const unsigned long long Before = __CASettings(C);
  const int RC = __CASetAttr(C, P, Attr, Value, Format, Mode);
  // The comparison does not depend on RC, because a call that fails may already have made a
  // template.
  if (__CASettings(C) != Before)
    KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  return RC;
}

// An attribute that is not set gives an empty text and SUCCESS; FAILURE means a null argument, a
// key without a text form, or a priority function that could not be printed. The show methods rely
// on this to leave out unset keys. Minimums and maximums come from slot 0, so values set for a
// single partition do not appear.
int KClassAToString(const kclass_t *C, KClassAttrEnum Attr, std::string *String)
{
  if (String != nullptr)
    String->clear();
  if (C == nullptr || String == nullptr)
    return FAILURE;
  std::string &S = *String;
  char Buf[KMAX_LINE];
  // Each of these may be null, since templates exist only once a key has needed them, so the cases
  // test before use.
  const kjob_t *Def = __CAPeek(C, __CAtDefault);
  const kjob_t *Min = __CAPeek(C, __CAtMin);
  const kjob_t *Max = __CAPeek(C, __CAtMax);
  const kreq_t *DefRQ = __CAPeekReq(C, __CAtDefault);
  const kreq_t *MinRQ = __CAPeekReq(C, __CAtMin);
  const kreq_t *MaxRQ = __CAPeekReq(C, __CAtMax);
  const kreq_t *SetRQ = __CAPeekReq(C, __CAtForced);
  // Only a switch that is on gets a text. Off stays empty and is therefore left out of the
  // configuration output.
  auto Flag = [&S](unsigned char B) {
    if (B != 0)
      S = "TRUE";
  };
  // V is printed from Least upwards; the callers pass 1, so 0 reads as not set.
  auto Count = [&S](long V, long Least) {
    if (V >= Least)
      S = std::to_string(V);
  };

  switch (Attr) {
  case kclaAllocResFailPolicy: S = __CAName(KARFPolicy, C->ARFPolicy); break;
  case kclaComment:
    if (C->MB != nullptr && C->MB->Data != nullptr)
      S = C->MB->Data;
    break;
  case kclaOCNode:
    if (C->OCNodeName != nullptr)
      S = C->OCNodeName;
    break;
  case kclaCancelFailedJobs: Flag(C->CancelFailedJobs); break;
  case kclaDefReqGAttr:
    for (int I = 1; Def != nullptr && I < KMAX_ATTR; I++) {
      // A bit without a name in the attribute table is skipped, so the list holds no empty items.
      if (bmisset(&Def->AttrBM, I) == FALSE || KAList[keJFeature][I][0] == '\0')
        continue;
      if (!S.empty())
        S += ",";
      S += KAList[keJFeature][I];
    }
    break;
  case kclaDefReqFeature: S = __CAFeaturesToString(&C->DefFBM, ","); break;
  case kclaDefReqGRes:
    if (DefRQ != nullptr)
      S = __CAGResToString(DefRQ);
    break;
  case kclaDefReqNodeSet:
    if (DefRQ == nullptr || DefRQ->SetSelection == krssNONE)
      break;
    // Builds the form that __CANodeSetFromString reads: the selection, the type, then the values,
    // as in "sel:type:a:b". A set without values ends in "[NONE]".
    S = std::string(__CAName(KNodeSetSelectionType, DefRQ->SetSelection)) + ":" +
        __CAName(KNodeSetAttrType, DefRQ->SetType) + ":";
    if (DefRQ->SetList == nullptr || DefRQ->SetList[0] == nullptr) {
      S += "[NONE]";
      break;
    }
    for (int I = 0; DefRQ->SetList[I] != nullptr; I++)
      S += std::string((I > 0) ? ":" : "") + DefRQ->SetList[I];
    break;
  case kclaDefReqOS:
    if (DefRQ != nullptr && DefRQ->Opsys > 0 && DefRQ->Opsys < KMAX_ATTR)
      S = KAList[keOpsys][DefRQ->Opsys];
    break;
  case kclaDefProc:
    if (Def != nullptr)
      Count(Def->Request.TC, 1);
    break;
  case kclaDisableAM: Flag(C->DisableAM); break;
  case kclaExclFeatures:
  case kclaReqFeatures: {
    const kreq_t *RQ = (Attr == kclaExclFeatures) ? MaxRQ : MinRQ;
    // The separator carries the mode: the setter takes "|" as OR and "," as AND, so the printed
    // list reads back with the same meaning.
    if (RQ != nullptr)
      S = __CAFeaturesToString(&RQ->ReqFBM, (RQ->ReqFMode == kclOR) ? "|" : ",");
    break;
  }
  case kclaExclFlags:
  case kclaReqFlags: {
    const kjob_t *J = (Attr == kclaExclFlags) ? Max : Min;
    if (J != nullptr)
      S = KCredJobFlagsToString(&J->Flags, nullptr);
    break;
  }
  case kclaExclUserList:
    if (Max != nullptr)
      S = __CACredListToString(Max->RequiredCredList, kaUser);
    break;
  case kclaReqUserList:
  case kclaReqAccountList:
    if (Min != nullptr)
      S = __CACredListToString(Min->RequiredCredList,
                             (Attr == kclaReqUserList) ? kaUser : kaAcct);
    break;
  case kclaForceNAccessPolicy:
  case kclaNAccessPolicy: {
    const kreq_t *RQ = (Attr == kclaNAccessPolicy) ? DefRQ : SetRQ;
    if (RQ != nullptr)
      S = __CAName(KNAccessPolicy, RQ->NAccessPolicy);
    break;
  }
  case kclaHostList:
    if (C->HostExp != nullptr)
      S = C->HostExp;
    break;
  case kclaIgnHostList: Flag(C->IgnHostList); break;
  case kclaIgnNodeSetMaxUsage: Flag(C->IgnNodeSetMaxUsage); break;
  case kclaJobEpilog:
    if (C->JobEpilog != nullptr)
      S = C->JobEpilog;
    break;
  case kclaJobProlog:
    if (C->JobProlog != nullptr)
      S = C->JobProlog;
    break;
  case kclaLogLevel:
    if (C->LogLevel != 0)
      S = std::to_string(C->LogLevel);
    break;
  case kclaMaxCPUTime:
    if (Max != nullptr)
      Count(Max->CPULimit, 1);
    break;
  case kclaMaxProc:
    // Tests for nonzero instead of at least 1, so a negative count would be printed here but not
    // for the minimum.
    if (Max != nullptr && Max->Request.TC != 0)
      S = std::to_string(Max->Request.TC);
    break;
  case kclaMinProc:
    if (Min != nullptr)
      Count(Min->Request.TC, 1);
    break;
  case kclaMinNode:
    if (Min != nullptr)
      Count(Min->Request.NC, 1);
    break;
  case kclaMaxPS:
  case kclaMinPS: {
    const kjob_t *J = (Attr == kclaMaxPS) ? Max : Min;
    if (J != nullptr && J->PSDedicated > 0) {
      // "%f" writes six decimals, so 3600 appears as "3600.000000".
      snprintf(Buf, sizeof(Buf), "%f", J->PSDedicated);
      S = Buf;
    }
    break;
  }
  case kclaMaxTPN:
  case kclaMinTPN: {
    const kreq_t *RQ = (Attr == kclaMaxTPN) ? MaxRQ : MinRQ;
    if (RQ != nullptr)
      Count(RQ->TasksPerNode, 1);
    break;
  }
  case kclaNAPrioF:
    if (C->P != nullptr && KPrioFToString(C->P, &S) == FAILURE)
      return FAILURE;
    break;
  case kclaOCDProcFactor:
    if (C->OCDProcFactor > 0) {
      snprintf(Buf, sizeof(Buf), "%0.2f", C->OCDProcFactor);
      S = Buf;
    }
    break;
  case kclaRM:
    if (C->RM != nullptr)
      S = C->RM->Name;
    break;
  case kclaRMAList:
    // Stops at 32 or at the table's end, whichever comes first.
    for (int I = 0; I < KMAX_RM && I < 32; I++) {
      if (bmisset(&C->RMAList, I) == FALSE || KRM[I].Name[0] == '\0')
        continue;
      if (!S.empty())
        S += ",";
      S += KRM[I].Name;
    }
    break;
  case kclaSysPrio:
    if (Def != nullptr)
      Count(Def->SystemPrio, 1);
    break;
  case kclaWCOverrun:
    if (C->F.Overrun != 0) {
      KULToTString(C->F.Overrun, Buf);
      S = Buf;
      // The time text may be padded on the left. Blanks are cut up to the first other character,
      // and a text of blanks alone becomes empty.
      const size_t First = S.find_first_not_of(' ');
      S.erase(0, (First == std::string::npos) ? S.size() : First);
    }
    break;
  default:
    // DEFAULT.EXT, DEFAULT.DISK, DEFAULT.MEM, DEFAULT.NODE, JOBTERMSIG, JOBTRIGGER,
    // MAXPROCPERNODE, MAX.NODE, MAX.GPU, MIN.GPU, NAME, OTHER, PARTITION,
    // PRETERMINATIONSIGNAL, REQUIREDQOSLIST: no text form.
    return FAILURE;
  }
  return SUCCESS;
}

static int __CAProcessConfig(kclass_t *C, const char *Value, kbool_t IsPar);

// As KClassSetAttr: the count moves only when the line changed a setting it covers.
int KClassProcessConfig(kclass_t *C, const char *Value, kbool_t IsPar)
{
  if (C == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  // One fingerprint pair covers the whole line. The loop calls __CASetAttr directly instead of
  // KClassSetAttr, so a line with five changed keys leads to one KCredSettingsChanged call, not
  // five.
  const unsigned long long Before = __CASettings(C);
  const int RC = __CAProcessConfig(C, Value, IsPar);
  if (__CASettings(C) != Before)
    KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  return RC;
}

static int __CAProcessConfig(kclass_t *C, const char *Value, kbool_t IsPar)
{
  // No class-specific key may be set per partition.
  const bool SkipAll = (IsPar == TRUE);
  bool Applied = false;
  // Stays true only when an unknown key was met and nothing was applied. "bad" alone fails; "bad
  // K=1" and "K=1 bad", where K is a key that gets applied, both succeed, because applying clears
  // the mark and a later unknown key no longer sets it.
  bool FailedLast = false;
  std::string Copy(Value);
  // The value buffer is allocated once, outside the loop and off the stack, and reused for each
  // token.
  std::vector<char> Val(KCLASS_MAX_VAL);
  char *Save = nullptr;
  for (char *Tok = KUStrTokE(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Save)) {
    int A = -1;
    int Op = 0;
    if (KUGetPair(Tok, KClassAttr, &A, nullptr, TRUE, &Op, Val.data(), KCLASS_MAX_VAL) ==
            FAILURE ||
        A <= kclaNONE || A >= kclaLAST) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "unknown attribute '%.128s' specified", Tok);
      kmb_t *M = nullptr;
      // The message stays with the class, where the COMMENT text is read from, as well as going to
      // the event log.
      if (KMBAdd(&C->MB, Msg, nullptr, kmbtOther, 0, -1, &M) == SUCCESS && M != nullptr)
        M->Priority = -1;
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, "class", C->Name);
      if (!Applied)
        FailedLast = true;
      continue;
    }
    // Placed after the key check, so a line for a partition still reports unknown keys even though
    // it sets nothing.
    if (SkipAll)
      continue;
    // The sign of Op picks the mode: above 0 adds, below 0 removes, and 0 replaces.
    const KObjectSetModeEnum Mode = (Op > 0) ? kAdd : (Op < 0) ? kDecr : kSet;
    const KClassAttrEnum Attr = static_cast<KClassAttrEnum>(A);
    char *V = Val.data();
    switch (Attr) {
    case kclaComment:
    case kclaName:
    case kclaOther:
    case kclaRM:
      // These keys are recognised but not applied, and they leave both result marks alone: a line
      // with nothing else returns SUCCESS.
      continue;
    case kclaNAPrioF:
      // The former priority function is freed first, so the new text replaces it and does not add
      // to it.
      KNPrioFree(&C->P);
      if (KProcessNAPrioF(&C->P, V) == SUCCESS) {
        Applied = true;
        FailedLast = false;
      }
      continue;
    case kclaForceNAccessPolicy:
    case kclaNAccessPolicy:
      // This word is a switch of the class, not a policy for a job template, so it is caught
      // before the setter would look it up. It has the same effect under both keys.
      if (strcasecmp(V, "SERIALJOBSHARED") == 0) {
        C->NAIsSharedOnSerialJob = TRUE;
        Applied = true;
        FailedLast = false;
        continue;
      }
      break;
    default:
      break;
    }
    // A null partition selects slot 0, so values from a configuration line land in the templates
    // that KClassAToString reads. The buffer is cast the way __CAText expects it.
    __CASetAttr(C, nullptr, Attr, reinterpret_cast<void **>(V), kdfString, Mode);
    Applied = true;
    FailedLast = false;
  }
  return FailedLast ? FAILURE : SUCCESS;
}

// Appends to String without clearing it, so a caller can add these keys to a line it has begun.
// Each item starts with a blank.
int KClassConfigLShow(const kclass_t *C, std::string *String)
{
  if (C == nullptr || String == nullptr)
    return FAILURE;
  static const KClassAttrEnum Keys[] = {kclaOCNode,        kclaDefReqDisk,   kclaDefReqFeature,
                                        kclaDefReqMem,     kclaDefReqNodeSet, kclaExclFeatures,
                                        kclaExclFlags,     kclaReqFeatures,  kclaReqFlags};
  for (KClassAttrEnum A : Keys) {
    std::string V;
    if (KClassAToString(C, A, &V) == SUCCESS && !V.empty())
      *String += std::string(" ") + KClassAttr[A] + "=" + V;
  }
  return SUCCESS;
}

// A null C shows all named classes, one line each. A class that is not in the table matches
// nothing and gives an empty text with SUCCESS.
int KClassConfigShow(const kclass_t *C, std::string *String)
{
  if (String == nullptr)
    return FAILURE;
  String->clear();
  for (int I = 1; I < KMAX_CLASS && KClass[I].Name[0] != '\0'; I++) {
    const kclass_t *K = &KClass[I];
    if (C != nullptr && K != C)
      continue;
    *String += std::string("CLASSCFG[") + K->Name + "] ";
    // Runs over the whole key range, so a key that gains a text form in KClassAToString shows up
    // here without a change.
    for (int A = kclaNONE + 1; A < kclaLAST; A++) {
      std::string V;
      if (KClassAToString(K, static_cast<KClassAttrEnum>(A), &V) == SUCCESS && !V.empty())
        *String += std::string(" ") + KClassAttr[A] + "=" + V;
    }
    *String += "\n";
  }
  return SUCCESS;
}
