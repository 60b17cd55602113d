// Job queries: one case per kind on a small fixture (jobs of alice on nodes n1 and n2), the
// workflow walk's depth and cycle cases, and the start-estimate refusals of unknown names.
#include "KUIJobQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KJobDepend.h"
#include "KJobEnv.h"
#include "KJobLife.h"
#include "KJobRestrict.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "KStat.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvJob.h"
#include "KUIJobEStart.h"
#include "KUIJobTestUtil.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Sends job queries through the server's query entry as alice and compares the return code, the
// reply text and the reply's XML children with fixed expectations. A test makes its jobs, builds a
// request with Query, passes it to Run, then reads the text through Reply or the elements under
// S.SDE through JobIDs, Child and Attr. S is shared by the queries of one test, so a test that
// runs several listings destroys S.SDE in between. Some tests skip the request and call the
// workflow walk, orphan listing or start estimate directly, to reach arguments a request does not
// carry.
class KUIJobQueryTest : public KUIJobTestFixture {
 protected:
  void SetUp() override
  {
    KUIJobTestFixture::SetUp();
    ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
    ASSERT_EQ(SUCCESS, KNodeAdd("n2", &N2));
  }
  void TearDown() override
  {
    // J is a copy of the stored pointer, so KJobDestroy cannot reset the entry in Done. The clear
    // that follows drops these stale pointers.
    for (kjob_t *J : Done)
      KJobDestroy(&J);
    Done.clear();
    KTJobFreeAll(); // the template query's template, which later suites must not see
    KUIJobTestFixture::TearDown();
  }
  // A query request of kind Args.
  static kxml_t *Query(const char *Args, const char *Flags = nullptr,
                       std::initializer_list<std::pair<const char *, const char *>> Where = {},
                       const char *JobAttr = nullptr)
  {
    // The caller owns the returned request. Run destroys it, so each Run needs a newly built one.
    kxml_t *RE = nullptr;
    KXMLCreateE(&RE, "Request");
    KXMLSetAttr(RE, "args", Args, kdfString);
    if (Flags != nullptr)
      KXMLSetAttr(RE, "flags", Flags, kdfString);
    if (JobAttr != nullptr)
      KXMLSetAttr(RE, "job", JobAttr, kdfString);
    // Each pair becomes a Where child with the first string as its name attribute and the second
    // as its value: {"delim", ":x"} gives a clause named delim holding ":x".
    for (const auto &W : Where) {
      kxml_t *WE = nullptr;
      KXMLCreateE(&WE, "Where");
      KXMLSetAttr(WE, "name", W.first, kdfString);
      KXMLSetVal(WE, W.second, kdfString);
      KXMLAddE(RE, WE);
    }
    return RE;
  }
  // Queries as alice whatever the job's owner, so what she may see decides the outcome. Takes over
  // RE and destroys it once the result code is held.
  int Run(const char *JSpec, kxml_t *RE, kjobconstraint_t *JC = nullptr)
  {
    const int RC = KUIJobQuery(JSpec, "alice", JC, KPar, &S, nullptr, RE);
    KXMLDestroyE(&RE);
    return RC;
  }
  // The JobID attributes of the reply's "job" children, in order.
  std::vector<std::string> JobIDs()
  {
    std::vector<std::string> Out;
    // A reply without XML gives an empty list rather than a failure. Children that are not jobs,
    // such as an Error element, are skipped.
    for (int I = 0; S.SDE != nullptr && I < S.SDE->CCount; I++) {
      const kxml_t *C = S.SDE->C[I];
      char ID[KMAX_NAME] = "";
      if (C != nullptr && strcmp(C->Name, "job") == 0 &&
          KXMLGetAttr(C, "JobID", nullptr, ID, sizeof(ID)) == SUCCESS)
        Out.push_back(ID);
    }
    return Out;
  }
  // Returns the first child of that name, or with an ID the first whose JobID matches too. The
  // result points into S.SDE and is invalid once that tree is destroyed.
  const kxml_t *Child(const char *Name, const char *ID)
  {
    for (int I = 0; S.SDE != nullptr && I < S.SDE->CCount; I++) {
      const kxml_t *C = S.SDE->C[I];
      char V[KMAX_NAME] = "";
      if (C != nullptr && strcmp(C->Name, Name) == 0 &&
          (ID == nullptr || (KXMLGetAttr(C, "JobID", nullptr, V, sizeof(V)) == SUCCESS &&
                             strcmp(V, ID) == 0)))
        return C;
    }
    return nullptr;
  }
  // Takes the vector by value, so the caller's copy keeps its order. Used where a test does not
  // fix the order of the listed jobs.
  static std::vector<std::string> Sorted(std::vector<std::string> V)
  {
    std::sort(V.begin(), V.end());
    return V;
  }
  static std::string Attr(const kxml_t *E, const char *Name)
  {
    // V starts empty, so a null element reads as an empty string. A test that must tell an absent
    // element from an empty attribute has to check the element itself.
    char V[KMAX_LINE] = "";
    if (E != nullptr)
      KXMLGetAttr(E, Name, nullptr, V, sizeof(V));
    return V;
  }
  // Makes Child depend on the completion of Parent.
  static void DependsOn(kjob_t *Child, const char *Parent)
  {
    // A fatal assertion in a helper returns from the helper only; the calling test goes on with
    // the dependency unset.
    ASSERT_EQ(SUCCESS,
              KJobSetDependency(Child, kdJobCompletion, Parent, nullptr, nullptr, FALSE, nullptr));
  }
  // A completed job of alice, filed in the completed table only.
  kjob_t *Completed(const char *Name, long CompletionTime, int Code = 0)
  {
    kjob_t *J = nullptr;
    // EXPECT is used because the fatal assertions return without a value, which a function
    // returning a pointer does not allow.
    EXPECT_EQ(SUCCESS, KJobCreate(Name, FALSE, &J, nullptr));
    J->State = kjsCompleted;
    J->Credential.U = Alice;
    J->CompletionTime = static_cast<unsigned long>(CompletionTime);
    J->CompletionCode = Code;
    // Gives the job a run of 100 seconds that ended at CompletionTime.
    J->StartTime = static_cast<unsigned long>(CompletionTime - 100);
    KCJobTableInsert(Name, J);
    // Done is what TearDown destroys, so a completed job not recorded here would outlive the test.
    Done.push_back(J);
    return J;
  }
  // GoogleTest builds a new fixture object for each test, so these start null and empty every
  // time; SetUp then fills the node pointers.
  knode_t *N1 = nullptr, *N2 = nullptr;
  std::vector<kjob_t *> Done;
};

TEST_F(KUIJobQueryTest, HostList)
{
  kjob_t *J = Idle("h");
  KNLAdd(&J->NodeList, N1, 1);
  KNLAdd(&J->NodeList, N2, 1);
  EXPECT_EQ(SUCCESS, Run("h", Query("HostList")));
  EXPECT_EQ("n1,n2", Reply());
  // The kind is written in lower case here and in mixed case above: both spellings must reach the
  // same query.
  EXPECT_EQ(SUCCESS, Run("h", Query("hostlist", nullptr, {{"delim", ":x"}})));
  EXPECT_EQ("n1:n2", Reply()) << "the delimiter's first character";
  EXPECT_EQ(FAILURE, Run("nosuch", Query("HostList")));
  EXPECT_EQ("ERROR:  cannot locate job 'nosuch'\n", Reply());

  // Not started but holding a reservation: the reservation's nodes.
  kjob_t *R = Idle("r");
  // Job r gets no node list of its own in this test, so the n2 in the reply can come only from the
  // reservation made 600 seconds ahead.
  knl_t NL[KMAX_NL_PER_JOB];
  KNLAdd(&NL[0], N2, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(R, NL, KSched.Time + 600, kjrPriority, nullptr, FALSE));
  EXPECT_EQ(SUCCESS, Run("r", Query("HostList")));
  EXPECT_EQ("n2", Reply());
  kjob_t *E = Idle("e");
  (void)E;
  // A job that exists but has neither nodes nor a reservation still answers SUCCESS with an error
  // text, whereas an unknown job name answers FAILURE. Callers cannot rely on the code alone.
  EXPECT_EQ(SUCCESS, Run("e", Query("HostList")));
  EXPECT_EQ("ERROR:  job has no hostlist\n", Reply());
}

TEST_F(KUIJobQueryTest, JobXMLWikiAndJson)
{
  Idle("x1");
  Idle("x2");
  EXPECT_EQ(SUCCESS, Run("ALL", Query("")));
  EXPECT_EQ((std::vector<std::string>{"x1", "x2"}), Sorted(JobIDs())) << "every job alice may see";
  // Drops the first listing so that the next JobIDs call sees the children of one query only.
  KXMLDestroyE(&S.SDE);
  EXPECT_EQ(SUCCESS, Run("x1", Query("State")));
  ASSERT_EQ((std::vector<std::string>{"x1"}), JobIDs());
  KXMLDestroyE(&S.SDE);
  EXPECT_EQ(FAILURE, Run("nosuch", Query("")));
  // This wording has no ERROR prefix and no newline, unlike the host list and JSON refusals, so
  // the texts are not interchangeable.
  EXPECT_EQ("cannot locate job", Reply());

  // Another user's job is left out of lists and refused by name.
  kjob_t *B = Idle("b1");
  // Idle made the job for alice; changing the owner afterwards is enough to take it out of her
  // view.
  B->Credential.U = Bob;
  EXPECT_EQ(SUCCESS, Run("ALL", Query("")));
  EXPECT_EQ((std::vector<std::string>{"x1", "x2"}), Sorted(JobIDs()));
  KXMLDestroyE(&S.SDE);
  EXPECT_EQ(FAILURE, Run("b1", Query("wiki")));
  EXPECT_EQ("ERROR:  User does not have access to requested job", Reply());

  EXPECT_EQ(SUCCESS, Run("x1", Query("wiki")));
  EXPECT_NE(std::string::npos, Reply().find("x1"));
  // The job's document comes from the object export; the reply carries what it gives.
  EXPECT_EQ(SUCCESS, Run("x1", Query("json")));
  // The text is read but not compared: for a job that exists, this case fixes only the return
  // code.
  Reply();
  EXPECT_EQ(FAILURE, Run("nosuch", Query("json")));
  EXPECT_EQ("ERROR:  could not find job 'nosuch'\n", Reply());
}

// A kind of query the server does not know is refused, naming it, and lists no job, whether
// the jobs are named, all asked for or completed ones; "diag" and no kind list the job.
TEST_F(KUIJobQueryTest, UnknownKindIsRefusedNotAnsweredWithTheJob)
{
  Idle("x1");
  // Kind goes into the request's args and Job is the job spec. The rows cover a named job, every
  // job and the completed flag, since a refusal on one of these paths says nothing about the
  // others. The diagx row guards against matching a kind by its leading letters.
  const struct {
    const char *Name;
    const char *Kind;
    const char *Job;
    const char *Flags;
    bool Known;
  } Rows[] = {
      {"the diagnosis", "diag", "x1", nullptr, true},
      {"the diagnosis in capitals", "DIAG", "x1", nullptr, true},
      {"no kind", "", "x1", nullptr, true},
      {"an unknown kind", "nosuchkind", "x1", nullptr, false},
      {"an unknown kind of every job", "nosuchkind", "ALL", nullptr, false},
      {"an unknown kind of completed jobs", "nosuchkind", "ALL", "completed", false},
      {"a known kind's name with more after it", "diagx", "x1", nullptr, false},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Must come before the run: rows with a known kind leave their listing in S.SDE, and a later
    // refused row would otherwise find x1 there.
    KXMLDestroyE(&S.SDE);
    const int RC = Run(R.Job, Query(R.Kind, R.Flags));
    if (R.Known) {
      EXPECT_EQ(SUCCESS, RC);
      EXPECT_EQ((std::vector<std::string>{"x1"}), JobIDs());
      continue;
    }
    EXPECT_EQ(FAILURE, RC);
    EXPECT_TRUE(JobIDs().empty()) << "a job was listed";
    // The refusal repeats the kind as it was given and lists the accepted ones, so adding a kind
    // to the query changes this text as well.
    EXPECT_EQ(std::string("ERROR:  invalid query type '") + R.Kind +
                  "' (diag, hostlist, json, rsvorphans, starttime, stats, template, wiki, "
                  "workflow or a job attribute)\n",
              Reply());
  }
}

TEST_F(KUIJobQueryTest, CompletedJobsWindow)
{
  // One job ended ten days ago and the other one hour ago, so the default window of a day takes in
  // c-new (3600 of 86400 seconds) and leaves out c-old (864000).
  Completed("c-old", KSched.Time - 10 * 86400);
  Completed("c-new", KSched.Time - 3600);
  KStat.EventFileFormat = keffWiki; // the trace is not read
  EXPECT_EQ(SUCCESS, Run("ALL", Query("", "COMPLETED")));
  EXPECT_EQ((std::vector<std::string>{"c-new"}), JobIDs()) << "the last day by default";
  KXMLDestroyE(&S.SDE);

  // At most T: from 14 days before T on.
  kjobconstraint_t JC[2];
  // An upper bound alone moves the start of the window too: with T set to now it opens 14 days
  // back, which takes in c-old at ten days.
  JC[0].AType = kjaCompletionTime;
  JC[0].ACmp = kcmpLE;
  JC[0].ALong[0] = KSched.Time;
  // The bound is given both as a number and as text, with the same value in each.
  KUStrCpy(JC[0].AVal[0], std::to_string(KSched.Time).c_str(), sizeof(JC[0].AVal[0]));
  EXPECT_EQ(SUCCESS, Run("ALL", Query("", "completed"), JC));
  std::vector<std::string> IDs = JobIDs();
  std::sort(IDs.begin(), IDs.end());
  EXPECT_EQ((std::vector<std::string>{"c-new", "c-old"}), IDs);
  KXMLDestroyE(&S.SDE);

  // The workload trace is searched too when events are not written as Wiki.
  KStat.EventFileFormat = keffJson;
  // With the trace searched as well, c-new must still be listed exactly once.
  EXPECT_EQ(SUCCESS, Run("c-new", Query("", "completed")));
  EXPECT_EQ((std::vector<std::string>{"c-new"}), JobIDs());
  // KStat is global, so the JSON setting would otherwise stay in force after this test.
  KStat.EventFileFormat = keffWiki;
}

TEST_F(KUIJobQueryTest, ReservationOrphans)
{
  const std::string Head = "Evaluating reservation job orphans\n\nState               JobID "
                           "                 JobName       ReqRsv\n\n";
  // This job names no required reservation, which gives the closing line that no job needs one.
  Idle("o1");
  EXPECT_EQ(SUCCESS, Run("ALL", Query("rsvorphans")));
  EXPECT_EQ(Head + "No jobs currently require reservations!\n", Reply());

  kjob_t *J = Idle("o2");
  // No reservation called gone is created here, so the job asks for one that does not exist and
  // counts as an orphan. Its empty job name prints as NULL.
  KUStrDup(&J->ReqRID, "gone");
  EXPECT_EQ(SUCCESS, Run("ALL", Query("rsvorphans")));
  EXPECT_EQ(Head + "Idle                    o2                     NULL         gone\n", Reply());
  // For this kind the request's job attribute carries a reservation name to filter by, not a job
  // name.
  EXPECT_EQ(SUCCESS, Run("ALL", Query("rsvorphans", nullptr, {}, "gone")));
  EXPECT_EQ(Head + "Idle                    o2                     NULL         gone\n", Reply());
  // The filter leaves out o2, yet o2 does require a reservation, so the reply is the heading
  // alone, without the line saying that no job needs one.
  EXPECT_EQ(SUCCESS, __KUIJobQueryRsvOrphans(&S, "other"));
  EXPECT_EQ(Head, Reply()) << "no job asks for that one";
}

TEST_F(KUIJobQueryTest, TemplatesAndStatistics)
{
  kjob_t *TJ = nullptr;
  // Templates live outside the fixture's own job lists, which is why TearDown frees them
  // separately.
  ASSERT_EQ(SUCCESS, KTJobAdd("tmpl", &TJ));
  EXPECT_EQ(SUCCESS, Run("ALL", Query("template")));
  EXPECT_EQ((std::vector<std::string>{"tmpl"}), JobIDs());
  KXMLDestroyE(&S.SDE);
  // For templates the job attribute selects by template name; a name that matches nothing is an
  // empty success, not an error.
  EXPECT_EQ(SUCCESS, Run("ALL", Query("template", nullptr, {}, "other")));
  EXPECT_TRUE(JobIDs().empty()) << "only the named template";
  KXMLDestroyE(&S.SDE);
  EXPECT_EQ(FAILURE, KUIJobQueryTemplates(nullptr, nullptr));

  EXPECT_EQ(SUCCESS, Run("ALL", Query("stats")));
  EXPECT_EQ(FAILURE, Run("nosuchjob", Query("stats")));
  EXPECT_EQ("ERROR:    cannot locate job 'nosuchjob'\n", Reply());
}

TEST_F(KUIJobQueryTest, ClassClauseAndNullSpec)
{
  // An unknown class in a Where clause refuses the whole query instead of giving an empty result.
  EXPECT_EQ(FAILURE, Run("ALL", Query("StartTime", nullptr, {{"class", "nosuch"}})));
  EXPECT_EQ("invalid class specified", Reply());
  EXPECT_EQ(FAILURE, KUIJobQuery(nullptr, "alice", nullptr, KPar, &S, nullptr, nullptr));
}

// -- workflow

TEST_F(KUIJobQueryTest, WorkflowDepth)
{
  kjob_t *A1 = Idle("wa");
  kjob_t *B1 = Idle("wb");
  kjob_t *C1 = Idle("wc");
  (void)A1;
  // Parents are given by name, which builds the chain wa, then wb, then wc, each waiting for the
  // one before it to complete.
  DependsOn(B1, "wa");
  DependsOn(C1, "wb");
  struct Row {
    const char *Name, *Job, *Depth;
    std::vector<std::string> Want;
  };
  // Depth counts links in both directions from the queried job. From wa, depth 1 reaches wb and
  // stops before wc; from wb, depth 1 reaches its parent wa and its child wc, so all three are
  // listed. The value 1x is not read as 1: it falls back to 128, which covers the whole chain.
  const Row Rows[] = {
      {"whole chain from the middle", "wb", nullptr, {"wb", "wa", "wc"}},
      {"depth 1 from the top", "wa", "1", {"wa", "wb"}},
      {"depth with trailing non-digits is 128", "wa", "1x", {"wa", "wb", "wc"}},
      {"depth 1 from the middle", "wb", "1", {"wb", "wa", "wc"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Without a depth the request has no max-depth clause at all, so that row exercises the
    // default.
    kxml_t *RE = (R.Depth != nullptr) ? Query("workflow", nullptr, {{"max-depth", R.Depth}})
                                      : Query("workflow");
    EXPECT_EQ(SUCCESS, Run(R.Job, RE));
    std::vector<std::string> IDs = JobIDs();
    std::vector<std::string> Want = R.Want;
    std::sort(IDs.begin(), IDs.end());
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Want, IDs);
    KXMLDestroyE(&S.SDE);
  }
  // Start times follow the chain; the link to the child is listed on the parent.
  EXPECT_EQ(SUCCESS, Run("wa", Query("workflow")));
  // These pointers belong to S.SDE, so they may be used only until it is destroyed below.
  const kxml_t *EA = Child("job", "wa");
  const kxml_t *EB = Child("job", "wb");
  ASSERT_NE(nullptr, EA);
  ASSERT_NE(nullptr, EB);
  EXPECT_EQ(std::to_string(KSched.Time), Attr(EA, "StartTime"));
  // wb has to wait for wa to complete, so its estimate lies 3600 seconds after wa's start, which
  // is now.
  EXPECT_EQ(std::to_string(KSched.Time + 3600), Attr(EB, "StartTime"));
  EXPECT_EQ("idle", Attr(EA, "State"));
  // Only the direct child is linked: wc depends on wb and so does not appear under wa.
  ASSERT_EQ(1, EA->CCount);
  EXPECT_EQ("wb", Attr(EA->C[0], "JobID"));
  EXPECT_EQ("jobcomplete", Attr(EA->C[0], "type"));
  KXMLDestroyE(&S.SDE);
  EXPECT_EQ(FAILURE, Run("nosuch", Query("workflow")));
  EXPECT_EQ("ERROR:  cannot locate job 'nosuch'\n", Reply());
}

TEST_F(KUIJobQueryTest, WorkflowStates)
{
  // The completion code of 1 is what makes the state read failure.
  kjob_t *P = Completed("wp", KSched.Time - 50, 1);
  (void)P;
  kjob_t *C = Idle("wq");
  DependsOn(C, "wp");
  // The block reason is set by hand, since the test does not run the scheduling that would
  // evaluate the dependency. It makes wq read blocked instead of idle.
  C->DependBlockReason = kdJobCompletion;
  EXPECT_EQ(SUCCESS, Run("wq", Query("workflow")));
  EXPECT_EQ("failure", Attr(Child("job", "wp"), "State"));
  EXPECT_EQ("blocked", Attr(Child("job", "wq"), "State"));
  EXPECT_EQ(std::to_string(KSched.Time - 50), Attr(Child("job", "wp"), "CompletionTime"));
}

TEST_F(KUIJobQueryTest, WorkflowCycle)
{
  kjob_t *A1 = Idle("ca");
  kjob_t *B1 = Idle("cb");
  // Each job waits for the other, so the walk from ca goes to cb and comes back to ca; the error
  // reports this path as ca,cb,ca, with the closing job repeated.
  DependsOn(A1, "cb");
  DependsOn(B1, "ca");
  // The listing: only the error element (the queried job's own ancestry loops).
  EXPECT_EQ(SUCCESS, Run("ca", Query("workflow")));
  EXPECT_TRUE(JobIDs().empty());
  const kxml_t *Err = Child("Error", nullptr);
  ASSERT_NE(nullptr, Err);
  EXPECT_EQ("Cycle", Attr(Err, "Type"));
  EXPECT_EQ("ca,cb,ca", Attr(Err, "Cycle"));
  KXMLDestroyE(&S.SDE);

  // The walk itself: the job at which the loop closes never starts.
  std::vector<kjworkflow_t> W(KMAX_WORKFLOW);
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "Data");
  EXPECT_EQ(0, __KUIJobQueryWorkflowRecursive(A1, 0, W.data(), nullptr, 128, E));
  bool Found = false;
  for (const kjworkflow_t &X : W)
    if (X.J == B1) {
      Found = true;
      // The far-off time stands for a start that never comes, and it still counts as computed.
      EXPECT_EQ(2140000000L, X.StartTime);
      EXPECT_EQ(TRUE, X.StartTimeIsComputed);
    }
  EXPECT_TRUE(Found);
  EXPECT_EQ(nullptr, W[0].J) << "the queried job's entry is freed";
  KXMLDestroyE(&E);
  // A null job ends the walk with 0 at once, even without an element to write to, while the
  // listing function answers FAILURE for it.
  EXPECT_EQ(0, __KUIJobQueryWorkflowRecursive(nullptr, 0, W.data(), nullptr, 1, nullptr));
  EXPECT_EQ(FAILURE, __KUIJobQueryWorkflow(nullptr, nullptr, 0, 1));
}

TEST_F(KUIJobQueryTest, WorkflowTableFull)
{
  std::vector<kjworkflow_t> W(KMAX_WORKFLOW);
  kjob_t Other[1];
  // Pointing every entry at a job other than the queried one leaves no free slot. Only the address
  // of Other matters here.
  for (kjworkflow_t &X : W)
    X.J = &Other[0];
  kjob_t *J = Idle("full");
  // With no slot for the first job, the walk must give up and return 0 rather than write past the
  // table.
  EXPECT_EQ(0, __KUIJobQueryWorkflowRecursive(J, 0, W.data(), nullptr, 1, nullptr));
}

// -- start estimates

TEST_F(KUIJobQueryTest, StartEstimateRefusesUnknownNames)
{
  struct Row {
    const char *Name, *Spec, *Want;
  };
  // Each spec has one unknown name, and the rest must pass: alice exists, so the class row gets as
  // far as the class, and n1 exists, so the node row names only n9. The generic resource is quoted
  // with its count, as warp:2.
  const Row Rows[] = {
      {"user", "<job><UserId>ghost</UserId></job>",
       "ERROR:    unknown user 'ghost' in job specification\n"},
      {"class", "<job><UserId>alice</UserId><QueueName>nope</QueueName></job>",
       "ERROR:    unknown class 'nope' in job specification\n"},
      {"account", "<job><ProjectId>acct9</ProjectId></job>",
       "ERROR:    unknown account 'acct9' in job specification\n"},
      {"generic resource", "<job><GRes>warp:2</GRes></job>",
       "ERROR:    unknown generic resource 'warp:2' in job specification\n"},
      {"node", "<job><HostList>n1,n9</HostList></job>",
       "ERROR:    unknown node 'n9' in job specification\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, __KUIJobSpecNamesKnown(R.Spec, EMsg));
    EXPECT_STREQ(R.Want, EMsg);
    long Start = 0;
    // The same spec goes to the estimate itself, which must refuse it too and not only the name
    // check.
    EXPECT_EQ(FAILURE, __KUIJobGetStart(R.Spec, nullptr, nullptr, &Start, nullptr, EMsg,
                                        sizeof(EMsg), nullptr, "alice"));
  }
  kgcred_t *U = nullptr;
  // The lookups come after all rows, so they show that neither the check nor the estimate created
  // an object for a name it did not know.
  EXPECT_EQ(FAILURE, KUserFind("ghost", &U)) << "no user made";
  kclass_t *C = nullptr;
  EXPECT_EQ(FAILURE, KClassFind("nope", &C)) << "no class made";
  knode_t *N = nullptr;
  EXPECT_EQ(FAILURE, KNodeFind("n9", &N)) << "no node made";
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, __KUIJobSpecNamesKnown("<job><UserId>alice</UserId></job>", EMsg));
  // A spec in the short form names no user, class, account or node, so there is nothing to refuse.
  EXPECT_EQ(SUCCESS, __KUIJobSpecNamesKnown("4@600", EMsg));
}

TEST_F(KUIJobQueryTest, StartEstimateArgumentsAndFailure)
{
  kxml_t *E = nullptr;
  // The three calls leave out in turn the job, the place for the result and the job spec; each is
  // refused with FAILURE.
  EXPECT_EQ(FAILURE, __KUIJobGetEStartTime(nullptr, "alice", &S, "", "", nullptr, &E));
  EXPECT_EQ(FAILURE, __KUIJobGetEStartTime("x", "alice", &S, "", "", nullptr, nullptr));
  EXPECT_EQ(FAILURE, __KUIJobGetStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                      nullptr, "alice"));
  // An unknown job: the query answers that no start could be found.
  EXPECT_EQ(FAILURE, Run("nosuch", Query("StartTime")));
  // The text is marked INFO although the query returns FAILURE.
  EXPECT_EQ("\nINFO:  cannot determine start time for job nosuch\n\n", Reply());
}

TEST_F(KUIJobQueryTest, StartEstimateOfAJobHoldingAReservation)
{
  kjob_t *J = Idle("s1");
  knl_t NL[KMAX_NL_PER_JOB];
  KNLAdd(&NL[0], N1, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, NL, KSched.Time + 900, kjrPriority, nullptr, FALSE));
  // The earliest start asked for is 300 seconds ahead and the reservation starts at 900. The start
  // time follows the reservation, while the block message counts down to the requested date.
  J->SpecSMinTime = static_cast<unsigned long>(KSched.Time + 300);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, __KUIJobGetEStartTime("s1", "alice", &S, "rsv", "", nullptr, &E));
  ASSERT_NE(nullptr, E);
  EXPECT_EQ(std::to_string(KSched.Time + 900), Attr(E, "StartTime"))
      << "the reservation's start, whatever placement would give";
  EXPECT_EQ("user-specified startdate not reached for 300 seconds", Attr(E, "blockmsg"));
  KXMLDestroyE(&E);

  // Deferred: hold time plus defer time equal to now reads as one second.
  J->SpecSMinTime = 0;
  bmset(&J->Hold, khDefer);
  KSched.DeferTime = 100;
  // The hold began 100 seconds ago and the deferral lasts 100, so nothing remains; the message
  // shows 1 instead of 0.
  J->HoldTime = static_cast<unsigned long>(KSched.Time - 100);
  ASSERT_EQ(SUCCESS, __KUIJobGetEStartTime("s1", "alice", &S, "rsv", "", nullptr, &E));
  EXPECT_EQ("job deferred for 1 seconds", Attr(E, "blockmsg"));
  KXMLDestroyE(&E);
}

TEST_F(KUIJobQueryTest, StartEstimateMethodsFollowTheFlags)
{
  // Only the reservation estimate can succeed on this fixture (no placement is possible), so
  // the result tells whether it ran.
  kjob_t *J = Idle("s2");
  knl_t NL[KMAX_NL_PER_JOB];
  KNLAdd(&NL[0], N1, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, NL, KSched.Time + 900, kjrPriority, nullptr, FALSE));
  struct Row {
    const char *Flags;
    int Want;
  };
  // An empty flag string and all both include the reservation estimate, and res is accepted like
  // rsv. With hist rsv the result is a failure, so the reservation estimate does not run when
  // history is asked for too.
  const Row Rows[] = {
      {"rsv", SUCCESS},      {"res", SUCCESS}, {"hist rsv", FAILURE}, {"prio", FAILURE},
      {"all", SUCCESS},      {"", SUCCESS},    {"grid", FAILURE}, // peers only: none answers
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Flags);
    kxml_t *E = nullptr;
    EXPECT_EQ(R.Want, __KUIJobGetEStartTime("s2", "alice", &S, R.Flags, "", nullptr, &E));
    if (R.Want == SUCCESS) {
      ASSERT_NE(nullptr, E);
      EXPECT_EQ(std::to_string(KSched.Time + 900), Attr(E, "StartTime"));
    } else {
      // On failure the output pointer must stay null, so a caller never receives a partial
      // element.
      EXPECT_EQ(nullptr, E);
    }
    KXMLDestroyE(&E);
  }
}

// Template extensions a job may have: none, the empty ones a template without extensions
// leaves (no record is kept for them), or a record holding something. Each reader gives for
// the empty ones what it gives for an empty record: the job query's extension element, the
// check of restricted attributes (an infinite wall time is refused once a template applied).
TEST_F(KUIJobQueryTest, TemplateExtensionsReadTheSameWithOrWithoutARecord)
{
  kjob_t *TJ = nullptr;
  ASSERT_EQ(SUCCESS, KTJobAdd("plain", &TJ));
  // The template itself has a record, though nothing in it is set; this is the empty case the two
  // template rows pass on to a job.
  ASSERT_NE(nullptr, TJ->TemplateExtensions);
  // Make brings a fresh job into the row's state; the other fields say what each reader must then
  // give. Record and Element differ on purpose in the template rows: no record is kept, yet the
  // query still shows an element.
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Make;
    bool Record;        // a record is kept
    bool Element;       // the job query shows an extension element
    const char *Action; // its JobReceivingAction attribute
    int Infinite;       // restricted-attribute check of an infinite wall time
  };
  const Row Rows[] = {
    {"no extensions", [](kjob_t *) {}, false, false, "", SUCCESS},
    {"default template without extensions",
     [TJ](kjob_t *J) { ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(J, TJ)); }, false, true, "",
     FAILURE},
    {"set template without extensions",
     [TJ](kjob_t *J) { ASSERT_EQ(SUCCESS, KJobApplySetTemplate(J, TJ, nullptr)); }, false,
     true, "", FAILURE},
    {"record with a receiving action",
     [](kjob_t *J) {
       ASSERT_EQ(SUCCESS, KJobAllocTX(J));
       KUStrDup(&J->TemplateExtensions->JobReceivingAction, "rj");
     },
     true, true, "rj", FAILURE},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row gets its own job, tx0 to tx3, so that a template applied in one row cannot affect
    // the next.
    const std::string Name = "tx" + std::to_string(N++);
    kjob_t *J = Idle(Name.c_str());
    R.Make(J);
    EXPECT_EQ(R.Record, J->TemplateExtensions != nullptr);

    ASSERT_EQ(SUCCESS, Run(Name.c_str(), Query("")));
    const kxml_t *JE = Child("job", Name.c_str());
    ASSERT_NE(nullptr, JE);
    const kxml_t *TE = nullptr;
    for (int I = 0; I < JE->CCount; I++)
      if (JE->C[I] != nullptr && strcmp(JE->C[I]->Name, "tx") == 0)
        TE = JE->C[I];
    // Attr gives an empty string for a null element as well, so this check is what separates a job
    // without extensions from one with empty extensions.
    EXPECT_EQ(R.Element, TE != nullptr);
    EXPECT_EQ(R.Action, Attr(TE, "JobReceivingAction"));
    if (TE != nullptr && R.Action[0] == '\0') {
      EXPECT_EQ(0, TE->ACount) << "an empty element";
    }
    KXMLDestroyE(&S.SDE);

    const auto Wall = J->WCLimit;
    // Sets an infinite wall time just for the check. Only the job that never had a template or a
    // record may keep it; the other three rows are refused.
    J->WCLimit = 2140000000L;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.Infinite, KJobProcessRestrictedAttrs(J, EMsg)) << EMsg;
    J->WCLimit = Wall;
  }
}
