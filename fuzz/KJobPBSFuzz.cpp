// Fuzz target of the job-script directive helpers: the input is a job script; every reader
// and editor runs over a copy, and editors that promise to keep the length keep it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "KJobPBS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size > 1 << 20)
    return 0;
  std::string Script(reinterpret_cast<const char *>(Data), Size);
  Script = Script.c_str(); // up to the first NUL, as a script buffer holds it
  const size_t Len = Script.size();
  char Val[256];

  struct Op {
    const char *Opt, *Item;
  } Ops[] = {{"-l", "walltime"}, {"-l", nullptr}, {"-N", nullptr}, {"-W", "x"}, {"-l", "mem"}};
  for (const Op &O : Ops) {
    for (kbool_t Remove : {FALSE, TRUE}) {
      std::vector<char> Buf(Script.begin(), Script.end());
      Buf.push_back('\0');
      KJobPBSExtractArg(O.Opt, O.Item, Buf.data(), Val, sizeof(Val), Remove);
      KFUZZ_CHECK(strlen(Buf.data()) == Len, "extract changed the length");
      KFUZZ_CHECK(strlen(Val) < sizeof(Val), "value not terminated");
      KJobPBSExtractExtensionArg("QOS", Buf.data(), Val, sizeof(Val), Remove);
      KFUZZ_CHECK(strlen(Buf.data()) == Len, "extension extract changed the length");
    }
  }
  std::vector<char> Buf(Script.begin(), Script.end());
  Buf.push_back('\0');
  KJobRemovePBSDirective(nullptr, "walltime", Buf.data(), Val, sizeof(Val));
  KFUZZ_CHECK(strlen(Buf.data()) == Len, "removal changed the length");
  KJobPBSRemoveArg("-l", nullptr, Buf.data(), Buf.data(), (int)Buf.size());
  KFUZZ_CHECK(strlen(Buf.data()) == Len, "comment-out changed the length");

  // In place with room for a directive, and with too little: a failure leaves the script.
  for (size_t Room : {Len + 1, Len + 64}) {
    std::vector<char> In(Room, '\0');
    memcpy(In.data(), Script.c_str(), Len + 1);
    int Rc = KJobPBSInsertArg("-N", "job1", In.data(), In.data(), (int)Room);
    if (Rc == FAILURE)
      KFUZZ_CHECK(Script == In.data(), "failed insert changed the script");
    else
      KFUZZ_CHECK(strlen(In.data()) < Room, "insert overran");
  }
  return 0;
}
