// Message framing: how a socket's request or reply becomes bytes on the wire for each socket
// protocol (length line with attribute-value header, half socket, challenge, HTTP), and how
// one message is read back and authenticated.
//
// A request's length line and payload are read within the request's deadline: a frame that has
// all arrived, up to 8 KB, in one read after one look (MSG_PEEK without waiting), any other
// through the general waits; on a connection just accepted that same look first tells whether
// anything has come. A read may start from a look the listener already made (KSURecvLookedBy).
// The requestor is the identity the key or credential authenticated, never a name in the
// request text. A reply marked as the last one (ksftLastReply) carries the connection's end in
// its last packet; header and payload go out in one send up to KSU_SINGLE_SEND_MAX bytes.
#include "KSU.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <utility>

#include "KCSum.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KS3Envelope.h"
#include "KSUFrameRead.h"
#include "KSUPrivate.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUFork.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KCKeyword[] = {"[NONE]", "SC=", "ARG=", "AUTH=", "CMD=", "DT=", "CLIENT=", "TS=", "CK=",
                           nullptr};

KUVO_CONSTINIT kuistat_t KUIStat[kcsLAST]{};

static std::mutex __KUIStatMutex;      // KUIStat rows: main thread and client pool threads
static std::mutex __KUIBufferMsgMutex; // KSched.UIBufferMsg
// The user-interface child forked from a busy server sends replies too.
[[maybe_unused]] static const bool __KSUFrameForkSafe =
    KUForkRegister(&__KUIStatMutex) && KUForkRegister(&__KUIBufferMsgMutex);

#define KSU_MAX_PAYLOAD 67108864L       // 64 MiB, largest payload sent
#define KSU_SINGLE_SEND_MAX 8192L       // header and payload go out in one send up to this
#define KSU_MIN_FRAME_WAIT 1000000L     // microseconds, floor of a frame's whole limit
#define KSU_MIN_SEND_WAIT 50000L        // microseconds, floor of a length-line send's limit
#define KSU_HALF_CAPACITY 1048576L      // bytes of a half-socket message
#define KSU_HTTP_BEST_EFFORT 65536L     // bytes of an HTTP body without a stated size
#define KSU_HEADER_MAX 1024L            // bytes of a length line, HTTP header, count or line
#define KSU_WHOLE_FRAME_PEEK KSU_FRAME_LOOK_MAX // bytes looked at for a frame that has all arrived
#define KSU_XML_STATUS_PREFIX "SC=1        DT="

std::string KSUGetUIBufferMsg()
{
  std::lock_guard<std::mutex> Lock(__KUIBufferMsgMutex);
  return KSched.UIBufferMsg;
}

void KSUReset()
{
  {
    std::lock_guard<std::mutex> Lock(__KUIStatMutex);
    for (kuistat_t &R : KUIStat)
      R = kuistat_t{};
  }
  {
    std::lock_guard<std::mutex> Lock(__KUIBufferMsgMutex);
    KSched.UIBufferMsg.clear();
  }
  pthread_mutex_lock(&KSUClientCountMutex);
  KSUClientCount = 0;
  pthread_mutex_unlock(&KSUClientCountMutex);
  __KSUReplayReset();
}

static void __KSUSetUIBufferMsg(const std::string &Msg)
{
  std::lock_guard<std::mutex> Lock(__KUIBufferMsgMutex);
  KSched.UIBufferMsg = Msg;
}

static const char *__KSUSockName(KSocketProtocolEnum P)
{
  return (P >= kspNONE && P < kspLAST) ? KSockProtocol[P] : "?";
}

static const char *__KSUWireName(KWireProtocolEnum W)
{
  return (W >= kwpNONE && W < kwpLAST) ? KWireProtocol[W] : "?";
}

static long __KSUMS()
{
  long MS = 0;
  KUGetMS(nullptr, &MS);
  return MS;
}

// The limit of a wait inside a frame: TimeLimit, at least one second.
static long __KSUFrameWait(long TimeLimit)
{
  return (TimeLimit > KSU_MIN_FRAME_WAIT) ? TimeLimit : KSU_MIN_FRAME_WAIT;
}

// The user named by the process's effective user id ("" when it has none).
static std::string __KSUEffectiveUser()
{
  char Name[KMAX_NAME];
  if (KUUIDToName(KOSGetEUID(), Name) == nullptr)
    return std::string();
  return std::string(Name);
}

// The text of the payload digest a MUNGE credential carries: base64 SHA-512 of Len bytes.
static int __KSUDigest(const char *Text, long Len, char *Digest)
{
  char Unused[KCS_CHECKSUM_SIZE];
  return KSecGetChecksum2(Text, static_cast<int>(Len), "", 0, Unused, Digest, kcsaHMACSHA2, "");
}

// The checksum of an attribute-value header: over Text (Len bytes, "TS=" through "DT=")
// followed by the payload (PLen bytes), with Algo and Key.
static int __KSUHeaderChecksum(KChecksumAlgoEnum Algo, const char *Key, const char *Text, long Len,
                               const char *Payload, long PLen, char *Checksum)
{
  if (Algo == kcsaMunge) {
    // The credential carries the digest of the header and payload, binding it to them.
    std::string All(Text, Len);
    All.append(Payload, PLen);
    char Digest[KCS_CHECKSUM_SIZE];
    if (__KSUDigest(All.data(), static_cast<long>(All.size()), Digest) == FAILURE)
      return FAILURE;
    return KSecMungeEncode(Digest, Checksum);
  }
  return KSecGetChecksum2(Text, static_cast<int>(Len), Payload, static_cast<int>(PLen), Checksum,
                          nullptr, Algo, Key);
}

// The attribute-value header of S for a payload: "[CK=<sum> ]TS=.. AUTH=..[ CLIENT=..] DT=".
static int __KSUBuildAVPHeader(const ksocket_t *S, unsigned char DoSocketLayerAuth,
                               const char *Payload, long PLen, std::string &Header)
{
  std::string Body = "TS=" + std::to_string(__KSUNow()) + " AUTH=" + __KSUEffectiveUser();
  if (S->Name[0] != '\0')
    Body += std::string(" CLIENT=") + S->Name;
  Body += " DT=";

  // Our own senders sign the header whenever they hold a key, so the receiver can trust
  // AUTH=; mode 1 asks for the checksum in every case.
  bool WithChecksum = (DoSocketLayerAuth == 1) || (S->CSKey[0] != '\0') || (S->CSAlgo == kcsaMunge);
  Header.clear();
  if (WithChecksum) {
    char CK[KCS_CHECKSUM_SIZE];
    if (__KSUHeaderChecksum(S->CSAlgo, S->CSKey, Body.data(), static_cast<long>(Body.size()),
                            Payload, PLen, CK) == FAILURE)
      return FAILURE;
    Header = std::string("CK=") + CK + " ";
  }
  Header += Body;
  return SUCCESS;
}

// The HTTP request head and trailer around a payload of PLen bytes. The accounting peers
// read exactly this framing: a GET with its host line, or a POST whose body is one chunk
// (the "chunked;" keyword as they expect it) without the closing zero-length chunk; the
// payload is followed by CR, LF and a NUL byte either way.
static void __KSUBuildHTTP(const ksocket_t *S, long PLen, std::string &Head, std::string &Tail)
{
  char Line[KMAX_LINE];
  if (S->URI != nullptr && S->URI[0] != '\0') {
    snprintf(Line, sizeof(Line), "GET %s %s%s%s\r\n\r\n", S->URI, "HTTP/1.0", "\r\nHost: ",
             S->RemoteHost);
  } else {
    snprintf(Line, sizeof(Line),
             "POST /%s %s\r\nContent-Type: %s; charset=\"utf-8\"\r\nTransfer-Encoding: %s;\r\n\r\n%lX\r\n",
             "SSSRMAP3", "HTTP/1.1", "text/xml", "chunked", PLen);
  }
  Head = Line;
  Tail.assign("\r\n\0", 3);
}

// The sender's side of the challenge exchange on S: answers the peer's challenge with the
// HMAC of it under the socket's key and waits for the peer's verdict.
static int __KSUChallenge(ksocket_t *S, long long Deadline, int *SCP)
{
  KStatusCodeEnum SC = kscNoError;
  char *Line = nullptr;
  if (KSURecvPacketBy(S->sd, &Line, KSU_HEADER_MAX, "\n", Deadline, &SC) == FAILURE) {
    KUFree(&Line);
    KLOG(1, fSOCK, klALERT, "cannot read challenge socket data\n");
    return FAILURE;
  }
  size_t Len = strlen(Line);
  if (Len > 0)
    Line[Len - 1] = '\0';

  char Answer[KCS_CHECKSUM_SIZE + 1];
  int RC = KSecGetChecksum(Line, static_cast<int>(strlen(Line)), Answer, nullptr, kcsaHMAC, S->CSKey);
  KUFree(&Line);
  if (RC == FAILURE || Answer[0] == '\0') {
    KLOG(1, fSOCK, klALERT, "cannot determine digest\n");
    return FAILURE;
  }
  KUStrCat(Answer, "\n", sizeof(Answer));
  if (KSUSendPacketBy(S->sd, Answer, static_cast<long>(strlen(Answer)), Deadline, &SC) == FAILURE) {
    KLOG(1, fSOCK, klALERT, "cannot send packet data\n");
    if (SCP != nullptr)
      *SCP = SC;
    return FAILURE;
  }

  char Verdict[2] = {0, 0};
  char *VP = Verdict;
  if (KSURecvPacketBy(S->sd, &VP, 1, nullptr, Deadline, &SC) == FAILURE) {
    KLOG(1, fSOCK, klALERT, "cannot read half socket data\n");
    return FAILURE;
  }
  if (Verdict[0] != '1') {
    KLOG(1, fSOCK, klALERT, "invalid challenge response '%c'\n", Verdict[0]);
    return FAILURE;
  }
  return SUCCESS;
}

// Adds one sent reply to its statistics row.
static void __KSUCountReply(const ksocket_t *S)
{
  if (S->SIndex <= kcsNONE || S->SIndex >= kcsLAST)
    return;
  unsigned long Now = static_cast<unsigned long>(__KSUMS());
  if (S->ProcessTime < S->CreateTime || S->SendTime < S->ProcessTime)
    KLOG(3, fSOCK, klTRACE1, "overflow in socket stats\n");
  std::lock_guard<std::mutex> Lock(__KUIStatMutex);
  kuistat_t &R = KUIStat[S->SIndex];
  R.Count++;
  if (S->StatusCode != 0)
    R.FCount++;
  R.QTime += S->ProcessTime - S->CreateTime;
  R.PTime += S->SendTime - S->ProcessTime;
  R.STime += Now - S->SendTime;
}

// The text "cannot expand user interface buffer ..." for a rendering past the ceiling.
static void __KSUBufferFull(const char *Func, long Size)
{
  KLOG(1, fSOCK, klALERT, "cannot expand UI buffer in %s (%d)\n", Func, static_cast<int>(Size));
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg),
           "cannot expand user interface buffer (current size: %d MB  max size: %d MB)\n",
           static_cast<int>(KSU_MAX_PAYLOAD >> 20), static_cast<int>(KSU_MAX_PAYLOAD >> 20));
  __KSUSetUIBufferMsg(Msg);
}

// Keeps in *Rest what of the frame Head + Payload[0, PLen) + Tail a send without waiting left
// (Sent bytes went). A payload that is the caller's rendered text (Owned) moves with the rest;
// one borrowed from the record, which may be released before the rest goes, is copied from
// its first unsent byte.
static void __KSUKeepRest(ksusendrest_t *Rest, std::string &Head, const char *Payload, size_t PLen,
                          std::string *Owned, std::string &Tail, size_t Sent)
{
  const size_t HeadSize = Head.size();
  Rest->Head = std::move(Head);
  Rest->Tail = std::move(Tail);
  if (Owned != nullptr) {
    Rest->Payload = std::move(*Owned);
    Rest->Payload.resize(PLen); // the terminating NUL where it is sent too
    Rest->Sent = Sent;
    return;
  }
  if (Sent < HeadSize) {
    Rest->Payload.assign(Payload, PLen);
    Rest->Sent = Sent;
    return;
  }
  const size_t InPayload = std::min(Sent - HeadSize, PLen);
  Rest->Head.clear();
  Rest->Payload.assign(Payload + InPayload, PLen - InPayload);
  Rest->Sent = Sent - HeadSize - InPayload; // what of the tail went
}

// The unsent bytes of Rest as up to three pieces, in order.
static int __KSURestPieces(const ksusendrest_t &Rest, iovec V[3])
{
  size_t Skip = Rest.Sent;
  int Count = 0;
  for (const std::string *P : {&Rest.Head, &Rest.Payload, &Rest.Tail}) {
    if (Skip >= P->size()) {
      Skip -= P->size();
      continue;
    }
    V[Count].iov_base = const_cast<char *>(P->data()) + Skip;
    V[Count].iov_len = P->size() - Skip;
    Count++;
    Skip = 0;
  }
  return Count;
}

// KSUSendData; with Rest, KSUSendDataNoWait (TimeLimit unused).
static int __KSUSendData(ksocket_t *S, long TimeLimit, unsigned char DoSocketLayerAuth,
                         unsigned char IsResponse, int *SCP, char *EMsg, ksusendrest_t *Rest)
{
  KLOG(3, fSOCK, klTRACE1, "%s(%s,%ld,%s,%s,SC,%s)\n", __func__, (S != nullptr) ? S->RemoteHost : "NULL",
       TimeLimit, (DoSocketLayerAuth != 0) ? "TRUE" : "FALSE", (IsResponse == TRUE) ? "TRUE" : "FALSE",
       (EMsg != nullptr) ? "EMsg" : "NULL");
  if (SCP != nullptr)
    *SCP = kscNoError;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (S == nullptr || S->sd < 0)
    return FAILURE;
  // Those protocols wait for the peer's word within the send.
  bool Half = (S->SocketProtocol == kspHalfSocket || S->SocketProtocol == kspS3Challenge);
  if (Rest != nullptr && Half)
    return KUEMsgFail(EMsg, "a send without waiting needs a length-line socket protocol");

  KLOG(3, fSOCK, klTRACE1, "sending data to %s:%d with wire protocol %s, socket protocol %s\n",
       S->RemoteHost, S->RemotePort, __KSUWireName(S->WireProtocol),
       __KSUSockName(S->SocketProtocol));
  S->SendTime = static_cast<unsigned long>(__KSUMS());

  // One deadline for the whole reply: header, challenge and payload all fit in it.
  long long Deadline = KSUDeadline(Half ? __KSUFrameWait(TimeLimit)
                                        : ((TimeLimit > KSU_MIN_SEND_WAIT) ? TimeLimit : KSU_MIN_SEND_WAIT));

  bool IsHTTP = (S->SocketProtocol == kspHTTPClient || S->SocketProtocol == kspHTTP);

  // -- the payload
  // Rendered into the thread's kept buffer (a nested send, should one happen, into its own):
  // a run of large replies then writes into memory already in place instead of growing a
  // fresh buffer page by page each time. One grown past KS3_KEEP_REPLY_BUFFER is given back.
  thread_local std::string KeptText;
  thread_local bool KeptInUse = false;
  std::string Own;
  const bool UseKept = !KeptInUse;
  std::string &Rendered = UseKept ? KeptText : Own;
  struct KeptRelease {
    bool Active;
    ~KeptRelease()
    {
      if (!Active)
        return;
      KeptText.clear();
      if (KeptText.capacity() > KS3_KEEP_REPLY_BUFFER)
        std::string().swap(KeptText);
      KeptInUse = false;
    }
  } Release{UseKept};
  if (UseKept) {
    KeptInUse = true;
    KeptText.clear();
  }
  const char *Payload = nullptr;
  long PSize = 0;

  if (S->WireProtocol == kwpXML && S->SE != nullptr) {
    std::string Text;
    if (KXMLToKString(S->SE, Text, nullptr, TRUE, FALSE) == FAILURE) {
      KLOGEVENT(KWM_CONVERT_XML_TO_STRING);
      KXMLDestroyE(&S->SE);
      return KUEMsgFail(EMsg, "cannot convert XML to string");
    }
    if (IsHTTP) {
      Rendered = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Text;
    } else {
      Rendered = KSU_XML_STATUS_PREFIX + Text;
      char Status[KMAX_NAME];
      if (KXMLGetAttr(S->SE, "status", nullptr, Status, sizeof(Status)) == SUCCESS &&
          Status[0] != '\0')
        Rendered[3] = Status[0];
    }
    KXMLDestroyE(&S->SE);
    if (static_cast<long>(Rendered.size()) + 1 > KSU_MAX_PAYLOAD) {
      KLOG(1, fSOCK, klALERT, "buffer truncated in %s (%d)\n", __func__,
           static_cast<int>(KSU_MAX_PAYLOAD));
      __KSUBufferFull(__func__, static_cast<long>(Rendered.size()));
      return FAILURE;
    }
    Payload = Rendered.c_str();
    PSize = static_cast<long>(Rendered.size()) + 1; // the terminating NUL counts
  } else if (S->WireProtocol == kwpXML) {
    Payload = S->SBuffer;
    PSize = (S->SBuffer != nullptr) ? S->SBufSize : 0;
  } else if (S->WireProtocol == kwpS32) {
    // The envelope and, when it can be composed, its text: the body is written once, for
    // the signature. A reply written as text is the text of S->SE, sent as it stands (as is
    // a retried send's envelope: written as text before, it is the same text).
    if (KUISCreateFrameHeld(S, FALSE, IsResponse, Rendered, EMsg) == FAILURE) {
      const char *Why = (EMsg != nullptr && EMsg[0] != '\0') ? EMsg : "NULL";
      KLOG(1, fSOCK, klALERT, "cannot create message frame in %s - '%s'\n", __func__, Why);
      __KSUSetUIBufferMsg(std::string("cannot create message framing - ") + Why + "\n");
      return FAILURE;
    }
    const bool Held = Rendered.empty() && S->SE != nullptr && S->SE->Text != nullptr;
    const long Size = Held ? static_cast<long>(S->SE->TextLen) : static_cast<long>(Rendered.size());
    if ((Rendered.empty() && !Held &&
         KXMLToKString(S->SE, Rendered, nullptr, (KSched.EnableEncryption == TRUE) ? FALSE : TRUE,
                       TRUE) == FAILURE) ||
        Size > KSU_MAX_PAYLOAD || static_cast<long>(Rendered.size()) > KSU_MAX_PAYLOAD) {
      const long Big = Held ? Size : static_cast<long>(Rendered.size());
      KLOG(1, fSOCK, klALERT, "buffer truncated in %s (%d bytes) - cannot expand buffer\n", __func__,
           static_cast<int>(Big));
      __KSUBufferFull(__func__, Big);
      return KUEMsgFail(EMsg, "cannot render message envelope");
    }
    Payload = Held ? S->SE->Text : Rendered.c_str();
    PSize = Held ? Size : static_cast<long>(Rendered.size());
  } else {
    Payload = S->SBuffer;
    PSize = (S->SBuffer != nullptr) ? static_cast<long>(strlen(S->SBuffer)) : 0;
  }

  if (Payload == nullptr || PSize <= 0) {
    KLOG(1, fSOCK, klALERT, "empty message in %s\n", __func__);
    return KUEMsgFail(EMsg, "empty message");
  }

  // -- the header, by socket protocol
  std::string Head;
  std::string Tail;
  long PLen = PSize;

  switch (S->SocketProtocol) {
  case kspHTTPClient:
  case kspHTTP:
    PLen = static_cast<long>(strnlen(Payload, static_cast<size_t>(PSize)));
    __KSUBuildHTTP(S, PLen, Head, Tail);
    break;

  case kspHalfSocket:
    break;

  case kspS3Challenge:
    if (S->CSKey[0] != '\0' && __KSUChallenge(S, Deadline, SCP) == FAILURE)
      return KUEMsgFail(EMsg, "challenge exchange failed");
    Head = std::to_string(PSize) + " ";
    break;

  default: {
    if (isprint(static_cast<unsigned char>(Payload[0])))
      PLen = static_cast<long>(strnlen(Payload, static_cast<size_t>(PSize)));
    std::string AVP;
    // An SSS2 envelope carries its own signature: no header.
    if (DoSocketLayerAuth != 0 && S->WireProtocol != kwpS32 &&
        __KSUBuildAVPHeader(S, DoSocketLayerAuth, Payload, PLen, AVP) == FAILURE) {
      KLOG(1, fSOCK, klALERT, "cannot compute header checksum in %s\n", __func__);
      return KUEMsgFail(EMsg, "cannot compute message checksum");
    }
    long Total = static_cast<long>(AVP.size()) + PLen;
    char LengthLine[64];
    snprintf(LengthLine, sizeof(LengthLine), (PLen < 100000000L) ? "%08ld\n" : "%ld\n", Total);
    Head = std::string(LengthLine) + AVP;
    break;
  }
  }

  KLOG(7, fSOCK, klTRACE3, "socket header created '%s'\n", Head.substr(0, 255).c_str());

  // -- transmission
  KStatusCodeEnum SC = kscNoError;
  if (Rest != nullptr) {
    // Header, payload and tail in one call, none copied into another: what the socket does
    // not take now is the caller's.
    iovec V[3];
    int Count = 0;
    for (const auto &[Data, Len] : {std::pair<const char *, size_t>{Head.data(), Head.size()},
                                    {Payload, static_cast<size_t>(PLen)},
                                    {Tail.data(), Tail.size()}}) {
      if (Len == 0)
        continue;
      V[Count].iov_base = const_cast<char *>(Data);
      V[Count].iov_len = Len;
      Count++;
    }
    const long Total = static_cast<long>(Head.size() + Tail.size()) + PLen;
    const bool Last = bmisset(&S->Flags, ksftLastReply);
    long Sent = 0;
    if (__KSUSendVecNow(S->sd, V, Count, Last ? MSG_MORE : 0, &Sent, &SC) == FAILURE) {
      S->StatusCode = (SC == kscNoEnt) ? ksfConnRejected : ksfEGWireProtocol;
      return KUEMsgFail(EMsg, "cannot send data to remote socket");
    }
    if (Sent < Total) {
      // The rendered text moves with the rest: this thread's kept buffer starts afresh.
      std::string *Owned = (Payload == Rendered.c_str()) ? &Rendered : nullptr;
      __KSUKeepRest(Rest, Head, Payload, static_cast<size_t>(PLen), Owned, Tail,
                    static_cast<size_t>(Sent));
      return SUCCESS;
    }
    if (Last)
      shutdown(S->sd, SHUT_WR);
    __KSUCountReply(S);
    return SUCCESS;
  }
  if (S->SocketProtocol == kspHalfSocket || S->SocketProtocol == kspS3Challenge) {
    if (!Head.empty() &&
        KSUSendPacketBy(S->sd, Head.data(), static_cast<long>(Head.size()), Deadline, &SC) == FAILURE) {
      KLOG(1, fSOCK, klALERT, "cannot send packet header '%s'\n", Head.c_str());
      if (SCP != nullptr)
        *SCP = SC;
      return KUEMsgFail(EMsg, "cannot send data to remote socket");
    }
    if (KSUSendPacketBy(S->sd, Payload, PLen, Deadline, &SC) == FAILURE) {
      KLOG(1, fSOCK, klALERT, "cannot send packet data\n");
      if (SCP != nullptr)
        *SCP = SC;
      return KUEMsgFail(EMsg, "cannot send data to remote socket");
    }
    if (shutdown(S->sd, SHUT_WR) != 0 && errno != ENOTCONN) {
      int E = errno;
      char EBuf[256];
      KLOG(1, fSOCK, klALERT, "cannot close send connections (%d : %s)\n", E,
           __KSUErrText(E, EBuf, sizeof(EBuf)));
      return KUEMsgFail(EMsg, "cannot close connection");
    }
  } else {
    std::string First = Head;
    bool Whole = (PLen <= KSU_SINGLE_SEND_MAX);
    if (Whole) {
      First.append(Payload, static_cast<size_t>(PLen));
      First += Tail;
    }
    // A last reply is held back by the send and goes out with the end of the connection's
    // sending side: one packet carries both, instead of a second one for the end at the close.
    const bool Last = Whole && bmisset(&S->Flags, ksftLastReply);
    if (__KSUSendPacketBy(S->sd, First.data(), static_cast<long>(First.size()), Deadline, &SC,
                          Last ? MSG_MORE : 0) == FAILURE) {
      KLOG(1, fSOCK, klALERT, "cannot send packet header info, '%s'\n", Head.substr(0, 255).c_str());
      if (SC == kscNoEnt) {
        S->StatusCode = ksfConnRejected;
        return KUEMsgFail(EMsg, "connection refused - no service listening at %s:%d", S->RemoteHost,
                         S->RemotePort);
      }
      S->StatusCode = ksfEGWireProtocol;
      return KUEMsgFail(EMsg, (SC == kscTimeout) ? "timeout exceeded while sending data"
                                                : "cannot send data to remote socket");
    }
    if (!Whole && (KSUSendPacketBy(S->sd, Payload, PLen, Deadline, &SC) == FAILURE ||
                   (!Tail.empty() && KSUSendPacketBy(S->sd, Tail.data(), static_cast<long>(Tail.size()),
                                                     Deadline, &SC) == FAILURE))) {
      KLOG(1, fSOCK, klALERT, "cannot send packet data\n");
      return KUEMsgFail(EMsg, "cannot send data to remote socket");
    }
    // Nothing follows a last reply: ending the sending side sends what the send held back
    // (should that fail, the close sends it).
    if (Last)
      shutdown(S->sd, SHUT_WR);
  }

  __KSUCountReply(S);
  return SUCCESS;
}

// The calling thread's taker of replies' rests (ksurestsenderscope_t); null: sends wait.
static thread_local ksurestsender_t __KSURestSender = nullptr;

ksurestsenderscope_t::ksurestsenderscope_t(ksurestsender_t Sender) : Previous(__KSURestSender)
{
  __KSURestSender = Sender;
}

ksurestsenderscope_t::~ksurestsenderscope_t()
{
  __KSURestSender = Previous;
}

int KSUSendData(ksocket_t *S, long TimeLimit, unsigned char DoSocketLayerAuth,
                unsigned char IsResponse, int *SCP, char *EMsg)
{
  const ksurestsender_t Sender = __KSURestSender;
  if (Sender == nullptr || S == nullptr || S->sd < 0 || IsResponse != TRUE ||
      !bmisset(&S->Flags, ksftLastReply) || S->SocketProtocol == kspHalfSocket ||
      S->SocketProtocol == kspS3Challenge)
    return __KSUSendData(S, TimeLimit, DoSocketLayerAuth, IsResponse, SCP, EMsg, nullptr);

  // This thread never waits on a client: what the socket does not take now is sent by
  // another thread.
  ksusendrest_t Rest;
  if (__KSUSendData(S, TimeLimit, DoSocketLayerAuth, IsResponse, SCP, EMsg, &Rest) == FAILURE)
    return FAILURE;
  if (Rest.Empty())
    return SUCCESS;
  if (Sender(S, std::move(Rest), TimeLimit))
    return SUCCESS;
  if (S->sd >= 0)
    KSUDisconnect(S);
  return KUEMsgFail(EMsg, "cannot send data to remote socket");
}

int KSUSendDataNoWait(ksocket_t *S, unsigned char DoSocketLayerAuth, unsigned char IsResponse,
                      ksusendrest_t &Rest, char *EMsg)
{
  Rest.Clear();
  if (__KSUSendData(S, 0, DoSocketLayerAuth, IsResponse, nullptr, EMsg, &Rest) == SUCCESS)
    return SUCCESS;
  Rest.Clear();
  return FAILURE;
}

int KSUSendDataRest(ksocket_t *S, const ksusendrest_t &Rest, long TimeLimit, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (S == nullptr || S->sd < 0)
    return FAILURE;
  const bool Last = bmisset(&S->Flags, ksftLastReply);
  KStatusCodeEnum SC = kscNoError;
  const long long Deadline =
      KSUDeadline((TimeLimit > KSU_MIN_SEND_WAIT) ? TimeLimit : KSU_MIN_SEND_WAIT);
  iovec V[3];
  const int Count = __KSURestPieces(Rest, V);
  if (__KSUSendVecBy(S->sd, V, Count, Deadline, &SC, Last ? MSG_MORE : 0) == FAILURE) {
    KLOG(1, fSOCK, klALERT, "cannot send the rest of a reply to %s (%ld bytes)\n", S->RemoteHost,
         static_cast<long>(Rest.Left()));
    S->StatusCode = (SC == kscNoEnt) ? ksfConnRejected : ksfEGWireProtocol;
    return KUEMsgFail(EMsg, (SC == kscTimeout) ? "timeout exceeded while sending data"
                                              : "cannot send data to remote socket");
  }
  if (Last)
    shutdown(S->sd, SHUT_WR);
  __KSUCountReply(S);
  return SUCCESS;
}

// -- receiving

// Releases the received payload of S.
static void __KSUDropPayload(ksocket_t *S)
{
  KUFree(&S->RBuffer);
  S->RBufSize = 0;
}

// The largest message S may receive: capped until the sender is authenticated on a
// connection this process accepted, and in the server process overall.
static long __KSUMaxMessage(const ksocket_t *S, bool AlwaysCap)
{
  if (bmisset(&S->Flags, ksftAccepted))
    return KSU_MAX_UNAUTH_MSG_SIZE;
  if (AlwaysCap || KSched.IsServer == TRUE)
    return KSU_MAX_MSG_SIZE;
  return LONG_MAX - 1;
}

// Refuses a stated size outside 1 to Max; FAILURE with the texts of an oversize or invalid
// size.
static int __KSUCheckSize(long Size, long Max, KStatusCodeEnum *SC, char *EMsg)
{
  if (Size > Max) {
    KLOG(1, fSOCK, klALERT, "socket data length (%ld MB) exceeds max allowed (%ld MB)\n",
         Size >> 20, Max >> 20);
    *SC = kscNoMemory;
    return KUEMsgFail(EMsg, "socket data length %ld - exceeds %ld bytes", Size, Max);
  }
  if (Size < 1) {
    KLOG(1, fSOCK, klALERT, "invalid socket data message size (%ld)\n", Size);
    *SC = kscNoMemory;
    return KUEMsgFail(EMsg, "invalid socket data message size requested - %ld bytes", Size);
  }
  return SUCCESS;
}

// Reads Size bytes exactly into a new RBuffer of S.
static int __KSURecvBody(ksocket_t *S, long Size, long long Deadline, bool BestEffort,
                         KStatusCodeEnum *SC)
{
  // The allocator takes an int: a larger size cannot be held.
  S->RBuffer = (Size < INT_MAX) ? static_cast<char *>(KUMalloc(static_cast<int>(Size + 1))) : nullptr;
  if (S->RBuffer == nullptr) {
    *SC = kscNoMemory;
    return FAILURE;
  }
  S->RBuffer[0] = '\0';
  if (KSURecvPacketBy(S->sd, &S->RBuffer, Size, BestEffort ? KSU_BEST_EFFORT : nullptr, Deadline,
                      SC) == FAILURE) {
    __KSUDropPayload(S);
    return FAILURE;
  }
  S->RBuffer[Size] = '\0';
  S->RBufSize = BestEffort ? static_cast<long>(strlen(S->RBuffer)) : Size;
  return SUCCESS;
}

// Reads one CRLF-terminated line of an HTTP message into Line (without the CRLF).
static int __KSURecvLine(int sd, long long Deadline, std::string &Line, KStatusCodeEnum *SC)
{
  char *Buf = nullptr;
  int RC = KSURecvPacketBy(sd, &Buf, KSU_HEADER_MAX, "\r\n", Deadline, SC);
  if (RC == SUCCESS) {
    Line = Buf;
    if (Line.size() < 2 || Line.compare(Line.size() - 2, 2, "\r\n") != 0)
      RC = FAILURE;
    else
      Line.resize(Line.size() - 2);
  }
  KUFree(&Buf);
  return RC;
}

// The body of a chunked HTTP message, at most Max bytes in all: every chunk up to the
// zero-length one and the end of the trailer, or, as the accounting peers frame it, one chunk
// followed by a NUL byte or the end of the connection.
static int __KSURecvChunked(ksocket_t *S, long long Wait, long Max, KStatusCodeEnum *SC,
                            char *EMsg)
{
  std::string Body;
  bool First = true;
  bool Trailer = true;
  for (;;) {
    std::string Line;
    if (!First) {
      // After a chunk: a NUL or the end of the connection ends the body; anything else
      // begins the next chunk's size line.
      char B[2] = {0, 0};
      char *BP = B;
      KStatusCodeEnum BSC = kscNoError;
      if (KSURecvPacketBy(S->sd, &BP, 1, nullptr, Wait, &BSC) == FAILURE) {
        if (BSC == kscTimeout) {
          *SC = BSC;
          return KUEMsgFail(EMsg, "timed out while receiving response");
        }
        Trailer = false;
        break;
      }
      if (B[0] == '\0') {
        Trailer = false;
        break;
      }
      if (!isxdigit(static_cast<unsigned char>(B[0]))) {
        KLOG(1, fSOCK, klALERT, "cannot determine packet size\n");
        return KUEMsgFail(EMsg, "cannot parse chunk size - %02x", static_cast<unsigned char>(B[0]));
      }
      std::string Rest;
      if (__KSURecvLine(S->sd, Wait, Rest, SC) == FAILURE) {
        KLOG(1, fSOCK, klALERT, "cannot load HTTP chunk size\n");
        return KUEMsgFail(EMsg, "cannot load HTTP chunk size");
      }
      Line = B[0] + Rest;
    } else if (__KSURecvLine(S->sd, Wait, Line, SC) == FAILURE) {
      KLOG(1, fSOCK, klALERT, "cannot load HTTP chunk size\n");
      *SC = kscNoMemory;
      return KUEMsgFail(EMsg, "cannot load initial chunk size");
    }
    char *End = nullptr;
    errno = 0;
    long Size = strtol(Line.c_str(), &End, 16);
    bool Bad = (End == Line.c_str() || errno != 0 || Size < 0 || (*End != '\0' && *End != ';' && *End != ' '));
    if (Bad || (First && Size < 1)) {
      KLOG(1, fSOCK, klALERT, "cannot determine packet size\n");
      return KUEMsgFail(EMsg, "cannot parse initial chunk size - %.16s", Line.c_str());
    }
    First = false;
    if (Size == 0)
      break;
    if (__KSUCheckSize(static_cast<long>(Body.size()) + Size, Max, SC, EMsg) == FAILURE)
      return FAILURE;

    char *Chunk = (Size < INT_MAX - 2) ? static_cast<char *>(KUMalloc(static_cast<int>(Size + 2))) : nullptr;
    if (Chunk == nullptr) {
      *SC = kscNoMemory;
      return KUEMsgFail(EMsg, "cannot allocate %ld bytes for message", Size);
    }
    // The chunk and the CRLF that closes it.
    bool OK = (KSURecvPacketBy(S->sd, &Chunk, Size + 2, nullptr, Wait, SC) == SUCCESS &&
               Chunk[Size] == '\r' && Chunk[Size + 1] == '\n');
    if (OK)
      Body.append(Chunk, static_cast<size_t>(Size));
    KUFree(&Chunk);
    if (!OK) {
      KLOG(1, fSOCK, klALERT, "cannot read HTTP data\n");
      if (*SC == kscNoError)
        *SC = kscNoEnt;
      return KUEMsgFail(EMsg, "cannot load HTTP data");
    }
  }

  // The trailer ends with an empty line.
  for (int Lines = 0; Trailer; Lines++) {
    std::string Line;
    if (Lines > 64 || __KSURecvLine(S->sd, Wait, Line, SC) == FAILURE) {
      KLOG(1, fSOCK, klALERT, "cannot read HTTP data\n");
      *SC = kscNoEnt;
      return KUEMsgFail(EMsg, "cannot load HTTP data");
    }
    if (Line.empty())
      break;
  }

  S->RBuffer = static_cast<char *>(KUMalloc(static_cast<int>(Body.size() + 1)));
  if (S->RBuffer == nullptr) {
    *SC = kscNoMemory;
    return KUEMsgFail(EMsg, "cannot allocate %d bytes for message", static_cast<int>(Body.size()));
  }
  memcpy(S->RBuffer, Body.data(), Body.size());
  S->RBuffer[Body.size()] = '\0';
  S->RBufSize = static_cast<long>(Body.size());
  return SUCCESS;
}

static int __KSURecvHTTP(ksocket_t *S, long long Wait, KStatusCodeEnum *SC, char *EMsg)
{
  long Max = __KSUMaxMessage(S, false);

  char *Header = nullptr;
  if (KSURecvPacketBy(S->sd, &Header, KSU_HEADER_MAX, "\r\n\r\n", Wait, SC) == FAILURE ||
      strstr(Header, "\r\n\r\n") == nullptr) {
    KUFree(&Header);
    KLOG(1, fSOCK, klALERT, "cannot load HTTP header\n");
    int RC = KUEMsgFail(EMsg, (*SC == kscTimeout) ? "timed out while receiving response"
                                                 : "cannot read message header");
    if (*SC == kscNoError)
      *SC = kscNoEnt;
    return RC;
  }

  S->RBufSize = 0;
  int RC;
  char *TE = KUStrStr(Header, "transfer-encoding:", 0, TRUE, FALSE);
  if (TE != nullptr && KUStrStr(TE, "chunked", 0, TRUE, FALSE) != nullptr) {
    RC = __KSURecvChunked(S, Wait, Max, SC, EMsg);
    KUFree(&Header);
    return RC;
  }

  long Size = 0;
  bool Stated = false;
  char *CL = KUStrStr(Header, "content-length:", 0, TRUE, FALSE);
  if (CL != nullptr) {
    const char *Value = CL + strlen("content-length:");
    while (*Value == ' ' || *Value == '\t')
      Value++;
    Size = strtol(Value, nullptr, 10);
    if (Size < 1) {
      KLOG(1, fSOCK, klALERT, "cannot determine packet size\n");
      size_t Shown = strcspn(Value, "\r\n");
      RC = KUEMsgFail(EMsg, "invalid http packet size received - %.*s",
                     static_cast<int>((Shown < 16) ? Shown : 16), Value);
      KUFree(&Header);
      return RC;
    }
    if (__KSUCheckSize(Size, Max, SC, EMsg) == FAILURE) {
      KUFree(&Header);
      return FAILURE;
    }
    Stated = true;
  } else {
    KLOG(6, fSOCK, klTRACE3, "NOTE:     packet length not specified (%s)\n", Header);
    Size = KSU_HTTP_BEST_EFFORT;
  }
  KUFree(&Header);

  if (__KSURecvBody(S, Size, Wait, !Stated, SC) == FAILURE) {
    KLOG(1, fSOCK, klALERT, "cannot read HTTP data\n");
    if (*SC == kscNoMemory)
      return KUEMsgFail(EMsg, "cannot allocate %d bytes for message", static_cast<int>(Size));
    *SC = kscNoEnt;
    return KUEMsgFail(EMsg, "cannot load HTTP data");
  }
  return SUCCESS;
}

static int __KSURecvChallenge(ksocket_t *S, long long Deadline, KStatusCodeEnum *SC, char *EMsg)
{
  char *Count = nullptr;
  if (KSURecvPacketBy(S->sd, &Count, KSU_HEADER_MAX - 1, " ", Deadline, SC) == FAILURE) {
    KUFree(&Count);
    KLOG(1, fSOCK, klALERT, "cannot read bytecount\n");
    *SC = kscNoEnt;
    return KUEMsgFail(EMsg, "cannot read byte count");
  }
  long Size = strtol(Count, nullptr, 10);
  KUFree(&Count);

  if (__KSUCheckSize(Size, __KSUMaxMessage(S, true), SC, EMsg) == FAILURE)
    return FAILURE;
  if (__KSURecvBody(S, Size, Deadline, false, SC) == FAILURE) {
    KLOG(1, fSOCK, klALERT, "cannot receive packet (%ld bytes requested)\n", Size);
    if (*SC == kscNoMemory)
      return KUEMsgFail(EMsg, "cannot allocate %ld bytes for message", Size);
    return KUEMsgFail(EMsg, "cannot receive %ld bytes for message", Size);
  }
  return SUCCESS;
}

// Serves an HTTP GET that arrived on the server port through the scheduler's hook.
static int __KSUServeHTTP(ksocket_t *S, char *Line, char *EMsg)
{
  if (KSched.HTTPProcessF == nullptr)
    return KUEMsgFail(EMsg, "http processing not supported");
  KSched.HTTPProcessF(S, Line);
  if (S->sd >= 0 && shutdown(S->sd, SHUT_WR) != 0 && errno != ENOTCONN) {
    int E = errno;
    char EBuf[256];
    KLOG(1, fSOCK, klALERT, "cannot close send connections (%d : %s)\n", E,
         __KSUErrText(E, EBuf, sizeof(EBuf)));
    return KUEMsgFail(EMsg, "cannot close connection");
  }
  KSUDisconnect(S);
  return KUEMsgFail(EMsg, "socket is closed");
}

// The size a frame's length line states: its leading decimal number, as "%ld" reads it
// (blanks and a sign before it, the rest ignored, saturated when too long); 0 without one.
static long __KSULineSize(const char *Line)
{
  char *End = nullptr;
  const long V = strtol(Line, &End, 10);
  return (End != Line) ? V : 0;
}

// The bytes one look without waiting saw at the head of a socket.

static std::atomic<bool> __KSUWholeFrames{true};
static std::atomic<long> __KSUWholeFramesRead{0};

void KSURecvWholeFrames(bool On)
{
  __KSUWholeFrames.store(On, std::memory_order_relaxed);
}

long KSUWholeFramesRead()
{
  return __KSUWholeFramesRead.load(std::memory_order_relaxed);
}

// The frame on S when its length line and the body that line states have both arrived: one
// look and one read instead of two waits and two reads. -1 takes nothing off the socket and
// leaves the frame to the general road, whenever that road could end otherwise than with the
// body read whole: nothing or not all of it there yet, larger than the look, an HTTP request,
// a line that ends at a NUL or past the header limit, a size the checks refuse, urgent data
// or an error pending. SUCCESS leaves the body in S->RBuffer as the general road does.
// FAILURE (only when the read takes less than the look showed) is the general road's failure
// to read the body.
// Look: what an earlier look at S saw (nothing has been taken off the socket since), or null
// to look now.
static int __KSURecvWholeFrame(ksocket_t *S, long long Deadline, long Limit,
                               KStatusCodeEnum *SC, char *EMsg, const ksulook_t *Look)
{
  if (!__KSUWholeFrames.load(std::memory_order_relaxed))
    return -1;
  char Own[KSU_WHOLE_FRAME_PEEK];
  const char *Peek = Own;
  ssize_t Have;
  if (Look != nullptr) {
    Peek = Look->Data;
    Have = Look->Have;
  } else {
    Have = recv(S->sd, Own, sizeof(Own), MSG_PEEK | MSG_DONTWAIT);
  }
  if (Have <= 0)
    return -1;
  const char *NL = static_cast<const char *>(
      memchr(Peek, '\n', static_cast<size_t>(std::min<long>(Have, KSU_HEADER_MAX))));
  if (NL == nullptr)
    return -1;
  const size_t LineLen = static_cast<size_t>(NL - Peek) + 1;
  if (memchr(Peek, '\0', LineLen) != nullptr || (LineLen >= 4 && memcmp(Peek, "GET ", 4) == 0))
    return -1;
  char Line[KSU_HEADER_MAX + 1];
  memcpy(Line, Peek, LineLen - 1);
  Line[LineLen - 1] = '\0';
  long Size = __KSULineSize(Line);
  if (Size < 1 || Size > __KSUMaxMessage(S, false) ||
      static_cast<size_t>(Size) > static_cast<size_t>(Have) - LineLen)
    return -1;
  // The general road's wait would see urgent data or an error first, and end there.
  pollfd P{S->sd, POLLIN | POLLPRI, 0};
  if (poll(&P, 1, 0) != 1 || P.revents != POLLIN)
    return -1;
  S->RBuffer = static_cast<char *>(KUMalloc(static_cast<int>(Size + 1)));
  if (S->RBuffer == nullptr)
    return -1;

  iovec V[2];
  V[0].iov_base = Line;
  V[0].iov_len = LineLen;
  V[1].iov_base = S->RBuffer;
  V[1].iov_len = static_cast<size_t>(Size);
  msghdr M{};
  M.msg_iov = V;
  M.msg_iovlen = 2;
  ssize_t N;
  do {
    N = recvmsg(S->sd, &M, MSG_DONTWAIT);
  } while (N < 0 && errno == EINTR);
  if (N <= 0) {
    __KSUDropPayload(S);
    return -1;
  }
  // What the look showed stays until read: a shorter read is only finished here, as the
  // general road reads a body, against the body's deadline.
  const long long BodyDeadline = (Limit == 0) ? KSUDeadline(KSU_MIN_FRAME_WAIT) : Deadline;
  long Got = static_cast<long>(N);
  const long Total = static_cast<long>(LineLen) + Size;
  if (Got < Total) {
    bool OK = true;
    if (Got < static_cast<long>(LineLen)) {
      char *Rest = Line + Got;
      OK = KSURecvPacketBy(S->sd, &Rest, static_cast<long>(LineLen) - Got, nullptr, Deadline,
                           SC) == SUCCESS;
      Got = static_cast<long>(LineLen);
    }
    const long At = Got - static_cast<long>(LineLen);
    char *Rest = S->RBuffer + At;
    if (OK)
      OK = KSURecvPacketBy(S->sd, &Rest, Size - At, nullptr, BodyDeadline, SC) == SUCCESS;
    if (!OK) {
      __KSUDropPayload(S);
      KLOG(1, fSOCK, klALERT, "cannot receive packet (%ld bytes requested)\n", Size);
      *SC = kscNoEnt;
      return KUEMsgFail(EMsg, "cannot read message");
    }
  }
  KLOG(3, fSOCK, klTRACE1, "frame of %ld bytes read whole from sd %d\n", Size, S->sd);
  __KSUWholeFramesRead.fetch_add(1, std::memory_order_relaxed);
  *SC = kscNoError;
  S->RBuffer[Size] = '\0';
  S->RBufSize = Size;
  return SUCCESS;
}

// Limit: the time Deadline stands for (microseconds; 0 = a poll), for the time-out text.
static int __KSURecvFramed(ksocket_t *S, long long Deadline, long Limit, KStatusCodeEnum *SC,
                           char *EMsg, const ksulook_t *Look)
{
  int Whole = __KSURecvWholeFrame(S, Deadline, Limit, SC, EMsg, Look);
  if (Whole != -1)
    return Whole;
  // The length line is read into the stack (it ends with a NUL within the capacity + 1).
  char LineBuf[KSU_HEADER_MAX + 1];
  char *Line = LineBuf;
  if (KSURecvPacketBy(S->sd, &Line, KSU_HEADER_MAX, "\n", Deadline, SC) == FAILURE) {
    bool TimedOut = (*SC == kscTimeout);
    if (Limit != 0)
      KLOG(1, fSOCK, klALERT, "cannot determine packet size\n");
    if (TimedOut) {
      long Secs = Limit / 1000000L;
      KUEMsgFail(EMsg, "client timed out after %d seconds", static_cast<int>((Secs < 1) ? 1 : Secs));
    } else {
      KUEMsgFail(EMsg, "cannot load packet size");
    }
    *SC = (TimedOut && Limit == 0) ? kscNoData : kscNoEnt;
    return FAILURE;
  }

  if (strncmp(Line, "GET ", 4) == 0)
    return __KSUServeHTTP(S, Line, EMsg);

  char *NL = strchr(Line, '\n');
  if (NL != nullptr)
    *NL = '\0';
  long Size = __KSULineSize(Line);

  if (__KSUCheckSize(Size, __KSUMaxMessage(S, false), SC, EMsg) == FAILURE)
    return FAILURE;
  // After a poll for the length line the rest of a message that has begun gets a second.
  long long BodyDeadline = (Limit == 0) ? KSUDeadline(KSU_MIN_FRAME_WAIT) : Deadline;
  if (__KSURecvBody(S, Size, BodyDeadline, false, SC) == FAILURE) {
    KLOG(1, fSOCK, klALERT, "cannot receive packet (%ld bytes requested)\n", Size);
    if (*SC == kscNoMemory)
      return KUEMsgFail(EMsg, "cannot allocate memory for message");
    *SC = kscNoEnt;
    return KUEMsgFail(EMsg, "cannot read message");
  }
  return SUCCESS;
}

// The value of keyword Key ("TS=", "AUTH=" ...) in the header text Head (up to DT=), up to
// the next blank; "" when absent.
static std::string __KSUHeaderValue(const std::string &Head, const char *Key)
{
  size_t At = 0;
  size_t KLen = strlen(Key);
  while ((At = Head.find(Key, At)) != std::string::npos) {
    if (At == 0 || Head[At - 1] == ' ')
      break;
    At += KLen;
  }
  if (At == std::string::npos)
    return std::string();
  size_t Start = At + KLen;
  size_t End = Head.find(' ', Start);
  return Head.substr(Start, (End == std::string::npos) ? std::string::npos : End - Start);
}

// Checks the attribute-value header at the start of S's payload and makes its AUTH= user the
// requestor (RID) once its checksum and time stamp hold. A payload without header, or a
// header without checksum, authenticates nobody and passes.
static int __KSUCheckAVPHeader(ksocket_t *S, KStatusCodeEnum *SC, char *EMsg)
{
  const char *B = S->RBuffer;
  bool HasCK = (strncmp(B, "CK=", 3) == 0);
  if (!HasCK && strncmp(B, "TS=", 3) != 0)
    return SUCCESS;

  std::string CK;
  const char *Signed = B;
  if (HasCK) {
    const char *Blank = strchr(B, ' ');
    if (Blank == nullptr)
      return SUCCESS;
    CK.assign(B + 3, static_cast<size_t>(Blank - B - 3));
    Signed = Blank + 1;
  }
  const char *DT = strstr(Signed, " DT=");
  if (strncmp(Signed, "TS=", 3) != 0 || DT == nullptr)
    return SUCCESS;
  std::string Head(Signed, static_cast<size_t>(DT - Signed + 4));
  std::string Auth = __KSUHeaderValue(Head, "AUTH=");
  std::string TSText = __KSUHeaderValue(Head, "TS=");

  if (!HasCK) {
    KLOG(5, fSOCK, klTRACE2, "request header of '%s' carries no checksum - requestor not authenticated\n",
         Auth.c_str());
    return SUCCESS;
  }

  const char *Key = (S->CSKey[0] != '\0') ? S->CSKey : KSched.DefaultCSKey;
  KChecksumAlgoEnum Algo = (S->CSAlgo != kcsaNONE) ? S->CSAlgo : KSched.DefaultCSAlgo;
  long SignedLen = static_cast<long>(strlen(Signed));
  bool Good;
  if (Algo == kcsaMunge) {
    // The credential must decode, carry the digest of the header and payload, and name the
    // user the header names.
    char Digest[KCS_CHECKSUM_SIZE];
    char Report[KCS_CHECKSUM_SIZE];
    Good = (__KSUDigest(Signed, SignedLen, Digest) == SUCCESS &&
            KSecGetChecksum(CK.c_str(), static_cast<int>(CK.size()), Report, nullptr, kcsaUnMunge,
                            Key) == SUCCESS &&
            strstr(Report, "Success") != nullptr);
    if (Good) {
      const char *Payload = strstr(Report, "\n\n");
      std::string Carried = (Payload != nullptr) ? Payload + 2 : "";
      while (!Carried.empty() && (Carried.back() == '\n' || Carried.back() == '\r'))
        Carried.pop_back();
      const char *U = strstr(Report, "UID:");
      std::string User;
      if (U != nullptr) {
        U += 4;
        while (*U == ' ' || *U == '\t')
          U++;
        while (*U != '\0' && !isspace(static_cast<unsigned char>(*U)))
          User += *U++;
      }
      Good = __KSUSameSecret(Carried.c_str(), Digest) && User == Auth;
    }
  } else {
    char Expected[KCS_CHECKSUM_SIZE];
    Good = (Key[0] != '\0' &&
            KSecGetChecksum2(Signed, static_cast<int>(SignedLen), "", 0, Expected, nullptr, Algo, Key) ==
              SUCCESS &&
            Expected[0] != '\0' && __KSUSameSecret(CK.c_str(), Expected));
  }
  if (!Good) {
    KLOG(1, fSOCK, klALERT, "request checksum does not match for client '%s'\n", Auth.c_str());
    __KSUDropPayload(S);
    *SC = kscNoAuth;
    return KUEMsgFail(EMsg, "invalid checksum for client '%.63s'", Auth.c_str());
  }

  // The stamp is checked before any arithmetic with it.
  long TS = 0;
  if (!__KSUParseTimeStamp(TSText.c_str(), &TS)) {
    KLOG(1, fSOCK, klALERT, "invalid timestamp '%.20s' in request header\n", TSText.c_str());
    __KSUDropPayload(S);
    *SC = kscNoAuth;
    return KUEMsgFail(EMsg, "remote timestamp '%.20s' is not a valid time", TSText.c_str());
  }
  long Now = __KSUNow();
  long Age = __KSUAge(Now, TS);
  if (KSched.ClockSkew >= 0 && (Age > KSched.ClockSkew || Age < -KSched.ClockSkew)) {
    KLOG(1, fSOCK, klALERT, "invalid timestamp (client request %ld seconds old)\n", Age);
    __KSUDropPayload(S);
    *SC = kscNoAuth;
    return KUEMsgFail(EMsg,
                     "remote timestamp off by %ld seconds (make sure clocks on hosts are in sync)",
                     Age);
  }

  // A request received before within its window is a replay; the checksum covers the time
  // stamp, the requestor and the whole payload, so it names the request.
  if (bmisset(&S->Flags, ksftAccepted)) {
    int Seen = __KSUReplayCheck("ck\n" + CK, TS, Now);
    if (Seen != KSU_REPLAY_NEW) {
      KLOG(1, fSOCK, klALERT, "request from client '%.63s' refused - %s\n", Auth.c_str(),
           (Seen == KSU_REPLAY_SEEN) ? "replayed" : "replay window full");
      __KSUDropPayload(S);
      if (Seen == KSU_REPLAY_SEEN) {
        *SC = kscNoAuth;
        return KUEMsgFail(EMsg, "request from '%.63s' was seen before - replay refused", Auth.c_str());
      }
      *SC = kscTimeout;
      return KUEMsgFail(EMsg, "%s", KSU_REPLAY_BUSY_TEXT);
    }
  }

  // The clients' key names a user only under an algorithm that can authenticate users.
  if (S->CSKey[0] == '\0' && KCSAlgoIsClientAuth(Algo) != TRUE) {
    KLOG(1, fSOCK, klALERT, "requestor '%.63s' not authenticated - algorithm %s cannot authenticate users\n",
         Auth.c_str(), KCSAlgoType[Algo]);
    return SUCCESS;
  }

  if (!Auth.empty())
    KUStrDup(&S->RID, Auth.c_str());
  return SUCCESS;
}

// The checks before a receive: FAILURE for a missing or closed socket.
static int __KSURecvCheck(const ksocket_t *S, KStatusCodeEnum *SC, char *EMsg)
{
  *SC = kscNoError;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (S == nullptr) {
    KLOG(1, fSOCK, klALERT, "invalid socket pointer received\n");
    *SC = kscBadParam;
    return KUEMsgFail(EMsg, "invalid socket received");
  }
  if (S->sd < 0) {
    KLOG(1, fSOCK, klALERT, "socket is closed\n");
    *SC = kscNoEnt;
    return KUEMsgFail(EMsg, "socket is closed");
  }
  return SUCCESS;
}

// Receives one message of S by Deadline (Limit: the time it stands for, see __KSURecvFramed).
static int __KSURecvDataBy(ksocket_t *S, long long Deadline, long Limit, KStatusCodeEnum *SC,
                           char *EMsg, const ksulook_t *Look = nullptr)
{
  // The record owns RBuffer: a message left from an earlier receive is released here, so a
  // caller that wants to keep a payload takes the pointer and clears the field.
  __KSUDropPayload(S);
  S->IsLoaded = FALSE;
  KLOG(3, fSOCK, klTRACE1, "receiving data from %s:%d with wire protocol %s, socket protocol %s\n",
       S->RemoteHost, S->RemotePort, __KSUWireName(S->WireProtocol),
       __KSUSockName(S->SocketProtocol));

  int RC;
  switch (S->SocketProtocol) {
  case kspHalfSocket:
    S->RBuffer = static_cast<char *>(kucalloc(__FILE__, __LINE__, 1, KSU_HALF_CAPACITY + 1));
    if (S->RBuffer == nullptr)
      return KUEMsgFail(EMsg, "cannot allocate %ld bytes for message", KSU_HALF_CAPACITY);
    // Terminator mode (size 0): the message ends at a NUL, the capacity or the sender's close.
    RC = KSURecvPacketBy(S->sd, &S->RBuffer, 0, nullptr, Deadline, SC);
    if (RC == FAILURE) {
      KLOG(1, fSOCK, klALERT, "cannot read half socket data\n");
      __KSUDropPayload(S);
      return KUEMsgFail(EMsg, "cannot receive %ld bytes for message", KSU_HALF_CAPACITY);
    }
    S->RBufSize = KSU_HALF_CAPACITY;
    break;
  case kspHTTPClient:
  case kspHTTP:
    RC = __KSURecvHTTP(S, Deadline, SC, EMsg);
    break;
  case kspS3Challenge:
    RC = __KSURecvChallenge(S, Deadline, SC, EMsg);
    break;
  default:
    RC = __KSURecvFramed(S, Deadline, Limit, SC, EMsg, Look);
    break;
  }
  if (RC == FAILURE)
    return FAILURE;

  if (S->WireProtocol == kwpNONE && strstr(S->RBuffer, "<Envelope") != nullptr) {
    S->WireProtocol = kwpS32;
    if (S->CSAlgo == kcsaNONE)
      S->CSAlgo = KSched.DefaultCSAlgo;
  }

  if (S->WireProtocol == kwpS32)
    return KS3CheckEnvelope(S, SC, EMsg);

  if (__KSUCheckAVPHeader(S, SC, EMsg) == FAILURE)
    return FAILURE;

  if (strstr(S->RBuffer, "IsNonBlocking") != nullptr)
    S->IsNonBlocking = TRUE;

  const char *LL = strstr(S->RBuffer, "loglevel=");
  if (LL != nullptr) {
    if (__KSUIsAdministrator(S->RID)) {
      LL += strlen("loglevel=");
      for (int Skip = 0; Skip < 5 && *LL != '\0' && !isdigit(static_cast<unsigned char>(*LL)); Skip++)
        LL++;
      // A level past the int range is refused, not wrapped (it could come out negative).
      int64_t V = 0;
      const char *Rest = nullptr;
      char EMsg[KMAX_LINE];
      if (isdigit(static_cast<unsigned char>(*LL))) {
        if (KUParseInt64(LL, 10, 0, INT_MAX, &V, &Rest, EMsg) == kunOK)
          S->LogThreshold = static_cast<int>(V);
        else
          KLOG(3, fSOCK, klWARNING, "loglevel ignored - %s\n", EMsg);
      }
    } else {
      KLOG(5, fSOCK, klTRACE2, "loglevel ignored - requestor '%s' is not an administrator\n",
           (S->RID != nullptr) ? S->RID : "");
    }
  }

  S->IsLoaded = TRUE;
  return SUCCESS;
}

int KSURecvData(ksocket_t *S, long TimeLimit, unsigned char DoAuthenticate, KStatusCodeEnum *SC,
                char *EMsg)
{
  KLOG(3, fSOCK, klTRACE1, "%s(%s,%ld,%s,SC,EMsg)\n", __func__, (S != nullptr) ? S->RemoteHost : "NULL",
       TimeLimit, (DoAuthenticate == TRUE) ? "TRUE" : "FALSE");
  KStatusCodeEnum Local = kscNoError;
  if (SC == nullptr)
    SC = &Local;
  if (__KSURecvCheck(S, SC, EMsg) == FAILURE)
    return FAILURE;

  // The floors of the frames apply once, to the whole message.
  long Limit = TimeLimit;
  if (S->SocketProtocol == kspHTTPClient || S->SocketProtocol == kspHTTP ||
      S->SocketProtocol == kspS3Challenge || (S->SocketProtocol != kspHalfSocket && Limit != 0))
    Limit = __KSUFrameWait(TimeLimit);
  return __KSURecvDataBy(S, KSUDeadline(Limit), Limit, SC, EMsg);
}

int KSURecvDataBy(ksocket_t *S, long long Deadline, long Limit, KStatusCodeEnum *SC, char *EMsg)
{
  KLOG(3, fSOCK, klTRACE1, "%s(%s,%lld,SC,EMsg)\n", __func__, (S != nullptr) ? S->RemoteHost : "NULL",
       Deadline - KSUNowUS());
  KStatusCodeEnum Local = kscNoError;
  if (SC == nullptr)
    SC = &Local;
  if (__KSURecvCheck(S, SC, EMsg) == FAILURE)
    return FAILURE;
  return __KSURecvDataBy(S, Deadline, Limit, SC, EMsg);
}

int KSURecvAcceptedBy(ksocket_t *S, long long Deadline, long Limit, KStatusCodeEnum *SC,
                      char *EMsg, bool *NothingYet)
{
  *NothingYet = false;
  KStatusCodeEnum Local = kscNoError;
  if (SC == nullptr)
    SC = &Local;
  if (__KSURecvCheck(S, SC, EMsg) == FAILURE)
    return FAILURE;
  ksulook_t Look;
  Look.Have = recv(S->sd, Look.Data, sizeof(Look.Data), MSG_PEEK | MSG_DONTWAIT);
  if (Look.Have < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    *NothingYet = true;
    return FAILURE;
  }
  KLOG(3, fSOCK, klTRACE1, "%s(%s,%lld,SC,EMsg)\n", "KSURecvDataBy", S->RemoteHost,
       Deadline - KSUNowUS());
  return __KSURecvDataBy(S, Deadline, Limit, SC, EMsg, &Look);
}

int KSURecvLookedBy(ksocket_t *S, long long Deadline, long Limit, const ksulook_t *Look,
                    KStatusCodeEnum *SC, char *EMsg)
{
  KStatusCodeEnum Local = kscNoError;
  if (SC == nullptr)
    SC = &Local;
  if (__KSURecvCheck(S, SC, EMsg) == FAILURE)
    return FAILURE;
  if (Look == nullptr || Look->Have <= 0)
    return __KSURecvDataBy(S, Deadline, Limit, SC, EMsg);
  KLOG(3, fSOCK, klTRACE1, "%s(%s,%lld,SC,EMsg)\n", "KSURecvDataBy", S->RemoteHost,
       Deadline - KSUNowUS());
  return __KSURecvDataBy(S, Deadline, Limit, SC, EMsg, Look);
}
