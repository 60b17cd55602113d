// Calls of the statistics code into the SQL store, with their final names. The store's
// statistics tables are still to come (KStatDBPending.cpp says what each does until then).
#pragma once

#include "kuvo.h"

// Writes one finished interval S (kust_t) of the object OName of type OType. EMsg (may be
// null, KMAX_LINE bytes) says why on FAILURE.
int KDBWriteGeneralStats(kdb_t *DB, const kust_t *S, const char *OName, char *EMsg);

// Writes one finished node interval S of node OName.
int KDBWriteNodeStats(kdb_t *DB, const knust_t *S, const char *OName, char *EMsg);

// Reads the intervals of OName (type OType) from Start to End, Duration seconds each, into
// the series of S. FAILURE when nothing could be read.
int KDBReadGeneralStatsRange(kdb_t *DB, kust_t *S, KXMLOTypeEnum OType, const char *OName,
                             long Duration, long Start, long End, char *EMsg);
