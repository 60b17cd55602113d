// A test driver's remote exchange on copies, as the PBS driver makes them: the driver
// function runs on the caller's thread, hands its exchange only copies and runs it through
// KRMDriverRun. Where the manager runs calls detached (KRMDriverRunsDetached) the exchange
// runs on a thread of its own and may pass the manager's time limit; its answer is then
// dropped with a log line, and nothing the caller lent is touched.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "KRMFunc.h"
#include "kuvo-const.h"

struct krmtestexchange_t : krmdrivercall_t {
  std::function<int()> Fn; // captures copies (or objects that live for the whole binary)
  int Run() override { return Fn(); }
};

// Runs Fn as R's exchange. Fn's result when it finished in time; FAILURE with *SC (may be
// null) kscTimeout when the limit passed (kscNoMemory without a thread).
template <typename T> inline int KRMTestExchange(const krm_t *R, std::function<int()> Fn, T *SC)
{
  auto X = std::make_shared<krmtestexchange_t>();
  X->Fn = std::move(Fn);
  X->Owns = true;
  KStatusCodeEnum RunSC = kscNoError;
  const int RC = KRMDriverRun(const_cast<krm_t *>(R), X, &RunSC);
  if (RC != SUCCESS && RunSC != kscNoError && SC != nullptr)
    *SC = static_cast<T>(RunSC);
  return RC;
}
