// Event records: the durable record of what happened to jobs, nodes, reservations, triggers
// and the scheduler itself. Each recorded event takes the next event id and becomes one row
// of the SQL store (when one is configured) and one line of the day's event file, copied to
// the accounting interface, syslog and the PBS-style server log when those are set up.
//
// Event line (fields separated by single blanks, the line ends with a newline):
//   hh:mm:ss <sched time>:<id> <object type, 8 wide> <object id, 12 wide>
//            <event type, 12 wide> <message...>
// An absent object id, event type or message is "-" (white-space and Wiki formats) or empty
// (JSON format); newlines inside the line become blanks.
//
// Recording is serialised by KEventMutex: every event gets its own id and its own whole line,
// and ids appear in the file in increasing order. Any thread.
#pragma once

#include <mutex>
#include <string>

#include "kuvo-sched.h"

struct ksocket_t;

// Held while an event takes its id and is written, and by the statistics layer while it
// swaps the event streams (KStat.eventfp, KStat.eventcompatfp).
extern std::mutex KEventMutex;

// Records event EType of object OID (type OType) with the user Name and the text Msg (both
// may be null; AlreadyJSON TRUE when Msg is already a JSON object) when EType is enabled in
// KSched.RecordEventList. *EID (may be null) gets the event's id; the counter then advances,
// even when the file write failed. SUCCESS when the type is not enabled, else the result of
// KSysRecordEventToFile.
int KSysRecordEvent(KXMLOTypeEnum OType, const char *OID, KRecordEventTypeEnum EType,
                    const char *Name, const char *Msg, long *EID, kbool_t AlreadyJSON);

// Held by a thread while it records a batch of events (a pass's starts, a report's ends): its
// lines go to the event files as they come, but the files are flushed once, as the thread's
// outermost batch ends, not after every line. Another thread's line outside a batch flushes
// as ever, and with it whatever a batch left in the streams' buffers.
class keventbatch_t {
 public:
  keventbatch_t();
  ~keventbatch_t();
  keventbatch_t(const keventbatch_t &) = delete;
  keventbatch_t &operator=(const keventbatch_t &) = delete;
};

// Writes the event line with id EID to KStat.eventfp (flushed, or at the end of the calling
// thread's batch), then its copies: the
// accounting program (run through /bin/sh with the line on its standard input, not waited
// for) or file, syslog (when KSched.RecordEventToSyslog) and, for the ten job event types,
// the PBS-style server log (KStat.eventcompatfp). FAILURE, and no copy, when no event file
// is open. N.B. callers outside this unit hold KEventMutex.
int KSysRecordEventToFile(KXMLOTypeEnum OType, const char *OID, KRecordEventTypeEnum EType,
                          long EID, const char *Name, const char *Msg);

// The event line (without its newline) for the given values, in the format KStat's
// EventFileFormat selects; TimeOfDay is the local clock time written first.
std::string KSysEventLine(long TimeOfDay, long SchedTime, long EID, KXMLOTypeEnum OType,
                          const char *OID, KRecordEventTypeEnum EType, const char *Name,
                          const char *Msg);

// The PBS-style server log record (with its newline) of a job event at local time Time:
// "MM/DD/YYYY hh:mm:ss;0008;sched;<type>;<id>;<message>". Empty when Time cannot be broken
// down or EType is not one of JOBCANCEL, JOBEND, JOBFAILURE, JOBMIGRATE, JOBPREEMPT,
// JOBREJECT, JOBRESUME, JOBSTART, JOBSUBMIT and JOBCHECKPOINT.
std::string KSysEventCompatRecord(long Time, KXMLOTypeEnum OType, const char *OID,
                                  KRecordEventTypeEnum EType, const char *Msg);

// KSched.EventCounter := LastID + 1, or 1 when LastID is the largest (or a negative) value.
// SUCCESS.
int KSysUpdateEventCounter(long LastID);

// Raises S->EventCounter past the last recorded event: the largest id of the store's Events
// table with a database, else the largest last id of the event files of the statistics
// directory (any day, so ids are not reused after a restart on a later day). Never lowers
// the counter. SUCCESS when an id could be read; FAILURE otherwise (nothing changes).
int KSysGetLastEventID(ksched_t *S);

// The id of the last event of today's event file (by KSched.Time) in *Out (0 first).
// SUCCESS with 0 for an empty file; FAILURE when the file is missing or unreadable or its
// last line holds no id.
int KSysGetLastEventIDFromFile(long *Out);

// The largest id on the last line of any event file ("events.*") of the statistics
// directory, in *Out (0 first). SUCCESS when at least one id was read.
int KSysGetLastEventIDFromFiles(long *Out);

// The id on the last line of the event file FileName, in *Out (0 first). SUCCESS with 0 for
// an empty file; FAILURE when the file cannot be read or its last line has no id.
int KSysGetLastEventIDFromPath(const char *FileName, long *Out);

// TRUE when the message of a served command goes to the log or the message bus now (the
// event record is asked separately). Any thread.
bool KSysCommandMessageWanted();

// The audit text of a client command: "command <service> by user <Auth> from host <host>
// succeeded|failed '<command line>'". FAILURE (and no text) for a request of a peer (Auth
// beginning with "peer:") or null arguments.
int KSysRecordGetCommandMessage(ksocket_t *S, int SIndex, int RC, const char *Auth,
                                std::string *Message);
