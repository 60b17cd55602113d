// The XML form of a resource manager and its checkpoint record.
#include "KRMCP.h"

#include <gtest/gtest.h>

#include <string>

#include "KMB.h"
#include "KPSI.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KTestLog.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

class KRMCPTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Clean();
    KSched.Time = 1700000000;
    KCP.CPExpirationTime = 3600;
    ASSERT_EQ(SUCCESS, KRMAdd("torque", &R));
    KRMSetDefaults(R);
  }
  void TearDown() override { Clean(); }
  static void Clean()
  {
    for (krm_t &M : KRM)
      KMBFree(&M.MB, TRUE);
    KRMTableReset();
    KSchedReset();
    KCPReset();
    KRMFuncReset();
    KRMRecordReset();
  }

  // A checkpoint line as the checkpoint file holds it, written Age seconds ago.
  static std::string Line(const char *Name, long Age, const std::string &XML)
  {
    return std::string("RM ") + Name + " " + std::to_string(KSched.Time - Age) + " " + XML;
  }

  // Records failure Msg of function F at time T in P's ring.
  static void Fail(kpsi_t *P, KRMFuncEnum F, long T, const char *Msg)
  {
    P->FailTime[P->FailIndex] = T;
    P->FailType[P->FailIndex] = F;
    P->FailMsg[P->FailIndex] = Msg;
    P->FailIndex = (P->FailIndex + 1) % KMAX_PSIFAIL;
    P->RespFailCount[F]++;
    P->RespFailCount[0]++;
  }

  krm_t *R = nullptr;
};

TEST_F(KRMCPTest, RecordRestoresCounterAndFailureRing)
{
  R->JobCounter = 500;
  R->P[0].Type = kpstQM;
  R->P[0].RespTotalCount[0] = 10;
  R->P[0].RespTotalCount[krmJobStart] = 4;
  // Six entries after the ring wrapped once: the oldest sits at FailIndex.
  R->P[0].FailIndex = 5;
  Fail(&R->P[0], krmJobStart, 100, "start refused");
  Fail(&R->P[0], krmWorkloadQuery, 200, "");
  Fail(&R->P[0], krmJobCancel, 300, "no such job");

  std::string XML;
  ASSERT_EQ(SUCCESS, KRMStoreCP(R, XML));
  EXPECT_NE(std::string::npos, XML.find("JOBCOUNTER=\"500\""));

  krm_t *Fresh = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("other", &Fresh));
  KRMSetDefaults(Fresh);
  ASSERT_EQ(SUCCESS, KRMLoadCP(Fresh, Line("torque", 10, XML).c_str()));
  EXPECT_EQ(500, Fresh->JobCounter);
  const kpsi_t &P = Fresh->P[0];
  EXPECT_EQ(kpstQM, P.Type);
  EXPECT_EQ(10, P.RespTotalCount[0]);
  EXPECT_EQ(3, P.RespFailCount[0]);
  EXPECT_EQ(0, P.FailIndex) << "the next failure overwrites the oldest slot read";
  EXPECT_EQ(100, P.FailTime[0]);
  EXPECT_EQ(krmJobStart, P.FailType[0]);
  EXPECT_EQ("start refused", P.FailMsg[0]);
  EXPECT_EQ(4, P.RespTotalCount[krmJobStart]);
  EXPECT_EQ(1, P.RespFailCount[krmJobStart]);
  EXPECT_EQ(200, P.FailTime[1]);
  EXPECT_TRUE(P.FailMsg[1].empty());
  EXPECT_EQ(300, P.FailTime[2]);
  EXPECT_EQ(krmJobCancel, P.FailType[2]);
  EXPECT_EQ(0, P.FailTime[3]);
}

TEST_F(KRMCPTest, ExpiredRecordRestoresNothing)
{
  R->JobCounter = 900;
  std::string XML;
  ASSERT_EQ(SUCCESS, KRMStoreCP(R, XML));
  R->JobCounter = 7;
  EXPECT_EQ(SUCCESS, KRMLoadCP(R, Line("torque", 3601, XML).c_str()));
  EXPECT_EQ(7, R->JobCounter);
  EXPECT_EQ(SUCCESS, KRMLoadCP(R, Line("torque", 3600, XML).c_str()));
  EXPECT_EQ(900, R->JobCounter);
}

TEST_F(KRMCPTest, CounterNeverFallsBelowTheStoredJobId)
{
  KSched.idStorage.setID(kirJobID, 4000);
  std::string XML = "<rm JOBCOUNTER=\"12\"></rm>";
  ASSERT_EQ(SUCCESS, KRMLoadCP(R, Line("torque", 1, XML).c_str()));
  EXPECT_EQ(4000, R->JobCounter);
}

TEST_F(KRMCPTest, KeysAreNeverWritten)
{
  R->P[0].CSKey = "s3cr3t";
  std::string XML;
  ASSERT_EQ(SUCCESS, KRMStoreCP(R, XML));
  EXPECT_EQ(std::string::npos, XML.find("s3cr3t"));

  kxml_t *E = nullptr;
  const KRMAttrEnum List[] = {krmaPassword, krmaHost, krmaNONE};
  KUStrCpy(R->P[0].HostName, "h1", sizeof(R->P[0].HostName));
  ASSERT_EQ(SUCCESS, KRMToXML(R, &E, List));
  std::string Text;
  KXMLToKString(E, Text, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  EXPECT_NE(std::string::npos, Text.find("HOST=\"h1\""));
  EXPECT_EQ(std::string::npos, Text.find("PASSWORD"));
  EXPECT_EQ(std::string::npos, Text.find("s3cr3t"));

  // Nor is a key read back from a record.
  std::string Bad = "<rm PASSWORD=\"x\" CSKEY=\"y\"></rm>";
  ASSERT_EQ(SUCCESS, KRMLoadCP(R, Line("torque", 1, Bad).c_str()));
  EXPECT_EQ("s3cr3t", R->P[0].CSKey);
}

TEST_F(KRMCPTest, ElementAppliesKnownAttributesAndInterfaces)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<rm STATE=\"Down\" bogus=\"1\" Host=\"x\">"
                                        "<psi totalRequests=\"3\"/><psi failCount=\"2\"/>"
                                        "<psi totalRequests=\"99\"/></rm>"));
  R->P[1].Type = kpstNM;
  ASSERT_EQ(SUCCESS, KRMFromXML(R, E));
  KXMLDestroyE(&E);
  EXPECT_EQ(krmsDown, R->State);
  EXPECT_STREQ("", R->P[0].HostName) << "names are matched exactly";
  EXPECT_EQ(kpstQM, R->P[0].Type) << "an interface of no type becomes a queue manager's";
  EXPECT_EQ(3, R->P[0].RespTotalCount[0]);
  EXPECT_EQ(kpstNM, R->P[1].Type);
  EXPECT_EQ(2, R->P[1].RespFailCount[0]);
  EXPECT_EQ(FAILURE, KRMFromXML(nullptr, E));
}

TEST_F(KRMCPTest, BadRecordsFail)
{
  KTestLog Log;
  Log.Start(9);
  R->JobCounter = 5;
  EXPECT_EQ(FAILURE, KRMLoadCP(R, Line("torque", 1, "no xml here").c_str()));
  EXPECT_EQ(FAILURE, KRMLoadCP(R, Line("torque", 1, "<rm JOBCOUNTER=").c_str()));
  EXPECT_EQ(FAILURE, KRMLoadCP(R, "RM torque"));
  EXPECT_EQ(FAILURE, KRMLoadCP(R, nullptr));
  EXPECT_EQ(5, R->JobCounter);
  EXPECT_NE(std::string::npos,
            Log.Text().find("Invalid XML data for resource manager 'torque'."));
}

TEST_F(KRMCPTest, LineOfAnotherManagerIsOnlyChecked)
{
  std::string XML = "<rm JOBCOUNTER=\"77\" DESCRIPTION=\"d\"></rm>";
  EXPECT_EQ(SUCCESS, KRMLoadCP(nullptr, Line("absent", 1, XML).c_str()));
  krm_t *Absent = nullptr;
  EXPECT_EQ(FAILURE, KRMFind("absent", &Absent)) << "no record is made";
  EXPECT_EQ(SUCCESS, KRMLoadCP(nullptr, Line("torque", 1, XML).c_str()));
  EXPECT_NE(77, R->JobCounter) << "an existing manager restored itself when claimed";
  EXPECT_EQ(FAILURE, KRMLoadCP(nullptr, Line("absent", 1, "<rm").c_str()));
}
