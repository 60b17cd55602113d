// Stand-ins of other subsystems that the job start calls (include/KJobStartPending.h).
#include "KJobStartPending.h"

#include "KJobSetAttr.h"
#include "KLog.h"
#include "KNL.h"
#include "KUStr.h"
#include "kuvo-global.h"
