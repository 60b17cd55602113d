/*
 * Follows containers from naming through linking and membership to removal. The tests build
 * members with the shared fixture and compare both ends of a link, the container's lists and the
 * member's ParentVCs. Job cancels are only recorded in KVCTestCancels, so a cancelled job stays in
 * memory and in its containers until something takes it out. A container that empties with
 * kvcfDestroyWhenEmpty set moves from the table to KVCToHarvest, and KVCHarvestVCs then clears
 * that list.
 */
#include "KVC.h"

#include <gtest/gtest.h>

#include <string>

#include "KACL.h"
#include "KMB.h"
#include "KUBitmap.h"
#include "KVCTestUtil.h"

namespace {

class KVCTest : public KVCFixture {};

// TRUE when J's credential list holds the container entry naming VC.
bool KVCTestHasVCEntry(const kjob_t *J, const char *VCName)
{
  // The first entry naming the container decides. If its comparison or affinity differs, the
  // answer is false and later entries are not looked at.
  for (const kacl_t *E = J->Credential.CL; E != nullptr; E = E->Next)
    if (E->Type == kaVC && E->Name != nullptr && strcmp(E->Name, VCName) == 0)
      return E->Cmp == kcmpSEQ && E->Affinity == knmPositiveAffinity;
  return false;
}

// The fixture sets the name counter to 0, so generated names start at "vc1". A null name and an
// empty one both ask for a generated name, and without a description the name is used for it.
TEST_F(KVCTest, AllocateGeneratesFreeNamesAndDescribesByName)
{
  kvc_t *Taken = VC("vc2");
  kvc_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KVCAllocate(&A, nullptr, ""));
  EXPECT_STREQ("vc1", A->Name);
  kvc_t *B = nullptr;
  ASSERT_EQ(SUCCESS, KVCAllocate(&B, "", nullptr));
  EXPECT_STREQ("vc3", B->Name) << "vc2 is taken and must be skipped";
  EXPECT_EQ("vc3", B->Description);
  EXPECT_EQ(static_cast<unsigned long>(Now), B->CreateTime);
  kvc_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KVCAllocate(&C, "my work", "named"));
  EXPECT_EQ("my work", C->Description);

  // A second container of a taken name is refused; lookups still find the first.
  kvc_t *Dup = nullptr;
  // The refusal leaves Dup null, so a caller gets no half-made container.
  EXPECT_EQ(FAILURE, KVCAllocate(&Dup, "other", "vc2"));
  EXPECT_EQ(nullptr, Dup);
  kvc_t *F = nullptr;
  ASSERT_EQ(SUCCESS, KVCFind("vc2", &F));
  EXPECT_EQ(Taken, F);

  // A forced name is cut to 63 characters.
  const std::string Long(80, 'x');
  kvc_t *L = nullptr;
  ASSERT_EQ(SUCCESS, KVCAllocate(&L, nullptr, Long.c_str()));
  EXPECT_EQ(Long.substr(0, 63), L->Name);
}

// A link is refused when the new child already holds the parent, directly or further down, or is
// the parent itself. Repeating an existing link succeeds without adding an entry, which is why top
// still lists mid once.
TEST_F(KVCTest, ContainerLinksRefuseCyclesAndStaySingle)
{
  struct Row {
    const char *Name;
    const char *Child, *Parent;
    int Want;
  };
  // Chain built below: top holds mid, mid holds low.
  const Row Rows[] = {
      {"parent into its child", "top", "mid", FAILURE},
      {"grandparent into grandchild", "top", "low", FAILURE},
      {"container into itself", "mid", "mid", FAILURE},
      {"unrelated container", "side", "low", SUCCESS},
      {"second link of the same pair", "mid", "top", SUCCESS},
  };
  kvc_t *Top = VC("top"), *Mid = VC("mid"), *Low = VC("low");
  VC("side");
  ASSERT_EQ(SUCCESS, KVCAddObject(Top, Mid, kxoxVC));
  ASSERT_EQ(SUCCESS, KVCAddObject(Mid, Low, kxoxVC));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kvc_t *C = nullptr, *P = nullptr;
    ASSERT_EQ(SUCCESS, KVCFind(R.Child, &C));
    ASSERT_EQ(SUCCESS, KVCFind(R.Parent, &P));
    EXPECT_EQ(R.Want, KVCAddObject(P, C, kxoxVC));
  }
  EXPECT_EQ("mid", Names(Top->VCs));
  EXPECT_EQ("top", Names(Mid->ParentVCs));
  EXPECT_EQ("", Names(Top->ParentVCs)) << "a refused link leaves no back-link";
  EXPECT_EQ("side", Names(Low->VCs));

  char EMsg[KMAX_LINE] = "";
  // Linking top into low would also close a cycle. With the flag set the deletion message comes
  // back, so that check is made first; once the flag is cleared the same call reports the general
  // failure.
  bmset(&Low->Flags, kvcfDeleting);
  kvc_t *Side = nullptr;
  ASSERT_EQ(SUCCESS, KVCFind("side", &Side));
  EXPECT_EQ(FAILURE, KVCAddToVC(Top, Low, EMsg));
  EXPECT_STREQ("ERROR:  cannot add objects to a VC that is being deleted\n", EMsg);
  bmunset(&Low->Flags, kvcfDeleting);
  EXPECT_EQ(FAILURE, KVCAddToVC(Top, Low, EMsg));
  EXPECT_STREQ("ERROR:  failed to add top to vc 'low'\n", EMsg);
}

TEST_F(KVCTest, MembershipIsRecordedOnBothSides)
{
  kvc_t *A = VC("a");
  kjob_t *J = Job("j1");
  knode_t *N = Node("n1");
  ASSERT_EQ(SUCCESS, KVCAddObject(A, J, kxoJob));
  ASSERT_EQ(SUCCESS, KVCAddObject(A, N, kxoNode));
  // The list still shows "n1" once afterwards, so a repeated add makes no duplicate.
  ASSERT_EQ(SUCCESS, KVCAddObject(A, N, kxoNode)) << "adding a member again succeeds";
  EXPECT_EQ("j1", Names(A->Jobs));
  EXPECT_EQ("n1", Names(A->Nodes));
  EXPECT_EQ("a", Names(J->ParentVCs));
  EXPECT_EQ("a", Names(N->ParentVCs));
  // Adding a job also puts an entry for the container into the job's credential list, and removing
  // the job has to take it out again.
  EXPECT_TRUE(KVCTestHasVCEntry(J, "a"));
  EXPECT_EQ(TRUE, KVCHasObject(A, "j1", kxoJob));
  EXPECT_EQ(FALSE, KVCHasObject(A, "J1", kxoJob)) << "member names are case-sensitive";
  EXPECT_EQ(FAILURE, KVCAddObject(A, J, kxoUser)) << "only member types are accepted";

  ASSERT_EQ(SUCCESS, KVCRemoveObject(A, J, kxoJob));
  EXPECT_EQ("", Names(A->Jobs));
  EXPECT_EQ("", Names(J->ParentVCs));
  EXPECT_FALSE(KVCTestHasVCEntry(J, "a"));

  // A node that goes away leaves every container holding it.
  kvc_t *B = VC("b");
  ASSERT_EQ(SUCCESS, KVCAddObject(B, N, kxoNode));
  // One call takes the node out of both a and b, and its list of parents ends as a null pointer.
  ASSERT_EQ(TRUE, KVCRemoveObjectParentVCs(N, kxoNode));
  EXPECT_EQ("", Names(A->Nodes));
  EXPECT_EQ("", Names(B->Nodes));
  EXPECT_EQ(nullptr, N->ParentVCs);
}

TEST_F(KVCTest, LastMemberLeavingADestroyWhenEmptyContainerQueuesItForHarvest)
{
  kvc_t *A = VC("a");
  bmset(&A->Flags, kvcfDestroyWhenEmpty);
  kjob_t *J1 = Job("j1"), *J2 = Job("j2");
  KVCAddObject(A, J1, kxoJob);
  KVCAddObject(A, J2, kxoJob);
  KVCRemoveObject(A, J1, kxoJob);
  EXPECT_TRUE(Found("a")) << "one job is still there";
  KVCRemoveObject(A, J2, kxoJob);
  // The container can no longer be found by name, but it is not freed yet, so A may still be read
  // until the harvest below.
  EXPECT_FALSE(Found("a"));
  ASSERT_NE(nullptr, KVCToHarvest);
  EXPECT_EQ("a", Names(KVCToHarvest));
  EXPECT_TRUE(bmisset(&A->IFlags, kvcifHarvest));
  std::string Shown;
  __KVCPrintOneVC(&Shown, A, kfmHuman, FALSE, 0);
  EXPECT_EQ("", Shown) << "a harvested container is not shown";

  EXPECT_EQ(SUCCESS, KVCHarvestVCs());
  EXPECT_EQ(nullptr, KVCToHarvest);
}

// Emptiness is judged through all levels: a holds b and b holds c, yet a counts as empty until a
// node enters c, two levels down. A null container counts as empty too.
TEST_F(KVCTest, ContainerHoldingOnlyEmptyContainersIsEmpty)
{
  kvc_t *A = VC("a"), *B = VC("b"), *C = VC("c");
  KVCAddObject(A, B, kxoxVC);
  KVCAddObject(B, C, kxoxVC);
  EXPECT_EQ(TRUE, KVCIsEmpty(A));
  EXPECT_EQ(TRUE, KVCIsEmpty(nullptr));
  KVCAddObject(C, Node("n1"), kxoNode);
  EXPECT_EQ(FALSE, KVCIsEmpty(A));
}

TEST_F(KVCTest, RemovalWithoutWaitingTakesSubContainersAndCancelsWithDestroyObjects)
{
  kvc_t *Top = VC("top"), *Sub = VC("sub");
  // Only top carries the flag, yet the job in sub is cancelled as well, with sub's name in its
  // message. The node is just unlinked.
  bmset(&Top->Flags, kvcfDestroyObjects);
  KVCAddObject(Top, Sub, kxoxVC);
  kjob_t *J1 = Job("j1"), *J2 = Job("j2");
  KVCAddObject(Top, J1, kxoJob);
  KVCAddObject(Sub, J2, kxoJob);
  knode_t *N = Node("n1");
  KVCAddObject(Sub, N, kxoNode);

  // The call sets the pointer it is given to null. Top itself is not cleared and must not be used
  // afterwards.
  kvc_t *P = Top;
  ASSERT_EQ(SUCCESS, KVCRemove(&P, FALSE, FALSE, "alice"));
  EXPECT_EQ(nullptr, P);
  EXPECT_FALSE(Found("top"));
  EXPECT_FALSE(Found("sub"));
  ASSERT_EQ(2u, KVCTestCancels.size());
  EXPECT_EQ("j1", KVCTestCancels[0].Job);
  EXPECT_EQ("Removed by VC 'top'", KVCTestCancels[0].Msg);
  EXPECT_EQ("j2", KVCTestCancels[1].Job);
  EXPECT_EQ("Removed by VC 'sub'", KVCTestCancels[1].Msg);
  // The recorder does not destroy the jobs, so it is the removal itself that cleared these links.
  EXPECT_EQ(nullptr, J1->ParentVCs);
  EXPECT_EQ(nullptr, J2->ParentVCs);
  EXPECT_EQ(nullptr, N->ParentVCs);
  EXPECT_FALSE(KVCTestHasVCEntry(J2, "sub"));
}

TEST_F(KVCTest, RemovalWithWaitingDependsOnDestroyObjects)
{
  struct Row {
    const char *Name;
    bool DestroyObjects;
    bool Stays;   // still in the table after the call
    size_t Cancels;
  };
  const Row Rows[] = {
      {"members are unlinked and the container freed", false, false, 0},
      {"jobs are cancelled and the container waits", true, true, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Both rows use the names "a" and "j1", so each starts from empty tables and an empty cancel
    // list.
    SetUp();
    kvc_t *A = VC("a");
    if (R.DestroyObjects)
      bmset(&A->Flags, kvcfDestroyObjects);
    kjob_t *J = Job("j1");
    KVCAddObject(A, J, kxoJob);
    kvc_t *P = A;
    ASSERT_EQ(SUCCESS, KVCRemove(&P, FALSE, TRUE, "alice"));
    EXPECT_EQ(R.Stays, Found("a"));
    EXPECT_EQ(R.Cancels, KVCTestCancels.size());
    if (!R.Stays) {
      EXPECT_EQ(nullptr, P);
      EXPECT_EQ(nullptr, J->ParentVCs);
      continue;
    }
    // While the container waits for its job the caller keeps a valid pointer; in the other row it
    // became null.
    EXPECT_EQ(A, P);
    EXPECT_TRUE(bmisset(&A->Flags, kvcfDeleting));
    EXPECT_TRUE(bmisset(&A->Flags, kvcfDestroyWhenEmpty));
    EXPECT_EQ("a", Names(J->ParentVCs)) << "a cancelled job leaves when it is destroyed";
    // A second waiting removal changes nothing.
    ASSERT_EQ(SUCCESS, KVCRemove(&P, TRUE, TRUE, "alice"));
    EXPECT_EQ(1u, KVCTestCancels.size());
    EXPECT_TRUE(Found("a"));
    // The job's departure moves the container to the harvest list; the harvest frees it.
    KVCRemoveObjectParentVCs(J, kxoJob);
    EXPECT_FALSE(Found("a"));
    EXPECT_EQ("a", Names(KVCToHarvest));
    KVCHarvestVCs();
    EXPECT_EQ(nullptr, KVCToHarvest);
  }
}

TEST_F(KVCTest, HoldWorkflowAndActionsFollowTheHierarchy)
{
  // Flow stays outside top at first, so it shows that a hold reaches only containers below the one
  // that has it.
  kvc_t *Top = VC("top"), *Low = VC("low"), *Flow = VC("flow");
  KVCAddObject(Top, Low, kxoxVC);
  bmset(&Top->Flags, kvcfHoldJobs);
  EXPECT_EQ(TRUE, KVCIsContainerHold(Low)) << "a hold above counts";
  EXPECT_EQ(FALSE, KVCIsContainerHold(Flow));

  kjob_t *J = Job("j1");
  // W starts as a real container so that the null check proves the call wrote its answer. Success
  // with null means the job is in no workflow.
  kvc_t *W = Top;
  ASSERT_EQ(SUCCESS, KVCGetJobWorkflow(J, &W));
  EXPECT_EQ(nullptr, W);
  KVCAddObject(Low, J, kxoJob);
  bmset(&Flow->Flags, kvcfWorkflow);
  // The job now has two parents, low and flow, and only the one flagged as a workflow is returned.
  KVCAddObject(Flow, J, kxoJob);
  ASSERT_EQ(SUCCESS, KVCGetJobWorkflow(J, &W));
  EXPECT_EQ(Flow, W);

  std::string Msg;
  KMBAdd(&Flow->MB, "hello", nullptr, kmbtNONE, 0, 0, nullptr);
  EXPECT_EQ(SUCCESS, KVCExecuteAction(Flow, kvceClearMB, &Msg, kfmHuman));
  EXPECT_EQ("Successfully cleared messages on VC 'flow'", Msg);
  EXPECT_EQ(nullptr, Flow->MB);
  EXPECT_EQ(FAILURE, KVCExecuteAction(Flow, kvceNONE, &Msg, kfmHuman));
  EXPECT_EQ("Invalid arguments", Msg);
}

TEST_F(KVCTest, AddByNameRequiresAccessToTheObject)
{
  kgcred_t *Alice = User("alice");
  kgcred_t *Bob = User("bob");
  kjob_t *J = Job("j1");
  J->Credential.U = Alice;
  kvc_t *A = VC("a");
  // The refusal comes before any link is made, so the job has no parent until its owner makes the
  // same call.
  EXPECT_EQ(FAILURE, KVCAddObjectByName(A, "j1", kxoJob, Bob)) << "bob does not own j1";
  EXPECT_EQ(nullptr, J->ParentVCs);
  EXPECT_EQ(SUCCESS, KVCAddObjectByName(A, "j1", kxoJob, Alice));
  EXPECT_EQ(FAILURE, KVCAddObjectByName(A, "nosuch", kxoJob, nullptr));
  EXPECT_EQ("j1", Names(A->Jobs));
}

} // namespace
