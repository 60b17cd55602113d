// The QoS reject policy applied to a job.
#include "KQOSReject.h"

#include <string>

#include "KJobBlock.h"
#include "KJobReject.h"
#include "KJobState.h"
#include "KLog.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

// Applies the scheduler's QoS reject policy to a job that is not starting or running. Ignore comes
// first and ends the call with no change; cancel wins over hold, and with neither set the job is
// held. Mail is an extra on top of cancel or hold. A hold returns the result of KJobSetHold, while
// a cancel records a block reason and marks the job with kjifCancel without ending it here.
int KQOSReject(kjob_t *J, KHoldTypeEnum HType, long HDuration, const char *Msg)
{
  if (J == nullptr || J->State == kjsStarting || J->State == kjsRunning)
    return FAILURE;
  const kbitmap_t *BM = &KSched.QOSRejectPolicyBM;
  if (bmisset(BM, kjrpIgnore) == TRUE) {
    KLOG(7, fSCHED, klTRACE1, "job %s sched qos reject policy of ignore\n", J->Name);
    return SUCCESS;
  }
  const bool Cancel = (bmisset(BM, kjrpCancel) == TRUE);
  if (!Cancel && bmisset(BM, kjrpHold) == FALSE)
    KLOG(7, fSCHED, klTRACE1, "job %s unspecified qos reject policy, defaulting to hold\n",
         J->Name);

  if (bmisset(BM, kjrpMail) == TRUE) {
    const std::string To = KJobGetOwnerMailAddress(J);
    const std::string Subject = std::string("job ") + J->Name + " rejected (" +
                                (Cancel ? "job cancelled" : "job placed on hold") + ")";
    const std::string Body = std::string("job ") + J->Name + " has been " +
                             (Cancel ? "cancelled" : "placed on hold") +
                             " for invalid QOS access\n";
    if (!To.empty())
      KSysSendMail(To.c_str(), nullptr, Subject.c_str(), nullptr, Body.c_str());
  }

  if (!Cancel)
    return KJobSetHold(J, HType, HDuration, khrCredAccess, Msg);

  std::string Text = "KUVO_INFO:  job was rejected by requested QOS";
  Text += (Msg != nullptr) ? std::string("- ") + Msg + "\n" : std::string("\n");
  kjblockinfo_t *BI = new kjblockinfo_t{};
  BI->PIndex = 0;
  BI->BlockReason = KJobGetBlockReason(J, nullptr);
  KUStrDup(&BI->BlockMsg, Text.c_str());
  // The record is freed here just when the job refuses it; the cancel flag is set either way.
  if (KJobAddBlockInfo(J, nullptr, BI) == FAILURE)
    KJobBlockInfoFree(&BI);
  bmset(&J->IFlags, kjifCancel);
  return SUCCESS;
}
