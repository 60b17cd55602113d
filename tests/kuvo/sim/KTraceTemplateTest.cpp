// Template traces from a workload profile, with the fixed random start state, and the VM
// resource text of VM event records.
#include "KTrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobEnv.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNode.h"
#include "KQOS.h"
#include "KSim.h"
#include "KSimDir.h"
#include "KSimTestReset.h"
#include "KTestLog.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

constexpr long TT0 = 1700000000;

// A row of 16 equal values, so that every pick gives the same one.
std::string Row(const std::string &Key, const std::string &Value)
{
  std::string S = Key;
  for (int I = 0; I < 16; I++)
    S += " " + Value;
  return S + "\n";
}

// Each test writes its own profile into a temporary file whose path SetUp reserves and TearDown
// removes.
class KTraceTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Reset();
    KSched.Time = TT0;
    KSched.SchedTime.tv_sec = TT0;
    KSched.Mode = ksmSim;
    KSched.JobMaxTaskCount = 4096;
    KSched.JobMaxNodeCount = 1024;
    KSched.M[kxoNode] = 1024;
    KSimSetDefaults();
    KSim.WorkloadTraceFileFormat = keffWiki;
    char Template[] = "/tmp/sim-profile.XXXXXX";
    const int Fd = mkstemp(Template);
    ASSERT_GE(Fd, 0);
    // Only the name is needed here; UseProfile opens the file again by its path.
    close(Fd);
    Profile = Template;
  }
  void TearDown() override
  {
    unlink(Profile.c_str());
    Reset();
  }
  static void Reset()
  {
    KSimTestReset();
  }
  // Stores the profile and points the simulator to it as "local:" plus the path. Making a trace
  // cuts this setting back to "local", so it must be written again before a profile can be read
  // anew.
  void UseProfile(const std::string &Text)
  {
    std::ofstream(Profile) << Text;
    snprintf(KSim.WorkloadTraceFile, sizeof(KSim.WorkloadTraceFile), "local:%s", Profile.c_str());
  }
  std::string Profile;
};

// Sections of one account "acct1" whose slots all hold the same value.
std::string FullProfile(const std::string &TaskCount, const std::string &TPN, const std::string &Duration)
{
  // Sections are parted by blank lines and their rows are keyed by account, with two exceptions:
  // ACCOUNTWEIGHTS uses "0", and ARCHTOOS is keyed by the architecture that the ARCH section
  // yields, so both must say x86.
  return "# a test profile\nACCOUNTWEIGHTS\n" + Row("0", "acct1") + "\nACCOUNT\n" + Row("acct1", "1") +
         "\nUSER\n" + Row("acct1", "alice") + "\nGROUP\n" + Row("acct1", "staff") + "\nCLASS\n" +
         Row("acct1", "batch") + "\nQOS\n" + Row("acct1", "DEFAULT") + "\nARCH\n" + Row("acct1", "x86") +
         "\nARCHTOOS\n" + Row("x86", "linux") + "\nOPSYS\n" + Row("acct1", "linux") + "\nTASKCOUNT\n" +
         Row("acct1", TaskCount) + "\nTPN\n" + Row("acct1", TPN) + "\nDURATION\n" + Row("acct1", Duration) + "\n";
}

TEST_F(KTraceTemplateTest, TraceLinesReadBackAsTheProfileSays)
{
  UseProfile(FullProfile("8", "2", "3600"));
  std::vector<char> Buf(65536);
  ASSERT_EQ(SUCCESS, KTraceCreateJob(Buf.data(), static_cast<int>(Buf.size())));
  const std::string Line = Buf.data();
  EXPECT_EQ('\n', Line.back());
  EXPECT_EQ(0U, Line.find("XX:XX:XX 0 job ")) << Line;
  EXPECT_STREQ("local", KSim.WorkloadTraceFile) << "the setting keeps the part before the colon";

  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobMakeTemp(&J));
  // The generated line goes through the ordinary trace reader, which accepts the placeholder clock
  // time and the event time of 0. The consumed length is optional and left out here.
  ASSERT_EQ(SUCCESS, KTraceLoadWorkload(Line.c_str(), nullptr, J, ksmSim, nullptr)) << Line;
  EXPECT_EQ(8, J->Request.TC);
  EXPECT_EQ(4, J->Request.NC) << "8 tasks at 2 per node";
  EXPECT_EQ(2, J->Req[0]->TasksPerNode);
  EXPECT_EQ(3600L, J->SpecWCLimit[0]);
  ASSERT_NE(nullptr, J->Credential.U);
  EXPECT_STREQ("alice", J->Credential.U->Name);
  ASSERT_NE(nullptr, J->Credential.C);
  EXPECT_STREQ("batch", J->Credential.C->Name);
  EXPECT_STREQ("x86", KAList[keArch][J->Req[0]->Arch]);
  EXPECT_STREQ("linux", KAList[keOpsys][J->Req[0]->Opsys]);
  // The run time is drawn at random, so only its range can be checked. The upper bound is 3600 x
  // 1.2 = 4320, and the reader itself never goes below 1.
  EXPECT_GE(J->EstWCTime, 1UL);
  EXPECT_LT(J->EstWCTime, 4320UL) << "the run time stays below 1.2 times the limit";
  KJobFreeTemp(&J);
}

TEST_F(KTraceTemplateTest, TheSameStartStateGivesTheSameTraces)
{
  UseProfile(FullProfile("4", "0", "600"));
  std::vector<std::string> First;
  std::vector<char> Buf(65536);
  for (int I = 0; I < 5; I++) {
    ASSERT_EQ(SUCCESS, KTraceCreateJob(Buf.data(), static_cast<int>(Buf.size())));
    First.push_back(Buf.data());
  }
  EXPECT_NE(First[0], First[1]) << "each trace has its own number";
  // The reset has to restore both the random start state and the trace number; if either ran on,
  // the second series would differ from the first.
  KTraceResetTemplate();
  // The first trace shortened the setting to "local", so the path is put back. The profile file
  // itself is unchanged.
  snprintf(KSim.WorkloadTraceFile, sizeof(KSim.WorkloadTraceFile), "local:%s", Profile.c_str());
  for (int I = 0; I < 5; I++) {
    ASSERT_EQ(SUCCESS, KTraceCreateJob(Buf.data(), static_cast<int>(Buf.size())));
    EXPECT_EQ(First[static_cast<size_t>(I)], Buf.data());
  }
}

TEST_F(KTraceTemplateTest, EmptyOrUnusableChoicesFailTheTrace)
{
  struct Case {
    const char *Name;
    std::string Profile;
    const char *Why;
  };
  // Each case breaks one later step of the choice: no account to pick, a picked account without a
  // row of its own, an account without users, and a limit of 0 seconds in an otherwise complete
  // profile.
  const Case Cases[] = {
      {"no account weights", "ACCOUNT\n" + Row("acct1", "1"), "cannot create job - invalid account"},
      {"account without row", "ACCOUNTWEIGHTS\n" + Row("0", "ghost") + "\nACCOUNT\n" + Row("acct1", "1"),
       "cannot create job - cannot locate account"},
      {"no user", "ACCOUNTWEIGHTS\n" + Row("0", "acct1") + "\nACCOUNT\n" + Row("acct1", "1"),
       "cannot create job - invalid user specified"},
      {"limit below a second", FullProfile("4", "0", "0"), "cannot create job - invalid duration"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Drops the profile loaded for the case before, so that each case is judged on its own text.
    KTraceResetTemplate();
    UseProfile(C.Profile);
    KTestLog Log;
    Log.Start(3);
    // The buffer starts with text, so finding it empty afterwards shows that a failed call clears
    // it.
    char Buf[4096] = "stale";
    EXPECT_EQ(FAILURE, KTraceCreateJob(Buf, sizeof(Buf)));
    EXPECT_STREQ("", Buf);
    const std::string Text = Log.Text();
    EXPECT_NE(std::string::npos, Text.find(C.Why)) << Text;
  }
  EXPECT_EQ(FAILURE, KTraceCreateJob(nullptr, 10));
}

TEST_F(KTraceTemplateTest, TwoAccountWeightsLeaveMostPicksEmpty)
{
  // The search for "ACCOUNT" with its newline passes over the ACCOUNTWEIGHTS heading, so the
  // profile's own weights are cut off and the short row with two accounts takes their place.
  UseProfile("ACCOUNTWEIGHTS\n0 acct1 acct1\n\n" + FullProfile("1", "0", "60").substr(FullProfile("1", "0", "60").find("ACCOUNT\n")));
  std::vector<char> Buf(65536);
  int Made = 0, Failed = 0;
  for (int I = 0; I < 200; I++)
    (KTraceCreateJob(Buf.data(), static_cast<int>(Buf.size())) == SUCCESS) ? Made++ : Failed++;
  EXPECT_GT(Made, 0);
  // With 2 of 16 slots filled, about 200 x 2 / 16 = 25 traces should succeed. Comparing the two
  // counts leaves ample room for chance.
  EXPECT_GT(Failed, Made) << "only 2 of 16 slots hold an account";
}

TEST_F(KTraceTemplateTest, VMResourceRecordsInBothForms)
{
  kvm_t VM;
  KUStrCpy(VM.VMID, "vm1", sizeof(VM.VMID));
  VM.CRes.Procs = 2;
  VM.CRes.Mem = 1024;
  VM.CRes.Swap = 512;
  VM.CRes.Disk = 4096;
  VM.PowerState = kpowOn;
  std::string Out = "stale";

  KStat.EventFileFormat = keffWhiteSpace;
  ASSERT_EQ(SUCCESS, KTraceBuildVMResource(&VM, Out));
  // The positional form keeps a place for each value: [NONE] stands for the missing node and
  // variables, and the empty operating system leaves two spaces in a row. Swap comes before
  // memory.
  EXPECT_EQ(std::string("vm1 ") + KPowerState[kpowOn] + " [NONE] 512M 1024M 4096M 2  [NONE]", Out);

  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("host01", &N));
  VM.N = N;
  VM.Variables["stage"] = "2";
  // This form names each value, so the empty operating system shows as "OS=" and the variable as
  // name and value joined by a colon. The text starts with a space.
  KStat.EventFileFormat = keffWiki;
  ASSERT_EQ(SUCCESS, KTraceBuildVMResource(&VM, Out));
  EXPECT_EQ(std::string(" VMID=vm1 POWERSTATE=") + KPowerState[kpowOn] +
                " CONTAINERNODE=host01 RCSWAP=512M RCMEM=1024M RCDISK=4096M RCPROC=2 OS= VARIABLE=stage:2",
            Out);
  EXPECT_EQ(FAILURE, KTraceBuildVMResource(nullptr, Out));
  // Puts back the statistics settings, since this test changed the event file format.
  KStatReset();
}

} // namespace
