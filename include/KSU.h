// The socket layer: the life cycle of a connection record (ksocket_t, include/kuvo.h), timed
// byte transfer on a descriptor, and the framing of whole messages on the wire.
//
// Every descriptor is opened close-on-exec. A record is closed when its sd is -1; descriptor
// 0 is a real connection (the server keeps 0 to 2 open on /dev/null). All time limits are
// microseconds; a limit of 0 is a poll. Everything logs on facility SOCK; system-call
// failures are catalogued events. Keys are never logged.
//
// Threads: a record is used by one thread at a time. The client count, the per-service
// statistics KUIStat and KSched.UIBufferMsg are shared and guarded here.
#pragma once

#include <string>

#include "kuvo-base.h"

struct in_addr;
struct ksocket_t;

// -- life cycle (KSU.cpp)

// Allocates a zeroed record (sd -1) into *SP; release it with KSUFree, then KUFree.
// FAILURE for a null SP or no memory.
int KSUCreate(ksocket_t **SP);

// Empties the whole record (see KSUFree for what it owns: call that first), then sets sd -1,
// Version -1, RemoteHost (at most 63 characters), RemotePort, Timeout = CTimeout and
// ConnectionTimeout = ConnCTimeout, or CTimeout when ConnCTimeout is 0. FAILURE for a null S.
int KSUInitialize(ksocket_t *S, const char *RHostName, int RPort, long CTimeout,
                  long ConnCTimeout);

// Opens a non-blocking listening socket (backlog 64) on KSched.BindAddress (any address when
// empty or not a dotted IPv4 address) and S->RemotePort; with RemotePort -1 on the lowest
// free port of 10000 to 19999, which is left in RemotePort. EMsg (1024 bytes, may be null)
// says why on FAILURE; the record is then closed.
int KSUListen(ksocket_t *S, char *EMsg);

// Accepts one pending connection on the listening socket S into C (its sd, and the flag
// ksftAccepted), non-blocking, lingering KSched.SocketLingerVal seconds when above 0, and
// writes the client's host name (or dotted address) into HostName (64 bytes). FAILURE when
// nothing is pending or the connection cannot be set up (then C is unchanged).
int KSUAcceptClient(ksocket_t *S, ksocket_t *C, char *HostName);

// The IPv4 address of Host (network order) into *Addr: a dotted-decimal literal as written,
// "localhost" (any case, also "localhost.") as 127.0.0.1 without asking the resolver, any
// other name through the system's resolver (the first IPv4 address it gives). FAILURE, logged,
// when it does not resolve (*Addr may then have changed) or an argument is null.
int KSUResolve(const char *Host, in_addr *Addr);

// Connects S to RemoteHost ("localhost" when empty) and RemotePort. An open record succeeds
// at once unless Force is TRUE (then it is closed first). With a non-zero Timeout (and a
// protocol other than SSS-HALF and SSS-CHALLENGE) the connect does not block and waits at
// most ConnectionTimeout; the socket then stays non-blocking. On FAILURE the record is closed
// and EMsg (may be null) says why.
int KSUConnect(ksocket_t *S, unsigned char Force, char *EMsg);

// Closes the descriptor (sd becomes -1); a socket counted in KSUClientCount leaves the count
// here, exactly once. Always SUCCESS.
int KSUDisconnect(ksocket_t *S);

// The same as KSUDisconnect.
int KSUClose(ksocket_t *S);

// Releases what the record owns (RBuffer, SMsg, RID, ClientName, Forward, LogFile, Data, an
// owned SBuffer, the trees SE, RE and RDE), closes it and clears its flags and protocols.
// URI, SData, SDE, CSKey, CSAlgo, the limits and the stamps stay. SUCCESS, also for null.
int KSUFree(ksocket_t *S);

// A new record in *Dst copying Src: plain values, its own copies of the strings and trees,
// and its own duplicate of the descriptor (close-on-exec; -1 when Src is closed or the
// duplicate fails). A send buffer not owned by Src is not copied. Data, the response handler
// and P stay empty. FAILURE for null arguments or no memory.
int KSUDup(ksocket_t **Dst, const ksocket_t *Src);

// As KSUDup for a copy that only sends Src's reply later: the received request (RE, RDE and
// RBuffer) is not copied, and the reply's data element and the connection move over: the copy
// takes Src's descriptor (Src->sd becomes -1, Src->SDE null) and its place in the client count
// (ksftIncomingClient), which the copy gives back when it is closed. FAILURE as KSUDup; Src is
// then as it was.
int KSUDupReply(ksocket_t **Dst, ksocket_t *Src);

// A socket record that only finishes a reply already framed: Src's connection (Src->sd
// becomes -1) and its place in the client count move over, with the fields a send and its
// end read (remote host and port, protocols, flags, the reply's row SIndex, status), and
// nothing of the request or the reply. FAILURE for null arguments or no memory; Src is then
// as it was.
int KSUTakeConnection(ksocket_t **Dst, ksocket_t *Src);

// -- client connections (KSU.cpp)

// Counts the accepted client C in KSUClientCount and sets its ksftIncomingClient flag, unless
// MaxClients (above 0) connections are counted already: then FAILURE, nothing counted, and
// EMsg (may be null) holds the refusal reply
// "ERROR:    Kuvo reached its maximum number of concurrent client connections %d. (CLIENTMAXCONNECTIONS)\n".
// FAILURE also for a null C. Any thread.
int KSUClientCountAdd(ksocket_t *C, int MaxClients, char *EMsg);

// The listener's admission of client C whose request was read: counted as KSUClientCountAdd,
// or refused: the refusal reply is sent in the socket's own framing (an SSS2 client gets a
// failure status carrying the text) within TimeLimit and C is released (KSUFree). SUCCESS
// when admitted.
int KSUAdmitClient(ksocket_t *C, int MaxClients, long TimeLimit);

// Current value of KSUClientCount (read under its mutex).
int KSUGetClientCount();

// -- timed packet I/O (KSUIO.cpp)

// The Pattern of KSURecvPacket that asks for best effort: a read cut short by the peer's
// orderly close or by the time limit counts as success with what was read.
#define KSU_BEST_EFFORT ((const char *)1)

// SUCCESS when sd becomes readable within TimeLimit. FAILURE for a negative sd (SC untouched),
// an exceptional condition (kscPending), a time-out (kscTimeout) or a failed wait
// (kscFuncFailure). Interrupted waits are retried up to 100 times with the time left.
int KSUSelectRead(int sd, unsigned long TimeLimit, KStatusCodeEnum *SC);

// SUCCESS when sd becomes writable within TimeLimit with no pending socket error. A pending
// error gives kscFuncFailure; a time-out kscTimeout (SUCCESS instead when the scheduler flag
// kschedfSocketDebug is set); a failed wait kscSysFailure.
int KSUSelectWrite(int sd, unsigned long TimeLimit, KStatusCodeEnum *SC);

// Deadlines: microseconds of the monotonic clock. An operation given a deadline waits at
// most until then in all, whatever the peer does: every wait inside is the deadline less
// the current time.

// The monotonic clock, microseconds.
long long KSUNowUS();

// The deadline TimeLimit microseconds from now (a negative limit counts as 0).
long long KSUDeadline(long TimeLimit);

// Writes all BufSize bytes of Buf within TimeOut (at least 50,000 microseconds) in all.
// FAILURE with the wait's status (kscTimeout once the time is up, even for a peer that keeps
// taking a few bytes), or kscNoEnt when the peer refused or reset the connection. Never
// raises SIGPIPE. The descriptor stays open.
int KSUSendPacket(int sd, const char *Buf, long BufSize, long TimeOut, KStatusCodeEnum *SC);

// KSUSendPacket against the absolute Deadline, without a floor.
int KSUSendPacketBy(int sd, const char *Buf, long BufSize, long long Deadline, KStatusCodeEnum *SC);

// Reads from sd into *BufP (allocated when null: capacity + 1 zeroed bytes, owned by the
// caller; capacity is BufSize when above 0, else 1,048,576).
// - Exact-count mode (BufSize not 0, *BufP given, no pattern): exactly BufSize bytes; no
//   terminator is written after a complete read. The peer closing early fails (kscTimeout,
//   kscRemoteFailureTransient when nothing came), except under best effort with some data
//   (SUCCESS, NUL after the data).
// - Terminator mode otherwise: with Pattern, one byte per call until the data ends with the
//   pattern (compared ignoring case), so nothing behind it is consumed; without, blocks up
//   to the capacity. Also ends at a received NUL byte or at the capacity; without a pattern
//   the peer's orderly close ends the message. A NUL is written after the data.
// A reset connection always fails (kscRemoteFailureTransient), never with partial success;
// interrupted calls are retried. FAILURE for a null BufP (kscBadParam).
// TimeOut bounds the whole read, not each wait.
int KSURecvPacket(int sd, char **BufP, long BufSize, const char *Pattern, long TimeOut,
                  KStatusCodeEnum *SC);

// KSURecvPacket against the absolute Deadline.
int KSURecvPacketBy(int sd, char **BufP, long BufSize, const char *Pattern, long long Deadline,
                    KStatusCodeEnum *SC);

// Allocates a reply buffer sized for the cluster: by MaxNodes 131,072 to 8,388,608 bytes,
// raised for large job tables (MaxJobs), doubled from *SBufPSize with ForceIncr, never below
// the current size when *SBufP is null, capped at 64 MiB. Stores it in *SBufP (first byte
// NUL; an old buffer there is not released) and its size in *SBufPSize. FAILURE for a null
// SBufP, ForceIncr at the cap, or no memory.
int KSUAllocSBuf(char **SBufP, int MaxJobs, int MaxNodes, int *SBufPSize,
                 unsigned char ForceIncr);

// -- message framing (KSUFrame.cpp)

// Largest message accepted on a connection this process accepted, before its sender is
// authenticated (bytes).
#define KSU_MAX_UNAUTH_MSG_SIZE (4L * 1024 * 1024)

// Largest message accepted at all (bytes).
#define KSU_MAX_MSG_SIZE 1073741824L

// Sends the socket's payload, framed for its socket protocol: SBuffer (SBufSize for the XML
// wire protocol), the XML-wire response element SE, or the SSS2 envelope built from the
// socket (KUISCreateFrame; IsResponse tells a reply from a request). DoSocketLayerAuth 0: no
// attribute-value header; otherwise a header "[CK=<checksum> ]TS=<now> AUTH=<user>[ CLIENT=
// <Name>] DT=" before the payload, with the checksum whenever the socket has a key (and
// always for 1). SCP (may be null) receives the status of a failed send on the half-socket
// and challenge protocols; EMsg (may be null) a failure text; a failed send on the length-line
// protocols leaves StatusCode 230 (refused) or 200. SBuffer is left as the caller set it; SE
// is destroyed for the XML wire protocol and kept for SSS2. The row SIndex of KUIStat counts
// the reply when SIndex is above 0.
int KSUSendData(ksocket_t *S, long TimeLimit, unsigned char DoSocketLayerAuth,
                unsigned char IsResponse, int *SCP, char *EMsg);

// What a send without waiting left of a framed message: the frame's parts, owned, and how many
// of their bytes (counted over Head, Payload and Tail in that order) are on the wire already.
// The parts are kept as they were framed, so finishing the message copies none of them into
// another. A default record has nothing left.
struct ksusendrest_t {
  std::string Head;    // the length line and header, or the HTTP head; empty once it went
  std::string Payload; // the message body (from its first unsent byte when it was borrowed)
  std::string Tail;    // what follows the body (HTTP); mostly empty
  size_t Sent = 0;     // bytes of Head + Payload + Tail already sent

  size_t Size() const { return Head.size() + Payload.size() + Tail.size(); }
  size_t Left() const { return (Sent < Size()) ? Size() - Sent : 0; }
  bool Empty() const { return Left() == 0; }
  void Clear()
  {
    Head.clear();
    Payload.clear();
    Tail.clear();
    Sent = 0;
  }
};

// KSUSendData for a thread that must not wait on the peer (length-line socket protocols
// only): the framed message goes out as far as the socket takes it now, and what it did not
// take is left in Rest (cleared first; Empty() when all went, the reply then counted and, for
// a last reply, the sending side ended, as KSUSendData does). FAILURE as KSUSendData, and for
// the half-socket and challenge protocols, which wait for the peer within the send; Rest is
// then empty.
int KSUSendDataNoWait(ksocket_t *S, unsigned char DoSocketLayerAuth, unsigned char IsResponse,
                      ksusendrest_t &Rest, char *EMsg);

// Sends the unsent bytes of Rest, what KSUSendDataNoWait left of S's message, within TimeLimit
// microseconds (at least 50,000) in all; then as KSUSendData ends a send (the last reply's
// sending side ended, the reply counted). FAILURE when the peer does not take it in time or
// went away (EMsg says which); the descriptor stays open.
int KSUSendDataRest(ksocket_t *S, const ksusendrest_t &Rest, long TimeLimit, char *EMsg);

// Who finishes, for a thread that must never wait on a client, a last reply the client's
// socket did not take at once: it takes S's connection (KSUTakeConnection) and Rest, and
// sends Rest within TimeLimit microseconds on a thread of its own; false when no one can (the
// client is then disconnected).
using ksurestsender_t = bool (*)(ksocket_t *S, ksusendrest_t &&Rest, long TimeLimit);

// While one lives, KSUSendData on the thread that made it sends a last reply (ksftLastReply)
// over a length-line socket protocol as KSUSendDataNoWait and hands what the socket did not
// take to Sender; a client no one can take the rest of is disconnected, and the send fails.
// The thread's previous sender comes back at the scope's end.
class ksurestsenderscope_t {
public:
  explicit ksurestsenderscope_t(ksurestsender_t Sender);
  ~ksurestsenderscope_t();
  ksurestsenderscope_t(const ksurestsenderscope_t &) = delete;
  ksurestsenderscope_t &operator=(const ksurestsenderscope_t &) = delete;

private:
  ksurestsender_t Previous;
};

// Receives one message into RBuffer/RBufSize (owned by the record), framed for the socket
// protocol. A payload still held from an earlier receive is released first: a caller that
// keeps one takes the pointer and sets RBuffer to null. An attribute-value header is checked: its checksum (with the socket's key, else
// KSched.DefaultCSKey) and time stamp (within KSched.ClockSkew); only then does its AUTH=
// user become RID, the authenticated requestor (a header without checksum authenticates
// nobody, nor does one checked with the clients' key under an algorithm that cannot
// authenticate users (KCSAlgoIsClientAuth); a wrong checksum or stale time stamp fails the
// receipt). A payload holding
// "<Envelope" on a socket without wire protocol is taken as SSS2; an SSS2 envelope is
// checked and unpacked (include/KS3Envelope.h). IsNonBlocking and, for administrators only,
// LogThreshold are taken from the message. Sets IsLoaded on SUCCESS. SC and EMsg may be
// null. DoAuthenticate is only traced.
// TimeLimit bounds the whole message (at least one second where the frame asks for it; 0
// is a poll on the length-line protocols), and a send the whole reply (at least 50,000
// microseconds, one second on the half-socket and challenge protocols).
int KSURecvData(ksocket_t *S, long TimeLimit, unsigned char DoAuthenticate, KStatusCodeEnum *SC,
                char *EMsg);

// KSURecvData against the absolute Deadline, without a floor: a message not complete by then
// fails. Limit is the time the deadline stands for (microseconds), named in the time-out text
// "client timed out after %d seconds".
int KSURecvDataBy(ksocket_t *S, long long Deadline, long Limit, KStatusCodeEnum *SC, char *EMsg);

// -- replay windows (KSUReplay.cpp)

// Signed requests remembered against replay at most at once; past that, new signed requests
// are refused as busy until older entries expire (none is dropped early).
#define KSU_REPLAY_MAX 1048576

// Sets the most requests remembered at once; 0 or less restores KSU_REPLAY_MAX. For tests.
void KSUReplaySetLimit(long Max);

// The value of KSched.UIBufferMsg (read under its lock).
std::string KSUGetUIBufferMsg();

// Restores KUIStat, KSUClientCount and KSched.UIBufferMsg to zero and forgets the requests
// remembered against replay (with their limit). For tests.
void KSUReset();
