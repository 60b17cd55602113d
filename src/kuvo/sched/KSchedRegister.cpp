// Registration of the scheduler library's functions (see include/KSchedRegister.h).
#include "KSchedRegister.h"

#include "KPar.h"
#include "KParAttr.h"
#include "KParCfg.h"
#include "KParPolicy.h"
#include "KSchedAdmin.h"
#include "KSchedAttr.h"
#include "KSchedCfg.h"
#include "KSchedDir.h"
#include "KSchedParam.h"

// Fills one constant table with the scheduler library's functions and hands its address to
// KSchedDirSet. The table is static, so the address outlives the call, and entries go by position,
// in kscheddir_t's member order.
void KSchedRegister()
{
  static const kscheddir_t Dir = {
      KParFind,        KParAdd,       KParFromXML,     KParLoadConfig,
      KParLoadNetworkCfg, KParProcessOConfig, KParPluginIsSafe, KSchedGetAttr,
      KSchedSetAttr,   KSchedAToString, KSchedAddAdmin, KSchedAdminLevels,
      KSchedLoadConfig, KSchedProcessOConfig,
  };
  KSchedDirSet(&Dir);
}
