// The destination search of migrations and the overcommit test.
#include <gtest/gtest.h>

#include <string>

#include "KVMMigrateTestUtil.h"

namespace {

// Checks how a migration picks its target node, on a small cluster rebuilt for each case. SetUp
// puts guest vm1 on node01, and each test then adds candidate nodes. Search computes node and
// guest loads, runs one policy's search on them and frees them again, so changes made to nodes
// between two calls are seen by the second. The results compared are the return code, the chosen
// node and the exact message text. The last test leaves the search out and feeds
// NodeIsOvercommitted hand-made usage records.
class KVMMigrateSearchTest : public KVMMigrateTestBase {
 public:
  // Src and V are public because the table lambdas reach them through a pointer to this class, and
  // from a test body, which is a derived class, C++ refuses protected members through such a
  // pointer.
  knode_t *Src = nullptr;
  kvm_t *V = nullptr;

 protected:
  void SetUp() override
  {
    KVMMigrateTestBase::SetUp();
    Src = Hyp("node01", 16, 16000, 8000, 4.0);
    V = Guest("vm1", Src, 2, 2048, 1600, 1.0);
    SavedDownDelay = KPar[0].NodeDownStateDelayTime;
  }
  void TearDown() override
  {
    // One row sets this global delay to -1. Without putting it back, later rows and tests would
    // treat down nodes differently.
    KPar[0].NodeDownStateDelayTime = SavedDownDelay;
    KVMMigrateTestBase::TearDown();
  }
  long SavedDownDelay = 0;
  static void MemThreshold(knode_t *N, double T)
  {
    // Sizes the list for all limits and zeroes them, so that memory load is the one load with a
    // threshold.
    N->ResOvercommitThreshold.assign(krlLAST, 0.0);
    N->ResOvercommitThreshold[krlMem] = T;
  }
  static void RequireFeature(kreq_t *RQ, const char *Name)
  {
    // kAdd registers the name on first use, so a request and a node that both name "fast" end up
    // testing the same bit.
    bmset(&RQ->ReqFBM, KNodeFeatureGetIndex(Name, kAdd));
  }
  // Runs the overcommit policy's search on freshly computed loads.
  int Search(const kvm_migrate_policy_if_t *P, std::string &Msg, knode_t **Dst)
  {
    KVMUsageTable NodeLoads, VMLoads;
    EXPECT_EQ(SUCCESS, CalculateNodeAndVMLoads(&NodeLoads, &VMLoads));
    char EMsg[KMAX_LINE] = "";
    const int RC = VMFindDestination(V, P, &NodeLoads, &VMLoads, nullptr, EMsg, Dst);
    // The message is copied before the usage tables are freed, and it replaces whatever an earlier
    // call left in Msg.
    Msg = EMsg;
    FreeVMMigrationUsage(&NodeLoads);
    FreeVMMigrationUsage(&VMLoads);
    return RC;
  }
};

TEST_F(KVMMigrateSearchTest, RejectReasonsInIndexOrder)
{
  struct Row {
    const char *Name;
    // A plain function pointer is enough because the lambdas capture nothing; the fixture arrives
    // as T.
    void (*Fix)(KVMMigrateSearchTest *T);
    const char *Chosen;  // node chosen, or null
    const char *Reasons; // the reason list when none is chosen
  };
  // vm1 uses 1600 MB and is configured with 2048. On a 16000 MB node with 11000 in use it brings
  // the load to 12600, or 78.75 %, which passes a threshold of 0.9; with 13600 in use it would
  // reach 15200, or 95 %. A 2000 MB node fails without any threshold, since 2048 exceeds what it
  // has configured.
  const Row Rows[] = {
      {"a free hypervisor", [](KVMMigrateSearchTest *T) { T->Hyp("node02", 16, 16000, 1000, 1.0); },
       "node02", nullptr},
      {"the machine's own node only", [](KVMMigrateSearchTest *) {}, nullptr, ""},
      {"the only other node is powered off",
       [](KVMMigrateSearchTest *T) {
         T->Hyp("node02", 16, 16000, 1000, 1.0)->PowerSelectState = kpowOff;
       },
       nullptr, "Powered Off"},
      {"another hypervisor type",
       [](KVMMigrateSearchTest *T) { T->Hyp("node02", 16, 16000, 1000, 1.0)->HypervisorType = "xen"; },
       nullptr, "Hypervisor"},
      {"lacks the tracking job's feature",
       [](KVMMigrateSearchTest *T) {
         T->Hyp("node02", 16, 16000, 1000, 1.0);
         RequireFeature(T->V->TrackingJ->Req[0], "fast");
       },
       nullptr, "Feature"},
      {"has the tracking job's feature",
       [](KVMMigrateSearchTest *T) {
         knode_t *N = T->Hyp("node02", 16, 16000, 1000, 1.0);
         RequireFeature(T->V->TrackingJ->Req[0], "fast");
         bmset(&N->FeatureBM, KNodeFeatureGetIndex("fast", kAdd));
       },
       "node02", nullptr},
      {"85 % memory load against a threshold of 0.9",
       [](KVMMigrateSearchTest *T) { MemThreshold(T->Hyp("node02", 16, 16000, 13600, 1.0), 0.9); },
       nullptr, "Overcommit"},
      {"79 % memory load with the machine against a threshold of 0.9",
       [](KVMMigrateSearchTest *T) { MemThreshold(T->Hyp("node02", 16, 16000, 11000, 1.0), 0.9); },
       "node02", nullptr},
      {"allocated memory would exceed configured memory, no thresholds",
       [](KVMMigrateSearchTest *T) { T->Hyp("node02", 16, 2000, 100, 1.0); }, nullptr,
       "Overcommit"},
      {"the node is down and down nodes take nothing",
       [](KVMMigrateSearchTest *T) {
         T->Hyp("node02", 16, 16000, 1000, 1.0)->State = knsDown;
         KPar[0].NodeDownStateDelayTime = -1;
       },
       nullptr, "Reservation"},
      {"three candidates failing three ways",
       [](KVMMigrateSearchTest *T) {
         // node02 gets the feature so that its small memory is what rejects it. node03 lacks the
         // feature too but reports just its hypervisor type: a node gives one reason, and the type
         // is tested before features.
         knode_t *Small = T->Hyp("node02", 16, 2000, 100, 1.0);
         T->Hyp("node03", 16, 16000, 1000, 1.0)->HypervisorType = "xen";
         T->Hyp("node04", 16, 16000, 1000, 1.0);
         RequireFeature(T->V->TrackingJ->Req[0], "fast");
         bmset(&T->Src->FeatureBM, KNodeFeatureGetIndex("fast", kAdd));
         bmset(&Small->FeatureBM, KNodeFeatureGetIndex("fast", kAdd));
       },
       nullptr, "Overcommit,Hypervisor,Feature"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The framework has already run SetUp once, so each row first tears that state down and starts
    // with node01 and vm1 alone. The last row's state is released by the framework's own TearDown.
    TearDown();
    SetUp();
    R.Fix(this);
    // Starts as a non-null dummy, so the null check below proves that a failed search clears the
    // result.
    knode_t *Dst = reinterpret_cast<knode_t *>(1);
    std::string Msg;
    kvm_migrate_policy_if_t **Table = nullptr;
    __GetVMMigrationPoliciesTable(&Table);
    const int RC = Search(Table[kvmmpOvercommit], Msg, &Dst);
    if (R.Chosen != nullptr) {
      EXPECT_EQ(SUCCESS, RC) << Msg;
      ASSERT_NE(nullptr, Dst);
      EXPECT_STREQ(R.Chosen, Dst->Name);
    } else {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_EQ(nullptr, Dst);
      // The guest's own node is skipped without giving a reason, which is why a cluster of node01
      // alone yields empty parentheses.
      EXPECT_EQ(std::string("INFO:     Unable to find destination for VM 'vm1' (") + R.Reasons +
                    ")\n",
                Msg);
    }
  }
}

TEST_F(KVMMigrateSearchTest, DestinationOrderAndPolicyRefusal)
{
  Hyp("node02", 16, 16000, 6000, 1.0);
  knode_t *Light = Hyp("node03", 16, 16000, 2000, 1.0);
  kvm_migrate_policy_if_t **Table = nullptr;
  __GetVMMigrationPoliciesTable(&Table);
  knode_t *Dst = nullptr;
  std::string Msg;
  ASSERT_EQ(SUCCESS, Search(Table[kvmmpOvercommit], Msg, &Dst)) << Msg;
  EXPECT_STREQ("node03", Dst->Name) << "overcommit fills the least loaded node first";
  // Consolidation fills the most loaded node, but never an empty one.
  EXPECT_EQ(FAILURE, Search(Table[kvmmpConsolidation], Msg, &Dst));
  EXPECT_EQ("INFO:     Unable to find destination for VM 'vm1' (Policy)\n", Msg);
  // "Empty" means without guests, not without load: both candidates report memory in use and were
  // still refused. With vm2 on it, node03 becomes eligible and wins although node02 is more
  // heavily loaded.
  Guest("vm2", Light, 1, 512, 256, 0.1);
  ASSERT_EQ(SUCCESS, Search(Table[kvmmpConsolidation], Msg, &Dst)) << Msg;
  EXPECT_STREQ("node03", Dst->Name);
}

TEST_F(KVMMigrateSearchTest, MissingInputs)
{
  kvm_migrate_policy_if_t **Table = nullptr;
  __GetVMMigrationPoliciesTable(&Table);
  // Both tables stay empty, so once machine and policy are given, the search fails on the missing
  // usage record of vm1. The two calls before that fail without writing a message.
  KVMUsageTable NodeLoads, VMLoads;
  char EMsg[KMAX_LINE] = "";
  knode_t *Dst = nullptr;
  EXPECT_EQ(FAILURE, VMFindDestination(nullptr, Table[kvmmpOvercommit], &NodeLoads, &VMLoads,
                                       nullptr, EMsg, &Dst));
  EXPECT_EQ(FAILURE, VMFindDestination(V, nullptr, &NodeLoads, &VMLoads, nullptr, EMsg, &Dst));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(FAILURE, VMFindDestination(V, Table[kvmmpOvercommit], &NodeLoads, &VMLoads, nullptr,
                                       EMsg, &Dst));
  EXPECT_STREQ("ERROR:    cannot find VM usage information for VM 'vm1'\n", EMsg);
  EXPECT_EQ(FAILURE, VMFindDestinationSingleRun(V, EMsg, nullptr));
}

TEST_F(KVMMigrateSearchTest, SingleRunUsesFreshLoads)
{
  Hyp("node02", 16, 16000, 1000, 1.0);
  char EMsg[KMAX_LINE] = "";
  knode_t *Dst = nullptr;
  ASSERT_EQ(SUCCESS, VMFindDestinationSingleRun(V, EMsg, &Dst)) << EMsg;
  EXPECT_STREQ("node02", Dst->Name);
  // The same call through the lower libraries' entry.
  Dst = nullptr;
  // Dst was set back to null, so a match here cannot be left over from the first call.
  ASSERT_EQ(SUCCESS, KVMDirFindDestinationSingleRun(V, EMsg, &Dst)) << EMsg;
  EXPECT_STREQ("node02", Dst->Name);
}

TEST_F(KVMMigrateSearchTest, OvercommitTest)
{
  knode_t *N = Hyp("node02", 10, 10000, 0, 0.0);
  kvm_migrate_usage_t U{};
  // The entry holds pointers to the node and to U, so the values each row writes below are seen
  // without rebuilding it.
  knode_migrate_t I{N, &U};
  struct Row {
    const char *Name;
    // Thresholds are fractions of the configured 10000 MB or 10 processors, and 0 switches the
    // load check off. At 0.9 the lower limit is 0.9 * 0.9 = 0.81, so a load of 8500 is over it and
    // 8000 is not. Allocation beyond the configured amount counts even with a threshold of 0,
    // while an exact fit does not.
    double MemT, ProcT;
    int MemLoad, Mem, Procs;
    double ProcsLoad;
    kbool_t Full, Low; // overcommitted at the full threshold, at 90 % of it
  };
  const Row Rows[] = {
      {"nothing", 0.9, 0.9, 0, 0, 0, 0.0, FALSE, FALSE},
      {"85 % memory load", 0.9, 0, 8500, 0, 0, 0.0, FALSE, TRUE},
      {"95 % memory load", 0.9, 0, 9500, 0, 0, 0.0, TRUE, TRUE},
      {"80 % memory load", 0.9, 0, 8000, 0, 0, 0.0, FALSE, FALSE},
      {"memory load without threshold", 0, 0, 9999, 0, 0, 0.0, FALSE, FALSE},
      {"85 % processor load", 0, 0.9, 0, 0, 0, 8.5, FALSE, TRUE},
      {"memory allocated beyond configured", 0, 0, 0, 10001, 0, 0.0, TRUE, TRUE},
      {"processors allocated beyond configured", 0, 0, 0, 0, 11, 0.0, TRUE, TRUE},
      {"exactly configured", 0, 0, 0, 10000, 10, 0.0, FALSE, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N->ResOvercommitThreshold.assign(krlLAST, 0.0);
    N->ResOvercommitThreshold[krlMem] = R.MemT;
    N->ResOvercommitThreshold[krlProc] = R.ProcT;
    U.MemLoad = R.MemLoad;
    U.Mem = R.Mem;
    U.Procs = R.Procs;
    U.ProcsLoad = R.ProcsLoad;
    EXPECT_EQ(R.Full, NodeIsOvercommitted(&I, FALSE));
    EXPECT_EQ(R.Low, NodeIsOvercommitted(&I, TRUE));
  }
  // A missing entry or one without a usage record counts as not overcommitted.
  EXPECT_EQ(FALSE, NodeIsOvercommitted(nullptr, TRUE));
  knode_migrate_t NoRecord{N, nullptr};
  EXPECT_EQ(FALSE, NodeIsOvercommitted(&NoRecord, TRUE));
}

} // namespace
