// Sockets: client services, exchange patterns, wire forms, the connection
// record and its key, and the reply statistics per service.
#pragma once

#include "kuvo-base.h"
#include "kuvo-xml.h"

// ---------------------------------------------------------------------------------------
// Sockets, framing, envelope and peers (kcom)
// ---------------------------------------------------------------------------------------

// Client services (client commands); the statistics row and the access row of a request.
enum KSvcEnum {
  kcsNONE = 0,
  kcsShowState,
  kcsSetJobSystemPrio,
  kcsSetJobUserPrio,
  kcsShowQueue,
  kcsSetJobHold,
  kcsReleaseJobHold,
  kcsStatShow,
  kcsRsvCreate,
  kcsRsvDestroy,
  kcsRsvShow,
  kcsDiagnose,
  kcsSetJobQOS,
  kcsShowResAvail,
  kcsShowConfig,
  kcsCheckJob,
  kcsCheckNode,
  kcsJobStart,
  kcsCancelJob,
  kcsConfigure,
  kcsShowEstimatedStartTime,
  kcsKJobCtl,
  kcsKNodeCtl,
  kcsKRsvCtl,
  kcsKSchedCtl,
  kcsKStat,
  kcsKDiagnose,
  kcsKShow,
  kcsKVCCtl,
  kcsKVMCtl,
  kcsKBal,
  kcsCredCtl,
  kcsRMCtl,
  kcsKSubmit,
  kcsLAST
};

// Exchange pattern on a connection (names in KSockProtocol).
enum KSocketProtocolEnum {
  kspNONE = 0,     // "[NONE]": length line, optional attribute-value header, payload
  kspSingleUseTCP, // "SUTCP": as kspNONE
  kspHalfSocket,   // "SSS-HALF": payload, then the sender shuts down its sending side
  kspHTTPClient,   // "HTTPCLIENT": HTTP request or response
  kspHTTP,         // "HTTP": as kspHTTPClient
  kspS3Challenge,  // "SSS-CHALLENGE": keyed challenge, byte count, payload, shutdown
  kspLAST
};

// Form of a message's payload (names in KWireProtocol).
enum KWireProtocolEnum {
  kwpNONE = 0, // "[NONE]": raw text; taken as SSS2 on receipt when it holds an envelope
  kwpAVP,      // "AVP": attribute-value text
  kwpXML,      // "XML": element text after a status prefix
  kwpHTML,     // "HTML": raw text
  kwpS32,      // "SSS2": SSS envelope
  kwpLAST
};

// Socket flags (bits of ksocket_t::Flags).
enum KSockFTypeEnum {
  ksftNONE = 0,
  ksftDropResponse,
  ksftIncomingClient,  // counted in KSUClientCount; KSUDisconnect gives the count back
  ksftGlassmereProxy,
  ksftReadOnlyCommand,
  ksftAccepted,        // accepted by this process's listener: requests are size-capped until
                       // authenticated
  ksftLastReply,       // the next reply is the last thing sent: its connection's sending side
                       // ends with it (the end travels in the reply's last packet)
  ksftLAST
};

// Keywords of the attribute-value header and protocol (names in KCKeyword).
enum KClientKeywordEnum {
  kckNONE = 0,
  kckStatusCode, // "SC="
  kckArgs,       // "ARG="
  kckAuth,       // "AUTH="
  kckCommand,    // "CMD="
  kckData,       // "DT="
  kckClient,     // "CLIENT="
  kckTimeStamp,  // "TS="
  kckCheckSum,   // "CK="
  kckLAST
};

#define KSOCK_CSKEY_INLINE 128 // bytes of a key kept inside ksocket_t::CSKey, terminator included

// A connection's checksum key (secret: never logged), at most KMAX_CSKEY characters. A key
// shorter than KSOCK_CSKEY_INLINE lives in the record; a longer one is kept once for the
// process (keys come from the configuration only) and the record points at it, so a record
// stays small and copying one copies no large buffer. Reads as its NUL-terminated text.
struct ksockkey_t {
  const char *c_str() const { return (Long != nullptr) ? Long : Short; }
  operator const char *() const { return c_str(); }
  bool empty() const { return c_str()[0] == '\0'; }
  // Copies Text (null = none). A text longer than KMAX_CSKEY leaves no key: FAILURE.
  int Set(const char *Text); // src/kcom/KSU.cpp
  void Clear();              // forgets the key and overwrites the record's copy

 private:
  char Short[KSOCK_CSKEY_INLINE] = {};
  const char *Long = nullptr; // a long key, kept for the process
};

// One connection with its exchange state. Created zeroed (sd -1) by KSUCreate or by value
// initialisation, emptied by KSUFree (include/KSU.h); the record itself is released by its
// owner. One thread at a time.
struct ksocket_t {
  long Version = 0;                // -1 after KSUInitialize; not read by the socket layer
  int sd = -1;                     // descriptor; -1 = closed (0 is a real descriptor)
  char Name[KMAX_NAME] = {};       // client name sent after "CLIENT="; "" = none
  char Label[KMAX_NAME] = {};      // label from the client settings
  char Host[KMAX_NAME] = {};       // host name; not read by the socket layer
  char RemoteHost[KMAX_NAME] = {}; // peer host name or dotted address; "" = localhost
  int RemotePort = 0;              // peer port; listening: port to bind, -1 = pick a free one
  char *URI = nullptr;             // borrowed: path of an HTTP GET; null = POST
  kbitmap_t Flags;                 // KSockFTypeEnum bits
  unsigned long Timeout = 0;       // send/receive limit, microseconds; non-zero: connect without blocking
  unsigned long ConnectionTimeout = 0; // connect limit, microseconds
  unsigned long LocalTID = 0;      // transaction id this server gave the request; 0 = none
  unsigned long RemoteTID = 0;     // transaction id of the remote side; only copied here
  unsigned long JournalID = 0;     // submit-journal entry of the request; only copied here
  KSvcEnum SIndex = kcsNONE;       // service of the request; selects the statistics row
  char *RID = nullptr;             // owned: authenticated requestor; null = not authenticated
  char *Forward = nullptr;         // owned: peer to forward the request to; null = none
  int LogThreshold = 0;            // log verbosity an administrator asked for with the request
  char *LogFile = nullptr;         // owned: log file of the request
  long StatusCode = 0;             // status code of the last exchange
  char *SMsg = nullptr;            // owned: status message of the last exchange
  char *ClientName = nullptr;      // owned: user put into the actor of outgoing requests
  kxml_t *RE = nullptr;            // owned: received envelope
  kxml_t *RDE = nullptr;           // owned: received request or response data, detached from RE
  char *RBuffer = nullptr;         // owned: received payload, NUL-terminated; null = none
  long RBufSize = 0;               // bytes of the received payload
  char *RPtr = nullptr;            // borrowed from RDE: text of the response's Data
  kxml_t *SE = nullptr;            // owned: element to send (envelope, or XML-wire response)
  kxml_t *SDE = nullptr;           // data element to send; moved into the envelope when built;
                                   // not released by KSUFree
  char *SData = nullptr;           // auxiliary send text; not released by KSUFree
  char *SBuffer = nullptr;         // payload text to send; owned only when SBIsDynamic
  unsigned char IsLoaded = FALSE;  // TRUE once a message was received completely
  unsigned char IsNonBlocking = FALSE; // the client asked for a non-blocking answer
  unsigned char SBIsDynamic = FALSE;   // SBuffer is owned by the record
  long SBufSize = 0;               // bytes of the payload at SBuffer
  char *SPtr = nullptr;            // borrowed: text that becomes the response's Data value
  unsigned long CreateTime = 0;    // millisecond stamp (KUGetMS) when the request was accepted
  unsigned long ProcessTime = 0;   // millisecond stamp when processing began
  unsigned long SendTime = 0;      // millisecond stamp when sending of the reply began
  unsigned long RequestTime = 0;   // time stamp of the request; only copied here
  void *Data = nullptr;            // owned by the socket's user; released by KSUFree
  int (*ResponseHandler)(ksocket_t *, void *, void *, void *, void *) = nullptr; // asynchronous reply callback
  void *ResponseContextList[4] = {}; // the callback's context pointers
  void (*ResponseContextFree)(void *) = nullptr; // releases context 1 when the pending
                                                 // transaction ends; null = not owned
  KWireProtocolEnum WireProtocol = kwpNONE;
  KSocketProtocolEnum SocketProtocol = kspNONE;
  KChecksumAlgoEnum CSAlgo = kcsaNONE; // kcsaNONE = unsigned
  unsigned char DoEncrypt = FALSE; // only copied here
  unsigned char Accepted = FALSE;  // request intake state; only copied here
  unsigned char Processed = FALSE; // request intake state; only copied here
  unsigned char TimeStampIsOptional = FALSE; // a received SSS body may lack its time stamp
  ksockkey_t CSKey;                // checksum key; secret: never logged
  void *P = nullptr;               // borrowed kpsi_t from KPeer that authenticated the request
};

// Replies sent per client service (KUIStat rows, by KSvcEnum); times in milliseconds.
struct kuistat_t {
  int Count = 0;           // replies sent
  int FCount = 0;          // replies sent with a non-zero StatusCode
  unsigned long QTime = 0; // sum of ProcessTime - CreateTime
  unsigned long PTime = 0; // sum of SendTime - ProcessTime
  unsigned long STime = 0; // sum of send durations
};

#define KMAX_PEER 20 // entries of the peer table KPeer
