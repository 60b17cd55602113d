/*
 * Checks the parameters that govern which jobs are accepted and what they get by default:
 * switches, QoS order, reject policies, class and ignore lists, node and task limits, job OS.
 * Values go in through Apply for a single text or ApplyList for several elements, and the tests
 * read the outcome from the global KSched. Most tests apply a second value to the same parameter,
 * to show whether it replaces, keeps or adds to the first. The list tests also overfill their
 * lists to fix where each one is cut off and how it ends.
 */
#include "KSchedParamJob.h"
#include "KClass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KCredConst.h"
#include "KSchedParamTestUtil.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

namespace {

class KSchedParamJobTest : public KSchedParamFixture {
 protected:
  // The base fixture has to be set up first, as the node table size of 5120 is written on top of
  // its state. That size is the upper bound the node count tests expect.
  void SetUp() override
  {
    KSchedParamFixture::SetUp();
    KAListReset();
    KSched.M[kxoNode] = 5120;
  }
  void TearDown() override
  {
    KAListReset();
    KSchedParamFixture::TearDown();
  }

  // Turns the stored order into names, stopping at the first null entry.
  static std::vector<std::string> QOSOrder()
  {
    std::vector<std::string> Out;
    // Index KMAX_QOS itself may be read, so the array needs KMAX_QOS + 1 entries: a full list and
    // the null that ends it.
    for (int I = 0; I <= KMAX_QOS && KSched.QOSDefaultOrder[I] != nullptr; I++)
      Out.push_back(KSched.QOSDefaultOrder[I]->Name);
    return Out;
  }
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(KSchedParamJobTest, SwitchesAndValuesSetTheirFields)
{
  // Several spellings count as true here: "TRUE", "true", "yes", "on" and "1". The last row uses a
  // word that is neither true nor false and expects 0, although the first row had set the same
  // switch to 1, so an unknown word clears a switch instead of keeping it.
  const KSchedFieldRow Rows[] = {
    {"root jobs", kcoAllowRootJobs, "TRUE", 0, 0.0, [] { return std::to_string(KSched.AllowRootJobs); }, "1"},
    {"account required", kcoMustSpecifyAccount, "yes", 0, 0.0, [] { return std::to_string(KSched.MustSpecifyAccount); }, "1"},
    {"account access", kcoEnforceAccountAccess, "on", 0, 0.0, [] { return std::to_string(KSched.EnforceAccountAccess); }, "1"},
    {"gres access", kcoEnforceGResAccess, "1", 0, 0.0, [] { return std::to_string(KSched.EnforceGRESAccess); }, "1"},
    {"qos optional", kcoQOSIsOptional, "true", 0, 0.0, [] { return std::to_string(KSched.QOSIsOptional); }, "1"},
    {"infeasible jobs", kcoRejectInfeasibleJobs, "TRUE", 0, 0.0, [] { return std::to_string(KSched.RejectInfeasibleJobs); }, "1"},
    {"duplicate jobs", kcoRejectDuplicateJobs, "TRUE", 0, 0.0, [] { return std::to_string(KSched.RejectDuplicateJobs); }, "1"},
    {"interactive jobs", kcoDisableInteractiveJobs, "TRUE", 0, 0.0, [] { return std::to_string(KSched.DisableInteractiveJobs); }, "1"},
    {"job arrays off", kcoEnableJobArrays, "FALSE", 0, 0.0, [] { return std::to_string(KSched.EnableJobArrays); }, "0"},
    {"array lock", kcoArrayJobParLock, "TRUE", 0, 0.0, [] { return std::to_string(KSched.ArrayJobParLock); }, "1"},
    {"environment length", kcoMaxEnvLen, "", 4096, 0.0, [] { return std::to_string(KSched.MaxEnvLen); }, "4096"},
    {"removed variables", kcoJobRemoveEnvVarList, "LD_PRELOAD", 0, 0.0, [] { return KSched.JobRemoveEnvVarList; }, "LD_PRELOAD"},
    {"environment file", kcoSubmitEnvFileLocation, "/etc/env", 0, 0.0, [] { return KSched.SubmitEnvFileLocation; }, "/etc/env"},
    {"no local env", kcoNoLocalUserEnv, "TRUE", 0, 0.0, [] { return std::to_string(KSched.NoLocalUserEnv); }, "1"},
    {"completed jobs per user", kcoMaxCJPerUser, "", 50, 0.0, [] { return std::to_string(KSched.MaxCJPerUser); }, "50"},
    {"required gres none", kcoDisableRequiredGResNone, "TRUE", 0, 0.0, [] { return std::to_string(KSched.DisableRequiredGResNone); }, "1"},
    {"job regex", kcoUseJobRegEx, "TRUE", 0, 0.0, [] { return std::to_string(KSched.UseJobRegEx); }, "1"},
    {"regex caching", kcoDisableRegExCaching, "TRUE", 0, 0.0, [] { return std::to_string(KSched.DisableRegExCaching); }, "1"},
    {"exclusive host list", kcoDisableExchList, "TRUE", 0, 0.0, [] { return std::to_string(KSched.DisableExcHList); }, "1"},
    {"unknown word is false", kcoAllowRootJobs, "perhaps", 0, 0.0, [] { return std::to_string(KSched.AllowRootJobs); }, "0"},
  };
  ExpectFieldRows(Rows);
}

TEST_F(KSchedParamJobTest, QOSDefaultOrderStoresTheQOSInOrderAndEndsTheList)
{
  SeedQOS({"low", "normal", "high"});
  ASSERT_EQ(SUCCESS, Apply(kcoQOSDefaultOrder, "high,normal,low"));
  EXPECT_EQ((Names{"high", "normal", "low"}), QOSOrder());
  // A shorter list ends after its own names.
  ASSERT_EQ(SUCCESS, Apply(kcoQOSDefaultOrder, "normal"));
  // Only the new name may remain. If the end were not written after it, the second and third names
  // of the longer list would still follow.
  EXPECT_EQ((Names{"normal"}), QOSOrder());
}

TEST_F(KSchedParamJobTest, QOSDefaultOrderStopsAtAQOSThatCannotBeMade)
{
  SeedQOS({"gold", "silver"});
  KTestLog Log;
  Log.Start(9);
  // Creating QoS needs room in the QoS table; a name that can be neither found nor made
  // ends the list there, whatever follows.
  for (int I = 3; I < KMAX_QOS; I++)
    KUStrCpy(KQOS[I].Name, ("q" + std::to_string(I)).c_str(), KMAX_NAME);
  // "silver" exists and could be found, but it comes after the name that fails and is not reached.
  // The line still returns SUCCESS, so the log is the only sign of the cut. RESERVATIONQOSLIST
  // behaves differently: there a failing name is skipped and the list goes on.
  ASSERT_EQ(SUCCESS, Apply(kcoQOSDefaultOrder, "gold,missing,silver"));
  EXPECT_EQ((Names{"gold"}), QOSOrder());
  EXPECT_NE(std::string::npos, Log.Text().find("cannot add QOS 'missing'"));
}

TEST_F(KSchedParamJobTest, RejectPoliciesAreRebuiltFromTheWords)
{
  // Words are gathered over all elements, split at commas and spaces, and matched without regard
  // to case. "bogus" names no policy and is passed over without failing the line or stopping
  // "RETRY" after it.
  ASSERT_EQ(SUCCESS, ApplyList(kcoQOSRejectPolicy, {"hold,mail", "bogus RETRY"}));
  EXPECT_TRUE(bmisset(&KSched.QOSRejectPolicyBM, kjrpHold));
  EXPECT_TRUE(bmisset(&KSched.QOSRejectPolicyBM, kjrpMail));
  EXPECT_TRUE(bmisset(&KSched.QOSRejectPolicyBM, kjrpRetry));
  EXPECT_FALSE(bmisset(&KSched.QOSRejectPolicyBM, kjrpCancel));
  ASSERT_EQ(SUCCESS, ApplyList(kcoQOSRejectPolicy, {"cancel"}));
  EXPECT_TRUE(bmisset(&KSched.QOSRejectPolicyBM, kjrpCancel));
  // The second line starts from an empty bitmap, so hold is gone although no line took it away.
  EXPECT_FALSE(bmisset(&KSched.QOSRejectPolicyBM, kjrpHold));

  ASSERT_EQ(SUCCESS, ApplyList(kcoJobRejectPolicy, {"IGNORE"}));
  EXPECT_TRUE(bmisset(&KSched.JobRejectPolicyBM, kjrpIgnore));
}

// Each element is wrapped in its own brackets and appended, with no separator between them.
TEST_F(KSchedParamJobTest, DefaultClassListBracketsEachElementAndRefusesAListTooLong)
{
  ASSERT_EQ(SUCCESS, ApplyList(kcoDefaultClassList, {"batch", "fast"}));
  EXPECT_STREQ("[batch][fast]", KSched.DefaultClassList);
  std::string Long(1100, 'c');
  // The 1100 characters do not fit, and the line is refused as a whole. The old list has to
  // survive intact; a half-built "[a]" must not appear in its place.
  EXPECT_EQ(FAILURE, ApplyList(kcoDefaultClassList, {"a", Long}));
  EXPECT_STREQ("[batch][fast]", KSched.DefaultClassList);
}

// A leading bang applies to the whole line, not just to the first name: "!alice,bob" puts both
// users in the exclusive list. Without it the names go to the ignore list.
TEST_F(KSchedParamJobTest, IgnoreListsChooseExclusiveOrIgnoredByTheBang)
{
  struct Row {
    const char *Name;
    KCfgParamEnum P;
    const char *Value;
    // Pointers to the vectors inside KSched, so each comparison sees their contents after the
    // row's line was applied, not a copy made when the table was built.
    std::vector<std::string> *Ignore, *Spec;
    Names WantIgnore, WantSpec;
  };
  // Rows run in order and depend on earlier ones. "carol" fills the ignore list and leaves alice
  // and bob in the exclusive one, while "!1002" replaces the 1001 from the row before. The double
  // space in the class row must not produce an empty name.
  const Row Rows[] = {
    {"users exclusive", kcoIgnoreUsers, "!alice,bob", &KSched.IgnoreUsers, &KSched.SpecUsers, {}, {"alice", "bob"}},
    {"users ignored", kcoIgnoreUsers, "carol", &KSched.IgnoreUsers, &KSched.SpecUsers, {"carol"}, {"alice", "bob"}},
    {"classes ignored", kcoIgnoreClasses, "debug:test  long", &KSched.IgnoreClasses, &KSched.SpecClasses, {"debug", "test", "long"}, {}},
    {"jobs exclusive", kcoIgnoreJobs, "!1001", &KSched.IgnoreJobs, &KSched.SpecJobs, {}, {"1001"}},
    {"jobs rewritten", kcoIgnoreJobs, "!1002", &KSched.IgnoreJobs, &KSched.SpecJobs, {}, {"1002"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Apply(R.P, R.Value));
    EXPECT_EQ(R.WantIgnore, *R.Ignore);
    EXPECT_EQ(R.WantSpec, *R.Spec);
  }
}

TEST_F(KSchedParamJobTest, IgnoreListsHoldAtMostTheTableSize)
{
  // The limit for users is the size set for the user table, so three of the five names are kept.
  // The job list below has a bound of its own, 256.
  KSched.M[kxoUser] = 3;
  ASSERT_EQ(SUCCESS, Apply(kcoIgnoreUsers, "a,b,c,d,e"));
  EXPECT_EQ((Names{"a", "b", "c"}), KSched.IgnoreUsers);
  std::string Jobs;
  for (int I = 0; I < 300; I++)
    Jobs += std::to_string(I) + ",";
  ASSERT_EQ(SUCCESS, Apply(kcoIgnoreJobs, Jobs.c_str()));
  ASSERT_EQ(256u, KSched.IgnoreJobs.size());
  // Job numbers start at 0, so the 256th and last one kept is "255". The remaining 44 are dropped
  // and the line still succeeds.
  EXPECT_EQ("255", KSched.IgnoreJobs.back());
}

TEST_F(KSchedParamJobTest, IgnoredQueuesCollectTheWordsOfAllElementsUpTo255)
{
  ASSERT_EQ(SUCCESS, ApplyList(kcoParIgnQueueList, {"q1,q2", "q3:q4 q5"}));
  EXPECT_EQ((Names{"q1", "q2", "q3", "q4", "q5"}), KSched.IgnQList);
  std::vector<std::string> Many;
  for (int I = 0; I < 300; I++)
    Many.push_back("q" + std::to_string(I));
  // This line replaces the five queues from before, so "q0" comes first, and the 255 entries kept
  // end at "q254".
  ASSERT_EQ(SUCCESS, ApplyList(kcoParIgnQueueList, Many));
  ASSERT_EQ(255u, KSched.IgnQList.size());
  EXPECT_EQ("q0", KSched.IgnQList.front());
  EXPECT_EQ("q254", KSched.IgnQList.back());
}

TEST_F(KSchedParamJobTest, JobMaxNodeCountIsBoundedByTheNodeTable)
{
  struct Row { const char *Name, *Value; int WantDef, WantMax; };
  // The first number is the default and the second the maximum. For "8,2" the default drops to 2,
  // so that it never exceeds the maximum. For "4,100000" the maximum is cut to the 5120 set in
  // SetUp, and the default is expected to be 5120 as well, not 4.
  const Row Rows[] = {
    {"default and maximum", "4,100", 4, 100},
    {"one number sets both", "64", 64, 64},
    {"maximum below default lowers the default", "8,2", 2, 2},
    {"beyond the node table", "4,100000", 5120, 5120},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // An Iteration of -1 stands for start-up, the state in which this parameter takes effect.
    KSched.Iteration = -1;
    ASSERT_EQ(SUCCESS, Apply(kcoJobMaxNodeCount, R.Value));
    EXPECT_EQ(R.WantDef, KSched.JobDefNodeCount);
    EXPECT_EQ(R.WantMax, KSched.JobMaxNodeCount);
  }
  EXPECT_EQ(FAILURE, Apply(kcoJobMaxNodeCount, "4,many"));
  // The first number, 4, is valid, but the second is not, and the line is refused without changing
  // the maximum from the last row.
  EXPECT_EQ(5120, KSched.JobMaxNodeCount);
  // Fixed at start-up: later lines change nothing.
  KSched.Iteration = 3;
  // After start-up the line is ignored but not refused: it returns SUCCESS, so a caller cannot
  // tell from the return code that nothing was stored.
  ASSERT_EQ(SUCCESS, Apply(kcoJobMaxNodeCount, "1,1"));
  EXPECT_EQ(5120, KSched.JobMaxNodeCount);
}

TEST_F(KSchedParamJobTest, JobMaxNodeCountBeyondTheTableIsLogged)
{
  KTestLog Log;
  Log.Start(9);
  ASSERT_EQ(SUCCESS, Apply(kcoJobMaxNodeCount, "4,100000"));
  EXPECT_NE(std::string::npos,
            Log.Text().find("The maximum number of 'JOBMAXNODECOUNT' (5120) has been reached."));
}

TEST_F(KSchedParamJobTest, JobMaxTaskCountIsStoredOneAbove)
{
  ASSERT_EQ(SUCCESS, Apply(kcoJobMaxTaskCount, "1000"));
  // The stored value is the configured number plus one, so 1000 becomes 1001. Code that reads or
  // prints this field has to allow for the difference.
  EXPECT_EQ(1001, KSched.JobMaxTaskCount);
}

TEST_F(KSchedParamJobTest, UnsupportedDependenciesKeepAtMostThirty)
{
  // The bar and the colon separate names just as the comma does in the second half.
  ASSERT_EQ(SUCCESS, Apply(kcoUnsupportedDependencies, "afterok|before:syncwith"));
  EXPECT_EQ((Names{"afterok", "before", "syncwith"}), KSched.UnsupportedDependencies);
  std::string Many;
  for (int I = 0; I < 40; I++)
    Many += "d" + std::to_string(I) + ",";
  ASSERT_EQ(SUCCESS, Apply(kcoUnsupportedDependencies, Many.c_str()));
  // Of d0 to d39 the first thirty stay, ending at d29; the other ten are dropped and the line
  // still returns SUCCESS.
  ASSERT_EQ(30u, KSched.UnsupportedDependencies.size());
  EXPECT_EQ("d29", KSched.UnsupportedDependencies.back());
}

TEST_F(KSchedParamJobTest, DefaultJobOSIsRegisteredByName)
{
  ASSERT_EQ(SUCCESS, Apply(kcoDefaultJobOS, "linux"));
  EXPECT_GT(KSched.DefaultJobOS, 0);
  // The stored number is an index into the registered OS names, so looking up "linux" must give
  // the same number. A second name gets an index of its own, checked below.
  EXPECT_EQ(KSched.DefaultJobOS, KUMAGetIndex(keOpsys, "linux", kVerify));
  int First = KSched.DefaultJobOS;
  ASSERT_EQ(SUCCESS, Apply(kcoDefaultJobOS, "rhel9"));
  EXPECT_NE(First, KSched.DefaultJobOS);
}

TEST_F(KSchedParamJobTest, RemapClassListStaysTerminated)
{
  std::string Many;
  for (int I = 0; I < 300; I++)
    Many += "c" + std::to_string(I) + ",";
  KSched.RemapCList[0] = reinterpret_cast<kclass_t *>(&KSched); // a stale entry must not survive
  // The line names 300 classes, and how many of them can be made depends on the class table. The
  // test therefore accepts any count up to KMAX_REMAPCLASS, even zero, but insists on input order
  // and a null at the end.
  ASSERT_EQ(SUCCESS, Apply(kcoRemapClassList, Many.c_str()));
  int N = 0;
  // The planted pointer is not a real class, so entry 0 must have been overwritten before Name is
  // read through it here.
  while (N <= KMAX_REMAPCLASS && KSched.RemapCList[N] != nullptr) {
    EXPECT_STREQ(("c" + std::to_string(N)).c_str(), KSched.RemapCList[N]->Name);
    N++;
  }
  EXPECT_LE(N, KMAX_REMAPCLASS);
  // N can be as high as KMAX_REMAPCLASS, so the array needs one entry beyond the last class for
  // the null.
  EXPECT_EQ(nullptr, KSched.RemapCList[N]);
}

TEST_F(KSchedParamJobTest, FallBackClassIsTheClassOfThatNameOrARefusal)
{
  kclass_t *Existing = nullptr;
  // Tries to make the class first, because the expected outcome depends on it: the same object if
  // it exists, a refusal if it cannot be made.
  bool CanMake = (KClassAdd("fallback", &Existing) == SUCCESS);
  // Starts from null, so a pointer found afterwards can only come from the line under test, and a
  // refusal can be seen to leave it null.
  KSched.FallBackClass = nullptr;
  if (CanMake) {
    ASSERT_EQ(SUCCESS, Apply(kcoFallbackClass, "fallback"));
    EXPECT_EQ(Existing, KSched.FallBackClass);
  } else {
    // Without a class table nothing can be named: refused, the setting as it was.
    EXPECT_EQ(FAILURE, Apply(kcoFallbackClass, "fallback"));
    EXPECT_EQ(nullptr, KSched.FallBackClass);
    EXPECT_EQ(0, KSched.ParamSpecified[kcoFallbackClass]);
  }
}
