// Ageing of the virtual machines that resource managers stopped reporting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KRMUpdate.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo/job/KJobOpsRecorder.h"

namespace {

// Runs KRMCheckStaleVMs over a table of live machines and a table of completed ones, then checks
// which table each machine ended up in and how many processors it has available. The fixture lends
// both tables to the global KSched and fixes the clock and the time limits, so the outcome follows
// from a machine's age, its flags and the settings a test changes. The clock stands 10000 seconds
// after the start, well past the early period in which the check does nothing.
class KRMStaleVMTest : public ::testing::Test {
 protected:
  khash_t Live{}, Done{};

  void SetUp() override
  {
    KSchedReset();
    KJobOpsRecReset();
    KUHTCreate(&Live, 4);
    KUHTCreate(&Done, 4);
    KSched.VMTable = &Live;
    KSched.VMCompletedTable = &Done;
    KSched.ManageTransparentVMs = TRUE;
    KSched.StartTime = 1700000000;
    KSched.Time = KSched.StartTime + 10000;
    KSched.VMStaleTime = 600;
    KSched.VMCPurgeTime = 3600;
    KSched.MaxRMPollInterval = 60;
  }
  void TearDown() override
  {
    // A machine may have moved from Live to Done during the test, so both are emptied. The
    // pointers are gathered first and deleted once the table is freed, so the table never holds a
    // deleted machine. A test that takes one out itself must delete it.
    for (khash_t *T : {&Live, &Done}) {
      std::vector<kvm_t *> Left;
      khashiter_t Iter;
      KUHTIterInit(&Iter);
      void *Obj = nullptr;
      while (KUHTIterate(T, nullptr, &Obj, nullptr, &Iter) == SUCCESS)
        Left.push_back(static_cast<kvm_t *>(Obj));
      KUHTFree(T, FALSE, nullptr);
      for (kvm_t *V : Left)
        delete V;
    }
    KJobOpsRecReset();
    KSchedReset();
  }
  // A machine last reported Age seconds ago (negative: in the future).
  kvm_t *Add(khash_t *T, const char *ID, long Age, int Procs = 4)
  {
    kvm_t *V = new kvm_t();
    KUStrCpy(V->VMID, ID, sizeof(V->VMID));
    V->UpdateTime = static_cast<unsigned long>(KSched.Time - Age);
    V->CRes.Procs = Procs;
    // Starting from 0 makes a later non-zero value proof that the check gave the processors back.
    V->ARes.Procs = 0;
    KUHTAdd(T, ID, V, nullptr, nullptr);
    return V;
  }
  static bool Has(const khash_t *T, const char *ID)
  {
    void *Obj = nullptr;
    return KUHTGet(T, ID, &Obj, nullptr) == SUCCESS;
  }
  // Moved by the real completion from the live to the completed table, marked completed.
  bool Completed(const char *ID) const
  {
    void *Obj = nullptr;
    return !Has(&Live, ID) && KUHTGet(&Done, ID, &Obj, nullptr) == SUCCESS &&
           bmisset(&static_cast<kvm_t *>(Obj)->Flags, kvmfCompleted) == TRUE;
  }
};

TEST_F(KRMStaleVMTest, FreshMachinesGetTheirProcessorsBackAndFutureReportsAreFresh)
{
  kvm_t *Fresh = Add(&Live, "fresh", 100, 8);
  kvm_t *Future = Add(&Live, "future", -5000, 2);
  // With destroying fully enabled, a machine judged stale would leave the live table, so staying
  // there shows it counted as fresh.
  KSched.VMStaleAction = kvmsaDestroy;
  KSched.EnableVMDestroy = TRUE;

  KRMCheckStaleVMs();

  EXPECT_EQ(8, Fresh->ARes.Procs);
  // A report time ahead of the clock is age 0, not a huge unsigned age.
  EXPECT_TRUE(Has(&Live, "future"));
  EXPECT_EQ(2, Future->ARes.Procs);
}

TEST_F(KRMStaleVMTest, StaleActionDecidesWhatHappensToAStaleMachine)
{
  struct Case {
    KVMStaleActionEnum Action;
    kbool_t EnableDestroy;
    bool Kept;
  } Cases[] = {
      {kvmsaIgnore, TRUE, true},
      {kvmsaDestroy, FALSE, true},  // destroying is off
      {kvmsaDestroy, TRUE, false},  // no tracking job: the machine goes
      {kvmsaCancelTrackingJob, TRUE, true},
  };
  for (const Case &C : Cases) {
    kvm_t *V = Add(&Live, "stale", 601);
    KSched.VMStaleAction = C.Action;
    KSched.EnableVMDestroy = C.EnableDestroy;
    KTestLog Log;
    Log.Start(9);

    KRMCheckStaleVMs();

    EXPECT_EQ(C.Kept, Has(&Live, "stale")) << C.Action;
    EXPECT_NE(std::string::npos, Log.Text().find("has not been reported in 601 seconds"));
    // V is read only if the machine was kept, since it may be gone otherwise. Taking it out lets
    // the next case add the same ID again.
    if (C.Kept) {
      EXPECT_EQ(0, V->ARes.Procs); // a stale machine gets nothing back
      KUHTRemove(&Live, "stale", nullptr);
      delete V;
    }
  }
}

TEST_F(KRMStaleVMTest, ReportedDestroyedMachinesCompleteAfterAPollInterval)
{
  // 61 seconds is past the poll interval of 60 but far below the stale time of 600, so completion
  // comes from the destroyed flag and not from staleness.
  kvm_t *Old = Add(&Live, "gone", 61);
  kvm_t *Recent = Add(&Live, "going", 30);
  bmset(&Old->Flags, kvmfDestroyed);
  bmset(&Recent->Flags, kvmfDestroyed);

  KRMCheckStaleVMs();

  EXPECT_TRUE(Completed("gone"));
  EXPECT_FALSE(Completed("going"));
  EXPECT_EQ(4, Recent->ARes.Procs);
}

TEST_F(KRMStaleVMTest, CompletedMachinesArePurgedAfterThePurgeTime)
{
  Add(&Done, "old1", 3601);
  Add(&Done, "old2", 90000);
  // An age of exactly 3600 is kept; 3601 is already purged.
  Add(&Done, "young", 3600);

  KRMCheckStaleVMs();

  EXPECT_FALSE(Has(&Done, "old1"));
  EXPECT_FALSE(Has(&Done, "old2"));
  EXPECT_TRUE(Has(&Done, "young"));
}

TEST_F(KRMStaleVMTest, NothingIsCheckedWhenDisabledOrTooSoonAfterStart)
{
  Add(&Done, "old", 90000);
  kvm_t *V = Add(&Live, "fresh", 0);

  KSched.ManageTransparentVMs = FALSE;
  KRMCheckStaleVMs();
  EXPECT_TRUE(Has(&Done, "old"));

  KSched.ManageTransparentVMs = TRUE;
  // One second short of VMStaleTime. The old machine was stamped at start - 80000, so its age is
  // now 80599 and it would still be purged if the check ran.
  KSched.Time = KSched.StartTime + 599;
  KRMCheckStaleVMs();
  EXPECT_TRUE(Has(&Done, "old"));
  EXPECT_EQ(0, V->ARes.Procs);
}

} // namespace
