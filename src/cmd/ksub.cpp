// ksub: see KCCmdUsage in the client library.
#include "KClientCmd.h"

#include <cstdio>
#include <unistd.h>

int main(int ArgC, char **ArgV)
{
  // The model tables linked in are large; their destructors are not needed at exit, nor are
  // the request's and the reply's trees freed.
  int Status = KCCmdMain(KCCmdSubProg, ArgC, ArgV, true);
  fflush(nullptr);
  _exit(Status);
}
