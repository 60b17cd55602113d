// Will-run helpers of the Wiki driver (include/KWillRun.h).
#include "KWillRun.h"

#include <cstring>

#include "KJobFind.h"
#include "KLog.h"
#include "KUMem.h"
#include "KUTime.h"
#include "KUTok.h"
#include "kuvo-global.h"

// Turns will-run replies into values the scheduler can use: a preemptee list becomes job pointers,
// and a start time given on another clock is mapped onto KSched.Time. The two start-time functions
// share one rule, the second merely supplying the current time as Now.
int KWillRunParsePreemptees(const char *PreempteeStr, kjob_t **Preemptees)
{
  // The prefix is skipped by length and its text is not compared; a shorter string must stop here,
  // or the skip would pass its end.
  if (PreempteeStr == nullptr || strnlen(PreempteeStr, KWILLRUN_PREFIX) < KWILLRUN_PREFIX ||
      Preemptees == nullptr) {
    KLOG(7, fWIKI, klTRACE3, "failed to parse PREEMPTEES (%s) in response string\n",
         (PreempteeStr != nullptr) ? PreempteeStr : "");
    return FAILURE;
  }

  char *Items[KWILLRUN_ITEM_MAX] = {};
  int Count = KUStrSplit(const_cast<char *>(PreempteeStr + KWILLRUN_PREFIX), ",", 0, Items,
                         KWILLRUN_ITEM_MAX);
  if (Count <= 0) {
    KLOG(7, fWIKI, klTRACE3, "failed to parse PREEMPTEES (%s) in response string\n",
         PreempteeStr);
    return FAILURE;
  }

  int Rc = SUCCESS;
  for (int I = 0; I < Count; I++) {
    kjob_t *J = nullptr;
    if (KJobFind(Items[I], &J, kjsmExtended) == FAILURE || J == nullptr) {
      KLOG(7, fWIKI, klTRACE3, "failed to find preemptee %s from willrun response\n", Items[I]);
      Rc = FAILURE;
      // Leaves the loop rather than returning, so the split items are still freed below.
      break;
    }
    Preemptees[I] = J;
  }
  // The array needs room for Count + 1 pointers. On failure it may be partly filled and has no
  // terminator.
  if (Rc == SUCCESS)
    Preemptees[Count] = nullptr;
  for (int I = 0; I < Count; I++)
    KUFree((void **)&Items[I]);
  return Rc;
}

unsigned long KWillRunAdjustStartTimeAt(unsigned long AvailStartTime, unsigned long ReqStartTime,
                                        unsigned long Now)
{
  const unsigned long T = (unsigned long)KSched.Time;
  if (AvailStartTime == Now) {
    KLOG(7, fWIKI, klTRACE3, "setting willrun response to kuvo's current time (%ld)\n", (long)T);
    return T;
  }
  // Same wait on both clocks: with T=1000 and Now=1010, a request for 1100 matches an answer of
  // 1110 and gives 1100.
  if (ReqStartTime - T == AvailStartTime - Now) {
    KLOG(7, fWIKI, klTRACE3, "setting willrun response to kuvo's future time (%ld)\n",
         (long)ReqStartTime);
    return ReqStartTime;
  }
  // A delay larger than the clock gap is kept: with the same clocks, 1200 stays 1200, while 1105
  // falls back to 1100.
  if (AvailStartTime - ReqStartTime > Now - T) {
    KLOG(7, fWIKI, klTRACE3, "now=%lu KSched.Time=%lu ReqStartTime=%lu WillRun=%ld\n", Now, T,
         ReqStartTime, (long)AvailStartTime);
    return AvailStartTime;
  }
  KLOG(7, fWIKI, klTRACE3, "setting willrun response to kuvo's future time (%ld)\n",
       (long)ReqStartTime);
  return ReqStartTime;
}

unsigned long KWillRunAdjustStartTime(unsigned long AvailStartTime, unsigned long ReqStartTime)
{
  long Now = 0;
  KUGetTime(&Now, ktmNONE, nullptr);
  return KWillRunAdjustStartTimeAt(AvailStartTime, ReqStartTime, (unsigned long)Now);
}
