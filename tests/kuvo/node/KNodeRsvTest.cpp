/*
 * Exercises the life of a reservation on a single node: making one on request, keeping a
 * time-to-live reservation in step with the node's expiry, and taking the node out of the
 * reservations that hold it. Each test builds nodes with the base fixture, calls the node
 * function, then looks the result up by name. A reservation and its node are linked from both
 * ends, through the reservation's node lists and the node's event table RE, so tests check or set
 * up both. Generated names end in KSched.RsvCounter, which is why tests set the counter before
 * they reserve.
 */
#include "KNodeRsv.h"

#include <string>

#include <gtest/gtest.h>

#include "KNL.h"
#include "KNode.h"
#include "KRsv.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KRsvProfile.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo/rsv/KRsvTestModel.h"

// Reservations made and left for one node, through the real reservation library.
class KNodeRsvTest : public KRsvTest {
 protected:
  void TearDown() override
  {
    KRsvProfileReset();
    KRsvTest::TearDown();
  }
  static krsv_t *Find(const std::string &Name)
  {
    // The result code of KRsvFind() is ignored: R starts as null, so a miss comes back as null and
    // tests can compare against that.
    krsv_t *R = nullptr;
    KRsvFind(Name.c_str(), &R, kraNONE);
    return R;
  }
};

TEST_F(KNodeRsvTest, ReserveNamesTheReservationAfterTheCounter)
{
  struct Row {
    const char *Name, *Base, *Want;
  };
  const Row Rows[] = {
      {"base name", "drain", "drain.7"},
      {"no base name", nullptr, "maintenance.7"},
      {"empty base name", "", "maintenance.7"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Two rows expect the same name, maintenance.7, so the reservation of the row before must be
    // gone. The node outlives the table and is created in the first pass only.
    KRsvFreeTable();
    knode_t *N = nullptr;
    if (KNodeFind("m1", &N) == FAILURE)
      N = Node("m1", 8);
    // The counter is raised before it is used: 6 becomes 7, and base name "drain" gives "drain.7".
    KSched.RsvCounter = 6;
    ASSERT_EQ(SUCCESS, KNodeReserve(N, 600, R.Base, nullptr, "down for repair"));
    EXPECT_EQ(7, KSched.RsvCounter);
    krsv_t *Res = Find(R.Want);
    ASSERT_NE(nullptr, Res);
    EXPECT_EQ(krtUser, Res->Type);
    EXPECT_EQ((unsigned long)KTEST_NOW, Res->StartTime);
    EXPECT_EQ((unsigned long)KTEST_NOW + 600, Res->EndTime);
    ASSERT_NE(nullptr, Res->HostExp);
    EXPECT_STREQ("m1", Res->HostExp);
    EXPECT_EQ(TRUE, Res->HostExpIsSpecified);
    ASSERT_NE(nullptr, Res->Comment);
    EXPECT_STREQ("down for repair", Res->Comment);
    // The link must exist from both ends: the node in the reservation's list, and one task of the
    // reservation in the node's events.
    EXPECT_EQ(SUCCESS, KNLFind(&Res->NL, N, nullptr));
    int TC = 0;
    EXPECT_EQ(SUCCESS, KREFindRsv(&N->RE, Res, &TC));
    EXPECT_EQ(1, TC);
  }
}

TEST_F(KNodeRsvTest, ReserveOfNoDurationMakesNothing)
{
  knode_t *N = Node("m1", 8);
  KSched.RsvCounter = 6;
  // A zero duration counts as success with nothing to do, and it must not use up a number: the
  // counter stays at 6.
  EXPECT_EQ(SUCCESS, KNodeReserve(N, 0, "drain", nullptr, nullptr));
  EXPECT_EQ(6, KSched.RsvCounter);
  EXPECT_TRUE(N->RE.empty());
  EXPECT_EQ(nullptr, Find("drain.7"));
  // A null node is an error, unlike the zero duration above.
  EXPECT_EQ(FAILURE, KNodeReserve(nullptr, 60, "drain", nullptr, nullptr));
  // A window that ends before it starts cannot be made: nothing is left behind.
  EXPECT_EQ(FAILURE, KNodeReserve(N, -60, "drain", nullptr, nullptr));
  EXPECT_EQ(nullptr, Find("drain.7"));
  EXPECT_TRUE(N->RE.empty());
}

TEST_F(KNodeRsvTest, ReserveTakesDurationAccessAndFlagsFromTheProfile)
{
  knode_t *N = Node("m1", 8);
  krsv_t *P = new krsv_t;
  KUStrCpy(P->Name, "maint", sizeof(P->Name));
  P->Duration = 3600;
  bmset(&P->Flags, krfStanding);
  ASSERT_EQ(SUCCESS, KRsvProfileAdd(P));
  KSched.RsvCounter = 0;
  // The profile wins over the argument: 60 seconds are asked for, but the end is 3600 seconds
  // after the start.
  ASSERT_EQ(SUCCESS, KNodeReserve(N, 60, nullptr, "maint", nullptr));
  krsv_t *R = Find("maintenance.1");
  ASSERT_NE(nullptr, R);
  EXPECT_EQ((unsigned long)KTEST_NOW + 3600, R->EndTime);
  EXPECT_TRUE(bmisset(&R->Flags, krfStanding));
  EXPECT_EQ(nullptr, R->Comment);

  // An unknown profile leaves the duration asked for and no flags.
  ASSERT_EQ(SUCCESS, KNodeReserve(N, 60, nullptr, "nope", nullptr));
  R = Find("maintenance.2");
  ASSERT_NE(nullptr, R);
  EXPECT_EQ((unsigned long)KTEST_NOW + 60, R->EndTime);
  EXPECT_FALSE(bmisset(&R->Flags, krfStanding));
}

TEST_F(KNodeRsvTest, ReserveReplacesAReservationOfTheSameName)
{
  knode_t *N = Node("m1", 8), *Other = Node("m2", 8);
  KSched.RsvCounter = 4;
  ASSERT_EQ(SUCCESS, KNodeReserve(Other, 60, "drain", nullptr, nullptr));
  krsv_t *Old = Find("drain.5");
  ASSERT_NE(nullptr, Old);
  // Winding the counter back to 4 makes the second call generate drain.5 again, now for another
  // node.
  KSched.RsvCounter = 4;
  ASSERT_EQ(SUCCESS, KNodeReserve(N, 120, "drain", nullptr, nullptr));
  krsv_t *R = Find("drain.5");
  ASSERT_NE(nullptr, R);
  EXPECT_STREQ("m1", R->HostExp);
  // The replaced reservation must also leave the events of its own node m2, which the second call
  // never names.
  EXPECT_TRUE(Other->RE.empty());
  EXPECT_FALSE(N->RE.empty());
}

TEST_F(KNodeRsvTest, TTLReservationFollowsTheNodesExpiry)
{
  knode_t *N = Node("dyn1", 8);
  // The request id becomes the last part of the name: node dyn1 with req7 gives "dyn1-TTL-req7".
  N->RequestID = "req7";
  const unsigned long T = KTEST_NOW + 1000;
  N->TTL = T;
  // Capture starts before the first update because the log is read once, further down, for both
  // the creation and the change message.
  CaptureLog(7);
  ASSERT_EQ(SUCCESS, KNodeUpdateTTLRsv(N));
  krsv_t *R = Find("dyn1-TTL-req7");
  ASSERT_NE(nullptr, R);
  EXPECT_EQ(T, R->StartTime);
  EXPECT_EQ(T + KNODE_TTL_RSV_SPAN, R->EndTime);
  EXPECT_TRUE(bmisset(&R->IFlags, krifDynamicNodeTTL));
  EXPECT_TRUE(bmisset(&R->Flags, krfStatic));
  EXPECT_EQ(krtUser, R->Type);
  // Taken after the reservation exists, so a later update that added a second one instead of
  // changing the first would show up as Count + 1.
  const int Count = (int)KRsvHT.size();

  // The same expiry changes nothing.
  ASSERT_EQ(SUCCESS, KNodeUpdateTTLRsv(N));
  EXPECT_EQ(Count, (int)KRsvHT.size());
  EXPECT_EQ(T, R->StartTime);

  // A new expiry moves the start.
  N->TTL = T + 500;
  ASSERT_EQ(SUCCESS, KNodeUpdateTTLRsv(N));
  EXPECT_EQ(Count, (int)KRsvHT.size());
  EXPECT_EQ(T + 500, R->StartTime);
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos,
            Log.find("Created TTL Reservation dyn1-TTL-req7 on Node dyn1 with starttime " +
                     std::to_string(T)));
  EXPECT_NE(std::string::npos, Log.find("Changing TTL Reservation dyn1-TTL-req7 on Node dyn1 "
                                        "starttime from " +
                                        std::to_string(T) + " to " + std::to_string(T + 500)));

  // No expiry: the reservation goes.
  N->TTL = 0;
  ASSERT_EQ(SUCCESS, KNodeUpdateTTLRsv(N));
  EXPECT_EQ(nullptr, Find("dyn1-TTL-req7"));
  EXPECT_EQ(Count - 1, (int)KRsvHT.size());
  // With no expiry and no reservation left, the call still succeeds and the table keeps its size.
  EXPECT_EQ(SUCCESS, KNodeUpdateTTLRsv(N));
  EXPECT_EQ(Count - 1, (int)KRsvHT.size());
  EXPECT_EQ(FAILURE, KNodeUpdateTTLRsv(nullptr));
}

TEST_F(KNodeRsvTest, TTLReservationThatCannotBeMadeFails)
{
  knode_t *N = Node("dyn1", 8);
  // The window would end at KTEST_NOW - 10, ten seconds before now.
  N->TTL = KTEST_NOW - KNODE_TTL_RSV_SPAN - 10; // its whole window lies in the past
  CaptureLog(3);
  EXPECT_EQ(FAILURE, KNodeUpdateTTLRsv(N));
  // No request id was set, so the name looked for stops after "-TTL-".
  EXPECT_EQ(nullptr, Find("dyn1-TTL-"));
  EXPECT_NE(std::string::npos, LogText().find("Cannot create requested reservation (dyn1)."));
}

TEST_F(KNodeRsvTest, RemoveRsvsTakesTheNodeOutOfEachReservationOnce)
{
  knode_t *N = Node("x1", 8), *Other = Node("x2", 8);
  krsv_t *R = Rsv("hold.1", krtUser, KTEST_NOW, KTEST_NOW + 3600, 1);
  KNLAdd(&R->NL, N, 4);
  KNLAdd(&R->NL, Other, 2);
  // The totals are written by hand to match the lists: 4 + 2 tasks, two nodes, and 8 + 8
  // processors.
  R->AllocTC = 6;
  R->AllocNC = 2;
  R->AllocPC = 16;
  kcres_t D{};
  D.Procs = 1;
  ASSERT_EQ(SUCCESS, KREInsert(N, KTEST_NOW, KTEST_NOW + 3600, R, &D, 4));
  ASSERT_EQ(SUCCESS, KREInsert(Other, KTEST_NOW, KTEST_NOW + 3600, R, &D, 2));

  // A requested-only reservation and a time-to-live reservation on the same node.
  krsv_t *Req = Rsv("req.1", krtUser, KTEST_NOW, KTEST_NOW + 3600, 1);
  // This node is entered in ReqNL and not in NL, so the removal has to search both lists.
  KNLAdd(&Req->ReqNL, N, 1);
  Req->AllocTC = 1;
  Req->AllocNC = 1;
  Req->AllocPC = 8;
  ASSERT_EQ(SUCCESS, KREInsert(N, KTEST_NOW + 5, KTEST_NOW + 3600, Req, &D, 1));
  krsv_t *TTL = Rsv("x1-TTL-", krtUser, KTEST_NOW + 10, KTEST_NOW + 3600, 1);
  bmset(&TTL->IFlags, krifDynamicNodeTTL);
  KNLAdd(&TTL->NL, N, 1);
  ASSERT_EQ(SUCCESS, KREInsert(N, KTEST_NOW + 10, KTEST_NOW + 3600, TTL, &D, 1));

  ASSERT_EQ(SUCCESS, KNodeRemoveRsvs(N));
  EXPECT_EQ(2, R->AllocTC);
  EXPECT_EQ(1, R->AllocNC);
  // The count drops by the node's 8 processors, from 16 to 8, and not by its four one-processor
  // tasks.
  EXPECT_EQ(8, R->AllocPC);
  EXPECT_EQ(FAILURE, KNLFind(&R->NL, N, nullptr));
  EXPECT_EQ(SUCCESS, KNLFind(&R->NL, Other, nullptr));
  EXPECT_EQ(0, Req->AllocTC);
  EXPECT_EQ(0, Req->AllocNC);
  EXPECT_EQ(0, Req->AllocPC);
  EXPECT_EQ(FAILURE, KNLFind(&Req->ReqNL, N, nullptr));
  // The time-to-live reservation disappears as a whole, while hold.1 and req.1 stay and only lose
  // the node.
  EXPECT_EQ(nullptr, Find("x1-TTL-"));

  // A second call finds the node in no list and changes nothing.
  ASSERT_EQ(SUCCESS, KNodeRemoveRsvs(N));
  EXPECT_EQ(2, R->AllocTC);
  EXPECT_EQ(1, R->AllocNC);
  EXPECT_EQ(FAILURE, KNodeRemoveRsvs(nullptr));
  // A node that no reservation holds is not an error.
  EXPECT_EQ(SUCCESS, KNodeRemoveRsvs(Node("x3", 8)));
}
