// The text of job attributes.
#include "KJobAttrText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobTestUtil.h"
#include "KJobBlock.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KNL.h"
#include "KNode.h"
#include "KParAccess.h"
#include "KUHash.h"
#include "KUMem.h"
#include "kuvo-const.h"

class KJobAttrTextTest : public KJobTestBase {
 protected:
  kjob_t *J = nullptr;
  void SetUp() override
  {
    KJobTestBase::SetUp();
    J = Live("at.1");
  }
  std::string Text(KJobAttrEnum A, const kjobviewer_t *V = nullptr)
  {
    std::string Out = "stale";
    EXPECT_EQ(SUCCESS, KJobAToString(J, A, Out, V)) << KJobAttr[A];
    return Out;
  }
};

TEST_F(KJobAttrTextTest, NumbersFollowTheirWhenSetRules)
{
  struct Row {
    const char *Name;
    void (*Set)(kjob_t *);
    KJobAttrEnum A;
    const char *Want;
  };
  const Row Rows[] = {
    {"completion date 0", [](kjob_t *J) { J->CMaxDate = 0; }, kjaReqCMaxTime, ""},
    {"completion date never", [](kjob_t *J) { J->CMaxDate = 2140000000UL; }, kjaReqCMaxTime, ""},
    {"completion date set", [](kjob_t *J) { J->CMaxDate = 1700000000UL; }, kjaReqCMaxTime, "1700000000"},
    {"system priority plain", [](kjob_t *J) { J->SystemPrio = 5; }, kjaSysPrio, "5"},
    {"system priority relative", [](kjob_t *J) { J->SystemPrio = 2000000005L; }, kjaSysPrio, "+5"},
    {"system priority 0", [](kjob_t *J) { J->SystemPrio = 0; }, kjaSysPrio, ""},
    {"system priority negative", [](kjob_t *J) { J->SystemPrio = -3; }, kjaSysPrio, ""},
    {"queue duration always", [](kjob_t *J) { J->EffQueueDuration = 0; }, kjaEEWDuration, "0"},
    {"bypass 0", [](kjob_t *J) { J->BypassCount = 0; }, kjaBypass, ""},
    {"procs from tasks", [](kjob_t *J) { J->Request.TC = 6; }, kjaReqProcs, "6"},
    {"utilised memory seconds", [](kjob_t *J) { J->MSUtilized = 1.5; }, kjaStatMSUtl, "1.500"},
    {"requested walltime", [](kjob_t *J) { J->SpecWCLimit[0] = 600; }, kjaReqAWDuration, "600"},
    {"requested walltime infinite", [](kjob_t *J) { J->SpecWCLimit[0] = 2139999999L; }, kjaReqAWDuration, "INFINITY"},
    {"job id always", [](kjob_t *) {}, kjaJobID, "at.1"},
    {"command [NONE] hidden", [](kjob_t *J) { KUStrDup(&J->Env.Cmd, "[NONE]"); }, kjaCmdFile, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    R.Set(J);
    EXPECT_EQ(R.Want, Text(R.A));
  }
}

// Whole numbers and three-place fractions read as printf's "%ld" and "%.3f" give them: the
// extremes, halfway cases, signs, and random values of every size; a value that is not finite
// as printf spells it.
TEST_F(KJobAttrTextTest, NumbersReadAsPrintfWritesThem)
{
  std::mt19937_64 G(63);
  std::vector<long> Longs = {LONG_MIN, LONG_MIN + 1, LONG_MAX, -1, 1, 9, 10, -10, 99, 100, 1000};
  for (int I = 0; I < 500; I++)
    Longs.push_back(static_cast<long>(G() >> (G() % 64)) * ((I % 2 == 0) ? 1 : -1));
  char B[64];
  for (long V : Longs) {
    if (V == 0)
      continue; // a zero priority has no text
    J->UPriority = V;
    snprintf(B, sizeof(B), "%ld", V);
    EXPECT_EQ(B, Text(kjaUserPrio));
  }
  std::vector<double> Dbls = {0.0,    -0.0,   0.0005, 0.0015, 0.0625, 1.0625, -2.5e-4,
                              1.5,    1e300,  -1e300, 123456789.0125,   5e-324,
                              HUGE_VAL, -HUGE_VAL, std::nan("")};
  for (int I = 0; I < 500; I++) {
    const double M = static_cast<double>(G() % 2000001) / 1000.0 - 1000.0;
    Dbls.push_back(M + static_cast<double>(G() % 1000) / 8000.0);
    Dbls.push_back(std::ldexp(static_cast<double>(G() % 100000), static_cast<int>(G() % 80) - 60));
  }
  for (double V : Dbls) {
    J->PSUtilized = V;
    snprintf(B, sizeof(B), "%.3f", V);
    EXPECT_EQ(B, Text(kjaStatPSUtl)) << V;
  }
}

TEST_F(KJobAttrTextTest, CompletionCodeShowsCancellationAndEndedStates)
{
  struct Row {
    const char *Name;
    bool Canceled;
    KJobStateEnum State;
    int Code;
    const char *Want;
  };
  const Row Rows[] = {
    {"canceled, code 0", true, kjsCompleted, 0, "CNCLD"},
    {"canceled, code 271", true, kjsCompleted, 271, "CNCLD(271)"},
    {"completed, code 0", false, kjsCompleted, 0, "0"},
    {"idle, code 0", false, kjsIdle, 0, ""},
    {"idle, code 3", false, kjsIdle, 3, "3"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->IFlags.clear();
    if (R.Canceled)
      bmset(&J->IFlags, kjifWasCanceled);
    J->State = R.State;
    J->CompletionCode = R.Code;
    EXPECT_EQ(R.Want, Text(kjaCompletionCode));
  }
}

TEST_F(KJobAttrTextTest, AllocatedNodesOnlyForPlacedJobsHostListAlways)
{
  knode_t N{};
  snprintf(N.Name, sizeof(N.Name), "%s", "n01");
  KNLAdd(&J->NodeList, &N, 2);
  J->State = kjsIdle;
  EXPECT_EQ("", Text(kjaAllocNodeList));
  EXPECT_EQ("n01:2", Text(kjaHostList));
  J->State = kjsRunning;
  EXPECT_EQ("n01:2", Text(kjaAllocNodeList));
  EXPECT_EQ("n01", Text(kjaMasterHost));
}

TEST_F(KJobAttrTextTest, EnvironmentIsPackedAndShownOnlyToOwnerAndAdministrators)
{
  KJobSetText(J, J->Env.BaseEnv, "A=1\x1e" "B=2");
  KUStrDup(&J->Owner, "alice");
  KJobSetText(J, J->RMSubmitString, "#!/bin/sh\necho hi");
  EXPECT_EQ("\\STARTA=1~rs\\3bB=2", Text(kjaEnv));
  EXPECT_EQ("\\START\\23!/bin/sh\\0aecho\\20hi", Text(kjaSubmitString));

  struct Row {
    const char *Name;
    kjobviewer_t Viewer;
    bool Sees;
  };
  const Row Rows[] = {
    {"owner", {"alice", FALSE}, true},
    {"administrator", {"root", TRUE}, true},
    {"another user", {"mallory", FALSE}, false},
    {"nobody", {nullptr, FALSE}, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Sees, !Text(kjaEnv, &R.Viewer).empty());
    EXPECT_EQ(R.Sees, !Text(kjaSubmitString, &R.Viewer).empty());
    // Public values stay visible to everyone.
    EXPECT_EQ("at.1", Text(kjaJobID, &R.Viewer));
  }
}

TEST_F(KJobAttrTextTest, DependenciesLeaveOutSatisfiedOnesUnlessShown)
{
  J->Depend = new kdepend_t{};
  J->Depend->Type = kdJobCompletion;
  KUStrDup(&J->Depend->Value, "10");
  J->Depend->NextAnd = new kdepend_t{};
  J->Depend->NextAnd->Type = kdJobStart;
  KUStrDup(&J->Depend->NextAnd->Value, "11");
  J->Depend->NextAnd->Satisfied = TRUE;
  // Without a value as given the third word is the value, as the text's reader takes it.
  EXPECT_EQ("jobcomplete 10 10,", Text(kjaDepend));
  bmset(&KSched.Flags, kschedfShowCompletedDependencies);
  EXPECT_EQ("jobcomplete 10 10,jobstart 11 11", Text(kjaDepend));
  KUStrDup(&J->Depend->SValue, "given");
  EXPECT_EQ("jobcomplete 10 given,jobstart 11 11", Text(kjaDepend));
  J->DependBlockReason = kdJobStart;
  EXPECT_EQ("jobstart", Text(kjaDependBlock));
  KUStrDup(&J->DependBlockMsg, "waiting");
  EXPECT_EQ("jobstart:waiting", Text(kjaDependBlock));
}

TEST_F(KJobAttrTextTest, BlockReasonAndSubmitLanguage)
{
  KParReset();
  EXPECT_EQ("", Text(kjaBlockReason)) << "not blocked";
  EXPECT_EQ("", Text(kjaSubmitLanguage)) << "not set";
  J->RMSubmitType = krmtPBS;
  EXPECT_EQ("PBS", Text(kjaSubmitLanguage));

  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  KPar[1].Index = 1;
  kjblockinfo_t *BI = new kjblockinfo_t{}; // the job's list takes it
  BI->BlockReason = kjneHold;
  KUStrDup(&BI->BlockMsg, "held by admin");
  ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, &KPar[1], BI));
  // The global partition mirrors the most recent block; only it is examined.
  EXPECT_EQ("Hold:held by admin", Text(kjaBlockReason));
  KSched.PerPartitionScheduling = TRUE;
  bmset(&J->PAL, 1);
  EXPECT_EQ("p1:Hold:held by admin", Text(kjaBlockReason)) << "partitions outside PAL skipped";
  bmset(&J->PAL, 0);
  EXPECT_EQ("ALL:Hold:held by admin ~rs p1:Hold:held by admin", Text(kjaBlockReason));
  KParReset();
}

// The partition lists read as the partition library's own text of the same sets: the
// requested list joined by commas, the effective one bracketed, deleted partitions passed
// over, the first unused slot ending the walk and a text longer than a line cut at its end.
TEST_F(KJobAttrTextTest, PartitionListsReadAsThePartitionLibraryWritesThem)
{
  struct Row {
    const char *Name;
    std::vector<std::string> Pars; // slots 1..: "" unused, "\1" deleted
    std::vector<int> Bits;
  };
  const std::string Long(KMAX_NAME - 1, 'p');
  std::vector<std::string> Many;
  std::vector<int> All;
  for (int I = 1; I < KMAX_PAR; I++) {
    Many.push_back(Long.substr(0, Long.size() - 2) + std::to_string(10 + I));
    All.push_back(I);
  }
  const Row Rows[] = {
      {"one", {"batch"}, {1}},
      {"two of three", {"a", "b", "c"}, {1, 3}},
      {"the global slot is never named", {"a"}, {0, 1}},
      {"deleted partitions passed over", {"a", "\1", "c"}, {1, 2, 3}},
      {"an unused slot ends the walk", {"a", "", "c"}, {1, 3}},
      {"only the global slot", {"a"}, {0}},
      {"set past the partitions", {"a", "b"}, {2, 5, KMAX_PAR - 1}},
      {"longer than a line", Many, All},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KParReset();
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    for (size_t I = 0; I < R.Pars.size(); I++) {
      KUStrCpy(KPar[I + 1].Name, R.Pars[I].c_str(), sizeof(KPar[I + 1].Name));
      KPar[I + 1].Index = static_cast<int>(I + 1);
    }
    bmclear(&J->SpecPAL);
    bmclear(&J->PAL);
    for (int B : R.Bits) {
      bmset(&J->SpecPAL, B);
      bmset(&J->PAL, B);
    }
    char Buf[KMAX_LINE];
    EXPECT_EQ(std::string(KPALToString(&J->SpecPAL, ",", Buf)), Text(kjaPAL));
    EXPECT_EQ(std::string(KPALToString(&J->PAL, nullptr, Buf)), Text(kjaEffPAL));
  }
  const std::string Cut = Text(kjaPAL);
  EXPECT_EQ(static_cast<size_t>(KMAX_LINE - 1), Cut.size()) << "the long row is cut";
  bmclear(&J->SpecPAL);
  bmclear(&J->PAL);
  EXPECT_EQ("", Text(kjaPAL)) << "an empty set has no text";
  EXPECT_EQ("", Text(kjaEffPAL));
  KParReset();
}

TEST_F(KJobAttrTextTest, FlagsNameTheAdvanceReservation)
{
  std::string Out = "stale";
  kbitmap_t Empty;
  EXPECT_EQ(SUCCESS, KJobFlagsToString(J, &Empty, Out));
  EXPECT_EQ("", Out);
  bmset(&J->Flags, kjfBackfill);
  bmset(&J->Flags, kjfAdvRsv);
  bmset(&J->Flags, kjfPreemptee);
  KUStrDup(&J->ReqRID, "r1");
  EXPECT_EQ("BACKFILL,ADVRES:r1,PREEMPTEE", Text(kjaFlags));
  bmset(&J->IFlags, kjifNotAdvres);
  EXPECT_EQ("BACKFILL,ADVRES:!r1,PREEMPTEE", Text(kjaFlags));
  EXPECT_EQ("!r1", Text(kjaReqReservation));
}

// The flag names the way the record reads them: every flag tested one by one, in order.
static std::string FlagsOneByOne(const kjob_t *J, const kbitmap_t *BM)
{
  std::string Out;
  for (int I = 0; I < kjfLAST && KJobFlags[I] != nullptr; I++) {
    if (bmisset(BM, I) == FALSE)
      continue;
    Out += Out.empty() ? "" : ",";
    Out += KJobFlags[I];
    if (I == kjfAdvRsv && J->ReqRID != nullptr)
      Out += std::string(":") + (bmisset(&J->IFlags, kjifNotAdvres) ? "!" : "") + J->ReqRID;
  }
  return Out;
}

TEST_F(KJobAttrTextTest, FlagsOfAnySetReadAsEachFlagTestedInTurn)
{
  // Sets spread over every byte of the map: none, each flag alone, the first and last flag of
  // a byte, and random sets of a few, with and without a required reservation; the map
  // sometimes longer than the flags need (bytes past the last flag present but clear).
  int Last = 0;
  while (Last < kjfLAST && KJobFlags[Last] != nullptr)
    Last++;
  ASSERT_GT(Last, 16);
  std::vector<std::vector<int>> Sets = {{}};
  for (int I = 0; I < Last; I++)
    Sets.push_back({I});
  for (int B = 0; B * 8 < Last; B++)
    Sets.push_back({B * 8, std::min(B * 8 + 7, Last - 1)});
  std::mt19937 G(11);
  for (int N = 0; N < 200; N++) {
    std::vector<int> S;
    for (int K = G() % 6; K > 0; K--)
      S.push_back(static_cast<int>(G() % Last));
    Sets.push_back(S);
  }
  for (size_t C = 0; C < Sets.size(); C++) {
    SCOPED_TRACE("set " + std::to_string(C));
    kbitmap_t BM;
    if (C % 3 == 0)
      bmset(&BM, static_cast<unsigned int>(Last + 40)); // storage past the flags
    bmclear(&BM);
    for (int F : Sets[C])
      bmset(&BM, static_cast<unsigned int>(F));
    KUFree(&J->ReqRID);
    if (C % 2 == 1)
      KUStrDup(&J->ReqRID, "r9");
    if (C % 4 == 3)
      bmset(&J->IFlags, kjifNotAdvres);
    else
      bmunset(&J->IFlags, kjifNotAdvres);
    std::string Out = "stale";
    EXPECT_EQ(SUCCESS, KJobFlagsToString(J, &BM, Out));
    EXPECT_EQ(FlagsOneByOne(J, &BM), Out);
  }
}

TEST_F(KJobAttrTextTest, EveryIdWithoutATextFormFailsForAJobWithValuesSet)
{
  // Each id KJobAHasText names as without a text fails and leaves nothing, also for a job
  // whose fields are set; every other id renders without failing on such a job but for the
  // few whose value cannot be written (checked apart).
  KJobSetText(J, J->AName, "name");
  KJobSetText(J, J->Description, "desc");
  KJobSetText(J, J->Env.Output, "out");
  KUStrDup(&J->Env.SubmitDir, "/sub");
  bmset(&J->Flags, kjfBackfill);
  bmset(&J->Hold, khUser);
  J->StartTime = 1000;
  J->SubmitTime = 900;
  J->EligibleTime = 950;
  J->CompletionCode = 3;
  J->State = kjsRunning;
  int WithText = 0;
  for (int A = kjaNONE; A <= kjaLAST; A++) {
    const KJobAttrEnum E = static_cast<KJobAttrEnum>(A);
    SCOPED_TRACE(A < kjaLAST && KJobAttr[A] != nullptr ? KJobAttr[A] : "?");
    std::string Out = "stale";
    const int RC = KJobAToString(J, E, Out);
    if (A == kjaLAST || !KJobAHasText(E)) {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_EQ("", Out);
    } else if (E != kjaTrigNamespace && E != kjaMessages && E != kjaVariables) {
      EXPECT_EQ(SUCCESS, RC);
      WithText++;
    }
  }
  EXPECT_GT(WithText, 100);
  EXPECT_FALSE(KJobAHasText(kjaSubmitDir));
  EXPECT_FALSE(KJobAHasText(kjaBecameEligible));
  EXPECT_TRUE(KJobAHasText(kjaStdOut));
}

TEST_F(KJobAttrTextTest, AttributesWithoutTextFailAndEmptyTheString)
{
  for (KJobAttrEnum A : {kjaOwner, kjaNONE, kjaReqMem, kjaJoinOutputFiles, kjaLAST}) {
    SCOPED_TRACE(KJobAttr[A] != nullptr ? KJobAttr[A] : "LAST");
    std::string Out = "stale";
    EXPECT_EQ(FAILURE, KJobAToString(J, A, Out));
    EXPECT_EQ("", Out);
  }
  std::string Out = "stale";
  EXPECT_EQ(FAILURE, KJobAToString(nullptr, kjaJobID, Out));
  EXPECT_EQ(SUCCESS, KJobAToString(J, kjaRsvFailMsg, Out));
  EXPECT_EQ("", Out);
}

TEST_F(KJobAttrTextTest, HoldsAndVariables)
{
  bmset(&J->Hold, khUser);
  bmset(&J->Hold, khBatch);
  EXPECT_EQ("User,Batch", Text(kjaHold));
  J->HoldTime = 1700000100UL;
  EXPECT_EQ("1700000100", Text(kjaHoldTime));
  KUHTAdd(&J->Variables, "VMID", strdup("vm7"), nullptr, nullptr);
  EXPECT_EQ("vm7", Text(kjaAllocVMList));
  EXPECT_EQ("VMID=vm7", Text(kjaVariables));
}

// The general attributes read as each slot of the name table tested in turn: a slot without a
// name passed over; sets spread over every byte (the first and last bit of a byte, the last
// slot of the table), storage shorter or longer than the table needs, and an empty set.
TEST_F(KJobAttrTextTest, GeneralAttributesReadAsEachSlotTestedInTurn)
{
  for (int I = 0; I < KMAX_ATTR; I++)
    KAList[keJFeature][I][0] = '\0';
  for (int I = 1; I < KMAX_ATTR; I += 3)
    snprintf(KAList[keJFeature][I], KMAX_NAME, "ga%d", I);
  KUStrCpy(KAList[keJFeature][0], "zero", KMAX_NAME);
  std::vector<std::vector<int>> Sets = {{},       {0},      {7},       {8},        {1, 4, 7},
                                        {9, 15}, {2, 3},   {1021, 1022, KMAX_ATTR - 1},
                                        {16, 17, 18, 19, 20, 21, 22, 23}};
  std::mt19937 G(5);
  for (int N = 0; N < 60; N++) {
    std::vector<int> S;
    for (int K = G() % 9; K > 0; K--)
      S.push_back(static_cast<int>(G() % KMAX_ATTR));
    Sets.push_back(S);
  }
  for (size_t C = 0; C < Sets.size(); C++) {
    SCOPED_TRACE("set " + std::to_string(C));
    bmclear(&J->AttrBM);
    if (C % 4 == 1)
      bmset(&J->AttrBM, KMAX_ATTR + 100); // storage past the table
    bmclear(&J->AttrBM);
    for (int A : Sets[C])
      bmset(&J->AttrBM, static_cast<unsigned int>(A));
    std::string Want;
    for (int I = 0; I < KMAX_ATTR; I++)
      if (bmisset(&J->AttrBM, static_cast<unsigned int>(I)) && KAList[keJFeature][I][0] != '\0')
        Want += (Want.empty() ? "" : ",") + std::string(KAList[keJFeature][I]);
    EXPECT_EQ(Want, Text(kjaGAttr));
  }
  for (int I = 0; I < KMAX_ATTR; I++)
    KAList[keJFeature][I][0] = '\0';
}

// The task map names each task's node in task order, an empty place for a task whose node
// is not in the table, over lists of mixed name lengths.
TEST_F(KJobAttrTextTest, TaskMapNamesEachTasksNode)
{
  const std::string Long(50, 'w');
  const char *Names[] = {"a", "node-12.x_y", Long.c_str()};
  KNodeTableReset();
  KNodeRegister();
  std::vector<int> Index;
  for (const char *Name : Names) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
    Index.push_back(N->Index);
  }
  const std::vector<std::vector<int>> Rows = {
      {}, {0}, {2, 2, 0}, {-1, 1}, {1, -1, -1, 2}, {0, 1, 2, 0, 1, 2, 0, 1, 2, -1, 2, 2}};
  for (size_t C = 0; C < Rows.size(); C++) {
    SCOPED_TRACE("row " + std::to_string(C));
    KUFree(reinterpret_cast<char **>(&J->TaskMap));
    const int Tasks = static_cast<int>(Rows[C].size());
    J->TaskMap = static_cast<int *>(kucalloc(__FILE__, __LINE__, Tasks + 1, sizeof(int)));
    std::string Want;
    for (int I = 0; I < Tasks; I++) {
      const int P = Rows[C][static_cast<size_t>(I)];
      J->TaskMap[I] = (P < 0) ? (1 << 28) : Index[static_cast<size_t>(P)];
      Want += (I > 0) ? "," : "";
      Want += (P < 0) ? "" : Names[P];
    }
    J->TaskMap[Tasks] = -1;
    J->TaskMapSize = Tasks + 1;
    EXPECT_EQ(Want, Text(kjaTaskMap));
  }
  KUFree(reinterpret_cast<char **>(&J->TaskMap));
  J->TaskMapSize = 0;
  KNodeTableReset();
}

// The packed form escapes blanks, controls, bytes above 0x7e and the record's own
// delimiters as "\xx" (two lower-case hex digits), keeps every other byte, and leaves a text
// packed already as it is.
TEST(KJobPackString, EscapesWhatTheRecordCannotHoldAndKeepsTheRest)
{
  struct Row { const char *Name, *In, *Want; };
  const Row Rows[] = {
      {"empty", "", "\\START"},
      {"plain", "PATH=/usr/bin", "\\STARTPATH=/usr/bin"},
      {"blank and tab", "a b\tc", "\\STARTa\\20b\\09c"},
      {"delimiters", "\\;<>\"#", "\\START\\5c\\3b\\3c\\3e\\22\\23"},
      {"escape first and last", " x ", "\\START\\20x\\20"},
      {"control and high bytes", "\x01z\xff", "\\START\\01z\\ff"},
      {"record separator text", "A=1~rs;B=2", "\\STARTA=1~rs\\3bB=2"},
      {"packed already", "\\STARTa\\20b", "\\STARTa\\20b"},
  };
  std::string Out = "left over";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobPackString(R.In, Out);
    EXPECT_EQ(R.Want, Out);
  }
  KJobPackString(nullptr, Out);
  EXPECT_EQ("", Out);
}
