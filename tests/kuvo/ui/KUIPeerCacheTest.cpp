// The queries served from the object cache on pool threads: the peer resource query (node
// hop limit, job reporting rules, flags the peer sees), the trigger diagnosis by id, and the
// event query's authorisation.
#include "KUIPeer.h"
#include "KUIStatEvents.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCache.h"
#include "KCred.h"
#include "KRM.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Fills the object cache with node, job and trigger records and calls the thread-safe query
// handlers directly, without the request intake. Node() writes its record at once, while Job()
// returns one for the test to complete and write itself. Query() then runs a peer query on the
// shared socket S, and Names() and FlagsOf() read the reply it left there. What a peer may see
// depends on the record P, so tests change its flags and hop limit between queries.
class KUIPeerCacheTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    kuitest::AddAdmin(1, "root");
    KSched.Time = 1700000000;
    KSched.M[kxoRM] = KMAX_RM;
    // The cache has to be running before a test writes to it, and a failure here stops the test at
    // once.
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
    P = &KRM[0];
    KUStrCpy(P->Name, "east.INBOUND", sizeof(P->Name));
    // Queries come in as peer:east by default, and it is this client name that ties them to the
    // record.
    KUStrCpy(P->ClientName, "east", sizeof(P->ClientName));
    P->Type = krmtKuvo;
    P->State = krmsActive;
    P->Index = 0;
    P->MaxNodeHop = 1;
    bmset(&P->Flags, krmfClient);
  }
  void TearDown() override
  {
    // The tests leave their last request and reply on the socket, so these are released here.
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KCacheSysShutdown();
    KRMTableReset();
    KCredTableReset();
    KSchedReset();
  }
  static void Node(const char *Name, int Index, int Hop)
  {
    auto *N = new ktransnode_t;
    KUStrCpy(N->Name, Name, sizeof(N->Name));
    N->Index = Index;
    N->HopCount = Hop;
    ASSERT_EQ(SUCCESS, KCacheWriteNode(N));
  }
  // The record is not yet in the cache when it is returned, so a test can still set the source and
  // destination fields before writing it.
  static ktransjob_t *Job(const char *Name, const char *SystemID, KJobStateEnum State,
                          const char *Flags)
  {
    auto *J = new ktransjob_t;
    J->Name = Name;
    J->SystemID = SystemID;
    J->State = State;
    J->Flags = Flags;
    return J;
  }
  // Drops the previous request and reply first, so a test can query repeatedly and Names() sees
  // only the latest answer. The handler's result is returned unchecked because some tests expect a
  // failure.
  int Query(const char *Args, const char *Auth = "peer:east")
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    const std::string Body = std::string("<Request action=\"squery\" args=\"") + Args +
                             "\"><Object>sched</Object></Request>";
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Body.c_str()));
    return KUIPeerResourcesQueryThreadSafe(&S, nullptr, Auth);
  }
  // The names (node "NODEID", job "JobID") of the reply's elements, joined by ",".
  std::string Names() const
  {
    std::string Out;
    // A missing data element and one without children both give an empty string.
    for (int I = 0; S.SDE != nullptr && I < S.SDE->CCount; I++) {
      const kxml_t *C = S.SDE->C[I];
      if (C == nullptr)
        continue;
      char V[KMAX_NAME] = "";
      // Nodes and jobs can be mixed in one reply, so the job attribute is tried when the node
      // attribute is absent. A reply with node n1 and job j.1 gives n1,j.1.
      if (KXMLGetAttr(C, "NODEID", nullptr, V, sizeof(V)) == FAILURE)
        KXMLGetAttr(C, "JobID", nullptr, V, sizeof(V));
      Out += (Out.empty() ? "" : ",") + std::string(V);
    }
    return Out;
  }
  std::string FlagsOf(const char *Job) const
  {
    for (int I = 0; S.SDE != nullptr && I < S.SDE->CCount; I++) {
      char V[KMAX_NAME] = "";
      if (KXMLGetAttr(S.SDE->C[I], "JobID", nullptr, V, sizeof(V)) == SUCCESS &&
          strcmp(V, Job) == 0) {
        std::string F;
        KXMLGetAttrKString(S.SDE->C[I], "Flags", nullptr, F);
        return F;
      }
    }
    // Tells a job that is not in the reply from one that is there with empty flags.
    return "<none>";
  }
  ksocket_t S;
  krm_t *P = nullptr;
};

TEST_F(KUIPeerCacheTest, NodesWithinTheHopLimitInIndexOrder)
{
  // Written in the order 2, 1, 3, so the expected n1,n2 shows that the reply follows the index and
  // not the order of writing.
  Node("n2", 2, 0);
  Node("n1", 1, 0);
  // With a limit of 1 the nodes at hop 0 are sent and this one at hop 1 is not: the hop count must
  // be below the limit.
  Node("far", 3, 1);
  for (const char *Args : {"node", "cluster"}) {
    SCOPED_TRACE(Args);
    ASSERT_EQ(SUCCESS, Query(Args));
    EXPECT_EQ("n1,n2", Names());
  }
  // With a limit of 0 not even the nodes at hop 0 qualify. The query still succeeds, with nothing
  // in it.
  P->MaxNodeHop = 0;
  ASSERT_EQ(SUCCESS, Query("node"));
  EXPECT_EQ("", Names());
  // A requestor without a peer record fails without a text.
  EXPECT_EQ(FAILURE, Query("node", "peer:west"));
}

TEST_F(KUIPeerCacheTest, JobsUnderThePeerReportingRules)
{
  bmset(&P->Flags, krmfLocalWorkloadExport); // the peer sees the whole workload
  ktransjob_t *Own = Job("j.own", "east", kjsIdle, "ADVRES");
  ktransjob_t *Local = Job("j.local", "", kjsIdle, "");
  Local->SourceRM = "internal";
  Local->SourceRMType = krmtS3;
  // Work from this side's own queue is shown to the peer, but with the cluster lock flag.
  Local->SourceRMIsLocalQueue = 1;
  ktransjob_t *Back = Job("j.back", "", kjsRunning, "");
  // A job that was sent to the peer is not reported back to it.
  Back->DestinationRM = "east.INBOUND";
  ktransjob_t *DoneFromPeer = Job("j.done", "", kjsCompleted, "");
  // A completed job that came from the peer is left out, while the completed local job below is
  // reported and locked.
  DoneFromPeer->SourceRM = "east.INBOUND";
  ktransjob_t *DoneLocal = Job("j.cdone", "", kjsCompleted, "");
  for (ktransjob_t *J : {Own, Local, Back, DoneFromPeer, DoneLocal})
    ASSERT_EQ(SUCCESS, KCacheWriteJob(J));

  ASSERT_EQ(SUCCESS, Query("job"));
  // Commas at both ends let each search match a whole name, including the first and last in the
  // list.
  const std::string N = "," + Names() + ",";
  EXPECT_NE(std::string::npos, N.find(",j.own,")) << N;
  EXPECT_NE(std::string::npos, N.find(",j.local,")) << N;
  EXPECT_NE(std::string::npos, N.find(",j.cdone,")) << N;
  EXPECT_EQ(std::string::npos, N.find(",j.back,")) << N;
  EXPECT_EQ(std::string::npos, N.find(",j.done,")) << N;
  // The peer sees its own job without the reservation flag; the cache keeps it.
  EXPECT_EQ(std::string::npos, FlagsOf("j.own").find(KJobFlags[kjfAdvRsv]));
  EXPECT_NE(std::string::npos, FlagsOf("j.local").find(KJobFlags[kjfClusterLock]));
  EXPECT_NE(std::string::npos, FlagsOf("j.cdone").find(KJobFlags[kjfClusterLock]));

  // Grid-only: only jobs the peer sent.
  bmunset(&P->Flags, krmfLocalWorkloadExport);
  ASSERT_EQ(SUCCESS, Query("job"));
  // The local and completed jobs drop out because they carry no system id; only j.own names the
  // peer's system.
  EXPECT_EQ("j.own", Names());

  // The cached record kept its own flag text.
  ASSERT_EQ(SUCCESS, KCacheJobLock(TRUE, TRUE));
  karray_t L;
  KUArrayListCreate(&L, sizeof(void *), 8);
  KCacheReadJobs(&L, nullptr);
  bool Seen = false;
  for (int I = 0; I < L.NumItems; I++) {
    const auto *J = static_cast<const ktransjob_t *>(KUArrayListGetPtr(&L, I));
    if (J != nullptr && J->Name == "j.own") {
      EXPECT_EQ("ADVRES", J->Flags);
      Seen = true;
    }
  }
  KUArrayListFree(&L);
  KCacheJobLock(FALSE, TRUE);
  // Without this the flag check would pass unnoticed if the job were not in the list at all.
  EXPECT_TRUE(Seen);
}

TEST_F(KUIPeerCacheTest, AllGivesNodesThenJobs)
{
  bmset(&P->Flags, krmfLocalWorkloadExport);
  Node("n1", 1, 0);
  ASSERT_EQ(SUCCESS, KCacheWriteJob(Job("j.1", "east", kjsIdle, "")));
  ASSERT_EQ(SUCCESS, Query("ALL"));
  // The node stands before the job although both come from one query.
  EXPECT_EQ("n1,j.1", Names());
}

TEST_F(KUIPeerCacheTest, TriggerDiagnosisByWholeId)
{
  for (const char *ID : {"1", "2"}) {
    auto *T = new ktranstrig_t;
    T->TrigID = ID;
    T->Name = std::string("t") + ID;
    ASSERT_EQ(SUCCESS, KCacheWriteTrigger(T));
  }
  kgcred_t *U = nullptr;
  KUserAdd("root", &U);
  struct Row {
    const char *Name, *Op;
    int Count;
  };
  // The op value is compared as a whole and not split at commas, so 1,2 matches neither trigger.
  // That is still a success with an empty data element.
  const Row Rows[] = {{"all", nullptr, 2}, {"one id", "2", 1}, {"two ids", "1,2", 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    std::string Body = "<Request action=\"diagnose\"";
    if (R.Op != nullptr)
      Body += std::string(" op=\"") + R.Op + "\"";
    Body += "><Object>trig</Object></Request>";
    ASSERT_EQ(SUCCESS, KXMLFromString(&S.RDE, Body.c_str()));
    ASSERT_EQ(SUCCESS, KUITrigDiagnoseThreadSafe(&S, nullptr, "root"));
    ASSERT_NE(nullptr, S.SDE);
    EXPECT_EQ(R.Count, S.SDE->CCount);
  }
}

TEST_F(KUIPeerCacheTest, EventQueryNeedsTheDiagnoseRight)
{
  ASSERT_EQ(SUCCESS, KXMLFromString(&S.RDE, "<Request action=\"diagnose\"><Object>event</Object>"
                                            "<Where name=\"eidlist\">1,x,2</Where></Request>"));
  // The refusal is both a failure result and a text in the data element, so the user is told why.
  EXPECT_EQ(FAILURE, KUIEventQueryThreadSafe(&S, nullptr, "alice"));
  ASSERT_NE(nullptr, S.SDE);
  ASSERT_NE(nullptr, S.SDE->Val);
  EXPECT_NE(std::string::npos,
            std::string(S.SDE->Val).find("ERROR:    user 'alice' is not authorized to run command"));
  // Only the reply is dropped; the same request is then used for root, who was made an
  // administrator in SetUp. The entry x in its id list does not make the query fail.
  KXMLDestroyE(&S.SDE);
  EXPECT_EQ(SUCCESS, KUIEventQueryThreadSafe(&S, nullptr, "root"));
}

} // namespace
