// The command library's functions as registered for the lower libraries.
#include "KUIDir.h"

static kuidir_t __KUID{};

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
  return SUCCESS;
}

void KUIDirRefreshShowqState()
{
  if (__KUID.RefreshShowqState != nullptr)
    __KUID.RefreshShowqState();
}
