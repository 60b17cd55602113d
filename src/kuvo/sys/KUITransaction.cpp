// Pending peer transactions: the list, its sequence numbers and the per-pass poll.
#include "KUITransaction.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "KLog.h"
#include "KSU.h"
#include "KULL.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-global.h"

// A transaction without its own time limit counts as pending this long (seconds).
#define KUI_TRANS_DEFAULT_TIMEOUT 60

kln_t *KUITransactions = nullptr;

// Guards the list: a resource manager's query thread registers while the main thread polls.
// Handlers run outside it, so a handler may take a manager's lock that a registering
// thread holds.
static std::recursive_mutex __KUITransactionLock;

// Sequence number of the last transaction added; numbers are never reused.
static long __KUITransactionCount = 0;

// Releases a transaction's socket (the list's payload) and the context it owns.
static int __KUITransactionFree(void **P)
{
  if (P == nullptr || *P == nullptr)
    return SUCCESS;
  ksocket_t *S = static_cast<ksocket_t *>(*P);
  if (S->ResponseContextFree != nullptr && S->ResponseContextList[1] != nullptr)
    S->ResponseContextFree(S->ResponseContextList[1]);
  S->ResponseContextFree = nullptr;
  S->ResponseContextList[1] = nullptr;
  KSUFree(S);
  KUFree(&S);
  *P = nullptr;
  return SUCCESS;
}

// Drops a transaction: the socket is closed and released, the node removed.
static void __KUITransactionDrop(kln_t *Node)
{
  void *P = Node->Ptr;
  Node->Ptr = nullptr;
  __KUITransactionFree(&P);
  KUITransactionRemove(&KUITransactions, Node);
}

int KUITransactionAdd(kln_t **LHead, ksocket_t *S, void *DPtr, void *Arg2,
                      kuitranshandler_t Handler, kuitransfree_t FreeArg2)
{
  if (LHead == nullptr || S == nullptr || DPtr == nullptr || Handler == nullptr)
    return FAILURE;

  std::lock_guard<std::recursive_mutex> L(__KUITransactionLock);
  S->ResponseContextList[0] = DPtr;
  S->ResponseContextList[1] = Arg2;
  S->ResponseHandler = Handler;
  S->ResponseContextFree = FreeArg2;
  S->RequestTime = static_cast<unsigned long>(KSched.Time);

  char Name[32];
  snprintf(Name, sizeof(Name), "%ld", ++__KUITransactionCount);
  if (KULLAdd(LHead, Name, S, nullptr, __KUITransactionFree) == FAILURE) {
    // Not taken: the caller still owns S and Arg2.
    S->ResponseContextFree = nullptr;
    return FAILURE;
  }
  return SUCCESS;
}

int KUITransactionRemove(kln_t **LHead, kln_t *Target)
{
  if (LHead == nullptr || Target == nullptr || Target->Name == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> L(__KUITransactionLock);
  KULLRemove(LHead, Target->Name, nullptr); // copies the name before releasing the node
  return SUCCESS;
}

kbool_t KUITransactionFindType(kuitranshandler_t Handler, const krm_t *R, ksocket_t **SP)
{
  if (Handler == nullptr)
    return FALSE;

  std::lock_guard<std::recursive_mutex> L(__KUITransactionLock);
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(KUITransactions, &Iter, &P) == TRUE) {
    ksocket_t *S = static_cast<ksocket_t *>(P);
    if (S->ResponseHandler != Handler)
      continue;
    if (R != nullptr && S->ResponseContextList[0] != static_cast<const void *>(R))
      continue;
    long Limit = (S->Timeout == 0) ? KUI_TRANS_DEFAULT_TIMEOUT
                                   : static_cast<long>(S->Timeout / 1000000UL);
    if (static_cast<long>(S->RequestTime) + Limit < KSched.Time)
      continue;
    if (SP != nullptr)
      *SP = S;
    return TRUE;
  }
  return FALSE;
}

int KUIProcessTransactions(kbool_t FlushTransactions, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';

  // Answered sockets leave the list under the lock; their handlers run after it is let go.
  std::vector<ksocket_t *> Answered;
  std::unique_lock<std::recursive_mutex> L(__KUITransactionLock);
  kln_t *Next = nullptr;
  for (kln_t *Node = KUITransactions; Node != nullptr && Node->Name != nullptr; Node = Next) {
    Next = Node->Next;
    ksocket_t *S = static_cast<ksocket_t *>(Node->Ptr);
    if (S == nullptr) {
      KUITransactionRemove(&KUITransactions, Node);
      continue;
    }

    // What the socket carried before belongs to no one now.
    KXMLDestroyE(&S->RE);
    KXMLDestroyE(&S->RDE);
    KUFree(&S->RBuffer);
    S->RBufSize = 0;
    S->RPtr = nullptr;

    if (FlushTransactions == TRUE) {
      __KUITransactionDrop(Node);
      continue;
    }

    KStatusCodeEnum SC = kscNoError;
    char Msg[KMAX_LINE] = "";
    if (KSURecvData(S, 0, TRUE, &SC, Msg) == SUCCESS) {
      Node->Ptr = nullptr;
      KUITransactionRemove(&KUITransactions, Node);
      Answered.push_back(S);
      continue;
    }

    if (SC == kscNoData) {
      KLOG(7, fUI, klTRACE3,
           "no socket data available for transaction for socket '%d' (TID: %ld) - polling will continue\n",
           S->sd, static_cast<long>(S->LocalTID));
      continue;
    }

    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "%s", Msg);
    if (SC == kscNoEnt)
      KLOG(3, fUI, klINFO,
           "socket error occured - removing transaction for socket '%d' (TID: %ld) SC=%d EMsg=%s\n",
           S->sd, static_cast<long>(S->LocalTID), static_cast<int>(SC), Msg);
    else
      KLOG(3, fUI, klINFO,
           "unknown socket error occured - removing transaction for socket '%d' (TID: %ld) SC=%d EMsg=%s\n",
           S->sd, static_cast<long>(S->LocalTID), static_cast<int>(SC), Msg);
    __KUITransactionDrop(Node);
  }
  L.unlock();

  for (ksocket_t *S : Answered) {
    KLOG(7, fUI, klTRACE3, "calling transaction handler for socket '%d' (TID: %ld)\n", S->sd,
         static_cast<long>(S->LocalTID));
    if (S->ResponseHandler != nullptr)
      S->ResponseHandler(S, S->ResponseContextList[0], S->ResponseContextList[1], nullptr,
                         nullptr);
    KLOG(7, fUI, klTRACE3, "transaction processed - removed transaction for socket '%d'\n",
         S->sd);
    void *P = S;
    __KUITransactionFree(&P);
  }
  return SUCCESS;
}

void KUITransactionsReset()
{
  std::lock_guard<std::recursive_mutex> L(__KUITransactionLock);
  KULLFree(&KUITransactions, __KUITransactionFree);
  __KUITransactionCount = 0;
}
