// Building a node list of Count nodes one node at a time, as a resource manager's first load
// does: with KNLAddNode (each add walks the list for the node or its end) and with the
// KNLAppender builder (an index kept beside the list). Every node is added twice, so half
// the adds find their node. Then one caller that builds its lists so: a reservation given
// Count nodes by name. Last, a reservation whose host expression is a pattern
// ("krsvctl -c -h 'x:node[0-9]+'"): its node list built from the whole table, and the test of
// every node the manager reports against a pattern that names none of them.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMCluster.h"
#include "KNL.h"
#include "KRsvEvent.h"
#include "KRsvNL.h"
#include "KRsvTable.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo.h"

static const std::vector<knode_t *> &__BMNLNodes()
{
  static const std::vector<knode_t *> Nodes = BMClusterMake(8192);
  return Nodes;
}

static void BM_NLBuildWalking(benchmark::State &State)
{
  const std::vector<knode_t *> &Nodes = __BMNLNodes();
  const int Count = static_cast<int>(State.range(0));
  for (auto _ : State) {
    knl_t NL;
    for (int Pass = 0; Pass < 2; Pass++)
      for (int I = 0; I < Count; I++)
        KNLAddNode(&NL, Nodes[I], 1, true, nullptr);
    benchmark::DoNotOptimize(NL.Array);
  }
  State.SetItemsProcessed(State.iterations() * 2 * Count);
}
BENCHMARK(BM_NLBuildWalking)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

static void BM_NLBuildAppender(benchmark::State &State)
{
  const std::vector<knode_t *> &Nodes = __BMNLNodes();
  const int Count = static_cast<int>(State.range(0));
  for (auto _ : State) {
    knl_t NL;
    KNLAppender To(&NL);
    for (int Pass = 0; Pass < 2; Pass++)
      for (int I = 0; I < Count; I++)
        To.AddNode(Nodes[I], 1, true, nullptr);
    benchmark::DoNotOptimize(NL.Array);
  }
  State.SetItemsProcessed(State.iterations() * 2 * Count);
}
BENCHMARK(BM_NLBuildAppender)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

// A reservation given Count nodes by name (KRsvModifyNodeList, as a node-list change of an
// administrator does): each name is looked up and added to the reservation's allocated and
// requested lists. The events the adds put on the nodes are taken off outside the timing;
// the record is filed in the table meanwhile, as a live one is, since a release finds the
// events of a reservation through its name.
static void BM_NLBuildRsvModify(benchmark::State &State)
{
  const std::vector<knode_t *> &Nodes = __BMNLNodes();
  const int Count = static_cast<int>(State.range(0));
  std::string Text = Nodes[0]->Name;
  for (int I = 1; I < Count; I++)
    Text += std::string((I == 1) ? " " : ",") + Nodes[static_cast<size_t>(I)]->Name;
  char Msg[KMAX_LINE];
  for (auto _ : State) {
    auto R = std::make_unique<krsv_t>();
    KUStrCpy(R->Name, "bm.rsv", sizeof(R->Name));
    R->StartTime = static_cast<unsigned long>(KSched.Time);
    R->EndTime = R->StartTime + 3600;
    R->DRes.Procs = 1;
    KRsvTableInsert(R->Name, R.get());
    KRsvModifyNodeList(R.get(), kAdd, Text.c_str(), FALSE, Msg);
    benchmark::DoNotOptimize(R->NL.Array);
    State.PauseTiming();
    for (int I = 0; I < Count; I++)
      KRERelease(Nodes[static_cast<size_t>(I)], R.get());
    KRsvTableErase(KRsvHT.find(R->Name));
    R.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Count);
  long Left = 0;
  for (int I = 0; I < Count; I++)
    Left += static_cast<long>(Nodes[static_cast<size_t>(I)]->RE.size());
  State.counters["events_left"] = static_cast<double>(Left); // 0: every release took its own
}
BENCHMARK(BM_NLBuildRsvModify)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

// The node list of a reservation over "x:node[0-9]+", built from every node of the table
// (KRsvPopulateNL, as a restart or a task count change does). The events the adds put on the
// nodes are taken off outside the timing; the record is filed in the table meanwhile.
static void BM_NLBuildRsvPattern(benchmark::State &State)
{
  const std::vector<knode_t *> &Nodes = __BMNLNodes();
  for (auto _ : State) {
    auto R = std::make_unique<krsv_t>();
    KUStrCpy(R->Name, "bm.rsv", sizeof(R->Name));
    R->StartTime = static_cast<unsigned long>(KSched.Time);
    R->EndTime = R->StartTime + 3600;
    R->DRes.Procs = 1;
    KUStrDup(&R->HostExp, "x:node[0-9]+");
    KRsvTableInsert(R->Name, R.get());
    KRsvPopulateNL(R.get());
    benchmark::DoNotOptimize(R->NL.Array);
    State.PauseTiming();
    for (knode_t *N : Nodes)
      KRERelease(N, R.get());
    KRsvTableErase(KRsvHT.find(R->Name));
    KUFree(&R->HostExp);
    R.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * static_cast<long>(Nodes.size()));
}
BENCHMARK(BM_NLBuildRsvPattern)->Unit(benchmark::kMillisecond);

// Every node of the table reported again (KNodeUpdateResExpression) while one reservation's
// host expression is a pattern that names none of them: the cost is the pattern test alone.
// A table of its own, so that nothing the benchmarks before did to their nodes is walked.
static void BM_NLBuildRsvPatternTest(benchmark::State &State)
{
  static const std::vector<knode_t *> Nodes = BMClusterMake(8192);
  krsv_t *R = new krsv_t{};
  KUStrCpy(R->Name, "bm.pattern", sizeof(R->Name));
  R->StartTime = static_cast<unsigned long>(KSched.Time);
  R->EndTime = R->StartTime + 3600;
  R->DRes.Procs = 1;
  KUStrDup(&R->HostExp, "x:^login[0-9]+$");
  R->HostExpIsSpecified = TRUE;
  KRsvTableInsert(R->Name, R);
  for (auto _ : State)
    for (knode_t *N : Nodes)
      KNodeUpdateResExpression(N, TRUE, FALSE);
  State.SetItemsProcessed(State.iterations() * static_cast<long>(Nodes.size()));
  State.counters["joined"] = R->AllocNC; // 0: the pattern names no node
  KRsvTableErase(KRsvHT.find(R->Name));
  KUFree(&R->HostExp);
  delete R;
}
BENCHMARK(BM_NLBuildRsvPatternTest)->Unit(benchmark::kMillisecond);
