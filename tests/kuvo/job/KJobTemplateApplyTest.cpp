#include "KJobTemplateApply.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KJobFind.h"
#include "KJobTemplate.h"
#include "KJobTemplateTestBase.h"
#include "KJobTestUtil.h"
#include "KQOS.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KJobTemplateApplyTest : public KJobTemplateTestBase {
 protected:

  static kjob_t *Template(const char *Name)
  {
    kjob_t *TJ = nullptr;
    EXPECT_EQ(SUCCESS, KTJobAdd(Name, &TJ));
    return TJ;
  }
  static void Dup(char **Dst, const char *Src)
  {
    KUFree(Dst);
    KUStrDup(Dst, Src);
  }
  static std::string Str(const char *S) { return S != nullptr ? S : ""; }
  // The partition slots J asked for, ','-separated.
  static std::string Pal(kjob_t *J)
  {
    std::string Out;
    for (int I = 0; I < KMAX_PAR; I++)
      if (bmisset(&J->SpecPAL, I) == TRUE)
        Out += (Out.empty() ? "" : ",") + std::to_string(I);
    return Out;
  }
  static void VMUsage(kjob_t *J, KVMUsagePolicyEnum P)
  {
    kreq_t *RQ = J->Req[0];
    if (RQ == nullptr) {
      ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
    }
    RQ->VMUsagePolicy = P;
  }
};

// Each attribute three ways: a default template fills a job that has none, a default
// template leaves a job's own value, a set template forces its value over the job's.
TEST_F(KJobTemplateApplyTest, EachAttributeByDefaultAndSetTemplate)
{
  using Fn = std::function<void(kjob_t *)>;
  using Read = std::function<std::string(kjob_t *)>;
  struct Row {
    const char *Name;
    Fn SetTemplate, SetJob;
    Read Get;
    std::string DefFresh, DefGiven, SetGiven;
  };
  const Row Rows[] = {
    {"command", [](kjob_t *T) { Dup(&T->Env.Cmd, "/bin/tmpl"); },
     [](kjob_t *J) { Dup(&J->Env.Cmd, "/bin/mine"); },
     [](kjob_t *J) { return Str(J->Env.Cmd); }, "/bin/tmpl", "/bin/mine", "/bin/tmpl"},
    {"working directory", [](kjob_t *T) { Dup(&T->Env.IWD, "/tmp/tw"); },
     [](kjob_t *J) { Dup(&J->Env.IWD, "/tmp/mine"); },
     [](kjob_t *J) { return Str(J->Env.IWD); }, "/tmp/tw", "/tmp/mine", "/tmp/tw"},
    {"arguments only forced", [](kjob_t *T) { Dup(&T->Env.Args, "-x 1"); },
     [](kjob_t *J) { Dup(&J->Env.Args, "-y"); },
     [](kjob_t *J) { return Str(J->Env.Args); }, "", "-y", "-x 1"},
    {"environment appended by set only", [](kjob_t *T) { Dup(&T->Env.BaseEnv, "A=1\x1e" "B=2"); },
     [](kjob_t *J) { Dup(&J->Env.BaseEnv, "C=3"); },
     [](kjob_t *J) { return Str(J->Env.BaseEnv); }, "", "C=3", "C=3\x1e" "A=1\x1e" "B=2"},
    {"job script only forced", [](kjob_t *T) { Dup(&T->RMSubmitString, "#!/bin/sh\ntrue\n"); },
     [](kjob_t *J) { Dup(&J->RMSubmitString, "#!/bin/sh\nfalse\n"); },
     [](kjob_t *J) { return Str(J->RMSubmitString); }, "", "#!/bin/sh\nfalse\n",
     "#!/bin/sh\ntrue\n"},
    {"geometry", [](kjob_t *T) { Dup(&T->Geometry, "{(0,1)(2,3)}"); },
     [](kjob_t *J) { Dup(&J->Geometry, "{(0)(1)}"); },
     [](kjob_t *J) { return Str(J->Geometry); }, "{(0,1)(2,3)}", "{(0)(1)}", "{(0,1)(2,3)}"},
    {"effective user", [](kjob_t *T) { Dup(&T->EUser, "root"); },
     [](kjob_t *J) {
       Dup(&J->EUser, "daemon");
       kgcred_t *U = nullptr;
       ASSERT_EQ(SUCCESS, KUserAdd("daemon", &U));
       J->Credential.U = U;
     },
     [](kjob_t *J) {
       return Str(J->Credential.U ? J->Credential.U->Name : nullptr) + "/" +
              (bmisset(&J->IFlags, kjifAllowProxy) == TRUE ? "proxy" : "own");
     },
     "root/proxy", "daemon/own", "root/proxy"},
    {"variables",
     [](kjob_t *T) {
       char *V = nullptr;
       KUStrDup(&V, "1");
       KUHTAdd(&T->Variables, "TV", V, nullptr, KUFree);
     },
     [](kjob_t *J) {
       char *V = nullptr;
       KUStrDup(&V, "2");
       KUHTAdd(&J->Variables, "JV", V, nullptr, KUFree);
     },
     [](kjob_t *J) {
       void *TV = nullptr, *JV = nullptr;
       KUHTGet(&J->Variables, "TV", &TV, nullptr);
       KUHTGet(&J->Variables, "JV", &JV, nullptr);
       return "TV=" + Str(static_cast<char *>(TV)) + ",JV=" + Str(static_cast<char *>(JV));
     },
     "TV=1,JV=", "TV=,JV=2", "TV=1,JV=2"},
    {"partitions asked for", [](kjob_t *T) { bmset(&T->SpecPAL, 2); },
     [](kjob_t *J) { bmset(&J->SpecPAL, 3); }, Pal, "2", "3", "2"},
    {"a job asking for every partition takes the default's",
     [](kjob_t *T) { bmset(&T->SpecPAL, 2); },
     [](kjob_t *J) {
       for (int I = 0; I < KMAX_PAR; I++)
         bmset(&J->SpecPAL, I);
     },
     Pal, "2", "2", "2"},
    {"VM usage policy", [](kjob_t *T) { VMUsage(T, kvmupVMOnly); },
     [](kjob_t *J) { VMUsage(J, kvmupPMOnly); },
     [](kjob_t *J) {
       return std::to_string(J->Req[0] != nullptr ? J->Req[0]->VMUsagePolicy : -1);
     },
     std::to_string(kvmupVMOnly), std::to_string(kvmupPMOnly), std::to_string(kvmupVMOnly)},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KTJobFreeAll();
    kjob_t *T = Template("t");
    ASSERT_NE(nullptr, T);
    R.SetTemplate(T);
    kjob_t *Fresh = Live(("fresh" + std::to_string(&R - Rows)).c_str());
    kjob_t *Given = Live(("given" + std::to_string(&R - Rows)).c_str());
    kjob_t *Forced = Live(("forced" + std::to_string(&R - Rows)).c_str());
    ASSERT_TRUE(Fresh != nullptr && Given != nullptr && Forced != nullptr);
    R.SetJob(Given);
    R.SetJob(Forced);
    ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(Fresh, T));
    ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(Given, T));
    char EMsg[KMAX_LINE] = "x";
    ASSERT_EQ(SUCCESS, KJobApplySetTemplate(Forced, T, EMsg));
    EXPECT_STREQ("", EMsg);
    EXPECT_EQ(R.DefFresh, R.Get(Fresh)) << "default, fresh job";
    EXPECT_EQ(R.DefGiven, R.Get(Given)) << "default, job with its own value";
    EXPECT_EQ(R.SetGiven, R.Get(Forced)) << "set, job with its own value";
  }
}

TEST_F(KJobTemplateApplyTest, GenericAttributesSkipTheTemplateNamedDefault)
{
  kjob_t *Def = Template("DEFAULT");
  kjob_t *Web = Template("web");
  bmset(&Def->AttrBM, 3);
  bmset(&Web->AttrBM, 5);
  kjob_t *J = Live("g1");
  kjob_t *S = Live("g2");
  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(J, Def));
  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(J, Web));
  EXPECT_EQ(FALSE, bmisset(&J->AttrBM, 3));
  EXPECT_EQ(TRUE, bmisset(&J->AttrBM, 5));
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(S, Def, nullptr));
  EXPECT_EQ(TRUE, bmisset(&S->AttrBM, 3));
}

TEST_F(KJobTemplateApplyTest, SyncJobIDRenamesSchedulerNumberedJobs)
{
  snprintf(KSched.Name, sizeof(KSched.Name), "kuvo");
  kjob_t *T = Template("web");
  bmset(&T->IFlags, kjifSyncJobID);
  struct Row {
    const char *Name, *Job, *AName, *Want;
    bool Set;
  } Rows[] = {
    {"default, no AName: template name", "kuvo.123", nullptr, "web.123", false},
    {"default, AName wins", "kuvo.124", "app", "app.124", false},
    {"set, no AName", "kuvo.125", nullptr, "web.125", true},
    {"not the scheduler's number", "other.126", nullptr, "other.126", false},
    {"no dot", "kuvo127", nullptr, "kuvo127", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(R.Job);
    ASSERT_NE(nullptr, J);
    if (R.AName != nullptr)
      Dup(&J->AName, R.AName);
    ASSERT_EQ(SUCCESS, R.Set ? KJobApplySetTemplate(J, T, nullptr) : KJobApplyDefTemplate(J, T));
    EXPECT_STREQ(R.Want, J->Name);
    kjob_t *F = nullptr;
    EXPECT_EQ(SUCCESS, KJobFind(R.Want, &F, kjsmBasic));
    EXPECT_EQ(J, F);
    EXPECT_EQ(R.Set ? TRUE : FALSE, bmisset(&J->IFlags, kjifUseDRMJobID));
  }
}

TEST_F(KJobTemplateApplyTest, SetStatisticsTemplateRecordsItsHolder)
{
  kjob_t *Own = Template("own");
  bmset(&Own->IFlags, kjifTemplateStat);
  kjob_t *Holder = Template("holder");
  kjob_t *Fwd = Template("fwd");
  bmset(&Fwd->IFlags, kjifTemplateStat);
  KULLAdd(&Fwd->TStats, "holder", Holder, nullptr, nullptr);
  kjob_t *Plain = Template("plain");
  kjob_t *J = Live("s1");
  for (kjob_t *T : {Own, Fwd, Plain})
    ASSERT_EQ(SUCCESS, KJobApplySetTemplate(J, T, nullptr));
  kln_t *E = nullptr;
  ASSERT_EQ(TRUE, KULLCheckCS(J->TStats, "own", &E));
  EXPECT_EQ(Own, E->Ptr);
  ASSERT_EQ(TRUE, KULLCheckCS(J->TStats, "holder", &E));
  EXPECT_EQ(nullptr, E->Ptr);
  EXPECT_EQ(FALSE, KULLCheckCS(J->TStats, "fwd", &E));
  EXPECT_EQ(FALSE, KULLCheckCS(J->TStats, "plain", &E));
}

TEST_F(KJobTemplateApplyTest, SetNodeCountSpreadsTasksOrRaisesThem)
{
  struct Row {
    const char *Name;
    int TemplateNodes, JobTasks;
    int WantTasks, WantTPN;
    bool WantExact;
  } Rows[] = {
    {"more tasks than nodes: even spread", 4, 10, 10, 2, true},
    {"fewer tasks than nodes: one per node", 4, 2, 4, 0, false},
    {"as many tasks as nodes", 3, 3, 3, 0, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KTJobFreeAll();
    kjob_t *T = Template("n");
    kreq_t *TR = nullptr;
    ASSERT_EQ(SUCCESS, KReqCreate(T, &TR));
    T->Request.NC = R.TemplateNodes;
    kjob_t *J = Live(("n" + std::to_string(&R - Rows)).c_str());
    kreq_t *RQ = J->Req[0];
    if (RQ == nullptr) {
      ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
    }
    RQ->TaskCount = J->Request.TC = R.JobTasks;
    ASSERT_EQ(SUCCESS, KJobApplySetTemplate(J, T, nullptr));
    EXPECT_EQ(R.TemplateNodes, J->Request.NC);
    EXPECT_EQ(R.TemplateNodes, RQ->NodeCount);
    EXPECT_EQ(R.WantTasks, RQ->TaskCount);
    EXPECT_EQ(R.WantTPN, RQ->TasksPerNode);
    EXPECT_EQ(R.WantExact ? TRUE : FALSE, bmisset(&J->IFlags, kjifExactTPN));
  }
}

TEST_F(KJobTemplateApplyTest, UnsetTemplateClearsOnlyItsFlags)
{
  kjob_t *U = Template("u");
  bmset(&U->SpecFlags, kjfRestartable);
  bmset(&U->SpecFlags, kjfPreemptee);
  kjob_t *J = Live("u1");
  for (KJobFlagEnum F : {kjfRestartable, kjfPreemptee, kjfSuspendable}) {
    bmset(&J->SpecFlags, F);
    bmset(&J->Flags, F);
  }
  ASSERT_EQ(SUCCESS, KJobApplyUnsetTemplate(J, U));
  for (const kbitmap_t *B : {&J->SpecFlags, &J->Flags}) {
    EXPECT_EQ(FALSE, bmisset(B, kjfRestartable));
    EXPECT_EQ(FALSE, bmisset(B, kjfPreemptee));
    EXPECT_EQ(TRUE, bmisset(B, kjfSuspendable));
  }
  EXPECT_EQ(FAILURE, KJobApplyUnsetTemplate(nullptr, U));
  EXPECT_EQ(FAILURE, KJobApplyUnsetTemplate(J, nullptr));
}

TEST_F(KJobTemplateApplyTest, SetTemplateWithoutJobSaysWhy)
{
  kjob_t *T = Template("t");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobApplySetTemplate(nullptr, T, EMsg));
  EXPECT_STRNE("", EMsg);
}
