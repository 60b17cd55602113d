// Replies that wait for the spool writer (include/KUISpoolReply.h).
#include "KUISpoolReply.h"

#include <memory>
#include <string>

#include "KCPSpool.h"
#include "KJobAction.h"
#include "KLog.h"
#include "KSU.h"
#include "KSysReplyRest.h"
#include "KUBitmap.h"
#include "KUISRequest.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo-jobenum.h"

// Sends the held reply of copy T on the spool writer's thread, which never waits on a
// client: what the client's socket takes now goes at once; the rest goes to a client thread
// that waits for the client, or, with none to take it, the client is dropped.
static void __KUISpoolSendHeld(ksocket_t *T, long Wait)
{
  ksusendrest_t Rest;
  char EMsg[KMAX_LINE] = "";
  if (KSUSendDataNoWait(T, TRUE, TRUE, Rest, EMsg) == FAILURE)
    KLOG(3, fUI, klINFO, "reply to %s not sent (%s)\n", T->RemoteHost, EMsg);
  if (!Rest.Empty()) {
    KSysReplyRestToClientThread(T, std::move(Rest), Wait);
    return;
  }
  KSysFreeReplyCopy(T);
}

bool KUISpoolCanHoldReply(const ksocket_t *S)
{
  return S != nullptr && S->sd >= 0 && S->WireProtocol == kwpS32 && S->LogFile == nullptr &&
         S->SocketProtocol != kspHalfSocket && S->SocketProtocol != kspS3Challenge &&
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
  KCPSpoolWriterAfter(Mark, [T, Wait]() { __KUISpoolSendHeld(T, Wait); });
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
