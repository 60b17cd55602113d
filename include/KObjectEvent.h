// Event records of objects and object messages. A subsystem to which something happens
// (a job starts, a node goes down, a reservation is made, a trigger fires) calls
// KOWriteEvent; this decides whether the event is recorded and composes the record's body in
// the configured event-file format (KStat.EventFileFormat); the event recorder writes it.
// Main thread only.
#pragma once

#include <cstdio>

#include "kuvo-sched.h"

// Records event EType about O of type OType. Without an object only a note (krelNote with
// kxoNONE) is recorded. The body is the object's record in the event-file format (Wiki,
// JSON or the job trace form; the scheduler's body is empty); Msg (may be null) is added to
// it, for objects other than jobs as " MSG='...'" in the Wiki format. Jobs flagged
// kjifNoEventLogs are never recorded; a job whose record was attempted gets
// kjifSendToPellune. When the object's body cannot be made nothing is recorded. When Out is
// stderr, "STATS:  " is written to it. UName (may be null) is the user named in the record;
// for jobs it is the job's proxy user or user instead.
// SUCCESS when EType is recorded (KSched.RecordEventList) and an object or a note was given,
// whether or not a record could be made; FAILURE otherwise.
int KOWriteEvent(void *O, KXMLOTypeEnum OType, KRecordEventTypeEnum EType, const char *Msg,
                 FILE *Out, const char *UName);

// Hands Value in Format with Mode to the message attribute of O's type (credentials, jobs,
// nodes, reservations, the scheduler); with a text in kAdd mode the text is added to O's
// message list. SUCCESS for those types whatever the setter says; FAILURE for a null O and
// every other type.
int KOSetMessage(void *O, KXMLOTypeEnum OType, void *Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);
