// A fresh cluster for the tests of the per-poll roll-up: logs, settings, partitions, managers,
// node, rack, class and job tables reset, the node and job libraries registered.
#pragma once

#include "KClass.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KNode.h"
#include "kuvo-global.h"

namespace ktest {

// Everything reset at a fixed clock (64 node slots, tasks up to 32768); the global partition
// counts dedicated resources as unavailable.
inline void ResetClusterWorld()
{
  KLogReset();
  KSchedReset();
  KParReset();
  KRMTableReset();
  KSched.Time = 1700000000L;
  KSched.M[kxoNode] = 64;
  KSched.JobMaxTaskCount = 32768;
  KNodeTableReset();
  KNodeRegister();
  KRackReset();
  KClassTableReset();
  KJobTablesReset();
  KJobRegister();
  KPar[0].NAvailPolicy[0] = krapDedicated;
}

} // namespace ktest
