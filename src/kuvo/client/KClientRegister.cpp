// Registration of the client library with the lower libraries.
#include "KClientRegister.h"

#include "KClientCfg.h"
#include "KClientDir.h"
#include "KClientScript.h"
#include "KClientSend.h"

void KClientRegister()
{
  kclientdir_t D{};
  D.DoCommand = KCDoCommand;
  D.LoadConfig = KClientLoadConfig;
  D.ProcessRMScript = KCProcessRMScript;
  KClientDirSet(&D);
}
