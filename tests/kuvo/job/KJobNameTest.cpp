/*
 * Checks how a job's name is formed for a resource manager, how a job's account, group, command
 * and directory are looked up, and which names are refused. The name tests call KJobGetName with a
 * job or with a bare id, and some then look at the default host and domain it leaves in the
 * manager's record as a side effect. Those defaults persist between calls, so the fixture resets
 * the manager table and the name state around each test. The reader tests use one job whose
 * credentials are plain fixture members.
 */
#include "KJobName.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KJobTestJobs.h"
#include "KJobWho.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KJobNameTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTestReset();
    KRMTableReset();
    KJobNameReset();
    // Slot 1 leaves slot 0 free for the internal queue, which the default-manager test places
    // ahead of this one.
    PBS = &KRM[1];
    KUStrCpy(PBS->Name, "pbs", sizeof(PBS->Name));
    PBS->Type = krmtPBS;
    PBS->Index = 1;
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    KJobNameReset();
    KRMTableReset();
  }

  // J is null unless a test creates a job, so most calls name the bare id in Spec. The result is
  // returned as a string because Buf ends with this function.
  std::string Name(const char *Spec, krm_t *R, KJobNameEnum Form)
  {
    char Buf[KMAX_LINE];
    return KJobGetName(J, Spec, R, Buf, sizeof(Buf), Form);
  }

  krm_t *PBS = nullptr;
  kjob_t *J = nullptr;
};

TEST_F(KJobNameTest, ShortFormOfPBSIdsDropsHostAndArrayBrackets)
{
  struct Row {
    const char *Name, *Id, *Want;
  };
  const Row Rows[] = {
    {"number and host", "1234.head.example.com", "1234"},
    {"array id and host", "1234[].head", "1234"},
    {"plain number", "1234", "1234"},
    {"array id without host", "77[]", "77"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Name(R.Id, PBS, kjnShortName));
  }
}

TEST_F(KJobNameTest, FullFormAppendsTheDefaultHostOnlyToIdsWithoutDot)
{
  KUStrCpy(PBS->DefaultQMHost, "qm.example", sizeof(PBS->DefaultQMHost));
  EXPECT_EQ("1234.qm.example", Name("1234", PBS, kjnFullName));
  EXPECT_EQ("1234.other", Name("1234.other", PBS, kjnFullName));
  EXPECT_EQ("1234.qm.example", Name("1234", PBS, kjnRMName));
}

TEST_F(KJobNameTest, DefaultHostNeverComesFromAJobId)
{
  // A job id is outside input: its domain part must not become the manager's host.
  KUStrCpy(KSched.ServerHost, "server.example", sizeof(KSched.ServerHost));
  // This call is also the one that fills DefaultQMHost. The id's own domain is at hand at that
  // moment, yet the server host is taken, and the next bare id gets it.
  EXPECT_EQ("1234", Name("1234.evil.example", PBS, kjnShortName));
  EXPECT_STREQ("server.example", PBS->DefaultQMHost);
  EXPECT_EQ("99.server.example", Name("99", PBS, kjnFullName));
}

TEST_F(KJobNameTest, ConfiguredQueueManagerHostWinsOverTheServerHost)
{
  // With both hosts set, the result shows which one takes precedence.
  KUStrCpy(KSched.ServerHost, "server.example", sizeof(KSched.ServerHost));
  KUStrCpy(KSched.DefaultQMHost, "qm.example", sizeof(KSched.DefaultQMHost));
  EXPECT_EQ("5.qm.example", Name("5", PBS, kjnFullName));
  EXPECT_STREQ("qm.example", PBS->DefaultQMHost);
}

TEST_F(KJobNameTest, NameStartingWithALetterIsNoPBSId)
{
  KUStrCpy(KSched.ServerHost, "server.example", sizeof(KSched.ServerHost));
  EXPECT_EQ("job.x.y", Name("job.x.y", PBS, kjnShortName)) << "the whole name, not cut at a dot";
  EXPECT_STREQ("", PBS->DefaultQMHost) << "no host is taken for a non-PBS name";
  EXPECT_EQ("myjob", Name("myjob", PBS, kjnFullName));

  KJobNameReset();
  // An explicitly configured host is appended even to a name that is no PBS id; the server host
  // above was not.
  KUStrCpy(KSched.DefaultQMHost, "qm", sizeof(KSched.DefaultQMHost));
  EXPECT_EQ("myjob.qm", Name("myjob", PBS, kjnFullName));
}

TEST_F(KJobNameTest, DefaultDomainLosesOnlyALeadingDot)
{
  struct Row {
    const char *Name, *Domain, *Want;
  };
  const Row Rows[] = {
    {"with leading dot", ".example.com", "example.com"},
    {"without leading dot", "example.com", "example.com"},
    {"not set", "", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Emptied for each row so that the domain is derived again and not carried over from the row
    // before.
    PBS->DefaultQMDomain[0] = '\0';
    KUStrCpy(KSched.DefaultDomain, R.Domain, sizeof(KSched.DefaultDomain));
    // Called only for its side effect on DefaultQMDomain; the name itself is not used.
    Name("1", PBS, kjnFullName);
    EXPECT_STREQ(R.Want, PBS->DefaultQMDomain);
  }
}

TEST_F(KJobNameTest, JobFormsPreferAlternateAndManagerIds)
{
  J = KJobTestNew("4321");
  EXPECT_EQ("4321", Name(nullptr, PBS, kjnSpecName)) << "no alternate name: the name";
  KJobSetText(J, J->AName, "my-run");
  EXPECT_EQ("my-run", Name(nullptr, PBS, kjnSpecName));

  // Once the job has a manager id, the full form uses that id as it stands and appends no default
  // host.
  KJobSetText(J, J->DRMJID, "4321.remote");
  EXPECT_EQ("4321.remote", Name(nullptr, PBS, kjnFullName));

  // A co-allocated job has one id per requirement and manager.
  bmset(&J->Flags, kjfCoAlloc);
  kreq_t *RQ1 = KJobTestAddReq(J);
  // The requirement is tied to the manager by index, which lets the manager form pick 88.pbs while
  // the full form keeps the job-wide id.
  RQ1->RMIndex = PBS->Index;
  KUStrDup(&RQ1->ReqJID, "88.pbs");
  EXPECT_EQ("88.pbs", Name(nullptr, PBS, kjnRMName));
  EXPECT_EQ("4321.remote", Name(nullptr, PBS, kjnFullName));
}

TEST_F(KJobNameTest, NothingToNameGivesNULL)
{
  char Buf[16] = "junk";
  EXPECT_STREQ("NULL", KJobGetName(nullptr, nullptr, PBS, Buf, sizeof(Buf), kjnFullName));
  EXPECT_STREQ("NULL", Buf);
  // An id alone is not enough for this form: the answer is an empty string, neither "12" nor
  // "NULL".
  EXPECT_STREQ("", KJobGetName(nullptr, "12", PBS, Buf, sizeof(Buf), kjnSpecName))
      << "the alternate form needs a job";
}

TEST_F(KJobNameTest, ResultIsCutToTheBufferAndStaticWithoutOne)
{
  // Room for three characters and the terminator, so 123456 is cut to 123.
  char Buf[4];
  EXPECT_STREQ("123", KJobGetName(nullptr, "123456", PBS, Buf, sizeof(Buf), kjnShortName));
  const char *S = KJobGetName(nullptr, "42", PBS, nullptr, 0, kjnShortName);
  ASSERT_NE(nullptr, S);
  EXPECT_STREQ("42", S);
}

TEST_F(KJobNameTest, DefaultManagerIsTheFirstComputeManagerOtherThanTheInternalQueue)
{
  KSched.M[kxoRM] = 4;
  KUStrCpy(KRM[0].Name, "internal", sizeof(KRM[0].Name));
  KRM[0].Type = krmtS3;
  // Slot 0 comes first and is a compute manager too; the local-queue flag is what makes the search
  // pass over it to slot 1.
  bmset(&KRM[0].IFlags, krmifLocalQueue);
  bmset(&KRM[0].RTypes, krmrtCompute);
  bmset(&PBS->RTypes, krmrtCompute);
  KUStrCpy(KSched.DefaultQMHost, "qm", sizeof(KSched.DefaultQMHost));

  EXPECT_EQ("7.qm", Name("7", nullptr, kjnFullName));
  EXPECT_STREQ("qm", PBS->DefaultQMHost);
  EXPECT_STREQ("", KRM[0].DefaultQMHost);
}

class KJobNameReaderTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTestReset();
    J = KJobTestNew("7");
    U.OID = -1;
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    // U is a plain member and its home directory is a heap copy made by the tests, so it is
    // released here.
    KUFree(&U.HomeDir);
  }
  kjob_t *J = nullptr;
  kgcred_t U{}, G{}, A1{}, A2{}, A3{};
};

// Accounts are added from the lowest precedence to the highest: default user, then group, then
// user. Each step leaves the earlier ones set, so a changed result proves precedence.
TEST_F(KJobNameReaderTest, AccountComesFromTheFirstCredentialWithADefault)
{
  KUStrCpy(A1.Name, "acct-user", sizeof(A1.Name));
  KUStrCpy(A2.Name, "acct-group", sizeof(A2.Name));
  KUStrCpy(A3.Name, "acct-default", sizeof(A3.Name));
  kgcred_t DU{};
  DU.F.ADef = &A3;
  KSched.DefaultU = &DU;
  J->Credential.U = &U;
  J->Credential.G = &G;

  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetAccount(J, &A));
  EXPECT_EQ(&A3, A) << "only the default user's account is set";
  G.F.ADef = &A2;
  ASSERT_EQ(SUCCESS, KJobGetAccount(J, &A));
  EXPECT_EQ(&A2, A);
  U.F.ADef = &A1;
  ASSERT_EQ(SUCCESS, KJobGetAccount(J, &A));
  EXPECT_EQ(&A1, A);

  // Besides emptying the last source, this drops the global pointer to DU, which ends with this
  // test.
  KSched.DefaultU = nullptr;
  U.F.ADef = G.F.ADef = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetAccount(J, &A)) << "no account is no failure";
  EXPECT_EQ(nullptr, A);
  EXPECT_EQ(FAILURE, KJobGetAccount(nullptr, &A));
  EXPECT_EQ(FAILURE, KJobGetAccount(J, nullptr));
}

TEST_F(KJobNameReaderTest, GroupNameFallsBackToTheUsersDefault)
{
  // With neither a group nor a user the lookup gives a placeholder text, not a null pointer.
  EXPECT_STREQ("[DEFAULT]", KJobLookupGroup(J));
  KUStrCpy(G.Name, "staff", sizeof(G.Name));
  J->Credential.U = &U;
  U.F.GDef = &G;
  EXPECT_STREQ("staff", KJobLookupGroup(J));
  kgcred_t G2{};
  KUStrCpy(G2.Name, "physics", sizeof(G2.Name));
  J->Credential.G = &G2;
  EXPECT_STREQ("physics", KJobLookupGroup(J));

  kgcred_t *Out = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetGroup(J, nullptr, &Out));
  // The two functions differ for the same job: KJobLookupGroup reports the job's own group,
  // physics, while KJobGetGroup gives the user's default, staff.
  EXPECT_EQ(&G, Out) << "the group to use is the user's default";
  EXPECT_EQ(FAILURE, KJobGetGroup(nullptr, nullptr, &Out));
}

TEST_F(KJobNameReaderTest, CommandAndDirectoryExpandHome)
{
  char Buf[KMAX_LINE];
  KSched.VarDir[0] = '\0';
  struct Row {
    const char *Name, *IWD;
    bool User, Home;
    const char *VarDir;
    kbool_t Expand;
    int RC;
    const char *Want;
  };
  // Without a user the job's directory is ignored: /scratch/x turns into the spool directory under
  // VarDir, or /tmp when VarDir is empty. A $HOME prefix with no known home is a failure and
  // leaves the buffer empty.
  const Row Rows[] = {
    {"home prefix expanded", "$HOME/run", true, true, "", TRUE, SUCCESS, "/home/ann/run"},
    {"home prefix kept", "$HOME/run", true, true, "", FALSE, SUCCESS, "$HOME/run"},
    {"plain directory", "/scratch/x", true, true, "", TRUE, SUCCESS, "/scratch/x"},
    {"none means home", "[NONE]", true, true, "", TRUE, SUCCESS, "/home/ann"},
    {"no directory: home", nullptr, true, true, "/var/kuvo", TRUE, SUCCESS, "/home/ann"},
    {"no user: var spool", "/scratch/x", false, false, "/var/kuvo", TRUE, SUCCESS,
     "/var/kuvo/spool"},
    {"no user, no var dir", nullptr, false, false, "", TRUE, SUCCESS, "/tmp"},
    {"home unknown", "$HOME/run", true, false, "", TRUE, FAILURE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobSetText(J, J->Env.IWD, R.IWD);
    J->Credential.U = R.User ? &U : nullptr;
    KUStrDup(&U.HomeDir, R.Home ? "/home/ann" : nullptr);
    KUStrCpy(KSched.VarDir, R.VarDir, sizeof(KSched.VarDir));
    EXPECT_EQ(R.RC, KJobGetIWD(J, Buf, sizeof(Buf), R.Expand));
    EXPECT_STREQ(R.Want, Buf);
  }

  J->Credential.U = &U;
  KUStrDup(&U.HomeDir, "/home/ann");
  KUStrDup(&J->Env.Cmd, "$HOME/bin/run.sh");
  EXPECT_EQ(SUCCESS, KJobGetCmd(J, Buf, sizeof(Buf)));
  EXPECT_STREQ("/home/ann/bin/run.sh", Buf);
  KUStrDup(&J->Env.Cmd, "/bin/true");
  EXPECT_EQ(SUCCESS, KJobGetCmd(J, Buf, sizeof(Buf)));
  EXPECT_STREQ("/bin/true", Buf);
  // Without a user $HOME cannot be expanded, so the command fails and the text of the previous
  // call must not remain in Buf.
  J->Credential.U = nullptr;
  KUStrDup(&J->Env.Cmd, "$HOME/x");
  EXPECT_EQ(FAILURE, KJobGetCmd(J, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);
  KUFree(&J->Env.Cmd);
  EXPECT_EQ(FAILURE, KJobGetCmd(J, Buf, sizeof(Buf)));
}

} // namespace

// A job's own name: refused with a path separator or any control character, taken otherwise
// (the names ksub takes today stay valid).
TEST(KJobNameRefusal, RefusesPathsAndControlCharactersOnly)
{
  struct Row {
    const char *Name;
    const char *Why; // a word of the reason; null: taken
  };
  // Blanks, an empty name and bytes above 0x7f are taken. The last group has control characters at
  // the start, in the middle and at the end, including 0x7f, which lies outside the low control
  // range.
  const Row Rows[] = {
      {"job", nullptr},           {"a.b-c_d+e=f,g:h@i", nullptr}, {"STDIN", nullptr},
      {"", nullptr},              {"\xc3\xa9t\xc3\xa9", nullptr}, {"a b", nullptr},
      {"sub/../../x", "'/'"},     {"/tmp/x", "'/'"},              {"x/", "'/'"},
      {"two\nlines", "control"},  {"a\tb", "control"},            {"a\rb", "control"},
      {"\x1b[31m", "control"},    {"del\x7f", "control"},         {"\x01", "control"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const char *Why = KJobNameRefusal(R.Name);
    if (R.Why == nullptr) {
      // Why is streamed only when the comparison fails, and then it is not null.
      EXPECT_EQ(nullptr, Why) << Why;
    } else {
      ASSERT_NE(nullptr, Why);
      // Only one word of the reason is compared, so the rest of the wording may change freely.
      EXPECT_NE(nullptr, strstr(Why, R.Why)) << Why;
    }
  }
  EXPECT_EQ(nullptr, KJobNameRefusal(nullptr));
}
