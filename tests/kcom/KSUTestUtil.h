// Loopback fixtures for the socket-layer tests: a listening socket on 127.0.0.1 with an
// ephemeral port, connected pairs, a port nobody listens on, and small raw I/O helpers.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KSU.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace ksutest {

// Generous limit for operations expected to succeed (microseconds).
constexpr long Patient = 5000000;

// The port a bound socket has.
inline int BoundPort(int FD)
{
  sockaddr_in SA{};
  socklen_t Len = sizeof(SA);
  if (getsockname(FD, reinterpret_cast<sockaddr *>(&SA), &Len) != 0)
    return -1;
  return ntohs(SA.sin_port);
}

// A listening socket record on 127.0.0.1 and a port the system chose.
struct Listener {
  ksocket_t L;
  int Port = -1;

  Listener()
  {
    char EMsg[KMAX_LINE];
    std::string Saved = KSched.BindAddress;
    snprintf(KSched.BindAddress, sizeof(KSched.BindAddress), "%s", "127.0.0.1");
    KSUInitialize(&L, nullptr, 0, 0, 0);
    if (KSUListen(&L, EMsg) == SUCCESS)
      Port = BoundPort(L.sd);
    snprintf(KSched.BindAddress, sizeof(KSched.BindAddress), "%s", Saved.c_str());
  }
  ~Listener() { KSUFree(&L); }

  // Accepts one connection into C (initialised first); false when none came in time.
  bool Accept(ksocket_t *C, long Limit = Patient)
  {
    char Host[KMAX_NAME];
    KSUInitialize(C, nullptr, 0, Patient, 0);
    KStatusCodeEnum SC;
    if (KSUSelectRead(L.sd, static_cast<unsigned long>(Limit), &SC) == FAILURE)
      return false;
    if (KSUAcceptClient(&L, C, Host) == FAILURE)
      return false;
    snprintf(C->RemoteHost, sizeof(C->RemoteHost), "%s", Host);
    return true;
  }
};

// Prepares C as a client of 127.0.0.1:Port with the given limit.
inline void ClientOf(ksocket_t *C, int Port, long Limit = Patient)
{
  KSUInitialize(C, "127.0.0.1", Port, Limit, 0);
}

// A connected pair: Client (connected record) and Server (accepted record).
struct Pair {
  Listener L;
  ksocket_t Client;
  ksocket_t Server;
  bool OK = false;

  Pair()
  {
    char EMsg[KMAX_LINE];
    ClientOf(&Client, L.Port);
    OK = (L.Port > 0 && KSUConnect(&Client, FALSE, EMsg) == SUCCESS && L.Accept(&Server));
  }
  ~Pair()
  {
    KSUFree(&Client);
    KSUFree(&Server);
  }
};

// A port on 127.0.0.1 that is bound but not listening: connections to it are refused. The
// socket holds the port while the object lives.
struct DeadPort {
  int FD = -1;
  int Port = -1;
  DeadPort()
  {
    FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in SA{};
    SA.sin_family = AF_INET;
    SA.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SA.sin_port = 0;
    if (bind(FD, reinterpret_cast<sockaddr *>(&SA), sizeof(SA)) == 0)
      Port = BoundPort(FD);
  }
  ~DeadPort()
  {
    if (FD >= 0)
      close(FD);
  }
};

// Writes all of Text to FD (blocking until done or failure).
inline bool WriteAll(int FD, const std::string &Text)
{
  size_t Done = 0;
  while (Done < Text.size()) {
    pollfd P{FD, POLLOUT, 0};
    if (poll(&P, 1, 5000) <= 0)
      return false;
    ssize_t N = send(FD, Text.data() + Done, Text.size() - Done, MSG_NOSIGNAL);
    if (N < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    if (N <= 0)
      return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

// Reads from FD until the peer closes (or 5 seconds pass without data).
inline std::string ReadToEnd(int FD)
{
  std::string Out;
  char Buf[4096];
  for (;;) {
    pollfd P{FD, POLLIN, 0};
    if (poll(&P, 1, 5000) <= 0)
      break;
    ssize_t N = recv(FD, Buf, sizeof(Buf), 0);
    if (N < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    if (N <= 0)
      break;
    Out.append(Buf, static_cast<size_t>(N));
  }
  return Out;
}

// Reads exactly N bytes from FD ("" when the peer closes first).
inline std::string ReadN(int FD, size_t N)
{
  std::string Out;
  char Buf[4096];
  while (Out.size() < N) {
    pollfd P{FD, POLLIN, 0};
    if (poll(&P, 1, 5000) <= 0)
      return std::string();
    size_t Want = N - Out.size();
    ssize_t R = recv(FD, Buf, (Want < sizeof(Buf)) ? Want : sizeof(Buf), 0);
    if (R < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    if (R <= 0)
      return std::string();
    Out.append(Buf, static_cast<size_t>(R));
  }
  return Out;
}

// Reads one line (through "\n") from FD, byte by byte.
inline std::string ReadLine(int FD)
{
  std::string Out;
  while (Out.empty() || Out.back() != '\n') {
    std::string C = ReadN(FD, 1);
    if (C.empty())
      break;
    Out += C;
  }
  return Out;
}

// The effective user's name, as the system knows it.
inline std::string EffectiveUser()
{
  passwd *P = getpwuid(geteuid());
  return (P != nullptr) ? P->pw_name : "";
}

// Sends with Send on the client side of a fresh pair and returns every byte that arrived.
inline std::string Capture(const std::function<void(ksocket_t *)> &Send)
{
  Pair P;
  if (!P.OK)
    return "<no pair>";
  Send(&P.Client);
  KSUDisconnect(&P.Client);
  return ReadToEnd(P.Server.sd);
}

// Writes Raw from a fresh client and receives it on the accepted side, prepared by Prep.
struct Delivery {
  int RC = FAILURE;
  KStatusCodeEnum SC = kscNoError;
  std::string EMsg, RBuffer, RID;
  long RBufSize = 0;
  int LogThreshold = 0;
  KWireProtocolEnum Wire = kwpNONE;
};

inline Delivery Deliver(const std::string &Raw,
                        const std::function<void(ksocket_t *)> &Prep = nullptr,
                        bool CloseAfter = true,
                        const std::function<void(ksocket_t *)> &Inspect = nullptr,
                        const std::function<int(ksocket_t *, KStatusCodeEnum *, char *)> &Recv =
                            nullptr)
{
  Delivery D;
  Pair P;
  if (!P.OK)
    return D;
  EXPECT_TRUE(WriteAll(P.Client.sd, Raw));
  if (CloseAfter)
    shutdown(P.Client.sd, SHUT_WR);
  P.Server.SocketProtocol = kspSingleUseTCP;
  if (Prep)
    Prep(&P.Server);
  char EMsg[KMAX_LINE] = "";
  D.RC = Recv ? Recv(&P.Server, &D.SC, EMsg) : KSURecvData(&P.Server, Patient, TRUE, &D.SC, EMsg);
  D.EMsg = EMsg;
  if (P.Server.RBuffer != nullptr)
    D.RBuffer.assign(P.Server.RBuffer);
  D.RBufSize = P.Server.RBufSize;
  if (P.Server.RID != nullptr)
    D.RID = P.Server.RID;
  D.LogThreshold = P.Server.LogThreshold;
  D.Wire = P.Server.WireProtocol;
  if (Inspect)
    Inspect(&P.Server);
  return D;
}

inline std::string Frame(const std::string &Body)
{
  char Line[32];
  snprintf(Line, sizeof(Line), "%08zu\n", Body.size());
  return Line + Body;
}

// Stand-in MUNGE programs in a private directory, named by KSched.AuthCmd while the object
// lives: the encoder wraps its input, the decoder reports the current user and gives the
// input back after an empty line.
struct FakeMunge {
  std::string Dir;
  FakeMunge()
  {
    char Tmpl[] = "/tmp/ksumungeXXXXXX";
    if (mkdtemp(Tmpl) == nullptr)
      return;
    Dir = Tmpl;
    Script("munge", "P=$(cat | base64 -w0)\nprintf 'MUNGE:%s:' \"$P\"\n");
    Script("unmunge", "C=$(cat)\nP=${C#MUNGE:}\nP=${P%:}\n"
                      "printf 'STATUS:          Success (0)\\nUID:             %s (%s)\\n"
                      "GID:             g (1)\\n\\n' \"$(id -un)\" \"$(id -u)\"\n"
                      "printf '%s' \"$P\" | base64 -d\n");
    KSched.AuthCmd = Dir + "/munge";
  }
  ~FakeMunge()
  {
    unlink((Dir + "/munge").c_str());
    unlink((Dir + "/unmunge").c_str());
    rmdir(Dir.c_str());
  }
  void Script(const std::string &Name, const std::string &Body)
  {
    std::ofstream F(Dir + "/" + Name);
    F << "#!/bin/sh\n" << Body;
    F.close();
    chmod((Dir + "/" + Name).c_str(), 0755);
  }
};

} // namespace ksutest
