// A job's start priority: a weighted sum of seven components (service, target, credential,
// attribute, fairshare, resource, usage), each a weighted sum of subcomponent factors read
// from the job, its credentials and QoS, the fairshare records and the usage of its user.
// Weights and caps come from the partition asked for, every unset value from the global
// partition. The same operation renders the priority breakdown (header, job rows, footer)
// in text or XML. Main thread only: the breakdown totals live across calls, so one
// breakdown (header, rows, footer) is produced at a time.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-fairshare.h"

struct kjob_t;

// A completion deadline (kjob_t CMaxDate) from here on counts as none: the start priority's
// deadline factor is 0 for it, as for a job without one (0).
#define KJOBPRIO_NO_DEADLINE 2140000000UL

// Mode kpdJob (any value other than kpdHeader and kpdFooter counts as kpdJob) computes the
// start priority of J for partition P (null: the global partition) into *Priority (may be
// null), and stores on J only its EffXFactor and the kjfFSViolation flag (in SpecFlags and
// Flags); the caller stores the priority. With DFormat kfmXML and RE given, or another
// format and String given, the job's breakdown row is added too (XML under *RE, which is
// created as "Data" when null; text appended to *String).
// Modes kpdHeader and kpdFooter render only: the header resets the breakdown totals and
// shows the weights in force, the footer shows each component's share over the rows added
// since (text only; XML gets nothing).
// *Priority is 0 first. FAILURE, nothing rendered, for a null J in job mode or a missing
// output (RE for XML, String otherwise) in header or footer mode.
int KJobCalcStartPriority(kjob_t *J, const kpar_t *P, double *Priority, KPrioDisplayEnum Mode,
                          kxml_t **RE, std::string *String, KFormatModeEnum DFormat,
                          kbool_t ShowJobName);

// While one of these lives, the weights and caps resolved from a partition's settings (and
// the global ones) are kept between KJobCalcStartPriority calls instead of being resolved
// for every job: for scoring a whole list, during which no weight setting changes. N.B. a
// weight, cap or XFMinWCLimit changed while a scope lives is not seen. Main thread only;
// scopes may nest.
class KJobPrioWeightsScope {
 public:
  KJobPrioWeightsScope();
  ~KJobPrioWeightsScope();
  KJobPrioWeightsScope(const KJobPrioWeightsScope &) = delete;
  KJobPrioWeightsScope &operator=(const KJobPrioWeightsScope &) = delete;
};
