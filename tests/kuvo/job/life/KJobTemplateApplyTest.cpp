#include "KJobTemplateApply.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KVMForTests.h"

#include "KAMResponse.h"
#include "KClass.h"
#include "KJobEnv.h"
#include "KJobGRes.h"
#include "KNPrio.h"
#include "KUArray.h"
#include "KUKeyword.h"
#include "KCred.h"
#include "KJobFind.h"
#include "KJobTemplate.h"
#include "../KJobTemplateTestBase.h"
#include "../KJobTestUtil.h"
#include "KQOS.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KVMDir.h"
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
    {"working directory", [](kjob_t *T) { KJobSetText(T, T->Env.IWD, "/tmp/tw"); },
     [](kjob_t *J) { KJobSetText(J, J->Env.IWD, "/tmp/mine"); },
     [](kjob_t *J) { return Str(J->Env.IWD); }, "/tmp/tw", "/tmp/mine", "/tmp/tw"},
    {"arguments only forced", [](kjob_t *T) { KJobSetText(T, T->Env.Args, "-x 1"); },
     [](kjob_t *J) { KJobSetText(J, J->Env.Args, "-y"); },
     [](kjob_t *J) { return Str(J->Env.Args); }, "", "-y", "-x 1"},
    {"environment appended by set only", [](kjob_t *T) { KJobSetText(T, T->Env.BaseEnv, "A=1\x1e" "B=2"); },
     [](kjob_t *J) { KJobSetText(J, J->Env.BaseEnv, "C=3"); },
     [](kjob_t *J) { return Str(J->Env.BaseEnv); }, "", "C=3", "C=3\x1e" "A=1\x1e" "B=2"},
    {"job script only forced", [](kjob_t *T) { KJobSetText(T, T->RMSubmitString, "#!/bin/sh\ntrue\n"); },
     [](kjob_t *J) { KJobSetText(J, J->RMSubmitString, "#!/bin/sh\nfalse\n"); },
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
      KJobSetText(J, J->AName, R.AName);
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

namespace {

std::vector<std::string> TAModCalls; // "attr sub value" of each change told to the manager
std::string TAModRefuse;             // an attribute the manager refuses ("" = none)

int TAModify(kjob_t *, const char *Attr, const char *SubAttr, const char *Value,
             KObjectSetModeEnum Op, const char *, char *EMsg, int *)
{
  const std::string A = Attr != nullptr ? Attr : "";
  TAModCalls.push_back(A + " " + (SubAttr != nullptr ? SubAttr : "-") + " " +
                       (Value != nullptr ? Value : "-") + (Op == kUnset ? " unset" : ""));
  if (A == TAModRefuse) {
    if (EMsg != nullptr)
      strcpy(EMsg, "refused by rm1");
    return FAILURE;
  }
  return SUCCESS;
}

// A start trigger of a system-job template, kept by the test while the template borrows it.
struct TATrigger {
  ktrig_t T{};
  karray_t List{};
  kjob_t *Owner = nullptr;
  char Action[16] = "/bin/act";

  TATrigger(kjob_t *TJ, KTrigEventTypeEnum EType, long Timeout) : Owner(TJ)
  {
    T.EType = EType;
    T.AType = ktatExec;
    T.Action = Action;
    T.Timeout = Timeout;
    KUArrayListCreate(&List, sizeof(ktrig_t *), 2);
    KUArrayListAppendPtr(&List, &T);
    TJ->Triggers = &List;
  }
  ~TATrigger()
  {
    Owner->Triggers = nullptr;
    KUArrayListFree(&List);
  }
};

// The first requirement of J (jobs and templates are made with one), made when missing.
kreq_t *TAReq0(kjob_t *J)
{
  kreq_t *RQ = J->Req[0];
  if (RQ == nullptr)
    KReqCreate(J, &RQ);
  return RQ;
}

bool TAMsg(const kjob_t *J, const char *Text)
{
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
    if (M->Data != nullptr && strstr(M->Data, Text) != nullptr)
      return true;
  return false;
}

}  // namespace

class KJobTemplateRowsTest : public KJobTemplateApplyTest {
 protected:
  void SetUp() override
  {
    KJobTemplateApplyTest::SetUp();
    TAModCalls.clear();
    TAModRefuse.clear();
    KJobRMRecord.Modify = TAModify;
    KVMForTestsClear();
    KAMReset();
    strcpy(KSched.Name, "kuvo");
  }
  void TearDown() override
  {
    KJobRMRecord.Modify = nullptr;
    KGResReset();
    KVMForTestsClear();
    KAMReset();
    KJobTemplateApplyTest::TearDown();
  }
};

TEST_F(KJobTemplateRowsTest, SystemJobTemplatesMakeSystemJobs)
{
  struct Row {
    const char *Name;
    KJobIFlagEnum Kind;
    KTrigEventTypeEnum EType;
    long Timeout;
    const char *EMsg; // null: applied
    KSystemJobTypeEnum Type;
  } Rows[] = {
    {"generic", kjifGenericSysJob, ktetStart, 90, nullptr, ksjtGeneric},
    {"generic without time-out", kjifGenericSysJob, ktetStart, 0,
     "job template 't' has incomplete generic system job specification\n", ksjtNONE},
    {"data staging needs no time-out", kjifDataStagingSysJob, ktetStart, 0, nullptr,
     ksjtDataStaging},
    {"data staging firing at the end", kjifDataStagingSysJob, ktetEnd, 30,
     "job template 't' has incomplete data staging system job specification\n", ksjtNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KTJobFreeAll();
    kjob_t *T = Template("t");
    bmset(&T->IFlags, R.Kind);
    TATrigger Trig(T, R.EType, R.Timeout);
    kjob_t *J = Live(("sj" + std::to_string(&R - Rows)).c_str());
    bmset(&J->IFlags, kjifWCNotSpecified);
    char EMsg[KMAX_LINE] = "";
    const int RC = KJobApplySetTemplate(J, T, EMsg);
    if (R.EMsg != nullptr) {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_STREQ(R.EMsg, EMsg);
      EXPECT_EQ(nullptr, J->System);
      EXPECT_EQ(FALSE, bmisset(&J->IFlags, R.Kind));
      continue;
    }
    ASSERT_EQ(SUCCESS, RC) << EMsg;
    EXPECT_EQ(TRUE, bmisset(&J->IFlags, R.Kind));
    EXPECT_EQ(TRUE, bmisset(&J->Flags, kjfNoRMStart));
    EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfNoRMStart));
    ASSERT_NE(nullptr, J->System);
    EXPECT_EQ(R.Type, J->System->JobType);
    EXPECT_EQ(R.Kind == kjifGenericSysJob ? ksjcpGeneric : ksjcpDataStaging,
              J->System->CompletionPolicy);
    if (R.Timeout > 0) {
      EXPECT_EQ(R.Timeout, J->SpecWCLimit[0]);
      EXPECT_EQ(R.Timeout, static_cast<long>(J->WCLimit));
      EXPECT_EQ(R.Timeout, J->System->WCLimit);
    }
    EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifWCNotSpecified));
  }
}

TEST_F(KJobTemplateRowsTest, VMTrackingTemplateClaimsAMachineId)
{
  KVMForTests("vmfree");
  kjob_t Holder{};
  KVMForTests("vmtaken")->TrackingJ = &Holder;
  kjob_t *T = Template("vmt");
  bmset(&T->Flags, kjfVMTracking);
  struct Row {
    const char *Name;
    const char *VMID, *EVMID; // null: variable not set
    const char *EMsg;         // null: applied
  } Rows[] = {
    {"new machine under a new id", "vmnew", nullptr, nullptr},
    {"the same id again", "vmnew", nullptr,
     "job template 'vmt' could not be applied because job 'vm1' requested an existing VMID\n"},
    {"an existing machine's id", "vmfree", nullptr,
     "job template 'vmt' could not be applied because job 'vm2' requested an existing VMID\n"},
    {"existing free machine", "vmfree", "1", nullptr},
    {"existing machine with a tracking job", "vmtaken", "1",
     "requested VM 'vmtaken' could not be found or already has a tracking job\n"},
    {"no id: one is made", nullptr, nullptr, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(("vm" + std::to_string(&R - Rows)).c_str());
    for (auto [N, V] : {std::pair{"VMID", R.VMID}, std::pair{"EVMID", R.EVMID}}) {
      if (V == nullptr)
        continue;
      char *C = nullptr;
      KUStrDup(&C, V);
      KUHTAdd(&J->Variables, N, C, nullptr, KUFree);
    }
    char EMsg[KMAX_LINE] = "";
    const int RC = KJobApplySetTemplate(J, T, EMsg);
    if (R.EMsg != nullptr) {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_STREQ(R.EMsg, EMsg);
      EXPECT_EQ(nullptr, J->System);
      continue;
    }
    ASSERT_EQ(SUCCESS, RC) << EMsg;
    ASSERT_NE(nullptr, J->System);
    EXPECT_EQ(ksjtVMTracking, J->System->JobType);
    EXPECT_EQ(ksjcpVMTracking, J->System->CompletionPolicy);
    EXPECT_EQ(TRUE, bmisset(&J->Flags, kjfSystemJob));
    EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfNoRMStart));
    ASSERT_NE(nullptr, J->Req[0]);
    EXPECT_EQ(kvmupVMCreate, J->Req[0]->VMUsagePolicy);
    void *ID = nullptr;
    ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "VMID", &ID, nullptr));
    ASSERT_NE(nullptr, ID);
    EXPECT_STRNE("", static_cast<char *>(ID));
    EXPECT_EQ(SUCCESS, KUHTGet(&KVMIDHT, static_cast<char *>(ID), nullptr, nullptr));
    EXPECT_EQ(R.EVMID != nullptr ? TRUE : FALSE, bmisset(&J->IFlags, kjifRunAlways));
  }
}

TEST_F(KJobTemplateRowsTest, SetCredentialsGoThroughTheirWritersAndTheManager)
{
  kgcred_t *A1 = nullptr, *A2 = nullptr, *Fb = nullptr;
  KAcctAdd("a1", &A1);
  KAcctAdd("a2", &A2);
  KAcctAdd("fb", &Fb);
  kclass_t *C1 = nullptr, *C2 = nullptr;
  KClassAdd("c1", &C1);
  KClassAdd("c2", &C2);
  kjob_t *T = Template("cred");
  T->Credential.A = A2;
  T->Credential.C = C2;
  strcpy(KAM.FallbackAccount, "fb");

  kjob_t *J = Live("cr1");
  J->Credential.A = A1;
  J->Credential.C = C1;
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(J, T, nullptr));
  EXPECT_EQ(A2, J->Credential.A);
  EXPECT_EQ(C2, J->Credential.C);
  EXPECT_EQ((std::vector<std::string>{"Account_Name - a2", "queue - c2"}), TAModCalls);

  // A job on the fallback account keeps it; a class the manager refuses is not set.
  TAModCalls.clear();
  TAModRefuse = "queue";
  kjob_t *F = Live("cr2");
  F->Credential.A = Fb;
  F->Credential.C = C1;
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(F, T, nullptr));
  EXPECT_EQ(Fb, F->Credential.A);
  EXPECT_EQ(C1, F->Credential.C);
  EXPECT_TRUE(TAMsg(F, "refused by rm1"));
  EXPECT_EQ((std::vector<std::string>{"queue - c2"}), TAModCalls);

  // A default template sets a class only on a job without one.
  TAModRefuse.clear();
  TAModCalls.clear();
  kjob_t *D = Live("cr3");
  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(D, T));
  EXPECT_EQ(C2, D->Credential.C);
  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(J, Template("other")));
  kjob_t *K = Live("cr4");
  K->Credential.C = C1;
  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(K, T));
  EXPECT_EQ(C1, K->Credential.C);
  EXPECT_EQ((std::vector<std::string>{"queue - c2"}), TAModCalls);
}

TEST_F(KJobTemplateRowsTest, ChangedWallTimeIsToldToTheDestinationManager)
{
  kjob_t *T = Template("wall");
  T->SpecWCLimit[0] = 3600;
  struct Row {
    const char *Name;
    KRMTypeEnum Type;
    KRMSubTypeEnum Sub;
    const char *Refuse;
    int RC;
    std::vector<std::string> Calls;
  } Rows[] = {
    {"PBS-family manager", krmtPBS, krmstNONE, "", SUCCESS,
     {"Resource_List walltime 3600"}},
    {"PBS-family manager refuses", krmtPBS, krmstNONE, "Resource_List", FAILURE,
     {"Resource_List walltime 3600"}},
    {"native SGE manager", krmtNative, krmstSGE, "", SUCCESS, {"wclimit specwclimit 3600"}},
    {"other manager", krmtNative, krmstNONE, "", SUCCESS, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TAModCalls.clear();
    TAModRefuse = R.Refuse;
    krm_t RM{};
    RM.Type = R.Type;
    RM.SubType = R.Sub;
    kjob_t *J = Live(("w" + std::to_string(&R - Rows)).c_str());
    J->DestinationRM = &RM;
    J->RMSubmitType = krmtPBS;
    KJobSetText(J, J->RMSubmitString, "#PBS -l walltime=100\n#PBS -N x\nsleep 1\n");
    bmset(&J->IFlags, kjifWCNotSpecified);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.RC, KJobApplySetTemplate(J, T, EMsg));
    EXPECT_EQ(R.Calls, TAModCalls);
    EXPECT_EQ(3600, J->SpecWCLimit[0]);
    EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifWCNotSpecified));
    const std::string Script = Str(J->RMSubmitString);
    if (R.RC == FAILURE) {
      EXPECT_STREQ("RM failure attempting to change walltime via RM", EMsg);
      EXPECT_NE(std::string::npos, Script.find("walltime=100"));
    } else {
      EXPECT_EQ(std::string::npos, Script.find("walltime")) << Script;
      EXPECT_NE(std::string::npos, Script.find("#PBS -N x")) << Script;
    }
    J->DestinationRM = nullptr;
  }
}

TEST_F(KJobTemplateRowsTest, RequirementsTakeResourcesFeaturesAndPreferences)
{
  const int GPU = KUMAGetIndex(keGRes, "gpu", kAdd);
  ASSERT_GT(GPU, 0);
  struct Row {
    const char *Name;
    KCLogicEnum Mode;
    int TemplateMem;
    bool GResOnly;
    std::string Features0, Features1; // required features of the job's two requirements
    int Mem0;
  } Rows[] = {
    {"features replaced", kclAND, 512, false, "3", "", 512},
    {"features added", kclOR, 512, false, "1,3", "", 512},
    {"negative memory clears", kclAND, -1, false, "3", "", 0},
    {"resource-only job passes features on", kclAND, 512, true, "3", "3", 512},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KTJobFreeAll();
    TAModCalls.clear();
    kjob_t *T = Template("rq");
    kreq_t *T0 = TAReq0(T), *T1 = nullptr;
    ASSERT_NE(nullptr, T0);
    ASSERT_EQ(SUCCESS, KReqCreate(T, &T1));
    ASSERT_EQ(T1, T->Req[1]);
    T0->DRes.Mem = R.TemplateMem;
    T0->DRes.Swap = 64;
    bmset(&T0->ReqFBM, 3);
    T0->ReqFMode = R.Mode;
    T0->DRes.GenericRes.SetCount(GPU, 2);
    T0->Pref = new kpref_t{};
    bmset(&T0->Pref->FeatureBM, 5);
    T1->DRes.Disk = 100;
    krm_t RM{};
    RM.Type = krmtPBS;
    kjob_t *J = Live(("rq" + std::to_string(&R - Rows)).c_str());
    J->DestinationRM = &RM;
    kreq_t *RQ = TAReq0(J);
    ASSERT_NE(nullptr, RQ);
    ASSERT_EQ(nullptr, J->Req[1]);
    RQ->DRes.Mem = 128;
    bmset(&RQ->ReqFBM, 1);
    if (R.GResOnly)
      bmset(&T->SpecFlags, kjfGResOnly);
    KSched.ResourcePrefIsActive = FALSE;
    ASSERT_EQ(SUCCESS, KJobApplySetTemplate(J, T, nullptr));
    J->DestinationRM = nullptr;
    EXPECT_EQ(TRUE, KJobGResIsRequired(J, GPU));
    auto Feat = [](const kreq_t *Q) {
      std::string S;
      for (int F = 0; Q != nullptr && F < 64; F++)
        if (bmisset(&Q->ReqFBM, F) == TRUE)
          S += (S.empty() ? "" : ",") + std::to_string(F);
      return S;
    };
    if (R.GResOnly) {
      // Only requirements that request generic resources stay.
      for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
        EXPECT_GT(J->Req[I]->DRes.GenericRes.GetIndexCount(GPU), 0) << I;
      continue;
    }
    ASSERT_NE(nullptr, J->Req[1]) << "a missing requirement is made";
    EXPECT_EQ(R.Features0, Feat(J->Req[0]));
    EXPECT_EQ(R.Features1, Feat(J->Req[1]));
    EXPECT_EQ(R.Mem0, J->Req[0]->DRes.Mem);
    EXPECT_EQ(64, J->Req[0]->DRes.Swap);
    EXPECT_EQ(100, J->Req[1]->DRes.Disk);
    ASSERT_NE(nullptr, J->Req[0]->Pref);
    EXPECT_EQ(TRUE, bmisset(&J->Req[0]->Pref->FeatureBM, 5));
    EXPECT_EQ(TRUE, KSched.ResourcePrefIsActive);
    const std::vector<std::string> Want =
        R.TemplateMem > 0
            ? std::vector<std::string>{"Resource_List pmem 512mb"}
            : std::vector<std::string>{"Resource_List pmem - unset", "Resource_List mem - unset"};
    EXPECT_EQ(Want, TAModCalls);
  }
}

TEST_F(KJobTemplateRowsTest, SetTemplateBringsCommandGroupTriggerTextsAndWorkloadManager)
{
  krm_t Queue{};
  Queue.Type = krmtS3;
  krm_t Work{};
  kjob_t *T = Template("x");
  Dup(&T->Env.Cmd, "/bin/step");
  bmset(&T->IFlags, kjifStageInExec);
  KJGroupInit(T, "grp1", -1, nullptr);
  Dup(&T->TemplateExtensions->WorkloadRMID, "wrm");
  T->TemplateExtensions->WorkloadRM = &Work;
  Dup(&T->TemplateExtensions->SpecTrig[0], "atype=exec,etype=start,action=/bin/a");

  kjob_t *J = Live("x1");
  J->SubmitRM = &Queue;
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(J, T, nullptr));
  EXPECT_STREQ("/bin/step", J->RMSubmitString) << "the command is the queue job's script";
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifExecTemplateUsed));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifStageInExec));
  ASSERT_NE(nullptr, J->JGroup);
  EXPECT_STREQ("grp1", J->JGroup->Name);
  EXPECT_STREQ("wrm", J->TemplateExtensions->WorkloadRMID);
  EXPECT_EQ(&Work, J->TemplateExtensions->WorkloadRM);
  EXPECT_STREQ("atype=exec,etype=start,action=/bin/a", J->TemplateExtensions->SpecTrig[0]);
  // Applied again, a script the job has since been given stays.
  KJobSetText(J, J->RMSubmitString, "#!/bin/sh\nmine\n");
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(J, T, nullptr));
  EXPECT_STREQ("#!/bin/sh\nmine\n", J->RMSubmitString);

  kjob_t *Other = Live("x2");
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(Other, T, nullptr));
  EXPECT_EQ(nullptr, Other->RMSubmitString) << "not a job of the internal queue";
  EXPECT_EQ(FALSE, bmisset(&Other->IFlags, kjifStageInExec));
  J->SubmitRM = nullptr;
  T->TemplateExtensions->WorkloadRM = nullptr;
  J->TemplateExtensions->WorkloadRM = nullptr;
  Other->TemplateExtensions->WorkloadRM = nullptr;
}

TEST_F(KJobTemplateRowsTest, DefaultTemplateFillsRequirementsScriptGroupAndExtensions)
{
  const int GPU = KUMAGetIndex(keGRes, "gpu", kAdd);
  ASSERT_GT(GPU, 0);
  kjob_t *T = Template("def");
  kreq_t *T0 = TAReq0(T);
  ASSERT_NE(nullptr, T0);
  T0->DRes.Mem = 256;
  T0->DRes.GenericRes.SetCount(GPU, 1);
  T0->Pref = new kpref_t{};
  bmset(&T0->Pref->FeatureBM, 4);
  T->SpecWCLimit[0] = 600;
  KJGroupInit(T, "tgrp", -1, nullptr);
  Dup(&T->TemplateExtensions->SpecTrig[0], "atype=exec,etype=end,action=/bin/b");
  ASSERT_EQ(SUCCESS, KNPrioAlloc(&T->NodePriority));
  T->NodePriority->SP = 7.5;
  T->NodePriority->SPIsSet = true;

  kjob_t *J = Live("d1");
  J->RMSubmitType = krmtPBS;
  KJobSetText(J, J->RMSubmitString, "#PBS -l walltime=50\n#PBS -N d\nsleep 1\n");
  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(J, T));
  ASSERT_NE(nullptr, J->Req[0]);
  EXPECT_EQ(256, J->Req[0]->DRes.Mem);
  EXPECT_EQ(TRUE, KJobGResIsRequired(J, GPU));
  const std::string Script = Str(J->RMSubmitString);
  EXPECT_NE(std::string::npos, Script.find("#PBS -l mem=256mb")) << Script;
  EXPECT_EQ(std::string::npos, Script.find("walltime")) << Script;
  EXPECT_EQ(600, J->SpecWCLimit[0]);
  ASSERT_NE(nullptr, J->JGroup);
  EXPECT_STREQ("tgrp", J->JGroup->Name);
  ASSERT_NE(nullptr, J->TemplateExtensions);
  EXPECT_STREQ("atype=exec,etype=end,action=/bin/b", J->TemplateExtensions->SpecTrig[0]);
  ASSERT_NE(nullptr, J->NodePriority);
  EXPECT_EQ(7.5, J->NodePriority->SP);
  ASSERT_NE(nullptr, J->Req[0]->Pref);
  EXPECT_EQ(TRUE, bmisset(&J->Req[0]->Pref->FeatureBM, 4));

  // A job with its own values keeps them: memory, group, preferences, script.
  kjob_t *K = Live("d2");
  kreq_t *RQ = TAReq0(K);
  ASSERT_NE(nullptr, RQ);
  RQ->DRes.Mem = 100;
  RQ->Pref = new kpref_t{};
  bmset(&RQ->Pref->FeatureBM, 9);
  K->SpecWCLimit[0] = K->SpecWCLimit[1] = 50;
  K->RMSubmitType = krmtPBS;
  KJobSetText(K, K->RMSubmitString, "#PBS -l walltime=50\nsleep 1\n");
  KJGroupInit(K, "mine", -1, K);
  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(K, T));
  EXPECT_EQ(100, K->Req[0]->DRes.Mem);
  EXPECT_STREQ("mine", K->JGroup->Name);
  EXPECT_EQ(FALSE, bmisset(&K->Req[0]->Pref->FeatureBM, 4));
  EXPECT_EQ(50, K->SpecWCLimit[0]);
  EXPECT_STREQ("#PBS -l walltime=50\nsleep 1\n", K->RMSubmitString);
}

// Each attribute a default template fills, four ways: the template gives a value or none,
// to a job without one of its own or with one. A template without the value leaves every
// job as it was; one with it fills only the job without.
TEST_F(KJobTemplateRowsTest, DefaultTemplateWithOrWithoutAValueFillsOnlyAnEmptyJob)
{
  using Fn = std::function<void(kjob_t *)>;
  using Read = std::function<std::string(kjob_t *)>;
  struct Row {
    const char *Name;
    Fn SetTemplate, SetJob;
    Read Get;
    std::string Empty, Mine, Given; // the job's reading: none, its own, the template's
  };
  auto Features = [](kjob_t *J) {
    std::string Out;
    const kreq_t *RQ = J->Req[0];
    for (int I = 0; RQ != nullptr && I < 64; I++)
      if (bmisset(&RQ->ReqFBM, I) == TRUE)
        Out += (Out.empty() ? "" : ",") + std::to_string(I);
    return Out;
  };
  const Row Rows[] = {
    {"command", [](kjob_t *T) { Dup(&T->Env.Cmd, "/bin/tmpl"); },
     [](kjob_t *J) { Dup(&J->Env.Cmd, "/bin/mine"); },
     [](kjob_t *J) { return Str(J->Env.Cmd); }, "", "/bin/mine", "/bin/tmpl"},
    {"reservation asked for", [](kjob_t *T) { Dup(&T->ReqRID, "trsv"); },
     [](kjob_t *J) { Dup(&J->ReqRID, "mine"); }, [](kjob_t *J) { return Str(J->ReqRID); }, "",
     "mine", "trsv"},
    {"alternate name", [](kjob_t *T) { KJobSetText(T, T->AName, "tname"); },
     [](kjob_t *J) { KJobSetText(J, J->AName, "mine"); },
     [](kjob_t *J) { return Str(J->AName); }, "", "mine", "tname"},
    {"description", [](kjob_t *T) { KJobSetText(T, T->Description, "tdesc"); },
     [](kjob_t *J) { KJobSetText(J, J->Description, "mine"); },
     [](kjob_t *J) { return Str(J->Description); }, "", "mine", "tdesc"},
    {"working directory", [](kjob_t *T) { KJobSetText(T, T->Env.IWD, "/tmp/tw"); },
     [](kjob_t *J) { KJobSetText(J, J->Env.IWD, "/tmp/mine"); },
     [](kjob_t *J) { return Str(J->Env.IWD); }, "", "/tmp/mine", "/tmp/tw"},
    {"geometry", [](kjob_t *T) { Dup(&T->Geometry, "{(0,1)(2,3)}"); },
     [](kjob_t *J) { Dup(&J->Geometry, "{(0)(1)}"); },
     [](kjob_t *J) { return Str(J->Geometry); }, "", "{(0)(1)}", "{(0,1)(2,3)}"},
    {"job group", [](kjob_t *T) { KJGroupInit(T, "tgrp", -1, nullptr); },
     [](kjob_t *J) { KJGroupInit(J, "mine", -1, J); },
     [](kjob_t *J) { return Str(J->JGroup != nullptr ? J->JGroup->Name : nullptr); }, "", "mine",
     "tgrp"},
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
     "TV=,JV=", "TV=,JV=2", "TV=1,JV="},
    {"required features", [](kjob_t *T) { bmset(&TAReq0(T)->ReqFBM, 5); },
     [](kjob_t *J) { bmset(&TAReq0(J)->ReqFBM, 9); }, Features, "", "9", "5"},
  };
  for (const Row &R : Rows) {
    for (const bool Gives : {false, true}) {
      for (const bool Own : {false, true}) {
        SCOPED_TRACE(std::string(R.Name) + (Gives ? ", template gives it" : ", template gives none") +
                     (Own ? ", job has its own" : ", job has none"));
        KTJobFreeAll();
        kjob_t *T = Template("def");
        ASSERT_NE(nullptr, T);
        if (Gives)
          R.SetTemplate(T);
        const std::string Name = "v" + std::to_string(&R - Rows) + (Gives ? "g" : "n") + (Own ? "o" : "e");
        kjob_t *J = Live(Name.c_str());
        ASSERT_NE(nullptr, J);
        ASSERT_NE(nullptr, TAReq0(J));
        if (Own)
          R.SetJob(J);
        ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(J, T));
        EXPECT_EQ(Own ? R.Mine : (Gives ? R.Given : R.Empty), R.Get(J));
        // Applied again (the poll does so every time) it changes nothing more.
        ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(J, T));
        EXPECT_EQ(Own ? R.Mine : (Gives ? R.Given : R.Empty), R.Get(J));
        ASSERT_NE(nullptr, J->TSets);
        EXPECT_EQ(1, J->TSets->ListSize);
        EXPECT_STREQ("def", J->TSets->Name);
      }
    }
  }
}

namespace {
std::vector<std::string> TAImageCalls; // jobs whose memory followed their image size
int TAImage(kjob_t *J, kreq_t *RQ)
{
  TAImageCalls.push_back(std::string(J->Name) + "/" + std::to_string(RQ->Opsys));
  return SUCCESS;
}
}  // namespace

TEST_F(KJobTemplateRowsTest, OperatingSystemBringsTheImageSizeOfVMJobsOnly)
{
  TAImageCalls.clear();
  KJobTemplateSetImageFn(TAImage);
  kjob_t *T = Template("os");
  kreq_t *TR = TAReq0(T);
  ASSERT_NE(nullptr, TR);
  TR->Opsys = 2;
  kjob_t *VD = Live("vmdef");
  VMUsage(VD, kvmupVMCreate);
  kjob_t *VS = Live("vmset");
  VMUsage(VS, kvmupVMCreate);
  kjob_t *PD = Live("pmdef");
  kjob_t *PS = Live("pmset");
  EXPECT_EQ(SUCCESS, KJobApplyDefTemplate(VD, T));
  EXPECT_EQ(SUCCESS, KJobApplySetTemplate(VS, T, nullptr));
  EXPECT_EQ(SUCCESS, KJobApplyDefTemplate(PD, T));
  EXPECT_EQ(SUCCESS, KJobApplySetTemplate(PS, T, nullptr));
  KJobTemplateSetImageFn(nullptr);
  EXPECT_EQ((std::vector<std::string>{"vmdef/2", "vmset/2"}), TAImageCalls);
  EXPECT_EQ(2, PD->Req[0]->Opsys);
  EXPECT_EQ(2, PS->Req[0]->Opsys);
}
