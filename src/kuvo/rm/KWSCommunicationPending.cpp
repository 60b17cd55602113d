// Stand-in of the web-services HTTP exchange (include/KWSCommunication.h).
#include "KWSCommunication.h"

#include "KUStr.h"

// Holds the request paths and reply member names of the web-services exchange, and answers each
// GET or PUT with the same failure. KWSGet and KWSPut ignore manager, path and body and go
// straight to __KWSPendingFail. Both tables end in a null entry, so they can be walked without a
// count.
const char *KWSURLV3[kwsuLAST + 1] = {
  "/rest/diag/auth?api-version=3",
  "/rest/plugins/all/rm/cluster-query?api-version=3",
  "/rest/plugins/all/rm/workload-query?api-version=3",
  "/rest/plugins/all/rm/job-cancel?api-version=3",
  "/rest/plugins/all/rm/job-modify?api-version=3",
  "/rest/plugins/all/rm/job-requeue?api-version=3",
  "/rest/plugins/all/rm/job-resume?api-version=3",
  "/rest/plugins/all/rm/job-start?api-version=3",
  "/rest/plugins/all/rm/job-submit?api-version=3",
  "/rest/plugins/all/rm/job-suspend?api-version=3",
  "/rest/plugins/all/rm/node-modify?api-version=3",
  "/rest/plugins/all/rm/node-power?api-version=3",
  "/rest/plugins/all/rm/virtual-machine-power?api-version=3",
  nullptr};

const char *KWSResponseField[kwsrspfLAST + 1] = {"messages", "result", "success", nullptr};

// The HTTP exchange is still to come: every request fails.
static int __KWSPendingFail(std::string *Response, KStatusCodeEnum *SC, char *EMsg)
{
  // Emptied so that a caller reusing the string cannot take an earlier reply for this one. Each of
  // the three outputs may be null.
  if (Response != nullptr)
    Response->clear();
  if (SC != nullptr)
    *SC = kscRemoteFailure;
  // The copy is given a size of 1024, so a non-null EMsg must point to a buffer of at least that
  // many bytes.
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "web-services exchange not available", 1024);
  return FAILURE;
}

int KWSGet(const krm_t *, const char *, std::string *Response, KStatusCodeEnum *SC, char *EMsg)
{
  return __KWSPendingFail(Response, SC, EMsg);
}

int KWSPut(const krm_t *, const char *, const Json::Value &, std::string *Response,
           KStatusCodeEnum *SC, char *EMsg)
{
  return __KWSPendingFail(Response, SC, EMsg);
}
