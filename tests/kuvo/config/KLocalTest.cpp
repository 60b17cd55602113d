/*
 * Checks the site hooks: a cost function that sums fixed prices for words in a variable list, and
 * policy hooks whose results tell the caller whether to use its own policy. The hook tests pass
 * zeroed records with just a name filled in, and prime each output with a value the hook must
 * overwrite. Tests of logged text start a KTestLog before the call and search what it gathered.
 */
#include "KLocal.h"

#include <string>

#include <gtest/gtest.h>

#include "KTestLog.h"
#include "kuvo.h"

TEST(KLocalApplyCosts, SumsTheSampleCostsOfTheVariables)
{
  struct Row {
    const char *Name;
    long Duration;
    int Tasks;
    const char *Vars;
    double Want;
  };
  // The prices are flat: basic collection costs 1000 for 3600 and 4 tasks, and the same 1000 is
  // part of the 1400 for 10 and 2 tasks. Master is 5000, so full adds 2000. A zero duration or
  // task count makes the sum 0.
  const Row Rows[] = {
      {"master and full, comma", 3600, 4, "collection=master,querytype=full", 7000},
      {"basic collection alone", 3600, 4, "collection=basic", 1000},
      {"basic query alone", 60, 1, "querytype=basic", 400},
      {"upper-case value", 3600, 4, "collection=MASTER", 5000},
      {"blank separated", 10, 2, "collection=basic querytype=basic", 1400},
      {"unknown value adds nothing", 10, 2, "collection=other", 0},
      {"zero tasks", 3600, 0, "collection=master,querytype=full", 0},
      {"zero duration", 0, 4, "collection=master", 0},
      {"no variables", 3600, 4, nullptr, 0},
      {"empty variables", 3600, 4, "", 0},
      {"a word that is no pair is skipped", 3600, 4, "garbage collection=basic", 1000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_DOUBLE_EQ(R.Want, KLocalApplyCosts(R.Duration, R.Tasks, R.Vars));
  }
}

TEST(KLocalApplyCosts, LogsAWordThatIsNoPair)
{
  KTestLog Log;
  Log.Start(9);
  EXPECT_DOUBLE_EQ(0.0, KLocalApplyCosts(60, 1, "nonsense"));
  EXPECT_NE(std::string::npos, Log.Text().find("cannot parse env variable 'nonsense'"));
}

TEST(KLocalHooks, NeutralResultsKeepTheServersOwnPolicy)
{
  kjob_t J{};
  knode_t N{};
  strcpy(J.Name, "j1");
  strcpy(N.Name, "n1");

  // No local allocation: the caller must fall back on its configured policy.
  EXPECT_EQ(FAILURE, KLocalJobAllocateResources(&J, nullptr, nullptr, 0, nullptr, 0));

  // Starting at 7 shows that the successful match itself writes 0.
  int Reason = 7;
  EXPECT_EQ(FAILURE, KLocalReqCheckResourceMatch(nullptr, &N, &Reason));
  kreq_t RQ{};
  EXPECT_EQ(FAILURE, KLocalReqCheckResourceMatch(&RQ, nullptr, &Reason));
  EXPECT_EQ(SUCCESS, KLocalReqCheckResourceMatch(&RQ, &N, &Reason));
  EXPECT_EQ(0, Reason);

  double Prio = 12.5;
  EXPECT_EQ(SUCCESS, KLocalNodeGetPriority(&N, &J, &Prio));
  EXPECT_DOUBLE_EQ(0.0, Prio);

  EXPECT_EQ(FAILURE, KLocalAdjustActiveJobStats(nullptr));
  EXPECT_EQ(SUCCESS, KLocalAdjustActiveJobStats(&J));
  EXPECT_EQ(FAILURE, KLocalJobPostStart(nullptr));
  EXPECT_EQ(SUCCESS, KLocalJobPostStart(&J));
}

TEST(KLocalHooks, TraceHooksNameJobNodeAndTime)
{
  kjob_t J{};
  knode_t N{};
  strcpy(J.Name, "j1");
  strcpy(N.Name, "n1");
  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(SUCCESS, KLocalJobCheckNRes(&J, &N, 1234));
  EXPECT_EQ(SUCCESS, KLocalCheckFairnessPolicy(&J, 99, nullptr));
  std::string Text = Log.Text();
  // The null last argument appears in the log as the word Message.
  EXPECT_NE(std::string::npos, Text.find("KLocalJobCheckNRes(j1,n1,1234)"));
  EXPECT_NE(std::string::npos, Text.find("KLocalCheckFairnessPolicy(j1,99,Message)"));
}
