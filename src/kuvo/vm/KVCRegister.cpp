// Registration of the container functions with the lower libraries (include/KVC.h).
#include "KVC.h"

#include "KUIHandler.h"
#include "KVCAttr.h"
#include "KVCCtl.h"
#include "KVCDir.h"
#include "KVCTrans.h"
#include "KVCVar.h"

// Fills one table with the container functions and hands it to KVCDirSet, so that lower libraries
// can call them without linking against this one, then installs the full kvcctl handler and its
// thread-safe query under separate command codes.
void KVCRegister()
{
  // The braces clear the table first, so an entry not assigned below is null instead of an
  // undefined pointer.
  kvcdir_t D{};
  D.Find = KVCFind;
  D.Allocate = KVCAllocate;
  D.SetAttr = KVCSetAttr;
  D.AddObject = KVCAddObject;
  D.RemoveObjectParentVCs = KVCRemoveObjectParentVCs;
  D.Remove = KVCRemove;
  D.HarvestVCs = KVCHarvestVCs;
  D.StatClearUsage = KVCStatClearUsage;
  D.IsContainerHold = KVCIsContainerHold;
  D.UserHasAccess = KVCUserHasAccess;
  D.UserHasAccessToObject = KVCUserHasAccessToObject;
  D.UserHasAccessThroughVCs = KVCUserHasAccessThroughVCs;
  D.GetDynamicAttr = KVCGetDynamicAttr;
  D.GrabVarsInHierarchy = KVCGrabVarsInHierarchy;
  D.SearchForVar = KVCSearchForVar;
  D.GetNodeSet = KVCGetNodeSet;
  D.SetNodeSet = KVCSetNodeSet;
  D.CPRecords = KVCCPRecords;
  D.LoadCP = KVCLoadCP;
  D.CPSecondPass = KVCCPSecondPass;
  D.Transition = KVCTransition;
  D.TransitionFree = KVCTransitionFree;
  D.TransitionMatchesConstraints = KVCTransitionMatchesConstraints;
  D.FreeAll = KVCFreeAll;
  KVCDirSet(&D);
  // The kvcctl command and its thread-safe query.
  KUISetHandler(kccVCCtl, KUIVCCtl);
  KUISetHandler(kccVCCtlThreadSafe, KUIVCCtlThreadSafe);
}
