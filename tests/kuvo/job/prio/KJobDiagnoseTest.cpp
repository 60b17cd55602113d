/*
 * Checks the texts, XML elements and flags that KJobDiagnoseEligibility and KJobDiagnoseState give
 * for hand-built jobs, nodes and partitions. The scheduler decisions behind them go through a
 * table of seven function pointers, which the fixture fills with doubles. The doubles take their
 * answers from one global record and note there what they were asked, so a test sets answers, runs
 * a diagnosis, then compares its output and the record. Table tests call SetUp and TearDown again
 * for each row on top of the framework's own calls, so both must stand being run repeatedly.
 */
#include "KJobDiagnose.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KNL.h"
#include "../../req/KReqTestModel.h"
#include "KCred.h"
#include "KJobParCheck.h"
#include "KJobPrio.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the test doubles answer and what they saw.
struct KJobDiagDouble {
  // The defaults describe a job that nothing refuses: selection, policy and dependency checks all
  // pass. A test changes just the answer it is about.
  int SelectJobRc = SUCCESS;
  std::string SelectJobMsg;
  // Unlike the other result fields this one holds TRUE or FALSE, and the double compares it with
  // TRUE to decide whether the job is passed on.
  int SelectJobsRc = TRUE;
  int RejectReason = -1;           // counter the selection raises; -1 = none
  int PolicyRc = SUCCESS;
  std::string PolicyMsg;
  int DependRc = SUCCESS;
  std::string Pars;                // partitions offered to the selection, "name," each
  // Taken while the selection runs, because the diagnosis lifts holds for that time and puts them
  // back; a look at the job afterwards would miss it.
  std::string HoldsSeen;           // "held," or "free," per selection: the job's holds then
  std::vector<std::string> PolicyTypes; // the limit types of each policy check
  std::vector<int> PrioModes;      // display modes of the priority calls
  int SelectKNLRc = FAILURE;
  std::string SelectKNLMsg;
  std::string PreemptOK;           // name of the one job that may be preempted
};

// The table's function types have no context argument, so the doubles can reach their answers only
// through a global. It outlives a test, hence the reset in SetUp.
KJobDiagDouble KJobDiagDbl;

// Copies the prepared message whatever the result is, so a test that sets a refusal should set
// both fields. The copy is bounded by KMAX_LINE, which the caller's buffer must be able to hold.
int KJobDiagTestSelectJob(kjob_t *J, KPolicyTypeEnum, kpar_t *P, unsigned char, unsigned char,
                          unsigned char Diagnostic, unsigned char, char *Msg)
{
  EXPECT_EQ(TRUE, Diagnostic) << "the diagnosis never releases reservations";
  KJobDiagDbl.Pars += std::string(P->Name) + ",";
  KJobDiagDbl.HoldsSeen += bmisclear(&J->Hold) ? "free," : "held,";
  snprintf(Msg, KMAX_LINE, "%s", KJobDiagDbl.SelectJobMsg.c_str());
  return KJobDiagDbl.SelectJobRc;
}

// Stands for the filter that takes a list of jobs and returns those that remain. It looks at the
// first job alone, which it either hands on or drops, and can raise one rejection counter to give
// the drop a reason.
int KJobDiagTestSelectJobs(kjob_t **Src, kjob_t **Dst, KPolicyTypeEnum, int, int, unsigned long,
                           int, int *FR, unsigned char, unsigned char, unsigned char,
                           unsigned char ModifyJob, unsigned char)
{
  // A diagnosis must leave the job as it found it, so a call that asks for changes to the job
  // fails the test.
  EXPECT_EQ(FALSE, ModifyJob);
  // All karLAST counters are cleared first, so the caller finds either no reason or exactly the
  // one the test chose.
  for (int I = 0; I < karLAST; I++)
    FR[I] = 0;
  if (KJobDiagDbl.RejectReason >= 0)
    FR[KJobDiagDbl.RejectReason] = 1;
  Dst[0] = (KJobDiagDbl.SelectJobsRc == TRUE) ? Src[0] : nullptr;
  // The output list is ended by a null pointer, also when no job was selected.
  Dst[1] = nullptr;
  return KJobDiagDbl.SelectJobsRc;
}

// Writes the set of limit types as text in a fixed order, so one string comparison checks the
// whole set: active and system without idle gives "active+system".
int KJobDiagTestPolicies(const kjob_t *, KPolicyTypeEnum, const kbitmap_t *T, const kpar_t *,
                         KPolicyRejectionEnum *, unsigned char *, char *Msg, long)
{
  std::string Types = bmisset(T, klActive) ? "active" : "";
  Types += bmisset(T, klSystem) ? "+system" : "";
  Types += bmisset(T, klIdle) ? "+idle" : "";
  KJobDiagDbl.PolicyTypes.push_back(Types);
  snprintf(Msg, KMAX_LINE, "%s", KJobDiagDbl.PolicyMsg.c_str());
  return KJobDiagDbl.PolicyRc;
}

// Fills in the dependency type and value only on failure. The job-level note then prints them as
// "dependency j.0 jobsuccessfulcomplete not met".
int KJobDiagTestDepend(kjob_t *, KDependEnum *Type, unsigned char, unsigned char *,
                       std::string *Value)
{
  if (KJobDiagDbl.DependRc == FAILURE) {
    *Type = kdJobSuccessfulCompletion;
    *Value = "j.0";
  }
  return KJobDiagDbl.DependRc;
}

// Requires that the caller asks for the XML result but writes nothing to it. The recorded modes
// show how often and in which order header and job were requested.
int KJobDiagTestPrio(kjob_t *, const kpar_t *, double *, int Mode, kxml_t **RE, std::string *,
                     KFormatModeEnum, bool)
{
  EXPECT_NE(nullptr, RE);
  KJobDiagDbl.PrioModes.push_back(Mode);
  return SUCCESS;
}

// The resume attempt has to leave the suspend choice at NOTSET. The message is written on success
// as well, where the diagnosis is expected not to print it.
int KJobDiagTestSelectKNL(kjob_t *, kpar_t *, knl_t *, knl_t *, kmap_t *, kbool_t SAllow, kbool_t,
                          kbool_t *, char *Msg, int *)
{
  EXPECT_EQ(NOTSET, SAllow);
  snprintf(Msg, KMAX_LINE, "%s", KJobDiagDbl.SelectKNLMsg.c_str());
  return KJobDiagDbl.SelectKNLRc;
}

// Accepts a preemptee by name, so a single call of the diagnosis can show both outcomes when
// several jobs run on the node. A message is written only for a refusal.
int KJobDiagTestPreempt(kjob_t *, kjob_t *Preemptee, long, const kpar_t *, char *Msg)
{
  if (KJobDiagDbl.PreemptOK == Preemptee->Name)
    return SUCCESS;
  snprintf(Msg, KMAX_LINE, "priority too low");
  return FAILURE;
}

} // namespace

// Base for all tests here: it adds the doubles and two partitions with room to the setup it
// inherits. Index 0 is the global partition "ALL" and index 1 is "base"; the tests change these
// entries after SetUp has run.
class KJobDiagnoseTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    // Drops answers and recordings of the previous test or row; without it the appended strings
    // and lists would go on growing.
    KJobDiagDbl = KJobDiagDouble{};
    // The initializer goes by position, so the doubles must stand in the order of the table's
    // members. Their signatures all differ, so a swapped pair does not compile.
    const kjobdiagcalls_t Calls = {KJobDiagTestSelectJob, KJobDiagTestSelectJobs,
                                   KJobDiagTestPolicies,  KJobDiagTestDepend,
                                   KJobDiagTestPrio,      KJobDiagTestSelectKNL,
                                   KJobDiagTestPreempt};
    KJobDiagnoseSetCalls(&Calls);
    // Eight processors match two nodes of four, the usual size in these tests. A job of 6 tasks
    // thus passes the partition's processor check (6 of 8) and is refused later, by what the nodes
    // hold (4).
    KPar[0].ConfigNodes = 2;
    KPar[0].ARes.Procs = KPar[0].CRes.Procs = 8;
    KPar[1].ConfigNodes = 2;
    KPar[1].ARes.Procs = KPar[1].CRes.Procs = 8;
  }
  void TearDown() override
  {
    KJobDiagnoseSetCalls(nullptr);
    // The pointer may refer to a node made by the test, so it is cleared before the base class
    // tears down and cannot reach the next test.
    KSched.GN = nullptr;
    KReqTest::TearDown();
  }

  // An idle job of TC tasks of Procs processors each, expected to stay idle.
  static kjob_t *IdleJob(const char *Name, int Procs, int TC)
  {
    // The expected state is set because any other than idle would add a job-level note of its own.
    // The total is worked out here from the arguments, so a test that alters the requirements
    // afterwards must set it again, as the one with two requirements does.
    kjob_t *J = Job(Name, Procs, TC);
    J->EState = kjsIdle;
    J->TotalProcCount = Procs * TC;
    return J;
  }

  // The text diagnosis of J with the given display flags.
  static std::string Text(kjob_t *J, std::initializer_list<int> Flags = {},
                          const kbitmap_t *Ign = nullptr, knode_t *N = nullptr)
  {
    kbitmap_t F;
    for (int B : Flags)
      bmset(&F, (unsigned)B);
    // The old content proves that the eligibility text replaces what the string held, while
    // KJobDiagnoseState appends to it. An expected empty result therefore really means that
    // nothing was reported.
    std::string Out = "stale";
    EXPECT_EQ(SUCCESS, KJobDiagnoseEligibility(J, nullptr, N, kptSoft, kfmHuman, &F, Ign, &Out,
                                               nullptr, TRUE));
    return Out;
  }

  static std::string Attr(const kxml_t *E, const char *Name)
  {
    // Four lines' worth of room, since the Warning attribute joins the job-level message with the
    // partition notes. The result of the lookup is not checked; callers compare the returned text.
    char Buf[KMAX_LINE * 4] = "";
    KXMLGetAttr(E, Name, nullptr, Buf, sizeof(Buf));
    return Buf;
  }
};

// Either output may be missing as long as the format asked for has its own: text needs the string,
// XML needs the element. The last two rows pass the other output to show that it is no substitute.
TEST_F(KJobDiagnoseTest, RefusesMissingArgumentsWithoutOutput)
{
  kjob_t *J = IdleJob("j.1", 1, 1);
  kxml_t *DE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
  std::string Out = "kept";
  struct Row {
    const char *Name;
    kjob_t *J;
    KFormatModeEnum Mode;
    std::string *Out;
    kxml_t *DE;
  };
  const Row Rows[] = {
      {"no job", nullptr, kfmHuman, &Out, nullptr},
      {"neither text nor element", J, kfmHuman, nullptr, nullptr},
      {"text asked without text", J, kfmHuman, nullptr, DE},
      {"XML asked without element", J, kfmXML, &Out, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KJobDiagnoseEligibility(R.J, nullptr, nullptr, kptSoft, R.Mode, nullptr,
                                               nullptr, R.Out, R.DE, TRUE));
    // A successful call would have replaced the text, so "kept" shows that the arguments are
    // checked before any output is touched.
    EXPECT_EQ("kept", Out);
  }
  kxml_t *C = nullptr;
  EXPECT_EQ(FAILURE, KXMLGetChild(DE, nullptr, nullptr, &C)) << "nothing added to the element";
  EXPECT_EQ(FAILURE, KJobDiagnoseState(nullptr, nullptr, kptSoft, nullptr, nullptr, &Out));
  KXMLDestroyE(&DE);
}

// A job-level note is enough to end a diagnosis without kcmVerbose. The first note starts with a
// space and later ones do not, and the texts are compared whole, so a changed blank or line end
// fails the test.
TEST_F(KJobDiagnoseTest, JobLevelNotesStopTheAnalysisWithoutVerbose)
{
  struct Row {
    const char *Name;
    // Runs after SetUp and after the job is made; a change made earlier would be lost to the reset
    // of the doubles or have no job to act on.
    std::function<void(kjob_t *)> Set;
    const char *Want;
  };
  const Row Rows[] = {
      {"user hold", [](kjob_t *J) { bmset(&J->Hold, khUser); },
       " NOTE:  job cannot run  (job has hold in place)\n"},
      {"held state without hold bits", [](kjob_t *J) { J->State = kjsHold; },
       " NOTE:  job cannot run  (job has hold in place)\n"},
      {"non-idle state", [](kjob_t *J) { J->State = kjsVacated; },
       " NOTE:  job cannot run  (non-idle state Vacated)\n"},
      {"non-idle expected state", [](kjob_t *J) { J->EState = kjsRunning; },
       " NOTE:  job cannot run  (non-idle expected state Running)\n"},
      {"user start date",
       [](kjob_t *J) { J->SMinTime = J->SpecSMinTime = KTEST_NOW + 3600; },
       " NOTE:  job cannot run  (user specified start date not reached for 1:00:00)\n"},
      {"dependency", [](kjob_t *) { KJobDiagDbl.DependRc = FAILURE; },
       " NOTE:  job cannot run  (dependency j.0 jobsuccessfulcomplete not met)\n"},
      {"available processors", [](kjob_t *) { KPar[0].ARes.Procs = 1; },
       " NOTE:  job cannot run  (insufficient available procs:  1 available)\n"},
      {"two notes, the second on its own line",
       [](kjob_t *J) {
         J->State = kjsVacated;
         // The job needs 2 processors (2 tasks of 1), so one available in the global partition is
         // one too few and gives the second note.
         KPar[0].ARes.Procs = 1;
       },
       " NOTE:  job cannot run  (non-idle state Vacated)\n"
       "NOTE:  job cannot run  (insufficient available procs:  1 available)\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    kjob_t *J = IdleJob("j.1", 1, 2);
    R.Set(J);
    EXPECT_EQ(R.Want, Text(J));
    EXPECT_EQ("", KJobDiagDbl.Pars) << "no partition is analysed";
    TearDown();
  }
}

// With kcmVerbose the analysis goes on past the hold. For that time the job is treated as
// released, and afterwards hold, state and expected state must all be back, since a diagnosis may
// not release a job.
TEST_F(KJobDiagnoseTest, HeldJobIsAnalysedAsIfReleasedAndRestored)
{
  Node("n1", 4, 1000);
  kjob_t *J = IdleJob("j.1", 1, 2);
  bmset(&J->Hold, khUser);
  J->State = kjsHold;
  J->EState = kjsDeferred;
  std::string Out = Text(J, {kcmVerbose});
  EXPECT_EQ(0u, Out.find(" NOTE:  job cannot run  (job has hold in place)\n")) << Out;
  EXPECT_EQ("base,", KJobDiagDbl.Pars);
  EXPECT_EQ("free,", KJobDiagDbl.HoldsSeen) << "the selection sees the job released";
  EXPECT_NE(std::string::npos, Out.find("\nNode Availability for Partition base --------\n "
                                        "NOTE:  job cannot run  (job has hold in place)\n"))
      << Out;
  EXPECT_TRUE(bmisset(&J->Hold, khUser));
  EXPECT_EQ(kjsHold, J->State);
  EXPECT_EQ(kjsDeferred, J->EState);
}

// Unlike a user hold, a defer hold alone neither prints a note nor stops the analysis without
// kcmVerbose: the partition is still tried and its node listed.
TEST_F(KJobDiagnoseTest, DeferHoldAloneGivesNoJobLevelText)
{
  Node("n1", 4, 1000);
  kjob_t *J = IdleJob("j.1", 1, 2);
  bmset(&J->Hold, khDefer);
  // The defer hold still counts as a job-level note, so no "can run" verdict follows.
  EXPECT_EQ("n1                       available: 4 tasks supported\n", Text(J));
  EXPECT_EQ("base,", KJobDiagDbl.Pars);
  EXPECT_TRUE(bmisset(&J->Hold, khDefer));
}

TEST_F(KJobDiagnoseTest, SystemStartDateIsNotCountedAndShowsOnlyInHeadings)
{
  Node("n1", 4, 1000);
  kjob_t *J = IdleJob("j.1", 1, 2);
  // SpecSMinTime is left alone, which makes this a system start date; the user's case sets both
  // fields. The 60 seconds appear as 00:01:00, while an hour is shown as 1:00:00.
  J->SMinTime = KTEST_NOW + 60;
  std::string Plain = Text(J);
  EXPECT_EQ(std::string::npos, Plain.find("start date")) << Plain;
  EXPECT_NE(std::string::npos, Plain.find("NOTE:  job can run in partition base")) << Plain;
  std::string Verbose = Text(J, {kcmVerbose});
  EXPECT_EQ(0u, Verbose.find("\nNode Availability for Partition base --------\n NOTE:  job "
                             "cannot run  (system specified start date not reached for "
                             "00:01:00)\n"))
      << Verbose;
}

// The node n1 could take the job in all these rows, yet no node line is expected: the first check
// that refuses a partition writes its note and ends the work on that partition.
TEST_F(KJobDiagnoseTest, PartitionChecksWriteTheirNotes)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Set;
    const char *Want;
  };
  const Row Rows[] = {
      {"not selectable",
       [](kjob_t *) {
         KJobDiagDbl.SelectJobRc = FAILURE;
         KJobDiagDbl.SelectJobMsg = "job hold active - User";
       },
       "NOTE:  job violates constraints for partition base (job hold active - User)\n\n"},
      {"filtered with a reason",
       [](kjob_t *) {
         KJobDiagDbl.SelectJobsRc = FALSE;
         KJobDiagDbl.RejectReason = karClass;
       },
       "NOTE:  job does not meet specific constraints for partition base (Class)\n\n"},
      {"selected nothing without a reason", [](kjob_t *) { KJobDiagDbl.SelectJobsRc = FALSE; },
       "NOTE:  job does not meet specific constraints for partition base (UNKNOWN)\n\n"},
      {"policy",
       [](kjob_t *) {
         KJobDiagDbl.PolicyRc = FAILURE;
         KJobDiagDbl.PolicyMsg = "user maxjob limit reached";
       },
       "NOTE:  job cannot run in partition base (user maxjob limit reached)\n"},
      {"class",
       [](kjob_t *J) {
         // Static because the job keeps the pointer after the lambda has returned. The selection
         // double lets the job through, so it is the later class check that writes this note.
         static kclass_t C{};
         C.Index = 3;
         J->Credential.C = &C;
       },
       "NOTE:  required class not configured in partition base\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    Node("n1", 4, 1000);
    kjob_t *J = IdleJob("j.1", 1, 2);
    R.Set(J);
    EXPECT_EQ(R.Want, Text(J));
    TearDown();
  }
}

// The selection refuses the job, but its note is held back when the job was submitted to a
// krmtNONE manager and its destination is a krmtKuvo one with krmfAutoStart. Taking away that flag
// alone brings the note back.
TEST_F(KJobDiagnoseTest, MigratedJobGetsNoSelectionNote)
{
  Node("n1", 4, 1000);
  kjob_t *J = IdleJob("j.1", 1, 2);
  krm_t Local{}, Peer{};
  Local.Type = krmtNONE;
  Peer.Type = krmtKuvo;
  bmset(&Peer.Flags, krmfAutoStart);
  J->SubmitRM = &Local;
  J->DestinationRM = &Peer;
  KJobDiagDbl.SelectJobRc = FAILURE;
  KJobDiagDbl.SelectJobMsg = "INFO:     job j.1 was migrated to a remote peer\n";
  EXPECT_EQ("", Text(J));
  bmunset(&Peer.Flags, krmfAutoStart);
  EXPECT_NE("", Text(J)) << "without auto-start the note shows";
  // Both managers live on this function's stack while the job lasts until TearDown, so the
  // pointers are removed before they dangle.
  J->SubmitRM = J->DestinationRM = nullptr;
}

// One partition is scanned, so one policy check is expected, and it covers the active and system
// limits without the idle ones.
TEST_F(KJobDiagnoseTest, PolicyCheckUsesActiveAndSystemUnlessIdlePolicyBlocked)
{
  Node("n1", 4, 1000);
  kjob_t *J = IdleJob("j.1", 1, 2);
  Text(J);
  ASSERT_EQ(1u, KJobDiagDbl.PolicyTypes.size());
  EXPECT_EQ("active+system", KJobDiagDbl.PolicyTypes[0]);
}

// The partition table is filled with one entry per skip rule and the names seen by the selection
// are compared. For an ordinary job "base" and "tail" remain; a co-allocation job is tried in the
// global partition and nowhere else.
TEST_F(KJobDiagnoseTest, ScansPartitionsBySkipRules)
{
  struct Row {
    const char *Name;
    bool CoAlloc;
    const char *Want;
  };
  const Row Rows[] = {
      {"ordinary job: never the global partition", false, "base,tail,"},
      {"co-allocation job: the global partition only", true, "ALL,"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    // A name that starts with the character 1 marks an entry to pass over, even though it has
    // nodes. The scan goes on behind it, as "tail" shows.
    KUStrCpy(KPar[2].Name, "\1gone", sizeof(KPar[2].Name));
    KPar[2].ConfigNodes = 4;
    KUStrCpy(KPar[3].Name, "empty", sizeof(KPar[3].Name));
    KPar[3].ConfigNodes = 0;
    KUStrCpy(KPar[4].Name, "SHARED", sizeof(KPar[4].Name));
    KPar[4].ConfigNodes = 4;
    KUStrCpy(KPar[5].Name, "tail", sizeof(KPar[5].Name));
    KPar[5].ConfigNodes = 4;
    // Slot 6 is not filled here, and the scan is expected to end there. This entry has a name and
    // nodes and would be visited if the loop merely skipped the gap.
    KUStrCpy(KPar[7].Name, "after the end", sizeof(KPar[7].Name));
    KPar[7].ConfigNodes = 4;
    kjob_t *J = IdleJob("j.1", 1, 1);
    if (R.CoAlloc)
      bmset(&J->Flags, kjfCoAlloc);
    Text(J);
    EXPECT_EQ(R.Want, KJobDiagDbl.Pars);
    TearDown();
  }
}

// The node lines are the same in all rows and the verdict after them varies. The partition's
// processors are compared first (2 needed, 1 available), then what the nodes offer: 6 tasks pass
// the partition's 8 processors but find 4 on n1, as n2 is down.
TEST_F(KJobDiagnoseTest, NodeLinesAndVerdicts)
{
  struct Row {
    const char *Name;
    int Procs, TC;
    std::function<void(kjob_t *)> Set;
    const char *Want;
  };
  const char *Lines = "n1                       available: 4 tasks supported\n"
                      "n2                       rejected: State (Down)\n";
  const Row Rows[] = {
      {"fits", 1, 2, [](kjob_t *) {},
       "NOTE:  job can run in partition base (sufficient procs: 2 procs needed, 4 procs "
       "available)\n"},
      {"partition short of available processors", 1, 2, [](kjob_t *) { KPar[1].ARes.Procs = 1; },
       "NOTE:  job req cannot run in partition base (insufficient procs: 2 procs needed, 1 procs "
       "available)\n\n"},
      {"nodes do not hold the tasks", 1, 6, [](kjob_t *) {},
       "NOTE:  job req cannot run in partition base (available procs do not meet requirements: 6 "
       "procs needed, 4 procs found)\n"
       "idle procs:   4  feasible procs:   4\n"
       "\nNode Rejection Summary: [State: 1]\n\n"},
      {"too few nodes", 1, 2, [](kjob_t *J) { J->Request.NC = 2; },
       "NOTE:  job cannot run in partition base (insufficient idle nodes: 2 nodes needed, 1 "
       "nodes available)\n\n"},
      {"disabled resource manager", 1, 2,
       [](kjob_t *) {
         // Static because the partition keeps the pointer beyond the lambda. A disabled manager
         // does not change the verdict; its note follows the positive one.
         static krm_t RM{};
         KUStrCpy(RM.Name, "pbs", sizeof(RM.Name));
         RM.State = krmsDisabled;
         KPar[1].RM = &RM;
       },
       "NOTE:  job can run in partition base (sufficient procs: 2 procs needed, 4 procs "
       "available)\n"
       "NOTE:  RM 'pbs' (partition 'base') is disabled\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    Node("n1", 4, 1000);
    Node("n2", 4, 1000, knsDown);
    kjob_t *J = IdleJob("j.1", R.Procs, R.TC);
    R.Set(J);
    EXPECT_EQ(std::string(Lines) + R.Want, Text(J));
    // The partition table is global, so the row's manager is taken out before anything else uses
    // the entry.
    KPar[1].RM = nullptr;
    TearDown();
  }
}

// With more than one requirement the verdicts and headings carry the requirement's number, and a
// positive verdict counts tasks instead of processors. A requirement that fits does not hide the
// failure of another.
TEST_F(KJobDiagnoseTest, MultiRequirementVerdictAndSummaryHeadings)
{
  Node("n1", 4, 1000);
  Node("n2", 4, 1000, knsDown);
  kjob_t *J = IdleJob("j.1", 1, 2);
  kjob_t *Second = IdleJob("j.2", 2, 8);
  // The second requirement is borrowed from another job. The donor's slot is cleared so that one
  // requirement does not belong to two jobs, and the index is set to match its new slot.
  J->Req[1] = Second->Req[0];
  Second->Req[0] = nullptr;
  J->Req[1]->Index = 1;
  // 2 tasks of 1 processor and 8 of 2 make 2 + 16 = 18. Both partitions get 18 as well, so their
  // checks pass and the node verdict is reached: n1 takes two tasks of the second requirement, 4
  // processors of the 16 needed.
  J->TotalProcCount = 18;
  KPar[0].ARes.Procs = KPar[1].ARes.Procs = 18;
  std::string Out = Text(J, {kcmVerbose});
  EXPECT_NE(std::string::npos, Out.find("\nNode Availability for Req 0 in Partition base "
                                        "--------\n"))
      << Out;
  EXPECT_NE(std::string::npos,
            Out.find("NOTE:  req 0 can run in partition base (sufficient tasks: 2 tasks needed, 4 "
                     "tasks available)\n\n"))
      << Out;
  EXPECT_NE(std::string::npos,
            Out.find("NOTE:  job req cannot run in partition base (available procs do not meet "
                     "requirements: 16 procs needed, 4 procs found)\n"
                     "idle procs:   4  feasible procs:   4\n"
                     "\nReq 1 Node Rejection Summary: [State: 1]\n\n"))
      << Out;
}

TEST_F(KJobDiagnoseTest, IgnoredReasonIsCountedButHasNoLine)
{
  Node("n1", 4, 1000);
  Node("n2", 4, 1000, knsDown);
  // Six tasks are more than n1 can take. The refusal is needed because the rejection summary comes
  // with a negative verdict and is absent when the job fits.
  kjob_t *J = IdleJob("j.1", 1, 6);
  kbitmap_t Ign;
  bmset(&Ign, karState);
  std::string Out = Text(J, {}, &Ign);
  EXPECT_EQ(std::string::npos, Out.find("n2")) << Out;
  EXPECT_NE(std::string::npos, Out.find("\nNode Rejection Summary: [State: 1]\n\n")) << Out;
}

// Nodes with the same outcome share a line with their names folded into a range, and a lone node
// is written without brackets. The verdict adds up processors: 3 * 4 + 100 + 2000 = 2112, so n05
// counts with all 2000 although its line shows 982 tasks.
TEST_F(KJobDiagnoseTest, SummaryGroupsNodesIntoHostRanges)
{
  for (const char *Name : {"n01", "n02", "n03"})
    Node(Name, 4, 1000);
  Node("n04", 100, 1000);
  Node("n05", 2000, 1000);
  Node("n06", 4, 1000, knsDown);
  Node("n07", 4, 1000, knsDown);
  kjob_t *J = IdleJob("j.1", 1, 2);
  KPar[1].ARes.Procs = 4000;
  std::string Out = Text(J, {kcmSummary});
  EXPECT_EQ("available for 4 tasks     - n[01-03]\n"
            "available for 100 tasks     - n04\n"
            "available for 982 tasks     - n05\n"
            "rejected for State        - n[06-07]\n"
            "NOTE:  job can run in partition base (sufficient procs: 2 procs needed, 2112 procs "
            "available)\n",
            Out);
}

// The display flags are input and output: above 256 configured nodes in the global partition the
// call sets kcmSummary in the caller's own bitmap. The test calls the diagnosis directly because
// the Text helper keeps its bitmap to itself.
TEST_F(KJobDiagnoseTest, LargeClusterTurnsSummaryOnForTheCaller)
{
  Node("n1", 4, 1000);
  kjob_t *J = IdleJob("j.1", 1, 2);
  KPar[0].ConfigNodes = 257;
  kbitmap_t F;
  std::string Out;
  ASSERT_EQ(SUCCESS, KJobDiagnoseEligibility(J, nullptr, nullptr, kptSoft, kfmHuman, &F, nullptr,
                                             &Out, nullptr, TRUE));
  EXPECT_TRUE(bmisset(&F, kcmSummary));
  EXPECT_EQ(0u, Out.find("available for 4 tasks     - n1\n")) << Out;
  // kcmVerbose2 asks for single node lines and wins over the cluster size, so the flag stays clear
  // and the line also shows an allocation priority.
  kbitmap_t V2;
  bmset(&V2, kcmVerbose2);
  ASSERT_EQ(SUCCESS, KJobDiagnoseEligibility(J, nullptr, nullptr, kptSoft, kfmHuman, &V2, nullptr,
                                             &Out, nullptr, TRUE));
  EXPECT_FALSE(bmisset(&V2, kcmSummary));
  EXPECT_EQ(0u, Out.find("n1                       available: 4 tasks supported  "
                         "allocationpriority="))
      << Out;
  KPar[0].ConfigNodes = 256;
  kbitmap_t Small;
  KJobDiagnoseEligibility(J, nullptr, nullptr, kptSoft, kfmHuman, &Small, nullptr, &Out, nullptr,
                          TRUE);
  EXPECT_FALSE(bmisset(&Small, kcmSummary)) << "256 nodes is not more than 256";
}

// A requirement of 0 processors is matched against nodes without processors, so n1 with its 4 does
// not count. A partition named SHARED takes precedence: in the last row both pools exist and only
// n1 is listed. No "can run" verdict follows the node lines.
TEST_F(KJobDiagnoseTest, RequirementWithoutProcessorsUsesItsNodePool)
{
  struct Row {
    const char *Name;
    bool License;  // add a node without processors
    bool Shared;   // put n1 into a partition named SHARED
    const char *Want;
  };
  const Row Rows[] = {
      {"nodes without processors", true, false,
       "lic                      available: 9999 tasks supported\n"},
      {"no node without processors", false, false, "NOTE:  no matching nodes located\n"},
      {"shared partition", true, true, "n1                       available: 4 tasks supported\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    knode_t *N1 = Node("n1", 4, 1000);
    if (R.License)
      Node("lic", 0, 0);
    if (R.Shared) {
      // The partition is found by its name. Its index and the node's PtIndex have to agree, or n1
      // would not belong to it.
      KUStrCpy(KPar[2].Name, "SHARED", sizeof(KPar[2].Name));
      KPar[2].Index = 2;
      N1->PtIndex = 2;
    }
    kjob_t *J = IdleJob("j.1", 0, 1);
    EXPECT_EQ(R.Want, Text(J));
    TearDown();
  }
}

TEST_F(KJobDiagnoseTest, GlobalNodeServesRequirementsWithoutProcessors)
{
  knode_t *G = Node("GLOBAL", 0, 0, knsDown);
  Node("n1", 4, 1000);
  // Once this is set, the node it points to is the sole candidate for a requirement without
  // processors, which is why n1 must not appear in the output below.
  KSched.GN = G;
  kjob_t *J = IdleJob("j.1", 0, 1);
  EXPECT_EQ("", Text(J)) << "a rejected global node is shown in detail only";
  std::string Out = Text(J, {kcmVerbose});
  EXPECT_NE(std::string::npos, Out.find("GLOBAL                   rejected: State (Down)\n"))
      << Out;
  EXPECT_EQ(std::string::npos, Out.find("n1")) << Out;
}

// Refuses the policy check in the partition named "other" only.
static int KJobDiagTestPolicyOther(const kjob_t *, KPolicyTypeEnum, const kbitmap_t *,
                                   const kpar_t *P, KPolicyRejectionEnum *, unsigned char *,
                                   char *Msg, long)
{
  // Records partition names in the list that otherwise holds limit types, so the XML test can see
  // in which order the partitions were checked.
  KJobDiagDbl.PolicyTypes.push_back(P->Name);
  if (strcmp(P->Name, "other") != 0)
    return SUCCESS;
  snprintf(Msg, KMAX_LINE, "too many jobs");
  return FAILURE;
}

// One partition accepts the job and one refuses it, so the element must show both outcomes. The
// system start date appears in the job's warning but does not make "base" ineligible, and the
// global partition is listed as not eligible.
TEST_F(KJobDiagnoseTest, XMLFormHasClusterJobAndPartitionElements)
{
  Node("n1", 4, 1000);
  Node("n2", 4, 1000, knsDown);
  KUStrCpy(KPar[2].Name, "other", sizeof(KPar[2].Name));
  KPar[2].Index = 2;
  KPar[2].ConfigNodes = 1;
  kjob_t *J = IdleJob("j.1", 1, 2);
  J->SMinTime = KTEST_NOW + 60;
  // The two entries for resuming and preempting stay null, as this job is neither suspended nor a
  // preemptor.
  kjobdiagcalls_t Calls = {};
  Calls.CheckPolicies = KJobDiagTestPolicyOther;
  Calls.SelectJob = KJobDiagTestSelectJob;
  Calls.SelectJobs = KJobDiagTestSelectJobs;
  Calls.CheckDependency = KJobDiagTestDepend;
  Calls.CalcStartPriority = KJobDiagTestPrio;
  KJobDiagnoseSetCalls(&Calls);
  kxml_t *DE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "ELIGIBILITY"));
  kbitmap_t F;
  bmset(&F, kcmVerbose);

  ASSERT_EQ(SUCCESS, KJobDiagnoseEligibility(J, nullptr, nullptr, kptSoft, kfmXML, &F, nullptr,
                                             nullptr, DE, TRUE));
  EXPECT_EQ((std::vector<std::string>{"base", "other"}), KJobDiagDbl.PolicyTypes);
  // Header and job priority are asked for once each, although two partitions are analysed.
  EXPECT_EQ((std::vector<int>{kpdHeader, kpdJob}), KJobDiagDbl.PrioModes);

  kxml_t *Cluster = nullptr, *JE = nullptr, *P = nullptr, *N = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(DE, "cluster", nullptr, &Cluster));
  ASSERT_EQ(SUCCESS, KXMLGetChild(DE, "job", nullptr, &JE));
  EXPECT_EQ(" NOTE:  job cannot run  (system specified start date not reached for 00:01:00),"
            "NOTE:  job cannot run in partition other (too many jobs)\n",
            Attr(JE, "Warning"));
  // The token is the position of the search: -1 starts at the first child and each call moves it
  // on until no match is left. It has to be reset before the next search, here for the nodes.
  int Tok = -1;
  std::vector<std::string> Pars;
  while (KXMLGetChild(DE, "par", &Tok, &P) == SUCCESS)
    Pars.push_back(Attr(P, "name") + "=" + Attr(P, "eligible"));
  EXPECT_EQ((std::vector<std::string>{"ALL=FALSE", "base=TRUE", "other=FALSE"}), Pars);
  Tok = -1;
  std::vector<std::string> Nodes;
  while (KXMLGetChild(Cluster, "node", &Tok, &N) == SUCCESS)
    Nodes.push_back(Attr(N, "NODEID") + "|" + Attr(N, "OLDMESSAGE"));
  // The policy refused "other" before its nodes were looked at, so the nodes appear once, from
  // "base".
  ASSERT_EQ(2u, Nodes.size());
  EXPECT_EQ(0u, Nodes[0].find("n1|n1                       available: 4 tasks supported  "
                              "allocationpriority="))
      << Nodes[0];
  // In XML a rejected node's message has a single blank after the name, while an available node
  // keeps the padded column of the text form.
  EXPECT_EQ(0u, Nodes[1].find("n2|n2 rejected: State (Down)  allocationpriority=")) << Nodes[1];
  KXMLDestroyE(&DE);
}

// All rows use a state other than idle, so no eligibility text follows and the state lines can be
// compared alone. The leading "before|" shows that the text is appended.
TEST_F(KJobDiagnoseTest, StateLinesForExpectedStateAndHolds)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Set;
    const char *Want;
  };
  const Row Rows[] = {
      {"expected state differs",
       [](kjob_t *J) {
         J->State = kjsStarting;
         J->EState = kjsIdle;
       },
       "EState 'Idle' does not match current state 'Starting'\n"},
      {"running, expected starting", [](kjob_t *J) {
         J->State = kjsRunning;
         // For a running job an expected state of starting or deferred counts as normal and gives
         // no mismatch line.
         J->EState = kjsStarting;
       },
       ""},
      {"expected deferred", [](kjob_t *J) {
         J->State = kjsRunning;
         J->EState = kjsDeferred;
       },
       ""},
      {"holds with a reason",
       [](kjob_t *J) {
         J->State = J->EState = kjsRunning;
         bmset(&J->Hold, khUser);
         bmset(&J->Hold, khSystem);
         J->HoldReason = khrAdmin;
       },
       "Holds:          User,System:Admin  \n"},
      {"defer hold",
       [](kjob_t *J) {
         J->State = J->EState = kjsRunning;
         bmset(&J->Hold, khDefer);
         // The time shown is what remains of the deferral: 3700 seconds less the 100 already
         // passed leaves 3600, printed as 1:00:00.
         J->HoldTime = KTEST_NOW - 100;
         KSched.DeferTime = 3700;
         J->DeferCount = 2;
       },
       "Holds:          Defer  (DeferTime: 1:00:00  DeferCount: 2)\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    kjob_t *J = IdleJob("j.1", 1, 1);
    R.Set(J);
    std::string Out = "before|";
    EXPECT_EQ(SUCCESS, KJobDiagnoseState(J, nullptr, kptSoft, nullptr, nullptr, &Out));
    EXPECT_EQ(std::string("before|") + R.Want, Out);
    TearDown();
  }
}

TEST_F(KJobDiagnoseTest, StateAppendsTheEligibilityOfAnIdleJob)
{
  Node("n1", 4, 1000);
  kjob_t *J = IdleJob("j.1", 1, 2);
  std::string Out = "before|";
  EXPECT_EQ(SUCCESS, KJobDiagnoseState(J, nullptr, kptSoft, nullptr, nullptr, &Out));
  EXPECT_EQ("before|n1                       available: 4 tasks supported\n"
            "NOTE:  job can run in partition base (sufficient procs: 2 procs needed, 4 procs "
            "available)\n",
            Out);
}

// The same job serves both rows because only the double's answer changes. The partition record is
// not reset in between, so the check at the end covers both runs.
TEST_F(KJobDiagnoseTest, SuspendedJobIsTriedForResume)
{
  kjob_t *J = IdleJob("j.1", 1, 1);
  J->State = J->EState = kjsSuspended;
  struct Row {
    int Rc;
    const char *Msg, *Want;
  };
  const Row Rows[] = {{SUCCESS, "", "job can be resumed\n"},
                      {FAILURE, "nodes busy", "job cannot be resumed: nodes busy\n"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Want);
    KJobDiagDbl.SelectKNLRc = R.Rc;
    KJobDiagDbl.SelectKNLMsg = R.Msg;
    std::string Out;
    KJobDiagnoseState(J, nullptr, kptSoft, nullptr, nullptr, &Out);
    EXPECT_EQ(R.Want, Out);
  }
  EXPECT_EQ("", KJobDiagDbl.Pars) << "a suspended job gets no eligibility analysis";
}

// Two jobs on the node give one line for each outcome, with the partition's name added to both and
// the refusal reason quoted.
TEST_F(KJobDiagnoseTest, VerbosePreemptorListsJobsOnTheNode)
{
  knode_t *N = Node("n1", 4, 1000);
  kjob_t *A = IdleJob("run.a", 1, 1);
  kjob_t *B = IdleJob("run.b", 1, 1);
  Place(A, N, 1);
  Place(B, N, 1);
  // Names a job that does not exist, as the node's map holds names and not pointers; the listing
  // has to cope with a name it cannot resolve.
  N->JMap["gone"] = 1;
  kjob_t *J = IdleJob("j.1", 1, 2);
  bmset(&J->Flags, kjfPreemptor);
  KJobDiagDbl.PreemptOK = "run.b";
  kbitmap_t F;
  bmset(&F, kcmVerbose);
  std::string Out;
  KJobDiagnoseState(J, N, kptSoft, &F, nullptr, &Out);
  EXPECT_NE(std::string::npos,
            Out.find("NOTE:  job run.a cannot be preempted - 'priority too low - partition "
                     "(base)'\nNOTE:  job run.b can be preempted - partition (base)\n"))
      << Out;
  EXPECT_EQ(std::string::npos, Out.find("gone")) << "a job not found is passed over";
  std::string Plain;
  KJobDiagnoseState(J, N, kptSoft, nullptr, nullptr, &Plain);
  EXPECT_EQ(std::string::npos, Plain.find("preempted")) << "only with kcmVerbose";
}

// A dependency value comes from the user: a long one must not push the job-level message past
// its 1024 bytes.
static int KJobDiagTestLongDepend(kjob_t *, KDependEnum *Type, unsigned char, unsigned char *,
                           std::string *Value)
{
  *Type = kdJobStart;
  *Value = std::string(3000, 'd');
  return FAILURE;
}

// The state note is short and the dependency value has 3000 characters, so the cut falls inside
// the value. The text is 1023 long because the last of the 1024 bytes is the terminator.
TEST_F(KJobDiagnoseTest, JobLevelMessageStopsAtItsBound)
{
  Node("n1", 4, 1000);
  kjob_t *J = IdleJob("j.1", 1, 2);
  J->State = kjsVacated;
  // Only the dependency entry is set. The refusal expected in the XML part, "non-idle state
  // 'Vacated'", thus does not come from the selection double but from what the diagnosis uses for
  // an empty entry.
  kjobdiagcalls_t Calls = {};
  Calls.CheckDependency = KJobDiagTestLongDepend;
  KJobDiagnoseSetCalls(&Calls);
  std::string Out = Text(J);
  EXPECT_EQ(1023u, Out.size());
  EXPECT_EQ(0u, Out.find(" NOTE:  job cannot run  (non-idle state Vacated)\nNOTE:  job cannot "
                         "run  (dependency ddd"))
      << Out.substr(0, 120);
  kxml_t *DE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
  kbitmap_t F;
  // Needed to get past the job-level notes to the partition, whose note must start right behind
  // the cut message: offset 1023 is the first position after 1023 characters.
  bmset(&F, kcmVerbose);
  ASSERT_EQ(SUCCESS, KJobDiagnoseEligibility(J, nullptr, nullptr, kptSoft, kfmXML, &F, nullptr,
                                             nullptr, DE, TRUE));
  kxml_t *JE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(DE, "job", nullptr, &JE));
  // The partition's note follows the bounded job-level message.
  EXPECT_EQ(1023u, Attr(JE, "Warning").find(",NOTE:  job violates constraints for partition base "
                                            "(non-idle state 'Vacated')\n\n"));
  KXMLDestroyE(&DE);
}

// With kcmFuture neither the user hold nor the single available processor in the partition counts
// against the job. The verdict rests on the nodes alone, 4 processors on n1 for the 2 needed, and
// the hold itself stays in place.
TEST_F(KJobDiagnoseTest, FutureSkipsJobNotesAndThePartitionProcessorVerdict)
{
  Node("n1", 4, 1000);
  kjob_t *J = IdleJob("j.1", 1, 2);
  bmset(&J->Hold, khUser);
  KPar[1].ARes.Procs = 1;
  std::string Out = Text(J, {kcmFuture});
  EXPECT_EQ("n1                       available: 4 tasks supported\n"
            "NOTE:  job can run in partition base (sufficient procs: 2 procs needed, 4 procs "
            "available)\n",
            Out);
  EXPECT_TRUE(bmisset(&J->Hold, khUser));
}

// The ignored reason also removes the node's group from the grouped form, while the count in the
// rejection summary still includes it.
TEST_F(KJobDiagnoseTest, SummaryLeavesOutNodesOfIgnoredReasons)
{
  Node("n1", 4, 1000);
  Node("n2", 4, 1000, knsDown);
  kjob_t *J = IdleJob("j.1", 1, 6);
  kbitmap_t Ign;
  bmset(&Ign, karState);
  std::string Out = Text(J, {kcmSummary}, &Ign);
  EXPECT_EQ("available for 4 tasks     - n1\n"
            "NOTE:  job req cannot run in partition base (available procs do not meet "
            "requirements: 6 procs needed, 4 procs found)\n"
            "idle procs:   4  feasible procs:   4\n"
            "\nNode Rejection Summary: [State: 1]\n\n",
            Out);
}

// Runs with the built-in selection in place of the doubles. It applies checks the doubles skip: a
// system start date ahead, which the doubles let pass as "can run", is here a reason to refuse the
// partition.
TEST_F(KJobDiagnoseTest, DefaultSelectionStandInsExplainRefusals)
{
  KJobDiagnoseSetCalls(nullptr);
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Set;
    const char *Want;
  };
  const Row Rows[] = {
      {"fits", [](kjob_t *) {},
       "n1                       available: 4 tasks supported\n"
       "NOTE:  job can run in partition base (sufficient procs: 2 procs needed, 4 procs "
       "available)\n"},
      {"class the partition lacks",
       [](kjob_t *J) {
         static kclass_t C{};
         C.Index = 5;
         KUStrCpy(C.Name, "gold", sizeof(C.Name));
         J->Credential.C = &C;
       },
       // The partition's own access check names the class before selection counts it.
       "NOTE:  job violates constraints for partition base (partition base does not support "
       "requested class gold)\n\n"},
      {"system start date ahead", [](kjob_t *J) { J->SMinTime = KTEST_NOW + 60; },
       "NOTE:  job violates constraints for partition base (startdate in '00:01:00')\n\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    // Must come after SetUp, which has just installed the doubles again.
    KJobDiagnoseSetCalls(nullptr);
    KSched.JobMaxTaskCount = 32768;
    Node("n1", 4, 1000);
    kjob_t *J = IdleJob("j.1", 1, 2);
    // The partition check wants a user and group that exist on this host.
    kgcred_t *U = nullptr, *G = nullptr;
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
    U->OID = 1000;
    G->OID = 100;
    J->Credential.U = U;
    J->Credential.G = G;
    R.Set(J);
    EXPECT_EQ(R.Want, Text(J));
    J->Credential.C = nullptr;
    TearDown();
  }
}

// The texts are searched for and not compared whole, because the verdict after the node lines
// differs between rows. Reasons that have no detail text, such as the host list, end without
// brackets.
TEST_F(KJobDiagnoseTest, NodeLinePerRejectionReason)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *, knode_t *, knode_t *)> Set;
    const char *Want; // the line of n2
  };
  const Row Rows[] = {
      {"state, with its text", [](kjob_t *, knode_t *, knode_t *N2) { N2->State = knsDrained; },
       "n2                       rejected: State (Drained)\n"},
      {"host list, without text",
       [](kjob_t *J, knode_t *N1, knode_t *) {
         // The flag makes the host list count and the index ties it to requirement 0. The list
         // names n1 alone, so n2 is refused though it has free processors.
         bmset(&J->IFlags, kjifHostList);
         KNLAdd(&J->ReqHList, N1, 1);
         J->HLIndex = 0;
       },
       "n2                       rejected: HostList\n"},
      {"tasks per node",
       [](kjob_t *J, knode_t *, knode_t *N2) {
         // Six tasks must go on one node and n2 has room for 5, so it is refused. The verdict says
         // 8 processors, those of n1; had the 5 of n2 been added it would say 13.
         J->Req[0]->TasksPerNode = 6;
         N2->CRes.Procs = N2->ARes.Procs = 5;
       },
       // A refused node may still report tasks: they are not feasible ones.
       "n2                       rejected: TaskCount (inadequate tasks per node available)\n"
       "NOTE:  job can run in partition base (sufficient procs: 6 procs needed, 8 procs "
       "available)\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    knode_t *N1 = Node("n1", 8, 1000);
    knode_t *N2 = Node("n2", 4, 1000);
    kjob_t *J = IdleJob("j.1", 1, 6);
    R.Set(J, N1, N2);
    std::string Out = Text(J);
    EXPECT_NE(std::string::npos, Out.find(R.Want)) << Out;
    TearDown();
  }
}
