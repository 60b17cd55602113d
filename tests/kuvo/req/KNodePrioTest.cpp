/*
 * Checks the number that ranks nodes for a job: KProcessNAPrioF turns a weight text into a
 * knprio_t, and KNodeGetPriority applies it to a node, a job and a start time. Rich builds a node
 * with fixed numbers and Eval parses and evaluates in one go, so expected values can be worked out
 * by hand. Without a function, the node's own priority plus affinity and preference count. Parsed
 * functions, reservations and registered hooks outlive a single call, and TearDown undoes them
 * before the base class does its part.
 */
#include "KNodePrio.h"

#include <cmath>
#include <string>

#include "KNPrio.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KReqTestModel.h"
#include "KSchedNodePriority.h"
#include "KSysLoopDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KReqFNL.h"
#include "kuvo-global.h"

// A node event of reservation Name at Time (owned by the node's list once inserted).
static kre_t *__Event(long Time, const char *Name, KREEnum Type)
{
  kre_t *E = new kre_t();
  E->Time = Time;
  E->Type = static_cast<short>(Type);
  E->TC = 1;
  KUStrCpy(E->RsvName, Name, sizeof(E->RsvName));
  return E;
}

class KNodePrioTest : public KReqTest {
 protected:
  void TearDown() override
  {
    KNPrioFree(&F);
    // KReqRegister fills process-wide hooks such as this one; left set, they would leak into tests
    // that expect to start without a registration.
    KSchedNodePriorityFn = nullptr;
    KSysFNLCaching = nullptr;
    KReqSetAllocateLocalRes(nullptr);
    // KRsvHT holds raw pointers, so clear() alone would leak the records. They are deleted first
    // and the table is emptied right after, which leaves no dangling entry.
    for (auto &[Name, R] : KRsvHT)
      delete R;
    KRsvHT.clear();
    KReqTest::TearDown();
  }

  // A node with a known value for every plain term.
  knode_t *Rich()
  {
    knode_t *N = Node("n1", 8, 1000);
    // The free amounts differ by source on purpose. Disk has 80 in ARes but 100 - 30 = 70 from
    // CRes and DRes, and ADISK expects the smaller 70; memory has 700 against 1000 - 200 = 800,
    // and AMEM expects 700.
    N->ARes.Procs = 6;
    N->ARes.Mem = 700;
    N->DRes.Mem = 200;
    N->CRes.Disk = 100;
    N->ARes.Disk = 80;
    N->DRes.Disk = 30;
    N->CRes.Swap = 50;
    N->ARes.Swap = 50;
    N->DRes.Swap = 10;
    N->Load = 2.5;
    N->Speed = 1.5;
    N->NodeIndex = 7;
    N->Priority = 5;
    N->PrioritySet = 1;
    N->ChargeRate = 3;
    // JOBCOUNT expects 2, the number of entries, not 3, the sum of their values.
    N->JMap["a"] = 1;
    N->JMap["b"] = 2;
    N->PowerState = kpowOn;
    // USAGE expects SATime / SUTime, 50 / 200 = 0.25.
    N->SATime = 50;
    N->SUTime = 200;
    KPar[1].ARes.Procs = 40;
    // With 0 configured processors PERCENTPARAPROCS has nothing to divide by and expects the plain
    // 40; with 80 it expects 40 / 80 = 0.5.
    KPar[1].CRes.Procs = 0;
    return N;
  }

  // Frees the previous function before parsing, so one test can run many texts through the shared
  // F. The odd start value of V shows up in the comparison if KNodeGetPriority reports success
  // without writing a result. F stays allocated until the next call or TearDown.
  double Eval(const knode_t *N, const char *Text, const kjob_t *J = nullptr,
              kbool_t JPref = FALSE, char *Msg = nullptr)
  {
    KNPrioFree(&F);
    EXPECT_EQ(SUCCESS, KProcessNAPrioF(&F, Text)) << Text;
    double V = -12345;
    EXPECT_EQ(SUCCESS, KNodeGetPriority(N, J, nullptr, F, knmNONE, JPref, &V, 0, Msg));
    return V;
  }

  knprio_t *F = nullptr;
};

TEST_F(KNodePrioTest, PriorityTerms)
{
  knode_t *N = Rich();
  KNodeFeatureGetIndex("fast", kAdd, &N->FeatureBM);
  // Registered but not put on the node, so 3*FEATURE[slow] covers a known name whose bit is
  // missing: 3 * 0 = 0.
  KNodeFeatureGetIndex("slow", kAdd);
  N->Arch = KUMAGetIndex(keArch, "x86", kAdd);
  N->Stat.FCurrentTime = KTEST_NOW;
  N->Stat.OFCount[5] = 1;
  N->Stat.OFCount[6] = 3;
  struct Row {
    const char *Text;
    double Want;
  };
  // Signs and blanks belong to the weight: "- 2 * LOAD" is -2 * 2.5 = -5, a double minus cancels
  // out to 2.5, and a minus between terms makes the second weight negative, 10 * 8 - 6 = 74.
  const Row Rows[] = {
      {"CPROCS", 8},           {"2*CPROCS", 16},       {"APROCS", 6},
      {"AMEM", 700},           {"CMEM", 1000},         {"ADISK", 70},
      {"CDISK", 100},          {"ASWAP", 40},          {"CSWAP", 50},
      {"-2*LOAD", -5},         {"- 2 * LOAD", -5},     {"--LOAD", 2.5},
      {"SPEED", 1.5},          {"NODEINDEX", 7},       {"PRIORITY", 5},
      {"COST", 3},             {"JOBCOUNT", 2},        {"POWER", 1},
      {"CMEM+CPROCS", 1008},   {"FEATURE[fast]", 1},   {"3*FEATURE[slow]", 0},
      {"USAGE", 0.25},         {"PARAPROCS", 40},      {"PERCENTPARAPROCS", 40},
      {"MTBF", 21600},         {"PROXIMITY", 0},       {"ARCH[x86]", 1},
      {"VMCOUNT", 0},          {"LOCAL", 0},           {"SUSPENDEDJCOUNT", 0},
      {"10*CPROCS-APROCS", 74}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Text);
    EXPECT_DOUBLE_EQ(W.Want, Eval(N, W.Text));
  }
}

TEST_F(KNodePrioTest, PreferenceAndPartitionMessages)
{
  knode_t *N = Rich();
  EXPECT_DOUBLE_EQ(0, Eval(N, "PREF"));
  EXPECT_DOUBLE_EQ(1, Eval(N, "PREF", nullptr, TRUE));
  char Msg[KMAX_LINE] = "stale";
  EXPECT_DOUBLE_EQ(80, Eval(N, "2*PARAPROCS", nullptr, FALSE, Msg));
  EXPECT_STREQ(" +2.00*ParAProcs[40]", Msg);
  KPar[1].CRes.Procs = 80;
  EXPECT_DOUBLE_EQ(0.5, Eval(N, "PERCENTPARAPROCS", nullptr, FALSE, Msg));
  // The message prints the term without its fraction, so 0.5 reads as 0 here while the returned
  // priority keeps it.
  EXPECT_STREQ(" +1.00*PParAProcs[0]", Msg);
  N->PtIndex = 0;
  EXPECT_DOUBLE_EQ(0, Eval(N, "PARAPROCS", nullptr, FALSE, Msg));
  EXPECT_STREQ("", Msg);
}

TEST_F(KNodePrioTest, WithoutAFunctionAffinityAndPreferenceCount)
{
  knode_t *N = Rich();
  struct Row {
    const char *Name;
    KNodeAffinityTypeEnum Aff;
    kbool_t Pref;
    double Want;
  };
  // The sum is Priority 5, plus 100 times the affinity weight, plus 100 if preferred: 5 + 100 +
  // 100 = 205, 5 + 500 = 505, 5 - 100 = -95.
  const Row Rows[] = {{"positive and preferred", knmPositiveAffinity, TRUE, 205},
                      {"preemptible", knmPreemptible, FALSE, 505},
                      {"negative", knmNegativeAffinity, FALSE, -95},
                      {"required counts nothing", knmRequired, FALSE, 5},
                      {"neutral preferred", knmNeutralAffinity, TRUE, 105}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    double V = 0;
    EXPECT_EQ(SUCCESS, KNodeGetPriority(N, nullptr, nullptr, nullptr, W.Aff, W.Pref, &V, 0,
                                        nullptr));
    EXPECT_DOUBLE_EQ(W.Want, V);
  }
  // Priority itself stays 5; the cleared PrioritySet is what sends the lookup to DefaultN.
  N->PrioritySet = 0;
  knode_t Def{};
  Def.Priority = 9;
  KSched.DefaultN = &Def;
  double V = 0;
  KNodeGetPriority(N, nullptr, nullptr, nullptr, knmNONE, FALSE, &V, 0, nullptr);
  EXPECT_DOUBLE_EQ(9, V) << "an unset node priority comes from the default node";
  // Def lives on this test's stack, so the global pointer must be dropped before the test ends.
  KSched.DefaultN = nullptr;
  EXPECT_EQ(FAILURE, KNodeGetPriority(nullptr, nullptr, nullptr, nullptr, knmNONE, FALSE, &V,
                                      0, nullptr));
  EXPECT_EQ(FAILURE, KNodeGetPriority(N, nullptr, nullptr, nullptr, knmNONE, FALSE, nullptr, 0,
                                      nullptr));
}

TEST_F(KNodePrioTest, FunctionOfJobThenNodeThenClass)
{
  knode_t *N = Rich();
  kjob_t *J = Job("j1");
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&N->P, "CPROCS"));
  double V = 0;
  // Without a function, positive affinity would give 5 + 100 = 105; the 8 shows that the node's
  // function replaces that sum.
  KNodeGetPriority(N, J, nullptr, nullptr, knmPositiveAffinity, FALSE, &V, 0, nullptr);
  EXPECT_DOUBLE_EQ(8, V) << "the node's function; affinity no longer counts";
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&J->NodePriority, "APROCS"));
  KNodeGetPriority(N, J, nullptr, nullptr, knmNONE, FALSE, &V, 0, nullptr);
  EXPECT_DOUBLE_EQ(6, V) << "the job's function comes first";
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&F, "LOAD"));
  KNodeGetPriority(N, J, nullptr, F, knmNONE, FALSE, &V, 0, nullptr);
  EXPECT_DOUBLE_EQ(2.5, V) << "a given function comes before all";
  KNPrioFree(&N->P);
}

TEST_F(KNodePrioTest, ARecordWithoutComponentsStillRules)
{
  knode_t *N = Rich();
  // A failed parse still leaves a record in F, marked by CWIsSet, which has to be freed like a
  // good one.
  EXPECT_EQ(FAILURE, KProcessNAPrioF(&F, "NOSUCHTHING"));
  ASSERT_NE(nullptr, F);
  EXPECT_TRUE(F->CWIsSet);
  double V = -1;
  // Affinity and preference would make 205 without a function; the record without terms suppresses
  // that sum and yields 0.
  KNodeGetPriority(N, nullptr, nullptr, F, knmPositiveAffinity, TRUE, &V, 0, nullptr);
  EXPECT_DOUBLE_EQ(0, V);
}

TEST_F(KNodePrioTest, OperatingSystemMismatch)
{
  knode_t *N = Rich();
  kjob_t *J = Job("j1");
  int Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
  int Other = KUMAGetIndex(keOpsys, "other", kAdd);
  J->Req[0]->Opsys = Linux;
  N->ActiveOS = Other;
  KProcessNAPrioF(&F, "CPROCS");
  double V = 0;
  // Job and node disagree on the OS and the function has no OS term, so 1000 is taken off: 8 -
  // 1000 = -992.
  KNodeGetPriority(N, J, nullptr, F, knmNONE, FALSE, &V, 0, nullptr);
  EXPECT_DOUBLE_EQ(-992, V);
  KNPrioFree(&F);
  KProcessNAPrioF(&F, "CPROCS+5*OS");
  KNodeGetPriority(N, J, nullptr, F, knmNONE, FALSE, &V, 0, nullptr);
  EXPECT_DOUBLE_EQ(8, V) << "an OS weight lifts the penalty; no OS match adds nothing";
  N->ActiveOS = Linux;
  KNodeGetPriority(N, J, nullptr, F, knmNONE, FALSE, &V, KTEST_NOW, nullptr);
  EXPECT_DOUBLE_EQ(13, V) << "matching OS now";
  // For a start 600 s ahead the OS term shrinks to 5 * 0.25, so the sum is 8 + 1.25 = 9.25.
  KNodeGetPriority(N, J, nullptr, F, knmNONE, FALSE, &V, KTEST_NOW + 600, nullptr);
  EXPECT_DOUBLE_EQ(9.25, V) << "matching OS later counts a quarter";
  N->ActiveOS = Other;
  J->Req[0]->VMUsagePolicy = kvmupVMOnly;
  KNPrioFree(&F);
  KProcessNAPrioF(&F, "CPROCS");
  KNodeGetPriority(N, J, nullptr, F, knmNONE, FALSE, &V, 0, nullptr);
  EXPECT_DOUBLE_EQ(8, V) << "a virtual machine brings its own OS";
}

TEST_F(KNodePrioTest, JobFreeTimeCountsOnlyJobReservations)
{
  knode_t *N = Node("n1", 4, 100);
  // Enters a reservation in two places: KRsvHT keeps the record with its type, and the node's RE
  // list gets a start and an end event that refer to it by name. The events are not given the
  // reservation's type, so both entries are needed to tell a job reservation from a user one.
  auto AddRsv = [&](const char *Name, KRsvTypeEnum Type, long S, long E) {
    krsv_t *R = new krsv_t();
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Type = Type;
    KRsvHT[Name] = R;
    N->RE.emplace(S, __Event(S, Name, kreStart));
    N->RE.emplace(E, __Event(E, Name, kreEnd));
  };
  AddRsv("j1", krtJob, KTEST_NOW + 100, KTEST_NOW + 200);
  AddRsv("u1", krtUser, KTEST_NOW + 300, KTEST_NOW + 400);
  // Ends 100 s before the window opens and so takes nothing from its 1000 s.
  AddRsv("j0", krtJob, KTEST_NOW - 500, KTEST_NOW - 100);
  int Free = -1;
  ASSERT_EQ(SUCCESS, KNodeGetJobFreeTime(N, KTEST_NOW, KTEST_NOW + 1000, &Free));
  EXPECT_EQ(900, Free) << "only the job reservation's 100 s are held";
  // A window that opens before KTEST_NOW is refused, and Free is reset to 0 instead of keeping the
  // 900.
  EXPECT_EQ(FAILURE, KNodeGetJobFreeTime(N, KTEST_NOW - 50, KTEST_NOW, &Free));
  EXPECT_EQ(0, Free);
  EXPECT_EQ(FAILURE, KNodeGetJobFreeTime(nullptr, KTEST_NOW, KTEST_NOW + 10, &Free));
}

TEST_F(KNodePrioTest, RegisterGivesTheLowerLibrariesThePriority)
{
  knode_t *N = Rich();
  double V = -1;
  KSchedNodePriorityFn = nullptr;
  // With no function registered the call still succeeds and writes 0, which the start value -1
  // makes visible.
  EXPECT_EQ(SUCCESS, KSchedNodeGetPriority(N, nullptr, nullptr, nullptr, knmNONE, FALSE, &V, 0,
                                           nullptr));
  EXPECT_DOUBLE_EQ(0, V);
  KReqRegister();
  EXPECT_EQ(SUCCESS, KSchedNodeGetPriority(N, nullptr, nullptr, nullptr, knmNONE, FALSE, &V, 0,
                                           nullptr));
  EXPECT_DOUBLE_EQ(5, V);
}

TEST(KNodeTranslateAffinityToPrio, Weights)
{
  // Times 100, these weights are the affinity shares in the sum used without a function: 100, -100
  // and 500.
  EXPECT_EQ(1, __KNodeTranslateAffinityToPrio(knmPositiveAffinity));
  EXPECT_EQ(-1, __KNodeTranslateAffinityToPrio(knmNegativeAffinity));
  EXPECT_EQ(5, __KNodeTranslateAffinityToPrio(knmPreemptible));
  for (KNodeAffinityTypeEnum A : {knmUnavailable, knmRequired, knmNeutralAffinity, knmNONE})
    EXPECT_EQ(0, __KNodeTranslateAffinityToPrio(A));
}
