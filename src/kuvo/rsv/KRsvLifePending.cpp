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

// The requirement's own processor count (topology, node-exclusive requests) is still to come.
int KReqGetPC(const kjob_t *J, const kreq_t *RQ)
{
  if (J == nullptr || RQ == nullptr)
    return 0;
  return RQ->TaskCount * ((RQ->DRes.Procs > 0) ? RQ->DRes.Procs : 1);
}

// The client job queue is still to come: nothing to take off.
int KUIQRemoveJob(kjob_t *)
{
  return SUCCESS;
}
