// The SCHEDCFG attributes the server and the client programs both take: what each applies,
// what a refused value leaves, and which attributes are left to the caller.
#include "KSchedCfgShared.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// Each test starts from the server address before:4000, so a value left alone can be told from one
// that was written.
class KSchedCfgApplySharedTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    snprintf(KSched.ServerHost, sizeof(KSched.ServerHost), "%s", "before");
    KSched.ServerPort = 4000;
  }
  void TearDown() override { KSchedReset(); }
  // The fields the shared attributes write, in one line.
  static std::string Seen()
  {
    // The list ends at the first empty name or at KMAX_SERVERALIAS. A comma follows each name, so
    // three aliases read "a,b,c,".
    std::string A;
    for (int I = 0; I < KMAX_SERVERALIAS && KSched.ServerAlias[I][0] != '\0'; I++)
      A += std::string(KSched.ServerAlias[I]) + ",";
    // The labels are printed even for empty fields, so an unset fall-back host shows as two blanks
    // between "fb" and "bind". Only socketdebug depends on its flag.
    return std::string(KSched.ServerHost) + ":" + std::to_string(KSched.ServerPort) + " fb " +
           KSched.AltServerHost + " bind " + KSched.BindAddress + " home " + KSched.CfgDir +
           " spool " + KSched.SpoolDir + " cp " + KSched.CheckpointDir + " alias " + A +
           (bmisset(&KSched.Flags, kschedfSocketDebug) ? " socketdebug" : "");
  }
};

TEST_F(KSchedCfgApplySharedTest, AppliesTheSharedAttributesAndRefusesBadServers)
{
  // After holds the whole line and not just the field under test, so a write to a wrong field
  // fails the row too.
  struct Row {
    const char *Name;
    KSchedAttrEnum A;
    const char *Value;
    KSchedCfgSharedEnum Want;
    const char *After; // Seen() afterwards
    const char *EMsg;  // on kscsRefused
  };
  const Row Rows[] = {
    {"host and port", ksaServer, "h1:4001", kscsApplied,
     "h1:4001 fb  bind  home  spool  cp  alias ", ""},
    {"host alone keeps the port", ksaServer, "h2", kscsApplied,
     "h2:4000 fb  bind  home  spool  cp  alias ", ""},
    {"port too high", ksaServer, "h3:99999", kscsRefused,
     "before:4000 fb  bind  home  spool  cp  alias ",
     "'h3:99999' is not a host or host:port with a port from 1 to 65535"},
    {"port zero", ksaServer, "h3:0", kscsRefused, "before:4000 fb  bind  home  spool  cp  alias ",
     "port 0 is outside 1 to 65535"},
    {"fall-back host of a URL", ksaFBServer, "http://backup:80/x", kscsApplied,
     "before:4000 fb backup bind  home  spool  cp  alias ", ""},
    {"bind address", ksaBindAddress, "127.0.0.5", kscsApplied,
     "before:4000 fb  bind 127.0.0.5 home  spool  cp  alias ", ""},
    {"home gets its slash", ksaHomeDir, "/srv/k", kscsApplied,
     "before:4000 fb  bind  home /srv/k/ spool  cp  alias ", ""},
    {"spool names the checkpoint directory", ksaSpoolDir, "/sp", kscsApplied,
     "before:4000 fb  bind  home  spool /sp cp /sp alias ", ""},
    {"checkpoint directory", ksaCheckpointDir, "/cp", kscsApplied,
     "before:4000 fb  bind  home  spool  cp /cp alias ", ""},
    {"aliases split at commas and blanks", ksaAlias, "a,b\tc", kscsApplied,
     "before:4000 fb  bind  home  spool  cp  alias a,b,c,", ""},
    {"known flags among unknown ones", ksaFlags, "nosuch,socketdebug", kscsApplied,
     "before:4000 fb  bind  home  spool  cp  alias  socketdebug", ""},
    {"the server's own attribute", ksaMode, "NORMAL", kscsOther,
     "before:4000 fb  bind  home  spool  cp  alias ", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The framework calls SetUp once for the test, not for each row. Without this call the port
    // 4001 of the first row would still be there when "h2" is expected to give h2:4000.
    SetUp();
    // The call takes a writable buffer, so the constant text is copied first.
    std::string V(R.Value);
    // Starting empty, the buffer also shows that the rows that are not refused write no message.
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.Want, KSchedCfgApplyShared(&KSched, R.A, V.data(), EMsg));
    EXPECT_EQ(R.After, Seen());
    EXPECT_STREQ(R.EMsg, EMsg);
  }
}

// A checkpoint directory already named stays when the spool directory is named after it.
TEST_F(KSchedCfgApplySharedTest, SpoolKeepsANamedCheckpointDirectory)
{
  std::string CP("/cp"), SP("/sp");
  // The order matters: the checkpoint directory must be named before the spool directory, which
  // fills it only while it is empty. Both calls also show that a null message buffer is accepted
  // for a good value.
  ASSERT_EQ(kscsApplied, KSchedCfgApplyShared(&KSched, ksaCheckpointDir, CP.data(), nullptr));
  ASSERT_EQ(kscsApplied, KSchedCfgApplyShared(&KSched, ksaSpoolDir, SP.data(), nullptr));
  EXPECT_STREQ("/cp", KSched.CheckpointDir);
  EXPECT_STREQ("/sp", KSched.SpoolDir);
}

} // namespace
