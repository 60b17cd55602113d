/*
 * Checks the steps that prepare a job: testing its id, building its environment, writing its
 * record text and loading it from a positional list of words. The first three work on text alone.
 * The load tests use a fresh temporary directory with real links and the ids of the user who runs
 * them. Loading depends on the earlier steps, as a bad id is refused there too and a loaded job
 * comes back with its environment filled in.
 */
#include "KNatWaiter.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The environment as one NUL-separated text, as job.submit writes it.
std::string EnvText(const std::vector<std::string> &Items)
{
  std::string T;
  // Each item gets its own NUL, the last one included. The byte is added as a one-character string
  // because appending the literal "\0" would add nothing.
  for (const std::string &I : Items)
    T += I + std::string(1, '\0');
  return T;
}

knatwjob_t Job()
{
  knatwjob_t J;
  J.Id = "kuvo.7";
  J.Nodes = "n1,n2";
  J.User = "alice";
  J.Home = "/home/alice";
  J.UShell = "/bin/bash";
  return J;
}

bool Has(const std::vector<std::string> &Env, const std::string &Item)
{
  for (const std::string &E : Env)
    if (E == Item)
      return true;
  return false;
}

// The '=' is part of the comparison, so looking for ENV does not match "ENVY=kept". An item
// shorter than the name is simply unequal, since compare stops at its end.
bool HasName(const std::vector<std::string> &Env, const std::string &Name)
{
  for (const std::string &E : Env)
    if (E.compare(0, Name.size() + 1, Name + "=") == 0)
      return true;
  return false;
}

} // namespace

TEST(KNatWaitValidId, TakesPlainIdsAndArrayTasksOnly)
{
  struct Row { const char *Name, *Id; bool Want; };
  // Pairs of rows sit on either side of a limit: 64 characters pass and 65 fail, an index of nine
  // digits passes and one of ten fails. An index is accepted only as the end of an id with text
  // before it.
  const Row Rows[] = {
    {"plain", "kuvo.12", true},
    {"one letter", "a", true},
    {"array task", "kuvo.12[3]", true},
    {"nine-digit index", "x[123456789]", true},
    {"64 characters", "a123456789012345678901234567890123456789012345678901234567890123", true},
    {"empty", "", false},
    {"dot first", ".x", false},
    {"dash first", "-x", false},
    {"path separator", "a/b", false},
    {"two dots", "a..b", false},
    {"65 characters", "a1234567890123456789012345678901234567890123456789012345678901234", false},
    {"ten-digit index", "x[1234567890]", false},
    {"empty index", "x[]", false},
    {"index alone", "[1]", false},
    {"text after the index", "x[1]y", false},
    {"blank", "a b", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KNatWaitValidId(R.Id));
  }
}

TEST(KNatWaitJobEnv, DropsLoaderAndShellStartNamesAndAddsTheJobsOwn)
{
  knatwjob_t J = Job();
  // The names to drop stand next to near misses that must stay, such as BASH_ENV and BASH_ENVX, or
  // LD_PRELOAD and MY_LD_. HOME and USER from the text lose to the values in J, and the later of
  // two DUP items wins. Values are kept byte for byte, line breaks and quotes included.
  std::vector<std::string> Env = KNatWaitJobEnv(
      EnvText({"LD_PRELOAD=/x.so", "LD_LIBRARY_PATH=/l", "BASH_ENV=/b", "ENV=/e", "IFS=:", "CDPATH=/c", "PS4=+",
               "SHELLOPTS=xtrace", "PERL5LIB=/p", "PERL5OPT=-d", "PYTHONPATH=/py", "BASH_ENVX=kept", "ENVY=kept",
               "MY_LD_=kept", "V=a b;$(x) \"q\"", "MULTI=one\ntwo", "EQ=a=b", "DUP=first", "DUP=second",
               "1BAD=x", "BAD-NAME=x", "=novalue", "NOEQUALS", "HOME=/elsewhere", "USER=mallory",
               "KUVO_SUBMITDIR=/work/here"}),
      J);
  for (const char *Gone : {"LD_PRELOAD", "LD_LIBRARY_PATH", "BASH_ENV", "ENV", "IFS", "CDPATH", "PS4", "SHELLOPTS",
                           "PERL5LIB", "PERL5OPT", "PYTHONPATH", "1BAD", "BAD-NAME", "NOEQUALS"}) {
    SCOPED_TRACE(Gone);
    EXPECT_FALSE(HasName(Env, Gone));
  }
  for (const char *Kept : {"BASH_ENVX=kept", "ENVY=kept", "MY_LD_=kept", "V=a b;$(x) \"q\"", "MULTI=one\ntwo",
                           "EQ=a=b", "DUP=second", "HOME=/home/alice", "USER=alice", "LOGNAME=alice",
                           "SHELL=/bin/bash", "KUVO_JOBID=kuvo.7", "KUVO_NODELIST=n1,n2", "PBS_JOBID=kuvo.7",
                           "PBS_O_WORKDIR=/work/here", "PATH=/usr/local/bin:/usr/bin:/bin"}) {
    SCOPED_TRACE(Kept);
    EXPECT_TRUE(Has(Env, Kept));
  }
  // Finding DUP=second does not rule out that both items were kept, so the absence of the first is
  // checked separately.
  EXPECT_FALSE(Has(Env, "DUP=first"));
}

TEST(KNatWaitJobEnv, KeepsTheJobsOwnSearchPathAndSubmitDirectory)
{
  // A null WorkDir means that no PBS_O_WORKDIR may exist at all, not that it is empty. An explicit
  // PBS_O_WORKDIR wins over KUVO_SUBMITDIR, and "PATH=" counts as a given search path, so the
  // default is not put in its place.
  struct Row { const char *Name; std::vector<std::string> Items; const char *Path, *WorkDir; };
  const Row Rows[] = {
    {"nothing saved", {}, "PATH=/usr/local/bin:/usr/bin:/bin", nullptr},
    {"own search path", {"PATH=/opt/bin"}, "PATH=/opt/bin", nullptr},
    {"empty search path kept", {"PATH="}, "PATH=", nullptr},
    {"submit directory given", {"KUVO_SUBMITDIR=/s", "PBS_O_WORKDIR=/w"}, "PATH=/usr/local/bin:/usr/bin:/bin",
     "PBS_O_WORKDIR=/w"},
    {"submit directory only", {"KUVO_SUBMITDIR=/s"}, "PATH=/usr/local/bin:/usr/bin:/bin", "PBS_O_WORKDIR=/s"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> Env = KNatWaitJobEnv(EnvText(R.Items), Job());
    EXPECT_TRUE(Has(Env, R.Path));
    if (R.WorkDir == nullptr)
      EXPECT_FALSE(HasName(Env, "PBS_O_WORKDIR"));
    else
      EXPECT_TRUE(Has(Env, R.WorkDir));
  }
}

TEST(KNatWaitRecordText, WritesSortedLinesAndRefusesLineBreaks)
{
  std::string Text;
  ASSERT_TRUE(KNatWaitRecordText({{"WAITER", "12"}, {"PGID", "30"}, {"STARTTIME", "100"}, {"TASKLIST", "n1"}}, &Text));
  EXPECT_EQ("PGID=30\nSTARTTIME=100\nTASKLIST=n1\nWAITER=12\n", Text);
  ASSERT_TRUE(KNatWaitRecordText({{"MESSAGE", "a = b"}, {"EXITCODE", ""}}, &Text));
  EXPECT_EQ("EXITCODE=\nMESSAGE=a = b\n", Text);
  // The third text needs its length of 3, because the constructor without one would stop at the
  // NUL and leave a plain "a". In a record of one KEY=value per line, "a\nb" would start a line of
  // its own.
  for (const std::string &Bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(KNatWaitRecordText({{"PGID", "1"}, {"MESSAGE", Bad}}, &Text));
  }
}

class KNatWaitLoadJobTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    char Tmpl[] = "/tmp/knatwait-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Tmpl));
    Root = Tmpl;
    ASSERT_EQ(0, mkdir((Root + "/kuvo.5").c_str(), 0711));
    ASSERT_EQ(0, symlink((Root + "/kuvo.5").c_str(), (Root + "/link").c_str()));
    ASSERT_EQ(0, mkdir((Root + "/link.d").c_str(), 0711));
    // The link's own name matches the id kuvo.6, so a check of the last path component alone would
    // accept it; the refusal must come from its being a link.
    ASSERT_EQ(0, symlink((Root + "/kuvo.5").c_str(), (Root + "/link.d/kuvo.6").c_str()));
    struct passwd *PW = getpwuid(geteuid());
    ASSERT_NE(nullptr, PW);
    User = PW->pw_name;
    UID = std::to_string(PW->pw_uid);
    GID = std::to_string(PW->pw_gid);
  }
  void TearDown() override { std::system(("rm -rf '" + Root + "'").c_str()); }

  // The words of a job, with Dir, Id and the ids as given.
  std::vector<std::string> Words(const std::string &Dir, const std::string &Id, const std::string &U,
                                 const std::string &G)
  {
    // The order is the contract: KNatWaitLoadJob gets a bare pointer array without a count, so a
    // word left out or moved shifts the meaning of those after it.
    return {Dir, Id, "n1", User, U, G, "/home/x", "/bin/sh", "/tmp", "/dev/null", "/dev/null", "/dev/null",
            "/bin/sh", Dir + "/script"};
  }

  std::string Root, User, UID, GID;
};

TEST_F(KNatWaitLoadJobTest, ChecksTheWordsBeforeAnythingRuns)
{
  std::string Other = std::to_string(geteuid() == 0 ? 0 : geteuid() + 1);
  struct Row { const char *Name; std::string Dir, Id, U, G; const char *Why; };
  // 4294967296 is 2 to the 32nd, one more than 32 bits can hold. The pair kuvo.5 and kuvo.55 shows
  // that the directory must match the whole id and not just begin like it.
  const std::vector<Row> Rows = {
    {"a good job", Root + "/kuvo.5", "kuvo.5", UID, GID, ""},
    {"uid not a number", Root + "/kuvo.5", "kuvo.5", "12a", GID, "bad ids"},
    {"gid empty", Root + "/kuvo.5", "kuvo.5", UID, "", "bad ids"},
    {"uid past 32 bits", Root + "/kuvo.5", "kuvo.5", "4294967296", GID, "bad ids"},
    {"bad id", Root + "/kuvo.5", "../kuvo.5", UID, GID, "invalid job id"},
    {"directory of another job", Root + "/kuvo.5", "kuvo.55", UID, GID, "is not this job's"},
    {"relative directory", "kuvo.5", "kuvo.5", UID, GID, "is not this job's"},
    {"missing directory", Root + "/kuvo.9", "kuvo.9", UID, GID, "is not this job's"},
    {"a link to a job directory", Root + "/link.d/kuvo.6", "kuvo.6", UID, GID, "is not this job's"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> W = Words(R.Dir, R.Id, R.U, R.G);
    // P borrows the characters of W, so W must stay alive and unchanged until the load call
    // returns.
    std::vector<const char *> P;
    for (const std::string &S : W)
      P.push_back(S.c_str());
    knatwjob_t J;
    std::string Why;
    bool OK = KNatWaitLoadJob(P.data(), &J, &Why);
    EXPECT_EQ(R.Why[0] == '\0', OK);
    EXPECT_NE(std::string::npos, Why.find(R.Why)) << Why;
    if (OK) {
      EXPECT_EQ(R.Dir, J.Dir);
      EXPECT_EQ(std::to_string(J.UID), UID);
      EXPECT_EQ(std::to_string(J.GID), GID);
      EXPECT_TRUE(Has(J.Env, "KUVO_JOBID=kuvo.5"));
    }
  }
  if (geteuid() != 0) {
    // A server that is not root runs only its own user's jobs.
    std::vector<std::string> W = Words(Root + "/kuvo.5", "kuvo.5", Other, GID);
    std::vector<const char *> P;
    for (const std::string &S : W)
      P.push_back(S.c_str());
    knatwjob_t J;
    std::string Why;
    EXPECT_FALSE(KNatWaitLoadJob(P.data(), &J, &Why));
    EXPECT_NE(std::string::npos, Why.find("cannot run jobs of uid " + Other)) << Why;
  }
}
