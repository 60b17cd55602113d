/*
 * Supplies the backfill tests with doubles that write job starts, backfill usage, preemptions and
 * reservation requests into one global record, and with builders for nodes, jobs and windows.
 * SetUp installs the doubles through each module's setter and TearDown takes them out again, so
 * nothing stays behind for the next test. Nodes and idle jobs collect in Nodes and List; Run then
 * hands both to an algorithm and returns its code. The same record steers the doubles: a test
 * fills Refuse, OnRefuse or ReserveFails before Run to make a start or a reservation fail.
 */
#include "KBFTestModel.h"

#include <algorithm>

#include "KBFFirstFit.h"
#include "KJobPreemptRight.h"
#include "KJobSelectKNL.h"
#include "KNL.h"
#include "KPar.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KRMDir.h"
#include "KRsvTable.h"
#include "KSchedAQ.h"
#include "KSchedStats.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Global because the doubles are plain functions with no fixture to reach; SetUp replaces it with
// a fresh value.
KBFTestRecord KBFRec;

namespace {

// Gives the doubles the fixture's reservation builder.
struct KBFTestRsvMaker : KRsvTest {
  using KRsvTest::Rsv;
};

// The start is recorded before the refusal is decided, so a refused job is in Starts too. OnRefuse
// runs before FAILURE goes back, which lets a test change the job before the algorithm reacts.
int KBFTestRMStart(kjob_t *J, char *, int *)
{
  KBFRec.Starts.push_back(J->Name);
  const auto &R = KBFRec.Refuse;
  if (std::find(R.begin(), R.end(), J->Name) == R.end())
    return SUCCESS;
  if (KBFRec.OnRefuse)
    KBFRec.OnRefuse(J);
  return FAILURE;
}

int KBFTestRMCancel(kjob_t *, const char *, kbool_t, char *, KStatusCodeEnum *)
{
  return SUCCESS;
}

int KBFTestStartUsage(const kjob_t *) { return SUCCESS; }
int KBFTestAdjustEJob(kjob_t *, kpar_t *, int) { return SUCCESS; }

int KBFTestBFUsage(const kjob_t *J)
{
  KBFRec.BFUsage.push_back(J->Name);
  return SUCCESS;
}

// Preemption that succeeds without touching the preemptee.
int KBFTestPreempt(kjob_t *J, kjob_t *, kjob_t **, const char *, KPreemptPolicyEnum,
                   unsigned char, const char *, char *, int *)
{
  KBFRec.Preempted.push_back(J->Name);
  return TRUE;
}

int KBFTestCanPreempt(kjob_t *, kjob_t *, long, const kpar_t *, char *)
{
  return SUCCESS;
}

// Records the request and gives the job a reservation an hour from now.
int KBFTestReserve(kjob_t **JP, kpar_t *P, long EStart, KJRsvSubTypeEnum Kind, kbool_t NoTrans)
{
  kjob_t *J = *JP;
  // Written before ReserveFails is looked at, so refused requests are listed as well. A null
  // partition shows as "-", and the kind as its enum number.
  KBFRec.Reserved.push_back(std::string(J->Name) + ":" + ((P != nullptr) ? P->Name : "-") +
                            ":" + std::to_string(EStart) + ":" + std::to_string(Kind) + ":" +
                            std::to_string(NoTrans));
  if (KBFRec.ReserveFails)
    return FAILURE;
  const std::string Name = std::string("qos.") + J->Name;
  J->Rsv = KBFTestRsvMaker::Rsv(Name.c_str(), krtJob, KTEST_NOW + 3600, KTEST_NOW + 7200);
  return SUCCESS;
}

} // namespace

void KBFTest::SetUp()
{
  KRsvTest::SetUp();
  KStatReset();
  KAQReset();
  KAQPreempteeCountReset();
  KQOSTableReset();
  KBFRec = KBFTestRecord{};
  List.clear();
  Nodes.clear();
  KNLClear(&NL);
  NC = PC = 0;
  // Zero-initialised, so the entries not set below stay zero rather than random.
  krmdir_t D{};
  D.JobStart = KBFTestRMStart;
  D.JobCancel = KBFTestRMCancel;
  KRMDirSet(&D);
  kstatdir_t S{};
  S.UpdateStartJobUsage = KBFTestStartUsage;
  S.AdjustEJob = KBFTestAdjustEJob;
  S.UpdateBFUsage = KBFTestBFUsage;
  KStatDirSet(&S);
  KJobAMSetRecorder(&AM);
  const kjobselectknlcalls_t SC{nullptr, KBFTestPreempt, nullptr};
  KJobSelectKNLSetCalls(&SC);
  kjobpreemptrightcalls_t PR{};
  PR.CanPreempt = KBFTestCanPreempt;
  KJobPreemptRightSetCalls(&PR);
  const kbfcalls_t BC{KBFTestReserve};
  KBFSetCalls(&BC);
  StartDefaults(Spool.Path);
  KSched.SingleJobMaxPreemptee = 2048;
  KSched.M[kxoJob] = 64;
  User.OID = 500;
  KUStrCpy(User.Name, "alice", sizeof(User.Name));
  KPUInitialize(&User.L.ActivePolicy);
}

void KBFTest::TearDown()
{
  KBFSetCalls(nullptr);
  KJobPreemptRightSetCalls(nullptr);
  KJobSelectKNLSetCalls(nullptr);
  KJobAMSetRecorder(nullptr);
  KRMDirSet(nullptr);
  KStatDirSet(nullptr);
  KAQReset();
  KAQPreempteeCountReset();
  KQOSTableReset();
  KNLClear(&NL);
  KRsvTest::TearDown();
  KStatReset();
  KRM[1] = krm_t{};
  KFeaturesReset();
}

knode_t *KBFTest::BFNode(const char *Name, int Procs)
{
  knode_t *N = Node(Name, Procs);
  if (N == nullptr)
    return nullptr;
  // TearDown resets this resource manager slot, so nodes must not be used after it.
  N->RM = &KRM[1];
  Nodes.push_back(N);
  return N;
}

kjob_t *KBFTest::Idle(const char *Name, int TC, long Wall)
{
  kjob_t *J = Job(Name, 1, TC);
  J->Credential.U = &User;
  // TC goes into every count set here; as the tasks have one processor each, it is the processor
  // total as well.
  J->Req[0]->TaskRequestList[0] = TC;
  J->Req[0]->TaskRequestList[1] = TC;
  J->Req[0]->RMIndex = -1;
  J->Request.TC = TC;
  J->TotalProcCount = TC;
  J->SpecWCLimit[0] = Wall;
  J->SpecWCLimit[1] = Wall;
  J->WCLimit = static_cast<unsigned long>(Wall);
  J->EState = kjsIdle;
  bmset(&J->PAL, 1);
  bmset(&J->CurrentPAL, 1);
  List.push_back(J);
  return J;
}

kjob_t *KBFTest::Running(const char *Name, knode_t *N, int TC)
{
  kjob_t *J = Job(Name, 1, TC);
  J->State = J->EState = kjsRunning;
  J->StartTime = KTEST_NOW - 100;
  J->WCLimit = 3600;
  KNLSetNodeAtIndex(&J->NodeList, 0, N);
  KNLSetTCAtIndex(&J->NodeList, 0, TC);
  KNLTerminateAtIndex(&J->NodeList, 1);
  // Moves TC processors from available to dedicated, so the node agrees with the job. With 8
  // available, a TC of 4 leaves 4 and an active node; a TC of 8 leaves 0 and a busy one.
  N->DRes.Procs += TC;
  N->ARes.Procs -= TC;
  N->JMap[Name] = TC;
  N->State = N->EState = (N->ARes.Procs > 0) ? knsActive : knsBusy;
  return J;
}

void KBFTest::Window()
{
  KNLClear(&NL);
  NC = PC = 0;
  for (knode_t *N : Nodes) {
    KNLSetNodeAtIndex(&NL, NC, N);
    // Counts CRes, which Running leaves alone, so processors in use by running jobs are still part
    // of NL and PC.
    KNLSetTCAtIndex(&NL, NC, N->CRes.Procs);
    NC++;
    PC += N->CRes.Procs;
  }
  KNLTerminateAtIndex(&NL, NC);
}

int KBFTest::Run(Algo A, int ProcCount)
{
  // A window the test has already built is kept; nodes added after that need another Window call.
  if (NC == 0)
    Window();
  // The terminator is there for the call only, so more jobs can be appended between runs.
  List.push_back(nullptr);
  const int RC = A(List.data(), kptDefault, NL, 3600, NC, (ProcCount >= 0) ? ProcCount : PC,
                   &KPar[1]);
  List.pop_back();
  return RC;
}

int KBFTest::LogCount(const std::string &Text)
{
  const std::string L = LogText();
  int N = 0;
  // Goes on one character past each hit, so overlapping matches count: "aa" is found twice in
  // "aaa".
  for (size_t At = L.find(Text); At != std::string::npos; At = L.find(Text, At + 1))
    N++;
  return N;
}
