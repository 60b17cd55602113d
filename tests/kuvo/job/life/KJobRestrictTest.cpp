// Restricted attributes of a new job: triggers, minimum preemption time, set templates,
// infinite wall-clock limits and array descriptions.
#include "KJobRestrict.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobDefaults.h"
#include "KJobEnv.h"
#include "../KJobTemplateTestBase.h"
#include "../KJobTestJobs.h"
#include "KMB.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

class KJobRestrictTest : public KJobTemplateTestBase {
 public:
  kqos_t Q{};
  kgcred_t U{};
  kjob_t *J = nullptr;

  void SetUp() override
  {
    KJobTemplateTestBase::SetUp();
    KSched.Time = 1700000000;
    strcpy(Q.Name, "high");
    strcpy(U.Name, "alice");
    J = KJobTestNew("job.1");
    J->Credential.Q = &Q;
    J->Credential.U = &U;
    J->WCLimit = 3600;
    ASSERT_EQ(SUCCESS, KJobAllocTX(J));
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    KJobTemplateTestBase::TearDown();
  }
  kjtx_t *TX() { return J->TemplateExtensions; }
  // The texts of J's messages, oldest first.
  std::vector<std::string> Messages() const
  {
    std::vector<std::string> Out;
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      Out.push_back(std::string(M->Label != nullptr ? M->Label : "") +
                    (M->Label != nullptr ? ":" : "") + M->Data);
    return Out;
  }
  void Staging()
  {
    const std::vector<std::string> Items = {"file:///in"};
    ASSERT_EQ(SUCCESS, KJobSetDynamicAttr(&J->DynAttrs, kjaStageIn, &Items, kdfStringArray));
  }
  kjob_t *Template(const char *Name, bool Selectable)
  {
    kjob_t *T = nullptr;
    EXPECT_EQ(SUCCESS, KTJobAdd(Name, &T));
    EXPECT_EQ(SUCCESS, KJobAllocTX(T));
    if (Selectable)
      bmset(&T->TemplateExtensions->TemplateFlags, ktjfSelect);
    return T;
  }
};

TEST_F(KJobRestrictTest, JobsWithoutExtensionsPassUnlessTheyStageData)
{
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessRestrictedAttrs(nullptr, EMsg));
  EXPECT_FALSE(KJobIsDataStagingComputeJob(nullptr));
  KJobDestroyTX(J);
  EXPECT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, EMsg));
  Staging();
  EXPECT_TRUE(KJobIsDataStagingComputeJob(J));
  EXPECT_EQ(FAILURE, KJobProcessRestrictedAttrs(J, EMsg));
  EXPECT_STREQ("no template for data staging supplied", EMsg);
}

TEST_F(KJobRestrictTest, TriggersNeedTheQOSFlag)
{
  KUStrDup(&TX()->SpecTrig[0], "atype=exec,etype=start,action=/bin/true");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, EMsg)) << EMsg;
  EXPECT_EQ(std::vector<std::string>{"trigger specified but not allowed by QOS"}, Messages());
  EXPECT_EQ(KSched.Time + 86400, J->MessageBuffer->ExpireTime);
  EXPECT_EQ(nullptr, TX()->SpecTrig[0]) << "refused triggers are dropped";
  EXPECT_EQ(nullptr, J->Triggers);
}

TEST_F(KJobRestrictTest, TriggerTooLongOnceSubstitutedFailsTheJob)
{
  bmset(&Q.Flags, kqfTrigger);
  char *Big = nullptr;
  KUStrDup(&Big, std::string(40000, 'x').c_str());
  KUHTAdd(&J->Variables, "ARG", Big, nullptr, KUFree);
  // Two references take 80,000 bytes: more than a trigger text may hold.
  KUStrDup(&TX()->SpecTrig[0], "atype=exec,etype=start,action=\"/bin/echo $(ARG) $(ARG)\"");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessRestrictedAttrs(J, EMsg));
  EXPECT_STREQ("trigger 1 of job job.1 is longer than 65535 bytes once its variables are "
               "substituted", EMsg);
  EXPECT_EQ(nullptr, J->Triggers) << "no part of the text is loaded";
  EXPECT_NE(nullptr, TX()->SpecTrig[0]);
}

TEST_F(KJobRestrictTest, TriggerLoadFailureFailsTheJobWithTheLoadersReason)
{
  bmset(&Q.Flags, kqfTrigger);
  const char *Text = "not a trigger";
  KUStrDup(&TX()->SpecTrig[0], Text);
  char EMsg[KMAX_LINE] = "";
  // What the loader says of the same text on its own.
  char Probe[KMAX_LINE] = "";
  karray_t *Scratch = nullptr;
  ASSERT_EQ(FAILURE, KTrigDirLoadString(&Scratch, Text, true, false, kxoJob, "probe", nullptr, Probe));
  ASSERT_STRNE("", Probe);
  EXPECT_EQ(FAILURE, KJobProcessRestrictedAttrs(J, EMsg));
  EXPECT_STREQ(Probe, EMsg);
}

TEST_F(KJobRestrictTest, CheckpointedJobsKeepTheirTriggersAndArrays)
{
  bmset(&J->IFlags, kjifWasLoadedFromCP);
  KUStrDup(&TX()->SpecTrig[0], "atype=exec,etype=start,action=/bin/true");
  KUStrDup(&TX()->SpecArray, "a[1-3]");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, EMsg)) << EMsg;
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(nullptr, J->Array);
}

TEST_F(KJobRestrictTest, MinPreemptTimeNeedsTheQOSFlag)
{
  KUStrDup(&TX()->SpecMinPreemptTime, "120");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, EMsg)) << EMsg;
  EXPECT_EQ(0u, J->MinPreemptTime);
  EXPECT_EQ(std::vector<std::string>{"minpreempttime specified but not allowed by QOS"},
            Messages());
  EXPECT_EQ(nullptr, TX()->SpecMinPreemptTime);

  bmset(&Q.Flags, kqfPreemptCfg);
  KUStrDup(&TX()->SpecMinPreemptTime, "120");
  EXPECT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, EMsg)) << EMsg;
  EXPECT_EQ(120u, J->MinPreemptTime);
  EXPECT_EQ(nullptr, TX()->SpecMinPreemptTime);
}

TEST_F(KJobRestrictTest, SetTemplatesAreAppliedOrWarnedAbout)
{
  Template("t1", true);
  Template("t2", true);
  Template("hidden", false);
  KUStrDup(&TX()->SpecTemplates, "^t1,t2:hidden");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, EMsg)) << EMsg;
  EXPECT_TRUE(bmisset(&J->IFlags, kjifNoTemplates));
  EXPECT_TRUE(bmisset(&J->Flags, kjfTemplatesApplied));
  EXPECT_TRUE(bmisset(&J->SysFlags, kjfTemplatesApplied));
  ASSERT_NE(nullptr, TX()->ReqSetTemplates);
  EXPECT_EQ("t1,t2,hidden", *TX()->ReqSetTemplates);
  EXPECT_EQ(nullptr, TX()->SpecTemplates);
  EXPECT_EQ(std::vector<std::string>{"WARNING:  cannot apply template 'hidden'"}, Messages());

  // Applied once: a second pass leaves them.
  KUStrDup(&TX()->SpecTemplates, "t1");
  EXPECT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, EMsg));
  EXPECT_EQ("t1,t2,hidden", *TX()->ReqSetTemplates);
}

TEST_F(KJobRestrictTest, DataStagingJobNeedsAValidTemplate)
{
  Staging();
  KUStrDup(&TX()->SpecTemplates, "nope");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessRestrictedAttrs(J, EMsg));
  EXPECT_STREQ("invalid data staging template supplied: 'nope'", EMsg);
}

TEST_F(KJobRestrictTest, InfiniteWallTimeOnlyWhenAllowed)
{
  J->WCLimit = 2140000000L;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobProcessRestrictedAttrs(J, EMsg));
  EXPECT_STREQ("infinite walltime jobs not allowed\n", EMsg);
  bmset(&KSched.Flags, kschedfAllowInfWallTimeJobs);
  EXPECT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, EMsg)) << EMsg;
}

TEST_F(KJobRestrictTest, ArrayDescriptionsBecomeArrayRecords)
{
  struct Row {
    const char *Spec;
    bool OK;
    const char *Name;
    std::vector<int> Members;
    int Limit;
  };
  const Row Rows[] = {
      {"a[1-3]%2", true, "a", {1, 2, 3}, 2},
      {"sweep[0,4,7]", true, "sweep", {0, 4, 7}, 0},
      {"b[1-2]%0", true, "b", {1, 2}, 0},
      {"a[x]", false, "", {}, 0},
      {"a1-3", false, "", {}, 0},
      {"a[1-3", false, "", {}, 0},
      {"a[]", false, "", {}, 0},
      {"a[1-3]%x", false, "", {}, 0},
      {"a[1-3]2", false, "", {}, 0},
      {"a[1-3]%99999999999", false, "", {}, 0},
      {"a[1-100001]", false, "", {}, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Spec);
    delete J->Array;
    J->Array = nullptr;
    KUStrDup(&TX()->SpecArray, R.Spec);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.OK ? SUCCESS : FAILURE, KJobProcessRestrictedAttrs(J, EMsg));
    if (!R.OK) {
      EXPECT_STREQ("error parsing array specification\n", EMsg);
      EXPECT_EQ(nullptr, J->Array);
      continue;
    }
    ASSERT_NE(nullptr, J->Array);
    EXPECT_STREQ(R.Name, J->Array->Name);
    std::vector<int> Got;
    for (const auto &M : J->Array->Members)
      Got.push_back(M.first);
    EXPECT_EQ(R.Members, Got);
    EXPECT_EQ(static_cast<int>(R.Members.size()), J->Array->Count);
    EXPECT_EQ(R.Limit, J->Array->Limit);
  }
  // A job that has its array already keeps it.
  KUStrDup(&TX()->SpecArray, "a[1]");
  ASSERT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, nullptr));
  kjarray_t *Had = J->Array;
  ASSERT_NE(nullptr, Had);
  KUStrDup(&TX()->SpecArray, "c[5]");
  EXPECT_EQ(SUCCESS, KJobProcessRestrictedAttrs(J, nullptr));
  EXPECT_EQ(Had, J->Array);
}

} // namespace
