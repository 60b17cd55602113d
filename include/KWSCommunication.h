// The HTTP exchange of the web-services resource-manager driver: one GET or PUT per call, with
// a fresh libcurl handle built from the resource manager's settings, judged from libcurl's result
// and the HTTP status. Also the request paths and the reply envelope every driver unit uses.
#pragma once

#include <string>

#include "kuvo-base.h"

struct krm_t;
namespace Json {
class Value;
}

// Request paths of the web-services server (KWSURLV3), all with "api-version=3".
enum KWSURLEnumV3 {
  kwsuPing = 0,
  kwsuClusterQuery,
  kwsuWorkloadQuery,
  kwsuJobCancel,
  kwsuJobModify,
  kwsuJobRequeue,
  kwsuJobResume,
  kwsuJobStart,
  kwsuJobSubmit,
  kwsuJobSuspend,
  kwsuNodeModify,
  kwsuNodePower,
  kwsuVMPower,
  kwsuLAST
};
extern const char *KWSURLV3[kwsuLAST + 1];

// Members of a reply envelope: "messages", "result", "success".
enum KWSResponseFieldEnum { kwsrspfMessages = 0, kwsrspfResult, kwsrspfSuccess, kwsrspfLAST };
extern const char *KWSResponseField[kwsrspfLAST + 1];

// GET R's base URL + Path. Response is cleared, then holds the body. On FAILURE SC (optional)
// holds the status code and EMsg (optional, 1024 bytes) one message for the caller.
int KWSGet(const krm_t *R, const char *Path, std::string *Response, KStatusCodeEnum *SC,
           char *EMsg);

// PUT Body (JSON) to R's base URL + Path; otherwise as KWSGet.
int KWSPut(const krm_t *R, const char *Path, const Json::Value &Body, std::string *Response,
           KStatusCodeEnum *SC, char *EMsg);

// Largest reply body accepted; a larger one fails the exchange (kscNoMemory).
constexpr unsigned long KWS_MAX_REPLY_BYTES = 64UL * 1024 * 1024;

// Initialises libcurl once per process; called at start-up before other threads run (the
// driver's loader calls it).
void KWSGlobalInit();

// True when BaseURL is plain http to a host other than the loopback interface (credentials
// and replies then cross the network in clear).
bool KWSURLIsPlainRemote(const std::string &BaseURL);
