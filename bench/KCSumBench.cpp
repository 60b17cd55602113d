// Message checksums: every request and reply is signed when sent and checked when received,
// so their cost per kilobyte of message matters. The in-process forms allocate nothing.
#include <string>

#include <benchmark/benchmark.h>

#include "KCSum.h"
#include "KSecLib.h"
#include "KUSHA.h"
#include "kuvo-const.h"
#include "kuvo.h"

static void BM_KSecGetChecksum(benchmark::State &S)
{
  const KChecksumAlgoEnum Algo = (KChecksumAlgoEnum)S.range(0);
  const std::string Msg(S.range(1), 'm');
  char CS[KCS_CHECKSUM_SIZE];
  char Digest[KCS_CHECKSUM_SIZE];

  for (auto _ : S)
    benchmark::DoNotOptimize(
      KSecGetChecksum(Msg.c_str(), (int)Msg.size(), CS, Digest, Algo, "0x4b5c6d7e"));
  S.SetBytesProcessed((int64_t)S.iterations() * (int64_t)Msg.size());
  S.SetLabel(KCSAlgoType[Algo]);
}
BENCHMARK(BM_KSecGetChecksum)
  ->ArgsProduct({{kcsaDES, kcsaHMAC, kcsaHMAC64, kcsaHMACSHA2}, {256, 16384}});

// The two-pass signature of a request (about 400 bytes) and a reply (about 900) as the server
// makes and checks it: with the cipher library registered (range 1 = 1: the server's road) or
// the own code alone (0: the client programs' road). One key throughout, as under load.
static void BM_KSecSignMessage(benchmark::State &S)
{
  if (S.range(1) != 0) {
    KSecUseCipherLibrary();
  } else {
    KSecSetLibraryDigests(nullptr, nullptr);
    KSecSetLibraryHMACSHA1(nullptr);
  }
  const std::string Msg(S.range(0), 'm');
  char CS[KCS_CHECKSUM_SIZE];
  char Digest[KCS_CHECKSUM_SIZE];
  for (auto _ : S)
    benchmark::DoNotOptimize(
      KSecGetChecksum(Msg.c_str(), (int)Msg.size(), CS, Digest, kcsaHMAC64, "0x4b5c6d7e8f"));
  KSecSetLibraryDigests(nullptr, nullptr);
  KSecSetLibraryHMACSHA1(nullptr);
  S.SetLabel(S.range(1) != 0 ? "library" : "own code");
}
BENCHMARK(BM_KSecSignMessage)->ArgsProduct({{400, 900}, {0, 1}});
