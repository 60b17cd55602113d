// Fixture of the power-management tests: an empty node table, the job tables, partitions and
// generic metrics, and helpers that put nodes, system jobs and virtual machines in place.
#pragma once

#include <cstring>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KGEvent.h"
#include "KGMetric.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeTestUtil.h"
#include "KUAction.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo.h"

class KNodePowTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeRegister();
    KNodeTableReset();
    KJobTablesReset();
    KJobRegister();
    strcpy(KSched.Admin[1].UName[0], "root"); // the default requestor of system jobs
    KParReset();
    KRMTableReset();
    KGMetricReset();
    KGMetricInitialize();
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KSched.DefaultN = new knode_t{};
    KUStrCpy(KSched.DefaultN->Name, "DEFAULT", sizeof(KSched.DefaultN->Name));
  }

  void TearDown() override
  {
    for (auto &V : VMs)
      if (V->GEventsList != nullptr) {
        KGEventFreeItemList(V->GEventsList, TRUE, nullptr);
        delete V->GEventsList;
      }
    node_iter It;
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS)
      KULLFree(&N->VMList, nullptr);
    KJobTablesReset();
    KNodeTableReset();
    Rsvs.clear();
    VMs.clear();
    delete KSched.DefaultN;
    KSched.DefaultN = nullptr;
    for (kqos_t &Q : KQOS) {
      Q.Name[0] = '\0';
      Q.BLPowerThreshold = Q.XFPowerThreshold = 0.0;
      Q.QTPowerThreshold = 0;
    }
    KGMetricReset();
    KRMTableReset();
    KParReset();
    KSchedReset();
    KNodeTest::TearDown();
  }

  // A node named Name in State, reported and selected power Power, with power policy P.
  knode_t *Node(const char *Name, KNodeStateEnum State = knsIdle, KPowerStateEnum Power = kpowOn,
                KPowerPolicyEnum P = kpowpOnDemand)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    if (N == nullptr)
      return nullptr;
    N->State = State;
    N->PowerState = N->PowerSelectState = Power;
    N->PowerPolicy = P;
    N->StateMTime = KSched.Time - 3600;
    N->CRes.Procs = 8;
    N->CRes.Mem = 8192;
    return N;
  }

  // A live job named Name in State.
  static kjob_t *Job(const char *Name, KJobStateEnum State = kjsIdle)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    if (J != nullptr)
      J->State = State;
    return J;
  }

  // A system job of Type working on N: listed in the node's action table and holding the
  // node through a job reservation, as system jobs do.
  kjob_t *SysJob(knode_t *N, const char *Name, KSystemJobTypeEnum Type,
                 KJobStateEnum State = kjsIdle)
  {
    kjob_t *J = Job(Name, State);
    if (J == nullptr)
      return nullptr;
    J->System = new ksysjob_t{};
    J->System->JobType = Type;
    bmset(&J->Flags, kjfSystemJob);
    J->Request.NC = 1;
    KNLAdd(&J->ReqHList, N, 1);
    KUAddAction(&N->Action, J);
    auto R = std::make_unique<krsv_t>();
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Type = krtJob;
    R->J = J;
    kre_t *E = new kre_t{};
    E->Time = KSched.Time;
    E->Type = kreStart;
    E->TC = 1;
    E->HasCachedRsv = TRUE;
    E->CachedRsv = R.get();
    KUStrCpy(E->RsvName, Name, sizeof(E->RsvName));
    N->RE.emplace(E->Time, E);
    Rsvs.push_back(std::move(R));
    return J;
  }

  // A virtual machine named Name with Procs processors and Mem MB, hosted on N.
  kvm_t *VM(knode_t *N, const char *Name, int Procs = 2, int Mem = 1024,
            KPowerStateEnum Power = kpowOn)
  {
    auto V = std::make_unique<kvm_t>();
    KUStrCpy(V->VMID, Name, sizeof(V->VMID));
    V->CRes.Procs = Procs;
    V->CRes.Mem = Mem;
    V->N = N;
    V->PowerState = V->PowerSelectState = Power;
    KULLAdd(&N->VMList, Name, V.get(), nullptr, nullptr);
    N->VMCount++;
    VMs.push_back(std::move(V));
    return VMs.back().get();
  }

  // The live system jobs of Type, each as the comma-separated names of the nodes it covers;
  // sorted.
  static std::vector<std::string> SysJobsOf(KSystemJobTypeEnum Type)
  {
    std::vector<std::string> Out;
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&It, &J) == SUCCESS) {
      if (J->System == nullptr || J->System->JobType != Type)
        continue;
      std::string Hosts;
      for (int I = 0; I < KNLCount(&J->ReqHList); I++)
        Hosts += std::string(I > 0 ? "," : "") + KNLGetNodeName(&J->ReqHList, I);
      Out.push_back(Hosts);
    }
    std::sort(Out.begin(), Out.end());
    return Out;
  }

  std::vector<std::unique_ptr<krsv_t>> Rsvs; // job reservations of the system jobs
  std::vector<std::unique_ptr<kvm_t>> VMs;   // machines hosted on the test nodes
};
