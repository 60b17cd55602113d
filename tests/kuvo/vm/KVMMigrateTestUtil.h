// Shared fixture of the migration tests: hypervisor nodes that report load, guests with a
// running tracking job, and migrate jobs as the system-job code files them (live job, system
// record, migrate template action, the machine's action table). Everything made is released
// whatever a test left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KJobEnv.h"
#include "KJobLife.h"
#include "KNodeAttr.h"
#include "KReq.h"
#include "KSysJobRecord.h"
#include "KUAction.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KVMMigrate.h"
#include "KVMTestUtil.h"
#include "kuvo-const.h"

class KVMMigrateTestBase : public KVMTest {
 public:
  int HostOS = 0, GuestOS = 0;
  std::vector<kjob_t *> OwnJobs;
  std::vector<kvm_t *> Guests;

  void SetUp() override
  {
    KVMTest::SetUp();
    KSched.MigrateToZeroLoadNodes = FALSE;
    KSched.VMMigrateThrottle = -1;
    KSched.DisableVMDecisions = FALSE;
    KSched.Mode = ksmNormal;
    HostOS = KUMAGetIndex(keOpsys, "hostos", kAdd);
    GuestOS = KUMAGetIndex(keOpsys, "guestos", kAdd);
    KSched.VMOSList.assign(HostOS + 1, {});
    KSched.VMOSList[HostOS] = {"guestos"};
    ASSERT_EQ(SUCCESS, SetupVMMigrationPolicies());
  }

 protected:
  void TearDown() override
  {
    for (kvm_t *V : Guests)
      V->TrackingJ = nullptr;
    for (kjob_t *J : OwnJobs)
      KJobDestroy(&J);
    OwnJobs.clear();
    Guests.clear();
    FreeVMMigrationPolicies();
    KSched.VMOSList.clear();
    KSched.VMMigrateThrottle = -1;
    KSched.DisableVMDecisions = FALSE;
    KSched.Mode = ksmNormal;
    KVMTest::TearDown();
  }

 public:
  // A hypervisor of Procs processors and Mem MB, Used MB of it in use, reporting Load.
  knode_t *Hyp(const char *Name, int Procs, int Mem, int Used, double Load)
  {
    knode_t *N = Node(Name);
    bmset(&N->IFlags, knifVMEnabled);
    N->HypervisorType = "kvm";
    N->State = knsIdle;
    N->CRes.Procs = N->ARes.Procs = Procs;
    N->CRes.Mem = Mem;
    N->ARes.Mem = Mem - Used;
    N->Load = Load;
    N->ActiveOS = HostOS;
    char OS[] = "guestos";
    KNodeSetAttr(N, knaVMOSList, reinterpret_cast<void **>(OS), kdfString, kSet);
    return N;
  }
  // A live job of the table with one requirement.
  kjob_t *Job(const std::string &Name)
  {
    kjob_t *J = nullptr;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KJobCreate(Name.c_str(), TRUE, &J, EMsg)) << EMsg;
    if (J == nullptr)
      return nullptr;
    kreq_t *RQ = nullptr;
    if (J->Req[0] == nullptr)
      KReqCreate(J, &RQ);
    OwnJobs.push_back(J);
    return J;
  }
  // A guest on N using Used of its Mem MB, with a running tracking job.
  kvm_t *Guest(const char *Id, knode_t *N, int Procs, int Mem, int Used, double CPULoad)
  {
    kvm_t *V = VM(Id);
    EXPECT_EQ(SUCCESS, KVMSetParent(V, N));
    V->CRes.Procs = Procs;
    V->CRes.Mem = Mem;
    V->ARes.Mem = Mem - Used;
    V->CPULoad = CPULoad;
    V->ActiveOS = GuestOS;
    V->State = knsActive;
    bmset(&V->Flags, kvmfCanMigrate);
    kjob_t *T = Job(std::string("track.") + Id);
    KJobCreateSystemData(T);
    T->System->JobType = ksjtVMTracking;
    T->System->VM = Id;
    T->State = kjsRunning;
    V->TrackingJ = T;
    Guests.push_back(V);
    return V;
  }
  // A submitted migrate job moving V to the node named Dst.
  kjob_t *Moving(kvm_t *V, const char *Dst)
  {
    kjob_t *J = Job(std::string("migrate.") + V->VMID);
    KJobCreateSystemData(J);
    J->System->JobType = ksjtGeneric;
    J->System->VM = V->VMID;
    J->System->VMDestinationNode = Dst;
    KJobAllocTX(J);
    J->TemplateExtensions->TJobAction = ktjatMigrate;
    KUAddAction(&V->Action, J);
    return J;
  }
  static kvm_migrate_usage_t *Rec(KVMUsageTable &T, const char *Name)
  {
    auto It = T.find(Name);
    return (It == T.end()) ? nullptr : It->second;
  }
  // The decisions of a list as "vm>node" texts in list order.
  static std::vector<std::string> Decisions(kln_t *L)
  {
    std::vector<std::string> Out;
    kln_t *Iter = nullptr;
    void *P = nullptr;
    while (KULLIteratePayload(L, &Iter, &P) == SUCCESS) {
      auto *D = static_cast<kvm_migrate_decision_t *>(P);
      Out.push_back(std::string(D->VM->VMID) + ">" + D->DstNode->Name);
    }
    return Out;
  }
};
