// Stand-ins of later subsystems that the trigger actions call (include/KTrigPending.h).
#include "KTrigPending.h"

#include "KTrig.h"
#include "KULL.h"

// Policy-driven virtual-machine migration is still to come: nothing is planned or moved.
int KUIVMCtlPlanMigrations(KVMMigrationPolicyEnum, kbool_t, kbool_t, ksocket_t *)
{
  return FAILURE;
}
