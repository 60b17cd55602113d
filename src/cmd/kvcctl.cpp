// kvcctl: see KCCmdUsage in the client library.
#include "KClientCmd.h"

#include <cstdio>
#include <unistd.h>

int main(int ArgC, char **ArgV)
{
  // The model tables linked in are large; their destructors are not needed at exit.
  int Status = KCCmdMain(KCCmdVCCtlProg, ArgC, ArgV);
  fflush(nullptr);
  _exit(Status);
}
