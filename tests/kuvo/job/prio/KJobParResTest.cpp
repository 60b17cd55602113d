/*
 * Checks whether a job's requirements fit a partition by building a small set-up, calling
 * KJobCheckParRes once and comparing the result with SUCCESS or FAILURE. Each table row gets a
 * fresh world: its constructor resets the process-wide tables and fills partition 1 and a job with
 * two requirements, then the row's lambda changes that state just before the call. The destructor
 * resets the same globals, because KPar, KSched and the feasible-list cache outlive a row. Two
 * further tests cover null arguments and the function pointer that KReqRegister installs.
 */
#include "KJobParRes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "KNL.h"
#include "KNode.h"
#include "KParTotals.h"
#include "KReqFNL.h"
#include "KReqAttr.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

namespace {

// Partition p1 (slot 1): 8 processors and 1000 MB configured, 4 processors and 600 MB
// available, two configured nodes. With no end time the check reads what is configured. Job j.1 with two requirements of 1 processor, 100 MB.
struct KJobParResWorld {
  kjob_t J{};
  kreq_t RQ0{}, RQ1{};
  kpar_t *P = &KPar[1];

  KJobParResWorld()
  {
    KSchedReset();
    KParReset();
    KGResReset();
    KNodeRegister(); // the task count of a resource shape
    KReqEnableFNLCaching(false);
    KSched.Time = 1700000000;
    strcpy(P->Name, "p1");
    P->Index = 1;
    P->ConfigNodes = 2;
    P->CRes.Procs = 8;
    P->CRes.Mem = 1000;
    P->ARes.Procs = 4;
    P->ARes.Mem = 600;
    strcpy(J.Name, "j.1");
    J.Req[0] = &RQ0;
    J.Req[1] = &RQ1;
    RQ1.Index = 1;
    for (kreq_t *RQ : {&RQ0, &RQ1}) {
      RQ->DRes.Procs = 1;
      RQ->DRes.Mem = 100;
    }
  }
  // Some rows turn caching on or fill KPar[3], so the globals are put back here as well as in the
  // constructor; tests elsewhere in the process then start without this state.
  ~KJobParResWorld()
  {
    KReqEnableFNLCaching(false);
    KGResReset();
    KParReset();
    KSchedReset();
  }
};

} // namespace

TEST(KJobCheckParRes, EveryRequirementMustFitOneTask)
{
  using W = KJobParResWorld;
  struct Row {
    const char *Name;
    std::function<void(W &)> Set;
    int Want;
  };
  const Row Rows[] = {
      {"both fit", [](W &) {}, SUCCESS},
      {"first larger than the configured nodes", [](W &w) { w.RQ0.DRes.Procs = 9; }, FAILURE},
      {"second larger than the configured memory", [](W &w) { w.RQ1.DRes.Mem = 1001; }, FAILURE},
      {"more than is available now, within what is configured",
       [](W &w) {
         // Exactly the configured 8 processors and 1000 MB, above the available 4 and 600: the
         // bound is inclusive and current availability is not consulted.
         w.RQ1.DRes.Procs = 8;
         w.RQ1.DRes.Mem = 1000;
       },
       SUCCESS},
      {"whole node in a partition with nodes", [](W &w) { w.RQ0.DRes.Procs = -1; }, SUCCESS},
      {"whole node in a partition without nodes",
       [](W &w) {
         w.RQ0.DRes.Procs = -1;
         w.P->ConfigNodes = 0;
       },
       FAILURE},
      {"later requirements after a null are not read",
       [](W &w) {
         // RQ1 still asks for 99 processors, which would fail if it were reached.
         w.J.Req[1] = nullptr;
         w.RQ1.DRes.Procs = 99;
       },
       SUCCESS},
      {"no requirements",
       [](W &w) {
         w.J.Req[0] = nullptr;
         w.J.Req[1] = nullptr;
       },
       SUCCESS},
      {"a cached feasible list counts as fitting",
       [](W &w) {
         // 9 processors exceed the configured 8, so SUCCESS can come only from the cached list.
         w.RQ1.DRes.Procs = 9;
         KReqEnableFNLCaching(true);
         knl_t NL;
         ASSERT_EQ(SUCCESS,
                   KReqCacheFeasibleNodeList(&w.J, 1, 1, KSched.Time, false, &NL, 1, 1));
       },
       SUCCESS},
      {"a list cached for another partition does not",
       [](W &w) {
         // The same oversized request; only the third argument of the caching call differs, 2
         // instead of p1's index 1.
         w.RQ1.DRes.Procs = 9;
         KReqEnableFNLCaching(true);
         knl_t NL;
         ASSERT_EQ(SUCCESS,
                   KReqCacheFeasibleNodeList(&w.J, 1, 2, KSched.Time, false, &NL, 1, 1));
       },
       FAILURE},
      {"only a globally held resource",
       [](W &w) {
         int Lic = KUMAGetIndex(keGRes, "lic", kAdd);
         ASSERT_GT(Lic, 0);
         KSched.SharedPtIndex = 3;
         strcpy(KPar[3].Name, "SHARED");
         KPar[3].Index = 3;
         KPar[3].CRes.GenericRes.SetCount(Lic, 5);
         // Clearing the processors and memory leaves the licence as the one thing RQ1 asks for: 2
         // of the 5 held by partition 3.
         w.RQ1.DRes = kcres_t{};
         w.RQ1.DRes.GenericRes.SetCount(Lic, 2); // p1 holds no licence
       },
       SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    W World;
    R.Set(World);
    EXPECT_EQ(R.Want, KJobCheckParRes(&World.J, World.P));
  }
}

TEST(KJobCheckParRes, NullArgumentsFail)
{
  KJobParResWorld W;
  EXPECT_EQ(FAILURE, KJobCheckParRes(nullptr, W.P));
  EXPECT_EQ(FAILURE, KJobCheckParRes(&W.J, nullptr));
}

TEST(KJobCheckParRes, RegisteredForThePartitionOrdering)
{
  // The pointer is process-wide, so it is restored at the end. Setting it to null first keeps an
  // earlier registration from satisfying the check.
  auto *Saved = KParJobResFn;
  KParJobResFn = nullptr;
  KReqRegister();
  EXPECT_EQ(&KJobCheckParRes, KParJobResFn);
  KParJobResFn = Saved;
}
