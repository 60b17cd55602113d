// Copying a job: the definition and scheduling state of one job into another record (array
// sub-jobs, estimate and combined jobs, reruns, simulation, container and VM-creation jobs),
// and the release of an array of job records a query built for itself. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;

// Copies Src into the existing record Dst, field by field as the copy table in KJobDup.cpp
// says: strings as fresh copies (null gives null), values by assignment, credential,
// resource-manager and QoS records as shared references, bit sets, lists and the records
// the job owns (requirements, block records, dependencies, system-job record, variables,
// node priority, dynamic attributes, task map, node lists) as copies; Dst's requirements are
// replaced. A Dst prepared as an array sub-job (kjfArrayJob in its own Flags on entry) keeps
// its name, destination resource manager, notification address, output and error paths, and
// its requirements' third task-request entry is 0. A copy of an array master is an array
// sub-job and carries none of the master's resource-manager texts or system ids. A temporary
// Dst stays temporary. Src's triggers are copied only with DoTriggers. The copy's task map
// keeps its -1 end slot. SUCCESS; FAILURE, nothing changed, for a null or identical Dst or
// Src.
int KJobDuplicate(kjob_t *Dst, const kjob_t *Src, kbool_t DoTriggers);

// Releases everything the first JobCount records of the caller's array JList own, stopping at
// the first record with an empty name; the records are in no table and have no spool file,
// so none is touched, and the array's storage stays with the caller. FAILURE for a null
// JList, else SUCCESS.
int KJobDestroyList(kjob_t *JList, int JobCount);
