// Registers the accounting library's functions with the lower libraries.
#include "KAMRegister.h"

#include "KAMBuild.h"
#include "KAMConfig.h"
#include "KAMDir.h"
#include "KAMInvoke.h"
#include "KAMPool.h"
#include "KAMState.h"
#include "KAMResponse.h"
#include "KJobAMRegister.h"

static void __AMRegClear()
{
  // The workers read the settings snapshot, not KAM: they stop first all the same, so no
  // answer of the old manager arrives after the reset.
  KAMPoolStop();
  KAM.clear();
  KAMSettingsUpdate();
}

void KAMRegister()
{
  kamdir_t D{};
  D.LoadConfig = KAMLoadConfig;
  D.SetAttr = KAMSetAttr;
  D.ConfigShow = KAMConfigShow;
  D.ParseStateVars = KAMParseStateVars;
  D.Clear = __AMRegClear;
  D.Ping = KAMPing;
  D.UpdateCredentials = KAMUpdateCredentials;
  D.UpdateAccountBalanceCache = KAMUpdateAccountBalanceCache;
  D.Show = KAMShow;
  D.SetFailure = KAMSetFailure;
  D.CheckEvents = KAMCheckEvents;
  D.JobValidateCreate = KAMJobValidateCreate;
  D.StartServer = KAMStartServer;
  D.ServerUpdate = KAMServerUpdate;
  D.Shutdown = KAMShutdown;
  D.ChargeRetryThread = KAMChargeRetryThread;
  KAMDirSet(&D);
  KAMSetRegisterAction(KAMDoRegisterAction);
}
