// The completed-job query over a small event-file fixture: constraints, the list limit and
// records of cancelled jobs.
#include "KTrace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KJobDup.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNode.h"
#include "KQOS.h"
#include "KSim.h"
#include "KSimDir.h"
#include "KStatDir.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

constexpr long Day = 1700006400; // 2023-11-15 00:00:00 UTC

// One JOBEND (or other) event line of job Name that started at Start on the hosts Hosts.
std::string Event(long T, int Id, const std::string &Name, long Start, const std::string &Hosts,
                  const char *User = "alice", const char *EType = "JOBEND", const char *State = "Completed",
                  const char *QOS = "-:-")
{
  // A line has to fit into 2048 bytes. snprintf would cut a longer one and lose its newline, which
  // would join it to the next event.
  char B[2048];
  // All job times derive from Start: submitted 100 seconds before it and completed 600 seconds
  // after it. The event's own time T is independent of them.
  snprintf(B, sizeof(B),
           "00:00:00 %ld:%d job %s %s 1 2 %s staff 3600 %s batch %ld %ld %ld %ld - - >= 0M >= 0M - %ld 2 0 "
           "%s - - - - 0 0.00 - 1 0M 0M 0M 0 0 %s internal - - - - - -\n",
           T, Id, Name.c_str(), EType, User, State, Start - 100, Start, Start, Start + 600, Start - 100, QOS,
           Hosts.c_str());
  return B;
}

// Query leaves its jobs in List, so that a test can look at single slots after checking the
// returned names.
class KTraceQueryTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Day is midnight UTC. With the zone fixed, the local day starts at Day on every machine, and
    // the file written for Day + 3600 belongs to the day being queried.
    setenv("TZ", "UTC", 1);
    tzset();
    Reset();
    KSched.Time = Day + 7200;
    KSched.JobMaxTaskCount = 64;
    KSched.JobMaxNodeCount = 64;
    KSched.M[kxoNode] = 64;
    KStat.EventFileFormat = keffWhiteSpace;
    // The event lines are positional, and this is the format under which the trace reader takes
    // such bodies.
    KSim.WorkloadTraceFileFormat = keffWiki;
    char Template[] = "/tmp/sim-events.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
    snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s/", Dir.c_str());
    List.resize(8);
  }
  void TearDown() override
  {
    // The rebuilt jobs are destroyed before the tables are reset, as they can refer to users,
    // classes and nodes in them.
    KJobDestroyList(List.data(), static_cast<int>(List.size()));
    List.clear();
    Reset();
    const std::string Cmd = "rm -rf '" + Dir + "'";
    // Dir stays empty when mkdtemp fails, and then nothing is removed.
    if (!Dir.empty() && system(Cmd.c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << Dir;
  }
  static void Reset()
  {
    KSimReset();
    KJobTablesReset();
    KNodeTableReset();
    KQOSTableReset();
    KClassTableReset();
    KCredTableReset();
    KParReset();
    KMBFree(&KSched.MB, TRUE);
    KStatReset();
    KSchedReset();
    KSimSetDefaults();
  }
  void WriteEvents(const std::string &Text)
  {
    char Name[KMAX_LINE];
    // The file name depends on KStat.StatDir, so SetUp must have set it first. A second call in
    // one test would overwrite the first file.
    ASSERT_EQ(SUCCESS, KStatDirGetFullName(Day + 3600, Name));
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before a query opens it.
    std::ofstream(Name) << Text;
  }
  std::set<std::string> Query(kjobconstraint_t *JC, int BufSize = 8)
  {
    // Jobs and names from the previous query go first. Otherwise an old name behind the new end
    // could pass for a result.
    KJobDestroyList(List.data(), static_cast<int>(List.size()));
    for (kjob_t &J : List)
      J.Name[0] = '\0';
    std::set<std::string> Names;
    // The range covers the day up to its last second. BufSize must not exceed the eight slots of
    // List.
    EXPECT_NE(FAILURE, KTraceQueryWorkload(Day, Day + 86399, JC, List.data(), BufSize));
    for (const kjob_t &J : List) {
      if (J.Name[0] == '\0')
        break;
      Names.insert(J.Name);
    }
    return Names;
  }
  std::string Dir;
  std::vector<kjob_t> List;
};

TEST_F(KTraceQueryTest, ConstraintsSelectTheMatchingJobs)
{
  // The last event is a job start by carol. It must never be returned, so the row that asks for
  // carol or alice expects j1 alone.
  WriteEvents(Event(Day + 100, 1, "j1", Day + 1000, "n1") +
              Event(Day + 200, 2, "j2", Day + 2000, "n10,n1", "bob") +
              Event(Day + 300, 3, "j3", Day + 3000, "n12,n2", "bob", "JOBEND", "Completed", "normal:high") +
              Event(Day + 400, 4, "n1", Day + 4000, "x", "carol", "JOBSTART"));

  kjobconstraint_t All[2];
  EXPECT_EQ((std::set<std::string>{"j1", "j2", "j3"}), Query(All)) << "an empty list matches every job end";

  struct Row {
    const char *Name;
    KJobAttrEnum A;
    std::vector<const char *> Values;
    std::vector<long> Numbers;
    KCompEnum Cmp;
    std::set<std::string> Want;
  };
  // The jobs start 1000, 2000 and 3000 seconds into the day, and both comparisons include the
  // limit, so j2 appears in either start row. Completion is 600 seconds later, at 1600, 2600 and
  // 3600, which leaves only j3 from 3600 on. For the QOS row, j3 holds "normal:high" and the part
  // after the colon is matched.
  const std::vector<Row> Rows = {
      {"user", kjaUser, {"bob"}, {}, kcmpNONE, {"j2", "j3"}},
      {"one of two users", kjaUser, {"carol", "alice"}, {}, kcmpNONE, {"j1"}},
      {"job id", kjaJobID, {"j3"}, {}, kcmpNONE, {"j3"}},
      {"host as a whole item", kjaAllocNodeList, {"n1"}, {}, kcmpNONE, {"j1"}},
      {"host as a later item", kjaAllocNodeList, {"n2"}, {}, kcmpNONE, {"j3"}},
      {"delivered QOS", kjaQOS, {"high"}, {}, kcmpNONE, {"j3"}},
      {"class substring", kjaClass, {"bat"}, {}, kcmpNONE, {"j1", "j2", "j3"}},
      {"started at or after", kjaStartTime, {}, {Day + 2000}, kcmpGE, {"j2", "j3"}},
      {"started at or before", kjaStartTime, {}, {Day + 2000}, kcmpLE, {"j1", "j2"}},
      {"completed at or after", kjaCompletionTime, {}, {Day + 3600}, kcmpGE, {"j3"}},
      {"attribute never matched", kjaGAttr, {"x"}, {}, kcmpNONE, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Only the first entry is filled. The second stays as constructed and ends the constraint
    // list.
    kjobconstraint_t JC[2];
    JC[0].AType = R.A;
    JC[0].ACmp = R.Cmp;
    // Several values in one entry are alternatives, of which one has to match.
    for (size_t I = 0; I < R.Values.size(); I++)
      KUStrCpy(JC[0].AVal[I], R.Values[I], sizeof(JC[0].AVal[I]));
    for (size_t I = 0; I < R.Numbers.size(); I++)
      JC[0].ALong[I] = R.Numbers[I];
    EXPECT_EQ(R.Want, Query(JC));
  }

  // Every entry must match.
  kjobconstraint_t Both[3];
  // Taken alone, the first entry selects j2 and j3 and the second j1, so no job meets both.
  Both[0].AType = kjaUser;
  KUStrCpy(Both[0].AVal[0], "bob", sizeof(Both[0].AVal[0]));
  Both[1].AType = kjaAllocNodeList;
  KUStrCpy(Both[1].AVal[0], "n1", sizeof(Both[1].AVal[0]));
  EXPECT_EQ((std::set<std::string>{}), Query(Both)) << "j2 holds n1 only after n10";
}

TEST_F(KTraceQueryTest, RebuiltJobsAreCompletedWithTheirWallTime)
{
  WriteEvents(Event(Day + 100, 1, "j1", Day + 1000, "n1"));
  // A null constraint list is allowed and selects every completed job.
  ASSERT_EQ(1U, Query(nullptr).size());
  EXPECT_EQ(kjsCompleted, List[0].State);
  EXPECT_EQ(600L, List[0].AWallTime);
  EXPECT_EQ(static_cast<unsigned long>(Day + 1000), List[0].StartTime);
  EXPECT_EQ('\0', List[1].Name[0]);
}

TEST_F(KTraceQueryTest, TheListHoldsOneRecordLessThanItsSize)
{
  std::string Text;
  for (int I = 1; I <= 6; I++)
    Text += Event(Day + I * 10, I, "j" + std::to_string(I), Day + I * 100, "n1");
  WriteEvents(Text);
  kjobconstraint_t All[1];
  // Six jobs match, but with a size of 4 only three are stored, because the last slot is kept for
  // the empty name that ends the list.
  EXPECT_EQ(3U, Query(All, 4).size());
  EXPECT_EQ('\0', List[3].Name[0]) << "an empty name ends the list";
}

TEST_F(KTraceQueryTest, ALaterRecordReplacesACancelledJob)
{
  // Both j1 records are in range, the first one cancelled with a start at Day + 1000. The second
  // has to replace it in slot 0 and not add a slot, so j2 follows in slot 1. The set of names
  // alone could not show this, hence the checks on List.
  WriteEvents(Event(Day + 100, 1, "j1", Day + 1000, "n1", "alice", "JOBEND", "Removed") +
              Event(Day + 200, 2, "j1", Day + 2000, "n1") + Event(Day + 300, 3, "j2", Day + 3000, "n1"));
  kjobconstraint_t All[1];
  EXPECT_EQ((std::set<std::string>{"j1", "j2"}), Query(All));
  EXPECT_EQ(static_cast<unsigned long>(Day + 2000), List[0].StartTime) << "the later record took the slot";
  EXPECT_STREQ("j2", List[1].Name);
  EXPECT_EQ('\0', List[2].Name[0]);
}

} // namespace
