// The scheduler's own checkpoint record: the element "sched" whose attributes are scheduler
// attributes (KSchedAttr names), written by the checkpoint and shown by the scheduler
// control command, and its reader. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"

struct ksched_t;

// Builds the "sched" element of S into Buf (appended) and returns the serialiser's result;
// 0 for a null S. With IsCP the checkpoint attributes (CPVERSION, EVENTCOUNTER, MESSAGE,
// RSVCOUNTER, RSVGROUPCOUNTER, TRIGCOUNTER, LASTCPTIME, LASTTRANSCOMMITTED,
// LOCALQUEUEISACTIVE, TRANSCOUNTER, RESTARTSTATE, STATEMADMIN, STATEMTIME); otherwise the
// display attributes and one "admin" child per named administrator role 1 to 5. Attributes
// with empty text are left out; Format matters only for MESSAGE. The element holds no
// secret: keys, passwords and private configuration are never among its attributes.
int KSchedToString(const ksched_t *S, KFormatModeEnum Format, bool IsCP, std::string &Buf);

// Applies a "sched" element: every attribute of the root whose name is a KSchedAttr keyword
// (exact case) goes to KSchedSetAttr on KSched as text in set mode; others and children are
// ignored. 1 on success; 0 for a null argument or text that is not well-formed XML.
int KSchedFromString(const ksched_t *S, const char *Buf);
