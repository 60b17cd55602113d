// RMCFG lines: applying a line, loading the configuration text, the configuration display.
#include "KRMConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "KCfgPrivate.h"
#include "KMB.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMDir.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KRMRegister.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

// Feeds RMCFG text to the configuration code and checks the stored fields, the rendered
// attributes, the messages and the log. Single lines go through KRMProcessConfig on a manager from
// Make, while whole texts go through KRMLoadConfig, which claims the managers itself. Render and
// KRMConfigShow turn the fields back into text, so many tests compare input with output. Flags,
// messages and scheduler-wide pointers build up in global tables, hence Clean runs around each
// test and before each table row that needs a fresh manager.
class KRMConfigTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Resets KSched along with the rest, so the time has to be set after it.
    Clean();
    KSched.Time = 1700000000;
  }
  void TearDown() override { Clean(); }
  static void Clean()
  {
    for (krm_t &R : KRM)
      KMBFree(&R.MB, TRUE);
    KRMTableReset();
    KSchedReset();
    KCPReset();
    KRMFuncReset();
    KRMRecordReset();
    KAListReset();
    KRMDirReset();
  }

  // A claimed record with its defaults, as a first RMCFG line makes it.
  static krm_t *Make(const char *Name)
  {
    krm_t *R = nullptr;
    // EXPECT is used because the ASSERT macros return without a value and so compile only in
    // functions returning void.
    EXPECT_EQ(SUCCESS, KRMAdd(Name, &R));
    EXPECT_NE(nullptr, R);
    KRMSetDefaults(R);
    return R;
  }

  // The texts of a message list, oldest first.
  static std::vector<std::string> Messages(kmb_t *MB)
  {
    std::vector<std::string> Out;
    // Follows the Next links in list order. Entries without text are left out, so an empty result
    // means that no message has any text.
    for (kmb_t *M = MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr)
        Out.push_back(M->Data);
    return Out;
  }

  static bool HasMessage(kmb_t *MB, const std::string &Text)
  {
    for (const std::string &M : Messages(MB))
      if (M == Text)
        return true;
    return false;
  }

  static std::string Render(krm_t *R, KRMAttrEnum A)
  {
    char Buf[KMAX_BUFFER];
    // The result code is not looked at, since several rows expect an attribute without a value.
    // Such an attribute must therefore still leave an empty, terminated string in Buf.
    KRMAToString(R, A, Buf, sizeof(Buf));
    return Buf;
  }
};

// A line sets a field and the attribute renders it back.
TEST_F(KRMConfigTest, LineSetsFieldAndRendersIt)
{
  // Line is applied to a fresh manager and the attribute Shown must then render as Want. Check
  // looks at fields that the rendered text cannot show, and may be null.
  struct Row {
    const char *Name, *Line;
    KRMAttrEnum Shown;
    const char *Want;
    std::function<void(const krm_t *)> Check;
  };
  // Some values change form on the way. 2G becomes 2 * 1024 = 2048 and 1t becomes 1024 * 1024 =
  // 1048576, so bandwidth is kept in M. A timeout of 90.7 is cut to 90 seconds and shown as
  // 00:01:30. In VARIABLES the second A replaces the first in its old place, giving A=2,B.
  const Row Rows[] = {
    {"ravlen is stored as PBS", "TYPE=RAVLEN", krmaType, "PBS",
     [](const krm_t *R) {
       // Type alone no longer tells the two apart: after this line the internal flag is what marks
       // the manager as ravlen.
       EXPECT_EQ(krmtPBS, R->Type);
       EXPECT_TRUE(bmisset(&R->IFlags, krmifIsRavlen));
     }},
    {"type with sub-type", "TYPE=WIKI:SLURM", krmaType, "WIKI:SLURM",
     [](const krm_t *R) {
       // The part after the colon becomes the sub-type, and the type also sets its own bit in
       // Languages.
       EXPECT_EQ(krmstSLURM, R->SubType);
       EXPECT_EQ(TRUE, R->TypeIsExplicit);
       EXPECT_TRUE(bmisset(&R->Languages, krmtWiki));
     }},
    {"native alone is not explicit", "TYPE=NATIVE", krmaType, "NATIVE",
     [](const krm_t *R) {
       // The plain word NATIVE leaves the type non-explicit. The next row shows that adding a
       // sub-type turns it explicit.
       EXPECT_EQ(FALSE, R->TypeIsExplicit);
       EXPECT_EQ(krmapNONE, R->AuthType) << "native managers use no checksum";
     }},
    {"native with sub-type is explicit", "TYPE=NATIVE:AGFULL", krmaType, "NATIVE:AGFULL",
     [](const krm_t *R) { EXPECT_EQ(TRUE, R->TypeIsExplicit); }},
    {"peer scheduler gets the peer port", "TYPE=kuvo", krmaPort, "42559",
     [](const krm_t *R) { EXPECT_EQ(krmtKuvo, R->Type); }},
    {"timeout as a time", "TIMEOUT=00:01:00", krmaTimeout, "00:01:00",
     [](const krm_t *R) {
       // One minute is 60 * 1000000 microseconds. One TIMEOUT item sets both interfaces, and the
       // flag records that the value was configured.
       EXPECT_EQ(60000000UL, R->P[0].TimeoutInUSec);
       EXPECT_EQ(60000000UL, R->P[1].TimeoutInUSec);
       EXPECT_TRUE(bmisset(&R->IFlags, krmifTimeoutSpecified));
     }},
    {"timeout in seconds drops the fraction", "TIMEOUT=90.7", krmaTimeout, "00:01:30",
     [](const krm_t *R) { EXPECT_EQ(90000000UL, R->P[0].TimeoutInUSec); }},
    {"base URL loses one trailing slash", "BASEURL=http://h:80/api/", krmaBaseURL,
     "http://h:80/api", nullptr},
    {"bandwidth in G", "BANDWIDTH=2G", krmaBandwidth, "2048.000000",
     [](const krm_t *R) { EXPECT_DOUBLE_EQ(2048.0, R->MaxStageBW); }},
    {"bandwidth in T", "BANDWIDTH=1t", krmaBandwidth, "1048576.000000", nullptr},
    {"port", "PORT=15001", krmaPort, "15001", nullptr},
    {"host", "HOST=head1", krmaHost, "head1", nullptr},
    {"node monitor", "NMSERVER=mon1 NMPORT=4000", krmaNMServer, "mon1",
     [](const krm_t *R) {
       // Naming a node monitor turns the second interface into one. Its port is kept twice, in the
       // interface and in the manager, and the two must agree.
       EXPECT_EQ(kpstNM, R->P[1].Type);
       EXPECT_EQ(4000, R->P[1].Port);
       EXPECT_EQ(4000, R->NMPort);
     }},
    {"auth type", "AUTHTYPE=pki", krmaAuthType, "PKI", nullptr},
    {"socket protocol on both interfaces", "SOCKETPROTOCOL=HTTP", krmaSocketProtocol, "HTTP",
     [](const krm_t *R) { EXPECT_EQ(kspHTTP, R->P[1].SocketProtocol); }},
    {"wire protocol", "WIREPROTOCOL=xml", krmaWireProtocol, "XML",
     [](const krm_t *R) { EXPECT_EQ(kwpXML, R->P[1].WireProtocol); }},
    {"target usage", "TARGETUSAGE=75", krmaTargetUsage, "75.00", nullptr},
    {"node state policy", "NODESTATEPOLICY=pessimistic", krmaNodeStatePolicy, "PESSIMISTIC",
     nullptr},
    {"submit policy", "SUBMITPOLICY=PROCCENTRIC", krmaSubmitPolicy, "PROCCENTRIC", nullptr},
    {"submit command", "SUBMITCMD=/usr/bin/qsub", krmaSubmitCmd, "/usr/bin/qsub", nullptr},
    {"version sets the number", "VERSION=2.5", krmaVersion, "2.5",
     [](const krm_t *R) { EXPECT_EQ(2, R->Version); }},
    {"credential list with a server", "AUTHULIST=srv:1234", krmaAuthUList, "srv:1234",
     [](const krm_t *R) {
       // A server and its port are stored as two list items. AUTHULIST fills list 4 and AUTHGLIST
       // list 2. The next row's plain names are stored too, but render as empty text.
       EXPECT_EQ((std::vector<std::string>{"srv", "1234"}), R->AuthList[4]);
     }},
    {"credential list without a server", "AUTHGLIST=a,b", krmaAuthGList, "",
     [](const krm_t *R) { EXPECT_EQ((std::vector<std::string>{"a", "b"}), R->AuthList[2]); }},
    {"variables replace by name", "VARIABLES=A=1,B,A=2", krmaVariables, "A=2,B", nullptr},
    {"checkpoint timeout", "CHECKPOINTTIMEOUT=1:00:00", krmaCheckpointTimeout, "1:00:00",
     nullptr},
    {"quoted text stays one item", "DESCRIPTION=\"two words\" HOST=h", krmaHost, "h",
     [](const krm_t *R) { EXPECT_STREQ("two words", R->Description); }},
    {"unescaped semicolons separate entries", "ENV=A=1;B=2\\;C", krmaEnv, "A=1\x1e" "B=2\\;C",
     nullptr},
    {"job counter in hexadecimal", "JOBCOUNTER=0x400", krmaJobCounter, "1024", nullptr},
    {"ignore hypervisor nodes", "IGNHNODES=true", krmaIgnHNodes, "TRUE", nullptr},
    {"operating system", "DEFOS=linux", krmaDefOS, "linux", nullptr},
    {"features", "FEATURELIST=fast:big", krmaFeatureList, "fast,big", nullptr},
    {"function list", "FNLIST=jobstart,workloadquery", krmaFnList, "jobstart,workloadquery",
     [](const krm_t *R) { EXPECT_EQ(TRUE, R->FnListSpecified); }},
    {"preempt delay", "PREEMPTDELAY=2:00", krmaPreemptDelay, "120", nullptr},
    {"stage threshold", "STAGETHRESHOLD=1:00", krmaStageThreshold, "60",
     [](const krm_t *R) { EXPECT_EQ(TRUE, R->StageThresholdConfigured); }},
    {"suspend signal", "SUSPENDSIG=SIGSTOP", krmaSuspendSig, "SIGSTOP", nullptr},
    {"resource types", "RESOURCETYPE=network,storage", krmaResourceType, "NETWORK,STORAGE",
     [](const krm_t *R) {
       // Each of the two types makes this manager the scheduler-wide one for its kind. The same
       // line takes workload queries and job submission out of the function list, while job start
       // stays in.
       EXPECT_EQ(R, KSched.NetworkRM);
       EXPECT_EQ(R, KSched.DefStorageRM);
       EXPECT_FALSE(bmisset(&R->FnList, krmWorkloadQuery));
       EXPECT_FALSE(bmisset(&R->FnList, krmJobSubmit));
       EXPECT_TRUE(bmisset(&R->FnList, krmJobStart));
     }},
    {"resource types added with '+'", "RESOURCETYPE=compute RESOURCETYPE=+license",
     krmaResourceType, "COMPUTE,LICENSE", nullptr},
    {"config file of a wiki manager", "TYPE=WIKI CONFIGFILE=/etc/w.cfg", krmaConfigFile,
     "/etc/w.cfg", nullptr},
    {"config file ignored for PBS", "TYPE=PBS CONFIGFILE=/etc/w.cfg", krmaConfigFile, "",
     nullptr},
    {"client name", "CLIENT=peer1", krmaClient, "peer1", nullptr},
    {"server with type, host and port", "SERVER=wiki://127.0.0.1:7321", krmaType, "WIKI",
     [](const krm_t *R) {
       // The URL is split into type, host and port. A numeric host serves as both name and
       // address.
       EXPECT_STREQ("127.0.0.1", R->P[0].HostName);
       EXPECT_STREQ("127.0.0.1", R->P[0].IPAddr);
       EXPECT_EQ(7321, R->P[0].Port);
       EXPECT_EQ(TRUE, R->TypeIsExplicit);
     }},
    {"fall-back server", "FBSERVER=127.0.0.1:99", krmaHost, "",
     [](const krm_t *R) {
       // The fall-back server occupies the second interface, and the first one points to it. The
       // first interface's host stays empty, as the expected text of this row shows.
       EXPECT_EQ(&R->P[1], R->P[0].FallBackP);
       EXPECT_EQ(99, R->P[1].Port);
     }},
  };
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    // The rows reuse one manager name, and items such as FLAGS and RESOURCETYPE=+ add to what is
    // already there. Without the reset a row would see the settings of the one before it.
    Clean();
    krm_t *R = Make("pbs1");
    ASSERT_EQ(SUCCESS, KRMProcessConfig(R, Row.Line));
    EXPECT_EQ(std::string(Row.Want), Render(R, Row.Shown));
    if (Row.Check)
      Row.Check(R);
    // Accepted items leave no message. The streamed text is evaluated on failure alone, so front()
    // is not called on an empty list.
    EXPECT_TRUE(Messages(R->MB).empty()) << Messages(R->MB).front();
  }
}

TEST_F(KRMConfigTest, RefusedItemsAreReportedAndChangeNothing)
{
  // Message is the text kept with the manager and Logged the text sent to the log. The two are
  // worded differently, so both are given.
  struct Row {
    const char *Name, *Line, *Message, *Logged;
  };
  const Row Rows[] = {
    {"unknown attribute", "FOO=1", "unknown attribute 'FOO=1' specified",
     "Unknown attribute 'FOO=1' specified for RM pbs1."},
    {"name is not settable", "NAME=x", "failed to process attribute 'NAME' (Value: 'x')",
     "RM attribute 'NAME' not handled."},
    {"state is not settable", "STATE=Down", "failed to process attribute 'STATE' (Value: 'Down')",
     "RM attribute 'STATE' not handled."},
    {"port out of range", "PORT=99999", "failed to process attribute 'PORT' (Value: '99999')",
     "Failed to process attribute 'PORT' for resource manager 'pbs1'."},
    {"flags none known", "FLAGS=bogus", "failed to process attribute 'FLAGS' (Value: 'bogus')",
     "Invalid value 'bogus' specified for FLAGS (Flags not valid)."},
    {"unknown type keeps the type", "TYPE=BOGUS",
     "invalid RM type 'BOGUS' specified, using default type",
     "Failed to process attribute 'TYPE' for resource manager 'pbs1'."},
  };
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    Clean();
    KTestLog Log;
    Log.Start(9);
    krm_t *R = Make("pbs1");
    // Taken after the defaults are set, so the comparisons below show what the line changed and
    // not what Make did.
    const krm_t Before = *R;
    // A valid HOST follows the bad item, which proves that the parser goes on after a refusal.
    ASSERT_EQ(SUCCESS, KRMProcessConfig(R, (std::string(Row.Line) + " HOST=h2").c_str()))
        << "a bad item does not fail the line";
    EXPECT_TRUE(HasMessage(R->MB, Row.Message)) << ::testing::PrintToString(Messages(R->MB));
    EXPECT_NE(std::string::npos, Log.Text().find(Row.Logged));
    EXPECT_STREQ("h2", R->P[0].HostName) << "the rest of the line is applied";
    EXPECT_STREQ(Before.Name, R->Name);
    EXPECT_EQ(Before.State, R->State);
    EXPECT_EQ(Before.Type, R->Type);
    EXPECT_EQ(Before.P[0].Port, R->P[0].Port);
    // Zero means that both flag sets are equal: a FLAGS item with no known name leaves them as
    // they were.
    EXPECT_EQ(0, bmcompare(&Before.Flags, &R->Flags));
  }
}

TEST_F(KRMConfigTest, UnknownTypeAlsoTellsTheScheduler)
{
  krm_t *R = Make("pbs1");
  // An unknown type in a SERVER item leaves one message with the scheduler and another with the
  // manager, and still does not fail the line.
  ASSERT_EQ(SUCCESS, KRMProcessConfig(R, "SERVER=bogus://h9:1"));
  EXPECT_TRUE(HasMessage(KSched.MB, "cannot create RM interface 'pbs1' with invalid type 'bogus'"));
  EXPECT_TRUE(HasMessage(R->MB, "invalid RM type 'bogus' specified, using default type"));
  EXPECT_EQ(krmtPBS, R->Type);
  EXPECT_STREQ("", R->P[0].HostName) << "host and port of a bad server are not applied";
  EXPECT_EQ(0, R->P[0].Port);
}

TEST_F(KRMConfigTest, BadValuesGetTheirMessages)
{
  krm_t *R = Make("pbs1");
  // The limit has to be in place before the line is applied, because the 5000 is checked against
  // it there.
  KSched.MaxJobCounter = 1000;
  KTestLog Log;
  Log.Start(9);
  ASSERT_EQ(SUCCESS, KRMProcessConfig(R, "AUTHTYPE=bogus JOBCOUNTER=5000 NODEDESTROYPOLICY=weird"));
  EXPECT_EQ(krmapNONE, R->AuthType) << "an unknown authentication stores NONE";
  EXPECT_TRUE(HasMessage(R->MB, "invalid AUTHTYPE value 'bogus' specified"));
  EXPECT_TRUE(HasMessage(R->MB, "specified job counter '5000' exceeds max job id '1000'"));
  // The test asks just for the bound, leaving open which permitted value the counter holds after
  // the refusal.
  EXPECT_LE(R->JobCounter, 1000);
  // An unknown policy word ends up as the soft policy, and none of the messages checked here
  // mentions it.
  EXPECT_EQ(kndpSoft, R->NodeDestroyPolicy);
  std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("Invalid AUTHTYPE value 'bogus' specified for RM 'pbs1'."));
  EXPECT_NE(std::string::npos, Text.find("Invalid JOBCOUNTER value '5000' specified for RM 'pbs1'."));
}

TEST_F(KRMConfigTest, ZeroTimeoutIsStoredAndWarned)
{
  krm_t *R = Make("pbs1");
  KTestLog Log;
  Log.Start(9);
  ASSERT_EQ(SUCCESS, KRMProcessConfig(R, "TIMEOUT=0"));
  // Zero is taken literally for both interfaces and not replaced by a default. The short timeout
  // leads to a log line, not to a refusal.
  EXPECT_EQ(0UL, R->P[0].TimeoutInUSec);
  EXPECT_EQ(0UL, R->P[1].TimeoutInUSec);
  EXPECT_NE(std::string::npos,
            Log.Text().find("Resource manager 'pbs1' has a timout of less than 50 ms."));
}

TEST_F(KRMConfigTest, FlagLinesAccumulateAndClientForcesPeerType)
{
  krm_t *R = Make("pbs1");
  ASSERT_EQ(SUCCESS, KRMProcessConfig(R, "FLAGS=client"));
  // The second FLAGS item adds to the first and does not replace it, unlike a repeated HOST or
  // PORT.
  ASSERT_EQ(SUCCESS, KRMProcessConfig(R, "FLAGS=private"));
  EXPECT_TRUE(bmisset(&R->Flags, krmfClient));
  EXPECT_TRUE(bmisset(&R->Flags, krmfPrivate));
  // No TYPE was given: the client flag alone switches the manager to the peer scheduler type.
  EXPECT_EQ(krmtKuvo, R->Type);
  // SpecFlags follows the flags given in the configuration, so after these two lines both sets
  // match.
  EXPECT_EQ(0, bmcompare(&R->Flags, &R->SpecFlags));
  EXPECT_EQ("client,private", Render(R, krmaFlags));
}

TEST_F(KRMConfigTest, MissingOrEmptyLineFails)
{
  krm_t *R = Make("pbs1");
  // A line without items is an error, while a line with a bad item is not.
  EXPECT_EQ(FAILURE, KRMProcessConfig(R, ""));
  EXPECT_EQ(FAILURE, KRMProcessConfig(R, nullptr));
  EXPECT_EQ(FAILURE, KRMProcessConfig(nullptr, "HOST=x"));
}

TEST_F(KRMConfigTest, DataManagerIsClaimed)
{
  krm_t *R = Make("pbs1");
  ASSERT_EQ(SUCCESS, KRMProcessConfig(R, "DATARM=stage"));
  // Naming a data manager creates its record even though no line has configured it yet. ASSERT
  // guards the dereferences that follow.
  ASSERT_NE(nullptr, R->DataRM);
  EXPECT_NE(R, R->DataRM);
  EXPECT_STREQ("stage", R->DataRM->Name);
  EXPECT_EQ("stage", Render(R, krmaDataRM));
  krm_t *Again = nullptr;
  // Adding a name that exists hands back the existing record and succeeds, so the order of the two
  // RMCFG lines does not matter.
  ASSERT_EQ(SUCCESS, KRMAdd("stage", &Again));
  EXPECT_EQ(R->DataRM, Again) << "its own RMCFG line finds the same record";
}

TEST_F(KRMConfigTest, PasswordInPublicFileIsWarnedAndNeverShown)
{
  krm_t *R = Make("pbs1");
  KTestLog Log;
  Log.Start(9);
  ASSERT_EQ(SUCCESS, KRMProcessConfig(R, "HOST=h PASSWORD=s3cr3t"));
  EXPECT_EQ("s3cr3t", R->P[0].CSKey);
  // The attribute shows a fixed mask, which tells that a key is set but not what it is.
  EXPECT_EQ("*****", Render(R, krmaPassword));
  std::string Show;
  KRMConfigShow(R, 0, Show);
  // The log is copied after KRMConfigShow has run, so the search below covers the display as well
  // as the parsing.
  std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("PASSWORD of RM 'pbs1' is set in the public"));
  EXPECT_EQ(std::string::npos, Text.find("s3cr3t")) << "the key is never logged";
  EXPECT_EQ(std::string::npos, Show.find("s3cr3t"));
}

TEST_F(KRMConfigTest, PrivateFileSetsKeysThroughTheDirectory)
{
  // Has to run first: KOLoadPvtConfig is told just the object kind kxoRM and finds the manager's
  // handlers through the directory.
  KRMRegister();
  krm_t *R = Make("pbs1");
  char Pvt[] = "CLIENTCFG[RM:pbs1] KEY=k3y PASSWORD=pw USERNAME=admin SSLNOPEERCHECK=true\n";
  void *O = R;
  ASSERT_EQ(SUCCESS, KOLoadPvtConfig(&O, kxoRM, nullptr, nullptr, nullptr, Pvt));
  EXPECT_EQ("admin", R->P[0].Username);
  EXPECT_EQ(TRUE, R->P[0].SSLNoPeerCheck);
  // The line gives both KEY and PASSWORD. The test asks that some key was stored, without fixing
  // which of the two.
  EXPECT_FALSE(R->P[0].CSKey.empty());
  EXPECT_EQ("*****", Render(R, krmaPassword));
  // The line holds no such item: this id is built from the scheduler's own name.
  EXPECT_EQ(std::string("PEER:") + KSched.Name, R->P[0].RID);
}

TEST_F(KRMConfigTest, LoadAppliesEveryLineInOrder)
{
  // Manager a has two lines with b between them. The second adds a port and replaces the host,
  // while TYPE from the first stays, so lines merge and do not start afresh.
  char Buf[] = "RMCFG[a] TYPE=WIKI HOST=h1\n"
               "RMCFG[b] TYPE=PBS PORT=15001\n"
               "RMCFG[a] PORT=7321 HOST=h2\n";
  ASSERT_EQ(SUCCESS, KRMLoadConfig(nullptr, Buf, nullptr));
  krm_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KRMFind("a", &A));
  ASSERT_EQ(SUCCESS, KRMFind("b", &B));
  EXPECT_EQ(krmtWiki, A->Type);
  EXPECT_STREQ("h2", A->P[0].HostName) << "a later line wins";
  EXPECT_EQ(7321, A->P[0].Port);
  EXPECT_EQ(15001, B->P[0].Port);
  EXPECT_TRUE(bmisset(&A->RTypes, krmrtCompute)) << "the check runs after the load";
}

TEST_F(KRMConfigTest, NamedLoadNeedsItsLines)
{
  char Buf[] = "RMCFG[a] TYPE=WIKI\nRMCFG[b] HOST=x\n";
  ASSERT_EQ(SUCCESS, KRMLoadConfig("b", Buf, nullptr));
  krm_t *A = nullptr, *B = nullptr;
  EXPECT_EQ(FAILURE, KRMFind("a", &A)) << "only the named manager is loaded";
  ASSERT_EQ(SUCCESS, KRMFind("b", &B));
  EXPECT_STREQ("x", B->P[0].HostName);
  // Asking for a manager that has no line fails, so a misspelt name is noticed.
  EXPECT_EQ(FAILURE, KRMLoadConfig("c", Buf, nullptr));
  EXPECT_EQ(FAILURE, KRMLoadConfig(nullptr, nullptr, nullptr)) << "no configuration text";
}

TEST_F(KRMConfigTest, ShowListsRealManagersWithRenderedAttributes)
{
  krm_t *A = Make("a");
  krm_t *B = Make("b");
  ASSERT_EQ(SUCCESS, KRMProcessConfig(A, "TYPE=WIKI:SLURM HOST=h1 PORT=7321 CSKEY=x"));
  // The template flag hides b from the full listing, so the timeout set here must not show up in
  // the expected text.
  ASSERT_EQ(SUCCESS, KRMProcessConfig(B, "TIMEOUT=1:00 AUTHTYPE=NONE FLAGS=template"));
  // The earlier content must be gone afterwards: the listing replaces the string and does not
  // append to it.
  std::string Out = "old text";
  ASSERT_EQ(SUCCESS, KRMConfigShow(nullptr, 0, Out));
  // AUTHTYPE and TIMEOUT were not in a's line: the listing includes values that come from
  // defaults.
  EXPECT_EQ("RMCFG[a] AUTHTYPE=CHECKSUM HOST=h1 PORT=7321 TIMEOUT=00:00:30 TYPE=WIKI:SLURM\n",
            Out) << "templates are not real; CSKEY is never shown";

  ASSERT_EQ(SUCCESS, KRMProcessConfig(B, "FLAGS=template"));
  // Makes b a real manager again, so its absence below is due to naming a and not to the template
  // flag.
  bmunset(&B->Flags, krmfTemplate);
  ASSERT_EQ(SUCCESS, KRMConfigShow(A, 0, Out));
  EXPECT_EQ(0u, Out.find("RMCFG[a]"));
  EXPECT_EQ(std::string::npos, Out.find("RMCFG[b]"));
}

TEST_F(KRMConfigTest, LongValuesAreNeverCut)
{
  krm_t *R = Make("a");
  std::string Cmd = "/opt/" + std::string(3000, 'x');
  // The whole line takes 19 characters of prefix, 3005 of command and a newline, so it fits and
  // snprintf does not cut it.
  char Buf[4096];
  snprintf(Buf, sizeof(Buf), "RMCFG[a] SUBMITCMD=%s\n", Cmd.c_str());
  ASSERT_EQ(SUCCESS, KRMLoadConfig(nullptr, Buf, nullptr));
  EXPECT_EQ(Cmd, R->SubmitCmd);
  std::string Out;
  ASSERT_EQ(SUCCESS, KRMConfigShow(R, 0, Out));
  // The space after the command shows that the value ends where it should and that the line goes
  // on after it.
  EXPECT_NE(std::string::npos, Out.find("SUBMITCMD=" + Cmd + " ")) << Out.size();
  EXPECT_EQ('\n', Out.back());
}
