// What a generic event does when it is reported: counting, escalation, re-arm, and the
// actions of its description (or of a generic metric's threshold): record, notify, run a
// command, power, preempt, reserve, reset, signal, drain, fail the system job working on the
// object. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kuvo-sched.h"

struct kln_t;

// Counts a report of event GEName (null: a crossing of the threshold of generic metric
// GMIndex) on object OID of type OType, and runs its actions when due: only every
// GEventAThreshold-th report, and not before the re-arm time has passed since the last
// firing. EType is the event type written by RECORD; Msg (may be null) the report's message.
// FAILURE when GEName has no description or GMIndex is not a registered metric (nothing is
// counted then); otherwise SUCCESS, whatever the actions did.
int KGEventProcessGEvent(int GMIndex, KXMLOTypeEnum OType, const char *OID, const char *GEName,
                         KRecordEventTypeEnum EType, const char *Msg);

// The argument vector of an EXECUTE action: Command (the administrator's text) with "?" and
// unescaped "&" turned into blanks, split into words at white space, each word then expanded
// on its own with the variables of Vars (KUInsertVarList). A value therefore always stays
// inside the one argument it was referenced in: blanks and shell characters in it never make
// new words or commands. Words that expand to nothing are dropped. FAILURE, with EMsg
// (KMAX_LINE bytes, may be null), for an empty command, a program word that does not expand
// to one word, or an expansion that does not fit in KMAX_LINE bytes.
int KGEventBuildCommand(const char *Command, kln_t *Vars, std::vector<std::string> &ArgV,
                        char *EMsg);

// RESERVE: the details as a duration in seconds, or 86400 without details or for a
// duration that is not positive.
long KGEventReserveDuration(const char *Details);

// PREEMPT: the policy named by the details (any case), else the node's own policy (N may be
// null), else kppNONE.
KPreemptPolicyEnum KGEventPreemptPolicy(const char *Details, const knode_t *N);

// SIGNAL: the details, or "sigint" without them.
const char *KGEventSignalAction(const char *Details);
