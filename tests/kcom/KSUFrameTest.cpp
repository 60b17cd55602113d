#include "KSU.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include "KCSum.h"
#include "KSUFrameRead.h"
#include "KSUTestUtil.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-global.h"

using namespace ksutest;

namespace {

const long FrameNow = 1700000000;

class KSUFrameTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSUReset();
    KSched.Time = FrameNow;
    KSched.ClockSkew = 3600;
  }
  void TearDown() override { KSUReset(); }
};

// Sends an AVP payload from a client socket prepared by Prep, with socket-layer auth mode
// Auth, and returns the bytes on the wire.
std::string CaptureAVP(const char *Payload, unsigned char Auth,
                       const std::function<void(ksocket_t *)> &Prep = nullptr)
{
  return Capture([&](ksocket_t *C) {
    C->SocketProtocol = kspSingleUseTCP;
    C->WireProtocol = kwpAVP;
    if (Prep)
      Prep(C);
    C->SBuffer = const_cast<char *>(Payload);
    char EMsg[KMAX_LINE];
    EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, Auth, FALSE, nullptr, EMsg)) << EMsg;
    C->SBuffer = nullptr;
  });
}

std::string HexHMAC(const std::string &Key, const std::string &Text)
{
  unsigned char Mac[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  HMAC(EVP_sha1(), Key.data(), static_cast<int>(Key.size()),
       reinterpret_cast<const unsigned char *>(Text.data()), Text.size(), Mac, &Len);
  std::string Hex;
  char B[3];
  for (unsigned int i = 0; i < Len; i++) {
    snprintf(B, sizeof(B), "%02x", Mac[i]);
    Hex += B;
  }
  return Hex;
}

} // namespace

TEST_F(KSUFrameTest, AVPReplyGoesOutBehindAPaddedLengthLine)
{
  EXPECT_EQ("00000013\n0123456789abc", CaptureAVP("0123456789abc", 0));
}

TEST_F(KSUFrameTest, HeaderWithoutChecksumWhenNoKey)
{
  std::string Head = "TS=1700000000 AUTH=" + EffectiveUser() + " DT=";
  EXPECT_EQ(Frame(Head + "CMD=showq"), CaptureAVP("CMD=showq", 2));

  std::string Named = "TS=1700000000 AUTH=" + EffectiveUser() + " CLIENT=kq DT=";
  EXPECT_EQ(Frame(Named + "CMD=showq"),
            CaptureAVP("CMD=showq", 2, [](ksocket_t *C) { snprintf(C->Name, sizeof(C->Name), "kq"); }));
}

TEST_F(KSUFrameTest, SignedHeaderAuthenticatesItsUser)
{
  auto WithKey = [](ksocket_t *C) {
    C->CSKey.Set("s3cret");
    C->CSAlgo = kcsaHMAC64;
  };
  for (unsigned char Mode : {static_cast<unsigned char>(1), static_cast<unsigned char>(2)}) {
    SCOPED_TRACE(static_cast<int>(Mode));
    KSUReset(); // both modes send the same frame: not a replay here
    std::string Raw = CaptureAVP("CMD=showq", Mode, WithKey);
    ASSERT_EQ(0u, Raw.find("00000"));
    EXPECT_NE(std::string::npos, Raw.find("\nCK="));

    Delivery D = Deliver(Raw, WithKey);
    EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
    EXPECT_EQ(EffectiveUser(), D.RID);

    // The same frame with one payload byte changed is refused.
    std::string Bad = Raw;
    Bad[Bad.size() - 1] = 'Q';
    D = Deliver(Bad, WithKey);
    EXPECT_EQ(FAILURE, D.RC);
    EXPECT_EQ(kscNoAuth, D.SC);
    EXPECT_EQ("invalid checksum for client '" + EffectiveUser() + "'", D.EMsg);
    EXPECT_EQ("", D.RID);

    // Another key does not verify it.
    D = Deliver(Raw, [](ksocket_t *C) {
      C->CSKey.Set("other");
      C->CSAlgo = kcsaHMAC64;
    });
    EXPECT_EQ(FAILURE, D.RC);
  }
}

TEST_F(KSUFrameTest, ServerKeyComesFromTheDefault)
{
  std::string Raw = CaptureAVP("CMD=showq", 1, [](ksocket_t *C) {
    C->CSKey.Set("site-key");
    C->CSAlgo = kcsaHMAC64;
  });
  KUStrCpy(KSched.DefaultCSKey, "site-key", sizeof(KSched.DefaultCSKey));
  Delivery D = Deliver(Raw);
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ(EffectiveUser(), D.RID);
}

TEST_F(KSUFrameTest, StaleHeaderTimeStampIsRefused)
{
  auto WithKey = [](ksocket_t *C) {
    C->CSKey.Set("s3cret");
    C->CSAlgo = kcsaHMAC64;
  };
  std::string Raw = CaptureAVP("CMD=showq", 1, WithKey);
  KSched.Time = FrameNow + 3601;
  Delivery D = Deliver(Raw, WithKey);
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("remote timestamp off by 3601 seconds (make sure clocks on hosts are in sync)", D.EMsg);
  EXPECT_EQ("", D.RID);

  KSched.Time = FrameNow + 3600;
  D = Deliver(Raw, WithKey);
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
}

TEST_F(KSUFrameTest, HeaderWithoutChecksumAuthenticatesNobody)
{
  std::string Raw = CaptureAVP("CMD=showq", 2);
  Delivery D = Deliver(Raw, [](ksocket_t *C) { C->CSKey.Set("k"); });
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ("", D.RID);
  EXPECT_NE(std::string::npos, D.RBuffer.find("AUTH=" + EffectiveUser()));
}

TEST_F(KSUFrameTest, LogLevelOnlyForAdministrators)
{
  auto WithKey = [](ksocket_t *C) {
    C->CSKey.Set("s3cret");
    C->CSAlgo = kcsaHMAC64;
  };
  std::string Raw = CaptureAVP("CMD=showq ARG=loglevel=7", 1, WithKey);
  Delivery D = Deliver(Raw, WithKey);
  EXPECT_EQ(SUCCESS, D.RC);
  EXPECT_EQ(0, D.LogThreshold);

  snprintf(KSched.Admin[1].UName[0], KMAX_NAME, "%s", EffectiveUser().c_str());
  KSUReset(); // the same frame again, not as a replay
  D = Deliver(Raw, WithKey);
  EXPECT_EQ(SUCCESS, D.RC);
  EXPECT_EQ(7, D.LogThreshold);

  // An unauthenticated header names the administrator in vain.
  D = Deliver(CaptureAVP("CMD=showq ARG=loglevel=7", 2));
  EXPECT_EQ(SUCCESS, D.RC);
  EXPECT_EQ(0, D.LogThreshold);
}

TEST_F(KSUFrameTest, AdministratorLogLevelOutsideTheIntRangeIsRefused)
{
  auto WithKey = [](ksocket_t *C) {
    C->CSKey.Set("s3cret");
    C->CSAlgo = kcsaHMAC64;
  };
  snprintf(KSched.Admin[1].UName[0], KMAX_NAME, "%s", EffectiveUser().c_str());
  struct Row {
    const char *Name, *Arg;
    int Want;
  };
  const Row Rows[] = {
      {"plain", "loglevel=3", 3},
      {"largest int", "loglevel=2147483647", 2147483647},
      {"one past the int range", "loglevel=2147483648", 0},
      {"wraps to 3 when cut to 32 bits", "loglevel=4294967299", 0},
      {"past 64 bits", "loglevel=99999999999999999999", 0},
      {"text after the digits", "loglevel=4 more", 4},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSUReset();
    std::string Payload = std::string("CMD=showq ARG=") + R.Arg;
    Delivery D = Deliver(CaptureAVP(Payload.c_str(), 1, WithKey), WithKey);
    EXPECT_EQ(SUCCESS, D.RC);
    EXPECT_EQ(R.Want, D.LogThreshold);
  }
}

TEST_F(KSUFrameTest, NonBlockingMarkIsTaken)
{
  Delivery D = Deliver(Frame("CMD=showq IsNonBlocking"));
  EXPECT_EQ(SUCCESS, D.RC);
  Pair P;
  ASSERT_TRUE(P.OK);
  ASSERT_TRUE(WriteAll(P.Client.sd, Frame("CMD=showq IsNonBlocking")));
  ASSERT_EQ(SUCCESS, KSURecvData(&P.Server, Patient, FALSE, nullptr, nullptr));
  EXPECT_EQ(TRUE, P.Server.IsNonBlocking);
  EXPECT_EQ(TRUE, P.Server.IsLoaded);
  EXPECT_EQ(std::string("CMD=showq IsNonBlocking"), P.Server.RBuffer);
}

TEST_F(KSUFrameTest, EnvelopeNeverCarriesAnAttributeHeader)
{
  std::string Raw = Capture([](ksocket_t *C) {
    C->SocketProtocol = kspSingleUseTCP;
    C->WireProtocol = kwpS32;
    C->CSAlgo = kcsaHMAC64;
    C->CSKey.Set("k");
    C->SBuffer = const_cast<char *>("<Request action=\"Query\"><Object>job</Object></Request>");
    char EMsg[KMAX_LINE];
    EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, 1, FALSE, nullptr, EMsg)) << EMsg;
    C->SBuffer = nullptr;
  });
  ASSERT_GT(Raw.size(), 9u);
  EXPECT_EQ(std::string::npos, Raw.find("CK="));
  EXPECT_EQ("<Envelope", Raw.substr(9, 9));
  EXPECT_EQ(static_cast<size_t>(std::stol(Raw.substr(0, 8))), Raw.size() - 9);
}

TEST_F(KSUFrameTest, XMLReplyCarriesTheStatusPrefix)
{
  auto Send = [](unsigned char Auth) {
    return Capture([Auth](ksocket_t *C) {
      C->SocketProtocol = kspSingleUseTCP;
      C->WireProtocol = kwpXML;
      kxml_t *E = nullptr;
      KXMLCreateE(&E, "Reply");
      KXMLSetAttr(E, "status", "0", kdfString);
      KXMLSetVal(E, "ok", kdfString);
      C->SE = E;
      char EMsg[KMAX_LINE];
      EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, Auth, TRUE, nullptr, EMsg)) << EMsg;
      EXPECT_EQ(nullptr, C->SE);
    });
  };
  EXPECT_EQ(Frame("SC=0        DT=<Reply status=\"0\">ok</Reply>"), Send(0));
  std::string Head = "TS=1700000000 AUTH=" + EffectiveUser() + " DT=";
  EXPECT_EQ(Frame(Head + "SC=0        DT=<Reply status=\"0\">ok</Reply>"), Send(2));
}

TEST_F(KSUFrameTest, EmptyMessageIsNotSent)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  P.Client.WireProtocol = kwpAVP;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KSUSendData(&P.Client, Patient, 0, FALSE, nullptr, EMsg));
  EXPECT_EQ(FAILURE, KSUSendData(nullptr, Patient, 0, FALSE, nullptr, EMsg));
}

TEST_F(KSUFrameTest, ReceiveWithoutDataTimesOut)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  KStatusCodeEnum SC;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KSURecvData(&P.Server, 0, FALSE, &SC, EMsg));
  EXPECT_EQ(kscNoData, SC);

  // A limit is at least one second.
  EXPECT_EQ(FAILURE, KSURecvData(&P.Server, 1000, FALSE, &SC, EMsg));
  EXPECT_EQ(kscNoEnt, SC);
  EXPECT_STREQ("client timed out after 1 seconds", EMsg);

  ksocket_t Closed;
  EXPECT_EQ(FAILURE, KSURecvData(&Closed, 0, FALSE, &SC, EMsg));
  EXPECT_STREQ("socket is closed", EMsg);
  EXPECT_EQ(kscNoEnt, SC);
  EXPECT_EQ(FAILURE, KSURecvData(nullptr, 0, FALSE, &SC, EMsg));
  EXPECT_EQ(kscBadParam, SC);
}

TEST_F(KSUFrameTest, PeerClosingBeforeTheSizeFails)
{
  Delivery D = Deliver("");
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("cannot load packet size", D.EMsg);
  EXPECT_EQ(kscNoEnt, D.SC);
}

TEST_F(KSUFrameTest, StatedSizesAreChecked)
{
  struct Row {
    const char *Name;
    std::string Raw;
    bool IsServer;
    bool Accepted;
    std::string WantEMsg;
  };
  const Row Rows[] = {
    {"zero size", "00000000\n", false, true, "invalid socket data message size requested - 0 bytes"},
    {"no number", "abc\n", false, true, "invalid socket data message size requested - 0 bytes"},
    {"over the unauthenticated limit", "5000000\n", false, true,
     "socket data length 5000000 - exceeds 4194304 bytes"},
    {"server over 1 GiB", "2000000000\n", true, false,
     "socket data length 2000000000 - exceeds 1073741824 bytes"},
    {"client cannot hold it", "5000000000\n", false, false, "cannot allocate memory for message"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.IsServer = R.IsServer ? TRUE : FALSE;
    Delivery D = Deliver(R.Raw, [&R](ksocket_t *S) {
      if (!R.Accepted)
        bmunset(&S->Flags, ksftAccepted);
    });
    EXPECT_EQ(FAILURE, D.RC);
    EXPECT_EQ(kscNoMemory, D.SC);
    EXPECT_EQ(R.WantEMsg, D.EMsg);
  }
}

TEST_F(KSUFrameTest, ShortBodyIsRefused)
{
  Delivery D = Deliver("00000010\nabc");
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("cannot read message", D.EMsg);
  EXPECT_EQ(kscNoEnt, D.SC);
}

// A frame read whole after one look ends as the general road's reading of the same bytes:
// result, status, text, message, requestor and the bytes left on the socket, for frames that
// take the short road and for every kind it leaves to the general one.
TEST_F(KSUFrameTest, WholeFramesReadAsTheGeneralRoadReadsThem)
{
  struct Row {
    const char *Name;
    std::string Raw;
    bool Whole; // taken whole after one look
  };
  const std::string Big(10000, 'b');
  const std::string LongLine = "7" + std::string(1100, ' ') + "\nabcdefghij";
  const Row Rows[] = {
    {"short message", Frame("hello"), true},
    {"body filling the look", Frame(std::string(8192 - 9, 'f')), true},
    {"body one past the look", Frame(std::string(8192 - 8, 'g')), false},
    {"larger than the look", Frame(Big), false},
    {"bytes after the frame stay", Frame("abc") + "EXTRA", true},
    {"two frames: the second stays", Frame("one") + Frame("two"), true},
    {"blanks before the size", "  5\nhello", true},
    {"text after the size", "5 trailing words\nhello", true},
    {"attribute header", Frame("CK=abc DT=<x/>"), true},
    {"non-blocking mark", Frame("DT=<Request IsNonBlocking=\"1\"/>"), true},
    {"envelope", Frame("<Envelope><Body><Request/></Body></Envelope>"), true},
    {"short body", "00000010\nabc", false},
    {"line without body", "00000005\n", false},
    {"zero size", "00000000\nabc", false},
    {"negative size", "-5\nhello", false},
    {"no number", "abc\nhello", false},
    {"over the unauthenticated limit", "5000000\nhello", false},
    {"NUL in the line", std::string("5\0\nhello", 9), false},
    {"line past the header limit", LongLine, false},
    {"HTTP request", "GET /status HTTP/1.1\r\n\r\n", false},
    {"nothing", "", false},
  };
  // Road 0: whole after its own look; 1: the general road; 2: a socket just accepted, whose
  // one look decides that something came and is then the frame's look.
  const std::function<int(ksocket_t *, KStatusCodeEnum *, char *)> Accepted =
      [](ksocket_t *S, KStatusCodeEnum *SC, char *EMsg) {
    bool NothingYet = true;
    const long Limit = Patient;
    const int RC = KSURecvAcceptedBy(S, KSUDeadline(Limit), Limit, SC, EMsg, &NothingYet);
    EXPECT_FALSE(NothingYet);
    return RC;
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Delivery D[3];
    std::string Left[3];
    long Taken[3];
    for (int Road = 0; Road < 3; Road++) {
      KSUReset();
      KSched.Time = FrameNow;
      KSched.ClockSkew = 3600;
      KSURecvWholeFrames(Road != 1);
      const long Before = KSUWholeFramesRead();
      D[Road] = Deliver(R.Raw, nullptr, true,
                        [&](ksocket_t *S) { Left[Road] = ReadToEnd(S->sd); },
                        (Road == 2) ? Accepted : nullptr);
      Taken[Road] = KSUWholeFramesRead() - Before;
    }
    KSURecvWholeFrames(true);
    EXPECT_EQ(R.Whole ? 1 : 0, Taken[0]);
    EXPECT_EQ(0, Taken[1]);
    EXPECT_EQ(R.Whole ? 1 : 0, Taken[2]);
    for (int Road : {0, 2}) {
      SCOPED_TRACE(Road);
      EXPECT_EQ(D[1].RC, D[Road].RC);
      EXPECT_EQ(D[1].SC, D[Road].SC);
      EXPECT_EQ(D[1].EMsg, D[Road].EMsg);
      EXPECT_EQ(D[1].RBuffer, D[Road].RBuffer);
      EXPECT_EQ(D[1].RBufSize, D[Road].RBufSize);
      EXPECT_EQ(D[1].RID, D[Road].RID);
      EXPECT_EQ(D[1].Wire, D[Road].Wire);
      EXPECT_EQ(Left[1], Left[Road]);
    }
  }
}

// A socket just accepted that has sent nothing yet is left untouched: no read, no message,
// and the request that comes later is read in full by the ordinary receive.
TEST_F(KSUFrameTest, AcceptedSocketWithNothingYetIsLeftUntouched)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  P.Server.SocketProtocol = kspSingleUseTCP;
  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE] = "";
  bool NothingYet = false;
  const long Before = KSUWholeFramesRead();
  EXPECT_EQ(FAILURE, KSURecvAcceptedBy(&P.Server, KSUDeadline(Patient), Patient, &SC, EMsg,
                                       &NothingYet));
  EXPECT_TRUE(NothingYet);
  EXPECT_EQ(kscNoError, SC);
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(nullptr, P.Server.RBuffer);
  EXPECT_EQ(Before, KSUWholeFramesRead());
  ASSERT_TRUE(WriteAll(P.Client.sd, Frame("later") + "REST"));
  shutdown(P.Client.sd, SHUT_WR);
  ASSERT_EQ(SUCCESS, KSURecvData(&P.Server, Patient, TRUE, &SC, EMsg)) << EMsg;
  EXPECT_STREQ("later", P.Server.RBuffer);
  EXPECT_EQ("REST", ReadToEnd(P.Server.sd));
}

TEST_F(KSUFrameTest, EnvelopePayloadSwitchesToSSS2)
{
  std::string Env = "<Envelope><Body timestamp=\"1700000000\"><Response><Status><Value>Success</Value>"
                    "<Code>000</Code></Status><Data>answer</Data></Response></Body></Envelope>";
  Delivery D = Deliver(Frame(Env));
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ(kwpS32, D.Wire);
}

namespace {
std::string HookLine;
int TestHTTPHook(ksocket_t *S, char *Line)
{
  HookLine = Line;
  WriteAll(S->sd, "HTTP/1.0 200 OK\r\n\r\nserved");
  return SUCCESS;
}
} // namespace

TEST_F(KSUFrameTest, HTTPGetOnTheServerPortGoesToTheHook)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  KSched.HTTPProcessF = TestHTTPHook;
  ASSERT_TRUE(WriteAll(P.Client.sd, "GET /stats HTTP/1.0\r\n\r\n"));
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KSURecvData(&P.Server, Patient, FALSE, nullptr, EMsg));
  EXPECT_STREQ("socket is closed", EMsg);
  EXPECT_EQ(-1, P.Server.sd);
  EXPECT_EQ("GET /stats HTTP/1.0\r\n", HookLine);
  EXPECT_EQ("HTTP/1.0 200 OK\r\n\r\nserved", ReadToEnd(P.Client.sd));

  KSched.HTTPProcessF = nullptr;
  Delivery D = Deliver("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("http processing not supported", D.EMsg);
}

// Requests are framed as the accounting peers read them: a POST whose body is one chunk
// ("chunked;" as they expect it), no closing zero-length chunk, no host line; a GET with its
// host line; either payload followed by CR, LF and a NUL byte.
TEST_F(KSUFrameTest, HTTPRequestsAreFramedAsThePeersReadThem)
{
  std::string Post = Capture([](ksocket_t *C) {
    C->SocketProtocol = kspHTTPClient;
    C->WireProtocol = kwpAVP;
    C->SBuffer = const_cast<char *>("hello");
    EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, 0, FALSE, nullptr, nullptr));
    C->SBuffer = nullptr;
  });
  EXPECT_EQ(std::string("POST /SSSRMAP3 HTTP/1.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                        "Transfer-Encoding: chunked;\r\n\r\n5\r\nhello\r\n\0", 108),
            Post);

  std::string Get = Capture([](ksocket_t *C) {
    C->SocketProtocol = kspHTTP;
    C->WireProtocol = kwpAVP;
    C->URI = const_cast<char *>("/acct/ping");
    C->SBuffer = const_cast<char *>("hello");
    EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, 0, FALSE, nullptr, nullptr));
    C->SBuffer = nullptr;
    C->URI = nullptr;
  });
  EXPECT_EQ(std::string("GET /acct/ping HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\nhello\r\n\0", 52), Get);
}

TEST_F(KSUFrameTest, HTTPRepliesAreReadWhole)
{
  struct Row {
    const char *Name;
    std::string Raw;
    bool Close;
    std::string Want;
  };
  const Row Rows[] = {
    {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, "hello"},
    {"every chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A\r\n"
                    "abcdefghijklmnopqrstuvwxyz\r\n3;ext=1\r\n123\r\n0\r\nX-T: 1\r\n\r\n",
     false, "abcdefghijklmnopqrstuvwxyz123"},
    {"no size: up to the close", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\nbody text", true, "body text"},
    {"one chunk ended by a NUL", std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;\r\n\r\n"
                                             "5\r\nhello\r\n\0", 59),
     false, "hello"},
    {"one chunk ended by the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
     true, "hello"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Delivery D = Deliver(R.Raw, [](ksocket_t *S) { S->SocketProtocol = kspHTTPClient; }, R.Close);
    EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
    EXPECT_EQ(R.Want, D.RBuffer);
    EXPECT_EQ(static_cast<long>(R.Want.size()), D.RBufSize);
  }
}

TEST_F(KSUFrameTest, BadHTTPSizesAreRefused)
{
  struct Row {
    const char *Name;
    std::string Raw;
    std::string WantEMsg;
  };
  const Row Rows[] = {
    {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
     "invalid http packet size received - 0"},
    {"unreadable chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
     "cannot parse initial chunk size - zz"},
    {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
     "cannot load HTTP data"},
    {"header never ends", "HTTP/1.1 200 OK\r\n", "cannot read message header"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Delivery D = Deliver(R.Raw, [](ksocket_t *S) { S->SocketProtocol = kspHTTP; });
    EXPECT_EQ(FAILURE, D.RC);
    EXPECT_EQ(R.WantEMsg, D.EMsg);
  }
}

TEST_F(KSUFrameTest, HalfSocketMessageEndsWithTheSendersClose)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  P.Client.SocketProtocol = kspHalfSocket;
  P.Client.WireProtocol = kwpAVP;
  P.Client.SBuffer = const_cast<char *>("CMD=ping ARG=1");
  ASSERT_EQ(SUCCESS, KSUSendData(&P.Client, Patient, 0, FALSE, nullptr, nullptr));
  P.Client.SBuffer = nullptr;

  P.Server.SocketProtocol = kspHalfSocket;
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KSURecvData(&P.Server, Patient, FALSE, nullptr, EMsg)) << EMsg;
  EXPECT_STREQ("CMD=ping ARG=1", P.Server.RBuffer);

  // The reply goes back the same way on the still open direction.
  P.Server.WireProtocol = kwpAVP;
  P.Server.SBuffer = const_cast<char *>("SC=0");
  ASSERT_EQ(SUCCESS, KSUSendData(&P.Server, Patient, 0, TRUE, nullptr, nullptr));
  P.Server.SBuffer = nullptr;
  ASSERT_EQ(SUCCESS, KSURecvData(&P.Client, Patient, FALSE, nullptr, EMsg)) << EMsg;
  EXPECT_STREQ("SC=0", P.Client.RBuffer);
}

TEST_F(KSUFrameTest, ChallengeIsAnsweredWithTheKeyedHMAC)
{
  for (char Verdict : {'1', '0'}) {
    SCOPED_TRACE(Verdict);
    Pair P;
    ASSERT_TRUE(P.OK);
    std::string Answer, Rest;
    std::thread Peer([&] {
      WriteAll(P.Server.sd, "nonce-4711\n");
      Answer = ReadLine(P.Server.sd);
      WriteAll(P.Server.sd, std::string(1, Verdict));
      Rest = ReadToEnd(P.Server.sd);
    });
    P.Client.SocketProtocol = kspS3Challenge;
    P.Client.WireProtocol = kwpAVP;
    P.Client.CSKey.Set("chal-key");
    P.Client.SBuffer = const_cast<char *>("payload");
    int RC = KSUSendData(&P.Client, Patient, 0, FALSE, nullptr, nullptr);
    P.Client.SBuffer = nullptr;
    KSUDisconnect(&P.Client);
    Peer.join();

    EXPECT_EQ(HexHMAC("chal-key", "nonce-4711") + "\n", Answer);
    if (Verdict == '1') {
      EXPECT_EQ(SUCCESS, RC);
      EXPECT_EQ("7 payload", Rest);
    } else {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_EQ("", Rest);
    }
  }
}

TEST_F(KSUFrameTest, ChallengeProtocolWithoutKeySendsCountAndPayload)
{
  std::string Raw = Capture([](ksocket_t *C) {
    C->SocketProtocol = kspS3Challenge;
    C->WireProtocol = kwpAVP;
    C->SBuffer = const_cast<char *>("payload");
    EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, 0, FALSE, nullptr, nullptr));
    C->SBuffer = nullptr;
  });
  EXPECT_EQ("7 payload", Raw);

  Delivery D = Deliver("5 helloEXTRA", [](ksocket_t *S) { S->SocketProtocol = kspS3Challenge; });
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ("hello", D.RBuffer);

  D = Deliver("0 ", [](ksocket_t *S) { S->SocketProtocol = kspS3Challenge; });
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("invalid socket data message size requested - 0 bytes", D.EMsg);
}

TEST_F(KSUFrameTest, RepliesAreCountedPerService)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  P.Server.SocketProtocol = kspSingleUseTCP;
  P.Server.WireProtocol = kwpAVP;
  P.Server.SIndex = kcsShowQueue;
  P.Server.CreateTime = 1000;
  P.Server.ProcessTime = 1500;
  for (long Code : {0L, 700L}) {
    P.Server.StatusCode = Code;
    P.Server.SBuffer = const_cast<char *>("SC=0");
    ASSERT_EQ(SUCCESS, KSUSendData(&P.Server, Patient, 0, TRUE, nullptr, nullptr));
    P.Server.SBuffer = nullptr;
  }
  EXPECT_EQ(2, KUIStat[kcsShowQueue].Count);
  EXPECT_EQ(1, KUIStat[kcsShowQueue].FCount);
  EXPECT_EQ(1000u, KUIStat[kcsShowQueue].QTime);
  EXPECT_EQ(0, KUIStat[kcsCheckJob].Count);
}

TEST_F(KSUFrameTest, SendToAClosedPeerSetsTheRefusedStatus)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  linger L{1, 0};
  setsockopt(P.Server.sd, SOL_SOCKET, SO_LINGER, &L, sizeof(L));
  KSUDisconnect(&P.Server);

  P.Client.SocketProtocol = kspSingleUseTCP;
  P.Client.WireProtocol = kwpAVP;
  std::string Big(100000, 'z');
  P.Client.SBuffer = Big.data();
  char EMsg[KMAX_LINE];
  int RC = SUCCESS;
  for (int i = 0; i < 50 && RC == SUCCESS; i++)
    RC = KSUSendData(&P.Client, Patient, 0, FALSE, nullptr, EMsg);
  P.Client.SBuffer = nullptr;
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ(230, P.Client.StatusCode);
  EXPECT_EQ("connection refused - no service listening at 127.0.0.1:" + std::to_string(P.L.Port),
            std::string(EMsg));
}

TEST_F(KSUFrameTest, MungeHeaderCarriesThePayloadAndTheUser)
{
  FakeMunge Munge;
  auto WithMunge = [](ksocket_t *C) { C->CSAlgo = kcsaMunge; };
  std::string Raw = CaptureAVP("CMD=showq", 1, WithMunge);
  Delivery D = Deliver(Raw, WithMunge);
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
  EXPECT_EQ(EffectiveUser(), D.RID);

  std::string Bad = Raw;
  Bad[Bad.size() - 1] = 'Q';
  D = Deliver(Bad, WithMunge);
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ(kscNoAuth, D.SC);

  // The header must name the user the credential was made for.
  size_t At = Raw.find("AUTH=" + EffectiveUser());
  ASSERT_NE(std::string::npos, At);
  std::string Other = Raw;
  Other.replace(At + 5, EffectiveUser().size(), std::string(EffectiveUser().size(), 'x'));
  D = Deliver(Other, WithMunge);
  EXPECT_EQ(FAILURE, D.RC);
}

// A second receive on the same record used to drop the first payload's pointer without
// releasing it; counted with the allocation tracker, the live blocks stay level.
TEST_F(KSUFrameTest, SecondReceiveReleasesTheEarlierPayload)
{
  KUMemoryReset();
  setenv("KUVOMEMTEST", "1", 1);
  memtracker_t *T = KUMemoryInitialize();
  ASSERT_NE(nullptr, T);
  {
    Pair P;
    ASSERT_TRUE(P.OK);
    ASSERT_TRUE(WriteAll(P.Client.sd, Frame("CMD=first") + Frame("CMD=again")));
    ASSERT_EQ(SUCCESS, KSURecvData(&P.Server, Patient, FALSE, nullptr, nullptr));
    EXPECT_STREQ("CMD=first", P.Server.RBuffer);
    int32_t AfterFirst = T->TotalMemCount;

    ASSERT_EQ(SUCCESS, KSURecvData(&P.Server, Patient, FALSE, nullptr, nullptr));
    EXPECT_STREQ("CMD=again", P.Server.RBuffer);
    EXPECT_EQ(AfterFirst, T->TotalMemCount);

    // A payload the caller took stays the caller's.
    char *Taken = P.Server.RBuffer;
    P.Server.RBuffer = nullptr;
    ASSERT_TRUE(WriteAll(P.Client.sd, Frame("CMD=third")));
    ASSERT_EQ(SUCCESS, KSURecvData(&P.Server, Patient, FALSE, nullptr, nullptr));
    EXPECT_STREQ("CMD=again", Taken);
    EXPECT_STREQ("CMD=third", P.Server.RBuffer);
    KUFree(&Taken);
  }
  KUMemoryReset();
  unsetenv("KUVOMEMTEST");
}

namespace {

// The wire bytes of a keyword request whose header stamp is TS, signed with Key.
std::string KeywordWithStamp(const std::string &TS, const std::string &Key, const std::string &Payload)
{
  std::string Head = "TS=" + TS + " AUTH=" + EffectiveUser() + " DT=";
  char CK[KCS_CHECKSUM_SIZE] = "";
  EXPECT_EQ(SUCCESS, KSecGetChecksum2(Head.data(), static_cast<int>(Head.size()), Payload.data(),
                                      static_cast<int>(Payload.size()), CK, nullptr, kcsaHMAC64,
                                      Key.c_str()));
  return Frame("CK=" + std::string(CK) + " " + Head + Payload);
}

void SignWith(ksocket_t *C)
{
  C->CSKey.Set("s3cret");
  C->CSAlgo = kcsaHMAC64;
}

} // namespace

TEST_F(KSUFrameTest, RepeatedKeywordRequestIsRefusedAsAReplay)
{
  std::string Raw = CaptureAVP("CMD=showq ARG=", 1, SignWith);
  Delivery D = Deliver(Raw, SignWith);
  EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;

  D = Deliver(Raw, SignWith);
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ(kscNoAuth, D.SC);
  EXPECT_EQ("request from '" + EffectiveUser() + "' was seen before - replay refused", D.EMsg);
  EXPECT_EQ("", D.RID);

  // Another request of the same second is not a replay.
  EXPECT_EQ(SUCCESS, Deliver(CaptureAVP("CMD=showq ARG=-v", 1, SignWith), SignWith).RC);
}

// Past its bound the replay memory refuses new signed requests as busy; it never lets an
// unexpired entry go to make room, and has room again once entries expire.
TEST_F(KSUFrameTest, FullReplayMemoryRefusesNewRequestsAndForgetsNothingEarly)
{
  KSUReplaySetLimit(2);
  std::string First = CaptureAVP("CMD=showq ARG=1", 1, SignWith);
  std::string Second = CaptureAVP("CMD=showq ARG=2", 1, SignWith);
  std::string Third = CaptureAVP("CMD=showq ARG=3", 1, SignWith);
  EXPECT_EQ(SUCCESS, Deliver(First, SignWith).RC);
  EXPECT_EQ(SUCCESS, Deliver(Second, SignWith).RC);

  Delivery D = Deliver(Third, SignWith);
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ(kscTimeout, D.SC);
  EXPECT_EQ("server busy - too many recent signed requests, try again later", D.EMsg);
  D = Deliver(First, SignWith);
  EXPECT_EQ(FAILURE, D.RC);
  EXPECT_EQ("request from '" + EffectiveUser() + "' was seen before - replay refused", D.EMsg);

  // An hour and a second on, the first two have expired.
  KSched.Time = FrameNow + 3601;
  std::string Later = CaptureAVP("CMD=showq ARG=4", 1, SignWith);
  EXPECT_EQ(SUCCESS, Deliver(Later, SignWith).RC);
}

// Absurd header stamps are refused before any arithmetic, with the age check on or off, and
// never accepted twice.
TEST_F(KSUFrameTest, AbsurdHeaderTimeStampsAreRefused)
{
  struct Row {
    const char *Name, *TS;
  };
  const Row Rows[] = {
    {"largest", "9223372036854775807"},  {"near the largest", "9223372036854775800"},
    {"beyond the largest", "99999999999999999999"},
    {"smallest", "-9223372036854775808"}, {"near the smallest", "-9223372036854775800"},
    {"before the epoch", "-1"},          {"after the year 9999", "253402300800"},
    {"not a number", "soon"},
  };
  for (long Skew : {-1L, 3600L}) {
    KSched.ClockSkew = Skew;
    for (const Row &R : Rows) {
      SCOPED_TRACE(std::string(R.Name) + (Skew < 0 ? ", age check off" : ", age check on"));
      std::string Raw = KeywordWithStamp(R.TS, "s3cret", "CMD=showq ARG=");
      for (int Try = 0; Try < 2; Try++) {
        Delivery D = Deliver(Raw, SignWith);
        EXPECT_EQ(FAILURE, D.RC);
        EXPECT_EQ(kscNoAuth, D.SC);
        EXPECT_EQ("remote timestamp '" + std::string(R.TS).substr(0, 20) + "' is not a valid time", D.EMsg);
        EXPECT_EQ("", D.RID);
      }
    }
  }
  // The stamp of the current time still passes.
  EXPECT_EQ(SUCCESS, Deliver(KeywordWithStamp(std::to_string(FrameNow), "s3cret", "CMD=showq ARG="), SignWith).RC);
}

// A client that reads a large reply a few bytes at a time cannot hold the sender past the
// reply's deadline: every wait is what is left of one deadline for the whole reply.
TEST_F(KSUFrameTest, SlowReaderCannotStretchAReplyPastItsDeadline)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  int Small = 4096;
  setsockopt(P.Server.sd, SOL_SOCKET, SO_SNDBUF, &Small, sizeof(Small));
  setsockopt(P.Client.sd, SOL_SOCKET, SO_RCVBUF, &Small, sizeof(Small));

  constexpr long Limit = 2000000; // microseconds
  using Clock = std::chrono::steady_clock;
  Clock::time_point Start = Clock::now();
  // The reader takes 256 bytes every 10 ms (far too slow for 1 MiB) and gives up only well
  // past the deadline, so a sender that waits afresh for every few bytes is caught.
  // 1 MiB keeps the framing work before the first send small, so the time measured here is
  // the send itself even in a slow (sanitizer) build.
  std::atomic<bool> Done{false};
  std::thread Reader([&] {
    char Buf[256];
    while (!Done.load() && Clock::now() < Start + std::chrono::microseconds(Limit + 2500000)) {
      pollfd PF{P.Client.sd, POLLIN, 0};
      if (poll(&PF, 1, 10) > 0 && recv(P.Client.sd, Buf, sizeof(Buf), 0) <= 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    shutdown(P.Client.sd, SHUT_RDWR);
  });

  std::string Big(1 << 20, 'x');
  P.Server.SocketProtocol = kspSingleUseTCP;
  P.Server.WireProtocol = kwpAVP;
  P.Server.SBuffer = Big.data();
  char EMsg[KMAX_LINE] = "";
  int RC = KSUSendData(&P.Server, Limit, 0, TRUE, nullptr, EMsg);
  auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
  P.Server.SBuffer = nullptr;
  Done = true;
  Reader.join();

  EXPECT_EQ(FAILURE, RC) << "1 MiB cannot reach so slow a reader in time";
  EXPECT_LT(Took, Limit / 1000 + 1000) << "the send outlived its deadline by more than a second";
}

// Keys held in the record and keys kept outside it sign and check alike; a long key that
// differs only in its last character does not verify.
TEST_F(KSUFrameTest, SignedHeadersHoldForKeysOfEveryLength)
{
  for (size_t Len : {size_t{1}, size_t{KSOCK_CSKEY_INLINE - 1}, size_t{KSOCK_CSKEY_INLINE},
                     size_t{5000}, size_t{KMAX_CSKEY}}) {
    SCOPED_TRACE(Len);
    KSUReset();
    std::string Key(Len, 'k'), Near = Key;
    Key[0] = 'K';
    Near[0] = 'K';
    Near[Len - 1] = (Len == 1) ? 'x' : 'z';
    auto With = [](const std::string &K) {
      return [K](ksocket_t *C) {
        ASSERT_EQ(SUCCESS, C->CSKey.Set(K.c_str()));
        C->CSAlgo = kcsaHMAC64;
      };
    };
    std::string Raw = CaptureAVP("CMD=showq", 1, With(Key));
    Delivery D = Deliver(Raw, With(Key));
    EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
    EXPECT_EQ(EffectiveUser(), D.RID);
    KSUReset();
    D = Deliver(Raw, With(Near));
    EXPECT_EQ(FAILURE, D.RC);
  }
}

// A last reply goes out with the end of the connection's sending side: the client reads the
// same bytes as from any reply, and then the end, while the server still holds the descriptor
// (nothing is left waiting for the close). Any other reply, and a last one too large for one
// send, leaves the connection open.
TEST_F(KSUFrameTest, LastReplyCarriesTheEndOfTheConnectionAndTheSameBytes)
{
  struct Row {
    const char *Name;
    KWireProtocolEnum Wire;
    unsigned char Auth;
    size_t Size;
    bool Last;
    bool Ends;
  };
  const Row Rows[] = {
      {"plain reply", kwpAVP, 0, 13, false, false},
      {"last reply", kwpAVP, 0, 13, true, true},
      {"last reply with header", kwpAVP, 2, 300, true, true},
      {"last raw reply", kwpNONE, 0, 4000, true, true},
      {"last reply past one send", kwpAVP, 0, 20000, true, false},
  };
  std::string Before;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Payload(R.Size, 'r');
    for (size_t I = 0; I < Payload.size(); I += 7)
      Payload[I] = static_cast<char>('a' + I % 26);
    Pair P;
    ASSERT_TRUE(P.OK);
    P.Server.SocketProtocol = kspSingleUseTCP;
    P.Server.WireProtocol = R.Wire;
    if (R.Last)
      bmset(&P.Server.Flags, ksftLastReply);
    P.Server.SBuffer = Payload.data();
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KSUSendData(&P.Server, Patient, R.Auth, TRUE, nullptr, EMsg)) << EMsg;
    P.Server.SBuffer = nullptr;
    ASSERT_GE(P.Server.sd, 0); // the server has not closed

    // The same bytes as the reply without the flag makes.
    std::string Want;
    {
      Pair Q;
      ASSERT_TRUE(Q.OK);
      Q.Server.SocketProtocol = kspSingleUseTCP;
      Q.Server.WireProtocol = R.Wire;
      Q.Server.SBuffer = Payload.data();
      ASSERT_EQ(SUCCESS, KSUSendData(&Q.Server, Patient, R.Auth, TRUE, nullptr, EMsg)) << EMsg;
      Q.Server.SBuffer = nullptr;
      KSUDisconnect(&Q.Server);
      Want = ReadToEnd(Q.Client.sd);
    }
    ASSERT_FALSE(Want.empty());
    EXPECT_NE(std::string::npos, Want.find(Payload.substr(0, 13)));
    EXPECT_EQ(Want, ReadN(P.Client.sd, Want.size()));

    // Then the end, or nothing while the connection stays open.
    pollfd PF{P.Client.sd, POLLIN, 0};
    const int Ready = poll(&PF, 1, R.Ends ? 5000 : 100);
    char C;
    if (R.Ends) {
      ASSERT_EQ(1, Ready);
      EXPECT_EQ(0, recv(P.Client.sd, &C, 1, MSG_DONTWAIT));
    } else {
      EXPECT_EQ(0, Ready);
    }
    // The read side stays open: a last reply does not refuse what the client still sends.
    EXPECT_TRUE(WriteAll(P.Client.sd, "x"));
    EXPECT_EQ("x", ReadN(P.Server.sd, 1));
  }
}

// A reply of any size arrives as its header, the payload and the trailer one after the other,
// byte for byte, under either framing: also when the socket takes it only a little at a time
// (small buffers on both sides, a reader taking small pieces), so that the sends end inside
// the header, the payload and the trailer alike.
TEST_F(KSUFrameTest, RepliesOfEverySizeArriveWholeBehindTheirHeader)
{
  struct Row {
    const char *Name;
    KSocketProtocolEnum Proto;
    size_t Size;
    bool Tight; // small socket buffers, the reader takes 997 bytes at a time
  };
  const Row Rows[] = {
      {"one byte", kspSingleUseTCP, 1, false},
      {"below one send", kspSingleUseTCP, 8191, false},
      {"one send", kspSingleUseTCP, 8192, false},
      {"past one send", kspSingleUseTCP, 8193, false},
      {"display-sized", kspSingleUseTCP, 200000, false},
      {"display-sized, tight", kspSingleUseTCP, 90000, true},
      {"past both buffers", kspSingleUseTCP, 3 << 20, false},
      {"many tight rounds", kspSingleUseTCP, 150000, true},
      {"one byte over HTTP", kspHTTPClient, 1, false},
      {"display-sized over HTTP, tight", kspHTTPClient, 90000, true},
      {"past both buffers over HTTP", kspHTTPClient, 3 << 20, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Payload(R.Size, 'p');
    for (size_t I = 0; I < Payload.size(); I += 13)
      Payload[I] = static_cast<char>('a' + (I / 13) % 26);
    char Head[256];
    std::string Tail;
    if (R.Proto == kspHTTPClient) {
      snprintf(Head, sizeof(Head),
               "POST /SSSRMAP3 HTTP/1.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
               "Transfer-Encoding: chunked;\r\n\r\n%zX\r\n",
               R.Size);
      Tail.assign("\r\n\0", 3);
    } else {
      snprintf(Head, sizeof(Head), "%08zu\n", R.Size);
    }
    const std::string Want = Head + Payload + Tail;

    Pair P;
    ASSERT_TRUE(P.OK);
    if (R.Tight) {
      int Small = 4096;
      setsockopt(P.Server.sd, SOL_SOCKET, SO_SNDBUF, &Small, sizeof(Small));
      setsockopt(P.Client.sd, SOL_SOCKET, SO_RCVBUF, &Small, sizeof(Small));
    }
    std::string Got;
    std::thread Reader([&] {
      char Buf[997];
      for (;;) {
        pollfd PF{P.Client.sd, POLLIN, 0};
        if (poll(&PF, 1, 10000) != 1)
          break;
        ssize_t N = recv(P.Client.sd, Buf, R.Tight ? sizeof(Buf) : 1, 0);
        if (N < 0 && (errno == EAGAIN || errno == EINTR))
          continue;
        if (N <= 0)
          break;
        Got.append(Buf, static_cast<size_t>(N));
        if (!R.Tight) {
          // An eager reader: the rest as fast as it comes.
          std::string Rest = ReadToEnd(P.Client.sd);
          Got += Rest;
          break;
        }
      }
    });
    P.Server.SocketProtocol = R.Proto;
    P.Server.WireProtocol = kwpNONE;
    P.Server.SBuffer = Payload.data();
    char EMsg[KMAX_LINE] = "";
    // A limit no loaded machine reaches: the reader takes everything as it comes.
    EXPECT_EQ(SUCCESS, KSUSendData(&P.Server, 12 * Patient, 0, TRUE, nullptr, EMsg)) << EMsg;
    P.Server.SBuffer = nullptr;
    KSUDisconnect(&P.Server);
    Reader.join();
    ASSERT_EQ(Want.size(), Got.size());
    EXPECT_TRUE(Want == Got) << "first difference at byte "
                             << std::mismatch(Want.begin(), Want.end(), Got.begin()).first - Want.begin();
  }
}

// A length line states its size as "%ld" reads it, on the whole-frame road and the general
// one alike: blanks and a sign before the digits, anything after them ignored, a number too
// long saturated (and then refused as too large), no digits at all read as 0.
TEST_F(KSUFrameTest, LengthLinesStateTheSizeScanfReads)
{
  const char *const Lines[] = {"5",  " 5",  "\t+5", "0005", "5 junk", "5\r", "-5", "+",
                               "-",  " ",   "x5",   "99999999999999999999", "-99999999999999999999"};
  for (bool Whole : {true, false}) {
    KSURecvWholeFrames(Whole);
    for (const char *L : Lines) {
      SCOPED_TRACE(std::string(Whole ? "whole frame, " : "general road, ") + "'" + L + "'");
      long Want = 0;
      if (sscanf(L, "%ld", &Want) != 1)
        Want = 0;
      Delivery D = Deliver(std::string(L) + "\nhello");
      if (Want == 5) {
        EXPECT_EQ(SUCCESS, D.RC) << D.EMsg;
        EXPECT_EQ("hello", D.RBuffer);
      } else {
        EXPECT_EQ(FAILURE, D.RC);
        EXPECT_NE(std::string::npos, D.EMsg.find(std::to_string(Want))) << D.EMsg;
      }
    }
  }
  KSURecvWholeFrames(true);
}

// P's server side with a small send buffer, both sides on the single-use length-line protocol,
// the server's replies counted in the queue display's row.
static void __SmallSendBuffer(Pair &P)
{
  int Size = 4096;
  setsockopt(P.Server.sd, SOL_SOCKET, SO_SNDBUF, &Size, sizeof(Size));
  P.Server.SocketProtocol = kspSingleUseTCP;
  P.Server.WireProtocol = kwpAVP;
  P.Server.SIndex = kcsShowQueue;
  P.Client.SocketProtocol = kspSingleUseTCP;
  P.Client.WireProtocol = kwpAVP;
}

// A reply sent without waiting goes as far as the socket takes it; the rest, sent later, makes
// the same message on the wire: the receiver reads the whole payload, and the reply is counted
// once it is whole. A reply that fits goes at once; the protocols that wait for the peer within
// the send are refused without sending anything.
TEST_F(KSUFrameTest, ASendWithoutWaitingLeavesTheRestForALaterSend)
{
  const struct {
    const char *Name;
    size_t Size;
    bool Rest; // something is left for the later send
  } Rows[] = {
      {"a reply far larger than the socket's buffers", 4u << 20, true},
      {"a short reply", 200, false},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSUReset();
    Pair P;
    ASSERT_TRUE(P.OK);
    __SmallSendBuffer(P);
    std::string Payload(R.Size - 3, 'q');
    Payload += "END";
    P.Server.SBuffer = Payload.data();
    ksusendrest_t Rest;
    Rest.Payload = "left from before";
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KSUSendDataNoWait(&P.Server, 0, TRUE, Rest, EMsg)) << EMsg;
    P.Server.SBuffer = nullptr;
    EXPECT_EQ(R.Rest, !Rest.Empty());
    EXPECT_LT(Rest.Left(), Payload.size());
    // The payload is the record's buffer, borrowed: only its unsent bytes are kept.
    EXPECT_EQ(Rest.Left(), Rest.Size()) << "bytes already sent were kept";
    EXPECT_EQ(R.Rest ? 0 : 1, KUIStat[kcsShowQueue].Count) << "counted before the reply was whole";

    std::atomic<int> Got{FAILURE};
    std::thread Reader([&] { Got = KSURecvData(&P.Client, Patient, FALSE, nullptr, nullptr); });
    if (!Rest.Empty()) {
      EXPECT_EQ(SUCCESS, KSUSendDataRest(&P.Server, Rest, Patient, EMsg)) << EMsg;
    }
    Reader.join();
    ASSERT_EQ(SUCCESS, Got.load());
    ASSERT_NE(nullptr, P.Client.RBuffer);
    EXPECT_EQ(Payload.size(), strlen(P.Client.RBuffer));
    EXPECT_TRUE(Payload == P.Client.RBuffer) << "the payload did not arrive as sent";
    EXPECT_EQ(1, KUIStat[kcsShowQueue].Count);
  }

  Pair P;
  ASSERT_TRUE(P.OK);
  for (KSocketProtocolEnum Proto : {kspHalfSocket, kspS3Challenge}) {
    P.Server.SocketProtocol = Proto;
    P.Server.WireProtocol = kwpAVP;
    P.Server.SBuffer = const_cast<char *>("SC=0");
    ksusendrest_t Rest;
    Rest.Head = "left from before";
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KSUSendDataNoWait(&P.Server, 0, TRUE, Rest, EMsg));
    P.Server.SBuffer = nullptr;
    EXPECT_TRUE(Rest.Empty());
    EXPECT_EQ(0u, Rest.Size());
    EXPECT_NE('\0', EMsg[0]);
  }
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KSUSelectRead(P.Client.sd, 0, &SC)) << "a refused send wrote something";
}

// The rest of a frame goes on from wherever the first send stopped: inside the header, at its
// end, inside the payload (which may hold a NUL byte), at its end, inside the tail, on its last
// byte, or with nothing left; also for a rest whose sent parts were dropped. The client gets
// exactly the unsent bytes, then the end of the reply, and the reply is counted once.
TEST_F(KSUFrameTest, TheRestOfAFrameGoesOnFromEveryBoundary)
{
  const std::string Head = "HEAD-0123\n";                  // 10 bytes
  const std::string Payload("payload\0ABCDEFGHIJ", 18);     // 18 bytes, one NUL
  const std::string Tail = "TAIL\n";                         // 5 bytes
  const std::string Whole = Head + Payload + Tail;
  struct Row {
    const char *Name;
    bool Dropped; // the head is gone and the payload starts at its first unsent byte
    size_t Sent;
  };
  const Row Rows[] = {
      {"nothing sent", false, 0},
      {"inside the header", false, 1},
      {"on the header's last byte", false, 9},
      {"at the end of the header", false, 10},
      {"on the payload's first byte", false, 11},
      {"at the NUL inside the payload", false, 17},
      {"on the payload's last byte", false, 27},
      {"at the end of the payload", false, 28},
      {"inside the tail", false, 30},
      {"on the tail's last byte", false, 32},
      {"everything sent", false, 33},
      {"dropped parts, inside the payload", true, 15},
      {"dropped parts, inside the tail", true, 31},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSUReset();
    Pair P;
    ASSERT_TRUE(P.OK);
    P.Server.SIndex = kcsShowQueue;
    bmset(&P.Server.Flags, ksftLastReply);
    ksusendrest_t Rest;
    if (R.Dropped) {
      const size_t InPayload = std::min(R.Sent - Head.size(), Payload.size());
      Rest.Payload = Payload.substr(InPayload);
      Rest.Tail = Tail;
      Rest.Sent = R.Sent - Head.size() - InPayload;
    } else {
      Rest.Head = Head;
      Rest.Payload = Payload;
      Rest.Tail = Tail;
      Rest.Sent = R.Sent;
    }
    EXPECT_EQ(Whole.size() - R.Sent, Rest.Left());
    EXPECT_EQ(R.Sent == Whole.size(), Rest.Empty());
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KSUSendDataRest(&P.Server, Rest, Patient, EMsg)) << EMsg;
    EXPECT_EQ(Whole.substr(R.Sent), ReadToEnd(P.Client.sd));
    EXPECT_EQ(1, KUIStat[kcsShowQueue].Count);
  }
}

// The rest sender the next test hands its rests to: it keeps the connection and the bytes.
static ksocket_t *__TakenBy = nullptr;
static ksusendrest_t __TakenRest;
static bool __TakeAccepts = true;
static bool __TakeRest(ksocket_t *S, ksusendrest_t &&Rest, long)
{
  if (!__TakeAccepts)
    return false;
  if (KSUTakeConnection(&__TakenBy, S) == FAILURE)
    return false;
  __TakenRest = std::move(Rest);
  return true;
}

TEST_F(KSUFrameTest, ALastReplyOnAThreadThatNeverWaitsHandsItsRestOver)
{
  const struct {
    const char *Name;
    size_t Size;
    bool LastReply;
    bool Accepts;     // the sender takes the rest
    bool HandedOver;  // the sender got the connection and a rest
  } Rows[] = {
      {"a long last reply", 4u << 20, true, true, true},
      {"a short last reply goes whole", 200, true, true, false},
      {"a long reply that is not the last waits as before", 512u << 10, false, true, false},
      {"a long last reply no one can take: the client is dropped", 4u << 20, true, false, false},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSUReset();
    Pair P;
    ASSERT_TRUE(P.OK);
    __SmallSendBuffer(P);
    if (R.LastReply)
      bmset(&P.Server.Flags, ksftLastReply);
    std::string Payload(R.Size - 3, 'q');
    Payload += "END";
    P.Server.SBuffer = Payload.data();
    __TakenBy = nullptr;
    __TakenRest.Clear();
    __TakeAccepts = R.Accepts;
    const int ServerFD = P.Server.sd;

    std::atomic<int> Got{FAILURE};
    std::thread Reader;
    if (!R.LastReply) // that send waits for its reader
      Reader = std::thread([&] { Got = KSURecvData(&P.Client, Patient, FALSE, nullptr, nullptr); });
    char EMsg[KMAX_LINE] = "";
    int RC;
    {
      ksurestsenderscope_t Scope(__TakeRest);
      RC = KSUSendData(&P.Server, Patient, 0, TRUE, nullptr, EMsg);
    }
    P.Server.SBuffer = nullptr;
    EXPECT_EQ((R.LastReply && !R.Accepts) ? FAILURE : SUCCESS, RC) << EMsg;
    EXPECT_EQ(R.HandedOver, __TakenBy != nullptr);
    EXPECT_EQ(R.HandedOver, !__TakenRest.Empty());
    if (R.HandedOver) {
      EXPECT_EQ(-1, P.Server.sd) << "the connection stayed with the original";
      EXPECT_EQ(ServerFD, __TakenBy->sd);
      EXPECT_EQ(0, KUIStat[kcsShowQueue].Count) << "counted before the reply was whole";
      Reader = std::thread([&] { Got = KSURecvData(&P.Client, Patient, FALSE, nullptr, nullptr); });
      EXPECT_EQ(SUCCESS, KSUSendDataRest(__TakenBy, __TakenRest, Patient, EMsg)) << EMsg;
    }
    if (R.LastReply && !R.Accepts) {
      EXPECT_EQ(-1, P.Server.sd) << "a client no one can finish the reply for stays connected";
    } else {
      if (!Reader.joinable())
        Reader = std::thread([&] { Got = KSURecvData(&P.Client, Patient, FALSE, nullptr, nullptr); });
      Reader.join();
      ASSERT_EQ(SUCCESS, Got.load());
      ASSERT_NE(nullptr, P.Client.RBuffer);
      EXPECT_TRUE(Payload == P.Client.RBuffer) << "the payload did not arrive as sent";
      EXPECT_EQ(1, KUIStat[kcsShowQueue].Count);
    }
    if (Reader.joinable())
      Reader.join();
    if (__TakenBy != nullptr) {
      KSUFree(__TakenBy);
      KUFree(&__TakenBy);
    }
  }
  // Outside the scope the thread sends as before: a last reply waits for its reader.
  KSUReset();
  Pair P;
  ASSERT_TRUE(P.OK);
  P.Server.SocketProtocol = kspSingleUseTCP;
  P.Server.WireProtocol = kwpAVP;
  P.Client.SocketProtocol = kspSingleUseTCP;
  P.Client.WireProtocol = kwpAVP;
  bmset(&P.Server.Flags, ksftLastReply);
  std::string Payload(1u << 20, 'z');
  P.Server.SBuffer = Payload.data();
  __TakenBy = nullptr;
  __TakeAccepts = true;
  std::atomic<int> Got{FAILURE};
  std::thread Reader([&] { Got = KSURecvData(&P.Client, Patient, FALSE, nullptr, nullptr); });
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KSUSendData(&P.Server, Patient, 0, TRUE, nullptr, EMsg)) << EMsg;
  P.Server.SBuffer = nullptr;
  Reader.join();
  EXPECT_EQ(nullptr, __TakenBy);
  EXPECT_EQ(SUCCESS, Got.load());
}
