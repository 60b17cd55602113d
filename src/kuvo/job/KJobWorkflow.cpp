// Template workflows (include/KJobWorkflow.h).
#include "KJobWorkflow.h"

#include <cstring>

#include "KJobFind.h"
#include "KLog.h"
#include "KTList.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns a template job's failure policy into triggers or job flags for its workflow, and copies
// trigger lists from one job to another. The walk function stored here supplies the workflow's
// jobs, and creating triggers fails until it has been set. Cancel and hold policies load trigger
// strings on the template job, while the step retry policy only flags the walked jobs. Copied
// triggers are handed to the destination job, so that they no longer name the source as owner.
static kjobworkflowwalkfn_t __JWFWalk = nullptr; // set at start-up; main thread

void KJobWorkflowSetWalk(kjobworkflowwalkfn_t Fn)
{
  __JWFWalk = Fn;
}

int KJobWorkflowCreateTriggers(kjob_t *J, kjob_t *MJ)
{
  if (J == nullptr)
    return FAILURE;
  // MJ may be passed as null; the group's name then finds it. If it is still null after this, the
  // next check returns FAILURE.
  if (MJ == nullptr && J->JGroup != nullptr && J->JGroup->Name[0] != '\0')
    KJobFind(J->JGroup->Name, &MJ, kjsmExtended);
  if (MJ == nullptr || MJ->TemplateExtensions == nullptr ||
      MJ->TemplateExtensions->FailurePolicy == kjtfpNONE)
    return FAILURE;
  std::vector<kjob_t *> Jobs;
  if (__JWFWalk == nullptr || __JWFWalk(J, Jobs) == FAILURE || Jobs.empty())
    return FAILURE;
  // Stays empty for both retry policies, so nothing is loaded for them, yet the triggers MJ
  // already has are still initialized below.
  std::vector<const char *> Trigs;
  switch (MJ->TemplateExtensions->FailurePolicy) {
  case kjtfpCancel:
    Trigs = {"atype=internal,requires=ccode:ne:0,etype=start,action=jgroup:-:cancel"};
    break;
  case kjtfpHold:
    // The strings form a chain: the first sets HOLD, the second requires HOLD and sets REQUEUED,
    // the third requires REQUEUED. Renaming a word in one string breaks the link to the next.
    Trigs = {"atype=internal,requires=ccode:ne:0,etype=start,action=jgroup:-:modify:hold=user,"
             "sets=HOLD",
             "atype=internal,requires=HOLD,etype=start,action=job:-:requeue,sets=REQUEUED",
             "atype=internal,requires=REQUEUED,etype=start,action=job:-:hold"};
    break;
  case kjtfpRetry: break;
  case kjtfpRetryStep:
    for (kjob_t *WJ : Jobs)
      if (WJ != nullptr)
        bmset(&WJ->IFlags, kjifRequeueOnFailure);
    break;
  default: return FAILURE;
  }
  for (const char *T : Trigs) {
    char EMsg[KMAX_LINE] = "";
    // A string that fails to load is only logged; the rest are still tried and the result stays
    // SUCCESS.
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
  // Marks where the copies begin. With 2 triggers already in *Dst the loop starts at index 2, so
  // those keep their owner and times.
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
    KUFree(&T->OID);
    KUStrDup(&T->OID, DJ->Name);
    if (Stamp) {
      T->ETime = KSched.Time;
      KUFree(&T->TName);
      KUStrDup(&T->TName, DJ->Name);
    }
    // Hold triggers of a job with this flag get the present time even when Stamp is false.
    if (T->EType == ktetHold && bmisset(&DJ->IFlags, kjifNewBatchHold) == TRUE)
      T->ETime = KSched.Time;
    if (Init)
      KTrigDirInitialize(T, TRUE);
  }
}

int KJobCopyTrigs(const kjob_t *SourceJob, kjob_t *DestJob, kbool_t CopyGeneric,
                  kbool_t CopyProlog, kbool_t CopyEpilog)
{
  if (SourceJob == nullptr || DestJob == nullptr)
    return FAILURE;
  if (CopyGeneric == TRUE)
    __JWFCopyList(SourceJob->Triggers, &DestJob->Triggers, TRUE, DestJob, true, false);
  // The flag is set only when the source has a prolog list, so a job is not marked for a prolog it
  // never received.
  if (CopyProlog == TRUE && SourceJob->PrologTList != nullptr) {
    bmset(&DestJob->IFlags, kjifProlog);
    __JWFCopyList(SourceJob->PrologTList, &DestJob->PrologTList, FALSE, DestJob, false, true);
  }
  if (CopyEpilog == TRUE)
    __JWFCopyList(SourceJob->EpilogTList, &DestJob->EpilogTList, FALSE, DestJob, false, false);
  return SUCCESS;
}
