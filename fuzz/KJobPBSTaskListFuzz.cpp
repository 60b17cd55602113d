// Fuzz target of the PBS node-specification reader (KJobGetPBSTaskList). The input's first
// byte chooses the job and process:
//   bit 0  a job that is not processor-centric (the newer task definition)
//   bit 1  a client process that creates node records for host names
//   bit 2  exact node match (node counts recorded)
// The rest is the node request. Whatever it holds, the reader returns, the job keeps at
// most its 32 requirements with counts that are not negative, and the job's task count
// covers the requirements' tasks after a success.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzUtil.h"
#include "KJobLife.h"
#include "KJobPBSTaskList.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KRMJobLoad.h"
#include "KRMRegister.h"
#include "KReqAttr.h"
#include "KGRes.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  KNodeRegister();
  KJobRegister();
  KReqRegister();
  KRMRegister();
  KSched.JobMaxTaskCount = 4096;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  if (Size < 1 || Size > 16384)
    return 0;
  const uint8_t Mode = Data[0];
  std::string Spec(reinterpret_cast<const char *>(Data + 1), Size - 1);
  Spec.resize(strlen(Spec.c_str()));

  KSched.IsServer = (Mode & 0x02) ? FALSE : TRUE;
  KSched.IsClient = (Mode & 0x02) ? TRUE : FALSE;
  knode_t *N = nullptr;
  KNodeAdd("node1", &N);
  KNodeAdd("node2", &N);
  KNodeFeatureGetIndex("bigmem", kAdd);

  kjob_t *J = nullptr;
  if (KJobCreate("fuzz.1", FALSE, &J, nullptr) == FAILURE || J == nullptr)
    return 0;
  KRMJobPreLoad(J, "fuzz.1", nullptr);
  if (Mode & 0x01)
    J->NewTaskDefinition = 1;
  if (Mode & 0x04)
    bmset(&J->NodeMatchBM, knmpExactNodeMatch);

  char EMsg[KMAX_LINE];
  int RC = KJobGetPBSTaskList(J, Spec.data(), nullptr, FALSE, TRUE,
                              (Mode & 0x02) ? FALSE : TRUE, FALSE, nullptr, EMsg);
  KFUZZ_CHECK(memchr(EMsg, '\0', sizeof(EMsg)) != nullptr, "the message ends in its buffer");
  long Sum = 0;
  int Count = 0;
  for (; Count <= KMAX_REQ_PER_JOB && J->Req[Count] != nullptr; Count++) {
    KFUZZ_CHECK(J->Req[Count]->TaskCount >= 0, "task count of requirement %d", Count);
    Sum += J->Req[Count]->TaskCount;
  }
  KFUZZ_CHECK(Count <= KMAX_REQ_PER_JOB, "at most %d requirements", KMAX_REQ_PER_JOB);
  if (RC == SUCCESS)
    KFUZZ_CHECK(J->Request.TC >= Sum || Sum > 2147483647L, "job task count %d covers %ld",
                J->Request.TC, Sum);

  KJobDestroy(&J);
  KJobTablesReset();
  KNodeTableReset();
  KFeaturesReset();
  KGResReset();
  return 0;
}
