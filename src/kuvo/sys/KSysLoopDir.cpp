// The functions of higher libraries that the main loop calls, and the hard-policy flag
// (include/KSysLoopDir.h).
#include "KSysLoopDir.h"
#include "kuvo-rsv.h"

void (*KSysFNLCaching)(bool On) = nullptr;

int (*KSysCheckFn)() = nullptr;

void (*KSysNodeCopyRun)(bool On) = nullptr;

int (*KSysRsvAdjust)(krsv_t *R, long StartTime, int TC, kbool_t TimeLock) = nullptr;

int (*KSysRsvDumpNL)(krsv_t *R) = nullptr;

kbool_t HardPolicyRsvIsActive = FALSE;
