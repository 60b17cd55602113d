// The checkpoint records table kcheckpoint of the SQL store: one record per object (type
// name, object name, time stamp, checkpoint data). Every value is a bound parameter; the data
// is stored and read back byte for byte. Each operation runs on the calling thread's handle.
// Results are SUCCESS or FAILURE; EMsg (may be null) is cleared once the statement is held.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kdb_t;
struct karray_t;

// Appends one line "%s %s %d %s\n" (type, name, time stamp, data) per matching record to Out.
// Type, Name and Filter (a LIKE pattern whose matches are left out) may each be null. Limit
// <= 0: no limit. SUCCESS when at least one record was fetched; Out unchanged otherwise.
int KDBQueryCP(kdb_t *DB, const char *Type, const char *Name, const char *Filter, int Limit,
               std::string &Out, char *EMsg);

// Replaces the record of (Type, Name) by a new one in one unit (a savepoint): when the insert
// fails the old record stays. The result is the insert's; *SC (may be null) as the back-end
// sets it.
int KDBInsertCP(kdb_t *DB, const char *Type, const char *Name, long Time, const char *Data,
                char *EMsg, KStatusCodeEnum *SC);

// Deletes the records of Type and/or Name; with Time > 0 only those older than Time. FAILURE
// and nothing deleted with neither Type nor Name.
int KDBDeleteCP(kdb_t *DB, const char *Type, const char *Name, long Time, char *EMsg);

// Deletes every record whose time stamp is earlier than Time. FAILURE for Time 0.
int KDBPurgeCP(kdb_t *DB, long Time, char *EMsg);

// Appends to Names (karray_t of char pointers) a new copy (owned by the caller) of the name of
// each JOB record whose data holds RM=". Limit <= 0: no limit. SUCCESS when a row was fetched.
int KDBQueryInternalJobsCP(kdb_t *DB, int Limit, karray_t *Names, char *EMsg);
