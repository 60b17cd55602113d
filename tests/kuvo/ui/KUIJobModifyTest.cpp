// Job modification: one table of requests (attribute, operator, value, job state) with the
// reply, the result, the changed field and what the resource manager was asked.
#include "KUIJobModify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KJobGRes.h"
#include "KPar.h"
#include "KRsvJob.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUIJobTestUtil.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-global.h"

// Modify sends a request through the same path for each test and GRes reads back a resource count,
// so that a test is left with the job's preparation and the expected outcome.
class KUIJobModifyTest : public KUIJobTestFixture {
 protected:
  // Each entry of Sets becomes one Set child of the request, in the order given, holding
  // attribute, value and operator. The answer text goes to S and is read with Reply(); the return
  // value is the result code alone.
  int Modify(kjob_t *J, const char *Auth, std::initializer_list<SetChild> Sets,
             const char *Flags = nullptr, bool Admin = false)
  {
    kxml_t *RE = Request(Sets, Flags);
    kbitmap_t CF;
    // The caller's name and the administrator right are separate inputs. Without Admin the flag
    // set stays empty whatever Auth says, so a row for an administrator has to pass both.
    if (Admin)
      bmset(&CF, kcalAdmin1);
    const int RC = KUIJobModify(J, Auth, &CF, &S, RE);
    // The request belongs to this helper and is gone once it returns, so a check afterwards can
    // rely only on the job, the reply and the recorded calls.
    KXMLDestroyE(&RE);
    return RC;
  }
  static int GRes(const kjob_t *J, const char *Name)
  {
    // Zero is what the tests expect for a job that does not hold the resource. The result of the
    // lookup is not examined, so the count alone tells the two cases apart.
    int Count = 0;
    KJobHasGRes(J, Name, -1, &Count);
    return Count;
  }
};

TEST_F(KUIJobModifyTest, Table)
{
  // One request with a single Set child and all that it may touch. An empty Prep leaves the job as
  // Idle() made it, which is idle, with a walltime of 3600 seconds and already handed to a
  // manager. A null Op sends no operator, which most setters treat as a plain set.
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Prep; // may be empty
    const char *Attr, *Value, *Op;
    const char *Auth;
    bool Admin;
    int Want;
    const char *WantReply;  // exact reply text
    // A record such as modify:alpha:j:Resource_List.walltime=4200:2 names the job, the attribute
    // and the new value, so a wrong amount sent to the manager fails the row even if the job's own
    // field is right. An empty list demands that no modify call was made.
    std::vector<std::string> WantRM; // modify calls recorded, in order
    std::function<void(kjob_t *)> Check; // may be empty
  };
  auto Running = [](kjob_t *J) {
    J->State = kjsRunning;
    // With 100 seconds already used, a new limit of 60 lies below the use and is refused, while
    // the original 3600 leaves room.
    J->StartTime = KSched.Time - 100;
  };
  // A job of one requirement asking for N nodes and as many tasks.
  auto Nodes = [](int N) {
    // N is captured by value because the returned function runs later, when the call to Nodes has
    // ended.
    return [N](kjob_t *J) {
      // The job-wide request and its first requirement carry the same counts, so the current value
      // is N wherever it is read. The row that adds one node to two then checks both places for 3.
      J->Request.NC = J->Request.TC = N;
      J->Req[0]->NodeCount = J->Req[0]->TaskCount = N;
    };
  };
  // For incr and decr the new value is worked out from the current one and then judged like a set.
  // From 3600 seconds, 600 more gives 4200 (1:10:00), 600 less gives 3000 (00:50:00) and 7200 less
  // gives -1:00:00, which is refused. System priority 990 plus 20 makes 1010, past the limit of
  // 1000, whereas the relative 2000000005 less 7 is accepted as 1999999998. Refused rows pair an
  // empty manager list with, in many cases, a check that the old value is still there. Rows that
  // need a job on the internal queue clear DestinationRM first.
  const Row Rows[] = {
    {"wclimit incr adds to the limit", nullptr, "wclimit", "600", "incr", "root", true, SUCCESS,
     "set walltime attribute for job j to '1:10:00'\n",
     {"modify:alpha:j:Resource_List.walltime=4200:2"},
     [](kjob_t *J) { EXPECT_EQ(4200, J->SpecWCLimit[0]); }},
    {"walltime is wclimit by the submission's name", nullptr, "walltime", "600", "incr", "root",
     true, SUCCESS, "set walltime attribute for job j to '1:10:00'\n",
     {"modify:alpha:j:Resource_List.walltime=4200:2"},
     [](kjob_t *J) { EXPECT_EQ(4200, J->SpecWCLimit[0]); }},
    {"wclimit decr subtracts", nullptr, "wclimit", "600", "decr", "root", true, SUCCESS,
     "set walltime attribute for job j to '00:50:00'\n",
     {"modify:alpha:j:Resource_List.walltime=3000:2"},
     [](kjob_t *J) { EXPECT_EQ(3000, J->SpecWCLimit[0]); }},
    {"wclimit below nothing", nullptr, "wclimit", "7200", "decr", "root", true, FAILURE,
     "ERROR:  cannot change walltime attribute for job j from 1:00:00 to -1:00:00 (invalid walltime).\n",
     {}, [](kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
    {"a walltime of five fields is none", nullptr, "walltime", "1:00:00:00:00", "set", "root",
     true, FAILURE,
     "ERROR:  cannot change walltime attribute for job j (invalid walltime '1:00:00:00:00').\n", {},
     [](kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
    {"an added walltime that is no duration", nullptr, "walltime", "1:xx", "incr", "root", true,
     FAILURE, "ERROR:  cannot change walltime attribute for job j (invalid walltime '1:xx').\n", {},
     [](kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
    // A word was once read as 0: added or taken away, it changed nothing and was answered
    // as a success.
    {"an added walltime that is a word", nullptr, "wclimit", "abc", "incr", "alice", false,
     FAILURE, "ERROR:  cannot change walltime attribute for job j (invalid walltime 'abc').\n",
     {}, [](kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
    {"a walltime taken away that is a word", nullptr, "wclimit", "abc", "decr", "root", true,
     FAILURE, "ERROR:  cannot change walltime attribute for job j (invalid walltime 'abc').\n",
     {}, [](kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
    {"a walltime with a unit", nullptr, "walltime", "90m", "set", "root", true, FAILURE,
     "ERROR:  cannot change walltime attribute for job j (invalid walltime '90m').\n", {},
     [](kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
    {"a walltime with a sign", nullptr, "walltime", "-60", "incr", "root", true, FAILURE,
     "ERROR:  cannot change walltime attribute for job j (invalid walltime '-60').\n", {},
     [](kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
    {"a running job's walltime cannot fall below what it used", Running, "wclimit", "60", "set",
     "root", true, FAILURE,
     "ERROR:  cannot reduce walltime for active job j from 1:00:00 to 00:01:00 (cancel job "
     "instead?).\n",
     {}, [](kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
    {"a user may not raise a running job's walltime", Running, "wclimit", "7200", "set", "alice",
     false, FAILURE,
     "ERROR:  not authorized to increase walltime attribute for job j to '2:00:00' (job is "
     "active).\n",
     {}, [](kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[0]); }},
    {"cpuclock without an operator is refused as [NONE]", nullptr, "cpuclock", "2000", nullptr,
     "root", true, FAILURE, "ERROR: Operator set '[NONE]' is unsupported.\n", {}, nullptr},
    {"TPN 0 clears", [](kjob_t *J) { J->DestinationRM = nullptr; }, "TPN", "0", nullptr,
     "alice", false, SUCCESS, "TPN/PPN cleared\n", {},
     [](kjob_t *J) { EXPECT_EQ(0, J->Req[0]->TasksPerNode); }},
    {"TPN on a migrated job is refused", nullptr, "TPN", "4", nullptr, "alice", false, FAILURE,
     "ERROR:  TPN/PPN cannot be modified on a job that is running or has been migrated to an RM.\n", {},
     nullptr},
    {"TPN on a queued job is set", [](kjob_t *J) { J->DestinationRM = nullptr; }, "TPN", "4",
     nullptr, "alice", false, SUCCESS, "TPN/PPN set\n", {},
     [](kjob_t *J) { EXPECT_EQ(4, J->Req[0]->TasksPerNode); }},
    {"a job name with a path is refused, nothing asked of the manager",
     [](kjob_t *J) { KJobSetText(J, J->AName, "keep"); }, "jobname", "sub/x", nullptr, "alice",
     false, FAILURE, "ERROR:  cannot modify job 'j' - job name may not hold '/'\n", {},
     [](kjob_t *J) { EXPECT_STREQ("keep", J->AName); }},
    {"a job name with a line break is refused",
     [](kjob_t *J) { KJobSetText(J, J->AName, "keep"); }, "jobname", "a\nb", nullptr, "alice",
     false, FAILURE, "ERROR:  cannot modify job 'j' - job name may not hold control characters\n", {},
     [](kjob_t *J) { EXPECT_STREQ("keep", J->AName); }},
    {"an unknown attribute", nullptr, "colour", "red", nullptr, "alice", false, FAILURE,
     "ERROR:  unknown attribute 'colour' specified\n", {}, nullptr},
    {"a job attribute without a handler", nullptr, "Cost", "3", nullptr, "alice", false, FAILURE,
     "ERROR:  modification of attribute 'Cost' not supported\n", {}, nullptr},
    {"a hold on a running job is refused", Running, "Hold", "user", nullptr, "alice", false,
     FAILURE, "ERROR:  cannot place hold on active job 'j'\n", {}, nullptr},
    {"an owner's user hold", nullptr, "Hold", "user", nullptr, "alice", false, SUCCESS,
     "holds modified for job j  (User hold in place)\n", {},
     [](kjob_t *J) { EXPECT_TRUE(bmisset(&J->Hold, khUser)); }},
    {"-L jobs change only holds",
     [](kjob_t *J) { J->NewTaskDefinition = 1; }, "wclimit", "60", nullptr, "root", true,
     FAILURE, "ERROR:  cannot modify jobs submitted using -L syntax.\n", {}, nullptr},
    {"nodes with a total task count",
     [](kjob_t *J) { J->TotalTaskCount = 8; }, "nodes", "2", nullptr, "root", true, FAILURE,
     "ERROR:  Cannot modify job nodes if ttc was specified at job submission.\n", {}, nullptr},
    {"node count of a running job", Running, "nodecount", "2", nullptr, "root", true, FAILURE,
     "ERROR:  cannot modify node count for a running or starting job.\n", {}, nullptr},
    {"node count must be a number",
     [](kjob_t *J) { J->Request.NC = 1; }, "nodecount", "2x", nullptr, "root", true, FAILURE,
     "ERROR:  Node count must be integer.\n", {}, nullptr},
    {"node count needs a requested node count", nullptr, "nodecount", "2", nullptr, "root", true,
     FAILURE,
     "ERROR:  Cannot modify node count unless node match policy is exact node.  Refer to "
     "NMATCHPOLICY.\n",
     {}, nullptr},
    {"node count above zero",
     [](kjob_t *J) { J->Request.NC = 1; }, "nodecount", "0", nullptr, "root", true, FAILURE,
     "ERROR:  Nodes value must be greater than zero.\n", {}, nullptr},
    {"task count needs a job submitted with one", nullptr, "proccount", "4", nullptr, "root",
     true, FAILURE, "ERROR: cannot modify task count unless job submitted with one.\n", {},
     nullptr},
    {"task count of a job submitted with one",
     [](kjob_t *J) { bmset(&J->Flags, kjfProcsSpecified); J->Request.NC = 1; }, "proccount", "4",
     nullptr, "root", true, SUCCESS, "task count modified.\n", {},
     [](kjob_t *J) { EXPECT_EQ(4, J->Req[0]->TaskRequestList[0]); }},
    {"partition of a running job ends the request", Running, "partition", "p1", nullptr, "root",
     true, FAILURE, "ERROR:  cannot modify partition for a running job\n", {}, nullptr},
    {"an unknown partition", nullptr, "partition", "nowhere", nullptr, "root", true, FAILURE,
     "ERROR:  partition (nowhere) does not exist, cannot modify partition for job\n", {}, nullptr},
    {"features of a running job", Running, "features", "fast", nullptr, "root", true, FAILURE,
     "ERROR:  cannot modify features on active job\n", {}, nullptr},
    {"features follow the resource manager", nullptr, "features", "fast", "set", "root", true,
     SUCCESS, "job features modified\n", {"modify:alpha:j:features.-=fast:2"}, nullptr},
    {"gres of a migrated job", nullptr, "gres", "gpu:2", nullptr, "root", true, FAILURE,
     "ERROR:  gres cannot be modified on a job that is running or has been migrated to an RM.\n", {},
     nullptr},
    {"node access of a running job", Running, "NodeAccess", "SINGLEJOB", nullptr, "root", true,
     FAILURE, "ERROR:  cannot modify node access policy on active job\n", {}, nullptr},
    // An amount added or taken away reaches the setter as a set of the result.
    {"size incr adds to the size", [](kjob_t *J) { J->Size = 3; }, "Size", "2", "incr", "alice",
     false, SUCCESS, "INFO:   Size for job j set to 5\n", {"modify:alpha:j:Size.-=5:2"},
     [](kjob_t *J) { EXPECT_EQ(5, J->Size); }},
    {"minimum start time", nullptr, "minstarttime", "1700000600", nullptr, "alice", false,
     SUCCESS, "job minstarttime modified.\n", {},
     [](kjob_t *J) { EXPECT_EQ(1700000600ul, J->SpecSMinTime); }},
    {"user priority follows the manager", nullptr, "UserPrio", "-5", nullptr, "alice", false,
     SUCCESS, "priority modified.\n", {"modify:alpha:j:UserPrio.-=-5:2"},
     [](kjob_t *J) { EXPECT_EQ(-5, J->UPriority); }},
    {"environment added", nullptr, "Env", "X=1", "add", "alice", false, SUCCESS,
     "job environment successfully modified.\n", {"modify:alpha:j:Variable_List.-=X=1:2"},
     nullptr},
    {"job memory is divided among the tasks", [](kjob_t *J) { J->Req[0]->TaskCount = 2; },
     "jobmem", "2048", nullptr, "alice", false, SUCCESS, "",
     {"modify:alpha:j:Resource_List.mem=1024mb:2"},
     [](kjob_t *J) { EXPECT_EQ(1024, J->Req[0]->DRes.Mem); }},
    {"partition of a job on the internal queue",
     [](kjob_t *J) {
       kpar_t *P = nullptr;
       // The partition has to exist before the request is sent, since a name that cannot be found
       // is refused, as the row with "nowhere" shows.
       KParAdd("p1", &P);
       // Without a destination the job still waits on the internal queue, so the change is made on
       // the job alone and no modify call is expected.
       J->DestinationRM = nullptr;
     },
     "partition", "p1", nullptr, "alice", false, SUCCESS, "partition modified.\n", {},
     [](kjob_t *J) {
       kpar_t *P = nullptr;
       // The pointer from Prep is out of reach here, so the partition is looked up again. The
       // assertion returns from this function before a null P could be read; the loop over the
       // rows goes on.
       ASSERT_EQ(SUCCESS, KParFind("p1", &P));
       // The partition mask is addressed by the partition's index, not by its name.
       EXPECT_TRUE(bmisset(&J->SpecPAL, P->Index));
     }},
    {"priority alias reaches the setter (admin only)", nullptr, "priority", "10", nullptr,
     "alice", false, FAILURE, "ERROR:  request not authorized\n", {}, nullptr},
    {"priority alias by an administrator", nullptr, "priority", "10", nullptr, "root", true,
     SUCCESS, "job j system priority modified\n", {},
     [](kjob_t *J) { EXPECT_EQ(10, J->SystemPrio); }},
    // "+=" and "-=" add to and take from the current value; the setter's range checks judge
    // the result, and a refused result changes nothing.
    {"user priority decr takes from it", [](kjob_t *J) { J->UPriority = -2; }, "UserPrio", "5",
     "decr", "alice", false, SUCCESS, "priority modified.\n", {"modify:alpha:j:UserPrio.-=-7:2"},
     [](kjob_t *J) { EXPECT_EQ(-7, J->UPriority); }},
    {"user priority incr adds to it", [](kjob_t *J) { J->UPriority = -10; }, "UserPrio", "3",
     "incr", "alice", false, SUCCESS, "priority modified.\n", {"modify:alpha:j:UserPrio.-=-7:2"},
     [](kjob_t *J) { EXPECT_EQ(-7, J->UPriority); }},
    {"user priority taken below its range", [](kjob_t *J) { J->UPriority = -1000; }, "UserPrio",
     "100", "decr", "alice", false, FAILURE, "ERROR:  invalid value for user priority", {},
     [](kjob_t *J) { EXPECT_EQ(-1000, J->UPriority); }},
    {"user priority raised above zero by a user", [](kjob_t *J) { J->UPriority = -2; },
     "UserPrio", "3", "incr", "alice", false, FAILURE,
     "ERROR:  only admins can set positive job priority", {},
     [](kjob_t *J) { EXPECT_EQ(-2, J->UPriority); }},
    {"user priority taken away by a word", [](kjob_t *J) { J->UPriority = -2; }, "UserPrio",
     "abc", "decr", "alice", false, FAILURE,
     "ERROR:  cannot change attribute 'UserPrio' of job j: 'abc' is not a whole number\n", {},
     [](kjob_t *J) { EXPECT_EQ(-2, J->UPriority); }},
    {"system priority incr adds to it", [](kjob_t *J) { J->SystemPrio = 10; }, "priority", "5",
     "incr", "root", true, SUCCESS, "job j system priority modified\n", {},
     [](kjob_t *J) { EXPECT_EQ(15, J->SystemPrio); }},
    {"system priority decr takes from it", [](kjob_t *J) { J->SystemPrio = 10; }, "priority",
     "4", "decr", "root", true, SUCCESS, "job j system priority modified\n", {},
     [](kjob_t *J) { EXPECT_EQ(6, J->SystemPrio); }},
    {"a relative system priority stays relative",
     [](kjob_t *J) { J->SystemPrio = 2000000005L; }, "priority", "7", "decr", "root", true,
     SUCCESS, "job j system priority modified\n", {},
     [](kjob_t *J) { EXPECT_EQ(1999999998L, J->SystemPrio); }},
    {"system priority taken below zero", [](kjob_t *J) { J->SystemPrio = 10; }, "priority", "20",
     "decr", "root", true, FAILURE,
     "ERROR:  cannot change attribute 'priority' of job j from 10 to -10 (below zero)\n", {},
     [](kjob_t *J) { EXPECT_EQ(10, J->SystemPrio); }},
    {"system priority raised past its range", [](kjob_t *J) { J->SystemPrio = 990; }, "priority",
     "20", "incr", "root", true, FAILURE,
     "ERROR:  system priority must be in the range 0 - 1000", {},
     [](kjob_t *J) { EXPECT_EQ(990, J->SystemPrio); }},
    {"nodes incr adds nodes", Nodes(2), "nodes", "1",
     "incr", "root", true, SUCCESS, "node count modified.\n",
     {"modify:alpha:j:Resource_List.nodes=3:2"},
     [](kjob_t *J) {
       // Two nodes plus one makes three, and the job-wide count and the requirement's count must
       // both follow. If just one moved, the job would disagree with itself about its size.
       EXPECT_EQ(3, J->Request.NC);
       EXPECT_EQ(3, J->Req[0]->NodeCount);
     }},
    {"nodecount decr takes nodes away", Nodes(3),
     "nodecount", "2", "decr", "root", true, SUCCESS, "node count modified.\n",
     {"modify:alpha:j:Resource_List.nodes=1:2"},
     [](kjob_t *J) { EXPECT_EQ(1, J->Request.NC); }},
    {"nodes taken to none", Nodes(2), "nodes", "2",
     "decr", "alice", false, FAILURE, "ERROR:  Nodes value must be greater than zero.\n", {},
     [](kjob_t *J) { EXPECT_EQ(2, J->Request.NC); }},
    {"nodes taken below zero", Nodes(1), "nodes",
     "3", "decr", "alice", false, FAILURE,
     "ERROR:  cannot change attribute 'nodes' of job j from 1 to -2 (below zero)\n", {},
     [](kjob_t *J) { EXPECT_EQ(1, J->Request.NC); }},
    {"nodes added that are no number", Nodes(1),
     "nodes", "1.5", "incr", "alice", false, FAILURE,
     "ERROR:  cannot change attribute 'nodes' of job j: '1.5' is not a whole number\n", {},
     [](kjob_t *J) { EXPECT_EQ(1, J->Request.NC); }},
    {"proccount incr adds tasks",
     [](kjob_t *J) {
       // Without this flag the request is refused, because a task count can be changed only on a
       // job that was submitted with one.
       bmset(&J->Flags, kjfProcsSpecified);
       J->Request.NC = 1;
       // The starting amount is 2, so adding 2 gives the 4 that the check finds in the
       // requirement's task request list.
       J->Request.TC = J->Req[0]->TaskCount = 2;
     },
     "proccount", "2", "incr", "root", true, SUCCESS, "task count modified.\n", {},
     [](kjob_t *J) { EXPECT_EQ(4, J->Req[0]->TaskRequestList[0]); }},
    {"TPN incr adds tasks per node",
     [](kjob_t *J) {
       // Tasks per node cannot be changed once a job has gone to a manager, so the destination is
       // cleared before the amount is tested.
       J->DestinationRM = nullptr;
       // Starting from 2 makes the sum of 4 differ from a plain set, which would leave 2.
       J->Req[0]->TasksPerNode = 2;
     },
     "TPN", "2", "incr", "alice", false, SUCCESS, "TPN/PPN set\n", {},
     [](kjob_t *J) { EXPECT_EQ(4, J->Req[0]->TasksPerNode); }},
    {"job memory incr adds to the job's total",
     [](kjob_t *J) {
       // Memory is stored per task but the request speaks of the whole job. Two tasks of 512 MB
       // hold 1024, 1gb more makes 2048, and divided by two tasks that is 1024 each, which is also
       // the figure sent to the manager. Adding the gigabyte straight to the per-task value would
       // give 1536.
       J->Req[0]->TaskCount = 2;
       J->Req[0]->DRes.Mem = 512;
     },
     "jobmem", "1gb", "incr", "alice", false, SUCCESS, "",
     {"modify:alpha:j:Resource_List.mem=1024mb:2"},
     [](kjob_t *J) { EXPECT_EQ(1024, J->Req[0]->DRes.Mem); }},
    {"memory added that is no amount", [](kjob_t *J) { J->Req[0]->DRes.Mem = 512; }, "jobmem",
     "1zb", "incr", "alice", false, FAILURE,
     "ERROR:  cannot change attribute 'jobmem' of job j: '1zb' is not an amount of memory\n", {},
     [](kjob_t *J) { EXPECT_EQ(512, J->Req[0]->DRes.Mem); }},
    {"maxmem decr takes from the limit", [](kjob_t *J) { J->MaxJobMem = 2048; }, "maxmem", "1gb",
     "decr", "alice", false, SUCCESS, "maxmem modified for job j\n",
     {"modify:alpha:j:Resource_List.maxmem=1024:2"},
     [](kjob_t *J) { EXPECT_EQ(1024, J->MaxJobMem); }},
    {"minwclimit incr adds a duration", [](kjob_t *J) { J->MinWCLimit = 600; }, "MinWCLimit",
     "10:00", "incr", "alice", false, SUCCESS, "job minwclimit modified\n", {},
     [](kjob_t *J) { EXPECT_EQ(1200ul, J->MinWCLimit); }},
    {"minwclimit added past the walltime", [](kjob_t *J) { J->MinWCLimit = 600; },
     "MinWCLimit", "1:00:00", "incr", "alice", false, FAILURE,
     "ERROR:  cannot set minwclimit to more than total walltime limit\n", {},
     [](kjob_t *J) { EXPECT_EQ(600ul, J->MinWCLimit); }},
    {"minwclimit added that is no duration", [](kjob_t *J) { J->MinWCLimit = 600; },
     "MinWCLimit", "5abc", "incr", "alice", false, FAILURE,
     "ERROR:  cannot change attribute 'MinWCLimit' of job j: '5abc' is not a duration\n", {},
     [](kjob_t *J) { EXPECT_EQ(600ul, J->MinWCLimit); }},
    {"minimum start time incr moves it later", [](kjob_t *J) { J->SpecSMinTime = 1700000000; },
     "minstarttime", "10:00", "incr", "alice", false, SUCCESS, "job minstarttime modified.\n", {},
     [](kjob_t *J) { EXPECT_EQ(1700000600ul, J->SpecSMinTime); }},
    // "+=" and "-=" on a name, a state or a single choice mean nothing: refused, unchanged.
    {"a job name added to", [](kjob_t *J) { KJobSetText(J, J->AName, "keep"); }, "jobname", "x",
     "incr", "alice", false, FAILURE,
     "ERROR:  cannot use '+=' with attribute 'jobname' of job j (it has no amount to add to; use "
     "'=')\n",
     {}, [](kjob_t *J) { EXPECT_STREQ("keep", J->AName); }},
    {"a QOS taken from", nullptr, "QOS", "high", "decr", "alice", false, FAILURE,
     "ERROR:  cannot use '-=' with attribute 'QOS' of job j (it has no amount to take from; use "
     "'=')\n",
     {}, nullptr},
    {"an account added to", nullptr, "account", "a1", "incr", "alice", false, FAILURE,
     "ERROR:  cannot use '+=' with attribute 'account' of job j (it has no amount to add to; use "
     "'=')\n",
     {}, nullptr},
    {"a class added to", nullptr, "queue", "batch", "incr", "alice", false, FAILURE,
     "ERROR:  cannot use '+=' with attribute 'queue' of job j (it has no amount to add to; use "
     "'=')\n",
     {}, nullptr},
    {"a partition added to", nullptr, "partition", "p1", "incr", "alice", false, FAILURE,
     "ERROR:  cannot use '+=' with attribute 'partition' of job j (it has no amount to add to; "
     "use '=')\n",
     {}, nullptr},
    {"a node access policy taken from", nullptr, "NodeAccess", "SINGLEJOB", "decr", "alice",
     false, FAILURE,
     "ERROR:  cannot use '-=' with attribute 'NodeAccess' of job j (it has no amount to take "
     "from; use '=')\n",
     {}, nullptr},
    {"an environment taken from", nullptr, "Env", "X=1", "decr", "alice", false, FAILURE,
     "ERROR:  cannot use '-=' with attribute 'Env' of job j (it has no amount to take from; use "
     "'=')\n",
     {}, nullptr},
    {"a user added to", nullptr, "User", "bob", "incr", "root", true, FAILURE,
     "ERROR:  cannot use '+=' with attribute 'User' of job j (it has no amount to add to; use "
     "'=')\n",
     {}, [](kjob_t *J) { EXPECT_EQ(J->Credential.U->Name, std::string("alice")); }},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The recorder is shared by all rows. Clearing it here keeps calls caused by an earlier row
    // out of the comparison below.
    KRMJobTestRec.Reset();
    kjob_t *J = Idle("j");
    (void)N;
    // The job is prepared before the request is built and sent, so the setter finds the state,
    // counts and old values that the row describes.
    if (R.Prep)
      R.Prep(J);
    EXPECT_EQ(R.Want, Modify(J, R.Auth, {{R.Attr, R.Value, R.Op}}, nullptr, R.Admin));
    // The whole reply is compared, so a second message or a missing line break fails the row as
    // much as a wrong word does.
    EXPECT_EQ(R.WantReply, Reply());
    std::vector<std::string> Mods;
    // The recorder may hold other kinds of calls too. Searching backwards from position 0 can
    // match only at the start of the string, so this keeps the records that begin with "modify:"
    // and preserves their order.
    for (const std::string &C : KRMJobTestRec.Seen())
      if (C.rfind("modify:", 0) == 0)
        Mods.push_back(C);
    // Order and number both count here. For a refused request the lists must both be empty, which
    // shows that the refusal came before the manager was asked.
    EXPECT_EQ(R.WantRM, Mods);
    if (R.Check)
      R.Check(J);
    // The checks have to be finished by now, since the job is no longer usable after this. The
    // next row creates a job with the same name.
    KJobRemove(&J);
    // The fixture's own list is emptied together with the removal, so that no entry for the
    // removed job is left in it.
    Jobs.clear();
  }
}

// A request without Set children is answered with a message. A null job with a null request must
// also come back as FAILURE instead of being followed.
TEST_F(KUIJobModifyTest, NoSetChildrenFails)
{
  kjob_t *J = Idle("j");
  EXPECT_EQ(FAILURE, Modify(J, "alice", {}));
  EXPECT_EQ("ERROR:  no valid attributes specified.\n", Reply());
  EXPECT_EQ(FAILURE, KUIJobModify(nullptr, "alice", nullptr, &S, nullptr));
}

// Replies add up in the order of the children, while the result code is that of the last child
// handled. Setting TPN and then an unknown attribute therefore gives FAILURE with the first change
// kept, and the reverse order gives SUCCESS although an error line was written. A caller cannot
// conclude from the code alone that nothing, or everything, was changed.
TEST_F(KUIJobModifyTest, OnlyTheLastChildDecides)
{
  kjob_t *J = Idle("j");
  // The TPN children below are accepted only while the job has not been handed to a manager.
  J->DestinationRM = nullptr;
  // First succeeds, second fails: both answered, FAILURE.
  EXPECT_EQ(FAILURE, Modify(J, "alice", {{"TPN", "2", nullptr}, {"colour", "x", nullptr}}));
  EXPECT_EQ("TPN/PPN set\nERROR:  unknown attribute 'colour' specified\n", Reply());
  EXPECT_EQ(2, J->Req[0]->TasksPerNode) << "the first change stays";
  // The record is written because one child changed the job, even though the request as a whole
  // reports FAILURE. Otherwise the kept change would be missing from the spool.
  EXPECT_TRUE(std::filesystem::exists(SpoolDir + "/j.cp")) << "the spool record is rewritten";
  // The other way round: SUCCESS.
  EXPECT_EQ(SUCCESS, Modify(J, "alice", {{"colour", "x", nullptr}, {"TPN", "3", nullptr}}));
  EXPECT_EQ(3, J->Req[0]->TasksPerNode);
  Reply();
  // A change that ends the request stops before later children and writes no record.
  std::filesystem::remove(SpoolDir + "/j.cp");
  // A total task count makes the nodes child fail in a way that ends the request, unlike the
  // unknown attribute above, after which the next child was still read.
  J->TotalTaskCount = 4;
  EXPECT_EQ(FAILURE, Modify(J, "alice", {{"nodes", "2", nullptr}, {"TPN", "5", nullptr}}));
  // The value 3 comes from the previous request. A 5 would mean that the TPN child had been
  // handled after all.
  EXPECT_EQ(3, J->Req[0]->TasksPerNode) << "later children are not read";
  // The file was deleted just before this request, so finding none proves that no record was
  // written, not merely that an old one was left alone.
  EXPECT_FALSE(std::filesystem::exists(SpoolDir + "/j.cp"));
}

// The first child subtracts and the second carries no operator, so the second must fall back to a
// plain set and not inherit the subtraction. Priority -1 less 1 gives -2, and the system priority
// becomes exactly 40.
TEST_F(KUIJobModifyTest, EachChildHasItsOwnOperator)
{
  kjob_t *J = Idle("j");
  J->UPriority = -1;
  // With 50 as the start, each way of reading the second child ends differently: a set gives 40,
  // an addition 90, a subtraction 10 and an unset 0.
  J->SystemPrio = 50;
  // A set after a "-=" was once read as an unset: the system priority went to 0.
  EXPECT_EQ(SUCCESS, Modify(J, "root",
                            {{"UserPrio", "1", "decr"}, {"priority", "40", nullptr}}, nullptr,
                            true));
  EXPECT_EQ(-2, J->UPriority);
  EXPECT_EQ(40, J->SystemPrio);
  Reply();
}

// The Set child has an empty value here; the variables arrive in an element nested inside it. A
// variable that the request does not mention must survive, which separates a merge from a
// replacement.
TEST_F(KUIJobModifyTest, VariablesFromTheSetElementAreMerged)
{
  kjob_t *J = Idle("v");
  char *Old = nullptr;
  // The table is given KUFree to release its entry, so the value has to be an allocated copy and
  // not a string literal.
  KUStrDup(&Old, "1");
  KUHTAdd(&J->Variables, "KEEP", Old, nullptr, KUFree);
  // The request is built by hand because Modify offers no way to nest an element in the Set child
  // before sending it.
  kxml_t *RE = Request({{"var", "", nullptr}});
  kxml_t *VE = nullptr, *One = nullptr;
  KXMLCreateE(&VE, "Variables");
  KXMLCreateE(&One, "Variable");
  // The variable's name is an attribute and its value is the element's content.
  KXMLSetAttr(One, "name", "COLOR", kdfString);
  KXMLSetVal(One, "blue", kdfString);
  KXMLAddE(VE, One);
  // C[0] is the single Set child. Once attached, the nested elements are part of the request tree,
  // so destroying RE at the end covers them and they must not be destroyed separately.
  KXMLAddE(RE->C[0], VE);
  kbitmap_t CF;
  EXPECT_EQ(SUCCESS, KUIJobModify(J, "alice", &CF, &S, RE));
  KXMLDestroyE(&RE);
  void *V = nullptr;
  // The assertion stops the test if the variable is absent, because V would still be null when it
  // is read as a string. V points at the table's own value and is not released here.
  ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "COLOR", &V, nullptr));
  EXPECT_STREQ("blue", static_cast<const char *>(V));
  EXPECT_EQ(SUCCESS, KUHTGet(&J->Variables, "KEEP", &V, nullptr)) << "the others stay";
  // Without the element the change fails silently.
  EXPECT_EQ(FAILURE, Modify(J, "alice", {{"var", "", nullptr}}));
  // Only the result code tells the caller about this failure, as the reply stays empty.
  EXPECT_EQ("", Reply());
}

// A user who is no administrator may raise the walltime of a job that is still idle, but the job
// gives up its reservation for it. The reservation was made while the limit was 3600 seconds and
// is dropped, not stretched, when the limit becomes 7200.
TEST_F(KUIJobModifyTest, UserRaisingWalltimeOfIdleJobReleasesItsReservation)
{
  // A name of its own: a reservation is named after its job.
  kjob_t *J = Idle("jr");
  krsv_t *R = nullptr;
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  // Configured and available processors are both set, so that the node has room for the job when
  // the reservation is made.
  N->CRes.Procs = N->ARes.Procs = 4;
  N->State = knsIdle;
  knl_t NL[KMAX_NL_PER_JOB];
  KNLAdd(&NL[0], N, 1);
  // The start lies 600 seconds ahead, so the job holds a reservation for the future while it stays
  // idle.
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, NL, KSched.Time + 600, kjrPriority, &R, FALSE));
  // Without this the later check for a null reservation would pass even if none had ever been
  // attached.
  ASSERT_NE(nullptr, J->Rsv);
  EXPECT_EQ(SUCCESS, Modify(J, "alice", {{"wclimit", "7200", nullptr}}));
  // The reply has to mention the release, since that is how the user learns that the place in line
  // is gone.
  EXPECT_EQ("set walltime attribute for job jr to '2:00:00' (Reservation Released)\n", Reply());
  EXPECT_EQ(nullptr, J->Rsv);
  EXPECT_EQ(7200, J->SpecWCLimit[0]);
  // The same raise on a running job is refused (see the table).
}

// -- one generic-resource count

TEST_F(KUIJobModifyTest, GResCounts)
{
  // Calls the count function directly, without a request around it, so that its return value and
  // message can be seen. Start and WantCount are the same in the rows that are refused: a refusal
  // must leave the job's count alone.
  struct Row {
    const char *Name;
    int Start;            // count of "gpu" on the job first; 0 = none
    const char *Value;
    KObjectSetModeEnum Op;
    bool Running;
    // 1 where the request is accepted and 0 where it is refused, with the reason in the message.
    // Setting a count to the value it already has is accepted.
    int Want;
    const char *WantMsg;
    int WantCount;
    std::vector<std::string> WantRM;
  };
  // A name without an amount counts as one, and no operator means add, so "gpu" turns 1 into 2.
  // Taking 2 from 3 sends the manager the remaining count, gpu=1, not the difference. Taking 2
  // from 1 would be negative, and taking 1 from 1 would leave a job that asks for nothing; both
  // are refused with the count still 1. A name holding '=' is refused because the manager's
  // request is itself written as name=value.
  const Row Rows[] = {
    {"decrement by 2 of 3 leaves 1 and tells the manager", 3, "gpu:2", kDecr, false, 1,
     "job GRes modified\n", 1, {"modify:alpha:g:gres.gpu=1:2"}},
    {"add 3 to 3 makes 6", 3, "gpu:3", kAdd, false, 1, "job GRes modified\n", 6, {}},
    {"no operator adds", 1, "gpu", kNONE2, false, 1, "job GRes modified\n", 2, {}},
    {"set to the current count", 3, "gpu:3", kSet, false, 1, "job GRes modified\n", 3, {}},
    {"decrement below zero", 1, "gpu:2", kDecr, false, 0, "cannot request negative gres count\n",
     1, {}},
    {"the only resource cannot go", 1, "gpu:1", kDecr, false, 0,
     "cannot remove only requested resource on the job (cancel job instead?)\n", 1, {}},
    {"two resources at once", 0, "gpu:1,mic:1", kAdd, false, 0,
     "command only supports modifying single gres\n", 0, {}},
    {"an empty name", 0, ":1", kAdd, false, 0, "empty gres specified\n", 0, {}},
    {"a name that would split the manager's request", 0, "gpu=x", kAdd, false, 0,
     "invalid gres name 'gpu=x'\n", 0, {}},
    {"a running job", 1, "gpu:1", kAdd, true, 0,
     "gres cannot be modified on a job that is running or has been migrated to an RM.\n", 1, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KRMJobTestRec.Reset();
    kjob_t *J = Idle("g", false);
    J->Req[0]->TaskCount = 1;
    J->Req[0]->DRes.Procs = 0; // the resource is all the job asks for
    // A start of 0 adds nothing, so the job does not hold the resource at all, which is not the
    // same as holding it with a count of zero.
    if (R.Start > 0) {
      ASSERT_EQ(SUCCESS, KJobAddRequiredGRes(J, "gpu", R.Start, kxaGRes, FALSE, FALSE, nullptr));
    }
    // The state changes only after the resource has been added, so the job already holds its count
    // of 1 when the refusal is tested.
    if (R.Running)
      J->State = kjsRunning;
    // The job left the internal queue: the manager is asked (the recording driver answers).
    J->SubmitRM = A;
    // Starts empty in each row, so the text compared below cannot be left over from the row
    // before.
    char Msg[KMAX_LINE] = "";
    const int RC = KUIJobModifyGRes(J, R.Value, R.Op, Msg);
    EXPECT_EQ(R.Want, RC);
    EXPECT_STREQ(R.WantMsg, Msg);
    // Counted for refused requests too, which catches a change that is made first and rejected
    // afterwards.
    EXPECT_EQ(R.WantCount, GRes(J, "gpu"));
    std::vector<std::string> Mods;
    for (const std::string &C : KRMJobTestRec.Seen())
      if (C.rfind("modify:", 0) == 0)
        Mods.push_back(C);
    EXPECT_EQ(R.WantRM, Mods);
    KJobRemove(&J);
    Jobs.clear();
  }
}

TEST_F(KUIJobModifyTest, GResThroughTheModifyRequest)
{
  kjob_t *J = Idle("g", false);
  J->Req[0]->TaskCount = 1;
  // No operator is given and the job holds no gpu yet, so adding 2 gives 2. The numeric result of
  // the count function does not surface here; the request reports SUCCESS and its message becomes
  // the reply.
  EXPECT_EQ(SUCCESS, Modify(J, "alice", {{"gres", "gpu:2", nullptr}}));
  EXPECT_EQ("job GRes modified\n", Reply());
  EXPECT_EQ(2, GRes(J, "gpu"));
  // An empty value clears the resource outright. It differs from ":1" in the table above, where an
  // amount without a name is refused.
  EXPECT_EQ(SUCCESS, Modify(J, "alice", {{"gres", "", nullptr}}));
  EXPECT_EQ("job gres cleared\n", Reply());
  EXPECT_EQ(0, GRes(J, "gpu"));
}

// Covers an addition that changes nothing and a name that the resource table does not know while
// access is enforced.
TEST_F(KUIJobModifyTest, GResEqualCountAndEnforcedAccess)
{
  kjob_t *J = Idle("g", false);
  J->Req[0]->TaskCount = 1;
  ASSERT_EQ(SUCCESS, KJobAddRequiredGRes(J, "gpu", 2, kxaGRes, FALSE, FALSE, nullptr));
  char Msg[KMAX_LINE] = "";
  // Adding 0 to 2 ends at the count the job already has and is answered with 0, whereas a set to
  // the same count returns 1 in the table above.
  EXPECT_EQ(0, KUIJobModifyGRes(J, "gpu:0", kAdd, Msg));
  EXPECT_STREQ("job already has requested GRes count\n", Msg);
  // With enforcement on, an unknown name is refused. The flag is global and is turned on only
  // after the first check, which therefore runs without it.
  KSched.EnforceGRESAccess = TRUE;
  EXPECT_EQ(0, KUIJobModifyGRes(J, "nosuchres:1", kAdd, Msg));
  EXPECT_STREQ("Unknown GRes 'nosuchres'\n", Msg);
  // The lookup with kVerify must find no index above zero. Had the refused request registered the
  // name along the way, a later request for it would no longer count as unknown.
  EXPECT_LE(KUMAGetIndex(keGRes, "nosuchres", kVerify), 0) << "not added to the table";
}
