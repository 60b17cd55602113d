// sibling stand-in
#pragma once

#include "kuvo.h"

// Declares a job limit check that takes job, partition and limit bitmap as const and has
// Remaining, GoesNegative and Msg for output.
int KJobCheckLimits(const kjob_t *J, KPolicyTypeEnum PLevel, const kpar_t *P,
                    const kbitmap_t *KLimitBM, long *Remaining, unsigned char *GoesNegative,
                    char *Msg);
