// The accounting thread pool and the charge-retry thread: a settings snapshot the threads
// read instead of KAM, the non-blocking dispatch of job events, the worker that sends one
// queued request, and the thread that sends saved charges again.
#pragma once

#include <memory>
#include <string>

#include "kuvo.h"

// What the worker and retry threads may read of the accounting manager: an immutable copy of
// KAM's settings, replaced whole by KAMSettingsUpdate. Never changed once published.
struct kamsettings_t {
  std::string Host, BackupHost;  // server hosts; "" = none
  int Port = 0;
  KChecksumAlgoEnum CSAlgo = kcsaNONE;
  std::string CSKey;             // secret: never logged
  long Timeout = 0;              // microseconds per exchange
  bool AccountFailAsFunds = false;
  AMAction Action[kamactLAST];   // protocols, paths, failure actions
  bool RetryFailedCharges = false;
  bool RetryChargesOnlyIfAMIsUp = true;
  int ChargeRetryCount = 0;
  long ChargeRetryPeriod = 300;  // seconds
  long ChargeRetryRate = 0;      // seconds
};

// Publishes a new snapshot of KAM's settings. Main thread (start-up, reconfiguration, tests).
void KAMSettingsUpdate();
// The current snapshot (never null: an empty one before the first update). Any thread.
std::shared_ptr<const kamsettings_t> KAMSettingsGet();

// KAM.State read from any thread, and written by the main thread so that readers on other
// threads see whole values.
KRMStateEnum KAMStateGet();
void KAMStateSet(KRMStateEnum S);

// One queued non-blocking request; owned by the pool's queue, then by the worker.
struct kamrequest_t {
  int Id = 0;                        // AMRequestId at queueing
  KXMLOTypeEnum OType = kxoNONE;
  char OName[KMAX_NAME] = {};        // the job's name
  KAMActionEnum Action = kamactNONE;
  std::string RequestString;         // the request's text form
  unsigned long QTime = 0;           // KSched.Time at queueing
  unsigned long Timeout = 0;         // microseconds
};

// Starts the accounting pool with N workers (N <= 0: none, every request blocks). FAILURE
// when the pool cannot be made (requests then block). Main thread.
int KAMPoolStart(int N);
// Stops the pool; queued requests not yet taken are dropped and freed. Main thread.
void KAMPoolStop();
// True when a job event of Action on O goes to the pool rather than being sent at once: a
// pool exists, the action is not blocking, not forced, O is a job, and the action is
// Continue, Create, Delete, End, Pause, Resume or Start.
bool KAMPoolTakes(const void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool ForceBlocking);
// Queues the request text for Action of job J on the pool, marking a Create, Start or Resume
// as waiting (kjifAMWait and a message). SUCCESS, except FAILURE with decade 14 and the
// waiting message in Msg for a Start or Resume, and FAILURE with decade 72 when it cannot be
// queued. Main thread.
int KAMQueueRequest(kjob_t *J, KAMActionEnum Action, const std::string &Text, char *Msg,
                    KS3CodeDecadeEnum *S3C);
// Body of one pool task: sends Request (a kamrequest_t, taken over and freed) by its action's
// protocol and pushes one kamresponse_t onto KAMResponseQueue. Saves a failed End, Pause or
// Update when retries are on. Worker threads (tests call it directly).
void *KAMProcessRequest(void *Request);

// Sends a saved charge again by Action's current protocol (retry thread): the decade, and
// the failure message in Message ("Unknown failure" when the cause gave none). Any thread.
int KAMChargeRetrySend(KAMActionEnum Action, const std::string &Request, std::string &Message);

// 1 when KAMResponseQueue holds a response (tested under its mutex), else 0.
int KAMCheckEvents();

// Body of the charge-retry thread: a retry pass (KAMChargeRetryPass) each ChargeRetryPeriod
// seconds until KAMChargeRetryStop. Arg is not used.
void *KAMChargeRetryThread(void *Arg);
// Asks the retry thread to stop and waits (at most a few seconds) until it has. Main thread.
void KAMChargeRetryStop();
// Clears the stop request (a new thread may start). Tests and start-up.
void KAMChargeRetryReset();
