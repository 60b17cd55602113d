// sibling stand-in
#pragma once

#include "kuvo.h"

// Declares the reservation call for one job, with RsvCountRej as an output beside the int result.
int KJobPReserve(kjob_t *J, kpar_t *P, kbool_t LockPartition, long EStartTime, bool *RsvCountRej);
