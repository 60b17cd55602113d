// Fuzz target of the simulator's workload cache (KSimLoadWorkloadCache): the input is a
// workload trace, read into the trace cache as the simulator refills it, and the cached
// traces may then be submitted as live jobs (KSimJobSubmit). The first byte chooses:
//   bit 0  the records' body is JSON instead of positional fields
//   bit 1  the completed-job query's reading (ksmProfile) instead of the simulator's
//   bit 2  the simulator ignores class, OS, architecture and host lists
//   bit 3  every cached trace is submitted as a live job
//   bit 4  the trace is a file read in successive loads from the saved offset, instead of
//          a buffer read once
// A load fills the first slots of the cache, as many as it counts, with records of distinct
// names; a file's offset only moves forward and stays inside the file; a submitted trace is
// a live job found by its name. Every input starts from an empty model and an empty cache.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KJobFind.h"
#include "KJobTable.h"
#include "KSim.h"
#include "KSimDir.h"
#include "KTrace.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo.h"

namespace {

std::string Dir; // spool, checkpoint and trace directory of this process

void Reset()
{
  KSimReset();
  kfuzz::DriverModelReset(Dir);
  KSimSetDefaults();
  KTraceResetMessageCount();
  KSched.JobMaxTaskCount = 4096;
  KSched.JobMaxNodeCount = 1024;
  KSched.M[kxoNode] = 1024;
  KSched.M[kxoJob] = 20000;
  KUStrCpy(KSched.VarDir, Dir.c_str(), sizeof(KSched.VarDir));
}

// Checks the cache after a load that counted Count records; submits them when Submit.
void CheckCache(int RC, int Count, bool Submit)
{
  KFUZZ_CHECK(Count >= 0 && Count <= KSIM_TRACE_CACHE, "count %d", Count);
  KFUZZ_CHECK((RC == SUCCESS) == (Count > 0), "result %d with %d records", RC, Count);
  kjob_t **Cache = KSimTraceCacheSlots();
  KFUZZ_CHECK(Cache != nullptr, "a cache after a load");
  std::set<std::string> Names;
  for (int I = 0; I < KSIM_TRACE_CACHE; I++) {
    KFUZZ_CHECK((Cache[I] != nullptr) == (I < Count), "slot %d of %d filled", I, Count);
    if (Cache[I] != nullptr)
      KFUZZ_CHECK(Names.insert(Cache[I]->Name).second, "trace '%s' cached twice", Cache[I]->Name);
  }
  if (!Submit || Count == 0)
    return;
  KSim.JTCount = Count;
  KSim.JTIndex = 0;
  for (int I = 0; I < Count; I++) {
    kjob_t *J = nullptr;
    long Traced = 0;
    if (KSimJobSubmit(-1, &J, &Traced) != SUCCESS) {
      KFUZZ_CHECK(J == nullptr, "a failed submission hands out a job");
      continue;
    }
    KFUZZ_CHECK(J != nullptr, "a submission without a job");
    kjob_t *Found = nullptr;
    KFUZZ_CHECK(KJobFind(J->Name, &Found, kjsmBasic) == SUCCESS && Found == J,
                "the submitted trace '%s' is found by its name", J->Name);
  }
  KFUZZ_CHECK(KSim.JTIndex == Count, "%d of %d slots offered", KSim.JTIndex, Count);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  Dir = kfuzz::PrivateDir("ksim-cache-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 18)
    return 0;
  const uint8_t Mode = Data[0];
  // The cache reads the trace as text: it ends at the first NUL.
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  Text = Text.c_str();
  Reset();
  kfuzz::TraceMode(Mode);
  const bool Submit = (Mode & 0x08) != 0;

  char EMsg[KMAX_LINE] = "";
  if (Mode & 0x10) {
    const std::string Path = Dir + "/workload";
    FILE *F = fopen(Path.c_str(), "we");
    KFUZZ_CHECK(F != nullptr, "the trace file");
    fwrite(Text.data(), 1, Text.size(), F);
    fclose(F);
    KSim.TraceOffset = 0;
    for (int Load = 0; Load < 3; Load++) {
      const long Before = KSim.TraceOffset;
      int Count = -1;
      const int RC = KSimLoadWorkloadCache(Dir.c_str(), "workload", nullptr, &Count, EMsg);
      KFUZZ_CHECK(strlen(EMsg) < sizeof(EMsg), "message overran");
      KFUZZ_CHECK(KSim.TraceOffset >= Before &&
                      KSim.TraceOffset <= static_cast<long>(Text.size()),
                  "offset %ld after %ld in a file of %zu", KSim.TraceOffset, Before, Text.size());
      CheckCache(RC, Count, Submit);
      if (RC != SUCCESS)
        break;
    }
  } else {
    int Count = -1;
    const int RC = KSimLoadWorkloadCache(nullptr, nullptr, Text.c_str(), &Count, EMsg);
    KFUZZ_CHECK(strlen(EMsg) < sizeof(EMsg), "message overran");
    CheckCache(RC, Count, Submit);
  }
  Reset();
  return 0;
}
