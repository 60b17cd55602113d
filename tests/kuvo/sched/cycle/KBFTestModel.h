// Shared fixture of the backfill-algorithm tests: the reservation test cluster with a
// resource manager whose job starts are recorded (and may be refused), the statistics and
// preemption calls recorded, a user for the jobs, and builders for nodes, jobs and windows.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <map>

#include "KJobAMRegister.h"
#include "KJobDepend.h"
#include "KJobQueue.h"
#include "../../rsv/KRsvTestModel.h"
#include "KS3JobXML.h"
#include "KTestDir.h"
#include "kuvo.h"
#include "kuvo/job/KJobAMRecorder.h"

// What the doubles saw, and how they answer.
struct KBFTestRecord {
  std::vector<std::string> Starts;    // jobs handed to the resource manager, in order
  std::vector<std::string> BFUsage;   // jobs counted as backfilled, in order
  std::vector<std::string> Preempted; // jobs preempted by node selection, in order
  std::vector<std::string> Reserved;  // "job:partition:start:kind:notransition" asked
  std::vector<std::string> Refuse;    // jobs whose start the resource manager refuses
  std::function<void(kjob_t *)> OnRefuse; // run on each refused job; empty = nothing
  bool ReserveFails = false;          // the reservation double refuses
};
extern KBFTestRecord KBFRec;

class KBFTest : public KRsvTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A node of Procs processors in partition 1, served by the fixture's resource manager.
  knode_t *BFNode(const char *Name, int Procs);
  // An idle job of the fixture's user asking TC one-processor tasks for Wall seconds in
  // partition 1, appended to the candidate list.
  kjob_t *Idle(const char *Name, int TC, long Wall = 3600);
  // A running job that fills TC processors of N (not in the candidate list).
  kjob_t *Running(const char *Name, knode_t *N, int TC);
  // Makes every node of the table the window, each with its available processors.
  void Window();

  using Algo = int (*)(kjob_t **, KPolicyTypeEnum, knl_t &, unsigned long, int, int, kpar_t *);
  // Runs A over the candidate list (null-terminated) in partition 1 with a window of
  // ProcCount processors (-1: the window's own).
  int Run(Algo A, int ProcCount = -1);

  // TRUE when the log holds Text.
  bool Logged(const std::string &Text) { return LogText().find(Text) != std::string::npos; }
  // How often the log holds Text.
  int LogCount(const std::string &Text);

  KTestTempDir Spool{"kuvo-bf"};
  kjobrunrec_t AM;
  kgcred_t User{};
  std::vector<kjob_t *> List;
  std::vector<knode_t *> Nodes;
  knl_t NL;
  int NC = 0, PC = 0;
};
