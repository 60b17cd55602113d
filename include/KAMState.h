// The accounting manager in service: start-up and its connection state, the failure record,
// create-time validation of jobs, the diagnostics display, the refreshes of credentials and
// balances, and the per-iteration work of the server. Main thread only.
#pragma once

#include <map>
#include <string>

#include "kuvo-core.h"

struct kjob_t;
struct kxml_t;

// Brings KAM into service (normal mode only): Native becomes Active; KAM pings its server
// (KAM.P made when missing): Active when it answers, else Down. Always SUCCESS.
int KAMInitialize();
// Finds or creates the fallback account and QoS. FAILURE (logged at alert level) when one
// cannot be made.
int KAMActivate();
// Asks the server for its version over KAM.P. SUCCESS when a System/Version came back; a
// failure's text goes to KAM.MB (a refused time stamp as the key hint). SC (may be null) is
// set to kscNoError.
int KAMPing(KStatusCodeEnum *SC);
// Records one failure of Action: counts it (not for kscBadParam), notes the iteration (not for
// kscNoError, kscBadParam, kscRemoteFailure) and puts it in the ring of the last 8 failures
// (KAM.P, made when missing). Always SUCCESS.
int KAMSetFailure(int Action, KStatusCodeEnum Status, const char *Msg);
// Registers the creation of J (override properties may be null) and applies the outcome:
// fallback credentials on insufficient funds, else the Create failure action when submission
// validation is on. FAILURE when J is null or was cancelled; EMsg (1024 bytes, may be null)
// then says why.
int KAMJobValidateCreate(kjob_t *J, const std::map<std::string, std::string> *Overrides,
                         char *EMsg);
// Diagnostics of the manager: kfmXML adds an "am" element under RE (FAILURE for a null RE);
// any other format empties Out (FAILURE when null) and writes the text. Flags (KCModeEnum
// bits, may be null): kcmVerbose adds the settings. Nothing for a manager without a name.
// Keys are never shown.
int KAMShow(kxml_t *RE, std::string *Out, KFormatModeEnum Format, kbitmap_t *Flags);

// Refreshes users' accounts and default accounts from the manager (CREATECRED). EMsg (1024
// bytes, may be null) says why on FAILURE, or why nothing was asked.
int KAMUpdateCredentials(char *EMsg);
// Rebuilds KAM.AccountBalanceCache from the manager's funds (mode fast-allocation). FAILURE
// keeps the old entries when the query fails.
int KAMUpdateAccountBalanceCache(char *EMsg);

// Server start: initialisation, activation, the thread pool and the charge-retry thread.
int KAMStartServer();
// One iteration of the server while Active: the due refreshes and the periodic charges.
int KAMServerUpdate();
// Server stop: the retry thread and the pool end.
void KAMShutdown();
