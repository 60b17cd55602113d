// Answers to a peer scheduler's polls: its record on first contact, which jobs it sees and
// with which flags, the scheduler description, and the attribute lists sent to peers.
#include "KUIPeer.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KJobTable.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KUBitmap.h"
#include "KUIJobTestUtil.h"
#include "KUIPeerLists.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

namespace {

// Calls the functions that answer a polling peer directly and reads what they add to the data
// element DE. The tests follow a poll: KUIPeerSetup finds or creates the peer's record, then the
// job and scheduler queries take that record and fill DE. Reported() finds a job's element there
// and Locked() reads its flags. The last test needs no fixture, as it only checks the attribute
// lists.
class KUIPeerTest : public KUIJobTestFixture {
 protected:
  void SetUp() override
  {
    KUIJobTestFixture::SetUp();
    KSched.M[kxoRM] = KMAX_RM;
    // The scheduler's name goes into the identity stored for a peer, which the first test expects
    // as PEER:here.
    KUStrCpy(KSched.Name, "here", sizeof(KSched.Name));
  }
  void TearDown() override
  {
    KXMLDestroyE(&DE);
    KUIJobTestFixture::TearDown();
  }
  // The job element named Name under DE, or null.
  kxml_t *Reported(const char *Name) const
  {
    for (int I = 0; DE != nullptr && I < DE->CCount; I++) {
      kxml_t *C = DE->C[I];
      char ID[KMAX_NAME] = "";
      if (C != nullptr && KXMLGetAttr(C, "JobID", nullptr, ID, sizeof(ID)) == SUCCESS &&
          strcmp(ID, Name) == 0)
        return C;
    }
    return nullptr;
  }
  static bool Locked(const kxml_t *E)
  {
    std::string F;
    // If the attribute is absent, F stays empty and the job counts as not locked.
    KXMLGetAttrKString(E, "Flags", nullptr, F);
    return F.find(KJobFlags[kjfClusterLock]) != std::string::npos;
  }
  kxml_t *DE = nullptr;
};

TEST_F(KUIPeerTest, FirstPollCreatesTheInboundRecord)
{
  ksocket_t C;
  // The key and host name are known only from the connection; the first poll must copy them into
  // the new record.
  C.CSKey.Set("sharedkey");
  KUStrCpy(C.RemoteHost, "peerhost", sizeof(C.RemoteHost));
  kbool_t GridOnly = FALSE;
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KUIPeerSetup(&C, "peer:east", &GridOnly, &R));
  ASSERT_NE(nullptr, R);
  EXPECT_STREQ("east.INBOUND", R->Name);
  EXPECT_EQ(krmtKuvo, R->Type);
  EXPECT_EQ(krmsActive, R->State);
  EXPECT_TRUE(bmisset(&R->Flags, krmfClient));
  EXPECT_STREQ("east", R->ClientName);
  EXPECT_EQ("sharedkey", R->P[0].CSKey);
  EXPECT_STREQ("peerhost", R->P[0].HostName);
  EXPECT_EQ("PEER:here", R->P[0].RID);
  EXPECT_EQ(KSched.Time, static_cast<long>(R->UTime));
  EXPECT_TRUE(GridOnly); // no local workload export configured

  // The next poll finds the same record.
  krm_t *Again = nullptr;
  // The prefix is in upper case this time, and the same pointer must come back, so its case does
  // not lead to a second record.
  ASSERT_EQ(SUCCESS, KUIPeerSetup(&C, "PEER:east", &GridOnly, &Again));
  EXPECT_EQ(R, Again);

  // A requestor that is no peer gets no record.
  krm_t *None = nullptr;
  EXPECT_EQ(FAILURE, KUIPeerSetup(&C, "alice", &GridOnly, &None));
  EXPECT_EQ(nullptr, None);
}

TEST_F(KUIPeerTest, JobReportingRules)
{
  // The peer sits in slot 3, so a row whose Submit is 3 describes a job that came through the peer
  // itself.
  krm_t *P = Put(3, "east.INBOUND");
  P->Type = krmtKuvo;
  bmset(&P->Flags, krmfClient);
  KUStrCpy(P->ClientName, "east", sizeof(P->ClientName));

  struct Row {
    const char *Name;
    const char *SystemID;  // null: none
    int Submit;            // KRM slot the job came through; -1 none
    bool ToPeer;           // DestinationRM is the peer's record
    bool Completed;
    bool GridOnly;
    bool Reported, Lock;
  };
  // Foreign work from a local queue is locked, while a foreign job that came through the peer is
  // shown without the lock. The grid-only rows keep just the jobs whose system id is east. Having
  // that id is not enough for a completed job: one the peer submitted is left out.
  const Row Rows[] = {
      {"own job, full view", "east", 2, false, false, false, true, false},
      {"foreign job from a local queue", nullptr, 2, false, false, false, true, true},
      {"foreign job through a peer", nullptr, 3, false, false, false, true, false},
      {"job run by the peer", nullptr, 0, true, false, false, false, false},
      {"grid-only: own job", "east", 2, false, false, true, true, false},
      {"grid-only: job without system id", nullptr, 2, false, false, true, false, false},
      {"grid-only: other system", "west", 2, false, false, true, false, false},
      {"completed own job", "east", 2, false, true, false, true, false},
      {"completed foreign job", nullptr, 0, false, true, false, true, true},
      {"completed job submitted by the peer", "east", 3, false, true, false, false, false},
      {"grid-only: completed other system", "west", 0, false, true, true, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KXMLDestroyE(&DE);
    // Each row starts with an empty data element, so a job reported for an earlier row cannot be
    // found again.
    ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
    kjob_t *J = Idle("job.1");
    KJobSetText(J, J->SystemID, R.SystemID);
    J->SubmitRM = (R.Submit >= 0) ? &KRM[R.Submit] : nullptr;
    J->DestinationRM = R.ToPeer ? P : A;
    if (R.Completed) {
      // Completed jobs live in a table of their own, so the job is moved there before its state is
      // changed.
      ASSERT_EQ(SUCCESS, KJobTableRemove("job.1"));
      ASSERT_EQ(SUCCESS, KCJobTableInsert("job.1", J));
      J->State = kjsCompleted;
    }
    EXPECT_EQ(SUCCESS, KUIPeerJobQuery(P, "peer:east", DE, R.GridOnly ? TRUE : FALSE, ""));
    kxml_t *E = Reported("job.1");
    EXPECT_EQ(R.Reported, E != nullptr);
    if (E != nullptr) {
      EXPECT_EQ(R.Lock, Locked(E));
    }
    // The flag is set only while the element is built.
    EXPECT_FALSE(bmisset(&J->Flags, kjfClusterLock));
    if (R.Completed)
      KCJobTableRemove("job.1");
    else
      KJobTableRemove("job.1");
    // The job is freed here and not by the fixture, so it is first taken off the fixture's list,
    // which would otherwise keep a dangling pointer. The loop stops after the erase because the
    // iterator is then no longer valid.
    for (auto It = Jobs.begin(); It != Jobs.end(); ++It)
      if (*It == J) {
        Jobs.erase(It);
        break;
      }
    KJobRemove(&J);
  }
  // A missing peer record or requestor is a failure, not an empty answer.
  EXPECT_EQ(FAILURE, KUIPeerJobQuery(nullptr, "peer:east", DE, FALSE, ""));
  EXPECT_EQ(FAILURE, KUIPeerJobQuery(P, nullptr, DE, FALSE, ""));
}

TEST_F(KUIPeerTest, SchedulerQueryTakesFlagsAndDescribesThisScheduler)
{
  krm_t *P = Put(3, "east.INBOUND");
  P->Type = krmtKuvo;
  kxml_t *RE = nullptr;
  // The flag is written from the peer's side: what it wants to import, this scheduler has to
  // export, so rsvImport sets krmfRsvExport on the record.
  ASSERT_EQ(SUCCESS, KXMLFromString(&RE, "<Request rmflags=\"rsvImport\"/>"));
  ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
  kbitmap_t Modes;
  bmset(&Modes, kcmXML);
  EXPECT_EQ(SUCCESS, KUIPeerSchedQuery(P, RE, DE, &Modes));
  EXPECT_TRUE(bmisset(&P->Flags, krmfRsvExport));
  EXPECT_TRUE(P->IsInitialized);
  kxml_t *SE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(DE, "sched", nullptr, &SE));
  char V[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KXMLGetAttr(SE, "time", nullptr, V, sizeof(V)));
  EXPECT_EQ(std::to_string(KSched.Time), V);
  ASSERT_EQ(SUCCESS, KXMLGetAttr(SE, "flags", nullptr, V, sizeof(V)));
  // The whole text is compared, so the flag taken from the request must not show up in the
  // description.
  EXPECT_STREQ(KRMFlags[krmfAutoStart], V);
  KXMLDestroyE(&RE);
  EXPECT_EQ(FAILURE, KUIPeerSchedQuery(P, nullptr, DE, &Modes));
}

TEST(KUIPeerLists, EveryAttributeNameIsKnown)
{
  EXPECT_EQ(0, KUIPeerListMisses());
  int N = 0;
  // Each list ends in its own mark: kjaLAST here, 0 for the other job list and knaNONE for the
  // nodes. A list without its mark would be read past its end. The counts leave the mark out and
  // change whenever an attribute is added or removed.
  for (const int *L = KUIPeerJobAttrs(false); *L != kjaLAST; L++)
    N++;
  EXPECT_EQ(71, N);
  N = 0;
  for (const int *L = KUIPeerJobAttrs(true); *L != 0; L++)
    N++;
  EXPECT_EQ(54, N);
  N = 0;
  for (const KNodeAttrEnum *L = KUIPeerNodeAttrs(); *L != knaNONE; L++)
    N++;
  EXPECT_EQ(60, N);
}

} // namespace
