// Fuzz target of the workload trace reader (KTraceLoadWorkload): the input is a trace file,
// read line by line into temporary jobs as the simulator's trace cache reads it. The first
// byte chooses the reading:
//   bit 0  the records' body is JSON instead of positional fields
//   bit 1  the completed-job query's reading (ksmProfile) instead of the simulator's
//   bit 2  the simulator ignores class, OS, architecture and host lists
// A line the reader takes must write out again as a trace record (KJobToTString), and the
// reader must consume at least the line it was given. Every input starts from an empty
// model.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KJobEnv.h"
#include "KJobTrace.h"
#include "KSim.h"
#include "KSimDir.h"
#include "KTrace.h"
#include "KUBitmap.h"
#include "kuvo.h"

namespace {

void Reset()
{
  kfuzz::ModelReset();
  KSimReset();
  KSimSetDefaults();
  KTraceResetMessageCount();
  KSched.JobMaxTaskCount = 4096;
  KSched.JobMaxNodeCount = 1024;
  KSched.M[kxoNode] = 1024;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 18)
    return 0;
  const uint8_t Mode = Data[0];
  // The trace cache reads the file as text: it ends at the first NUL.
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  Text = Text.c_str();
  Reset();
  kfuzz::TraceMode(Mode);

  size_t Pos = 0;
  for (int Lines = 0; Lines < 64 && Pos < Text.size(); Lines++) {
    const size_t End = Text.find('\n', Pos);
    const size_t LineLen = ((End == std::string::npos) ? Text.size() : End) - Pos;
    const std::string Line = Text.substr(Pos, std::min<size_t>(LineLen, KSIM_MAX_TRACE_LINE));
    Pos += LineLen + 1;

    kjob_t *J = nullptr;
    KFUZZ_CHECK(KJobMakeTemp(&J) == SUCCESS && J != nullptr, "a temporary job");
    int Consumed = static_cast<int>(Line.size());
    char EMsg[KMAX_LINE] = "";
    const int RC = KTraceLoadWorkload(Line.c_str(), &Consumed, J, KSched.Mode, EMsg);
    KFUZZ_CHECK(Consumed >= 1 && static_cast<size_t>(Consumed) <= Line.size() + 1,
                "consumed %d of a line of %zu", Consumed, Line.size());
    KFUZZ_CHECK(strlen(EMsg) < sizeof(EMsg), "message overran");
    if (RC == SUCCESS && J->Req[0] != nullptr) {
      std::string Out;
      KFUZZ_CHECK(KJobToTString(J, krelJobComplete, nullptr, Out) == SUCCESS,
                  "a job read from the trace writes out again");
      KFUZZ_CHECK(!Out.empty() && Out.back() == '\n' && Out.find('\n') == Out.size() - 1,
                  "the written record is one line");
    }
    KJobFreeTemp(&J);
  }
  Reset();
  return 0;
}
