#include "KOS.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KUEnv.h"
#include "KUMem.h"
#include "kuvo-global.h"
#include "KTestUtil.h"
#include "KTestLog.h"

using ktest::Nobody;

namespace fs = std::filesystem;

class KOSTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KLogReset();
    KOSSyslogReset();
    KOSHostCacheReset();
    KSched.UID = static_cast<int>(geteuid());
  }

  void TearDown() override
  {
    KOSSyslogReset();
    KOSHostCacheReset();
    KLogReset();
  }

  void CaptureLog()
  {
    TestLog.Start(9);
  }

  std::string LogText()
  {
    return TestLog.Text();
  }

  // TRUE when no thread holds EUIDMutex (tried from a thread of its own).
  static bool EUIDMutexIsFree()
  {
    bool Free = false;
    std::thread T([&] {
      if (pthread_mutex_trylock(&EUIDMutex) == 0) {
        Free = true;
        pthread_mutex_unlock(&EUIDMutex);
      }
    });
    T.join();
    return Free;
  }

  KTestLog TestLog;
};

// -- identities

TEST_F(KOSTest, IdentitiesComeFromTheSystem)
{
  EXPECT_EQ(static_cast<int>(geteuid()), KOSGetEUID());
  EXPECT_EQ(static_cast<int>(getuid()), KOSGetUID());
  EXPECT_EQ(static_cast<int>(getgid()), KOSGetGID());
  EXPECT_EQ(static_cast<int>(getpid()), KOSGetPID());
  EXPECT_EQ(static_cast<int>(getpid()), KUGetThreadID()); // the main thread

  int Other = 0;
  std::thread T([&] { Other = KUGetThreadID(); });
  T.join();
  EXPECT_NE(0, Other);
  EXPECT_NE(KUGetThreadID(), Other);
}

// The thread id is kept per thread: a forked child (whose thread is a copy of the forking
// one, the id already asked) answers with its own id, not its parent's.
TEST_F(KOSTest, ThreadIDOfAForkedChildIsItsOwn)
{
  const int Parent = KUGetThreadID();
  ASSERT_EQ(static_cast<int>(getpid()), Parent);
  int FromThread = 0;
  std::thread T([&] {
    KUGetThreadID();
    pid_t Child = fork();
    if (Child == 0)
      _exit((KUGetThreadID() == static_cast<int>(getpid())) ? 0 : 1);
    int Status = -1;
    if (Child > 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status))
      FromThread = (WEXITSTATUS(Status) == 0) ? 1 : -1;
  });
  T.join();
  EXPECT_EQ(1, FromThread) << "a child forked by another thread";

  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0)
    _exit((KUGetThreadID() == static_cast<int>(getpid())) ? 0 : 1);
  int Status = -1;
  ASSERT_EQ(Child, waitpid(Child, &Status, 0));
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(0, WEXITSTATUS(Status)) << "a child forked by the main thread";
  EXPECT_EQ(Parent, KUGetThreadID());
}

TEST_F(KOSTest, SwitchesToTheCurrentIdentityChangeNothing)
{
  EXPECT_EQ(0, KOSSetEUID(-1));
  EXPECT_EQ(0, KOSSetEUID(KOSGetEUID()));
  EXPECT_TRUE(EUIDMutexIsFree());
  EXPECT_EQ(0, KOSSetUID(KOSGetEUID()));
  EXPECT_EQ(0, KOSSetGID(-1));
  EXPECT_EQ(0, KOSSetGID(KOSGetGID()));
  EXPECT_EQ(static_cast<int>(geteuid()), KOSGetEUID());
}

TEST_F(KOSTest, SwitchAwayHoldsTheMutexUntilTheSwitchBack)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "switching the effective user id needs root";

  ASSERT_EQ(0, KOSSetEUID(Nobody));
  EXPECT_EQ(static_cast<uid_t>(Nobody), geteuid());
  EXPECT_FALSE(EUIDMutexIsFree());

  EXPECT_EQ(0, KOSSetEUID(Nobody)); // already in force: nothing changes, still held
  EXPECT_FALSE(EUIDMutexIsFree());

  ASSERT_EQ(0, KOSSetEUID(KSched.UID));
  EXPECT_EQ(static_cast<uid_t>(KSched.UID), geteuid());
  EXPECT_TRUE(EUIDMutexIsFree());
}

TEST_F(KOSTest, SecondThreadsSwitchWaitsForTheFirstToSwitchBack)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "switching the effective user id needs root";

  ASSERT_EQ(0, KOSSetEUID(Nobody));

  std::atomic<int> SeenBySecond{-1};
  std::jthread Second([&] {
    if (KOSSetEUID(1) == 0) {
      SeenBySecond = static_cast<int>(geteuid());
      KOSSetEUID(KSched.UID);
    }
  });
  // On every way out (a failed assertion too) this thread switches back before Second is
  // joined: Second waits for that switch, so a join before it would never end.
  struct SwitchBack {
    ~SwitchBack()
    {
      if (geteuid() != static_cast<uid_t>(KSched.UID))
        KOSSetEUID(KSched.UID);
    }
  } Back;

  // However far the second thread has got, it cannot have switched: the first still holds.
  EXPECT_EQ(static_cast<uid_t>(Nobody), geteuid());
  EXPECT_EQ(-1, SeenBySecond.load());

  ASSERT_EQ(0, KOSSetEUID(KSched.UID));
  Second.join();
  EXPECT_EQ(1, SeenBySecond.load());
  EXPECT_EQ(static_cast<uid_t>(KSched.UID), geteuid());
  EXPECT_TRUE(EUIDMutexIsFree());
}

TEST_F(KOSTest, FailedSwitchAwayLeavesTheMutexFree)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give up privileges in a child";

  // In a child that has given up root for good, the switch to root must fail.
  pid_t Pid = fork();
  if (Pid == 0) {
    if (setresgid(Nobody, Nobody, Nobody) != 0 || setresuid(Nobody, Nobody, Nobody) != 0)
      _exit(2);
    KSched.UID = Nobody;
    if (KOSSetEUID(0) != -1)
      _exit(3);
    if (pthread_mutex_trylock(&EUIDMutex) != 0)
      _exit(4);
    _exit(0);
  }
  int Status = 0;
  ASSERT_EQ(Pid, waitpid(Pid, &Status, 0));
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(0, WEXITSTATUS(Status));
}

// -- host names

// This host's first IPv4 address, asked of the resolver directly; 0 when it has none.
static unsigned long ResolveDirectly(const char *Name)
{
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  addrinfo *Res = nullptr;
  if (getaddrinfo(Name, nullptr, &Hints, &Res) != 0 || Res == nullptr)
    return 0;
  unsigned long A = ntohl(reinterpret_cast<sockaddr_in *>(Res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(Res);
  return A;
}

TEST_F(KOSTest, GetHostNameResolvesToAnIPv4Address)
{
  char Full[64] = "junk";
  unsigned long Addr = 1;
  ASSERT_EQ(SUCCESS, KOSGetHostName("127.0.0.1", Full, &Addr, FALSE));
  EXPECT_EQ(0x7f000001ul, Addr);
  EXPECT_STRNE("", Full);

  char Own[256];
  ASSERT_EQ(0, gethostname(Own, sizeof(Own)));
  unsigned long Want = ResolveDirectly(Own);
  if (Want != 0) {
    ASSERT_EQ(SUCCESS, KOSGetHostName(nullptr, nullptr, &Addr, TRUE));
    EXPECT_EQ(Want, Addr);
    ASSERT_EQ(SUCCESS, KOSGetHostName("", nullptr, &Addr, TRUE));
    EXPECT_EQ(Want, Addr);
  }
}

// The server announces the name it runs under: a host whose own name maps to a loopback
// address is still named by that name, not by the address's first alias "localhost".
TEST_F(KOSTest, OwnHostNameIsNotReplacedByALoopbackAlias)
{
  char Own[256];
  ASSERT_EQ(0, gethostname(Own, sizeof(Own)));
  if (ResolveDirectly(Own) == 0 || strncmp(Own, "localhost", 9) == 0)
    GTEST_SKIP() << "this host's name does not resolve or is localhost";
  char Full[KMAX_HOSTNAME] = "";
  ASSERT_EQ(SUCCESS, KOSGetHostName(nullptr, Full, nullptr, TRUE));
  EXPECT_NE(0, strncmp(Full, "localhost", 9)) << Full;
  // The canonical name begins with the short name (it may add a domain).
  EXPECT_EQ(0, strncmp(Full, Own, strlen(Own))) << Full << " for " << Own;
}

TEST_F(KOSTest, GetHostNameFailsForUnknownOrOverlongNames)
{
  for (kbool_t Silent : {TRUE, FALSE}) {
    SCOPED_TRACE(Silent);
    unsigned long Addr = 5;
    char Full[64] = "junk";
    EXPECT_EQ(FAILURE, KOSGetHostName("no-such-host.invalid", Full, &Addr, Silent));
    EXPECT_EQ(0ul, Addr);
    // 64 characters: cut to 63 it would name another host.
    std::string Long = std::string(60, 'h') + ".com";
    Addr = 5;
    EXPECT_EQ(FAILURE, KOSGetHostName(Long.c_str(), Full, &Addr, Silent));
    EXPECT_EQ(0ul, Addr);
  }
}

TEST_F(KOSTest, HostIsLocalForOwnNameAddressAliasesAndNamesResolvingHere)
{
  ASSERT_EQ(SUCCESS, KOSLocalHostInit(TRUE)) << "this host's name must resolve for this test";
  ASSERT_STRNE("", KSched.LocalHost);
  ASSERT_NE(0ul, KSched.LocalAddr);

  std::string Upper = KSched.LocalHost;
  for (char &C : Upper)
    C = static_cast<char>(toupper(static_cast<unsigned char>(C)));
  char Dotted[32];
  unsigned long A = KSched.LocalAddr;
  snprintf(Dotted, sizeof(Dotted), "%lu.%lu.%lu.%lu", (A >> 24) & 255, (A >> 16) & 255,
           (A >> 8) & 255, A & 255);

  snprintf(KSched.ServerAlias[0], sizeof(KSched.ServerAlias[0]), "kuvo-head.invalid");
  snprintf(KSched.ServerAlias[1], sizeof(KSched.ServerAlias[1]), "localhost");

  struct Row {
    const char *Name;
    std::string Host;
    kbool_t Want;
  };
  const Row Rows[] = {
      {"canonical name in any case", Upper, TRUE},
      {"own address as text", Dotted, TRUE},
      {"alias by name, any case", "KUVO-HEAD.invalid", TRUE},
      {"address of a resolvable alias", "127.0.0.1", TRUE},
      {"unresolvable name", "elsewhere.invalid", FALSE},
      {"empty", "", FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KOSHostIsLocal(R.Host.c_str(), TRUE));
  }
  EXPECT_EQ(FALSE, KOSHostIsLocal(nullptr, TRUE));
  // The unresolvable alias was tried once and marked so; the other kept its address.
  EXPECT_EQ(2ul, KSched.ServerAliasAddr[0]);
  EXPECT_EQ(0x7f000001ul, KSched.ServerAliasAddr[1]);
}

TEST_F(KOSTest, HostIsLocalWithoutALocalAddressMatchesByNameOnly)
{
  // The state a failed start-up resolution leaves: a name, no address. The server goes on.
  snprintf(KSched.LocalHost, sizeof(KSched.LocalHost), "node-j.invalid");
  KSched.LocalAddr = 0;
  EXPECT_EQ(TRUE, KOSHostIsLocal("NODE-J.invalid", TRUE));
  EXPECT_EQ(FALSE, KOSHostIsLocal("other.invalid", TRUE)); // address 0 matches nothing
  EXPECT_STREQ("node-j.invalid", KSched.LocalHost);        // not resolved again
}

TEST_F(KOSTest, GetHostByAddrNamesTheAddressOrGivesItDotted)
{
  sockaddr_in S{};
  S.sin_family = AF_INET;
  S.sin_addr.s_addr = htonl(0x7f000001);
  char Name[64] = "";
  ASSERT_EQ(SUCCESS, KOSGetHostByAddr(&S, Name));
  EXPECT_STRNE("", Name);

  // An address the system cannot name at all: family not understood.
  sockaddr_in Bad{};
  Bad.sin_family = AF_UNSPEC;
  Bad.sin_addr.s_addr = htonl(0x0a010203);
  EXPECT_EQ(FAILURE, KOSGetHostByAddr(&Bad, Name));
  EXPECT_STREQ("10.1.2.3", Name);

  EXPECT_EQ(FAILURE, KOSGetHostByAddr(nullptr, Name));
  EXPECT_EQ(SUCCESS, KOSGetHostByAddr(&S, nullptr));
}

// A host's later connections are named from the kept name, without another lookup; an
// address of another family is never taken from the table.
TEST_F(KOSTest, GetHostByAddrLooksEachAddressUpOnce)
{
  sockaddr_in S{};
  S.sin_family = AF_INET;
  S.sin_addr.s_addr = htonl(0x7f000001);
  char First[64] = "";
  ASSERT_EQ(SUCCESS, KOSGetHostByAddr(&S, First));
  EXPECT_EQ(1, KOSHostLookups());
  for (int I = 0; I < 3; I++) {
    char Again[64] = "";
    EXPECT_EQ(SUCCESS, KOSGetHostByAddr(&S, Again));
    EXPECT_STREQ(First, Again);
  }
  EXPECT_EQ(1, KOSHostLookups());

  sockaddr_in Other = S;
  Other.sin_family = AF_UNSPEC;
  char Name[64] = "";
  EXPECT_EQ(FAILURE, KOSGetHostByAddr(&Other, Name));
  EXPECT_STREQ("127.0.0.1", Name);
  EXPECT_EQ(2, KOSHostLookups());

  KOSHostCacheReset();
  ASSERT_EQ(SUCCESS, KOSGetHostByAddr(&S, Name));
  EXPECT_EQ(1, KOSHostLookups());
}

TEST_F(KOSTest, GetIPAddrGivesDottedTextOwnedByTheCaller)
{
  char *IP = nullptr;
  ASSERT_EQ(SUCCESS, KUGetIPAddr("127.0.0.1", &IP));
  ASSERT_NE(nullptr, IP);
  EXPECT_STREQ("127.0.0.1", IP);
  KUFree(&IP);

  IP = reinterpret_cast<char *>(1);
  EXPECT_EQ(FAILURE, KUGetIPAddr("no-such-host.invalid", &IP));
  EXPECT_EQ(nullptr, IP);
  EXPECT_EQ(FAILURE, KUGetIPAddr(nullptr, &IP));
  EXPECT_EQ(FAILURE, KUGetIPAddr("localhost", nullptr));
}

// -- syslog through its seam

struct SyslogCapture {
  static std::vector<std::string> Opens;
  static std::vector<std::pair<int, std::string>> Sent;
  static void Open(const char *Ident, int Option, int Facility)
  {
    Opens.push_back(std::string(Ident) + "/" + std::to_string(Option) + "/" +
                    std::to_string(Facility));
  }
  static void Send(int Priority, const char *Text) { Sent.emplace_back(Priority, Text); }
};
std::vector<std::string> SyslogCapture::Opens;
std::vector<std::pair<int, std::string>> SyslogCapture::Sent;

class KOSSyslogTest : public KOSTest {
 protected:
  void SetUp() override
  {
    KOSTest::SetUp();
    SyslogCapture::Opens.clear();
    SyslogCapture::Sent.clear();
    kossyslogseam_t Seam{SyslogCapture::Open, SyslogCapture::Send};
    KOSSetSyslogSeam(&Seam);
  }
};

TEST_F(KOSSyslogTest, NothingIsSentBeforeInitOrWithSyslogOff)
{
  EXPECT_EQ(SUCCESS, KOSSyslog(LOG_ERR, "early %d", 1));

  KSched.UseSyslog = FALSE;
  ASSERT_EQ(SUCCESS, KOSSyslogInit(&KSched));
  EXPECT_EQ(&KSched.SyslogActive, KGUSyslogActive.load());
  EXPECT_EQ(SUCCESS, KOSSyslog(LOG_ERR, "off %d", 2));

  EXPECT_TRUE(SyslogCapture::Opens.empty());
  EXPECT_TRUE(SyslogCapture::Sent.empty());
  EXPECT_EQ(FAILURE, KOSSyslogInit(nullptr));
}

TEST_F(KOSSyslogTest, InitOpensAsKuvoAndAnnouncesItselfInNormalMode)
{
  KSched.UseSyslog = TRUE;
  KSched.Mode = ksmNormal;
  ASSERT_EQ(SUCCESS, KOSSyslogInit(&KSched));
  EXPECT_EQ(TRUE, KSched.SyslogActive);
  ASSERT_EQ(1u, SyslogCapture::Opens.size());
  EXPECT_EQ("kuvo/" + std::to_string(LOG_PID | LOG_NDELAY) + "/" + std::to_string(LOG_DAEMON),
            SyslogCapture::Opens[0]);
  ASSERT_EQ(1u, SyslogCapture::Sent.size());
  EXPECT_EQ(LOG_INFO, SyslogCapture::Sent[0].first);
  EXPECT_EQ("kuvo initialized", SyslogCapture::Sent[0].second);

  // The expanded text goes out as it is: a "%" in it is never read as a format again.
  ASSERT_EQ(SUCCESS, KOSSyslog(LOG_ERR, "cannot read file '%s'", "100%s.cfg"));
  EXPECT_EQ(LOG_ERR, SyslogCapture::Sent[1].first);
  EXPECT_EQ("cannot read file '100%s.cfg'", SyslogCapture::Sent[1].second);
}

TEST_F(KOSSyslogTest, ConfiguredFacilityAndQuietModes)
{
  KSched.UseSyslog = TRUE;
  KSched.SyslogFacility = LOG_LOCAL3;
  KSched.Mode = ksmSim;
  ASSERT_EQ(SUCCESS, KOSSyslogInit(&KSched));
  EXPECT_EQ("kuvo/" + std::to_string(LOG_PID | LOG_NDELAY) + "/" + std::to_string(LOG_LOCAL3),
            SyslogCapture::Opens.at(0));
  EXPECT_TRUE(SyslogCapture::Sent.empty());

  std::string Long(70000, 'q');
  ASSERT_EQ(SUCCESS, KOSSyslog(LOG_WARNING, "%s", Long.c_str()));
  ASSERT_EQ(1u, SyslogCapture::Sent.size());
  EXPECT_EQ(65535u, SyslogCapture::Sent[0].second.size());

  KSched.SyslogActive = FALSE; // reporting switched off again
  KOSSyslog(LOG_WARNING, "after");
  EXPECT_EQ(1u, SyslogCapture::Sent.size());
}

// -- directories

TEST_F(KOSTest, MkDirCreatesOnceWithTheDefaultOrGivenMode)
{
  char Template[] = "/tmp/kostest-dir.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Template));
  std::string Base = Template;
  mode_t Old = umask(022);

  std::string A = Base + "/a", B = Base + "/b";
  ASSERT_EQ(SUCCESS, KOMkDir(A.c_str(), 0));
  struct stat St{};
  stat(A.c_str(), &St);
  EXPECT_EQ(0755u, St.st_mode & 07777);
  ASSERT_EQ(SUCCESS, KOMkDir(B.c_str(), 0700));
  stat(B.c_str(), &St);
  EXPECT_EQ(0700u, St.st_mode & 07777);

  CaptureLog();
  EXPECT_EQ(FAILURE, KOMkDir(A.c_str(), 0755)); // exists already
  EXPECT_NE(std::string::npos,
            LogText().find("cannot mkdir '" + A + "' errno: 17 (File exists)"));
  EXPECT_EQ(FAILURE, KOMkDir("", 0755));
  EXPECT_EQ(FAILURE, KOMkDir((Base + "/missing/c").c_str(), 0755));

  EXPECT_EQ(TRUE, KUFileExists(A.c_str()));
  EXPECT_EQ(FALSE, KUFileExists((Base + "/none").c_str()));
  EXPECT_EQ(FALSE, KUFileExists(nullptr));

  umask(Old);
  fs::remove_all(Base);
}

TEST_F(KOSTest, HomeDirComesFromTheEnvironmentOrTheDefault)
{
  const char *Saved = getenv("KUVOHOMEDIR");
  std::string Keep = (Saved != nullptr) ? Saved : "";

  setenv("KUVOHOMEDIR", "/srv/kuvo", 1);
  EXPECT_STREQ("/srv/kuvo", KUGetHomeDir());
  unsetenv("KUVOHOMEDIR");
  EXPECT_STREQ("/opt/kuvo", KUGetHomeDir());

  if (Saved != nullptr)
    setenv("KUVOHOMEDIR", Keep.c_str(), 1);
}

// Changes of the working directory: each case runs in a child, which owns its own directory.
class KOChangeDirTest : public KOSTest {
 protected:
  void SetUp() override
  {
    KOSTest::SetUp();
    char Template[] = "/tmp/kochangedir.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Base = fs::canonical(Template).string();
    fs::create_directories(Base + "/sub/deeper");
    fs::create_directories(Base + "/xy");
  }
  void TearDown() override
  {
    fs::remove_all(Base);
    KOSTest::TearDown();
  }

  // Runs KOChangeDir in a child with the given HOME (null: unset) and KUVOJDIR=Base in the
  // command environment, or with the list EP when given; the result and the directory it
  // ends up in.
  std::pair<int, std::string> Run(const char *Dir, kuenv_t *EP, kbool_t CheckEnvVar,
                                  const char *Home)
  {
    int FDs[2];
    if (pipe(FDs) != 0)
      return {-1, ""};
    pid_t Pid = fork();
    if (Pid == 0) {
      close(FDs[0]);
      if (chdir("/") != 0)
        _exit(1);
      KUSetEnv("KUVOJDIR", Base.c_str());
      KUSetEnv("HOME", Home); // null unsets it
      int RC = KOChangeDir(Dir, EP, CheckEnvVar);
      char Cwd[PATH_MAX] = "";
      if (getcwd(Cwd, sizeof(Cwd)) == nullptr)
        _exit(1);
      std::string Out = std::to_string(RC) + " " + Cwd;
      (void)!write(FDs[1], Out.data(), Out.size());
      _exit(0);
    }
    close(FDs[1]);
    std::string Out;
    char Buf[512];
    ssize_t N;
    while ((N = read(FDs[0], Buf, sizeof(Buf))) > 0)
      Out.append(Buf, static_cast<size_t>(N));
    close(FDs[0]);
    waitpid(Pid, nullptr, 0);
    size_t Sp = Out.find(' ');
    if (Sp == std::string::npos)
      return {-1, Out};
    return {std::stoi(Out.substr(0, Sp)), Out.substr(Sp + 1)};
  }

  std::string Base;
};

TEST_F(KOChangeDirTest, ChangesToTheGivenOrExpandedDirectoryOrHome)
{
  std::string Sub = Base + "/sub";
  struct Row {
    const char *Name;
    std::string Dir;
    kbool_t Check;
    const char *Home;
    int WantRC;
    std::string WantCwd;
  };
  const Row Rows[] = {
      {"plain directory", Sub, FALSE, nullptr, SUCCESS, Sub},
      {"variable expanded", "$KUVOJDIR/sub/deeper", TRUE, nullptr, SUCCESS, Sub + "/deeper"},
      {"dollar without a name drops the next character", Base + "/x$/y", TRUE, nullptr, SUCCESS,
       Base + "/xy"},
      {"unset variable expands to nothing", "$NOSUCHVARJ" + Base + "/sub", TRUE, nullptr,
       SUCCESS, Sub},
      {"empty directory goes home", "", FALSE, Sub.c_str(), SUCCESS, Sub},
      {"no directory and no home: nothing done", "", FALSE, nullptr, SUCCESS, "/"},
      {"missing directory", Base + "/none", FALSE, nullptr, FAILURE, "/"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto [RC, Cwd] = Run(R.Dir.c_str(), nullptr, R.Check, R.Home);
    EXPECT_EQ(R.WantRC, RC);
    EXPECT_EQ(R.WantCwd, Cwd);
  }

  // Not expanded unless asked.
  auto [RC, Cwd] = Run("$KUVOJDIR", nullptr, FALSE, nullptr);
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ("/", Cwd);
}

TEST_F(KOChangeDirTest, EmptyDirectoryAndNoHomeInTheGivenListDoesNothing)
{
  kuenv_t E;
  ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, "OTHER", "x"));
  auto [RC, Cwd] = Run(nullptr, &E, FALSE, (Base + "/sub").c_str());
  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ("/", Cwd); // the command environment's HOME is not used when a list is given
  KUEnvDestroy(&E);
}

// With a list the variables used to be left unread: $NAME expanded to nothing and HOME was
// never found. Expansion is now the shared KUInsertEnvVar.
TEST_F(KOChangeDirTest, ListGivesTheVariablesAndHome)
{
  std::string Sub = Base + "/sub";
  kuenv_t E;
  ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, "JOBDIR", Sub.c_str()));
  ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, "HOME", (Base + "/xy").c_str()));
  ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, "LONG", std::string(KMAX_LINE - 2, 'x').c_str()));
  struct Row {
    const char *Name;
    std::string Dir;
    kbool_t Check;
    int WantRC;
    std::string WantCwd;
  };
  const Row Rows[] = {
      {"variable from the list", "$JOBDIR/deeper", TRUE, SUCCESS, Sub + "/deeper"},
      {"the command environment is not asked", "$KUVOJDIR/sub", TRUE, FAILURE, "/"},
      {"home from the list", "", FALSE, SUCCESS, Base + "/xy"},
      {"expansion that does not fit", "/a/$LONG", TRUE, FAILURE, "/"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto [RC, Cwd] = Run(R.Dir.c_str(), &E, R.Check, nullptr);
    EXPECT_EQ(R.WantRC, RC);
    EXPECT_EQ(R.WantCwd, Cwd);
  }
  KUEnvDestroy(&E);
}

TEST_F(KOChangeDirTest, FailureIsLogged)
{
  CaptureLog();
  std::string Missing = Base + "/none";
  // In this process: the directory does not exist, so nothing changes here either.
  EXPECT_EQ(FAILURE, KOChangeDir(Missing.c_str(), nullptr, FALSE));
  EXPECT_NE(std::string::npos,
            LogText().find("OS call to change directory to '" + Missing + "' failed errno: 2"));
}
