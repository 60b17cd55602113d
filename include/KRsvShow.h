// The reservation diagnosis display: one table row with indented detail lines (or the XML
// element) per reservation, and its consistency warnings. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// The attributes of the diagnosis XML element, ended by kraNONE.
extern const KRsvAttrEnum KRsvShowXMLAttrs[];

// Shows R: in XML (DFormat kfmXML) fills E with R's diagnosis attributes; otherwise appends
// the table row and detail lines to *String, or, with a null R, the two header lines.
// Flags (may be null) bits kcmVerbose and kcmVerbose2 add detail. FAILURE for XML without
// E, text without String, or XML with a null R.
int KRsvShowState(const krsv_t *R, const kbitmap_t *Flags, kxml_t *E, std::string *String,
                  KFormatModeEnum DFormat);

// Checks R's consistency: a job reservation whose job is missing or does not link back, a
// grid sandbox without access, too few allocated nodes and (kcmVerbose2) tasks differing
// from the request or from those R's nodes hold. Text: each warning appended to *String;
// XML: the warning set as E's attribute "Messages" (the last one remains). FAILURE for a null
// R, XML without E or text without String.
int KRsvDiagnoseState(const krsv_t *R, const kbitmap_t *Flags, kxml_t *E, std::string *String,
                      KFormatModeEnum DFormat);
