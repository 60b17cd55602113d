// Job transition records as queries read them: constraint tests, the blocked decision, the
// display state and the text of single attributes.
#include "KJobTransQuery.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KJobTransQueryTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KParReset();
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
    KUStrCpy(KPar[2].Name, "p2", sizeof(KPar[2].Name));
    for (int I = 0; I < 3; I++)
      KPar[I].Index = I;
    KUArrayListCreate(&List, sizeof(kjobconstraint_t), 4);
  }
  void TearDown() override
  {
    KUArrayListFree(&List);
    KParReset();
    KSchedReset();
  }

  // Replaces the list by one constraint.
  void Only(KJobAttrEnum A, const char *V, KCompEnum Cmp = kcmpEQ2, std::vector<long> L = {})
  {
    KUArrayListClear(&List);
    kjobconstraint_t C;
    C.AType = A;
    KUStrCpy(C.AVal[0], V, sizeof(C.AVal[0]));
    for (size_t I = 0; I < L.size(); I++)
      C.ALong[I] = L[I];
    C.ACmp = Cmp;
    KUArrayListAppend(&List, &C);
  }

  static ktransjob_t Rec(const char *Name, KJobStateEnum S, const char *User = "ann")
  {
    ktransjob_t J;
    J.Name = Name;
    J.State = S;
    J.User = User;
    return J;
  }

  karray_t List;
};

TEST_F(KJobTransQueryTest, StateConstraintsOfJobQueries)
{
  ktransjob_t Idle = Rec("1", kjsIdle), Run = Rec("2", kjsRunning), Done = Rec("3", kjsCompleted);
  ktransjob_t Sys = Rec("4", kjsIdle);
  bmset(&Sys.TFlags, ktransfSystemJob);
  struct Row {
    const char *Name, *Value;
    bool Idle, Run, Done, Sys;
  };
  const Row Rows[] = {
      {"ALL matches everything", "ALL", true, true, true, true},
      {"a list of state names", "Idle,Running", true, true, false, true},
      {"system jobs only", "system", false, false, false, true},
      {"finished jobs only", "completed", false, false, true, false},
      {"lower-case all is no state name", "all", false, false, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Only(kjaState, R.Value);
    EXPECT_EQ(R.Idle, KJobTransitionMatchesConstraints(&Idle, &List) == TRUE);
    EXPECT_EQ(R.Run, KJobTransitionMatchesConstraints(&Run, &List) == TRUE);
    EXPECT_EQ(R.Done, KJobTransitionMatchesConstraints(&Done, &List) == TRUE);
    EXPECT_EQ(R.Sys, KJobTransitionMatchesConstraints(&Sys, &List) == TRUE);
  }
  Only(kjaState, "", kcmpNE, {kjsRunning, kjsCompleted});
  EXPECT_TRUE(KJobTransitionMatchesConstraints(&Idle, &List));
  EXPECT_FALSE(KJobTransitionMatchesConstraints(&Run, &List));
  Only(kjaState, "Idle", kcmpLT);
  EXPECT_FALSE(KJobTransitionMatchesConstraints(&Idle, &List));
}

TEST_F(KJobTransQueryTest, IdsCredentialsAndUnknownAttributesOfJobQueries)
{
  ktransjob_t J = Rec("42", kjsIdle, "ann");
  J.ArrayMasterID = 7;
  Only(kjaJobID, "all");
  EXPECT_TRUE(KJobTransitionMatchesConstraints(&J, &List));
  Only(kjaJobID, "41,42");
  EXPECT_TRUE(KJobTransitionMatchesConstraints(&J, &List));
  Only(kjaJobID, "4");
  EXPECT_FALSE(KJobTransitionMatchesConstraints(&J, &List));
  Only(kjaUser, "bob,ann");
  EXPECT_TRUE(KJobTransitionMatchesConstraints(&J, &List));
  Only(kjaUser, "Ann");
  EXPECT_FALSE(KJobTransitionMatchesConstraints(&J, &List));
  Only(kjaGroup, "ann");
  EXPECT_FALSE(KJobTransitionMatchesConstraints(&J, &List)) << "an empty field never matches";
  Only(kjaArrayMasterID, "", kcmpEQ, {7});
  EXPECT_TRUE(KJobTransitionMatchesConstraints(&J, &List));
  // A constraint this test does not know fails every record, while the display ignores it.
  Only(kjaIWD, "/tmp");
  EXPECT_FALSE(KJobTransitionMatchesConstraints(&J, &List));
  EXPECT_TRUE(KJobTransitionFitsConstraintList(&J, &List));
  EXPECT_FALSE(KJobTransitionMatchesConstraints(nullptr, &List));
  EXPECT_TRUE(KJobTransitionMatchesConstraints(&J, nullptr));
}

TEST_F(KJobTransQueryTest, DisplayFitsByPartitionAndFeature)
{
  ktransjob_t Run = Rec("r", kjsRunning);
  Run.ActivePartition = 3;
  ktransjob_t Idle = Rec("i", kjsIdle);
  bmset(&Idle.PAL, 2);
  kjobconstraint_t C;
  C.AType = kjaPAL;
  C.ALong[0] = 2;
  KUArrayListAppend(&List, &C);
  EXPECT_FALSE(KJobTransitionFitsConstraintList(&Run, &List));
  EXPECT_TRUE(KJobTransitionFitsConstraintList(&Idle, &List));
  bmunset(&Idle.PAL, 2);
  EXPECT_FALSE(KJobTransitionFitsConstraintList(&Idle, &List));

  ktransjob_t F = Rec("f", kjsIdle);
  F.Requirements[0] = new ktransreq_t;
  F.Requirements[0]->NodeFeatures = "[fast][gpu]";
  Only(kjaUMask, "gpu");
  EXPECT_TRUE(KJobTransitionFitsConstraintList(&F, &List));
  Only(kjaUMask, "bigmem");
  EXPECT_FALSE(KJobTransitionFitsConstraintList(&F, &List));
}

TEST_F(KJobTransQueryTest, BlockedWithAndWithoutPerPartitionScheduling)
{
  ktransjob_t J = Rec("b", kjsIdle);
  J.BlockReason = "State:job is not ready";
  EXPECT_FALSE(KJobTransitionJobIsBlocked(&J, nullptr)) << "kept back only by its state";
  J.BlockReason = "NoResource:no nodes";
  EXPECT_TRUE(KJobTransitionJobIsBlocked(&J, nullptr));
  ktransjob_t H = Rec("h", kjsHold);
  EXPECT_TRUE(KJobTransitionJobIsBlocked(&H, nullptr));
  ktransjob_t D = Rec("d", kjsCompleted);
  D.BlockReason = "NoResource:x";
  EXPECT_FALSE(KJobTransitionJobIsBlocked(&D, nullptr));

  KSched.PerPartitionScheduling = TRUE;
  J.BlockReason = "p1:NoResource:no nodes";
  bmset(&J.PAL, 1);
  bmset(&J.PAL, 2);
  EXPECT_FALSE(KJobTransitionJobIsBlocked(&J, nullptr)) << "p2 still eligible";
  EXPECT_TRUE(KJobTransitionJobIsBlocked(&J, &KPar[1]));
  bmunset(&J.PAL, 2);
  EXPECT_TRUE(KJobTransitionJobIsBlocked(&J, nullptr));
}

TEST_F(KJobTransQueryTest, AttributeTexts)
{
  ktransjob_t J = Rec("t", kjsRunning);
  J.SystemPriority = 2000000100L;
  J.MSUtilized = 3600;
  J.UsedWalltime = 60;
  J.RequestedMaxWalltime = 8639999;
  J.Cost = 1.5;
  struct Row {
    const char *Name;
    KJobAttrEnum A;
    const char *Want;
  };
  const Row Rows[] = {
      {"relative system priority", kjaSysPrio, "+100"},
      {"memory per second", kjaUtlMem, "60.00"},
      {"limit as plain seconds", kjaReqAWDuration, "8639999"},
      {"no exit code while running", kjaCompletionCode, ""},
      {"cost with three places", kjaCost, "1.500"},
      {"running is active", kjaQueueStatus, "active"},
      {"state name", kjaState, "Running"},
  };
  std::string Out;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, KJobTransitionAToString(&J, R.A, Out));
    EXPECT_EQ(R.Want, Out);
  }
  J.SystemPriority = 500;
  KJobTransitionAToString(&J, kjaSysPrio, Out);
  EXPECT_EQ("500", Out);
  J.State = kjsCompleted;
  KJobTransitionAToString(&J, kjaCompletionCode, Out);
  EXPECT_EQ("0", Out);
  EXPECT_EQ(FAILURE, KJobTransitionAToString(&J, kjaAllocNodeList, Out)) << "no snapshot";
  EXPECT_EQ(FAILURE, KJobTransitionAToString(nullptr, kjaState, Out));
}

TEST_F(KJobTransQueryTest, DisplayStateNamesHoldsAndCancellation)
{
  ktransjob_t J = Rec("s", kjsRunning);
  EXPECT_EQ("Running", KJobTransitionUIState(&J));
  bmset(&J.TFlags, ktransfWasCanceled);
  J.DestinationRM = "pbs";
  EXPECT_EQ("Canceling", KJobTransitionUIState(&J));
  J.State = kjsCompleted;
  EXPECT_EQ("Completed", KJobTransitionUIState(&J));
  ktransjob_t H = Rec("h", kjsIdle);
  bmset(&H.Hold, khUser);
  bmset(&H.Hold, khBatch);
  EXPECT_EQ("BatchHold", KJobTransitionUIState(&H));
}

TEST_F(KJobTransQueryTest, FreeReleasesTheRecordAndNullsThePointer)
{
  ktransjob_t *J = new ktransjob_t;
  J->Requirements[0] = new ktransreq_t;
  J->Requirements[1] = new ktransreq_t;
  ASSERT_EQ(SUCCESS, KJobTransitionFree(&J));
  EXPECT_EQ(nullptr, J);
  EXPECT_EQ(FAILURE, KJobTransitionFree(&J));
  EXPECT_EQ(FAILURE, KJobTransitionFree(nullptr));
}

} // namespace
