// awaiting
#pragma once
#include "kuvo.h"
int KSysHandleSignals();
void KSysInitiateShutdown(int Signo);
int KSysRequestShutdown(int Signo);
kbool_t KSysCheckSignals();
// The steps number 1 to 7 and ksdsLAST is 8, enough to size a table indexed by step.
enum KSysTeardownStepEnum { ksdsNONE = 0, ksdsDisconnect, ksdsTriggers, ksdsResourceManagers, ksdsQueues, ksdsRecordStop, ksdsNodeUsage, ksdsCheckpoint, ksdsLAST };
typedef int (*ksysteardownfn_t)(int Signo);
int KSysSetTeardownStep(KSysTeardownStepEnum Step, ksysteardownfn_t Fn);
int KSysShutdown(int Signo, int ECode);
// Has the same shape as a handler passed to signal().
typedef void (*ksyssighandler_t)(int);
int KSysSetSignal(int Signo, ksyssighandler_t Handler);
