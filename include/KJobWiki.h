// The job Wiki record: one line of KEY=value items (NAME first), the job payload of the
// event file in the "WIKI" format and of the job query's Wiki listing. Items without a value
// are left out. A value that could end the line or add an item (white space or control
// characters where the value is not quoted, a double quote or a control character where it
// is) is written in the packed "\START" form. Main thread.
#pragma once

#include <string>

struct kjob_t;

// Appends J's record with Msg (may be null) as part of MESSAGE, newline included, to Out.
// FAILURE, Out untouched, for a null J or a job without a first requirement.
int KJobToWikiString(const kjob_t *J, const char *Msg, std::string &Out);
