// Event queries: past events by time range, event type, object type, object name and event
// id, read from the SQL store when one is configured and otherwise from the daily event
// files (include/KEvent.h), through one iterator; and events as "event" XML elements.
//
// An iterator is started by KSysQueryEvents, stepped with KSysEItrNext until it returns 2
// (no more events) or 0 (failure), and cleared with KSysEItrClear. A file iterator holds one
// day's file in memory at a time. Any thread; an iterator belongs to one thread.
#pragma once

#include "kuvo-sched.h"

struct kxml_t;

#define KEVENT_NAMELEN 64      // bytes of kevent_t::Name
#define KEVENT_DESCLEN 1024    // bytes of kevent_t::Description
#define KEVENT_OIDLEN 1024     // bytes of one row of an object-name filter

// Results of the step operations.
#define KEVENT_ITR_EVENT 1 // an event was delivered
#define KEVENT_ITR_END 2   // there are no more events
#define KEVENT_ITR_FAIL 0  // failure

// One event as read back.
struct kevent_t {
  int ID;                          // event id; -1 when the line has none
  char Name[KEVENT_NAMELEN];       // object id
  KXMLOTypeEnum OType;             // object type; kxoLAST when the name is unknown
  KRecordEventTypeEnum EType;      // event type; krelNONE when the name is unknown
  uint32_t Time;                   // scheduler time of the event, epoch seconds
  char Description[KEVENT_DESCLEN]; // the message field and the rest of the line
};

// Kinds of iterator.
enum KEventItrTypeEnum {
  keiNONE = 0,
  keiFile,
  keiDB,
};

// An event query in progress. Value-initialise before KSysQueryEvents; clear it with
// KSysEItrClear. The filters are copies owned by the iterator, without their terminators;
// a filter of length 0 admits everything.
struct kevent_itr_t {
  KEventItrTypeEnum Type;
  union {
    struct {
      void *MStmt;              // the store's statement being stepped
    } DBItr;
    struct {
      char *FileBuf;            // owned: the current day's file, NUL-terminated; null = none
      char *CurFilePos;         // the next line to read in FileBuf
      char *CurFileTokContext;  // where the line after CurFilePos begins
    } FileItr;
  } TypeUnion;
  long StartTime;               // the range, epoch seconds, both inclusive
  long EndTime;
  long CurTime;                 // a time within the day whose file is read
  int *EID;                     // owned: event ids
  int EIDSize;
  KRecordEventTypeEnum *EType;  // owned: event types
  int ETypeSize;
  KXMLOTypeEnum *OType;         // owned: object types
  int OTypeSize;
  char (*OID)[KEVENT_OIDLEN];   // owned: object names
  int OIDSize;
};

// Starts a query: a database query when the calling thread's handle has a store type, else
// a file query. The filters end with -1 (ids), krelLAST (event types), kxoLAST (object types)
// and an empty row (names); each may be null. SUCCESS or FAILURE.
int KSysQueryEvents(long StartTime, long EndTime, const int *EID,
                    const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                    const char (*OID)[KEVENT_OIDLEN], kevent_itr_t *Itr);

// A file query; FAILURE without an iterator.
int KSysQueryEventsFile(long StartTime, long EndTime, const int *EID,
                        const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                        const char (*OID)[KEVENT_OIDLEN], kevent_itr_t *Itr);

// Makes Itr a file iterator over the range with copies of the filters. SUCCESS; FAILURE for
// a null Itr or no memory.
int KSysEFileItrInit(kevent_itr_t *Itr, long StartTime, long EndTime, const int *EID,
                     const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                     const char (*OID)[KEVENT_OIDLEN]);

// The next matching event into *Event: 1, 2 at the end, 0 on failure.
int KSysEItrNext(kevent_itr_t *Itr, kevent_t *Event);

// The next matching event of the event files, day after day in the range: 1, 2 at the end
// (also at the first line later than EndTime), 0 when a file cannot be read.
int KSysEFileItrNext(kevent_itr_t *Itr, kevent_t *Event);

// Frees what the iterator holds. SUCCESS; FAILURE for an iterator of no kind.
int KSysEItrClear(kevent_itr_t *Itr);
int KSysEFileItrClear(kevent_itr_t *Itr);

// Runs the query and adds one "event" child to ParentElement per event whose type is known.
// SUCCESS at the end of the events; FAILURE when the query cannot start or a step fails
// (the events found so far stay added).
int KSysQueryEventsToXML(long StartTime, long EndTime, const int *EID,
                         const KRecordEventTypeEnum *EType, const KXMLOTypeEnum *OType,
                         const char (*OID)[KEVENT_OIDLEN], kxml_t *ParentElement);

// A new "event" element in *EOut for one event (attributes etime, eid, otype, oid, name,
// details, etype, and by type allocnodes or modattr/modvalue). SUCCESS; FAILURE for a null
// EOut or no memory.
int KEventToXML(int EventID, KRecordEventTypeEnum EType, KXMLOTypeEnum EventOType,
                long EventETime, const char *EventOID, const char *Name,
                const char *Description, kxml_t **EOut);
