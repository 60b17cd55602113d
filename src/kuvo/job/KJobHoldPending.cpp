// Holds still to come in full (include/KJobHoldPending.h).
#include "KJobHoldPending.h"

#include "KMB.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// Hold expiry, hold events and transition records are still to come: the hold itself, its
// reason, time and message are recorded.
int KJobSetHold(kjob_t *J, KHoldTypeEnum Type, long, KHoldReasonEnum Reason, const char *Msg)
{
  if (J == nullptr || Type <= khNONE || Type >= khAll)
    return FAILURE;
  bmset(&J->Hold, Type);
  J->HoldReason = Reason;
  J->HoldTime = static_cast<unsigned long>(KSched.Time);
  if (Msg != nullptr && Msg[0] != '\0')
    KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtHold, 0, 0, nullptr);
  return SUCCESS;
}
