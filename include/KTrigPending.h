// Functions of later subsystems that the trigger actions call, under their final names; the
// stand-in bodies (src/kuvo/trig/KTrigPending.cpp) do nothing until their owners land.
#pragma once

#include "kuvo.h"

// Policy-driven migration on behalf of a trigger: KVMDirCtlPlanMigrations (include/KVMDir.h).

// -- virtual containers

// Adds to *VL each variable of container VC that has a value, is not yet in the list and,
// when AcceptedNS (comma list, may be null) is given, whose namespace it accepts; then the
// same for VC's parents. Stand-in: the container's own variables only. FAILURE for a null VC
// or VL.
int KVCAddVarsToLLRecursive(const kvc_t *VC, kln_t **VL, const char *AcceptedNS);

// The average of generic metric Name over the objects of VC's tree into *UsageP (0 when there
// are none); EMsg (may be null, 1024 bytes) is emptied. FAILURE for a null VC, Name or
// UsageP. Stand-in: no member is measured yet, so the average is 0.
int KVCGMetricHarvestAverageUsage(const kvc_t *VC, const char *Name, double *UsageP,
                                  char *EMsg);
