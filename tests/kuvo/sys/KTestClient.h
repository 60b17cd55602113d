// A client of the server's request port built on the wire layer (KSU, SSS2 envelopes), for
// tests that talk to a listener in the same process or to a running server: connect, send
// one signed request, read the reply.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "KSU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-socket.h"

namespace ktestclient {

// Generous limit for exchanges expected to succeed (microseconds).
constexpr long Patient = 20000000;

// One request as a client sends it.
struct Request {
  std::string Actor = "alice";          // the requestor the envelope names
  std::string Key;                      // signing key; "" = unsigned
  KChecksumAlgoEnum Algo = kcsaHMAC64;  // signing algorithm (with a key)
  std::string XML;                      // the Request element
  bool NonBlocking = false;             // ask for a non-blocking answer
  long Limit = Patient;                 // send and receive limit, microseconds
};

// What came back.
struct Reply {
  bool Got = false;    // a reply frame was received (success or a failure status)
  long Status = 0;     // the reply's status code
  std::string Msg;     // the reply's status message
  std::string Data;    // text of the reply's Data element
  std::string EMsg;    // the wire layer's message for a failure status or a failed read
};

// "<Request action=..."...>" for an object, action and optional args.
inline std::string RequestXML(const std::string &Object, const std::string &Action,
                              const std::string &Args = "", const std::string &Extra = "")
{
  std::string X = "<Request action=\"" + Action + "\"";
  if (!Args.empty())
    X += " args=\"" + Args + "\"";
  X += Extra + "><Object>" + Object + "</Object></Request>";
  return X;
}

// One connection to 127.0.0.1:Port (or Host).
class Connection {
 public:
  Connection() { KSUInitialize(&S, "127.0.0.1", 0, Patient, 0); }
  ~Connection() { KSUFree(&S); }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  bool Open(int Port, long Limit = Patient, const char *Host = "127.0.0.1")
  {
    char EMsg[KMAX_LINE] = "";
    KSUInitialize(&S, Host, Port, Limit, 0);
    return KSUConnect(&S, FALSE, EMsg) == SUCCESS;
  }

  // Sends R signed over its body. False when the send failed.
  bool Send(const Request &R)
  {
    S.SocketProtocol = kspSingleUseTCP;
    S.WireProtocol = kwpS32;
    S.CSAlgo = R.Key.empty() ? kcsaNONE : R.Algo;
    S.CSKey.Set(R.Key.c_str());
    KUStrDup(&S.ClientName, R.Actor.c_str());
    S.IsNonBlocking = R.NonBlocking ? TRUE : FALSE;
    std::string Text = R.XML;
    S.SBuffer = Text.data();
    S.SBIsDynamic = FALSE;
    char EMsg[KMAX_LINE] = "";
    int RC = KSUSendData(&S, R.Limit, 0, FALSE, nullptr, EMsg);
    S.SBuffer = nullptr;
    return RC == SUCCESS;
  }

  // Sends Text as the whole payload, without an envelope (for malformed frames).
  bool SendRaw(const std::string &Text, long Limit = Patient)
  {
    S.SocketProtocol = kspSingleUseTCP;
    S.WireProtocol = kwpNONE;
    S.CSAlgo = kcsaNONE;
    std::string Copy = Text;
    S.SBuffer = Copy.data();
    S.SBufSize = static_cast<long>(Copy.size());
    S.SBIsDynamic = FALSE;
    char EMsg[KMAX_LINE] = "";
    int RC = KSUSendData(&S, Limit, 0, FALSE, nullptr, EMsg);
    S.SBuffer = nullptr;
    return RC == SUCCESS;
  }

  // Sends Text as a keyword request ("CMD=... AUTH=... ARG=...") behind a header signed with
  // Key that names the user the test runs as. False when the send failed.
  bool SendKeyword(const std::string &Text, const std::string &Key, long Limit = Patient)
  {
    S.SocketProtocol = kspSingleUseTCP;
    S.WireProtocol = kwpAVP;
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set(Key.c_str());
    std::string Copy = Text;
    S.SBuffer = Copy.data();
    S.SBufSize = static_cast<long>(Copy.size());
    S.SBIsDynamic = FALSE;
    char EMsg[KMAX_LINE] = "";
    int RC = KSUSendData(&S, Limit, TRUE, FALSE, nullptr, EMsg);
    S.SBuffer = nullptr;
    return RC == SUCCESS;
  }

  // Reads a keyword reply whose header must be signed with Key: the text after the header,
  // "" when no reply came or its signature did not hold.
  std::string ReceiveKeyword(const std::string &Key, long Limit = Patient)
  {
    S.WireProtocol = kwpAVP;
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set(Key.c_str());
    KStatusCodeEnum SC = kscNoError;
    char EMsg[KMAX_LINE] = "";
    if (KSURecvData(&S, Limit, TRUE, &SC, EMsg) == FAILURE || S.RBuffer == nullptr)
      return "";
    std::string Text = S.RBuffer;
    size_t DT = Text.find(" DT=");
    return (DT == std::string::npos) ? Text : Text.substr(DT + 4);
  }

  // Reads the reply, checking its signature with Key ("" = not checked).
  Reply Receive(const std::string &Key = "", long Limit = Patient)
  {
    Reply Out;
    S.WireProtocol = kwpS32;
    S.CSAlgo = Key.empty() ? kcsaNONE : kcsaHMAC64;
    S.CSKey.Set(Key.c_str());
    S.StatusCode = 0;
    KStatusCodeEnum SC = kscNoError;
    char EMsg[KMAX_LINE] = "";
    int RC = KSURecvData(&S, Limit, FALSE, &SC, EMsg);
    Out.Got = (RC == SUCCESS) || S.StatusCode != 0;
    Out.Status = S.StatusCode;
    Out.EMsg = EMsg;
    if (S.SMsg != nullptr)
      Out.Msg = S.SMsg;
    if (S.RPtr != nullptr)
      Out.Data = S.RPtr;
    return Out;
  }

  int FD() const { return S.sd; }

 private:
  ksocket_t S;
};

// Connects, sends R and reads the reply (its signature not checked).
inline Reply Exchange(int Port, const Request &R)
{
  Connection C;
  if (!C.Open(Port, R.Limit) || !C.Send(R))
    return Reply{};
  return C.Receive("", R.Limit);
}

} // namespace ktestclient
