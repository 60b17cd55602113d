/*
 * Gives the reservation tests a known global state and small builders for nodes, jobs and
 * reservations. SetUp resets the tables and registers the node, job and reservation modules;
 * TearDown unlinks jobs from reservations, then empties everything. The state is global, so
 * whatever a test leaves in it must be cleared here before the next one runs.
 */
#include "KRsvTestModel.h"

#include "KJobLife.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KNode.h"
#include "KPar.h"
#include "KRsvAdjust.h"
#include "KRsvDir.h"
#include "KRsvEvent.h"
#include "KRsvRegister.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

static void __KRsvTestClear()
{
  KRsvFreeTable();
  // Clearing the map would drop only the pointers, so the events are deleted first.
  for (auto &E : KRE)
    delete E.second;
  KRE.clear();
  KRsvAdjustSetPlacement(nullptr);
}

// Meant to follow SetUp, whose resets cover the same scheduler, partition and resource manager
// tables.
void KRsvTest::StartDefaults(const std::string &CheckpointDir)
{
  KParSetDefaults(&KPar[0]);
  KPar[0].Index = 0;
  KPar[0].ConfigNodes = 1;
  KPar[1].ConfigNodes = 1;
  KSched.DeferTime = 3600;
  KSched.JobMaxTaskCount = 4096;
  KSched.MaxPrioJobStartPerIteration = -1;
  KSched.MaxJobStartPerIteration = -1;
  KUStrCpy(KSched.CheckpointDir, CheckpointDir.c_str(), sizeof(KSched.CheckpointDir));
  KUStrCpy(KRM[1].Name, "batch", sizeof(KRM[1].Name));
  KRM[1].Type = krmtPBS;
  KRM[1].Index = 1;
  KRM[1].NodeDataCurrent = TRUE; // it has reported its nodes
  KPar[1].RM = &KRM[1];
}

void KRsvTest::SetUp()
{
  KLogReset();
  KSchedReset();
  KParReset();
  KRMTableReset();
  KSched.Time = KTEST_NOW;
  KSched.Iteration = 5;
  KSched.M[kxoNode] = 64;
  KNodeTableReset();
  KNodeRegister();
  KJobTablesReset();
  KJobRegister();
  KRsvRegister();
  __KRsvTestClear();
  // Set after the clearing above, because releasing records changes this count.
  KSched.A[kxoRsv] = 0;
  KPar[0].Index = 0;
  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  KPar[1].Index = 1;
  KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
}

void KRsvTest::TearDown()
{
  KSched.Shutdown = FALSE;
  // Tests link bare reservations into jobs one way only, so the jobs let go of them before
  // the table frees them; removing a job would otherwise release a freed reservation.
  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&It, &J) == SUCCESS) {
    if (J == nullptr)
      continue;
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      J->Req[I]->R = nullptr;
    J->Rsv = nullptr;
  }
  __KRsvTestClear();
  KJobTablesReset();
  KNodeTableReset();
  KParReset();
  KRMTableReset();
  KLogReset();
  KSchedReset();
  KRsvDirSet(nullptr);
}

// Configured and available processors are equal and nothing is dedicated, so the node starts idle
// with all of Procs free.
knode_t *KRsvTest::Node(const char *Name, int Procs, int Par)
{
  knode_t *N = nullptr;
  EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
  if (N == nullptr)
    return nullptr;
  N->CRes.Procs = N->ARes.Procs = Procs;
  N->DRes = kcres_t{};
  N->State = N->EState = knsIdle;
  N->PtIndex = Par;
  return N;
}

kjob_t *KRsvTest::Job(const char *Name, int Procs, int TC)
{
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
  if (J == nullptr)
    return nullptr;
  J->Req[0]->DRes.Procs = Procs;
  J->Req[0]->TaskCount = TC;
  J->State = kjsIdle;
  J->SpecWCLimit[0] = 3600;
  return J;
}

// Files a bare record in the table and makes no job link or node list. The table's clearing frees
// it. Under a name already in use the insert still returns TRUE but keeps the older record, so the
// new one belongs to the caller alone.
krsv_t *KRsvTest::Rsv(const char *Name, KRsvTypeEnum Type, long Start, long End, int Procs)
{
  krsv_t *R = new krsv_t;
  KUStrCpy(R->Name, Name, sizeof(R->Name));
  R->Type = Type;
  R->StartTime = (unsigned long)Start;
  R->EndTime = (unsigned long)End;
  R->DRes.Procs = Procs;
  EXPECT_EQ(TRUE, KRsvTableInsert(R->Name, R));
  return R;
}

// Writes the node's events in map order, separated by spaces, as kind, seconds from KTEST_NOW and
// task count: a start 600 seconds ahead with one task reads "S:600:1". A null R takes the events
// of all reservations.
std::string KRsvTest::Events(const knode_t *N, const krsv_t *R)
{
  std::string Out;
  for (const auto &E : N->RE) {
    if (R != nullptr && KREGetRsv(E.second) != R)
      continue;
    if (!Out.empty())
      Out += " ";
    Out += (E.second->Type == kreStart ? "S:" : E.second->Type == kreEnd ? "E:" : "?:") +
           std::to_string(E.first - KTEST_NOW) + ":" + std::to_string(E.second->TC);
  }
  return Out;
}
