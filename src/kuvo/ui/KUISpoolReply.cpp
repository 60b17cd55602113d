// Replies that wait for the spool writer (include/KUISpoolReply.h).
#include "KUISpoolReply.h"

#include <memory>

#include "KCPSpool.h"
#include "KJobAction.h"
#include "KSU.h"
#include "KUBitmap.h"
#include "KUISRequest.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo-jobenum.h"

bool KUISpoolCanHoldReply(const ksocket_t *S)
{
  return S != nullptr && S->sd >= 0 && S->WireProtocol == kwpS32 && S->LogFile == nullptr &&
         !bmisset(&S->Flags, ksftDropResponse) && KCPSpoolWriterIsRunning();
}

bool KUISpoolHoldReply(ksocket_t *S, int Result)
{
  if (!KUISpoolCanHoldReply(S))
    return false;
  const unsigned long Mark = KCPSpoolWriterMark();
  // Nothing open: the records are durable already, and the reply costs no copy.
  if (KCPSpoolWriterEnded(Mark))
    return false;
  if (Result == FAILURE && S->StatusCode == 0)
    KUISSetStatus(S, ksfUnknownError, nullptr);
  ksocket_t *T = nullptr;
  // The copy sends only the reply: the request (with a job's script) stays with S.
  if (KSUDupReply(&T, S) == FAILURE)
    return false;
  bmset(&S->Flags, ksftDropResponse);
  const long Wait = KSched.SocketWaitTime;
  KCPSpoolWriterAfter(Mark, [T, Wait]() mutable {
    KSUSendData(T, Wait, TRUE, TRUE, nullptr, nullptr);
    // The copy owns what KSUFree leaves (see KSUDupReply).
    KUFree(&T->URI);
    KUFree(&T->SData);
    KXMLDestroyE(&T->SDE);
    KSUFree(T);
    KUFree(&T);
  });
  KCPSpoolWriterRelease();
  return true;
}

bool KUISpoolHoldAction(kjob_action_t *JA)
{
  if (JA == nullptr || JA->Waiter == nullptr)
    return false;
  const unsigned long Mark = KCPSpoolWriterMark();
  if (KCPSpoolWriterEnded(Mark))
    return false;
  std::shared_ptr<kjobactionwait_t> W = std::move(JA->Waiter);
  KCPSpoolWriterAfter(Mark, [W = std::move(W)]() { KJobActionDone(W); });
  KCPSpoolWriterRelease();
  return true;
}
