// The resource-manager diagnostics report.
#include "KRMShow.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KID.h"
#include "KMB.h"
#include "KNL.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KSNL.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "KUKey.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Builds manager records by hand, runs KRMShow on them and compares the report, as text or as XML,
// with the expected lines. The helpers form a chain: Add claims a record, Show or Verbose renders
// the report, and Block and HasLine pick out what is compared. The report also reads global state
// such as KSched, KRMFunc, KAM and KPar, so the fixture resets these and then sets values that
// keep unrelated notes out. Tests driven by a table of rows mostly reset within the loop as well,
// so that one row cannot leak into the next.
class KRMShowTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Clean();
    KSched.Time = 1700000000;
    // With no spool directory named, the spool checks stay quiet in tests that are not about them.
    KSched.SpoolDir[0] = '\0';
    KSched.RMRetryTimeCap = 3600;
    KSched.MaxRMPollInterval = 30;
    // UID 0 keeps out the note about admin privileges that a data manager brings; one row below
    // sets 1000 to get it.
    KSched.UID = 0;
    // A driver that is not marked as initialised adds an ALERT line to its manager's block, so
    // each one is marked here.
    for (krmfunc_t &F : KRMFunc)
      F.IsInitialized = TRUE;
  }
  void TearDown() override { Clean(); }
  static void Clean()
  {
    // The message list and the two command strings are freed while the records still hold their
    // pointers, which is why this loop comes before the table reset.
    for (krm_t &M : KRM) {
      KMBFree(&M.MB, TRUE);
      KUFree(&M.SubmitCmd);
      KUFree(&M.StartCmd);
    }
    KRMTableReset();
    KSchedReset();
    KRMFuncReset();
    KRMRecordReset();
    KAMReset();
    KIDTableReset();
    KParReset();
    KGResReset(); // the licence display counts registry slots from 1
  }

  // A claimed record with the settings a configured manager has by default.
  static krm_t *Add(const char *Name, KRMTypeEnum Type, KRMStateEnum State)
  {
    krm_t *R = nullptr;
    // EXPECT is used here because the ASSERT macros return without a value and cannot stand in a
    // function that returns a pointer.
    EXPECT_EQ(SUCCESS, KRMAdd(Name, &R));
    R->Type = Type;
    R->State = State;
    R->MaxFailCount = 80;
    // Without this, a manager that stands beside a PBS one would get the warning about a TYPE that
    // was not specified.
    R->TypeIsExplicit = TRUE;
    return R;
  }

  static std::string Show(const char *Spec, std::vector<int> Modes = {})
  {
    kbitmap_t BM;
    for (int M : Modes)
      bmset(&BM, M);
    // The marker text shows whether KRMShow replaced the string; a report that was merely appended
    // would begin with "untouched".
    std::string Out = "untouched";
    EXPECT_EQ(SUCCESS, KRMShow("admin", Spec, nullptr, &Out, kfmHuman, &BM));
    return Out;
  }
  static std::string Verbose(const char *Spec = nullptr) { return Show(Spec, {kcmVerbose}); }

  static bool HasLine(const std::string &Text, const std::string &Line)
  {
    // A newline is put in front so that the first line can match too, and Line must be followed by
    // one, so "Version: 23" is not found within "Version: 230". Text that ends without a newline
    // does not match on its last line.
    return ("\n" + Text).find("\n" + Line + "\n") != std::string::npos;
  }

  // Text between the line beginning with From and the next blank line.
  static std::string Block(const std::string &Text, const std::string &From)
  {
    size_t B = Text.find(From);
    if (B == std::string::npos)
      return "";
    size_t E = Text.find("\n\n", B);
    // The length E + 1 - B keeps the newline that ends the last line, which HasLine needs. For
    // "RM[a]\n  x\n\nNOTE" the result is "RM[a]\n  x\n". A missing From gives an empty string, and
    // without a blank line the rest of the text is returned.
    return Text.substr(B, (E == std::string::npos) ? std::string::npos : E + 1 - B);
  }

  // Records one failure as the ring expects it: time, function and message go into the slot at
  // FailIndex, which then moves on and wraps at KMAX_PSIFAIL. Just the failure count is raised, so
  // a test sets RespTotalCount itself.
  static void Fail(kpsi_t *P, KRMFuncEnum F, long T, const char *Msg)
  {
    P->FailTime[P->FailIndex] = T;
    P->FailType[P->FailIndex] = F;
    P->FailMsg[P->FailIndex] = Msg;
    P->FailIndex = (P->FailIndex + 1) % KMAX_PSIFAIL;
    P->RespFailCount[F]++;
  }

  static std::string XMLText(kxml_t *E)
  {
    std::string S;
    // A failed conversion is reported and the string gathered so far is returned, for the reason
    // given at Add's own check: this function has a return value.
    EXPECT_EQ(SUCCESS, KXMLToKString(E, S, nullptr, TRUE, FALSE));
    return S;
  }
};

TEST_F(KRMShowTest, BriefReportShowsHeadersServersAndWarningsOnly)
{
  krm_t *A = Add("pbs1", krmtPBS, krmsActive);
  KUStrCpy(A->P[0].HostName, "head01", sizeof(A->P[0].HostName));
  A->P[0].Port = 15001;
  KUStrDup(&A->ExtHost, "head01.example.org");
  // No port is set for the fall-back server, and the expected line shows the bare host name
  // without ":0".
  KUStrCpy(A->P[1].HostName, "head02", sizeof(A->P[1].HostName));
  // Index 1 makes the fall-back server the acting one, which brings the warning even in the brief
  // report.
  A->ActingMaster = 1;
  A->P[0].RespTotalCount[0] = 12; // served requests, yet no note without verbose mode
  krm_t *B = Add("peer", krmtKuvo, krmsNONE);
  bmset(&B->RTypes, krmrtCompute);

  // The whole report is compared, so any extra line breaks this test. The two lone newlines at the
  // end are what the accounting and identity sections leave when they have nothing to show.
  const std::string Want =
      "diagnosing resource managers\n\n"
      "RM[pbs1]      State: Active  Type: PBS\n"
      "  Server:             head01:15001\n"
      "  ExtHost:            head01.example.org\n"
      "  Fallback Server:    head02\n"
      "  WARNING:  primary server has failed.  fallback server 'head02' is acting primary\n"
      "RM[peer]      State: ---  Type: KUVO  ResourceType: COMPUTE\n"
      "  WARNING:  SERVER attribute must be specified for peer interfaces\n"
      "\n"  // the accounting manager's section
      "\n"; // the identity managers' section
  EXPECT_EQ(Want, Show(nullptr));
}

TEST_F(KRMShowTest, HeaderLineByRecord)
{
  struct Row {
    const char *Name;
    // Each row changes a record that starts as a PBS manager in state Down, so a row names just
    // what differs.
    std::function<void(krm_t *)> Set;
    std::vector<int> Modes;
    const char *Want;
  };
  const Row Rows[] = {
    {"state none shows dashes", [](krm_t *R) { R->State = krmsNONE; }, {},
     "RM[one]       State: ---  Type: PBS"},
    {"ravlen flag names the type", [](krm_t *R) { bmset(&R->IFlags, krmifIsRavlen); }, {},
     "RM[one]       State: Down  Type: RAVLEN"},
    {"subtype follows the type",
     [](krm_t *R) {
       // The sub-type is taken by number and its text from KRMSubType[1], so the expected line
       // cannot be written as a constant; the null Want sends the row to its own branch.
       R->Type = krmtNative;
       R->SubType = static_cast<KRMSubTypeEnum>(1);
     },
     {}, nullptr},
    {"non-compute types only in verbose mode", [](krm_t *R) { bmset(&R->RTypes, krmrtLicense); },
     {}, "RM[one]       State: Down  Type: PBS"},
    {"non-compute types in verbose mode",
     [](krm_t *R) {
       bmset(&R->RTypes, krmrtLicense);
       bmset(&R->RTypes, krmrtStorage);
     },
     {kcmVerbose}, "RM[one]       State: Down  Type: PBS  ResourceType: LICENSE,STORAGE"},
    {"long name is cut",
     [](krm_t *R) { memset(R->Name, 'n', KMAX_NAME - 1), R->Name[KMAX_NAME - 1] = '\0'; }, {},
     nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Clean also clears the driver table, so the drivers have to be marked as initialised again
    // before the report runs.
    Clean();
    for (krmfunc_t &F : KRMFunc)
      F.IsInitialized = TRUE;
    krm_t *M = Add("one", krmtPBS, krmsDown);
    R.Set(M);
    std::string Out = Show(nullptr, R.Modes);
    // The title "diagnosing resource managers" has 28 characters and two newlines follow it, so
    // the first manager line starts at offset 30.
    std::string First = Out.substr(30, Out.find('\n', 30) - 30);
    if (R.Want != nullptr) {
      // Rows without a Want are told apart by the record: a sub-type means the NATIVE row,
      // anything else the long name.
      EXPECT_EQ(R.Want, First);
    } else if (M->SubType != krmstNONE) {
      EXPECT_EQ(std::string("RM[one]       State: Down  Type: NATIVE:") + KRMSubType[1], First);
    } else {
      // "RM[" and 60 of the name's 63 characters fill the 63-character label.
      EXPECT_EQ("RM[" + std::string(60, 'n') + "  State: Down  Type: PBS", First);
    }
  }
}

TEST_F(KRMShowTest, InternalQueueOnlyInVerboseMode)
{
  // The type is given as well as the name, yet the brief report must leave this record out while
  // still showing its neighbour.
  Add("internal", krmtS3, krmsActive);
  Add("wiki1", krmtWiki, krmsActive);
  std::string Brief = Show(nullptr);
  EXPECT_EQ(std::string::npos, Brief.find("RM[internal]"));
  EXPECT_NE(std::string::npos, Brief.find("RM[wiki1]"));
  EXPECT_NE(std::string::npos, Verbose().find("RM[internal]"));
  // Hidden as it is, it still counts as configured: no alert.
  EXPECT_EQ(std::string::npos, Brief.find("ALERT"));
}

TEST_F(KRMShowTest, SelectorChoosesSections)
{
  Add("pbs1", krmtPBS, krmsActive);
  Add("wiki1", krmtWiki, krmsActive);
  // A named accounting manager lets the rows tell "am:bank" and the bare "bank", which select its
  // section, from "am:other", which selects nothing.
  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
  const char *NoRM = "ALERT:  no resource manager configured\n";
  struct Row {
    const char *Spec;
    bool Pbs1, Wiki1, Alert;
    int Sections; // blank-line sections after the managers (accounting, identity)
  };
  // A bare name is looked for among the managers of each kind, while a known prefix limits the
  // search to one kind and an empty name after it selects the whole kind. An unknown prefix such
  // as "bogus:" is ignored, but "node:" selects nothing. Alert is false in each row, as managers
  // are configured even where none matches.
  const Row Rows[] = {
    {"", true, true, false, 2},         {"pbs1", true, false, false, 0},
    {"PBS1", true, false, false, 0},  {"rm:wiki1", false, true, false, 0},
    {"RM:", true, true, false, 0},      {"nosuch", false, false, false, 0},
    {"am:bank", false, false, false, 1}, {"bank", false, false, false, 1},
    {"am:other", false, false, false, 0}, {"node:pbs1", false, false, false, 0},
    {"bogus:pbs1", true, false, false, 0}, {"id:", false, false, false, 1},
    {"am:", false, false, false, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Spec);
    std::string Out = Show(R.Spec);
    EXPECT_EQ(R.Pbs1, Out.find("RM[pbs1]") != std::string::npos);
    EXPECT_EQ(R.Wiki1, Out.find("RM[wiki1]") != std::string::npos);
    EXPECT_EQ(R.Alert, Out.find(NoRM) != std::string::npos);
    // With the display stand-ins both other sections add a lone "\n".
    size_t Blank = 0;
    // The scan starts right after the title, yet compares with the character before it. With
    // "am:bank" the report is the title plus "\n", and the newline at offset 30 follows the one at
    // 29, giving a count of 1.
    for (size_t I = 30; I < Out.size(); I++)
      Blank += (Out[I] == '\n' && Out[I - 1] == '\n') ? 1 : 0;
    EXPECT_EQ(static_cast<size_t>(R.Sections), Blank);
  }
}

TEST_F(KRMShowTest, AlertsWithoutManagersAndOnPartitionOverflow)
{
  std::string Out = Show(nullptr);
  // Here the title's blank line is followed by the two empty sections and then the alert, which
  // explains the four newlines in a row.
  EXPECT_EQ("diagnosing resource managers\n\n\n\nALERT:  no resource manager configured\n", Out);

  KSched.ParBufOverflow = TRUE;
  // One manager is enough to replace the missing-manager alert, so the overflow alert stands
  // alone.
  Add("pbs1", krmtPBS, krmsActive);
  Out = Show(nullptr);
  EXPECT_TRUE(HasLine(Out, "ALERT:    inadequate partitions available.  Requested RM/partition "
                           "may not be created."));
  EXPECT_NE(std::string::npos, Out.find("\n       Increase partition count or contact "));
  EXPECT_EQ(std::string::npos, Out.find("no resource manager configured"));
}

TEST_F(KRMShowTest, TextWithoutOutputFails)
{
  Add("pbs1", krmtPBS, krmsActive);
  // The text form needs a string to write to. The XML form below takes just the element, and a
  // null mode bitmap is accepted as the brief report.
  EXPECT_EQ(FAILURE, KRMShow("admin", nullptr, nullptr, nullptr, kfmHuman, nullptr));
  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&RE, "Data"));
  EXPECT_EQ(SUCCESS, KRMShow("admin", nullptr, RE, nullptr, kfmXML, nullptr));
  KXMLDestroyE(&RE);
}

TEST_F(KRMShowTest, RetryNoteByStateAndAge)
{
  struct Row {
    const char *Name;
    KRMStateEnum State;
    int Failures;
    long Age;
    const char *Want; // null: no retry note
  };
  const char *Next3 =
      "  NOTE: will retry connection at next scheduling iteration (3 sequential failures)\n";
  const char *Next1 =
      "  NOTE: will retry connection at next scheduling iteration (1 sequential failures)\n";
  // The delay is 60 seconds, doubled for each further failure. Four failures give 60 * 8 = 480,
  // and 80 seconds after the state change 400 remain, shown as 00:06:40. At an age of exactly 60 a
  // first failure is already due. A manager in state Down skips the delay altogether.
  const Row Rows[] = {
    {"down retries next iteration whatever the delay", krmsDown, 3, 5, Next3},
    {"corrupt within the delay", krmsCorrupt, 1, 10,
     "  NOTE: will retry connection in 00:00:50 (1 sequential failures)\n"
     "        use 'krmctl -m state=enabled one' to retry immediately\n"},
    {"corrupt after the delay", krmsCorrupt, 1, 70, Next1},
    {"corrupt at the delay", krmsCorrupt, 1, 60, Next1},
    {"four failures wait 480 s", krmsCorrupt, 4, 80,
     "  NOTE: will retry connection in 00:06:40 (4 sequential failures)\n"
     "        use 'krmctl -m state=enabled one' to retry immediately\n"},
    {"active has no note", krmsActive, 3, 5, nullptr},
    {"no failure no note", krmsCorrupt, 0, 5, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Clean();
    SetUp();
    krm_t *M = Add("one", krmtPBS, R.State);
    M->RestoreFailureCount = R.Failures;
    // The age counts back from the fixed clock that SetUp has just set again.
    M->StateMTime = static_cast<unsigned long>(KSched.Time - R.Age);
    std::string Out = Verbose();
    if (R.Want == nullptr) {
      EXPECT_EQ(std::string::npos, Out.find("will retry connection"));
    } else {
      // The note must follow the header line directly, so state, type and note are searched for as
      // one string.
      EXPECT_NE(std::string::npos, Out.find(std::string("State: ") + KRMState[R.State] +
                                            "  Type: PBS\n" + R.Want))
          << Out;
    }
  }
}

TEST_F(KRMShowTest, RetryDelaySaturatesAtTheCap)
{
  struct Row {
    const char *Name;
    int Failures;
    long Cap, Poll, Want;
  };
  // Worked values: three failures give 60 * 4 = 240, seven give 60 * 64 = 3840 and are cut to
  // 3600, and two give 120, raised to the poll interval of 600. With no failures the result is 0
  // although the poll interval is 30. The INT_MAX rows need the doubling to stop at the cap, even
  // when the cap is LONG_MAX, as running on would overflow.
  const Row Rows[] = {
    {"first failure", 1, 3600, 0, 60},
    {"third failure doubles twice", 3, 3600, 0, 240},
    {"cut to the cap", 7, 3600, 0, 3600},
    {"huge count stays at the cap", INT_MAX, 3600, 0, 3600},
    {"huge count and cap do not overflow", INT_MAX, LONG_MAX, 0, LONG_MAX},
    {"raised to the poll interval", 2, 3600, 600, 600},
    {"cap below a minute", 5, 20, 0, 20},
    {"no failure", 0, 3600, 30, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The function reads just the record it is given and the two KSched settings, so the record
    // need not be in the table.
    krm_t M;
    M.RestoreFailureCount = R.Failures;
    KSched.RMRetryTimeCap = R.Cap;
    KSched.MaxRMPollInterval = R.Poll;
    EXPECT_EQ(R.Want, KRMShowRetryDelay(&M));
  }
  EXPECT_EQ(0, KRMShowRetryDelay(nullptr));

  // In the report: a corrupt manager after countless failures waits no longer than the cap.
  KSched.RMRetryTimeCap = 3600;
  KSched.MaxRMPollInterval = 30;
  // The cap of 3600 less the 100 seconds gone by leaves 3500, which is 00:58:20.
  krm_t *M = Add("one", krmtPBS, krmsCorrupt);
  M->RestoreFailureCount = INT_MAX;
  M->StateMTime = static_cast<unsigned long>(KSched.Time - 100);
  EXPECT_TRUE(HasLine(Verbose(), "  NOTE: will retry connection in 00:58:20 (2147483647 "
                                 "sequential failures)"));
}

TEST_F(KRMShowTest, VerboseBlockOrderForPlainManager)
{
  krm_t *R = Add("pbs1", krmtPBS, krmsActive);
  bmset(&R->RTypes, krmrtCompute);
  KUStrCpy(R->P[0].HostName, "head01", sizeof(R->P[0].HostName));
  // With both a number and a version text set, the report prints the text in quotes; a row of the
  // next test covers the number alone.
  R->Version = 1100;
  KUStrCpy(R->APIVersion, "11.0", sizeof(R->APIVersion));
  // Given in microseconds and printed in a fitting unit: 1500 becomes 1.50 ms.
  R->P[0].TimeoutInUSec = 1500;
  KUStrDup(&R->Description, "main cluster");
  R->MaxFailCount = 5;
  R->JobIDFormatIsInteger = TRUE;
  R->NC = 4;
  R->JobCount = 7;
  bmset(&R->Languages, krmtPBS);
  bmset(&R->SubLanguages, krmtWiki);
  // Slot 0 holds the totals over all functions, with times in milliseconds: 10000 / 4 samples is
  // 2.50s on average, and the longest of 4500 is 4.50s.
  R->P[0].RespTotalCount[0] = 4;
  R->P[0].RespTotalTime[0] = 10000;
  R->P[0].RespMaxTime[0] = 4500;

  // The block is compared as one string because the order of its lines is part of what is tested.
  // The later test looks for single lines and would not notice a swap.
  const std::string Want =
      "RM[pbs1]      State: Active  Type: PBS  ResourceType: COMPUTE\n"
      "  Server:             head01\n"
      "  NoNeedNodes:          FALSE\n"
      "  Timeout:            1.50 ms\n"
      "  Description:        main cluster\n"
      "  Max Fail/Iteration: 5\n"
      "  JobID Format:       integer\n"
      "  Version:            '11.0'\n"
      "  Objects Reported:   Nodes=4 (0 procs)  Jobs=7\n"
      "  Event Management:   (event interface disabled)\n"
      "  RM Performance:     AvgTime=2.50s  MaxTime=4.50s  (4 samples)\n"
      "  RM Languages:       PBS\n"
      "  RM Sub-Languages:   WIKI\n";
  std::string Out = Verbose();
  EXPECT_EQ(Want, Block(Out, "RM[pbs1]")) << Out;
  // Requests were served: the closing note tells how to clear the statistics.
  EXPECT_NE(std::string::npos,
            Out.find("\nNOTE:  use 'krmctl -f messages <RMID>|AM' to clear stats/failures\n"));
}

TEST_F(KRMShowTest, VerboseLinesByRecord)
{
  // Master and Tpl are static so that the rows' lambdas can use them without a capture. Master is
  // read when a lambda runs, after the loop below has set it for that row.
  static krm_t *Master = nullptr;
  static kjob_t Tpl;
  KUStrCpy(Tpl.Name, "tpl", sizeof(Tpl.Name));
  struct Row {
    const char *Name;
    KRMTypeEnum Type;
    std::function<void(krm_t *)> Set;
    std::vector<std::string> Want;
    std::vector<std::string> Absent;
  };
  // Want lists lines that must be in the block and Absent lines that must not, each compared in
  // full. Absent mostly guards a neighbouring case, such as a clock skew of 30 seconds that stays
  // below the warning while -45 brings it.
  const Row Rows[] = {
    {"driver not initialised", krmtWiki,
     [](krm_t *) { KRMFunc[krmtWiki].IsInitialized = FALSE; },
     {"  ALERT:  Failed to initialize RM 'one', please see the log files"}, {}},
    {"pbs driver library missing", krmtPBS,
     [](krm_t *) { KRMFunc[krmtPBS].IsInitialized = FALSE; },
     {"  ALERT:  Could not load libravlen.so library for RM 'one', please see the "
      "documentation on how to install and configure with Ravlen"},
     {}},
    {"unparsed pbs version", krmtPBS,
     [](krm_t *R) { KUStrCpy(R->APIVersion, "x.y", sizeof(R->APIVersion)); },
     {"  Version:            'x.y'", "  NOTE:  version info not correctly parsed"}, {}},
    {"numeric version", krmtWiki, [](krm_t *R) { R->Version = 230; },
     {"  Version:            230"}, {"  NoNeedNodes:          FALSE"}},
    {"local queue counter, no event line", krmtS3,
     [](krm_t *R) {
       // The flag swaps two lines: the counter is shown and the line about the event interface is
       // left out.
       bmset(&R->IFlags, krmifLocalQueue);
       R->JobCounter = 42;
     },
     {"  JobCounter:         42"}, {"  Event Management:   (event interface disabled)"}},
    {"environment separators", krmtNative,
     [](krm_t *R) { KUStrDup(&R->Env, "A=1\x1e" "B=2"); }, {"  Environment:        A=1;B=2"},
     {}},
    {"nodes pending", krmtWiki, [](krm_t *R) { R->NC = -1; },
     {"  NOTE:  nodes not yet reported (request pending)"}, {}},
    {"jobs only", krmtWiki, [](krm_t *R) { R->JobCount = 3; }, {"  Objects Reported:   Jobs=3"},
     {}},
    {"single logical node of a storage manager", krmtNative,
     [](krm_t *R) {
       // A single node of a storage manager is printed as "1 (N/A)" instead of the usual object
       // line, and without a cluster query both storage warnings appear.
       bmset(&R->RTypes, krmrtStorage);
       R->NC = 1;
     },
     {"  Nodes Reported:     1 (N/A)",
      "  WARNING:  cluster query interface MUST be specified for storage rm",
      "  WARNING:  no resources reported for storage rm"},
     {}},
    {"network manager with query url", krmtNative,
     [](krm_t *R) {
       // With network and storage both set, the warnings speak of the network type. The query URL
       // removes the demand for an interface, but the missing resources are still reported.
       bmset(&R->RTypes, krmrtNetwork);
       bmset(&R->RTypes, krmrtStorage);
       R->FuncURL[krmClusterQuery] = "exec:///opt/net.query";
     },
     {"  WARNING:  no resources reported for network rm"},
     {"  WARNING:  cluster query interface MUST be specified for network rm"}},
    {"job limit note", krmtWiki, [](krm_t *R) { R->MaxJobsAllowed = 500; },
     {"  NOTE: only 500 jobs are being loaded from RM (see RMCFG[] MAXJOBS)"}, {}},
    {"master, fnlist, templates and thresholds", krmtWiki,
     [](krm_t *R) {
       // The function list prints as clusterquery,jobstart although jobstart is set first, because
       // a bitmap keeps no order of insertion. The minimum template is left unset, so its line
       // must be absent. The threshold of 3600 seconds shows as 1:00:00.
       R->MRM = Master;
       R->FnListSpecified = TRUE;
       bmset(&R->FnList, krmJobStart);
       bmset(&R->FnList, krmClusterQuery);
       R->JMax = &Tpl;
       R->JDef = &Tpl;
       R->NodeFailureRsvProfile = "failprof";
       R->StageThreshold = 3600;
       R->Profile = "stats";
     },
     {"  Master RM:          master", "  FnList:             clusterquery,jobstart",
      "  Max Template:       tpl", "  Default Template:   tpl", "  JobTemplate:        tpl",
      "  NodeFailureRsvProfile: failprof", "  Staging Threshold:  1:00:00",
      "  Profile:            stats"},
     {"  Min Template:       tpl"}},
    {"partition with nodes but no classes", krmtWiki,
     [](krm_t *R) {
       // The 48 processors in the object line come from the partition's configured resources, not
       // from the record. Nodes are present but the class bitmap is empty, and that brings the
       // warning.
       R->PtIndex = 1;
       KUStrCpy(KPar[1].Name, "west", sizeof(KPar[1].Name));
       KPar[1].ConfigNodes = 3;
       KPar[1].CRes.Procs = 48;
       R->NC = 3;
     },
     {"  Partition:          west", "  Objects Reported:   Nodes=3 (48 procs)  Jobs=0",
      "  WARNING:  no classes configured within partition.  (check resource manager "
      "configuration?)"},
     {}},
    {"partition classes known", krmtWiki,
     [](krm_t *R) {
       // The same partition with one class bit set must lose the warning.
       R->PtIndex = 1;
       KUStrCpy(KPar[1].Name, "west", sizeof(KPar[1].Name));
       KPar[1].ConfigNodes = 3;
       bmset(&KPar[1].Classes, 2);
     },
     {"  Partition:          west"},
     {"  WARNING:  no classes configured within partition.  (check resource manager "
      "configuration?)"}},
    {"untyped pbs elsewhere", krmtOther, [](krm_t *R) { R->TypeIsExplicit = FALSE; },
     {"  WARNING:  TYPE attribute not explicitly specified and PBS interface configured "
      "elsewhere.  Conflicts may occur."},
     {}},
    {"clock skew", krmtWiki, [](krm_t *R) { R->ClockSkewOffset = -45; },
     {"  WARNING:  clock skew detected (RM/Sched clocks offset by -00:00:45)"}, {}},
    {"small clock skew", krmtWiki, [](krm_t *R) { R->ClockSkewOffset = 30; }, {},
     {"  WARNING:  clock skew detected (RM/Sched clocks offset by 00:00:30)"}},
    {"events", krmtWiki,
     [](krm_t *R) {
       // The last event lies 75 seconds back and is shown as 00:01:15. The next row leaves
       // EventTime at zero, which reads as no events received.
       R->EPort = 15017;
       R->EventTime = static_cast<unsigned long>(KSched.Time - 75);
     },
     {"  Event Management:   EPORT=15017  (last event: 00:01:15)"}, {}},
    {"no events", krmtWiki, [](krm_t *R) { R->EPort = 15017; },
     {"  Event Management:   EPORT=15017  (no events received)"}, {}},
    {"threaded queries and config file", krmtWiki,
     [](krm_t *R) {
       bmset(&R->Flags, krmfThreadedQueries);
       R->ConfigFile = "/etc/wiki.cfg";
     },
     {"  NOTE:  interface is multi-threaded, stats may not reflect actual duration.",
      "  Config File:        /etc/wiki.cfg"},
     {}},
    {"data manager without root", krmtWiki,
     [](krm_t *R) {
       // Any UID other than the 0 from SetUp will do to bring the note.
       R->DataRM = Master;
       KSched.UID = 1000;
     },
     {"  Data RM:            master",
      "  INFO:     most data managers require admin privileges - currently running with UID "
      "1000"},
     {}},
    {"pbs protocols", krmtPBS,
     [](krm_t *R) {
       R->PBS.PBS5IsEnabled = TRUE;
       R->PBS.S3IsEnabled = TRUE;
     },
     {"  NOTE:  PBSv5 protocol enabled", "  NOTE:  SSS protocol enabled"}, {}},
    {"wiki options", krmtWiki,
     [](krm_t *R) {
       bmset(&R->Wiki.Flags, kslfNodeDeltaQuery);
       bmset(&R->Wiki.Flags, kslfJobDeltaQuery);
       bmset(&R->Wiki.Flags, kslfCompressOutput);
     },
     {"  NOTE:  delta node query enabled", "  NOTE:  delta job query enabled",
      "  NOTE:  range-based tasklists enabled"},
     {}},
    {"client without key or contact", krmtKuvo,
     [](krm_t *R) {
       // The client flag asks for the peer's key and for signs of contact. Neither a key nor an
       // update time is set, so both warnings appear; the next row sets UTime and loses the second
       // one.
       bmset(&R->Flags, krmfClient);
       R->GridSandboxExists = TRUE;
     },
     {"  NOTE:     grid sandbox applied to this RM",
      "  WARNING:  peer not located in kuvo-private.cfg",
      "  WARNING:  no contact from peer resource manager"},
     {"  RM Languages:       -"}},
    {"client last contact", krmtKuvo,
     [](krm_t *R) {
       bmset(&R->Flags, krmfClient);
       R->UTime = static_cast<unsigned long>(KSched.Time - 3600);
     },
     {}, {"  WARNING:  no contact from peer resource manager"}},
    {"policies and maps", krmtWiki,
     [](krm_t *R) {
       // The stored map error and the map that cannot be loaded are reported separately, so the
       // object map brings two warnings.
       R->SubmitPolicy = krmspProcCentric;
       R->MaxJobPerMinute = 12;
       R->OMapServer = "file:///etc/omap";
       R->OMapMsg = "bad line 3";
       R->CMapEMsg = "no such user";
       R->FMapEMsg = "no such file";
     },
     {"  Submit Policy:      PROCCENTRIC", "  MaxJobPerMinute:    12",
      "  OMap Server:        file:///etc/omap",
      "  WARNING:  object map is corrupt - bad line 3",
      "  WARNING:  object map file:///etc/omap cannot be loaded",
      "  WARNING:  credential mapping failure - no such user",
      "  WARNING:  file mapping failure - no such file"},
     {}},
    {"authorisation lists", krmtWiki,
     [](krm_t *R) {
       // Slot 4 yields the user note, slot 3 the QOS note, and a server name alone in slot 1 is
       // enough for the class note. Groups and accounts stay empty and must stay unmentioned.
       R->AuthList[4] = {"alice", "bob"};
       R->AuthList[3] = {"high"};
       R->AuthServer[1] = "ldap:classes";
     },
     {"  NOTE:  authorized user list explicitly specified",
      "  NOTE:  authorized QOS list explicitly specified",
      "  NOTE:  authorized class list explicitly specified",
      "  Authorized Users:   alice,bob"},
     {"  NOTE:  authorized group list explicitly specified",
      "  NOTE:  authorized account list explicitly specified"}},
    {"staging, master allocation, starts, variables", krmtWiki,
     [](krm_t *R) {
       R->MaxStageBW = 12.5;
       R->NoAllocMaster = TRUE;
       R->JobStartCount = 9;
       R->Variables = {"A=1", "B"};
     },
     {"  Bandwidth:          12.50M", "  NoAllocMaster       TRUE",
      "  Total Jobs Started: 9", "  Variables:          A=1,B"},
     {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Clean();
    SetUp();
    // The table was emptied for this row, so the master has to be claimed again; the old pointer
    // would refer to a cleared slot.
    Master = Add("master", krmtWiki, krmsActive);
    // This record is the PBS interface "elsewhere" that the warning about an untyped manager
    // depends on.
    Add("pbsone", krmtPBS, krmsActive);
    krm_t *M = Add("one", R.Type, krmsActive);
    R.Set(M);
    // The selector limits the report to the one manager, and Block then cuts off closing notes, so
    // a line from elsewhere cannot satisfy a row.
    std::string Out = Block(Verbose("one"), "RM[one]");
    for (const std::string &W : R.Want)
      EXPECT_TRUE(HasLine(Out, W)) << W << "\n--- in ---\n" << Out;
    for (const std::string &A : R.Absent)
      EXPECT_FALSE(HasLine(Out, A)) << A << "\n--- in ---\n" << Out;
  }
}

TEST_F(KRMShowTest, InterfaceLinesAndFileProtocolWarnings)
{
  krm_t *R = Add("nat", krmtNative, krmsActive);
  R->P[0].BaseURL = "https://ws.example.org/api";
  R->P[0].Username = "svc";
  R->FuncURL[krmClusterQuery] = "exec:///q/cluster";
  R->FuncURL[krmXNodeVirtualize] = "file:///tmp/virt";
  // URL and protocol are separate fields, and no configuration parser runs here to fill the second
  // from the first, so both are set by hand. The warnings follow the protocol field.
  R->ND.Protocol[krmXNodeVirtualize] = kbpFile;
  R->FuncURL[krmJobCancel] = "exec:///q/cancel";
  R->ND.Protocol[krmJobCancel] = kbpExec;
  R->FuncURL[krmRMStart] = "file:///tmp/start";
  R->ND.Protocol[krmRMStart] = kbpFile;
  KUStrDup(&R->StartCmd, "/q/start");

  std::string Out = Block(Verbose(), "RM[nat]");
  const char *Want =
      "  Base URL:           https://ws.example.org/api\n"
      "  Username:           svc\n"
      "  Cluster Query URL:  exec:///q/cluster\n"
      "  Job Start Cmd:      /q/start\n"
      "  Job Cancel URL:     exec:///q/cancel\n"
      "  Node Virtualize URL:     file:///tmp/virt\n"
      "  WARNING:  invalid protocol specified in NodeVirtualizeURL (file://)\n"
      "  RM Start URL:       file:///tmp/start\n"
      "  WARNING:  invalid protocol specified in RMStartURL (file://)\n"
      "  WARNING:  AUTOSYNC flag required to activate RMStartURL\n";
  EXPECT_NE(std::string::npos, Out.find(Want)) << Out;

  bmset(&R->Flags, krmfAutoSync);
  // A start URL takes the place of the start command, so the command line must go although
  // StartCmd is still set. The AUTOSYNC flag above removes just its own warning; the protocol of
  // RMStartURL is unchanged.
  R->FuncURL[krmJobStart] = "exec:///q/start.sh";
  Out = Verbose();
  EXPECT_TRUE(HasLine(Out, "  Job Start URL:      exec:///q/start.sh"));
  EXPECT_FALSE(HasLine(Out, "  Job Start Cmd:      /q/start"));
  EXPECT_FALSE(HasLine(Out, "  WARNING:  AUTOSYNC flag required to activate RMStartURL"));
}

TEST_F(KRMShowTest, KeyNeverShows)
{
  const std::string Key = "Q7xSecretKey";
  krm_t *R = Add("peer", krmtKuvo, krmsActive);
  KUStrCpy(R->P[0].HostName, "peerhost", sizeof(R->P[0].HostName));
  R->P[0].CSKey = Key;
  R->P[0].CSAlgo = kcsaHMAC;
  // The wire protocol is named in the P[0] and P[1] lines, which the report adds at the second
  // verbose level.
  R->P[0].WireProtocol = kwpS32;
  R->AuthType = krmapCheckSum;
  R->P[1].WireProtocol = kwpXML;
  R->P[1].CSAlgo = kcsaNONE;
  KUStrCpy(R->P[1].HostName, "fallback", sizeof(R->P[1].HostName));
  R->P[1].Port = 42559;
  KSched.DefaultCSAlgo = kcsaHMAC64;

  std::string Out = Show(nullptr, {kcmVerbose, kcmVerbose2});
  EXPECT_TRUE(HasLine(Out, "  NOTE:  checksum authorization set (secret key: *****)"));
  EXPECT_TRUE(HasLine(Out, "  NOTE:  secret key set (algo: HMAC)"));
  EXPECT_TRUE(HasLine(Out, "  P[0]: WireProtocol: 'SSS2'  SocketProtocol: '[NONE]'"));
  EXPECT_TRUE(HasLine(Out, "  P[1]: WireProtocol: 'XML'  SocketProtocol: '[NONE]'"));
  EXPECT_TRUE(HasLine(Out, "  P[1]: Host: 'fallback'  Port: 42559"));
  // Looking for the first two characters also catches a key that was shortened before printing,
  // and the next line catches even a single leading character.
  EXPECT_EQ(std::string::npos, Out.find("Q7")) << Out;
  EXPECT_EQ(std::string::npos, Out.find("secret key: Q")) << Out;

  // The XML form is built from the same record, so it is checked for the key as well.
  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&RE, "Data"));
  kbitmap_t BM;
  bmset(&BM, kcmVerbose);
  ASSERT_EQ(SUCCESS, KRMShow("admin", nullptr, RE, nullptr, kfmXML, &BM));
  EXPECT_EQ(std::string::npos, XMLText(RE).find("Q7"));
  KXMLDestroyE(&RE);
}

TEST_F(KRMShowTest, KeyLinesByInterface)
{
  struct Row {
    const char *Name;
    KRMTypeEnum Type;
    KChecksumAlgoEnum Algo;
    KWireProtocolEnum P1Wire;
    KChecksumAlgoEnum P1Algo;
    bool Key, Private;
    std::vector<std::string> Want;
  };
  // A peer without a key gets a warning, another manager just a note, and the advice depends on
  // whether the private configuration was read. An algorithm of kcsaNONE falls back to the server
  // default, HMAC64 here. In the third row just P[0] has a key, yet P[1] is reported as having
  // one, so the fall-back line goes by the primary's key.
  const Row Rows[] = {
    {"peer without key", krmtKuvo, kcsaNONE, kwpNONE, kcsaNONE, false, false,
     {"  WARNING:  secret key not set, using default server key - check kuvo-private.cfg",
      "  WARNING:  checksum authorization set but secret key not specified - kuvo-private.cfg "
      "file does not exist"}},
    {"other without key, private config read", krmtWiki, kcsaDES, kwpNONE, kcsaNONE, false, true,
     {"  NOTE:  secret key not set (algo: DES)",
      "  WARNING:  checksum authorization set but secret key not specified - check CLIENTCFG "
      "parameter in kuvo-private.cfg"}},
    {"key with default algorithm", krmtKuvo, kcsaNONE, kwpS32, kcsaNONE, true, false,
     {"  NOTE:  secret key set (algo: HMAC64)", "  P[1]: secret key set (algo: HMAC64)"}},
    {"fall-back without primary key", krmtWiki, kcsaNONE, kwpAVP, kcsaDES, false, false,
     {"  P[1]: secret key not set (algo: DES)"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Clean();
    SetUp();
    KSched.DefaultCSAlgo = kcsaHMAC64;
    // The buffer lives just for this pass of the loop, so the pointer to it is cleared right after
    // the report and before the next reset can touch it.
    char Pvt[] = "CLIENTCFG[x] KEY=1";
    if (R.Private)
      KSched.PvtConfigBuffer = Pvt;
    krm_t *M = Add("one", R.Type, krmsActive);
    KUStrCpy(M->P[0].HostName, "h", sizeof(M->P[0].HostName));
    M->P[0].CSAlgo = R.Algo;
    M->P[1].WireProtocol = R.P1Wire;
    M->P[1].CSAlgo = R.P1Algo;
    M->AuthType = krmapCheckSum;
    if (R.Key)
      M->P[0].CSKey = "k";
    std::string Out = Verbose();
    KSched.PvtConfigBuffer = nullptr;
    for (const std::string &W : R.Want)
      EXPECT_TRUE(HasLine(Out, W)) << W << "\n--- in ---\n" << Out;
  }
}

TEST_F(KRMShowTest, FailuresGroupedByFunctionOldestFirst)
{
  krm_t *R = Add("pbs1", krmtPBS, krmsActive);
  kpsi_t *P = &R->P[0];
  // The three failures land in slots 6, 7 and 0, so the newest has the lowest index. Walking the
  // ring from slot 0 would put 'refused' ahead of 'timeout'; the report has to start at FailIndex
  // instead.
  P->FailIndex = 6; // the ring wraps between the second and third failure
  Fail(P, krmWorkloadQuery, KSched.Time - 300, "timeout");
  // An empty message is printed as 'no msg'. This failure lies in time between the two workload
  // queries, so it also shows that lines are grouped by function.
  Fail(P, krmJobStart, KSched.Time - 200, "");
  Fail(P, krmWorkloadQuery, KSched.Time - 100, "refused");
  // The totals are set by hand, as Fail counts failures alone; they give "2 of 9" and "1 of 3".
  P->RespTotalCount[krmWorkloadQuery] = 9;
  P->RespTotalCount[krmJobStart] = 3;

  const char *Want = "\nRM[pbs1] Failures:\n"
                     "  workloadquery    (2 of 9 failed)\n"
                     "      -00:05:00  'timeout'\n"
                     "      -00:01:40  'refused'\n"
                     "  jobstart         (1 of 3 failed)\n"
                     "      -00:03:20  'no msg'\n";
  std::string Out = Verbose();
  EXPECT_NE(std::string::npos, Out.find(Want)) << Out;
  EXPECT_NE(std::string::npos, Out.find("\nNOTE:  use 'krmctl -f messages <RMID>|AM' to clear "
                                        "stats/failures\n"));
  // Without failures or requests there is no closing note.
  for (long &T : P->FailTime)
    T = 0;
  EXPECT_EQ(std::string::npos, Verbose().find("NOTE:  use 'krmctl"));
}

TEST_F(KRMShowTest, PerFunctionTimingWithSecondVerboseLevel)
{
  krm_t *R = Add("pbs1", krmtPBS, krmsActive);
  kpsi_t *P = &R->P[0];
  // Slot 0 is the overall line: 3000 ms over 3 samples gives 1.00s. The cluster query below gives
  // 1000 / 2 = 0.50s, on a line of its own at the second verbose level.
  P->RespTotalCount[0] = 3;
  P->RespTotalTime[0] = 3000;
  P->RespMaxTime[0] = 2000;
  P->RespTotalCount[krmClusterQuery] = 2;
  P->RespTotalTime[krmClusterQuery] = 1000;
  P->RespMaxTime[krmClusterQuery] = 700;
  P->RespTotalCount[krmXRMFailure] = 1;
  P->RespTotalTime[krmXRMFailure] = 2000;
  P->RespMaxTime[krmXRMFailure] = 2000;

  const char *Lines = "  RM Performance:     AvgTime=1.00s  MaxTime=2.00s  (3 samples)\n"
                      "        clusterquery:   AvgTime=0.50s  MaxTime=0.70s  (2 samples)\n"
                      "           rmfailure:   AvgTime=2.00s  MaxTime=2.00s  (1 samples)\n";
  std::string Out = Show(nullptr, {kcmVerbose, kcmVerbose2});
  EXPECT_NE(std::string::npos, Out.find(Lines)) << Out;
  // One verbose level shows the overall line without the split by function.
  EXPECT_EQ(std::string::npos, Verbose().find("clusterquery:"));
}

TEST_F(KRMShowTest, LicenseManagerStatistics)
{
  KGResReset(); // the indices below assume a fresh registry; job limit checks register "GPUS"
  // The registry must have room before the two names are added. They get slots 1 and 2, and the
  // counts on the node and in the licence tables use the same numbers.
  KSched.M[kxoxGRes] = 16;
  ASSERT_EQ(1, KUGenericGetIndex(keGRes, "matlab", kAdd));
  ASSERT_EQ(2, KUGenericGetIndex(keGRes, "fluent", kAdd));
  knode_t N{};
  KUStrCpy(N.Name, "GLOBAL", sizeof(N.Name));
  KSNLSetCount(&N.CRes.GenericRes, 1, 10);
  KSNLSetCount(&N.ARes.GenericRes, 1, 4);
  KSNLSetCount(&N.DRes.GenericRes, 1, 1);
  // No fluent licence is configured on the node, and the line must then show 0.00% instead of
  // dividing by zero. The configured count of 5 given further down does not turn up there, so the
  // line takes its count from the node.
  KSNLSetCount(&N.CRes.GenericRes, 2, 0);

  krm_t *R = Add("lic", krmtNative, krmsActive);
  bmset(&R->RTypes, krmrtLicense);
  R->NC = 2;
  R->JobCount = 0;
  R->LicenseNames = {"", "matlab", "fluent"};
  knatmdata_t &Nat = R->NatRes;
  Nat.N = &N;
  // Four iterations are the base of the statistics. The available counts give (6 + 2) / 4 = 2.00
  // on average. In 3 of 4 iterations licences were available and in 1 all were free, which makes
  // 25% idle, (3 - 1) / 4 = 50% active and the remaining 25% busy.
  Nat.ICount = 4;
  // Entry 0 is a filler in each table, as licence numbers start at 1.
  Nat.ResConfigCount = {0, 10, 5};
  Nat.ResAvailCount = {0, 6, 2};
  Nat.ResAvailICount = {0, 3, 0};
  Nat.ResFreeICount = {0, 1, 0};
  Nat.CurrentUResCount = 2;
  Nat.CurrentResAvailCount = 6;
  Nat.CurrentResConfigCount = 15;
  // A refused name kept here is what makes the report say that the licence table is full.
  KUStrDup(&KSched.OFOID[kxoxGRes], "ansys");

  std::string Out = Verbose();
  const char *Want[] = {
    "  Objects Reported:   Nodes=2 (0 procs)  Jobs=0",
    "  Licenses Reported:  2 types (6 of 15 available)",
    "  WARNING:  license table is full, cannot add license 'ansys' - increase MAXGRES",
    "  License Stats:      Avg License Avail:   2.00  (4 iterations)",
    "  Iteration Summary:  Idle: 25.00  Active: 50.00  Busy: 25.00",
    "  License matlab              3 of  10 available  (Idle: 40.00%  Active: 60.00%)",
    "  License fluent              0 of   0 available  (Idle: 0.00%  Active: 0.00%)",
  };
  for (const char *W : Want)
    EXPECT_TRUE(HasLine(Out, W)) << W << "\n--- in ---\n" << Out;
  KGResReset();
}

TEST_F(KRMShowTest, SpoolDirectoryChecks)
{
  KTestTempDir D("krmshow-spool");
  ASSERT_FALSE(D.Path.empty());
  Add("pbs1", krmtPBS, krmsActive);
  struct Row {
    const char *Name;
    mode_t Mode;
    bool Strict, Missing;
    const char *Want; // null: no spool warning
  };
  // Mode 01755 passes in strict mode and fails without it, so the flag changes the permissions
  // expected instead of just tightening the check.
  const Row Rows[] = {
    {"open sticky directory", 01777, false, false, nullptr},
    {"strict accepts 1755", 01755, true, false, nullptr},
    {"1755 without strict", 01755, false, false, "has incorrect permissions"},
    {"no sticky bit", 0777, false, false, "has incorrect permissions"},
    {"missing", 0, false, true, "does not exist"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Dir = D.Path + (R.Missing ? "/absent" : "");
    if (!R.Missing) {
      ASSERT_EQ(0, chmod(Dir.c_str(), R.Mode));
    }
    KUStrCpy(KSched.SpoolDir, Dir.c_str(), sizeof(KSched.SpoolDir));
    // This loop runs without a reset between rows, so the flag has to be cleared as well as set;
    // otherwise the strict row would affect those after it.
    if (R.Strict)
      bmset(&KSched.Flags, kschedfStrictSpoolDirPermissions);
    else
      bmunset(&KSched.Flags, kschedfStrictSpoolDirPermissions);
    std::string Out = Verbose();
    if (R.Want == nullptr) {
      EXPECT_EQ(std::string::npos, Out.find("spool directory"));
    } else {
      EXPECT_TRUE(HasLine(Out, "  WARNING:  spool directory '" + Dir + "' " + R.Want)) << Out;
    }
  }
  // The rows leave the directory at 0777, so it goes back to owner-only before the helper object
  // ends.
  chmod(D.Path.c_str(), 0700);
}

TEST_F(KRMShowTest, SubmitCommandChecksAndDefaultLookup)
{
  KTestTempDir D("krmshow-submit");
  ASSERT_FALSE(D.Path.empty());
  const std::string Exe = D.Path + "/qsub";
  const std::string Plain = D.Path + "/plain";
  for (const std::string &F : {Exe, Plain}) {
    // Both files start without an execute bit, and the chmod below gives it to qsub alone, so the
    // plain file exists but cannot be run.
    int FD = open(F.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(FD, 0);
    close(FD);
  }
  ASSERT_EQ(0, chmod(Exe.c_str(), 0700));

  krm_t *R = Add("pbs1", krmtPBS, krmsActive);
  struct Row {
    const char *Name;
    std::string Cmd;
    std::string Want;
  };
  const Row Rows[] = {
    {"executable", Exe, "  Submit Command:     " + Exe + "\n  RM Languages:"},
    {"not executable", Plain,
     "  Submit Command:     " + Plain +
         "\n  WARNING:  invalid submit command specified (file is not executable)\n"},
    {"missing", D.Path + "/none",
     "  Submit Command:     " + D.Path +
         "/none\n  WARNING:  invalid submit command specified (file does not exist)\n"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KUStrDup(&R->SubmitCmd, Rw.Cmd.c_str());
    std::string Out = Verbose();
    EXPECT_NE(std::string::npos, Out.find(Rw.Want)) << Out;
  }

  // A relative command of a PBS manager with the local queue active: "qsub" is looked up in
  // the path list and kept for later submissions.
  KUStrDup(&R->SubmitCmd, "qsub");
  KSched.LocalQueueIsActive = TRUE;
  char **Paths = KUGetPathList();
  ASSERT_NE(nullptr, Paths);
  // The directory is added to the list that KUGetPathList returned, and the lookup finds qsub
  // there, so both work on the same list.
  ASSERT_EQ(SUCCESS, KUAddPathList(Paths, D.Path.c_str()));
  EXPECT_TRUE(HasLine(Verbose(), "  Submit Command:     " + Exe));
  ASSERT_NE(nullptr, R->SubmitCmd);
  // The report changes the record: the relative name is replaced by the full path it was found
  // under.
  EXPECT_EQ(Exe, R->SubmitCmd);

  // Not found: the warning, an empty command line, and the stored command is cleared.
  ASSERT_EQ(0, chmod(Exe.c_str(), 0600));
  // The previous report stored the full path, so the relative name has to be put back for another
  // lookup to take place.
  KUStrDup(&R->SubmitCmd, "qsub");
  std::string Out = Verbose();
  EXPECT_NE(std::string::npos,
            Out.find("  WARNING:  invalid default submit command - qsub (file does not exist)\n"
                     "  Submit Command:     \n"))
      << Out;
  EXPECT_EQ(nullptr, R->SubmitCmd);
  KUFreePathList(Paths);
}

TEST_F(KRMShowTest, MessagesInTextForm)
{
  krm_t *R = Add("pbs1", krmtPBS, krmsActive);
  KMBAdd(&R->MB, "queue disabled on server", nullptr, kmbtOther, 0, 0, nullptr);
  std::string Rest = Verbose();
  // The messages come after the blank line that ends the manager's block, where Block would cut
  // them off. The search therefore starts at the last line of the block.
  size_t At = Rest.find("  RM Sub-Languages:   -\n\n");
  ASSERT_NE(std::string::npos, At) << Rest;
  EXPECT_NE(std::string::npos, Rest.find("queue disabled on server", At));
}

TEST_F(KRMShowTest, XMLForm)
{
  krm_t *A = Add("pbs1", krmtPBS, krmsActive);
  KMBAdd(&A->MB, "queue disabled", nullptr, kmbtOther, 0, 0, nullptr);
  krm_t *B = Add("store", krmtNative, krmsActive);
  bmset(&B->RTypes, krmrtStorage);
  Add("peer", krmtKuvo, krmsActive); // no server: a DIAGMSG in every mode
  Add("internal", krmtS3, krmsActive);

  struct Row {
    const char *Name;
    std::vector<int> Modes;
    std::vector<std::string> Names; // the "rm" children in order
    bool Messages, ClusterDiag;
  };
  // An element named GLOBAL comes first although no such record was added. The verbose form adds
  // the internal queue at the end, the messages of pbs1 and the cluster query diagnosis of the
  // storage manager.
  const Row Rows[] = {
    {"brief", {}, {"GLOBAL", "pbs1", "store", "peer"}, false, false},
    {"verbose", {kcmVerbose}, {"GLOBAL", "pbs1", "store", "peer", "internal"}, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kxml_t *RE = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateE(&RE, "Data"));
    kbitmap_t BM;
    for (int M : R.Modes)
      bmset(&BM, M);
    std::string Out = "untouched";
    ASSERT_EQ(SUCCESS, KRMShow("admin", nullptr, RE, &Out, kfmXML, &BM));
    // The XML form writes to the element alone, so the marker text must survive.
    EXPECT_EQ("untouched", Out);

    std::vector<std::string> Names;
    kxml_t *C = nullptr;
    // The token keeps the position between calls, and -1 starts before the first child, so the
    // loop visits each "rm" element once.
    int Tok = -1;
    while (KXMLGetChild(RE, "rm", &Tok, &C) == SUCCESS) {
      char Name[KMAX_NAME] = "";
      KXMLGetAttr(C, "NAME", nullptr, Name, sizeof(Name));
      Names.emplace_back(Name);
      kxml_t *D = nullptr;
      const bool HasDiag = KXMLGetChild(C, "DIAGMSG", nullptr, &D) == SUCCESS;
      const std::string Diag = HasDiag ? XMLText(D) : "";
      if (Names.back() == "GLOBAL") {
        // Its TYPE is empty, and the XML layer writes no empty attribute.
        EXPECT_EQ(FAILURE, KXMLGetAttr(C, "TYPE", nullptr, nullptr, 0));
      } else if (Names.back() == "peer") {
        EXPECT_NE(std::string::npos,
                  Diag.find("SERVER attribute must be specified for peer interfaces"));
      } else if (Names.back() == "store") {
        EXPECT_EQ(R.ClusterDiag, Diag.find("cluster query interface required but not "
                                           "specified") != std::string::npos);
      } else if (Names.back() == "pbs1") {
        kxml_t *M = nullptr;
        // The child must be there in verbose mode and missing in the brief one. M stays null when
        // it is missing, which guards the text check below.
        EXPECT_EQ(R.Messages, KXMLGetChild(C, "MESSAGES", nullptr, &M) == SUCCESS);
        if (M != nullptr) {
          EXPECT_NE(std::string::npos, XMLText(M).find("queue disabled"));
        }
      }
    }
    EXPECT_EQ(R.Names, Names);
    KXMLDestroyE(&RE);
  }
}

TEST_F(KRMShowTest, IdentityManagersByName)
{
  kidm_t *I = nullptr;
  // Both calls reuse the same pointer, as the test needs the two names in the table and not the
  // records themselves.
  ASSERT_EQ(SUCCESS, KIDAdd("idmain", &I));
  ASSERT_EQ(SUCCESS, KIDAdd("idspare", &I));
  struct Row {
    const char *Spec;
    bool Main, Spare;
  };
  // No selector and "id:" show both managers, and a bare name works like one with the prefix. The
  // prefixes "rm:" and "am:" must hide an identity manager even if the name matches.
  const Row Rows[] = {
    {nullptr, true, true},        {"id:", true, true},          {"id:idmain", true, false},
    {"idspare", false, true},     {"id:nosuch", false, false},  {"rm:idmain", false, false},
    {"am:idmain", false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Spec != nullptr ? R.Spec : "(null)");
    std::string Out = Show(R.Spec);
    EXPECT_EQ(R.Main, Out.find("ID[idmain]") != std::string::npos) << Out;
    EXPECT_EQ(R.Spare, Out.find("ID[idspare]") != std::string::npos) << Out;
  }

  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&RE, "Data"));
  // The selector must narrow the XML form too, so just one "id" element is expected.
  ASSERT_EQ(SUCCESS, KRMShow("admin", "id:idspare", RE, nullptr, kfmXML, nullptr));
  std::vector<std::string> Names;
  kxml_t *C = nullptr;
  int Tok = -1;
  while (KXMLGetChild(RE, "id", &Tok, &C) == SUCCESS) {
    char Name[KMAX_NAME] = "";
    KXMLGetAttr(C, "NAME", nullptr, Name, sizeof(Name));
    Names.emplace_back(Name);
  }
  EXPECT_EQ(std::vector<std::string>{"idspare"}, Names);
  KXMLDestroyE(&RE);
}
