// Helpers of the request-processing tests: a fresh server state, a connected socket pair
// whose server end is a request socket, and reading the framed reply off the client end.
#pragma once

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KPeer.h"
#include "KSU.h"
#include "KSysRequest.h"
#include "KUIHandler.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace kuitest {

// Server state every request test starts from: default scheduler record, empty tables, the
// handlers of KUIInitialize, level-5 users only.
inline void ResetServer()
{
  KSchedReset();
  KSUReset();
  KPeerReset();
  KRMTableReset();
  KUIHandlerReset();
  KSysRequestReset();
  KSched.SocketWaitTime = 2000000;
  KSched.ClockSkew = -1;
  KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
  KUStrCpy(KSched.SubmitHosts[0], "ALL", KMAX_NAME);
  KUIInitialize();
}

// Adds Name to the list of administrator level L.
inline void AddAdmin(int L, const char *Name)
{
  for (auto &U : KSched.Admin[L].UName) {
    if (U[0] == '\0') {
      KUStrCpy(U, Name, KMAX_NAME);
      return;
    }
  }
}

// A request socket S whose descriptor is one end of a connected pair; the test reads the
// reply from Peer. The wire protocol and the authenticated requestor are the caller's.
struct Conn {
  ksocket_t S;
  int Peer = -1;

  explicit Conn(KWireProtocolEnum WP, const char *RID = nullptr, int Family = AF_UNIX)
  {
    int FD[2] = {-1, -1};
    if (Family == AF_UNIX) {
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FD);
    } else {
      // Loopback TCP: the server end has a real client address.
      int L = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in A{};
      A.sin_family = AF_INET;
      A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t Len = sizeof(A);
      bind(L, reinterpret_cast<sockaddr *>(&A), sizeof(A));
      listen(L, 1);
      getsockname(L, reinterpret_cast<sockaddr *>(&A), &Len);
      FD[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      connect(FD[1], reinterpret_cast<sockaddr *>(&A), sizeof(A));
      FD[0] = accept4(L, nullptr, nullptr, SOCK_CLOEXEC);
      close(L);
    }
    S.sd = FD[0];
    Peer = FD[1];
    // Replies are signed with the connection's key, as the listener sets it up.
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set("test-key");
    S.WireProtocol = WP;
    if (RID != nullptr)
      KUStrDup(&S.RID, RID);
  }
  ~Conn()
  {
    KXMLDestroyE(&S.SDE);
    if (S.SBIsDynamic == FALSE)
      S.SBuffer = nullptr;
    KSUFree(&S);
    if (Peer >= 0)
      close(Peer);
  }

  // Sets the received request text (owned by S) as if the listener had read it.
  void Request(const char *Text)
  {
    KUStrDup(&S.RBuffer, Text);
    S.RBufSize = static_cast<long>(strlen(Text));
    S.IsLoaded = TRUE;
  }

  // Parses Text as the SSS request element (RE and RDE).
  void SSSRequest(const char *Text)
  {
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLFromString(&E, Text, nullptr, nullptr));
    S.RDE = E;
    S.IsLoaded = TRUE;
  }

  // The payload of the next framed message on Peer ("" when nothing arrives), without an
  // attribute-value header.
  std::string Reply()
  {
    std::string Raw;
    char Buf[4096];
    for (;;) {
      pollfd P{Peer, POLLIN, 0};
      if (poll(&P, 1, 0) <= 0)
        break;
      ssize_t N = read(Peer, Buf, sizeof(Buf));
      if (N <= 0)
        break;
      Raw.append(Buf, static_cast<size_t>(N));
    }
    size_t NL = Raw.find('\n');
    if (NL == std::string::npos)
      return "";
    std::string Body = Raw.substr(NL + 1);
    size_t DT = Body.find(" DT=");
    if ((Body.rfind("CK=", 0) == 0 || Body.rfind("TS=", 0) == 0) && DT != std::string::npos)
      Body = Body.substr(DT + 4);
    return Body;
  }
};

} // namespace kuitest
