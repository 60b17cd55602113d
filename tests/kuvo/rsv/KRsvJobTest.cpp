/*
 * Checks the life of the reservations a job holds on its nodes: KRsvJCreate makes one per
 * requirement, and they go again by explicit release, by a repeated create, by removal of the job
 * or by freeing the whole table. A test puts nodes on the requirements' lists first, since the
 * create call reads its nodes from there unless lists are passed in. Three views must agree
 * afterwards: the job's pointers (J->Rsv and each requirement's R), the table of reservations by
 * name, and the events on the nodes. The failure tests check that a create that stops halfway
 * leaves none of its work in any of them.
 */
#include "KRsvJob.h"

#include <string>

#include "KJobEnv.h"
#include "KJobLife.h"
#include "KNL.h"
#include "KReq.h"
#include "KRsv.h"
#include "KRsvDir.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

class KRsvJobTest : public KRsvTest {
 protected:
  // J with NReq requirements, requirement I on node list Lists[I] (TC tasks each).
  static void Reqs(kjob_t *J, int NReq)
  {
    // Requirement 0 comes with the job, so NReq = 3 adds two. The node lists stay empty for the
    // caller to fill. A failed ASSERT in here leaves just this helper, not the calling test.
    for (int I = 1; I < NReq; I++) {
      kreq_t *RQ = nullptr;
      ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
      RQ->DRes.Procs = 1;
      RQ->TaskCount = 1;
    }
  }
};

TEST_F(KRsvJobTest, OneReservationPerRequirementNamedAfterTheJob)
{
  kjob_t *J = Job("j1");
  Reqs(J, 3);
  knode_t *N[3] = {Node("a", 4), Node("b", 4), Node("c", 4)};
  for (int I = 0; I < 3; I++)
    KNLAdd(&J->Req[I]->NodeList, N[I], I + 1);
  krsv_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, &R, FALSE));
  const char *Names[] = {"j1", "j1.1", "j1.2"};
  for (int I = 0; I < 3; I++) {
    SCOPED_TRACE(Names[I]);
    krsv_t *Got = nullptr;
    ASSERT_EQ(SUCCESS, KRsvTableFind(Names[I], &Got));
    EXPECT_EQ(J->Req[I]->R, Got);
    EXPECT_EQ(J, Got->J);
    EXPECT_EQ(krtJob, Got->Type);
    EXPECT_EQ(krsubJobReservation, Got->SubType);
    EXPECT_EQ(I + 1, Got->AllocTC);
    EXPECT_EQ(1, Got->AllocNC);
    EXPECT_STREQ("j1", Got->RsvGroup) << "started now: the job's name";
    const std::string TC = std::to_string(I + 1);
    // The times in the event text are seconds from KTEST_NOW, followed by the task count:
    // requirement 2 gives "S:0:3 E:3600:3".
    EXPECT_EQ("S:0:" + TC + " E:3600:" + TC, Events(N[I], Got));
  }
  EXPECT_EQ(R, J->Rsv);
  EXPECT_STREQ("j1", R->Name);
  EXPECT_EQ(kjrActiveJob, J->RType);
  ASSERT_NE(nullptr, R->ACL);
  EXPECT_EQ(kaJob, R->ACL->Type);
}

// A job id of the longest length names its reservation whole, and a shorter id's second
// requirement adds its index.
TEST_F(KRsvJobTest, LongestJobIdNamesItsReservationWhole)
{
  const std::string Id(KMAX_NAME, 'q');
  kjob_t *J = Job(Id.c_str());
  // Guards the premise: if the job record had shortened the id, the name check below would prove
  // nothing.
  ASSERT_EQ(Id, std::string(J->Name));
  KNLAdd(&J->Req[0]->NodeList, Node("a", 4), 1);
  krsv_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, &R, FALSE));
  ASSERT_NE(nullptr, R);
  EXPECT_EQ(Id, std::string(R->Name));
  krsv_t *Got = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTableFind(Id.c_str(), &Got));
  EXPECT_EQ(R, Got);

  // Two characters are left free for ".1", so the second requirement's name is exactly KMAX_NAME
  // long, the same limit as above.
  const std::string Short(KMAX_NAME - 2, 's');
  kjob_t *K = Job(Short.c_str());
  Reqs(K, 2);
  KNLAdd(&K->Req[0]->NodeList, Node("b", 4), 1);
  KNLAdd(&K->Req[1]->NodeList, Node("c", 4), 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(K, nullptr, KTEST_NOW, kjrActiveJob, &R, FALSE));
  EXPECT_EQ(Short, std::string(K->Req[0]->R->Name));
  ASSERT_NE(nullptr, K->Req[1]->R);
  EXPECT_EQ(Short + ".1", std::string(K->Req[1]->R->Name));
}

TEST_F(KRsvJobTest, RsvMapJobGetsNothing)
{
  kjob_t *J = Job("j1");
  // With this flag the call reports success but makes no reservation, so callers can't take
  // SUCCESS to mean that J->Rsv is set.
  bmset(&J->Flags, kjfRsvMap);
  EXPECT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, nullptr, FALSE));
  EXPECT_TRUE(KRsvHT.empty());
  EXPECT_EQ(nullptr, J->Rsv);
  EXPECT_EQ(FAILURE, KRsvJCreate(nullptr, nullptr, KTEST_NOW, kjrActiveJob, nullptr, FALSE));
}

TEST_F(KRsvJobTest, EndTimes)
{
  struct Row {
    const char *Name;
    double Speed;    // node speed; 0 = none
    long Start, Wall;
    bool Preempted;
    long WantEnd;
  };
  // At speed 0.5 the 3600 s become 3600 / 0.5 = 7200. The past start would end at now - 1000 + 10,
  // which is already over, so the end is raised to now + 1. The preempted job gets the 60 s of
  // JobRsvRetryInterval instead of its wall time. The last row would reach 2140002600 and is held
  // at 2139999999.
  const Row Rows[] = {
      {"half speed doubles the time", 0.5, KTEST_NOW, 3600, false, KTEST_NOW + 7200},
      {"no speeds: factor 1", 0.0, KTEST_NOW, 3600, false, KTEST_NOW + 3600},
      {"past start, short wall time", 1.0, KTEST_NOW - 1000, 10, false, KTEST_NOW + 1},
      {"preempted: retry interval", 1.0, KTEST_NOW, 3600, true, KTEST_NOW + 60},
      {"capped", 1.0, 2139999000L, 3600, false, 2139999999L},
  };
  bmset(&KPar[0].Flags, kpfUseMachineSpeed);
  KSched.JobRsvRetryInterval = 60;
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Earlier rows' jobs, nodes and reservations are still there, so each row needs names of its
    // own.
    const std::string Id = std::to_string(I++);
    kjob_t *J = Job(("j" + Id).c_str());
    knode_t *N = Node(("n" + Id).c_str(), 4);
    N->Speed = W.Speed;
    J->SpecWCLimit[0] = W.Wall;
    if (W.Preempted)
      J->SubState = kjsstPreempted;
    KNLAdd(&J->Req[0]->NodeList, N, 1);
    krsv_t *R = nullptr;
    ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, W.Start, kjrPriority, &R, TRUE));
    EXPECT_EQ((unsigned long)W.WantEnd, R->EndTime);
  }
}

TEST_F(KRsvJobTest, FutureReservationJoinsTheIdleGroup)
{
  kjob_t *J = Job("j1");
  KNLAdd(&J->Req[0]->NodeList, Node("a", 4), 1);
  krsv_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW + 100, kjrPriority, &R, TRUE));
  // With a start 100 s ahead the group is the shared "idle", not the job's name as for a
  // reservation that starts now.
  EXPECT_STREQ("idle", R->RsvGroup);
  EXPECT_EQ((unsigned long)KTEST_NOW + 100, R->StartTime);
}

TEST_F(KRsvJobTest, PartitionsAndCoAllocation)
{
  struct Row {
    const char *Name;
    int Par2;
    bool CoAlloc;
    int Want;
  };
  // Node A is in partition 1 in every row and Par2 is the partition of node B. 1 against 2 needs
  // co-allocation, while 1 against 0 passes without it.
  const Row Rows[] = {
      {"two partitions", 2, false, FAILURE},
      {"two partitions, co-allocated", 2, true, SUCCESS},
      {"partition 0 never differs", 0, false, SUCCESS},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Id = std::to_string(I++);
    kjob_t *J = Job(("j" + Id).c_str());
    if (W.CoAlloc)
      bmset(&J->Flags, kjfCoAlloc);
    knode_t *A = Node(("a" + Id).c_str(), 4, 1);
    knode_t *B = Node(("b" + Id).c_str(), 4, W.Par2);
    KNLAdd(&J->Req[0]->NodeList, A, 1);
    KNLAdd(&J->Req[0]->NodeList, B, 1);
    CaptureLog();
    EXPECT_EQ(W.Want, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, nullptr, TRUE));
    const std::string Log = LogText();
    if (W.Want == FAILURE) {
      EXPECT_NE(std::string::npos, Log.find("spans partitions"));
      EXPECT_EQ(nullptr, J->Rsv);
      EXPECT_EQ(nullptr, J->Req[0]->R);
      EXPECT_TRUE(A->RE.empty()) << "released";
      EXPECT_FALSE(KRsvHT.count(J->Name));
    } else {
      EXPECT_NE(nullptr, J->Rsv);
    }
  }
}

TEST_F(KRsvJobTest, SingleJobReservesOneWholeNodeTaskPerNode)
{
  // The node lists carry 4 + 4 tasks, but a single-job requirement reserves per node: each node
  // gets one task with Procs -1, so AllocTC is 2 and not 8.
  kjob_t *J = Job("j1", 1, 8);
  J->Req[0]->NAccessPolicy = knacSingleJob;
  knode_t *A = Node("a", 4);
  knode_t *B = Node("b", 4);
  KNLAdd(&J->Req[0]->NodeList, A, 4);
  KNLAdd(&J->Req[0]->NodeList, B, 4);
  krsv_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, &R, TRUE));
  EXPECT_EQ(-1, R->DRes.Procs);
  EXPECT_EQ(2, R->AllocTC);
  EXPECT_EQ("S:0:1 E:3600:1", Events(A, R));
  EXPECT_EQ("S:0:1 E:3600:1", Events(B, R));
}

TEST_F(KRsvJobTest, CallingAgainReleasesTheOldSet)
{
  kjob_t *J = Job("j1");
  knode_t *A = Node("a", 4);
  KNLAdd(&J->Req[0]->NodeList, A, 1);
  krsv_t *Old = nullptr;
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, &Old, TRUE));
  CaptureLog();
  krsv_t *R = nullptr;
  // This call deletes the reservation Old points to, so Old must not be used from here on. The old
  // events have to go as well, or the node would show 0 and 3600 next to 10 and 3610.
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW + 10, kjrActiveJob, &R, TRUE));
  EXPECT_NE(std::string::npos,
            LogText().find("Reservation created for reserved job 'j1' (existing reservation 'j1' deleted)."));
  EXPECT_EQ(1u, KRsvHT.size());
  EXPECT_EQ("S:10:1 E:3610:1", Events(A));
  EXPECT_EQ(1, KSched.A[kxoRsv]);
}

TEST_F(KRsvJobTest, RequirementWithoutNodesReleasesTheEarlierOnes)
{
  kjob_t *J = Job("j1");
  Reqs(J, 2);
  knode_t *A = Node("a", 4);
  // Requirement 1 gets no node. The failure therefore comes after requirement 0 could be served,
  // and its reservation, events and count in KSched.A have to be taken back.
  KNLAdd(&J->Req[0]->NodeList, A, 1);
  CaptureLog();
  EXPECT_EQ(FAILURE, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, nullptr, TRUE));
  EXPECT_NE(std::string::npos, LogText().find("Invalid arguments passed to this function."));
  EXPECT_TRUE(KRsvHT.empty());
  EXPECT_EQ(nullptr, J->Rsv);
  EXPECT_EQ(nullptr, J->Req[0]->R);
  EXPECT_TRUE(A->RE.empty());
  EXPECT_EQ(0, KSched.A[kxoRsv]);
}

TEST_F(KRsvJobTest, NameInUseIsRefused)
{
  // The name clashes at the second requirement, when "j1" itself is free. The job's part must be
  // undone without touching the reservation that already owns "j1.1".
  krsv_t *Other = Rsv("j1.1");
  kjob_t *J = Job("j1");
  Reqs(J, 2);
  knode_t *A = Node("a", 4);
  KNLAdd(&J->Req[0]->NodeList, A, 1);
  KNLAdd(&J->Req[1]->NodeList, A, 1);
  EXPECT_EQ(FAILURE, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, nullptr, TRUE));
  EXPECT_EQ(1u, KRsvHT.size());
  krsv_t *Got = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTableFind("j1.1", &Got));
  EXPECT_EQ(Other, Got);
  EXPECT_EQ(nullptr, J->Rsv);
  EXPECT_TRUE(A->RE.empty());
}

TEST_F(KRsvJobTest, NodeListsGivenPerRequirement)
{
  kjob_t *J = Job("j1");
  knode_t *A = Node("a", 4);
  knode_t *B = Node("b", 4);
  KNLAdd(&J->Req[0]->NodeList, A, 1);
  // One list per requirement, indexed like J->Req. M[0] takes the place of requirement 0's own
  // list, so node a stays without events although it is on that list.
  knl_t M[KMAX_REQ_PER_JOB];
  KNLAdd(&M[0], B, 3);
  krsv_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, M, KTEST_NOW, kjrActiveJob, &R, TRUE));
  EXPECT_EQ("", Events(A, R));
  EXPECT_EQ("S:0:3 E:3600:3", Events(B, R));
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNLGetNodeAtIndex(&R->NL, 0, &N));
  EXPECT_EQ(B, N);
}

TEST_F(KRsvJobTest, ReleaseTakesEveryRequirementsReservation)
{
  bmset(&KSched.Flags, kschedfEnforceFuturePolicy);
  kjob_t *J = Job("j1");
  Reqs(J, 3);
  knode_t *A = Node("a", 4);
  for (int I = 0; I < 3; I++)
    KNLAdd(&J->Req[I]->NodeList, A, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, nullptr, TRUE));
  ASSERT_EQ(2u, KRE.size());
  // Requirement 1 lets go of its reservation by itself first.
  krsv_t *Mid = J->Req[1]->R;
  // Destroying it clears the requirement's pointer too. The release below then meets a gap at
  // index 1 and must still go on to requirement 2.
  KRsvDestroy(&Mid, TRUE);
  ASSERT_EQ(nullptr, J->Req[1]->R);
  ASSERT_EQ(SUCCESS, KRsvDirJobReleaseRsv(J, TRUE, TRUE)) << "through the registered slot";
  EXPECT_EQ(nullptr, J->Rsv);
  EXPECT_EQ(nullptr, J->Req[0]->R);
  EXPECT_EQ(nullptr, J->Req[2]->R);
  EXPECT_TRUE(KRsvHT.empty());
  EXPECT_TRUE(KRE.empty());
  EXPECT_TRUE(A->RE.empty());

  EXPECT_EQ(SUCCESS, KJobReleaseRsv(J, FALSE, FALSE)) << "nothing to release";
  CaptureLog();
  EXPECT_EQ(FAILURE, KJobReleaseRsv(nullptr, FALSE, FALSE));
  EXPECT_NE(std::string::npos, LogText().find("Invalid arguments passed to this function."));
}

// A temporary job (the combined job of a sync group) that was given a reservation takes it
// away when it is freed: no reservation is left pointing at the freed record.
TEST_F(KRsvJobTest, FreeingATemporaryJobReleasesItsReservation)
{
  kjob_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KJobMakeTemp(&T));
  knode_t *A = Node("a", 4);
  KNLAdd(&T->Req[0]->NodeList, A, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(T, nullptr, KTEST_NOW, kjrActiveJob, nullptr, TRUE));
  ASSERT_NE(nullptr, T->Req[0]->R);
  ASSERT_FALSE(KRsvHT.empty());
  ASSERT_FALSE(A->RE.empty());
  // The reservation points back at its job, so it has to be released before the record is freed.
  // The call also sets T to null, which lets it be used again below.
  ASSERT_EQ(SUCCESS, KJobFreeTemp(&T));
  EXPECT_EQ(nullptr, T);
  EXPECT_TRUE(KRsvHT.empty());
  EXPECT_TRUE(A->RE.empty());

  ASSERT_EQ(SUCCESS, KJobMakeTemp(&T));
  EXPECT_EQ(SUCCESS, KJobFreeTemp(&T)) << "nothing reserved";
}

TEST_F(KRsvJobTest, ShutdownReleaseLeavesNoDanglingPointers)
{
  kjob_t *J = Job("j1");
  KNLAdd(&J->Req[0]->NodeList, Node("a", 4), 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, nullptr, TRUE));
  // The jobs outlive the table here, so freeing it during shutdown must still clear the pointers
  // they hold into it.
  KSched.Shutdown = TRUE;
  KRsvFreeTable();
  EXPECT_EQ(nullptr, J->Rsv);
  EXPECT_EQ(nullptr, J->Req[0]->R);
}

// A job that goes (completed, vanished, refused) takes its reservation and, when it asked
// for a single-use reservation, that one too; other reservations it named stay.
TEST_F(KRsvJobTest, RemovingAJobReleasesItsReservations)
{
  struct Row {
    const char *Name;
    bool SingleUse;
    bool WantNamedLeft;
  };
  const Row Rows[] = {
      {"single-use reservation goes with the job", true, false},
      {"an ordinary reservation stays", false, true},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Id = std::to_string(I++);
    krsv_t *Named = Rsv(("adv" + Id).c_str());
    ASSERT_NE(nullptr, Named);
    if (W.SingleUse)
      bmset(&Named->Flags, krfSingleUse);
    kjob_t *J = Job(("j" + Id).c_str());
    knode_t *N = Node(("n" + Id).c_str(), 4);
    KNLAdd(&J->Req[0]->NodeList, N, 1);
    // The job names the reservation by this id, with kjfAdvRsv set; its own reservation is a
    // separate one, made below.
    KUStrDup(&J->ReqRID, ("adv" + Id).c_str());
    bmset(&J->Flags, kjfAdvRsv);
    krsv_t *R = nullptr;
    ASSERT_EQ(SUCCESS, KRsvJCreate(J, nullptr, KTEST_NOW, kjrActiveJob, &R, FALSE));
    // Makes sure the node had events, so that finding none after the removal means something.
    ASSERT_NE("", Events(N, R));

    // J and R are not used after this; the checks go by name and by the node's events instead.
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
    krsv_t *Got = nullptr;
    EXPECT_EQ(FAILURE, KRsvTableFind(("j" + Id).c_str(), &Got));
    EXPECT_EQ("", Events(N));
    EXPECT_EQ(W.WantNamedLeft ? SUCCESS : FAILURE, KRsvTableFind(("adv" + Id).c_str(), &Got));
  }
}
