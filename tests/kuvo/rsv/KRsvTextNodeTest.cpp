// The XML text of a reservation, a node's view of its reservations and the pseudo-job.
#include "KRsvText.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KJobEnv.h"
#include "KNL.h"
#include "KRsvEvent.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Exercises three outputs of a reservation: its entry in a node's view, its XML cut to a buffer,
// and the pseudo-job made from it. A view is read from the events on the node, so Place must run
// before View for a reservation to be listed. The pseudo-job tests need no events: they fill the
// reservation's node list with KNLAdd and call KRsvToJob, which changes both the job and the
// reservation's access list.
class KRsvTextNodeTest : public KRsvTest {
 protected:
  // R placed on N for its window with TC tasks.
  static void Place(knode_t *N, krsv_t *R, int TC)
  {
    // ASSERT_EQ needs a void function and on failure leaves Place alone, so the calling test runs
    // on with the failure recorded.
    ASSERT_EQ(SUCCESS, KREInsert(N, (long)R->StartTime, (long)R->EndTime, R, &R->DRes, TC));
  }
  static std::string View(const knode_t *N, const krsv_t *R, kbool_t ShowFree)
  {
    // The start value is there to be overwritten: a call that succeeds without writing would
    // return "junk" and fail the comparison.
    char Buf[4096] = "junk";
    if (KNRsvToString(N, R, ShowFree, nullptr, Buf, sizeof(Buf)) == FAILURE)
      return "<failure>";
    return Buf;
  }
};

TEST_F(KRsvTextNodeTest, NodeViewListsEachReservationOnce)
{
  knode_t *N = Node("n1", 16);
  krsv_t *A = Rsv("a", krtUser, KTEST_NOW + 100, KTEST_NOW + 200, 2);
  krsv_t *B = Rsv("b", krtUser, KTEST_NOW + 300, KTEST_NOW + 400, 1);
  Place(N, A, 3);
  Place(N, B, 1);
  // A second pair of events of A, later on.
  kre_t Extra{};
  // This start event is tied to A by name alone. A then has starts at +100 and +500, yet the view
  // must show one entry with the first window.
  Extra.Time = KTEST_NOW + 500;
  Extra.Type = kreStart;
  Extra.TC = 3;
  KUStrCpy(Extra.RsvName, "a", sizeof(Extra.RsvName));
  ASSERT_EQ(SUCCESS, KREAddSingleEvent(N, &Extra));

  // Start and End are the reservation's window in epoch seconds, e.g. KTEST_NOW + 200 =
  // 1700000200, and TC is the task count given to Place.
  const std::string Want =
      "<node name=\"n1\" partition=\"base\">"
      "<nres DRes=\"PROCS: 2\" End=\"1700000200\" Name=\"a\" Start=\"1700000100\" State=\"N/A\" TC=\"3\" Type=\"User\"/>"
      "<nres DRes=\"PROCS: 1\" End=\"1700000400\" Name=\"b\" Start=\"1700000300\" State=\"N/A\" TC=\"1\" Type=\"User\"/>"
      "</node>";
  EXPECT_EQ(Want, View(N, nullptr, FALSE));
  const std::string OnlyB =
      "<node name=\"n1\" partition=\"base\">"
      "<nres DRes=\"PROCS: 1\" End=\"1700000400\" Name=\"b\" Start=\"1700000300\" State=\"N/A\" TC=\"1\" Type=\"User\"/>"
      "</node>";
  EXPECT_EQ(OnlyB, View(N, B, FALSE));

  kxml_t *E = nullptr;
  // With an element pointer the text buffer may be null and of size 0. The element then belongs to
  // the caller and has to be destroyed.
  ASSERT_EQ(SUCCESS, KNRsvToString(N, nullptr, FALSE, &E, nullptr, 0));
  ASSERT_NE(nullptr, E);
  EXPECT_EQ(2, E->CCount);
  KXMLDestroyE(&E);
}

TEST_F(KRsvTextNodeTest, FreeWindowRunsFromNowToTheFirstStart)
{
  knode_t *N = Node("n1", 16);
  krsv_t *Later = Rsv("later", krtUser, KTEST_NOW + 3600, KTEST_NOW + 7200, 1);
  Place(N, Later, 1);
  // The free window offers the node's 16 processors, not 15: it ends at 1700000000 + 3600, before
  // Later takes its one.
  EXPECT_EQ("<node name=\"n1\" partition=\"base\">"
            "<nres DRes=\"PROCS: 16\" End=\"1700003600\" Name=\"free\" Start=\"1700000000\" State=\"N/A\" TC=\"1\" Type=\"User\"/>"
            "</node>",
            View(N, nullptr, TRUE));
  knode_t *Idle = Node("n2", 8);
  // With no event on the node, the window runs to the far end time 2140000000.
  EXPECT_EQ("<node name=\"n2\" partition=\"base\">"
            "<nres DRes=\"PROCS: 8\" End=\"2140000000\" Name=\"free\" Start=\"1700000000\" State=\"N/A\" TC=\"1\" Type=\"User\"/>"
            "</node>",
            View(Idle, nullptr, TRUE));
  knode_t *Busy = Node("n3", 8);
  krsv_t *Now = Rsv("now", krtUser, KTEST_NOW, KTEST_NOW + 60, 1);
  Place(Busy, Now, 1);
  // Now starts at the current second, so the window before the first start is empty. That is a
  // failure, even though 7 of the 8 processors are unreserved.
  EXPECT_EQ("<failure>", View(Busy, nullptr, TRUE));
  EXPECT_EQ(2, KSched.A[kxoRsv]) << "the scratch record is released";
}

TEST_F(KRsvTextNodeTest, ReservationTypesShowTheirState)
{
  CaptureLog(9);
  knode_t *N = Node("n1", 4);
  kjob_t *J = Job("j1");
  J->State = kjsRunning;
  struct Row {
    const char *Name;
    KRsvTypeEnum Type;
    kjob_t *J;
    const char *Type_, *State;
  };
  // State comes from the job for a job reservation. Without a job pointer it reads "Unknown" and a
  // log line is written, while other types give "N/A". A type without a display name here,
  // krtMeta, shows "?".
  const Row Rows[] = {
      {"job", krtJob, J, "Job", "Running"},
      {"lost", krtJob, nullptr, "Job", "Unknown"},
      {"user", krtUser, nullptr, "User", "N/A"},
      {"meta", krtMeta, nullptr, "?", "N/A"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    krsv_t *R = Rsv(Rw.Name, Rw.Type);
    R->J = Rw.J;
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "nres"));
    ASSERT_EQ(SUCCESS, KNRsvToXML(N, R, E));
    std::string Type, State, TC;
    KXMLGetAttrKString(E, "Type", nullptr, Type);
    KXMLGetAttrKString(E, "State", nullptr, State);
    KXMLGetAttrKString(E, "TC", nullptr, TC);
    EXPECT_EQ(Rw.Type_, Type);
    EXPECT_EQ(Rw.State, State);
    EXPECT_EQ("1", TC) << "no events on the node: written as 1";
    KXMLDestroyE(&E);
    R->J = nullptr;
  }
  EXPECT_NE(std::string::npos, LogText().find("Unable to find the job for reservation 'lost'."));
  EXPECT_EQ(FAILURE, KNRsvToXML(nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KNRsvToString(N, nullptr, FALSE, nullptr, nullptr, 0));
  EXPECT_EQ(FAILURE, KNRsvToString(nullptr, nullptr, FALSE, nullptr, nullptr, 0));
}

TEST_F(KRsvTextNodeTest, ReservationTextIsItsXMLCutToTheBuffer)
{
  krsv_t *R = Rsv("r1");
  KUStrDup(&R->Label, "lab");
  const KRsvAttrEnum List[] = {kraName, kraLabel, kraNONE};
  char Buf[256] = "junk";
  ASSERT_EQ(SUCCESS, KRsvToString(R, Buf, sizeof(Buf), List));
  // Label comes before Name although the list names them the other way round, so the text does not
  // follow the list's order.
  EXPECT_STREQ("<rsv Label=\"lab\" Name=\"r1\"/>", Buf);
  char Small[10] = "junk";
  ASSERT_EQ(SUCCESS, KRsvToString(R, Small, sizeof(Small), List));
  // Ten bytes hold nine characters and the terminator. The cut still returns SUCCESS, so a caller
  // cannot learn of it from the result.
  EXPECT_STREQ("<rsv Labe", Small);
  EXPECT_EQ(FAILURE, KRsvToString(nullptr, Buf, sizeof(Buf), List));
  EXPECT_STREQ("", Buf);
  EXPECT_EQ(FAILURE, KRsvToString(R, nullptr, 10, List));
}

TEST_F(KRsvTextNodeTest, WholeNodeReservationBecomesPseudoJobOfAllProcessors)
{
  knode_t *A = Node("n1", 16), *B = Node("n2", 16);
  // A processor count of -1 asks for whole nodes. The job then gets one-processor tasks: 16 + 16 =
  // 32 over two nodes, replacing the 2 tasks of 4 processors it was built with.
  krsv_t *R = Rsv("whole", krtUser, KTEST_NOW, KTEST_NOW + 7200, -1);
  KNLAdd(&R->NL, A, 1);
  KNLAdd(&R->NL, B, 1);
  kjob_t *J = Job("pseudo", 4, 2);
  ASSERT_EQ(SUCCESS, KRsvToJob(R, J));
  EXPECT_EQ(32, J->Request.TC);
  EXPECT_EQ(2, J->Request.NC);
  kreq_t *RQ = J->Req[0];
  EXPECT_EQ(32, RQ->TaskCount);
  EXPECT_EQ(2, RQ->NodeCount);
  // Entry 0 carries the total, entry 1 the same single request, and a zero ends the list.
  EXPECT_EQ(32, RQ->TaskRequestList[0]);
  EXPECT_EQ(32, RQ->TaskRequestList[1]);
  EXPECT_EQ(0, RQ->TaskRequestList[2]);
  EXPECT_EQ(1, RQ->DRes.Procs);
  EXPECT_EQ(7200, J->WCLimit);
  EXPECT_EQ(7200, J->SpecWCLimit[0]);
  EXPECT_EQ(7200, J->SpecWCLimit[1]);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifHostList));
  EXPECT_EQ(16, KNLGetTCAtIndex(&J->ReqHList, 0));
  EXPECT_EQ(16, KNLGetTCAtIndex(&J->ReqHList, 1));
  EXPECT_EQ(1, KNLGetTCAtIndex(&R->NL, 0)) << "the reservation's own list is untouched";
  // KRsvToJob also writes to the reservation: the pseudo-job's name is put in its access list.
  ASSERT_NE(nullptr, R->ACL);
  EXPECT_EQ(kaJob, R->ACL->Type);
  EXPECT_STREQ("pseudo", R->ACL->Name);
  ASSERT_NE(nullptr, J->JGroup);
  EXPECT_STREQ("whole", J->JGroup->Name);
  EXPECT_EQ(-1, J->JGroup->ArrayIndex);
}

TEST_F(KRsvTextNodeTest, PartialReservationKeepsItsTaskCountsAndGroup)
{
  knode_t *A = Node("n1", 16), *B = Node("n2", 16);
  krsv_t *R = Rsv("part", krtUser, KTEST_NOW, KTEST_NOW + 600, 2);
  KUStrDup(&R->RsvGroup, "grp");
  KNLAdd(&R->NL, A, 3);
  KNLAdd(&R->NL, B, 5);
  kjob_t *J = Job("pj");
  KJGroupInit(J, "old", 4, J);
  ASSERT_EQ(SUCCESS, KRsvToJob(R, J));
  // With 2 processors per task the list's counts are kept as they are: 3 + 5 = 8 tasks.
  EXPECT_EQ(8, J->Request.TC);
  EXPECT_EQ(2, J->Request.NC);
  EXPECT_EQ(2, J->Req[0]->DRes.Procs);
  EXPECT_EQ(600, J->WCLimit);
  // An existing group is renamed to RsvGroup and loses its RealJob but keeps index 4. Without
  // RsvGroup and an earlier group, the test above gets the reservation's own name and index -1.
  EXPECT_STREQ("grp", J->JGroup->Name);
  EXPECT_EQ(nullptr, J->JGroup->RealJob);
  EXPECT_EQ(4, J->JGroup->ArrayIndex);
}

// Each call once dropped every job entry of the list before adding the pseudo-job's, and
// the pseudo-job's entry must not pile up over repeated calls either.
TEST_F(KRsvTextNodeTest, PseudoJobEntersTheListOnceAndKeepsTheOthers)
{
  knode_t *A = Node("n1", 4);
  krsv_t *R = Rsv("keep", krtUser, KTEST_NOW, KTEST_NOW + 600, 1);
  KNLAdd(&R->NL, A, 2);
  ASSERT_EQ(SUCCESS, KACLSet(&R->ACL, kaJob, "other.job", kcmpSEQ, knmNeutralAffinity, nullptr,
                             TRUE));
  ASSERT_EQ(SUCCESS, KACLSet(&R->ACL, kaUser, "alice", kcmpSEQ, knmNeutralAffinity, nullptr,
                             TRUE));
  kjob_t *J = Job("temporary_job");
  // Repeated calls on one reservation must leave the three counts below at one apiece.
  for (int Call = 0; Call < 3; Call++)
    ASSERT_EQ(SUCCESS, KRsvToJob(R, J));
  int Pseudo = 0, Other = 0, Users = 0;
  for (const kacl_t *E = R->ACL; E != nullptr; E = E->Next) {
    if (E->Type == kaJob && E->Name != nullptr && strcmp(E->Name, "temporary_job") == 0)
      Pseudo++;
    else if (E->Type == kaJob && E->Name != nullptr && strcmp(E->Name, "other.job") == 0)
      Other++;
    else if (E->Type == kaUser)
      Users++;
  }
  EXPECT_EQ(1, Pseudo);
  EXPECT_EQ(1, Other);
  EXPECT_EQ(1, Users);
}

TEST_F(KRsvTextNodeTest, ReservationWithoutNodesIsNoPseudoJob)
{
  krsv_t *R = Rsv("empty");
  kjob_t *J = Job("j");
  J->WCLimit = 123;
  EXPECT_EQ(FAILURE, KRsvToJob(R, J));
  // The node check has to come before the first write: on failure the wall-clock limit and the
  // access list are as they were.
  EXPECT_EQ(123, J->WCLimit);
  EXPECT_EQ(nullptr, R->ACL);
  EXPECT_EQ(FAILURE, KRsvToJob(nullptr, J));
  EXPECT_EQ(FAILURE, KRsvToJob(R, nullptr));
}

} // namespace
