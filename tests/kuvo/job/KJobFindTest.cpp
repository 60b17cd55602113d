// Job lookup.
#include "KJobFind.h"

#include <string>

#include <gtest/gtest.h>

#include "KJobTestUtil.h"
#include "KNL.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-const.h"

class KJobFindTest : public KJobTestBase {
 protected:
  // Moves J from the live to the completed table, as completion does.
  static void Complete(kjob_t *J)
  {
    ASSERT_EQ(SUCCESS, KJobTableRemove(J->Name));
    if (J->DRMJID != nullptr)
      KJobDRMJIDTableRemove(J->DRMJID);
    ASSERT_EQ(SUCCESS, KCJobTableInsert(J->Name, J));
  }
  static kdepend_t *Dep(KDependEnum Type, const char *Value)
  {
    kdepend_t *D = new kdepend_t{};
    D->Type = Type;
    KUStrDup(&D->Value, Value);
    return D;
  }
};

TEST_F(KJobFindTest, LiveJobIsFoundByIdAndDestinationIdInEveryMode)
{
  kjob_t *J = Live("4711");
  KUStrDup(&J->DRMJID, "4711.rmhost");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("4711.rmhost", J));
  for (KJobSearchEnum Mode : {kjsmNONE, kjsmBasic, kjsmExtended, kjsmJobName}) {
    SCOPED_TRACE(KJobSearchMode[Mode]);
    kjob_t *Found = nullptr;
    EXPECT_EQ(SUCCESS, KJobFind("4711", &Found, Mode));
    EXPECT_EQ(J, Found);
    Found = nullptr;
    EXPECT_EQ(SUCCESS, KJobFind("4711.rmhost", &Found, Mode));
    EXPECT_EQ(J, Found);
  }
  kjob_t *Found = reinterpret_cast<kjob_t *>(1);
  EXPECT_EQ(FAILURE, KJobFind("", &Found, kjsmBasic));
  EXPECT_EQ(nullptr, Found);
  EXPECT_EQ(FAILURE, KJobFind("4712", &Found, kjsmBasic));
}

TEST_F(KJobFindTest, AlternateNamesOnlyInJobNameMode)
{
  kjob_t *J = Live("55");
  KUStrDup(&J->AName, "MyRun");
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("myrun", &Found, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobFind("myrun", &Found, kjsmExtended));
  EXPECT_EQ(SUCCESS, KJobFind("myrun", &Found, kjsmJobName)); // case ignored for live jobs
  EXPECT_EQ(J, Found);

  Complete(J);
  EXPECT_EQ(FAILURE, KJobCFind("myrun", &Found, kjsmJobName)); // exact for completed jobs
  EXPECT_EQ(SUCCESS, KJobCFind("MyRun", &Found, kjsmJobName));
  EXPECT_EQ(J, Found);
  EXPECT_EQ(FAILURE, KJobCFind("MyRun", &Found, kjsmBasic));
}

TEST_F(KJobFindTest, CompletedJobByDestinationIdOnlyInExtendedMode)
{
  kjob_t *J = Live("88");
  KUStrDup(&J->DRMJID, "88.pbs");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("88.pbs", J));
  Complete(J);
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("88.pbs", &Found, kjsmBasic));
  EXPECT_EQ(SUCCESS, KJobCFind("88", &Found, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobCFind("88.pbs", &Found, kjsmBasic));
  EXPECT_EQ(FAILURE, KJobCFind("88.pbs", &Found, kjsmJobName));
  EXPECT_EQ(SUCCESS, KJobCFind("88.pbs", &Found, kjsmExtended));
  EXPECT_EQ(J, Found);
  EXPECT_EQ(FAILURE, KJobCFind(nullptr, &Found, kjsmExtended));
}

TEST_F(KJobFindTest, AlternateNameSearchPassesOverArrayMembers)
{
  kjob_t *Member = Live("arr[1]");
  KUStrDup(&Member->AName, "sweep");
  bmset(&Member->Flags, kjfArrayJob);
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobFindAName("sweep", &Found));
  kjob_t *Master = Live("arr");
  KUStrDup(&Master->AName, "SWEEP");
  bmset(&Master->Flags, kjfArrayJob);
  bmset(&Master->Flags, kjfArrayMaster);
  EXPECT_EQ(SUCCESS, KJobFindAName("sweep", &Found));
  EXPECT_EQ(Master, Found);
  EXPECT_EQ(FAILURE, KJobFindAName(nullptr, &Found));
  EXPECT_EQ(FAILURE, KJobFindAName("sweep", nullptr));
}

TEST_F(KJobFindTest, SourceAndSystemIdSearches)
{
  kjob_t *J = Live("7");
  KUStrDup(&J->SRMJID, "Src.7");
  KUStrDup(&J->SystemJID, "peer.7");
  kjob_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KJobFindSRMJID("src.7", &Found));
  EXPECT_EQ(J, Found);
  EXPECT_EQ(SUCCESS, KJobFindSystemJID("peer.7", &Found, FALSE));
  EXPECT_EQ(FAILURE, KJobFindSystemJID("PEER.7", &Found, FALSE));
  EXPECT_EQ(FAILURE, KJobFindSystemJID("peer.7", &Found, TRUE));
  Complete(J);
  EXPECT_EQ(SUCCESS, KJobFindSystemJID("peer.7", &Found, TRUE));
}

TEST_F(KJobFindTest, DependencyIdsNoneFoundAndMissing)
{
  kjob_t *Found = reinterpret_cast<kjob_t *>(1);
  EXPECT_EQ(SUCCESS, KJobFindDepend("NONE", &Found, nullptr));
  EXPECT_EQ(nullptr, Found);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobFindDepend("404", &Found, Msg));
  EXPECT_STREQ("ERROR:  specified job '404' does not exist/is invalid", Msg);
  kjob_t *J = Live("405");
  EXPECT_EQ(SUCCESS, KJobFindDepend("405", &Found, Msg));
  EXPECT_EQ(J, Found);
  Complete(J);
  EXPECT_EQ(SUCCESS, KJobFindDepend("405", &Found, Msg));
  EXPECT_EQ(J, Found);
  EXPECT_EQ(FAILURE, KJobFindDepend("405", nullptr, Msg));
  EXPECT_EQ(FAILURE, KJobFindDepend(nullptr, &Found, Msg));
}

TEST_F(KJobFindTest, DependentsAreFoundLiveThenCompletedOnePerCall)
{
  kjob_t *Src = Live("12");
  krm_t PBS{};
  PBS.Type = krmtPBS;
  Src->DestinationRM = &PBS;

  kjob_t *LiveDep = Live("20");
  LiveDep->Depend = Dep(kdJobCompletion, "12");
  kjob_t *DagOnly = Live("21");
  DagOnly->Depend = Dep(kdDAG, "12");
  kjob_t *DoneDep = Live("22");
  DoneDep->Depend = Dep(kdJobStart, "13"); // another job
  DoneDep->Depend->NextAnd = Dep(kdJobSuccessfulCompletion, "12.otherhost");
  Complete(DoneDep);

  job_iter LiveIt, DoneIt;
  KJobIterInit(&LiveIt);
  KCJobIterInit(&DoneIt);
  kjob_t *Found = nullptr;
  ASSERT_EQ(SUCCESS, KJobFindDependent(Src, &Found, &LiveIt, &DoneIt));
  EXPECT_EQ(LiveDep, Found);
  ASSERT_EQ(SUCCESS, KJobFindDependent(Src, &Found, &LiveIt, &DoneIt));
  EXPECT_EQ(DoneDep, Found);
  EXPECT_EQ(FAILURE, KJobFindDependent(Src, &Found, &LiveIt, &DoneIt));
  EXPECT_EQ(FAILURE, KJobFindDependent(nullptr, &Found, &LiveIt, &DoneIt));
  Src->DestinationRM = nullptr;
}

TEST_F(KJobFindTest, CompletedDependentsMatchByPrefixOrWholeName)
{
  kjob_t *Done = Live("30");
  Done->Depend = Dep(kdJobCompletion, "9.hostA");
  Complete(Done);

  krm_t PBS{}, Other{};
  PBS.Type = krmtPBS;
  Other.Type = krmtWiki;
  struct Row {
    const char *Name;
    const char *Source;
    krm_t *R;
    bool Want;
  };
  const Row Rows[] = {
    {"same number, other host, PBS", "9.hostB", &PBS, true},
    {"same number, other host, not PBS", "9.hostB", &Other, false},
    {"bare number, any manager", "9", &Other, true},
    {"name starting with a letter is whole", "x9", &PBS, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *Src = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(R.Source, FALSE, &Src, nullptr));
    Src->DestinationRM = R.R;
    job_iter LiveIt, DoneIt;
    KJobIterInit(&LiveIt);
    KCJobIterInit(&DoneIt);
    kjob_t *Found = nullptr;
    EXPECT_EQ(R.Want ? SUCCESS : FAILURE, KJobFindDependent(Src, &Found, &LiveIt, &DoneIt));
    Src->DestinationRM = nullptr;
    KJobDestroy(&Src);
  }
}

TEST_F(KJobFindTest, RequirementOnANode)
{
  kjob_t *J = Live("rq");
  knode_t N1{}, N2{};
  kreq_t *Second = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &Second));
  KNLAdd(&Second->NodeList, &N2, 1);
  EXPECT_EQ(Second, KJobFindReqOnNode(J, &N2));
  EXPECT_EQ(nullptr, KJobFindReqOnNode(J, &N1));
  EXPECT_EQ(nullptr, KJobFindReqOnNode(J, nullptr));
  EXPECT_EQ(nullptr, KJobFindReqOnNode(nullptr, &N1));
  KJobTablesReset(); // the job unlinks itself from its nodes while they still live
}
