// The document writers as lower libraries reach them (see include/KDocDir.h).
#include "KDocDir.h"

#include <cstdio>

#include <json/json.h>

#include "KDocValue.h"
#include "kuvo-job.h"
#include "kuvo-trig.h"
#include "kuvo-vm.h"

// Holds the writers and readers that the KDocDir functions forward to. It starts with null
// pointers, and each forwarder tests its own entry, so a call made before registration, or for an
// entry left null, does nothing beyond reporting failure where it can.
static kdocdir_t __KDocDir{};

namespace {
// The calls that make a JSON-library value, reached only through KDocDirRegister.
struct kdocjson_t {
  int (*ObjectJSON)(const void *O, KXMLOTypeEnum OType, std::string &Text);
  int (*NodeBSON)(const knode_t *N, std::string *BPtr);
};

// O is cast by OType without a check, so the two must agree. Text is changed only on success; an
// unlisted type or a failed writer leaves it as it was.
int __KDocObjectJSON(const void *O, KXMLOTypeEnum OType, std::string &Text)
{
  Json::Value V;
  int RC = FAILURE;
  switch (OType) {
  case kxoNode:
    RC = KDocDirNodeToBSON(static_cast<const knode_t *>(O), nullptr, V);
    break;
  case kxoRsv:
    RC = KDocDirRsvToBSON(static_cast<const krsv_t *>(O), nullptr, V);
    break;
  case kxoTrig:
    RC = KDocDirTrigToBSON(static_cast<const ktrig_t *>(O), nullptr, V);
    break;
  default:
    return FAILURE;
  }
  if (RC == FAILURE)
    return FAILURE;
  KJsonToString(Text, V);
  // One trailing newline is dropped, so "{}\n" becomes "{}".
  if (!Text.empty() && Text.back() == '\n')
    Text.pop_back();
  return SUCCESS;
}

int __KDocNodeBSON(const knode_t *N, std::string *BPtr)
{
  Json::Value Scratch;
  // The caller wants only what goes to BPtr; the JSON value is required by the call and then
  // discarded.
  return KDocDirNodeToBSON(N, BPtr, Scratch);
}

const kdocjson_t __KDocJsonCalls = {__KDocObjectJSON, __KDocNodeBSON};
const kdocjson_t *__KDocJson = nullptr; // set by KDocDirRegister
} // namespace

void KDocDirRegister(const kdocdir_t *D)
{
  // The table is copied, so D need not outlive the call. A null D clears the entries.
  __KDocDir = (D != nullptr) ? *D : kdocdir_t{};
  // Set even when D is null; the JSON calls then still return FAILURE, because the forwarders they
  // use find empty entries.
  __KDocJson = &__KDocJsonCalls;
}

int KDocDirObjectJSON(const void *O, KXMLOTypeEnum OType, std::string &Text)
{
  return (__KDocJson != nullptr) ? __KDocJson->ObjectJSON(O, OType, Text) : FAILURE;
}

int KDocDirNodeBSON(const knode_t *N, std::string *BPtr)
{
  return (__KDocJson != nullptr) ? __KDocJson->NodeBSON(N, BPtr) : FAILURE;
}

int KDocDirJobToBSON(const kjob_t *J, std::string *BPtr, Json::Value &V,
                     unsigned char HumanReadableDates)
{
  if (__KDocDir.JobToBSON == nullptr)
    return FAILURE;
  return __KDocDir.JobToBSON(J, BPtr, V, HumanReadableDates);
}

int KDocDirJobToDocs(const kjob_t *J, std::string *BPtr, std::string *JPtr,
                     unsigned char HumanReadableDates)
{
  if (__KDocDir.JobToDocs == nullptr)
    return FAILURE;
  return __KDocDir.JobToDocs(J, BPtr, JPtr, HumanReadableDates);
}

int KDocDirJobExport(const kjob_t *J, std::string *BPtr, unsigned char SendToPellune)
{
  if (__KDocDir.JobExport == nullptr)
    return FAILURE;
  return __KDocDir.JobExport(J, BPtr, SendToPellune);
}

int KDocDirNodeToBSON(const knode_t *N, std::string *BPtr, Json::Value &V)
{
  if (__KDocDir.NodeToBSON == nullptr)
    return FAILURE;
  return __KDocDir.NodeToBSON(N, BPtr, V);
}

// Returns bool, unlike its neighbours, so a missing writer gives false and not FAILURE.
bool KDocDirVMToBSON(const kvm_t *VM, std::string *BPtr)
{
  if (__KDocDir.VMToBSON == nullptr)
    return false;
  return __KDocDir.VMToBSON(VM, BPtr);
}

int KDocDirRsvToBSON(const krsv_t *R, std::string *BPtr, Json::Value &V)
{
  if (__KDocDir.RsvToBSON == nullptr)
    return FAILURE;
  return __KDocDir.RsvToBSON(R, BPtr, V);
}

int KDocDirTrigToBSON(const ktrig_t *T, std::string *BPtr, Json::Value &V)
{
  if (__KDocDir.TrigToBSON == nullptr)
    return FAILURE;
  return __KDocDir.TrigToBSON(T, BPtr, V);
}

// Has no result: without a registered entry the request is silently dropped.
void KDocDirJobForceToPellune(kjob_t *J)
{
  if (__KDocDir.JobForceToPellune != nullptr)
    __KDocDir.JobForceToPellune(J);
}

int KDocDirRsvToPellune(const krsv_t *R)
{
  if (__KDocDir.RsvToPellune == nullptr)
    return FAILURE;
  return __KDocDir.RsvToPellune(R);
}

int KDocDirJobFromJSON(kjob_t *J, const Json::Value &V, int *TaskList, unsigned char Strict,
                       char *EMsg)
{
  if (__KDocDir.JobFromJSON == nullptr) {
    // EMsg is optional, but when given it must have room for KMAX_LINE bytes, the limit passed to
    // snprintf.
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "job JSON reader not available");
    return FAILURE;
  }
  return __KDocDir.JobFromJSON(J, V, TaskList, Strict, EMsg);
}

// Same contract as KDocDirJobFromJSON, for input already parsed into a KWSJValue; the two entries
// are registered and tested separately.
int KDocDirJobFromTree(kjob_t *J, const KWSJValue &V, int *TaskList, unsigned char Strict,
                       char *EMsg)
{
  if (__KDocDir.JobFromTree == nullptr) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "job JSON reader not available");
    return FAILURE;
  }
  return __KDocDir.JobFromTree(J, V, TaskList, Strict, EMsg);
}
