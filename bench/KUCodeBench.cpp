// The compressed form of large reply texts: one pass over the text with a fixed table, and a
// decoder that copies byte by byte.
#include <string>

#include <benchmark/benchmark.h>

#include "KUCode.h"

// Times compressing and decompressing repetitive job XML at 32 KiB and 1 MiB. The text is
// generated from a counter, so every run sees the same input; it is cut to exactly N bytes, which
// may split the last element.
static std::string ReplyText(size_t N)
{
  std::string S;
  for (int i = 0; S.size() < N; i++)
    S += "<job JobID=\"" + std::to_string(1000 + i) + "\" State=\"Idle\" User=\"user" +
         std::to_string(i % 7) + "\"></job>";
  S.resize(N);
  return S;
}

static void BM_KSecCompressToString(benchmark::State &S)
{
  const std::string In = ReplyText(S.range(0));
  std::string Out;

  for (auto _ : S) {
    KSecCompressToString((const unsigned char *)In.data(), (unsigned int)In.size(), Out,
                         KSecGetCompressionKey());
    benchmark::DoNotOptimize(Out.data());
  }
  // Counts plain bytes, not compressed ones; the decompression benchmark does too, so the two
  // rates can be compared directly.
  S.SetBytesProcessed((int64_t)S.iterations() * (int64_t)In.size());
}
BENCHMARK(BM_KSecCompressToString)->Arg(32768)->Arg(1 << 20);

static void BM_KSecDecompressToString(benchmark::State &S)
{
  const std::string In = ReplyText(S.range(0));
  std::string Text, Out;
  // Compressed once, ahead of the timed loop, so only decoding is measured.
  KSecCompressToString((const unsigned char *)In.data(), (unsigned int)In.size(), Text,
                       KSecGetCompressionKey());

  for (auto _ : S) {
    KSecDecompressToString((const unsigned char *)Text.data(), (unsigned int)Text.size(), Out,
                           KSecGetCompressionKey(), KSEC_MAX_DECOMPRESS_SIZE);
    benchmark::DoNotOptimize(Out.data());
  }
  S.SetBytesProcessed((int64_t)S.iterations() * (int64_t)In.size());
}
BENCHMARK(BM_KSecDecompressToString)->Arg(32768)->Arg(1 << 20);
