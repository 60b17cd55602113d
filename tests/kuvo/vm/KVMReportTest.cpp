// Machines reported by a native manager's cluster file: after the cluster query the state each
// report gives is the machine's own state, as the record and the kvmctl display show it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "KMB.h"
#include "KNat.h"
#include "KRMAttr.h"
#include "KRMFunc.h"
#include "KRMQuery.h"
#include "KRMRecord.h"
#include "KVMTestUtil.h"
#include "KVMXML.h"

namespace {

class KVMReportTest : public KVMTest {
 protected:
  krm_t *R = nullptr;
  std::string Dir, File;
  int OldNodeMax = 0;
  int OldIteration = 0;

  void SetUp() override
  {
    KVMTest::SetUp();
    OldNodeMax = KSched.M[kxoNode];
    OldIteration = KSched.Iteration;
    KSched.M[kxoNode] = 64;
    KNatLoadModule(&KRMFunc[krmtNative]);
    char D[] = "/tmp/kvmreport.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(D));
    Dir = D;
    File = Dir + "/cluster";
    ASSERT_EQ(SUCCESS, KRMAdd("vms", &R));
    R->Type = krmtNative;
    R->State = krmsActive;
    R->SubType = krmstAgFull;
    R->ND.R = R;
    R->P[0].R = R;
    R->P[0].TimeoutInUSec = 5000000;
    const std::string URL = "file://" + File;
    KRMSetAttr(R, krmaClusterQueryURL, (void **)URL.c_str(), kdfString, kSet);
  }
  void TearDown() override
  {
    for (krm_t &M : KRM)
      KMBFree(&M.MB, TRUE);
    KNatReset();
    KRMFuncReset();
    unlink(File.c_str());
    rmdir(Dir.c_str());
    KSched.M[kxoNode] = OldNodeMax;
    KSched.Iteration = OldIteration;
    KVMTest::TearDown();
  }
  // One cluster query of the manager reading Body.
  void Report(const std::string &Body)
  {
    std::ofstream(File) << Body;
    KSched.Iteration++; // one query per scheduling iteration
    char EMsg[KMAX_LINE] = "";
    KRMClusterQuery(nullptr, EMsg, nullptr);
  }
};

// Every state word a report may carry, in turn on the same machine: busy words make it Idle,
// down words Down, the rest Unknown; the kvmctl display names the same state.
TEST_F(KVMReportTest, ReportedStateBecomesTheMachineState)
{
  struct Row {
    const char *Reported;
    KNodeStateEnum Want;
  } Rows[] = {
      {"Idle", knsIdle},     {"Busy", knsIdle},    {"Running", knsIdle},  {"Down", knsDown},
      {"Drained", knsDown},  {"Idle", knsIdle},    {"Draining", knsDown}, {"Unknown", knsUnknown},
      {"Reserved", knsUnknown},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Reported);
    Report(std::string("hv01 STATE=Idle CPROC=8 CMEMORY=16384\n"
                       "vm1 CONTAINERNODE=hv01 STATE=") +
           W.Reported + " CPROC=2 CMEMORY=2048\n");
    kvm_t *V = nullptr;
    ASSERT_EQ(SUCCESS, KVMFind("vm1", &V));
    ASSERT_NE(nullptr, V->N);
    EXPECT_STREQ("hv01", V->N->Name);
    EXPECT_EQ(W.Want, V->State) << KNodeState[V->State];
    std::string Text;
    ASSERT_EQ(SUCCESS, KVMShow(&Text, V, FALSE, FALSE));
    EXPECT_NE(std::string::npos, Text.find(std::string("State: ") + KNodeState[W.Want] + " "))
        << Text;
  }
}

} // namespace
