// Virtual machines: the copies handed to the object cache (include/KVMTrans.h).
#include "KVMTrans.h"

#include <cstdio>
#include <string>

#include "KDocDir.h"
#include "KOTransition.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KVMTransQuery.h"
#include "KVMXML.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Operating-system names are resolved here, on the main thread, so that readers of the
// copy never touch the name table.
static std::string __KVMTransOSName(int I)
{
  if (I <= 0 || I >= KMAX_ATTR)
    return "";
  return KAList[keOpsys][I];
}

int KVMToTransitionStruct(const kvm_t *V, ktransvm_t *T)
{
  if (V == nullptr || T == nullptr)
    return FAILURE;
  char Buf[KMAX_LINE];
  T->VMID = V->VMID;
  KVMAToString(V, kvmaSubState, Buf, sizeof(Buf), nullptr);
  T->SubState = Buf;
  T->LastSubState = V->LastSubState;
  T->ContainerNodeName = (V->N != nullptr) ? V->N->Name : "";
  T->Description = V->Description;
  T->NetAddr = V->NetAddr;
  std::string Aliases;
  KULLToKString(V->Aliases, FALSE, ",", Aliases);
  T->Aliases = Aliases;
  kbitmap_t Modes{};
  bmset(&Modes, kcmUser);
  KVMGMetricAToString(V->GMetric, Buf, sizeof(Buf), &Modes);
  T->GMetric = Buf;
  T->TrackingJob = (V->TrackingJ != nullptr) ? V->TrackingJ->Name : "";
  bmcopy(&T->Flags, &V->Flags);
  bmcopy(&T->IFlags, &V->IFlags);
  T->LastOSModRequestTime = V->LastOSModRequestTime;
  T->LastMigrationTime = V->LastMigrationTime;
  T->StartTime = V->StartTime;
  T->LastSubStateMTime = V->LastSubStateMTime;
  T->State = V->State;
  T->PowerState = V->PowerState;
  T->RADisk = V->ARes.Disk;
  T->RAMem = V->ARes.Mem;
  T->RAProc = V->ARes.Procs;
  T->RCDisk = V->CRes.Disk;
  T->RCMem = V->CRes.Mem;
  T->RCProc = V->CRes.Procs;
  T->RDDisk = V->DRes.Disk;
  T->RDMem = V->DRes.Mem;
  T->RDProc = V->DRes.Procs;
  T->ActiveOS = V->ActiveOS;
  T->NextOS = V->NextOS;
  T->ActiveOSName = __KVMTransOSName(V->ActiveOS);
  T->NextOSName = __KVMTransOSName(V->NextOS);
  T->LastOSModIteration = V->LastOSModIteration;
  T->MigrationCount = V->MigrationCount;
  T->CPULoad = V->CPULoad;
  if (T->Variables != nullptr)
    KXMLDestroyE(&T->Variables);
  if (!V->Variables.empty() && KXMLCreateE(&T->Variables, "Variables") == SUCCESS) {
    for (const auto &[Name, Val] : V->Variables) {
      kxml_t *C = nullptr;
      KXMLAddChild(T->Variables, "Variable", Val.c_str(), &C);
      KXMLSetAttr(C, "name", Name.c_str(), kdfString);
    }
  }
  T->LastUpdateTime = static_cast<long>(V->UpdateTime);
  T->SpecifiedTTL = V->SpecifiedTTL;
  T->EffectiveTTL = V->EffectiveTTL;
  T->BSON.clear();
  // The stored document is made only for a consumer: the document store or the analytics feed.
  if (!KSched.MongoServer.empty() || !KSched.PelluneEndPoint.empty())
    KDocDirVMToBSON(V, &T->BSON);
  return SUCCESS;
}

int KVMTransition(kvm_t *V)
{
  if (V == nullptr)
    return FAILURE;
  ktransvm_t *T = nullptr;
  if (KVMTransitionAllocate(&T) == FAILURE || T == nullptr)
    return FAILURE;
  KVMToTransitionStruct(V, T);
  // From here the queue owns the copy (it releases one it cannot take).
  return KOExportTransition(kxoxVM, T);
}
