// Priority diagnosis (kdiag -p): the start-priority breakdown of the queued jobs.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kxml_t;
struct kpar_t;

// Empties String and writes the breakdown for partition P (null: the global one): the
// header of weights, one row per job (KUIQ in priority order; with VERBOSE the active jobs
// after "---Active Jobs---"; with VERBOSE2 every live job by start priority), the footer,
// and in the human format the notes on weights and negative priorities. ReqE's Where
// clauses filter by credential ("user", "group", "acct", "qos", "class") or name one "job".
// DFlags: KCModeEnum bits (VERBOSE, VERBOSE2, JOBNAME). DFormat kfmXML writes the XML text.
// Stores the priorities computed for the eligible jobs shown as their start priorities for
// P. FAILURE when a filter names a credential or job that does not exist. Main thread.
int KUIPrioDiagnose(const char *Auth, std::string &String, const kpar_t *P, const kxml_t *ReqE,
                    const kbitmap_t *DFlags, KFormatModeEnum DFormat);
