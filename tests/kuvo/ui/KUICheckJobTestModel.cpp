/*
 * Builds a small scheduler state with known contents before each job-check test and adds jobs to
 * it on demand. SetUp resets the global tables, registers the handlers and then adds partitions,
 * nodes and credentials; the job builders look those records up by name, so they depend on SetUp
 * having run. Job times are offsets from KUICJ_NOW, the value the scheduler clock is also set to,
 * which keeps the ages in a report constant. Report turns a job into text, and Expected supplies
 * the stored text to hold against it.
 */
#include "KUICheckJobTestModel.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "KCred.h"
#include "KJobLife.h"
#include "KJobQueue.h"
#include "KJobTable.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KPar.h"
#include "KQOS.h"
#include "KClass.h"
#include "KUBitmap.h"
#include "KUICheckJob.h"
#include "KUIHandler.h"
#include "KUIRegister.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

void KUICheckJobTest::SetUp()
{
  // tzset reads TZ, so the variable has to be set first; local times then come out the same
  // whatever zone the machine is in.
  setenv("TZ", "UTC", 1);
  tzset();
  KLogReset();
  KSchedReset();
  KParReset();
  KSched.Time = KUICJ_NOW;
  KSched.M[kxoNode] = 64;
  KSched.MaxRMPollInterval = 30;
  KNodeTableReset();
  KNodeRegister();
  KJobTablesReset();
  KJobRegister();
  KCredTableReset();
  KQOSTableReset();
  KClassTableReset();
  KTJobFreeAll();
  KUIHandlerReset();
  KUIRegister();
  KUIInitKUIFuncHandlers();
  KPar[0].Index = 0;
  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  KPar[1].Index = 1;
  KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
  for (const char *Name : {"node01", "node02", "node03"}) {
    knode_t *N = nullptr;
    // A failed ASSERT leaves SetUp at once and gtest then skips the test body, so no test runs on
    // a partial set of nodes.
    ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->CRes.Procs = N->ARes.Procs = 4;
    N->State = N->EState = knsBusy;
    N->PtIndex = 1;
  }
  kgcred_t *C = nullptr;
  KUserAdd("alice", &C);
  KUserAdd("bob", &C);
  KGroupAdd("staff", &C);
  KAcctAdd("proj", &C);
}

void KUICheckJobTest::TearDown()
{
  // Jobs go before the nodes and credentials, because their records hold pointers to both.
  KTJobFreeAll();
  KJobTablesReset();
  KNodeTableReset();
  KCredTableReset();
  KParReset();
  KLogReset();
  KSchedReset();
}

kjob_t *KUICheckJobTest::Job(const char *Name, int TC, const char *User)
{
  kjob_t *J = nullptr;
  // EXPECT is used because ASSERT cannot appear in a function that returns a value; hence the
  // separate null test.
  EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
  if (J == nullptr)
    return nullptr;
  KUserFind(User, &J->Credential.U);
  KGroupFind("staff", &J->Credential.G);
  KAcctFind("proj", &J->Credential.A);
  J->State = J->EState = kjsIdle;
  J->SubmitTime = J->SystemQueueTime = KUICJ_NOW - 600;
  J->ATime = KUICJ_NOW - 10;
  J->EffQueueDuration = 600;
  J->SpecWCLimit[0] = J->WCLimit = 3600;
  // The task count is kept in several places that must agree. With one processor per task, a TC of
  // 2 also means 2 processors in total.
  J->Request.TC = TC;
  J->TotalProcCount = TC;
  J->Req[0]->TaskCount = TC;
  J->Req[0]->DRes.Procs = 1;
  J->Req[0]->PtIndex = 1;
  J->Req[0]->ReqNRC[krAMem] = kcmpGE;
  J->Req[0]->ReqNRC[krASwap] = kcmpGE;
  bmset(&J->PAL, 1);
  bmset(&J->SpecPAL, 1);
  bmset(&J->SysPAL, 1);
  KJobSetText(J, J->Env.IWD, "/home/alice");
  KUStrDup(&J->Env.Cmd, "/home/alice/run.sh");
  return J;
}

kjob_t *KUICheckJobTest::Held(const char *Name)
{
  kjob_t *J = Job(Name);
  J->State = J->EState = kjsHold;
  bmset(&J->Hold, khUser);
  // Replaces the 600 seconds set by Job, so the held job does not count as having queued since its
  // submission.
  J->EffQueueDuration = -1;
  return J;
}

kjob_t *KUICheckJobTest::Running(const char *Name)
{
  kjob_t *J = Job(Name, 4);
  J->State = J->EState = kjsRunning;
  J->StartTime = J->DispatchTime = KUICJ_NOW - 300;
  J->AWallTime = 300;
  // These totals must match the node list below: two tasks on each of two nodes give TC 4 and NC
  // 2.
  J->Alloc.TC = 4;
  J->Alloc.NC = 2;
  knode_t *N1 = nullptr, *N2 = nullptr;
  KNodeFind("node01", &N1);
  KNodeFind("node02", &N2);
  KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, N1);
  KNLSetTCAtIndex(&J->Req[0]->NodeList, 0, 2);
  KNLSetNodeAtIndex(&J->Req[0]->NodeList, 1, N2);
  KNLSetTCAtIndex(&J->Req[0]->NodeList, 1, 2);
  KNLTerminateAtIndex(&J->Req[0]->NodeList, 2);
  J->NodeList = J->Req[0]->NodeList;
  return J;
}

kjob_t *KUICheckJobTest::ArrayMaster(const char *Name)
{
  kjob_t *J = Job(Name, 1);
  bmset(&J->Flags, kjfArrayMaster);
  J->Array = new kjarray_t;
  KUStrCpy(J->Array->Name, Name, sizeof(J->Array->Name));
  // The counts follow from the members below: of three, one is running and one completed, which
  // leaves index 2 idle.
  J->Array->Count = 3;
  J->Array->Active = 1;
  J->Array->Complete = 1;
  J->Array->Members[1] = {std::string(Name) + "[1]", kjsRunning};
  J->Array->Members[2] = {std::string(Name) + "[2]", kjsIdle};
  J->Array->Members[3] = {std::string(Name) + "[3]", kjsCompleted};
  // The idle member alone also gets a job record of its own; the other two exist just as entries
  // of the master.
  kjob_t *M = Job((std::string(Name) + "[2]").c_str(), 1);
  bmset(&M->Flags, kjfArrayJob);
  return J;
}

kjob_t *KUICheckJobTest::Template(const char *Name)
{
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KTJobAdd(Name, &J));
  if (J == nullptr)
    return nullptr;
  J->SpecWCLimit[0] = 7200;
  J->SystemPrio = 2000000005;
  return J;
}

kjob_t *KUICheckJobTest::Completed(const char *Name)
{
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobCreate(Name, FALSE, &J, nullptr)) << Name;
  if (J == nullptr)
    return nullptr;
  KUserFind("alice", &J->Credential.U);
  KGroupFind("staff", &J->Credential.G);
  J->State = J->EState = kjsCompleted;
  J->SubmitTime = KUICJ_NOW - 3600;
  J->StartTime = KUICJ_NOW - 1800;
  J->CompletionTime = KUICJ_NOW - 60;
  J->CompletionCode = 0;
  // Start to completion: 1800 - 60 = 1740 seconds.
  J->AWallTime = 1740;
  J->SpecWCLimit[0] = J->WCLimit = 3600;
  J->Request.TC = 1;
  J->Req[0]->TaskCount = 1;
  J->Req[0]->DRes.Procs = 1;
  J->Req[0]->PtIndex = 1;
  J->Req[0]->ReqNRC[krAMem] = kcmpGE;
  J->Req[0]->ReqNRC[krASwap] = kcmpGE;
  knode_t *N1 = nullptr;
  KNodeFind("node01", &N1);
  KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, N1);
  KNLSetTCAtIndex(&J->Req[0]->NodeList, 0, 1);
  KNLTerminateAtIndex(&J->Req[0]->NodeList, 1);
  bmset(&J->PAL, 1);
  EXPECT_EQ(SUCCESS, KQueueAddCJob(J));
  return J;
}

std::string KUICheckJobTest::Report(kjob_t *J, int V)
{
  kbitmap_t Flags;
  if (V >= 1)
    bmset(&Flags, kcmVerbose);
  if (V >= 2)
    bmset(&Flags, kcmVerbose2);
  std::string Out;
  // Verbosity 0 passes a null pointer instead of an empty flag set; verbosity 2 sets both verbose
  // bits.
  EXPECT_EQ(SUCCESS, KUICheckJob(J, Out, kptHard, nullptr, nullptr, nullptr, nullptr, (V > 0) ? &Flags : nullptr));
  return Out;
}

std::string KUICheckJobTest::Expected(const std::string &Name, const std::string &Actual)
{
  std::string Path = std::string(KUVO_TEST_SOURCE_DIR) + "/tests/kuvo/ui/expected/checkjob/" + Name;
  // The temporary stream is closed at the end of the statement, so the read below already sees the
  // new text. A file that cannot be opened yields an empty string.
  if (getenv("KUVO_UPDATE_EXPECTED") != nullptr)
    std::ofstream(Path, std::ios::binary) << Actual;
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}
