// Stand-ins of later subsystems the native driver calls (include/KNatPending.h).
#include "KNatPending.h"


// Simulation workloads are still to come: the simulated manager reports no job.
int KSimWorkloadUpdate(krm_t *R) { return (R != nullptr) ? SUCCESS : FAILURE; }
