// Shared fixture of the job-check tests: a fixed clock in UTC, two partitions, three nodes,
// users alice and bob with group staff and account proj, and builders for the jobs the
// reports are made of (idle, held, running on two nodes, array master, template, completed).
#pragma once

#include <string>

#include <gtest/gtest.h>

struct kjob_t;

#define KUICJ_NOW 1700000000L

class KUICheckJobTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A live job of user alice (group staff, account proj) in partition 1: TC tasks of one
  // processor, submitted ten minutes ago, an hour's wall-clock limit, idle.
  static kjob_t *Job(const char *Name, int TC = 2, const char *User = "alice");
  static kjob_t *Held(const char *Name);
  // Running for five minutes on node01 and node02 with two tasks each.
  static kjob_t *Running(const char *Name);
  // An array master with three members (one running, one idle, one completed).
  static kjob_t *ArrayMaster(const char *Name);
  static kjob_t *Template(const char *Name);
  // Completed with exit code 0 a minute ago, after running on node01; in the completed table.
  static kjob_t *Completed(const char *Name);

  // The report of J at verbosity V (0, 1 or 2).
  static std::string Report(kjob_t *J, int V);
  // The text of tests/kuvo/ui/expected/checkjob/<Name>; with KUVO_UPDATE_EXPECTED set the
  // file is first written with Actual (for reviewing changes by hand).
  static std::string Expected(const std::string &Name, const std::string &Actual);
};
