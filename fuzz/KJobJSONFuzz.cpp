// Fuzz target of the JSON job reader (KJobFromJSON), which takes the job objects of the
// web-services manager's replies and of JSON workload traces. The input is the JSON text;
// its first byte chooses strict reading (bit 0). The text is read by both JSON readers the
// server has: the JSON library's value and the web-services reader's own tree
// (KWSJDoc). When both accept the text, the job reader must give the same result over
// either: the same return code, message, task list and job written out as XML. Every input
// starts from an empty model, for each of the two readings.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <json/json.h>

#include "FuzzModel.h"
#include "FuzzUtil.h"
#include "KDoc.h"
#include "KDocValue.h"
#include "KJobFind.h"
#include "KJobXML.h"
#include "KWSJsonRead.h"
#include "KXML.h"
#include "kuvo.h"

namespace {

struct Reading {
  int RC = FAILURE;
  std::string EMsg;
  std::vector<int> Tasks;
  std::string Job;
};

constexpr int MaxTasks = 64;

void Reset()
{
  kfuzz::ModelReset();
  KSched.JobMaxTaskCount = MaxTasks;
}

// Reads the job through Read (one of the two value types) into a fresh job of an empty model.
template <class Fn> Reading ReadJob(Fn Read)
{
  Reset();
  Reading Out;
  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  KFUZZ_CHECK(KJobCreate("fuzz.1", TRUE, &J, EMsg) == SUCCESS && J != nullptr,
              "a job to read into (%s)", EMsg);
  int TaskList[MaxTasks + 1];
  for (int &T : TaskList)
    T = -2;
  Out.RC = Read(J, TaskList, EMsg);
  KFUZZ_CHECK(strlen(EMsg) < sizeof(EMsg), "message overran");
  Out.EMsg = EMsg;
  for (int I = 0; I <= MaxTasks && TaskList[I] != -2; I++) {
    Out.Tasks.push_back(TaskList[I]);
    if (TaskList[I] == -1)
      break;
  }
  // The job stays findable under whatever name it now has and writes out again.
  kjob_t *Found = nullptr;
  KFUZZ_CHECK(KJobFind(J->Name, &Found, kjsmBasic) == SUCCESS && Found == J,
              "the job read is found by its name '%s'", J->Name);
  kxml_t *E = nullptr;
  if (KJobToXML(J, &E, nullptr, nullptr, nullptr, TRUE, FALSE) == SUCCESS)
    KXMLToKString(E, Out.Job, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  Reset();
  return Out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  kfuzz::ModelRegister();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 1 << 16)
    return 0;
  const unsigned char Strict = (Data[0] & 0x01) ? TRUE : FALSE;
  const std::string Text(reinterpret_cast<const char *>(Data + 1), Size - 1);

  Json::Value V;
  const bool LibOk = memchr(Text.data(), '\0', Text.size()) == nullptr &&
                     KJsonFromString(Text.c_str(), V) == SUCCESS;
  KWSJDoc Doc;
  std::string Errs;
  const bool TreeOk = Doc.Parse(Text, &Errs);

  Reading A, B;
  if (LibOk)
    A = ReadJob([&](kjob_t *J, int *TL, char *EMsg) { return KJobFromJSON(J, V, TL, Strict, EMsg); });
  if (TreeOk)
    B = ReadJob(
        [&](kjob_t *J, int *TL, char *EMsg) { return KJobFromJSON(J, Doc.Root(), TL, Strict, EMsg); });
  if (LibOk && TreeOk) {
    KFUZZ_CHECK(A.RC == B.RC, "return codes %d and %d", A.RC, B.RC);
    KFUZZ_CHECK(A.EMsg == B.EMsg, "messages '%s' and '%s'", A.EMsg.c_str(), B.EMsg.c_str());
    KFUZZ_CHECK(A.Tasks == B.Tasks, "task lists differ");
    KFUZZ_CHECK(A.Job == B.Job, "jobs differ:\n%s\n%s", A.Job.c_str(), B.Job.c_str());
  }
  return 0;
}
