// Where the object transition queue, the cache thread and the object cache find the services
// of other parts of the server they call.
#pragma once

#include <string>

#include "KJobTransQuery.h"
#include "KRsvTransQuery.h"
#include "KVMTransQuery.h" // VM records: KVMTransitionFree, KVMTransitionMatchesConstraints
#include "KTrigDir.h" // trigger records: KTrigDirTransitionFree, ...
#include "kuvo.h"

struct karray_t;
struct kdb_t;
struct kjob_t;
struct knode_t;
struct kpar_t;

// -- transition records: release (each frees the record and what it owns, nulls *Record)
// Job records: include/KJobTransQuery.h; reservation records: include/KRsvTransQuery.h.

// Container records: KVCDirTransitionFree, KVCDirTransitionMatchesConstraints (KVCDir.h).

// -- nodes and jobs of the model

// Purging the completed-job table: KJobDirUpdateCJobs (include/KJobDir.h).
// A job's system-job data is released with KJobDirFreeSystemStruct (include/KJobDir.h).

// -- the SQL store

// Snapshot rows: KDBWriteObjectsWithRetry (include/KDBSnapshot.h).
#include "KDBSnapshot.h"

// -- the document store

// The writer and its one instance kuvoMongoConnection: include/KMongo.h.
#include "KMongo.h"
