// Stand-ins of other subsystems that the reservation library calls (include/KRsvLifePending.h).
#include "KRsvLifePending.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>


#include "KACL.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KUArray.h"
#include "KUStr.h"
#include "kuvo-global.h"

