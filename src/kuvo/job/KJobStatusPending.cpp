// Services of later subsystems still to come (include/KJobStatusPending.h).
#include "KJobStatusPending.h"

