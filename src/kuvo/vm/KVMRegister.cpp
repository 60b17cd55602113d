// Registration of the virtual-machine library with the lower libraries (include/KVM.h).
#include "KVM.h"

#include "KVMDir.h"
#include "KVMXML.h"

void KVMRegister()
{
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
  KVMDirSet(&D);
}
