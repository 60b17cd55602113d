// Planned migrations performed as real VM-migrate system jobs: kvmctl's forced migration plans
// a policy and submits one job per decision from the tracking job's migrate template, the
// throttle being applied at each submission.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sys/KUIRequestTestUtil.h"
#include "KCred.h"
#include "KJobSetAttr.h"
#include "KJobTable.h"
#include "KVMCtl.h"
#include "KVMMigrateTestUtil.h"
#include "KVMSysJobTestUtil.h"
#include "KXML.h"

namespace {

class KVMMigrateJobTest : public KVMMigrateTestBase {
 public:
  knode_t *N1 = nullptr, *N2 = nullptr, *N3 = nullptr;
  kvm_t *VA = nullptr, *VB = nullptr, *VC = nullptr;
  KVMSysJobTemplates Templates;
  ksocket_t S;
  std::string Reply;

 protected:
  // node01 is above its memory threshold with three machines; node02 and node03 are light.
  // Overcommit planning moves vmA to node03 and vmB to node02.
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    kuitest::AddAdmin(1, "root");
    KVMMigrateTestBase::SetUp();
    KSched.AllowVMMigration = TRUE;
    Templates.Make();
    N1 = Hyp("node01", 16, 16000, 12800, 4.0);
    N2 = Hyp("node02", 16, 16000, 3000, 1.0);
    N3 = Hyp("node03", 16, 16000, 1000, 1.0);
    for (knode_t *N : {N1, N2, N3}) {
      N->ResOvercommitThreshold.assign(krlLAST, 0.0);
      N->ResOvercommitThreshold[krlMem] = 0.5;
    }
    VA = Guest("vmA", N1, 2, 4096, 4000, 1.0);
    VB = Guest("vmB", N1, 1, 2048, 2000, 0.5);
    VC = Guest("vmC", N1, 1, 1024, 500, 0.2);
    // Tracking jobs made from the tracking template, naming their machine as they do.
    for (kvm_t *V : {VA, VB, VC}) {
      KVMSysJobTemplates::Apply(V->TrackingJ);
      std::string Var = std::string("VMID=") + V->VMID;
      KJobSetAttr(V->TrackingJ, kjaVariables, reinterpret_cast<void **>(Var.data()), kdfString,
                  kAdd);
    }
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    // The submitted migrate jobs go first, while their machines and nodes still exist.
    DropMigrateJobs();
    KVMMigrateTestBase::TearDown();
    KCredTableReset();
  }
  // Removes the migrate jobs submitted so far; the machines are no longer moving.
  void DropMigrateJobs()
  {
    for (kvm_t *V : {VA, VB, VC}) {
      kjob_t *J = nullptr;
      while (V != nullptr && KUCheckAction(&V->Action, ksjtGeneric, &J) == SUCCESS &&
             J != nullptr) {
        KURemoveAction(&V->Action, J->Name);
        if (V->N != nullptr)
          KURemoveAction(&V->N->Action, J->Name);
        KJobRemove(&J);
      }
    }
  }
  int Send(const std::string &Body)
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Body.c_str())) << Body;
    const int RC = KUIVMCtl(&S, nullptr, "root");
    Reply = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    return RC;
  }
  static std::string Force(const char *Policy, const char *Flags = nullptr)
  {
    std::string R = "<Request action=\"forcemigration\"";
    if (Flags != nullptr)
      R += std::string(" flags=\"") + Flags + "\"";
    return R + "><Object>vm</Object><Where name=\"name\">" + Policy + "</Where></Request>";
  }
  // The destination named by the VM's migrate job, or "" when it has none.
  static std::string Moving(const kvm_t *V)
  {
    knode_t *Dst = nullptr;
    if (KVMGetCurrentDestination(V, nullptr, &Dst) == FAILURE)
      return "";
    return (Dst != nullptr) ? Dst->Name : "?";
  }
};

// Forced overcommit migration under each throttle: the reply, and which machines now have a
// migrate job to which node.
TEST_F(KVMMigrateJobTest, ForcedMigrationSubmitsJobsUnderTheThrottle)
{
  struct Row {
    const char *Name;
    int Throttle;
    const char *Want;
    std::vector<std::string> Moves; // destination of vmA, vmB, vmC
  } Rows[] = {
      {"unlimited", -1, "2 of 2 migrations performed", {"node03", "node02", ""}},
      {"room for both", 2, "2 of 2 migrations performed", {"node03", "node02", ""}},
      {"room for one: the second submission is refused", 1, "1 of 2 migrations performed",
       {"node03", "", ""}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.VMMigrateThrottle = R.Throttle;
    EXPECT_EQ(SUCCESS, Send(Force("overcommit")));
    EXPECT_EQ(R.Want, Reply);
    EXPECT_EQ(R.Moves, (std::vector<std::string>{Moving(VA), Moving(VB), Moving(VC)}));
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KUCheckAction(&VA->Action, ksjtGeneric, &J));
    ASSERT_NE(nullptr, J);
    EXPECT_EQ(TRUE, KVMJobIsVMMigrate(J));
    EXPECT_EQ("vmA", J->System->VM);
    EXPECT_EQ("node01", J->System->VMSourceNode);
    DropMigrateJobs();
  }
}

// Evaluation lists the decisions and submits nothing; a machine already moving is not
// planned again.
TEST_F(KVMMigrateJobTest, EvaluationSubmitsNothingAndMovingMachinesStay)
{
  EXPECT_EQ(SUCCESS, Send(Force("overcommit", "eval")));
  EXPECT_EQ("1:  VM 'vmA' from 'node01' to 'node03'\n"
            "2:  VM 'vmB' from 'node01' to 'node02'\n",
            Reply);
  EXPECT_EQ("", Moving(VA));
  EXPECT_EQ(SUCCESS, Send(Force("overcommit")));
  EXPECT_EQ("2 of 2 migrations performed", Reply);
  EXPECT_EQ(SUCCESS, Send(Force("overcommit")));
  EXPECT_EQ("No migrations to perform", Reply);
}

} // namespace
