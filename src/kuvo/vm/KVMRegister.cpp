// Registration of the virtual-machine library with the lower libraries (include/KVM.h).
#include "KVM.h"

#include "KUIHandler.h"
#include "KVMCtl.h"
#include "KVMDir.h"
#include "KVMMigrate.h"
#include "KVMTrack.h"
#include "KVMTrans.h"
#include "KVMXML.h"

// Gathers the entry points of the virtual-machine library in one table of function pointers and
// passes it to KVMDirSet, through which lower libraries can call upward without linking against
// this one by name. The entries cover lookup and lifetime, XML and attributes, migration planning,
// and tracking jobs with their reservations. Two command handlers are then installed separately.
// This has to run before code that reaches virtual machines through the table or sends those
// commands.
void KVMRegister()
{
  // The braces clear the table first, so an entry not assigned below does not hold a stray
  // pointer.
  kvmdir_t D{};
  D.Find = KVMFind;
  D.FindCompleted = KVMFindCompleted;
  D.Add = KVMAdd;
  D.Destroy = KVMDestroy;
  D.Complete = KVMComplete;
  D.LoadCP = KVMLoadCP;
  D.ToXML = KVMToXML;
  D.GetUniqueID = KVMGetUniqueID;
  D.CanRemove = KVMCanRemove;
  D.AddGEvent = KVMAddGEvent;
  D.Update = KVMUpdate;
  D.AddRM = KVMAddRM;
  D.SetParent = KVMSetParent;
  D.SetAttr = KVMSetAttr;
  D.SetGMetric = KVMSetGMetric;
  D.NodeHasVMs = KNodeHasVMs;
  D.StringToPNString = KVMStringToPNString;
  D.ShowState = KVMShowState;
  D.FailuresToXML = KVMFailuresToXML;
  D.ListDestroy = KVMListDestroy;
  D.JobIsVMMigrate = KVMJobIsVMMigrate;
  D.IsEligibleForMigration = VMIsEligibleForMigration;
  D.FindDestinationSingleRun = VMFindDestinationSingleRun;
  D.CalculateLoads = CalculateNodeAndVMLoads;
  D.FreeUsageTable = FreeVMMigrationUsage;
  D.AddUsage = AddVMMigrationUsage;
  D.SubtractUsage = SubtractVMMigrationUsage;
  D.OvercommitSetup = VMOvercommitMigrationSetup;
  D.FindDestination = VMFindDestination;
  D.QueueMigrate = QueueVMMigrate;
  D.PerformMigrations = PerformVMMigrations;
  D.PlanMigrations = PlanVMMigrations;
  D.MaxMigrations = CalculateMaxVMMigrations;
  D.SetupPolicies = SetupVMMigrationPolicies;
  D.Transition = KVMTransition;
  D.UpdateVMTracking = KVMUpdateVMTracking;
  D.UpdateOutOfBandRsv = KVMUpdateOutOfBandRsv;
  D.FreeTables = KVMFreeTables;
  D.CtlPlanMigrations = KUIVMCtlPlanMigrations;
  D.PostUpdate = KVMPostUpdate;
  KVMDirSet(&D);
  // The kvmctl command and its thread-safe query.
  KUISetHandler(kccVMCtl, KUIVMCtl);
  KUISetHandler(kccVMCtlThreadSafe, KUIVMCtlThreadSafe);
}
