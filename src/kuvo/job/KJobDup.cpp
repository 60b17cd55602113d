// Copying jobs (include/KJobDup.h).
#include "KJobDup.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "KJobBlock.h"
#include "KJobCL.h"
#include "KJobDepend.h"
#include "KJobLife.h"
#include "KJobState.h"
#include "KJobWorkflow.h"
#include "KNL.h"
#include "KNPrio.h"
#include "KReq.h"
#include "KSysJobRecord.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// What the copy rules depend on, taken on entry.
struct __kjdctx_t {
  bool A;          // Dst was prepared as an array sub-job (its own Flags hold kjfArrayJob)
  bool DstWasTemp; // Dst was a temporary record
  // True only when the caller passed TRUE; otherwise Dst's triggers are left as they are.
  bool DoTriggers;
};

// When a row applies. B is read when the row runs: Dst's Flags after the flags rows, that
// is after the array-master conversion.
enum __KJDWhenEnum { __kjdAlways, __kjdUnlessA, __kjdUnlessB };

// A plain function pointer, so a row may hold a named function or a lambda without captures.
// Whatever a row needs beyond the two jobs has to come in through the context.
typedef void (*__kjdcopyfn_t)(kjob_t *D, const kjob_t *S, const __kjdctx_t &C);

// KJobDuplicate walks these rows in order, tests When and then calls Copy. Field plays no part in
// the copying.
struct __kjdrow_t {
  const char *Field; // what the row copies (for readers and debuggers)
  __KJDWhenEnum When;
  __kjdcopyfn_t Copy;
};

void __KJDStr(char **D, const char *S)
{
  // The old text is freed before the new one is duplicated, so S must not point into *D.
  // KJobDuplicate rules that out for whole jobs by refusing Dst == Src.
  KUFree(D);
  if (S != nullptr)
    KUStrDup(D, S);
}

// A field of the job D as the row copies it: a plain text, or one of D's kjtext_t texts.
void __KJDText(kjob_t *, char *&F, const char *S)
{
  __KJDStr(&F, S);
}
// The compiler picks the overload from the field's type, which lets one row macro serve both kinds
// of text.
void __KJDText(kjob_t *D, kjtext_t &F, const char *S)
{
  KJobSetText(D, F, S);
}

// -- the rows that are more than one assignment

void __KJDRsvAList(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  // A source without a list leaves Dst's list untouched. A list that exists but is empty is
  // different: it clears Dst's entries.
  if (S->RsvAList == nullptr)
    return;
  if (D->RsvAList == nullptr) {
    D->RsvAList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_JOBRSVALIST, static_cast<int>(sizeof(char *))));
    if (D->RsvAList == nullptr)
      return;
  }
  // The copy stops at a null or empty entry and fills at most KMAX_JOBRSVALIST - 1 slots, keeping
  // the last for the end mark. With two source entries and four in Dst, slots 0 and 1 are replaced
  // and 2 and 3 freed.
  int I = 0;
  for (; I < KMAX_JOBRSVALIST - 1 && S->RsvAList[I] != nullptr && S->RsvAList[I][0] != '\0';
       I++)
    __KJDStr(&D->RsvAList[I], S->RsvAList[I]);
  // The copy ends where the source's list ends: older entries of Dst past it go.
  for (int J = I; J < KMAX_JOBRSVALIST && D->RsvAList[J] != nullptr; J++)
    KUFree(&D->RsvAList[J]);
}

void __KJDTriggers(kjob_t *D, const kjob_t *S, const __kjdctx_t &C)
{
  if (C.DoTriggers)
    KJobCopyTrigs(S, D, TRUE, TRUE, TRUE);
}

void __KJDReqs(kjob_t *D, const kjob_t *S, const __kjdctx_t &C)
{
  // Dst's old requirements are destroyed first, because the copies are placed in the same slots
  // from 0 upwards.
  for (int I = 0; I < KMAX_REQ_PER_JOB && D->Req[I] != nullptr; I++)
    KReqDestroy(D->Req.Slot(I));
  int N = 0;
  // Each requirement is created unattached and then put in the next slot. If a creation fails the
  // loop stops, and Dst keeps the shorter list copied so far.
  for (int I = 0; I < KMAX_REQ_PER_JOB && S->Req[I] != nullptr; I++) {
    kreq_t *RQ = nullptr;
    if (KReqCreate(nullptr, &RQ) == FAILURE || RQ == nullptr)
      break;
    D->Req[N] = RQ;
    RQ->Index = N++;
    KReqDuplicate(RQ, S->Req[I]);
    // A prepared array sub-job does not inherit this entry of the source's task request list.
    if (C.A)
      RQ->TaskRequestList[2] = 0;
  }
  D->Req[N] = nullptr;
}

void __KJDEnv(kjob_t *D, const kjob_t *S, const __kjdctx_t &C)
{
  kjobe_t &DE = D->Env;
  const kjobe_t &SE = S->Env;
  KJobSetText(D, DE.IWD, SE.IWD);
  __KJDStr(&DE.Cmd, SE.Cmd);
  KJobSetText(D, DE.Input, SE.Input);
  // A prepared array sub-job keeps its own output and error paths; taking the source's would point
  // every sub-job at the same files.
  if (!C.A) {
    KJobSetText(D, DE.Output, SE.Output);
    KJobSetText(D, DE.Error, SE.Error);
  }
  // Pointers to members let one loop copy these texts. A further kjtext_t field that needs no
  // condition belongs in this list.
  kjtext_t kjobe_t::*Rest[] = {&kjobe_t::RMOutput, &kjobe_t::RMError, &kjobe_t::Args,
                               &kjobe_t::BaseEnv};
  for (kjtext_t kjobe_t::*F : Rest)
    KJobSetText(D, DE.*F, SE.*F);
  __KJDStr(&DE.IncrEnv, SE.IncrEnv);
  __KJDStr(&DE.Shell, SE.Shell);
  DE.UMask = SE.UMask; // SubmitDir and SubmitCmd stay Dst's
}

void __KJDBlockInfo(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  // Adds copies to whatever Dst already holds and does not clear its list first. Null entries and
  // entries that cannot be duplicated are skipped.
  for (const kln_t *L = S->BlockInfo; L != nullptr; L = L->Next) {
    const kjblockinfo_t *SB = static_cast<const kjblockinfo_t *>(L->Ptr);
    kjblockinfo_t *Copy = nullptr;
    if (SB == nullptr || KJobDupBlockInfo(&Copy, SB) == FAILURE)
      continue;
    // An index outside 0 to KMAX_PAR would reach past KPar, so it falls back to partition 0: an
    // entry with PIndex -1 is filed under KPar[0].
    const int P = (SB->PIndex >= 0 && SB->PIndex <= KMAX_PAR) ? SB->PIndex : 0;
    // Once added, the copy belongs to Dst's list. If adding fails nobody holds it, so it is freed
    // here.
    if (KJobAddBlockInfo(D, &KPar[P], Copy) == FAILURE)
      KJobBlockInfoFree(&Copy);
  }
}

void __KJDFreeDepend(kdepend_t **DP)
{
  for (kdepend_t *Dep = *DP; Dep != nullptr;) {
    // Read before the entry is deleted, as the link is part of it.
    kdepend_t *Next = Dep->NextAnd;
    KUFree(&Dep->Value);
    KUFree(&Dep->SValue);
    KULLFree(&Dep->DepList, nullptr);
    delete Dep;
    Dep = Next;
  }
  *DP = nullptr;
}

void __KJDDepend(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  // The old chain is released first, since the copy writes a new head into D->Depend and the old
  // entries could no longer be reached.
  __KJDFreeDepend(&D->Depend);
  KJobDependCopy(S->Depend, &D->Depend);
}

void __KJDStartPriority(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  D->CurrentStartPriority = S->CurrentStartPriority;
  // Returning here matters when neither job has priorities: MarkSet below would otherwise make Dst
  // look as if it held some.
  if (S->PStartPriority == nullptr && D->PStartPriority == nullptr)
    return;
  // A copy holding priorities keeps them set, as zeros when the source had none.
  D->PStartPriority = S->PStartPriority;
  D->PStartPriority.MarkSet();
}

// The copy keeps the -1 end slot after its TaskMapSize entries, as the map's readers expect.
void __KJDTaskMap(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  if (S->TaskMapSize > 0 && S->TaskMap != nullptr) {
    // One slot more than TaskMapSize, for the end mark: a map of 3 entries takes 4 ints, with -1
    // at index 3. The size copied below stays 3.
    int *Map = static_cast<int *>(malloc(sizeof(int) * (S->TaskMapSize + 1)));
    if (Map != nullptr) {
      memcpy(Map, S->TaskMap, sizeof(int) * S->TaskMapSize);
      Map[S->TaskMapSize] = -1;
      KUFree(&D->TaskMap);
      D->TaskMap = Map;
    }
  }
  D->TaskMapSize = S->TaskMapSize;
}

void __KJDReqHList(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  // An empty source list does not clear the one Dst has.
  if (KNLIsEmpty(&S->ReqHList) == FALSE)
    D->ReqHList.Copy(S->ReqHList);
}

void __KJDFlags(kjob_t *D, const kjob_t *S, const __kjdctx_t &C)
{
  bmcopy(&D->Flags, &S->Flags);
  bmcopy(&D->SpecFlags, &S->SpecFlags);
  bmcopy(&D->SysFlags, &S->SysFlags);
  bmcopy(&D->IFlags, &S->IFlags);
  // The temporary bit describes how Dst's record is stored, not the job being copied. The copy
  // just above replaced it with the source's bit, so it is put back from the value taken on entry.
  // Otherwise KJobDestroy could treat the record's storage the wrong way.
  if (C.DstWasTemp)
    bmset(&D->IFlags, kjifTemporaryJob);
  else
    bmunset(&D->IFlags, kjifTemporaryJob);
}

// A copy of an array master is one of its sub-jobs.
void __KJDArrayMaster(kjob_t *D, const kjob_t *, const __kjdctx_t &)
{
  // Tests Dst's flags, which the preceding row has just copied from the source. Setting
  // kjfArrayJob here also makes the later __kjdUnlessB rows skip, so a copy of an array master
  // does not take over its SystemID, SystemJID or RMXString.
  if (bmisset(&D->Flags, kjfArrayMaster) == FALSE)
    return;
  bmset(&D->IFlags, kjifEnvSpecified);
  bmset(&D->IFlags, kjifIsArrayJob);
  for (kbitmap_t *F : {&D->Flags, &D->SpecFlags}) {
    bmset(F, kjfArrayJob);
    bmunset(F, kjfArrayMaster);
  }
}

void __KJDSystem(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  // A source without a system record leaves Dst's in place. Otherwise Dst's record is reused, or
  // created when it has none; if that allocation fails the row does nothing more.
  if (S->System == nullptr)
    return;
  if (D->System == nullptr)
    D->System = new (std::nothrow) ksysjob_t{};
  if (D->System != nullptr)
    KJobSystemCopy(D->System, S->System);
}

void __KJDVariables(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  KUHTCopy(&D->Variables, &S->Variables);
}

void __KJDRMSubmitFlags(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  // Unlike the __KJD_STR rows, a null source here keeps Dst's text instead of clearing it.
  if (S->RMSubmitFlags != nullptr)
    __KJDStr(&D->RMSubmitFlags, S->RMSubmitFlags);
}

// Node-priority arrays are new[] arrays (KNPrioFree releases them with delete[]).
bool __KJDDupArray(double **D, const double *S, int N)
{
  // *D must be null or a new[] array that Dst owns, because it is released before anything else.
  // Having nothing to copy counts as success and leaves *D null; false means just that the
  // allocation failed.
  delete[] *D;
  *D = nullptr;
  if (S == nullptr || N <= 0)
    return true;
  *D = new (std::nothrow) double[N];
  if (*D == nullptr)
    return false;
  memcpy(*D, S, sizeof(double) * N);
  return true;
}

void __KJDNodePriority(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  if (S->NodePriority == nullptr)
    return;
  // Dst's record is created only when the source has one to copy, and a record already present is
  // reused.
  if (D->NodePriority == nullptr && KNPrioAlloc(&D->NodePriority) == FAILURE)
    return;
  knprio_t *DP = D->NodePriority;
  const knprio_t *SP = S->NodePriority;
  // Released before the struct assignment, which overwrites these three pointers and would leak
  // the arrays.
  delete[] DP->GMValues;
  delete[] DP->AGRValues;
  delete[] DP->CGRValues;
  *DP = *SP;
  // After the assignment the pointers refer to the source's arrays. They must be nulled before
  // __KJDDupArray runs, since it begins with delete[] on its target and would destroy the source's
  // data.
  DP->GMValues = DP->AGRValues = DP->CGRValues = nullptr;
  // Each record owns its arrays: a failed copy leaves that array empty (size 0).
  if (!__KJDDupArray(&DP->GMValues, SP->GMValues, SP->GMSize))
    DP->GMSize = 0;
  if (!__KJDDupArray(&DP->AGRValues, SP->AGRValues, SP->AGRSize))
    DP->AGRSize = 0;
  if (!__KJDDupArray(&DP->CGRValues, SP->CGRValues, SP->CGRSize))
    DP->CGRSize = 0;
}

void __KJDDynAttrs(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  KUDynamicAttrCopy(&D->DynAttrs, S->DynAttrs);
}

void __KJDNodeLists(kjob_t *D, const kjob_t *S, const __kjdctx_t &)
{
  D->NodeList.Copy(S->NodeList);
  // Needs the requirements already rebuilt by the Req row, which is why this row stands after it.
  // Either job may have no requirement, and then only the job's own list is copied.
  if (D->Req[0] != nullptr && S->Req[0] != nullptr)
    D->Req[0]->NodeList.Copy(S->Req[0]->NodeList);
}

} // namespace

// One row per field or group, in copy order.
#define __KJD_VAL(F) {#F, __kjdAlways, [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { D->F = S->F; }}
// Plain assignment: a pointer field such as QOSRequested ends up shared by both jobs, so fields
// that own their memory need another kind of row.
#define __KJD_VALUNLESS(F, W) {#F, W, [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { D->F = S->F; }}
// For texts Dst must own: the old one is replaced by a duplicate, and a null source clears the
// field when it is a plain char pointer.
#define __KJD_STR(F) {#F, __kjdAlways, [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { __KJDText(D, D->F, S->F); }}
#define __KJD_STRUNLESS(F, W) {#F, W, [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { __KJDText(D, D->F, S->F); }}
#define __KJD_BM(F) {#F, __kjdAlways, [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { bmcopy(&D->F, &S->F); }}
// F must be a true array member. With a pointer, sizeof would give the size of the pointer and
// memcpy would overwrite the pointer itself.
#define __KJD_ARR(F) {#F, __kjdAlways, [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { memcpy(D->F, S->F, sizeof(D->F)); }}
// For copies that need their own function; the name is free text because such a row may cover
// several fields.
#define __KJD_FN(Name, W, Fn) {Name, W, Fn}

// The order is part of the logic. The flags row must precede the array-master conversion, and both
// must precede the __kjdUnlessB rows, which test the result. The node lists come after Req because
// they write into the new requirements. A new row has to respect these dependencies.
static const __kjdrow_t __KJDRows[] = {
  {"Name", __kjdUnlessA,
   [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { KUStrCpy(D->Name, S->Name, sizeof(D->Name)); }},
  __KJD_STR(AName), __KJD_STR(Owner), __KJD_STR(EUser),
  __KJD_VAL(CTime), __KJD_VAL(SWallTime), __KJD_VAL(AWallTime), __KJD_VAL(TotalProcCount),
  __KJD_FN("Credential", __kjdAlways, [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { KJobCopyCL(D, S); }),
  __KJD_VAL(QOSRequested), __KJD_STR(ReqRID),
  __KJD_FN("RsvAList", __kjdAlways, __KJDRsvAList),
  __KJD_VAL(SubmitRM), __KJD_VALUNLESS(DestinationRM, __kjdUnlessA), __KJD_VAL(SessionID),
  __KJD_STRUNLESS(NotifyAddress, __kjdUnlessA),
  __KJD_BM(RsvAccessBM), __KJD_BM(NotifyBM), __KJD_STR(SpecNotification), __KJD_BM(NotifySentBM),
  __KJD_BM(NodeMatchBM), __KJD_BM(Hold), __KJD_BM(ReqFeatureGResBM),
  __KJD_FN("Triggers", __kjdAlways, __KJDTriggers),
  __KJD_VAL(NewTaskDefinition),
  __KJD_FN("Req", __kjdAlways, __KJDReqs),
  __KJD_FN("Env", __kjdAlways, __KJDEnv),
  __KJD_VAL(Alloc), __KJD_VAL(Request), __KJD_VAL(FloatingNodeCount), __KJD_VAL(TotalTaskCount),
  __KJD_VAL(SpecDistPolicy), __KJD_VAL(DistPolicy), __KJD_STR(Geometry),
  __KJD_VAL(SystemQueueTime), __KJD_VAL(EffQueueDuration), __KJD_VAL(EffXFactor), __KJD_VAL(SMinTime),
  __KJD_VAL(SpecSMinTime), __KJD_VAL(CMaxDate), __KJD_VAL(CancelReqTime), __KJD_VAL(TermTime),
  __KJD_VAL(SubmitTime), __KJD_VAL(StartTime), __KJD_VAL(DispatchTime), __KJD_VAL(RsvRetryTime),
  __KJD_VAL(CompletionTime), __KJD_VAL(EstWCTime), __KJD_VAL(CheckpointStartTime), __KJD_VAL(HoldTime),
  __KJD_VAL(MinPreemptTime), __KJD_VAL(CompletionCode), __KJD_VAL(StartCount), __KJD_VAL(DeferCount),
  __KJD_VAL(CancelCount), __KJD_VAL(MigrateCount), __KJD_VAL(PreemptCount), __KJD_VAL(BypassCount),
  __KJD_VAL(HoldReason),
  __KJD_FN("BlockInfo", __kjdAlways, __KJDBlockInfo),
  __KJD_VAL(MigrateBlockReason), __KJD_VAL(MigrateBlockCTime), __KJD_VAL(DependBlockReason),
  __KJD_VAL(DependBlockCTime), __KJD_STR(MigrateBlockMsg), __KJD_STR(DependBlockMsg), __KJD_STR(Description),
  __KJD_FN("Depend", __kjdAlways, __KJDDepend),
  __KJD_VAL(OrigWCLimit), __KJD_VAL(VWCLimit), __KJD_VAL(WCLimit), __KJD_VAL(CPULimit), __KJD_ARR(SpecWCLimit),
  __KJD_VAL(RemainingTime), __KJD_VAL(MinWCLimit), __KJD_VAL(OrigMinWCLimit), __KJD_VAL(MaxJobMem),
  __KJD_VAL(MaxJobProc),
  __KJD_BM(SpecPAL), __KJD_BM(SysPAL), __KJD_BM(PAL), __KJD_BM(CurrentPAL),
  {"State", __kjdAlways, [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { KJobStoreState(D, S->State); }},
  {"EState", __kjdAlways, [](kjob_t *D, const kjob_t *S, const __kjdctx_t &) { KJobStoreEState(D, S->EState); }},
  __KJD_VAL(SubState), __KJD_VAL(CMaxDateIsActive), __KJD_VAL(IsInteractive),
  __KJD_VAL(SoftOverrunNotified), __KJD_VAL(InRetry), __KJD_VAL(SystemPrio), __KJD_VAL(UPriority),
  __KJD_VAL(RunPriority),
  __KJD_FN("CurrentStartPriority, PStartPriority", __kjdAlways, __KJDStartPriority),
  __KJD_FN("TaskMap, TaskMapSize", __kjdAlways, __KJDTaskMap),
  __KJD_FN("ReqHList", __kjdAlways, __KJDReqHList),
  __KJD_VAL(HLIndex), __KJD_VAL(ReqHLMode), __KJD_VAL(ResFailPolicy), __KJD_VAL(RType), __KJD_STR(SubmitHost),
  __KJD_FN("Flags, SpecFlags, SysFlags, IFlags", __kjdAlways, __KJDFlags),
  __KJD_FN("array-master conversion", __kjdAlways, __KJDArrayMaster),
  __KJD_BM(AttrBM), __KJD_STR(MasterHostName), __KJD_VAL(PSUtilized), __KJD_VAL(PSDedicated),
  __KJD_VAL(MSUtilized), __KJD_VAL(MSDedicated),
  __KJD_STRUNLESS(RMXString, __kjdUnlessB), __KJD_STRUNLESS(RMSubmitString, __kjdUnlessB),
  __KJD_VAL(RMSubmitType), __KJD_VAL(ReqRMType), __KJD_VAL(TermSig),
  __KJD_STRUNLESS(SystemID, __kjdUnlessB), __KJD_STRUNLESS(SystemJID, __kjdUnlessB),
  __KJD_VALUNLESS(SystemRM, __kjdUnlessB), __KJD_VAL(RULVTime),
  __KJD_FN("System", __kjdAlways, __KJDSystem),
  __KJD_STR(AttrString),
  __KJD_FN("Variables", __kjdAlways, __KJDVariables),
  __KJD_FN("RMSubmitFlags", __kjdAlways, __KJDRMSubmitFlags),
  __KJD_STR(PrologueScript), __KJD_STR(EpilogueScript),
  __KJD_FN("NodePriority", __kjdAlways, __KJDNodePriority),
  __KJD_FN("DynAttrs", __kjdAlways, __KJDDynAttrs),
  __KJD_FN("NodeList, Req[0]->NodeList", __kjdAlways, __KJDNodeLists),
};

#undef __KJD_VAL
#undef __KJD_VALUNLESS
#undef __KJD_STR
#undef __KJD_STRUNLESS
#undef __KJD_BM
#undef __KJD_ARR
#undef __KJD_FN

int KJobDuplicate(kjob_t *Dst, const kjob_t *Src, kbool_t DoTriggers)
{
  // Copying a job onto itself is refused because many rows free Dst's value before reading the
  // source's.
  if (Dst == nullptr || Src == nullptr || Dst == Src)
    return FAILURE;
  // Taken before the first row runs, since the flags row overwrites the very bits read here. When
  // Dst was prepared as a sub-job, rows marked __kjdUnlessA leave its Name, DestinationRM and
  // NotifyAddress alone.
  const __kjdctx_t C{bmisset(&Dst->Flags, kjfArrayJob) == TRUE,
                     bmisset(&Dst->IFlags, kjifTemporaryJob) == TRUE, DoTriggers == TRUE};
  for (const __kjdrow_t &R : __KJDRows) {
    if (R.When == __kjdUnlessA && C.A)
      continue;
    // Read from Dst for each row instead of from C, so it reflects the copied flags. It holds when
    // the source was an array master, converted on the way, and also when the source was itself a
    // sub-job.
    if (R.When == __kjdUnlessB && bmisset(&Dst->Flags, kjfArrayJob) == TRUE)
      continue;
    R.Copy(Dst, Src, C);
  }
  // A completed source holds no credential list (KJobRebuildCLIfCompacted): a copy that may
  // run gets its own, built from what was copied.
  if (Src->Credential.CL == nullptr && bmisset(&Src->IFlags, kjifCompletedJob) == TRUE &&
      Dst->Credential.CL == nullptr)
    KJobBuildCL(Dst);
  return SUCCESS;
}

int KJobDestroyList(kjob_t *JList, int JobCount)
{
  if (JList == nullptr)
    return FAILURE;
  // An empty name ends the list early: with JobCount 10 and names in the first 4 records, 4 are
  // destroyed. A record with an empty name in the middle hides those after it.
  for (int I = 0; I < JobCount && JList[I].Name[0] != '\0'; I++) {
    // Marked temporary, destruction empties the record and leaves its storage alone.
    kjob_t *J = &JList[I];
    // Must be set before KJobDestroy. The records are elements of the caller's array, so they
    // cannot be released one by one; the array remains the caller's to free.
    bmset(&J->IFlags, kjifTemporaryJob);
    KJobDestroy(&J);
  }
  return SUCCESS;
}
