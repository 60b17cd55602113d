// Resource-manager attributes: the setter's value forms, driver URLs, flags and keys, and
// the renderer.
#include "KRMAttr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KMB.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

class KRMAttrTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Clean();
    KSched.Time = 1700000000;
    ASSERT_EQ(SUCCESS, KRMAdd("pbs1", &R));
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

  int Set(KRMAttrEnum A, const char *V, KObjectSetModeEnum Mode = kSet)
  {
    return KRMSetAttr(R, A, (void **)V, kdfString, Mode);
  }

  std::string Render(KRMAttrEnum A)
  {
    char Buf[KMAX_LINE];
    KRMAToString(R, A, Buf, sizeof(Buf));
    return Buf;
  }

  // Writes an empty file with Mode under the temporary directory and returns its path.
  std::string File(const char *Name, mode_t Mode)
  {
    std::string P = Dir.Path + "/" + Name;
    int Fd = open(P.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, Mode);
    EXPECT_GE(Fd, 0);
    close(Fd);
    chmod(P.c_str(), Mode);
    return P;
  }

  krm_t *R = nullptr;
  KTestTempDir Dir{"krmattr"};
};

TEST_F(KRMAttrTest, TakesNumbersAndRecordsWhereTheyAreAllowed)
{
  int Port = 15001, Sig = 9, ReqNC = 4;
  long Threshold = 300, MinProv = 60;
  EXPECT_EQ(SUCCESS, KRMSetAttr(R, krmaPort, (void **)&Port, kdfInt, kSet));
  EXPECT_EQ(15001, R->P[0].Port);
  EXPECT_EQ(SUCCESS, KRMSetAttr(R, krmaSuspendSig, (void **)&Sig, kdfInt, kSet));
  EXPECT_EQ("9", Render(krmaSuspendSig));
  EXPECT_EQ(SUCCESS, KRMSetAttr(R, krmaReqNC, (void **)&ReqNC, kdfInt, kSet));
  EXPECT_EQ("4", Render(krmaReqNC));
  EXPECT_EQ(SUCCESS, KRMSetAttr(R, krmaStageThreshold, (void **)&Threshold, kdfLong, kSet));
  EXPECT_EQ(300, R->StageThreshold);
  EXPECT_EQ(TRUE, R->StageThresholdConfigured);
  EXPECT_EQ(SUCCESS, KRMSetAttr(R, krmaMinProvDuration, (void **)&MinProv, kdfLong, kSet));
  EXPECT_EQ(60, KSched.MinProvDuration);
  EXPECT_EQ(SUCCESS, Set(krmaProvDuration, "2:00"));
  EXPECT_EQ(120, KSched.DefProvDuration);

  krm_t *Owner = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("vmowner", &Owner));
  EXPECT_EQ(SUCCESS, KRMSetAttr(R, krmaVMOwnerRM, (void **)Owner, kdfOther, kSet));
  EXPECT_EQ("vmowner", Render(krmaVMOwnerRM));

  int Bad = 70000;
  EXPECT_EQ(FAILURE, KRMSetAttr(R, krmaPort, (void **)&Bad, kdfInt, kSet));
  EXPECT_EQ(15001, R->P[0].Port) << "a refused port keeps the old one";
  EXPECT_EQ(FAILURE, KRMSetAttr(R, krmaHost, (void **)&Port, kdfInt, kSet))
      << "a text attribute refuses a number";
}

TEST_F(KRMAttrTest, RefusesMissingRecordAndUnknownAttribute)
{
  EXPECT_EQ(FAILURE, KRMSetAttr(nullptr, krmaHost, (void **)"h", kdfString, kSet));
  EXPECT_EQ(FAILURE, Set(krmaNONE, "x"));
  EXPECT_EQ(FAILURE, Set(krmaLAST, "x"));
  char Buf[8] = "junk";
  EXPECT_EQ(FAILURE, KRMAToString(R, krmaApplyGResToAllReqs, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf) << "the buffer is emptied first";
  EXPECT_EQ(FAILURE, KRMAToString(R, krmaDescription, Buf, sizeof(Buf)));
}

TEST_F(KRMAttrTest, StateAndMessagesComeOnlyThroughTheSetter)
{
  EXPECT_EQ(SUCCESS, Set(krmaState, "Down"));
  EXPECT_EQ(krmsDown, R->State);
  EXPECT_EQ("Down", Render(krmaState));
  EXPECT_EQ(SUCCESS, Set(krmaMessages, "node list stale"));
  ASSERT_NE(nullptr, R->MB);
  EXPECT_STREQ("node list stale", R->MB->Data);
}

TEST_F(KRMAttrTest, FlagModes)
{
  krm_t *Master = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("master", &Master));
  KRMSetDefaults(Master);

  ASSERT_EQ(SUCCESS, Set(krmaFlags, "asyncstart,noCreateAll:master", kAdd));
  EXPECT_TRUE(bmisset(&R->Flags, krmfASyncStart));
  EXPECT_TRUE(bmisset(&R->Flags, krmfNoCreateAll));
  EXPECT_EQ(Master, R->MRM);

  ASSERT_EQ(SUCCESS, Set(krmaFlags, "asyncdelete", kAdd));
  EXPECT_EQ("asyncdelete,asyncstart,noCreateAll", Render(krmaFlags));

  ASSERT_EQ(SUCCESS, Set(krmaFlags, "asyncstart noCreateAll:master", kUnset));
  EXPECT_EQ("asyncdelete", Render(krmaFlags));
  EXPECT_EQ(nullptr, R->MRM);

  ASSERT_EQ(SUCCESS, Set(krmaFlags, "shared", kSet));
  EXPECT_EQ("shared", Render(krmaFlags)) << "any other mode replaces the set";
  EXPECT_EQ(0, bmcompare(&R->Flags, &R->SpecFlags));

  EXPECT_EQ(FAILURE, Set(krmaFlags, "nothing,known", kAdd));
  EXPECT_EQ("shared", Render(krmaFlags));
}

TEST_F(KRMAttrTest, JobExtendDurationMarkers)
{
  struct Row {
    const char *Name, *Value;
    long Min, Max;
    bool NoPreempt, NoIncr, Maximize;
  };
  const Row Rows[] = {
    {"min only", "1:00", 60, 60, false, false, false},
    {"min and max", "1:00,10:00", 60, 600, false, false, false},
    {"max below min", "10:00,1:00", 600, 600, false, false, false},
    {"no preemption", "1:00,2:00!", 60, 120, true, false, false},
    {"no increment", "1:00,2:00<", 60, 120, false, true, false},
    {"maximize", "1:00,2:00<<", 60, 120, false, true, true},
  };
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    bmclear(&R->IFlags);
    ASSERT_EQ(SUCCESS, Set(krmaJobExtendDuration, Row.Value));
    EXPECT_EQ(Row.Min, R->MinJobExtendDuration);
    EXPECT_EQ(Row.Max, R->MaxJobExtendDuration);
    EXPECT_EQ(Row.NoPreempt, (bool)bmisset(&R->IFlags, krmifDisablePreemptExtJob));
    EXPECT_EQ(Row.NoIncr, (bool)bmisset(&R->IFlags, krmifDisableIncrExtJob));
    EXPECT_EQ(Row.Maximize, (bool)bmisset(&R->IFlags, krmifMaximizeExtJob));
  }
}

TEST_F(KRMAttrTest, ChecksumAlgorithmAndKeyFromThePrivateFile)
{
  ASSERT_EQ(SUCCESS, Set(krmaCSAlgo, "hmac64:svc"));
  EXPECT_EQ(kcsaHMAC64, R->P[0].CSAlgo);
  EXPECT_EQ(kcsaHMAC64, R->P[1].CSAlgo);
  EXPECT_EQ("svc", R->P[1].DstAuthID);
  ASSERT_EQ(SUCCESS, Set(krmaCSAlgo, "HMAC"));
  EXPECT_EQ(kcsaHMAC, R->P[0].CSAlgo) << "an exact name beats a longer one";
  ASSERT_EQ(SUCCESS, Set(krmaCSAlgo, "MUN"));
  EXPECT_EQ(kcsaMunge, R->P[0].CSAlgo) << "a prefix is enough";
  ASSERT_EQ(SUCCESS, Set(krmaCSAlgo, "nonsense"));
  EXPECT_EQ(kcsaMunge, R->P[0].CSAlgo) << "an unknown name keeps the algorithm";

  EXPECT_EQ(FAILURE, Set(krmaCSKey, ""));
  ASSERT_EQ(SUCCESS, Set(krmaCSKey, "k1"));
  EXPECT_EQ("k1", R->P[0].CSKey);
  EXPECT_TRUE(R->P[1].CSKey.empty());
  ASSERT_EQ(SUCCESS, Set(krmaCSKey, "k2,other"));
  EXPECT_EQ("k2", R->P[0].CSKey);
  EXPECT_EQ("k2", R->P[1].CSKey);
  EXPECT_EQ("*****", Render(krmaPassword));
}

TEST_F(KRMAttrTest, EnvFromARecordReplacesOrAppends)
{
  ASSERT_EQ(SUCCESS, Set(krmaEnv, "A=1"));
  ASSERT_EQ(SUCCESS, Set(krmaEnv, "B=2", kAdd));
  EXPECT_EQ("A=1;B=2", Render(krmaEnv));
  ASSERT_EQ(SUCCESS, Set(krmaEnv, "C=3"));
  EXPECT_EQ("C=3", Render(krmaEnv));
}

TEST_F(KRMAttrTest, DriverURLsCheckTheirPrograms)
{
  ASSERT_FALSE(Dir.Path.empty());
  const std::string Exec = File("start.sh", 0755);
  const std::string Plain = File("plain.txt", 0644);
  const std::string Missing = Dir.Path + "/missing.sh";

  ASSERT_EQ(SUCCESS, Set(krmaJobStartURL, ("exec://" + Exec).c_str()));
  EXPECT_EQ(kbpExec, R->ND.Protocol[krmJobStart]);
  EXPECT_EQ(Exec, R->ND.Path[krmJobStart]);
  EXPECT_EQ("exec://" + Exec, Render(krmaJobStartURL));

  EXPECT_EQ(FAILURE, Set(krmaJobCancelURL, Plain.c_str()))
      << "an existing program that cannot run fails";
  EXPECT_EQ(kbpNONE, R->ND.Protocol[krmJobCancel]);
  EXPECT_TRUE(R->ND.Path[krmJobCancel].empty());
  ASSERT_NE(nullptr, R->MB);
  EXPECT_EQ("file " + Plain + " for JOBCANCELURL is not executable", std::string(R->MB->Data));

  ASSERT_EQ(SUCCESS, Set(krmaWorkloadQueryURL, ("exec://" + Missing + "?x=1").c_str()))
      << "a missing program is kept with a message";
  EXPECT_EQ(Missing + "?x=1", R->ND.Path[krmWorkloadQuery]);
  bool Found = false;
  for (kmb_t *M = R->MB; M != nullptr; M = M->Next)
    Found = Found || std::string(M->Data) == "file " + Missing + " for WORKLOADQUERYURL does not exist";
  EXPECT_TRUE(Found);

  ASSERT_EQ(SUCCESS, Set(krmaNodeModifyURL, ("file://" + Plain).c_str()));
  EXPECT_EQ(kbpFile, R->ND.Protocol[krmNodeModify]) << "a file need not be executable";

  ASSERT_EQ(SUCCESS, Set(krmaJobStartURL, ""));
  EXPECT_EQ(kbpNONE, R->ND.Protocol[krmJobStart]);
  EXPECT_TRUE(R->ND.Path[krmJobStart].empty());
  EXPECT_TRUE(R->FuncURL[krmJobStart].empty());

  ASSERT_EQ(SUCCESS, Set(krmaInfoQueryURL, ("exec://" + Exec).c_str()));
  EXPECT_EQ("", Render(krmaInfoQueryURL)) << "not every URL is rendered";
}

TEST_F(KRMAttrTest, AdministratorCommandsAndSlurmFlags)
{
  ASSERT_EQ(SUCCESS, Set(krmaAdminExec, "jobstart, jobcancel bogus"));
  EXPECT_TRUE(bmisset(&R->ND.AdminExec, krmJobStart));
  EXPECT_TRUE(bmisset(&R->ND.AdminExec, krmJobCancel));
  EXPECT_FALSE(bmisset(&R->ND.AdminExec, krmJobSubmit));
  ASSERT_EQ(SUCCESS, Set(krmaSLURMFlags, "JOBDELTAQUERY,compressoutput"));
  EXPECT_TRUE(bmisset(&R->Wiki.Flags, kslfJobDeltaQuery));
  EXPECT_TRUE(bmisset(&R->Wiki.Flags, kslfCompressOutput));
  EXPECT_FALSE(bmisset(&R->Wiki.Flags, kslfNodeDeltaQuery));
}

TEST_F(KRMAttrTest, BooleansUseTheirDefaults)
{
  struct Row {
    KRMAttrEnum A;
    const char *Value;
    std::function<kbool_t()> Get;
    kbool_t Want;
  };
  const Row Rows[] = {
    {krmaJobRsvRecreate, "maybe", [&] { return R->JobRsvRecreate; }, TRUE},
    {krmaJobRsvRecreate, "false", [&] { return R->JobRsvRecreate; }, FALSE},
    {krmaPollTimeIsRigid, "", [&] { return R->PollTimeIsRigid; }, TRUE},
    {krmaNoAllocMaster, "maybe", [&] { return R->NoAllocMaster; }, FALSE},
    {krmaNoAllocMaster, "yes", [&] { return R->NoAllocMaster; }, TRUE},
    {krmaUpdateJobRMCreds, "false", [&] { return R->NoUpdateJobRMCreds; }, TRUE},
    {krmaUpdateJobRMCreds, "junk", [&] { return R->NoUpdateJobRMCreds; }, FALSE},
  };
  for (const Row &Row : Rows) {
    SCOPED_TRACE(std::string(KRMAttr[Row.A]) + "=" + Row.Value);
    ASSERT_EQ(SUCCESS, Set(Row.A, Row.Value));
    EXPECT_EQ(Row.Want, Row.Get());
  }
}
