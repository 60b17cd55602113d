// One attribute change of a job asked for by a user or administrator (job modification, the
// variable export of the job record), and the change of a job's user. Main thread only.
#pragma once

#include "kuvo-jobenum.h"

// Applies one change of attribute AIndex of J to Val as requester Requestor may: FlagString
// holds the operator word ("set", "add", "incr", "decr", "unset") and switches such as
// "force"; ArgString (may be null) an argument such as "relative". Returns 1 when the change
// is accepted (Msg, 1024 bytes, may still carry a notice) and 0 when refused (Msg says why).
// Requestor is the authenticated caller's name, never a name taken from the request text.
int __KUIJobSetAttr(kjob_t *J, KJobAttrEnum AIndex, const char *Val, const char *FlagString,
                    const char *ArgString, const char *Requestor, char *Msg);

// Gives J the user NewUName and that user's default group. Admin: the requester is an
// administrator. 1 on success (Msg empty), else 0 with the reason in Msg (1024 bytes).
int __KUIJobSetUser(kjob_t *J, const char *NewUName, unsigned char Admin, char *Msg);
