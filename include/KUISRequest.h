// XML and SSS requests on the main thread (KUISProcessRequest): forwarding to a peer
// scheduler, turning the request into a client command, finding the requestor and its
// access, dispatching, replying and recording. Also the reply helpers every request handler
// uses and the small string classifiers of the request layer.
//
// A request names its requestor only as the connection authenticated it; the service-level
// check is made before a request is dispatched or forwarded.
#pragma once

#include "kuvo-sys.h"

// Serves the XML or SSS request of S. SUCCESS when the command was dispatched (whatever the
// handler returned) and the reply sent, or a forwarded request was answered. FAILURE, reply
// not sent, otherwise: EMsg (1024 bytes, may be null) says why and *SCP (may be null) is 5
// when the failure text is already in the reply. Main thread.
int KUISProcessRequest(ksocket_t *S, char *EMsg, int *SCP);

// Sets the reply status: XML: attributes "code" (and "status" when SMsg is not empty) of the
// reply element SE (a "Data" element made when missing); SSS: StatusCode and a copy of SMsg
// (when given); keyword protocol: the status digit of the reply header. SUCCESS; FAILURE for
// a null S. Any thread (S belongs to the caller).
int KUISSetStatus(ksocket_t *S, int SC, const char *SMsg);

// Clears the reply: XML: SE; SSS: SE, SMsg and StatusCode; keyword protocol: writes the
// 16-character header and points SPtr after it. FAILURE for a null S.
int KUISClear(ksocket_t *S);

// Adds reply text. SSS (into SDE) and XML (into SE): text beginning "<Data>" replaces the
// element; other text becomes or extends the element's value, with every "<" of the value
// turned into the byte 0x0E. Empty text adds nothing there. Keyword protocol: the text is
// copied to SPtr (not advancing it), bounded by the buffer; a socket without a buffer gets a
// copy of the text as its own buffer. FAILURE only for a null S.
int KUISAddData(ksocket_t *S, const char *Msg);

// The client command of an SSS request on object text Object (its first comma-separated
// token, case ignored) with action Action (exact case); kccNONE when none applies.
KClientCmdEnum KUISRequestToCommand(const char *Object, const char *Action);

// TRUE when the client of S may submit jobs: SUBMITHOSTS holds "ALL", or one of its names
// resolves to the address the connection comes from (never a name the client's address
// resolves back to).
kbool_t KUISSubmitHostAllowed(const ksocket_t *S);

// -- string classifiers

// TRUE when the first character that is not white space is "<"; FALSE for null.
kbool_t KUStringIsXML(const char *String);

// TRUE when String is a pattern rather than a plain name: "[ALL]", "ALL" and "x:..." (any
// case) are; otherwise not when it begins or ends with ","; otherwise when it holds one of
// "[]()*^$,". FALSE for null or empty.
kbool_t KUStringIsRE(const char *String);

// TRUE when the leading decimal number is not zero, or the whole string is a number (so "0"
// and "" are TRUE, "0abc" is FALSE). FALSE for null and for a number past the 64-bit range.
kbool_t KUIsNum(const char *String);
