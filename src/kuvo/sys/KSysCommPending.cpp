// Stand-ins for the neighbours of the listener and the request delegation (see
// include/KSysCommPending.h). Each comment says what is still to come.
#include "KSysCommPending.h"

