/*
 * Checks the lists of jobs acting on an object: adding and removing entries, searching them for a
 * live system job of a given kind, and freeing them with or without cancelling the jobs. A listed
 * job counts only while the job table still knows it, so the tests mix jobs made by KJobCreate
 * with stack jobs that were never entered there. The lists belong to the fixture, which frees them
 * after each test.
 */
#include "KUAction.h"

#include <gtest/gtest.h>

#include "KJobLife.h"
#include "KJobTable.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

class KUActionTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KSchedReset();
    KJobTablesReset();
  }
  void TearDown() override
  {
    KULLFree(&Table, nullptr);
    KULLFree(&VMs, nullptr);
    KULLFree(&VM1.Action, nullptr);
    KULLFree(&VM2.Action, nullptr);
    KJobTablesReset();
    KSchedReset();
  }

  // A live job; a system job of Kind unless Kind is -1.
  kjob_t *Job(const char *Name, int Kind)
  {
    // A job without a System part is a plain job, which a search for system jobs must skip.
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    if (J != nullptr && Kind >= 0) {
      J->System = new ksysjob_t{};
      J->System->JobType = static_cast<KSystemJobTypeEnum>(Kind);
    }
    return J;
  }

  kln_t *Table = nullptr, *VMs = nullptr;
  kvm_t VM1{}, VM2{};
};

} // namespace

TEST_F(KUActionTest, CheckFindsTheFirstLiveSystemJobOfTheKind)
{
  kjob_t *Plain = Job("plain.1", -1);
  kjob_t *Power = Job("power.2", ksjtPowerOn);
  kjob_t *Reset = Job("reset.3", ksjtReset);
  kjob_t Gone{};
  strcpy(Gone.Name, "gone.4"); // listed, but no longer in the job table

  // The gone and plain jobs come first, so the search must step over both to reach a system job.
  for (kjob_t *J : {&Gone, Plain, Power, Reset})
    ASSERT_EQ(SUCCESS, KUAddAction(&Table, J));

  struct Row {
    const char *Name;
    KSystemJobTypeEnum Kind;
    kjob_t *Want;
  };
  const Row Rows[] = {{"any kind skips plain and gone jobs", ksjtNONE, Power},
                      {"reset kind", ksjtReset, Reset},
                      {"kind nobody has", ksjtStorage, nullptr}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Starts on a real job so that the null in the last row proves a miss clears the output.
    kjob_t *Got = Plain;
    EXPECT_EQ(R.Want != nullptr ? SUCCESS : FAILURE, KUCheckAction(&Table, R.Kind, &Got));
    EXPECT_EQ(R.Want, Got);
  }

  // Entries are removed by job name. The next search then falls through to the reset job, and a
  // second removal of the same name fails.
  ASSERT_EQ(SUCCESS, KURemoveAction(&Table, "power.2"));
  kjob_t *Got = nullptr;
  ASSERT_EQ(SUCCESS, KUCheckAction(&Table, ksjtNONE, &Got));
  EXPECT_EQ(Reset, Got);
  EXPECT_EQ(FAILURE, KURemoveAction(&Table, "power.2"));
  EXPECT_EQ(FAILURE, KUCheckAction(nullptr, ksjtNONE, &Got));
  EXPECT_EQ(nullptr, Got);
}

TEST_F(KUActionTest, NodeCheckLooksAtItsVirtualMachines)
{
  kjob_t *Migrate = Job("vmmap.1", ksjtVMMap);
  // Only the second virtual machine has an action, so the search must go on past vm1 with its
  // empty list. The node has no action of its own.
  ASSERT_EQ(SUCCESS, KUAddAction(&VM2.Action, Migrate));
  KULLAdd(&VMs, "vm1", &VM1, nullptr, nullptr);
  KULLAdd(&VMs, "vm2", &VM2, nullptr, nullptr);
  knode_t N{};
  N.VMList = VMs;

  kjob_t *Got = nullptr;
  EXPECT_EQ(SUCCESS, KNodeCheckAction(&N, ksjtVMMap, &Got));
  EXPECT_EQ(Migrate, Got);
  EXPECT_EQ(FAILURE, KNodeCheckAction(&N, ksjtReset, &Got));
  EXPECT_EQ(nullptr, Got);
  EXPECT_EQ(FAILURE, KNodeCheckAction(nullptr, ksjtNONE, &Got));
  N.VMList = nullptr;
}

TEST_F(KUActionTest, FreeingWithCancelMarksOnlyLiveListedJobs)
{
  kjob_t *A = Job("a.1", ksjtPowerOff);
  kjob_t *B = Job("b.2", -1);
  kjob_t *Other = Job("c.3", ksjtPowerOff);
  kjob_t Gone{};
  strcpy(Gone.Name, "gone.4");
  for (kjob_t *J : {A, B, &Gone})
    ASSERT_EQ(SUCCESS, KUAddAction(&Table, J));

  // Cancelling covers every listed job still in the job table, system job or not. The third job
  // has the same kind as the first but is not listed, so it stays unmarked.
  KUFreeActionTable(&Table, TRUE);
  EXPECT_EQ(nullptr, Table);
  EXPECT_EQ(TRUE, bmisset(&A->IFlags, kjifCancel));
  EXPECT_EQ(TRUE, bmisset(&B->IFlags, kjifCancel));
  EXPECT_EQ(FALSE, bmisset(&Other->IFlags, kjifCancel));

  kjob_t *D = Job("d.5", ksjtReset);
  ASSERT_EQ(SUCCESS, KUAddAction(&Table, D));
  // Without the cancel argument the list is freed and its jobs are left alone.
  KUFreeActionTable(&Table, FALSE);
  EXPECT_EQ(nullptr, Table);
  EXPECT_EQ(FALSE, bmisset(&D->IFlags, kjifCancel));
}
