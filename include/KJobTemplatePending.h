// Services of the job limits that template matching calls already (KJobTemplatePending.cpp).
// Each gives the least behaviour matching needs until the job limits replace it.
#pragma once

#include "kuvo.h"

// SUCCESS when J stays within the maxima of template JMax (a zero template value is no
// limit): wall time, tasks, nodes and memory per task. FAILURE (EMsg, may be null, names
// the first value over) otherwise or for a null argument. AdjustJob and Ignore are not read.
int KJobCheckJMaxLimits(const kjob_t *J, KXMLOTypeEnum OType, const char *OName,
                        const kjob_t *JMax, const kbitmap_t *Ignore, kbool_t AdjustJob,
                        char *EMsg);
// As KJobCheckJMaxLimits for the minima of template JMin.
int KJobCheckJMinLimits(const kjob_t *J, KXMLOTypeEnum OType, const char *OName,
                        const kjob_t *JMin, const kbitmap_t *Ignore, kbool_t AdjustJob,
                        char *EMsg);
