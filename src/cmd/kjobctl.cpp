// kjobctl: see KCCmdUsage in the client library.
#include "KClientCmd.h"

int main(int ArgC, char **ArgV)
{
  return KCCmdMain(kccmdJobCtl, ArgC, ArgV);
}
