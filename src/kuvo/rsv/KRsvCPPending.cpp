// Stand-ins of later parts of the server (include/KRsvCPPending.h).
#include "KRsvCPPending.h"

// The analytics feed of reservations is still to come.
int KRsvTransitionToPellune(krsv_t *) { return SUCCESS; }

