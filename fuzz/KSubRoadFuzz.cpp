// Fuzz target of the submit command's road, in process and without a server: the command
// words (long options, submission options and the script's name) and the script with its
// directive lines, built into the submit request as ksub builds it (KCCmdBuildRequest). The
// input holds one command word per line, then a line "--", then the script. The first byte
// chooses whether the script is named on the command line (bit 0: written to a file first)
// or read from standard input.
//
// Whatever the words and script, the builder returns; a request it builds is XML that reads
// back into a tree writing the same text. Inputs naming devices or system directories, and
// command words holding a "/", are skipped: a named script or file is one of the target's
// own or a relative name, and nothing is read that could block. Every input starts
// from the client's start state, and the process state the options leave is reset after it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "KClientCfg.h"
#include "KClientCmd.h"
#include "KClientScript.h"
#include "KClientSubmit.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KRegisterAll.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

void Reset()
{
  KCScriptReset();
  KClientReset();
  KJobTablesReset();
  KNodeTableReset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  KRegisterAll();
  KSched.JobMaxTaskCount = 4096;
  kfuzz::PrivateDir("ksub-road-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 15)
    return 0;
  const uint8_t Mode = Data[0];
  const std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  for (const char *Off : {"/dev", "/proc", "/sys", "/run", "~"})
    if (Text.find(Off) != std::string::npos)
      return 0;
  std::string Words, Script;
  const size_t Cut = Text.find("\n--\n");
  Words = Text.substr(0, Cut);
  if (Cut != std::string::npos)
    Script = Text.substr(Cut + 4);

  std::vector<std::string> Args;
  for (size_t Pos = 0; Pos < Words.size() && Args.size() < 64;) {
    size_t End = Words.find('\n', Pos);
    if (End == std::string::npos)
      End = Words.size();
    std::string W = Words.substr(Pos, End - Pos);
    W.resize(strlen(W.c_str())); // command words are C texts
    Args.push_back(W);
    Pos = End + 1;
  }
  for (const std::string &W : Args)
    if (W.find('/') != std::string::npos)
      return 0;

  Reset();
  const std::string Stdin = Script.c_str();
  if (Mode & 0x01) {
    const std::string Path = kfuzz::PrivateDir() + "/job.sh";
    FILE *F = fopen(Path.c_str(), "we");
    KFUZZ_CHECK(F != nullptr, "the script file");
    fwrite(Script.data(), 1, Script.size(), F);
    fclose(F);
    Args.push_back(Path);
  }
  kccmdreq_t Out;
  std::string EMsg;
  const int RC = KCCmdBuildRequest(kccmdSub, Args, &Stdin, &Out, EMsg);
  if (RC == SUCCESS) {
    KFUZZ_CHECK(Out.Service == kcsKSubmit, "service %d", static_cast<int>(Out.Service));
    kxml_t *E = nullptr;
    char XMsg[KMAX_LINE] = "";
    KFUZZ_CHECK(KXMLFromString(&E, Out.Request.c_str(), nullptr, XMsg) == SUCCESS && E != nullptr,
                "the request reads back (%s):\n%s", XMsg, Out.Request.c_str());
    std::string Again;
    KFUZZ_CHECK(KXMLToKString(E, Again, nullptr, TRUE, FALSE) == SUCCESS, "the request writes");
    KFUZZ_CHECK(Again == Out.Request, "the request read back differs:\n%s\n%s",
                Out.Request.c_str(), Again.c_str());
    KXMLDestroyE(&E);
  } else {
    KFUZZ_CHECK(!EMsg.empty() || KCExit.Requested, "a refusal without a message");
  }
  Reset();
  return 0;
}
