// Hands the resource-manager library's functions to the lower libraries (include/KRMDir.h).
#pragma once

// Registers KRMAdd, KRMGetInternal, the job-id counter, the defaults, the internal queue and
// the driver-table loader with the lower libraries. Start-up, before other threads run.
void KRMRegister();
