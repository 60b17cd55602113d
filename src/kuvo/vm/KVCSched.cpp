// Virtual containers: joint scheduling of a container's jobs (include/KVCSched.h).
#include "KVCSched.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "KACL.h"
#include "KJobDepend.h"
#include "KJobDup.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobReserve.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KReq.h"
#include "KRsvTable.h"
#include "KString.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KVC.h"
#include "KVCDir.h"
#include "KVCTrans.h"
#include "KVCVar.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KULL.h"

// Walltimes add up to at most this (the scheduler's infinity).
static const long __KVCSchedInfinity = 2140000000L;

// A job qualifies when the user hold is the only hold it has and it is neither starting nor
// running. Any other hold would still block it after the user hold is released. A null job does
// not qualify.
static kbool_t __KVCJobCanBeJointScheduled(const kjob_t *J)
{
  if (J == nullptr || !bmisset(&J->Hold, khUser))
    return FALSE;
  for (int H = khNONE + 1; H < khLAST; H++)
    if (H != khUser && bmisset(&J->Hold, H))
      return FALSE;
  return (J->State != kjsStarting && J->State != kjsRunning) ? TRUE : FALSE;
}

static bool __KVCIsOpenWorkflow(const kvc_t *VC)
{
  return VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow) && !bmisset(&VC->Flags, kvcfHasStarted);
}

// The longest requested walltime of VC's qualifying jobs, against the summed walltimes of the
// qualifying jobs of each open workflow (capped at infinity): the largest of these.
static long __KVCGetJointWalltime(const kvc_t *VC)
{
  // Direct jobs count side by side and a workflow's jobs end to end. Direct jobs of 3600 and 7200
  // seconds beside an open workflow with jobs of 3000 and 6000 give 9000, the workflow's sum. The
  // result is 0 when nothing qualifies.
  long Max = 0;
  for (const kln_t *L = VC->Jobs; L != nullptr; L = L->Next) {
    const kjob_t *J = static_cast<const kjob_t *>(L->Ptr);
    if (L->Name != nullptr && __KVCJobCanBeJointScheduled(J) == TRUE && J->SpecWCLimit[0] > Max)
      Max = J->SpecWCLimit[0];
  }
  for (const kln_t *L = VC->VCs; L != nullptr; L = L->Next) {
    const kvc_t *S = static_cast<const kvc_t *>(L->Ptr);
    if (L->Name == nullptr || !__KVCIsOpenWorkflow(S))
      continue;
    long Sum = 0;
    for (const kln_t *JL = S->Jobs; JL != nullptr; JL = JL->Next) {
      const kjob_t *J = static_cast<const kjob_t *>(JL->Ptr);
      if (JL->Name == nullptr || __KVCJobCanBeJointScheduled(J) == FALSE)
        continue;
      Sum += J->SpecWCLimit[0];
      if (Sum > __KVCSchedInfinity)
        Sum = __KVCSchedInfinity;
    }
    if (Sum > Max)
      Max = Sum;
  }
  return Max;
}

// A workflow container joins the flat one as a sub-container, any other gives its jobs.
static void __KVCAddObjectToFlatVC(kvc_t *Flat, kvc_t *V)
{
  if (bmisset(&V->Flags, kvcfWorkflow)) {
    KVCAddObject(Flat, V, kxoxVC);
    return;
  }
  for (kln_t *L = V->Jobs; L != nullptr; L = L->Next)
    if (L->Name != nullptr && L->Ptr != nullptr)
      KVCAddObject(Flat, L->Ptr, kxoJob);
}

// Visits the sub-containers first and adds VC itself last. If A holds B and C, and B holds D, the
// order is D, B, C, A. A sub-container with children is added by its own recursive call, so it is
// not added a second time here.
static void __KVCFlattenTree(kvc_t *VC, kvc_t *Flat)
{
  for (kln_t *L = VC->VCs; L != nullptr; L = L->Next) {
    kvc_t *S = static_cast<kvc_t *>(L->Ptr);
    if (L->Name == nullptr || S == nullptr)
      continue;
    if (S->VCs != nullptr)
      __KVCFlattenTree(S, Flat);
    else
      __KVCAddObjectToFlatVC(Flat, S);
  }
  __KVCAddObjectToFlatVC(Flat, VC);
}

// The flat container of VC's tree: never filed in the container table.
static int __KVCBuildFlatJobList(kvc_t *VC, kvc_t **FlatP)
{
  if (*FlatP == nullptr) {
    kvc_t *Flat = new kvc_t;
    std::string Name = std::string(VC->Name) + ".schedule_group";
    KUStrCpy(Flat->Name, Name.c_str(), sizeof(Flat->Name));
    unsigned long T = 0;
    // The requested start time is written straight into T despite the cast. Zero stands for no
    // request, and then nothing is copied to the flat container.
    if (KVCGetDynamicAttr(VC, kvcaReqStartTime, reinterpret_cast<void **>(&T), kdfMulong) ==
            SUCCESS &&
        T != 0) {
      if (KVCSetDynamicAttr(Flat, kvcaReqStartTime, &T, kdfMulong) == FAILURE) {
        KVCFree(&Flat);
        return FAILURE;
      }
    }
    *FlatP = Flat;
  }
  __KVCFlattenTree(VC, *FlatP);
  return SUCCESS;
}

// Unlinks every member of the flat container, exports its delete copy and frees it.
static void __KVCFreeFlatVC(kvc_t **FlatP)
{
  kvc_t *Flat = *FlatP;
  if (Flat == nullptr)
    return;
  // Each pass takes the first entry out, by the member's own removal or else by name.
  for (kln_t **List : {&Flat->Jobs, &Flat->VCs}) {
    const KXMLOTypeEnum OType = (List == &Flat->Jobs) ? kxoJob : kxoxVC;
    while (*List != nullptr && (*List)->Name != nullptr) {
      // The name is copied because the removal may free the entry that holds it. If an entry of
      // that name still heads the list afterwards, it is taken out by name, so that a member whose
      // own removal left it there cannot keep the loop running.
      const std::string Name = (*List)->Name;
      if ((*List)->Ptr != nullptr)
        KVCRemoveObject(Flat, (*List)->Ptr, OType);
      if (*List != nullptr && (*List)->Name != nullptr && Name == (*List)->Name)
        KULLRemove(List, Name.c_str(), nullptr);
    }
  }
  bmset(&Flat->IFlags, kvcifDeleteTransition);
  KVCTransition(Flat);
  KVCFree(FlatP);
}

// Destroys every requirement of J and J itself (its reservations go with it).
static void __KVCDestroyCombinationJob(kjob_t **JP)
{
  if (*JP == nullptr)
    return;
  // Out of its containers first: they must not keep a link to the freed record.
  KVCRemoveObjectParentVCs(*JP, kxoJob);
  KJobRemove(JP);
  *JP = nullptr;
}

// Makes the combination job on the first call and returns at once on later ones, as *Added tells.
// The template supplies the general job settings, whereas the walltime is worked out over the
// whole of VC. Without a positive walltime no job is made.
static int __KVCJointScheduleCreateJob(kjob_t **New, const kjob_t *Template, bool *Added, kvc_t *VC)
{
  if (New == nullptr || Template == nullptr || Added == nullptr || VC == nullptr)
    return FAILURE;
  if (*Added)
    return SUCCESS;
  const long Walltime = __KVCGetJointWalltime(VC);
  if (Walltime <= 0)
    return FAILURE;
  std::string Name;
  // Tries "<container>.1.Schedule", then 2 and so on, until neither a reservation nor a job has
  // the name. It gives up when number 1000 is taken too.
  for (int N = 1;; N++) {
    Name = std::string(VC->Name) + "." + std::to_string(N) + ".Schedule";
    if (Name.size() > KMAX_NAME)
      Name.resize(KMAX_NAME);
    if (KRsvFind(Name.c_str(), nullptr) == FAILURE && KJobFind(Name.c_str(), nullptr, kjsmBasic) == FAILURE)
      break;
    if (N >= 1000)
      return FAILURE;
  }
  kjob_t *J = nullptr;
  if (KJobCreate(Name.c_str(), TRUE, &J, nullptr) == FAILURE || J == nullptr)
    return FAILURE;
  if (KJobDuplicate(J, Template, FALSE) == FAILURE) {
    KJobRemove(&J);
    return FAILURE;
  }
  KUStrCpy(J->Name, Name.c_str(), sizeof(J->Name));
  // The copied requirements are dropped because __KVCJointScheduleAddReqs adds those of each part,
  // the template's included; keeping them would count the template twice. Slot 0 is removed until
  // it is empty.
  while (J->Req[0] != nullptr)
    if (KReqRemoveFromJob(J, 0) == FAILURE)
      break;
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = Walltime;
  // Dependencies and the user hold describe the template's own situation and would keep the
  // combination from being scheduled.
  KJobDependDestroy(J);
  bmunset(&J->Hold, khUser);
  // The copy carries no reservation binding of the job it was made from.
  J->Rsv = nullptr;
  KVCAddObject(VC, J, kxoJob);
  *New = J;
  *Added = true;
  return SUCCESS;
}

// Appends a copy of each requirement of J to the combination and notes which job and slot it came
// from. __KVCGutCombinationJob relies on these notes to hand the reservations back.
static int __KVCJointScheduleAddReqs(kjob_t *New, const kjob_t *J)
{
  if (New == nullptr || J == nullptr)
    return FAILURE;
  int Count = 0;
  while (Count < KMAX_REQ_PER_JOB && New->Req[Count] != nullptr)
    Count++;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    // More requirements than one job can hold is a failure, not a cut: the caller then destroys
    // the whole combination.
    if (Count >= KMAX_REQ_PER_JOB)
      return FAILURE;
    kreq_t *RQ = nullptr;
    if (KReqCreate(New, &RQ) == FAILURE || RQ == nullptr)
      return FAILURE;
    if (KReqDuplicate(RQ, J->Req[I]) == FAILURE) {
      KReqRemoveFromJob(New, RQ->Index);
      return FAILURE;
    }
    // The duplicate may already carry a parent name, which is freed before the new one is stored.
    KUFree(&RQ->ParentJobName);
    KUStrDup(&RQ->ParentJobName, J->Name);
    RQ->ParentReqIndex = I;
    // For the first requirement Count is still 0, so the task total inherited from the template is
    // replaced rather than added to: task counts of 4, 2 and 2 give totals of 4, 6 and 8.
    RQ->Index = Count;
    // The combination asks for the tasks of all its parts.
    New->Request.TC = (Count == 0) ? RQ->TaskCount : New->Request.TC + RQ->TaskCount;
    Count++;
  }
  return SUCCESS;
}

// Merges the requirements of the qualifying jobs into one job, so that a single reservation
// attempt covers them together. An open workflow is represented by the job that created it.
// SUCCESS with a null *JOut means that nothing qualified; otherwise the caller has to dispose of
// the job.
int KVCJointScheduleJobs(kvc_t *VC, kjob_t **JOut)
{
  if (JOut != nullptr)
    *JOut = nullptr;
  if (VC == nullptr)
    return FAILURE;
  kjob_t *New = nullptr;
  bool Added = false;
  int RC = SUCCESS;
  for (kln_t *L = VC->Jobs; L != nullptr && RC == SUCCESS; L = L->Next) {
    kjob_t *J = static_cast<kjob_t *>(L->Ptr);
    // The combination job is itself added to this list while the loop walks it, so it must be
    // passed over or it would be merged into itself.
    if (L->Name == nullptr || J == New || __KVCJobCanBeJointScheduled(J) == FALSE)
      continue;
    if (__KVCJointScheduleCreateJob(&New, J, &Added, VC) == FAILURE ||
        __KVCJointScheduleAddReqs(New, J) == FAILURE)
      RC = FAILURE;
  }
  for (kln_t *L = VC->VCs; L != nullptr && RC == SUCCESS; L = L->Next) {
    kvc_t *S = static_cast<kvc_t *>(L->Ptr);
    if (L->Name == nullptr || !__KVCIsOpenWorkflow(S))
      continue;
    // One job that does not qualify rules out its whole workflow, which is then skipped without an
    // error.
    bool AllQualify = true;
    for (const kln_t *JL = S->Jobs; JL != nullptr; JL = JL->Next)
      if (JL->Name != nullptr && __KVCJobCanBeJointScheduled(static_cast<kjob_t *>(JL->Ptr)) == FALSE)
        AllQualify = false;
    if (!AllQualify)
      continue;
    kjob_t *Creator = nullptr;
    // A workflow that should take part but whose creating job cannot be found fails the whole
    // merge, since a start time without it would not cover the container.
    if (S->CreateJob.empty() || KJobFind(S->CreateJob.c_str(), &Creator, kjsmBasic) == FAILURE ||
        Creator == nullptr) {
      KLOGEVENT(KWM_VC_WORKFLOW_JOB, S->Name);
      RC = FAILURE;
      break;
    }
    if (__KVCJointScheduleCreateJob(&New, Creator, &Added, VC) == FAILURE ||
        __KVCJointScheduleAddReqs(New, Creator) == FAILURE)
      RC = FAILURE;
  }
  if (RC == FAILURE) {
    __KVCDestroyCombinationJob(&New);
    return FAILURE;
  }
  if (JOut != nullptr) {
    *JOut = New;
    KSysRaiseEvent();
  }
  return SUCCESS;
}

// Hands each requirement's reservation of J over to the job (or workflow) it came from;
// VC is the scheduled container. FAILURE, nothing changed, when a requirement lacks its
// parent job, its reservation or its source requirement.
static int __KVCGutCombinationJob(kjob_t *J, kvc_t *VC)
{
  // The first pass only checks and remembers the parent jobs; the second makes the changes. Mixing
  // the two could leave some reservations handed over when a later requirement turns out to be
  // incomplete.
  kjob_t *Parents[KMAX_REQ_PER_JOB] = {};
  int Count = 0;
  for (; Count < KMAX_REQ_PER_JOB && J->Req[Count] != nullptr; Count++) {
    const kreq_t *RQ = J->Req[Count];
    kjob_t *P = nullptr;
    if (RQ->ParentJobName == nullptr || RQ->R == nullptr ||
        KJobFind(RQ->ParentJobName, &P, kjsmBasic) == FAILURE || P == nullptr ||
        RQ->ParentReqIndex < 0 || RQ->ParentReqIndex >= KMAX_REQ_PER_JOB ||
        P->Req[RQ->ParentReqIndex] == nullptr)
      return FAILURE;
    Parents[Count] = P;
  }
  for (int I = 0; I < Count; I++) {
    kreq_t *RQ = J->Req[I];
    krsv_t *Rsv = RQ->R;
    kjob_t *P = Parents[I];
    bmset(&Rsv->Flags, krfSingleUse);
    kvc_t *W = nullptr;
    KVCGetJobWorkflow(P, &W);
    // Ties a job to this reservation by name and sets the flag in both its current and its
    // specified flags. An earlier reservation name is freed first.
    auto Bind = [&](kjob_t *B) {
      KUFree(&B->ReqRID);
      KUStrDup(&B->ReqRID, Rsv->Name);
      bmset(&B->Flags, kjfAdvRsv);
      bmset(&B->SpecFlags, kjfAdvRsv);
    };
    // When the parent belongs to a workflow, the reservation admits the whole workflow and every
    // job in it is bound. Otherwise it admits and binds the parent job alone.
    if (W != nullptr) {
      KACLSet(&Rsv->ACL, kaVC, W->Name, kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
      for (kln_t *L = W->Jobs; L != nullptr; L = L->Next) {
        kjob_t *WJ = static_cast<kjob_t *>(L->Ptr);
        if (L->Name == nullptr || WJ == nullptr)
          continue;
        Bind(WJ);
        if (!bmisset(&VC->Flags, kvcfNoReleaseWhenScheduled))
          bmunset(&WJ->Hold, khUser);
      }
    } else {
      KACLSet(&Rsv->ACL, kaJob, P->Name, kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
      Bind(P);
      bmunset(&P->Hold, khUser);
    }
    KVCAddObject(VC, Rsv, kxoRsv);
    bmset(&Rsv->Flags, krfScheduleVCRsv);
    Rsv->Type = krtUser;
    Rsv->SubType = krsubUserReservation;
    // The links between reservation and combination job are cut in both directions, because the
    // caller destroys that job next and the reservation has to outlive it.
    if (Rsv->J == J)
      Rsv->J = nullptr;
    RQ->R = nullptr;
  }
  if (J->Rsv != nullptr) {
    if (J->Rsv->J == J)
      J->Rsv->J = nullptr;
    J->Rsv = nullptr;
  }
  return SUCCESS;
}

// Flattens the container's tree, merges its jobs into one, reserves for that job and, if the time
// fits, passes the reservations to the real jobs. With no eligible job it returns SUCCESS with
// *StartDate 0 and a message, so callers must look at the date as well as the return code.
int KVCGetGuaranteedStartTime(kvc_t *VC, long *StartDate, std::string *Msg)
{
  if (VC == nullptr || StartDate == nullptr || Msg == nullptr)
    return FAILURE;
  *StartDate = 0;
  Msg->clear();
  kvc_t *Flat = nullptr;
  // If the flat container cannot be built, VC itself is scheduled, which covers its direct jobs
  // and open workflows only.
  kvc_t *Use = VC;
  if (__KVCBuildFlatJobList(VC, &Flat) == SUCCESS && Flat != nullptr)
    Use = Flat;
  else
    __KVCFreeFlatVC(&Flat);

  kjob_t *J = nullptr;
  if (KVCJointScheduleJobs(Use, &J) == FAILURE) {
    KStringAppendF(*Msg, "Failed to combine jobs in VC '%s'", VC->Name);
    KLOGEVENT(KWM_VC_COMBINE_JOBS, VC->Name);
    __KVCFreeFlatVC(&Flat);
    return FAILURE;
  }
  if (J == nullptr) {
    KStringAppendF(*Msg, "No eligible jobs found for scheduling in VC '%s'", VC->Name);
    __KVCFreeFlatVC(&Flat);
    return SUCCESS;
  }

  // The value is written into the variable itself.
  unsigned long ReqStart = 0;
  if (KVCGetDynamicAttr(VC, kvcaReqStartTime, reinterpret_cast<void **>(&ReqStart), kdfMulong) ==
      FAILURE)
    ReqStart = 0;
  const long Requested = static_cast<long>(ReqStart);

  if (KJobReserve(&J, nullptr, Requested, kjrUser, TRUE) == FAILURE) {
    __KVCFreeFlatVC(&Flat);
    KStringAppendF(*Msg, "Failed to schedule VC '%s'", VC->Name);
    KLOGPUBLISH(KWM_VC_SCHEDULE_FAILURE, VC->Name);
    __KVCDestroyCombinationJob(&J);
    return FAILURE;
  }

  // Starts as a failure, so the branches below that only write a message need not set it.
  int RC = FAILURE;
  // The reservation of the first requirement supplies the start time for the whole combination.
  const krsv_t *R = (J != nullptr && J->Req[0] != nullptr) ? J->Req[0]->R : nullptr;
  if (R == nullptr) {
    KStringAppendF(*Msg, "Failed to find valid reservation for VC '%s'", VC->Name);
    KLOGEVENT(KWM_VC_RESERVATION_FAILURE, VC->Name);
  } else if (Requested != 0 && static_cast<unsigned long>(Requested) != R->StartTime) {
    // A start other than the requested one is a failure, but the time found is reported both as
    // local time and as the raw number, so the user can ask again with it.
    const time_t T = static_cast<time_t>(R->StartTime);
    struct tm TM {};
    localtime_r(&T, &TM);
    char When[64];
    snprintf(When, sizeof(When), "%04d-%02d-%02d %02d:%02d", TM.tm_year + 1900, TM.tm_mon + 1,
             TM.tm_mday, TM.tm_hour, TM.tm_min);
    KStringAppendF(*Msg,
                   "Could not schedule VC '%s' for requested time.  Possible start time: %s (%lu)",
                   VC->Name, When, R->StartTime);
    KLOGEVENT(KWM_VC_SCHEDULE_TIME_FAILURE, VC->Name);
  } else if (R->StartTime >= static_cast<unsigned long>(__KVCSchedInfinity)) {
    KStringAppendF(*Msg, "Resources not available at any time for VC '%s'", VC->Name);
    KLOGEVENT(KWM_VC_RESOURCE_FAILURE, VC->Name);
  } else {
    *StartDate = static_cast<long>(R->StartTime);
    RC = SUCCESS;
    // VC is passed, not the flat container: the reservations must be filed in the real one, as the
    // flat one is freed just below.
    if (__KVCGutCombinationJob(J, VC) == FAILURE) {
      *StartDate = 0;
      KStringAppendF(*Msg, "Failed to create reservations for jobs in VC '%s'", VC->Name);
      KLOGEVENT(KWM_VC_RESERVATION_CREATE_FAILURE, VC->Name);
      RC = FAILURE;
    }
  }
  // Both temporaries go on success as well. By then the reservations have been detached from the
  // job, so destroying it leaves them in place. The flat container goes first, which also unlinks
  // the job from it.
  __KVCFreeFlatVC(&Flat);
  __KVCDestroyCombinationJob(&J);
  return RC;
}
