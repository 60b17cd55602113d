// Fixture of the submission tests: a server's registered tables, the internal queue in slot 0
// and, when a test asks, a compute manager "alpha" of the recording test driver with its
// partition "p1". Every job is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <cstdio>

#include "KCPSpoolReset.h"
#include "KCred.h"
#include "KDBCP.h"
#include "KJob.h"
#include "KJobAction.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KObjectRsvDir.h"
#include "KPar.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KRMFunc.h"
#include "KRMRegister.h"
#include "KS3Queue.h"
#include "KSysQueue.h"
#include "KSU.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo.h"
#include "KVCDir.h"
#include "KVMDir.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo/rm/KRMJobTestDriver.h"

// Builds a small scheduler in the process-wide tables and gives tests helpers to send requests and
// read the answers. SetUp clears those tables before filling them, and TearDown first drains the
// action queue, then clears them again, so one test's state does not reach the next. A derived
// fixture that overrides either method has to call this one too. Requests usually go from JobXML
// through Req or a socket from Sock, are read with Reply and end in Drop.
class KUIJobSubmitFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KRMRegister(); // the spool stand-in's reset forgets the manager functions
    KSchedReset();
    KJobTablesReset();
    KRMTableReset();
    KRMFuncReset();
    KParReset();
    KRMJobTestRec.Reset();
    KS3LoadModule(&KRMFunc[krmtS3]);
    KRMJobTestFill(KRMFunc[krmtOther]);
    KSched.Time = 1700000000;
    KSched.Iteration = 3;
    KSched.UID = 0;
    KSched.M[kxoJob] = 20000;
    KSched.JobMaxTaskCount = 64;
    KSched.JobMaxNodeCount = 64;
    KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
    I = &KRM[0];
    KUStrCpy(I->Name, "internal", sizeof(I->Name));
    I->Index = 0;
    I->Type = krmtS3;
    I->State = krmsActive;
    I->JobIDFormatIsInteger = TRUE;
    I->JobCounter = 1; // numbers below 1 name no job
    bmset(&I->IFlags, krmifLocalQueue);
    KS3InitializeLocalQueue(I, nullptr);
    KSched.InternalRM = I;
    KParSetDefaults(&KPar[0]);
    KPar[0].Index = 0;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    kgcred_t *U = nullptr;
    KUserAdd("ann", &U);
    U->OID = 1001;
  }
  void TearDown() override
  {
    kjob_action_t *JA = nullptr;
    // Dequeuing hands each action over to the caller, so the loop destroys whatever a test left
    // waiting.
    while (KSysDequeueJobAction(&JA) == SUCCESS)
      KJobActionDestroy(&JA);
    KCPSpoolReset();
    KRMRegister(); // the spool stand-in's reset forgets the manager functions
    KJobTablesReset();
    KRMFuncReset();
    KRMTableReset();
    KParReset();
    KCredTableReset();
    KSchedReset();
  }
  // A compute manager "alpha" (slot 1) in State serving partition "p1" (slot 1).
  krm_t *Compute(KRMStateEnum State)
  {
    // The result is a fixed slot of the global table: a second call rewrites the same manager, and
    // the pointer is of no use after TearDown.
    krm_t *R = &KRM[1];
    KUStrCpy(R->Name, "alpha", sizeof(R->Name));
    R->Index = 1;
    R->Type = krmtOther;
    R->State = State;
    R->FailIteration = -1;
    R->PtIndex = 1;
    bmset(&R->RTypes, krmrtCompute);
    KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
    KPar[1].Index = 1;
    KPar[1].RM = R;
    // Slot 0 gets the same totals as p1, its only member here: 2 nodes of 32 processors make the
    // 64.
    for (kpar_t *P : {&KPar[0], &KPar[1]}) {
      P->ConfigNodes = 2;
      P->MaxPPN = 32;
      P->CRes.Procs = P->UpRes.Procs = P->ARes.Procs = 64;
      P->CRes.Mem = P->UpRes.Mem = P->ARes.Mem = 65536;
    }
    return R;
  }
  static std::string JobXML(const std::string &Body)
  {
    // Body is pasted in unescaped, so it can carry whole elements, but a bare & or < in a value
    // would be read as markup.
    return "<Request action=\"submit\"><job><GroupId>staff</GroupId>" + Body + "</job></Request>";
  }
  static kxml_t *Req(const std::string &XML)
  {
    kxml_t *E = nullptr;
    // EXPECT is used because ASSERT cannot return from a function with a value.
    EXPECT_EQ(SUCCESS, KXMLFromString(&E, XML.c_str(), nullptr, nullptr));
    return E;
  }
  static ksocket_t *Sock(const char *RID)
  {
    ksocket_t *S = nullptr;
    EXPECT_EQ(SUCCESS, KSUCreate(&S));
    S->WireProtocol = kwpS32;
    KUStrDup(&S->RID, RID);
    return S;
  }
  static void Drop(ksocket_t *&S)
  {
    // The reply tree goes while S is still valid; the struct itself is released last.
    KXMLDestroyE(&S->SDE);
    KSUFree(S);
    KUFree(&S);
  }
  static std::string Reply(const ksocket_t *S)
  {
    // A missing socket, element or text all read as "", so an empty result does not tell them
    // apart.
    return (S != nullptr && S->SDE != nullptr && S->SDE->Val != nullptr) ? S->SDE->Val : "";
  }
  static int JobCount()
  {
    int N = 0;
    job_iter It;
    kjob_t *J = nullptr;
    KJobIterInit(&It);
    while (KJobTableIterate(&It, &J) == SUCCESS)
      N++;
    return N;
  }
  krm_t *I = nullptr;
};
