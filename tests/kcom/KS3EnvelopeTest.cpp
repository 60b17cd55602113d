#include "KS3Envelope.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include "KCSum.h"
#include "KPeerDir.h"
#include "KSU.h"
#include "KSUTestUtil.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-global.h"

using namespace ksutest;

namespace {

// The peers the envelope's key choice sees: a small table registered in place of the
// server's (the socket layer reaches peers only through the registered functions).
std::vector<kpsi_t *> Peers;

int FindKey(const char *Name, kbool_t ByHost, kpsi_t **P, char *Key, int KeySize,
            KChecksumAlgoEnum *Algo)
{
  *P = nullptr;
  Key[0] = '\0';
  for (kpsi_t *E : Peers) {
    if (strcasecmp(ByHost == TRUE ? E->HostName : E->Name, Name) != 0 || E->CSKey.empty())
      continue;
    snprintf(Key, static_cast<size_t>(KeySize), "%s", E->CSKey.c_str());
    *Algo = E->CSAlgo;
    *P = E;
    return SUCCESS;
  }
  return FAILURE;
}

// A peer of the registered table (owned by it until ResetPeers).
kpsi_t *AddPeer(const char *Name)
{
  kpsi_t *P = new kpsi_t{};
  snprintf(P->Name, sizeof(P->Name), "%s", Name);
  Peers.push_back(P);
  return P;
}

void ResetPeers()
{
  for (kpsi_t *P : Peers)
    delete P;
  Peers.clear();
  static const kpeerdir_t Dir = {FindKey, nullptr, nullptr, nullptr};
  KPeerDirSet(&Dir);
}

const long EnvelopeNow = 1700000000;
const char *Key = "envelope-key";
const char *QueryText = "<Request action=\"Query\"><Object>job</Object></Request>";

class KS3EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSUReset();
    ResetPeers();
    KS3ReplayReset();
    KSched.Time = EnvelopeNow;
    KSched.ClockSkew = 3600;
  }
  void TearDown() override
  {
    ResetPeers();
    KS3ReplayReset();
  }
};

struct Sender {
  KChecksumAlgoEnum Algo = kcsaHMAC64;
  std::string Key = ::Key;
  std::string Actor = "alice";
  bool IsResponse = false;
  long StatusCode = 0;
  const char *SPtr = "answer";
  const char *Request = QueryText;
  unsigned long LocalTID = 0;
};

// The wire bytes of one SSS2 message sent as Snd describes.
std::string Send(const Sender &Snd)
{
  return Capture([&Snd](ksocket_t *C) {
    C->SocketProtocol = kspSingleUseTCP;
    C->WireProtocol = kwpS32;
    C->CSAlgo = Snd.Algo;
    C->CSKey.Set(Snd.Key.c_str());
    KUStrDup(&C->ClientName, Snd.Actor.c_str());
    C->LocalTID = Snd.LocalTID;
    if (Snd.IsResponse) {
      C->StatusCode = Snd.StatusCode;
      C->SPtr = const_cast<char *>(Snd.SPtr);
    } else {
      C->SBuffer = const_cast<char *>(Snd.Request);
    }
    char EMsg[KMAX_LINE];
    EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, 0, Snd.IsResponse ? TRUE : FALSE, nullptr, EMsg)) << EMsg;
    C->SBuffer = nullptr;
    C->SPtr = nullptr;
  });
}

// A receiving socket that checks with key K (empty: chosen from the peers or the default).
std::function<void(ksocket_t *)> Receiver(const std::string &K, KChecksumAlgoEnum Algo = kcsaHMAC64)
{
  return [K, Algo](ksocket_t *S) {
    S->WireProtocol = kwpS32;
    S->CSAlgo = Algo;
    S->CSKey.Set(K.c_str());
  };
}

std::string EnvelopeHMAC(const std::string &K, const std::string &Text)
{
  unsigned char Mac[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  HMAC(EVP_sha1(), K.data(), static_cast<int>(K.size()),
       reinterpret_cast<const unsigned char *>(Text.data()), Text.size(), Mac, &Len);
  std::string Hex;
  char B[3];
  for (unsigned int i = 0; i < Len; i++) {
    snprintf(B, sizeof(B), "%02x", Mac[i]);
    Hex += B;
  }
  return Hex;
}

std::string Attr(const kxml_t *E, const char *Name)
{
  char V[KMAX_LINE];
  if (KXMLGetAttr(E, Name, nullptr, V, sizeof(V)) == FAILURE)
    return "<absent>";
  return V;
}

kxml_t *Child(const kxml_t *E, const char *Name)
{
  kxml_t *C = nullptr;
  KXMLGetChild(E, Name, nullptr, &C);
  return C;
}

} // namespace

// -- building

TEST_F(KS3EnvelopeTest, RequestEnvelopeIsSignedOverItsBody)
{
  ksocket_t S;
  S.WireProtocol = kwpS32;
  S.CSAlgo = kcsaHMAC;
  S.CSKey.Set(Key);
  KUStrDup(&S.ClientName, "alice");
  kxml_t *R = nullptr;
  KXMLCreateE(&R, "Request");
  KXMLSetAttr(R, "action", "Query", kdfString);
  S.SDE = R;

  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KUISCreateFrame(&S, FALSE, FALSE, EMsg)) << EMsg;
  EXPECT_EQ(nullptr, S.SDE);
  ASSERT_NE(nullptr, S.SE);
  EXPECT_STREQ("Envelope", S.SE->Name);
  EXPECT_EQ("ClusterScheduler", Attr(S.SE, "component"));
  EXPECT_EQ("1", Attr(S.SE, "count"));
  EXPECT_EQ("kuvo", Attr(S.SE, "name"));
  EXPECT_EQ("<absent>", Attr(S.SE, "type"));
  std::string Version = Attr(S.SE, "version");
  EXPECT_EQ(3, std::count(Version.begin(), Version.end(), '.')) << Version;

  ASSERT_EQ(2, S.SE->CCount);
  EXPECT_STREQ("Signature", S.SE->C[0]->Name);
  kxml_t *B = S.SE->C[1];
  EXPECT_STREQ("Body", B->Name);
  EXPECT_EQ("1700000000", Attr(B, "timestamp"));
  kxml_t *Req = Child(B, "Request");
  ASSERT_NE(nullptr, Req);
  EXPECT_EQ("alice", Attr(Req, "actor"));
  EXPECT_NE("<absent>", Attr(Req, "tid"));

  // The signature is the keyed HMAC of the body's canonical text.
  std::string Text;
  ASSERT_EQ(SUCCESS, KXMLToKString(B, Text, nullptr, TRUE, TRUE));
  kxml_t *SV = Child(S.SE->C[0], "SignatureValue");
  ASSERT_NE(nullptr, SV);
  ASSERT_NE(nullptr, SV->Val);
  EXPECT_EQ(EnvelopeHMAC(Key, Text), SV->Val);

  // A second call keeps the envelope as it is.
  kxml_t *First = S.SE;
  EXPECT_EQ(SUCCESS, KUISCreateFrame(&S, FALSE, FALSE, EMsg));
  EXPECT_EQ(First, S.SE);
  KSUFree(&S);
}

TEST_F(KS3EnvelopeTest, RequestAttributesFollowTheSocket)
{
  struct Row {
    const char *Name;
    KChecksumAlgoEnum Algo;
    unsigned long TID;
    bool NonBlocking;
    std::string WantTID, WantType;
    bool WantSignature;
  };
  const Row Rows[] = {
    {"unsigned without id", kcsaNONE, 0, false, "<absent>", "<absent>", false},
    {"unsigned with id", kcsaNONE, 42, false, "42", "<absent>", false},
    {"signed with id", kcsaHMAC64, 42, true, "42", "nonblocking", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksocket_t S;
    S.WireProtocol = kwpS32;
    S.CSAlgo = R.Algo;
    S.LocalTID = R.TID;
    S.IsNonBlocking = R.NonBlocking ? TRUE : FALSE;
    KUStrDup(&S.Forward, "peer2");
    S.SBuffer = const_cast<char *>(QueryText);
    ASSERT_EQ(SUCCESS, KUISCreateFrame(&S, FALSE, FALSE, nullptr));
    S.SBuffer = nullptr;
    kxml_t *Req = Child(Child(S.SE, "Body"), "Request");
    ASSERT_NE(nullptr, Req);
    EXPECT_EQ(R.WantTID, Attr(Req, "tid"));
    EXPECT_EQ("peer2", Attr(Req, "forward"));
    EXPECT_EQ(EffectiveUser(), Attr(Req, "actor"));
    EXPECT_EQ(R.WantType, Attr(S.SE, "type"));
    EXPECT_EQ(R.WantSignature, Child(S.SE, "Signature") != nullptr);
    KSUFree(&S);
  }
}

TEST_F(KS3EnvelopeTest, ResponseEnvelopeCarriesStatusAndData)
{
  ksocket_t S;
  S.WireProtocol = kwpS32;
  S.StatusCode = 1712;
  KUStrDup(&S.SMsg, "no such job");
  S.SPtr = const_cast<char *>("payload");
  ASSERT_EQ(SUCCESS, KUISCreateFrame(&S, FALSE, TRUE, nullptr));
  kxml_t *Resp = Child(Child(S.SE, "Body"), "Response");
  ASSERT_NE(nullptr, Resp);
  kxml_t *St = Child(Resp, "Status");
  ASSERT_NE(nullptr, St);
  EXPECT_STREQ("Failure", Child(St, "Value")->Val);
  EXPECT_STREQ("712", Child(St, "Code")->Val);
  EXPECT_STREQ("no such job", Child(St, "Message")->Val);
  EXPECT_STREQ("payload", Child(Resp, "Data")->Val);
  S.SPtr = nullptr;
  KSUFree(&S);
}

TEST_F(KS3EnvelopeTest, OtherWireProtocolsAreLeftAlone)
{
  ksocket_t S;
  S.WireProtocol = kwpXML;
  EXPECT_EQ(SUCCESS, KUISCreateFrame(&S, FALSE, FALSE, nullptr));
  EXPECT_EQ(nullptr, S.SE);

  S.WireProtocol = kwpS32;
  S.SBuffer = const_cast<char *>("not xml");
  EXPECT_EQ(FAILURE, KUISCreateFrame(&S, FALSE, FALSE, nullptr));
  S.SBuffer = nullptr;
  KSUFree(&S);
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KUISCreateFrame(nullptr, FALSE, FALSE, EMsg));
  EXPECT_STREQ("no socket", EMsg);
}

// The envelope's text composed from its parts is byte for byte what writing the tree gives,
// for requests and replies, every plain signature kind, marks, statuses, texts that need
// escaping and data past the compression size.
TEST_F(KS3EnvelopeTest, ComposedEnvelopeTextEqualsTheWrittenTree)
{
  struct Row {
    const char *Name;
    bool IsResponse;
    KChecksumAlgoEnum Algo;
    bool NonBlocking;
    long Status;
    const char *SMsg;
    std::string Data;
    bool Composed; // the text is composed (not left to the caller)
  };
  const std::string Escaped = "a<b & c>d \"q\" 'p' \t\r\n end";
  const std::string Large(40000, 'x');
  const Row Rows[] = {
      {"reply, HMAC64", true, kcsaHMAC64, false, 0, nullptr, "answer", true},
      {"reply, HMAC hex", true, kcsaHMAC, false, 0, nullptr, "answer", true},
      {"reply, SHA-512", true, kcsaHMACSHA2, false, 0, nullptr, "answer", true},
      {"reply, MD5 (empty values)", true, kcsaMD5, false, 0, nullptr, "answer", true},
      {"reply, unsigned", true, kcsaNONE, false, 0, nullptr, "answer", true},
      {"reply, failure", true, kcsaHMAC64, false, 1712, "no such job", "", true},
      {"reply, escaped", true, kcsaHMAC64, false, 1404, Escaped.c_str(), Escaped, true},
      {"reply, large", true, kcsaHMAC64, false, 0, nullptr, Large, true},
      {"reply, no data", true, kcsaHMAC64, false, 0, nullptr, "", true},
      {"request, non-blocking", false, kcsaHMAC64, true, 0, nullptr, "", true},
      {"request, blocking", false, kcsaHMAC64, false, 0, nullptr, "", true},
      {"request, unsigned", false, kcsaNONE, true, 0, nullptr, "", true},
      {"reply, marked non-blocking", true, kcsaHMAC64, true, 0, nullptr, "answer", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksocket_t S;
    S.WireProtocol = kwpS32;
    S.CSAlgo = R.Algo;
    S.CSKey.Set(Key);
    S.IsNonBlocking = R.NonBlocking ? TRUE : FALSE;
    KUStrDup(&S.ClientName, "alice");
    S.StatusCode = R.Status;
    if (R.SMsg != nullptr)
      KUStrDup(&S.SMsg, R.SMsg);
    if (R.IsResponse)
      S.SPtr = R.Data.empty() ? nullptr : const_cast<char *>(R.Data.c_str());
    else
      S.SBuffer = const_cast<char *>(QueryText);
    std::string Composed = "kept:";
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KUISCreateFrameText(&S, FALSE, R.IsResponse ? TRUE : FALSE, Composed, EMsg))
        << EMsg;
    ASSERT_NE(nullptr, S.SE);
    std::string Written;
    ASSERT_EQ(SUCCESS, KXMLToKString(S.SE, Written, nullptr, TRUE, TRUE));
    if (R.Composed)
      EXPECT_EQ("kept:" + Written, Composed);
    else
      EXPECT_EQ("kept:", Composed);
    // An envelope already there is left to the caller.
    std::string Again;
    EXPECT_EQ(SUCCESS, KUISCreateFrameText(&S, FALSE, R.IsResponse ? TRUE : FALSE, Again, EMsg));
    EXPECT_EQ("", Again);
    S.SPtr = nullptr;
    S.SBuffer = nullptr;
    KSUFree(&S);
  }
}

// The socket layer writes replies into buffers its threads keep between replies: a reply
// written after larger ones on the same thread is byte for byte the one a fresh thread sends,
// so nothing of an earlier reply is carried into a later one.
TEST_F(KS3EnvelopeTest, ReplyAfterLargerOnesIsTheOneAFreshThreadSends)
{
  // A reply of a data element of Len bytes of Fill, sent on a fresh pair; the bytes that
  // arrive. The reader drains as the reply goes out, so a large one never waits on it.
  auto SendReply = [](size_t Len, char Fill) {
    Pair P;
    if (!P.OK)
      return std::string("<no pair>");
    std::string Got;
    std::thread Reader([&] { Got = ReadToEnd(P.Server.sd); });
    ksocket_t *C = &P.Client;
    C->SocketProtocol = kspSingleUseTCP;
    C->WireProtocol = kwpS32;
    C->CSAlgo = kcsaHMAC64;
    C->CSKey.Set(Key);
    C->StatusCode = 0;
    const std::string Text = "<Data><v>" + std::string(Len, Fill) + "</v></Data>";
    EXPECT_EQ(SUCCESS, KXMLCreateTextE(&C->SDE, "Data", Text.data(), Text.size()));
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, 0, TRUE, nullptr, EMsg)) << EMsg;
    KSUDisconnect(C);
    Reader.join();
    return Got;
  };
  struct Row {
    const char *Name;
    std::vector<size_t> Before; // replies sent first on the same thread
  };
  const Row Rows[] = {
      {"after one far larger", {300000}},
      {"after growing ones", {1000, 70000, 250000}},
      {"after one a little larger", {40}},
      {"after one past the kept size", {(5u << 20)}},
  };
  const size_t Small = 20;
  std::string Fresh;
  std::thread([&] { Fresh = SendReply(Small, 's'); }).join();
  ASSERT_NE(std::string::npos, Fresh.find(std::string(Small, 's') + "</v>"));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Again;
    std::thread([&] {
      for (size_t Len : R.Before)
        EXPECT_NE(std::string::npos, SendReply(Len, 'L').find("LLLL</v>"));
      Again = SendReply(Small, 's');
    }).join();
    EXPECT_EQ(Fresh, Again);
  }
}

namespace {

// What one road gives for a reply: its result, its text (the composed text, else the
// envelope's tree written canonically) and its message.
struct ReplyFrame {
  int RC = FAILURE;
  std::string Text;
  std::string EMsg;
  bool DataLeft = false; // the data element was not taken
};

// A handler's reply: the data element (null: the text in SPtr), status and message.
struct ReplyCase {
  const char *Name;
  std::function<kxml_t *()> Data;
  const char *SPtr = nullptr;
  long Status = 0;
  const char *SMsg = nullptr;
  bool Compress = false;
};

ReplyFrame FrameReply(const ReplyCase &C, KChecksumAlgoEnum Algo, bool TextRoad)
{
  ReplyFrame F;
  ksocket_t S;
  S.WireProtocol = kwpS32;
  S.CSAlgo = Algo;
  S.CSKey.Set(Key);
  S.StatusCode = C.Status;
  if (C.SMsg != nullptr)
    KUStrDup(&S.SMsg, C.SMsg);
  S.SDE = (C.Data != nullptr) ? C.Data() : nullptr;
  S.SPtr = const_cast<char *>(C.SPtr);
  KS3SetTextReplies(TextRoad);
  char EMsg[KMAX_LINE] = "";
  F.RC = KUISCreateFrameText(&S, C.Compress ? TRUE : FALSE, TRUE, F.Text, EMsg);
  KS3SetTextReplies(true);
  F.EMsg = EMsg;
  if (F.RC == SUCCESS && F.Text.empty() && S.SE != nullptr)
    KXMLToKString(S.SE, F.Text, nullptr, TRUE, TRUE);
  F.DataLeft = (S.SDE != nullptr);
  S.SPtr = nullptr;
  KXMLDestroyE(&S.SDE);
  KSUFree(&S);
  return F;
}

// The envelope's time stamp in Text ("" when none).
std::string StampOf(const std::string &Text)
{
  size_t P = Text.find("timestamp=\"");
  return (P == std::string::npos) ? std::string() : Text.substr(P, Text.find('"', P + 11) - P);
}

// Frames C on the tree road and the text road. The time stamp is read at each call: a pair
// that straddles a second is made again.
void BothRoads(const ReplyCase &C, KChecksumAlgoEnum Algo, ReplyFrame *Tree, ReplyFrame *Text)
{
  for (int Try = 0; Try < 5; Try++) {
    *Tree = FrameReply(C, Algo, false);
    *Text = FrameReply(C, Algo, true);
    if (StampOf(Tree->Text) == StampOf(Text->Text))
      return;
  }
}

kxml_t *ParseData(const char *Text)
{
  kxml_t *E = nullptr;
  EXPECT_EQ(SUCCESS, KXMLFromString(&E, Text));
  return E;
}

} // namespace

// The text of a display-like data element of N job elements (empty tags, which the
// envelope writes with end tags).
static std::string DisplayData(int N)
{
  std::string T = "<Data><Object>queue</Object><queue count=\"" + std::to_string(N) +
                  "\" option=\"eligible\">";
  for (int I = 0; I < N; I++)
    T += "<job JobID=\"job." + std::to_string(I) + "\" State=\"Idle\" User=\"u&lt;1\"/>";
  return T + "</queue></Data>";
}

// A reply sent again from the envelope the socket kept is byte for byte the first, also when
// other replies were written and freed on the same thread in between (their buffers are
// reused), and the data element that took its buffer over is written as the tree road
// writes it.
TEST_F(KS3EnvelopeTest, ResentReplyIsTheFirstAndTheTreeRoads)
{
  struct Row {
    const char *Name;
    int Jobs;
    KChecksumAlgoEnum Algo;
    int Between; // replies composed and freed on the thread between the two sends
  };
  const Row Rows[] = {
      {"small, signed", 3, kcsaHMAC64, 0},
      {"display, signed, others between", 2000, kcsaHMAC64, 3},
      {"display, SHA-512", 500, kcsaHMACSHA2, 1},
      {"display, unsigned", 500, kcsaNONE, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Data = DisplayData(R.Jobs);
    // Sends the reply of Data once (Twice: again from the kept envelope, after Between
    // other replies were composed) and gives what arrived.
    auto Send = [&](bool TextRoad, bool Twice) {
      Pair P;
      if (!P.OK)
        return std::string("<no pair>");
      std::string Got;
      std::thread Reader([&] { Got = ReadToEnd(P.Server.sd); });
      ksocket_t *C = &P.Client;
      C->SocketProtocol = kspSingleUseTCP;
      C->WireProtocol = kwpS32;
      C->CSAlgo = R.Algo;
      C->CSKey.Set(Key);
      C->StatusCode = 0;
      std::string Buf = Data;
      EXPECT_EQ(SUCCESS, KXMLCreateTextOwnE(&C->SDE, "Data", Buf, 0));
      KS3SetTextReplies(TextRoad);
      char EMsg[KMAX_LINE] = "";
      EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, 0, TRUE, nullptr, EMsg)) << EMsg;
      if (Twice) {
        for (int I = 0; I < R.Between; I++) {
          ksocket_t O;
          O.WireProtocol = kwpS32;
          O.CSAlgo = R.Algo;
          O.CSKey.Set(Key);
          std::string Other = DisplayData(R.Jobs + 7 * (I + 1));
          EXPECT_EQ(SUCCESS, KXMLCreateTextOwnE(&O.SDE, "Data", Other, 0));
          std::string Text;
          EXPECT_EQ(SUCCESS, KUISCreateFrameText(&O, FALSE, TRUE, Text, EMsg)) << EMsg;
          KSUFree(&O);
        }
        EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, 0, TRUE, nullptr, EMsg)) << EMsg;
      }
      KS3SetTextReplies(true);
      KSUDisconnect(C);
      Reader.join();
      return Got;
    };
    const std::string Both = Send(true, true);
    ASSERT_EQ(0u, Both.size() % 2);
    const std::string First = Both.substr(0, Both.size() / 2);
    EXPECT_EQ(First, Both.substr(Both.size() / 2));
    EXPECT_NE(std::string::npos, First.find("<job JobID=\"job.0\" State=\"Idle\" User=\"u&lt;1\"></job>"));
    // The tree road's bytes, from a send in the same second.
    std::string Text, Tree;
    for (int Try = 0; Try < 5; Try++) {
      Text = Send(true, false);
      Tree = Send(false, false);
      if (StampOf(Text) == StampOf(Tree))
        break;
    }
    EXPECT_EQ(Tree, Text);
  }
}

// A reply written as text around the handler's data element is byte for byte the envelope
// tree built around it and written, signed and unsigned, over the shapes handlers give:
// status codes in and out of range, messages that need escaping, empty and missing data,
// texts instead of trees, pre-rendered elements, names that cannot be written.
TEST_F(KS3EnvelopeTest, TextRepliesEqualTheEnvelopeTreeWritten)
{
  const std::string Escaped = "a<b & c>d \"q\" 'p' \t\r\n \x1e end \xc3\xa9 \x01";
  const std::string Large(40000, 'y');
  const std::string Huge(100000, 'z');
  const ReplyCase Cases[] = {
      {"text answer", nullptr, "answer"},
      {"no data at all", nullptr},
      {"empty text", nullptr, ""},
      {"text that needs escaping", nullptr, Escaped.c_str(), 1404, Escaped.c_str()},
      {"large text, compressed", nullptr, Large.c_str(), 0, nullptr, true},
      {"large text, not compressed", nullptr, Large.c_str()},
      // Past the per-thread buffer's kept size: the next reply writes into a fresh one.
      {"text past the kept buffer", nullptr, Huge.c_str()},
      {"reply after the buffer was given back", nullptr, "after"},
      {"empty data element", [] { return ParseData("<Data/>"); }},
      {"data with a value", [] { return ParseData("<Data>v &amp; w</Data>"); }},
      {"queue tree",
       [] {
         return ParseData("<Data><Object>queue</Object><cluster time=\"1700000000\" "
                          "LocalUpNodes=\"4\"/><queue option=\"active\" count=\"1\">"
                          "<job JobID=\"job.10\" User=\"a&lt;b\" Note=\"x&#10;y&#9;z&quot;\" "
                          "State=\"Running\"/><job JobID=\"job.11\"><Empty/>"
                          "<T>&#xE9;&gt;</T></job></queue><queue option=\"blocked\"/></Data>");
       }},
      {"cdata", [] { return ParseData("<Data><![CDATA[raw <text> ]]&gt; end]]></Data>"); }},
      {"other root name", [] { return ParseData("<queue count=\"0\"/>"); }},
      {"nameless root",
       [] {
         kxml_t *E = nullptr;
         KXMLCreateE(&E, nullptr);
         KXMLAddChild(E, "x", "1", nullptr);
         return E;
       }},
      {"pre-rendered child",
       [] {
         kxml_t *D = nullptr;
         kxml_t *T = nullptr;
         KXMLCreateE(&D, "Data");
         const char Job[] = "<job JobID=\"7\"><a/><b x=\"1\"/></job>";
         KXMLCreateTextE(&T, "job", Job, sizeof(Job) - 1);
         KXMLAddE(D, T);
         KXMLAddChild(D, "tail", nullptr, nullptr);
         return D;
       }},
      {"pre-rendered root",
       [] {
         kxml_t *D = nullptr;
         const char Text[] = "<Data><node name=\"n1\"/></Data>";
         KXMLCreateTextE(&D, "Data", Text, sizeof(Text) - 1);
         return D;
       }},
      {"empty pre-rendered root",
       [] {
         kxml_t *D = nullptr;
         KXMLCreateTextE(&D, "Data", "<Data/>", 7);
         return D;
       }},
      {"display data that took its buffer over",
       [] {
         std::string B = DisplayData(3000);
         kxml_t *D = nullptr;
         KXMLCreateTextOwnE(&D, "Data", B, 0);
         return D;
       }},
      {"name that cannot be written",
       [] {
         kxml_t *D = nullptr;
         KXMLCreateE(&D, "Data");
         KXMLAddChild(D, "bad name", "v", nullptr);
         return D;
       }},
      {"failure with a message", nullptr, nullptr, 1712, "no such job"},
      {"success code with a message", nullptr, "x", 0, "note"},
      {"negative code", nullptr, nullptr, -5, "m"},
      {"code past 999", nullptr, nullptr, 2404, ""},
  };
  const KChecksumAlgoEnum Algos[] = {kcsaHMAC64, kcsaHMAC, kcsaHMACSHA2, kcsaMD5, kcsaNONE};
  for (const ReplyCase &C : Cases) {
    for (KChecksumAlgoEnum Algo : Algos) {
      SCOPED_TRACE(std::string(C.Name) + ", algorithm " + std::to_string(Algo));
      ReplyFrame Tree, Text;
      BothRoads(C, Algo, &Tree, &Text);
      EXPECT_EQ(Tree.RC, Text.RC);
      EXPECT_EQ(Tree.EMsg, Text.EMsg);
      EXPECT_EQ(Tree.Text, Text.Text);
      EXPECT_EQ(Tree.DataLeft, Text.DataLeft);
      if (Tree.RC == SUCCESS) {
        EXPECT_NE(std::string::npos, Text.Text.find("<Response><Status><Value>"));
      }
    }
  }
}

// -- checking

TEST_F(KS3EnvelopeTest, GoodSignatureUnpacksTheRequest)
{
  std::string Raw = Send(Sender{});
  std::string Root, Object;
  Delivery D = Deliver(Raw, Receiver(Key), true, [&](ksocket_t *S) {
    if (S->RDE != nullptr) {
      Root = S->RDE->Name;
      kxml_t *O = Child(S->RDE, "Object");
      Object = (O != nullptr && O->Val != nullptr) ? O->Val : "";
    }
    EXPECT_EQ(TRUE, S->IsLoaded);
    EXPECT_EQ(nullptr, S->RPtr);
    EXPECT_NE(nullptr, S->RE);
  });
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ("alice", D.RID);
  EXPECT_EQ("Request", Root);
  EXPECT_EQ("job", Object);
}

TEST_F(KS3EnvelopeTest, DefaultKeyChecksWhenNoPeerMatches)
{
  std::string Raw = Send(Sender{});
  KUStrCpy(KSched.DefaultCSKey, Key, sizeof(KSched.DefaultCSKey));
  // A socket without wire protocol learns it from the payload.
  Delivery D = Deliver(Raw);
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ(kwpS32, D.Wire);
}

TEST_F(KS3EnvelopeTest, BadSignatureIsRefusedWithoutShowingTheKey)
{
  std::string Raw = Send(Sender{});
  Delivery D = Deliver(Raw, Receiver("zzz-other"));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ(kscNoAuth, D.SC);
  EXPECT_EQ("invalid key for client 'alice'", D.EMsg);
  EXPECT_EQ("", D.RID);
  EXPECT_EQ("", D.RBuffer);
}

TEST_F(KS3EnvelopeTest, ChangedBodyIsRefused)
{
  std::string Raw = Send(Sender{});
  size_t At = Raw.find(">job<");
  ASSERT_NE(std::string::npos, At);
  std::string Changed = Raw;
  Changed.replace(At, 5, ">jox<");
  Delivery D = Deliver(Changed, Receiver(Key));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ(kscNoAuth, D.SC);

  // A second Body element outside the signed one does not get used either.
  std::string Wrapped = Raw;
  size_t End = Wrapped.find("</Envelope>");
  ASSERT_NE(std::string::npos, End);
  std::string Env = Wrapped.substr(9, End + 11 - 9);
  std::string Extra = Env;
  Extra.insert(Extra.find("<Body"), "<Body timestamp=\"1700000000\"><Request actor=\"root\" "
                                    "action=\"Modify\"><Object>sched</Object></Request></Body>");
  D = Deliver(Frame(Extra), Receiver(Key));
  EXPECT_EQ(FAILURE, D.RC);
}

TEST_F(KS3EnvelopeTest, TimeStampMustBeWithinTheClockSkew)
{
  struct Row {
    const char *Name;
    long SentAt;
    long Skew;
    int WantRC;
    std::string WantEMsg;
  };
  const Row Rows[] = {
    {"an hour old", EnvelopeNow - 3600, 3600, SUCCESS, ""},
    {"an hour and a second old", EnvelopeNow - 3601, 3600, FAILURE,
     "remote timestamp off by 3601 seconds (make sure clocks on hosts are in sync)"},
    {"from the future", EnvelopeNow + 3601, 3600, FAILURE,
     "remote timestamp off by -3601 seconds (make sure clocks on hosts are in sync)"},
    {"check switched off", EnvelopeNow - 999999, -1, SUCCESS, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KS3ReplayReset();
    KSched.Time = R.SentAt;
    std::string Raw = Send(Sender{});
    KSched.Time = EnvelopeNow;
    KSched.ClockSkew = R.Skew;
    Delivery D = Deliver(Raw, Receiver(Key));
    EXPECT_EQ(R.WantRC, D.RC) << D.EMsg;
    if (R.WantRC == FAILURE) {
      EXPECT_EQ(R.WantEMsg, D.EMsg);
    }
  }
}

TEST_F(KS3EnvelopeTest, MissingTimeStampIsRefusedUnlessOptional)
{
  std::string Env = "<Envelope><Body><Request actor=\"bob\" action=\"Query\"><Object>job</Object>"
                    "</Request></Body></Envelope>";
  Delivery D = Deliver(Frame(Env), Receiver("", kcsaNONE));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("no timestamp", D.EMsg);

  D = Deliver(Frame(Env), [](ksocket_t *S) {
    S->WireProtocol = kwpS32;
    S->TimeStampIsOptional = TRUE;
  });
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  // Unsigned, the actor is only a claim: nobody is authenticated.
  EXPECT_EQ("", D.RID);
}

TEST_F(KS3EnvelopeTest, UnsignedMessagesWithAKey)
{
  std::string Req = "<Envelope><Body timestamp=\"1700000000\"><Request actor=\"bob\" action=\"Query\">"
                    "<Object>job</Object></Request></Body></Envelope>";
  std::string Resp = "<Envelope><Body timestamp=\"1700000000\"><Response><Status><Value>Success</Value>"
                     "<Code>000</Code></Status><Data>d</Data></Response></Body></Envelope>";

  // Without signatures configured both pass.
  EXPECT_EQ(SUCCESS, Deliver(Frame(Req), Receiver("", kcsaNONE)).RC);

  // With a key, an unsigned request is refused without a message.
  Delivery D = Deliver(Frame(Req), Receiver(Key));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("", D.EMsg);

  // With a key, an unsigned response is refused too.
  D = Deliver(Frame(Resp), Receiver(Key));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("unsigned response refused", D.EMsg);
  EXPECT_EQ(kscNoAuth, D.SC);

  // No key anywhere: an unsigned response passes.
  D = Deliver(Frame(Resp), Receiver(""));
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
}

TEST_F(KS3EnvelopeTest, ReplayedRequestIsRefused)
{
  std::string Raw = Send(Sender{});
  EXPECT_EQ(SUCCESS, Deliver(Raw, Receiver(Key)).RC);
  Delivery D = Deliver(Raw, Receiver(Key));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ(kscNoAuth, D.SC);
  EXPECT_EQ("request from 'alice' was seen before - replay refused", D.EMsg);

  // The same request sent again is a new transaction.
  EXPECT_EQ(SUCCESS, Deliver(Send(Sender{}), Receiver(Key)).RC);

  // A refused forgery is not remembered against the real request.
  KS3ReplayReset();
  std::string Raw2 = Send(Sender{});
  EXPECT_EQ(FAILURE, Deliver(Raw2, Receiver("wrong")).RC);
  EXPECT_EQ(SUCCESS, Deliver(Raw2, Receiver(Key)).RC);
}

TEST_F(KS3EnvelopeTest, CommentsInstructionsAndDocumentTypesAreRefused)
{
  std::string Raw = Send(Sender{});
  std::string Env = Raw.substr(9);
  size_t BodyAt = Env.find("<Body");
  struct Row {
    const char *Name;
    std::string Text;
    int WantRC;
  };
  const Row Rows[] = {
    {"comment", std::string(Env).insert(BodyAt, "<!-- note -->"), FAILURE},
    {"processing instruction", std::string(Env).insert(BodyAt, "<?app run?>"), FAILURE},
    {"document type", "<!DOCTYPE Envelope [<!ENTITY x \"y\">]>" + Env, FAILURE},
    {"XML declaration is fine", "<?xml version=\"1.0\"?>" + Env, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KS3ReplayReset();
    Delivery D = Deliver(Frame(R.Text), Receiver(Key));
    EXPECT_EQ(R.WantRC, D.RC) << D.EMsg;
    if (R.WantRC == FAILURE) {
      EXPECT_EQ("cannot parse XML data", D.EMsg);
    }
  }
}

TEST_F(KS3EnvelopeTest, ResponseStatusDecidesTheOutcome)
{
  auto Resp = [](const char *Code, bool WithData) {
    return Frame(std::string("<Envelope><Body timestamp=\"1700000000\"><Response><Status><Value>") +
                 ((Code[0] == '0') ? "Success" : "Failure") + "</Value><Code>" + Code +
                 "</Code><Message>busy</Message></Status>" + (WithData ? "<Data>d</Data>" : "") +
                 "</Response></Body></Envelope>");
  };
  long Status = -1;
  std::string RPtr;
  Delivery D = Deliver(Resp("200", false), Receiver("", kcsaNONE), true, [&](ksocket_t *S) {
    Status = S->StatusCode;
  });
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("server rejected request with status code 200 - busy", D.EMsg);
  EXPECT_EQ(200, Status);

  D = Deliver(Resp("200", true), Receiver("", kcsaNONE), true, [&](ksocket_t *S) {
    Status = S->StatusCode;
    RPtr = (S->RPtr != nullptr) ? S->RPtr : "";
  });
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ(200, Status);
  EXPECT_EQ("d", RPtr);

  D = Deliver(Resp("000", false), Receiver("", kcsaNONE));
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;

  D = Deliver(Frame("<Envelope><Body timestamp=\"1700000000\"><Other/></Body></Envelope>"),
              Receiver("", kcsaNONE));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("invalid message type received", D.EMsg);
}

TEST_F(KS3EnvelopeTest, SignedResponseRoundTrip)
{
  Sender Snd;
  Snd.IsResponse = true;
  std::string RPtr;
  Delivery D = Deliver(Send(Snd), Receiver(Key), true, [&](ksocket_t *S) {
    RPtr = (S->RPtr != nullptr) ? S->RPtr : "";
  });
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ("answer", RPtr);
}

TEST_F(KS3EnvelopeTest, PeerNamedByTheActorGivesTheKey)
{
  kpsi_t *P = AddPeer("carol");
  P->CSKey = "carol-key";
  KUStrCpy(KSched.DefaultCSKey, "site-key", sizeof(KSched.DefaultCSKey));

  Sender Snd;
  Snd.Actor = "PEER:carol";
  Snd.Key = "carol-key";
  void *Used = nullptr;
  Delivery D = Deliver(Send(Snd), Receiver(""), true, [&](ksocket_t *S) { Used = S->P; });
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ(P, Used);
  EXPECT_EQ("PEER:carol", D.RID);

  Snd.Key = "site-key";
  D = Deliver(Send(Snd), Receiver(""));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("peer carol located but key is invalid", D.EMsg);

  // A plain actor is a user: a peer's key never stands for it.
  Snd.Actor = "carol";
  Snd.Key = "carol-key";
  D = Deliver(Send(Snd), Receiver(""));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("invalid key for client 'carol'", D.EMsg);
}

TEST_F(KS3EnvelopeTest, PeerFoundByHostActsAsThatPeer)
{
  kpsi_t *G = AddPeer("grid");
  G->Type = kpstSC;
  snprintf(G->HostName, sizeof(G->HostName), "127.0.0.1");
  G->CSKey = "grid-key";
  G->RIndex = kcalAdmin1;
  KUStrCpy(KSched.DefaultCSKey, "site-key", sizeof(KSched.DefaultCSKey));
  auto FromGridHost = [](ksocket_t *S) {
    S->WireProtocol = kwpS32;
    S->CSAlgo = kcsaHMAC64;
    snprintf(S->RemoteHost, sizeof(S->RemoteHost), "127.0.0.1");
  };

  Sender Snd;
  Snd.Actor = "PEER:remote1";
  Snd.Key = "not-the-grid-key";
  Delivery D = Deliver(Send(Snd), FromGridHost);
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("peer grid located but key is invalid", D.EMsg);

  // Checked with the grid's key, the request is the grid's, whatever name the actor gives;
  // the name becomes neither a peer nor an administrator.
  Snd.Key = "grid-key";
  void *Used = nullptr;
  D = Deliver(Send(Snd), FromGridHost, true, [&](ksocket_t *S) { Used = S->P; });
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ(G, Used);
  EXPECT_EQ("PEER:grid", D.RID);
  EXPECT_EQ(1u, Peers.size());
  EXPECT_STREQ("", KSched.Admin[1].UName[0]);

  // Only the exact form "PEER:<name>" may use a peer's key.
  for (const char *Actor : {"root:PEER:", "PEER:", "PEER:a:b", "root"}) {
    SCOPED_TRACE(Actor);
    Snd.Actor = Actor;
    D = Deliver(Send(Snd), FromGridHost);
    EXPECT_EQ(FAILURE, D.RC);
  }
}

TEST_F(KS3EnvelopeTest, UnknownPeerIsNamed)
{
  KUStrCpy(KSched.DefaultCSKey, "site-key", sizeof(KSched.DefaultCSKey));
  Sender Snd;
  Snd.Actor = "PEER:ghost";
  Snd.Key = "ghost-key";
  Delivery D = Deliver(Send(Snd), Receiver(""));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("unknown client 'ghost'", D.EMsg);
}

TEST_F(KS3EnvelopeTest, LogLevelOnlyForAdministrators)
{
  Sender Snd;
  Snd.Request = "<Request action=\"Query\" loglevel=\"6\"><Object>job</Object></Request>";
  Delivery D = Deliver(Send(Snd), Receiver(Key));
  EXPECT_EQ(SUCCESS, D.RC);
  EXPECT_EQ(0, D.LogThreshold);

  snprintf(KSched.Admin[1].UName[0], KMAX_NAME, "alice");
  D = Deliver(Send(Snd), Receiver(Key));
  EXPECT_EQ(SUCCESS, D.RC);
  EXPECT_EQ(6, D.LogThreshold);

  // Unsigned, the actor is only a claim.
  Snd.Algo = kcsaNONE;
  D = Deliver(Send(Snd), Receiver("", kcsaNONE));
  EXPECT_EQ(SUCCESS, D.RC);
  EXPECT_EQ(0, D.LogThreshold);
}

TEST_F(KS3EnvelopeTest, AdministratorLogLevelMustBeAWholeNumberInTheIntRange)
{
  snprintf(KSched.Admin[1].UName[0], KMAX_NAME, "alice");
  struct Row {
    const char *Name, *Level;
    int Want;
  };
  const Row Rows[] = {
      {"plain", "6", 6},
      {"largest int", "2147483647", 2147483647},
      {"one past the int range", "2147483648", 0},
      {"wraps to 3 when cut to 32 bits", "4294967299", 0},
      {"negative", "-1", 0},
      {"text after the digits", "5x", 0},
      {"not a number", "high", 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Request = std::string("<Request action=\"Query\" loglevel=\"") + R.Level +
                          "\"><Object>job</Object></Request>";
    Sender Snd;
    Snd.Request = Request.c_str();
    Delivery D = Deliver(Send(Snd), Receiver(Key));
    EXPECT_EQ(SUCCESS, D.RC);
    EXPECT_EQ(R.Want, D.LogThreshold);
  }
}

// -- MUNGE through stand-in programs

namespace {

class KS3EnvelopeMungeTest : public KS3EnvelopeTest {
 protected:
  FakeMunge Munge;
  void SetUp() override
  {
    KS3EnvelopeTest::SetUp();
    KSched.AuthCmd = Munge.Dir + "/munge";
  }
};

} // namespace

TEST_F(KS3EnvelopeMungeTest, CredentialCarriesTheBodyAndTheUser)
{
  Sender Snd;
  Snd.Algo = kcsaMunge;
  Snd.Key = "";
  Snd.Actor = EffectiveUser();
  std::string Raw = Send(Snd);
  Delivery D = Deliver(Raw, Receiver("", kcsaMunge));
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ(EffectiveUser(), D.RID);

  // Another actor than the credential's user is refused.
  KS3ReplayReset();
  Snd.Actor = "someone-else";
  D = Deliver(Send(Snd), Receiver("", kcsaMunge));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("munge credential does not match actor 'someone-else'", D.EMsg);

  // A changed body no longer matches the digest the credential carries.
  KS3ReplayReset();
  std::string Changed = Raw;
  Changed.replace(Changed.find(">job<"), 5, ">jox<");
  D = Deliver(Changed, Receiver("", kcsaMunge));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("munge credential does not match message", D.EMsg);
}

// A MUNGE reply written as text carries the credential and, for a refusal, the reason, as
// the envelope tree written does.
TEST_F(KS3EnvelopeMungeTest, TextRepliesEqualTheEnvelopeTreeWritten)
{
  const ReplyCase Cases[] = {
      {"answer", nullptr, "answer"},
      {"refused credential", nullptr, nullptr, 424, "credential <expired>"},
      {"other failure", nullptr, nullptr, 1712, "no such job"},
  };
  for (const ReplyCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ReplyFrame Tree, Text;
    BothRoads(C, kcsaMunge, &Tree, &Text);
    ASSERT_EQ(SUCCESS, Text.RC) << Text.EMsg;
    EXPECT_EQ(Tree.Text, Text.Text);
    EXPECT_EQ(C.Status == 424, Text.Text.find("<MungeError>credential &lt;expired&gt;</MungeError>") !=
                                   std::string::npos);
  }
}

// A refusal whose reason makes the signature longer than the room the text road leaves
// before the Body is written as the tree road writes it all the same.
TEST_F(KS3EnvelopeMungeTest, LongRefusalReasonsAreWrittenAsTheTree)
{
  const std::string Long = "credential <" + std::string(600, 'r') + ">";
  const std::string Longer = "credential <" + std::string(5000, 'r') + ">";
  const ReplyCase Cases[] = {
      {"a reason past the room", nullptr, "answer", 424, Long.c_str()},
      {"a reason far past it, with a display",
       [] {
         std::string B = DisplayData(200);
         kxml_t *D = nullptr;
         KXMLCreateTextOwnE(&D, "Data", B, 0);
         return D;
       },
       nullptr, 424, Longer.c_str()},
  };
  for (const ReplyCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ReplyFrame Tree, Text;
    BothRoads(C, kcsaMunge, &Tree, &Text);
    ASSERT_EQ(SUCCESS, Text.RC) << Text.EMsg;
    EXPECT_EQ(Tree.Text, Text.Text);
    EXPECT_NE(std::string::npos, Text.Text.find("<MungeError>credential &lt;rrr"));
    EXPECT_EQ(0u, Text.Text.find("<Envelope "));
  }
}

TEST_F(KS3EnvelopeMungeTest, RefusalOfACredentialReachesTheClient)
{
  ksocket_t S;
  S.WireProtocol = kwpS32;
  S.CSAlgo = kcsaMunge;
  S.StatusCode = 424;
  KUStrDup(&S.SMsg, "credential expired");
  ASSERT_EQ(SUCCESS, KUISCreateFrame(&S, FALSE, TRUE, nullptr));
  kxml_t *Sig = Child(S.SE, "Signature");
  ASSERT_NE(nullptr, Sig);
  ASSERT_EQ(3, Sig->CCount);
  EXPECT_STREQ("MungeError", Sig->C[0]->Name);
  EXPECT_STREQ("DigestValue", Sig->C[1]->Name);
  EXPECT_EQ(nullptr, Sig->C[1]->Val);
  EXPECT_STREQ("SignatureValue", Sig->C[2]->Name);
  ASSERT_NE(nullptr, Sig->C[2]->Val);
  EXPECT_EQ(0, strncmp(Sig->C[2]->Val, "MUNGE:", 6));

  std::string Text;
  ASSERT_EQ(SUCCESS, KXMLToKString(S.SE, Text, nullptr, TRUE, TRUE));
  long Code = 0;
  Delivery D = Deliver(Frame(Text), Receiver("", kcsaMunge), true,
                       [&](ksocket_t *R) { Code = R->StatusCode; });
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("credential expired", D.EMsg);
  EXPECT_EQ(424, Code);
  KSUFree(&S);

  // An ordinary failure message is no credential refusal.
  ksocket_t F;
  F.WireProtocol = kwpS32;
  F.CSAlgo = kcsaMunge;
  F.StatusCode = 700;
  KUStrDup(&F.SMsg, "no such job");
  ASSERT_EQ(SUCCESS, KUISCreateFrame(&F, FALSE, TRUE, nullptr));
  EXPECT_EQ(nullptr, Child(Child(F.SE, "Signature"), "MungeError"));
  KSUFree(&F);
}

namespace {

// Raw (a signed request sent at 1700000000) with its body stamp replaced by TS and signed
// again with Key over the new body, as a sender holding the key could send it.
std::string Restamped(const std::string &Raw, const std::string &TS)
{
  std::string Env = Raw.substr(9); // after the length line
  const std::string Old = "timestamp=\"1700000000\"";
  size_t At = Env.find(Old);
  EXPECT_NE(std::string::npos, At);
  if (At == std::string::npos)
    return Raw;
  Env.replace(At, Old.size(), "timestamp=\"" + TS + "\"");
  size_t B = Env.find("<Body");
  size_t E = Env.find("</Body>") + 7;
  std::string Body = Env.substr(B, E - B);
  char Sig[KCS_CHECKSUM_SIZE] = "";
  EXPECT_EQ(SUCCESS, KSecGetChecksum(Body.data(), static_cast<int>(Body.size()), Sig, nullptr,
                                     kcsaHMAC64, Key));
  size_t V = Env.find("<SignatureValue>") + strlen("<SignatureValue>");
  size_t VE = Env.find("</SignatureValue>");
  Env.replace(V, VE - V, Sig);
  return Frame(Env);
}

} // namespace

// Absurd body stamps are refused before any arithmetic, with the age check on or off: near
// the largest value the replay entry's expiry used to wrap, so the same request passed twice.
TEST_F(KS3EnvelopeTest, AbsurdTimeStampsAreRefusedAndNeverPassTwice)
{
  struct Row {
    const char *Name, *TS;
  };
  const Row Rows[] = {
    {"largest", "9223372036854775807"},   {"near the largest", "9223372036854775800"},
    {"smallest", "-9223372036854775808"}, {"near the smallest", "-9223372036854775800"},
    {"before the epoch", "-1"},           {"after the year 9999", "253402300800"},
    {"not a number", "12abc"},
  };
  std::string Raw = Send(Sender{});
  // The re-signing itself holds: the unchanged stamp passes.
  EXPECT_EQ(SUCCESS, Deliver(Restamped(Raw, "1700000000"), Receiver(Key)).RC);
  for (long Skew : {-1L, 3600L}) {
    KSched.ClockSkew = Skew;
    for (const Row &R : Rows) {
      SCOPED_TRACE(std::string(R.Name) + (Skew < 0 ? ", age check off" : ", age check on"));
      std::string Bad = Restamped(Raw, R.TS);
      for (int Try = 0; Try < 2; Try++) {
        Delivery D = Deliver(Bad, Receiver(Key));
        EXPECT_EQ(FAILURE, D.RC);
        EXPECT_EQ("remote timestamp '" + std::string(R.TS) + "' is not a valid time", D.EMsg);
        EXPECT_EQ("", D.RID);
      }
    }
  }
}

// While the replay memory is full of unexpired entries a new signed request is refused as
// busy; the remembered ones still count as replays.
TEST_F(KS3EnvelopeTest, FullReplayMemoryRefusesNewRequests)
{
  KSUReplaySetLimit(1);
  std::string First = Send(Sender{});
  EXPECT_EQ(SUCCESS, Deliver(First, Receiver(Key)).RC);
  Delivery D = Deliver(Send(Sender{}), Receiver(Key));
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("server busy - too many recent signed requests, try again later", D.EMsg);
  D = Deliver(First, Receiver(Key));
  EXPECT_EQ("request from 'alice' was seen before - replay refused", D.EMsg);
}

// The replay window through the envelope check: one request (its transaction id names it)
// sent and sent again at the given clocks, with the body stamp given (re-signed when it is
// not the first one's).
TEST_F(KS3EnvelopeTest, ReplayWindowDecidesByTransactionAndTime)
{
  struct Step {
    long At;  // the receiver's clock
    long TS;  // the body stamp
    bool Accepted;
  };
  struct Row {
    const char *Name;
    long Skew;
    std::vector<Step> Steps;
  };
  const long T = EnvelopeNow;
  const Row Rows[] = {
    {"again within the window", 3600, {{T, T, true}, {T + 1, T, false}, {T + 3600, T, false}}},
    {"same content, later stamp", 3600, {{T, T, true}, {T + 5, T + 5, false}}},
    {"later stamp after the window", 3600, {{T, T, true}, {T + 3600, T + 3600, false},
                                            {T + 3601, T + 3601, true}, {T + 3602, T + 3601, false}}},
    {"stamp from the future keeps it longer", 3600,
     {{T, T + 1000, true}, {T + 4600, T + 4600, false}, {T + 4601, T + 4601, true}}},
    {"check off: an hour from arrival", -1,
     {{T, T, true}, {T + 3600, T, false}, {T + 3601, T, true}, {T + 3602, T - 999999, false}}},
    {"clock set back keeps what it remembers", 3600,
     {{T + 100, T, true}, {T - 100, T, false}, {T + 3700, T + 3700, false}, {T + 3701, T + 3701, true}}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KS3ReplayReset();
    KSched.Time = T;
    std::string Raw = Send(Sender{});
    for (const Step &S : R.Steps) {
      SCOPED_TRACE("at +" + std::to_string(S.At - T) + " stamped +" + std::to_string(S.TS - T));
      KSched.Time = S.At;
      KSched.ClockSkew = R.Skew;
      Delivery D = Deliver((S.TS == T) ? Raw : Restamped(Raw, std::to_string(S.TS)), Receiver(Key));
      if (S.Accepted) {
        EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
      } else {
        EXPECT_EQ(FAILURE, D.RC);
        EXPECT_EQ("request from 'alice' was seen before - replay refused", D.EMsg);
      }
    }
  }
}

// Many distinct requests are all accepted, and every one of them is still a replay after.
TEST_F(KS3EnvelopeTest, ManyDistinctRequestsAreAcceptedOnce)
{
  std::vector<std::string> Sent;
  for (int i = 0; i < 300; i++)
    Sent.push_back(Send(Sender{}));
  for (const std::string &Raw : Sent)
    ASSERT_EQ(SUCCESS, Deliver(Raw, Receiver(Key)).RC);
  for (const std::string &Raw : Sent)
    EXPECT_EQ("request from 'alice' was seen before - replay refused", Deliver(Raw, Receiver(Key)).EMsg);
}

// Intake readers check envelopes at once: one request sent to all of them passes once;
// requests of their own all pass. The connections are made and written first (the test
// listener is set up on one thread); only the reading and checking run at once.
TEST_F(KS3EnvelopeTest, ConcurrentReadersAcceptARequestOnce)
{
  const int Readers = 4, Own = 20;
  std::string Shared = Send(Sender{});
  std::vector<std::vector<std::unique_ptr<Pair>>> Conns(Readers);
  for (auto &V : Conns)
    for (int i = 0; i <= Own; i++) {
      V.push_back(std::make_unique<Pair>());
      Pair &P = *V.back();
      ASSERT_TRUE(P.OK);
      ASSERT_TRUE(WriteAll(P.Client.sd, (i == Own) ? Shared : Send(Sender{})));
      shutdown(P.Client.sd, SHUT_WR);
      P.Server.SocketProtocol = kspSingleUseTCP;
      Receiver(Key)(&P.Server);
    }
  std::atomic<int> SharedPassed{0}, OwnPassed{0};
  std::vector<std::thread> Threads;
  for (int r = 0; r < Readers; r++)
    Threads.emplace_back([&, r] {
      for (int i = 0; i <= Own; i++) {
        char EMsg[KMAX_LINE] = "";
        KStatusCodeEnum SC;
        if (KSURecvData(&Conns[r][i]->Server, Patient, TRUE, &SC, EMsg) == SUCCESS)
          (i == Own) ? SharedPassed++ : OwnPassed++;
      }
    });
  for (std::thread &T : Threads)
    T.join();
  EXPECT_EQ(1, SharedPassed.load());
  EXPECT_EQ(Readers * Own, OwnPassed.load());
}
