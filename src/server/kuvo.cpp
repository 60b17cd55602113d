// The kuvo server. The command line is read here; the start-up sequence, the main loop and
// shutdown are being built up in the libraries.
#include <cstdio>

#include "KSysArgs.h"
#include "kuvo.h"

int main(int ArgC, char **ArgV)
{
  // The first pass over the command line: the information options end here.
  switch (KSysProcessArgs(ArgC, ArgV, TRUE)) {
  case ksarExitSuccess:
    return 0;
  case ksarExitFailure:
    return 1;
  case ksarContinue:
    break;
  }

  // Start-up of the server proper arrives with the server process; until then say so.
  fprintf(stderr, "kuvo: the server start-up is not built yet; try --version\n");
  return 1;
}
