// The tables the simulator tests fill, emptied between tests, and the simulation settings
// back to their defaults.
#pragma once

#include "KClass.h"
#include "KCred.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNode.h"
#include "KQOS.h"
#include "KSim.h"
#include "KSimDir.h"
#include "kuvo-global.h"

inline void KSimTestReset()
{
  KSimReset();
  KJobTablesReset();
  KNodeTableReset();
  KRMTableReset();
  KQOSTableReset();
  KClassTableReset();
  KCredTableReset();
  KParReset();
  KMBFree(&KSched.MB, TRUE);
  KSchedReset();
  KSimSetDefaults();
}
