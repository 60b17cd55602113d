// kuvo-e2e-send: sends one request, read from standard input, to the server as the calling
// user, signed as the client programs sign, and prints the server's reply. The end-to-end tests
// use it for requests the client programs never build (a job without a script, frames of odd
// shape), as a user could send them with a program of her own.
// Usage: kuvo-e2e-send SERVICE [--stall] [--port=N] [--keyfile=FILE] [--host=HOST] < request
// SERVICE is a service's table name (e.g. "ksub"); the exit status is 0 when the server took
// the request, 1 when it refused it (its words on standard error), 2 on misuse.
// With --stall (first after SERVICE) the request is read from the file named by the
// environment's KUVO_E2E_REQUEST and the sender reads nothing of the reply until its standard
// input ends: it prints "reply begun" once the first bytes wait on the connection, then,
// once standard input ends, reads the reply and prints it as above. A client that stops
// reading, as the tests need one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <strings.h>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "KClientCfg.h"
#include "KClientScript.h"
#include "KClientSend.h"
#include "KClientStart.h"
#include "KSU.h"
#include "KUSHA.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"
#include "kuvo.h"

// The --stall road: connects and sends Text signed as KCDoCommand would, leaves the reply
// waiting until standard input ends (saying when it began to arrive), then reads and prints
// it. The exit status as the usual road's.
static int __E2EStalled(const std::string &Text)
{
  ksocket_t S;
  KSUInitialize(&S, C.ServerHost, C.ServerPort, C.Timeout,
                (C.ConnectionTimeout != 0) ? C.ConnectionTimeout : C.Timeout);
  S.CSKey.Set(!C.ServerCSKey.empty() ? C.ServerCSKey.c_str() : KSched.DefaultCSKey);
  S.CSAlgo = (C.ServerCSAlgo != kcsaNONE) ? C.ServerCSAlgo : KSched.DefaultCSAlgo;
  S.DoEncrypt = C.DoEncryption;
  S.SocketProtocol = C.SocketProtocol;
  S.WireProtocol = kwpS32;
  S.Timeout = static_cast<unsigned long>((C.Timeout != 0) ? C.Timeout : 30000000L);
  std::string Buf = Text;
  S.SBuffer = Buf.data();
  S.SBIsDynamic = FALSE;
  S.SBufSize = static_cast<long>(Buf.size());
  char Msg[KMAX_LINE] = "";
  if (KSUConnect(&S, FALSE, Msg) == FAILURE ||
      KSUSendData(&S, static_cast<long>(S.Timeout), TRUE, FALSE, nullptr, Msg) == FAILURE) {
    fprintf(stderr, "ERROR:  %s\n", (Msg[0] != '\0') ? Msg : "cannot send the request");
    return 1;
  }
  S.SBuffer = nullptr;
  S.SBufSize = 0;
  // As small a window as the system allows: the server's reply soon finds no room.
  int One = 1;
  setsockopt(S.sd, SOL_SOCKET, SO_RCVBUF, &One, sizeof(One));
  pollfd P{S.sd, POLLIN, 0};
  while (poll(&P, 1, -1) < 0)
    ;
  printf("reply begun\n");
  fflush(stdout);
  char Drain[256];
  while (read(0, Drain, sizeof(Drain)) > 0)
    ;
  KStatusCodeEnum SC = kscNoError;
  if (KSURecvData(&S, 120000000L, TRUE, &SC, Msg) == FAILURE) {
    fprintf(stderr, "ERROR:  %s\n", (Msg[0] != '\0') ? Msg : "no reply");
    return 1;
  }
  const kxml_t *D = S.RDE;
  if (D != nullptr && D->Val != nullptr)
    printf("%s\n", D->Val);
  else if (S.RBuffer != nullptr)
    printf("%s\n", S.RBuffer);
  fflush(stdout);
  KSUFree(&S);
  return 0;
}

int main(int ArgC, char **ArgV)
{
  if (ArgC < 2) {
    fprintf(stderr, "usage: kuvo-e2e-send SERVICE [client options] < request\n");
    return 2;
  }
  KSvcEnum Svc = kcsNONE;
  for (int I = kcsNONE + 1; I < kcsLAST; I++)
    if (KUI[I].SName != nullptr && strcasecmp(KUI[I].SName, ArgV[1]) == 0)
      Svc = static_cast<KSvcEnum>(I);
  if (Svc == kcsNONE) {
    fprintf(stderr, "unknown service '%s'\n", ArgV[1]);
    return 2;
  }
  KClientReset();
  KCScriptReset();
  C.CIndex = Svc;
  KUStrCpy(C.PName, KUI[Svc].SName, sizeof(C.PName));
  KSecSHA1BuiltIn(true);

  const bool Stall = ArgC > 2 && strcmp(ArgV[2], "--stall") == 0;
  std::vector<char *> V = {ArgV[0]};
  for (int I = Stall ? 3 : 2; I < ArgC; I++)
    V.push_back(ArgV[I]);
  V.push_back(nullptr);
  int N = static_cast<int>(V.size()) - 1;
  if (KCProcessGeneralArgs(Svc, V.data(), &N, nullptr) == FAILURE)
    return 2;
  const std::string Host = C.ServerHost;
  const int Port = C.ServerPort;
  if (KCInitialize(&C, &KSched, nullptr, 0, TRUE, TRUE) == FAILURE)
    KCInitialize(&C, &KSched, nullptr, 0, TRUE, FALSE);
  if (!Host.empty())
    KUStrCpy(C.ServerHost, Host.c_str(), sizeof(C.ServerHost));
  if (Port > 0)
    C.ServerPort = Port;

  if (Stall) {
    const char *Path = getenv("KUVO_E2E_REQUEST");
    std::ifstream In((Path != nullptr) ? Path : "");
    if (!In) {
      fprintf(stderr, "--stall needs the request's file in KUVO_E2E_REQUEST\n");
      return 2;
    }
    return __E2EStalled(std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>()));
  }
  const std::string Text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  ksocket_t S;
  char *Reply = nullptr;
  char Msg[KMAX_LINE] = "";
  int Status = 0;
  if (KCDoCommand(Svc, &C, Text.c_str(), &Reply, Msg, &S) == FAILURE) {
    if (S.RDE != nullptr && S.RDE->Val != nullptr)
      fprintf(stderr, "%s\n", S.RDE->Val);
    kxml_t *ME = nullptr;
    if (S.RE != nullptr && KXMLFind(S.RE, "Message", -1, &ME) == SUCCESS && ME->Val != nullptr)
      fprintf(stderr, "ERROR:  %s\n", ME->Val);
    fprintf(stderr, "ERROR:  %s\n", (Msg[0] != '\0') ? Msg : "request failed");
    Status = 1;
  } else if (Reply != nullptr) {
    printf("%s\n", Reply);
  }
  fflush(nullptr);
  KSUFree(&S);
  KCFreeStaticSocket();
  return Status;
}
