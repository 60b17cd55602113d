// Administrator events, the programs the server runs for its events (notification,
// feedback and mail programs), mail to the administrators, and the event check that ends
// the client-service wait early.
//
// Programs run from an argument vector, never through a shell; values from events, users and
// mail addresses are arguments or standard input, never command text. Main thread.
#pragma once

#include "kuvo-sys.h"

// Reports an administrator event: with Prio above 0 runs the program of AType (kactNONE
// stands for kactAdminEvent) with Message, trailing white space removed, as its argument.
// Nothing is run in the user-interface child. SUCCESS.
int KSysRegEvent(const char *Message, KSchedActionEnum AType, int Prio);

// Runs the program of AType with ASList (null-terminated; entry 0 is reserved, entry 1 the
// event text, later entries further arguments) without waiting for it; for kactMail mails
// the event text to the level-1 administrators instead. A relative program name is looked up
// in KSched.ToolsDir. Without an event text the program gets the single argument
// "\"<log time> NODATA\"". SUCCESS also when AType has no program or the program cannot be
// executed (both logged); FAILURE when no child process can be made or for a bad AType.
int KSysLaunchAction(char **ASList, KSchedActionEnum AType);

// Mails Msg to ToList (comma-separated addresses) through MailCmd, or MAILPROGRAM when
// MailCmd is null ("default", any case, is KSched.MailProgramDefault or "/usr/sbin/sendmail").
// The program gets ToList as its argument and the text "To:", "From:" (From, else
// MAILFROMADDR, else "kuvoadmin"), "Subject:" (when Subject is not empty) and Msg on its
// standard input; header values lose their carriage returns and line feeds. SUCCESS when the
// program was started (its exit status is not waited for); FAILURE for a null or empty
// ToList, a null Msg, an address beginning with "-", no mail program ("" or "NONE") or a
// program that cannot be started.
int KSysSendMail(const char *ToList, const char *From, const char *Subject, const char *MailCmd,
                 const char *Msg);

// The comma-separated mail addresses of the administrators of Level (1 to 5): names of the
// form "PEER:..." are skipped, users without an address get "<name>@<DefaultMailDomain or
// localhost>", an address "nomail" (any case) is left out. "" for another Level.
// N.B. valid until the calling thread's next call.
const char *KSysGetAdminMailList(int Level);

// TRUE when a resource-manager, accounting-manager or local event arrived and its
// aggregation window (RMEventAggregationTime, RMJobAggregationTime; KSched.Time) has passed;
// an event is reported once. Clears KSched.LocalEventReceived.
kbool_t KSysCheckEvents();

// Notes a local event (KSched.LocalEventReceived). SUCCESS.
int KSysRaiseEvent();

// Forgets an event noted but not yet reported (for tests).
void KSysCheckEventsReset();
