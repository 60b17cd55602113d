// The peer round trip: one request to a peer service (kpsi_t) and its reply, over the peer
// record's own socket, failing over to the backup host when the primary cannot be reached.
#pragma once

struct kpsi_t;
struct kxml_t;

// Sends one request to peer P and receives the reply. The request is CmdString (the socket's
// send text) when P has no Version, else the element the caller put into P->S->SDE (it
// survives the call and stays the caller's). Every call opens a new connection to
// P->HostName, or P->BackupHost when that fails, on P->Port, with P->TimeoutInUSec (one second
// when 0) for connect, send and receive; protocols, key and algorithm come from P.
// On SUCCESS *ReplyP (may be null; a previous value is freed first) is a new copy of the reply
// text (the caller frees it) and *RDEP (may be null) the reply's data element (the caller
// destroys it). On FAILURE *SC (may be null) is 222 when no host could be reached, else the
// send or receive status; EMsg (may be null, 1024 bytes) says why; *ReplyP gets the peer's
// status message when the receive failed with one. Connection failures are registered as
// administrator events. The caller has exclusive use of P during the call.
int KS3DoCommand(kpsi_t *P, const char *CmdString, char **ReplyP, kxml_t **RDEP, int *SC,
                 char *EMsg);
