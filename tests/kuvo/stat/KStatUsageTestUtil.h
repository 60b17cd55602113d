// The set-up shared by the job usage suites: the global partition and a named one, one user,
// group, account, QoS and class, two nodes, a small job matrix, and jobs built field by
// field (freed with the fixture).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KNL.h"
#include "KNode.h"
#include "KPar.h"
#include "KQOS.h"
#include "KStatClear.h"
#include "KStatTestFixture.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

class KStatUsageFixture : public KStatDirFixture {
 protected:
  void SetUp() override
  {
    KStatDirFixture::SetUp();
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    ASSERT_EQ(SUCCESS, KParAdd("batch", &Batch));
    ASSERT_EQ(1, Batch->Index);
    ASSERT_EQ(SUCCESS, KUserAdd("amy", &U));
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
    ASSERT_EQ(SUCCESS, KAcctAdd("lab", &A));
    ASSERT_EQ(SUCCESS, KQOSAdd("high", &Q));
    ASSERT_EQ(SUCCESS, KClassAdd("batchq", &C));
    ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
    ASSERT_EQ(SUCCESS, KNodeAdd("n2", &N2));
    N1->CRes.Procs = N2->CRes.Procs = 8;
    KSched.Interval = 0; // no slice is charged unless a test sets an interval

    // Walltime steps 60, 600, 3600, 36000 s; processor steps 1, 4, 16; accuracy steps in
    // quarters.
    kprofcfg_t &P = KStat.P;
    const long TS[] = {60, 600, 3600, 36000, 999999999};
    const long PS[] = {1, 4, 16, 999999999};
    const long AS[] = {25, 50, 75, 100, 125};
    std::copy(std::begin(TS), std::end(TS), P.TimeStep);
    std::copy(std::begin(PS), std::end(PS), P.ProcStep);
    std::copy(std::begin(AS), std::end(AS), P.AccuracyStep);
    P.MinTime = 60;
    P.MaxTime = 36000;
    P.TimeStepCount = 3;
    P.MinProc = 1;
    P.MaxProc = 16;
    P.ProcStepCount = 2;
    KStatClearMatrix();
  }
  void TearDown() override
  {
    for (auto &J : Jobs)
      for (int I = 0; I < KMAX_REQ_PER_JOB; I++)
        J->Req[I] = nullptr; // the fixture owns the requirements
    Jobs.clear();
    Reqs.clear();
    KStatClearMatrix();
    KStatDirFixture::TearDown();
  }

  // A job with the credentials of the fixture and NReq requirements of one processor per
  // task (TaskCount each), in the global partition; submitted, queued and started at 0.
  kjob_t *MakeJob(const char *Name, int TaskCount, int NReq = 1)
  {
    Jobs.push_back(std::make_unique<kjob_t>());
    kjob_t *J = Jobs.back().get();
    snprintf(J->Name, sizeof(J->Name), "%s", Name);
    J->Credential.U = U;
    J->Credential.G = G;
    J->Credential.A = A;
    J->Credential.Q = Q;
    J->Credential.C = C;
    for (int R = 0; R < NReq; R++) {
      Reqs.push_back(std::make_unique<kreq_t>());
      kreq_t *RQ = Reqs.back().get();
      RQ->Index = R;
      RQ->TaskCount = TaskCount;
      RQ->DRes.Procs = 1;
      J->Req[R] = RQ;
    }
    J->TotalProcCount = TaskCount * NReq;
    return J;
  }

  // Puts node N with TC tasks at the end of node list NL.
  static void AddNode(knl_t *NL, knode_t *N, int TC)
  {
    int I = 0;
    while (KNLGetNodeAtIndex(NL, I, nullptr) == SUCCESS)
      I++;
    ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(NL, I, N));
    ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(NL, I, TC));
    ASSERT_EQ(SUCCESS, KNLTerminateAtIndex(NL, I + 1));
  }

  // The five credential statistics of the fixture, in list order.
  std::vector<kust_t *> CredStats() const { return {&U->Stat, &G->Stat, &A->Stat, &Q->Stat, &C->Stat}; }

  kpar_t *Batch = nullptr;
  kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
  kqos_t *Q = nullptr;
  kclass_t *C = nullptr;
  knode_t *N1 = nullptr, *N2 = nullptr;
  std::vector<std::unique_ptr<kjob_t>> Jobs;
  std::vector<std::unique_ptr<kreq_t>> Reqs;
};
