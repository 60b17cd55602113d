// Functions of later subsystems that the Wiki records call already (include/KWikiPending.h).
#include "KWikiPending.h"

#include <algorithm>
#include <cstring>

#include "kuvo-global.h"


