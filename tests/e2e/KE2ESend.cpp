// kuvo-e2e-send: sends one request, read from standard input, to the server as the calling
// user, signed as the client programs sign, and prints the server's reply. The end-to-end tests
// use it for requests the client programs never build (a job without a script, frames of odd
// shape), as a user could send them with a program of her own.
// Usage: kuvo-e2e-send SERVICE [--port=N] [--keyfile=FILE] [--host=HOST] < request
// SERVICE is a service's table name (e.g. "ksub"); the exit status is 0 when the server took
// the request, 1 when it refused it (its words on standard error), 2 on misuse.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <strings.h>
#include <vector>

#include "KClientCfg.h"
#include "KClientScript.h"
#include "KClientSend.h"
#include "KClientStart.h"
#include "KSU.h"
#include "KUSHA.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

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

  std::vector<char *> V = {ArgV[0]};
  for (int I = 2; I < ArgC; I++)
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
