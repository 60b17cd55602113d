// The HTTP exchange of the web-services resource-manager driver: one GET or PUT per call, built
// from the resource manager's settings, run by the transport module (KWSHTTP.h) and judged from
// its outcome and the HTTP status. Also the request paths and the reply envelope every driver unit uses.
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

// Loads the HTTP transport module and sets it up, once per process (the first exchange does it
// when nothing did before; a web-services manager's initialisation does it first). FAILURE,
// logged, with the reason in EMsg (may be null, 1024 bytes) when the module cannot be loaded;
// the next call tries again.
int KWSGlobalInit(char *EMsg);

// True when BaseURL is plain http to a host other than the loopback interface (credentials
// and replies then cross the network in clear).
bool KWSURLIsPlainRemote(const std::string &BaseURL);
