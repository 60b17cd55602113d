/*
 * Runs the requirement-against-node check on small hand-built jobs and nodes, and pins both the
 * verdict and the rejection reason it reports. The tests go through one fixture helper that
 * supplies the partition, reason and message buffer, except the NUMA test, which calls its
 * validator directly. Table-driven tests build a new node per row but reuse one requirement, so
 * each loop has to put that requirement back itself. Several tests also change the global
 * scheduler and partition records before matching, because the check reads its policy from there.
 */
#include "KReqMatch.h"

#include <cstdlib>

#include "KJobReq.h"
#include "KNL.h"
#include "KNodeOC.h"
#include "KReq.h"
#include "KReqConst.h"
#include "KReqTestModel.h"
#include "KSMP.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KReqMatchTest : public KReqTest {
 protected:
  int Match(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long Start = KREQ_INF)
  {
    // Reset before every call, so a reason left by an earlier match cannot satisfy the next
    // expectation. Msg is not reset and keeps its text between calls.
    Reason = -1;
    return KReqCheckResourceMatch(J, RQ, N, &Reason, Start, &KPar[1], nullptr, Msg);
  }
  static constexpr long KREQ_INF = 2140000000L;
  int Reason = -1;
  char Msg[KMAX_LINE] = "";
};

TEST_F(KReqMatchTest, RefusesInTheFixedOrder)
{
  kjob_t *J = Job("j.1", 2);
  kreq_t *RQ = J->Req[0];
  int Fast = KNodeFeatureGetIndex("fast", kAdd);
  // Setup is a plain function pointer, which only captureless lambdas convert to, so the feature
  // index arrives as an argument. Want doubles as the verdict: karNONE means the match must
  // succeed, anything else that it must fail with that reason.
  struct Row {
    const char *Name;
    void (*Setup)(knode_t *N, kreq_t *RQ, int Fast);
    int Want;
  };
  // Rows that break two conditions at once pin the order of the tests. With both an architecture
  // and a feature unmet, for instance, karArch must be reported, so moving a step in the matcher
  // changes the result here.
  const Row Rows[] = {
      {"matches", [](knode_t *, kreq_t *, int) {}, karNONE},
      {"speed", [](knode_t *N, kreq_t *RQ, int) { RQ->MinProcSpeed = 2000; N->ProcSpeed = 1000; },
       karCPU},
      {"architecture before features",
       [](knode_t *, kreq_t *RQ, int F) { RQ->Arch = 2; bmset(&RQ->ReqFBM, F); }, karArch},
      {"features before memory",
       [](knode_t *, kreq_t *RQ, int F) {
         bmset(&RQ->ReqFBM, F);
         RQ->ReqNR[krMem] = 5000;
         RQ->ReqNRC[krMem] = kcmpGE;
       },
       karFeatures},
      {"excluded feature",
       [](knode_t *N, kreq_t *RQ, int F) { bmset(&N->FeatureBM, F); bmset(&RQ->ExclFBM, F); },
       karFeatures},
      {"configured processors",
       [](knode_t *, kreq_t *RQ, int) { RQ->ReqNR[krProc] = 16; RQ->ReqNRC[krProc] = kcmpGE; },
       karCPU},
      {"configured memory before swap",
       [](knode_t *, kreq_t *RQ, int) {
         // Both amounts ask for 5000 on a node built with 4000 of memory; the memory step has to
         // answer first.
         RQ->ReqNR[krMem] = 5000;
         RQ->ReqNRC[krMem] = kcmpGE;
         RQ->ReqNR[krSwap] = 5000;
         RQ->ReqNRC[krSwap] = kcmpGE;
       },
       karMemory},
      {"disk", [](knode_t *N, kreq_t *RQ, int) {
         N->CRes.Disk = 100;
         RQ->ReqNR[krDisk] = 200;
         RQ->ReqNRC[krDisk] = kcmpGE;
       },
       karDisk},
      {"no configured disk never fails", [](knode_t *N, kreq_t *RQ, int) {
         // Same request of 200 as the row above, but a configured disk of 0 is not treated as a
         // shortfall.
         N->CRes.Disk = 0;
         RQ->ReqNR[krDisk] = 200;
         RQ->ReqNRC[krDisk] = kcmpGE;
       },
       karNONE},
      {"task count", [](knode_t *, kreq_t *RQ, int) { RQ->DRes.Procs = 16; }, karCPU},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A new node under its own name for each row keeps changes to speed, features or disk from
    // reaching later rows.
    knode_t *N = Node(("m" + std::to_string(I++)).c_str(), 8, 4000);
    kreq_t Saved;
    // Copied before Setup runs, since the job's requirement is edited in place and shared by all
    // rows.
    KReqDuplicate(&Saved, RQ);
    R.Setup(N, RQ, Fast);
    EXPECT_EQ(R.Want == karNONE ? SUCCESS : FAILURE, Match(J, RQ, N));
    EXPECT_EQ(R.Want, Reason) << KAllocRejName(Reason);
    // back to the plain requirement for the next row
    *RQ = kreq_t{};
    KReqDuplicate(RQ, &Saved);
    // Set by hand after the copy, so the 16 of a row like "task count" cannot carry over.
    RQ->DRes.Procs = 2;
  }
}

TEST_F(KReqMatchTest, AvailableMemoryOnlyForAGivenStartTime)
{
  knode_t *N = Node("n1", 8, 4000);
  // The request for 2000 fits the configured 4000 but not the 1000 available, so the result
  // depends on whether availability is looked at.
  N->ARes.Mem = 1000;
  kjob_t *J = Job("j.1");
  J->Req[0]->DRes.Mem = 2000;
  EXPECT_EQ(SUCCESS, Match(J, J->Req[0], N)) << "no particular time: not compared";
  EXPECT_EQ(FAILURE, Match(J, J->Req[0], N, KTEST_NOW));
  EXPECT_EQ(karMemory, Reason);
  KSched.ResOvercommitSpecified[0] = TRUE;
  EXPECT_EQ(SUCCESS, Match(J, J->Req[0], N, KTEST_NOW)) << "overcommit skips the step";
}

TEST_F(KReqMatchTest, HostListModes)
{
  knode_t *In = Node("in", 8, 4000);
  knode_t *Out = Node("out", 8, 4000);
  kjob_t *J = Job("j.1");
  bmset(&J->IFlags, kjifHostList);
  KNLSetNodeAtIndex(&J->ReqHList, 0, In);
  KNLSetTCAtIndex(&J->ReqHList, 0, 1);
  // The list has to be closed right after its last entry, here at index 1 after a single node.
  KNLTerminateAtIndex(&J->ReqHList, 1);
  struct Row {
    KHostListModeEnum Mode;
    int WantOut;
  };
  for (const Row &R : {Row{khlmNONE, FAILURE}, Row{khlmSuperset, FAILURE}, Row{khlmSubset, SUCCESS}}) {
    SCOPED_TRACE(R.Mode);
    J->ReqHLMode = R.Mode;
    EXPECT_EQ(SUCCESS, Match(J, J->Req[0], In));
    EXPECT_EQ(R.WantOut, Match(J, J->Req[0], Out));
    EXPECT_EQ(R.WantOut == SUCCESS ? karNONE : karHostList, Reason);
  }
  // The node is still in the required list and the mode is still khlmSubset from the last pass, so
  // this shows that exclusion wins over inclusion.
  KNLSetNodeAtIndex(&J->ExcHList, 0, In);
  KNLSetTCAtIndex(&J->ExcHList, 0, 1);
  KNLTerminateAtIndex(&J->ExcHList, 1);
  EXPECT_EQ(FAILURE, Match(J, J->Req[0], In));
  EXPECT_EQ(karHostList, Reason);
}

TEST_F(KReqMatchTest, WithoutAJobOnlyTheNodeAndRequirementCount)
{
  knode_t *N = Node("n1", 8, 4000);
  N->ActiveOS = 1;
  N->OSList = static_cast<knodea_s *>(std::calloc(3, sizeof(knodea_s))); // freed with the node
  // The node runs OS 1 and can also run 2; calloc leaves the third entry zeroed. OS 2 is therefore
  // refused at the current time but accepted for a later start, while OS 3 is refused even then.
  N->OSList[0].AIndex = 1;
  N->OSList[1].AIndex = 2;
  kreq_t RQ;
  RQ.DRes.Procs = 1;
  RQ.Opsys = 2;
  EXPECT_EQ(FAILURE, Match(nullptr, &RQ, N, KTEST_NOW)) << "a different OS now";
  EXPECT_EQ(karOpsys, Reason);
  EXPECT_EQ(SUCCESS, Match(nullptr, &RQ, N, KTEST_NOW + 600)) << "provisioned in time";
  RQ.Opsys = 3;
  EXPECT_EQ(FAILURE, Match(nullptr, &RQ, N, KTEST_NOW + 600)) << "an OS the node cannot run";
  RQ.DRes.Procs = 0;
  EXPECT_EQ(SUCCESS, Match(nullptr, &RQ, N, KTEST_NOW)) << "no processors: no OS test";
}

TEST_F(KReqMatchTest, ClassTestsAndTheSharedPartition)
{
  knode_t *N = Node("n1", 8, 4000);
  kclass_t C{};
  KUStrCpy(C.Name, "batch", sizeof(C.Name));
  C.Index = 5;
  kjob_t *J = Job("j.1");
  J->Credential.C = &C;
  EXPECT_EQ(FAILURE, Match(J, J->Req[0], N));
  EXPECT_EQ(karClass, Reason);
  KSched.SharedPtIndex = N->PtIndex;
  EXPECT_EQ(SUCCESS, Match(J, J->Req[0], N));
  // C lives on this stack frame, so the job must let go of it before the test body returns.
  J->Credential.C = nullptr;
}

TEST_F(KReqMatchTest, ShortGenericResourceIsNamed)
{
  int Gpu = KUMAGetIndex(keGRes, "gpu", kAdd);
  int Fpga = KUMAGetIndex(keGRes, "fpga", kAdd);
  ASSERT_GT(Gpu, 0);
  ASSERT_GT(Fpga, 0);
  knode_t *N = Node("n1", 8, 4000);
  N->CRes.GenericRes.SetCount(Gpu, 1);
  N->CRes.GenericRes.SetCount(Fpga, 1);
  N->ARes.GenericRes.SetCount(Gpu, 1);
  N->ARes.GenericRes.SetCount(Fpga, 1);
  kjob_t *J = Job("j.1");
  J->Req[0]->DRes.GenericRes.SetCount(Gpu, 2);
  J->Req[0]->DRes.GenericRes.SetCount(Fpga, 2);
  // Capturing has to start before the match, or the line searched for below would be missed.
  CaptureLog();
  EXPECT_EQ(FAILURE, Match(J, J->Req[0], N));
  std::string Log = LogText();
  EXPECT_EQ(karGRes, Reason);
  // Both resources are short, 1 against 2 wanted, and the name with the higher index is the one
  // left in Msg. Comparing the indexes keeps the test independent of registration order.
  EXPECT_STREQ(Fpga > Gpu ? "fpga" : "gpu", Msg) << "the last one that falls short";
  EXPECT_NE(std::string::npos, Log.find("node supports 0 tasks (TPN=0)")) << Log;
}

TEST_F(KReqMatchTest, NodeSetMaxUsageOnASharedMemoryPartition)
{
  int Board = KNodeFeatureGetIndex("board", kAdd);
  KUStrDup(&KPar[0].NodeSetList[0], "board");
  KPar[0].NodeSetPriorityType = krspMinLoss;
  // The two board nodes have 16 processors together, and half of that is 8. A job totalling 8 is
  // refused and one totalling 7 passes, so reaching the limit already counts as too much.
  KPar[0].NodeSetMaxUsage = 0.5;
  bmset(&KPar[1].Flags, kpfSharedMem);
  knode_t *A = Node("a", 8, 8000);
  knode_t *B = Node("b", 8, 8000);
  bmset(&A->FeatureBM, Board);
  bmset(&B->FeatureBM, Board);
  ASSERT_EQ(SUCCESS, KSMPNodeUpdate(A));
  ASSERT_EQ(SUCCESS, KSMPNodeUpdate(B));
  kjob_t *J = Job("j.1", 1, 8);
  J->TotalProcCount = 8;
  int Threshold = klog.Threshold;
  EXPECT_EQ(FAILURE, Match(J, J->Req[0], A));
  EXPECT_EQ(karPolicy, Reason);
  EXPECT_STREQ("request exceeds resources allowed on SMP", Msg);
  EXPECT_EQ(Threshold, klog.Threshold) << "the log threshold is left alone";
  // Only the job's total changes, not its requirement, so the total is what the usage limit is
  // measured against.
  J->TotalProcCount = 7;
  EXPECT_EQ(SUCCESS, Match(J, J->Req[0], A));
}

TEST_F(KReqMatchTest, NumaRequestNeedsAThreadPerProcessor)
{
  int Thread = KUMAGetIndex(keGRes, "thread", kAdd);
  KSched.ThreadGResIndex = Thread;
  kcres_t R;
  R.Procs = 4;
  EXPECT_EQ(SUCCESS, KNodeValidateNUMAReq(&R, nullptr)) << "no threads asked";
  // For 4 processors, 3 threads are too few and 4 are enough; a count of zero passes because the
  // rule applies only once threads are requested.
  R.GenericRes.SetCount(Thread, 3);
  EXPECT_EQ(FAILURE, KNodeValidateNUMAReq(&R, nullptr));
  R.GenericRes.SetCount(Thread, 4);
  EXPECT_EQ(SUCCESS, KNodeValidateNUMAReq(&R, nullptr));
}

TEST_F(KReqMatchTest, MissingNodeOrRequirementFailsWithoutReason)
{
  knode_t *N = Node("n1", 8, 4000);
  EXPECT_EQ(FAILURE, Match(nullptr, nullptr, N));
  // Failure comes with karNONE here, so a caller must test the return value and not infer success
  // from the reason.
  EXPECT_EQ(karNONE, Reason);
}

TEST_F(KReqMatchTest, GenericMetricConditionsOfTheRequirement)
{
  KSched.M[kxoxGMetric] = 8;
  kjob_t *J = Job("j.gm");
  kreq_t *RQ = J->Req[0];
  ASSERT_EQ(SUCCESS, KJobAddGMReq(RQ, "temp<50"));
  ASSERT_EQ(SUCCESS, KJobAddGMReq(RQ, "power"));
  // Looked up with kVerify, not kAdd: adding the requirements above is what registered the names.
  const int Temp = KUMAGetIndex(keGMetrics, "temp", kVerify);
  const int Power = KUMAGetIndex(keGMetrics, "power", kVerify);
  ASSERT_GT(Temp, 0);
  ASSERT_GT(Power, 0);
  struct Row {
    const char *Name;
    double Temp, Power; // -1 = not reported
    bool NeedsMoreMemory; // the step comes before the memory test
    int Want;
  };
  const Row Rows[] = {
      {"both reported, value met", 40, 1, false, karNONE},
      {"value not met", 60, 1, false, karFeatures},
      {"presence-only metric never reported", 40, -1, false, karFeatures},
      {"metric missing before memory", -1, 1, true, karFeatures},
      {"met, then memory decides", 40, 1, true, karMemory},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t *N = Node(("gm" + std::to_string(I++)).c_str(), 8, 4000);
    // A negative value leaves the metric unset on the node, which differs from reporting a low
    // one.
    if (R.Temp >= 0) {
      ASSERT_EQ(SUCCESS, KNodeSetGMetric(N, Temp, R.Temp));
    }
    if (R.Power >= 0) {
      ASSERT_EQ(SUCCESS, KNodeSetGMetric(N, Power, R.Power));
    }
    // Both fields are written on every row because the requirement is shared; otherwise the 8000
    // asked of a 4000 node would leak into the next row.
    RQ->ReqNR[krMem] = R.NeedsMoreMemory ? 8000 : 0;
    RQ->ReqNRC[krMem] = R.NeedsMoreMemory ? kcmpGE : kcmpNONE;
    EXPECT_EQ(R.Want == karNONE ? SUCCESS : FAILURE, Match(J, RQ, N));
    EXPECT_EQ(R.Want, Reason) << KAllocRejName(Reason);
  }
}
