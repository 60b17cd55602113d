/*
 * Checks how the private configuration file is vetted, read and applied by KOLoadPvtConfig. A path
 * is first judged by owner, mode and file kind; an accepted text is kept in
 * KSched.PvtConfigBuffer, and its lines then fill the KPeer table and the Mongo and message queue
 * settings in KSched. Given a peer record or an object, the same call reads the matching line
 * instead. As the kept text outlives a call, tests that load several files in turn call
 * KCfgPvtReset between them.
 */
#include "KCfgPrivate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../core/KStateFileTestUtil.h"
#include "KCfgText.h"
#include "KFU.h"
#include "KPeer.h"
#include "KLog.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// Gives each test a private directory and empty peer and private settings. The state is global, so
// it is reset on both sides of a test.
class KCfgPrivateTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KCfgPvtReset();
    KPeerReset();
    KFUCacheInitialize(nullptr);
    // The owner check compares the file with KSched.UID, so it must be the user who writes the
    // test files.
    KSched.UID = (int)getuid();
    // mkdtemp replaces the X letters in place, which is why this is a writable array and not a
    // string constant.
    char Tmpl[] = "/tmp/kcfgpvtXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Tmpl));
    Dir = Tmpl;
    snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s/", Dir.c_str());
    Path = Dir + "/kuvo-private.cfg";
  }
  void TearDown() override
  {
    KCfgPvtReset();
    KPeerReset();
    std::string Cmd = "rm -rf '" + Dir + "'";
    (void)system(Cmd.c_str());
    KFUCacheInitialize(nullptr);
  }

  void WritePrivate(const std::string &Text, mode_t Mode = 0600)
  {
    std::ofstream(Path) << Text;
    // The mode is set after writing because a newly created file gets its mode from the umask. The
    // temporary stream has closed by then, so the text is already on disk.
    ASSERT_EQ(0, chmod(Path.c_str(), Mode));
  }

  // Finds a peer record by its bare name, without the RM: or SCHED: prefix of the line. The
  // pointer goes into the KPeer table itself; null means that no record was made.
  kpsi_t *Peer(const char *Name)
  {
    for (kpsi_t &P : KPeer)
      if (strcmp(P.Name, Name) == 0)
        return &P;
    return nullptr;
  }

  std::string Dir, Path;
};

} // namespace

TEST_F(KCfgPrivateTest, RefusesFilesOthersCanReadOrWrite)
{
  struct Row { const char *Name; mode_t Mode; bool Loads; };
  const Row Rows[] = {
    {"owner only", 0600, true},      {"owner read only", 0400, true},
    {"group readable", 0640, false}, {"world readable", 0604, false},
    {"group writable", 0620, false}, {"world writable", 0602, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Without this reset the text kept from an accepted row would still be in use, and MongoUser
    // would still read kuvo when a refused row is checked.
    KCfgPvtReset();
    KFUCacheInitialize(nullptr);
    WritePrivate("MONGOUSER kuvo\n", R.Mode);
    kpsi_t *P = nullptr;
    EXPECT_EQ(R.Loads ? SUCCESS : FAILURE,
              KOLoadPvtConfig(nullptr, kxoNONE, nullptr, &P, Path.c_str(), nullptr));
    EXPECT_EQ(R.Loads ? "kuvo" : "", KSched.MongoUser);
    // A refused file leaves no buffer at all, not an empty one.
    EXPECT_EQ(R.Loads, KSched.PvtConfigBuffer != nullptr);
  }
}

TEST_F(KCfgPrivateTest, RefusesFilesOfOtherOwners)
{
  WritePrivate("MONGOUSER kuvo\n");
  // Giving a file away needs root; the group argument of -1 leaves the group unchanged.
  ASSERT_EQ(0, chown(Path.c_str(), 4242, (gid_t)-1)) << "tests run as root";
  char Why[KMAX_LINE];
  EXPECT_FALSE(KCfgPvtFileIsSafe(Path.c_str(), Why));
  // The reason has to name the owner found, so that an administrator can see whose file it is.
  EXPECT_NE(nullptr, strstr(Why, "4242"));
  EXPECT_EQ(FAILURE, KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, Path.c_str(), nullptr));

  // The server user may own it.
  KSched.UID = 4242;
  EXPECT_TRUE(KCfgPvtFileIsSafe(Path.c_str(), Why));
  EXPECT_FALSE(KCfgPvtFileIsSafe(Dir.c_str(), Why)); // not a regular file
  // A path that does not exist is refused by the check as well, not passed on to the reader.
  EXPECT_FALSE(KCfgPvtFileIsSafe((Dir + "/none").c_str(), Why));
}

TEST_F(KCfgPrivateTest, MissingFileOrPathFails)
{
  EXPECT_EQ(FAILURE, KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE,
            KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, (Dir + "/none").c_str(), nullptr));
}

// Most homes have no private file: its absence is said at INFO, not as an error; a file that
// is there but unsafe is still an error.
TEST_F(KCfgPrivateTest, AbsentFileIsNoError)
{
  std::string LogPath = Dir + "/kuvo.log";
  klog.Threshold = 3;
  bmset(&klog.FacilityBM, fALL);
  ASSERT_EQ(SUCCESS, KLogInitialize(LogPath.c_str(), -1, 1));
  EXPECT_EQ(FAILURE, KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, Path.c_str(), nullptr));
  // Mode 0644 lets others read the file, so this second load meets a file that exists but is
  // refused.
  WritePrivate("MONGOPASSWORD x\n", 0644);
  KCfgPvtReset();
  EXPECT_EQ(FAILURE, KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, Path.c_str(), nullptr));
  // The log is reset before its file is read back through a separate stream.
  KLogReset();
  std::ifstream In(LogPath);
  std::string L((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  size_t Absent = L.find("no private configuration file '" + Path + "'");
  ASSERT_NE(std::string::npos, Absent) << L;
  // rfind looks backwards from the message, so the INFO field must stand before it, as it does in
  // a log line.
  EXPECT_NE(std::string::npos, L.rfind("\tINFO\t", Absent)) << L;
  size_t Error = L.find("\tERROR\t");
  ASSERT_NE(std::string::npos, Error) << "the unsafe file: " << L;
  // The first ERROR must come after the absence message; an error logged for the missing file
  // would come earlier.
  EXPECT_GT(Error, Absent) << "only the unsafe file is an error: " << L;
}

// The prefix in the brackets picks the peer type: RM gives kpstNM, SCHED gives kpstSC and AM gives
// kpstAM. The record is stored under the name after the colon.
TEST_F(KCfgPrivateTest, PeerLinesFillThePeerTable)
{
  WritePrivate("CLIENTCFG[RM:pbs] KEY=k1 PORT=15001\n"
               "CLIENTCFG[SCHED:peer1] AUTHTYPE=MUNGE:svc CSKEY=k2 AUTH=admin1\n"
               "CLIENTCFG[AM:gold] KEY=k3\n"
               "CLIENTCFG[HOST:localhost] KEY=k4\n"
               "CLIENTCFG[DEFAULT] DROPBADREQUEST=TRUE\n"
               "CLIENTCFG[plain] VERSION=2 SPROTOCOL=HTTP\n"
               "MONGOUSER kuvo\nMONGOPASSWORD pw\nMESSAGEQUEUESECRETKEY mq\n");
  kpsi_t *Last = nullptr;
  ASSERT_EQ(SUCCESS, KOLoadPvtConfig(nullptr, kxoNONE, nullptr, &Last, Path.c_str(), nullptr));

  kpsi_t *RM = Peer("pbs");
  ASSERT_NE(nullptr, RM);
  EXPECT_EQ(kpstNM, RM->Type);
  EXPECT_EQ("k1", RM->CSKey);
  EXPECT_EQ(15001, RM->Port);

  kpsi_t *S = Peer("peer1");
  ASSERT_NE(nullptr, S);
  EXPECT_EQ(kpstSC, S->Type);
  // AUTHTYPE=MUNGE:svc is split at the colon into the algorithm and the remote identity.
  EXPECT_EQ(kcsaMunge, S->CSAlgo);
  EXPECT_EQ("svc", S->DstAuthID);
  EXPECT_EQ("k2", S->CSKey);
  EXPECT_EQ(kcalAdmin1, S->RIndex);
  // AUTH=admin1 does two things: it sets the role on the record and enters the peer, as
  // PEER:peer1, among the users of admin level 1.
  EXPECT_STREQ("PEER:peer1", KSched.Admin[1].UName[0]);

  ASSERT_NE(nullptr, Peer("gold"));
  EXPECT_EQ(kpstAM, Peer("gold")->Type);

  kpsi_t *H = Peer("localhost");
  ASSERT_NE(nullptr, H);
  EXPECT_STREQ("localhost", H->HostName);
  // A HOST line also has its name resolved, so this relies on localhost resolving to 127.0.0.1.
  EXPECT_STREQ("127.0.0.1", H->IPAddr);

  ASSERT_NE(nullptr, Peer("DEFAULT"));
  // DROPBADREQUEST on the DEFAULT line sets a flag on the scheduler as a whole.
  EXPECT_TRUE(KSched.DefaultDropBadRequest);

  // VERSION and SPROTOCOL are not applied to records made from a line.
  kpsi_t *Plain = Peer("plain");
  ASSERT_NE(nullptr, Plain);
  EXPECT_STREQ("", Plain->Version);
  // The output pointer ends at the record of the last CLIENTCFG line, although other parameters
  // follow it.
  EXPECT_EQ(Plain, Last);

  EXPECT_EQ("kuvo", KSched.MongoUser);
  EXPECT_EQ("pw", KSched.MongoPassword);
  EXPECT_EQ("mq", KSched.MessageQueueSecretKeyEnc);
}

// With a key and a record passed in, only the line of that key is applied, and to the caller's
// record. The key carries the prefix, SCHED:up, while the record has the bare name. VERSION does
// take effect here.
TEST_F(KCfgPrivateTest, GivenRecordTakesTheSettingsOfItsLine)
{
  WritePrivate("CLIENTCFG[RM:pbs] KEY=other\nCLIENTCFG[SCHED:up] CSALGO=HMAC VERSION=3 PORT=99\n");
  kpsi_t Rec{};
  strcpy(Rec.Name, "up");
  kpsi_t *P = &Rec;
  ASSERT_EQ(SUCCESS, KOLoadPvtConfig(nullptr, kxoNONE, "SCHED:up", &P, Path.c_str(), nullptr));
  EXPECT_EQ(kcsaHMAC, Rec.CSAlgo);
  EXPECT_STREQ("3", Rec.Version);
  EXPECT_EQ(99, Rec.Port);
  EXPECT_EQ("", Rec.CSKey); // the RM line is not its line
  EXPECT_EQ(nullptr, Peer("pbs"));
}

TEST_F(KCfgPrivateTest, PeerPortPastSixteenBitsIsRefused)
{
  struct Row { const char *Name, *Line; int Want; };
  const Row Rows[] = {
    {"highest port", "CLIENTCFG[SCHED:up] PORT=65535\n", 65535},
    {"past 16 bits", "CLIENTCFG[SCHED:up] PORT=65536\n", 7},
    {"would be cut to 99", "CLIENTCFG[SCHED:up] PORT=4294967395\n", 7},
    {"negative", "CLIENTCFG[SCHED:up] PORT=-1\n", 7},
    {"garbage", "CLIENTCFG[SCHED:up] PORT=http\n", 7},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KCfgPvtReset();
    KFUCacheInitialize(nullptr);
    WritePrivate(R.Line);
    kpsi_t Rec{};
    strcpy(Rec.Name, "up");
    // A preset port of 7 makes a refusal visible: the old value stays, and the load as a whole
    // still succeeds.
    Rec.Port = 7;
    kpsi_t *P = &Rec;
    ASSERT_EQ(SUCCESS, KOLoadPvtConfig(nullptr, kxoNONE, "SCHED:up", &P, Path.c_str(), nullptr));
    EXPECT_EQ(R.Want, Rec.Port);
  }
}

TEST_F(KCfgPrivateTest, TextIsLoadedOnceAndKept)
{
  WritePrivate("MONGOUSER first\n");
  ASSERT_EQ(SUCCESS, KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, Path.c_str(), nullptr));
  EXPECT_STREQ(Path.c_str(), KSched.PvtConfigFile);
  std::string Other = Dir + "/other.cfg";
  std::ofstream(Other) << "MONGOUSER second\n";
  chmod(Other.c_str(), 0600);
  // The second path is ignored because a text is already held: both the user and the recorded file
  // name stay those of the first.
  ASSERT_EQ(SUCCESS, KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, Other.c_str(), nullptr));
  EXPECT_EQ("first", KSched.MongoUser);
  EXPECT_STREQ(Path.c_str(), KSched.PvtConfigFile);

  // A text handed in is read instead and not kept.
  char Line[] = "MONGOUSER third\n";
  ASSERT_EQ(SUCCESS, KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, nullptr, Line));
  EXPECT_EQ("third", KSched.MongoUser);
  EXPECT_NE(nullptr, strstr(KSched.PvtConfigBuffer, "first"));
}

TEST_F(KCfgPrivateTest, ObjectModeReadsOnlyTheObjectsLine)
{
  WritePrivate("CLIENTCFG[RM:pbs] KEY=k1\nMONGOUSER kuvo\n");
  krm_t R{};
  strcpy(R.Name, "pbs");
  void *O = &R;
  EXPECT_EQ(SUCCESS, KOLoadPvtConfig(&O, kxoRM, nullptr, nullptr, Path.c_str(), nullptr));
  EXPECT_EQ(nullptr, Peer("pbs")); // object mode touches no peer record
  EXPECT_EQ("", KSched.MongoUser);
  // The same object passed as a node fails, as the file has no line for it under that type.
  EXPECT_EQ(FAILURE, KOLoadPvtConfig(&O, kxoNode, nullptr, nullptr, Path.c_str(), nullptr));
}

TEST_F(KCfgPrivateTest, SecretsStayOutOfTheLog)
{
  WritePrivate("CLIENTCFG[RM:pbs] KEY=topsecretkey\nMONGOPASSWORD hunter2pw\n");
  // The prepared-text dump and the value traces mask the secrets.
  char *Buf = nullptr;
  KUStrDup(&Buf, "CLIENTCFG[RM:pbs] KEY=topsecretkey\nMONGOPASSWORD hunter2pw\n");
  // The buffer is passed by address, so the call may replace it; the test frees whatever pointer
  // it holds afterwards.
  ASSERT_EQ(SUCCESS, KCfgAdjustBuffer(&Buf, false, nullptr, false, true, false));
  std::string Masked = KCfgMaskSecrets(Buf);
  EXPECT_EQ(std::string::npos, Masked.find("topsecretkey"));
  EXPECT_EQ(std::string::npos, Masked.find("hunter2pw"));
  KUFree(&Buf);
}

// The private text is read through the checked opener: every way of being a file others
// control (another owner, group or world write, a link, a FIFO) is refused on the descriptor,
// nothing is loaded and the file is left as it was.
TEST_F(KCfgPrivateTest, EveryUnsafeFileKindIsRefusedAndLeftInPlace)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    SCOPED_TRACE(S.Kind);
    KCfgPvtReset();
    // The previous round may have left a link, a FIFO or a file of another owner here. Writing
    // through a link would change its target, and opening a FIFO for writing would block, so both
    // names are removed first.
    unlink(Path.c_str());
    unlink((Path + ".target").c_str());
    WritePrivate("MONGOUSER kuvo\n");
    S.Apply(Path);
    // Taken after the file is spoiled and before it is checked, so the comparison at the end shows
    // any change made by the refusal.
    const std::string Before = kstatefiletest::Snapshot(Path);
    char Why[KMAX_LINE] = "";
    EXPECT_FALSE(KCfgPvtFileIsSafe(Path.c_str(), Why));
    // A private file is refused for group or others reading too: the reason says "read or write".
    EXPECT_NE(nullptr, strstr(Why, std::string(S.Reason).substr(0, 20).c_str())) << Why;
    EXPECT_EQ(FAILURE, KOLoadPvtConfig(nullptr, kxoNONE, nullptr, nullptr, Path.c_str(), nullptr));
    EXPECT_EQ("", KSched.MongoUser);
    EXPECT_EQ(nullptr, KSched.PvtConfigBuffer);
    EXPECT_EQ(Before, kstatefiletest::Snapshot(Path));
  }
}
