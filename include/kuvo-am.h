// The accounting manager: modes, charge policies, actions and its record.
#pragma once

#include <map>
#include <string>

#include "kuvo-base.h"
#include "kuvo-xml.h"
#include "kuvo-rm.h"

// ---------------------------------------------------------------------------------------
// Accounting manager: the record and its non-blocking responses
// ---------------------------------------------------------------------------------------

// How the accounting manager is charged (names: KAMMode).
enum KAMModeEnum {
  kammNONE = 0,
  kammUsageTracking,    // "usage-tracking"
  kammNotionalCharging, // "notional-charging"
  kammFastAllocation,   // "fast-allocation": balances cached, answers carry data
  kammStrictAllocation, // "strict-allocation"
  kammLAST
};

// Which jobs the accounting manager charges (names: KAMJobChargePolicy).
enum KAMJobChargePolicyEnum {
  kamjcpNONE = 0,   // "None": job accounting is off
  kamjcpAll,        // "All": every job
  kamjcpSuccessful, // "Successful": completed jobs only
  kamjcpLAST
};

// Kinds of accounting manager (names: KAMType).
enum KAMTypeEnum {
  kamtNONE = 0, // "[NONE]": no accounting manager
  kamtNative,   // "Native": actions default to local programs
  kamtKAM,      // "KAM": a server reached over the network
  kamtLAST
};

// Which reservations are charged (names: KAMReservationChargePolicy).
enum KAMReservationChargePolicyEnum {
  kamrcpNONE = 0, // "None": reservation accounting is off
  kamrcpAll,      // "All"
  kamrcpSelect,   // "Select"
  kamrcpLAST
};

// How an accounting action is carried out (names: KAMProtocol).
enum KAMProtocolEnum {
  kampNONE = 0, // "[NONE]": not set
  kampNull,     // "null": disabled
  kampKAM,      // "kam": a request to the accounting server
  kampExec,     // "exec": a local program reading the request on standard input
  kampLAST
};

// How a multi-node job's node charge rate is combined (names: KAMNodeChargePolicy).
enum KAMNodeChargePolicyEnum { kamncpNONE = 0, kamncpAvg, kamncpMax, kamncpMin, kamncpLAST };

// Granularity of liens (names: KAMLienGranularity).
enum KAMLienGranularityEnum { kamlgNONE = 0, kamlgPartial, kamlgCombined, kamlgLAST };

// Which node-feature usage is reported (names: KAMIncludeFeatures).
enum KAMIncludeFeaturesEnum {
  kamifNONE = 0,
  kamifNodeCombination, // "NodeCombination"
  kamifNodeCount,       // "NodeCount"
  kamifTaskCombination, // "TaskCombination"
  kamifTaskCount,       // "TaskCount"
  kamifLAST
};

// Behaviour switches of the accounting manager (names: KAMFlags).
enum KAMFlagEnum {
  kamfNONE = 0,
  kamfLocalCost,          // "localcost": the job's cost is computed here and sent along
  kamfStrictQuote,        // "strictquote": stored and shown only
  kamfAccountFailAsFunds, // "accountfailasfunds": status 740 logged as insufficient funds
  kamfLAST
};

// Obsolete charge-metric policies, read only by CHARGEPOLICY (names: KAMChargeMetricPolicy).
enum KAMConsumptionPolicyEnum {
  kamcpNONE = 0,
  kamcpDebitAllWC,
  kamcpDebitAllCPU,
  kamcpDebitAllPE,
  kamcpDebitAllBlocked,
  kamcpDebitSuccessfulWC,
  kamcpDebitSuccessfulCPU,
  kamcpDebitSuccessfulPE,
  kamcpDebitSuccessfulBlocked,
  kamcpLAST
};

// Requests to the accounting manager (names: KAMAction).
enum KAMActionEnum {
  kamactNONE = 0,
  kamactContinue, // "Continue"
  kamactCreate,   // "Create"
  kamactDelete,   // "Delete"
  kamactEnd,      // "End"
  kamactModify,   // "Modify"
  kamactPause,    // "Pause"
  kamactQuery,    // "Query"
  kamactQuote,    // "Quote"
  kamactResume,   // "Resume"
  kamactStart,    // "Start"
  kamactUpdate,   // "Update"
  kamactLAST
};

// SSS status codes of accounting answers, by tens (names: KS3CodeDecade).
enum KS3CodeDecadeEnum : int {
  ks3cNONE = 0,
  ks3cSuccess = 0,                    // "Success"
  ks3cContentWarning = 14,            // "Content or Action Warning"
  ks3cNetwork = 21,                   // "Network Error"
  ks3cConnection = 22,                // "Connection Failure"
  ks3cTimeout = 23,                   // "Connection Timed Out"
  ks3cFraming = 24,                   // "Framing Failure"
  ks3cMessageFormat = 30,             // "Message Format Error"
  ks3cSyntaxRequest = 31,             // "Syntax Error in Request"
  ks3cSyntaxResponse = 32,            // "Syntax Error in Response"
  ks3cSecurity = 40,                  // "Security Error"
  ks3cAuthentication = 42,            // "Authentication Failure"
  ks3cServerApplication = 70,         // "Server-side Application Error"
  ks3cServerUnsupported = 71,         // "Not Supported by Server"
  ks3cServerInternalError = 72,       // "Internal Error at Server"
  ks3cServerResourceUnavailable = 73, // "Resource Unavailable at Server"
  ks3cServerBusinessLogic = 74,       // "Business Logic Error at Server"
  ks3cBusinessLogic = 74,             // same as ks3cServerBusinessLogic
  ks3cNoFunds = 78,                   // "Insufficient Funds"
  ks3cClientApplication = 80,         // "Client-side Application Error"
  ks3cClientUnsupported = 81,         // "Not Supported by Client"
  ks3cClientInternalError = 82,       // "Internal Error at Client"
  ks3cClientResourceUnavailable = 83, // "Resource Unavailable at Client"
  ks3cUnknown = 99,                   // "Unknown Failure"
};

// What happens to a job whose accounting request failed (names: KAMJFActionType).
enum KAMJFActionEnum {
  kamjfaNONE = 0,
  kamjfaCancel,  // "Cancel"
  kamjfaDefer,   // "Defer"
  kamjfaHold,    // "Hold"
  kamjfaIgnore,  // "Ignore"
  kamjfaRequeue, // "Requeue"
  kamjfaRetry,   // "Retry"
  kamjfaLAST
};

// One accounting action's settings. The URL form and its parser are in the accounting
// library (include/KAMConfig.h).
class AMAction {
 public:
  AMAction() = default;
  AMAction(const AMAction &) = default;
  AMAction &operator=(const AMAction &) = default;

  KAMProtocolEnum getProtocol() const { return _protocol; }
  const std::string &getPath() const { return _path; }
  unsigned char getBlocking() const { return _blocking; }
  KAMJFActionEnum getGeneralFailureAction() const { return _generalFailureAction; }
  KAMJFActionEnum getFundsFailureAction() const { return _fundsFailureAction; }
  KAMJFActionEnum getConnectionFailureAction() const { return _connectionFailureAction; }
  void setProtocol(KAMProtocolEnum P) { _protocol = P; }
  void setPath(const std::string &P) { _path = P; }
  void setBlocking(unsigned char B) { _blocking = B; }
  void setGeneralFailureAction(KAMJFActionEnum A) { _generalFailureAction = A; }
  void setFundsFailureAction(KAMJFActionEnum A) { _fundsFailureAction = A; }
  void setConnectionFailureAction(KAMJFActionEnum A) { _connectionFailureAction = A; }

  // "" for no protocol; "null:", "kam:", or "exec://" + path.
  std::string getURL() const;
  // Parses "protocol:[//]path". Throws std::invalid_argument with the reason; the protocol
  // is stored before the path is checked.
  void setURL(std::string URL);
  void clear() { *this = AMAction{}; }

 private:
  KAMProtocolEnum _protocol = kampNONE;
  std::string _path;            // program path of exec; "" otherwise
  unsigned char _blocking = 2;  // FALSE, TRUE or NOTSET (2) until the load ends
  KAMJFActionEnum _generalFailureAction = kamjfaNONE;
  KAMJFActionEnum _fundsFailureAction = kamjfaNONE;
  KAMJFActionEnum _connectionFailureAction = kamjfaNONE;
};

#define KAM_NEVER 2140000000L // periods: "never" (REFRESHPERIOD, FLUSHINTERVAL)

// The accounting manager: configuration and run-time status (one instance, KAM, in
// include/KAMResponse.h). Written on the main thread. clear() is in the accounting library.
struct KAccountingManager {
  char Name[KMAX_NAME] = {};        // index of the first AMCFG line; "" = none named
  KAMTypeEnum Type = kamtNONE;      // kind of manager; kamtNONE = no accounting
  KAMModeEnum Mode = kammStrictAllocation; // charging mode
  KRMStateEnum State = krmsNONE;    // connection state; main thread writes, workers read
  char Host[KMAX_LINE] = "localhost"; // server host
  char BackupHost[KMAX_LINE] = {};  // second host; "" = none
  int Port = 7112;                  // server port
  KChecksumAlgoEnum CSAlgo = kcsaHMAC64; // signs requests to the server
  // Signing key; private file only, never shown or logged. No initializer: zero-filling 64 KiB
  // in every record costs each program start; records made as KAccountingManager{} (and
  // the static KAM) start empty all the same, and clear() wipes the key.
  char CSKey[65536];
  kpsi_t *P = nullptr;              // owned; peer record of the network exchange; null = none
  int Timeout = 15000000;           // microseconds per exchange
  kbitmap_t Flags = {};             // KAMFlagEnum bits
  int FailCount = 0;                // failures counted
  int FailIteration = 0;            // scheduler iteration of the last counted failure
  kmb_t *MB = nullptr;              // owned; configuration and request messages
  KAMJobChargePolicyEnum JobChargePolicy = kamjcpAll; // kamjcpNONE turns job accounting off
  KAMNodeChargePolicyEnum NodeChargePolicy = kamncpNONE;
  KAMReservationChargePolicyEnum ReservationChargePolicy = kamrcpSelect;
  KAMLienGranularityEnum LienGranularity = kamlgPartial;
  KAMIncludeFeaturesEnum IncludeFeatures = kamifNONE;
  unsigned char IsChargeExempt[52] = {}; // by KXMLOTypeEnum; 1 = requests ignored
  unsigned char ValidateJobSubmission = 0; // KBool: register creation at submission
  char FallbackAccount[KMAX_NAME] = {}; // account of jobs without funds; "" = none
  char FallbackQOS[KMAX_NAME] = {};     // QoS of jobs without funds; "" = none
  AMAction Action[kamactLAST];      // by KAMActionEnum; slot 0 unused
  std::map<std::string, double> AccountBalanceCache; // account name -> balance; main thread
  int ThreadPoolSize = 2;           // accounting workers, 0..64; 0 = no pool
  unsigned char CreateCred = 0;     // KBool: refresh users' accounts periodically
  long RefreshPeriod = KAM_NEVER;   // seconds; <= 0 never, > 2139999999 once
  unsigned long LastRefresh = 0;    // epoch seconds of the last refresh; 0 = none
  long FlushPeriod = KAM_NEVER;     // seconds between periodic charges; outside 1..2139999999 none
  unsigned char RetryFailedCharges = 1;       // KBool: save failed charges and retry them
  unsigned char RetryChargesOnlyIfAMIsUp = 1; // KBool: retry only while Active
  int ChargeRetryCount = 24;        // retries of a charge failed on network or connection
  long ChargeRetryPeriod = 300;     // seconds: retry scan period and minimum age
  long ChargeRetryRate = 1;         // seconds between two retried charges; 0 = none

  // True when a manager is configured (Type is not kamtNONE).
  bool isDefined() const { return Type != kamtNONE; }
  // Restores every default; frees MB and P. Defined in the accounting library.
  void clear();
};

// One answer of the accounting manager to a non-blocking request, queued by a worker
// thread in KAMResponseQueue; the main thread pops, applies and frees it.
struct kamresponse_t {
  int Id = 0;                            // request number
  KXMLOTypeEnum OType = kxoNONE;         // type of the object the request was for
  char OName[KMAX_NAME] = {};            // name of that object
  KAMActionEnum Action = kamactNONE;     // what was asked
  int S3C = 0;                           // status-code decade of the answer; 0 = success
  std::string Message;                   // the accounting manager's message; "" = none
  KAMJFActionEnum FailureAction = kamjfaNONE; // what to do with the job on failure
  std::string Data;                      // response data (balances, charges); "" = none
  unsigned long QTime = 0;               // epoch seconds the request was queued
};
