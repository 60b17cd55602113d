// The kuvo server: a thin main over the libraries. The information options are answered
// here without starting anything; otherwise the start-up sequence (which reads the command
// line in its two passes), the main loop and shutdown live in the server process library.
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "KGRes.h"
#include "KRegisterAll.h"
#include "KSchedParamNode.h"
#include "KSysArgs.h"
#include "KSysDaemon.h"
#include "KSysStart.h"
#include "KXMLInit.h"
#include "kuvo-base.h"

// TRUE when a word asks only for information: usage, version, about or the event dictionary.
static bool __AsksForInformation(int ArgC, char **ArgV)
{
  static const char *const Info[] = {"-h", "-v", "-?", "--help", "--about", "--version",
                                     "--eventdictionary"};
  for (int i = 1; i < ArgC && ArgV[i] != nullptr; i++) {
    for (const char *W : Info) {
      if (strcmp(ArgV[i], W) == 0)
        return true;
    }
  }
  return false;
}

// Allocator arenas at most: every thread that allocates would otherwise get one of its own
// (up to eight per processor), and the memory each keeps is not given back while it lives.
// One: the records of a job are made on the client and main threads and freed on the cache
// thread, so with more arenas each one held its own share of the freed blocks (with 10,000
// held jobs, four arenas cost some 3.7 KB more per job than one). The threads' small blocks
// still come from their own caches without the arena's lock. An administrator's
// MALLOC_ARENA_MAX in the environment is left to the allocator.
#define KUVO_MALLOC_ARENAS 1

// Blocks of this size and more are mapped apart and go back to the system when freed. Set
// here, the bound stays put: left to the allocator it rises to the largest such block freed
// so far (up to 32 MiB), and every block below it then comes from the heap, where a freed
// one stays resident and a calloc'd one is written through. An administrator's
// MALLOC_MMAP_THRESHOLD_ in the environment is left to the allocator.
#define KUVO_MALLOC_MMAP_THRESHOLD (256 * 1024)

int main(int ArgC, char **ArgV, char **EnvP)
{
  // First, while this is the only thread and nothing of the server's own is open yet.
  KSysMarkInheritedCloseOnExec();
  if (getenv("MALLOC_ARENA_MAX") == nullptr)
    mallopt(M_ARENA_MAX, KUVO_MALLOC_ARENAS);
  if (getenv("MALLOC_MMAP_THRESHOLD_") == nullptr)
    mallopt(M_MMAP_THRESHOLD, KUVO_MALLOC_MMAP_THRESHOLD);
  // The XML library is set up here, on the main thread, before any other thread exists.
  KXMLInitialize();
  // The lower libraries reach the higher ones (the node table among them) through tables
  // registered here, before anything else runs.
  KRegisterAll();
  // Readers of configuration that higher libraries own, handed to the lower ones that parse.
  KSchedParamSetGResConfig(KGResProcessConfig);

  if (__AsksForInformation(ArgC, ArgV)) {
    switch (KSysProcessArgs(ArgC, ArgV, TRUE)) {
    case ksarExitSuccess:
      return 0;
    case ksarExitFailure:
      return 1;
    case ksarContinue:
      break;
    }
  }

  // The server's life: start-up, the main loop and its end; the status main exits with.
  return KSysServerMain(ArgC, ArgV, EnvP);
}
