// The job-action record (include/KJobAction.h).
#include "KJobAction.h"

#include <chrono>
#include <new>

#include "KXML.h"
#include "kuvo-jobenum.h"

int KJobActionAllocate(kjob_action_t **JA)
{
  if (JA == nullptr)
    return FAILURE;
  *JA = new (std::nothrow) kjob_action_t{};
  return (*JA != nullptr) ? SUCCESS : FAILURE;
}

int KJobActionDestroy(kjob_action_t **JA)
{
  if (JA == nullptr)
    return FAILURE;
  if (*JA != nullptr) {
    KJobActionDone((*JA)->Waiter);
    (*JA)->Waiter.reset();
    KXMLDestroyE(&(*JA)->JE);
    delete *JA;
    *JA = nullptr;
  }
  return SUCCESS;
}

std::shared_ptr<kjobactionwait_t> KJobActionWaiter(kjob_action_t *JA)
{
  if (JA == nullptr)
    return nullptr;
  JA->Waiter = std::make_shared<kjobactionwait_t>();
  return JA->Waiter;
}

void KJobActionSay(kjob_action_t *JA, const std::string &Text, bool Failed)
{
  if (JA == nullptr || JA->Waiter == nullptr)
    return;
  std::scoped_lock L(JA->Waiter->M);
  JA->Waiter->Said = Text;
  JA->Waiter->Failed = Failed;
}

void KJobActionDone(const std::shared_ptr<kjobactionwait_t> &W)
{
  if (W == nullptr)
    return;
  std::scoped_lock L(W->M);
  W->Done = true;
  W->CV.notify_all();
}

bool KJobActionWait(const std::shared_ptr<kjobactionwait_t> &W, long LimitMS)
{
  if (W == nullptr)
    return false;
  std::unique_lock L(W->M);
  return W->CV.wait_for(L, std::chrono::milliseconds(LimitMS), [&W] { return W->Done; });
}
