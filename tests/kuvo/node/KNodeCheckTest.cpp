/*
 * Builds nodes field by field and compares the text that KCheckNode writes about them, either as a
 * whole report or as single lines looked up in it. The fixture puts one idle compute node, c1, in
 * the node table and publishes a template node as the scheduler's default; a test then changes the
 * fields it needs and calls Report. Expected durations and resource lists come from the same
 * formatters through Dur and Res, so the tests pin values and placement, not the spelling of a
 * duration. The scheduler, partition, manager and event tables are global, which is why TearDown
 * resets them.
 */
#include "KNodeCheck.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KCRes.h"
#include "KGEvent.h"
#include "KNode.h"
#include "KNodeTestUtil.h"
#include "KPar.h"
#include "KUKeyword.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KNodeCheckTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KParReset();
    snprintf(KPar[0].Name, sizeof(KPar[0].Name), "%s", "ALL");
    snprintf(KPar[1].Name, sizeof(KPar[1].Name), "%s", "batch");
    KNodeTableReset();
    snprintf(Tmpl.Name, sizeof(Tmpl.Name), "%s", "DEFAULT");
    Tmpl.State = Tmpl.EState = knsNONE;
    // The scheduler keeps a plain pointer to a fixture member, so TearDown must clear it before
    // Tmpl goes away. Tests also use this link to supply defaults, such as the global power
    // policy.
    KSched.DefaultN = &Tmpl;
    ASSERT_EQ(SUCCESS, KNodeAdd("c1", &N));
    N->State = N->EState = knsIdle;
    // Two minutes in the current state, which the plain report must show as Dur(120).
    N->StateMTime = (unsigned long)(KSched.Time - 120);
    N->CRes.Procs = 4;
    N->CRes.Mem = 2048;
    // With 3 of 4 processors and 1024 of 2048 memory still available, the report has to show 1
    // processor and 1024 memory as utilized.
    N->ARes.Procs = 3;
    N->ARes.Mem = 1024;
    N->DRes.Procs = 1;
    N->ResourceType = knrtCompute;
  }
  void TearDown() override
  {
    KSched.DefaultN = nullptr;
    KSched.DefStorageRM = nullptr;
    KNodeTableReset();
    // Event descriptions are added by name without a node, so they need a cleanup of their own
    // besides the table reset.
    KGEventFreeDesc(TRUE, nullptr);
    KAListReset();
    // Tests fill manager slots in place; a fresh value wipes name, type and target usage so that
    // the next test doesn't inherit them.
    for (int I = 0; I < KMAX_RM; I++)
      KRM[I] = krm_t{};
    KParReset();
    KNodeTest::TearDown();
  }

  static std::string Dur(long D)
  {
    char Buf[64];
    KULToTString(D, Buf);
    return Buf;
  }
  static std::string Res(const kcres_t &R)
  {
    char Buf[KMAX_LINE];
    return KCResToString(&R, 0, kfmHuman, Buf);
  }
  std::string Report(knode_t *Node, std::initializer_list<int> Modes = {})
  {
    kbitmap_t Flags;
    for (int M : Modes)
      bmset(&Flags, (unsigned int)M);
    std::string B;
    // EXPECT is needed here because the ASSERT macros return without a value, which a function
    // returning a string doesn't allow. On failure the text gathered so far still goes back to the
    // caller.
    EXPECT_EQ(SUCCESS, KCheckNode(Node, &Flags, &B));
    return B;
  }
  static bool Has(const std::string &B, const std::string &Line)
  {
    return B.find(Line) != std::string::npos;
  }

  knode_t Tmpl{};
  knode_t *N = nullptr;
};

TEST_F(KNodeCheckTest, TemplateNodeGetsTheShortForm)
{
  Tmpl.CRes.Procs = 2;
  Tmpl.Speed = 3.0;
  // Comparing the whole text proves that the speed set above and the verbose mode add nothing for
  // the template node.
  const std::string Want = "node DEFAULT\n\nConfigured Resources: " + Res(Tmpl.CRes) +
                           "\nPartition:  ALL  Rack/Slot:  ---\n";
  EXPECT_EQ(Want, Report(&Tmpl, {kcmVerbose}));

  // Resources left at their defaults are printed as three dashes instead of an empty list.
  kcres_t None;
  Tmpl.CRes = None;
  EXPECT_EQ("node DEFAULT\n\nConfigured Resources: ---\nPartition:  ALL  Rack/Slot:  ---\n",
            Report(&Tmpl));

  // A null node must fail without touching the caller's buffer.
  std::string B = "kept";
  EXPECT_EQ(FAILURE, KCheckNode(nullptr, nullptr, &B));
  EXPECT_EQ("kept", B);
}

TEST_F(KNodeCheckTest, PlainComputeNodeReport)
{
  // Index 1 selects the partition that SetUp named batch.
  N->PtIndex = 1;
  N->RackIndex = 2;
  N->SlotIndex = 5;
  N->NodeIndex = 17;
  // Utilized is configured minus available: 4 - 3 = 1 processor and 2048 - 1024 = 1024 memory. The
  // dedicated amount, also 1 processor, is printed separately from DRes.
  kcres_t Used = N->CRes;
  Used.Procs = 1;
  Used.Mem = 1024;
  const std::string Want = "node c1\n\n"
                           "State:      Idle  (in current state for " + Dur(120) + ")\n" +
                           "Configured Resources: " + Res(N->CRes) + "\n" +
                           "Utilized   Resources: " + Res(Used) + "\n" +
                           "Dedicated  Resources: " + Res(N->DRes) + "\n" +
                           "Opsys:      ---       Arch:      ---   \n"
                           "Speed:      0.00      CPULoad:   0.000\n"
                           "Partition:  batch  Rack/Slot:  2/5  NodeIndex:  17\n";
  EXPECT_EQ(Want, Report(N));
}

TEST_F(KNodeCheckTest, VerboseComputeNodeNotes)
{
  N->State = knsBusy;
  // An expected state that differs from the actual one brings in the Expected State line; the
  // plain report above, where both are Idle, has none.
  N->EState = knsIdle;
  N->SubState = "busy-io";
  N->ChargeRate = 1.5;
  // Inserted as b, then a, but expected as a=x,b: names come out sorted, and an attribute with an
  // empty value is printed without the equals sign.
  N->AttrList.emplace("b", "");
  N->AttrList.emplace("a", "x");
  N->PowerState = kpowOn;
  N->PowerSelectState = kpowOff;
  // The policy is set on the template and not on N, so the report takes it from the default node
  // and marks it as global.
  Tmpl.PowerPolicy = kpowpGreen;
  N->CPUClock = "2400mhz";
  N->Stat.FCurrentTime = (unsigned long)KSched.Time;
  N->AllocRes = {"lic1", "lic2"};
  N->Speed = 1.25;
  N->Load = 0.5;
  N->MaxLoad = 8;
  N->ProcSpeed = 2600;
  N->KbdSuspendedJobList = "j.1,j.2";
  N->TTL = 0;
  // The percentages are shares of the total: 500 / 1000 gives 50.00% up and 250 / 1000 gives
  // 25.00% active.
  N->STTime = 1000;
  N->SUTime = 500;
  N->SATime = 250;
  N->RequestID = "req-7";
  N->ProfilingEnabled = 1;
  N->NP = new knpolicy_t{};
  N->NP->MaxPEPerJob = 0.5;
  N->NP->MaxJobPerUser = 3;
  N->AP.HLimit[kptMaxJob] = 5;
  N->FSys = new kfsys_t{};
  N->FSys->Name[0] = strdup("/scratch");
  // Available comes before configured in the FS line, for size (40/100) as well as for throughput
  // (0.50/2.00).
  N->FSys->CSize[0] = 100;
  N->FSys->ASize[0] = 40;
  N->FSys->CMaxIO[0] = 2;
  N->FSys->AIO[0] = 0.5;

  const std::string B = Report(N, {kcmVerbose, kcmVerbose2});
  const std::string Lines[] = {
      "State:      Busy:busy-io  (in current state for ",
      "Expected State:     Idle   SyncDeadline: ",
      "Not dedicated to jobs: ---\n",
      "Charge Rate:        1.50\n",
      "Attributes:         a=x,b\n",
      "Power State:        On (state Off selected)  Power Policy:       Green (global policy)\n",
      "CPU Clock:     2400mhz\n",
      "Allocated Resources:  lic1,lic2\n",
      "FS[/scratch]  Size=40/100  IO=0.50/2.00\n",
      "Speed:      1.25      CPULoad:   0.500 (MaxCPULoad: 8.00) (ProcSpeed: 2600)\n",
      "NOTE:  jobs suspended due to keyboard activity: j.1,j.2\n",
      "Policies:   MAXJOB=5  MAXPEPERJOB=50%  MAXJOBPERUSER=3  \n",
      "EnableProfiling:  TRUE\n",
      "RequestID:  req-7\n",
      "\nTotal Time: " + std::string(Dur(1000)) + "  Up: " + Dur(500) + " (50.00%)  Active: " +
          Dur(250) + " (25.00%)\n"};
  for (const std::string &L : Lines)
    EXPECT_TRUE(Has(B, L)) << L << " in:\n" << B;
  // No failure counted yet: both means are the infinity text.
  EXPECT_TRUE(Has(B, "  MTBF(longterm): " + Dur(200000000) + "  MTBF(24h): " + Dur(200000000) +
                         "\n"))
      << B;
  EXPECT_FALSE(Has(B, "failures in last"));
  // The name came from strdup, so it is released with free; clearing the pointer keeps later
  // reports and the teardown from meeting freed memory.
  free(N->FSys->Name[0]);
  N->FSys->Name[0] = nullptr;

  // A limit of 0.5 was printed as 50%, while 2.5 is expected as the whole number 2 with the
  // fraction cut off, not rounded up.
  N->NP->MaxPEPerJob = 2.5;
  EXPECT_TRUE(Has(Report(N), "MAXPEPERJOB=2  ")) << Report(N);
}

TEST_F(KNodeCheckTest, FailureCountsAndGenericEvents)
{
  // Statistics cover exactly one day. The expected long-term mean is 86400 / 4 = 21600 seconds,
  // and the 24-hour mean of 43200 is the same day divided by two.
  KSched.FStatInitTime = KSched.Time - 86400;
  N->Stat.FCurrentTime = (unsigned long)KSched.Time;
  N->Stat.FCount[0] = 1;
  N->Stat.FCount[15] = 4;
  // The index selects a time window that doubles with each step: 2 stands for 3600 seconds, 5 for
  // 28800 and 6 for 57600. Windows with a zero count get no NOTE line.
  N->Stat.OFCount[2] = 3;
  N->Stat.OFCount[5] = 1;
  N->Stat.OFCount[6] = 1;
  ASSERT_EQ(SUCCESS, KGEventAddDesc("hot"));
  kgevent_desc_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("hot", &D));
  // The re-arm time of 60 seconds is shorter than the age of the event below, which is
  // nevertheless expected in the report: the 300-second minimum decides, not this value.
  D->GEventReArm = 60;
  N->GEventsList = new kgevent_list_t{};
  kgevent_obj_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetOrAddItem("hot", N->GEventsList, &E));
  E->GEventMTime = (unsigned long)(KSched.Time - 200); // within the 300-second minimum
  E->GEventMsg = "inlet 41C";
  ASSERT_EQ(SUCCESS, KGEventGetOrAddItem("old", N->GEventsList, &E));
  // At 400 seconds this event is beyond the minimum, and no description with a longer re-arm time
  // was added for it, so it must not be listed.
  E->GEventMTime = (unsigned long)(KSched.Time - 400);
  E->GEventMsg = "gone";

  const std::string B = Report(N);
  EXPECT_TRUE(Has(B, "GenericEvent[hot]='inlet 41C'\n")) << B;
  EXPECT_FALSE(Has(B, "GenericEvent[old]"));
  EXPECT_TRUE(Has(B, "  MTBF(longterm): " + Dur(21600) + "  MTBF(24h): " + Dur(43200) + "\n"))
      << B;
  EXPECT_TRUE(Has(B, "  NOTE:  3 failures in last " + Dur(3600) + "\n  NOTE:  1 failures in last " +
                         Dur(28800) + "\n  NOTE:  1 failures in last " + Dur(57600) + "\n"))
      << B;
}

TEST_F(KNodeCheckTest, ResourceManagerLines)
{
  // The label takes 11 columns followed by a space. 'RM[verylong' fills them exactly, so the rest
  // of the name and the closing bracket are cut, while 'RM[pbs]:' is padded with three blanks.
  snprintf(KRM[0].Name, sizeof(KRM[0].Name), "%s", "verylongmanager");
  KRM[0].Type = krmtNative;
  KRM[0].Index = 0;
  snprintf(KRM[1].Name, sizeof(KRM[1].Name), "%s", "pbs");
  KRM[1].Type = krmtPBS;
  KRM[1].Index = 1;
  N->RMList[0] = &KRM[0];
  N->RMList[1] = &KRM[1];
  N->RM = &KRM[0];
  // States are stored under the manager's index. Down is printed as a STATE part, whereas Unknown
  // leaves that part out, so the first expected line goes straight from the type to ATTRO.
  N->RMState[1] = knsDown;
  N->RMState[0] = knsUnknown;
  // The attribute bits belong to the node, not to one manager, so both manager lines carry the
  // same ATTRO text.
  bmset(&N->RMAOBM, knaOS);
  const std::string Owned = std::string("  ATTRO=") + KNodeAttr[knaOS];
  const std::string B = Report(N);
  EXPECT_TRUE(Has(B, std::string("RM[verylong TYPE=") + KRMType[krmtNative] + Owned + "\n")) << B;
  EXPECT_TRUE(Has(B, std::string("RM[pbs]:    TYPE=") + KRMType[krmtPBS] + "  STATE=Down" +
                         Owned + "\n"))
      << B;
}

TEST_F(KNodeCheckTest, StorageNodeWithAndWithoutStorageManager)
{
  // Storage nodes get a disk usage line from DRes and CRes (30 of 100) in place of the compute
  // lines such as Opsys.
  N->ResourceType = knrtStorage;
  N->CRes.Disk = 100;
  N->DRes.Disk = 30;
  std::string B = Report(N);
  EXPECT_TRUE(Has(B, "WARNING:  storage resource manager misconfigured - datastage op not "
                     "specified\nDedicated Storage Manager Disk Usage:  30 of 100 MB\n"))
      << B;
  EXPECT_FALSE(Has(B, "Opsys:"));

  // Staging operations are counted as a generic resource named dsop, so its index has to be looked
  // up before the count can be set on the dedicated resources.
  const int DSOp = GRes("dsop");
  N->DRes.GenericRes.SetCount(DSOp, 3);
  snprintf(KRM[2].Name, sizeof(KRM[2].Name), "%s", "store");
  KRM[2].TargetUsage = 50;
  KSched.DefStorageRM = &KRM[2];
  B = Report(N);
  EXPECT_TRUE(Has(B, "Active Data Staging Operations:  3 \n"
                     "Dedicated Storage Manager Disk Usage:  30 of 100 MB (Target=50 MB)\n"))
      << B;
  EXPECT_FALSE(Has(B, "WARNING"));
}

TEST_F(KNodeCheckTest, OvercommitShowsBaseResourcesWithoutJobUsage)
{
  N->XRes = new kcres_t{};
  N->XRes->Procs = 1;
  std::string B = Report(N, {kcmVerbose2});
  EXPECT_TRUE(Has(B, "Not dedicated to jobs: ---\n")) << B;
  EXPECT_TRUE(Has(B, "Externally Used Resources: " + Res(*N->XRes) + "\n")) << B;

  // XRes stays set, so the disappearance of the external usage line comes from this switch alone.
  KSched.ResOvercommitSpecified[0] = TRUE;
  B = Report(N, {kcmVerbose2});
  EXPECT_TRUE(Has(B, "Configured Resources: " + Res(N->CRes) + "\n")) << B;
  EXPECT_TRUE(Has(B, "Dedicated  Resources: ")) << B;
  EXPECT_FALSE(Has(B, "Not dedicated to jobs"));
  EXPECT_FALSE(Has(B, "Externally Used"));
}

TEST_F(KNodeCheckTest, ProvisioningKeyboardFailureRateAndRackType)
{
  const int Rhel = KUMAGetIndex(keOpsys, "rhel", kAdd);
  const int Sles = KUMAGetIndex(keOpsys, "sles", kAdd);
  // The default duration of 600 must lose to the 300 seconds configured for the next system: 300 -
  // 100 elapsed leaves the expected 200, where the default would leave 500.
  KSched.DefProvDuration = 600;
  KSched.ManageTransparentVMs = TRUE;
  KSched.JobCCodeFailSampleSize = 5;
  N->ActiveOS = Sles;
  N->NextOS = Rhel;
  N->LastOSModRequestTime = (unsigned long)(KSched.Time - 100);
  // Two options are filled in; calloc leaves the third entry zeroed behind them.
  N->OSList = static_cast<knodea_s *>(calloc(3, sizeof(knodea_s)));
  N->OSList[0].AIndex = Rhel;
  N->OSList[0].CfgTime = 300;
  N->OSList[1].AIndex = Sles;
  N->KbdIdleTime = 300;
  bmset(&N->IFlags, knifKbdDrainActive);
  N->KbdDetectPolicy = knkdpDrain;
  N->MinResumeKbdIdleTime = 60;
  // The first two entries give the expected rate: 4 + 6 = 10 samples and 1 + 2 = 3 failures make
  // 30%. Four samples alone fall short of the sample size of 5, and counting the later entries
  // would change both numbers.
  N->JobCCodeSampleCount = {4, 6, 0, 9, 9};
  N->JobCCodeFailureCount = {1, 2, 5, 5, 5};
  N->RackIndex = 3;
  KRack[3].NodeType = "gpu";

  const std::string B = Report(N, {kcmVerbose});
  const std::string Lines[] = {
      "NOTE:  node does not support dynamic VM creation\n",
      "Opsys:      sles      Arch:      ---   \n",
      "NOTE:  node is currently provisioning:  NextOS: rhel  Provision StartTime: " + Dur(100) +
          "  Estimated Completion: " + Dur(200) + "\n",
      "  OS Option: rhel        SetupTime: " + Dur(300) + "\n  OS Option: sles      \n",
      "Job Failure Rate: 30% (10 samples)\n",
      "NodeType:   gpu\n",
      "IdleTime:   " + Dur(300) + "\n",
      "NOTE:  node is in DRAIN state to to local desktop access\n",
      "KeyboardDetectPolicy: DRAIN\n",
      "ResumeKbdTime:        " + Dur(60) + "\n",
  };
  for (const std::string &L : Lines)
    EXPECT_TRUE(Has(B, L)) << L << " in:\n" << B;

  // Past the estimate the completion shows one second; without verbose no idle time or rate.
  N->LastOSModRequestTime = (unsigned long)(KSched.Time - 1000);
  const std::string Quiet = Report(N);
  EXPECT_TRUE(Has(Quiet, "Estimated Completion: " + Dur(1) + "\n")) << Quiet;
  EXPECT_FALSE(Has(Quiet, "IdleTime:"));
  EXPECT_FALSE(Has(Quiet, "Job Failure Rate"));
}
