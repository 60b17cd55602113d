// The SSS2 envelope: building it around a request or reply, and checking and unpacking a
// received one (time stamp, signature, replay, key choice from the peer table).
//
// Received envelopes are read with KXMLFromString and the Body's own bytes are checked; the
// replay memory is KSUReplayTable (128-bit digests and expiries). An SSS2 reply's envelope is
// written as text around the handler's data element (KUISCreateFrameText: status, Body,
// signature and start tag as text, the data element's text appended once with
// KXMLAppendChildText, include/KXMLWrite.h); no envelope tree is built. The Body is written
// once, where it stands in the envelope's text, and signed there; the socket's pre-rendered
// envelope element takes that buffer over, is sent as it stands and repeated by a retried
// send (KUISCreateFrameHeld). A request's envelope text
// is composed from the body text written once for its signature, not written from the tree a
// second time.
#include "KS3Envelope.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/random.h>
#include <unordered_map>
#include <vector>

#include "KCSum.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KPeerDir.h"
#include "KS3.h"
#include "KSUPrivate.h"
#include "KUCode.h"
#include "KUCred.h"
#include "KUMem.h"
#include "KUMunge.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "KXMLRead.h"
#include "KXMLWrite.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KS3_MAX_ACTOR 1024        // bytes of an actor name read from a request

// -- building

// The release string of this build as four decimal numbers ("0.1.0" becomes "0.1.0.0").
static std::string __KS3Release()
{
  std::string V = KUVO_VERSION;
  int Dots = 0;
  for (char C : V)
    Dots += (C == '.') ? 1 : 0;
  for (; Dots < 3; Dots++)
    V += ".0";
  return V;
}

// A transaction id for a signed request that has none: process-unique, and unlikely to
// repeat across restarts (the start is random).
static unsigned long __KS3FreshTID()
{
  static std::atomic<unsigned long> Next{0};
  unsigned long Cur = Next.load();
  if (Cur == 0) {
    unsigned long Seed = 0;
    if (getrandom(&Seed, sizeof(Seed), 0) != static_cast<ssize_t>(sizeof(Seed)))
      Seed = static_cast<unsigned long>(time(nullptr)) << 20;
    Seed = (Seed >> 1) | 1;
    Next.compare_exchange_strong(Cur, Seed);
  }
  unsigned long TID = Next.fetch_add(1);
  return (TID != 0) ? TID : Next.fetch_add(1);
}

// The base64 SHA-512 digest of Text (the payload a MUNGE credential carries).
static int __KS3Digest(std::string_view Text, char *Digest)
{
  char Unused[KCS_CHECKSUM_SIZE];
  return KSecGetChecksum2(Text.data(), static_cast<int>(Text.size()), "", 0, Unused, Digest,
                          kcsaHMACSHA2, "");
}

static int __KS3AddResponse(ksocket_t *S, kxml_t *Body, unsigned char DoCompress, char *EMsg)
{
  kxml_t *R = nullptr;
  if (KXMLCreateE(&R, KSON[ksonResponse]) == FAILURE || KXMLAddE(Body, R) == FAILURE) {
    KXMLDestroyE(&R);
    return KUEMsgFail(EMsg, "cannot locate body/response");
  }
  kxml_t *B = nullptr;
  kxml_t *First = nullptr;
  if (KXMLGetChild(S->SE, KSON[ksonBody], nullptr, &B) == FAILURE ||
      KXMLGetChild(B, nullptr, nullptr, &First) == FAILURE)
    return KUEMsgFail(EMsg, "cannot locate body/response");

  const char *Value = (S->StatusCode == 0) ? "Success" : "Failure";
  if (KS3SetStatus(First, nullptr, Value, static_cast<int>(S->StatusCode % 1000), S->SMsg) == FAILURE)
    return KUEMsgFail(EMsg, "cannot set status");

  kxml_t *D = S->SDE;
  if (D == nullptr) {
    if (KXMLCreateE(&D, KSON[ksonData]) == FAILURE)
      return KUEMsgFail(EMsg, "cannot create data element");
    if (S->SPtr != nullptr) {
      std::string Text = S->SPtr;
      if (DoCompress == TRUE) {
        std::string Packed;
        if (KSecCompressToString(reinterpret_cast<const unsigned char *>(Text.data()),
                                 static_cast<unsigned int>(Text.size()), Packed,
                                 KSecGetCompressionKey()) == SUCCESS &&
            Packed.size() < Text.size())
          Text = Packed;
      }
      KXMLSetVal(D, Text.c_str(), kdfString);
    }
  }
  if (KXMLAddE(First, D) == FAILURE) {
    if (D != S->SDE)
      KXMLDestroyE(&D);
    return KUEMsgFail(EMsg, "cannot add data element");
  }
  S->SDE = nullptr;
  return SUCCESS;
}

static int __KS3AddRequest(ksocket_t *S, kxml_t *Body, char *EMsg)
{
  kxml_t *R = S->SDE;
  if (R == nullptr) {
    char PMsg[KMAX_LINE];
    if (S->SBuffer == nullptr || KXMLFromString(&R, S->SBuffer, nullptr, PMsg) == FAILURE) {
      KLOGEVENT(KWM_CONVERT_XML_FROM_STRING, (S->SBuffer != nullptr && PMsg[0] != '\0') ? PMsg : "???");
      return FAILURE;
    }
  }

  std::string Actor;
  if (S->ClientName != nullptr && S->ClientName[0] != '\0')
    Actor = S->ClientName;
  else {
    char Name[KMAX_NAME];
    if (KUUIDToName(KOSGetEUID(), Name) != nullptr)
      Actor = Name;
  }
  if (!Actor.empty())
    KXMLSetAttr(R, "actor", Actor.c_str(), kdfString);
  if (S->Forward != nullptr && S->Forward[0] != '\0')
    KXMLSetAttr(R, "forward", S->Forward, kdfString);

  // Signed requests always carry a transaction id, so a receiver can tell a repeated request
  // from a replayed one.
  unsigned long TID = S->LocalTID;
  if (TID == 0 && S->CSAlgo != kcsaNONE)
    TID = __KS3FreshTID();
  if (TID != 0) {
    std::string T = std::to_string(TID);
    KXMLSetAttr(R, KSAN[ksanTID], T.c_str(), kdfString);
  }

  if (KXMLAddE(Body, R) == FAILURE) {
    if (R != S->SDE)
      KXMLDestroyE(&R);
    return KUEMsgFail(EMsg, "cannot add request element");
  }
  S->SDE = nullptr;
  return SUCCESS;
}

// Whether replies are written as text around the data element (KS3SetTextReplies).
static std::atomic<bool> __KS3TextReplies{true};

void KS3SetTextReplies(bool On)
{
  __KS3TextReplies.store(On);
}

// Fills the Signature element Sig over the canonical text of Body.
// The parts the text of a new envelope is composed of, so that KUISCreateFrameText need not
// write the tree a second time.
struct __ks3frameparts_t {
  bool Composable = false; // the text below makes the envelope's text byte for byte
  std::string Head;        // the envelope's start tag
  std::string Body;        // the Body element's text (the signed text)
  char Digest[KCS_CHECKSUM_SIZE] = "";
  char Value[KCS_CHECKSUM_SIZE] = "";
  bool Signed = false;
};

// Whether Text needs no escaping as an attribute value or element text.
static bool __KS3Plain(const char *Text)
{
  return strpbrk(Text, "<>&\"'\r\n\t") == nullptr;
}

// Computes the signature of Text (the Body's canonical text) into Value and Digest (each
// KCS_CHECKSUM_SIZE bytes). *MungeError tells whether the Signature element carries S->SMsg
// as "MungeError": a MUNGE reply that refuses the client's credential says why.
static int __KS3SignatureOf(ksocket_t *S, std::string_view Text, bool IsResponse, char *Value,
                            char *Digest, bool *MungeError, char *EMsg)
{
  Value[0] = Digest[0] = '\0';
  *MungeError = false;
  if (S->CSAlgo == kcsaMunge) {
    // The credential carries the digest of the body, binding it to this message.
    char BodyDigest[KCS_CHECKSUM_SIZE];
    if (__KS3Digest(Text, BodyDigest) == FAILURE || KSecMungeEncode(BodyDigest, Value) == FAILURE)
      return KUEMsgFail(EMsg, "cannot create message credential");
    *MungeError = IsResponse && S->SMsg != nullptr && S->SMsg[0] != '\0' &&
                  (S->StatusCode % 1000) / 100 == 4;
  } else if (KSecGetChecksum(Text.data(), static_cast<int>(Text.size()), Value, Digest, S->CSAlgo,
                             S->CSKey) == FAILURE) {
    return KUEMsgFail(EMsg, "cannot compute message signature");
  }
  return SUCCESS;
}

static int __KS3Sign(ksocket_t *S, kxml_t *Sig, const std::string &Text, bool IsResponse,
                     char *EMsg, __ks3frameparts_t *Parts = nullptr)
{
  char Value[KCS_CHECKSUM_SIZE];
  char Digest[KCS_CHECKSUM_SIZE];
  bool MungeError = false;
  if (__KS3SignatureOf(S, Text, IsResponse, Value, Digest, &MungeError, EMsg) == FAILURE)
    return FAILURE;
  if (MungeError)
    KXMLAddChild(Sig, "MungeError", S->SMsg, nullptr);

  if (KXMLAddChild(Sig, "DigestValue", Digest, nullptr) == FAILURE ||
      KXMLAddChild(Sig, "SignatureValue", Value, nullptr) == FAILURE)
    return KUEMsgFail(EMsg, "cannot add signature");
  if (Parts != nullptr) {
    KUStrCpy(Parts->Digest, Digest, sizeof(Parts->Digest));
    KUStrCpy(Parts->Value, Value, sizeof(Parts->Value));
    Parts->Signed = true;
    // A MUNGE signature may carry an error text; such envelopes are written from the tree.
    Parts->Composable = Parts->Composable && S->CSAlgo != kcsaMunge && __KS3Plain(Digest) &&
                        __KS3Plain(Value);
  }
  return SUCCESS;
}

static int __KS3CreateFrame(ksocket_t *S, unsigned char DoCompress, unsigned char IsResponse,
                            char *EMsg, __ks3frameparts_t *Parts)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (S == nullptr)
    return KUEMsgFail(EMsg, "no socket");
  if (S->WireProtocol != kwpS32 || S->SE != nullptr)
    return SUCCESS;

  kxml_t *E = nullptr;
  kxml_t *Sig = nullptr;
  kxml_t *Body = nullptr;
  if (KXMLCreateE(&E, KSON[ksonEnvelope]) == FAILURE)
    return KUEMsgFail(EMsg, "cannot create envelope");
  std::string Release = __KS3Release();
  KXMLSetAttr(E, "component", "ClusterScheduler", kdfString);
  KXMLSetAttr(E, "count", "1", kdfString);
  KXMLSetAttr(E, "name", "kuvo", kdfString);
  if (IsResponse != TRUE && S->IsNonBlocking == TRUE)
    KXMLSetAttr(E, "type", "nonblocking", kdfString);
  KXMLSetAttr(E, "version", Release.c_str(), kdfString);

  if (S->CSAlgo != kcsaNONE &&
      (KXMLCreateE(&Sig, "Signature") == FAILURE || KXMLAddE(E, Sig) == FAILURE)) {
    KXMLDestroyE(&Sig);
    KXMLDestroyE(&E);
    return KUEMsgFail(EMsg, "cannot create signature");
  }

  long Now = __KSUNow();
  if (KXMLCreateE(&Body, KSON[ksonBody]) == FAILURE ||
      KXMLSetAttr(Body, "timestamp", &Now, kdfLong) == FAILURE || KXMLAddE(E, Body) == FAILURE) {
    KXMLDestroyE(&Body);
    KXMLDestroyE(&E);
    return KUEMsgFail(EMsg, "cannot create body");
  }
  S->SE = E;

  int RC = (IsResponse == TRUE) ? __KS3AddResponse(S, Body, DoCompress, EMsg)
                                : __KS3AddRequest(S, Body, EMsg);
  if (RC == FAILURE)
    return FAILURE;

  std::string Local;
  std::string &Text = (Parts != nullptr) ? Parts->Body : Local;
  if (KXMLToKString(Body, Text, nullptr, TRUE, TRUE) == FAILURE) {
    KLOGEVENT(KWM_CONVERT_XML_TO_STRING);
    return KUEMsgFail(EMsg, "cannot convert XML to string");
  }

  if (Parts != nullptr) {
    // The start tag as the writer makes it: the attributes in the order they were set.
    Parts->Composable = __KS3Plain(Release.c_str());
    Parts->Head = "<";
    Parts->Head += KSON[ksonEnvelope];
    Parts->Head += " component=\"ClusterScheduler\" count=\"1\" name=\"kuvo\"";
    if (IsResponse != TRUE && S->IsNonBlocking == TRUE)
      Parts->Head += " type=\"nonblocking\"";
    Parts->Head += " version=\"" + Release + "\">";
  }
  if (Sig != nullptr)
    return __KS3Sign(S, Sig, Text, IsResponse == TRUE, EMsg, Parts);
  return SUCCESS;
}

int KUISCreateFrame(ksocket_t *S, unsigned char DoCompress, unsigned char IsResponse, char *EMsg)
{
  return __KS3CreateFrame(S, DoCompress, IsResponse, EMsg, nullptr);
}

// Appends "<Name>" Val escaped "</Name>": an element with a value (or none) as the canonical
// writer writes it among children.
static void __KS3AppendValE(std::string &Out, const char *Name, const char *Val)
{
  Out += '<';
  Out += Name;
  Out += '>';
  if (Val != nullptr)
    KXMLAppendValText(Out, Val);
  Out += "</";
  Out += Name;
  Out += '>';
}

// The text of the Data element of a reply without S->SDE: the text at S->SPtr (compressed
// when DoCompress and shorter) as its value, as __KS3AddResponse sets it.
static void __KS3AppendDataText(ksocket_t *S, unsigned char DoCompress, std::string &Out)
{
  if (S->SPtr == nullptr) {
    __KS3AppendValE(Out, KSON[ksonData], nullptr);
    return;
  }
  if (DoCompress == TRUE) {
    const size_t Len = strlen(S->SPtr);
    std::string Packed;
    if (KSecCompressToString(reinterpret_cast<const unsigned char *>(S->SPtr),
                             static_cast<unsigned int>(Len), Packed,
                             KSecGetCompressionKey()) == SUCCESS &&
        Packed.size() < Len) {
      __KS3AppendValE(Out, KSON[ksonData], Packed.c_str());
      return;
    }
  }
  __KS3AppendValE(Out, KSON[ksonData], S->SPtr);
}

// Room left before a reply's Body for the envelope's start tag and signature, so that the
// Body can be written where the envelope's text will stand and signed there: the start tag
// and signature then go into the room before it, and no part is copied again. A signature
// longer than this (a MUNGE refusal with its message) moves the Body along once.
#define KS3_REPLY_HEAD_ROOM 320

// Writes the Body of the reply of S (what the signature covers) at the end of Out.
static int __KS3AppendResponseBody(ksocket_t *S, unsigned char DoCompress, std::string &Out)
{
  Out += '<';
  Out += KSON[ksonBody];
  Out += " timestamp=\"";
  Out += std::to_string(__KSUNow());
  Out += "\"><";
  Out += KSON[ksonResponse];
  Out += "><";
  Out += KSON[ksonStatus];
  Out += "><Value>";
  Out += (S->StatusCode == 0) ? "Success" : "Failure";
  // Always three digits, also for codes outside 0..999 (as KS3SetStatus writes it).
  char Code[8];
  snprintf(Code, sizeof(Code), "%03d",
           ((static_cast<int>(S->StatusCode % 1000) % 1000) + 1000) % 1000);
  Out += "</Value><Code>";
  Out += Code;
  Out += "</Code>";
  if (S->SMsg != nullptr && S->SMsg[0] != '\0')
    __KS3AppendValE(Out, "Message", S->SMsg);
  Out += "</";
  Out += KSON[ksonStatus];
  Out += '>';
  if (S->SDE != nullptr) {
    if (KXMLAppendChildText(S->SDE, Out, TRUE) == FAILURE)
      return FAILURE;
  } else {
    __KS3AppendDataText(S, DoCompress, Out);
  }
  Out += "</";
  Out += KSON[ksonResponse];
  Out += "></";
  Out += KSON[ksonBody];
  Out += '>';
  return SUCCESS;
}

// Writes the envelope of the reply of S as text, without building its tree: the start tag,
// the signature and the Body with the status and the data element's text, byte for byte
// what writing the tree of __KS3CreateFrame in the canonical form gives. The text is
// written once, into a buffer that S->SE (a pre-rendered element) then takes over, so that
// a retried send writes the same envelope; S->SDE is freed. FAILURE, with nothing changed,
// when the data element cannot be written (the tree road then gives its own verdict) or the
// signature cannot be made.
static int __KS3ComposeResponse(ksocket_t *S, unsigned char DoCompress, char *EMsg)
{
  // A buffer a freed reply gave back on this thread, at the size of the replies it writes.
  std::string Buf;
  KXMLTextBufferTake(Buf);
  const size_t Room = KS3_REPLY_HEAD_ROOM;
  // The canonical form adds an end tag for each empty element: an eighth more is room enough
  // for a display's job elements.
  const size_t DataLen = (S->SDE != nullptr && S->SDE->Text != nullptr) ? S->SDE->TextLen : 0;
  Buf.reserve(Room + DataLen + DataLen / 8 + 512);
  Buf.assign(Room, ' ');
  if (__KS3AppendResponseBody(S, DoCompress, Buf) == FAILURE)
    return FAILURE;
  const std::string_view Body(Buf.data() + Room, Buf.size() - Room);

  char Value[KCS_CHECKSUM_SIZE];
  char Digest[KCS_CHECKSUM_SIZE];
  bool MungeError = false;
  if (S->CSAlgo != kcsaNONE &&
      __KS3SignatureOf(S, Body, true, Value, Digest, &MungeError, EMsg) == FAILURE)
    return FAILURE;

  std::string Head;
  Head += '<';
  Head += KSON[ksonEnvelope];
  Head += " component=\"ClusterScheduler\" count=\"1\" name=\"kuvo\" version=\"";
  KXMLAppendAttrValText(Head, __KS3Release().c_str());
  Head += "\">";
  if (S->CSAlgo != kcsaNONE) {
    Head += "<Signature>";
    if (MungeError)
      __KS3AppendValE(Head, "MungeError", S->SMsg);
    __KS3AppendValE(Head, "DigestValue", Digest);
    __KS3AppendValE(Head, "SignatureValue", Value);
    Head += "</Signature>";
  }
  size_t Off = 0;
  if (Head.size() <= Room) {
    Off = Room - Head.size();
    memcpy(Buf.data() + Off, Head.data(), Head.size());
  } else {
    Buf.replace(0, Room, Head);
  }
  Buf += "</";
  Buf += KSON[ksonEnvelope];
  Buf += '>';

  kxml_t *E = nullptr;
  if (KXMLCreateTextOwnE(&E, KSON[ksonEnvelope], Buf, Off) == FAILURE)
    return KUEMsgFail(EMsg, "cannot create envelope");
  S->SE = E;
  KXMLDestroyE(&S->SDE);
  return SUCCESS;
}

// KUISCreateFrameText's work; *Held tells whether the envelope's text stands in S->SE
// alone (Out left as it is).
static int __KS3CreateFrameText(ksocket_t *S, unsigned char DoCompress, unsigned char IsResponse,
                                std::string &Out, bool *Held, char *EMsg)
{
  *Held = false;
  const bool Fresh = (S != nullptr && S->WireProtocol == kwpS32 && S->SE == nullptr);
  // A reply is written as text around its data element's text; when that fails (a name
  // that is not an XML name, no memory) the tree road below gives the verdict.
  if (Fresh && IsResponse == TRUE && __KS3TextReplies.load(std::memory_order_relaxed)) {
    if (EMsg != nullptr)
      EMsg[0] = '\0';
    if (__KS3ComposeResponse(S, DoCompress, EMsg) == SUCCESS) {
      *Held = true;
      return SUCCESS;
    }
  }
  __ks3frameparts_t Parts;
  if (__KS3CreateFrame(S, DoCompress, IsResponse, EMsg, Fresh ? &Parts : nullptr) == FAILURE)
    return FAILURE;
  if (!Fresh || !Parts.Composable)
    return SUCCESS; // written from the tree by the caller
  // The envelope is never compressed (only a root named Data is): its text is the start
  // tag, the signature, the Body's text already written for the signature, and the end tag.
  Out += Parts.Head;
  if (Parts.Signed) {
    Out += "<Signature><DigestValue>";
    Out += Parts.Digest;
    Out += "</DigestValue><SignatureValue>";
    Out += Parts.Value;
    Out += "</SignatureValue></Signature>";
  }
  Out += Parts.Body;
  Out += "</";
  Out += KSON[ksonEnvelope];
  Out += ">";
  return SUCCESS;
}

int KUISCreateFrameText(ksocket_t *S, unsigned char DoCompress, unsigned char IsResponse,
                        std::string &Out, char *EMsg)
{
  bool Held = false;
  if (__KS3CreateFrameText(S, DoCompress, IsResponse, Out, &Held, EMsg) == FAILURE)
    return FAILURE;
  if (Held)
    Out.append(S->SE->Text, S->SE->TextLen);
  return SUCCESS;
}

int KUISCreateFrameHeld(ksocket_t *S, unsigned char DoCompress, unsigned char IsResponse,
                        std::string &Out, char *EMsg)
{
  bool Held = false;
  return __KS3CreateFrameText(S, DoCompress, IsResponse, Out, &Held, EMsg);
}

// -- replay

void KS3ReplayReset()
{
  __KSUReplayReset();
}

// -- checking

// Whether canonical messages are read by the direct reader (KS3SetDirectRead).
static std::atomic<bool> __KS3DirectRead{true};

void KS3SetDirectRead(bool On)
{
  __KS3DirectRead.store(On);
}

// TRUE when Text holds a comment, a processing instruction or a document type declaration
// (an XML declaration at the very start is allowed; CDATA sections are skipped).
static bool __KS3HasForbiddenMarkup(const char *Text)
{
  const char *P = Text;
  while (isspace(static_cast<unsigned char>(*P)))
    P++;
  if (strncmp(P, "<?xml", 5) == 0 && isspace(static_cast<unsigned char>(P[5]))) {
    const char *End = strstr(P, "?>");
    if (End == nullptr)
      return true;
    P = End + 2;
  }
  while ((P = strchr(P, '<')) != nullptr) {
    if (P[1] == '?')
      return true;
    if (P[1] == '!') {
      if (strncmp(P, "<![CDATA[", 9) != 0)
        return true;
      const char *End = strstr(P + 9, "]]>");
      if (End == nullptr)
        return true;
      P = End + 3;
      continue;
    }
    P++;
  }
  return false;
}

// Drops what a refusal leaves behind: the envelope and, when DropPayload, the payload.
static void __KS3Discard(ksocket_t *S, bool DropPayload)
{
  KXMLDestroyE(&S->RE);
  if (DropPayload) {
    KUFree(&S->RBuffer);
    S->RBufSize = 0;
  }
}

// The peer a "PEER:<name>" actor names: the name, when the actor is exactly that form (any
// case for the prefix, a name without ":" or blanks that fits a peer entry); "" otherwise.
static std::string __KS3ActorPeer(const std::string &Actor)
{
  if (Actor.size() <= 5 || strncasecmp(Actor.c_str(), "PEER:", 5) != 0)
    return std::string();
  std::string Name = Actor.substr(5);
  if (Name.size() >= KMAX_NAME)
    return std::string();
  for (char C : Name) {
    if (C == ':' || isspace(static_cast<unsigned char>(C)) || iscntrl(static_cast<unsigned char>(C)))
      return std::string();
  }
  return Name;
}

// The key a message of S is checked with, when the socket has none. A peer's key is used
// only for an actor of the form "PEER:<name>": the key of the peer of that name, else the
// key of a peer at the socket's host; the peer whose key is used comes back in *Found.
// Any other actor is a user, checked with the clients' key. A "PEER:" actor without a peer
// key is left without a key, so its signature cannot hold.
static void __KS3ChooseKey(ksocket_t *S, const std::string &Actor, kpsi_t **Found)
{
  *Found = nullptr;
  if (S->CSKey[0] != '\0')
    return;

  if (strncasecmp(Actor.c_str(), "PEER:", 5) != 0) {
    S->CSKey.Set(KSched.DefaultCSKey);
    return;
  }

  std::string Name = __KS3ActorPeer(Actor);
  if (Name.empty())
    return;
  kpsi_t *P = nullptr;
  KChecksumAlgoEnum Algo = kcsaNONE;
  // The peer's key is read into this thread's scratch (allocated once per thread), then kept
  // in the record; the scratch is wiped after.
  thread_local std::unique_ptr<char[]> Key(new char[KMAX_CSKEY + 1]);
  Key[0] = '\0';
  const bool Got =
      KPeerDirFindKey(Name.c_str(), FALSE, &P, Key.get(), KMAX_CSKEY + 1, &Algo) == SUCCESS ||
      (S->RemoteHost[0] != '\0' &&
       KPeerDirFindKey(S->RemoteHost, TRUE, &P, Key.get(), KMAX_CSKEY + 1, &Algo) == SUCCESS);
  const int Kept = Got ? S->CSKey.Set(Key.get()) : FAILURE;
  explicit_bzero(Key.get(), strnlen(Key.get(), KMAX_CSKEY + 1));
  if (Kept == FAILURE)
    return;
  if (Algo != kcsaNONE)
    S->CSAlgo = Algo;
  *Found = P;
}

// The requestor a verified request authenticates, or "" for none. A peer's key makes the
// connection that peer ("PEER:<its name>"), whatever the actor says; the clients' key makes
// it the user the actor names, but only under an algorithm that can authenticate users and
// never for a "PEER:" actor.
static std::string __KS3Identity(const ksocket_t *S, const std::string &Actor)
{
  const kpsi_t *P = static_cast<const kpsi_t *>(S->P);
  if (P != nullptr)
    return std::string("PEER:") + P->Name;
  if (Actor.empty() || strncasecmp(Actor.c_str(), "PEER:", 5) == 0)
    return std::string();
  if (KCSAlgoIsClientAuth(S->CSAlgo) != TRUE) {
    KLOG(1, fSOCK, klALERT, "requestor '%.63s' not authenticated - algorithm %s cannot authenticate users\n",
         Actor.c_str(), KCSAlgoType[S->CSAlgo]);
    return std::string();
  }
  return Actor;
}

// The user name in a MUNGE decoder's report ("UID: name (uid)").
static std::string __KS3MungeUser(const char *Report)
{
  std::string User;
  const char *U = strstr(Report, "UID:");
  if (U == nullptr)
    return User;
  U += 4;
  while (*U == ' ' || *U == '\t')
    U++;
  while (*U != '\0' && !isspace(static_cast<unsigned char>(*U)))
    User += *U++;
  return User;
}

// The payload a MUNGE decoder printed after its report (behind the empty line).
static std::string __KS3MungePayload(const char *Report)
{
  const char *P = strstr(Report, "\n\n");
  std::string Payload = (P != nullptr) ? P + 2 : "";
  while (!Payload.empty() && (Payload.back() == '\n' || Payload.back() == '\r'))
    Payload.pop_back();
  return Payload;
}

// Checks a MUNGE signature (the credential Cred) over the canonical body text.
static int __KS3CheckMunge(ksocket_t *S, kxml_t *Sig, const char *SigVal, const std::string &Text,
                           const std::string &Actor, bool IsRequest, KStatusCodeEnum *SC, char *EMsg)
{
  char Cred[KCS_CHECKSUM_SIZE];
  KUStrCpy(Cred, SigVal, sizeof(Cred));
  if (KUCheckMungeOutput(Cred, EMsg) == FAILURE) {
    __KS3Discard(S, true);
    return FAILURE;
  }

  char Report[KCS_CHECKSUM_SIZE];
  if (KSecGetChecksum(Cred, static_cast<int>(strlen(Cred)), Report, nullptr, kcsaUnMunge, S->CSKey) ==
      FAILURE)
    Report[0] = '\0';

  kxml_t *ME = nullptr;
  if (KSched.IsServer != TRUE && KXMLGetChild(Sig, "MungeError", nullptr, &ME) == SUCCESS) {
    KLOG(1, fSOCK, klALERT, "server reported invalid unmunge credentials\n");
    KUEMsgFail(EMsg, "%s", (ME->Val != nullptr) ? ME->Val : "");
    S->StatusCode = ksfESecServerAuth;
    __KS3Discard(S, true);
    return FAILURE;
  }

  if (strstr(Report, "Success") == nullptr) {
    KLOG(1, fSOCK, klALERT, "invalid unmunge credentials status not success\n");
    char Copy[KCS_CHECKSUM_SIZE];
    KUStrCpy(Copy, Report, sizeof(Copy));
    bool Skew = (KUCheckUnMungeSkew(Copy) == TRUE);
    __KS3Discard(S, true);
    *SC = kscNoAuth;
    return KUEMsgFail(EMsg, "invalid unmunge credentials status not success%s",
                     Skew ? " (possible node clock skew)" : "");
  }

  char Digest[KCS_CHECKSUM_SIZE];
  if (__KS3Digest(Text, Digest) == FAILURE ||
      !__KSUSameSecret(__KS3MungePayload(Report).c_str(), Digest)) {
    KLOG(1, fSOCK, klALERT, "munge credential does not carry the digest of the message body\n");
    __KS3Discard(S, true);
    *SC = kscNoAuth;
    return KUEMsgFail(EMsg, "munge credential does not match message");
  }
  if (IsRequest && __KS3MungeUser(Report) != Actor) {
    KLOG(1, fSOCK, klALERT, "munge credential user does not match actor '%.63s'\n", Actor.c_str());
    __KS3Discard(S, true);
    *SC = kscNoAuth;
    return KUEMsgFail(EMsg, "munge credential does not match actor '%.63s'", Actor.c_str());
  }

  if (KSched.IsServer == TRUE && KSched.EnableUnMungeCredCheck == TRUE) {
    char Copy[KCS_CHECKSUM_SIZE];
    KUStrCpy(Copy, Report, sizeof(Copy));
    if (KUCheckUnMungeCreds(Copy) == FAILURE) {
      KLOG(5, fSOCK, klTRACE2,
           "unmunge creds did not match kuvo creds - check to see if user is in kuvo.cfg\n");
      __KS3Discard(S, true);
      *SC = kscNoAuth;
      return KUEMsgFail(EMsg, "invalid unmunge credentials - did not match kuvo creds");
    }
  }
  return SUCCESS;
}

// Refuses a keyed signature that did not match.
static int __KS3BadSignature(ksocket_t *S, kxml_t *Resp, const std::string &Actor, const kpsi_t *Found,
                             KStatusCodeEnum *SC, char *EMsg)
{
  if (Resp != nullptr) {
    int Code = 0;
    char Msg[KMAX_LINE];
    if (KS3CheckStatus(Resp, &Code, Msg) == FAILURE) {
      S->StatusCode = Code;
      if (Msg[0] != '\0')
        KUStrDup(&S->SMsg, Msg);
      KUEMsgFail(EMsg, "remote server rejected request, message '%s'", Msg);
    }
  }

  KLOG(1, fSOCK, klALERT, "client signature does not match - invalid key for client '%.63s'\n",
       Actor.c_str());
  __KS3Discard(S, true);

  if (EMsg == nullptr || EMsg[0] == '\0') {
    if (Found != nullptr)
      KUEMsgFail(EMsg, "peer %s located but key is invalid", Found->Name);
    else if (strncasecmp(Actor.c_str(), "peer:", 5) == 0)
      KUEMsgFail(EMsg, "unknown client '%.63s'", Actor.c_str() + 5);
    else
      KUEMsgFail(EMsg, "invalid key for client '%.63s'", Actor.c_str());
  }
  *SC = kscNoAuth;
  return FAILURE;
}

// Checks the signature of the message in S (S->CSAlgo is not none) and, for a request, that
// it is not a replay (TS: its checked time stamp, -1 when it has none). *Verified tells
// whether a signature was checked (an unsigned response may pass without one).
static int __KS3CheckSignature(ksocket_t *S, kxml_t *Body, std::string_view BodyText, long TS,
                               kxml_t *Req, kxml_t *Resp, const std::string &Actor, bool *Verified,
                               KStatusCodeEnum *SC, char *EMsg)
{
  *Verified = false;
  kxml_t *Sig = nullptr;
  KXMLGetChild(S->RE, "Signature", nullptr, &Sig);

  if (Sig == nullptr) {
    bool HaveKey = (S->CSKey[0] != '\0' || KSched.DefaultCSKey[0] != '\0');
    if (Req == nullptr && Resp != nullptr && !HaveKey)
      return SUCCESS;
    if (Req == nullptr && Resp != nullptr) {
      KLOG(1, fSOCK, klALERT, "no signature specified for server response\n");
      __KS3Discard(S, true);
      *SC = kscNoAuth;
      return KUEMsgFail(EMsg, "unsigned response refused");
    }
    KLOG(1, fSOCK, klALERT, "no signature specified for client '%.63s'\n", Actor.c_str());
    __KS3Discard(S, true);
    return FAILURE;
  }

  kxml_t *SV = nullptr;
  if (KXMLGetChild(Sig, "SignatureValue", nullptr, &SV) == FAILURE || SV->Val == nullptr) {
    KLOG(1, fSOCK, klALERT, "no signature value specified\n");
    __KS3Discard(S, false);
    *SC = kscNoAuth;
    return KUEMsgFail(EMsg, "no signature value specified");
  }
  std::string SigVal = SV->Val;

  // The signed text is the Body as parsed, rendered canonically: what is checked is exactly
  // what will be used. A Body read by the direct reader is that text already (BodyText).
  std::string Rendered;
  std::string_view Text = BodyText; // within S->RBuffer
  if (Text.empty() && KXMLToKString(Body, Rendered, nullptr, TRUE, TRUE) == SUCCESS)
    Text = Rendered;
  if (Text.empty()) {
    KLOG(1, fSOCK, klALERT, "invalid socket request received (cannot render body)\n");
    __KS3Discard(S, true);
    *SC = kscBadRequest;
    return KUEMsgFail(EMsg, "cannot locate message body");
  }

  kpsi_t *Found = nullptr;
  __KS3ChooseKey(S, Actor, &Found);

  if (S->CSAlgo == kcsaMunge) {
    if (__KS3CheckMunge(S, Sig, SigVal.c_str(), std::string(Text), Actor, Req != nullptr, SC,
                        EMsg) == FAILURE)
      return FAILURE;
  } else {
    char Expected[KCS_CHECKSUM_SIZE];
    // The checksum reads exactly the span's bytes: the message itself stays untouched.
    if (Text.size() > INT_MAX ||
        KSecGetChecksum(Text.data(), static_cast<int>(Text.size()), Expected, nullptr, S->CSAlgo,
                        S->CSKey) == FAILURE)
      Expected[0] = '\0';
    if (S->CSKey[0] == '\0' || Expected[0] == '\0' || !__KSUSameSecret(SigVal.c_str(), Expected))
      return __KS3BadSignature(S, Resp, Actor, Found, SC, EMsg);
  }

  // A request seen before within the window is a replay.
  if (Req != nullptr) {
    char TID[KMAX_NAME];
    std::string Key = (KXMLGetAttr(Req, KSAN[ksanTID], nullptr, TID, sizeof(TID)) == SUCCESS &&
                       TID[0] != '\0')
                        ? "tid\n" + Actor + "\n" + TID
                        : "sig\n" + SigVal;
    long Now = __KSUNow();
    int Seen = __KSUReplayCheck(Key, (TS >= 0) ? TS : Now, Now);
    if (Seen == KSU_REPLAY_SEEN) {
      KLOG(1, fSOCK, klALERT, "replayed request from client '%.63s' refused\n", Actor.c_str());
      __KS3Discard(S, true);
      *SC = kscNoAuth;
      return KUEMsgFail(EMsg, "request from '%.63s' was seen before - replay refused", Actor.c_str());
    }
    if (Seen == KSU_REPLAY_FULL) {
      KLOG(1, fSOCK, klALERT, "request from client '%.63s' refused - replay window full\n",
           Actor.c_str());
      __KS3Discard(S, true);
      *SC = kscTimeout;
      return KUEMsgFail(EMsg, "%s", KSU_REPLAY_BUSY_TEXT);
    }
  }

  if (Found != nullptr)
    S->P = Found;
  *Verified = true;
  return SUCCESS;
}

static int __KS3UnpackRequest(ksocket_t *S, kxml_t *Req, const std::string &Actor, bool Verified)
{
  KXMLExtractE(S->RE, Req, &S->RDE);
  S->RPtr = nullptr;
  // Only a verified request names its requestor; the actor of any other is only a claim.
  std::string Identity = Verified ? __KS3Identity(S, Actor) : std::string();
  if (!Identity.empty())
    KUStrDup(&S->RID, Identity.c_str());

  char Level[KMAX_NAME];
  if (KXMLGetAttr(S->RDE, "loglevel", nullptr, Level, sizeof(Level)) == SUCCESS && Level[0] != '\0') {
    if (!Identity.empty() && __KSUIsAdministrator(Identity.c_str())) {
      // A level that is not a whole number from 0 to the int range is refused, not wrapped.
      int64_t V = 0;
      char EMsg[KMAX_LINE];
      if (KUParseInt64(Level, 10, 0, INT_MAX, &V, nullptr, EMsg) == kunOK)
        S->LogThreshold = static_cast<int>(V);
      else
        KLOG(3, fSOCK, klWARNING, "loglevel ignored - %s\n", EMsg);
    } else
      KLOG(5, fSOCK, klTRACE2, "loglevel ignored - requestor '%.63s' is not an administrator\n",
           Actor.c_str());
  }
  S->IsLoaded = TRUE;
  return SUCCESS;
}

static int __KS3UnpackResponse(ksocket_t *S, kxml_t *Resp, KStatusCodeEnum *SC, char *EMsg)
{
  kxml_t *D = nullptr;
  bool HasData = (KXMLGetChild(Resp, KSON[ksonData], nullptr, &D) == SUCCESS);
  if (HasData) {
    KXMLExtractE(S->RE, D, &S->RDE);
    S->RPtr = S->RDE->Val;
  } else {
    S->RPtr = nullptr;
  }

  int Code = 0;
  char Msg[KMAX_LINE];
  bool Failed = (KS3CheckStatus(Resp, &Code, Msg) == FAILURE);
  S->StatusCode = Code;
  if (Failed && Msg[0] != '\0')
    KUStrDup(&S->SMsg, Msg);

  if (static_cast<unsigned int>(Code) < 200 || HasData) {
    KLOG(7, fSOCK, klTRACE3, "successfully received socket response\n");
    S->IsLoaded = TRUE;
    return SUCCESS;
  }

  KLOG(1, fSOCK, klALERT, "request failed with status code %ld (%s)\n", S->StatusCode,
       (S->SMsg != nullptr) ? S->SMsg : "");
  // The SSS code itself stays in StatusCode.
  *SC = kscRemoteFailure;
  KLOG(7, fSOCK, klTRACE3, "failed request message '%.3s'\n", S->RBuffer);
  __KS3Discard(S, true);
  if (S->SMsg != nullptr && S->SMsg[0] != '\0')
    return KUEMsgFail(EMsg, "server rejected request with status code %ld - %s", S->StatusCode, S->SMsg);
  return KUEMsgFail(EMsg, "server rejected request with status code %ld", S->StatusCode);
}

int KS3CheckEnvelope(ksocket_t *S, KStatusCodeEnum *SC, char *EMsg)
{
  KStatusCodeEnum Local = kscNoError;
  if (SC == nullptr)
    SC = &Local;
  if (S == nullptr || S->RBuffer == nullptr)
    return KUEMsgFail(EMsg, "no message");

  KXMLDestroyE(&S->RE);
  KXMLDestroyE(&S->RDE);
  S->RPtr = nullptr;

  // A message in the canonical form (what this system's senders write) is read directly; any
  // other text goes to the XML library, which gives its own verdict. The direct reader takes
  // no comment, instruction or declaration, so the markup check is left to the other way.
  const size_t Len = strlen(S->RBuffer);
  thread_local std::vector<kxmlspan_t> Spans;
  const bool Direct = __KS3DirectRead.load(std::memory_order_relaxed) &&
                      KXMLReadCanonical(S->RBuffer, Len, &S->RE, &Spans) == SUCCESS;
  if (!Direct) {
    if (__KS3HasForbiddenMarkup(S->RBuffer)) {
      KLOG(1, fSOCK, klALERT,
           "invalid socket request received (comments, processing instructions or document types)\n");
      __KS3Discard(S, true);
      *SC = kscBadRequest;
      return KUEMsgFail(EMsg, "cannot parse XML data");
    }

    char PMsg[KMAX_LINE];
    if (KXMLFromString(&S->RE, S->RBuffer, nullptr, PMsg) == FAILURE) {
      KLOG(1, fSOCK, klALERT, "invalid socket request received (cannot process XML - %s)\n", PMsg);
      __KS3Discard(S, true);
      return KUEMsgFail(EMsg, "cannot parse XML data");
    }
  }

  kxml_t *Body = nullptr;
  int BodyTok = -1;
  if (KXMLGetChild(S->RE, KSON[ksonBody], &BodyTok, &Body) == FAILURE) {
    KLOG(1, fSOCK, klALERT, "invalid socket request received (cannot locate body)\n");
    __KS3Discard(S, true);
    return KUEMsgFail(EMsg, "cannot locate message body");
  }
  // The Body's canonical text is its span of the message when the reader took the message
  // and the Body has content (as the outer element, one without content would be written as
  // an empty-element tag).
  std::string_view BodyText;
  if (Direct && BodyTok >= 0 && static_cast<size_t>(BodyTok) < Spans.size() &&
      (Body->Val != nullptr || Body->CCount > 0))
    BodyText = std::string_view(S->RBuffer + Spans[BodyTok].Start, Spans[BodyTok].Len);

  kxml_t *Req = nullptr;
  kxml_t *Resp = nullptr;
  KXMLGetChild(Body, KSON[ksonRequest], nullptr, &Req);
  if (Req == nullptr)
    KXMLGetChild(Body, KSON[ksonResponse], nullptr, &Resp);

  std::string Actor;
  if (Req != nullptr) {
    char A[KS3_MAX_ACTOR];
    if (KXMLGetAttr(Req, "actor", nullptr, A, sizeof(A)) == SUCCESS)
      Actor = A;
  }

  char TSText[KMAX_NAME];
  long TS = -1; // none
  if (KXMLGetAttr(Body, "timestamp", nullptr, TSText, sizeof(TSText)) == SUCCESS && TSText[0] != '\0') {
    // Checked before any arithmetic: an absurd stamp would overflow the age and the expiry
    // of its replay entry.
    if (!__KSUParseTimeStamp(TSText, &TS)) {
      KLOG(1, fSOCK, klALERT, "invalid timestamp '%.20s' in client request\n", TSText);
      __KS3Discard(S, true);
      return KUEMsgFail(EMsg, "remote timestamp '%.20s' is not a valid time", TSText);
    }
    long Age = __KSUAge(__KSUNow(), TS);
    if (KSched.ClockSkew >= 0 && (Age > KSched.ClockSkew || Age < -KSched.ClockSkew)) {
      KLOG(1, fSOCK, klALERT, "invalid timestamp (client request %ld seconds old)\n", Age);
      if (S->StatusCode != 0)
        KLOG(1, fSOCK, klALERT, "request failed with status code %ld (%s)\n", S->StatusCode,
             (S->SMsg != nullptr) ? S->SMsg : "");
      __KS3Discard(S, true);
      return KUEMsgFail(EMsg,
                       "remote timestamp off by %ld seconds (make sure clocks on hosts are in sync)",
                       Age);
    }
  } else {
    KLOG(5, fSOCK, klTRACE2, "timestamp not specified for client request\n");
    if (S->TimeStampIsOptional != TRUE) {
      __KS3Discard(S, true);
      return KUEMsgFail(EMsg, "no timestamp");
    }
  }

  char Type[KMAX_NAME];
  if (KXMLGetAttr(S->RE, "type", nullptr, Type, sizeof(Type)) == SUCCESS &&
      strcasecmp(Type, "nonblocking") == 0)
    S->IsNonBlocking = TRUE;

  bool Verified = false;
  if (S->CSAlgo != kcsaNONE &&
      __KS3CheckSignature(S, Body, BodyText, TS, Req, Resp, Actor, &Verified, SC, EMsg) == FAILURE)
    return FAILURE;

  if (Req != nullptr)
    return __KS3UnpackRequest(S, Req, Actor, Verified);
  if (Resp != nullptr)
    return __KS3UnpackResponse(S, Resp, SC, EMsg);

  KLOG(1, fSOCK, klALERT, "invalid socket message received\n");
  __KS3Discard(S, true);
  return KUEMsgFail(EMsg, "invalid message type received");
}
