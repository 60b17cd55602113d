// The one rendering of a job as an XML element for the job commands: checkjob, job queries and
// the job diagnosis. Main thread only.
#pragma once


struct kbitmap_t;
struct kjob_t;
struct kxml_t;

// *JEP becomes a new "job" element of J (owned by the caller) with the display set of job and
// requirement attributes: the verbose set when CFlags (KCModeEnum bits, may be null) has
// kcmVerbose; with kcmVerbose2 also an "ELIGIBILITY" child holding the eligibility diagnosis
// at the soft policy level. FAILURE, *JEP untouched, for a null J or JEP or when the element
// cannot be made.
int __KUIJobToXML(kjob_t *J, kbitmap_t *CFlags, kxml_t **JEP);
