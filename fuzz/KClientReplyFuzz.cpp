// Fuzz target of the client programs' reading of the server's replies: the reply data goes
// into a socket record as the request layer leaves it (the data element, or a "Data" element
// holding a plain value), then to the display of one program. The first byte chooses the
// program (its value modulo the number of programs below), bit 5 the XML output form, bit 6
// verbose and bit 7 summary. kbal is left out: its display runs a remote shell. ksub's reply
// comes on the keyword wire form, so that an interactive reply is never run; its command
// text goes to the interactive reply reader as well.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "KClientCfg.h"
#include "KClientCmd.h"
#include "KClientDisplay.h"
#include "KClientScript.h"
#include "KSU.h"
#include "KXML.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

const kccmdprog_t *const Progs[] = {
    &KCCmdSubProg,      &KCCmdShowqProg,   &KCCmdCheckJobProg, &KCCmdJobCtlProg,
    &KCCmdSchedCtlProg, &KCCmdNodeCtlProg, &KCCmdCheckNodeProg, &KCCmdShowStateProg,
    &KCCmdRsvCtlProg,   &KCCmdShowResProg, &KCCmdDiagProg,     &KCCmdShowProg,
    &KCCmdRMCtlProg,    &KCCmdStatProg,    &KCCmdCredCtlProg,  &KCCmdVMCtlProg,
    &KCCmdVCCtlProg};
constexpr size_t ProgCount = sizeof(Progs) / sizeof(Progs[0]);

FILE *Sink = nullptr;

void Reset()
{
  KSchedReset();
  KClientReset();
  KCScriptReset();
  KCExit = kcexit_t{};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  setenv("TZ", "UTC", 1);
  Sink = fopen("/dev/null", "w");
  KFUZZ_CHECK(Sink != nullptr, "an output sink");
  KCOutFile = Sink;
  KCErrFile = Sink;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 16)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);
  Text = Text.c_str(); // replies are text
  const kccmdprog_t &Prog = *Progs[(Mode & 0x1f) % ProgCount];

  Reset();
  if (Mode & 0x20)
    C.Format = kfmXML;
  kccmdreq_t R;
  R.Verbose = (Mode & 0x40) != 0;
  R.Summary = (Mode & 0x80) != 0;

  ksocket_t S;
  S.WireProtocol = (Prog.Cmd == kccmdSub) ? kwpXML : kwpS32;
  if (!Text.empty() && Text[0] == '<') {
    if (KXMLFromString(&S.RDE, Text.c_str()) == FAILURE)
      KXMLDestroyE(&S.RDE);
  }
  if (S.RDE == nullptr && KXMLCreateE(&S.RDE, "Data") == SUCCESS)
    KXMLSetVal(S.RDE, Text.c_str(), kdfString);
  if (S.RDE != nullptr)
    S.RPtr = S.RDE->Val;
  Prog.Show(R, &S);

  if (Prog.Cmd == kccmdSub) {
    std::vector<std::string> Argv, Env;
    std::string EMsg;
    if (KCSubmitParseInteractive(Text.c_str(), Argv, Env, EMsg) == SUCCESS) {
      KFUZZ_CHECK(!Argv.empty() && Argv.size() <= 127, "%zu command words", Argv.size());
      for (const std::string &E : Env)
        KFUZZ_CHECK(E.find('=') != std::string::npos, "environment entry '%s'", E.c_str());
    }
  }
  KSUFree(&S);
  Reset();
  return 0;
}
