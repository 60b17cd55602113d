// Stand-ins for functions of neighbouring units (see include/KUIAcceptPending.h). Each
// comment says what is still to come.
#include "KUIAcceptPending.h"

#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KUStr.h"


