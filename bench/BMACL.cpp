// The access test of a credential list against a 32-entry access list: the test that runs
// for every candidate node and reservation of every job considered. It allocates nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "BMAllocCount.h"
#include "KACL.h"
#include "kuvo-global.h"

namespace {

void BM_ACLCheckAccess32(benchmark::State &S)
{
  KSchedReset();
  kacl_t *ACL = nullptr;
  // 30 user entries, a group entry and a duration limit; the requester matches the last user.
  for (int I = 0; I < 30; ++I) {
    std::string Name = "user" + std::to_string(I);
    KACLSet(&ACL, kaUser, Name.c_str(), kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
  }
  KACLSet(&ACL, kaGroup, "staff", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
  int64_t Limit = 3600;
  KACLSet(&ACL, kaDuration, &Limit, kcmpLE, knmNeutralAffinity, nullptr, TRUE);

  kacl_t *CL = nullptr;
  KACLSet(&CL, kaUser, "user29", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
  KACLSet(&CL, kaGroup, "other", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
  KACLSet(&CL, kaAcct, "research", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
  int64_t WC = 1800;
  KACLSet(&CL, kaDuration, &WC, kcmpLE, knmPositiveAffinity, nullptr, TRUE);

  long Before = BMAllocCount();
  for (auto _ : S) {
    kbool_t Inclusive = FALSE;
    KNodeAffinityTypeEnum Aff = knmNONE;
    int RC = KACLCheckAccess(ACL, CL, nullptr, &Aff, &Inclusive);
    benchmark::DoNotOptimize(RC);
    benchmark::DoNotOptimize(Inclusive);
    benchmark::DoNotOptimize(Aff);
  }
  S.counters["allocs"] = static_cast<double>(BMAllocCount() - Before);
  KACLFreeList(&ACL);
  KACLFreeList(&CL);
}
BENCHMARK(BM_ACLCheckAccess32);

} // namespace
