// Tests of the requestor access bits, the client-command to service map and the start-up
// identity check (run in child processes as a test user).
#include "KSysAuth.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "KMB.h"
#include "KSysTestUtil.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

namespace {

void SetLevel(int L, std::initializer_list<const char *> Names)
{
  int I = 0;
  for (const char *N : Names)
    KUStrCpy(KSched.Admin[L].UName[I++], N, KMAX_NAME);
  KSched.Admin[L].UName[I][0] = '\0';
}

// The bits as a string: "1 3 5 O G" for levels 1, 3, 5, owner and granted.
std::string BitText(const kbitmap_t &B)
{
  std::string T;
  for (int L = kcalAdmin1; L <= kcalAdmin5; L++)
    if (bmisset(&B, L))
      T += std::to_string(L) + " ";
  if (bmisset(&B, kcalOwner))
    T += "O ";
  if (bmisset(&B, kcalGranted))
    T += "G ";
  if (!T.empty())
    T.pop_back();
  return T;
}

class KSysAuthTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    for (int L = kcalAdmin1; L <= kcalAdmin5; L++)
      SetLevel(L, {});
    memcpy(Saved, KUI[kcsKJobCtl].AdminAccess, sizeof(Saved));
  }
  void TearDown() override
  {
    memcpy(KUI[kcsKJobCtl].AdminAccess, Saved, sizeof(Saved));
    KSchedReset();
  }
  void Access(std::initializer_list<int> Bytes)
  {
    int I = 0;
    for (int B : Bytes)
      KUI[kcsKJobCtl].AdminAccess[I++] = static_cast<unsigned char>(B);
  }
  unsigned char Saved[6];
};

TEST_F(KSysAuthTest, LevelsOfUsersAndPeers)
{
  SetLevel(1, {"root", "alice"});
  SetLevel(2, {"PEER:clusterb", "bob"});
  SetLevel(3, {"ALL"});
  SetLevel(4, {"Carol", "peer:ALL"});

  struct Row {
    const char *Auth;
    int RC;
    const char *Want;
  };
  const Row Rows[] = {
      {"alice", SUCCESS, "1 3 5"},
      {"ALICE", SUCCESS, "1 3 5"},          // names ignore case
      {"carol:extra", SUCCESS, "3 4 5"},    // text after ":" is ignored
      {"unknown", SUCCESS, "3 5"},          // "ALL" names everyone
      {"PEER:clusterb", SUCCESS, "2 3 4 5"}, // a peer entry, "ALL" and "PEER:ALL"
      {"peer:CLUSTERB", SUCCESS, "2 3 4 5"},
      {"PEER:other", SUCCESS, "3 4 5"},     // "PEER:ALL" is for peers only
      {"clusterb", SUCCESS, "3 5"},         // a user named like a peer is no peer
      {"PEER:bob", SUCCESS, "3 4 5"},       // a peer named like a user is no user
      {"PEER:alice", SUCCESS, "3 4 5"},
      {"PEER", FAILURE, ""},
      {"PEER:", FAILURE, ""},
      {":alice", FAILURE, ""},
      {"", FAILURE, ""},
      {nullptr, FAILURE, ""},
  };
  // A name longer than a list entry is never cut down to one (alice's entry padded out).
  std::string LongName = std::string("alice") + std::string(KMAX_NAME, 'x');
  KUStrCpy(KSched.Admin[1].UName[2], LongName.c_str(), KMAX_NAME);
  ASSERT_EQ(static_cast<size_t>(KMAX_NAME - 1), strlen(KSched.Admin[1].UName[2]));
  kbitmap_t LB;
  EXPECT_EQ(SUCCESS, KSysGetAuth(LongName.c_str(), kcsNONE, &LB));
  EXPECT_EQ("3 5", BitText(LB));
  EXPECT_EQ(SUCCESS, KSysGetAuth(("PEER:" + LongName).c_str(), kcsNONE, &LB));
  EXPECT_EQ("3 4 5", BitText(LB));
  KSched.Admin[1].UName[2][0] = '\0';

  for (const Row &R : Rows) {
    SCOPED_TRACE((R.Auth != nullptr) ? R.Auth : "(null)");
    kbitmap_t B;
    bmset(&B, kcalOwner); // cleared by the call
    EXPECT_EQ(R.RC, KSysGetAuth(R.Auth, kcsNONE, &B));
    EXPECT_EQ(R.Want, BitText(B));
  }
  EXPECT_EQ(SUCCESS, KSysGetAuth("alice", kcsNONE, nullptr));
}

TEST_F(KSysAuthTest, ServiceBytesGiveOwnerAndGranted)
{
  SetLevel(1, {"root"});
  SetLevel(3, {"helper"});
  Access({0, 1, 1, 2, 2, 0});

  struct Row {
    const char *Auth;
    KSvcEnum Service;
    const char *Want;
  };
  const Row Rows[] = {
      {"root", kcsKJobCtl, "1 5 G"},
      {"helper", kcsKJobCtl, "3 5 O"}, // own objects only at level 3
      {"nobody", kcsKJobCtl, "5"},
      {"root", kcsNONE, "1 5"},        // no service: the levels alone
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Auth);
    kbitmap_t B;
    EXPECT_EQ(SUCCESS, KSysGetAuth(R.Auth, R.Service, &B));
    EXPECT_EQ(R.Want, BitText(B));
  }

  // Levels held together combine their bytes.
  SetLevel(1, {"root", "helper"});
  kbitmap_t B;
  EXPECT_EQ(SUCCESS, KSysGetAuth("helper", kcsKJobCtl, &B));
  EXPECT_EQ("1 3 5 O G", BitText(B));

  EXPECT_EQ(FAILURE, KSysGetAuth("root", kcsLAST, &B));
  EXPECT_EQ("", BitText(B));
}

TEST_F(KSysAuthTest, EachLevelGetsItsOwnByte)
{
  for (int Level = kcalAdmin1; Level <= kcalAdmin5; Level++) {
    SCOPED_TRACE(Level);
    for (int L = kcalAdmin1; L <= kcalAdmin4; L++)
      SetLevel(L, {});
    if (Level <= kcalAdmin4)
      SetLevel(Level, {"member"});
    for (unsigned char &A : KUI[kcsKJobCtl].AdminAccess)
      A = 0;
    KUI[kcsKJobCtl].AdminAccess[Level] = 1;

    kbitmap_t B;
    EXPECT_EQ(SUCCESS, KSysGetAuth("member", kcsKJobCtl, &B));
    EXPECT_TRUE(bmisset(&B, Level));
    EXPECT_TRUE(bmisset(&B, kcalGranted));
    EXPECT_EQ(SUCCESS, KSysGetAuth("outsider", kcsKJobCtl, &B));
    EXPECT_EQ(Level == kcalAdmin5, bmisset(&B, kcalGranted) == TRUE);

    KUI[kcsKJobCtl].AdminAccess[Level] = 2;
    EXPECT_EQ(SUCCESS, KSysGetAuth("member", kcsKJobCtl, &B));
    EXPECT_TRUE(bmisset(&B, kcalOwner));
    EXPECT_FALSE(bmisset(&B, kcalGranted));
  }
}

TEST(KCCToKCS, MapsEveryCommand)
{
  struct Row {
    KClientCmdEnum C;
    KSvcEnum Want;
  };
  const Row Rows[] = {
      {kccNONE, kcsNONE},
      {kccBal, kcsKBal},
      {kccDiagnose, kcsKDiagnose},
      {kccJobCtl, kcsKJobCtl},
      {kccNodeCtl, kcsKNodeCtl},
      {kccVCCtl, kcsKVCCtl},
      {kccVMCtl, kcsKVMCtl},
      {kccRsvCtl, kcsKRsvCtl},
      {kccSchedCtl, kcsKSchedCtl},
      {kccShow, kcsKShow},
      {kccStat, kcsKStat},
      {kccSubmit, kcsKSubmit},
      {kccCredCtl, kcsCredCtl},
      {kccRMCtl, kcsRMCtl},
      {kccShowStatsThreadSafe, kcsStatShow},
      {kccEventThreadSafe, kcsNONE},
      {kccShowThreadSafe, kcsKShow},
      {kccJobDiagnoseThreadSafe, kcsKDiagnose},
      {kccNodeCtlThreadSafe, kcsKDiagnose},
      {kccRsvDiagnoseThreadSafe, kcsKDiagnose},
      {kccTrigDiagnoseThreadSafe, kcsKDiagnose},
      {kccVCCtlThreadSafe, kcsKVCCtl},
      {kccVMCtlThreadSafe, kcsKVMCtl},
      {kccJobSubmitThreadSafe, kcsKSubmit},
      {kccJobCancelThreadSafe, kcsKJobCtl},
      {kccPeerResourcesQuery, kcsNONE},
      {kccCheckJob, kcsCheckJob},
      {kccCheckNode, kcsCheckNode},
      {kccRsvShow, kcsRsvShow},
      {kccShowState, kcsShowState},
      {kccLAST, kcsNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(static_cast<int>(R.C));
    KSvcEnum S = kcsKBal;
    EXPECT_EQ(SUCCESS, KCCToKCS(R.C, &S));
    EXPECT_EQ(R.Want, S);
  }
  EXPECT_EQ(FAILURE, KCCToKCS(kccBal, nullptr));
}

// The checks of the start-up identity change the process: each runs in a child.
class KSysAuthenticateTest : public KSysAuthTest {
 protected:
  void SetUp() override
  {
    KSysAuthTest::SetUp();
    ASSERT_TRUE(ktest::EnsureJobUser()) << "cannot create the test user " << ktest::JobUser;
    passwd *Pw = getpwnam(ktest::JobUser);
    UserUID = static_cast<int>(Pw->pw_uid);
    UserGID = static_cast<int>(Pw->pw_gid);
    KUStrCpy(KSched.CfgDir, Dir.Path.c_str(), sizeof(KSched.CfgDir));
    // These starts are about other checks: they ask for the shipped key instead of a key file.
    KUStrCpy(KSched.KeyFile, "BUILTIN", sizeof(KSched.KeyFile));
  }

  // Runs KSysAuthenticate in a child (as the test user when AsUser): status 0 for SUCCESS
  // with the expected account, 2 for FAILURE, 3 when the account is not the one expected.
  int Authenticate(bool AsUser, int WantUID, int WantGID)
  {
    return ksystest::RunInChild([&]() {
      if (AsUser && (setgid(UserGID) != 0 || setuid(UserUID) != 0))
        return 4;
      if (KSysAuthenticate() == FAILURE)
        return 2;
      bool Switched = static_cast<int>(getuid()) == WantUID &&
                      static_cast<int>(geteuid()) == WantUID &&
                      static_cast<int>(getgid()) == WantGID && KSched.UID == WantUID &&
                      KSched.GID == WantGID;
      return Switched ? 0 : 3;
    });
  }

  // Runs Before, KSysAuthenticate (as root) and Check in a child: status 0 when the
  // authentication succeeded and Check holds, 2 when it failed, 3 when Check does not hold.
  int AuthenticateAsRoot(const std::function<void()> &Before, const std::function<bool()> &Check)
  {
    return ksystest::RunInChild([&]() {
      Before();
      if (KSysAuthenticate() == FAILURE)
        return 2;
      return Check() ? 0 : 3;
    });
  }

  ksystest::TempDir Dir;
  int UserUID = -1, UserGID = -1;
};

TEST_F(KSysAuthenticateTest, RefusesAUserWhoIsNoLevelOneAdministrator)
{
  SetLevel(1, {"root"});
  SetLevel(2, {ktest::JobUser});
  ksystest::Capture Err(2);
  int Status = Authenticate(true, -1, -1);
  std::string Text = Err.Text();
  EXPECT_TRUE(ksystest::ExitedWith(Status, 2)) << Status;
  EXPECT_EQ("\nERROR:    user '" + std::string(ktest::JobUser) + "' (UID: " + std::to_string(UserUID) +
                ") is not authorized to run this program\n",
            Text);
}

TEST_F(KSysAuthenticateTest, StartUpCheckRespectsCase)
{
  SetLevel(1, {"KUVOJ"});
  ksystest::Capture Err(2);
  int Status = Authenticate(true, -1, -1);
  std::string Text = Err.Text();
  EXPECT_TRUE(ksystest::ExitedWith(Status, 2)) << Status;
  EXPECT_NE(std::string::npos, Text.find("is not authorized to run this program")) << Text;
}

TEST_F(KSysAuthenticateTest, AdministratorRunsAsThePrimaryAdministrator)
{
  SetLevel(1, {ktest::JobUser, "root"});
  int Status = Authenticate(false, UserUID, UserGID);
  EXPECT_TRUE(ksystest::ExitedWith(Status, 0)) << Status;
}

TEST_F(KSysAuthenticateTest, PrimaryAdministratorWithoutAccountStops)
{
  SetLevel(1, {"kuvo_no_such_user", "root"});
  ksystest::Capture Err(2);
  int Status = Authenticate(false, -1, -1);
  std::string Text = Err.Text();
  EXPECT_TRUE(ksystest::ExitedWith(Status, 2)) << Status;
  EXPECT_EQ("\nERROR:    user 'kuvo_no_such_user' does not have valid credentials on system - "
            "UID=-1/GID=-1\n",
            Text);
}

TEST_F(KSysAuthenticateTest, LowStackLimitIsRaisedAndAHighOneKept)
{
  SetLevel(1, {"root"});
  struct Row {
    const char *Name;
    rlim_t Soft, Hard, Want;
  };
  const Row Rows[] = {
      {"8 MB under an unlimited hard limit is raised", 8UL << 20, RLIM_INFINITY, RLIM_INFINITY},
      {"8 MB under a 64 MB hard limit is raised", 8UL << 20, 64UL << 20, 64UL << 20},
      {"128 MB is left alone", 128UL << 20, RLIM_INFINITY, 128UL << 20},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksystest::Capture Err(2);
    int Status = AuthenticateAsRoot(
        [&]() {
          struct rlimit RL = {R.Soft, R.Hard};
          setrlimit(RLIMIT_STACK, &RL);
        },
        [&]() {
          struct rlimit RL;
          return getrlimit(RLIMIT_STACK, &RL) == 0 && RL.rlim_cur == R.Want;
        });
    Err.Text();
    EXPECT_TRUE(ksystest::ExitedWith(Status, 0)) << Status;
  }
}

TEST_F(KSysAuthenticateTest, StackLimitThatCannotGrowWarns)
{
  SetLevel(1, {"root"});
  ksystest::Capture Err(2);
  int Status = AuthenticateAsRoot(
      []() {
        struct rlimit RL = {16UL << 20, 16UL << 20};
        setrlimit(RLIMIT_STACK, &RL);
      },
      []() { return true; });
  std::string Text = Err.Text();
  EXPECT_TRUE(ksystest::ExitedWith(Status, 0)) << Status;
  EXPECT_NE(std::string::npos, Text.find("WARNING:  OS stack hard limits may be too low (16 MB)\n"))
      << Text;
}

TEST_F(KSysAuthenticateTest, KeyFileIsLoadedOrRefusedWithoutShowingIt)
{
  SetLevel(1, {"root"});
  // A key file is only used in a path nobody else may write to (not under /tmp).
  std::string Base = ksystest::SecureBase();
  if (Base.empty())
    GTEST_SKIP() << "no directory here counts as secure for a key file";
  std::string SecureDir = Base + "/ksysauth.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(SecureDir.data()));
  struct Remove {
    std::string P;
    ~Remove() { std::filesystem::remove_all(P); }
  } Cleanup{SecureDir};
  KUStrCpy(KSched.CfgDir, SecureDir.c_str(), sizeof(KSched.CfgDir));
  std::string Key = SecureDir + "/.kuvo.key";

  // Anyone who knows the key signs as any user: a file others may read, or none, stops the
  // start naming the file and the mode it needs; the shipped key only when KEYFILE asks.
  struct Row {
    const char *Name;
    int Mode;          // of the key file; 0: no file
    const char *KeyFile; // KEYFILE value ("": the home's .kuvo.key)
    int Status;        // 0 started, 2 stopped
    const char *Err;   // text on standard error
    const char *Key;   // key in use after a start
  };
  const std::string Wanted = "the key file must be mode 0600 (or 0400), owned by root or the "
                             "server's user, in directories only they may write";
  const Row Rows[] = {
      {"private file", 0600, "", 0, "", "k3ysecret"},
      {"owner read-only file", 0400, "", 0, "", "k3ysecret"},
      {"file others may read", 0644, "", 2, "does not have permissions owner read-only", nullptr},
      {"file its group may read", 0640, "", 2, "does not have permissions owner read-only", nullptr},
      {"no file", 0, "", 2, "cannot locate keyfile", nullptr},
      {"the shipped key asked for", 0644, "builtin", 0,
       "WARNING:  KEYFILE BUILTIN: the shipped default key is in use", KUKEY_BUILTIN_DEFAULT},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::filesystem::remove(Key);
    if (R.Mode != 0)
      ksystest::WriteFile(Key, "k3ysecret\n", R.Mode);
    KUStrCpy(KSched.KeyFile, R.KeyFile, sizeof(KSched.KeyFile));
    ksystest::Capture Err(2);
    const int Status = AuthenticateAsRoot([]() {}, [&]() {
      return R.Key != nullptr && strcmp(KSched.DefaultCSKey, R.Key) == 0 &&
             KSched.UseKeyFile == (R.Mode != 0 && R.KeyFile[0] == '\0' ? TRUE : FALSE);
    });
    const std::string Text = Err.Text();
    EXPECT_TRUE(ksystest::ExitedWith(Status, R.Status)) << Status << " " << Text;
    EXPECT_NE(std::string::npos, Text.find(R.Err)) << Text;
    if (R.Status == 2) {
      EXPECT_NE(std::string::npos, Text.find("'" + Key + "'")) << Text;
      EXPECT_NE(std::string::npos, Text.find(Wanted)) << Text;
    }
    EXPECT_EQ(std::string::npos, Text.find("k3ysecret")) << "the key is never shown";
  }
}

} // namespace
