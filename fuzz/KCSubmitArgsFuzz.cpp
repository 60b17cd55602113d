// Fuzz target of the job-script directive reader: one directive line goes through the word
// splitter and the submission-argument processing (KCProcessRMScriptDirective), as the
// server runs them on a submitted script (no override, a script buffer to write back into).
// Whatever the line, the call returns, its message stays inside its buffer, the script stays
// a terminated text inside its buffer and the job element still writes out.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzUtil.h"
#include "KClientCfg.h"
#include "KClientScript.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KRegisterAll.h"
#include "KXML.h"
#include "kuvo-global.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  KRegisterAll();
  KSched.IsServer = TRUE;
  KSched.JobMaxTaskCount = 4096;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size > 8192)
    return 0;
  std::string Line(reinterpret_cast<const char *>(Data), Size);
  Line.resize(strlen(Line.c_str())); // the reader sees text up to a NUL

  KCScriptReset();
  KClientReset();
  kxml_t *JE = nullptr;
  if (KXMLCreateE(&JE, "job") == FAILURE)
    return 0;
  static char Script[65536];
  strcpy(Script, "#!/bin/sh\necho x\n");
  char EMsg[KMAX_LINE + 1];
  memset(EMsg, 'z', sizeof(EMsg));
  EMsg[KMAX_LINE] = '\0';
  KRMTypeEnum Type = krmtNONE;
  KCProcessRMScriptDirective(Line.c_str(), JE, &Type, Script, sizeof(Script) - 1, FALSE, FALSE,
                             EMsg);
  KFUZZ_CHECK(memchr(EMsg, '\0', KMAX_LINE) != nullptr, "the message ends inside its buffer");
  KFUZZ_CHECK(memchr(Script, '\0', sizeof(Script) - 1) != nullptr,
              "the script ends inside its buffer");
  std::string Text;
  KFUZZ_CHECK(KXMLToKString(JE, Text, nullptr, TRUE, FALSE) == SUCCESS,
              "the job element writes out");
  KXMLDestroyE(&JE);
  KJobTablesReset();
  KNodeTableReset();
  return 0;
}
