// One object's event with 100,000 triggers on 50,000 nodes (two each): the report reaches the
// owner's triggers through the owner index, so its cost follows that owner's triggers, not
// the table. The goal is at most 2 microseconds per report.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "KNode.h"
#include "KTrig.h"
#include "KUArray.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define __REPORT_OWNERS 50000
#define __REPORT_TRIGS_PER_OWNER 2

static std::vector<knode_t *> __ReportOwners;

static void __ReportSetup()
{
  static bool Done = false;
  if (Done)
    return;
  KSchedReset();
  KSched.M[kxoNode] = __REPORT_OWNERS + 1;
  KNodeTableReset();
  KTListReset();
  KSched.Time = 1700000000L;
  KUStrCpy(KSched.TrustedCharList, "abcdefghijklmnopqrstuvwxyz0123456789,=/_.", KMAX_LINE);
  for (int I = 0; I < __REPORT_OWNERS; I++) {
    const std::string Name = "n" + std::to_string(I);
    knode_t *N = nullptr;
    if (KNodeAdd(Name.c_str(), &N) == FAILURE || N == nullptr)
      return;
    __ReportOwners.push_back(N);
    for (int K = 0; K < __REPORT_TRIGS_PER_OWNER; K++) {
      karray_t NT{};
      KTrigLoadString(&N->T, (K == 0) ? "etype=end,atype=exec,action=/bin/true"
                                      : "etype=start,atype=exec,action=/bin/true",
                      TRUE, FALSE, kxoNode, Name.c_str(), &NT, nullptr);
      ktrig_t *T = KTListGet(&NT, 0);
      KUArrayListFree(&NT);
      if (T != nullptr) {
        T->O = N; // as the server's loader does; the bench registers no object lookup
        KTrigInitialize(T, TRUE);
      }
    }
  }
  Done = true;
}

// Reports an end event (forced, so each report arms again) to owners in turn, with the
// owner's record at hand or by its name only.
static void __ReportInTurn(benchmark::State &State, bool ByName)
{
  __ReportSetup();
  if (__ReportOwners.size() != __REPORT_OWNERS) {
    State.SkipWithError("set-up failed");
    return;
  }
  size_t I = 0;
  for (auto _ : State) {
    knode_t *N = __ReportOwners[I];
    if (ByName)
      benchmark::DoNotOptimize(KOReportEvent(nullptr, N->Name, kxoNode, ktetEnd, 0, TRUE));
    else
      benchmark::DoNotOptimize(KOReportEvent(N, nullptr, kxoNode, ktetEnd, 0, TRUE));
    if (++I == __ReportOwners.size())
      I = 0;
  }
  State.counters["triggers"] = __REPORT_OWNERS * __REPORT_TRIGS_PER_OWNER;
}

static void BM_TrigReportOneOwner(benchmark::State &State)
{
  __ReportInTurn(State, false);
}
BENCHMARK(BM_TrigReportOneOwner)->Unit(benchmark::kMicrosecond);

// The same report by name only (no record at hand): a walk of the whole table, which is what
// every report cost before the owner index.
static void BM_TrigReportByNameWalksTable(benchmark::State &State)
{
  __ReportInTurn(State, true);
}
BENCHMARK(BM_TrigReportByNameWalksTable)->Unit(benchmark::kMicrosecond);
