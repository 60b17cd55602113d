/*
 * Tests credential checking in three stages: the shape of the encoded text, the identity in a
 * decode report, and the clock-skew status of that report. Each test gets its own temporary
 * directory, which holds either the socket and files of a private munged or a small script that
 * prints a fixed report. Reports reach the checks through KUReadPipe2, as real unmunge output
 * does, or as plain strings. The identity checks compare a report with the users registered
 * through KTestUsers, so a test must register the current user before it can expect SUCCESS.
 */
#include "KUMunge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KUEnv.h"
#include "KUKey.h"
#include "KUPipe.h"
#include "KUThread.h"
#include "KTestMunged.h"
#include "KTestUsers.h"
#include "kuvo-global.h"

namespace {

// The user and primary group this test runs as, by name and id.
struct Me {
  std::string User, Group;
  int UID = -1, GID = -1;
};

// Without a passwd entry the names stay empty and the ids -1; without a group entry only Group
// stays empty. SetUp asserts on both names, so such an account stops the test there.
static Me WhoAmI()
{
  Me M;
  struct passwd *Pw = getpwuid(getuid());
  if (Pw == nullptr)
    return M;
  M.User = Pw->pw_name;
  M.UID = (int)Pw->pw_uid;
  M.GID = (int)Pw->pw_gid;
  struct group *Gr = getgrgid(Pw->pw_gid);
  if (Gr != nullptr)
    M.Group = Gr->gr_name;
  return M;
}

// A decode report in the layout of unmunge.
static std::string MungeReport(const std::string &User, const std::string &UIDText,
                          const std::string &Group, const std::string &GIDText,
                          const std::string &Status = "Success (0)")
{
  // The ids come in as text rather than numbers so that a row can pass a malformed one, such as
  // "1000x".
  return "STATUS:          " + Status + "\nENCODE_HOST:     localhost (127.0.0.1)\n" +
         "TTL:             300\nUID:             " + User + " (" + UIDText + ")\n" +
         "GID:             " + Group + " (" + GIDText + ")\nLENGTH:          0\n";
}

class KUMungeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KUEnvReset();
    KTestUsers::Start();
    KUMungeReset();
    KSched.UID = (int)getuid();
    KSched.GID = (int)getgid();
    KSched.EnableFastSpawn = TRUE;
    KUInitPathList("/bin:/usr/bin:/sbin:/usr/sbin");
    KUPidTableInitialize();
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    char D[] = "/tmp/kumunge.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(D));
    Dir = D;
    strcpy(KSched.SpoolDir, D);
    I = WhoAmI();
    ASSERT_FALSE(I.User.empty());
    ASSERT_FALSE(I.Group.empty());
  }

  void TearDown() override
  {
    // The daemon is stopped before its directory is removed, because its socket lies there. In
    // tests that never started one, MungedPid is still -1 here.
    ktest::StopMunged(MungedPid);
    KUPidTableClose();
    KUFreePathList(KSched.PathList);
    KTestUsers::Stop();
    (void)!system(("rm -rf " + Dir).c_str());
  }

  std::string Socket() { return Dir + "/munge.socket"; }

  // Starts a private munged on a socket in the test directory, with a new key.
  void StartMunged()
  {
    std::string Why;
    MungedPid = ktest::StartMunged(Dir, Socket(), &Why);
    ASSERT_GT(MungedPid, 0) << Why << " (scripts/setup installs munge)";
  }

  // The quotes around EOF stop the shell from expanding anything in Text, so the script prints it
  // literally. It never reads its input, and a second call with the same Name overwrites the first
  // script.
  std::string Script(const std::string &Name, const std::string &Text)
  {
    std::string Path = Dir + "/" + Name;
    std::ofstream Out(Path);
    Out << "#!/bin/sh\ncat <<'EOF'\n" << Text << "EOF\n";
    Out.close();
    chmod(Path.c_str(), 0755);
    return Path;
  }

  std::string Dir;
  Me I;
  pid_t MungedPid = -1; // the private munged, a child of the test; -1 when none runs
};

// -- the shape of a credential

TEST_F(KUMungeTest, CredentialShape)
{
  // Only the first line decides: in "MUNGE:Aw:Q=\nx:" neither the colon inside the line nor the
  // one ending the second line counts as the suffix. "MUNGE:" fails too, since the colon of the
  // prefix can't also serve as the suffix.
  struct Row {
    const char *Name, *In;
    int RC;
    const char *EMsg;
  } Rows[] = {
    {"good", "MUNGE:AwQFAAB+abc=:", SUCCESS, ""},
    {"good, second line ignored", "MUNGE:AwQ=:\nextra text", SUCCESS, ""},
    {"something in front", " MUNGE:AwQ=:", FAILURE, "Invalid Munge Output - Prefix Error"},
    {"no prefix", "AwQ=:", FAILURE, "Invalid Munge Output - Prefix Error"},
    {"lower-case prefix", "munge:AwQ=:", FAILURE, "Invalid Munge Output - Prefix Error"},
    {"no colon after the prefix", "MUNGE:AwQ=", FAILURE, "Invalid Munge Output - Suffix Error"},
    {"first line not ending in colon", "MUNGE:Aw:Q=\nx:", FAILURE,
     "Invalid Munge Output - Suffix Error"},
    {"prefix alone", "MUNGE:", FAILURE, "Invalid Munge Output - Suffix Error"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Text(R.In);
    // Starting from "junk" shows that a successful check empties the message instead of leaving it
    // alone.
    char EMsg[KMAX_LINE] = "junk";
    EXPECT_EQ(R.RC, KUCheckMungeOutput(Text.data(), EMsg));
    EXPECT_STREQ(R.EMsg, EMsg);
  }
  EXPECT_EQ(FAILURE, KUCheckMungeOutput(nullptr, nullptr));
}

TEST_F(KUMungeTest, CheckCutsTheTextAfterTheCredential)
{
  // The check ends the string at the newline in the caller's own buffer, so it must be given
  // writable text.
  char Text[] = "MUNGE:AwQ=:\nSTATUS: trailing";
  ASSERT_EQ(SUCCESS, KUCheckMungeOutput(Text, nullptr));
  EXPECT_STREQ("MUNGE:AwQ=:", Text);
}

// -- with a running munged

TEST_F(KUMungeTest, RealCredentialRoundTrip)
{
  StartMunged();
  char Cred[4096];
  KStatusCodeEnum SC;
  std::string S = Socket();
  // The array holds bare pointers, so S must outlive the call. The shell command sees the socket
  // path as $1.
  const char *Args[] = {S.c_str(), nullptr};
  ASSERT_EQ(SUCCESS, KUReadPipe("munge -S \"$1\" -n", nullptr, Cred, sizeof(Cred), &SC, Args));
  ASSERT_EQ(kscNoError, SC);
  // Copied before the check below, which may shorten Cred in place; unmunge then gets the output
  // just as munge wrote it.
  std::string Credential(Cred);

  char EMsg[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KUCheckMungeOutput(Cred, EMsg)) << EMsg;

  const char *UnArgs[] = {"-S", S.c_str(), nullptr};
  std::string Out, Err;
  ASSERT_EQ(SUCCESS, KUReadPipe2("unmunge", Credential.c_str(), &Out, &Err, nullptr, nullptr,
                                 EMsg, &SC, UnArgs))
    << EMsg << Err;
  ASSERT_NE(std::string::npos, Out.find("STATUS:")) << Out;

  // Unknown to the scheduler, though the system knows the user.
  std::string Copy = Out;
  EXPECT_EQ(FAILURE, KUCheckUnMungeCreds(Copy.data()));

  // The name matches but the id is one too high, which shows that a known name alone isn't enough.
  KTestUsers::Set(I.User.c_str(), I.UID + 1);
  Copy = Out;
  EXPECT_EQ(FAILURE, KUCheckUnMungeCreds(Copy.data())); // the scheduler's id differs

  KTestUsers::Set(I.User.c_str(), I.UID);
  Copy = Out;
  EXPECT_EQ(SUCCESS, KUCheckUnMungeCreds(Copy.data()));
  EXPECT_EQ(FALSE, KUCheckUnMungeSkew(Out.data()));
}

// -- decode reports of the rare kinds, from a stand-in decoder

TEST_F(KUMungeTest, IdentityChecksOnFixedReports)
{
  KTestUsers::Set(I.User.c_str(), I.UID);
  std::string UID = std::to_string(I.UID), GID = std::to_string(I.GID);

  // A group the user is not in as primary group.
  std::string Other;
  // Takes the first existing group from ids 1 to 999 that isn't the user's primary one. The row
  // that uses it pairs this name with the user's real group id, so only the name is wrong.
  for (gid_t G = 1; G < 1000 && Other.empty(); G++) {
    struct group *Gr = getgrgid(G);
    if (Gr != nullptr && (int)G != I.GID)
      Other = Gr->gr_name;
  }
  ASSERT_FALSE(Other.empty());

  struct Row {
    const char *Name;
    std::string Text;
    int Want;
  } Rows[] = {
    {"matches", MungeReport(I.User, UID, I.Group, GID), SUCCESS},
    {"other group name", MungeReport(I.User, UID, Other, GID), FAILURE},
    {"other group id", MungeReport(I.User, UID, I.Group, std::to_string(I.GID + 1)), FAILURE},
    {"user id not a number", MungeReport(I.User, UID + "x", I.Group, GID), FAILURE},
    {"no UID label", "GID:   " + I.Group + " (" + GID + ")\n", FAILURE},
    {"no GID label", "UID:   " + I.User + " (" + UID + ")\n", FAILURE},
    {"user without blank", "UID:" + I.User, FAILURE},
    {"user id without paren", "UID:   " + I.User + " (" + UID + "\n", FAILURE},
    {"group id without paren", "UID: " + I.User + " (" + UID + ")\nGID: " + I.Group + " (" + GID,
     FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Decoder = Script("unmunge", R.Text);
    std::string Out;
    KStatusCodeEnum SC;
    // The credential is a dummy, as the script prints the row's text whatever it is sent.
    ASSERT_EQ(SUCCESS, KUReadPipe2(Decoder.c_str(), "MUNGE:x:", &Out, nullptr, nullptr, nullptr,
                                   nullptr, &SC));
    EXPECT_EQ(R.Want, KUCheckUnMungeCreds(Out.data()));
  }
}

TEST_F(KUMungeTest, SkewReportsThinOutAfterTen)
{
  std::string Decoder = Script("unmunge", "STATUS:          Rewound credential (16)\n");
  std::string Rewound;
  KStatusCodeEnum SC;
  ASSERT_EQ(SUCCESS, KUReadPipe2(Decoder.c_str(), nullptr, &Rewound, nullptr, nullptr, nullptr,
                                 nullptr, &SC));
  std::string Expired = "STATUS:          Expired credential (15)\n";

  // Odd rounds are Expired and even ones Rewound. Rounds 1 to 10 report, 11 to 14 stay silent, 15
  // reports, 16 to 19 stay silent and 20 reports. A separate count for each kind would reach only
  // 10 and break this pattern.
  for (int N = 1; N <= 20; N++) {
    SCOPED_TRACE(N);
    std::string Text = (N % 2 == 0) ? Rewound : Expired; // both kinds share the count
    testing::internal::CaptureStderr();
    kbool_t Got = KUCheckUnMungeSkew(Text.data());
    std::string Said = testing::internal::GetCapturedStderr();
    bool Reported = (N <= 10 || N % 5 == 0);
    // A silent round also returns FALSE, so FALSE doesn't prove that the clocks agree.
    EXPECT_EQ(Reported ? TRUE : FALSE, Got);
    if (!Reported)
      EXPECT_EQ("", Said);
    else if (N % 2 == 0)
      EXPECT_EQ("UNMUNGE ERROR: Rewound credential found, node times need to be synced\n", Said);
    else
      EXPECT_EQ("UNMUNGE ERROR: Expired credential found, node times may need to be synced\n",
                Said);
  }

  std::string Fine = "STATUS:          Success (0)\n";
  EXPECT_EQ(FALSE, KUCheckUnMungeSkew(Fine.data()));
  EXPECT_EQ(FALSE, KUCheckUnMungeSkew(nullptr));
}

} // namespace
