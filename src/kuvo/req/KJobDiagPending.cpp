// Stand-ins of job selection and job node selection (include/KJobDiagPending.h).
#include "KJobDiagPending.h"

#include <cstdio>
#include <string>

#include "KJob.h"
#include "KJobParCheck.h"
#include "KJobPrio.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KJOBDIAGPENDING __attribute__((weak))

static int __KJobDiagPendingRefuse(char *Msg, const std::string &Text)
{
  if (Msg != nullptr)
    snprintf(Msg, KMAX_LINE, "%s", Text.c_str());
  return FAILURE;
}

// Job node selection is still to come: no job can be given nodes yet.
KJOBDIAGPENDING int KJobSelectKNL(kjob_t *J, kpar_t *P, knl_t *, knl_t *, kmap_t *, kbool_t,
                                  kbool_t, kbool_t *PIsReq, char *EMsg, int *SC)
{
  if (PIsReq != nullptr)
    *PIsReq = FALSE;
  if (SC != nullptr)
    *SC = 0;
  if (J == nullptr || P == nullptr)
    return __KJobDiagPendingRefuse(EMsg, "invalid job or partition");
  return __KJobDiagPendingRefuse(EMsg, "node selection is not available");
}
