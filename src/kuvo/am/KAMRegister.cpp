// Registers the accounting library's functions with the lower libraries.
#include "KAMRegister.h"

#include "KAMBuild.h"
#include "KAMConfig.h"
#include "KAMDir.h"
#include "KAMInvoke.h"
#include "KAMResponse.h"
#include "KJobRunPending.h"

static void __AMRegClear()
{
  KAM.clear();
}

void KAMRegister()
{
  kamdir_t D{};
  D.LoadConfig = KAMLoadConfig;
  D.SetAttr = KAMSetAttr;
  D.ConfigShow = KAMConfigShow;
  D.ParseStateVars = KAMParseStateVars;
  D.Clear = __AMRegClear;
  KAMDirSet(&D);
  KAMSetRegisterAction(KAMDoRegisterAction);
}
