// Stand-ins of the job XML reader that the internal queue calls (include/KS3QueuePending.h).
#include "KS3QueuePending.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KJobSetAttr.h"
#include "KReq.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

struct __ks3qpmap_t {
  const char *Name;
  KJobAttrEnum A;
};
static const __ks3qpmap_t __KS3QPMap[] = {
    {"UserId", kjaUser},
    {"GroupId", kjaGroup},
    {"ProjectId", kjaAccount},
    {"QueueName", kjaClass},
    {"QualityOfService", kjaQOSReq},
    {"JobName", kjaJobName},
    {"Owner", kjaOwner},
    {"WallclockDuration", kjaReqAWDuration},
    {"Extension", kjaRMXString},
    {"SubmitString", kjaSubmitString},
    {"Executable", kjaCmdFile},
    {"InitialWorkingDirectory", kjaIWD},
    {"Environment", kjaEnv},
    {"Interactive", kjaIsInteractive},
    {"SubmitTime", kjaSubmitTime},
    {"PartitionName", kjaPAL},
    {"Hold", kjaHold},
    {"SubmitHost", kjaSubmitHost},
    {"HopCount", kjaHopCount},
};

// The element reader is still to come: the common job elements are set through the job's
// attribute writer; task groups and the other elements come with it.
int __KS3JobSetAttr(kjob_t *J, kreq_t *, const char *AName, const char *AVal, unsigned char,
                    unsigned char, unsigned char, kxml_t *, char *EMsg)
{
  if (J == nullptr || AName == nullptr)
    return FAILURE;
  if (AVal == nullptr || AVal[0] == '\0')
    return SUCCESS;
  for (const __ks3qpmap_t &M : __KS3QPMap) {
    if (strcasecmp(M.Name, AName) != 0)
      continue;
    if (KJobSetAttr(J, M.A, (void **)AVal, kdfString, kSet) == FAILURE)
      return KUEMsgFail(EMsg, "cannot set job attribute '%s' to '%.900s'", AName, AVal);
    return SUCCESS;
  }
  return SUCCESS;
}

// The document reader is still to come: the common elements and one task count are read.
int KS3JobLoad(const char *, kxml_t *JE, kjob_t **JP, int *TaskList, krm_t *, char *EMsg)
{
  if (TaskList != nullptr)
    TaskList[0] = -1;
  if (JE == nullptr || JP == nullptr || *JP == nullptr)
    return KUEMsgFail(EMsg, "no job element");
  kjob_t *J = *JP;
  if (J->Req[0] == nullptr && KReqCreate(J, nullptr) == FAILURE)
    return KUEMsgFail(EMsg, "cannot create requirement");
  long TC = 0;
  for (int I = 0; I < JE->CCount; I++) {
    kxml_t *C = JE->C[I];
    if (C == nullptr || C->Name == nullptr)
      continue;
    if (strcasecmp(C->Name, "TaskGroup") == 0) {
      kxml_t *T = nullptr;
      if (TC == 0 && KXMLGetChildCI(C, "TaskCount", nullptr, &T) == SUCCESS && T->Val != nullptr)
        TC = strtol(T->Val, nullptr, 10);
      continue;
    }
    if (strcasecmp(C->Name, "TaskCount") == 0 && C->Val != nullptr) {
      TC = strtol(C->Val, nullptr, 10);
      continue;
    }
    if (__KS3JobSetAttr(J, nullptr, C->Name, C->Val, 2, 2, KSched.StrictProtocolCheck, C,
                        EMsg) == FAILURE)
      return FAILURE;
  }
  if (TC < 1 || TC > 1000000)
    TC = 1;
  J->Request.TC = static_cast<int>(TC);
  J->Req[0]->TaskCount = static_cast<int>(TC);
  J->Req[0]->TaskRequestList[0] = J->Req[0]->TaskRequestList[1] = static_cast<int>(TC);
  return SUCCESS;
}
