// A native manager configured by its RMCFG line, driven through the resource-manager layer:
// initialisation, the cluster and workload queries of one iteration, then the job start of a
// reported job through the driver table.
#include "KNat.h"

#include <gtest/gtest.h>

#include "KJobFind.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNatTestUtil.h"
#include "KRMConfig.h"
#include "KRMInitialize.h"
#include "KRMQuery.h"

namespace {

class KNatRoadTest : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    KJobTablesReset();
    KSched.M[kxoNode] = 64;
    KSched.JobMaxTaskCount = 64;
    KSched.Iteration = 1;
    KRMModuleLoad();
  }
  void TearDown() override
  {
    KNatTestFixture::TearDown();
    KJobTablesReset();
  }
};

TEST_F(KNatRoadTest, ReportedJobStartsOnReportedNode)
{
  const std::string Nodes = File("nodes", "node01 STATE=Idle CPROC=4 APROC=4\n");
  const std::string Jobs =
      Script("jobs", "echo 'j1 STATE=Idle UNAME=root GNAME=root TASKS=1 WCLIMIT=600'\n");
  const std::string Line = "TYPE=NATIVE CLUSTERQUERYURL=file://" + Nodes +
                           " WORKLOADQUERYURL=exec://" + Jobs + " JOBSTARTURL=exec://" + ArgDump;
  ASSERT_EQ(SUCCESS, KRMProcessConfig(R, Line.c_str()));
  R->State = krmsNONE;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRMInitialize(R, Msg, nullptr)) << Msg;
  EXPECT_EQ(krmsActive, R->State);

  int RC = 0, WC = 0, NWC = 0;
  KRMClusterQuery(&RC, Msg, nullptr);
  KRMWorkloadQuery(&WC, &NWC, Msg, nullptr);
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("node01", &N));
  EXPECT_EQ(4, N->CRes.Procs);
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("j1", &J, kjsmBasic));
  EXPECT_EQ(1, NWC);

  // The scheduler's placement: one task on node01.
  J->TaskMap = static_cast<int *>(calloc(2, sizeof(int)));
  J->TaskMap[0] = N->Index;
  J->TaskMap[1] = -1;
  J->TaskMapSize = 2;
  KNLSetNodeAtIndex(&J->NodeList, 0, N);
  KNLSetTCAtIndex(&J->NodeList, 0, 1);
  KNLTerminateAtIndex(&J->NodeList, 1);
  ASSERT_NE(nullptr, KRMFunc[krmtNative].JobStart);
  ASSERT_EQ(SUCCESS, KRMFunc[krmtNative].JobStart(J, R, Msg, nullptr)) << Msg;
  EXPECT_EQ("j1\nnode01\nroot\n", Args());
}

} // namespace
