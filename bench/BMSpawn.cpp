// One short child (/bin/true) run to its end through KUSpawnChild with a time limit and its
// output captured: the time from the call to the collected result, once woken as the child
// ends (Arg 0) and once polling every 10 ms as where the kernel offers no process descriptor
// (Arg 1).
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "KUKey.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "KUThread.h"
#include "kuvo-global.h"

static std::string __SpawnSpool;

static void __SpawnRemoveSpool()
{
  if (!__SpawnSpool.empty())
    rmdir(__SpawnSpool.c_str());
}

static void __SpawnSetup()
{
  static bool Done = false;
  if (Done)
    return;
  Done = true;
  KSchedReset();
  KSched.UID = (int)getuid();
  KSched.GID = (int)getgid();
  KSched.EnableFastSpawn = TRUE;
  KUInitPathList("/bin:/usr/bin");
  KUPidTableInitialize();
  char S[] = "/tmp/bm-spawn.XXXXXX";
  if (mkdtemp(S) == nullptr)
    abort();
  __SpawnSpool = S;
  KUStrCpy(KSched.SpoolDir, S, sizeof(KSched.SpoolDir));
  atexit(__SpawnRemoveSpool);
}

static void BM_SpawnShortChild(benchmark::State &State)
{
  __SpawnSetup();
  KUSpawnSetPolledWait(State.range(0) != 0 ? TRUE : FALSE);
  for (auto _ : State) {
    char *OBuf = nullptr;
    int SC = -1;
    char EMsg[KMAX_LINE];
    if (KUSpawnChild("true", "bm", nullptr, nullptr, -1, -1, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, &OBuf, nullptr, nullptr, &SC, 20000, 0, nullptr, kxoNONE,
                     FALSE, FALSE, EMsg) != SUCCESS ||
        SC != 0) {
      State.SkipWithError(EMsg);
      break;
    }
    KUFree(&OBuf);
  }
  KUSpawnSetPolledWait(FALSE);
}
BENCHMARK(BM_SpawnShortChild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
