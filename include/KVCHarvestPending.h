// Virtual-container functions the per-iteration check calls already
// (src/kuvo/rsv/KVCHarvestPending.cpp). Each has its final name and signature.
#pragma once

// Removes the virtual containers queued for harvesting. SUCCESS.
int KVCHarvestVCs();
