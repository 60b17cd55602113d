// Filling and listing the active-job table (see include/KSchedAQ.h).
#include "KSchedAQ.h"

#include <iterator>

#include "KJobState.h"
#include "KLog.h"
#include "KSchedStats.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-global.h"
#include "kuvo.h"

void KAQPreempteeCountReset()
{
  for (int &C : KSched.QOSPreempteeCount)
    C = 0;
}

int KQueueAddAJob(kjob_t *J)
{
  KLOG(3, fSCHED, klTRACE1, "%s(%s)\n", __func__, (J != nullptr) ? J->Name : "NULL");
  if (J == nullptr)
    return FAILURE;

  KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);

  KStatDirUpdateActiveJobUsage(J, FALSE);

  // A job met for the first time (still expected idle, or made this very second) takes the
  // state it was found in; a job still reported idle is on its way to running.
  if (J->EState == kjsIdle || J->CTime == KSched.Time)
    KJobStoreEState(J, (J->State == kjsIdle) ? kjsStarting : J->State);
  else
    KLOG(9, fSCHED, klDEBUG, "previously detected active job '%s' added to KAQ\n", J->Name);

  if (bmisset(&J->Flags, kjfPreemptee) == TRUE) {
    const kqos_t *Q = J->Credential.Q;
    const int Slot = (Q != nullptr) ? Q->Index : 0;
    // The count is sized for every QoS slot; an index outside it would write past the array.
    if (Slot >= 0 && Slot < static_cast<int>(std::size(KSched.QOSPreempteeCount)))
      KSched.QOSPreempteeCount[Slot]++;
  }

  KLOG(9, fSCHED, klDEBUG, "job '%s' added to KAQ\n", J->Name);
  return SUCCESS;
}

int KAQDump()
{
  if (!KLOGON(7, fSCHED))
    return SUCCESS;
  KLOG(7, fSCHED, klDEBUG, "active jobs: \n");
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  void *V = nullptr;
  while (KUHTIterate(&KAQ, nullptr, &V, nullptr, &Iter) == SUCCESS) {
    const kjob_t *J = static_cast<const kjob_t *>(V);
    if (J != nullptr)
      KLOG(9, fSCHED, klDEBUG, "[%s]\n", J->Name);
  }
  return SUCCESS;
}
