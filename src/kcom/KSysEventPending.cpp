// Administrator events, as far as the socket layer reports them.
#include "KSys.h"

#include "KLog.h"

int KSysRegEvent(const char *Message, int AType, int Prio)
{
  if (Prio <= 0 || Message == nullptr)
    return SUCCESS;
  // Still to come: running the configured scheduler action (or mail) with the message; no
  // action program can be configured yet, so the event is only traced.
  KLOG(3, fCORE, klTRACE1, "scheduler event (action %d): %s\n", AType, Message);
  return SUCCESS;
}
