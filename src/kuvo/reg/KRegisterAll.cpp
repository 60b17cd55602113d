// Registration of every library's tables (include/KRegisterAll.h).
#include "KRegisterAll.h"

#include "Cray3DTorusNodeAlloc.h"
#include "KAMRegister.h"
#include "KBus.h"
#include "KClientRegister.h"
#include "KCred.h"
#include "KDoc.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "PluginManager.h"
#include "KNode.h"
#include "KRMRegister.h"
#include "KReqAttr.h"
#include "KRsvRegister.h"
#include "KStatRegister.h"
#include "KSysRegister.h"
#include "KTrig.h"
#include "KUIRegister.h"

void KRegisterAll()
{
  // Each library only fills the tables of those below it: the order is the libraries' order.
  KSysRegister();
  KCredRegister();
  KNodeRegister();
  KJobRegister();
  KReqRegister();
  KRsvRegister();
  KRMRegister();
  KStatRegister();
  KJobSpoolRegister();
  KClientRegister();
  KUIRegister();
  KTrigRegister();
  KDocRegister();
  KAMRegister();
  KBusRegister();
  KTorusRegister();
  KPluginRegister();
}
