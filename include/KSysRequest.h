// Serving one client request on the main thread: reading it, handing XML and SSS requests
// to KUISProcessRequest (include/KUISRequest.h), and the keyword protocol with its legacy
// service table KUI:
//
//   request:  [header DT=]CMD=<service> AUTH=<requestor> ARG=<arguments>
//   reply:    SC=<digit>        ARG=<text>      (the header before ARG= is 16 characters)
//
// The requestor must be the one the connection authenticated (include/KUIHandler.h) and
// must have access to the service (its KUI access bytes at the requestor's levels). Every
// served command is recorded (KUIRecordCommand). Request texts are never logged: job
// descriptions and peer requests may carry secrets.
#pragma once

#include "kuvo-socket.h"

// Length of the keyword reply header "SC=0        ARG=".
#define KUI_KEYWORD_HEADER_LEN 16

// Serves the request of S: reads it first unless RequestIsPreLoaded, replies, and records
// the command. SUCCESS when the request was served (keyword protocol: the handler ran and
// the reply went out, whatever the handler returned); FAILURE otherwise, usually after an
// error reply. S stays the caller's to free. Main thread (or the user-interface child).
int KSysProcessRequest(ksocket_t *S, kbool_t RequestIsPreLoaded);

// Answers a request refused before any handler ran, in the client's own framing, within
// TimeLimit (microseconds, the reply's own deadline): an SSS2 client gets a status reply with
// Status and Msg (no message when Msg is empty); any other client the keyword reply
// "SC=0 ARG=<Msg>\n", its header signed with the connection's key, else the server's
// (unsigned only where no key is known). Status (when not 0) becomes S->StatusCode. Uses no
// shared buffer: any thread. S keeps its connection and its SBuffer. SUCCESS when sent.
int KSysRefuseRequest(ksocket_t *S, long Status, const char *Msg, long TimeLimit);

// Writes the keyword reply header with status digit Status ('0' + Status) into Buf (at least
// KUI_KEYWORD_HEADER_LEN + 1 bytes) and returns its length.
int KUIKeywordHeader(char *Buf, int Status);

// Records a command served for Auth with result Result: the SCHEDCOMMAND event (queries and
// read-only control requests excepted unless ALLSCHEDCOMMAND is listed), and the catalogued
// KWM_SCHED_COMMAND on the message bus and in the log. SUCCESS.
int KUIRecordCommand(ksocket_t *S, KSvcEnum Service, int Result, const char *Auth);

// -- keyword services (form of kuis_t::Func; RBuffer: the arguments; the reply text goes to
//    SBuffer, at most *SBufSize bytes with its terminator)

// showres: "<object type> <partition> <flags> <object name>"; reservations of jobs or nodes.
int KUIRsvShow(char *RBuffer, char *SBuffer, kbitmap_t *AFlags, char *Auth, long *SBufSize);

// checkjob: the arguments are an SSS request; answered by KUICheckJobWrapper.
int KUIJobShow(char *RBuffer, char *SBuffer, kbitmap_t *AFlags, char *Auth, long *SBufSize);

// checknode: "<node> <flags>"; answered by KUICheckNode.
int KUINodeShow(char *RBuffer, char *SBuffer, kbitmap_t *AFlags, char *Auth, long *SBufSize);

// Frees the shared reply buffer and empties KUI's handlers (KUIInitialize fills them). For
// tests.
void KSysRequestReset();
