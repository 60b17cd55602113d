/*
 * Sends hand-built job-check requests to KUICheckJobWrapper and compares the return code, the
 * reply text and the XML job elements. KUICJWSend does the whole round trip: it builds the
 * request, calls the handler, copies the reply into a plain struct and frees the XML, so the tests
 * hold no pointers into a reply. The fixture adds an administrator, three jobs and a QOS to the
 * shared model, and single tests add array masters, templates or completed jobs. The last two
 * tests enter elsewhere, through the keyword service and through the node search for a job
 * specification.
 */
#include "KUICheckJob.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KJobFind.h"
#include "KNode.h"
#include "KQOS.h"
#include "KS3.h"
#include "KSU.h"
#include "KSysRequest.h"
#include "KUBitmap.h"
#include "KUICheckJobTestModel.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Holds copies of the reply's contents, so it stays valid after the XML tree is destroyed.
struct KUICJWReply {
  int RC = FAILURE;
  std::string Text;               // the reply's text
  std::vector<std::string> Jobs;  // names of the job elements of an XML reply
  int Eligibility = 0;            // job elements with an ELIGIBILITY child
};

using KUICJWWhere = std::vector<std::pair<std::string, std::string>>;

// Where is a list of pairs and not a map, because a request may repeat a name, as with two JobID
// clauses, and their order decides the order of the reports.
KUICJWReply KUICJWSend(const char *Auth, const KUICJWWhere &Where, const char *Flags = nullptr)
{
  ksocket_t S;
  S.WireProtocol = kwpS32;
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "Request");
  for (const auto &[N, V] : Where)
    KS3AddWhere(E, N.c_str(), V.c_str(), nullptr);
  if (Flags != nullptr)
    KXMLSetAttr(E, "flags", Flags, kdfString);
  S.RDE = E;
  KUICJWReply R;
  R.RC = KUICheckJobWrapper(&S, nullptr, Auth);
  if (S.SDE != nullptr) {
    // A reply without text is turned into an empty string, which lets the XML tests compare it
    // with \"\" directly.
    R.Text = (S.SDE->Val != nullptr) ? S.SDE->Val : "";
    for (int I = 0; I < S.SDE->CCount; I++) {
      kxml_t *C = S.SDE->C[I];
      if (C == nullptr)
        continue;
      char ID[KMAX_LINE] = "";
      KXMLGetAttr(C, "JobID", nullptr, ID, sizeof(ID));
      R.Jobs.push_back(ID);
      // This counts the children themselves, so the total equals the number of jobs as long as no
      // job element has more than one ELIGIBILITY child.
      for (int K = 0; K < C->CCount; K++)
        if (C->C[K] != nullptr && strcmp(C->C[K]->Name, "ELIGIBILITY") == 0)
          R.Eligibility++;
    }
  }
  // Text and names have been copied by now. The request built above is released here too, through
  // the socket that was given it.
  KXMLDestroyE(&S.RDE);
  KXMLDestroyE(&S.SDE);
  KSUFree(&S);
  return R;
}

int KUICJWCount(const std::string &Text, const std::string &Part)
{
  int N = 0;
  for (size_t P = Text.find(Part); P != std::string::npos; P = Text.find(Part, P + 1))
    N++;
  return N;
}

class KUICheckJobWrapperTest : public KUICheckJobTest {
 protected:
  void SetUp() override
  {
    // The base SetUp resets the scheduler and the job tables, so it has to come before the
    // administrator and the jobs are added.
    KUICheckJobTest::SetUp();
    KUStrCpy(KSched.Admin[1].UName[0], "root", KMAX_NAME);
    Job("job.1");
    Job("job.2");
    Job("job.bob", 1, "bob");
    // The record itself is not needed, just its name: \"high,nope\" can fail on \"nope\" alone
    // because \"high\" exists.
    kqos_t *Q = nullptr;
    KQOSAdd("high", &Q);
  }
};

} // namespace

TEST_F(KUICheckJobWrapperTest, RequestTable)
{
  struct Row {
    const char *Name;
    const char *Auth;
    KUICJWWhere Where;
    int RC;
    const char *Want; // exact reply, or (with a leading '~') a part of it
  };
  const Row Rows[] = {
    {"no job clause", "alice", {{"Env", "hard"}}, FAILURE, "ERROR:  no jobs specified\n"},
    {"unknown job", "alice", {{"JobID", "job.1"}, {"JobID", "nosuch"}}, FAILURE, "ERROR:  invalid job specified: nosuch\n"},
    {"unknown reservation", "alice", {{"RsvAccess", "nosuchrsv"}, {"JobID", "job.1"}}, FAILURE,
     "ERROR:  invalid reservation specified: nosuchrsv\n"},
    {"unknown qos", "alice", {{"QOSReq", "high,nope"}, {"JobID", "job.1"}}, FAILURE, "ERROR:  invalid qos specified: nope\n"},
    {"none means no qos test", "alice", {{"QOSReq", "[NONE]"}, {"JobID", "job.1"}}, SUCCESS, "~job job.1\n"},
    {"unknown node", "alice", {{"HostList", "node99"}, {"JobID", "job.1"}}, FAILURE, "ERROR:  invalid node specified: node99\n"},
    {"ignlist with two reasons", "alice", {{"ignlist", "Hold,Memory"}, {"JobID", "job.1"}}, SUCCESS, "~job job.1\n"},
    {"ignlist with an unknown reason", "alice", {{"ignlist", "Hold|Bogus"}, {"JobID", "job.1"}}, FAILURE,
     "~ERROR:  cannot process ignlist, use one or more of the following: 'Account,ACL,Arch,"},
    {"owner sees the job", "alice", {{"JobID", "job.1"}}, SUCCESS, "~job job.1\n\n"},
    {"other user is refused", "bob", {{"JobID", "job.1"}}, FAILURE,
     "user bob is not authorized to check status of job 'job.1'\n"},
    {"administrator sees any job", "root", {{"JobID", "job.bob"}}, SUCCESS, "~job job.bob\n\n"},
    {"template form", "root", {{"JobID", "TEMPLATE:tpl"}}, SUCCESS, "~JOB TEMPLATE\n"},
    {"unknown template", "root", {{"JobID", "template:nope"}}, FAILURE, "ERROR:  invalid job specified: template:nope\n"},
    {"exact form", "alice", {{"JobID", "exact:job.2"}}, SUCCESS, "~job job.2\n"},
  };
  // Made before the loop because the \"TEMPLATE:tpl\" row looks it up; \"template:nope\" shows the
  // same prefix in lower case with a name that does not exist.
  Template("tpl");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUICJWReply Got = KUICJWSend(R.Auth, R.Where);
    EXPECT_EQ(R.RC, Got.RC);
    // For \"~job job.1\\n\" the search text starts after the mark, at \"job job.1\\n\". Partial
    // rows are for replies with more text than the row wants to fix, such as a full report; error
    // messages are mostly compared whole.
    if (R.Want[0] == '~')
      EXPECT_NE(Got.Text.find(R.Want + 1), std::string::npos) << Got.Text;
    else
      EXPECT_EQ(R.Want, Got.Text);
  }
}

// A job name of the full 64 characters is looked up whole, never cut to a buffer's size.
TEST_F(KUICheckJobWrapperTest, LongJobNameIsNotCut)
{
  std::string Name(64, 'j');
  Job(Name.c_str());
  Job(Name.substr(0, 63).c_str()); // what a cut name would find instead
  KUICJWReply R = KUICJWSend("alice", {{"JobID", Name}});
  EXPECT_EQ(SUCCESS, R.RC);
  // The title must stand at position 0 and carry all 64 letters before the newline. A lookup cut
  // to 63 would succeed on the second job and still fail here, since its title is one letter
  // shorter.
  EXPECT_EQ(0u, R.Text.find("job " + Name + "\n")) << R.Text;
}

// A name far past 63 characters is neither cut nor matched by its prefix: a job named by
// the first 63 characters is not the one asked for, and the error names the whole name.
TEST_F(KUICheckJobWrapperTest, NameOfOverSixtyThreeCharactersIsNeverCut)
{
  std::string Name(120, 'k');
  Job(Name.substr(0, 63).c_str());
  KUICJWReply R = KUICJWSend("alice", {{"JobID", Name}});
  EXPECT_EQ(FAILURE, R.RC);
  EXPECT_EQ("ERROR:  invalid job specified: " + Name + "\n", R.Text);
}

TEST_F(KUICheckJobWrapperTest, TwoNamedJobsAreSeparated)
{
  KUICJWReply R = KUICJWSend("alice", {{"JobID", "job.1"}, {"JobID", "job.2"}});
  EXPECT_EQ(SUCCESS, R.RC);
  EXPECT_EQ(0u, R.Text.find("job job.1\n"));
  // The first report's end, the ruled line and the second title are matched as one string, so a
  // missing blank line or a swapped order fails.
  EXPECT_NE(R.Text.find("\n\n============================\n\njob job.2\n"), std::string::npos);
}

TEST_F(KUICheckJobWrapperTest, AllListsOwnJobsForUsersAndEveryJobForAdministrators)
{
  ArrayMaster("job.arr"); // its member job.arr[2] is an array sub-job and never listed
  KUICJWReply A = KUICJWSend("alice", {{"JobID", "ALL"}});
  EXPECT_EQ(SUCCESS, A.RC);
  // The search for \"\\njob \" misses a title at the very start of the text, which the rfind at
  // position 0 adds back. Here that is 2 + 1 = 3: job.1, job.2 and job.arr.
  EXPECT_EQ(3, KUICJWCount(A.Text, "\njob ") + (A.Text.rfind("job ", 0) == 0 ? 1 : 0)) << A.Text;
  EXPECT_EQ(std::string::npos, A.Text.find("job job.bob\n"));
  EXPECT_EQ(std::string::npos, A.Text.find("job job.arr[2]\n"));

  // The keyword is in lower case here and in capitals above; both forms must work.
  KUICJWReply Root = KUICJWSend("root", {{"JobID", "all"}});
  EXPECT_NE(Root.Text.find("job job.bob\n"), std::string::npos);
  EXPECT_EQ(std::string::npos, Root.Text.find("job job.arr[2]\n"));

  // "bob" sees only his own job; "carol" owns none and gets the empty answer.
  KUICJWReply Bob = KUICJWSend("bob", {{"JobID", "ALL"}});
  EXPECT_EQ(0u, Bob.Text.find("job job.bob\n"));
  EXPECT_EQ(std::string::npos, Bob.Text.find("job job.1\n"));
  EXPECT_EQ("No jobs found", KUICJWSend("carol", {{"JobID", "ALL"}}).Text);
}

TEST_F(KUICheckJobWrapperTest, AllWithCompleteListsTheCompletedTable)
{
  Completed("job.done");
  // The COMPLETE flag switches the listing to the completed jobs instead of adding them, so the
  // live job.1 must be absent.
  KUICJWReply R = KUICJWSend("alice", {{"JobID", "ALL"}}, "COMPLETE");
  EXPECT_EQ(0u, R.Text.find("job job.done\n")) << R.Text;
  EXPECT_EQ(std::string::npos, R.Text.find("job job.1\n"));
}

TEST_F(KUICheckJobWrapperTest, ReportsStopAfterANamedArrayMaster)
{
  ArrayMaster("job.arr");
  // The array master stands in the middle on purpose: job.2 is valid and alice owns it, so its
  // absence can come just from its place after the master. The request still counts as a success.
  KUICJWReply R = KUICJWSend("alice", {{"JobID", "job.1"}, {"JobID", "job.arr"}, {"JobID", "job.2"}});
  EXPECT_EQ(SUCCESS, R.RC);
  EXPECT_NE(R.Text.find("job job.arr\n"), std::string::npos);
  EXPECT_EQ(std::string::npos, R.Text.find("job job.2\n"));
}

TEST_F(KUICheckJobWrapperTest, XMLFormGivesOneElementPerJob)
{
  KUICJWReply One = KUICJWSend("alice", {{"JobID", "job.1"}}, "XML");
  EXPECT_EQ(SUCCESS, One.RC);
  EXPECT_EQ(std::vector<std::string>{"job.1"}, One.Jobs);
  EXPECT_EQ(0, One.Eligibility);

  KUICJWReply Two = KUICJWSend("root", {{"JobID", "job.1"}, {"JobID", "job.bob"}, {"Env", "soft"}}, "XML,VERBOSE2");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((std::vector<std::string>{"job.1", "job.bob"}), Two.Jobs);
  // One ELIGIBILITY child for each of the two jobs, where the request without a verbose flag above
  // gave none.
  EXPECT_EQ(2, Two.Eligibility);
  EXPECT_EQ("", Two.Text);

  // Several jobs: one another user may not see is left out without a message.
  KUICJWReply Mixed = KUICJWSend("alice", {{"JobID", "job.1"}, {"JobID", "job.bob"}}, "XML");
  // This differs from the single-job case in RequestTable, where the same kind of refusal fails
  // the request with a message.
  EXPECT_EQ(std::vector<std::string>{"job.1"}, Mixed.Jobs);
}

TEST_F(KUICheckJobWrapperTest, KeywordServiceReachesTheRegisteredHandler)
{
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "Request");
  KS3AddWhere(E, "JobID", "job.1", nullptr);
  std::string Req;
  KXMLToKString(E, Req, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  // The service takes a writable, null-terminated buffer, so the request is copied into a vector
  // and the terminator added by hand.
  std::vector<char> In(Req.begin(), Req.end());
  In.push_back('\0');
  std::vector<char> Out(65536);
  // Passed by address along with Out, and set to the buffer's capacity before the call.
  long Size = static_cast<long>(Out.size());
  char Auth[] = "alice";
  EXPECT_EQ(SUCCESS, KUIJobShow(In.data(), Out.data(), nullptr, Auth, &Size));
  // The service returns the handler's reply as its data element's text.
  EXPECT_NE(nullptr, strstr(Out.data(), "job job.1\n\nState: Idle \n")) << Out.data();
}

TEST_F(KUICheckJobWrapperTest, SpecificationNodesAreFoundWithoutCreatingAnything)
{
  kgcred_t *U = nullptr;
  KUserFind("alice", &U);
  knl_t NL;
  // All three nodes are busy with free processors; a plain one-task job fits each of them.
  ASSERT_EQ(SUCCESS, KUIJobSpecGetNL("anything", U, &KPar[0], &NL));
  EXPECT_GE(KNLCount(&NL), 1);
  EXPECT_EQ(FAILURE, KUIJobSpecGetNL(nullptr, U, &KPar[0], &NL));

  // Names the tables do not know make it fail and create nothing.
  struct Row { const char *Spec; };
  const Row Rows[] = {{"wiki:UNAME=nosuchuser"}, {"wiki:RFEATURES=nosuchfeature"}, {"wiki:GRES=gpu:2"},
                      {"wiki:ROPSYS=nosuchos"}, {"wiki:TRIGGER=x"}, {"WIKI:ACCOUNT=nosuchacct;TASKS=1"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Spec);
    EXPECT_EQ(FAILURE, KUIJobSpecGetNL(R.Spec, U, &KPar[0], &NL));
  }
  // A null result pointer is enough here, since just the presence of the name is asked. These
  // checks follow the loop so that they cover what any row might have left behind.
  EXPECT_EQ(FAILURE, KUserFind("nosuchuser", nullptr));
  EXPECT_EQ(FAILURE, KAcctFind("nosuchacct", nullptr));
  EXPECT_LE(KNodeFeatureGetIndex("nosuchfeature", kVerify), 0);
}
