// Fuzz target of request processing (KSysProcessRequest) over a socket pair, as the main
// thread serves a connection the listener accepted. The input's first byte chooses how the
// rest reaches the server:
//   bits 0-1  0: raw bytes on the connection
//             1: a keyword request, framed and signed with the server's key by the socket
//                layer's own sender
//             2: an SSS request element, sent in an envelope signed with the server's key
//             3: raw bytes on a connection that speaks the XML wire protocol
//   bit 2     the sending user is an administrator of level 1
//   bit 3     requests that cannot be read are dropped rather than answered
// The reply is read off (shown with KUVO_FUZZ_SHOW set); every input starts from the same
// server state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "FuzzUtil.h"
#include "KPeer.h"
#include "KS3Envelope.h"
#include "KSU.h"
#include "KSysRequest.h"
#include "KUBitmap.h"
#include "KUIHandler.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

const char *FuzzKey = "fuzz-request-key";

void ResetServer(uint8_t Mode)
{
  KSchedReset();
  KSUReset();
  KPeerReset();
  KRMTableReset();
  KUIHandlerReset();
  KSysRequestReset();
  KS3ReplayReset();
  KSched.IsServer = TRUE;
  KSched.SocketWaitTime = 1000000;
  KSched.ClockSkew = -1; // the outcome must not depend on the wall clock
  KSched.DefaultDropBadRequest = (Mode & 0x08) ? TRUE : FALSE;
  KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
  KUStrCpy(KSched.SubmitHosts[0], "ALL", KMAX_NAME);
  KUStrCpy(KSched.DefaultCSKey, FuzzKey, sizeof(KSched.DefaultCSKey));
  KSched.DefaultCSAlgo = kcsaHMAC64;
  if (Mode & 0x04) {
    passwd *PW = getpwuid(geteuid());
    if (PW != nullptr)
      KUStrCpy(KSched.Admin[1].UName[0], PW->pw_name, KMAX_NAME);
  }
  KUIInitialize();
}

// Sends Payload from the far end as the client library would: framed, with a signed header
// (keyword) or in a signed envelope (SSS). False when the sender refuses the payload.
bool SendSigned(int FD, const std::string &Payload, KWireProtocolEnum Wire)
{
  ksocket_t C;
  KSUInitialize(&C, "127.0.0.1", 0, 1000000, 0);
  C.sd = FD;
  C.SocketProtocol = kspSingleUseTCP;
  C.WireProtocol = Wire;
  C.CSAlgo = kcsaHMAC64;
  C.CSKey.Set(FuzzKey);
  C.SBuffer = const_cast<char *>(Payload.c_str());
  C.SBufSize = static_cast<long>(Payload.size());
  char EMsg[KMAX_LINE] = "";
  int RC = KSUSendData(&C, 1000000, 1, FALSE, nullptr, EMsg);
  C.SBuffer = nullptr;
  C.sd = -1; // the pair keeps the descriptor
  KSUFree(&C);
  shutdown(FD, SHUT_WR);
  return RC == SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > kfuzz::MaxSocketInput)
    return 0;
  uint8_t Mode = Data[0];
  int Road = Mode & 0x03;
  ResetServer(Mode);

  kfuzz::SocketPair P;
  if (!P.Ok())
    return 0;
  std::string Payload(reinterpret_cast<const char *>(Data + 1), Size - 1);
  bool Sent = false;
  if (Road == 1)
    Sent = SendSigned(P.Far, Payload.c_str(), kwpAVP);
  else if (Road == 2)
    Sent = SendSigned(P.Far, Payload.c_str(), kwpS32);
  else
    Sent = P.SendAndClose(Data + 1, Size - 1);
  if (!Sent)
    return 0;

  ksocket_t S;
  KSUInitialize(&S, "127.0.0.1", 0, KSched.SocketWaitTime, 0);
  S.sd = P.Near;
  P.Near = -1; // the record owns it now
  S.SocketProtocol = kspSingleUseTCP;
  S.WireProtocol = (Road == 3) ? kwpXML : kwpNONE;
  bmset(&S.Flags, ksftAccepted);

  int RC = KSysProcessRequest(&S, FALSE);
  // The shared reply buffer stays with the request layer.
  if (S.SBIsDynamic == FALSE)
    S.SBuffer = nullptr;
  KSUFree(&S);
  std::string Reply = P.Drain();
  if (getenv("KUVO_FUZZ_SHOW") != nullptr)
    fprintf(stderr, "rc %d reply: %s\n", RC, Reply.c_str());
  KSysRequestReset();
  return 0;
}
