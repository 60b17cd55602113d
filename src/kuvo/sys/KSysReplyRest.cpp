// Replies finished by a client thread (include/KSysReplyRest.h).
#include "KSysReplyRest.h"

#include <memory>

#include "KLog.h"
#include "KSU.h"
#include "KSysStart.h"
#include "KUMem.h"
#include "KUThreadPool.h"
#include "KXML.h"
#include "kuvo-const.h"

// A reply's copy and what its first send left, for a client thread to finish.
struct ksysreplyrest_t {
  ksocket_t *T;     // owned; released with KSysFreeReplyCopy
  ksusendrest_t Rest; // what of the reply the socket did not take at once
  long Wait;        // microseconds the rest may take in all
};

void KSysFreeReplyCopy(ksocket_t *T)
{
  if (T == nullptr)
    return;
  // A copy owns what KSUFree leaves (see KSUDupReply).
  KUFree(&T->URI);
  KUFree(&T->SData);
  KXMLDestroyE(&T->SDE);
  KSUFree(T);
  KUFree(&T);
}

// A client thread's work item: sends the rest of a reply, waiting on the client as long as
// the item allows, then releases the copy.
static void *__KSysSendRest(void *Arg)
{
  std::unique_ptr<ksysreplyrest_t> P(static_cast<ksysreplyrest_t *>(Arg));
  char EMsg[KMAX_LINE] = "";
  if (KSUSendDataRest(P->T, P->Rest, P->Wait, EMsg) == FAILURE)
    KLOG(3, fUI, klINFO, "reply to %s not sent whole (%s)\n", P->T->RemoteHost, EMsg);
  KSysFreeReplyCopy(P->T);
  return nullptr;
}

// The item dropped unrun (the pool stops): the client gets no more of its reply.
static void *__KSysDropRest(void *Arg)
{
  std::unique_ptr<ksysreplyrest_t> P(static_cast<ksysreplyrest_t *>(Arg));
  KSysFreeReplyCopy(P->T);
  return nullptr;
}

bool KSysReplyRestToClientThread(ksocket_t *T, ksusendrest_t &&Rest, long Wait)
{
  auto *P = new ksysreplyrest_t{T, std::move(Rest), Wait};
  // Written before the client threads start and after they stop (start-up and teardown).
  kthreadpool_t *Pool = ClientThreadPool;
  if (Pool != nullptr && KTPAddRequest(Pool, 0, __KSysSendRest, P, __KSysDropRest) == SUCCESS)
    return true;
  KLOG(3, fUI, klWARNING,
       "client %s cannot take its reply now and no client thread can wait for it: dropped\n",
       T->RemoteHost);
  delete P;
  KSysFreeReplyCopy(T);
  return false;
}

bool KSysTakeReplyRest(ksocket_t *S, ksusendrest_t &&Rest, long Wait)
{
  ksocket_t *T = nullptr;
  if (KSUTakeConnection(&T, S) == FAILURE)
    return false;
  return KSysReplyRestToClientThread(T, std::move(Rest), Wait);
}
