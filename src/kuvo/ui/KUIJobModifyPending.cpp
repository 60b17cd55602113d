// Services of other subsystems that job modification, queries and start estimates call
// already (include/KUIJobModifyPending.h).
#include "KUIJobModifyPending.h"

#include "KUStr.h"
#include "KXML.h"

