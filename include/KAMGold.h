// The network transport to an accounting server: one signed SSS request element over HTTP per
// exchange, and the reading of the server's answer into a status decade and a message.
// KAMPInitialize and KAMGoldDoCommand on KAM.P are main thread only; the worker threads and
// the charge-retry thread use KAMPInitializeFrom and KAMGoldExchange on private records.
#pragma once

#include <string>

#include "kuvo.h"

struct kamsettings_t;

// Fills P for the accounting server from KAM: HTTP with the SSS envelope, host, backup host,
// port, checksum algorithm and key, time limit, type kpstAM and a fresh socket (an earlier
// one is released). Replies must carry a time stamp. FAILURE only for a null P.
int KAMPInitialize(kpsi_t *P);
// The same from the settings snapshot S (any thread).
int KAMPInitializeFrom(kpsi_t *P, const kamsettings_t &S);
// Releases what KAMPInitialize gave P (its socket); P itself stays the caller's.
void KAMPRelease(kpsi_t *P);

// One blocking exchange of ReqE (taken over and destroyed) with the server of P. Data
// receives the reply's Data element as XML text ("" when none). *S3C the status decade (0 to
// 19 success); EMsg (1024 bytes) the reason of a failure. AccountFailAsFunds: log a 740 as
// insufficient funds (it stays decade 74). Any thread, with exclusive use of P.
int KAMGoldExchange(kpsi_t *P, kxml_t *ReqE, std::string &Data, KS3CodeDecadeEnum *S3C,
                    char *EMsg, bool AccountFailAsFunds);

// Turns the outcome of an exchange on P (RC and status InSC of KS3DoCommand, the reply held by
// P's socket) into *S3C and EMsg: a transport status maps to its decade, a reply status code
// ddd to ddd / 10 with the server's message, a refused time stamp or signature to 42.
// SUCCESS exactly when the decade is below 20.
int KAMGoldProcessResponse(int RC, kpsi_t *P, int InSC, KS3CodeDecadeEnum *S3C, char *EMsg,
                           bool AccountFailAsFunds);

// Sends ReqE (taken over) for Action on O by the network: a job event that the accounting
// thread pool takes (see KAMPoolTakes) is queued, otherwise the exchange runs at once on P
// (KAM.P). Data, *S3C and EMsg as KAMGoldExchange; a queued Start or Resume gives FAILURE with
// decade 14, as KAMInvokeRequest. Main thread only.
int KAMGoldDoCommand(kxml_t *ReqE, kpsi_t *P, void *O, KXMLOTypeEnum OType,
                     KAMActionEnum Action, bool ForceBlocking, std::string &Data,
                     KS3CodeDecadeEnum *S3C, char *EMsg);
