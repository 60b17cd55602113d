// Per-job limits held in template jobs: maximum and minimum templates, the credential and
// QoS limits that join the maximum check, and the account and QoS per-job checks.
#include "KJobTemplateLimit.h"

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KACL.h"
#include "../KJobTestJobs.h"
#include "../KJobTestUtil.h"
#include "KPolicy.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// Each test calls one or more of four checks, KJobCheckJMaxLimits, KJobCheckJMinLimits,
// KJobCheckAccountJLimits and KJobCheckQOSJLimits, on a job J and mostly a template T. The usual
// path is a table of rows: Fresh rebuilds J and T, the row's lambda changes them or the
// credentials, the check runs, and the return code, the exact message and sometimes the changed
// job are compared. Credentials, QoS and resource managers are fixture members that outlive the
// rows, so Fresh has to run before a row's own setup to drop the limits of the previous row. Jobs
// and limit records are collected in two vectors and released in TearDown.
class KJobTemplateLimitTest : public KJobTestBase {
 protected:
  // These are plain members, and jobs and KSched refer to them by address. DefU, DefA and DefQ act
  // as defaults once a test stores their address in KSched.
  kgcred_t U{}, G{}, A{}, DefU{}, DefA{};
  kclass_t C{};
  kqos_t Q{}, DefQ{};
  krm_t RM{}, RM2{};
  // Holds the jobs from Make until TearDown. Fresh replaces J and T without freeing the old pair,
  // so a long table keeps two jobs alive for each row it has run.
  std::vector<kjob_t *> Made;
  // Owns the records from Record. The JobPolicy and OverrideJobPolicy pointers in Q and DefQ
  // merely borrow them, so Fresh can null those pointers without a leak.
  std::vector<kpu_t *> Records;
  kjob_t *J = nullptr; // the job under test
  kjob_t *T = nullptr; // the template under test

  void SetUp() override
  {
    // The base fixture comes first. The resource and feature tables are then emptied because the
    // tests add names to them, and Fresh comes last because it needs the base set up to make jobs.
    KJobTestBase::SetUp();
    KGResReset();
    KFeaturesReset();
    strcpy(U.Name, "alice");
    strcpy(G.Name, "staff");
    strcpy(A.Name, "physics");
    strcpy(DefU.Name, "DEFAULT");
    strcpy(DefA.Name, "DEFAULT");
    strcpy(C.Name, "batch");
    strcpy(Q.Name, "high");
    strcpy(DefQ.Name, "DEFAULT");
    strcpy(RM.Name, "pbs1");
    strcpy(RM2.Name, "wiki1");
    Fresh();
  }
  void TearDown() override
  {
    // The loops bind by reference because the free functions take the address of the stored
    // pointer. Jobs go before the resource and feature tables are reset, and before the base
    // fixture is torn down.
    for (kjob_t *&M : Made)
      KJobTestFree(&M);
    for (kpu_t *&P : Records)
      KPUFree(reinterpret_cast<void **>(&P));
    KGResReset();
    KFeaturesReset();
    KJobTestBase::TearDown();
  }

  // The job is registered for cleanup as soon as it exists, so it is also freed when a fatal
  // assertion ends the test early.
  kjob_t *Make(const char *Name)
  {
    kjob_t *X = KJobTestNew(Name);
    Made.push_back(X);
    return X;
  }

  // A new job J of alice (group staff, account physics, class batch, QoS high): 4 tasks of
  // one processor and 100 MB on 1 node for 3600 s, submitted through RM; a new empty
  // template T named "tpl"; no credential limits.
  void Fresh()
  {
    J = Make("job.1");
    J->Credential.U = &U;
    J->Credential.G = &G;
    J->Credential.A = &A;
    J->Credential.C = &C;
    J->Credential.Q = &Q;
    // The counts have to agree with each other: 4 tasks of 1 processor give 4 processors, and 4 x
    // 3600 s gives the 14400 processor-seconds quoted in several expected messages.
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->DRes.Mem = 100;
    J->Req[0]->TaskCount = 4;
    J->Request.TC = 4;
    J->Request.NC = 1;
    J->TotalProcCount = 4;
    J->SubmitRM = &RM;
    SetWC(J, 3600);
    T = Make("tpl");
    // The credentials survive from row to row, so a limit left here would also apply to the next
    // row. The KSched defaults are not touched, so a table that sets one has to clear it in its
    // own loop.
    for (kgcred_t *X : {&U, &G, &A, &DefU, &DefA}) {
      X->L.JobMaximums[0] = nullptr;
      X->L.JobMinimums[0] = nullptr;
    }
    for (kqos_t *X : {&Q, &DefQ}) {
      X->L.JobMaximums[0] = nullptr;
      X->L.JobPolicy = nullptr;
      X->L.OverrideJobPolicy = nullptr;
    }
  }

  // Fills slots 0 and 1 with the same value. The tests use -1 for an unlimited walltime and 0 to
  // unset the limit on a template.
  static void SetWC(kjob_t *X, long WC) { X->SpecWCLimit[0] = X->SpecWCLimit[1] = WC; }
  // Sets the flag together with the count because a template's Request.TC is no limit without it.
  // The task count in Req[0] is left alone.
  static void SetProcs(kjob_t *X, int TC)
  {
    X->Request.TC = TC;
    bmset(&X->IFlags, kjifTasksSpecified);
  }
  // The value is copied to the heap because KUFree is registered as its release function, and a
  // string literal must not reach that. A null Value adds the name without a value.
  static void Var(kjob_t *X, const char *Name, const char *Value)
  {
    char *V = nullptr;
    if (Value != nullptr)
      KUStrDup(&V, Value);
    KUHTAdd(&X->Variables, Name, V, nullptr, KUFree);
  }
  // ASSERT_EQ needs a function returning void. When it fails it leaves this helper, not the
  // calling test, which runs on with the failure recorded.
  static void Cred(kjob_t *X, KAttrEnum Type, const char *Name)
  {
    ASSERT_EQ(SUCCESS, KACLSet(&X->RequiredCredList, Type, Name, kcmpSEQ, 0, nullptr, TRUE));
  }
  // The index is looked up by name on each use, so J, T and the reading helper below agree on it
  // without a test having to keep the number.
  static int Gres(const char *Name) { return KUGenericGetIndex(keGRes, Name, kAdd); }
  static void SetGPUs(kjob_t *X, int N) { X->Req[0]->DRes.GenericRes.SetCount(Gres("GPUS"), N); }
  static int GPUs(const kjob_t *X) { return X->Req[0]->DRes.GenericRes.GetIndexCount(Gres("GPUS")); }

  // Tests then fill in just the HLimit slots they need. In an override record -1 lifts a limit and
  // a positive number sets one; in a plain record an unset kind means unlimited.
  kpu_t *Record(bool Override)
  {
    kpu_t *P = nullptr;
    EXPECT_EQ(SUCCESS, KPUCreate(&P));
    if (Override)
      KPUInitializeOverride(P);
    Records.push_back(P);
    return P;
  }

  // The name passed along ends up in the expected messages: "batch" for a class check, "tpl" for
  // the other kinds. No buffer size is passed, so Msg has to hold KMAX_LINE bytes.
  int Max(KXMLOTypeEnum O, kbool_t Adjust, char *Msg, const kjob_t *Default = nullptr)
  {
    return KJobCheckJMaxLimits(J, O, (O == kxoClass) ? "batch" : "tpl", T, Default, Adjust, Msg);
  }
  // Passes KMAX_LINE as the size whatever the caller's array is, so a test with a shorter buffer
  // has to call KJobCheckJMinLimits itself.
  int Min(KXMLOTypeEnum O, kbool_t Adjust, char *Msg, const kjob_t *Default = nullptr)
  {
    return KJobCheckJMinLimits(J, O, (O == kxoClass) ? "batch" : "tpl", T, Default, Adjust, Msg,
                               KMAX_LINE);
  }
};

// One case: what to change on the fresh job J and template T, the answer, the message.
struct KJTLCase {
  const char *Name;
  // Gets the current pair as arguments. The table is built before Fresh makes that pair, so
  // pointers copied at that time would refer to older jobs.
  std::function<void(kjob_t *J, kjob_t *T)> Set;
  int Want;
  // The whole expected text. An empty string also demands that the check clears what was in the
  // buffer.
  const char *Msg;
};

// Nothing may be adjusted here, so a value above a limit has to refuse. A value equal to the limit
// passes, as the 3600 s row shows.
TEST_F(KJobTemplateLimitTest, MaximumRefusesWhatExceedsEachLimit)
{
  const KJTLCase Rows[] = {
      {"within every limit",
       [](kjob_t *, kjob_t *T) {
         SetWC(T, 7200);
         T->Request.NC = 2;
         SetProcs(T, 8);
         T->Req[0]->DRes.Mem = 200;
         // Exactly what J needs, 4 processors x 3600 s, so this also covers a processor-second
         // count equal to its maximum.
         T->PSDedicated = 14400;
         T->CPULimit = 100;
         T->Req[0]->TasksPerNode = 4;
       },
       SUCCESS, ""},
      {"walltime at the limit", [](kjob_t *, kjob_t *T) { SetWC(T, 3600); }, SUCCESS, ""},
      {"walltime over", [](kjob_t *, kjob_t *T) { SetWC(T, 1800); }, FAILURE,
       "wclimit too high for class 'batch' (3600 > 1800)"},
      {"unlimited walltime",
       [](kjob_t *J, kjob_t *T) {
         // Compared as a plain number, -1 would lie below 1800 and pass. The check has to rank it
         // above any finite maximum, although the message still prints -1.
         SetWC(J, -1);
         SetWC(T, 1800);
       },
       FAILURE, "wclimit too high for class 'batch' (-1 > 1800)"},
      {"nodes",
       [](kjob_t *J, kjob_t *T) {
         J->Request.NC = 3;
         T->Request.NC = 2;
       },
       FAILURE, "nodes too high for class 'batch' (3 > 2)"},
      {"memory", [](kjob_t *, kjob_t *T) { T->Req[0]->DRes.Mem = 50; }, FAILURE,
       "mem too high for class 'batch' (100 > 50)"},
      {"memory of a requirement without processors counts 0",
       [](kjob_t *J, kjob_t *T) {
         // With 0 processors per task the 100 MB of this requirement are not counted, so a maximum
         // of 50 MB does not refuse the job.
         J->Req[0]->DRes.Procs = 0;
         T->Req[0]->DRes.Mem = 50;
       },
       SUCCESS, ""},
      {"memory of several requirements is the largest",
       [](kjob_t *J, kjob_t *T) {
         // The first requirement's 100 MB fits the 200 MB maximum and the added one's 300 MB does
         // not. The message shows 300, so the check takes the largest value and not the sum of
         // 400.
         kreq_t *R = KJobTestAddReq(J);
         R->DRes.Procs = 1;
         R->TaskCount = 1;
         R->DRes.Mem = 300;
         T->Req[0]->DRes.Mem = 200;
       },
       FAILURE, "mem too high for class 'batch' (300 > 200)"},
      {"cpu time",
       [](kjob_t *J, kjob_t *T) {
         J->CPULimit = 1000;
         T->CPULimit = 500;
       },
       FAILURE, "cpulimit too high for class 'batch' (1000 > 500)"},
      {"processors", [](kjob_t *, kjob_t *T) { SetProcs(T, 2); }, FAILURE,
       "procs too high for class 'batch' (4 > 2)"},
      {"template processors without the specified flag are no limit",
       [](kjob_t *, kjob_t *T) { T->Request.TC = 2; }, SUCCESS, ""},
      {"processors count processors per task",
       [](kjob_t *J, kjob_t *T) {
         // 4 tasks x 2 processors give 8. TotalProcCount stays at 4, which would pass a maximum of
         // 6, so the product has to be what counts.
         J->Req[0]->DRes.Procs = 2;
         SetProcs(T, 6);
       },
       FAILURE, "procs too high for class 'batch' (8 > 6)"},
      {"processor-seconds", [](kjob_t *, kjob_t *T) { T->PSDedicated = 10000.7; }, FAILURE,
       "proc-seconds too high for class 'batch' (14400 > 10000)"},
      {"processor-seconds beyond 32 bits",
       [](kjob_t *J, kjob_t *T) {
         // 100000 processors x 100000 s is 10000000000. A 32-bit product would wrap to 1410065408,
         // fall below the 5000000000 maximum and let the job pass.
         J->TotalProcCount = J->Request.TC = 100000;
         SetWC(J, 100000);
         T->PSDedicated = 5e9;
       },
       FAILURE, "proc-seconds too high for class 'batch' (10000000000 > 5000000000)"},
      {"processor-seconds of an unlimited walltime",
       [](kjob_t *J, kjob_t *T) {
         // Multiplying by -1 would give -4 processor-seconds, which is below the maximum. The
         // check has to treat the product as unlimited, and the message prints that word in place
         // of a number.
         SetWC(J, -1);
         T->PSDedicated = 10000;
       },
       FAILURE, "proc-seconds too high for class 'batch' (unlimited > 10000)"},
      {"tasks per node",
       [](kjob_t *J, kjob_t *T) {
         J->Req[0]->TasksPerNode = 4;
         T->Req[0]->TasksPerNode = 2;
       },
       FAILURE, "TPN too high for class 'batch' (4 > 2)"},
      {"interactive flag",
       [](kjob_t *J, kjob_t *T) {
         // In a maximum template the flags are a list of forbidden ones, so a flag set on both
         // sides refuses the job.
         bmset(&J->Flags, kjfInteractive);
         bmset(&T->Flags, kjfInteractive);
       },
       FAILURE, "flag INTERACTIVE not allowed"},
      {"another shared flag",
       [](kjob_t *J, kjob_t *T) {
         // The shared flag is kjfBackfill, so the job is refused, but there is no text: the
         // template also has kjfInteractive while the job does not, and that message needs it on
         // both sides.
         bmset(&J->Flags, kjfBackfill);
         bmset(&T->Flags, kjfBackfill);
         bmset(&T->Flags, kjfInteractive);
       },
       FAILURE, ""},
      {"flags not shared",
       [](kjob_t *J, kjob_t *T) {
         bmset(&J->Flags, kjfCoAlloc);
         bmset(&T->Flags, kjfBackfill);
       },
       SUCCESS, ""},
      {"excluded command prefix",
       [](kjob_t *J, kjob_t *T) {
         // The template's command is compared as a prefix, so "/bin/bad" also catches
         // "/bin/bad/run".
         KUStrDup(&J->Env.Cmd, "/bin/bad/run");
         KUStrDup(&T->Env.Cmd, "/bin/bad");
       },
       FAILURE, "required cmd matches (/bin/bad/run == /bin/bad) for class 'batch'"},
      {"other command",
       [](kjob_t *J, kjob_t *T) {
         KUStrDup(&J->Env.Cmd, "/bin/good");
         KUStrDup(&T->Env.Cmd, "/bin/bad");
       },
       SUCCESS, ""},
      {"excluded resource manager", [](kjob_t *, kjob_t *T) { T->SubmitRM = nullptr; }, SUCCESS,
       ""},
      {"excluded user", [](kjob_t *, kjob_t *T) { Cred(T, kaUser, "alice"); }, FAILURE,
       "user alice excluded from class"},
      {"excluded group", [](kjob_t *, kjob_t *T) { Cred(T, kaGroup, "staff"); }, FAILURE,
       "group staff excluded from class"},
      {"excluded account", [](kjob_t *, kjob_t *T) { Cred(T, kaAcct, "physics"); }, FAILURE,
       "account physics excluded from class"},
      {"excluded class", [](kjob_t *, kjob_t *T) { Cred(T, kaClass, "batch"); }, FAILURE,
       "class batch excluded from class"},
      {"excluded QoS", [](kjob_t *, kjob_t *T) { Cred(T, kaQOS, "high"); }, FAILURE,
       "QoS high excluded from class"},
      {"another user excluded", [](kjob_t *, kjob_t *T) { Cred(T, kaUser, "bob"); }, SUCCESS,
       ""},
  };
  for (const KJTLCase &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    R.Set(J, T);
    // Starts with text in the buffer so that the rows expecting an empty message prove that the
    // check cleared it.
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Max(kxoClass, FALSE, Msg));
    EXPECT_STREQ(R.Msg, Msg);
  }
}

// In a maximum template SubmitRM names a manager whose jobs are refused; a null one, as in the
// table above, excludes nobody.
TEST_F(KJobTemplateLimitTest, MaximumNamesTheSubmittingManagerItExcludes)
{
  T->SubmitRM = &RM;
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, Max(kxoJob, FALSE, Msg));
  EXPECT_STREQ("rm pbs1 excluded by job template 'tpl'", Msg);
  // The same template passes a job that came through another manager, and the call also clears the
  // message left by the failure before it.
  J->SubmitRM = &RM2;
  EXPECT_EQ(SUCCESS, Max(kxoJob, FALSE, Msg));
  EXPECT_STREQ("", Msg);
}

// With Adjust set, a value over the limit is rewritten to the limit and the check succeeds. The
// rows also pin down the cases in which that does not happen.
TEST_F(KJobTemplateLimitTest, MaximumAdjustsTheJobWhereItMay)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *J, kjob_t *T)> Set;
    int Want;
    const char *Msg;
    std::function<void(const kjob_t *J)> Check;
  };
  const Row Rows[] = {
      {"walltime lowered", [](kjob_t *, kjob_t *T) { SetWC(T, 1800); }, SUCCESS, "",
       [](const kjob_t *J) {
         EXPECT_EQ(1800, J->SpecWCLimit[0]);
         EXPECT_EQ(1800, J->SpecWCLimit[1]);
       }},
      {"unlimited walltime bounded",
       [](kjob_t *J, kjob_t *T) {
         // An unlimited walltime counts as over the limit here too and is lowered to 1800, not
         // left at -1.
         SetWC(J, -1);
         SetWC(T, 1800);
       },
       SUCCESS, "", [](const kjob_t *J) { EXPECT_EQ(1800, J->SpecWCLimit[1]); }},
      {"nodes lowered",
       [](kjob_t *J, kjob_t *T) {
         J->Request.NC = 3;
         T->Request.NC = 2;
       },
       SUCCESS, "", [](const kjob_t *J) { EXPECT_EQ(2, J->Request.NC); }},
      {"memory lowered", [](kjob_t *, kjob_t *T) { T->Req[0]->DRes.Mem = 50; }, SUCCESS, "",
       [](const kjob_t *J) { EXPECT_EQ(50, J->Req[0]->DRes.Mem); }},
      {"cpu time lowered",
       [](kjob_t *J, kjob_t *T) {
         J->CPULimit = 1000;
         T->CPULimit = 500;
       },
       SUCCESS, "", [](const kjob_t *J) { EXPECT_EQ(500, J->CPULimit); }},
      {"processors lowered", [](kjob_t *, kjob_t *T) { SetProcs(T, 2); }, SUCCESS, "",
       [](const kjob_t *J) { EXPECT_EQ(2, J->Request.TC); }},
      {"processor-seconds pass unchanged", [](kjob_t *, kjob_t *T) { T->PSDedicated = 100; },
       SUCCESS, "", [](const kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[1]); }},
      {"tasks per node still fail, silently",
       [](kjob_t *J, kjob_t *T) {
         // Tasks per node are not lowered. The same values without Adjust give the text "TPN too
         // high for class 'batch' (4 > 2)"; with it the refusal is silent.
         J->Req[0]->TasksPerNode = 4;
         T->Req[0]->TasksPerNode = 2;
       },
       FAILURE, "", [](const kjob_t *J) { EXPECT_EQ(4, J->Req[0]->TasksPerNode); }},
      // Lowering the task count to the processor maximum leaves 2 processors per task over it.
      {"adjustment that cannot fit fails as without adjustment",
       [](kjob_t *J, kjob_t *T) {
         // The job needs 4 x 2 = 8 processors. A task count of 6, the maximum, would need 6 x 2 =
         // 12, so the adjustment is no help and the message reports the original 8.
         J->Req[0]->DRes.Procs = 2;
         SetProcs(T, 6);
       },
       FAILURE, "procs too high for class 'batch' (8 > 6)", [](const kjob_t *) {}},
      {"earlier adjustments stay when a later step fails",
       [](kjob_t *J, kjob_t *T) {
         // There is no rollback. The walltime is lowered to 1800 before the tasks per node refuse
         // the job, so a caller that gets FAILURE with Adjust set may hold a job already changed.
         SetWC(T, 1800);
         J->Req[0]->TasksPerNode = 4;
         T->Req[0]->TasksPerNode = 2;
       },
       FAILURE, "", [](const kjob_t *J) { EXPECT_EQ(1800, J->SpecWCLimit[1]); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    R.Set(J, T);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Max(kxoClass, TRUE, Msg));
    EXPECT_STREQ(R.Msg, Msg);
    R.Check(J);
  }
}

TEST_F(KJobTemplateLimitTest, JobWithoutWalltimeGetsTheMaximum)
{
  SetWC(T, 1800);
  // The slots still hold 3600, but this flag marks the walltime as not given by the job. The check
  // then fills in the template's 1800 instead of refusing, even though Adjust is FALSE.
  bmset(&J->IFlags, kjifWCNotSpecified);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, Max(kxoClass, FALSE, Msg));
  EXPECT_EQ(1800, J->SpecWCLimit[1]);
}

TEST_F(KJobTemplateLimitTest, WalltimeLadderFollowsTheProcessorCount)
{
  // Fills slots 0 and 1 with 4 hours, so it has to come before the assignment to slot 1 below.
  // Slot 0 then remains as the limit for counts under the first step.
  SetWC(T, 4 * 3600);
  // Each TaskRequestList entry is the processor count from which the walltime in the same slot
  // applies. A job of 8 has reached 4 but not 16, so it gets 2 hours; a job of 32 stays on the
  // last step, 1 hour.
  T->Req[0]->TaskRequestList[1] = 4;
  T->SpecWCLimit[1] = 2 * 3600;
  T->Req[0]->TaskRequestList[2] = 16;
  T->SpecWCLimit[2] = 3600;
  struct Row {
    int Procs;
    long Allowed;
  } Rows[] = {{2, 4 * 3600}, {4, 2 * 3600}, {8, 2 * 3600}, {16, 3600}, {32, 3600}};
  for (const Row &R : Rows) {
    // Tries the limit and one second more: for 8 processors 7200 passes and 7201 fails, which
    // shows exactly which step was picked.
    for (long WC : {R.Allowed, R.Allowed + 1}) {
      SCOPED_TRACE(std::to_string(R.Procs) + " processors, " + std::to_string(WC) + " s");
      // J and T are reused between rows, so the count and the walltime are overwritten in each
      // pass. The 4 tasks in Req[0] stay as they are and must not decide the step, or the
      // 2-processor row would get 2 hours.
      J->Request.TC = J->TotalProcCount = R.Procs;
      SetWC(J, WC);
      char Msg[KMAX_LINE] = "";
      const int Want = (WC == R.Allowed) ? SUCCESS : FAILURE;
      EXPECT_EQ(Want, Max(kxoJob, FALSE, Msg));
      if (Want == FAILURE) {
        EXPECT_EQ("wclimit too high for job 'tpl' (" + std::to_string(WC) + " > " +
                      std::to_string(R.Allowed) + ")",
                  std::string(Msg));
      }
    }
  }
}

// With kclAND the template's feature is forbidden: a job asking for it is refused and one asking
// for another or none passes. With kclNOT the sense turns round, so asking for "fast" passes and
// asking for "slow" is refused.
TEST_F(KJobTemplateLimitTest, ExcludedFeaturesRefuseWithoutMessage)
{
  // The names need an index before the rows are built because the rows store these numbers, and 0
  // is kept to mean no feature.
  const int Fast = KNodeFeatureGetIndex("fast", kAdd);
  const int Slow = KNodeFeatureGetIndex("slow", kAdd);
  struct Row {
    const char *Name;
    KCLogicEnum Mode;
    int JobFeature; // 0: none
    int Want;
  } Rows[] = {
      {"AND, job asks for it", kclAND, Fast, FAILURE},
      {"AND, job asks for another", kclAND, Slow, SUCCESS},
      {"AND, job asks for none", kclAND, 0, SUCCESS},
      {"NOT, job asks for it", kclNOT, Fast, SUCCESS},
      {"NOT, job asks for another", kclNOT, Slow, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    bmset(&T->Req[0]->ReqFBM, Fast);
    T->Req[0]->ReqFMode = R.Mode;
    if (R.JobFeature != 0)
      bmset(&J->Req[0]->ReqFBM, R.JobFeature);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Max(kxoClass, FALSE, Msg));
    EXPECT_STREQ("", Msg);
  }
}

// The same match serves both checks with opposite results: a matching variable refuses under a
// maximum template and satisfies a minimum one. A template variable without a value matches on its
// name alone, whatever value the job has.
TEST_F(KJobTemplateLimitTest, VariablesMatchByNameAndValueWithoutCase)
{
  struct Row {
    const char *Name, *TName, *TValue, *JName, *JValue;
    int WantMax, WantMin;
  } Rows[] = {
      {"same name and value", "PROJECT", "Apollo", "project", "APOLLO", FAILURE, SUCCESS},
      {"other value", "PROJECT", "apollo", "project", "gemini", SUCCESS, FAILURE},
      {"template names no value", "PROJECT", nullptr, "Project", "gemini", FAILURE, SUCCESS},
      {"job variable without value", "PROJECT", "apollo", "project", nullptr, SUCCESS, FAILURE},
      {"other name", "PROJECT", nullptr, "TEAM", "x", SUCCESS, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    Var(T, R.TName, R.TValue);
    Var(J, R.JName, R.JValue);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.WantMax, Max(kxoJob, FALSE, Msg));
    EXPECT_STREQ("", Msg);
    // Can reuse the pair from the maximum check above because Adjust is FALSE in both calls.
    EXPECT_EQ(R.WantMin, Min(kxoJob, FALSE, Msg));
    EXPECT_STREQ("", Msg);
  }
  // A job with no variables at all is a case of its own. The minimum check then gives a text,
  // whereas a job that has variables but not the required one is refused silently.
  Fresh();
  Var(T, "PROJECT", "apollo");
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, Max(kxoJob, FALSE, Msg));
  EXPECT_EQ(FAILURE, Min(kxoJob, FALSE, Msg));
  EXPECT_STREQ("variables required by tpl, job has not variables", Msg);
}

// The check combines the template's limits with those of the user and the group, and the lower
// walltime wins. The message names the source that supplied it, so the rows tell from the text
// which limit was applied.
TEST_F(KJobTemplateLimitTest, CredentialAndQOSLimitsJoinTheMaximum)
{
  // These templates are made once and shared by the rows, so the loop resets their walltime before
  // each row's setup.
  kjob_t *UserMax = Make("umax");
  kjob_t *GroupMax = Make("gmax");
  kjob_t *DefMax = Make("dmax");
  struct Row {
    const char *Name;
    // The lambdas capture the fixture by reference, so J, T and the credentials are read when a
    // row runs, after Fresh, and not when the table is built.
    std::function<void()> Set;
    KXMLOTypeEnum O;
    long JobWC;
    int Want;
    const char *Msg;
  };
  const Row Rows[] = {
      {"user limit below the class's",
       [&] {
         // The job's 2400 s lies between the two limits: the class's 3600 would let it pass and
         // the user's 1800 refuses it.
         SetWC(T, 3600);
         SetWC(UserMax, 1800);
         U.L.JobMaximums[0] = UserMax;
       },
       kxoClass, 2400, FAILURE, "wclimit too high for user 'alice' (2400 > 1800)"},
      {"job templates ignore the user",
       [&] {
         // The same limits as in the row before, but checked as a job template. User limits are
         // not joined there, so 2400 s fits the 3600.
         SetWC(T, 3600);
         SetWC(UserMax, 1800);
         U.L.JobMaximums[0] = UserMax;
       },
       kxoJob, 2400, SUCCESS, ""},
      {"user limit above the class's",
       [&] {
         SetWC(T, 3600);
         SetWC(UserMax, 7200);
         U.L.JobMaximums[0] = UserMax;
       },
       kxoClass, 5000, FAILURE, "wclimit too high for class 'batch' (5000 > 3600)"},
      {"user limit where the class sets none",
       [&] {
         // An unset class walltime is 0 and must not win as the lower value; the user's 7200 takes
         // its place.
         SetWC(UserMax, 7200);
         U.L.JobMaximums[0] = UserMax;
       },
       kxoClass, 8000, FAILURE, "wclimit too high for user 'alice' (8000 > 7200)"},
      {"default user",
       [&] {
         // The default user's template is used because alice has none of her own, and the message
         // then names DEFAULT instead of her.
         SetWC(UserMax, 1800);
         DefU.L.JobMaximums[0] = UserMax;
         KSched.DefaultU = &DefU;
       },
       kxoClass, 2400, FAILURE, "wclimit too high for user 'DEFAULT' (2400 > 1800)"},
      {"group below the user",
       [&] {
         // 1500 s fits the user's 1800 but not the group's 1200, so the group has to be joined as
         // well and its lower value kept.
         SetWC(UserMax, 1800);
         U.L.JobMaximums[0] = UserMax;
         SetWC(GroupMax, 1200);
         G.L.JobMaximums[0] = GroupMax;
       },
       kxoAcct, 1500, FAILURE, "wclimit too high for group 'staff' (1500 > 1200)"},
      {"later messages name the new source",
       [&] {
         // The node limit of 1 comes from the class template, yet the text names alice. Her
         // walltime filled an unset one, and from then on messages carry her as the source.
         T->Request.NC = 1;
         SetWC(UserMax, 7200);
         U.L.JobMaximums[0] = UserMax;
         J->Request.NC = 2;
       },
       kxoClass, 1000, FAILURE, "nodes too high for user 'alice' (2 > 1)"},
      {"QoS override clears template, user and group walltime",
       [&] {
         SetWC(T, 1800);
         SetWC(UserMax, 1800);
         U.L.JobMaximums[0] = UserMax;
         SetWC(GroupMax, 1800);
         G.L.JobMaximums[0] = GroupMax;
         Q.L.OverrideJobPolicy = Record(true);
         // The override has to be applied after the user and group limits are joined. Otherwise
         // one of the three 1800 s limits would still refuse the 3600 s job.
         Q.L.OverrideJobPolicy->HLimit[kptMaxWC][0] = -1;
       },
       kxoClass, 3600, SUCCESS, ""},
      {"QoS override sets the node maximum",
       [&] {
         Q.L.OverrideJobPolicy = Record(true);
         Q.L.OverrideJobPolicy->HLimit[kptMaxNode][0] = 2;
         J->Request.NC = 3;
       },
       kxoClass, 3600, FAILURE, "nodes too high for qos 'high' (3 > 2)"},
      {"QoS override clears the template's processors",
       [&] {
         SetProcs(T, 2);
         Q.L.OverrideJobPolicy = Record(true);
         // Lifts the processor maximum of 2, which the job's 4 processors would exceed.
         Q.L.OverrideJobPolicy->HLimit[kptMaxProc][0] = -1;
       },
       kxoClass, 3600, SUCCESS, ""},
      {"QoS override sets the walltime",
       [&] {
         SetWC(T, 7200);
         Q.L.OverrideJobPolicy = Record(true);
         // A positive value replaces the template's 7200, and the message then names the QoS as
         // the source.
         Q.L.OverrideJobPolicy->HLimit[kptMaxWC][0] = 600;
       },
       kxoClass, 3600, FAILURE, "wclimit too high for qos 'high' (3600 > 600)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    // Fresh does not reset this pointer, so without this line the default user row would also
    // limit the rows after it.
    KSched.DefaultU = nullptr;
    for (kjob_t *X : {UserMax, GroupMax, DefMax})
      SetWC(X, 0);
    R.Set();
    // Runs after the row's setup because Fresh gave J 3600 s and each row needs a walltime placed
    // between its own limits.
    SetWC(J, R.JobWC);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Max(R.O, FALSE, Msg));
    EXPECT_STREQ(R.Msg, Msg);
  }

  // With the walltime cleared by the QoS, a default maximum template fills it again.
  Fresh();
  SetWC(T, 1800);
  Q.L.OverrideJobPolicy = Record(true);
  // Lifts the template's 1800 first. The default template's 2000 then fills the gap and refuses
  // 3600, so defaults are applied after the override.
  Q.L.OverrideJobPolicy->HLimit[kptMaxWC][0] = -1;
  SetWC(DefMax, 2000);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, Max(kxoClass, FALSE, Msg, DefMax));
  EXPECT_NE(nullptr, strstr(Msg, "(3600 > 2000)")) << Msg;
}

// Walltime, nodes, flags and command are taken from the default when the template has none. Memory
// differs: the default's value replaces the template's even when it is 0, which removes the
// maximum.
TEST_F(KJobTemplateLimitTest, DefaultMaximumFillsWhatIsUnset)
{
  kjob_t *D = Make("dmax");
  struct Row {
    const char *Name;
    std::function<void()> Set;
    int Want;
    const char *Msg;
  };
  const Row Rows[] = {
      {"zero default memory removes the memory maximum",
       [&] { T->Req[0]->DRes.Mem = 50; }, SUCCESS, ""},
      {"default memory replaces the template's",
       [&] {
         // The template's 500 MB would let the 100 MB job pass. The default's 60 replaces it, and
         // the job is refused.
         T->Req[0]->DRes.Mem = 500;
         D->Req[0]->DRes.Mem = 60;
       },
       FAILURE, "mem too high for class 'batch' (100 > 60)"},
      {"default walltime where the template has none", [&] { SetWC(D, 1800); }, FAILURE,
       "wclimit too high for class 'batch' (3600 > 1800)"},
      {"template walltime wins", [&] { SetWC(D, 1800); SetWC(T, 7200); }, SUCCESS, ""},
      {"default nodes", [&] { J->Request.NC = 3; D->Request.NC = 2; }, FAILURE,
       "nodes too high for class 'batch' (3 > 2)"},
      {"default flags",
       [&] {
         bmset(&J->Flags, kjfInteractive);
         bmset(&D->Flags, kjfInteractive);
       },
       FAILURE, "flag INTERACTIVE not allowed"},
      {"default command",
       [&] {
         KUStrDup(&J->Env.Cmd, "/x/y");
         KUStrDup(&D->Env.Cmd, "/x");
       },
       FAILURE, "required cmd matches (/x/y == /x) for class 'batch'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    // D is shared by the rows, unlike J and T. These lines undo the fields the rows set on it, so
    // a new row that sets another field of D has to reset it here too.
    D->Req[0]->DRes.Mem = 0;
    SetWC(D, 0);
    D->Request.NC = 0;
    bmclear(&D->Flags);
    KUFree(&D->Env.Cmd);
    R.Set();
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Max(kxoClass, FALSE, Msg, D));
    EXPECT_STREQ(R.Msg, Msg);
  }
}

// The GPU count of a template is a limit only with kjifPBSGPUSSpecified set. That flag is also
// what makes a count of 0 a real maximum; such a maximum refuses even with Adjust set and leaves
// the job's 4 GPUs alone.
TEST_F(KJobTemplateLimitTest, GPUsAreBoundedAndAdjusted)
{
  struct Row {
    const char *Name;
    bool Flag;
    int TplGPUs, JobGPUs;
    bool IsMax;
    kbool_t Adjust;
    int Want;
    const char *Msg;
    // The job's GPU count after the call: the template's count where an adjustment succeeded,
    // otherwise the number the job started with.
    int JobAfter;
  } Rows[] = {
      {"max over", true, 2, 4, true, FALSE, FAILURE, "gpu too high for class 'batch' (4 > 2)", 4},
      {"max at", true, 2, 2, true, FALSE, SUCCESS, "", 2},
      {"max without the flag is no limit", false, 2, 4, true, FALSE, SUCCESS, "", 4},
      {"max lowered", true, 2, 4, true, TRUE, SUCCESS, "", 2},
      {"max of none cannot be adjusted to", true, 0, 4, true, TRUE, FAILURE,
       "gpu too high for class 'batch' (4 > 0)", 4},
      {"min under", true, 2, 1, false, FALSE, FAILURE, "gpu too low for class 'batch' (1 > 2)", 1},
      {"min raised", true, 2, 1, false, TRUE, SUCCESS, "", 2},
      {"min without the flag is no limit", false, 2, 0, false, FALSE, SUCCESS, "", 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    if (R.Flag)
      bmset(&T->IFlags, kjifPBSGPUSSpecified);
    SetGPUs(T, R.TplGPUs);
    if (R.JobGPUs > 0)
      SetGPUs(J, R.JobGPUs);
    char Msg[KMAX_LINE] = "stale";
    const int Got = R.IsMax ? KJobCheckJMaxLimits(J, kxoClass, "batch", T, nullptr, R.Adjust, Msg)
                            : KJobCheckJMinLimits(J, kxoClass, "batch", T, nullptr, R.Adjust, Msg,
                                                  KMAX_LINE);
    EXPECT_EQ(R.Want, Got);
    EXPECT_STREQ(R.Msg, Msg);
    EXPECT_EQ(R.JobAfter, GPUs(J));
  }
}

// Generic resources are compared when the check is made for a job template and ignored for a
// class. Refusals carry no text in either direction.
TEST_F(KJobTemplateLimitTest, GenericResourcesCountForJobTemplatesOnly)
{
  const int Lic = Gres("license");
  struct Row {
    const char *Name;
    // Marks the template's resource list as given even though it is empty, which means the
    // template allows none; a job asking for one license is then refused.
    bool Specified;
    int TplCount, JobCount;
    KXMLOTypeEnum O;
    int WantMax, WantMin;
  } Rows[] = {
      {"template allows none", true, 0, 1, kxoJob, FAILURE, SUCCESS},
      {"template allows none, class check", true, 0, 1, kxoClass, SUCCESS, SUCCESS},
      {"over the template's count", false, 2, 3, kxoJob, FAILURE, SUCCESS},
      {"at the template's count", false, 2, 2, kxoJob, SUCCESS, SUCCESS},
      {"under the template's count", false, 2, 1, kxoJob, SUCCESS, FAILURE},
      {"job asks for none", false, 2, 0, kxoJob, SUCCESS, FAILURE},
      {"under the count, class check", false, 2, 1, kxoClass, SUCCESS, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    // With a single task the count per task and the count for the whole job are the same number,
    // so the expected results do not depend on the 4 tasks set by Fresh.
    J->Req[0]->TaskCount = 1;
    T->Req[0]->DRes.GResSpecified = R.Specified ? TRUE : FALSE;
    if (R.TplCount > 0)
      T->Req[0]->DRes.GenericRes.SetCount(Lic, R.TplCount);
    if (R.JobCount > 0)
      J->Req[0]->DRes.GenericRes.SetCount(Lic, R.JobCount);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.WantMax, KJobCheckJMaxLimits(J, R.O, "tpl", T, nullptr, FALSE, Msg));
    EXPECT_STREQ("", Msg);
    EXPECT_EQ(R.WantMin, KJobCheckJMinLimits(J, R.O, "tpl", T, nullptr, FALSE, Msg, KMAX_LINE));
    EXPECT_STREQ("", Msg);
  }
}

// A clock above the template's breaks the maximum and one below it breaks the minimum. Equal
// values pass both, and so does a job value of -1.
TEST_F(KJobTemplateLimitTest, CPUClockOrdersAgainstTheTemplate)
{
  struct Row {
    int Tpl, Job;
    int WantMax, WantMin;
  } Rows[] = {{1000, 2000, FAILURE, SUCCESS},
              {2000, 1000, SUCCESS, FAILURE},
              {2000, 2000, SUCCESS, SUCCESS},
              {2000, -1, SUCCESS, SUCCESS}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::to_string(R.Tpl) + " vs " + std::to_string(R.Job));
    Fresh();
    T->Req[0]->CPUClock.cpuclock_value = R.Tpl;
    J->Req[0]->CPUClock.cpuclock_value = R.Job;
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(R.WantMax, Max(kxoClass, FALSE, Msg));
    EXPECT_EQ(R.WantMin, Min(kxoClass, FALSE, Msg));
    EXPECT_STREQ("", Msg);
  }
}

// The mirror of the maximum table: the template's values are now the least a job must have, and an
// equal value is enough.
TEST_F(KJobTemplateLimitTest, MinimumRefusesWhatFallsShortOfEachLimit)
{
  const int Fast = KNodeFeatureGetIndex("fast", kAdd);
  const KJTLCase Rows[] = {
      {"meets every minimum",
       [](kjob_t *J, kjob_t *T) {
         SetWC(T, 1800);
         T->Request.NC = 1;
         SetProcs(T, 2);
         T->Req[0]->DRes.Mem = 50;
         T->PSDedicated = 1000;
         T->CPULimit = 10;
         J->CPULimit = 10;
         // The required command is a prefix as well, so "/opt/" is met by "/opt/app".
         KUStrDup(&T->Env.Cmd, "/opt/");
         KUStrDup(&J->Env.Cmd, "/opt/app");
       },
       SUCCESS, ""},
      {"command prefix",
       [](kjob_t *J, kjob_t *T) {
         KUStrDup(&J->Env.Cmd, "/bin/x");
         KUStrDup(&T->Env.Cmd, "/opt/app");
       },
       FAILURE, "required cmd does not match (/bin/x != /opt/app) for class 'batch'"},
      {"no command", [](kjob_t *, kjob_t *T) { KUStrDup(&T->Env.Cmd, "/opt/app"); }, FAILURE,
       "required cmd does not match ( != /opt/app) for class 'batch'"},
      {"alternate name prefix",
       [](kjob_t *J, kjob_t *T) {
         KJobSetText(J, J->AName, "other");
         KJobSetText(T, T->AName, "proj");
       },
       FAILURE, "required aname does not match (other != proj) for class 'batch'"},
      {"walltime", [](kjob_t *, kjob_t *T) { SetWC(T, 7200); }, FAILURE,
       "wclimit too low (3600 < 7200) for class 'batch'"},
      {"unlimited walltime passes",
       [](kjob_t *J, kjob_t *T) {
         // An unlimited walltime satisfies any finite minimum, although -1 is the smaller number.
         SetWC(J, -1);
         SetWC(T, 7200);
       },
       SUCCESS, ""},
      {"cpu time",
       [](kjob_t *J, kjob_t *T) {
         J->CPULimit = 100;
         T->CPULimit = 500;
       },
       FAILURE, "cpulimit too low (100 < 500) for class 'batch'"},
      {"nodes", [](kjob_t *, kjob_t *T) { T->Request.NC = 2; }, FAILURE,
       "nodes too low (1 < 2) for class 'batch'"},
      {"processors", [](kjob_t *, kjob_t *T) { SetProcs(T, 8); }, FAILURE,
       "procs too low for class 'batch' (4 < 8)"},
      {"processors count the larger of total and requested",
       [](kjob_t *J, kjob_t *T) {
         // The job requests 4 processors but its total is 8, and the larger of the two meets the
         // minimum of 8.
         J->TotalProcCount = 8;
         SetProcs(T, 8);
       },
       SUCCESS, ""},
      {"memory", [](kjob_t *, kjob_t *T) { T->Req[0]->DRes.Mem = 200; }, FAILURE,
       "mem too low for class 'batch' (100 < 200)"},
      {"processor-seconds", [](kjob_t *, kjob_t *T) { T->PSDedicated = 20000; }, FAILURE,
       "proc-seconds too low for class 'batch' (14400 < 20000)"},
      {"processor-seconds of an unlimited walltime pass",
       [](kjob_t *J, kjob_t *T) {
         // The product counts as unlimited and passes. Computed plainly, 4 x -1 would fall short
         // of 20000.
         SetWC(J, -1);
         T->PSDedicated = 20000;
       },
       SUCCESS, ""},
      {"tasks per node", [](kjob_t *, kjob_t *T) { T->Req[0]->TasksPerNode = 2; }, FAILURE,
       "TPN too low for class 'batch' (0 < 2)"},
      {"flag required", [](kjob_t *, kjob_t *T) { bmset(&T->Flags, kjfInteractive); }, FAILURE,
       "flag INTERACTIVE required"},
      {"flag present",
       [](kjob_t *J, kjob_t *T) {
         // The job has to carry the template's flags but may carry more, so the extra kjfBackfill
         // does no harm.
         bmset(&T->Flags, kjfInteractive);
         bmset(&J->Flags, kjfInteractive);
         bmset(&J->Flags, kjfBackfill);
       },
       SUCCESS, ""},
      {"features", [&](kjob_t *, kjob_t *T) { bmset(&T->Req[0]->ReqFBM, Fast); }, FAILURE,
       "class 'batch' MIN.FEATURES not satisfied"},
      {"features present",
       [&](kjob_t *J, kjob_t *T) {
         bmset(&T->Req[0]->ReqFBM, Fast);
         bmset(&J->Req[0]->ReqFBM, Fast);
       },
       SUCCESS, ""},
      {"operating system", [](kjob_t *, kjob_t *T) { T->Req[0]->Opsys = 3; }, FAILURE, ""},
      {"same operating system",
       [](kjob_t *J, kjob_t *T) {
         // The two values are compared for equality. A job without the template's value is refused
         // with an empty message, as the row above shows.
         T->Req[0]->Opsys = 3;
         J->Req[0]->Opsys = 3;
       },
       SUCCESS, ""},
      {"system-job type of a plain job",
       [](kjob_t *, kjob_t *T) {
         // J has no System record here, so a plain job is refused when the template demands a
         // system-job type.
         T->System = new ksysjob_t{};
         T->System->JobType = ksjtGeneric;
       },
       FAILURE, ""},
      {"other system-job type",
       [](kjob_t *J, kjob_t *T) {
         T->System = new ksysjob_t{};
         T->System->JobType = ksjtGeneric;
         J->System = new ksysjob_t{};
         J->System->JobType = ksjtDataStaging;
       },
       FAILURE, ""},
      {"resource manager", [&](kjob_t *J, kjob_t *T) { T->SubmitRM = &RM; J->SubmitRM = &RM2; },
       FAILURE, "rm pbs1 required by class 'batch'"},
  };
  for (const KJTLCase &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    R.Set(J, T);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Min(kxoClass, FALSE, Msg));
    EXPECT_STREQ(R.Msg, Msg);
  }
}

// The minimum check words its source in two ways: class, or job template for the other kinds. An
// account therefore appears as "job template 'physics'", while the maximum check says "acct
// 'physics'". A null name prints as an empty one.
TEST_F(KJobTemplateLimitTest, MinimumLabelsOtherSourcesJobTemplate)
{
  SetWC(T, 7200);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobCheckJMinLimits(J, kxoAcct, "physics", T, nullptr, FALSE, Msg,
                                         KMAX_LINE));
  EXPECT_STREQ("wclimit too low (3600 < 7200) for job template 'physics'", Msg);
  EXPECT_EQ(FAILURE, KJobCheckJMinLimits(J, kxoJob, nullptr, T, nullptr, FALSE, Msg, KMAX_LINE));
  EXPECT_STREQ("wclimit too low (3600 < 7200) for job template ''", Msg);
}

// With Adjust set the job is raised to the minimum. Processor-seconds pass without a change
// although 14400 is far below 1000000, and tasks per node still refuse.
TEST_F(KJobTemplateLimitTest, MinimumAdjustsTheJobWhereItMay)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *J, kjob_t *T)> Set;
    int Want;
    std::function<void(const kjob_t *J)> Check;
  };
  const Row Rows[] = {
      {"walltime raised", [](kjob_t *, kjob_t *T) { SetWC(T, 7200); }, SUCCESS,
       [](const kjob_t *J) { EXPECT_EQ(7200, J->SpecWCLimit[1]); }},
      {"cpu time raised", [](kjob_t *, kjob_t *T) { T->CPULimit = 500; }, SUCCESS,
       [](const kjob_t *J) { EXPECT_EQ(500, J->CPULimit); }},
      {"nodes raised", [](kjob_t *, kjob_t *T) { T->Request.NC = 2; }, SUCCESS,
       [](const kjob_t *J) { EXPECT_EQ(2, J->Request.NC); }},
      {"processors raised", [](kjob_t *, kjob_t *T) { SetProcs(T, 8); }, SUCCESS,
       [](const kjob_t *J) { EXPECT_EQ(8, J->Request.TC); }},
      {"memory raised", [](kjob_t *, kjob_t *T) { T->Req[0]->DRes.Mem = 200; }, SUCCESS,
       [](const kjob_t *J) { EXPECT_EQ(200, J->Req[0]->DRes.Mem); }},
      {"processor-seconds pass unchanged", [](kjob_t *, kjob_t *T) { T->PSDedicated = 1e6; },
       SUCCESS, [](const kjob_t *J) { EXPECT_EQ(3600, J->SpecWCLimit[1]); }},
      {"tasks per node still fail", [](kjob_t *, kjob_t *T) { T->Req[0]->TasksPerNode = 2; },
       FAILURE, [](const kjob_t *J) { EXPECT_EQ(0, J->Req[0]->TasksPerNode); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    R.Set(J, T);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Min(kxoClass, TRUE, Msg));
    // Holds for the refused tasks-per-node row too: with Adjust set that failure leaves the
    // message empty.
    EXPECT_STREQ("", Msg);
    R.Check(J);
  }
}

// RequiredCredList works the other way round from the maximum check: there a listed name is
// refused, here a job whose name is not listed is refused.
TEST_F(KJobTemplateLimitTest, MinimumCredentialListsAdmitListedOrAll)
{
  kgcred_t Bob{};
  strcpy(Bob.Name, "bob");
  struct Row {
    const char *Name;
    std::vector<std::pair<KAttrEnum, const char *>> List;
    std::function<void(kjob_t *J)> Job;
    int Want;
    const char *Msg;
  };
  // "ALL" admits everyone in user and account lists but is an ordinary name in a QoS list. A user
  // entry that starts with byte 1 does not count, so bob passes as if there were no list. Its
  // literal is split because the "b" of "bob" would otherwise be read as part of the hex escape.
  const Row Rows[] = {
      {"alice and ALL admit bob", {{kaUser, "alice"}, {kaUser, "ALL"}},
       [&](kjob_t *J) { J->Credential.U = &Bob; }, SUCCESS, ""},
      {"alice only refuses bob", {{kaUser, "alice"}}, [&](kjob_t *J) { J->Credential.U = &Bob; },
       FAILURE, "user bob not in job template 'tpl' user list"},
      {"alice only admits alice", {{kaUser, "alice"}}, [](kjob_t *) {}, SUCCESS, ""},
      {"a job without user", {{kaUser, "alice"}}, [](kjob_t *J) { J->Credential.U = nullptr; },
       FAILURE, "user required by job template 'tpl'"},
      {"marked user entries do not count", {{kaUser, "\x01" "bob"}},
       [&](kjob_t *J) { J->Credential.U = &Bob; }, SUCCESS, ""},
      {"group", {{kaGroup, "wheel"}}, [](kjob_t *) {}, FAILURE,
       "group staff not in job template 'tpl' group list"},
      {"account", {{kaAcct, "chem"}}, [](kjob_t *) {}, FAILURE,
       "account physics not in job template 'tpl' account list"},
      {"account ALL", {{kaAcct, "ALL"}}, [](kjob_t *) {}, SUCCESS, ""},
      {"class missing", {{kaClass, "batch"}}, [](kjob_t *J) { J->Credential.C = nullptr; },
       FAILURE, "class required by job template 'tpl'"},
      {"QoS listed", {{kaQOS, "high"}}, [](kjob_t *) {}, SUCCESS, ""},
      {"QoS ALL is a name like any other", {{kaQOS, "ALL"}}, [](kjob_t *) {}, FAILURE,
       "QOS high not in job template 'tpl' QOS list"},
      {"QoS missing", {{kaQOS, "high"}}, [](kjob_t *J) { J->Credential.Q = nullptr; }, FAILURE,
       "QOS required by job template 'tpl'"},
      {"users come before QoS", {{kaQOS, "low"}, {kaUser, "carol"}}, [](kjob_t *) {}, FAILURE,
       "user alice not in job template 'tpl' user list"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    // Entries are added in the row's order. The last row lists the QoS first and still expects the
    // user message, so the order of the checks is fixed and does not follow the list.
    for (const auto &[Type, Name] : R.List)
      Cred(T, Type, Name);
    R.Job(J);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Min(kxoJob, FALSE, Msg));
    EXPECT_STREQ(R.Msg, Msg);
  }
}

// The template's partitions are alternatives: one partition in common with the request is enough,
// so a request for 1 and 3 passes against 1 and 2.
TEST_F(KJobTemplateLimitTest, MinimumPartitionsMustBeRequested)
{
  KParReset();
  strcpy(KPar[1].Name, "a");
  strcpy(KPar[2].Name, "b");
  strcpy(KPar[3].Name, "c");
  struct Row {
    const char *Name;
    std::vector<int> Requested; // -1: every slot
    int Want;
  } Rows[] = {
      {"one of the set", {2}, SUCCESS},   {"another partition", {3}, FAILURE},
      {"no request", {}, FAILURE},        {"every partition", {-1}, FAILURE},
      {"set and another", {1, 3}, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    bmset(&T->PAL, 1);
    bmset(&T->PAL, 2);
    for (int P : R.Requested) {
      // Sets bits 0 to 31, named slots or not. The job then technically overlaps the template, but
      // a request for everything is treated like no specific request and refused.
      if (P < 0)
        for (int I = 0; I < 32; I++)
          bmset(&J->SpecPAL, I);
      else
        bmset(&J->SpecPAL, P);
    }
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Min(kxoClass, FALSE, Msg));
    EXPECT_STREQ("", Msg);
  }
  // KPar is global, so the names given above are removed before another test runs.
  KParReset();
}

// A walltime set on the template wins even when it is lower than the default: with 60 against 7200
// the 3600 s job passes. Memory is again taken from the default, so 400 replaces the template's
// 10.
TEST_F(KJobTemplateLimitTest, DefaultMinimumFillsWhatIsUnset)
{
  kjob_t *D = Make("dmin");
  struct Row {
    const char *Name;
    std::function<void()> Set;
    int Want;
    const char *Msg;
  };
  const Row Rows[] = {
      {"default walltime", [&] { SetWC(D, 7200); }, FAILURE,
       "wclimit too low (3600 < 7200) for class 'batch'"},
      {"template walltime wins", [&] { SetWC(D, 7200); SetWC(T, 60); }, SUCCESS, ""},
      {"default memory replaces the template's",
       [&] {
         T->Req[0]->DRes.Mem = 10;
         D->Req[0]->DRes.Mem = 400;
       },
       FAILURE, "mem too low for class 'batch' (100 < 400)"},
      {"default processors", [&] { SetProcs(D, 16); }, FAILURE,
       "procs too low for class 'batch' (4 < 16)"},
      {"default alternate name", [&] { KJobSetText(D, D->AName, "proj"); }, FAILURE,
       "required aname does not match ( != proj) for class 'batch'"},
      {"default tasks per node", [&] { D->Req[0]->TasksPerNode = 3; }, FAILURE,
       "TPN too low for class 'batch' (0 < 3)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    // Undoes what the rows set on the shared D. The processor count needs both its number and its
    // flag cleared, since the flag is what turns the number into a limit.
    SetWC(D, 0);
    D->Request.TC = 0;
    bmunset(&D->IFlags, kjifTasksSpecified);
    D->Req[0]->DRes.Mem = 0;
    D->Req[0]->TasksPerNode = 0;
    KJobSetText(D, D->AName, nullptr);
    R.Set();
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, Min(kxoClass, FALSE, Msg, D));
    EXPECT_STREQ(R.Msg, Msg);
  }
}

TEST_F(KJobTemplateLimitTest, MessagesStayInsideTheCallersBuffer)
{
  // A short minimum-check buffer: cut and terminated, the byte after it untouched.
  SetWC(T, 7200);
  // 16 bytes are offered to the check and the 17th is a guard. "wclimit too low" has 15 characters
  // and fills the 16 together with its terminator.
  char Small[17];
  memset(Small, '#', sizeof(Small));
  EXPECT_EQ(FAILURE, KJobCheckJMinLimits(J, kxoClass, "batch", T, nullptr, FALSE, Small, 16));
  EXPECT_STREQ("wclimit too low", Small);
  EXPECT_EQ('#', Small[16]);

  // A command far longer than a line: the maximum check stops at KMAX_LINE bytes.
  Fresh();
  const std::string Long(3 * KMAX_LINE, 'x');
  KUStrDup(&J->Env.Cmd, Long.c_str());
  // Two characters are enough to match the long command as a prefix, so the maximum check refuses
  // the job and has to print a command that does not fit.
  KUStrDup(&T->Env.Cmd, "xx");
  // The 64 bytes beyond KMAX_LINE take in a small overrun, so it shows up as a changed '#' instead
  // of damaging other memory.
  std::vector<char> Buf(KMAX_LINE + 64, '#');
  EXPECT_EQ(FAILURE, KJobCheckJMaxLimits(J, kxoClass, "batch", T, nullptr, FALSE, Buf.data()));
  EXPECT_EQ(static_cast<size_t>(KMAX_LINE - 1), strlen(Buf.data()));
  EXPECT_EQ('#', Buf[KMAX_LINE]);

  // The account check bounds both of its checks by its buffer size.
  Fresh();
  kjob_t *AMin = Make("amin");
  SetWC(AMin, 7200);
  // Just a minimum is set on the account, so the cut message comes from its minimum check: 7
  // characters and the terminator in 8 bytes.
  A.L.JobMinimums[0] = AMin;
  memset(Small, '#', sizeof(Small));
  EXPECT_EQ(FAILURE, KJobCheckAccountJLimits(J, &A, FALSE, Small, 8));
  EXPECT_STREQ("wclimit", Small);
  EXPECT_EQ('#', Small[8]);
}

// A null job, template, account or QoS means there is nothing to check, which is a success and not
// an error.
TEST_F(KJobTemplateLimitTest, MissingJobOrTemplatePasses)
{
  // The first call has to clear this text although it has no job to look at; the remaining calls
  // then have to leave the buffer empty.
  char Msg[KMAX_LINE] = "stale";
  EXPECT_EQ(SUCCESS, KJobCheckJMaxLimits(nullptr, kxoClass, "batch", T, nullptr, FALSE, Msg));
  EXPECT_STREQ("", Msg);
  EXPECT_EQ(SUCCESS, KJobCheckJMinLimits(nullptr, kxoClass, "batch", T, nullptr, FALSE, Msg,
                                         KMAX_LINE));
  EXPECT_EQ(SUCCESS, KJobCheckJMaxLimits(J, kxoJob, "t", nullptr, nullptr, FALSE, Msg));
  // Also passes a buffer size of 0, so the check has to succeed without room for even a
  // terminator.
  EXPECT_EQ(SUCCESS, KJobCheckJMinLimits(J, kxoJob, "t", nullptr, nullptr, FALSE, Msg, 0));
  EXPECT_EQ(SUCCESS, KJobCheckAccountJLimits(J, nullptr, FALSE, Msg, KMAX_LINE));
  EXPECT_EQ(SUCCESS, KJobCheckAccountJLimits(nullptr, &A, FALSE, Msg, KMAX_LINE));
  EXPECT_EQ(SUCCESS, KJobCheckQOSJLimits(J, nullptr, FALSE, Msg));
  EXPECT_EQ(SUCCESS, KJobCheckQOSJLimits(nullptr, &Q, FALSE, Msg));
  EXPECT_STREQ("", Msg);
}

// The account's own templates are used, or the default account's when it has none. Unlike the
// default user in the maximum check, the message still names the account being checked, 'physics'.
TEST_F(KJobTemplateLimitTest, AccountChecksItsMaximumThenItsMinimum)
{
  kjob_t *AMax = Make("amax");
  kjob_t *AMin = Make("amin");
  kjob_t *DMax = Make("dmax");
  kjob_t *DMin = Make("dmin");
  struct Row {
    const char *Name;
    std::function<void()> Set;
    kbool_t Adjust;
    int Want;
    const char *Msg;
    // J's walltime after the call; it differs from Fresh's 3600 just in the row that allows an
    // adjustment.
    long WCAfter;
  };
  const Row Rows[] = {
      {"no templates", [] {}, FALSE, SUCCESS, "", 3600},
      {"account maximum", [&] { SetWC(AMax, 1800); A.L.JobMaximums[0] = AMax; }, FALSE,
       FAILURE, "wclimit too high for acct 'physics' (3600 > 1800)", 3600},
      {"account minimum", [&] { SetWC(AMin, 7200); A.L.JobMinimums[0] = AMin; }, FALSE, FAILURE,
       "wclimit too low (3600 < 7200) for job template 'physics'", 3600},
      {"default account maximum",
       [&] {
         SetWC(DMax, 1800);
         DefA.L.JobMaximums[0] = DMax;
         KSched.DefaultA = &DefA;
       },
       FALSE, FAILURE, "wclimit too high for acct 'physics' (3600 > 1800)", 3600},
      {"default account minimum",
       [&] {
         SetWC(DMin, 7200);
         DefA.L.JobMinimums[0] = DMin;
         KSched.DefaultA = &DefA;
       },
       FALSE, FAILURE, "wclimit too low (3600 < 7200) for job template 'physics'", 3600},
      {"maximum failure skips the minimum",
       [&] {
         SetWC(AMax, 1800);
         A.L.JobMaximums[0] = AMax;
         // A second violation, since J has no such alternate name. The expected text is the
         // maximum's, which shows that the minimum is not consulted after a failure.
         KJobSetText(AMin, AMin->AName, "zzz");
         A.L.JobMinimums[0] = AMin;
       },
       FALSE, FAILURE, "wclimit too high for acct 'physics' (3600 > 1800)", 3600},
      {"adjusted by the maximum",
       [&] { SetWC(AMax, 1800); A.L.JobMaximums[0] = AMax; }, TRUE, SUCCESS, "", 1800},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    // Fresh leaves KSched alone, and the four templates below are shared as well, so both are
    // cleared before the row's setup.
    KSched.DefaultA = nullptr;
    for (kjob_t *X : {AMax, AMin, DMax, DMin}) {
      SetWC(X, 0);
      KJobSetText(X, X->AName, nullptr);
    }
    R.Set();
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KJobCheckAccountJLimits(J, &A, R.Adjust, Msg, KMAX_LINE));
    EXPECT_STREQ(R.Msg, Msg);
    EXPECT_EQ(R.WCAfter, J->SpecWCLimit[1]);
  }
}

// One job goes through the calls in sequence. The refusals run with Adjust FALSE and leave it
// unchanged, so each expected message builds on the walltime set before it.
TEST_F(KJobTemplateLimitTest, QOSWalltimeComesFromItsOrTheDefaultTemplate)
{
  kjob_t *QMax = Make("qmax");
  kjob_t *DMax = Make("dqmax");
  SetWC(QMax, 1800);
  SetWC(DMax, 900);
  KSched.DefaultQ = &DefQ;
  DefQ.L.JobMaximums[0] = DMax;
  char Msg[KMAX_LINE] = "";

  EXPECT_EQ(FAILURE, KJobCheckQOSJLimits(J, &Q, FALSE, Msg));
  EXPECT_STREQ("wclimit too high (3600 > 900)", Msg);

  // The QoS's own 1800 now applies although the default's 900 is lower: the default is a
  // substitute and is not combined with it.
  Q.L.JobMaximums[0] = QMax;
  KTestLog Log;
  // Capture has to start before the next call, whose refusal is also expected in the log, with the
  // job and QoS names that the returned message lacks.
  Log.Start(9);
  EXPECT_EQ(FAILURE, KJobCheckQOSJLimits(J, &Q, FALSE, Msg));
  EXPECT_STREQ("wclimit too high (3600 > 1800)", Msg);
  EXPECT_NE(std::string::npos,
            Log.Text().find("job job.1 cannot access qos high - wclimit too high (3600 > 1800)"));

  SetWC(J, -1);
  EXPECT_EQ(FAILURE, KJobCheckQOSJLimits(J, &Q, FALSE, Msg));
  EXPECT_STREQ("wclimit too high (-1 > 1800)", Msg);

  // Adjusting turns the unlimited walltime into 1800 and clears the message of the failed call
  // before it.
  EXPECT_EQ(SUCCESS, KJobCheckQOSJLimits(J, &Q, TRUE, Msg));
  EXPECT_STREQ("", Msg);
  EXPECT_EQ(1800, J->SpecWCLimit[1]);
}

// A QoS with a JobPolicy record is judged by that record alone. The default QoS's record is used
// when there is none, not to fill in kinds that the QoS's own record leaves unset.
TEST_F(KJobTemplateLimitTest, QOSPerJobRecordDecidesAlone)
{
  KParReset();
  KPar[0].MaxPPN = 64;
  KSched.DefaultQ = &DefQ;
  struct Row {
    const char *Name;
    std::function<void()> Set;
    int Procs;
    int Want;
    const char *Msg;
  };
  const Row Rows[] = {
      {"default QoS limits a QoS without a record",
       [&] {
         DefQ.L.JobPolicy = Record(false);
         DefQ.L.JobPolicy->HLimit[kptMaxProc][0] = 16;
       },
       32, FAILURE, "job 'job.1' violates MAXPROC policy of 16 (R: 32, U: 0)"},
      {"at the default QoS's limit",
       [&] {
         DefQ.L.JobPolicy = Record(false);
         DefQ.L.JobPolicy->HLimit[kptMaxProc][0] = 16;
       },
       16, SUCCESS, ""},
      {"a record leaving the kind unset is unlimited",
       [&] {
         DefQ.L.JobPolicy = Record(false);
         DefQ.L.JobPolicy->HLimit[kptMaxProc][0] = 16;
         // An empty record of its own is enough to shut out the default's limit of 16, so the
         // 32-processor job passes.
         Q.L.JobPolicy = Record(false);
       },
       32, SUCCESS, ""},
      {"the QoS's own limit",
       [&] {
         DefQ.L.JobPolicy = Record(false);
         DefQ.L.JobPolicy->HLimit[kptMaxProc][0] = 64;
         Q.L.JobPolicy = Record(false);
         // The job's 32 processors fit the default's 64 but not this 8, and the message quotes 8.
         Q.L.JobPolicy->HLimit[kptMaxProc][0] = 8;
       },
       32, FAILURE, "job 'job.1' violates MAXPROC policy of 8 (R: 32, U: 0)"},
      {"usage on the record does not count against one job",
       [&] {
         Q.L.JobPolicy = Record(false);
         Q.L.JobPolicy->HLimit[kptMaxProc][0] = 8;
         // If this usage counted, 100 + 8 would exceed the limit of 8. A per-job limit looks at
         // the one job, which is also why the messages show U: 0.
         Q.L.JobPolicy->Usage[kptMaxProc][0] = 100;
       },
       8, SUCCESS, ""},
      {"node limit",
       [&] {
         Q.L.JobPolicy = Record(false);
         Q.L.JobPolicy->HLimit[kptMaxNode][0] = 1;
         J->Request.NC = 3;
       },
       4, FAILURE, "job 'job.1' violates MAXNODE policy of 1 (R: 3, U: 0)"},
      {"walltime limit",
       [&] {
         Q.L.JobPolicy = Record(false);
         Q.L.JobPolicy->HLimit[kptMaxWC][0] = 600;
       },
       4, FAILURE, "job 'job.1' violates MAXWC policy of 600 (R: 3600, U: 0)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    J->State = kjsIdle;
    // Set apart from the SpecWCLimit slots that Fresh fills, with the same 3600 that the MAXWC row
    // expects as the requested amount.
    J->WCLimit = 3600;
    // The three counts are kept equal so that the R: value in a message is the row's number
    // whichever of them the check reads. This runs before the row's setup, which may change J
    // further.
    J->Request.TC = J->TotalProcCount = J->Req[0]->TaskCount = R.Procs;
    R.Set();
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KJobCheckQOSJLimits(J, &Q, FALSE, Msg));
    EXPECT_STREQ(R.Msg, Msg);
  }
  KParReset();
}

TEST_F(KJobTemplateLimitTest, QOSProcessorSecondsOfUnlimitedWalltimeAreUnlimited)
{
  KParReset();
  KSched.DefaultQ = &DefQ;
  Q.L.JobPolicy = Record(false);
  Q.L.JobPolicy->HLimit[kptMaxPS][0] = 1000000;
  J->State = kjsIdle;
  // Both the job's current and its specified walltime are made unlimited, so neither can supply a
  // finite factor.
  J->WCLimit = -1;
  SetWC(J, -1);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobCheckQOSJLimits(J, &Q, FALSE, Msg));
  EXPECT_NE(nullptr, strstr(Msg, "violates MAXPS policy of 1000000")) << Msg;
  // A plain product of 4 x -1 would be -4, which fits the limit or would print as a negative
  // request. The refusal above and this line rule out both.
  EXPECT_EQ(nullptr, strstr(Msg, "R: -")) << Msg;
  KParReset();
}

} // namespace
