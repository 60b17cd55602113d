// Stand-ins for functions of later subsystems that the server's start-up, main loop and
// event records call (see include/KSysPending.h). Each comment says what is still to come.
//
// What is left are registration slots, not stand-ins: function pointers the reservation and
// requirement libraries fill at registration (KSysCheckFn, KSysRsvAdjust and KSysRsvDumpNL by
// KRsvRegister; KSysFNLCaching by the requirement library), the node library's
// KSysNodeCopyRun, and HardPolicyRsvIsActive. Null, each call's caller does without.
#include "KSysPending.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KCPJournal.h"
#include "KCPLoad.h"
#include "KCPSpool.h"
#include "KEvent.h"
#include "KFU.h"
#include "KLog.h"
#include "KSysSignal.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KStatDir.h"
#include "KUTime.h"
#include "kuvo-global.h"

// -- server start-up

// -- server start

// -- one iteration

void (*KSysFNLCaching)(bool On) = nullptr;

// The per-iteration job health check, set by the reservation library (KSysPending.h).
int (*KSysCheckFn)() = nullptr;

// The run of node copies over the status and health checks, set by the node library.
void (*KSysNodeCopyRun)(bool On) = nullptr;

kbool_t HardPolicyRsvIsActive = FALSE;

int (*KSysRsvAdjust)(krsv_t *R, long StartTime, int TC, kbool_t TimeLock) = nullptr;

int (*KSysRsvDumpNL)(krsv_t *R) = nullptr;

