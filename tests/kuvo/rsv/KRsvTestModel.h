// Shared fixture of the reservation tests: a small node table, the job tables, an empty
// reservation table, a fixed clock on a normal iteration, and builders for nodes, jobs and
// bare reservation records.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "KTestLog.h"
#include "KTestUtil.h"
#include "kuvo.h"

#define KTEST_NOW 1700000000L

class KRsvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A node in the table with Procs processors, in partition Par.
  static knode_t *Node(const char *Name, int Procs, int Par = 1);
  // A live job whose first requirement asks TC tasks of Procs processors each.
  static kjob_t *Job(const char *Name, int Procs = 1, int TC = 1);
  // A bare record named Name in KRsvHT, of Type, over [Start, End), DRes.Procs = Procs.
  static krsv_t *Rsv(const char *Name, KRsvTypeEnum Type = krtUser, long Start = KTEST_NOW,
                     long End = KTEST_NOW + 3600, int Procs = 1);
  // The events of R on N, in list order, as "type:time:tc" items joined by " ".
  static std::string Events(const knode_t *N, const krsv_t *R = nullptr);

  // What the start-path fixtures share: global partition defaults, one configured node per
  // partition, an hour's defer time, no start limits, checkpoints under CheckpointDir, and
  // resource manager 1 ("batch", PBS type) serving partition 1.
  static void StartDefaults(const std::string &CheckpointDir);

  void CaptureLog(int Threshold = 9) { TestLog.Start(Threshold); }
  std::string LogText() { return TestLog.Text(); }

  KTestLog TestLog;
};
