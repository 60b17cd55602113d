// awaiting
#pragma once
#include "kuvo.h"
// ksarContinue is 0, so a nonzero result means an exit.
enum KSysArgsResultEnum { ksarContinue = 0, ksarExitSuccess, ksarExitFailure };
KSysArgsResultEnum KSysProcessArgs(int ArgC, char **ArgV, kbool_t PreLoad);
