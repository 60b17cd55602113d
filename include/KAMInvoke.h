// Registering job and reservation events with the accounting manager and sending the
// requests. Main thread only.
#pragma once

#include <map>
#include <string>

#include "kuvo.h"

class KAMRequest;

// Sends Request for Action on O (may be null) by the action's protocol and waits for the
// answer: "exec" runs the configured program (KAMRunCommand); in fast-allocation mode a
// cached balance may settle a job's Create, Start, Resume or Continue without any exchange.
// Data receives the response data. Keeps the job's lien flag, the object's LastChargeTime and
// KAM.State up to date. FAILURE with Msg (1024 bytes, may be null) and *S3C (may be null).
// N.B. the network transport to an accounting server is not available in this build: a "kam"
// action fails with ks3cClientUnsupported.
int KAMInvokeRequest(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, KAMRequest &Request,
                     bool ForceBlocking, std::string &Data, char *Msg, KS3CodeDecadeEnum *S3C);

// Registers Action of O (a kjob_t for kxoJob, a krsv_t for kxoRsv): policy checks, request
// building, invocation, reply parsing, the event record, failure recording, the failure
// action in *FA and the failed-charge file of a job's End, Pause or Update. SUCCESS also when
// a policy skips the registration. Installed as the job library's registration
// (KAMSetRegisterAction) by KAMRegister.
int KAMDoRegisterAction(void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool ForceBlocking,
                        const std::map<std::string, std::string> *OverrideProperties,
                        double *CostP, KAMJFActionEnum *FA, char *Msg, KS3CodeDecadeEnum *S3C);
