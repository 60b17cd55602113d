// awaiting
#pragma once
#include "kuvo.h"
// Values follow declaration order, so kckptRsv is 1 after kckptNONE.
enum KCKPtModeEnum { kckptNONE = 0, kckptRsv };
int KCPLoad(const char *CPFile, KCKPtModeEnum Mode);
kbool_t KCPIsCorrupt();
