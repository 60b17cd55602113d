/*
 * Drives KJobAllocHostList and KJobHostListIsDirect with small jobs on four nodes and checks the
 * result code, error text, log, node lists and node maps they leave behind. The fixture owns the
 * working lists, maps and message buffer that are passed to the allocator. Most tests walk a table
 * of rows, building one job per row through HLJob and writing node lists as text such as
 * "n1:4,n2:4", a node name and its task count. Since the allocator writes into fixture state, a
 * row that checks that state depends on the previous one having been cleaned up.
 */
#include "KJobHostList.h"

#include <map>
#include <memory>
#include <string>

#include "KJobTable.h"
#include "KNL.h"
#include "KReq.h"
#include "../../req/KReqTestModel.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

namespace {
// Reports that it does work, so a partition holding it counts as having a topology-aware allocator
// in force.
class KJHLBusyTopo : public NullTopoNodeAlloc {
 public:
  bool IsNoOp() const override { return false; }
};
} // namespace

class KJobHostListTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    for (const char *Name : {"n1", "n2", "n3", "n4"})
      Nodes[Name] = Node(Name, 8, 8000);
    // One map per requirement, each starting neutral, so a node that Required later reports was
    // marked by the call under test.
    Maps = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
    for (int I = 0; I < KMAX_REQ_PER_JOB; I++)
      Maps[I].Init(static_cast<char>(knmNeutralAffinity));
  }


  // The nodes marked required in map R, by name in node order.
  std::string Required(int R)
  {
    std::string S;
    // Names come out in the order of Nodes, not of the host list: the "n2:2,n1:2" row still
    // expects "n1,n2" here.
    for (const auto &[Name, N] : Nodes)
      if (*Maps[R][N->Index] == knmRequired)
        S += (S.empty() ? "" : ",") + Name;
    return S;
  }

  // A host-list job: one requirement (or Reqs), the host list on HLIndex.
  kjob_t *HLJob(KHostListModeEnum Mode, int TC, const char *Hosts, int HLIndex = 0,
                int Reqs = 1)
  {
    kjob_t *J = Job("hl.1", 1, TC);
    // Starts at 1 because Job has already made requirement 0. Each added requirement asks for TC
    // tasks as well, while the request total set below stays at TC.
    for (int R = 1; R < Reqs; R++) {
      kreq_t *RQ = nullptr;
      EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
      RQ->DRes.Procs = 1;
      RQ->TaskCount = TC;
    }
    bmset(&J->IFlags, kjifHostList);
    J->ReqHLMode = Mode;
    J->HLIndex = HLIndex;
    J->Request.TC = TC;
    Fill(&J->ReqHList, Hosts);
    return J;
  }

  knl_t FMNL[KMAX_NL_PER_JOB];
  knl_t AMNL[KMAX_NL_PER_JOB];
  std::unique_ptr<kmap_t[]> Maps;
  // Starts non-empty so that a successful call has to clear it, not merely leave it alone.
  char EMsg[KMAX_LINE] = "stale";
};

TEST_F(KJobHostListTest, PlacesOrChecksByMode)
{
  struct Row {
    const char *Name;
    KHostListModeEnum Mode;
    int TC, NC, TPN;
    bool BestEffort;
    const char *Feasible, *Hosts;
    KJobHostListResultEnum Want;
    const char *Alloc;    // the requirement's node list afterwards
    const char *Marked;   // nodes marked required
    const char *FAfter;   // the working feasible list afterwards
  };
  // Rounding example: with 4 tasks per node, n1's 6 drop to 4 and n2 gives 4, which makes the 8
  // wanted, yet the feasible list keeps n1:6. Coverage example: n1 is cut from 4 to the host
  // list's 2, which already meets the 2 tasks, so n2 stays at 4 in the feasible list and is not
  // marked.
  const Row Rows[] = {
      {"exactset fills from the host list", khlmExactSet, 4, 0, 0, false, "n1:4,n2:4",
       "n1:2,n2:2", kjhlDone, "n1:2,n2:2", "n1,n2", "n1:2,n2:2"},
      {"no mode skips a host that is not feasible", khlmNONE, 4, 0, 0, false, "n1:4,n2:4",
       "n4:2,n1:2,n2:2", kjhlDone, "n1:2,n2:2", "n1,n2", "n1:2,n2:2"},
      {"host-list order decides the order", khlmNONE, 4, 0, 0, false, "n1:2,n2:2",
       "n2:2,n1:2", kjhlDone, "n2:2,n1:2", "n1,n2", "n1:2,n2:2"},
      // n1 offers 2 of the 4 tasks; n2, off the host list, counts but is not marked.
      {"subset with other feasible nodes leaves the rest to the policies", khlmSubset, 4, 0, 0,
       false, "n1:2,n2:4", "n1:2", kjhlContinue, "", "n1", "n1:2,n2:4"},
      {"best effort takes the tasks found", khlmNONE, 6, 0, 0, true, "n1:4,n2:4",
       "n1:2,n2:1", kjhlDone, "n1:2,n2:1", "n1,n2", "n1:2,n2:1"},
      {"tasks per node round a host down", khlmNONE, 8, 0, 4, false, "n1:6,n2:4",
       "n1:6,n2:4", kjhlDone, "n1:4,n2:4", "n1,n2", "n1:6,n2:4"},
      {"node count keeps adding hosts after the tasks", khlmNONE, 1, 3, 0, false,
       "n1:4,n2:4,n3:4", "n1:1,n2:1,n3:1", kjhlDone, "n1:1,n2:1,n3:1", "n1,n2,n3",
       "n1:1,n2:1,n3:1"},
      // The extra node n2 gets its host-list count after the task is placed, but no more
      // than the 2 it offers.
      {"host-list count capped by the feasible count", khlmNONE, 1, 2, 0, false, "n1:1,n2:2",
       "n1:1,n2:5", kjhlDone, "n1:1,n2:2", "n1,n2", "n1:1,n2:2"},
      {"coverage stops the counting pass", khlmExactSet, 2, 0, 0, false, "n1:4,n2:4",
       "n1:2,n2:2", kjhlDone, "n1:2", "n1", "n1:2,n2:4"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = HLJob(R.Mode, R.TC, R.Hosts);
    J->Req[0]->NodeCount = R.NC;
    J->Req[0]->TasksPerNode = R.TPN;
    if (R.BestEffort)
      bmset(&J->Flags, kjfBestEffort);
    Fill(&FMNL[0], R.Feasible);
    EXPECT_EQ(R.Want, KJobAllocHostList(J, FMNL, Maps.get(), AMNL, false, EMsg));
    EXPECT_STREQ("", EMsg);
    EXPECT_EQ(R.Alloc, Text(&J->Req[0]->NodeList));
    // The allocation must appear both in the requirement's own list and in the output list.
    EXPECT_EQ(R.Alloc, Text(&AMNL[0]));
    EXPECT_EQ(R.Marked, Required(0));
    EXPECT_EQ(R.FAfter, Text(&FMNL[0]));
    KJobTablesReset();
    // AMNL and Maps outlive the row. The subset row expects an empty output list, but the row
    // before it leaves "n2:2,n1:2" there.
    KNLMultiClear(AMNL);
    for (int I = 0; I < KMAX_REQ_PER_JOB; I++)
      Maps[I].Init(static_cast<char>(knmNeutralAffinity));
  }
}

TEST_F(KJobHostListTest, RejectsWhatCannotBeHonoured)
{
  struct Row {
    const char *Name;
    KHostListModeEnum Mode;
    int TC, TPN, HLIndex;
    const char *Feasible, *Hosts;
    // The text handed back to the caller. Event below is looked up as a substring of the log, so
    // the two can differ.
    const char *EMsg; // "" = none
    const char *Event;
  };
  // In the rounding row n1:6 passes the count check for 6 tasks, then 4 tasks per node cut it to 4
  // and leave 2 unplaced. Hence it fails later, and with another message, than the row where 2 < 4
  // is seen at once.
  const Row Rows[] = {
      {"empty host list", khlmNONE, 2, 0, 0, "n1:4", "", "Unable to find specified hostlist",
       "A hostlist was specified but now it is NULL/EMPTY."},
      {"index past the requirements", khlmNONE, 2, 0, 1, "n1:4", "n1:2",
       "Unable to find specified hostlist", "A hostlist was specified but now it is NULL/EMPTY."},
      {"negative index", khlmExactSet, 2, 0, -1, "n1:4", "n1:2",
       "Unable to find specified hostlist", "A hostlist was specified but now it is NULL/EMPTY."},
      {"index past the array", khlmSubset, 2, 0, 40, "n1:4", "n1:2",
       "Unable to find specified hostlist", "A hostlist was specified but now it is NULL/EMPTY."},
      {"exactset with a missing host", khlmExactSet, 2, 0, 0, "n1:4,n2:4", "n1:2,n4:2",
       "Specified node(s) not found in feasible hostlist.",
       "Specified node(s) not found in feasible hostlist."},
      {"subset with no feasible host", khlmSubset, 2, 0, 0, "n1:4,n2:4", "n3:2,n4:2",
       "Unable to locate specified nodes", "Unable to locate specified nodes for job."},
      {"too few host-list tasks", khlmNONE, 4, 0, 0, "n1:4", "n1:2",
       "Inadequate tasks found in hostlist",
       "A hostlist has too few tasks available for job 'hl.1':'0' (2 < 4)."},
      {"no host feasible in no mode", khlmNONE, 2, 0, 0, "n1:4", "n3:2",
       "Inadequate tasks found in hostlist",
       "A hostlist has too few tasks available for job 'hl.1':'0' (0 < 2)."},
      {"tasks left after rounding", khlmNONE, 6, 4, 0, "n1:6", "n1:6",
       "Tasks not allocated in specified hostlist",
       "A hostlist was unable to handle all tasks (2 remain)."},
      // Nothing asked, so the build places nothing.
      {"nothing to place", khlmNONE, 0, 0, 0, "n1:4", "n1:2", "",
       "A hostlist was specified but now it is NULL/EMPTY."},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    CaptureLog();
    kjob_t *J = HLJob(R.Mode, R.TC, R.Hosts, R.HLIndex);
    J->Req[0]->TasksPerNode = R.TPN;
    Fill(&FMNL[0], R.Feasible);
    // Refilled for each row because neighbouring rows expect the same message; a call that wrote
    // nothing would otherwise pass on the previous row's text.
    KUStrCpy(EMsg, "stale", sizeof(EMsg));
    EXPECT_EQ(kjhlFailure, KJobAllocHostList(J, FMNL, Maps.get(), AMNL, false, EMsg));
    EXPECT_STREQ(R.EMsg, EMsg);
    const std::string Log = LogText();
    EXPECT_NE(std::string::npos, Log.find(R.Event)) << Log;
    KJobTablesReset();
  }
}

TEST_F(KJobHostListTest, MultiRequirementJobContinuesWithItsOtherRequirements)
{
  // The host list belongs to requirement 1, so requirement 0 still has to be placed and the call
  // answers continue, not done.
  kjob_t *J = HLJob(khlmExactSet, 2, "n2:2", 1, 2);
  Fill(&FMNL[0], "n1:4,n2:4");
  Fill(&FMNL[1], "n2:4,n3:4");
  // A marker in requirement 0's output list; it must survive the call.
  Fill(&AMNL[0], "n4:1");
  EXPECT_EQ(kjhlContinue, KJobAllocHostList(J, FMNL, Maps.get(), AMNL, true, EMsg));
  EXPECT_EQ("n2:2", Text(&AMNL[1]));
  EXPECT_EQ("n2:2", Text(&J->Req[1]->NodeList));
  EXPECT_EQ("n4:1", Text(&AMNL[0])) << "another requirement's list was touched";
  EXPECT_EQ("", Text(&J->Req[0]->NodeList));
  EXPECT_EQ("", Required(0));
  EXPECT_EQ("n2", Required(1));
  // n2 keeps its 4 tasks here although the host list names n2:2, since only the list of
  // requirement 1 may be narrowed.
  EXPECT_EQ("n1:4,n2:4", Text(&FMNL[0]));

  // Without output lists the requirement's own list receives the allocation.
  KNLClear(&J->Req[1]->NodeList);
  // Runs on FMNL and Maps as the first call left them, so n2 must still offer the 2 tasks.
  EXPECT_EQ(kjhlContinue, KJobAllocHostList(J, FMNL, Maps.get(), nullptr, true, EMsg));
  EXPECT_EQ("n2:2", Text(&J->Req[1]->NodeList));
}

TEST_F(KJobHostListTest, NotApplicableLeavesEverythingAlone)
{
  struct Row {
    const char *Name;
    bool HostList;
    KHostListModeEnum Mode;
    bool Topo;
  };
  const Row Rows[] = {
      {"no host list", false, khlmExactSet, false},
      {"superset", true, khlmSuperset, false},
      {"topology-aware allocator in force", true, khlmExactSet, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The host list holds 1 task for a job of 2, so it could not fill the job if it were applied.
    kjob_t *J = HLJob(R.Mode, 2, "n1:1");
    if (!R.HostList)
      bmunset(&J->IFlags, kjifHostList);
    Fill(&FMNL[0], "n1:4,n2:4");
    std::unique_ptr<TopoAwareNodeAlloc> Saved;
    if (R.Topo) {
      // Saved owns the real allocator while the stub stands in for it.
      Saved.reset(KPar[0].TANodeAlloc);
      KPar[0].TANodeAlloc = new KJHLBusyTopo;
    }
    const KJobHostListResultEnum RC = KJobAllocHostList(J, FMNL, Maps.get(), AMNL, false, EMsg);
    // Put back before the checks and the table reset. The release matters: without it Saved would
    // delete the allocator just restored when the row ends.
    if (R.Topo) {
      delete KPar[0].TANodeAlloc;
      KPar[0].TANodeAlloc = Saved.release();
    }
    EXPECT_EQ(kjhlContinue, RC);
    EXPECT_EQ("n1:4,n2:4", Text(&FMNL[0]));
    EXPECT_EQ("", Required(0));
    EXPECT_EQ("", Text(&J->Req[0]->NodeList));
    KJobTablesReset();
  }
  // A null job is a failure, unlike a job to which the host list merely does not apply.
  EXPECT_EQ(kjhlFailure, KJobAllocHostList(nullptr, FMNL, Maps.get(), AMNL, false, EMsg));
}

TEST_F(KJobHostListTest, DirectRequirementIsTheHostListOneOutsideSubsetAndSuperset)
{
  kjob_t *J = HLJob(khlmNONE, 2, "n1:1", 1, 2);
  struct Row {
    KHostListModeEnum Mode;
    int R;
    kbool_t Want;
  };
  const Row Rows[] = {
      {khlmNONE, 1, TRUE},      {khlmExactSet, 1, TRUE},  {khlmExactSet, 0, FALSE},
      {khlmSubset, 1, FALSE},   {khlmSuperset, 1, FALSE},
  };
  for (const Row &R : Rows) {
    // Gives each row its own number, as R is only 0 or 1: the mode's value times ten, plus the
    // requirement index.
    SCOPED_TRACE(static_cast<int>(R.Mode) * 10 + R.R);
    J->ReqHLMode = R.Mode;
    EXPECT_EQ(R.Want, KJobHostListIsDirect(J, R.R));
  }
  // Exactset with requirement 1 was direct in the table above, so the cleared flag alone turns the
  // answer to FALSE.
  bmunset(&J->IFlags, kjifHostList);
  J->ReqHLMode = khlmExactSet;
  EXPECT_EQ(FALSE, KJobHostListIsDirect(J, 1));
  EXPECT_EQ(FALSE, KJobHostListIsDirect(nullptr, 0));
}
