// Fixture of the peer-scheduler driver tests: a peer manager "peer1" and a recording request
// runner in place of the client library, which remembers every request and answers from a
// queue of replies (status code, Data element, result).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "KClass.h"
#include "KClientCfg.h"
#include "KClientDir.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KMI.h"
#include "KNode.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KSU.h"
#include "KTestUtil.h"
#include "KUBitmap.h"
#include "KUITransaction.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

// One request the driver sent.
struct kmicall_t {
  KSvcEnum Svc = kcsNONE;
  std::string Host, Label, RID, Key, Text;
  int Port = 0;
  long Timeout = 0;
  bool NonBlocking = false;
};

// One programmed reply: the exchange's result, its status code, the reply's Data element
// (XML text; "" = none) and the failure text.
struct kmianswer_t {
  int RC = SUCCESS;
  long Status = 0;
  std::string Data;
  std::string EMsg;
};

inline std::vector<kmicall_t> KMICalls;
inline std::deque<kmianswer_t> KMIAnswers;

inline int KMITestDoCommand(KSvcEnum Svc, const kccfg_t *Cfg, const char *Command, char **Reply,
                            char *EMsg, ksocket_t *S)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Reply != nullptr)
    *Reply = nullptr;
  kmicall_t C;
  C.Svc = Svc;
  C.Host = Cfg->ServerHost;
  C.Port = Cfg->ServerPort;
  C.Label = Cfg->Label;
  C.RID = Cfg->RID;
  C.Key = Cfg->ServerCSKey;
  C.Timeout = Cfg->Timeout;
  C.NonBlocking = Cfg->IsNonBlocking != FALSE;
  C.Text = (Command != nullptr) ? Command : "";
  KMICalls.push_back(C);
  KSUFree(S);
  KSUInitialize(S, Cfg->ServerHost, Cfg->ServerPort, Cfg->Timeout, Cfg->Timeout);
  kmianswer_t A;
  if (!KMIAnswers.empty()) {
    A = KMIAnswers.front();
    KMIAnswers.pop_front();
  }
  S->StatusCode = A.Status;
  if (!A.Data.empty() && KXMLFromString(&S->RDE, A.Data.c_str()) == SUCCESS)
    S->RPtr = S->RDE->Val;
  if (A.RC == SUCCESS && Reply != nullptr)
    *Reply = S->RPtr;
  if (A.RC == FAILURE && EMsg != nullptr)
    KUStrCpy(EMsg, A.EMsg.c_str(), KMAX_LINE);
  return A.RC;
}

class KMITestFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Clean();
    SavedPurge = KSched.JobPurgeTime;
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    KSched.Mode = ksmNormal;
    KUStrCpy(KSched.Name, "home", sizeof(KSched.Name));
    KSched.M[kxoRM] = KMAX_RM;
    KNodeRegister();
    kclientdir_t D{};
    D.DoCommand = KMITestDoCommand;
    KClientDirSet(&D);
    ASSERT_EQ(SUCCESS, KRMAdd("peer1", &R));
    Setup(R, "peerhost", 4242);
  }
  void TearDown() override
  {
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    Clean();
    // Settings a test may change go back for the tests after it.
    KSched.GuaranteedPreemption = FALSE;
    KSched.AllowRootJobs = FALSE;
    KSched.JobPurgeTime = SavedPurge;
    KSched.Mode = ksmNormal;
  }
  static void Setup(krm_t *M, const char *Host, int Port)
  {
    M->Type = krmtKuvo;
    M->State = krmsActive;
    M->P[0].R = M;
    KUStrCpy(M->P[0].HostName, Host, sizeof(M->P[0].HostName));
    M->P[0].Port = Port;
    M->P[0].CSKey = "s3cr3tkey";
  }
  static void Clean()
  {
    KUITransactionsReset();
    // Jobs a query loaded hold credential and node pointers: they go before those tables.
    KJobFreeTable();
    KCJobFreeTable();
    for (krm_t &M : KRM) {
      KMFree(&M);
      KMBFree(&M.MB, TRUE);
    }
    KRMTableReset();
    KRMFuncReset();
    KNodeTableReset();
    KClassTableReset();
    KCredTableReset();
    KClientDirSet(nullptr);
    KMICalls.clear();
    KMIAnswers.clear();
    KMReset();
  }
  // Queues a reply whose Data element is Data.
  static void Answer(const std::string &Data, long Status = 0, int RC = SUCCESS,
                     const std::string &EMsg = "")
  {
    kmianswer_t A;
    A.RC = RC;
    A.Status = Status;
    A.Data = Data;
    A.EMsg = EMsg;
    KMIAnswers.push_back(A);
  }
  // The last request sent, parsed.
  static kxml_t *LastRequest()
  {
    kxml_t *E = nullptr;
    if (!KMICalls.empty())
      KXMLFromString(&E, KMICalls.back().Text.c_str());
    return E;
  }
  static std::string Attr(const kxml_t *E, const char *Name)
  {
    std::string V;
    if (E != nullptr)
      KXMLGetAttrKString(E, Name, nullptr, V);
    return V;
  }
  // The text of the child Name of E whose "name" attribute is Key (any when Key is null).
  static std::string ChildText(const kxml_t *E, const char *Name, const char *Key,
                               std::string *Op = nullptr)
  {
    int Tok = -1;
    kxml_t *C = nullptr;
    while (E != nullptr && KXMLGetChild(E, Name, &Tok, &C) == SUCCESS) {
      if (Key != nullptr && Attr(C, "name") != Key)
        continue;
      if (Op != nullptr)
        *Op = Attr(C, "op");
      return (C->Val != nullptr) ? C->Val : "";
    }
    return "<none>";
  }
  kjob_t *NewJob(const char *Name)
  {
    kjob_t *J = nullptr;
    if (KJobCreate(Name, TRUE, &J, nullptr) == SUCCESS && J != nullptr)
      Jobs.push_back(J);
    return J;
  }
  krm_t *R = nullptr;
  std::vector<kjob_t *> Jobs;
  long SavedPurge = 0;
};
