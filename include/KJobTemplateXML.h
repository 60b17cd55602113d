// XML forms of job templates: the TJOB checkpoint payload, the template statistics element
// shared with the job XML, and the variables text of generated jobs. Main thread only.
#pragma once

#include <string>

#include "kuvo-base.h"

struct khash_t;
struct kjob_t;
struct ktjobstat_t;
struct kxml_t;

// Out becomes TJ's checkpoint payload (a "job" element with "JobID" and, for a statistics
// template, its "mtjobstat"). FAILURE for a null TJ or when it cannot be written.
int KTJobStoreCP(kjob_t *TJ, std::string &Out);

// Restores TJ from a TJOB checkpoint line ("TJOB name time <xml>"; null: KCP.Buffer). A record
// older than the checkpoint expiry is skipped (SUCCESS). FAILURE for a null TJ or text, a
// line without "<", or XML that does not parse.
int KTJobLoadCP(kjob_t *TJ, const char *Line);

// Builds TJ's "job" element in *EP (created when null; the caller owns it). FAILURE only for
// null arguments or when the element cannot be made.
int KTJobToXML(kjob_t *TJ, kxml_t **EP, kbool_t IsCheckpoint);

// Builds "mtjobstat" for S in *EP (created when null; the caller owns it): fairshare "fs" and
// statistics "stats". Always SUCCESS for non-null arguments.
int KTJobStatToXML(ktjobstat_t *S, kbool_t IsClient, kxml_t **EP);

// Reads an "mtjobstat" element into S ("fs", "stats"; other children are reported and
// skipped). Always SUCCESS for non-null arguments.
int KTJobStatFromXML(const kxml_t *E, ktjobstat_t *S);

// The variables of table VT as XML text: <Variables><Variable name="N">V</Variable>...
// </Variables>, names and values escaped by the XML writer. "" for a null or empty table.
std::string __KTJobVariablesToXMLStr(const khash_t *VT);
