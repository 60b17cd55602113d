// Server identity and requestor access: the start-up check that an administrator runs the
// server (then the switch to the primary administrator's account, the client key and the
// process limits), the access bits of a requestor for a client service, and the service of
// a client command.
#pragma once

#include "kuvo-socket.h"

// The access bits of the requestor Auth for Service into *AFlags (cleared first; may be
// null): bits kcalAdmin1 to kcalAdmin4 for each level whose list names the requestor,
// kcalAdmin5 always, and kcalGranted / kcalOwner when the service's access byte at one of
// those levels is 1 / 2. Auth is a user name ("name", anything after a ":" ignored) or an
// authenticated peer ("PEER:name"); the name is compared whole, so one longer than any list
// entry matches only "ALL" entries. "ALL" names everyone; otherwise a user matches
// the plain entries of a list (the name ignoring case), a peer only the entries with the
// prefix "PEER:" ("PEER:name" ignoring case, or "PEER:ALL"). SUCCESS; FAILURE with the
// bits empty for a null or empty Auth, an empty name ("PEER" alone, ":x") or a service
// outside the table. Any thread: reads only the role lists and the service table.
int KSysGetAuth(const char *Auth, KSvcEnum Service, kbitmap_t *AFlags);

// The service whose access bytes govern client command CIndex into *Service (kcsNONE for a
// command without one or a value outside the enumeration). FAILURE only for a null Service.
int KCCToKCS(long CIndex, KSvcEnum *Service);

// The start-up identity check, once on the main thread before any other server thread:
// the real user must be named in the level-1 administrator list (exactly, case matters);
// the process then takes the account (uid and primary group) of the first level-1 name
// (KSysSetCreds), loads the client key (unless the default algorithm is MUNGE), sets the
// umask 022 when none is configured and checks the CPU, stack and core limits. SUCCESS;
// FAILURE, with the reason printed to standard error and reported to a waiting launcher,
// when the user is not a level-1 administrator, the primary administrator has no valid
// account or the account cannot be taken: the server must then exit with status 1.
int KSysAuthenticate();
