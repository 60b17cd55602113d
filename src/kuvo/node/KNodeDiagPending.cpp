// Stand-ins of later subsystems for the node check report (include/KNodeDiagPending.h).
#include "KNodeDiagPending.h"
