// Services of later subsystems that generating system jobs needs, until they arrive
// (include/KSysJobPending.h).
#include "KSysJobPending.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KCred.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobSetAttrPending.h"
#include "KNL.h"
#include "KReq.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

