// A job's dependency chain as text, in the form a resource manager of a given type reads.
// Main thread only (looks jobs up).
#pragma once

#include <string>

#include "kuvo-rm.h"

struct kdepend_t;

// Out (emptied first) becomes the AND-chain DList. For a Wiki manager (krmtWiki): the jobs
// found (KJobFindDepend) as "after:ID", "afterany:ID", "afterok:ID" or "afternotok:ID" joined
// by ',', ID the job's DRMJID or name ("none" written as "0"); without ShowCompleted, jobs
// that are removed, completed or vacated are left out; other dependency types are skipped.
// Any other type: "TYPE:value" of the first entry, then "&TYPE:value" for each further one
// (OR-chained alternatives are not written). FAILURE for a null DList.
int KDependToString(std::string &Out, const kdepend_t *DList, KRMTypeEnum RMType,
                    kbool_t ShowCompleted);
