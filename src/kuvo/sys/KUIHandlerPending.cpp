// Stand-ins for functions of later subsystems that request processing calls (see
// include/KUIHandlerPending.h). Each comment says what is still to come.
#include "KUIHandlerPending.h"

#include <cstdio>
#include <cstring>

#include "KUBitmap.h"
#include "KUIHandler.h"
#include "KUISRequest.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KXML.h"
#include "KUTime.h"
#include "KSysQueue.h"
#include "KCPSpoolPending.h"

// The reply of a command whose handler is not built yet: status 710 and a plain text.
static int __KUINotAvailable(ksocket_t *S, const char *Name)
{
  if (S == nullptr)
    return FAILURE;
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "command '%s' is not available on this server", Name);
  KUISSetStatus(S, ksfEGSNoSupport, Text);
  if (S->WireProtocol != kwpS32)
    KUISAddData(S, Text);
  S->StatusCode = ksfEGSNoSupport;
  return FAILURE;
}

#define KUI_PENDING_HANDLER(F, Name)                                                        \
  int F(ksocket_t *S, kbitmap_t *, const char *) { return __KUINotAvailable(S, Name); }

// The command handlers of the job, object, diagnostics and virtual-machine commands are
// still to come; until then each answers that its command is not available.
KUI_PENDING_HANDLER(KUIVCCtl, "kvcctl")

