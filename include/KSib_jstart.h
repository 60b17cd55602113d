// sibling stand-in
#pragma once

#include "kuvo.h"

// Distributes a job's tasks into STaskMap; the pointer carries no length, so STaskMapSize must
// give it.
int KJobDistributeTasks(kjob_t *J, krm_t *R, bool GrowTaskMap, knl_t &NodeList, int *STaskMap,
                        int STaskMapSize);
