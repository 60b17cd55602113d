// The workload trace reader: one event-file job line into a job record, its rejections and
// counters, and the round trip of job records through the server's own trace writer.
#include "KTrace.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobCreds.h"
#include "KJobEnv.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KJobTrace.h"
#include "KMB.h"
#include "KNode.h"
#include "KNL.h"
#include "KQOS.h"
#include "KSim.h"
#include "KSimDir.h"
#include "KSimTestReset.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUSize.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// A positional trace line with 48 fields; Set replaces field N (counted from 1).
struct TraceLine {
  // The default record is a finished job: node count 1 in field 6, 4 tasks in field 7, a limit of
  // 3600 seconds in field 10 and a run of 1800 seconds, from 1700000100 in fields 14 and 15 to
  // 1700001900 in field 16. Tests change only the fields they are about, so a new default here
  // shifts the expected values of many tests.
  std::vector<std::string> F = {
      "10:00:00", "1700000000:1", "job", "job.1", "JOBEND", "1", "4", "alice", "staff", "3600",
      "Completed", "-", "1700000000", "1700000100", "1700000100", "1700001900", "-", "-", ">=",
      "0M", ">=", "0M", "-", "1700000000", "4", "0", "-:-", "-", "-", "-", "-", "0", "0.00", "-",
      "1", "0M", "0M", "0M", "0", "0", "-", "internal", "-", "-", "-", "-", "-", "-"};
  // N must lie between 1 and the present number of fields, because the index is not checked; after
  // Keep(42), for instance, field 43 can no longer be set. Returning the line itself lets calls be
  // chained.
  TraceLine &Set(int N, const std::string &V)
  {
    F[static_cast<size_t>(N - 1)] = V;
    return *this;
  }
  // Cuts the record after its first Count fields, which is how the short records are made. A Count
  // above the present size would add empty fields instead.
  TraceLine &Keep(int Count)
  {
    F.resize(static_cast<size_t>(Count));
    return *this;
  }
  // Joins the fields with single spaces and ends the line with a newline, which the reader has to
  // count as part of the consumed length.
  std::string Text() const
  {
    std::string S;
    for (const std::string &V : F)
      S += (S.empty() ? "" : " ") + V;
    return S + "\n";
  }
};

// Each test starts from reset tables and a simulation setup that reads positional records. The
// fixture owns the job records that Temp hands out, so tests never free them.
class KTraceLoadTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Reset();
    KSched.Time = 1700000000;
    // The widest record in these tests, 3000 tasks on 1000 hosts, stays below both the task and
    // the node limit.
    KSched.JobMaxTaskCount = 4096;
    KSched.JobMaxNodeCount = 1024;
    KSched.M[kxoNode] = 1024;
    KSched.Mode = ksmSim;
    KSimSetDefaults();
    // Assigned after KSimSetDefaults so that the defaults cannot replace it. The JSON and white
    // space tests change it again in their own bodies.
    KSim.WorkloadTraceFileFormat = keffWiki;
  }
  void TearDown() override
  {
    // The jobs are freed before the reset because they can point to users, classes and nodes. The
    // loop variable is a reference so that KJobFreeTemp gets the address of the pointer held in
    // the vector.
    for (kjob_t *&J : Temps)
      KJobFreeTemp(&J);
    Reset();
  }
  static void Reset()
  {
    KSimTestReset();
  }
  // A failure is only an EXPECT here, since the ASSERT macros need a function that returns void.
  // The vector stores pointers, so records handed out earlier stay valid when it grows.
  kjob_t *Temp()
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobMakeTemp(&J));
    Temps.push_back(J);
    return J;
  }
  // Runs the reader on one line. The consumed length is passed on whatever the result, so a caller
  // can check it for refused lines too.
  int Load(const std::string &Line, kjob_t *J, KSchedModeEnum Mode = ksmSim, int *Len = nullptr)
  {
    int L = 0;
    const int RC = KTraceLoadWorkload(Line.c_str(), &L, J, Mode, nullptr);
    if (Len != nullptr)
      *Len = L;
    return RC;
  }
  // Looks for Text anywhere inside a scheduler message, so a test needs to give only the telling
  // part. Entries without text are passed over.
  static bool SchedMessage(const char *Text)
  {
    for (kmb_t *M = KSched.MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr && strstr(M->Data, Text) != nullptr)
        return true;
    return false;
  }
  std::vector<kjob_t *> Temps;
};

// Lines that are consumed and refused before a job record is made: none is counted.
TEST_F(KTraceLoadTest, HeaderRejectionsAreNotCounted)
{
  struct Row {
    const char *Name;
    std::string Line;
    const char *Message; // scheduler message added, or null
  };
  const Row Rows[] = {
      {"comment line", "# a note on the trace\n", "workload trace file is empty"},
      {"blank line", "   \n", "workload trace file is empty"},
      {"job start record", TraceLine().Set(5, "JOBSTART").Text(), nullptr},
      {"node record", TraceLine().Set(3, "node").Text(), nullptr},
      {"unknown object type", TraceLine().Set(3, "gadget").Text(), "invalid object type 'gadget'"},
      {"unknown event type", TraceLine().Set(5, "JOBEXPLODE").Text(), "invalid event type 'JOBEXPLODE'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Messages are cleared before each row. Otherwise the "workload trace file is empty" left by
    // the comment line would also satisfy the check for the blank line.
    KMBFree(&KSched.MB, TRUE);
    KTraceResetMessageCount();
    // The counters run on from row to row, so each row compares them with this copy, taken just
    // before its own load.
    const ksim_t Before = KSim;
    int Len = 0;
    EXPECT_EQ(FAILURE, Load(R.Line, Temp(), ksmSim, &Len));
    EXPECT_EQ(static_cast<int>(R.Line.size()), Len) << "the whole line and its newline are consumed";
    // A refused line still counts as a line read: JTLines goes up by one while the processed and
    // rejected job counts stay as they were.
    EXPECT_EQ(Before.JTLines + 1, KSim.JTLines);
    EXPECT_EQ(Before.ProcessJC, KSim.ProcessJC);
    EXPECT_EQ(Before.RejectJC, KSim.RejectJC);
    // For the rows without a message, the job start and node records, only the result, the length
    // and the counters are checked.
    if (R.Message != nullptr) {
      EXPECT_TRUE(SchedMessage(R.Message));
    }
  }
}

TEST_F(KTraceLoadTest, ShortRecordsAreCorruptUnlessTheyHave43Fields)
{
  KTestLog Log;
  Log.Start(1);
  // One field below the accepted minimum. Unlike a header refusal, this line has passed the header
  // checks, so it counts as processed and as rejected, with karCorruption as the reason.
  EXPECT_EQ(FAILURE, Load(TraceLine().Keep(42).Text(), Temp()));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("(42 of 44 fields read) ignoring line")) << Text;
  EXPECT_EQ(1, KSim.ProcessJC);
  EXPECT_EQ(1, KSim.RejectJC);
  EXPECT_EQ(1, KSim.RejReason[karCorruption]);
  EXPECT_TRUE(SchedMessage("workload trace corrupt on line 1: only 42 fields could be read"));

  kjob_t *J = Temp();
  // Field 44 carries the reservation, as the reservation test below shows. A record of 43 fields
  // therefore loads as a job with no reservation name and without the kjfAdvRsv flag, although the
  // log text speaks of 44 fields.
  ASSERT_EQ(SUCCESS, Load(TraceLine().Keep(43).Text(), J));
  EXPECT_STREQ("job.1", J->Name);
  EXPECT_EQ(nullptr, J->ReqRID);
  EXPECT_FALSE(bmisset(&J->SpecFlags, kjfAdvRsv));
  EXPECT_EQ(1, KSim.RejectJC) << "the accepted record is not a rejection";
}

// Numeric fields read as the library conversions read them, whatever their form: plain
// digits (the common case), leading zeros, signs, trailing text, the largest values and
// values too large for the field's type.
TEST_F(KTraceLoadTest, NumericFieldsReadAsTheLibraryConversions)
{
  const char *Texts[] = {"0",
                         "7",
                         "1700000000",
                         "0001700000000",
                         "+42",
                         "-42",
                         "-",
                         "12abc",
                         "abc",
                         "999999999999999999",
                         "9223372036854775807",
                         "9999999999999999999",
                         "18446744073709551615",
                         "18446744073709551616",
                         "99999999999999999999999",
                         "00000000000000000000000000000005"};
  for (const char *T : Texts) {
    SCOPED_TRACE(T);
    const std::string V = T;
    // strtoul would turn "-42" into a huge unsigned value by wrapping, but the reader is expected
    // to give 0 for text with a leading minus. For the rest the library rules hold: "12abc" reads
    // as 12, "abc" as 0, and values too large stop at the greatest unsigned long.
    const unsigned long WantU = (V[0] == '-') ? 0 : strtoul(T, nullptr, 10);
    const long WantL = strtol(T, nullptr, 10);
    kjob_t *J = Temp();
    // Fields 39 and 40 get the same text and land in SpecSMinTime and CMaxDate, so one load checks
    // both unsigned fields.
    ASSERT_EQ(SUCCESS, Load(TraceLine().Set(39, V).Set(40, V).Text(), J));
    EXPECT_EQ(WantU, J->SpecSMinTime);
    EXPECT_EQ(WantU, J->CMaxDate);
    // The profile reader keeps the traced bypass count.
    kjob_t *P = Temp();
    ASSERT_EQ(SUCCESS, Load(TraceLine().Set(32, V).Text(), P, ksmProfile));
    // The count is an int, so the long is narrowed. With a 64-bit long, 9223372036854775807 has
    // all of its low 32 bits set and is expected as -1; larger numbers give -1 as well, because
    // strtol stops at that same value.
    EXPECT_EQ(static_cast<int>(WantL), P->BypassCount);
  }
}

// Size fields read as the size conversion reads them in megabytes, clipped to an int: zeros
// with and without a unit, other units, times, the -1 tail and plain values.
TEST_F(KTraceLoadTest, SizeFieldsReadAsTheSizeConversion)
{
  const char *Texts[] = {"0",  "0M",  "0m",  "0G",   "0K",   "0-1", "0:30", "00M",  "-0M",
                         "0MB", "0w", "5M",  "5G",   "5",    "-1",  "2048K", "1:2:3",
                         "99999999999T"};
  for (const char *T : Texts) {
    SCOPED_TRACE(T);
    long Want = KURSpecToL(T, kvmMega, kvmMega);
    // The bounds are symmetric, so the lowest int, -2147483648, is never expected. A result beyond
    // either end has to arrive as the bound and not wrap around in the int.
    Want = std::clamp(Want, -2147483647L, 2147483647L);
    kjob_t *J = Temp();
    // Field 20 fills the memory request and field 22 the disk request. Both get the same text, so
    // each row tests the conversion at both places.
    ASSERT_EQ(SUCCESS, Load(TraceLine().Set(20, T).Set(22, T).Text(), J));
    EXPECT_EQ(static_cast<int>(Want), J->Req[0]->ReqNR[krMem]);
    EXPECT_EQ(static_cast<int>(Want), J->Req[0]->ReqNR[krDisk]);
  }
}

TEST_F(KTraceLoadTest, SimulationTimesAndRunTimes)
{
  struct Row {
    const char *Name;
    const char *Start, *Completion;
    unsigned long WantEst;
  };
  // The estimated run time is completion minus start, here 1700004600 - 1700001000 = 3600. A
  // difference of zero or below becomes 1, so a simulated job never has an empty run.
  const Row Rows[] = {
      {"an hour", "1700001000", "1700004600", 3600},
      {"no run time", "1700001000", "1700001000", 1},
      {"completion before start", "1700004600", "1700001000", 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Temp();
    // Fields 14 and 15 are set alike so that the run time does not depend on which of the two the
    // reader starts from.
    ASSERT_EQ(SUCCESS, Load(TraceLine().Set(14, R.Start).Set(15, R.Start).Set(16, R.Completion).Text(), J));
    EXPECT_EQ(R.WantEst, J->EstWCTime);
    EXPECT_EQ(kjsIdle, J->State);
    EXPECT_EQ(kjsIdle, J->EState);
    // Simulation mode gives back an idle job that has yet to run, with the traced times cleared.
    // The values are unsigned and far too small to cancel by wrapping, so a zero sum means that
    // all three are zero.
    EXPECT_EQ(0UL, J->StartTime + J->DispatchTime + J->CompletionTime);
    EXPECT_EQ(J->SubmitTime, J->SystemQueueTime);
    // The limit comes from field 10 and is not touched by the run time, which differs from it in
    // two of the rows.
    EXPECT_EQ(3600L, J->WCLimit);
    EXPECT_TRUE(bmisset(&J->Flags, kjfNoRMStart));
    EXPECT_TRUE(bmisset(&J->IFlags, kjifTemporaryJob));
  }
}

TEST_F(KTraceLoadTest, ProfileModeTakesTheLaterOfDispatchAndStart)
{
  kjob_t *J = Temp();
  // The default line holds the same time in fields 14 and 15, so they are set ten seconds apart
  // here. The later one, 1700000100, has to end up in both StartTime and DispatchTime.
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(14, "1700000100").Set(15, "1700000090").Text(), J, ksmProfile));
  EXPECT_EQ(1700000100UL, J->StartTime);
  EXPECT_EQ(1700000100UL, J->DispatchTime);
  EXPECT_EQ(1700001900UL, J->CompletionTime);
  EXPECT_EQ(kjsCompleted, J->State);
  EXPECT_EQ(4, J->Alloc.TC);

  // Dedicated processor-seconds: run time times processors per task times tasks, also where
  // processors times tasks pass the int range.
  struct Row {
    const char *Procs, *Tasks;
    // 1800 is the run time of the default line, 1700001900 - 1700000100. In the last row
    // 2140000000 x 16 is 34240000000, well past the int limit of 2147483647, so the reader has to
    // multiply in a wider type; the expected values are worked out in double for the same reason.
    double Want;
  } Rows[] = {
      {"1", "4", 1800.0 * 4},
      {"2", "16", 1800.0 * 32},
      {"2140000000", "16", 1800.0 * 2140000000.0 * 16},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Procs) + " x " + R.Tasks);
    kjob_t *P = Temp();
    ASSERT_EQ(SUCCESS, Load(TraceLine().Set(35, R.Procs).Set(7, R.Tasks).Text(), P, ksmProfile));
    EXPECT_DOUBLE_EQ(R.Want, P->PSDedicated);
  }

  // Times that cannot be mended are a rejection under Time.
  kjob_t *K = Temp();
  // Completion lies 50 seconds before the start. Simulation mode accepts such an order and uses a
  // run time of 1, but profile mode keeps the real times and so refuses the record.
  EXPECT_EQ(FAILURE, Load(TraceLine().Set(16, "1700000050").Text(), K, ksmProfile));
  EXPECT_EQ(1, KSim.RejReason[karTime]);
}

TEST_F(KTraceLoadTest, TaskCountsBelowTheNodeCountAreRaised)
{
  KTestLog Log;
  Log.Start(1);
  kjob_t *J = Temp();
  // Eight nodes need at least eight tasks, so the 4 in field 7 is raised to 8. The record is still
  // accepted, and the new count must reach the requirement, the job total and the first entry of
  // the task list alike.
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(6, "8").Set(7, "4").Text(), J));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("job job.1 workload trace is corrupt 'NC > TC' (fixing)")) << Text;
  EXPECT_EQ(8, J->Req[0]->TaskCount);
  EXPECT_EQ(8, J->Request.TC);
  EXPECT_EQ(8, J->Req[0]->TaskRequestList[0]);
}

TEST_F(KTraceLoadTest, ListsFillFromEntryOneAndEndWithZero)
{
  kjob_t *J = Temp();
  // Values are stored from entry 1 on, while entry 0 holds the value in force, here the first one.
  // "4,8,-,16" thus gives 4, 4, 8, 16, 0. In the limit list both colon and comma separate values,
  // and the unreadable "x-y" is dropped without leaving a gap, so 1800 follows 1200 directly.
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(7, "4,8,-,16").Set(10, "600:1200,x-y,1800").Text(), J));
  const int *T = J->Req[0]->TaskRequestList;
  EXPECT_EQ(4, T[0]);
  EXPECT_EQ(4, T[1]);
  EXPECT_EQ(8, T[2]);
  EXPECT_EQ(16, T[3]);
  EXPECT_EQ(0, T[4]);
  EXPECT_EQ(600, J->SpecWCLimit[0]);
  EXPECT_EQ(1200, J->SpecWCLimit[2]);
  EXPECT_EQ(1800, J->SpecWCLimit[3]);
  EXPECT_EQ(0, J->SpecWCLimit[4]);

  // Surplus values are ignored; the lists keep their terminators.
  kjob_t *K = Temp();
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(7, "1,2,3,4,5,6,7,8,9,10").Set(10, "1,2,3,4,5,6,7,8,9,10,11").Text(), K));
  // Code that walks these lists stops at a zero, so the last entry must stay zero however many
  // values the record holds.
  EXPECT_EQ(0, K->Req[0]->TaskRequestList[KMAX_TASKREQLIST - 1]);
  EXPECT_EQ(0, K->SpecWCLimit[KMAX_SPECWCLIMIT - 1]);
}

// Fields part at any run of spaces, tabs and carriage returns, and list values at any run of
// their separators: empty pieces are skipped, so such records read as their plain form.
TEST_F(KTraceLoadTest, SeparatorRunsReadAsOne)
{
  const TraceLine Plain = TraceLine().Set(7, "4,8,16").Set(10, "600:1200,1800");
  TraceLine Runs = Plain;
  // Covers a leading, a doubled and a trailing separator in the task list, and doubled colons and
  // commas in the limit list.
  Runs.Set(7, ",4,,8,16,").Set(10, "600::1200,,1800");
  // The line also starts with white space, which must not count as an empty first field; otherwise
  // every later field would move up by one.
  std::string Spaced = "\t ";
  for (const std::string &V : Runs.F)
    Spaced += V + " \t\r ";
  Spaced += "\r\n";
  kjob_t *A = Temp(), *B = Temp();
  ASSERT_EQ(SUCCESS, Load(Plain.Text(), A));
  ASSERT_EQ(SUCCESS, Load(Spaced, B));
  EXPECT_STREQ(A->Name, B->Name);
  EXPECT_EQ(A->SubmitTime, B->SubmitTime);
  EXPECT_EQ(A->WCLimit, B->WCLimit);
  EXPECT_EQ(A->EstWCTime, B->EstWCTime);
  EXPECT_EQ(A->Req[0]->TaskCount, B->Req[0]->TaskCount);
  // The whole arrays are compared, so entries behind the terminator must agree as well.
  for (int I = 0; I < KMAX_TASKREQLIST; I++)
    EXPECT_EQ(A->Req[0]->TaskRequestList[I], B->Req[0]->TaskRequestList[I]) << "task entry " << I;
  for (int I = 0; I < KMAX_SPECWCLIMIT; I++)
    EXPECT_EQ(A->SpecWCLimit[I], B->SpecWCLimit[I]) << "limit entry " << I;
  // Two lists that were both left empty would pass the comparisons above, so one known value from
  // each list is checked too.
  EXPECT_EQ(8, B->Req[0]->TaskRequestList[2]);
  EXPECT_EQ(1200, B->SpecWCLimit[2]);
}

TEST_F(KTraceLoadTest, FlagsAndBracketedJobAttributes)
{
  struct Row {
    const char *Name, *Field, *Attr;
    bool Preemptee;
  };
  // The bracketed attribute follows the last flag directly, with no separator between them. The
  // last flag must still be recognised with the bracket attached, whether it is the only one or
  // not.
  const Row Rows[] = {
      {"two flags and an attribute", "RESTARTABLE,PREEMPTEE[JATTR:gpu]", "gpu", true},
      {"one flag and an attribute", "RESTARTABLE[JATTR:fast]", "fast", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Temp();
    ASSERT_EQ(SUCCESS, Load(TraceLine().Set(28, R.Field).Text(), J));
    EXPECT_TRUE(bmisset(&J->SpecFlags, kjfRestartable));
    EXPECT_EQ(R.Preemptee, bmisset(&J->SpecFlags, kjfPreemptee) == TRUE);
    const int A = KUMAGetIndex(keJFeature, R.Attr, kVerify);
    // The test stops here if the attribute is unknown, since an index of 0 or below would make the
    // bit test below meaningless.
    ASSERT_GT(A, 0);
    EXPECT_TRUE(bmisset(&J->AttrBM, A));
  }
  kjob_t *B = Temp();
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(28, "BACKFILL,RESTARTABLE").Text(), B));
  EXPECT_FALSE(bmisset(&B->SpecFlags, kjfBackfill)) << "simulated jobs never carry BACKFILL";
}

TEST_F(KTraceLoadTest, RequestedHostsAreLookedUpWithTheDefaultDomain)
{
  knode_t *N = nullptr;
  // The node has to exist before the load, because the reader skips host names it cannot find, as
  // it does with "ghost".
  ASSERT_EQ(SUCCESS, KNodeAdd("node01", &N));
  // The node is registered as "node01" but the record names "node01.cluster". The lookup succeeds
  // only when the default domain, stored with its leading dot, is taken into account.
  KUStrCpy(KSched.DefaultDomain, ".cluster", sizeof(KSched.DefaultDomain));
  kjob_t *J = Temp();
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(43, "node01.cluster:ghost").Text(), J));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifHostList));
  knode_t *First = nullptr;
  ASSERT_EQ(SUCCESS, KNLGetNodeAtIndex(&J->ReqHList, 0, &First));
  EXPECT_EQ(N, First);
  EXPECT_EQ(1, KNLCount(&J->ReqHList)) << "a name that is no node is skipped";
}

// A wide job's host lists of thousands of names, nodes repeated and out of order, build the
// job's lists as adding the hosts one at a time does: the requested list keeps one entry per
// node, the allocated lists count a node's tasks on its first entry.
TEST_F(KTraceLoadTest, WideHostListsBuildTheListsAsOneAtATimeAdds)
{
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 1000; I++) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(("h" + std::to_string(I)).c_str(), &N));
    Nodes.push_back(N);
  }
  std::vector<knode_t *> Order;
  std::string Hosts;
  for (int T = 0; T < 3000; T++) {
    // 337 and 1000 have no common factor, so each run of 1000 steps visits every node once, in the
    // order 0, 337, 674, 11 and so on. Repeats therefore lie 1000 names apart and are never
    // neighbours.
    knode_t *N = Nodes[static_cast<size_t>((T * 337) % 1000)]; // each node three times
    Order.push_back(N);
    Hosts += (Hosts.empty() ? "" : ",") + std::string(N->Name);
  }
  // Compares two node lists by node and task count. The loop runs one step past the last entry so
  // that the ends of the lists are compared too. An ASSERT that fails in here leaves only the
  // lambda, not the test.
  auto Same = [](const knl_t &Want, const knl_t &Got) {
    ASSERT_EQ(KNLCount(&Want), KNLCount(&Got));
    for (int I = 0; I <= KNLCount(&Want); I++) {
      ASSERT_EQ(KNLReturnNodeAtIndex(&Want, I), KNLReturnNodeAtIndex(&Got, I)) << I;
      ASSERT_EQ(KNLGetTCAtIndex(&Want, I), KNLGetTCAtIndex(&Got, I)) << I;
    }
  };

  kjob_t *J = Temp();
  // The names are joined by commas and the unknown one is added after a colon, so the field mixes
  // both separators.
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(43, Hosts + ":ghost").Text(), J));
  knl_t WantReq;
  // With false as the fourth argument a repeated node keeps its count of 1, so 3000 names add up
  // to 1000. The allocated list below is built with true, where each of the 1000 nodes collects 3
  // tasks.
  for (knode_t *N : Order)
    KNLAddNode(&WantReq, N, 1, false, nullptr);
  Same(WantReq, J->ReqHList);
  EXPECT_EQ(1000, KNLCount(&J->ReqHList));
  EXPECT_EQ(1000, KNLSumTC(&J->ReqHList)) << "a node named again is not counted again";

  kjob_t *P = Temp();
  // The task count in field 7 equals the number of names in field 41. Profile mode fills the job's
  // own node list and that of its first requirement, and both have to match the list built by
  // hand.
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(7, "3000").Set(41, Hosts).Text(), P, ksmProfile));
  knl_t WantAlloc;
  for (knode_t *N : Order)
    KNLAddNode(&WantAlloc, N, 1, true, nullptr);
  Same(WantAlloc, P->NodeList);
  Same(WantAlloc, P->Req[0]->NodeList);
  EXPECT_EQ(1000, KNLCount(&P->NodeList));
  EXPECT_EQ(3000, KNLSumTC(&P->NodeList)) << "a node's tasks counted on its one entry";
  ASSERT_NE(nullptr, P->MasterHostName);
  // The master host is the first name in the record, not the first node that was registered, even
  // though both are h0 here.
  EXPECT_STREQ(Order[0]->Name, P->MasterHostName);
}

TEST_F(KTraceLoadTest, ReservationClassAndCredentials)
{
  kjob_t *J = Temp();
  // The test registers neither class, user nor QOS beforehand, so the load itself has to create
  // them. In "high:-" the part before the colon is the requested QOS.
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(44, "rsv.7").Set(12, "batch").Set(27, "high:-").Text(), J));
  EXPECT_TRUE(bmisset(&J->SpecFlags, kjfAdvRsv));
  ASSERT_NE(nullptr, J->ReqRID);
  EXPECT_STREQ("rsv.7", J->ReqRID);
  ASSERT_NE(nullptr, J->Credential.C);
  EXPECT_STREQ("batch", J->Credential.C->Name);
  ASSERT_NE(nullptr, J->Credential.U);
  EXPECT_STREQ("alice", J->Credential.U->Name);
  ASSERT_NE(nullptr, J->QOSRequested);
  EXPECT_STREQ("high", J->QOSRequested->Name);
  EXPECT_EQ(SUCCESS, KULLCheck(J->Credential.U->F.GAL, "staff", nullptr)) << "the group joins the user's groups";

  // The other flags are cleared first, so that ignoring classes is the only one set for the next
  // load.
  bmclear(&KSim.Flags);
  bmset(&KSim.Flags, ksimfIgnClass);
  kjob_t *K = Temp();
  // "[ALL]" asks for a reservation without naming one: the flag is set while ReqRID stays null.
  // Class "other" is in the record but must not reach the job.
  ASSERT_EQ(SUCCESS, Load(TraceLine().Set(4, "job.2").Set(12, "other").Set(44, "[ALL]").Text(), K));
  EXPECT_EQ(nullptr, K->Credential.C);
  EXPECT_TRUE(bmisset(&K->SpecFlags, kjfAdvRsv));
  EXPECT_EQ(nullptr, K->ReqRID);
}

TEST_F(KTraceLoadTest, BodyFormatsWithoutAPositionalReading)
{
  // The same line loads under keffWiki. Here its header is still accepted and only the body has no
  // reader, so the refusal is counted as corruption.
  KSim.WorkloadTraceFileFormat = keffWhiteSpace;
  EXPECT_EQ(FAILURE, Load(TraceLine().Text(), Temp()));
  EXPECT_EQ(1, KSim.RejReason[karCorruption]) << "a body that cannot be read is refused and counted";

  // JSON: the object from the first brace goes to the job reader.
  KSim.WorkloadTraceFileFormat = keffJson;
  kjob_t *J = Temp();
  EXPECT_EQ(SUCCESS, Load("10:00:00 1700000000:2 job job.9 JOBEND {\"Name\":\"job.9\"}\n", J));
}

// JSON trace records: the object from the line's first brace, up to its own closing brace,
// goes to the job reader through the server's own JSON reader. Each line is taken (no
// rejection counted); what could not be read leaves the job as its header made it.
TEST_F(KTraceLoadTest, JsonRecordsAreReadUpToTheirObjectsEnd)
{
  KSim.WorkloadTraceFileFormat = keffJson;
  // The outer object is level 1 and Depth - 1 arrays follow inside it, so Nested(64) holds 63
  // arrays. Depth must be at least 2, as with 1 the member "x" would have no value.
  auto Nested = [](int Depth) {
    std::string S = "{\"name\":\"deep\",\"x\":";
    for (int I = 1; I < Depth; I++)
      S += "[";
    for (int I = 1; I < Depth; I++)
      S += "]";
    return S + "}";
  };
  struct Row {
    const char *Name;
    std::string Object;
    const char *WantName; // null = not read: the temporary record's name stays
    long WantWC;          // 0 = not checked
    const char *WantCmd;  // null = none
  };
  const Row Rows[] = {
    {"plain record", "{\"name\":\"job.9\",\"duration\":600,\"commandFile\":\"/bin/run\"}", "job.9",
     600, "/bin/run"},
    {"words after the object are not read", "{\"name\":\"job.10\"} {\"name\":\"other\"} tail",
     "job.10", 0, nullptr},
    {"braces and brackets inside strings", "{\"name\":\"job.11\",\"commandFile\":\"/x}{y]\"}",
     "job.11", 0, "/x}{y]"},
    {"escaped quote before a brace", "{\"name\":\"job.12\",\"commandFile\":\"a\\\"}b\"}", "job.12",
     0, "a\"}b"},
    {"escaped backslash ends a string", "{\"commandFile\":\"c:\\\\\",\"name\":\"job.13\"}",
     "job.13", 0, "c:\\"},
    {"64 levels", Nested(64), "deep", 0, nullptr},
    {"65 levels are not read", Nested(65), nullptr, 0, nullptr},
    {"cut short", "{\"name\":\"job.14\",\"duration\":60", nullptr, 0, nullptr},
    {"names without quotes", "{name:\"job.15\"}", nullptr, 0, nullptr},
    {"a comment is not JSON", "{\"name\":\"job.16\" /* note */}", nullptr, 0, nullptr},
    {"a closing brace first", "} {\"name\":\"job.17\"}", "job.17", 0, nullptr},
  };
  int Lines = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Temp();
    // A temporary job already has a name. It is saved so that a row whose object cannot be read
    // can show that the name was left alone.
    const std::string Before = J->Name;
    // No row expects the header's own name, job.x, so a name that came from the header and not
    // from the object would be noticed.
    const std::string Line = "10:00:00 1700000000:2 job job.x JOBEND " + R.Object + "\n";
    EXPECT_EQ(SUCCESS, Load(Line, J));
    Lines++;
    EXPECT_EQ((R.WantName != nullptr) ? R.WantName : Before, std::string(J->Name));
    if (R.WantWC != 0) {
      EXPECT_EQ(R.WantWC, J->SpecWCLimit[0]);
    }
    if (R.WantCmd == nullptr) {
      EXPECT_EQ(nullptr, J->Env.Cmd);
    } else if (J->Env.Cmd == nullptr) {
      ADD_FAILURE() << "no command file";
    } else {
      EXPECT_STREQ(R.WantCmd, J->Env.Cmd);
    }
  }
  EXPECT_EQ(Lines, KSim.JTLines);
  EXPECT_EQ(Lines, KSim.ProcessJC);
  EXPECT_EQ(0, KSim.RejectJC) << "JSON records are never refused";
}

TEST_F(KTraceLoadTest, WrittenRecordsReadBackWithTheSameFields)
{
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("node02", &N));
  struct Row {
    const char *Name;
    int NC, TC, TPN, Procs, Mem, Swap, Disk;
    long WC;
    unsigned long Start, End;
    const char *Class, *Flags;
  };
  const Row Rows[] = {
      {"small serial job", 1, 1, 0, 1, 100, 0, 0, 600, 1700000100, 1700000400, "-", nullptr},
      {"parallel job with resources", 4, 16, 4, 2, 2048, 512, 1024, 7200, 1700000200, 1700003800, "batch", "RESTARTABLE"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *Src = Temp();
    KUStrCpy(Src->Name, "job.42", sizeof(Src->Name));
    char EMsg[KMAX_LINE];
    ASSERT_EQ(SUCCESS, KJobSetCreds(Src, "bob", "staff", nullptr, 0, EMsg));
    if (strcmp(R.Class, "-") != 0) {
      kclass_t *C = nullptr;
      ASSERT_EQ(SUCCESS, KClassAdd(R.Class, &C));
      Src->Credential.C = C;
    }
    // Counts are held twice, in the job's total request and in its first requirement. Both are
    // filled alike, so the written record agrees with itself.
    Src->Request.NC = R.NC;
    Src->Request.TC = R.TC;
    kreq_t *RQ = Src->Req[0];
    RQ->TaskCount = R.TC;
    RQ->NodeCount = R.NC;
    RQ->TasksPerNode = R.TPN;
    RQ->DRes.Procs = R.Procs;
    RQ->DRes.Mem = R.Mem;
    RQ->DRes.Swap = R.Swap;
    RQ->DRes.Disk = R.Disk;
    // Entry 0 is the limit in force and the list proper starts at entry 1, the same layout the
    // reader produces, so a single limit has to be stored in both.
    Src->SpecWCLimit[0] = Src->SpecWCLimit[1] = R.WC;
    Src->SubmitTime = R.Start - 100;
    Src->SystemQueueTime = R.Start - 100;
    Src->DispatchTime = Src->StartTime = R.Start;
    Src->CompletionTime = R.End;
    Src->State = kjsCompleted;
    // The Flags text serves only as a yes or no: any text sets RESTARTABLE and nothing else. A row
    // with another flag would need code here.
    if (R.Flags != nullptr)
      bmset(&Src->Flags, kjfRestartable);

    // The header is prepared here and the writer is given the line with it, so that the result can
    // be loaded as a whole. The padding does no harm, since a run of spaces parts fields just as
    // one does.
    std::string Line = "10:00:00 1700009999:5 job      job.42       JOBEND       ";
    ASSERT_EQ(SUCCESS, KJobToTString(Src, krelJobComplete, nullptr, Line));

    kjob_t *J = Temp();
    // Profile mode is needed because simulation mode clears the start and completion times and
    // sets the job idle, which would leave nothing to compare.
    ASSERT_EQ(SUCCESS, Load(Line, J, ksmProfile)) << Line;
    EXPECT_STREQ("job.42", J->Name);
    EXPECT_EQ(R.NC, J->Request.NC);
    EXPECT_EQ(R.TC, J->Request.TC);
    EXPECT_EQ(R.TPN, J->Req[0]->TasksPerNode);
    EXPECT_EQ(R.Procs, J->Req[0]->DRes.Procs);
    EXPECT_EQ(R.Mem, J->Req[0]->DRes.Mem);
    EXPECT_EQ(R.Swap, J->Req[0]->DRes.Swap);
    EXPECT_EQ(R.Disk, J->Req[0]->DRes.Disk);
    EXPECT_EQ(R.WC, J->SpecWCLimit[0]);
    EXPECT_EQ(Src->SubmitTime, J->SubmitTime);
    EXPECT_EQ(R.Start, J->StartTime);
    EXPECT_EQ(R.End, J->CompletionTime);
    EXPECT_EQ(kjsCompleted, J->State);
    ASSERT_NE(nullptr, J->Credential.U);
    EXPECT_STREQ("bob", J->Credential.U->Name);
    if (strcmp(R.Class, "-") != 0) {
      ASSERT_NE(nullptr, J->Credential.C);
      EXPECT_STREQ(R.Class, J->Credential.C->Name);
    }
    // The flag is written from the job's Flags but read back into SpecFlags, so the two sides look
    // at different members.
    EXPECT_EQ(R.Flags != nullptr, bmisset(&J->SpecFlags, kjfRestartable) == TRUE);
  }
}

} // namespace
