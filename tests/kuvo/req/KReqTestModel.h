// Shared fixture of the requirement tests: a small node table, the job tables, a fixed clock,
// and builders for nodes and jobs that the node checks read.
#pragma once

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "KTestLog.h"
#include "KTestUtil.h"
#include "kuvo.h"

#define KTEST_NOW 1700000000L

class KReqTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A node in the table: Procs processors, Mem MB configured and available, in State (also
  // its expected state), in partition 1.
  static knode_t *Node(const char *Name, int Procs, int Mem, KNodeStateEnum State = knsIdle);
  // A live job with its first requirement asking Procs processors per task and TC tasks.
  static kjob_t *Job(const char *Name, int Procs = 1, int TC = 1);
  // Puts J on N with Tasks tasks (JMap and task map) in State.
  static void Place(kjob_t *J, knode_t *N, int Tasks, KJobStateEnum State = kjsRunning);
  // A user credential named Name (kept for the whole test).
  static kgcred_t *User(const char *Name);

  // Fills NL from "name:tasks,..." with nodes of Nodes ("" leaves it empty).
  void Fill(knl_t *NL, const std::string &Text);
  // NL as "name,name..." (with task counts as the list renders them); "" when empty.
  static std::string Text(const knl_t *NL);

  void CaptureLog(int Threshold = 9) { TestLog.Start(Threshold); }
  std::string LogText() { return TestLog.Text(); }

  KTestLog TestLog;
  std::map<std::string, knode_t *> Nodes; // nodes a test made, by name, for Fill
};
