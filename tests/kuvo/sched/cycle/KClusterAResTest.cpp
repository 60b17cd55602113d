/*
 * Feeds text and XML requests to __KClusterAResPrepare and checks the kclusterares_t it fills,
 * then drives the entry points KClusterShowAResWrapper and KClusterShowARes as a whole. The
 * fixture resets the global tables around each test and registers three stub steps, which log
 * their calls in one global trace and return the codes a test has put there. Prepare() releases
 * the previous request before it reads the next, so pointers taken from C, such as RQ or J, hold
 * only until the next Prepare(), Text0() or Release(). Later tests lean on fixture state: a lookup
 * must find what the test itself added and nothing else.
 */
#include "KClusterARes.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../src/kuvo/sched/cycle/KClusterAResReq.h"
#include "KACL.h"
#include "KClass.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KULL.h"
#include "KQOS.h"
#include "../../rsv/KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the stand-in steps after the request saw: the order of the calls and the state of the
// request while it was still held.
struct KClusterAResTestTrace {
  std::string Calls;
  // Zero and the empty JobName also mean that the head step never ran, because only that step
  // writes them.
  int SetCount = 0;
  std::string JobName;
  // The two return codes are inputs: a test sets them before the call, and the stubs hand them
  // back as the outcome of their step.
  int SearchRC = SUCCESS;
  int ResultRC = SUCCESS;
};
// Global because the stubs are plain functions whose parameters leave no room for a pointer to the
// fixture.
KClusterAResTestTrace KClusterAResTestSeen;

void KClusterAResTestHead(kclusterares_t &C)
{
  KClusterAResTestSeen.Calls += "head ";
  KClusterAResTestSeen.SetCount = C.SetCount;
  // Copies the name instead of keeping the pointer, since the job is freed before the test gets to
  // compare it.
  KClusterAResTestSeen.JobName = (C.J[0] != nullptr) ? C.J[0]->Name : "";
}
int KClusterAResTestSearch(kclusterares_t &, char *)
{
  // The trailing blank separates the steps, and the last step adds none. A full run therefore
  // reads "head search result", and a run that ends at the search reads "head search " with the
  // blank.
  KClusterAResTestSeen.Calls += "search ";
  return KClusterAResTestSeen.SearchRC;
}
int KClusterAResTestResult(kclusterares_t &, char *EMsg)
{
  KClusterAResTestSeen.Calls += "result";
  // Only FAILURE writes a message, so a test can tell the text of this step from one left by the
  // request parser.
  if (KClusterAResTestSeen.ResultRC == FAILURE)
    KUStrCpy(EMsg, "resources not available", KMAX_LINE);
  return KClusterAResTestSeen.ResultRC;
}

class KClusterAResTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    // The base fixture goes first, then the tables are emptied, and only then does KCredRegister()
    // run, so that its work is not wiped by KCredTableReset().
    KRsvTest::SetUp();
    KCredTableReset();
    KClassTableReset();
    KQOSTableReset();
    KAListReset();
    KGResReset();
    KFeaturesReset();
    KCredRegister();
    // Clears the first user name of each admin level. ReservationListsKeepOnlyUsableReservations
    // makes root an administrator there and does not undo it, so without this loop the right would
    // reach later tests.
    for (int L = kcalAdmin1; L <= kcalAdmin5; L++)
      KSched.Admin[L].UName[0][0] = '\0';
    // Slot 0 of a name row is the empty name: real names start at 1.
    for (int Row : {keArch, keOpsys})
      KUStrCpy(KAList[Row][0], "[NONE]", KMAX_NAME);
    // A fresh trace has an empty call log and SUCCESS for both return codes, so a test that sets
    // neither sees the steps succeed.
    KClusterAResTestSeen = KClusterAResTestTrace{};
    const kclusterarescalls_t Calls{KClusterAResTestHead, KClusterAResTestSearch,
                                    KClusterAResTestResult};
    KClusterAResSetCalls(&Calls);
  }
  void TearDown() override
  {
    // Runs before the table resets because the jobs in C point at accounts, classes and other
    // records that live in those tables.
    Release();
    KClusterAResSetCalls(nullptr);
    KJobTablesReset();
    KGResReset();
    KFeaturesReset();
    KAListReset();
    KQOSTableReset();
    KClassTableReset();
    KCredTableReset();
    KRsvTest::TearDown();
  }

  // Frees in two stages: __KClusterAResFree() gives up what the state holds, then reset() deletes
  // the state itself. It can be called repeatedly, since C is null afterwards and the check skips
  // the first stage. Prepare() and TearDown() both rely on that.
  void Release()
  {
    if (C != nullptr)
      __KClusterAResFree(*C);
    C.reset();
    KXMLDestroyE(&RE);
  }

  // Reads a request into a fresh state C as the entry point would, for requester Auth.
  int Prepare(KWireProtocolEnum Format, const char *Req, const char *Auth = "alice",
              kbitmap_t *Flags = nullptr)
  {
    // Drops the state and XML tree of the previous call, so one test can read many requests in a
    // row without leaking or mixing them.
    Release();
    C = std::make_unique<kclusterares_t>();
    // C->Auth is a plain writable pointer, so the name is kept in a fixture member that lives as
    // long as C does.
    AuthText = Auth;
    C->Auth = AuthText.data();
    C->RRange = RRange;
    if (Flags != nullptr)
      C->FlagBM = *Flags;
    // Fills the ranges with 7, a value no request here asks for, so that a range still holding 7
    // shows that the request did not open it.
    for (krange_t &R : RRange)
      R = krange_t{7, 7, 0, 0};
    // Starts empty, so text found after a SUCCESS is a note from this request and not from an
    // earlier one.
    EMsg[0] = '\0';
    if (Format == kwpXML) {
      // EXPECT and not ASSERT, because the ASSERT macros of GoogleTest return without a value and
      // do not compile in a function that returns int.
      EXPECT_EQ(SUCCESS, KXMLFromString(&RE, Req)) << Req;
      return __KClusterAResPrepare(*C, kwpXML, RE, EMsg);
    }
    // The parser takes a writable buffer, so the text is copied into a member instead of casting
    // away const on a literal.
    Text = Req;
    return __KClusterAResPrepare(*C, kwpAVP, Text.data(), EMsg);
  }
  int Text0(const char *Req, const char *Auth = "alice") { return Prepare(kwpAVP, Req, Auth); }

  // An XML request of one "Set" per entry of Sets, each entry "name=value;name=value".
  static std::string SetsXML(const std::vector<std::string> &Sets, const char *Option = nullptr)
  {
    // Builds the request by plain joining without escaping, so names and values must not hold
    // characters that are special in XML. An empty entry gives a set without attributes.
    std::string X = "<Request";
    if (Option != nullptr)
      X += std::string(" option=\"") + Option + "\"";
    X += ">";
    for (const std::string &S : Sets) {
      X += "<Set>";
      size_t Pos = 0;
      while (Pos < S.size()) {
        size_t End = S.find(';', Pos);
        if (End == std::string::npos)
          End = S.size();
        const std::string Pair = S.substr(Pos, End - Pos);
        // Splits at the first equals sign only, so a value may contain more of them, but each pair
        // needs at least one. A semicolon cannot be part of a value here, as it ends the pair.
        const size_t Eq = Pair.find('=');
        X += "<Where name=\"" + Pair.substr(0, Eq) + "\">" + Pair.substr(Eq + 1) + "</Where>";
        // Steps over the semicolon. For the last pair End is the size of the text, so Pos ends one
        // past it and the loop stops: "duration=100" has 12 characters and leaves Pos at 13.
        Pos = End + 1;
      }
      X += "</Set>";
    }
    return X + "</Request>";
  }

  static kgcred_t *User(const char *Name)
  {
    kgcred_t *U = nullptr;
    EXPECT_EQ(SUCCESS, KUserAdd(Name, &U));
    return U;
  }
  // A user reservation whose access list admits user Admit.
  krsv_t *UserRsv(const char *Name, const char *Admit)
  {
    // Loads one line such as "USER==alice" into the access list of a new reservation. The line is
    // a local string because the loader takes a writable pointer.
    krsv_t *R = Rsv(Name);
    std::string Line = std::string("USER==") + Admit;
    KACLLoadConfigLine(&R->ACL, Line.data(), kSet, nullptr, FALSE);
    return R;
  }
  // Copies a null-terminated pointer array into strings so it can be compared as a whole. It stops
  // at the first null slot or after Slots entries, whichever comes first, and a null array gives
  // an empty result.
  static std::vector<std::string> List(char **L, int Slots)
  {
    std::vector<std::string> Out;
    for (int I = 0; L != nullptr && I < Slots && L[I] != nullptr; I++)
      Out.emplace_back(L[I]);
    return Out;
  }

  std::unique_ptr<kclusterares_t> C;
  // Plays the caller's array, one range per possible set. C->RRange points here, so results stay
  // readable through this member.
  krange_t RRange[KMAX_REQ_PER_JOB];
  char EMsg[KMAX_LINE];
  // Root of the last XML request, owned here and freed by Release(). It stays null for text
  // requests.
  kxml_t *RE = nullptr;
  std::string Text, AuthText;
};

// Fixes the defaults that the other tests build on: one processor, a limit of one second, account
// "ANY", no policy, and a window from 0 to KMAX_TIME.
TEST_F(KClusterAResTest, RequestWithoutSetsIsOneDefaultSet)
{
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, "<Request></Request>"));
  EXPECT_STREQ("", EMsg);
  ASSERT_EQ(1, C->SetCount);
  kjob_t *J = C->J[0];
  ASSERT_NE(nullptr, J);
  EXPECT_STREQ("kshow-req:0", J->Name);
  EXPECT_EQ(J->Req[0], C->RQ[0]);
  EXPECT_EQ(0, C->RQ[0]->Index);
  EXPECT_EQ(1, C->RQ[0]->DRes.Procs);
  EXPECT_EQ(1, J->WCLimit);
  EXPECT_EQ(1, J->SpecWCLimit[0]);
  EXPECT_EQ(1, J->SpecWCLimit[1]);
  EXPECT_EQ("ANY", C->Set[0].Account);
  EXPECT_EQ(nullptr, J->Credential.A);
  EXPECT_EQ(kptOff, C->Set[0].PolicyLevel);
  EXPECT_EQ(0UL, RRange[0].STime);
  EXPECT_EQ(static_cast<unsigned long>(KMAX_TIME), RRange[0].ETime);
  EXPECT_EQ(7UL, RRange[1].STime) << "only opened sets touch the caller's ranges";
  EXPECT_FALSE(C->Aggregate) << "a single set is never aggregated";
  // Single lists the sets that stand alone and ends with -1, so 0 followed by -1 means just set 0.
  // A -1 at the head of CoAlloc[0] means there is no group at all.
  EXPECT_EQ(0, C->Single[0]);
  EXPECT_EQ(-1, C->Single[1]);
  EXPECT_EQ(-1, C->CoAlloc[0][0]);
  EXPECT_EQ(nullptr, C->Set[0].ACL);
  EXPECT_NE(std::string::npos, C->CmdLine.find("<Request"));
}

// The part after "peer:" is taken as an account name, with the prefix accepted in upper and lower
// case. The name is kept in AccountName even when no such account exists; only the record pointer
// stays null.
TEST_F(KClusterAResTest, PeerRequesterGivesTheAccountName)
{
  kgcred_t *Grid = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("grid1", &Grid));
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML({"minprocs=2"}).c_str(), "PEER:grid1"));
  EXPECT_EQ("grid1", C->AccountName);
  EXPECT_EQ(Grid, C->J[0]->Credential.A);

  // A peer whose name is no account leaves the set without one and creates nothing.
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML({"minprocs=2"}).c_str(), "peer:nowhere"));
  EXPECT_EQ("nowhere", C->AccountName);
  EXPECT_EQ(nullptr, C->J[0]->Credential.A);
  kgcred_t *A = nullptr;
  EXPECT_EQ(FAILURE, KAcctFind("nowhere", &A));
}

TEST_F(KClusterAResTest, TextRequestsShapeTheSet)
{
  // The untouched values of a set, for rows that must leave a field as it was.
  ASSERT_EQ(SUCCESS, Text0("label=x"));
  // Read once from a request that sets just a label, so the table does not have to spell out the
  // default. It is copied as a number because the next Text0() frees C.
  const int DefTC = C->RQ[0]->TaskCount;

  struct Row {
    const char *Name, *Req;
    int TC, Procs, NodeCount, TPN, Mem;
    long WCLimit;
  };
  // Numbers follow the C prefixes: 0x10 is 16, 010 is 8 and 0x200 is 512. A time text of 1:30:00
  // gives 3600 + 1800 = 5400 seconds, and zero or negative durations rise to 1. The minprocs value
  // becomes the number of tasks while each task keeps one processor, whereas "2@procs:4" gives 2
  // tasks of 4. A plain minnodes marks whole nodes with -1 processors.
  const Row Rows[] = {
    {"minprocs and duration", "minprocs=4,duration=3600", 4, 1, 0, 0, 0, 3600},
    {"duration infinity", "duration=INFINITY", DefTC, 1, 0, 0, 0, 200000000},
    {"duration zero is one second", "duration=0", DefTC, 1, 0, 0, 0, 1},
    {"negative duration is one second", "duration=-1:00", DefTC, 1, 0, 0, 0, 1},
    {"duration as time text", "duration=1:30:00", DefTC, 1, 0, 0, 0, 5400},
    {"mintasks with resources", "mintasks=2@procs:4", 2, 4, 0, 0, 0, 1},
    {"mintasks without resources", "mintasks=3", 3, 1, 0, 0, 0, 1},
    {"mintasks zero changes nothing", "mintasks=0", DefTC, 1, 0, 0, 0, 1},
    {"minprocs zero changes nothing", "minprocs=0", DefTC, 1, 0, 0, 0, 1},
    {"minnodes hexadecimal, whole nodes", "minnodes=0x10", DefTC, -1, 16, 0, 0, 1},
    {"tasks per node octal", "tpn=010", DefTC, 1, 0, 8, 0, 1},
    {"task memory", "taskmem=0x200&minprocs=2", 2, 1, 0, 0, 512, 1},
    {"separators mixed", "minprocs=3?duration=60 tpn=1", 3, 1, 0, 1, 0, 60},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Text0(R.Req)) << EMsg;
    // Fetched anew in each round, since Text0() has just replaced the state that the last pointer
    // led into.
    kreq_t *RQ = C->RQ[0];
    EXPECT_EQ(R.TC, RQ->TaskCount);
    EXPECT_EQ(R.Procs, RQ->DRes.Procs);
    EXPECT_EQ(R.NodeCount, RQ->NodeCount);
    EXPECT_EQ(R.TPN, RQ->TasksPerNode);
    EXPECT_EQ(R.Mem, RQ->DRes.Mem);
    EXPECT_EQ(R.WCLimit, C->J[0]->WCLimit);
    EXPECT_EQ(R.WCLimit, C->J[0]->SpecWCLimit[0]);
    EXPECT_EQ(R.WCLimit, C->J[0]->SpecWCLimit[1]);
    // With a single set the longest duration is the duration of that set.
    EXPECT_EQ(R.WCLimit, C->MaxDuration);
  }
}

// Separates two marks that are easy to confuse. A minprocs sets both ExplicitCount and
// ProcsExplicit, minnodes sets only ExplicitCount, and tasks that ask for memory alone set
// neither.
TEST_F(KClusterAResTest, TaskAndNodeCountsReachTheJobRequest)
{
  ASSERT_EQ(SUCCESS, Text0("minprocs=4"));
  EXPECT_EQ(4, C->J[0]->Request.TC);
  EXPECT_TRUE(C->Set[0].ProcsRequested);
  EXPECT_TRUE(C->Set[0].ProcsExplicit);
  EXPECT_TRUE(C->ExplicitCount);

  ASSERT_EQ(SUCCESS, Text0("minnodes=3"));
  EXPECT_EQ(3, C->J[0]->Request.NC);
  EXPECT_TRUE(C->ExplicitCount);
  EXPECT_FALSE(C->Set[0].ProcsExplicit);

  // Resources without processors are no explicit processor request.
  ASSERT_EQ(SUCCESS, Text0("mintasks=2@mem:100"));
  EXPECT_EQ(2, C->RQ[0]->TaskCount);
  EXPECT_EQ(100, C->RQ[0]->DRes.Mem);
  EXPECT_FALSE(C->Set[0].ProcsExplicit);
  EXPECT_FALSE(C->ExplicitCount);
}

// A signed duration in a later set is added to that of set 0, not to the set before it: 100 + 50 =
// 150, 100 - 30 = 70, 100 + 5 = 105. Counted from the previous set, the last would be 75. In the
// first set there is nothing to refer to, so a negative value there ends up as one second instead.
TEST_F(KClusterAResTest, LaterSetsTakeDurationsRelativeToTheFirst)
{
  ASSERT_EQ(SUCCESS,
            Prepare(kwpXML, SetsXML({"duration=100", "duration=+50", "duration=-30", "duration=+5"})
                                .c_str()));
  ASSERT_EQ(4, C->SetCount);
  EXPECT_EQ(100, C->J[0]->WCLimit);
  EXPECT_EQ(150, C->J[1]->WCLimit);
  EXPECT_EQ(70, C->J[2]->WCLimit);
  EXPECT_EQ(105, C->J[3]->WCLimit);
  // The largest of the four, neither the last one nor their sum.
  EXPECT_EQ(150, C->MaxDuration);
  for (int R = 0; R < 4; R++) {
    EXPECT_EQ(R, C->RQ[R]->Index);
    EXPECT_EQ("kshow-req:" + std::to_string(R), C->J[R]->Name);
  }
  EXPECT_TRUE(C->Aggregate) << "several sets stay aggregated";
  EXPECT_EQ(4, C->SetElementCount);
}

// The count stands in the first set only but applies to both: 2 x 3 = 6 tasks each, in the
// requirement and in the job's request total alike.
TEST_F(KClusterAResTest, CountMultipliesEverySetsTasks)
{
  ASSERT_EQ(SUCCESS,
            Prepare(kwpXML, SetsXML({"mintasks=2;count=3", "minprocs=2"}).c_str()));
  for (int R = 0; R < 2; R++) {
    SCOPED_TRACE(R);
    EXPECT_EQ(6, C->RQ[R]->TaskCount);
    EXPECT_EQ(6, C->J[R]->Request.TC);
  }
  // A product beyond the range of a task count is refused, not wrapped.
  EXPECT_EQ(FAILURE, Text0("minprocs=1000000000,count=3"));
  EXPECT_NE(nullptr, strstr(EMsg, "out of range")) << EMsg;
}

// Repeated attributes are joined, not replaced: access list entries with a comma, variables with a
// semicolon. Only the first equals sign ends the attribute name, so the values here are "USER==a"
// and "x=1".
TEST_F(KClusterAResTest, ListsJoinWithinASet)
{
  ASSERT_EQ(SUCCESS, Text0("acl=USER==a,acl=GROUP==b,variables=x=1,variables=y"));
  ASSERT_NE(nullptr, C->Set[0].ACL);
  EXPECT_EQ("USER==a,GROUP==b", *C->Set[0].ACL);
  EXPECT_EQ("x=1;y", C->Set[0].Variables);
}

// Set 3 asks for the common features and copies "fast" from set 2. Set 0 asks too but gets none,
// as no set before it has features, and set 1 does not ask and stays clear. The word is accepted
// in upper and lower case.
TEST_F(KClusterAResTest, CommonFeaturesComeFromTheFirstSetThatHasThem)
{
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML({"nodefeature=$common;minprocs=1", "minprocs=1",
                                              "nodefeature=fast;minprocs=1",
                                              "nodefeature=$COMMON;minprocs=1"})
                                         .c_str()));
  EXPECT_TRUE(bmisclear(&C->RQ[0]->ReqFBM)) << "the first set has nothing to copy";
  const int Fast = KNodeFeatureGetIndex("fast", kVerify);
  // The lookup gives 0 for an unknown name, so the test stops here instead of checking bit 0.
  ASSERT_GT(Fast, 0);
  EXPECT_TRUE(bmisset(&C->RQ[2]->ReqFBM, Fast));
  EXPECT_TRUE(bmisset(&C->RQ[3]->ReqFBM, Fast));
  EXPECT_TRUE(bmisclear(&C->RQ[1]->ReqFBM));
}

// An unknown partition is no error: the request succeeds with index 0 and without the mark that a
// partition was requested.
TEST_F(KClusterAResTest, PartitionsAreLookedUpAndUnknownOnesIgnored)
{
  ASSERT_EQ(SUCCESS, Text0("partition=nowhere"));
  EXPECT_EQ(0, C->RQ[0]->PtIndex);
  EXPECT_FALSE(C->PartitionRequested);

  ASSERT_EQ(SUCCESS, Text0("partition=base"));
  EXPECT_EQ(1, C->RQ[0]->PtIndex);
  EXPECT_TRUE(C->PartitionRequested);
}

// Runs the failing names first and then checks that none of them has been added to a table on the
// way. This matters for requests from ordinary users, which could otherwise fill the tables with
// names that mean nothing.
TEST_F(KClusterAResTest, NamesAreLookedUpNeverCreated)
{
  User("alice");
  kgcred_t *Staff = nullptr, *Proj = nullptr;
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Staff));
  ASSERT_EQ(SUCCESS, KAcctAdd("proj", &Proj));
  kclass_t *Batch = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
  // Added by hand since the lookup in a request only verifies: without these two lines arch=x86
  // and os=linux would fail like sparc and plan9.
  ASSERT_GT(KUMAGetIndex(keArch, "x86", kAdd), 0);
  ASSERT_GT(KUMAGetIndex(keOpsys, "linux", kAdd), 0);

  struct Row {
    const char *Name, *Req, *Msg;
  };
  const Row Fails[] = {
    {"unknown user", "user=ghost", "ERROR:    requested user 'ghost' does not exist\n"},
    {"unknown group", "group=ghosts", "ERROR:    requested group 'ghosts' does not exist\n"},
    {"unknown account", "account=ghostacct",
     "ERROR:    requested account 'ghostacct' does not exist\n"},
    {"unknown class", "class=ghostclass", "ERROR:    requested class does not exist\n"},
    {"unknown architecture", "arch=sparc", "ERROR:    invalid architecture requested\n"},
    {"unknown operating system", "os=plan9", "ERROR:    invalid os requested\n"},
    {"unknown generic resource", "gres=unicorn:2",
     "ERROR:    requested generic resource 'unicorn' does not exist\n"},
    {"unknown attribute", "colour=blue", "ERROR:    cannot parse parameter 'colour'\n"},
  };
  for (const Row &R : Fails) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, Text0(R.Req));
    EXPECT_STREQ(R.Msg, EMsg);
  }
  // Shared by the lookups that must fail, here and at the end of the test; its value is not looked
  // at.
  kgcred_t *G = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("ghost", &G));
  EXPECT_EQ(FAILURE, KGroupFind("ghosts", &G));
  EXPECT_EQ(FAILURE, KAcctFind("ghostacct", &G));
  EXPECT_EQ(0, KUMAGetIndex(keArch, "sparc", kVerify));
  EXPECT_EQ(0, KUMAGetIndex(keOpsys, "plan9", kVerify));
  EXPECT_EQ(0, KUMAGetIndex(keGRes, "unicorn", kVerify));

  ASSERT_EQ(SUCCESS, Text0("user=alice,group=staff,account=proj,class=batch,arch=x86,os=linux"))
      << EMsg;
  kjob_t *J = C->J[0];
  EXPECT_STREQ("alice", J->Credential.U->Name);
  EXPECT_EQ(Staff, J->Credential.G);
  EXPECT_EQ(Proj, J->Credential.A);
  EXPECT_EQ(Batch, J->Credential.C);
  EXPECT_EQ(KUMAGetIndex(keArch, "x86", kVerify), C->RQ[0]->Arch);
  EXPECT_EQ(KUMAGetIndex(keOpsys, "linux", kVerify), C->RQ[0]->Opsys);

  // A text value NONE is "[NONE]", which clears the class.
  ASSERT_EQ(SUCCESS, Text0("class=batch,class=NONE"));
  EXPECT_EQ(nullptr, C->J[0]->Credential.C);

  // Wildcards name no record.
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML({"user=ANY;group=[ALL];account=[ALL]"}).c_str()));
  EXPECT_EQ(nullptr, C->J[0]->Credential.U);
  EXPECT_EQ(nullptr, C->J[0]->Credential.G);
  EXPECT_EQ(nullptr, C->J[0]->Credential.A);
  EXPECT_EQ(nullptr, C->J[0]->Credential.C);
  // The wildcard stays as text in the set although the job has no account record, so later steps
  // can still tell that it was asked for.
  EXPECT_EQ("[ALL]", C->Set[0].Account);
  EXPECT_EQ(FAILURE, KAcctFind("[ALL]", &G));
}

// The limit is checked at its edge. The last permitted set gets its job, numbered 31, and its
// range is opened, while one more set fails the whole request and not just the surplus set.
TEST_F(KClusterAResTest, ThirtyTwoSetsAreServedThirtyThreeRefused)
{
  std::vector<std::string> Sets(32, "minprocs=1");
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML(Sets).c_str())) << EMsg;
  EXPECT_EQ(32, C->SetCount);
  EXPECT_STREQ("kshow-req:31", C->J[31]->Name);
  EXPECT_EQ(0UL, RRange[31].STime);

  Sets.push_back("minprocs=1");
  EXPECT_EQ(FAILURE, Prepare(kwpXML, SetsXML(Sets).c_str()));
  EXPECT_STREQ("ERROR:  too many co-allocation requests (33 > 32)\n", EMsg);
}

// Tokens may be parted by a plus sign or a semicolon, and a token without a count means one:
// "gpu:2+lic" is 2 + 1 = 3 in total. Asking for generic resources alone drops the default
// processor to 0, yet ProcsRequested is set.
TEST_F(KClusterAResTest, GenericResourcesShapeTheRequirement)
{
  const int GPU = KUMAGetIndex(keGRes, "gpu", kAdd);
  const int Lic = KUMAGetIndex(keGRes, "lic", kAdd);
  ASSERT_GT(GPU, 0);
  ASSERT_GT(Lic, 0);

  ASSERT_EQ(SUCCESS, Text0("gres=gpu:2+lic")) << EMsg;
  kreq_t *RQ = C->RQ[0];
  EXPECT_EQ(2, RQ->DRes.GenericRes.GetIndexCount(GPU));
  EXPECT_EQ(1, RQ->DRes.GenericRes.GetIndexCount(Lic));
  EXPECT_EQ(3, RQ->DRes.GenericRes.GetSum());
  EXPECT_EQ(0, RQ->DRes.Procs) << "no processors were asked for";
  EXPECT_EQ(1, RQ->TaskCount);
  EXPECT_EQ(1, RQ->TaskRequestList[0]);
  EXPECT_EQ(1, RQ->TaskRequestList[1]);
  EXPECT_TRUE(C->Set[0].ProcsRequested);
  EXPECT_EQ(0, C->J[0]->FloatingNodeCount);

  // Explicit processors stay; a nameless token holds no resource.
  ASSERT_EQ(SUCCESS, Text0("minprocs=3,gres=:4;gpu:1")) << EMsg;
  RQ = C->RQ[0];
  EXPECT_EQ(1, RQ->DRes.Procs);
  EXPECT_EQ(3, RQ->TaskCount);
  EXPECT_EQ(1, RQ->DRes.GenericRes.GetSum());

  // Named twice in one set, by itself or after a task resource text, fails the request.
  const char *Twice[] = {"gres=gpu:1;gpu:2", "gres=gpu,gres=gpu", "mintasks=1@gres=gpu:1,gres=gpu"};
  for (const char *T : Twice) {
    SCOPED_TRACE(T);
    EXPECT_EQ(FAILURE, Text0(T));
    EXPECT_STREQ("ERROR:    generic resource 'gpu' requested twice\n", EMsg);
  }
}

// The resource exists on the global node here, which turns the request into one floating task:
// minprocs=4 no longer gives 4 tasks, and FloatingNodeCount is 1 instead of 0.
TEST_F(KClusterAResTest, GlobalNodeResourcesFloat)
{
  const int Lic = KUMAGetIndex(keGRes, "lic", kAdd);
  ASSERT_GT(Lic, 0);
  knode_t GN{};
  GN.DRes.GenericRes.SetCount(Lic, 5);
  KSched.GN = &GN;
  // The result is kept and KSched.GN is cleared before the ASSERT. A failing ASSERT leaves the
  // test at once, and the scheduler would be left pointing at GN, which dies with this function.
  const int RC = Text0("minprocs=4,gres=lic:2");
  KSched.GN = nullptr;
  ASSERT_EQ(SUCCESS, RC) << EMsg;
  EXPECT_EQ(1, C->RQ[0]->TaskCount) << "a floating resource is one task";
  EXPECT_EQ(1, C->RQ[0]->TaskRequestList[0]);
  EXPECT_EQ(1, C->J[0]->FloatingNodeCount);
  EXPECT_EQ(1, C->RQ[0]->DRes.Procs);
}

// Two ways to treat excess: a key or cost variable text that is one character too long fails the
// request, while a list of node sets is cut and the request goes on.
TEST_F(KClusterAResTest, OverLongKeysAreRefusedAndListsKeepTheirEnd)
{
  const std::string Key63(63, 'k'), Key64(64, 'k');
  ASSERT_EQ(SUCCESS, Text0(("coalloc=" + Key63).c_str()));
  EXPECT_EQ(Key63, C->Set[0].CoAllocKey);
  EXPECT_EQ(FAILURE, Text0(("coalloc=" + Key64).c_str()));
  EXPECT_NE(nullptr, strstr(EMsg, "co-allocation key")) << EMsg;

  const std::string Cost1023(1023, 'c'), Cost1024(1024, 'c');
  ASSERT_EQ(SUCCESS, Text0(("costvariable=" + Cost1023).c_str()));
  EXPECT_EQ(Cost1023, C->Set[0].CostVariables);
  EXPECT_EQ(FAILURE, Text0(("costvariable=" + Cost1024).c_str()));
  EXPECT_NE(nullptr, strstr(EMsg, "cost variables")) << EMsg;

  // 1100 node-set names: the list keeps 1023 and its empty end slot.
  std::string Names, Nested;
  // Makes the names s0 to s1099 and n0 to n1099, the first list joined by commas and the nested
  // one by bars, as their two attributes expect.
  for (int I = 0; I < 1100; I++) {
    Names += (I ? "," : "") + std::string("s") + std::to_string(I);
    Nested += (I ? "|" : "") + std::string("n") + std::to_string(I);
  }
  ASSERT_EQ(SUCCESS,
            Prepare(kwpXML, SetsXML({"nodeset=ANYOF:FEATURE:" + Names}).c_str()));
  kreq_t *RQ = C->RQ[0];
  std::vector<std::string> Got = List(RQ->SetList, KMAX_NODESET);
  ASSERT_EQ(1023u, Got.size());
  EXPECT_EQ("s0", Got.front());
  // Counting starts at 0, so the 1023rd name is s1022. Slot 1023 must stay null because readers
  // such as List() stop at it.
  EXPECT_EQ("s1022", Got.back());
  EXPECT_EQ(nullptr, RQ->SetList[1023]);
  EXPECT_EQ(krssAnyOf, RQ->SetSelection);
  EXPECT_EQ(krstFeature, RQ->SetType);
  EXPECT_EQ(TRUE, RQ->SetBlock);

  // A colon parts the inner lists and a bar parts the names in one. The lists are stored under
  // their position as text, "0" and "1", and each is cut on its own: the long second list leaves
  // the first untouched.
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML({"nestednodeset=a|b:" + Nested}).c_str()));
  RQ = C->RQ[0];
  EXPECT_EQ(2, KULLGetCount(RQ->NestedNodeSet));
  kln_t *L0 = nullptr, *L1 = nullptr;
  // ASSERT, since L0 and L1 are dereferenced below and stay null when the key is not found.
  ASSERT_TRUE(KULLCheck(RQ->NestedNodeSet, "0", &L0));
  ASSERT_TRUE(KULLCheck(RQ->NestedNodeSet, "1", &L1));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), List(static_cast<char **>(L0->Ptr), KMAX_NODESET));
  EXPECT_EQ(1023u, List(static_cast<char **>(L1->Ptr), KMAX_NODESET).size());
  EXPECT_EQ(nullptr, static_cast<char **>(L1->Ptr)[1023]);
  EXPECT_EQ(krssOneOf, RQ->SetSelection);
  EXPECT_EQ(krstFeature, RQ->SetType);
}

// Selection and type words are accepted in upper and lower case. In the second set the later
// nodeset wins completely: its words replace the unknown ones, and the list holds y alone, without
// the earlier x.
TEST_F(KClusterAResTest, NodeSetWordsAndRepeatedListsReplace)
{
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML({"nodeset=firstof:class:a,b,c",
                                              "nodeset=bogus:bogus:x;nodeset=ONEOF:VARATTR:y"})
                                         .c_str()));
  EXPECT_EQ(krssFirstOf, C->RQ[0]->SetSelection);
  EXPECT_EQ(krstClass, C->RQ[0]->SetType);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), List(C->RQ[0]->SetList, KMAX_NODESET));
  EXPECT_EQ(krssOneOf, C->RQ[1]->SetSelection);
  EXPECT_EQ(krstVarAttr, C->RQ[1]->SetType);
  EXPECT_EQ((std::vector<std::string>{"y"}), List(C->RQ[1]->SetList, KMAX_NODESET));
}

// Names that do not exist and reservations the requester may not use are dropped silently, and the
// request still succeeds. For alice, "open:closed:ghost" shrinks to "open".
TEST_F(KClusterAResTest, ReservationListsKeepOnlyUsableReservations)
{
  User("alice");
  User("root");
  UserRsv("open", "alice");
  UserRsv("closed", "bob");

  ASSERT_EQ(SUCCESS, Text0("rsvaccesslist=open:closed:ghost"));
  EXPECT_EQ((std::vector<std::string>{"open"}), List(C->J[0]->RsvAList, KMAX_JOBRSVALIST));

  // The option form reaches every set without a list of its own.
  ASSERT_EQ(SUCCESS, Prepare(kwpXML,
                             SetsXML({"minprocs=1", "rsvaccesslist=open"},
                                     "RSVACCESSLIST=closed:open")
                                 .c_str()));
  // The option text is stored already filtered: "closed:open" has become "open" for alice.
  EXPECT_STREQ("open", C->RsvAccessList);
  EXPECT_EQ((std::vector<std::string>{"open"}), List(C->J[0]->RsvAList, KMAX_JOBRSVALIST));
  EXPECT_EQ((std::vector<std::string>{"open"}), List(C->J[1]->RsvAList, KMAX_JOBRSVALIST));

  // Credentials the request names do not widen the list: it is the requester who must be
  // admitted.
  User("bob");
  // Bob asks on behalf of alice, and the list is still judged by bob: "closed" admits him and
  // stays, "open" admits only alice and drops out.
  ASSERT_EQ(SUCCESS, Text0("user=alice,rsvaccesslist=closed:open", "bob"));
  EXPECT_EQ((std::vector<std::string>{"closed"}), List(C->J[0]->RsvAList, KMAX_JOBRSVALIST));

  // A reservation administrator may use them all; unknown names still drop out.
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "root", KMAX_NAME);
  ASSERT_EQ(SUCCESS, Text0("rsvaccesslist=open:closed:ghost", "root"));
  EXPECT_EQ((std::vector<std::string>{"open", "closed"}), List(C->J[0]->RsvAList, KMAX_JOBRSVALIST));
}

// A request can take an existing job as its model if the requester may query it. The set then
// starts from that job's duration, tasks and processors, here 900 seconds and 3 tasks of 2
// processors.
TEST_F(KClusterAResTest, JobModelNeedsQueryAccess)
{
  kgcred_t *Alice = User("alice");
  User("bob");
  kjob_t *Src = Job("j42", 2, 3);
  ASSERT_NE(nullptr, Src);
  Src->Credential.U = Alice;
  Src->WCLimit = 900;

  ASSERT_EQ(SUCCESS, Text0("job=j42", "alice")) << EMsg;
  EXPECT_EQ(900, C->J[0]->WCLimit);
  EXPECT_EQ(900, C->J[0]->SpecWCLimit[0]);
  EXPECT_EQ(900, C->J[0]->SpecWCLimit[1]);
  ASSERT_EQ(C->J[0]->Req[0], C->RQ[0]);
  EXPECT_NE(Src->Req[0], C->RQ[0]) << "the set works on a copy";
  EXPECT_EQ(3, C->RQ[0]->TaskCount);
  EXPECT_EQ(2, C->RQ[0]->DRes.Procs);
  EXPECT_EQ(0, C->RQ[0]->Index);

  // A user who does not own the job, a job that does not exist and a requester who is no known
  // user get the same message, so the answer does not reveal whether the job exists.
  const char *Refused[][2] = {{"job=j42", "bob"}, {"job=nosuchjob", "alice"}, {"job=j42", "nobody"}};
  for (const auto &R : Refused) {
    SCOPED_TRACE(std::string(R[0]) + " by " + R[1]);
    EXPECT_EQ(FAILURE, Text0(R[0], R[1]));
    EXPECT_STREQ("ERROR:    cannot locate requested job\n", EMsg);
  }
  // The live job is untouched by the copies and their release.
  Release();
  EXPECT_EQ(3, Src->Req[0]->TaskCount);
  EXPECT_STREQ("j42", Src->Name);
}

// In a text request the operator between name and value gives the comparison. In XML it comes from
// the "op" attribute.
TEST_F(KClusterAResTest, ComparisonsComeFromTheRequest)
{
  ASSERT_EQ(SUCCESS, Text0("nodemem>=2048,nodedisk<100"));
  EXPECT_EQ(2048, C->RQ[0]->ReqNR[krMem]);
  EXPECT_EQ(kcmpGE, C->RQ[0]->ReqNRC[krMem]);
  EXPECT_EQ(100, C->RQ[0]->ReqNR[krDisk]);
  EXPECT_EQ(kcmpLT, C->RQ[0]->ReqNRC[krDisk]);

  ASSERT_EQ(SUCCESS, Prepare(kwpXML, "<Request><Set><Where name=\"nodemem\">64</Where>"
                                     "<Where name=\"nodedisk\" op=\"LT\">5</Where>"
                                     "<Where name=\"NODEMEM\" op=\"odd\">32</Where></Set></Request>"));
  // The second nodemem replaces both value and comparison of the first. An unreadable "op" is not
  // the same as none: it gives kcmpNONE, where a left-out one gives kcmpGE.
  EXPECT_EQ(32, C->RQ[0]->ReqNR[krMem]);
  EXPECT_EQ(kcmpNONE, C->RQ[0]->ReqNRC[krMem]) << "an unknown word gives no comparison";
  EXPECT_EQ(kcmpLT, C->RQ[0]->ReqNRC[krDisk]);

  ASSERT_EQ(SUCCESS, Prepare(kwpXML, "<Request><Set><Where name=\"nodemem\">64</Where></Set></Request>"));
  EXPECT_EQ(kcmpGE, C->RQ[0]->ReqNRC[krMem]) << "the default comparison";
}

TEST_F(KClusterAResTest, NumbersOutOfRangeAreRefused)
{
  // Two of these would look harmless if cut to 32 bits: 4294967297 would become 1 and 0x100000000
  // would become 0. The last shows that the count of a nameless token is checked even though the
  // token holds no resource.
  const char *Reqs[] = {"minprocs=99999999999", "minnodes=0x100000000", "tpn=-99999999999",
                        "count=4294967297", "gres=:99999999999"};
  for (const char *R : Reqs) {
    SCOPED_TRACE(R);
    EXPECT_EQ(FAILURE, Text0(R));
    EXPECT_NE(nullptr, strstr(EMsg, "out of range")) << EMsg;
  }
}

// Settings arrive by three routes: the option attribute of the request, the display mode in a set,
// and the flag bits the caller passes in. The first request shows the marks that stay off when
// nothing asks for them.
TEST_F(KClusterAResTest, OptionsAndFlags)
{
  ASSERT_EQ(SUCCESS,
            Prepare(kwpXML, SetsXML({"minprocs=1", "minprocs=1"},
                                    "vc=master1,intersection,NoAggregate,timelock")
                                .c_str()));
  EXPECT_STREQ("master1", C->VCMaster);
  EXPECT_TRUE(C->Intersection);
  // Two sets are aggregated by default, so here the option is what turns it off.
  EXPECT_FALSE(C->Aggregate);
  EXPECT_TRUE(C->OffsetUsed);
  EXPECT_FALSE(C->UseTID);
  EXPECT_FALSE(C->LinkTID);
  EXPECT_FALSE(C->FlexibleStart);

  kbitmap_t Flags;
  bmset(&Flags, kcmUseTID);
  bmset(&Flags, kcmSummary);
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML({"displaymode=seekwide,future"}).c_str(), "alice",
                             &Flags));
  EXPECT_TRUE(C->UseTID);
  EXPECT_TRUE(C->LinkTID);
  EXPECT_TRUE(C->FlexibleStart);
  EXPECT_TRUE(bmisset(&C->FlagBM, kcmFuture));
  EXPECT_FALSE(C->SeekLong);

  // The client mode names cover the report's flags.
  bmfromstring("EXCLUSIVE,future,POLICY,tid,Verbose,SUMMARY", KClientMode, &Flags, nullptr);
  for (int F : {kcmExclusive, kcmFuture, kcmPolicy, kcmUseTID, kcmVerbose, kcmSummary})
    EXPECT_TRUE(bmisset(&Flags, F)) << F;
}

// A start in the future opens the window as given and marks the request as a future one with a
// flexible start. A start in the past is only noted: the call succeeds and the range keeps the
// past time, but the job is marked to check the current operating system.
TEST_F(KClusterAResTest, StartTimeOpensTheWindow)
{
  const long Start = KTEST_NOW + 7200;
  ASSERT_EQ(SUCCESS, Text0(("starttime=" + std::to_string(Start) + "-" +
                            std::to_string(Start + 600))
                               .c_str()));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(static_cast<unsigned long>(Start), RRange[0].STime);
  EXPECT_EQ(static_cast<unsigned long>(Start + 600), RRange[0].ETime);
  EXPECT_TRUE(bmisset(&C->FlagBM, kcmFuture));
  EXPECT_TRUE(C->FlexibleStart);
  EXPECT_FALSE(bmisset(&C->J[0]->IFlags, kjifCheckCurrentOS));

  const long Past = KTEST_NOW - 60;
  ASSERT_EQ(SUCCESS, Text0(("starttime=" + std::to_string(Past) + "-" +
                            std::to_string(Start))
                               .c_str()));
  EXPECT_STREQ("ERROR:    requested starttime is in the past\n", EMsg);
  EXPECT_EQ(static_cast<unsigned long>(Past), RRange[0].STime);
  EXPECT_TRUE(bmisset(&C->J[0]->IFlags, kjifCheckCurrentOS));
}

// Groups are numbered by the first appearance of their key and end with -1. Key a gathers sets 0,
// 2 and 6, and key c sets 4 and 5. Key b is used once, so set 3 counts as single along with set 1,
// which has no key.
TEST_F(KClusterAResTest, CoAllocationGroupsFollowTheKeys)
{
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML({"coalloc=a", "minprocs=1", "coalloc=a", "coalloc=b",
                                              "coalloc=c", "coalloc=c", "coalloc=a"})
                                         .c_str()));
  EXPECT_EQ((std::vector<int>{0, 2, 6, -1}),
            std::vector<int>(C->CoAlloc[0], C->CoAlloc[0] + 4));
  EXPECT_EQ((std::vector<int>{4, 5, -1}), std::vector<int>(C->CoAlloc[1], C->CoAlloc[1] + 3));
  EXPECT_EQ(-1, C->CoAlloc[2][0]);
  EXPECT_EQ((std::vector<int>{1, 3, -1}), std::vector<int>(C->Single, C->Single + 3));
}

// Slots 1 and 5 count. Slot 2 has no nodes, slot 3 is marked deleted by its name starting with
// '\1', and slot 4 is the shared partition. Slot 6 is left unnamed and ends the walk, so slot 7 is
// not reached although it has a node.
TEST_F(KClusterAResTest, PartitionCountSkipsEmptyDeletedAndShared)
{
  KPar[1].ConfigNodes = 4;
  KUStrCpy(KPar[2].Name, "empty", sizeof(KPar[2].Name));
  KPar[2].Index = 2;
  KPar[3].Name[0] = '\1';
  KPar[3].Index = 3;
  KPar[3].ConfigNodes = 2;
  KUStrCpy(KPar[4].Name, "shared", sizeof(KPar[4].Name));
  KPar[4].Index = 4;
  KPar[4].ConfigNodes = 2;
  KUStrCpy(KPar[5].Name, "more", sizeof(KPar[5].Name));
  KPar[5].Index = 5;
  KPar[5].ConfigNodes = 1;
  KUStrCpy(KPar[7].Name, "beyond", sizeof(KPar[7].Name));
  KPar[7].Index = 7;
  KPar[7].ConfigNodes = 1;
  KSched.SharedPtIndex = 4;
  ASSERT_EQ(SUCCESS, Text0("minprocs=1"));
  EXPECT_EQ(2, C->ParCount) << "base and more; the walk stops at the first unnamed slot";
}

// An unknown name is not an error here, unlike an unknown class or account: the request succeeds
// and the job has no requested QOS.
TEST_F(KClusterAResTest, QOSFallsBackAndNeverPointsAtAFreeSlot)
{
  kqos_t *Fast = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("fast", &Fast));
  ASSERT_EQ(SUCCESS, Text0("qos=fast"));
  EXPECT_EQ(Fast, C->J[0]->QOSRequested);
  ASSERT_EQ(SUCCESS, Text0("qos=nosuchqos"));
  EXPECT_EQ(nullptr, C->J[0]->QOSRequested);
}

TEST_F(KClusterAResTest, EntryArgumentsAreChecked)
{
  kxml_t *Root = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "Data"));
  kxml_t *Req = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&Req, "<Request></Request>"));
  // Rsp holds a root element and NoRsp a null one, which lets the table tell a missing response
  // pointer from a pointer to an empty response.
  void *Rsp = Root, *NoRsp = nullptr;
  char Auth[] = "alice";
  kbitmap_t Flags;
  krange_t Ranges[KMAX_REQ_PER_JOB];
  char Msg[KMAX_LINE];

  struct Row {
    const char *Name;
    KWireProtocolEnum DFormat, SFormat;
    void **DRsp;
    krange_t *RR;
    void *SReq;
    const char *Msg;
  };
  // Each row spoils one argument and leaves the others valid, so a failure can be pinned to that
  // argument. The text answer is the row that fails without a message.
  const Row Rows[] = {
    {"no response", kwpXML, kwpXML, nullptr, Ranges, Req, "ERROR:    invalid parameters\n"},
    {"no ranges", kwpXML, kwpXML, &Rsp, nullptr, Req, "ERROR:    invalid parameters\n"},
    {"text answer", kwpAVP, kwpXML, &Rsp, Ranges, Req, ""},
    {"no response root", kwpXML, kwpXML, &NoRsp, Ranges, Req, "ERROR:    invalid parameters\n"},
    {"no request", kwpXML, kwpXML, &Rsp, Ranges, nullptr, "ERROR:    invalid parameters\n"},
    {"unknown request form", kwpXML, kwpHTML, &Rsp, Ranges, Req, "ERROR:    invalid parameters\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KClusterAResTestSeen.Calls.clear();
    // Old text in the buffer shows that the wrapper overwrites or clears it, even in the row that
    // expects an empty message.
    KUStrCpy(Msg, "stale", sizeof(Msg));
    unsigned char Done = FALSE;
    EXPECT_EQ(FAILURE, KClusterShowAResWrapper(Auth, R.DFormat, &Flags, R.RR, R.SFormat, R.SReq,
                                               R.DRsp, 65536, 0, &Done, Msg));
    EXPECT_STREQ(R.Msg, Msg);
    // Done is set on failure as well, and none of the stubs has been called by then.
    EXPECT_EQ(TRUE, Done);
    EXPECT_EQ("", KClusterAResTestSeen.Calls);
  }
  // Both trailing pointers are null here. HardPolicyMovesTheRequestedStart passes a null Done too
  // and succeeds, so it is the null message buffer that makes this call fail.
  EXPECT_EQ(FAILURE, KClusterShowARes(Auth, kwpXML, &Flags, Ranges, kwpXML, Req, &Rsp, 65536, 0,
                                      nullptr, nullptr));
  KXMLDestroyE(&Req);
  KXMLDestroyE(&Root);
}

// Goes through the real entry point, where the caller owns the ranges and the response root and
// the request state is gone on return. What happened in between is visible only through the trace.
TEST_F(KClusterAResTest, WholeCallRunsTheStepsAndFreesOnEveryExit)
{
  kxml_t *Root = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "Data"));
  void *Rsp = Root;
  char Auth[] = "alice";
  krange_t Ranges[KMAX_REQ_PER_JOB];
  char Msg[KMAX_LINE];
  unsigned char Done = FALSE;

  // An array and not a pointer to a literal, since the request is passed as writable memory.
  char Req[] = "minprocs=2,duration=600";
  ASSERT_EQ(SUCCESS, KClusterShowARes(Auth, kwpXML, nullptr, Ranges, kwpAVP, Req, &Rsp, 65536, 0,
                                      &Done, Msg));
  EXPECT_EQ("head search result", KClusterAResTestSeen.Calls);
  EXPECT_EQ(1, KClusterAResTestSeen.SetCount);
  EXPECT_EQ("kshow-req:0", KClusterAResTestSeen.JobName);
  EXPECT_EQ(0UL, Ranges[0].STime) << "no hard policy: the requested start stays";

  // The result's failure is the call's; a failed search skips the result.
  KClusterAResTestSeen = KClusterAResTestTrace{};
  KClusterAResTestSeen.ResultRC = FAILURE;
  EXPECT_EQ(FAILURE, KClusterShowARes(Auth, kwpXML, nullptr, Ranges, kwpAVP, Req, &Rsp, 65536, 0,
                                      &Done, Msg));
  EXPECT_STREQ("resources not available", Msg);
  KClusterAResTestSeen = KClusterAResTestTrace{};
  KClusterAResTestSeen.SearchRC = FAILURE;
  EXPECT_EQ(FAILURE, KClusterShowARes(Auth, kwpXML, nullptr, Ranges, kwpAVP, Req, &Rsp, 65536, 0,
                                      &Done, Msg));
  EXPECT_EQ("head search ", KClusterAResTestSeen.Calls);

  // A failing request stops before the head.
  KClusterAResTestSeen = KClusterAResTestTrace{};
  // The first attribute is valid and the second fails, so the call has to give up a set that is
  // already partly filled.
  char Bad[] = "minprocs=2,user=ghost";
  EXPECT_EQ(FAILURE, KClusterShowARes(Auth, kwpXML, nullptr, Ranges, kwpAVP, Bad, &Rsp, 65536, 0,
                                      &Done, Msg));
  EXPECT_EQ("", KClusterAResTestSeen.Calls);
  KXMLDestroyE(&Root);
}

// Only the first set asks for the hard policy, yet the start of both sets moves from 0 to the
// current test time. With the soft policy the requested start stays at 0.
TEST_F(KClusterAResTest, HardPolicyMovesTheRequestedStart)
{
  kxml_t *Root = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "Data"));
  void *Rsp = Root;
  char Auth[] = "alice";
  krange_t Ranges[KMAX_REQ_PER_JOB];
  char Msg[KMAX_LINE];
  kxml_t *Req = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&Req, SetsXML({"policylevel=hard;minprocs=1", "minprocs=1"})
                                              .c_str()));
  ASSERT_EQ(SUCCESS, KClusterShowARes(Auth, kwpXML, nullptr, Ranges, kwpXML, Req, &Rsp, 65536, 0,
                                      nullptr, Msg));
  // Without limits to wait for, the earliest start the policy allows is now.
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW), Ranges[0].STime);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW), Ranges[1].STime);

  // Frees the first request before the pointer is used for the next one, which would otherwise
  // leak the tree.
  KXMLDestroyE(&Req);
  ASSERT_EQ(SUCCESS, KXMLFromString(&Req, SetsXML({"policylevel=soft;minprocs=1"}).c_str()));
  ASSERT_EQ(SUCCESS, KClusterShowARes(Auth, kwpXML, nullptr, Ranges, kwpXML, Req, &Rsp, 65536, 0,
                                      nullptr, Msg));
  EXPECT_EQ(0UL, Ranges[0].STime);
  KXMLDestroyE(&Req);
  KXMLDestroyE(&Root);
}

// One set carries valid values and the other unknown words, which are not errors: they fall back
// to a shared node policy, leave the policy level at its default and set no flag.
TEST_F(KClusterAResTest, SetAttributesReachTheirFields)
{
  knode_t *N1 = Node("n1", 4);
  knode_t *N2 = Node("n2", 4);
  ASSERT_NE(nullptr, N1);
  ASSERT_NE(nullptr, N2);
  const std::string Long(70, 'l');
  ASSERT_EQ(SUCCESS,
            Prepare(kwpXML, SetsXML({"label=" + Long + ";rsvprofile=prof;vcdesc=desc;"
                                     "naccesspolicy=singlejob;vmusage=REQUIREPM;offset=1:00;"
                                     "other=IgnoreNodeAccessPolicy;hostlist=n1,n2;"
                                     "excludehostlist=n2,ghost;policylevel=Soft",
                                     "naccesspolicy=whatever;policylevel=odd;other=nothing"})
                                .c_str()))
      << EMsg;
  // An overlong label is cut to 63 characters, while a co-allocation key of 64 characters is
  // refused.
  EXPECT_EQ(std::string(63, 'l'), C->Set[0].Label);
  EXPECT_STREQ("prof", C->Set[0].RsvProfile);
  EXPECT_STREQ("desc", C->Set[0].VCDescription);
  EXPECT_EQ(knacSingleJob, C->RQ[0]->NAccessPolicy);
  EXPECT_EQ(knacShared, C->RQ[1]->NAccessPolicy) << "an unknown policy shares";
  EXPECT_EQ(kvmupPMOnly, C->RQ[0]->VMUsagePolicy);
  EXPECT_EQ(60, C->Offset[0]);
  EXPECT_TRUE(C->OffsetUsed);
  EXPECT_TRUE(bmisset(&C->J[0]->IFlags, kjifIgnoreNodeAccessPolicy));
  EXPECT_FALSE(bmisset(&C->J[1]->IFlags, kjifIgnoreNodeAccessPolicy));
  EXPECT_EQ(kptSoft, C->Set[0].PolicyLevel);
  EXPECT_EQ(kptOff, C->Set[1].PolicyLevel) << "an unknown level leaves the set's";
  std::string Hosts, Excl;
  // The two host lists live in different places: the wanted hosts in the set, the excluded ones in
  // its job. Node n2 may stand in both, and the parser does not settle the conflict.
  C->Set[0].ReqHList.ToString(1, ",", '\0', 1, Hosts);
  C->J[0]->ExcHList.ToString(1, ",", '\0', 1, Excl);
  EXPECT_EQ("n1:1,n2:1", Hosts);
  EXPECT_EQ("n2:1", Excl) << "unknown hosts are not created";
  knode_t *Ghost = nullptr;
  EXPECT_EQ(FAILURE, KNodeFind("ghost", &Ghost));
}

// A metric without a name leaves a message, but the call succeeds and the attributes after it are
// still read. A caller must therefore go by the return code and not by whether EMsg is empty.
TEST_F(KClusterAResTest, NotesDoNotStopTheRequest)
{
  ASSERT_EQ(SUCCESS, Prepare(kwpXML, SetsXML({"gmetric=:lt:5+temp:lt:50;minprocs=2"}).c_str()));
  EXPECT_STREQ("ERROR:    invalid gmetric requirement requested\n", EMsg);
  EXPECT_EQ(2, C->RQ[0]->TaskCount) << "parsing went on after the note";
  // A later failure replaces the note.
  EXPECT_EQ(FAILURE, Prepare(kwpXML, SetsXML({"gmetric=:lt:5;class=none-such"}).c_str()));
  EXPECT_STREQ("ERROR:    requested class does not exist\n", EMsg);
}

// Without a sandbox reservation the flag is simply kept on the job. Once the scheduler has one,
// the flag is translated: the job requires that reservation by name, carries kjfAdvRsv in both
// flag sets, and kjfRsvMap is not set.
TEST_F(KClusterAResTest, JobFlagsMapToTheSandbox)
{
  ASSERT_EQ(SUCCESS, Text0("jobflags=RSVMAP"));
  EXPECT_TRUE(bmisset(&C->J[0]->Flags, kjfRsvMap));
  EXPECT_EQ(nullptr, C->J[0]->ReqRID);

  KUStrCpy(KSched.PRsvSandboxRID, "sandbox.1", sizeof(KSched.PRsvSandboxRID));
  ASSERT_EQ(SUCCESS, Text0("jobflags=rsvmap"));
  EXPECT_TRUE(bmisset(&C->J[0]->Flags, kjfAdvRsv));
  EXPECT_TRUE(bmisset(&C->J[0]->SpecFlags, kjfAdvRsv));
  EXPECT_FALSE(bmisset(&C->J[0]->Flags, kjfRsvMap));
  // ASSERT guards the string comparison, which must not be given a null pointer.
  ASSERT_NE(nullptr, C->J[0]->ReqRID);
  EXPECT_STREQ("sandbox.1", C->J[0]->ReqRID);
}

} // namespace
