// Template workflows (include/KJobWorkflow.h).
#include "KJobWorkflow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "KJobCL.h"
#include "KJobDepend.h"
#include "KJobDerive.h"
#include "KJobDup.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobProcess.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KRMDir.h"
#include "KSysJobSubmit.h"
#include "KTList.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

// Builds a workflow around a job from the dependency list of its set template.
// KJobTemplateApplyWorkflow settles the job group and the container first, then finds or creates
// one job per list entry, links it to the main job and writes its checkpoint. Job names start with
// the group name, so the group must exist before the entries are walked. A new group gets its
// failure-policy triggers last, once the jobs they act on exist. Two function pointers, set at
// start-up, supply the workflow walk and the start estimate, and trigger copying between jobs
// stands apart from this path.
static kjobworkflowwalkfn_t __JWFWalk = nullptr; // set at start-up; main thread

// Until a function is set here, KJobWorkflowCreateTriggers returns FAILURE for every job.
void KJobWorkflowSetWalk(kjobworkflowwalkfn_t Fn)
{
  __JWFWalk = Fn;
}

// Puts the failure policy of master job MJ into effect. With a null MJ, the master is looked up by
// the name of J's group, which works because __JWFMaster names the group after itself. A missing
// master, or one whose policy is kjtfpNONE, gives FAILURE, and KJobTemplateApplyWorkflow ignores
// that result.
int KJobWorkflowCreateTriggers(kjob_t *J, kjob_t *MJ)
{
  if (J == nullptr)
    return FAILURE;
  if (MJ == nullptr && J->JGroup != nullptr && J->JGroup->Name[0] != '\0')
    KJobFind(J->JGroup->Name, &MJ, kjsmExtended);
  if (MJ == nullptr || MJ->TemplateExtensions == nullptr ||
      MJ->TemplateExtensions->FailurePolicy == kjtfpNONE)
    return FAILURE;
  std::vector<kjob_t *> Jobs;
  // An empty walk ends the call for every policy, although only kjtfpRetryStep goes on to use the
  // jobs themselves.
  if (__JWFWalk == nullptr || __JWFWalk(J, Jobs) == FAILURE || Jobs.empty())
    return FAILURE;
  std::vector<const char *> Trigs;
  switch (MJ->TemplateExtensions->FailurePolicy) {
  case kjtfpCancel:
    Trigs = {"atype=internal,requires=ccode:ne:0,etype=start,action=jgroup:-:cancel"};
    break;
  case kjtfpHold:
    // The three triggers form a chain through the variables they set: a non-zero ccode holds the
    // group and sets HOLD, HOLD lets the requeue run and set REQUEUED, and REQUEUED lets the final
    // hold run. Renaming one of these variables means changing both its sets and its requires.
    Trigs = {"atype=internal,requires=ccode:ne:0,etype=start,action=jgroup:-:modify:hold=user,"
             "sets=HOLD",
             "atype=internal,requires=HOLD,etype=start,action=job:-:requeue,sets=REQUEUED",
             "atype=internal,requires=REQUEUED,etype=start,action=job:-:hold"};
    break;
  case kjtfpRetry: break;
  case kjtfpRetryStep:
    // This policy loads no trigger strings. It marks each job of the workflow instead, so the
    // loading loop below has nothing to do.
    for (kjob_t *WJ : Jobs)
      if (WJ != nullptr)
        bmset(&WJ->IFlags, kjifRequeueOnFailure);
    break;
  default: return FAILURE;
  }
  // A string that fails to load is logged and skipped; the others still load and the call can
  // still return SUCCESS.
  for (const char *T : Trigs) {
    char EMsg[KMAX_LINE] = "";
    if (KTrigDirLoadString(&MJ->Triggers, T, TRUE, FALSE, kxoJob, MJ->Name, nullptr, EMsg) ==
        FAILURE)
      KLOG(3, fSTRUCT, klWARNING, "cannot add workflow trigger to job %s (%s)\n", MJ->Name, EMsg);
  }
  if (MJ->Triggers != nullptr && MJ->Triggers->NumItems > 0) {
    for (int I = 0; I < MJ->Triggers->NumItems; I++) {
      ktrig_t *T = KTListGet(MJ->Triggers, I);
      if (T != nullptr && T->IsExtant == TRUE)
        KTrigDirInitialize(T, TRUE);
    }
    // Reported only after every trigger is initialized, and with the master's creation time as the
    // event time.
    KTrigDirReportEvent(MJ, MJ->Name, kxoJob, ktetCreate, MJ->CTime, FALSE);
  }
  return SUCCESS;
}

// Copies Src into *Dst (Expand: templates expanded) and makes each valid copy owned by DJ.
static void __JWFCopyList(const karray_t *Src, karray_t **Dst, kbool_t Expand, kjob_t *DJ,
                          bool Init, bool Stamp)
{
  if (Src == nullptr)
    return;
  // Entries already in the destination must keep their owner and times, so only the appended ones
  // are touched. With 2 triggers present and 3 copied in, the loop runs over indexes 2 to 4.
  const int Before = (*Dst != nullptr) ? (*Dst)->NumItems : 0;
  KTListDirCopy(Src, Dst, Expand);
  if (*Dst == nullptr)
    return;
  for (int I = Before; I < (*Dst)->NumItems; I++) {
    ktrig_t *T = KTListGet(*Dst, I);
    if (T == nullptr || T->IsExtant == FALSE)
      continue;
    T->O = DJ;
    T->OType = kxoJob;
    // The old OID is released before DJ's name replaces it, since KUStrDup writes a new string
    // into the same pointer.
    KUFree(&T->OID);
    KUStrDup(&T->OID, DJ->Name);
    if (Stamp) {
      T->ETime = KSched.Time;
      KUFree(&T->TName);
      KUStrDup(&T->TName, DJ->Name);
    }
    // A job already in a new batch hold has its hold triggers timed from now.
    if (T->EType == ktetHold && bmisset(&DJ->IFlags, kjifNewBatchHold) == TRUE)
      T->ETime = KSched.Time;
    if (Init)
      KTrigDirInitialize(T, TRUE);
  }
}

// Only the generic triggers are expanded and initialized here; prolog and epilog triggers are just
// copied and given their new owner, and prolog ones are also stamped with the current time and
// DestJob's name. A null source list is no error.
int KJobCopyTrigs(const kjob_t *SourceJob, kjob_t *DestJob, kbool_t CopyGeneric,
                  kbool_t CopyProlog, kbool_t CopyEpilog)
{
  if (SourceJob == nullptr || DestJob == nullptr)
    return FAILURE;
  if (CopyGeneric == TRUE)
    __JWFCopyList(SourceJob->Triggers, &DestJob->Triggers, TRUE, DestJob, true, false);
  if (CopyProlog == TRUE && SourceJob->PrologTList != nullptr) {
    // Set only when the source really has a prolog list, so a job without one is not marked as
    // having a prolog.
    bmset(&DestJob->IFlags, kjifProlog);
    __JWFCopyList(SourceJob->PrologTList, &DestJob->PrologTList, FALSE, DestJob, false, true);
  }
  if (CopyEpilog == TRUE)
    __JWFCopyList(SourceJob->EpilogTList, &DestJob->EpilogTList, FALSE, DestJob, false, false);
  return SUCCESS;
}

// -- building a workflow from a set template

static kjobworkflowestartfn_t __JWFEStart = nullptr; // set at start-up; main thread

// Until a function is set here, __JWFDataStaging fails with "no placement service", and so does
// any workflow that needs a new data-staging job.
void KJobWorkflowSetEStart(kjobworkflowestartfn_t Fn)
{
  __JWFEStart = Fn;
}

namespace {

// Tells which side waits: with After, J depends on the workflow job; with Before, the workflow job
// depends on J; Sync ties the two together.
enum class __jwfdir_t { After, Before, Sync };

struct __jwfkind_t {
  KDependEnum Bit;  // the bit of the entry that selects this kind
  __jwfdir_t Dir;
  KDependEnum Type; // the dependency type that is set
};

// Tested in this order; the first bit set decides.
constexpr __jwfkind_t __JWFKinds[] = {
  {kdJobSuccessfulCompletion, __jwfdir_t::After, kdJobSuccessfulCompletion},
  {kdJobCompletion, __jwfdir_t::After, kdJobCompletion},
  {kdJobFailedCompletion, __jwfdir_t::After, kdJobFailedCompletion},
  {kdJobBeforeSuccessful, __jwfdir_t::Before, kdJobSuccessfulCompletion},
  {kdJobBefore, __jwfdir_t::Before, kdJobCompletion},
  {kdJobBeforeFailed, __jwfdir_t::Before, kdJobFailedCompletion},
  {kdJobSyncMaster, __jwfdir_t::Sync, kdJobSyncMaster},
  {kdJobStart, __jwfdir_t::After, kdJobStart},
};

// Turns an entry's bits into one link kind. An entry with both kdJobCompletion and kdJobBefore
// yields After with kdJobCompletion, as that row comes first in the table. An entry with none of
// the bits makes J wait for the workflow job's successful completion.
__jwfkind_t __JWFKindOf(const kbitmap_t &BM)
{
  for (const __jwfkind_t &K : __JWFKinds)
    if (bmisset(&BM, K.Bit) == TRUE)
      return K;
  return {kdNONE, __jwfdir_t::After, kdJobSuccessfulCompletion};
}

// Keeps the first message: text already in EMsg is left alone, so a specific cause is not replaced
// by a general one. EMsg may be null; otherwise it must be a terminated buffer of at least
// KMAX_LINE bytes.
void __JWFMsg(char *EMsg, const char *Fmt, const char *A, const char *B = "")
{
  if (EMsg != nullptr && EMsg[0] == '\0')
    snprintf(EMsg, KMAX_LINE, Fmt, A, B);
}

// The first of J's parent containers that is a workflow; null when none.
kvc_t *__JWFContainer(const kjob_t *J)
{
  for (kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    kvc_t *VC = static_cast<kvc_t *>(L->Ptr);
    if (VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow) == TRUE)
      return VC;
  }
  return nullptr;
}

// Gives the container its own copy of each variable value, because its table releases values with
// KUFree while J keeps its own. A variable without a value is added with a null one.
void __JWFCopyVars(const kjob_t *J, kvc_t *VC)
{
  khashiter_t It;
  KUHTIterInit(&It);
  char *Name = nullptr;
  void *Value = nullptr;
  while (KUHTIterate(&J->Variables, &Name, &Value, nullptr, &It) == SUCCESS) {
    if (Name == nullptr)
      continue;
    char *Copy = nullptr;
    if (Value != nullptr)
      KUStrDup(&Copy, static_cast<const char *>(Value));
    KUHTAdd(&VC->Variables, Name, Copy, nullptr, KUFree);
  }
}

// The master system job of a workflow with a failure policy; null when it cannot be made.
kjob_t *__JWFMaster(kjob_t *J, KJobTemplateFailurePolicyEnum Policy, char *EMsg)
{
  kbitmap_t Flags;
  bmset(&Flags, kjfSystemJob);
  bmset(&Flags, kjfNoResources);
  bmset(&Flags, kjfNoRMStart);
  const long DefWC = (KSched.DefaultJ != nullptr) ? KSched.DefaultJ->SpecWCLimit[0] : 0;
  // The default job's limit is used only when positive: 3600 stays 3600, while 0 or a missing
  // default job gives the fixed fallback.
  const unsigned long WC = (DefWC > 0) ? static_cast<unsigned long>(DefWC) : 8639999UL;
  const char *User =
    (J->Credential.U != nullptr) ? J->Credential.U->Name : KSysJobDefaultRequestor();
  kjob_t *MJ = nullptr;
  char SMsg[KMAX_LINE] = "";
  if (KUSubmitSysJob(&MJ, ksjtNONE, nullptr, 1, User, nullptr, &Flags, WC, SMsg) == FAILURE ||
      MJ == nullptr) {
    __JWFMsg(EMsg, "cannot create workflow master job for job '%s' - %s", J->Name, SMsg);
    return nullptr;
  }
  // The master is the head of its own group, and J later joins that group by name.
  KJGroupInit(MJ, MJ->Name, -1, MJ);
  // KJobWorkflowCreateTriggers reads the policy back from here to choose the triggers.
  if (KJobAllocTX(MJ) == SUCCESS)
    MJ->TemplateExtensions->FailurePolicy = Policy;
  return MJ;
}
}  // namespace

namespace {

// The workflow container of J, made when J has none. Null when none can be made (logged).
kvc_t *__JWFMakeContainer(kjob_t *J)
{
  kvc_t *VC = __JWFContainer(J);
  if (VC != nullptr) {
    __JWFCopyVars(J, VC);
    return VC;
  }
  if (KVCDirAllocate(&VC, nullptr, J->Name) == FAILURE || VC == nullptr) {
    KLOGEVENT(KWM_WORKFLOW_VC_FAILURE, J->Name);
    return nullptr;
  }
  std::string Owner = "USER:";
  if (J->Credential.U != nullptr)
    Owner += J->Credential.U->Name;
  else
    Owner += KSched.Admin[1].UName[0];
  KVCDirSetAttr(VC, kvcaOwner, reinterpret_cast<void **>(Owner.data()), kdfString, kSet);
  std::string Creator = J->Name;
  KVCDirSetAttr(VC, kvcaCreateJob, reinterpret_cast<void **>(Creator.data()), kdfString, kSet);
  // Clears whatever flags allocation left, so exactly the three set below remain. __JWFContainer
  // recognises the container later by kvcfWorkflow.
  VC->Flags.clear();
  bmset(&VC->Flags, kvcfWorkflow);
  bmset(&VC->Flags, kvcfDestroyWhenEmpty);
  bmset(&VC->Flags, kvcfDestroyObjects);
  __JWFCopyVars(J, VC);
  KVCDirAddObject(VC, J, kxoJob);
  return VC;
}

// Removes the half-made workflow job *NJP and says why.
int __JWFDrop(kjob_t **NJP, char *EMsg, const char *TName, const char *JName)
{
  __JWFMsg(EMsg, "cannot create job from job template '%s' for job '%s'", TName, JName);
  KJobProcessRemoved(NJP);
  return FAILURE;
}

// A job of name Name made as a copy of J and given template TJ, registered with the internal
// queue. Null when it cannot be made (a half-made job is removed).
kjob_t *__JWFInherit(kjob_t *J, kjob_t *TJ, const char *Name, kvc_t *VC, char *EMsg)
{
  kjob_t *NJ = nullptr;
  if (KJobCreate(Name, TRUE, &NJ, nullptr) == FAILURE || NJ == nullptr) {
    KLOGEVENT(KWM_CREATE_JOB_TEMPLATE_FAILURE, TJ->Name, J->Name);
    __JWFMsg(EMsg, "cannot create job from job template '%s' for job '%s'", TJ->Name, J->Name);
    return nullptr;
  }
  // The copy brings J's name; the job table knows the new job by its own.
  if (KJobDuplicate(NJ, J, FALSE) == FAILURE) {
    __JWFDrop(&NJ, EMsg, TJ->Name, J->Name);
    return nullptr;
  }
  KUStrCpy(NJ->Name, Name, sizeof(NJ->Name));
  // Found again by this name when the workflow is linked once more.
  KJobSetText(NJ, NJ->AName, Name);
  std::string SID = KSched.Name, Own = Name;
  KJobSetAttr(NJ, kjaSID, reinterpret_cast<void **>(SID.data()), kdfString, kSet);
  KJobSetAttr(NJ, kjaGJID, reinterpret_cast<void **>(Own.data()), kdfString, kSet);
  KJobSetAttr(NJ, kjaSRMJID, reinterpret_cast<void **>(Own.data()), kdfString, kSet);
  if (J->JGroup != nullptr)
    KJGroupInit(NJ, J->JGroup->Name, -1, J->JGroup->RealJob);

  krm_t *IRM = nullptr;
  KRMDirAddInternal(&IRM);
  if (IRM == nullptr)
    KRMDirGetInternal(&IRM);
  KRMDirS3AddLocalJob(IRM, NJ->Name);
  KJobRemoveCP(NJ);
  // Every requirement copied from J is pointed at the internal queue, where the new job is
  // registered.
  for (int I = 0; I < KMAX_REQ_PER_JOB && NJ->Req[I] != nullptr; I++)
    if (IRM != nullptr)
      NJ->Req[I]->RMIndex = IRM->Index;
  NJ->SubmitTime = KSched.Time;
  if (IRM != nullptr)
    IRM->LastSubmissionTime = KSched.Time;
  if (VC != nullptr)
    KVCDirAddObject(VC, NJ, kxoJob);
  for (kbitmap_t *B : {&NJ->Flags, &NJ->SpecFlags}) {
    bmunset(B, kjfMeta);
    bmunset(B, kjfVMTracking);
  }
  // J was marked before it was copied. Without this the new job would count as already expanded,
  // and KJobTemplateApplyWorkflow would skip any dependencies of its own template.
  bmunset(&NJ->IFlags, kjifWorkflowTemplateApplied);
  char SMsg[KMAX_LINE] = "";
  if (KJobApplySetTemplate(NJ, TJ, SMsg) == FAILURE) {
    __JWFMsg(EMsg, "cannot apply job template '%s' to workflow job '%s'", TJ->Name, Name);
    KJobProcessRemoved(&NJ);
    return nullptr;
  }
  KJobSetState(NJ, kjsIdle);
  return NJ;
}

// A data-staging workflow job takes the partition where J can start soonest, and a wall time
// for moving J's data there. FAILURE when no partition is found (EMsg says why).
int __JWFDataStaging(kjob_t *J, kjob_t *NJ, bool Before, char *EMsg)
{
  bmset(&NJ->Flags, kjfSystemJob);
  bmset(&NJ->SpecFlags, kjfSystemJob);
  KUDynamicAttrCopy(&NJ->DynAttrs, J->DynAttrs);
  kpar_t *P = nullptr;
  long Start = KSched.Time;
  char PMsg[KMAX_LINE] = "no placement service";
  if (__JWFEStart == nullptr ||
      __JWFEStart(J, &P, nullptr, nullptr, nullptr, &Start, nullptr, TRUE, FALSE, PMsg) ==
        FAILURE ||
      P == nullptr) {
    if (P == nullptr && PMsg[0] == '\0')
      KUStrCpy(PMsg, "no partition", sizeof(PMsg));
    KLOG(7, fSTRUCT, klTRACE2, "failed to find partition for job %s: %s\n", J->Name, PMsg);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, PMsg, KMAX_LINE);
    return FAILURE;
  }
  // J is narrowed to the single chosen partition, so that it runs where its data is moved.
  J->SpecPAL.clear();
  bmset(&J->SpecPAL, P->Index);
  if (bmisset(&J->IFlags, kjifInheritResources) == TRUE)
    NJ->SpecPAL = J->SpecPAL;
  std::string Var = std::string("DATA_STAGING_PARTITION=") + P->Name;
  KJobSetAttr(NJ, kjaVariables, reinterpret_cast<void **>(Var.data()), kdfString, kAdd);
  long WC = 0;
  // Before means the staging job follows J, so the time is worked out from the stage-out size,
  // otherwise from the stage-in size. The result is at least 60: 12 becomes 60, while 300 stays.
  // If it cannot be worked out, the job keeps the wall time it has.
  if (KJobGetDynamicWalltime(J, P, Before ? kjaStageOutSize : kjaStageInSize, &WC) == SUCCESS) {
    WC = std::max(WC, 60L);
    KJobSetAttr(NJ, kjaReqAWDuration, reinterpret_cast<void **>(&WC), kdfLong, kSet);
  } else {
    KLOGEVENT(KWM_DATASTAGING_DYNAMIC_WALLTIME_CALCULATION_FAILURE, J->Name);
  }
  return SUCCESS;
}

// Links workflow job WJ and J by kind K (WJ's name for after kinds: Name, taken exactly).
void __JWFLink(kjob_t *J, kjob_t *WJ, const __jwfkind_t &K, bool Exact)
{
  switch (K.Dir) {
  case __jwfdir_t::Before:
    KJobSetDependency(WJ, K.Type, J->Name, nullptr, nullptr, FALSE, nullptr);
    break;
  case __jwfdir_t::Sync: {
    kdepend_t *D = nullptr;
    // A job found again may already be tied to J under any dependency type, so this is checked
    // first. A newly made job (Exact) needs no check.
    if (!Exact && KDependFind(J->Depend, kdNONE, WJ->Name, &D) == SUCCESS)
      break; // already tied
    KJobSetSyncDependency(J, WJ);
    break;
  }
  case __jwfdir_t::After: {
    kbitmap_t F;
    if (Exact)
      bmset(&F, kdbmExactID);
    KJobSetDependency(J, K.Type, WJ->Name, nullptr, &F, FALSE, nullptr);
    break;
  }
  }
}

}  // namespace

// Expands the dependencies of set template SJ into jobs around J. Having nothing to do, including
// a finished, reloaded or already expanded J, counts as SUCCESS. On FAILURE, jobs made for earlier
// entries stay in place.
int KJobTemplateApplyWorkflow(kjob_t *J, kjob_t *SJ, char *EMsg)
{
  if (J == nullptr || SJ == nullptr)
    return FAILURE;
  const kjtx_t *TX = SJ->TemplateExtensions;
  if (TX == nullptr || TX->Depends == nullptr)
    return SUCCESS;
  if (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated ||
      bmisset(&J->IFlags, kjifWasLoadedFromCP) == TRUE ||
      bmisset(&J->IFlags, kjifWorkflowTemplateApplied) == TRUE)
    return SUCCESS;
  // Set before anything is built, so a later call for J returns SUCCESS at the check above, even
  // if this one stops part-way.
  bmset(&J->IFlags, kjifWorkflowTemplateApplied);

  bool New = false;
  if (J->JGroup == nullptr || J->JGroup->Name[0] == '\0') {
    char GName[KMAX_NAME];
    // With a failure policy the group is named after a separate master job, otherwise after J
    // itself. The ccode variable added to J is the one the policy triggers test.
    if (TX->FailurePolicy != kjtfpNONE) {
      kjob_t *MJ = __JWFMaster(J, TX->FailurePolicy, EMsg);
      if (MJ == nullptr)
        return FAILURE;
      KUStrCpy(GName, MJ->Name, sizeof(GName));
      std::string CCode = "ccode";
      KJobSetAttr(J, kjaVariables, reinterpret_cast<void **>(CCode.data()), kdfString, kAdd);
    } else {
      KUStrCpy(GName, J->Name, sizeof(GName));
    }
    KJGroupInit(J, GName, -1, J);
    New = true;
  }
  if (J->JGroup == nullptr) {
    __JWFMsg(EMsg, "cannot create job group for job '%s'%s", J->Name);
    return FAILURE;
  }
  const std::string Group = J->JGroup->Name;
  kvc_t *VC = __JWFMakeContainer(J);

  for (kln_t *E = TX->Depends; E != nullptr; E = E->Next) {
    kjob_t *TJ = nullptr;
    if (E->Name == nullptr || KTJobFind(E->Name, &TJ) == FAILURE || TJ == nullptr)
      continue;
    const __jwfkind_t K = __JWFKindOf(E->BM);
    const bool Before = (K.Dir == __jwfdir_t::Before);
    char Name[KMAX_NAME] = "";
    // In group 1234, a template named stagein gives 1234.stagein. Sync kinds leave the name empty,
    // which also skips the search for an existing job below.
    if (K.Dir != __jwfdir_t::Sync &&
        snprintf(Name, sizeof(Name), "%s.%s", Group.c_str(), TJ->Name) >= static_cast<int>(sizeof(Name)))
      Name[sizeof(Name) - 1] = '\0';

    kjob_t *WJ = nullptr;
    if (Name[0] != '\0' && KJobFindAName(Name, &WJ) == SUCCESS && WJ != nullptr && WJ != J) {
      __JWFLink(J, WJ, K, false);
    } else {
      WJ = nullptr;
      const bool Inherit = bmisset(&TJ->IFlags, kjifInheritResources) == TRUE;
      if (Inherit) {
        if (K.Dir == __jwfdir_t::Sync) {
          // A copied job needs a name, and a sync kind gives none.
          __JWFMsg(EMsg, "cannot create unnamed job from job template '%s' for job '%s'",
                   TJ->Name, J->Name);
          return FAILURE;
        }
        WJ = __JWFInherit(J, TJ, Name, VC, EMsg);
        if (WJ == nullptr)
          return FAILURE;
        bmset(&J->IFlags, kjifCreatedByTemplateDepend);
        bmset(&WJ->Flags, kjfTemplatesApplied);
        // Dependencies that came over with the copy of J are dropped before the workflow's own
        // link is set.
        if (bmisset(&WJ->IFlags, kjifDataStagingSysJob) == TRUE)
          KJobDependDestroy(WJ);
        char *Type = nullptr;
        KUStrDup(&Type, KDependType[K.Type]);
        // The job that runs first lists the one waiting for it: J lists WJ for Before kinds, and
        // WJ lists J otherwise. The list frees Type once it is added, so it is freed here only
        // when adding fails.
        if (Before) {
          if (KULLAdd(&J->ImmediateDepend, WJ->Name, Type, nullptr, KUFree) == FAILURE)
            KUFree(&Type);
        } else if (KULLAdd(&WJ->ImmediateDepend, J->Name, Type, nullptr, KUFree) == FAILURE) {
          KUFree(&Type);
        }
        KJobTransition(WJ, FALSE, FALSE);
        KLOGPUBLISH(KWM_JOB_CREATED, WJ->Name, KLogExtra(WJ));
      } else if (KJobCreateTemplateDependency(J, TJ, Name, &WJ) == FAILURE || WJ == nullptr) {
        __JWFMsg(EMsg, "cannot create job from job template '%s' for job '%s'", TJ->Name,
                 J->Name);
        return FAILURE;
      }
      // Done before J is linked, so a staging job without a partition can be removed without
      // leaving J dependent on it.
      if (bmisset(&WJ->IFlags, kjifDataStagingSysJob) == TRUE &&
          __JWFDataStaging(J, WJ, Before, EMsg) == FAILURE) {
        KJobTransition(WJ, FALSE, FALSE);
        KJobRemove(&WJ);
        return FAILURE;
      }
      bmset(&WJ->IFlags, kjifCreatedByTemplateDepend);
      KJobBuildCL(WJ);
      __JWFLink(J, WJ, K, true);
    }
    if (VC == nullptr)
      KLOGEVENT(KWM_VC_NOT_FOUND, J->Name, WJ->Name);
    else if (WJ->ParentVCs == nullptr)
      KVCDirAddObject(VC, WJ, kxoJob);
    KJobWriteCPToFile(WJ);
  }
  // Runs after the loop because the workflow walk must find the finished jobs. A job that was
  // already in a group gets no new triggers.
  if (New)
    KJobWorkflowCreateTriggers(J, nullptr);
  KJobWriteCPToFile(J);
  return SUCCESS;
}
