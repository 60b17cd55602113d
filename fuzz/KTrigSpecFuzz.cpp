// Fuzz target of trigger specification strings: the input (up to its first NUL) is loaded
// as a scheduler trigger, as a configuration or a client command gives one. Every trigger
// it makes is validated and written back as the delimited string the loader reads; that
// string must load again, and the trigger read back must write the same string. Every input
// starts from empty trigger and model tables.
#include <cstdint>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KTList.h"
#include "KTrig.h"
#include "KUArray.h"
#include "kuvo-container.h"
#include "kuvo-trig.h"

namespace {

void Reset()
{
  KSched.Shutdown = TRUE; // dropping the tables keeps no files
  KTListReset();
  kfuzz::ModelReset();
}

// Loads Text into *L; the new triggers in *New (emptied first).
int Load(karray_t **L, const std::string &Text, karray_t *New)
{
  char EMsg[KMAX_LINE] = "";
  return KTrigLoadString(L, Text.c_str(), TRUE, FALSE, kxoSched, "sched", New, EMsg);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size > 1 << 14)
    return 0;
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  Text = Text.c_str();
  Reset();

  karray_t *L = nullptr;
  karray_t New{};
  Load(&L, Text, &New);
  for (int I = 0; I < New.NumItems; I++) {
    const ktrig_t *T = KTListGet(&New, I);
    if (T == nullptr || KTrigIsValid(T) == FALSE)
      continue;
    KTrigValidate(T);
    char First[KMAX_BUFFER];
    if (KTrigToAVString(T, ',', First, sizeof(First)) == FAILURE)
      continue;
    karray_t *L2 = nullptr;
    karray_t Again{};
    KFUZZ_CHECK(Load(&L2, First, &Again) == SUCCESS, "the written trigger '%s' loads again",
                First);
    const ktrig_t *T2 = KTListGet(&Again, 0);
    KFUZZ_CHECK(T2 != nullptr, "the written trigger '%s' makes a trigger", First);
    char Second[KMAX_BUFFER];
    KFUZZ_CHECK(KTrigToAVString(T2, ',', Second, sizeof(Second)) == SUCCESS &&
                    std::string(First) == Second,
                "'%s' reads back as '%s'", First, Second);
    KUArrayListFree(&Again);
    KTListDestroy(&L2);
  }
  KUArrayListFree(&New);
  KTListDestroy(&L);
  Reset();
  return 0;
}
