/*
 * Feeds client, security and display settings to the configuration code one at a time and checks
 * the fields they change in the global KSched record. Apply() passes a single value and
 * ApplyList() a list, both through KSchedProcessOConfig, as a parsed configuration line would
 * arrive. Besides accepted values, the tests pin what happens to bad ones: some are refused and
 * leave the old setting, some are cut to a limit, and some fall back to a default.
 */
#include "KSchedParamClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KCfg.h"
#include "KCfgShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KSchedParam.h"
#include "KSchedTestUtil.h"
#include "KTestLog.h"
#include "KUCode.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Starts each test from a reset record, with only the few fields filled in that the settings rely
// on. The start-up defaults are not applied, so a field such as ClientConnectionTimeout begins
// unset.
class KSchedParamClientTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    KSched.Iteration = -1;
    KSched.Time = 1700000000;
    KSched.ClientMaxConnections = 128; // the server's default
    OldThreshold = klog.Threshold;
  }
  void TearDown() override
  {
    // The message buffer is released while KSched still points to it, before KSchedReset clears
    // the record.
    KMBFree(&KSched.MB, TRUE);
    klog.Threshold = OldThreshold;
    KLogReset();
    KSchedReset();
  }

  // Numeric settings are read from IVal and the others from the text, so callers fill in the one
  // their setting uses. The text is copied because the configuration code takes a writable char
  // pointer, which a literal must not be used for.
  int Apply(KCfgParamEnum P, const char *Value, int IVal = 0)
  {
    std::string Copy = Value;
    return KSchedProcessOConfig(&KSched, P, IVal, 0.0, Copy.data(), nullptr, "");
  }

  // Items is taken by value, so the pointers refer to writable strings that live until the call
  // returns. The closing null pointer marks the end of the array.
  int ApplyList(KCfgParamEnum P, std::vector<std::string> Items)
  {
    std::vector<char *> A;
    for (std::string &I : Items)
      A.push_back(I.data());
    A.push_back(nullptr);
    return KSchedProcessOConfig(&KSched, P, 0, 0.0, nullptr, A.data(), "");
  }

  // Collects a role's users up to the first empty name. The bound includes index KMAX_ADMINUSERS
  // because a full list keeps its empty end entry there.
  static std::vector<std::string> Names(int Role)
  {
    std::vector<std::string> Out;
    for (int I = 0; I <= KMAX_ADMINUSERS && KSched.Admin[Role].UName[I][0] != '\0'; I++)
      Out.push_back(KSched.Admin[Role].UName[I]);
    return Out;
  }

  int OldThreshold = 0;
};

} // namespace

// Names are split at commas and tabs inside an item as well as between items, and a PEER: prefix
// stays part of the name. Setting role 3 must leave role 1 as it was.
TEST_F(KSchedParamClientTest, AdministratorListsNameUsersAndPeers)
{
  ASSERT_EQ(SUCCESS, ApplyList(kcoAdmin1, {"root,PEER:siteb,joe"}));
  EXPECT_EQ((std::vector<std::string>{"root", "PEER:siteb", "joe"}), Names(1));
  ASSERT_EQ(SUCCESS, ApplyList(kcoAdmin3, {"ann", "bob\tcarl"}));
  EXPECT_EQ((std::vector<std::string>{"ann", "bob", "carl"}), Names(3));
  EXPECT_EQ((std::vector<std::string>{"root", "PEER:siteb", "joe"}), Names(1));
  EXPECT_EQ(1, KSched.ParamSpecified[kcoAdmin3]);
}

// A new list replaces the plain users but keeps peers it does not mention: "root" goes and
// "peer:sitec" is added at the end. "PEER:sited" matches the new "PEER:SITED" without regard to
// case, so it is not listed twice.
TEST_F(KSchedParamClientTest, RestatingAListKeepsItsPeerEntries)
{
  strcpy(KSched.Admin[1].UName[0], "root");
  strcpy(KSched.Admin[1].UName[1], "peer:sitec");
  strcpy(KSched.Admin[1].UName[2], "PEER:sited");
  ASSERT_EQ(SUCCESS, ApplyList(kcoAdmins, {"alice,PEER:SITED"}));
  EXPECT_EQ((std::vector<std::string>{"alice", "PEER:SITED", "peer:sitec"}), Names(1));
}

TEST_F(KSchedParamClientTest, AListStopsAtItsCapacity)
{
  kschedtest::TempDir D;
  std::string Log = kschedtest::OpenLog(D.Path);
  std::string Value;
  // Six names more than fit: user0 to user63 are stored and user64 to user69 are dropped, yet the
  // call still succeeds.
  for (int I = 0; I < 70; I++)
    Value += "user" + std::to_string(I) + ",";
  ASSERT_EQ(SUCCESS, ApplyList(kcoAdmin2, {Value}));
  std::vector<std::string> Got = Names(2);
  ASSERT_EQ(64u, Got.size());
  EXPECT_EQ("user63", Got.back());
  EXPECT_STREQ("", KSched.Admin[2].UName[64]);
  std::string Text = kschedtest::ReadFile(Log);
  size_t First = Text.find("The maximum number of 'admin users' (64) has been reached.");
  ASSERT_NE(std::string::npos, First);
  // Searching on from just past the first match proves that the message is logged once, not once
  // for each dropped name.
  EXPECT_EQ(std::string::npos,
            Text.find("The maximum number of 'admin users' (64) has been reached.", First + 1));
}

TEST_F(KSchedParamClientTest, AnAdministratorNameThatDoesNotFitIsLeftOut)
{
  std::string Long(70, 'r'); // cut to 63 characters it could name another user
  // The dropped name leaves no gap: "joe" moves up to second place. A gap would end the list
  // early, since an empty name marks its end.
  ASSERT_EQ(SUCCESS, ApplyList(kcoAdmin1, {"root," + Long + ",joe"}));
  EXPECT_EQ((std::vector<std::string>{"root", "joe"}), Names(1));
}

// A value below the current limit fails and does not mark the setting as specified: 64 is refused
// against 128. An equal value is accepted, as the second 256 shows.
TEST_F(KSchedParamClientTest, ConnectionLimitOnlyGrows)
{
  EXPECT_EQ(FAILURE, Apply(kcoClientMaxConnections, "", 64));
  EXPECT_EQ(128, KSched.ClientMaxConnections);
  EXPECT_EQ(0, KSched.ParamSpecified[kcoClientMaxConnections]);
  ASSERT_EQ(SUCCESS, Apply(kcoClientMaxConnections, "", 256));
  EXPECT_EQ(256, KSched.ClientMaxConnections);
  ASSERT_EQ(SUCCESS, Apply(kcoClientMaxConnections, "", 256));
  EXPECT_EQ(1, KSched.ParamSpecified[kcoClientMaxConnections]);
}

// The connection timeout copies the client timeout only while it has no value of its own: it
// becomes 30 with the first call, then stays at 10 when the client timeout moves to 60.
TEST_F(KSchedParamClientTest, ClientTimeoutAlsoSetsAnUnsetConnectionTimeout)
{
  ASSERT_EQ(SUCCESS, Apply(kcoClientTimeout, "30"));
  EXPECT_EQ(30, KSched.ClientTimeout);
  EXPECT_EQ(30, KSched.ClientConnectionTimeout);
  ASSERT_EQ(SUCCESS, Apply(kcoClientConnectionTimeout, "10"));
  EXPECT_EQ(30, KSched.ClientTimeout);
  EXPECT_EQ(10, KSched.ClientConnectionTimeout);
  ASSERT_EQ(SUCCESS, Apply(kcoClientTimeout, "00:01:00"));
  EXPECT_EQ(60, KSched.ClientTimeout);
  EXPECT_EQ(10, KSched.ClientConnectionTimeout);

  // Too large a value is lowered to 1000 with a message in the buffer and counts as success,
  // whereas text that is no time, or a negative one, fails and changes nothing.
  ASSERT_EQ(SUCCESS, Apply(kcoClientTimeout, "2000"));
  EXPECT_EQ(1000, KSched.ClientTimeout);
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_NE(nullptr, strstr(KSched.MB->Data,
                            "requested CLIENTTIMEOUT 2000 is greater than precompiled limit (1000)"));

  EXPECT_EQ(FAILURE, Apply(kcoClientTimeout, "soon"));
  EXPECT_EQ(FAILURE, Apply(kcoClientTimeout, "-5"));
  EXPECT_EQ(1000, KSched.ClientTimeout);
}

// Case matters, and an unknown name succeeds with HMAC64. The second row follows one that set
// HMACSHA2, so it shows that the fallback replaces the earlier choice.
TEST_F(KSchedParamClientTest, ChecksumAlgorithmNamesAreExact)
{
  struct Row { const char *Value; KChecksumAlgoEnum Want; };
  const Row Rows[] = {{"HMACSHA2", kcsaHMACSHA2}, {"hmacsha2", kcsaHMAC64}, {"hmac64", kcsaHMAC64},
                      {"bogus", kcsaHMAC64},      {"MUNGE", kcsaMunge}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    ASSERT_EQ(SUCCESS, Apply(kcoServerCSAlgo, R.Value));
    EXPECT_EQ(R.Want, KSched.DefaultCSAlgo);
    EXPECT_EQ(R.Want, KSched.CfgCSAlgo);
  }
}

TEST_F(KSchedParamClientTest, ChecksumAlgorithmsThatCannotAuthenticateUsersAreRefused)
{
  // Sets a choice that differs from the HMAC64 fallback, so a refused name that altered it would
  // be noticed.
  ASSERT_EQ(SUCCESS, Apply(kcoServerCSAlgo, "HMACSHA2"));
  for (const char *Weak : {"[NONE]", "DES", "PASSWD", "X509", "MD5"}) {
    SCOPED_TRACE(Weak);
    std::string Copy = Weak;
    char EMsg[KMAX_LINE] = "";
    // Called directly because Apply() passes no buffer in which the error text could be read back.
    EXPECT_EQ(FAILURE, KSchedProcessClientParam(&KSched, kcoServerCSAlgo, 0, 0.0, Copy.data(),
                                                nullptr, "", EMsg));
    EXPECT_EQ(std::string("SERVERCSALGO ") + Weak +
                " cannot authenticate users - use one of HMAC64, HMACSHA2, MUNGE, UNMUNGE",
              EMsg);
    // The algorithm in force stays.
    EXPECT_EQ(kcsaHMACSHA2, KSched.DefaultCSAlgo);
    EXPECT_EQ(kcsaHMACSHA2, KSched.CfgCSAlgo);
  }
}

// A dot is added only where it is missing, so ".site.net" does not become "..site.net". A name
// that does not fit is refused whole and the previous domain stays.
TEST_F(KSchedParamClientTest, DefaultDomainGetsItsLeadingDot)
{
  ASSERT_EQ(SUCCESS, Apply(kcoDefaultDomain, "example.org"));
  EXPECT_STREQ(".example.org", KSched.DefaultDomain);
  ASSERT_EQ(SUCCESS, Apply(kcoDefaultDomain, ".site.net"));
  EXPECT_STREQ(".site.net", KSched.DefaultDomain);
  std::string Long(80, 'd');
  EXPECT_EQ(FAILURE, Apply(kcoDefaultDomain, Long.c_str()));
  EXPECT_STREQ(".site.net", KSched.DefaultDomain);
}

TEST_F(KSchedParamClientTest, SubmitHostsAreListedInOrderUpToTheLimit)
{
  // Left over from an earlier list. It must be cleared, or the new list of two would run on into
  // it.
  strcpy(KSched.SubmitHosts[2], "stale");
  ASSERT_EQ(SUCCESS, ApplyList(kcoSubmitHosts, {"login1", "login2"}));
  EXPECT_STREQ("login1", KSched.SubmitHosts[0]);
  EXPECT_STREQ("login2", KSched.SubmitHosts[1]);
  EXPECT_STREQ("", KSched.SubmitHosts[2]);

  std::vector<std::string> Many;
  // Of 66 hosts the first 64, h0 to h63, are stored, and slot 64 stays empty to end the list.
  for (int I = 0; I < 66; I++)
    Many.push_back("h" + std::to_string(I));
  ASSERT_EQ(SUCCESS, ApplyList(kcoSubmitHosts, Many));
  EXPECT_STREQ("h63", KSched.SubmitHosts[63]);
  EXPECT_STREQ("", KSched.SubmitHosts[64]);

  // A name too long for its slot is skipped, and the next one takes its place.
  ASSERT_EQ(SUCCESS, ApplyList(kcoSubmitHosts, {std::string(80, 'x'), "login3"}));
  EXPECT_STREQ("login3", KSched.SubmitHosts[0]);
  EXPECT_STREQ("", KSched.SubmitHosts[1]);
}

TEST_F(KSchedParamClientTest, CompressionKeyIsASecretSetting)
{
  EXPECT_TRUE(KSecCompressionKeyIsDefault()) << "the built-in key until one is set";
  struct Row { const char *Name, *Value; int RC; };
  // Exactly as many characters as the size constant and still refused: a key has to be shorter
  // than that.
  const std::string Long(KSEC_COMPRESSION_KEY_SIZE, 'k');
  const Row Rows[] = {
      {"a site key", "s1teKey-77", SUCCESS},
      {"empty", "", FAILURE},
      {"a blank inside", "two words", FAILURE},
      {"a control character", "tab\tkey", FAILURE},
      {"too long", Long.c_str(), FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Brings back the built-in key for each row; otherwise the key accepted in the first row would
    // make the later refusals look like changes.
    KSecCompressionKeyReset();
    KTestLog Log;
    Log.Start(1);
    EXPECT_EQ(R.RC, Apply(kcoCompressionKey, R.Value));
    const std::string Logged = Log.Text();
    if (R.RC == SUCCESS) {
      EXPECT_STREQ(R.Value, KSecGetCompressionKey());
      EXPECT_FALSE(KSecCompressionKeyIsDefault());
    } else {
      EXPECT_TRUE(KSecCompressionKeyIsDefault()) << "a refused key changes nothing";
      EXPECT_NE(std::string::npos, Logged.find("COMPRESSIONKEY")) << Logged;
    }
    // Searching for an empty text always succeeds at position 0, so the check would fail for the
    // empty row without this condition.
    if (R.Value[0] != '\0') {
      EXPECT_EQ(std::string::npos, Logged.find(R.Value)) << "never logged: " << Logged;
    }
  }
  // Like every setting it goes back to its default with the scheduler record.
  ASSERT_EQ(SUCCESS, Apply(kcoCompressionKey, "s1teKey-77"));
  KSchedReset();
  EXPECT_TRUE(KSecCompressionKeyIsDefault());
}

TEST_F(KSchedParamClientTest, KeywordSettings)
{
  // Display flags are accepted in either case and with square brackets around them. Each setting
  // replaces the whole set, so "summary" below clears the condensed flag.
  ASSERT_EQ(SUCCESS, Apply(kcoDisplayFlags, "condensed,[HIDEDRAINED]"));
  EXPECT_TRUE(bmisset(&KSched.DisplayFlags, kcdCondensed));
  EXPECT_TRUE(bmisset(&KSched.DisplayFlags, kcdHideDrained));
  ASSERT_EQ(SUCCESS, Apply(kcoDisplayFlags, "summary"));
  EXPECT_FALSE(bmisset(&KSched.DisplayFlags, kcdCondensed));
  EXPECT_TRUE(bmisset(&KSched.DisplayFlags, kcdSummary));

  ASSERT_EQ(SUCCESS, Apply(kcoOSCredLookup, "NEVER"));
  EXPECT_EQ(kapNever, KSched.OSCredLookup);
  ASSERT_EQ(SUCCESS, Apply(kcoOSCredLookup, "force")); // exact names: kept
  EXPECT_EQ(kapNever, KSched.OSCredLookup);

  ASSERT_EQ(SUCCESS, Apply(kcoObjectEList, "REGEX"));
  EXPECT_EQ(3, (int)KSched.OESearchOrder);
  // An unknown search order keeps the one already set, here 3 from "REGEX".
  ASSERT_EQ(SUCCESS, Apply(kcoObjectEList, "sideways"));
  EXPECT_EQ(3, (int)KSched.OESearchOrder);

  ASSERT_STREQ("SSS-HALF", KSockProtocol[kspHalfSocket]); // links the socket layer's table
  ASSERT_EQ(SUCCESS, Apply(kcoKCSocketProtocol, "sss-half"));
  EXPECT_EQ(kspHalfSocket, KSched.DefaultKCSocketProtocol);
  // Unlike the two settings above, an unknown protocol does not keep the earlier value but resets
  // it to kspNONE.
  ASSERT_EQ(SUCCESS, Apply(kcoKCSocketProtocol, "pigeon"));
  EXPECT_EQ(kspNONE, KSched.DefaultKCSocketProtocol);

  ASSERT_EQ(SUCCESS, Apply(kcoFilterCmdFile, "perhaps")); // this switch defaults to TRUE
  EXPECT_EQ(TRUE, KSched.FilterCmdFile);
  ASSERT_EQ(SUCCESS, Apply(kcoFilterCmdFile, "false"));
  EXPECT_EQ(FALSE, KSched.FilterCmdFile);
}

TEST_F(KSchedParamClientTest, PortsTimesFiltersAndSwitches)
{
  // Setting the port also records that it was given explicitly. Port 0 is refused and the earlier
  // 6000 stays.
  ASSERT_EQ(SUCCESS, Apply(kcoClientUIPort, "", 6000));
  EXPECT_EQ(6000, KSched.ClientUIPort);
  EXPECT_EQ(TRUE, KSched.ClientUIPortSet);
  EXPECT_EQ(FAILURE, Apply(kcoClientUIPort, "", 0));
  EXPECT_EQ(6000, KSched.ClientUIPort);

  ASSERT_EQ(SUCCESS, Apply(kcoAuthTimeout, "7"));
  // Two fields are read as minutes and seconds, so this is 30 seconds.
  ASSERT_EQ(SUCCESS, Apply(kcoNonBlockingCacheInterval, "00:30"));
  ASSERT_EQ(SUCCESS, Apply(kcoSocketLingerValue, "", 5));
  ASSERT_EQ(SUCCESS, Apply(kcoSocketWaitTime, "", 2000000));
  ASSERT_EQ(SUCCESS, Apply(kcoKeyFile, "/etc/kuvo/key"));
  ASSERT_EQ(SUCCESS, Apply(kcoSubmitFilter, "/opt/kuvo/tools/filter"));
  ASSERT_EQ(SUCCESS, Apply(kcoServerSubmitFilter, "/opt/kuvo/tools/sfilter"));
  EXPECT_EQ(7, KSched.AuthTimeout);
  EXPECT_EQ(30, KSched.NonBlockingCacheInterval);
  EXPECT_EQ(5, KSched.SocketLingerVal);
  EXPECT_EQ(2000000, KSched.SocketWaitTime);
  EXPECT_STREQ("/etc/kuvo/key", KSched.KeyFile);
  EXPECT_STREQ("/opt/kuvo/tools/filter", KSched.ClientSubmitFilter);
  EXPECT_STREQ("/opt/kuvo/tools/sfilter", KSched.ServerSubmitFilter);
  // Longer than the filter path may be: it is refused and not cut, since a shortened path would
  // name another program.
  std::string Long(1100, 'f');
  EXPECT_EQ(FAILURE, Apply(kcoSubmitFilter, Long.c_str()));
  EXPECT_STREQ("/opt/kuvo/tools/filter", KSched.ClientSubmitFilter);

  // Each row pairs a parameter with the address of its switch in the global record, which catches
  // a parameter wired to the wrong field.
  struct Row { KCfgParamEnum P; kbool_t *Field; };
  const Row Rows[] = {{kcoSocketExplicitNonBlock, &KSched.SocketExplicitNonBlock},
                      {kcoStrictProtocolCheck, &KSched.StrictProtocolCheck},
                      {kcoDisableUICompression, &KSched.DisableUICompression},
                      {kcoEnableEncryption, &KSched.EnableEncryption},
                      {kcoEnableUnmungeCredCheck, &KSched.EnableUnMungeCredCheck},
                      {kcoRelativeToAbsolutePaths, &KSched.RelToAbsPaths},
                      {kcoChildStdErrCheck, &KSched.ChildStdErrCheck},
                      {kcoDisplayProxyUserAsUser, &KSched.DisplayProxyUserAsUser},
                      {kcoKDiagXMLJobNotes, &KSched.KDiagXmlJobNotes},
                      {kcoCredDiscovery, &KSched.CredDiscovery},
                      {kcoUseUserHash, &KSched.UseUserHash}};
  // Each switch is turned on and then off, so the result cannot come from the value it started
  // with.
  for (const Row &R : Rows) {
    SCOPED_TRACE(KParam[R.P]);
    ASSERT_EQ(SUCCESS, Apply(R.P, "true"));
    EXPECT_EQ(TRUE, *R.Field);
    ASSERT_EQ(SUCCESS, Apply(R.P, "0"));
    EXPECT_EQ(FALSE, *R.Field);
  }
}
