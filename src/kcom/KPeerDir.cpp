// The registered peer-table functions.
#include "KPeerDir.h"

#include <atomic>

#include "KLog.h"
#include "kuvo-rm.h"

namespace {
// Written at start-up before other threads run; atomic so that a registration in a test is
// seen whole by each call.
std::atomic<decltype(kpeerdir_t::FindKey)> __FindKey{nullptr};
std::atomic<decltype(kpeerdir_t::Add)> __Add{nullptr};
std::atomic<decltype(kpeerdir_t::Update)> __Update{nullptr};
std::atomic<decltype(kpeerdir_t::RegEvent)> __RegEvent{nullptr};
} // namespace

// A null D, or a null member in it, brings back the fallback of that function. The four stores are
// separate, so a call running meanwhile may meet the new FindKey beside the old Add.
void KPeerDirSet(const kpeerdir_t *D)
{
  __FindKey.store((D != nullptr) ? D->FindKey : nullptr);
  __Add.store((D != nullptr) ? D->Add : nullptr);
  __Update.store((D != nullptr) ? D->Update : nullptr);
  __RegEvent.store((D != nullptr) ? D->RegEvent : nullptr);
}

int KPeerDirFindKey(const char *Name, kbool_t ByHost, kpsi_t **P, char *Key, int KeySize,
                    KChecksumAlgoEnum *Algo)
{
  // Loaded once, so the pointer tested is the pointer called even if KPeerDirSet runs in between.
  auto F = __FindKey.load();
  if (F != nullptr)
    return F(Name, ByHost, P, Key, KeySize, Algo);
  // With nothing registered, P and Key come back empty, while Algo keeps what the caller put
  // there.
  if (P != nullptr)
    *P = nullptr;
  if (Key != nullptr && KeySize > 0)
    Key[0] = '\0';
  return FAILURE;
}

int KPeerDirAdd(const char *Name, kpsi_t **P)
{
  auto F = __Add.load();
  if (F != nullptr)
    return F(Name, P);
  if (P != nullptr)
    *P = nullptr;
  return FAILURE;
}

int KPeerDirUpdate(kpsi_t *P, void (*Fill)(kpsi_t *, void *), void *Ctx)
{
  auto F = __Update.load();
  return (F != nullptr) ? F(P, Fill, Ctx) : FAILURE;
}

int KPeerDirRegEvent(const char *Message, KSchedActionEnum AType, int Prio)
{
  auto F = __RegEvent.load();
  if (F != nullptr)
    return F(Message, AType, Prio);
  // Without a registered function the event goes no further than the log, and there only with a
  // positive Prio; the caller gets SUCCESS either way.
  if (Prio > 0 && Message != nullptr)
    KLOG(3, fCORE, klTRACE1, "scheduler event (action %d): %s\n", static_cast<int>(AType), Message);
  return SUCCESS;
}
