// Submission limits: total jobs and nodes per job of a job's credentials and of its
// fairshare-tree nodes.
#include "KCredTotals.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCredTestFixture.h"
#include "KJobDir.h"
#include "KMB.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace cred_totals_test {

int NodeCount = 1;      // what the job library estimates for every job; -1 = no estimate
// Gives NodeCount as both the largest and the smallest estimate, and either output may be null. A
// negative NodeCount writes 0 to both and returns FAILURE, which is how a test gets a job without
// an estimate.
int EstNC(const kjob_t *, int *MaxNC, int *MinNC)
{
  if (MaxNC != nullptr)
    *MaxNC = (NodeCount >= 0) ? NodeCount : 0;
  if (MinNC != nullptr)
    *MinNC = (NodeCount >= 0) ? NodeCount : 0;
  return (NodeCount >= 0) ? SUCCESS : FAILURE;
}

// Gives a test user bob and account physics without limits, and a job J that uses both. A test
// then sets the limits and counts it is about and runs the check on J.
class KCredTotalsTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    // The base set-up resets the tables and KSched, so it has to come before the user, the account
    // and the scheduler values set below.
    KCredFixture::SetUp();
    // NodeCount is shared by the whole namespace and keeps its value after a test, so it is put
    // back here.
    NodeCount = 1;
    KSched.SharedPtIndex = -1;
    kjobdir_t D{};
    D.GetEstNC = EstNC;
    KJobDirSet(&D);
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &U));
    ASSERT_EQ(SUCCESS, KAcctAdd("physics", &A));
    // The default user is cleared too, because a limit that bob leaves unset is taken from it.
    for (kcredl_t *L : {&U->L, &A->L, &KSched.DefaultU->L})
      NoLimits(L);
    // The expected messages contain the partition names set below, so the names found in slots 0
    // and 1 are kept for TearDown to put back.
    SavedPar = KPar[0].Name;
    SavedPar1 = KPar[1].Name;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
    KUStrCpy(KPar[2].Name, "p2", sizeof(KPar[2].Name));
    J = new kjob_t{};
    KUStrCpy(J->Name, "job.7", sizeof(J->Name));
    J->Credential.U = U;
    J->Credential.A = A;
    // J starts with partition 0 alone in PAL; tests that work with other partitions add their bits
    // themselves.
    bmset(&J->PAL, 0);
  }
  void TearDown() override
  {
    // The message buffer hangs on J, so it is released while J still exists.
    KMBFree(&J->MessageBuffer, TRUE);
    delete[] J->FairShareTree;
    delete J;
    // TreeNode records a parent in kfst_t::Parent and not as an XML child, so each element has to
    // be destroyed by itself.
    for (kxml_t *E : Nodes)
      KXMLDestroyE(&E);
    Nodes.clear();
    KUStrCpy(KPar[0].Name, SavedPar.c_str(), sizeof(KPar[0].Name));
    KUStrCpy(KPar[1].Name, SavedPar1.c_str(), sizeof(KPar[1].Name));
    KPar[2].Name[0] = '\0';
    KJobDirSet(nullptr);
    KCredFixture::TearDown();
  }
  // "No limit" is written differently for the two limits: ~0U for nodes per job, where 0 is a real
  // limit that fails every job, and 0 for submitted jobs.
  static void NoLimits(kcredl_t *L)
  {
    // The loop includes index KMAX_PAR, so these arrays need KMAX_PAR + 1 slots.
    for (int P = 0; P <= KMAX_PAR; P++) {
      L->MaxNodesPerJob[P] = ~0U;
      L->MaxSubmitJobs[P] = 0;
      L->TotalJobs[P] = 0;
    }
  }
  // A fairshare-tree node for credential O of type OType under Parent (may be null).
  kxml_t *TreeNode(void *O, KXMLOTypeEnum OType, kxml_t *Parent)
  {
    kxml_t *E = nullptr;
    KXMLCreateE(&E, "tnode");
    Nodes.push_back(E);
    // TData and D.L keep pointers into Data and Limits. A deque leaves its elements in place when
    // it grows at the end; a vector could move them and leave those pointers dangling.
    Data.emplace_back();
    kfst_t &D = Data.back();
    D.O = O;
    D.OType = OType;
    D.L = &Limits.emplace_back();
    NoLimits(D.L);
    D.Parent = Parent;
    E->TData = &D;
    return E;
  }

  kgcred_t *U = nullptr, *A = nullptr;
  kjob_t *J = nullptr;
  std::string SavedPar, SavedPar1;
  std::vector<kxml_t *> Nodes;
  std::deque<kfst_t> Data;
  std::deque<kcredl_t> Limits;
};

// The check fails as soon as the total reaches the limit: with a limit of 3, a total of 2 passes
// and 3 fails.
TEST_F(KCredTotalsTest, TotalJobsAgainstSubmitLimits)
{
  struct Row {
    const char *Name;
    int UserMax, DefaultMax;
    unsigned Total;
    int Want;
    const char *Msg;
  };
  const Row Rows[] = {
      {"no limit", 0, 0, 50, SUCCESS, ""},
      {"below the limit", 3, 0, 2, SUCCESS, ""},
      {"reaching the limit fails", 3, 0, 3,
       FAILURE, "total jobs 3 max allowed 3 for USERCFG bob in partition ALL"},
      {"unset limit takes the default's and names it", 0, 2, 2,
       FAILURE, "total jobs 2 max allowed 2 for USERCFG DEFAULT in partition ALL"},
      {"own limit beats the default's", 5, 1, 2, SUCCESS, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row writes all three values, so nothing is left over from the row before.
    U->L.MaxSubmitJobs[0] = R.UserMax;
    KSched.DefaultU->L.MaxSubmitJobs[0] = R.DefaultMax;
    U->L.TotalJobs[0] = R.Total;
    // The buffer starts with text in it, so the rows that pass also show that the check empties
    // it.
    char EMsg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KCredCheckTotals(J, EMsg));
    EXPECT_STREQ(R.Msg, EMsg);
  }
  EXPECT_EQ(FAILURE, KCredCheckTotals(nullptr, nullptr));
}

TEST_F(KCredTotalsTest, OnlyTheGlobalSlotCountsWithoutPerPartitionScheduling)
{
  // Slot 1 is over its limit, 4 jobs against 1, but is not looked at while PerPartitionScheduling
  // is off.
  U->L.MaxSubmitJobs[1] = 1;
  U->L.TotalJobs[1] = 4;
  EXPECT_EQ(SUCCESS, KCredCheckTotals(J, nullptr));

  KSched.PerPartitionScheduling = TRUE;
  bmset(&J->SpecPAL, 1);
  bmset(&J->PAL, 1);
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KCredCheckTotals(J, EMsg));
  EXPECT_STREQ("total jobs 4 max allowed 1 for USERCFG bob in partition p1", EMsg);

  // PAL still holds partition 1 and slot 1 is still over its limit. Moving the SpecPAL bit from 1
  // to 2 is enough to make the check pass.
  bmunset(&J->SpecPAL, 1);
  bmset(&J->SpecPAL, 2);
  EXPECT_EQ(SUCCESS, KCredCheckTotals(J, EMsg)) << "a partition the job did not ask for";
}

TEST_F(KCredTotalsTest, NodesPerJobLimit)
{
  struct Row {
    const char *Name;
    unsigned Limit;
    int Nodes;
    kbool_t Exceeded;
  };
  const Row Rows[] = {
      {"no limit never fails", ~0U, 500, FALSE},
      {"a limit of 0 fails every job", 0, 1, TRUE},
      {"at the limit", 4, 4, FALSE},
      {"above the limit", 4, 5, TRUE},
      {"no estimate counts as above", 100, -1, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    NodeCount = R.Nodes;
    // A check that finds the limit exceeded takes the partition out of PAL, so the bit and the
    // messages are set afresh for each row.
    bmset(&J->PAL, 0);
    KMBFree(&J->MessageBuffer, TRUE);
    // The direct call takes a signed limit with -1 for none, while the stored field uses ~0U. A
    // limit of 0 goes through unchanged.
    const long Limit = (R.Limit == ~0U) ? -1L : static_cast<long>(R.Limit);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.Exceeded, __KCredCheckLimitMaxNodesPerJob(J, U, kxoUser, Limit, 0, EMsg));
    EXPECT_EQ(R.Exceeded == TRUE ? FALSE : TRUE, bmisset(&J->PAL, 0));
    EXPECT_EQ(R.Exceeded == TRUE, J->MessageBuffer != nullptr);

    // The same row again through KCredCheckTotals, which finds the limit in the user's record. The
    // direct call may have cleared the bit, so it is set once more.
    U->L.MaxNodesPerJob[0] = R.Limit;
    bmset(&J->PAL, 0);
    EXPECT_EQ(R.Exceeded == TRUE ? FAILURE : SUCCESS, KCredCheckTotals(J, nullptr));
  }
  NodeCount = 5;
  U->L.MaxNodesPerJob[0] = 4;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KCredCheckTotals(J, EMsg));
  EXPECT_STREQ("Partition limit exceeded: Total node count 5. Max allowed 4 for USER:bob in "
               "partition ALL",
               EMsg);
  // With 5 nodes against a limit of 1 a complete call would report the limit as exceeded; a null
  // job or credential gives FALSE instead.
  EXPECT_EQ(FALSE, __KCredCheckLimitMaxNodesPerJob(nullptr, U, kxoUser, 1, 0, nullptr));
  EXPECT_EQ(FALSE, __KCredCheckLimitMaxNodesPerJob(J, nullptr, kxoUser, 1, 0, nullptr));
}

TEST_F(KCredTotalsTest, FairshareTreeNodesLimitTheirPartitions)
{
  KSched.PerPartitionScheduling = TRUE;
  KSched.SharedPtIndex = -1;
  // The trailing parentheses make all KMAX_PAR entries null, so partitions other than 1 and 2 have
  // no tree node.
  J->FairShareTree = new kxml_t *[KMAX_PAR]();
  kxml_t *A1 = TreeNode(A, kxoAcct, nullptr);
  kxml_t *U1 = TreeNode(U, kxoUser, A1);
  kxml_t *U2 = TreeNode(U, kxoUser, nullptr);
  J->FairShareTree[1] = U1;
  J->FairShareTree[2] = U2;
  bmclear(&J->PAL);
  bmset(&J->PAL, 1);
  bmset(&J->PAL, 2);

  // The account above the user in p1 allows 2 nodes; the job needs 3: only p1 goes.
  NodeCount = 3;
  // The limit sits in slot 0 of the node's own limits, although the node belongs to the tree of
  // partition 1. It is reached from U1 through Parent.
  A1->TData->L->MaxNodesPerJob[0] = 2;
  EXPECT_EQ(SUCCESS, KCredCheckFSTotals(J, nullptr));
  EXPECT_EQ(FALSE, bmisset(&J->PAL, 1));
  EXPECT_EQ(TRUE, bmisset(&J->PAL, 2));

  // Once no partition is left the check fails.
  U2->TData->L->MaxNodesPerJob[0] = 1;
  // Partition 1 is still missing from PAL after the check above, so losing partition 2, with 3
  // nodes against 1, leaves none.
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KCredCheckFSTotals(J, EMsg));
  EXPECT_STREQ("Partition limit exceeded: Total node count 3. Max allowed 1 for USER:bob in "
               "partition p2",
               EMsg);

  // A node's total-job limit fails at once.
  bmset(&J->PAL, 1);
  // The node limit is lifted so that the job total, 3 of 3, is the one thing left to fail in
  // partition 1.
  A1->TData->L->MaxNodesPerJob[0] = ~0U;
  A1->TData->L->MaxSubmitJobs[0] = 3;
  A1->TData->L->TotalJobs[0] = 3;
  EXPECT_EQ(FAILURE, KCredCheckFSTotals(J, EMsg));
  EXPECT_STREQ("total jobs 3 max allowed 3 for ACCOUNTCFG physics in partition p1", EMsg);

  // The account node is still at its job limit, yet the check passes once PerPartitionScheduling
  // is off.
  KSched.PerPartitionScheduling = FALSE;
  EXPECT_EQ(SUCCESS, KCredCheckFSTotals(J, nullptr));
}

} // namespace cred_totals_test
