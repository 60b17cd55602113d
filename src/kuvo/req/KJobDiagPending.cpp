// Stand-ins of job selection and job node selection (include/KJobDiagPending.h).
#include "KJobDiagPending.h"

#include <cstdio>
#include <string>

#include "KJob.h"
#include "KJobParCheck.h"
#include "KJobPrio.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KJOBDIAGPENDING __attribute__((weak))

static int __KJobDiagPendingRefuse(char *Msg, const std::string &Text)
{
  if (Msg != nullptr)
    snprintf(Msg, KMAX_LINE, "%s", Text.c_str());
  return FAILURE;
}

static const char *__KJobDiagPendingState(KJobStateEnum S)
{
  return (S >= kjsNONE && S < kjsLAST) ? KJobState[S] : "?";
}

// The full selection (dependencies, accounting waits, class and size limits, block records)
// is still to come: a job is refused for its state, expected state, partition access, holds
// and start date, in that order, with the texts of the full selection.
KJOBDIAGPENDING int KQueueSelectJob(kjob_t *J, KPolicyTypeEnum, kpar_t *P, unsigned char,
                                    unsigned char, unsigned char, unsigned char, char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (J == nullptr || P == nullptr)
    return FAILURE;
  if (J->State != kjsIdle && J->State != kjsSuspended)
    return __KJobDiagPendingRefuse(
        Msg, std::string("non-idle state '") + __KJobDiagPendingState(J->State) + "'");
  if (J->EState != kjsIdle && J->EState != kjsSuspended) {
    if (J->EState == kjsDeferred) {
      long Left = (long)J->HoldTime + KSched.DeferTime - KSched.Time;
      return __KJobDiagPendingRefuse(
          Msg, "deferred for " + std::to_string(Left == 0 ? 1 : Left) + " seconds");
    }
    return __KJobDiagPendingRefuse(
        Msg, std::string("non-idle expected state '") + __KJobDiagPendingState(J->EState) + "'");
  }
  if (P->Index != 0) {
    char Text[KMAX_LINE] = "";
    if (KJobCheckParAccess(J, P, FALSE, nullptr, Text) == FAILURE)
      return __KJobDiagPendingRefuse(Msg, Text);
  }
  if (!bmisclear(&J->Hold)) {
    std::string Names;
    bmtostring(&J->Hold, KHoldType, Names, ",", "N/A");
    return __KJobDiagPendingRefuse(Msg, "job hold active - " + Names);
  }
  if ((long)J->SMinTime > KSched.Time) {
    char TBuf[KMAX_NAME] = "";
    KULToTString((long)J->SMinTime - KSched.Time, TBuf);
    return __KJobDiagPendingRefuse(Msg, std::string("startdate in '") + TBuf + "'");
  }
  return SUCCESS;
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
