// Replies that wait for the spool writer (include/KUISpoolReply.h).
#include "KUISpoolReply.h"

#include <memory>
#include <string>

#include "KCPSpool.h"
#include "KJobAction.h"
#include "KLog.h"
#include "KSU.h"
#include "KSysStart.h"
#include "KUThreadPool.h"
#include "KUBitmap.h"
#include "KUISRequest.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo-jobenum.h"

// The copy of a held reply and what its first send left, for a client thread to finish.
struct kuisspoolrest_t {
  ksocket_t *T;     // owned: the copy (KSUDupReply); freed with __KUISpoolFreeCopy
  std::string Rest; // the reply's bytes the socket did not take at once
  long Wait;        // microseconds the rest may take in all
};

// Releases the copy T made by KSUDupReply (closing the client's connection).
static void __KUISpoolFreeCopy(ksocket_t *T)
{
  // The copy owns what KSUFree leaves (see KSUDupReply).
  KUFree(&T->URI);
  KUFree(&T->SData);
  KXMLDestroyE(&T->SDE);
  KSUFree(T);
  KUFree(&T);
}

// A client thread's work item: sends the rest of a held reply, waiting on the client as
// long as the socket wait allows, then releases the copy.
static void *__KUISpoolSendRest(void *Arg)
{
  std::unique_ptr<kuisspoolrest_t> P(static_cast<kuisspoolrest_t *>(Arg));
  char EMsg[KMAX_LINE] = "";
  if (KSUSendDataRest(P->T, P->Rest, P->Wait, EMsg) == FAILURE)
    KLOG(3, fUI, klINFO, "reply to %s not sent whole (%s)\n", P->T->RemoteHost, EMsg);
  __KUISpoolFreeCopy(P->T);
  return nullptr;
}

// The item dropped unrun (the pool stops): the client gets no more of its reply.
static void *__KUISpoolDropRest(void *Arg)
{
  std::unique_ptr<kuisspoolrest_t> P(static_cast<kuisspoolrest_t *>(Arg));
  __KUISpoolFreeCopy(P->T);
  return nullptr;
}

// Sends the held reply of copy T on the spool writer's thread, which never waits on a
// client: what the client's socket takes now goes at once; the rest goes to a client thread
// that waits for the client, or, with none to take it, the client is dropped.
static void __KUISpoolSendHeld(ksocket_t *T, long Wait)
{
  std::string Rest;
  char EMsg[KMAX_LINE] = "";
  if (KSUSendDataNoWait(T, TRUE, TRUE, Rest, EMsg) == FAILURE)
    KLOG(3, fUI, klINFO, "reply to %s not sent (%s)\n", T->RemoteHost, EMsg);
  if (!Rest.empty()) {
    auto *P = new kuisspoolrest_t{T, std::move(Rest), Wait};
    // Written before the writer starts and after it stops (server start-up and teardown).
    kthreadpool_t *Pool = ClientThreadPool;
    if (Pool != nullptr &&
        KTPAddRequest(Pool, 0, __KUISpoolSendRest, P, __KUISpoolDropRest) == SUCCESS)
      return;
    KLOG(3, fUI, klWARNING,
         "client %s cannot take its reply now and no client thread can wait for it: dropped\n",
         T->RemoteHost);
    delete P;
  }
  __KUISpoolFreeCopy(T);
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
