// awaiting
#pragma once
#include "kuvo.h"
// ExitStatus is a non-const pointer, so the call can fill it.
int KSysDaemonize(int *ExitStatus);
int KSysReportStartStatus(int Status, const char *Msg);
int KSysSpawnUIProcess();
int KSysKillUIProcess();
