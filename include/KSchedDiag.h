// The scheduler's diagnostics report: who and where the server is, how its time is spent,
// whether its outside connections are up, which limits it has run into and what an
// administrator should look at. Reads the scheduler record and the state of the server
// process; changes nothing. Main thread (the report reads the model without locks).
#pragma once

#include <string>

#include "kuvo-core.h"

struct ksched_t;
struct kxml_t;

// With DFormat kfmXML appends a "sched" element to RE (FAILURE for a null RE); otherwise
// empties String and writes the text report (FAILURE for a null String). FAILURE also for a
// null S. IFlags (may be null) holds the request's mode bits: kcmVerbose adds the detailed
// sections, kcmVerbose2 the client request table.
int KSchedDiag(ksched_t *S, kxml_t *RE, std::string *String, KFormatModeEnum DFormat,
               kbitmap_t *IFlags);

// SUCCESS when the server can write to Path: the process runs as root, others may write,
// the process's real user owns it and the owner may write, or the process's real group is
// its group and the group may write. FAILURE otherwise, and when Path cannot be examined.
int KSchedDiagDirFileAccess(const char *Path);
