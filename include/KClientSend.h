// The client half of the request protocol: one command sent to a server (a peer scheduler,
// or the local server from a client program), its reply read and judged. Not reentrant: one
// process-wide send buffer and one process-wide socket; main thread only.
#pragma once

#include "kuvo-socket.h"

struct kccfg_t;

#define KC_SBUFFER_SIZE 524288 // bytes of the process-wide send buffer

// Connection retries of a client process and the pause between them (microseconds); both 0
// in the server. Set by a client program's start-up.
extern long ClientMaxPrimaryRetry;
extern long ClientMaxPrimaryRetryTimeout;

// Sends Command as service Service to the server Cfg names and reads the reply. SSS services
// send Command (request XML) as it is; the keyword services send the line
// "CMD=<name> AUTH=<user> ARG=<Command>". S is the caller's socket (null: the process-wide
// one); it is re-initialised first, and after the call its StatusCode, RPtr, RE, RDE and SE
// hold the exchange. *Reply (may be null) is set to null first and, on SUCCESS, borrows the
// reply data inside the socket: valid until the socket's next exchange or KSUFree.
// With the display flag NOSTDERR a reply that reports failure still goes to *Reply, and
// the result is FAILURE. EMsg (may be null, 1024 bytes) is emptied first and says why on
// FAILURE.
int KCDoCommand(KSvcEnum Service, const kccfg_t *Cfg, const char *Command, char **Reply,
                char *EMsg, ksocket_t *S);
// KCDoCommand with the tree Command was written from (*Tree, may be null), for an SSS
// service: the envelope takes it over (*Tree is set to null) instead of reading Command back
// into a tree; it is freed here when the request was never built.
int KCDoCommandTree(KSvcEnum Service, const kccfg_t *Cfg, const char *Command, char **Reply,
                    char *EMsg, ksocket_t *S, kxml_t **Tree);

// TRUE when the loaded configuration text sets UIMANAGEMENTPOLICY to FORK (any case); read
// on every call.
kbool_t KCLowLatencyUIEnabled();

// The redirecting path: KCSendRetryAndRedir against the configured server, then against the
// fallback server (the peer's fallback in the server, KSched.AltServerHost in a client).
int KCSendToServer(ksocket_t *S, char *EMsg, const kccfg_t *Cfg);

// Connects and sends, retrying ClientMaxPrimaryRetry times; a reply with status 234
// sends the request again to the port its message names ("...=<port>", else
// KSched.ClientUIPort). *Rejected (may be null) becomes TRUE when the server refused the
// request ("cannot load packet size"); then no retry is made. The socket's port is restored
// before each retry.
int KCSendRetryAndRedir(ksocket_t *S, kbool_t *Rejected, char *EMsg);

// One send and one receive on the connected socket S. FAILURE with EMsg (may be null) when
// either fails; the socket is disconnected when the send fails.
int KCSendRequest(ksocket_t *S, char *EMsg);

// TRUE when the last KCSendRequest sent its request whole and then waited its whole time-out
// for a reply that did not come: the server has the request and may still be carrying it out.
kbool_t KCLastReplyTimedOut();

// Releases what the process-wide socket holds. Tests; client exit.
void KCFreeStaticSocket();
