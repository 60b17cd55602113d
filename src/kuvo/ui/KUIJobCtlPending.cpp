// Stand-ins of the job-command handlers that the job-control handler calls
// (include/KUIJobCtlPending.h). Each answers that its operation is still to come.
#include "KUIJobCtlPending.h"

#include <cstdio>

#include "KUISRequest.h"
#include "KUStr.h"

static void __KUIJobCtlPendingSay(ksocket_t *S, char *Msg, const char *What)
{
  char Line[KMAX_LINE];
  snprintf(Line, sizeof(Line), "ERROR:    %s is not available on this server\n", What);
  if (S != nullptr)
    KUISAddData(S, Line);
  if (Msg != nullptr)
    KUStrCpy(Msg, "not available", KMAX_LINE);
}

// Submission through the blocking road is still to come.
int KUIJobSubmit(ksocket_t *S, const char *, int, kxml_t *, kjob_t **JP, char *Msg)
{
  if (JP != nullptr)
    *JP = nullptr;
  __KUIJobCtlPendingSay(S, Msg, "job submission");
  return FAILURE;
}

// Job queries are still to come.
int KUIJobQuery(const char *JSpec, const char *, kjobconstraint_t *, kpar_t *, ksocket_t *S,
                const char *, kxml_t *)
{
  if (JSpec == nullptr)
    return FAILURE;
  __KUIJobCtlPendingSay(S, nullptr, "job query");
  return FAILURE;
}

// Job modification is still to come.
int KUIJobModify(kjob_t *J, const char *, kbitmap_t *, ksocket_t *S, kxml_t *)
{
  if (J == nullptr)
    return FAILURE;
  __KUIJobCtlPendingSay(S, nullptr, "job modification");
  return FAILURE;
}
