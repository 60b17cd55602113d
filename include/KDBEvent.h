// The Events table of the SQL store: writing one event row, the event query with its filters
// (all bound parameters), the iterator that reads the query's rows, and the messages of one
// event. Each runs on the calling thread's handle.
#pragma once

#include "kuvo-sched.h"

struct kevent_t;
struct kevent_itr_t;

// Writes one row: EID, OType, EType, KSched.Time, OName, Name ("NONE" when null) and Msg (""
// when null). FAILURE without SC.
int KDBWriteEvent(kdb_t *DB, KXMLOTypeEnum OType, const char *OName, KRecordEventTypeEnum EType,
                  long EID, const char *Name, const char *Msg, KStatusCodeEnum *SC);

// Runs the query over EventTime from StartTime to EndTime (inclusive) with the optional
// filters (ends: -1, krelLAST, kxoLAST, an empty name) and leaves the rows, in ascending
// time, in Itr (a database iterator owning its statement and copies of the filters). On a
// failed execution Itr is cleared (keiNONE). FAILURE without SC (Itr untouched).
int KDBQueryEvents(kdb_t *DB, long StartTime, long EndTime, const int *EID,
                   const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                   const char (*OID)[1024], kevent_itr_t *Itr, char *EMsg,
                   KStatusCodeEnum *SC);

// KDBQueryEvents, reconnecting DB and running it again while KDBShouldRetry allows. SUCCESS
// with a handle even when the query failed: Itr then reads as keiNONE.
int KDBQueryEventsWithRetry(kdb_t *DB, long StartTime, long EndTime, const int *EID,
                            const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                            const char (*OID)[1024], kevent_itr_t *Itr, char *EMsg);

// Makes Itr a database iterator with a new, empty statement record. SUCCESS.
int KDBEItrInit(kevent_itr_t *Itr);
// The next row into *Event: 1 a row, 2 no more rows, 0 an error.
int KDBEItrNext(kevent_itr_t *Itr, kevent_t *Event);
// Frees the statement and its record; Itr becomes keiNONE. SUCCESS.
int KDBEItrClear(kevent_itr_t *Itr);

// Fills Array with new copies (owned by the caller, KUFree) of the Description of every row
// of the event (at most Size - 1) and a null pointer after them. FAILURE when the statement
// cannot run or a fetch fails.
int KDBGetEventMessages(kdb_t *DB, KXMLOTypeEnum OType, const char *OName,
                        KRecordEventTypeEnum EType, long ETime, char **Array, int Size);
