// The registered server functions (see include/KSysDir.h).
#include "KSysDir.h"

#include <atomic>

#include "kuvo-global.h"

namespace {
// Written at start-up before other threads run; atomic so that a registration in a test is
// seen whole by each call.
std::atomic<const ksysdir_t *> __SysDir{nullptr};

// The registered member F of the table, or null.
template <typename Member> auto __Fn(Member ksysdir_t::*F) -> Member
{
  const ksysdir_t *D = __SysDir.load();
  return (D != nullptr) ? D->*F : nullptr;
}
} // namespace

void KSysDirSet(const ksysdir_t *D) { __SysDir.store(D); }

const ksysdir_t *KSysDirGet() { return __SysDir.load(); }

int KSysDirRecordEvent(KXMLOTypeEnum OType, const char *OID, KRecordEventTypeEnum EType,
                       const char *Name, const char *Msg, long *EID, kbool_t AlreadyJSON)
{
  auto F = __Fn(&ksysdir_t::RecordEvent);
  return (F != nullptr) ? F(OType, OID, EType, Name, Msg, EID, AlreadyJSON) : SUCCESS;
}

int KSysDirAddJobAction(kjob_action_t *JA, int *ID, kbool_t PopulateID)
{
  auto F = __Fn(&ksysdir_t::AddJobAction);
  return (F != nullptr) ? F(JA, ID, PopulateID) : FAILURE;
}

int KSysDirDequeueJobAction(kjob_action_t **JA)
{
  auto F = __Fn(&ksysdir_t::DequeueJobAction);
  return (F != nullptr) ? F(JA) : FAILURE;
}

kbool_t KSysDirJobActionQueueIsEmpty()
{
  auto F = __Fn(&ksysdir_t::JobActionQueueIsEmpty);
  return (F != nullptr) ? F() : TRUE;
}

int KSysDirAllocJobTable(int MaxJob)
{
  auto F = __Fn(&ksysdir_t::AllocJobTable);
  if (F != nullptr)
    return F(MaxJob);
  KSched.M[kxoJob] = MaxJob;
  return SUCCESS;
}

int KSysDirHandleSignals()
{
  auto F = __Fn(&ksysdir_t::HandleSignals);
  return (F != nullptr) ? F() : SUCCESS;
}

const char *KSysDirShowBuildInfo()
{
  auto F = __Fn(&ksysdir_t::ShowBuildInfo);
  return (F != nullptr) ? F() : nullptr;
}

int KSysDirStatOpenFile(long StatTime, FILE **FP)
{
  auto F = __Fn(&ksysdir_t::StatOpenFile);
  if (F != nullptr)
    return F(StatTime, FP);
  if (FP != nullptr)
    *FP = nullptr;
  return FAILURE;
}
