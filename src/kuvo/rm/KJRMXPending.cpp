// Stand-ins the extension-string parser calls (include/KJRMXPending.h).
#include "KJRMXPending.h"

#include <strings.h>

#include "KUBitmap.h"

#include "KJRMX.h"

