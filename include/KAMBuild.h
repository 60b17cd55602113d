// Building accounting requests for jobs and reservations, and reading the data of replies.
// Main thread only (they read the job and reservation tables and KAM).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "kuvo.h"

class KAMRequest;

// Builds the request for Action on O (a kjob_t for kxoJob, a krsv_t for kxoRsv): head, the
// option "AccountingMode", and one "UsageRecord" datum describing the job or reservation.
// OverrideProperties (may be null) may give "Machine" for a job. On SUCCESS *Request holds the
// new request (any earlier one is destroyed); on FAILURE it is left as it was and Msg (1024
// bytes, may be null) and S3C (may be null) say why. Changes neither O nor global state.
int KAMBuildRequest(void *O, KXMLOTypeEnum OType, KAMActionEnum Action,
                    const std::map<std::string, std::string> *OverrideProperties,
                    std::unique_ptr<KAMRequest> *Request, char *Msg, KS3CodeDecadeEnum *S3C);

// The quoted cost of a Quote reply's data (root/Quote*/Update*, names matched ignoring case
// as prefixes). FAILURE with a message appended to Msg and ks3cSyntaxResponse; *Cost 0 except
// for an amount with trailing text, which keeps its leading number. An amount that is not a
// finite number ("nan", "inf", beyond the range of a double) is refused.
int KAMParseQuoteCost(const char *Data, double *Cost, char *Msg, KS3CodeDecadeEnum *S3C);

// Stores what a reply's data (root/Charge*) says about O: a "UsageRecord" child becomes O's
// variable UsageRecord (jobs and reservations); a "Balance" child, in fast-allocation mode
// for a job with an account, goes into KAM.AccountBalanceCache. A Balance without a leading
// number, or out of range, leaves the cache unchanged; a UsageRecord without text or too long
// is ignored with a message. FAILURE for bad arguments or data that is not XML.
int KAMParseStateVars(void *O, KXMLOTypeEnum OType, const char *Data, char *Msg,
                      KS3CodeDecadeEnum *S3C);
