// The kuvo server. The command line is read here; the start-up sequence, the main loop and
// shutdown live in the server process library (KSysServerMain).
#include <cstdio>
#include <cstring>

#include "KMessages.h"
#include "KSysStart.h"
#include "kuvo.h"

#ifndef KUVO_BUILD_STAMP
#define KUVO_BUILD_STAMP "0"
#endif
#ifndef KUVO_CHANGESET
#define KUVO_CHANGESET "NA"
#endif

// The server's life: start-up, the main loop and its end; the status main exits with.
static int __RunServer(int ArgC, char **ArgV, char **EnvP)
{
  return KSysServerMain(ArgC, ArgV, EnvP);
}

static int __ShowVersion()
{
  printf("%s server version %s (revision %s, changeset %s)\n", "kuvo", KUVO_VERSION,
         KUVO_BUILD_STAMP, KUVO_CHANGESET);
  return 0;
}

int main(int ArgC, char **ArgV, char **EnvP)
{
  for (int aindex = 1; aindex < ArgC; aindex++) {
    const char *arg = ArgV[aindex];

    if (!strcmp(arg, "--version"))
      return __ShowVersion();

    // The catalogue of log events, for log readers and monitoring tools.
    if (!strcmp(arg, "--eventdictionary")) {
      if (KLogDumpEventDictionary(stdout) == FAILURE) {
        fprintf(stderr, "kuvo: cannot write the event dictionary to standard output\n");
        return 1;
      }
      return 0;
    }

    if (!strcmp(arg, "-v")) {
      printf("%s version %s\n", "Kuvo Workload Manager", KUVO_VERSION);
      return 0;
    }
  }

  return __RunServer(ArgC, ArgV, EnvP);
}
