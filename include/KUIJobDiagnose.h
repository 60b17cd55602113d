// The job diagnosis (kdiag -j): one row per job or job template with the inconsistencies found
// for it, optionally a check of the active-job table; or one job element per job in XML form.
// Main thread only.
#pragma once

#include <string>

struct kbitmap_t;
struct kpar_t;
struct kxml_t;

// Auth is the requestor (trace logs only); RE the reply data element the XML form adds job
// elements to; String the text form's output (appended); P (may be null; index 0 does not
// filter) the partition filter; DiagOpt (may be null) a job name filter; ReqE (may be null)
// the request whose Where clauses give credential filters ("user", "group", "acct", "class",
// "qos") and, in XML form, "completed", "system" or "ALL" set to "true"; Flags KCModeEnum bits
// (kcmXML, kcmVerbose, kcmVerbose2, kcmPolicy for templates). FAILURE when a credential filter
// names no existing credential (text form: an "ERROR:" line) or the completed-job list cannot
// be allocated; SUCCESS otherwise.
int KUIJobDiagnose(const char *Auth, kxml_t *RE, std::string &String, kpar_t *P,
                   const char *DiagOpt, kxml_t *ReqE, kbitmap_t *Flags);
