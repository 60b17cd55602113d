// Job validation by the resource manager's command: the request line, the command's failure
// and the answers it gives, against a recording command runner and job modifier.
#include "KRMJobValidate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobLife.h"
#include "KJobAttrText.h"
#include "KJobSetAttr.h"
#include "KMB.h"
#include "KQOS.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KSNL.h"
#include "KString.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KWikiAVP.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the recording command runner saw and what it answers.
struct krmjvrec_t {
  std::vector<std::string> Calls;    // "run:<request>" and "modify:<attr>.<sub>=<value>"
  int Rc = SUCCESS;                  // answer of the runner
  std::string Response, Error;       // its output, its error text
  KStatusCodeEnum SC = kscNoError;   // its status
  bool ChangeNatType = false;        // the run switches NatType
  std::string RefuseModify;          // modify of this attribute fails
};
// One shared object, because the runner and the modifier are installed as plain function pointers
// and have no other way to reach the test. SetUp assigns a fresh value, so nothing carries over
// between tests.
krmjvrec_t KRMJVRec;

// Stands in for the command: logs the request line passed through O, then hands back the answers
// stored in KRMJVRec. It writes *SC without a null test, so the code under test has to supply
// storage even when its own caller passed nullptr for the status.
int KRMJVRun(krmnat_t *ND, void *O, KRMFuncEnum CmdType, KBaseProtocolEnum, unsigned char,
             const char *, const char *, std::string &Response, char *EMsg,
             KStatusCodeEnum *SC)
{
  EXPECT_EQ(krmXJobValidate, CmdType);
  KRMJVRec.Calls.push_back(std::string("run:") + static_cast<const char *>(O));
  // Overwrites the type in the middle of the run, which lets NatTypeSurvivesTheRun see whether the
  // caller puts the old value back.
  if (KRMJVRec.ChangeNatType)
    ND->NatType = krmstSLURM;
  Response = KRMJVRec.Response;
  KUStrCpy(EMsg, KRMJVRec.Error.c_str(), KMAX_LINE);
  *SC = KRMJVRec.SC;
  return KRMJVRec.Rc;
}

int KRMJVModify(kjob_t *, const char *Attr, const char *Sub, const char *Value,
                KObjectSetModeEnum Op, const char *, char *EMsg, int *)
{
  EXPECT_EQ(kSet, Op);
  // Logged before the refusal below, so a refused change still shows up in Calls. A missing Sub is
  // written as "-", which gives "modify:Account_Name.-=proj" for an account.
  KRMJVRec.Calls.push_back(std::string("modify:") + Attr + "." + ((Sub != nullptr) ? Sub : "-") +
                           "=" + Value);
  // The default empty RefuseModify equals no attribute name the tests use, so modifications
  // succeed unless a test names one.
  if (KRMJVRec.RefuseModify == Attr) {
    KUStrCpy(EMsg, "refused", KMAX_LINE);
    return FAILURE;
  }
  return SUCCESS;
}

class KRMJobValidateTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Clean();
    KRMJVRec = krmjvrec_t{};
    KSched.Time = 1700000000;
    const krmjobvalidatecalls_t Calls{KRMJVRun, KRMJVModify};
    KRMJobValidateSetCalls(&Calls);
    ASSERT_EQ(SUCCESS, KRMAdd("val", &R));
    R->FuncURL[krmXJobValidate] = "exec:///opt/validate";
    R->ND.Path[krmXJobValidate] = "/opt/validate";
    R->ND.Protocol[krmXJobValidate] = kbpExec;
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &User));
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Group));
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
    ASSERT_EQ(SUCCESS, KClassAdd("fast", &Fast));
    ASSERT_EQ(SUCCESS, KQOSAdd("high", &High));
  }
  void TearDown() override
  {
    // Jobs go before Clean because they point at the user, group, class and QoS entries whose
    // tables Clean resets. The vector is cleared afterwards, as its pointers are stale by then.
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    KRMJobValidateSetCalls(nullptr);
    Clean();
  }
  static void Clean()
  {
    // Runs ahead of KRMTableReset, since it takes the MB pointers from the table entries.
    for (krm_t &M : KRM)
      KMBFree(&M.MB, TRUE);
    KRMTableReset();
    KRMFuncReset();
    KClassTableReset();
    KQOSTableReset();
    KCredTableReset();
    KGResReset();
    KSchedReset();
  }
  // A job of user alice with nothing else set.
  kjob_t *Job(const char *Name)
  {
    // EXPECT is used because ASSERT returns without a value and this helper must return a job. The
    // job is also put in Jobs, which makes TearDown its owner.
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    Jobs.push_back(J);
    J->Credential.U = User;
    return J;
  }

 public:
  // Public because the Fill lambdas reach these members through a KRMJobValidateTest pointer, as
  // in T->Group.
  krm_t *R = nullptr;
  kgcred_t *User = nullptr, *Group = nullptr;
  kclass_t *Batch = nullptr, *Fast = nullptr;
  kqos_t *High = nullptr;
  std::vector<kjob_t *> Jobs;
};

TEST_F(KRMJobValidateTest, RequestLineHoldsWhatTheJobHas)
{
  struct Row {
    const char *Name;
    // A plain function pointer, so the lambdas cannot capture; the fixture is passed in as T
    // instead.
    void (*Fill)(kjob_t *J, KRMJobValidateTest *T);
    const char *Want;
  };
  // Items are left out when the job lacks the value, and those present keep a fixed order. Each
  // item ends with a blank, except GRES, which closes the line without one.
  const Row Rows[] = {
      {"user only", [](kjob_t *, KRMJobValidateTest *) {}, "UNAME=alice "},
      {"wall clock", [](kjob_t *J, KRMJobValidateTest *) { J->SpecWCLimit[0] = 3600; },
       "UNAME=alice WCLIMIT=3600 "},
      {"every credential and the command",
       [](kjob_t *J, KRMJobValidateTest *T) {
         KUStrDup(&J->EUser, "bob");
         J->Credential.G = T->Group;
         J->SpecWCLimit[0] = 60;
         J->Credential.C = T->Batch;
         // The QOS item is taken from QOSRequested; Credential.Q stays unset in this row.
         J->QOSRequested = T->High;
         // Surrounding white space and the argument are dropped: "  /home/alice/run.sh -v  \n" is
         // sent as EXEC=/home/alice/run.sh.
         KUStrDup(&J->Env.Cmd, "  /home/alice/run.sh -v  \n");
       },
       "UNAME=alice EUSER=bob GNAME=staff WCLIMIT=60 RCLASS=batch QOS=high "
       "EXEC=/home/alice/run.sh "},
      {"variables, packed since they hold \"=\"",
       [](kjob_t *J, KRMJobValidateTest *) {
         // The "=" inside the value would be ambiguous in a NAME=value line, so the value is
         // packed: \START marks it and "=" becomes a backslash with its hex code, \3d.
         KJobSetAttr(J, kjaVariables, (void **)"MODE=fast", kdfString, kAdd);
       },
       "UNAME=alice VARIABLE=\\STARTMODE\\3dfast "},
      {"a value with a blank and a line break cannot add an item",
       [](kjob_t *J, KRMJobValidateTest *) {
         // Blank, "=" and line break become \20, \3d and \0a. The packed text has no blank left,
         // so QOS and ACCOUNT stay part of the EUSER value instead of turning into items of their
         // own.
         KUStrDup(&J->EUser, "x QOS=top\nACCOUNT=a");
       },
       "UNAME=alice EUSER=\\STARTx\\20QOS\\3dtop\\0aACCOUNT\\3da "},
      {"generic resources last, in index order, without a trailing blank",
       [](kjob_t *J, KRMJobValidateTest *) {
         // Tape is registered first and so gets the lower index, while the counts are set gpu
         // first. The expected "tape:1,gpu:2" therefore proves that index order decides, not the
         // order of setting.
         const int Tape = KUGenericGetIndex(keGRes, "tape", kAdd);
         const int Gpu = KUGenericGetIndex(keGRes, "gpu", kAdd);
         KSNLSetCount(&J->Req[0]->DRes.GenericRes, Gpu, 2);
         KSNLSetCount(&J->Req[0]->DRes.GenericRes, Tape, 1);
         J->SpecWCLimit[0] = 10;
       },
       "UNAME=alice WCLIMIT=10 GRES=tape:1,gpu:2"},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Jobs live until TearDown, so every row needs its own name: r1, r2 and so on.
    kjob_t *J = Job(("r" + std::to_string(++N)).c_str());
    Rw.Fill(J, this);
    KRMJVRec.Calls.clear();
    EXPECT_EQ(SUCCESS, KRMJobValidate(J, R, nullptr, nullptr, nullptr));
    // Exactly one call means the command ran once and the empty response led to no modification.
    // It also guards the access to Calls[0].
    ASSERT_EQ(1u, KRMJVRec.Calls.size());
    EXPECT_EQ(std::string("run:") + Rw.Want, KRMJVRec.Calls[0]);
  }
}

TEST_F(KRMJobValidateTest, PackedValuesUnpackToTheJobsText)
{
  kjob_t *J = Job("p1");
  // Mixes blank, "=", ";", both quotes, backslash, tab and line break, the characters most likely
  // to upset a line of blank-separated items.
  const char *Nasty = "a b=c;d\"e'f\\g\th\ni";
  KUStrDup(&J->EUser, Nasty);
  const std::string Line = KRMJobValidateRequest(J);
  const size_t At = Line.find("EUSER=");
  ASSERT_NE(std::string::npos, At);
  // Skips the 6 characters of "EUSER=" and stops at the next blank. With "UNAME=alice " in front,
  // At is 12 and the value starts at 18. The cut is right only because a packed value contains no
  // blank.
  const std::string Sent = Line.substr(At + 6, Line.find(' ', At) - At - 6);
  std::string Back;
  ASSERT_EQ(SUCCESS, KUStringUnpackToKString(Sent.c_str(), Back));
  EXPECT_EQ(Nasty, Back);
}

TEST_F(KRMJobValidateTest, NoCommandNoRun)
{
  kjob_t *J = Job("n1");
  // ND.Path and ND.Protocol stay set, so the empty URL alone is what turns validation off, and
  // that counts as success.
  R->FuncURL[krmXJobValidate].clear();
  EXPECT_EQ(SUCCESS, KRMJobValidate(J, R, nullptr, nullptr, nullptr));
  EXPECT_TRUE(KRMJVRec.Calls.empty());
  // A null job is refused even though no command is configured, so the job is checked regardless
  // of the URL.
  EXPECT_EQ(FAILURE, KRMJobValidate(nullptr, R, nullptr, nullptr, nullptr));
}

TEST_F(KRMJobValidateTest, CommandFailureNamesTheAction)
{
  struct Row {
    const char *Error;
    KJobCtlCmdEnum Want;
  };
  // The word after ACTION= ends at a blank, a tab or the end of the text, and its case does not
  // matter. An unknown word, or no ACTION= at all, yields kjcmNONE.
  const Row Rows[] = {
      {"bad job ACTION=cancel", kjcmCancel},
      {"ACTION=Requeue\tmore", kjcmRequeue},
      {"refused ACTION=explode now", kjcmNONE},
      {"refused", kjcmNONE},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Error);
    kjob_t *J = Job("f1");
    J->SpecWCLimit[0] = 100;
    KRMJVRec.Rc = FAILURE;
    KRMJVRec.Error = Rw.Error;
    KRMJVRec.SC = kscRemoteFailure;
    // A usable answer next to a failure: it must be ignored, so no modify call may follow the run.
    KRMJVRec.Response = "WCLIMIT=5";
    char EMsg[KMAX_LINE] = "old";
    // Starts at a value no row expects, so the kjcmNONE rows prove that Action is written and not
    // just left alone.
    KJobCtlCmdEnum Action = kjcmSubmit;
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(FAILURE, KRMJobValidate(J, R, EMsg, &Action, &SC));
    EXPECT_EQ(Rw.Want, Action);
    EXPECT_STREQ(Rw.Error, EMsg);
    EXPECT_EQ(kscRemoteFailure, SC);
    EXPECT_EQ(1u, KRMJVRec.Calls.size()) << "no answer applied";
    KRMJVRec.Calls.clear();
    // The name f1 is used again by the next row, so the job is removed here. Dropping it from Jobs
    // keeps TearDown from removing it a second time.
    KJobRemove(&J);
    Jobs.pop_back();
  }
}

TEST_F(KRMJobValidateTest, NatTypeSurvivesTheRun)
{
  kjob_t *J = Job("t1");
  R->ND.NatType = krmstLSF;
  KRMJVRec.ChangeNatType = true;
  EXPECT_EQ(SUCCESS, KRMJobValidate(J, R, nullptr, nullptr, nullptr));
  EXPECT_EQ(krmstLSF, R->ND.NatType);
  // The failure path must restore the type too, so the run is repeated with a failing command.
  KRMJVRec.Rc = FAILURE;
  EXPECT_EQ(FAILURE, KRMJobValidate(J, R, nullptr, nullptr, nullptr));
  EXPECT_EQ(krmstLSF, R->ND.NatType);
}

TEST_F(KRMJobValidateTest, AnswersApplyInOrderUntilOneFails)
{
  struct Row {
    const char *Name, *Response, *RefuseModify;
    int Want;
    const char *WantEMsg;
    // Wall clock and account changes go through the job modifier and are listed here. Class and
    // QoS are set on the job directly, which is why rows with just those expect an empty list.
    std::vector<std::string> WantModify;
    const char *WantQOS, *WantClass, *WantAcct;
  };
  // Answers are applied from left to right and earlier ones are not rolled back. In "RCLASS=fast
  // WCLIMIT=1 QOS=high" the class is set and locked, the wall clock is refused, and the QoS is not
  // reached. Names match in either case, as "account=proj" shows.
  const Row Rows[] = {
      {"QoS then wall clock; unknown names ignored", "QOS=high bogus=1 WCLIMIT=7200\n", "",
       SUCCESS, "", {"modify:Resource_List.walltime=7200"}, "high", nullptr, nullptr},
      {"account changes through the manager", "account=proj", "", SUCCESS, "",
       {"modify:Account_Name.-=proj"}, nullptr, nullptr, "proj"},
      {"refused wall clock stops later answers", "RCLASS=fast WCLIMIT=1 QOS=high",
       "Resource_List", FAILURE, "cannot modify walltime",
       {"modify:Resource_List.walltime=1"}, nullptr, "fast", nullptr},
      {"unknown class", "RCLASS=nosuch", "", FAILURE, "cannot locate class", {}, nullptr,
       nullptr, nullptr},
      {"unknown QoS", "QOS=nosuch", "", FAILURE, "cannot locate qos", {}, nullptr, nullptr,
       nullptr},
      {"refused account", "ACCOUNT=proj", "Account_Name", FAILURE, "cannot set account",
       {"modify:Account_Name.-=proj"}, nullptr, nullptr, nullptr},
      {"quoted value", "RCLASS='fast'", "", SUCCESS, "", {}, nullptr, "fast", nullptr},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Job(("a" + std::to_string(++N)).c_str());
    KRMJVRec.Calls.clear();
    KRMJVRec.Response = Rw.Response;
    KRMJVRec.RefuseModify = Rw.RefuseModify;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(Rw.Want, KRMJobValidate(J, R, EMsg, nullptr, nullptr));
    EXPECT_STREQ(Rw.WantEMsg, EMsg);
    // Drops the leading "run:" entry so that what remains is the modifications in call order.
    std::vector<std::string> Modify(KRMJVRec.Calls.begin() + 1, KRMJVRec.Calls.end());
    EXPECT_EQ(Rw.WantModify, Modify);
    if (Rw.WantQOS != nullptr) {
      ASSERT_NE(nullptr, J->Credential.Q);
      EXPECT_STREQ(Rw.WantQOS, J->Credential.Q->Name);
      // A QoS given by the command is locked on the job; class and account answers set their own
      // lock flags in the same way.
      EXPECT_TRUE(bmisset(&J->IFlags, kjifQOSLocked));
    } else {
      EXPECT_FALSE(bmisset(&J->IFlags, kjifQOSLocked));
    }
    if (Rw.WantClass != nullptr) {
      ASSERT_NE(nullptr, J->Credential.C);
      EXPECT_STREQ(Rw.WantClass, J->Credential.C->Name);
      EXPECT_TRUE(bmisset(&J->IFlags, kjifClassLocked));
    } else {
      EXPECT_EQ(nullptr, J->Credential.C);
    }
    if (Rw.WantAcct != nullptr) {
      ASSERT_NE(nullptr, J->Credential.A);
      EXPECT_STREQ(Rw.WantAcct, J->Credential.A->Name);
      EXPECT_TRUE(bmisset(&J->IFlags, kjifAccountLocked));
    } else {
      EXPECT_EQ(nullptr, J->Credential.A);
    }
  }
}

TEST_F(KRMJobValidateTest, VariableAnswerAddsToTheJob)
{
  kjob_t *J = Job("v1");
  // A bare name without "=value" is accepted and reads back as just "STAGE".
  KRMJVRec.Response = "VARIABLE=STAGE";
  EXPECT_EQ(SUCCESS, KRMJobValidate(J, R, nullptr, nullptr, nullptr));
  std::string Vars;
  ASSERT_EQ(SUCCESS, KJobAToString(J, kjaVariables, Vars));
  EXPECT_EQ("STAGE", Vars);
}

TEST(KRMJobValidateWiki, AttributeLinesBecomeRecords)
{
  struct Row {
    const char *In, *Want;
  };
  // A first word without "=" is taken as the record's name and closed with ":"; without one, the
  // record starts at the first attribute. Blanks between attributes become ";", while those inside
  // quotes or angle brackets are kept together with their delimiters.
  const Row Rows[] = {
      {"node1 STATE=Idle CPROC=4", "node1:STATE=Idle;CPROC=4;"},
      {"  QOS=high WCLIMIT=60", "QOS=high;WCLIMIT=60;"},
      {"A='x y' B=\"p q\" C=<a b>", "A='x y';B=\"p q\";C=<a b>;"},
  };
  for (const Row &Rw : Rows) {
    std::string Out;
    EXPECT_EQ(SUCCESS, KWikiFromAVP(nullptr, Rw.In, Out));
    EXPECT_EQ(Rw.Want, Out) << Rw.In;
  }
}

} // namespace
