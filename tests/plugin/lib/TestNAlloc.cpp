// A node-allocation plug-in for the tests, built in several variants (NALLOC_VARIANT):
// good, wrong version, wrong type, a missing entry point and a null name. The good variant's
// behaviour follows the key it is initialised with (the partition's name):
//   first   return offered nodes in order until the task count is met
//   all     return every offered node (surplus)
//   zero    return the first node with 0 tasks, then nodes until the count is met
//   foreign return a node record of the library's own
//   twice   return the first node twice
//   throw   throw from node_allocate
//   fail    answer failure
//   badinit fail in initialize
// initialize and finish append "init KEY" / "finish KEY" lines to $NALLOC_TEST_LOG when set.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "kuvo-nalloc.h"

#ifndef NALLOC_VARIANT
#define NALLOC_VARIANT 0
#endif

extern "C" {
#if NALLOC_VARIANT == 4
const char *PLUGIN_NAME = nullptr;
#else
const char *PLUGIN_NAME = "testnalloc";
#endif
#if NALLOC_VARIANT == 1
const char *PLUGIN_VERSION = "1.1";
#else
const char *PLUGIN_VERSION = "1.0";
#endif
#if NALLOC_VARIANT == 2
const char *PLUGIN_TYPE = "Scheduling";
#else
const char *PLUGIN_TYPE = "NodeAllocation";
#endif
}

static void Note(const char *What, const char *Key)
{
  const char *Path = getenv("NALLOC_TEST_LOG");
  if (Path == nullptr)
    return;
  FILE *F = fopen(Path, "a");
  if (F == nullptr)
    return;
  fprintf(F, "%s %s\n", What, Key);
  fclose(F);
}

struct State {
  std::string Key;
};

extern "C" int initialize(const char *key, void **handle)
{
  Note("init", key);
  if (strcmp(key, "badinit") == 0)
    return 1;
  *handle = new State{key};
  return 0;
}

extern "C" int node_allocate(void *handle, const char *, int count, nalloc_container_t *c)
{
  static nalloc_node_t Foreign{"foreign", 1, 0};
  const std::string &Key = static_cast<State *>(handle)->Key;
  if (Key == "throw")
    throw std::runtime_error("library trouble");
  if (Key == "fail")
    return 1;
  for (int R = 0; R < count; R++) {
    nalloc_container_t &C = c[R];
    int Tasks = 0, N = 0;
    for (int I = 0; I < C.available_node_count; I++) {
      nalloc_node_t *E = C.available_nodes[I];
      if (Key == "zero" && I == 0) {
        E->task_count = 0;
        C.return_nodes[N++] = E;
        continue;
      }
      if (Key != "all" && Tasks >= C.requirement.task_count)
        break;
      C.return_nodes[N++] = E;
      Tasks += E->task_count;
    }
    if (Key == "foreign" && N > 0)
      C.return_nodes[0] = &Foreign;
    if (Key == "twice" && N > 1)
      C.return_nodes[1] = C.return_nodes[0];
    C.return_node_count = N;
  }
  return 0;
}

#if NALLOC_VARIANT != 3
extern "C" void finish(void *handle)
{
  State *S = static_cast<State *>(handle);
  Note("finish", (S != nullptr) ? S->Key.c_str() : "");
  delete S;
}
#endif
