// The command library's functions as registered for the lower libraries.
#include "KUIDir.h"

#include <cstdio>

#include "KUStr.h"
#include "kuvo-job.h"

// One set of function pointers for the whole process, empty at start. Each call below tests its
// own pointer and otherwise returns a fallback, so a partly filled set works too.
static kuidir_t __KUID{};

// The structure is copied, so D need not outlive the call; null empties the set and brings back
// the fallbacks.
void KUIDirSet(const kuidir_t *D)
{
  __KUID = (D != nullptr) ? *D : kuidir_t{};
}

int KUIDirCheckJob(kjob_t *J, std::string &Buffer, KPolicyTypeEnum PLevel, kbitmap_t *IgnBM,
                   const char *RsvList, const char *QOSList, const char *NodeName,
                   kbitmap_t *Flags)
{
  if (__KUID.CheckJob != nullptr)
    return __KUID.CheckJob(J, Buffer, PLevel, IgnBM, RsvList, QOSList, NodeName, Flags);
  // Without a registered check no job is held back.
  return SUCCESS;
}

int KUIDirJobSetAttr(kjob_t *J, KJobAttrEnum AIndex, const char *Val, const char *FlagString,
                     const char *ArgString, const char *Requestor, char *Msg)
{
  if (__KUID.JobSetAttr != nullptr)
    return __KUID.JobSetAttr(J, AIndex, Val, FlagString, ArgString, Requestor, Msg);
  KUEMsg(Msg, "job modification not available");
  return 0;
}

void KUIDirRefreshShowqState()
{
  if (__KUID.RefreshShowqState != nullptr)
    __KUID.RefreshShowqState();
}

int KUIDirJobSubmit(ksocket_t *S, const char *Auth, int ID, kxml_t *RE, kjob_t **JP, char *Msg)
{
  if (__KUID.JobSubmit != nullptr)
    return __KUID.JobSubmit(S, Auth, ID, RE, JP, Msg);
  // Cleared so that the caller doesn't go on with an old job pointer after the failure.
  if (JP != nullptr)
    *JP = nullptr;
  if (Msg != nullptr)
    snprintf(Msg, KMAX_LINE, "job submission not available");
  return FAILURE;
}

int KUIDirJobCancelFromQueue(kjob_action_t *JA)
{
  if (__KUID.JobCancelFromQueue != nullptr)
    return __KUID.JobCancelFromQueue(JA);
  return SUCCESS;
}

int KUIDirRsvList(const char *Auth, const char *Name, kpar_t *P, kbitmap_t *Flags, kxml_t *DE,
                  char *EMsg)
{
  if (__KUID.RsvList != nullptr)
    return __KUID.RsvList(Auth, Name, P, Flags, DE, EMsg);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // The fallback reports an empty list: DE is left as it came, and only a missing DE is a failure.
  return (DE != nullptr) ? SUCCESS : FAILURE;
}
