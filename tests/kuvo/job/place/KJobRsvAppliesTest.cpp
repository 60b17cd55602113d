#include "KJobRsvApplies.h"

#include <functional>

#include "../../rsv/KRsvTestModel.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

class KJobRsvAppliesTest : public KRsvTest {};

// The job asking (J), the job holding the reservation (O) and the reservation (R, held for O).
struct KJRATCase {
  kjob_t *J, *O;
  krsv_t *R;
};

} // namespace

TEST_F(KJobRsvAppliesTest, DecidesWhetherTheReservationConstrainsTheJob)
{
  struct Row {
    const char *Name;
    std::function<void(KJRATCase &)> Make;
    KNodeAccessPolicyEnum NAP;
    bool Want;
  };
  // A VM job (J VM) beside an ordinary job's reservation is the one case the node rules let
  // through; the rows that test other rules use it to show which rule decided.
  const auto JVM = [](KJRATCase &C) { C.J->Req[0]->VMUsagePolicy = kvmupVMOnly; };
  const Row Rows[] = {
      {"another job's reservation on a shared node", [](KJRATCase &) {}, knacShared, true},
      {"a reservation without a job",
       [&](KJRATCase &C) {
         JVM(C);
         C.R->J = nullptr;
       },
       knacShared, true},
      {"a job reservation on a single-job node", JVM, knacSingleJob, true},
      {"a job reservation on a single-task node", JVM, knacSingleTask, true},
      {"a VM job next to an ordinary job's reservation", JVM, knacShared, false},
      {"a VM job next to a VM job's reservation",
       [&](KJRATCase &C) {
         JVM(C);
         C.O->Req[0]->VMUsagePolicy = kvmupVMOnly;
       },
       knacShared, true},
      {"an ordinary job next to a VM job's reservation",
       [](KJRATCase &C) { C.O->Req[0]->VMUsagePolicy = kvmupVMOnly; }, knacShared, true},
      {"transparent VMs: two ordinary jobs count as VM jobs",
       [](KJRATCase &) { KSched.ManageTransparentVMs = TRUE; }, knacShared, true},
      {"transparent VMs: the reserving job is a system job",
       [](KJRATCase &C) {
         KSched.ManageTransparentVMs = TRUE;
         C.O->System = new ksysjob_t;
       },
       knacShared, false},
      {"transparent VMs: the asking job is a system job",
       [](KJRATCase &C) {
         KSched.ManageTransparentVMs = TRUE;
         C.J->System = new ksysjob_t;
         C.O->System = new ksysjob_t;
       },
       knacShared, true},
      {"transparent VMs: a job that named another VM policy",
       [](KJRATCase &C) {
         KSched.ManageTransparentVMs = TRUE;
         C.J->Req[0]->VMUsagePolicy = kvmupPMOnly;
         C.O->System = new ksysjob_t;
       },
       knacShared, true},
      {"bound elsewhere: a reservation that refuses the job applies",
       [&](KJRATCase &C) {
         KUStrDup(&C.J->ReqRID, "other");
         JVM(C);
       },
       knacShared, true},
      {"bound elsewhere: the job's own reservation does not apply",
       [](KJRATCase &C) {
         KUStrDup(&C.J->ReqRID, "other");
         C.R->J = C.J;
       },
       knacSingleJob, false},
      {"bound to this reservation by name: the node rules decide",
       [&](KJRATCase &C) {
         KUStrDup(&C.J->ReqRID, "r1");
         JVM(C);
       },
       knacShared, false},
      {"bound to this reservation's group: the node rules decide",
       [&](KJRATCase &C) {
         KUStrDup(&C.J->ReqRID, "g1");
         KUStrDup(&C.R->RsvGroup, "g1");
         JVM(C);
       },
       knacShared, false},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.ManageTransparentVMs = FALSE;
    KJRATCase C{Job("j1"), Job("o1"), Rsv("r1", krtJob)};
    ASSERT_NE(nullptr, C.J);
    ASSERT_NE(nullptr, C.O);
    C.R->J = C.O;
    W.Make(C);
    EXPECT_EQ(W.Want, KJobRsvApplies(C.J, nullptr, C.R, W.NAP));
    EXPECT_EQ(W.Want, KJobRsvApplies(C.J, C.J->Req[0], C.R, W.NAP));
    TearDown();
    SetUp();
  }
}

TEST_F(KJobRsvAppliesTest, TheGivenRequirementDecidesTheVMRule)
{
  kjob_t *J = Job("j1"), *O = Job("o1");
  krsv_t *R = Rsv("r1", krtJob);
  R->J = O;
  kreq_t VMReq;
  VMReq.VMUsagePolicy = kvmupVMOnly;
  EXPECT_TRUE(KJobRsvApplies(J, nullptr, R, knacShared));
  EXPECT_FALSE(KJobRsvApplies(J, &VMReq, R, knacShared));
}

TEST_F(KJobRsvAppliesTest, MissingJobOrReservationDoesNotApply)
{
  kjob_t *J = Job("j1");
  krsv_t *R = Rsv("r1", krtUser);
  EXPECT_FALSE(KJobRsvApplies(nullptr, nullptr, R, knacSingleJob));
  EXPECT_FALSE(KJobRsvApplies(J, nullptr, nullptr, knacSingleJob));
}
