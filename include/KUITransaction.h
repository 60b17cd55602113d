// Pending peer transactions: requests this server sent to a peer without waiting for the
// answer. Each keeps its open socket with a response handler in the list KUITransactions;
// the client-service phase polls them once per pass, runs the handler of an answered one and
// drops answered and failed ones. Any thread may register; the main thread polls.
#pragma once

#include "kuvo-base.h"

struct kln_t;
struct ksocket_t;
struct krm_t;

// The response handler of a transaction: called with the socket, context 0, context 1 and
// two null pointers once the answer has been read into the socket.
typedef int (*kuitranshandler_t)(ksocket_t *, void *, void *, void *, void *);

// The pending transactions; node names are sequence numbers ("1", "2", ...), payloads the
// sockets (owned: released with KSUFree and KUFree when the transaction is removed).
extern kln_t *KUITransactions;

// Releases a transaction's context 1.
typedef void (*kuitransfree_t)(void *);

// Adds S as a pending transaction to *LHead: DPtr becomes context 0, Arg2 context 1, Handler
// the response handler and RequestTime KSched.Time; the node is named by the next sequence
// number (never reused). From then on the list owns S, and with FreeArg2 also Arg2: it is
// released through FreeArg2 when the transaction ends however it ends (after its handler
// ran, failed, flushed, reset), so a handler never frees it. FAILURE, nothing changed (Arg2
// still the caller's), for a null LHead, S, DPtr or Handler; otherwise the result of the
// list insertion.
int KUITransactionAdd(kln_t **LHead, ksocket_t *S, void *DPtr, void *Arg2,
                      kuitranshandler_t Handler, kuitransfree_t FreeArg2 = nullptr);

// Removes the node named as Target from *LHead; the socket is not released. FAILURE for a
// null list or target.
int KUITransactionRemove(kln_t **LHead, kln_t *Target);

// TRUE when KUITransactions holds a transaction with response handler Handler, context 0 R
// (any when R is null) and still within its time limit: RequestTime plus the socket's
// Timeout in seconds (60 s when Timeout is 0) is not before KSched.Time. Its socket goes to
// *SP when SP is given. FALSE for a null Handler or when none matches (*SP untouched).
kbool_t KUITransactionFindType(kuitranshandler_t Handler, const krm_t *R, ksocket_t **SP);

// Polls every pending transaction once without waiting. An answered one gets its handler
// called and is removed; one whose socket failed is removed without the handler; a silent
// one stays. With FlushTransactions TRUE every transaction is removed unread, without its
// handler (before forking a child that must not share the peer connections). EMsg (1024
// bytes, may be null) is cleared and receives the reason of the last failed read. SUCCESS.
int KUIProcessTransactions(kbool_t FlushTransactions, char *EMsg);

// Removes every transaction (sockets released) and restarts the sequence numbers. For tests
// and shutdown.
void KUITransactionsReset();
