// Stand-ins for functions of later subsystems that the scheduling pass calls (see
// include/KSchedPassPending.h). Each comment says what is still to come.
#include "KSchedPassPending.h"

// Migration planning is still to come: no migration is planned.
int PlanVMMigrations(KVMMigrationPolicyEnum, kbool_t, kln_t **) { return SUCCESS; }
