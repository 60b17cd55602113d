// A loadable module for KUModuleTest: entry KuvoModule_<KUVO_FIXTURE_NAME> (none when
// KUVO_FIXTURE_NAME is not set), whose table starts with interface KUVO_FIXTURE_ABI and holds
// the number 4242.
#include "KUModule.h"

namespace {
struct fixturetable_t {
  int ABI;
  int Value;
};
const fixturetable_t Table = {KUVO_FIXTURE_ABI, 4242};
} // namespace

#define KUVO_FIXTURE_ENTRY2(N) KuvoModule_##N
#define KUVO_FIXTURE_ENTRY(N) KUVO_FIXTURE_ENTRY2(N)

#ifdef KUVO_FIXTURE_NAME
extern "C" __attribute__((visibility("default"))) const void *KUVO_FIXTURE_ENTRY(KUVO_FIXTURE_NAME)()
{
  return &Table;
}
#else
extern "C" __attribute__((visibility("default"))) const void *KuvoModule_misnamed() { return &Table; }
#endif
