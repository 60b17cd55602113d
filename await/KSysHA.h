// awaiting
#pragma once
#include "kuvo.h"
// Takes no arguments, so the caller does not choose the file.
kbool_t KSysIsHALockFileValid();
int KSysAcquireHALock();
