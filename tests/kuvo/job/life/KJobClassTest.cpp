// A job's class: the default chain, remapping out of the remap class, setting a class,
// class defaults and class job limits.
#include "KJobClass.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KClass.h"
#include "../KJobTestJobs.h"
#include "../KJobTestUtil.h"
#include "KULL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Classes from the real table: slot 1 "DEFAULT", then "remap", "small" and "big". Job job.1
// of alice (group staff, account physics) asks for 4 processors on 1 node for 3600 s.
class KJobClassTest : public KJobTestBase {
 public:
  // Credentials are plain members, zeroed here. They live until the fixture is destroyed, so
  // pointers to them in J and KSched stay valid throughout TearDown.
  kgcred_t U{}, G{}, A{}, DefU{}, DefA{};
  krm_t RM{};
  kclass_t *Def = nullptr, *Remap = nullptr, *Small = nullptr, *Big = nullptr;
  // Owns every job from Make, class templates included. TearDown frees them, so a test must not
  // free one itself.
  std::vector<kjob_t *> Made;
  kjob_t *J = nullptr;

  void SetUp() override
  {
    KJobTestBase::SetUp();
    // Classes, generic resources and features are global tables, so they are emptied before this
    // test fills them.
    KClassTableReset();
    KGResReset();
    KFeaturesReset();
    // The position in this list is the bit number used in ReqFBM and DefFBM: bit 3 is "fast", bit
    // 5 is "f5".
    KFeatures = {"[NONE]", "f1", "f2", "fast", "f4", "f5", "f6"};
    ASSERT_EQ(SUCCESS, KClassAdd("DEFAULT", &Def));
    ASSERT_EQ(SUCCESS, KClassAdd("remap", &Remap));
    // "small" must be added before "big", because the remap test expects the table to be walked in
    // this order.
    ASSERT_EQ(SUCCESS, KClassAdd("small", &Small));
    ASSERT_EQ(SUCCESS, KClassAdd("big", &Big));
    strcpy(U.Name, "alice");
    strcpy(G.Name, "staff");
    strcpy(A.Name, "physics");
    strcpy(DefU.Name, "DEFAULT");
    strcpy(DefA.Name, "DEFAULT");
    strcpy(RM.Name, "pbs1");
    RM.Type = krmtPBS;
    J = Make("job.1");
    J->Credential.U = &U;
    J->Credential.G = &G;
    J->Credential.A = &A;
    // One processor per task times 4 tasks gives 4, in step with Request.TC and TotalProcCount.
    // The limits of 2 and 8 in the tests lie on either side of it.
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = 4;
    J->Request.TC = 4;
    J->Request.NC = 1;
    J->TotalProcCount = 4;
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = 3600;
    J->SubmitRM = &RM;
  }
  void TearDown() override
  {
    // The templates belong to the test, not to the classes.
    for (int I = 0; I < KMAX_CLASS; I++) {
      // The links are cut before the jobs are freed and the table is reset, so no class is left
      // pointing at a freed template.
      KClass[I].L.JobDefaults = KClass[I].L.JobSet = nullptr;
      for (int P = 0; P <= KMAX_PAR; P++)
        KClass[I].L.JobMaximums[P] = KClass[I].L.JobMinimums[P] = nullptr;
    }
    for (kjob_t *&M : Made)
      KJobTestFree(&M);
    KClassTableReset();
    KGResReset();
    KFeaturesReset();
    // The setter table and the manager record are global too, and a hook left in them would reach
    // into the next test.
    KJobClassSetReqFns(nullptr);
    KJobRMRecord = kjobrmrecord_t{};
    KJobTestBase::TearDown();
  }
  kjob_t *Make(const char *Name)
  {
    kjob_t *X = KJobTestNew(Name);
    Made.push_back(X);
    return X;
  }
  // Creates the minimum template on first use and returns the same one afterwards, so a row can
  // set several limits on it. Only entry 0 is served; per-partition templates are assigned
  // directly by the test that needs them.
  kjob_t *MinOf(kclass_t *C)
  {
    if (C->L.JobMinimums[0] == nullptr)
      C->L.JobMinimums[0] = Make((std::string(C->Name) + ".min").c_str());
    return C->L.JobMinimums[0];
  }
  kjob_t *MaxOf(kclass_t *C)
  {
    if (C->L.JobMaximums[0] == nullptr)
      C->L.JobMaximums[0] = Make((std::string(C->Name) + ".max").c_str());
    return C->L.JobMaximums[0];
  }
  // With kAdd the name is registered if it is absent, so whichever row asks first gets a usable
  // index after the reset in SetUp.
  static int GPUIndex() { return KUMAGetIndex(keGRes, "GPUS", kAdd); }
};

TEST_F(KJobClassTest, DefaultClassFollowsTheChainAndSkipsTheGroup)
{
  struct Row {
    const char *Name;
    std::function<void(KJobClassTest &)> Set;
    const char *Want; // null: no class
  };
  using T = KJobClassTest;
  // Rows climb from the weakest source to the strongest: submit manager, default account, default
  // user, account, user. From the fourth row on, each sets the expected winner and the next weaker
  // source to different classes, so a swapped order would show up as the wrong name.
  const Row Rows[] = {
      {"nothing configured", [](T &) {}, nullptr},
      {"group default is not consulted", [](T &t) { t.G.F.CDef = t.Big; }, nullptr},
      {"submit manager last", [](T &t) { t.RM.DefaultC = t.Big; }, "big"},
      {"default account before the manager",
       [](T &t) {
         t.RM.DefaultC = t.Big;
         t.DefA.F.CDef = t.Small;
         KSched.DefaultA = &t.DefA;
       },
       "small"},
      {"default user before the default account",
       [](T &t) {
         t.DefA.F.CDef = t.Small;
         KSched.DefaultA = &t.DefA;
         t.DefU.F.CDef = t.Big;
         KSched.DefaultU = &t.DefU;
       },
       "big"},
      {"account before the default user",
       [](T &t) {
         t.DefU.F.CDef = t.Big;
         KSched.DefaultU = &t.DefU;
         t.A.F.CDef = t.Small;
       },
       "small"},
      {"user first",
       [](T &t) {
         t.A.F.CDef = t.Small;
         t.U.F.CDef = t.Big;
       },
       "big"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Clears every source a row may have set. The job's class goes as well, because a job that has
    // one keeps it and would hide the next row's result.
    U.F.CDef = A.F.CDef = G.F.CDef = DefU.F.CDef = DefA.F.CDef = nullptr;
    RM.DefaultC = nullptr;
    KSched.DefaultU = KSched.DefaultA = nullptr;
    J->Credential.C = nullptr;
    R.Set(*this);
    // Finding no class is still a success; only a null job fails.
    EXPECT_EQ(SUCCESS, __KJobGetDefaultClass(J));
    if (R.Want == nullptr) {
      EXPECT_EQ(nullptr, J->Credential.C);
      continue;
    }
    ASSERT_NE(nullptr, J->Credential.C) << R.Want;
    EXPECT_STREQ(R.Want, J->Credential.C->Name);
  }
  // The user default is the strongest source, yet it must not replace the class the job already
  // has.
  U.F.CDef = Big;
  J->Credential.C = Small;
  EXPECT_EQ(SUCCESS, __KJobGetDefaultClass(J));
  EXPECT_EQ(Small, J->Credential.C) << "a job with a class keeps it";
  EXPECT_EQ(FAILURE, __KJobGetDefaultClass(nullptr));
}

TEST_F(KJobClassTest, RemapTakesTheFirstClassWhoseTemplatesFit)
{
  struct Row {
    const char *Name;
    std::function<void(KJobClassTest &)> Set; // limits on "small"; "big" takes anything
    const char *Want;
  };
  using T = KJobClassTest;
  // Only "small" is limited, so "big" as the answer means "small" was turned down and the walk
  // went on. "DEFAULT" stands earlier in the table and has no limits either, yet the first row
  // expects "small".
  const Row Rows[] = {
      {"no templates fit", [](T &) {}, "small"},
      {"too many procs", [](T &t) { t.MaxOf(t.Small)->Request.TC = 2; }, "big"},
      {"too few procs", [](T &t) { t.MinOf(t.Small)->Request.TC = 8; }, "big"},
      {"procs at the maximum fit", [](T &t) { t.MaxOf(t.Small)->Request.TC = 4; }, "small"},
      {"too few nodes", [](T &t) { t.MinOf(t.Small)->Request.NC = 2; }, "big"},
      {"no nodes asked passes the minimum",
       [](T &t) {
         // Zero nodes means the job named no count, so the minimum of 2 is not applied. In the row
         // before, the job's 1 node fails the same minimum.
         t.MinOf(t.Small)->Request.NC = 2;
         t.J->Request.NC = 0;
       },
       "small"},
      {"too many nodes", [](T &t) {
         t.MaxOf(t.Small)->Request.NC = 1;
         t.J->Request.NC = 2;
       }, "big"},
      {"too long", [](T &t) { t.MaxOf(t.Small)->SpecWCLimit[0] = 600; }, "big"},
      {"too short", [](T &t) { t.MinOf(t.Small)->SpecWCLimit[0] = 7200; }, "big"},
      {"GPU minimum without the flag is no bound",
       [](T &t) { t.MinOf(t.Small)->Req[0]->DRes.GenericRes.SetCount(GPUIndex(), 2); }, "small"},
      {"too few GPUs",
       [](T &t) {
         // Same count as in the row before, but now the template carries the flag, which turns the
         // 2 into a real minimum. The job asks for 0 GPUs and is turned down.
         kjob_t *M = t.MinOf(t.Small);
         M->Req[0]->DRes.GenericRes.SetCount(GPUIndex(), 2);
         bmset(&M->IFlags, kjifPBSGPUSSpecified);
       },
       "big"},
      {"too many GPUs",
       [](T &t) {
         kjob_t *M = t.MaxOf(t.Small);
         M->Req[0]->DRes.GenericRes.SetCount(GPUIndex(), 1);
         bmset(&M->IFlags, kjifPBSGPUSSpecified);
         // The job asks for 2 against a flagged maximum of 1.
         t.J->Req[0]->DRes.GenericRes.SetCount(GPUIndex(), 2);
       },
       "big"},
      {"tasks per node too high",
       [](T &t) {
         t.MaxOf(t.Small)->Req[0]->TasksPerNode = 2;
         t.J->Req[0]->TasksPerNode = 4;
       },
       "big"},
      {"tasks per node too low",
       [](T &t) {
         // The minimum is 8 tasks per node and the job asks for 4; the row above tests the other
         // side with 4 against a maximum of 2.
         t.MinOf(t.Small)->Req[0]->TasksPerNode = 8;
         t.J->Req[0]->TasksPerNode = 4;
       },
       "big"},
      {"missing features", [](T &t) { bmset(&t.MinOf(t.Small)->Req[0]->ReqFBM, 3); }, "big"},
      {"required features present",
       [](T &t) {
         // Features on a minimum template are required: the job must have bit 3 too.
         bmset(&t.MinOf(t.Small)->Req[0]->ReqFBM, 3);
         bmset(&t.J->Req[0]->ReqFBM, 3);
       },
       "small"},
      {"excluded features",
       [](T &t) {
         // The same bit on a maximum template works the other way round and excludes jobs that ask
         // for it.
         bmset(&t.MaxOf(t.Small)->Req[0]->ReqFBM, 3);
         bmset(&t.J->Req[0]->ReqFBM, 3);
       },
       "big"},
      {"not in the user list",
       [](T &t) { KACLSet(&t.MinOf(t.Small)->RequiredCredList, kaUser, "bob", kcmpSEQ, 0, nullptr, TRUE); },
       "big"},
      {"in the user list",
       [](T &t) {
         // Both names go into one list, and alice matches only the second, so a single matching
         // entry is enough.
         KACLSet(&t.MinOf(t.Small)->RequiredCredList, kaUser, "bob", kcmpSEQ, 0, nullptr, TRUE);
         KACLSet(&t.MinOf(t.Small)->RequiredCredList, kaUser, "alice", kcmpSEQ, 0, nullptr, TRUE);
       },
       "small"},
      {"interactive job in a batch-only class",
       [](T &t) {
         // Like features, this flag depends on the template holding it: on the maximum it bars
         // interactive jobs, on the minimum it demands them.
         bmset(&t.MaxOf(t.Small)->Flags, kjfInteractive);
         bmset(&t.J->Flags, kjfInteractive);
       },
       "big"},
      {"batch job in an interactive-only class",
       [](T &t) { bmset(&t.MinOf(t.Small)->Flags, kjfInteractive); }, "big"},
      {"nothing fits: stays in the remap class",
       [](T &t) {
         // 4 tasks exceed the maximum of 2 in both classes, so no candidate is left.
         t.MaxOf(t.Small)->Request.TC = 2;
         t.MaxOf(t.Big)->Request.TC = 2;
       },
       "remap"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    for (kclass_t *C : {Small, Big}) {
      // Forgets the last row's templates so that MinOf and MaxOf build fresh ones. The old ones
      // stay in Made until TearDown.
      C->L.JobMinimums[0] = C->L.JobMaximums[0] = nullptr;
    }
    // From here the job fields that rows change are put back. Task count and time limit are left
    // out because no row alters them on the job.
    J->Request.NC = 1;
    bmclear(&J->Flags);
    bmclear(&J->Req[0]->ReqFBM);
    J->Req[0]->TasksPerNode = 0;
    J->Req[0]->DRes.GenericRes.SetCount(GPUIndex(), 0);
    KSched.RemapC = Remap;
    // The job must sit in the remap class itself at the start of each row, since the row before
    // usually moved it out.
    J->Credential.C = Remap;
    R.Set(*this);
    kclass_t *Got = nullptr;
    const int Rc = KJobSelectClass(J, TRUE, FALSE, &Got, nullptr);
    EXPECT_STREQ(R.Want, J->Credential.C->Name);
    // Return code and Got must agree: FAILURE and null when the job stays in "remap", otherwise
    // SUCCESS and the class the job now has.
    EXPECT_EQ(strcmp(R.Want, "remap") == 0 ? FAILURE : SUCCESS, Rc);
    EXPECT_EQ(strcmp(R.Want, "remap") == 0 ? nullptr : J->Credential.C, Got);
  }
}

// Manager callback that turns a change down. It puts value and attribute in the message, so the
// caller can check that both arrived. EMsg must hold at least KMAX_LINE bytes.
int KJobClassTestRefuse(kjob_t *, const char *Attr, const char *, const char *Value,
                        KObjectSetModeEnum, const char *, char *EMsg, int *)
{
  snprintf(EMsg, KMAX_LINE, "queue %s refused (%s)", Value, Attr);
  return FAILURE;
}

// Manager callback that agrees. It logs the change as "queue=big" and empties EMsg, so old text
// does not survive a success.
int KJobClassTestAccept(kjob_t *, const char *Attr, const char *, const char *Value,
                        KObjectSetModeEnum, const char *, char *EMsg, int *)
{
  KJobOpsRec.Calls.push_back(std::string(Attr) + "=" + Value);
  EMsg[0] = '\0';
  return SUCCESS;
}

TEST_F(KJobClassTest, RemapListOrderAndDefaultManagerClass)
{
  KJobRMRecord.Modify = KJobClassTestAccept;
  KSched.RemapC = Remap;
  // The list is walked in its own order, not the table's.
  KSched.RemapCList[0] = Big;
  KSched.RemapCList[1] = Small;
  J->Credential.C = Remap;
  // The manager's default is "small" while the list starts with "big", so the result shows which
  // of the two was used.
  RM.DefaultC = Small;
  ASSERT_EQ(SUCCESS, KJobGetClass(J));
  EXPECT_EQ(Big, J->Credential.C) << "a job in the remap class does not try its RM class";
  EXPECT_TRUE(bmisset(&J->IFlags, kjifClassSpecified));

  // A job without class tries its submit manager's default class first.
  kjob_t *K = Make("job.2");
  // Has no credentials, so its submit manager is the only place a default can come from.
  K->SubmitRM = &RM;
  kclass_t *Got = nullptr;
  EXPECT_EQ(SUCCESS, KJobSelectClass(K, FALSE, FALSE, &Got, nullptr));
  EXPECT_EQ(Small, Got);
  EXPECT_EQ(nullptr, K->Credential.C) << "without ModifyJob the job is left alone";

  // A job in another class is not remapped.
  J->Credential.C = Small;
  // A maximum of 1 task would rule out this job with its 4, yet the class is kept because fit is a
  // question only for jobs in the remap class.
  MaxOf(Small)->Request.TC = 1;
  ASSERT_EQ(SUCCESS, KJobGetClass(J));
  EXPECT_EQ(Small, J->Credential.C);
}

TEST_F(KJobClassTest, GetClassMarksRoutingJobsNotQueuedUnlessFromPeerOrInternalQueue)
{
  Big->FType = kqftRouting;
  struct Row { const char *Name; KRMTypeEnum Type; bool Locked; KJobStateEnum Want; };
  const Row Rows[] = {
      {"batch manager", krmtPBS, false, kjsNotQueued},
      {"peer scheduler", krmtKuvo, false, kjsIdle},
      {"internal queue", krmtS3, false, kjsIdle},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    RM.Type = R.Type;
    // Both are set again for each row, because the first row leaves the job in kjsNotQueued.
    J->State = kjsIdle;
    J->Credential.C = Big;
    EXPECT_EQ(SUCCESS, KJobGetClass(J));
    EXPECT_EQ(R.Want, J->State);
  }
  // A locked class is neither defaulted nor remapped.
  RM.Type = krmtPBS;
  // A default is on offer, so a class that stays null can only be due to the lock.
  RM.DefaultC = Small;
  J->Credential.C = nullptr;
  bmset(&J->IFlags, kjifClassLocked);
  EXPECT_EQ(SUCCESS, KJobGetClass(J));
  EXPECT_EQ(nullptr, J->Credential.C);
  EXPECT_EQ(FAILURE, KJobGetClass(nullptr));
}

TEST_F(KJobClassTest, SetClassTellsTheManagerFirstAndKeepsTheClassOnRefusal)
{
  // Starts with old text, so the message compared below must have been written by the call.
  char EMsg[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KJobSetClass(J, nullptr, FALSE, EMsg));
  EXPECT_STREQ("invalid parameters - no class", EMsg);

  J->Credential.C = Small;
  KJobRMRecord.Modify = KJobClassTestRefuse;
  // The manager is asked before the job is changed, so a refusal passes its message on and leaves
  // the job in "small".
  EXPECT_EQ(FAILURE, KJobSetClass(J, Big, TRUE, EMsg));
  EXPECT_STREQ("queue big refused (queue)", EMsg);
  EXPECT_EQ(Small, J->Credential.C);

  KJobRMRecord.Modify = KJobClassTestAccept;
  // Emptied so that the size of 1 below counts only this call.
  KJobOpsRec.Calls.clear();
  EXPECT_EQ(SUCCESS, KJobSetClass(J, Big, TRUE, EMsg));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(Big, J->Credential.C);
  ASSERT_EQ(1u, KJobOpsRec.Calls.size());
  EXPECT_EQ("queue=big", KJobOpsRec.Calls[0]);

  // Without ModifyRM the manager is not asked.
  KJobOpsRec.Calls.clear();
  EXPECT_EQ(SUCCESS, KJobSetClass(J, Small, FALSE, EMsg));
  EXPECT_EQ(Small, J->Credential.C);
  EXPECT_TRUE(KJobOpsRec.Calls.empty());
}

TEST_F(KJobClassTest, ClassLimitsNameTheClassAndHonourExclusionsAndPartitions)
{
  kclass_t *C = Small;
  kjob_t *PMax = Make("small.max.p2");
  // 600 s against the job's 3600 s. It is attached at partition 2 only, so the same template fails
  // the job for index 2 and is ignored for index 0.
  PMax->SpecWCLimit[0] = PMax->SpecWCLimit[1] = 600;
  kjob_t *DMin = Make("default.min");
  DMin->Request.TC = 8;
  bmset(&DMin->IFlags, kjifTasksSpecified);
  kln_t *E = nullptr;
  struct Row {
    const char *Name;
    std::function<void(KJobClassTest &)> Set;
    int PIndex;
    int Want;
    const char *Msg;
  };
  using T = KJobClassTest;
  const Row Rows[] = {
      {"no limits", [](T &) {}, 0, SUCCESS, ""},
      {"excluded account",
       [&](T &t) {
         // The list holds allowed and excluded accounts alike; bit 1 on the entry marks an
         // exclusion. KULLAdd hands the entry back through E so the bit can be set.
         KULLAdd(&C->F.AAL, "physics", &t.A, &E, nullptr);
         bmset(&E->BM, 1);
       },
       0, FAILURE, "account physics excluded from class small"},
      {"allowed account in the list",
       [&](T &t) { KULLAdd(&C->F.AAL, "physics", &t.A, nullptr, nullptr); }, 0, SUCCESS, ""},
      {"ignoring policies passes an excluded account",
       [&](T &t) {
         KULLAdd(&C->F.AAL, "physics", &t.A, &E, nullptr);
         bmset(&E->BM, 1);
         // The account is excluded just as in the earlier row, so this flag alone turns the result
         // into a success.
         bmset(&t.J->Flags, kjfIgnPolicies);
       },
       0, SUCCESS, ""},
      {"partition maximum", [&](T &) { C->L.JobMaximums[2] = PMax; }, 2, FAILURE,
       "wclimit too high for class 'small' (3600 > 600)"},
      {"partition maximum not read for the global index",
       [&](T &) { C->L.JobMaximums[2] = PMax; }, 0, SUCCESS, ""},
      {"default class minimum fills in",
       [&](T &t) {
         // "small" has no minimum of its own, so the 8 tasks of "DEFAULT" apply and the job's 4
         // are too few. The message still names "small", the class being checked.
         KSched.DefaultC = t.Def;
         t.Def->L.JobMinimums[0] = DMin;
       },
       0, FAILURE, "procs too low for class 'small' (4 < 8)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Frees the account entries of the last row. E is stale from here on, and each row that uses
    // it gets a new entry from KULLAdd first.
    KULLFree(&C->F.AAL, nullptr);
    C->L.JobMaximums[2] = nullptr;
    Def->L.JobMinimums[0] = nullptr;
    KSched.DefaultC = nullptr;
    bmclear(&J->Flags);
    J->Credential.C = C;
    R.Set(*this);
    // Old text again: a passing check has to leave an empty message, not an untouched buffer.
    char Buf[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KJobCheckClassJLimits(J, C, FALSE, R.PIndex, Buf, sizeof(Buf)));
    EXPECT_STREQ(R.Msg, Buf);
  }
  KULLFree(&C->F.AAL, nullptr);
  // With no job there is nothing to limit, so the check passes even without a message buffer.
  EXPECT_EQ(SUCCESS, KJobCheckClassJLimits(nullptr, C, FALSE, 0, nullptr, 0));
}

// The requirement library's setter as the class defaults see it: records the counts.
std::vector<std::string> KJobClassTestSets;
int KJobClassTestSetAttr(kjob_t *, kreq_t *RQ, KReqAttrEnum A, void **V, KDataFormatEnum F,
                         KObjectSetModeEnum)
{
  // For kdfInt, V is really the address of an int passed as void**, so it is read back through a
  // cast. Another format is logged as -1, which no expected string contains.
  const int N = (F == kdfInt) ? *reinterpret_cast<int *>(V) : -1;
  // Everything other than krqaTCReqMin is logged as "NC".
  KJobClassTestSets.push_back(std::string(A == krqaTCReqMin ? "TC" : "NC") + "=" +
                              std::to_string(N));
  // The task count is also stored in the requirement, so code that runs after the setter sees the
  // new value.
  if (A == krqaTCReqMin)
    RQ->TaskCount = N;
  return SUCCESS;
}

TEST_F(KJobClassTest, ClassDefaultsApplyTemplateValuesAndPartitions)
{
  kjob_t *D = Make("small.defaults");
  // Two templates play different parts: JobDefaults supplies values, JobSet forces them on the
  // job.
  Small->L.JobDefaults = D;
  D->SystemPrio = 500;
  bmset(&D->AttrBM, 4);
  D->Request.TC = 16;
  kjob_t *S = Make("small.set");
  S->Req[0]->NAccessPolicy = knacSingleJob;
  Small->L.JobSet = S;
  bmset(&Small->DefFBM, 5);
  KUStrDup(&Small->Partition, "p2");
  strcpy(KPar[0].Name, "ALL");
  strcpy(KPar[1].Name, "p1");
  KPar[1].Index = 1;
  strcpy(KPar[2].Name, "p2");
  KPar[2].Index = 2;
  kjobclassreqfns_t F{};
  F.SetAttr = KJobClassTestSetAttr;
  KJobClassSetReqFns(&F);
  KJobClassTestSets.clear();
  // Default task counts are given only to jobs from a local queue; without this flag the setter
  // would not be called.
  bmset(&RM.IFlags, krmifLocalQueue);

  J->Credential.C = Small;
  J->SystemPrio = 7;
  ASSERT_EQ(SUCCESS, KJobApplyClassDefaults(J));
  // The template's 500 replaces the 7 the job came with.
  EXPECT_EQ(500, J->SystemPrio);
  EXPECT_TRUE(bmisset(&J->AttrBM, 4));
  EXPECT_EQ(knacSingleJob, J->Req[0]->NAccessPolicy) << "force settings win";
  EXPECT_TRUE(bmisset(&J->Req[0]->ReqFBM, 5));
  // The template names a task count but no node count, so the setter is called once.
  ASSERT_EQ(1u, KJobClassTestSets.size());
  EXPECT_EQ("TC=16", KJobClassTestSets[0]);
  // The class names "p2", whose Index is 2, so bit 2 is set and bit 1, for "p1", is not.
  EXPECT_TRUE(bmisset(&J->SpecPAL, 2));
  EXPECT_FALSE(bmisset(&J->SpecPAL, 1));
  EXPECT_TRUE(bmisset(&J->SysPAL, 31));

  // A job that named its tasks keeps them; a job with features gets no default ones.
  kjob_t *K = Make("job.2");
  K->SubmitRM = &RM;
  K->Credential.C = Small;
  K->Req[0]->DRes.Procs = 1;
  // Any feature of its own keeps the class default, bit 5, away from the job.
  bmset(&K->Req[0]->ReqFBM, 6);
  bmset(&K->IFlags, kjifTasksSpecified);
  KJobClassTestSets.clear();
  // The global name opens all partitions, so bits 1 and 2 are both expected.
  KUStrDup(&Small->Partition, "ALL");
  ASSERT_EQ(SUCCESS, KJobApplyClassDefaults(K));
  EXPECT_TRUE(KJobClassTestSets.empty());
  EXPECT_FALSE(bmisset(&K->Req[0]->ReqFBM, 5));
  EXPECT_TRUE(bmisset(&K->SpecPAL, 1) && bmisset(&K->SpecPAL, 2) && bmisset(&K->SpecPAL, 31));

  // A partition whose name holds the global one's is not the global partition.
  strcpy(KPar[3].Name, "SMALL");
  KPar[3].Index = 3;
  KUStrDup(&Small->Partition, "SMALL");
  kjob_t *L = Make("job.5");
  L->Credential.C = Small;
  ASSERT_EQ(SUCCESS, KJobApplyClassDefaults(L));
  EXPECT_TRUE(bmisset(&L->SpecPAL, 3));
  EXPECT_FALSE(bmisset(&L->SpecPAL, 2));
  KUStrDup(&Small->Partition, "p1,ALL");
  // Applied a second time to the same job. "p2" is not in the list, so bit 2 can only come from
  // "ALL".
  ASSERT_EQ(SUCCESS, KJobApplyClassDefaults(L));
  EXPECT_TRUE(bmisset(&L->SpecPAL, 2) && bmisset(&L->SpecPAL, 31)) << "named among others";

  // A serial job of a SERIALJOBSHARED class shares its node unless force settings say else.
  Small->L.JobSet = nullptr;
  Small->NAIsSharedOnSerialJob = TRUE;
  kjob_t *Serial = Make("job.3");
  Serial->Credential.C = Small;
  // One task is what makes the job serial.
  Serial->Request.TC = 1;
  ASSERT_EQ(SUCCESS, KJobApplyClassDefaults(Serial));
  EXPECT_EQ(knacShared, Serial->Req[0]->NAccessPolicy);

  // Neither the job's class nor a default class: nothing to apply.
  kjob_t *None = Make("job.4");
  EXPECT_EQ(FAILURE, KJobApplyClassDefaults(None));
  EXPECT_EQ(FAILURE, KJobApplyClassDefaults(nullptr));
  // The partition table is global and the fixture's TearDown does not restore it, so the names set
  // above are removed here.
  KParReset();
}

TEST_F(KJobClassTest, DefaultTaskCountsOnlyForLocalQueueJobs)
{
  kjob_t *CD = Make("class.defaults");
  kjob_t *SD = Make("sched.defaults");
  SD->Request.TC = 3;
  SD->Request.NC = 2;
  kjobclassreqfns_t F{};
  F.SetAttr = KJobClassTestSetAttr;
  KJobClassSetReqFns(&F);
  struct Row { const char *Name; bool Local; bool Dest; int ClassTC; std::vector<std::string> Want; };
  // Each count is chosen separately. With a class task count of 5 and no class node count, the
  // result is TC from the class and NC from the scheduler defaults.
  const Row Rows[] = {
      {"scheduler defaults fill in", true, false, 0, {"TC=3", "NC=2"}},
      {"class default wins", true, false, 5, {"TC=5", "NC=2"}},
      {"not the local queue", false, false, 5, {}},
      {"has a destination manager", true, true, 5, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobClassTestSets.clear();
    bmclear(&RM.IFlags);
    if (R.Local)
      bmset(&RM.IFlags, krmifLocalQueue);
    // Having a destination manager is enough to rule the defaults out, even when it is the submit
    // manager itself.
    J->DestinationRM = R.Dest ? &RM : nullptr;
    CD->Request.TC = R.ClassTC;
    // A job that gets no defaults is not an error, so the call succeeds in every row and only the
    // log tells them apart.
    EXPECT_EQ(SUCCESS, __ApplyDefaultTaskCounts(J, CD, SD));
    EXPECT_EQ(R.Want, KJobClassTestSets);
  }
  EXPECT_EQ(FAILURE, __ApplyDefaultTaskCounts(nullptr, CD, SD));
}

} // namespace
