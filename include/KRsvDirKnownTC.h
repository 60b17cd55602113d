// A node's task count handed from a node check to the range search it makes next on the same
// thread (KRsvDirGetNRange, include/KRsvDir.h), so that the search does not count it again.
#pragma once

#include "kuvo-job.h"

struct kjob_t;
struct kreq_t;
struct knode_t;

class KRsvDirKnownTC;

// In the open so that the node check and the range search open, close and read a scope
// without a call each (once per node of every job's idle walk).
extern constinit thread_local const KRsvDirKnownTC *KRsvDirKnownTop; // innermost open scope
extern bool KRsvDirKnownOn;                                           // KRsvDirKnownTCUse

// While alive, the range search of this thread for RQ of J on N from StartTime may take TC as
// KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &RQ->DRes, StartTime, 1, nullptr). A TC below
// 0 hands nothing over. N.B. N and RQ must not change while it lives. A nested scope hides
// the outer one until it ends.
class KRsvDirKnownTC {
 public:
  KRsvDirKnownTC(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime, int TC)
      : Outer(KRsvDirKnownTop), J(J), RQ(RQ), N(N), StartTime(StartTime),
        TC(KRsvDirKnownOn ? TC : -1)
  {
    KRsvDirKnownTop = this;
  }
  ~KRsvDirKnownTC() { KRsvDirKnownTop = Outer; }
  KRsvDirKnownTC(const KRsvDirKnownTC &) = delete;
  KRsvDirKnownTC &operator=(const KRsvDirKnownTC &) = delete;

 private:
  const KRsvDirKnownTC *Outer;
  const kjob_t *J;
  const kreq_t *RQ;
  const knode_t *N;
  long StartTime;
  int TC;
  friend int KRsvDirKnownTCFor(const kjob_t *, const kreq_t *, const knode_t *, long);
};

// The count handed over on this thread for exactly these arguments, or -1.
inline int KRsvDirKnownTCFor(const kjob_t *J, const kreq_t *RQ, const knode_t *N,
                             long StartTime)
{
  const KRsvDirKnownTC *K = KRsvDirKnownTop;
  if (K == nullptr || K->TC < 0 || K->J != J || K->RQ != RQ || K->N != N ||
      K->StartTime != StartTime)
    return -1;
  return K->TC;
}

// Switches handing counts over (on by default); off, every search counts again (tests compare
// both roads). Main thread, while no node check runs.
void KRsvDirKnownTCUse(bool Use);
