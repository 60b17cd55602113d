// Registration of the server library's functions (see include/KSysRegister.h).
#include "KSysRegister.h"

#include "KDBRegister.h"
#include "KEvent.h"
#include "KSchedRegister.h"
#include "KStatDir.h"
#include "KSysArgs.h"
#include "KSysDir.h"
#include "KSysQueue.h"
#include "KSysSignal.h"
#include "KSysStart.h"

void KSysRegister()
{
  // The table is static so that its address stays valid for the whole run. Its entries are
  // positional and must keep the order of the fields in ksysdir_t.
  static const ksysdir_t Dir = {
      KSysRecordEvent,     KSysAddJobActionToQueue, KSysDequeueJobAction,
      KSysJobActionQueueIsEmpty, KSysAllocJobTable, KSysHandleSignals,
      KSysShowBuildInfo,   KStatDirOpenFile,
  };
  KSysDirSet(&Dir);
  KSchedRegister();
  KDBRegister();
}
