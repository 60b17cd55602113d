#include "KRsvStat.h"

#include <cstdio>
#include <string>

#include "KACL.h"
#include "KCred.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KQOS.h"
#include "KRsvAdjust.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KRsvStat.h"
#include "KSysDir.h"
#include "KSysRegister.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KRsvStatTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KSched.Interval = 3000; // 30 seconds
    KPar[0].FSC.FSPolicy = kfspDPS;
    KUserAdd("alice", &U);
    KAcctAdd("proj", &A);
  }
  void TearDown() override
  {
    KRsvTest::TearDown();
    KCredTableReset();
  }
  // A reservation of alice and proj holding N from now on, PerTask processors per task
  // (-1: whole nodes).
  krsv_t *Held(knode_t *N, int PerTask)
  {
    krsv_t *R = Rsv("r1", krtUser, KSched.Time, KSched.Time + 36000, PerTask);
    R->U = U;
    R->A = A;
    R->LastStatUpdateTime = KSched.Time;
    EXPECT_EQ(SUCCESS, KRsvAdjustNode(R, N, 1, 0, TRUE));
    KNLAdd(&R->NL, N, 1);
    return R;
  }
  // One iteration 30 seconds after the previous one.
  static void Iterate()
  {
    KSched.Time += 30;
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KRsvUpdateStats());
  }
  kgcred_t *U = nullptr, *A = nullptr;
};

TEST_F(KRsvStatTest, IdleReservedProcessorsChargeFairshare)
{
  struct Row {
    const char *Name;
    KFSPolicyEnum Policy;
    int PerTask;
    int Busy; // dedicated processors of the node
    double Want; // per iteration, after the first sample
  };
  const Row Rows[] = {
      {"whole idle node", kfspDPS, -1, 0, 16 * 30.0},
      {"whole node, all busy", kfspDPS, -1, 16, 0.0},
      {"whole node, half busy", kfspDPS, -1, 8, 8 * 30.0},
      {"per-task processors are never charged", kfspDPS, 2, 0, 0.0},
      {"utilised policy charges nothing", kfspUPS, -1, 0, 0.0},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KPar[0].FSC.FSPolicy = W.Policy;
    knode_t *N = Node(("n" + std::to_string(I++)).c_str(), 16);
    N->DRes.Procs = W.Busy;
    krsv_t *R = Held(N, W.PerTask);
    U->F.FSUsage[0] = A->F.FSUsage[0] = 0.0;
    ASSERT_EQ(SUCCESS, KRsvUpdateStats()); // first sample, nothing charged yet
    EXPECT_EQ(0.0, U->F.FSUsage[0]);
    Iterate();
    EXPECT_DOUBLE_EQ(W.Want, U->F.FSUsage[0]);
    EXPECT_DOUBLE_EQ(W.Want, A->F.FSUsage[0]);
    Iterate();
    EXPECT_DOUBLE_EQ(2 * W.Want, U->F.FSUsage[0]) << "again at each iteration";
    const int RP = (W.PerTask == -1) ? 16 : W.PerTask;
    EXPECT_EQ(RP, R->IRP);
    EXPECT_EQ(2L * 30 * RP, R->CRPS) << "reserved processor-seconds of two intervals";
    KRsvFreeTable();
  }
}

TEST_F(KRsvStatTest, StartAndEndAreNoticedOnce)
{
  struct Row {
    const char *Name;
    bool Standing, WasActive;
    bool WantStart, WantEnd;
  };
  const Row Rows[] = {{"plain", false, false, true, true},
                      {"standing instance", true, false, true, false},
                      {"restored while active", false, true, false, true}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r1", krtUser, KSched.Time + 10, KSched.Time + 70);
    if (W.Standing)
      bmset(&R->Flags, krfStanding);
    if (W.WasActive)
      bmset(&R->Flags, krfWasActive);
    // Event records go to a scratch event file.
    FILE *EF = tmpfile();
    ASSERT_NE(nullptr, EF);
    KStat.eventfp = EF;
    KSysRegister(); // the event recorder
    bmset(&KSched.RecordEventList, krelRsvStart);
    bmset(&KSched.RecordEventList, krelRsvEnd);
    CaptureLog();
    ASSERT_EQ(SUCCESS, KRsvUpdateStats());
    EXPECT_EQ(FALSE, bmisset(&R->Flags, krfIsActive)) << "not started yet";
    Iterate();
    EXPECT_EQ(TRUE, bmisset(&R->Flags, krfIsActive));
    EXPECT_EQ(FALSE, bmisset(&R->Flags, krfWasActive));
    Iterate();
    Iterate();
    EXPECT_EQ(FALSE, bmisset(&R->Flags, krfIsActive)) << "ended";
    std::string Log = LogText();
    auto Count = [&Log](const std::string &S) {
      int C = 0;
      for (size_t P = Log.find(S); P != std::string::npos; P = Log.find(S, P + 1))
        C++;
      return C;
    };
    EXPECT_EQ(W.WantStart ? 1 : 0, Count("Reservation r1 has started."));
    EXPECT_EQ(W.WantEnd ? 1 : 0, Count("Reservation r1 has ended."));
    fflush(EF);
    rewind(EF);
    Log.clear();
    char Buf[4096];
    for (size_t N; (N = fread(Buf, 1, sizeof(Buf), EF)) > 0;)
      Log.append(Buf, N);
    KStat.eventfp = nullptr;
    fclose(EF);
    KSysDirSet(nullptr);
    EXPECT_EQ(W.WantStart ? 1 : 0, Count("RSVSTART")) << Log;
    EXPECT_EQ(W.WantEnd ? 1 : 0, Count("RSVEND")) << Log;
    KRsvFreeTable();
  }
}

TEST_F(KRsvStatTest, StartCarriesTheProvisioningStateToTheJob)
{
  KQOSTableReset();
  kqos_t *Prov = nullptr, *Plain = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("prov", &Prov));
  ASSERT_EQ(SUCCESS, KQOSAdd("plain", &Plain));
  bmset(&Prov->Flags, kqfProvision);
  struct Row {
    const char *Name;
    kqos_t *Q;
    bool Want;
  };
  for (const Row &W : {Row{"provisioning QoS", Prov, true}, Row{"plain QoS", Plain, false}}) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = Job("j1");
    J->Req[0]->Opsys = 1;
    J->Req[0]->VMUsagePolicy = kvmupNONE;
    krsv_t *R = Rsv("j1", krtJob, KSched.Time + 10, KSched.Time + 600);
    R->J = J;
    R->ReqOS = 4;
    R->VMUsagePolicy = kvmupPMOnly;
    R->Q = W.Q;
    bmset(&R->Flags, krfProvision);
    ASSERT_EQ(SUCCESS, KRsvUpdateStats());
    EXPECT_EQ(1, J->Req[0]->Opsys) << "not started yet";
    Iterate();
    EXPECT_EQ(W.Want ? 4 : 1, J->Req[0]->Opsys);
    EXPECT_EQ(W.Want ? kvmupPMOnly : kvmupNONE, J->Req[0]->VMUsagePolicy);
    // Only the start carries it: later iterations leave the job's requirement alone.
    J->Req[0]->Opsys = 2;
    Iterate();
    EXPECT_EQ(2, J->Req[0]->Opsys);
    R->J = nullptr;
    KRsvFreeTable();
    KJobTablesReset();
  }
  KQOSTableReset();
}

TEST_F(KRsvStatTest, GridSandboxMarksAreRenewedEachIteration)
{
  KUStrCpy(KRM[0].Name, "peer", sizeof(KRM[0].Name));
  KRM[0].Type = krmtKuvo;
  struct Row {
    const char *Name;
    bool AllowGrid;
    const char *Cluster;   // the sandbox's cluster entry; null = none
    kbool_t Want;          // KSched.GridSandboxExists: a sandbox that is not global
    kbool_t WantPeerMark;  // the peer manager's mark
  };
  for (const Row &W : {Row{"a sandbox naming an unknown peer", true, "elsewhere", TRUE, FALSE},
                       Row{"a sandbox naming the known peer is global", true, "peer", FALSE, TRUE},
                       Row{"a sandbox naming no peer is open to every one", true, nullptr, FALSE,
                           TRUE},
                       Row{"no reservation does: a stale mark goes", false, nullptr, FALSE,
                           FALSE}}) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("g1", krtUser, KSched.Time - 10, KSched.Time + 600);
    if (W.AllowGrid)
      bmset(&R->Flags, krfAllowGrid);
    if (W.Cluster != nullptr) {
      ASSERT_EQ(SUCCESS, KACLSet(&R->ACL, kaCluster, W.Cluster, kcmpEQ, 0, nullptr, FALSE));
    }
    KSched.GridSandboxExists = TRUE;
    KRM[0].GridSandboxExists = TRUE;
    ASSERT_EQ(SUCCESS, KRsvUpdateStats());
    EXPECT_EQ(W.Want, KSched.GridSandboxExists);
    EXPECT_EQ(W.WantPeerMark, KRM[0].GridSandboxExists);
    KRsvFreeTable();
  }
  KRM[0] = krm_t{};
}
