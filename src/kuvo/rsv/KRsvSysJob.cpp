// The system job of a reservation (include/KRsvSysJob.h).
#include "KRsvSysJob.h"

#include <string>

#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KNL.h"
#include "KRMDir.h"
#include "KJobStart.h"
#include "KRsvStatus.h"
#include "KRsvText.h"
#include "KUBitmap.h"
#include "KUIQRemove.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Keeps a reservation flagged krfSystemJob paired with a job that mirrors its nodes, credentials
// and times. KRsvSyncSystemJob drives it: it refreshes the attached job or creates one, then
// starts the job once the reservation is active. Both paths go through KRsvSysJobRebuild, and the
// wall clock limit is adjusted after that call because KRsvToJob overwrites it. The hooks held
// here are shared by these steps; a null hook means the default function is used.
krsvsysjob_t KRsvSysJobHooks{};

int KRsvSysJobToJob(krsv_t *R, kjob_t *J)
{
  return (KRsvSysJobHooks.ToJob != nullptr) ? KRsvSysJobHooks.ToJob(R, J) : KRsvToJob(R, J);
}

// Rebuilds J from R; when R holds nodes, J and its first requirement take the host list the
// rebuild filled.
void KRsvSysJobRebuild(krsv_t *R, kjob_t *J)
{
  // KRsvToJob refuses a reservation without nodes; the job is still linked to R then, and keeps
  // the node list it had.
  KRsvSysJobToJob(R, J);
  J->Rsv = R;
  if (KNLIsEmpty(&R->NL) == TRUE)
    return;
  J->NodeList = J->ReqHList;
  if (J->Req[0] != nullptr)
    J->Req[0]->NodeList = J->ReqHList;
}

// Writes the same three fields as KRsvToJob, so a call after a rebuild fully replaces the limit
// the rebuild derived.
void KRsvSysJobSetWC(kjob_t *J, long WC)
{
  J->WCLimit = WC;
  J->SpecWCLimit[0] = WC;
  J->SpecWCLimit[1] = WC;
}

bool KRsvSysJobIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// A new system job for R on the internal queue; null, nothing left behind, when it cannot
// be made.
kjob_t *KRsvSysJobCreate(krsv_t *R)
{
  krm_t *IRM = nullptr;
  if (KRMDirGetInternal(&IRM) == FAILURE || IRM == nullptr)
    return nullptr;
  kjob_t *J = nullptr;
  char Msg[KMAX_LINE] = "";
  // A failed create may still hand back a job, which is destroyed here.
  if (KJobCreate(R->Name, TRUE, &J, Msg) == FAILURE || J == nullptr) {
    if (J != nullptr)
      KJobDestroy(&J);
    KLOG(3, fSTRUCT, klWARNING, "cannot create system job for reservation %s: %s\n", R->Name,
         Msg);
    return nullptr;
  }
  KRMDirJobPreLoad(J, R->Name, IRM);
  KRsvSysJobRebuild(R, J);

  // If the counter returns 12, reservation maint gets the job ID maint.12, while the job name
  // stays maint.
  const std::string ID = std::string(R->Name) + "." + std::to_string(KRMDirJobCounterIncrement(IRM));
  std::string IDText = ID, NameText = R->Name; // the setter may split texts in place
  KJobSetAttr(J, kjaJobID, reinterpret_cast<void **>(IDText.data()), kdfString, kSet);
  KJobSetAttr(J, kjaJobName, reinterpret_cast<void **>(NameText.data()), kdfString, kSet);
  kjob_t *TJ = nullptr;
  if (KTJobFind(R->Name, &TJ) == SUCCESS && TJ != nullptr)
    KULLAdd(&J->TStats, TJ->Name, TJ, nullptr, nullptr);
  KUStrDup(&J->ReqRID, R->Name);

  int TaskList[2] = {-1, -1};
  auto PostLoad = (KRsvSysJobHooks.PostLoad != nullptr) ? KRsvSysJobHooks.PostLoad : KRMDirJobPostLoad;
  // A job without a user counts as failed even when the load succeeds. R->J is not set yet, so
  // destroying the job leaves R with no pointer to it.
  if (PostLoad(J, TaskList, IRM, Msg) == FAILURE || J->Credential.U == nullptr) {
    KLOG(3, fSTRUCT, klWARNING, "cannot load system job for reservation %s: %s\n", R->Name,
         Msg);
    KJobDestroy(&J);
    return nullptr;
  }
  for (kbitmap_t *F : {&J->Flags, &J->SpecFlags})
    for (int B : {kjfNoRMStart, kjfAdvRsv, kjfRsvMap, kjfSystemJob})
      bmset(F, B);
  J->DestinationRM = IRM;
  KRMDirS3AddLocalJob(IRM, J->Name);
  R->J = J;
  J->Rsv = R;
  KUStrDup(&R->JName, J->Name);
  if (J->RsvAList == nullptr)
    J->RsvAList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_RSV_LIST + 1, static_cast<int>(sizeof(char *))));
  if (J->RsvAList != nullptr)
    KUStrDup(&J->RsvAList[0], R->Name);
  return J;
}

} // namespace

// The hooks are copied, so H need not outlive the call; null restores the defaults.
void KRsvSysJobSetHooks(const krsvsysjob_t *H)
{
  KRsvSysJobHooks = (H != nullptr) ? *H : krsvsysjob_t{};
}

// A reservation without the flag needs no job and gives SUCCESS. A failed start is logged and does
// not change the result.
int KRsvSyncSystemJob(krsv_t *R)
{
  if (R == nullptr)
    return FAILURE;
  if (bmisset(&R->Flags, krfSystemJob) == FALSE)
    return SUCCESS;
  const long Start = static_cast<long>(R->StartTime);
  const long End = static_cast<long>(R->EndTime);
  kjob_t *J = R->J;
  if (J != nullptr) {
    KRsvSysJobRebuild(R, J);
    if (KRsvSysJobIsActive(J))
      J->StartTime = R->StartTime;
    KRsvSysJobSetWC(J, End - Start);
  } else if ((J = KRsvSysJobCreate(R)) == nullptr) {
    return FAILURE;
  }

  const bool Active = bmisset(&R->Flags, krfIsActive) == TRUE;
  if (R->VMUsagePolicy != kvmupNONE && R->ReqOS > 0 && Active && J->Req[0] != nullptr) {
    J->Req[0]->VMUsagePolicy = R->VMUsagePolicy;
    J->Req[0]->Opsys = R->ReqOS;
    KRsvCheckAdaptiveState(R);
  }

  if (Active && !KRsvSysJobIsActive(J)) {
    KRsvSysJobRebuild(R, J);
    KUStrDup(&R->JName, J->Name);
    // The job starts with the time that is left, then gets the full span back. With start 1000,
    // end 4600 and now 1600 it starts with 3000 s; afterwards start 1000 and limit 3600 again give
    // the end 4600.
    KRsvSysJobSetWC(J, End - KSched.Time);
    if (J->Req[0] != nullptr) {
      char Msg[KMAX_LINE] = "";
      auto Start_ = (KRsvSysJobHooks.Start != nullptr) ? KRsvSysJobHooks.Start : KJobStart;
      if (Start_(J, Msg, nullptr, "rsv system job started") == FAILURE)
        KLOG(3, fSTRUCT, klWARNING, "cannot start system job %s of reservation %s: %s\n",
             J->Name, R->Name, Msg);
      // The job is marked running even if the start failed, so the next sync finds it active and
      // does not start it again.
      KJobSetState(J, kjsRunning);
      KJobStoreEState(J, kjsRunning);
      J->StartTime = R->StartTime;
      KRsvSysJobSetWC(J, End - Start);
    }
    KUIQRemoveJob(J);
  }
  bmset(&J->IFlags, kjifIsRsvJob);
  return SUCCESS;
}
