// The kuvo server: a thin main over the libraries. The information options are answered
// here without starting anything; otherwise the start-up sequence (which reads the command
// line in its two passes), the main loop and shutdown live in the server process library.
#include <cstring>
#include <malloc.h>

#include "KNode.h"
#include "KBus.h"
#include "KClientRegister.h"
#include "KTrig.h"
#include "KUIRegister.h"
#include "KCred.h"
#include "KGRes.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "KReqAttr.h"
#include "KRMRegister.h"
#include "KRsvRegister.h"
#include "KSchedParamNode.h"
#include "KStatRegister.h"
#include "KSysArgs.h"
#include "KSysRegister.h"
#include "KSysStart.h"
#include "kuvo.h"

// TRUE when a word asks only for information: usage, version, about or the event dictionary.
static bool __AsksForInformation(int ArgC, char **ArgV)
{
  static const char *const Info[] = {"-h", "-v", "-?", "--help", "--about", "--version",
                                     "--eventdictionary"};
  for (int i = 1; i < ArgC && ArgV[i] != nullptr; i++) {
    for (const char *W : Info) {
      if (strcmp(ArgV[i], W) == 0)
        return true;
    }
  }
  return false;
}

// The server's life: start-up, the main loop and its end; the status main exits with.
static int __RunServer(int ArgC, char **ArgV, char **EnvP)
{
  // The node table sits above the server libraries; they reach it through its registration.
  KNodeRegister();
  return KSysServerMain(ArgC, ArgV, EnvP);
}

// Allocator arenas at most: every thread that allocates would otherwise get one of its own
// (up to eight per processor), and the memory each keeps is not given back while it lives.
#define KUVO_MALLOC_ARENAS 4

int main(int ArgC, char **ArgV, char **EnvP)
{
  mallopt(M_ARENA_MAX, KUVO_MALLOC_ARENAS);
  // The lower libraries reach the scheduler's, the server's and the credential functions
  // through tables registered here, before anything else runs.
  KSysRegister();
  KCredRegister();
  KJobRegister();
  KReqRegister();
  KRsvRegister();
  KRMRegister();
  KStatRegister();
  KJobSpoolRegister();
  KClientRegister();
  KUIRegister();
  KTrigRegister();
  KBusRegister();
  // Readers of configuration that higher libraries own, handed to the lower ones that parse.
  KSchedParamSetGResConfig(KGResProcessConfig);

  if (__AsksForInformation(ArgC, ArgV)) {
    switch (KSysProcessArgs(ArgC, ArgV, TRUE)) {
    case ksarExitSuccess:
      return 0;
    case ksarExitFailure:
      return 1;
    case ksarContinue:
      break;
    }
  }

  return __RunServer(ArgC, ArgV, EnvP);
}
