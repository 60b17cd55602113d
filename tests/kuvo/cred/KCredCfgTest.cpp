// Credential configuration lines: limit pairs, lines to fields, inheritance, lines written back.
#include "KCredCfg.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KCredDir.h"
#include "KCredShow.h"
#include "KCredTestFixture.h"
#include "KCredAttr.h"
#include "KParAccess.h"
#include "KPar.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Feeds configuration text to the credential loader and checks the fields, lists, templates and
// messages that result. Load passes one type with its text, the loader applies the lines of that
// type, and User, QOS and Class fetch the objects by name for checking. Two tests call the limit
// parser directly, and others turn the fields back into text. KSched.Iteration is shared state
// that matters here: lists are merged before the first iteration and replaced later.
class KCredCfgTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    KParReset();
    KCredFixture::SetUp();
    // Puts the scheduler before its first iteration, the start-up state. Tests of run-time
    // behaviour raise the value themselves.
    KSched.Iteration = -1;
  }
  void TearDown() override
  {
    KCredFixture::TearDown();
    KParReset();
  }

  // Applies Text as the whole configuration for one type; returns the load's result.
  int Load(KXMLOTypeEnum OType, const char *Text, char *EMsg = nullptr)
  {
    // The loader takes writable text. Working on a copy lets the tests pass literals and load the
    // same text again.
    std::string Copy(Text);
    return KCredLoadConfig(OType, nullptr, nullptr, Copy.data(), false, EMsg);
  }
  kgcred_t *User(const char *Name)
  {
    kgcred_t *U = nullptr;
    // A missing object is reported but does not stop the test, and null is returned. Callers that
    // want a clean stop check the pointer themselves.
    EXPECT_EQ(SUCCESS, KUserFind(Name, &U)) << Name;
    return U;
  }
  kqos_t *QOS(const char *Name)
  {
    kqos_t *Q = nullptr;
    EXPECT_EQ(SUCCESS, KQOSFind(Name, &Q)) << Name;
    return Q;
  }
  kclass_t *Class(const char *Name)
  {
    kclass_t *C = nullptr;
    EXPECT_EQ(SUCCESS, KClassFind(Name, &C)) << Name;
    return C;
  }
};

TEST_F(KCredCfgTest, ParseLimitReadsPairsNumbersDurationsAndUnlimited)
{
  struct Row { const char *Name, *In; long Soft, Hard; bool SoftPolicy; };
  // A single value fills both sides and leaves the soft policy off, while a comma turns it on,
  // even for "unl,10". Durations become seconds, so "1:00,unl" is 60 and -1.
  const Row Rows[] = {
    {"one number is both", "4", 4, 4, false},
    {"soft and hard", "4,8", 4, 8, true},
    {"unlimited soft", "unl,10", -1, 10, true},
    {"unlimited any case", "UNLIMITED", -1, -1, false},
    {"durations", "1:00:00,2:00:00", 3600, 7200, true},
    {"one duration", "2:00:00", 7200, 7200, false},
    {"unlimited duration hard", "1:00,unl", 60, -1, true},
    {"zero is a real limit", "0", 0, 0, false},
    {"minus one is unlimited", "-1", -1, -1, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Cleared for each row, or the TRUE from "4,8" would carry over into the rows that expect
    // FALSE.
    KSched.SoftPolicyActive = FALSE;
    // 99 is no expected result, so a side that the parser leaves unwritten is noticed.
    long S = 99, H = 99;
    EXPECT_EQ(SUCCESS, __KCredParseLimit(R.In, &S, &H));
    EXPECT_EQ(R.Soft, S);
    EXPECT_EQ(R.Hard, H);
    EXPECT_EQ(R.SoftPolicy ? TRUE : FALSE, KSched.SoftPolicyActive);
  }
}

TEST_F(KCredCfgTest, ParseLimitRefusesTextThatIsNoNumberAndLeavesTheLimits)
{
  struct Row { const char *Name, *In; };
  // -1 means unlimited, but other negative numbers are refused. For "4,lots" and "4,-2" the valid
  // soft side must not be stored either, so both halves are checked before one is written.
  const Row Rows[] = {
    {"word", "lots"}, {"hard side word", "4,lots"}, {"past 64 bits", "99999999999999999999"},
    {"negative amount", "-5"}, {"negative hard side", "4,-2"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    long S = 7, H = 9;
    EXPECT_EQ(FAILURE, __KCredParseLimit(R.In, &S, &H));
    EXPECT_EQ(7, S);
    EXPECT_EQ(9, H);
  }
  long S = 7, H = 9;
  EXPECT_EQ(SUCCESS, __KCredParseLimit("", &S, &H)) << "an empty value changes nothing";
  EXPECT_EQ(7, S);
  EXPECT_EQ(9, H);
}

TEST_F(KCredCfgTest, UserLineSetsLimitsPriorityHoldAndMail)
{
  // The "+" after 25 is no part of the number: it selects the floor mode, and the target itself is
  // 25.0.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[bob] MAXJOB=4,8 MAXPROC=16 PRIORITY=100 "
                                   "HOLD=true EMAILADDRESS=bob@example.org FSTARGET=25+\n"));
  kgcred_t *Bob = User("bob");
  ASSERT_NE(nullptr, Bob);
  EXPECT_EQ(4, Bob->L.ActivePolicy.SLimit[kptMaxJob][0]);
  EXPECT_EQ(8, Bob->L.ActivePolicy.HLimit[kptMaxJob][0]);
  EXPECT_EQ(16, Bob->L.ActivePolicy.HLimit[kptMaxProc][0]);
  EXPECT_EQ(TRUE, KSched.SoftPolicyActive);
  EXPECT_EQ(100, Bob->F.CredPriority);
  EXPECT_EQ(TRUE, bmisset(&Bob->F.Flags, kffIsLocalPriority));
  // A user line also reaches beyond the user: it marks components as active in the global
  // partition's fairshare settings.
  EXPECT_EQ(TRUE, bmisset(&KPar[0].FSC.PSCIsActive, kpsCU));
  EXPECT_EQ(TRUE, bmisset(&KPar[0].FSC.PSCIsActive, kpsFU));
  EXPECT_EQ(TRUE, Bob->DoHold);
  ASSERT_NE(nullptr, Bob->EMailAddress);
  EXPECT_STREQ("bob@example.org", Bob->EMailAddress);
  EXPECT_DOUBLE_EQ(25.0, Bob->F.FSTarget);
  EXPECT_EQ(kfstFloor, Bob->F.FSTargetMode);
}

TEST_F(KCredCfgTest, HoldReadsItsValueAsABoolean)
{
  struct Row { const char *Name, *Line; unsigned char Want; };
  const Row Rows[] = {
    {"true", "USERCFG[h] HOLD=true", TRUE},   {"yes twice stays held", "USERCFG[h] HOLD=yes", TRUE},
    {"false", "USERCFG[h] HOLD=false", FALSE}, {"false again stays", "USERCFG[h] HOLD=FALSE", FALSE},
    {"one", "USERCFG[h] HOLD=1", TRUE},
  };
  // The rows share the user h and build on each other, so a repeated "yes" or "false" would come
  // out wrong if the line toggled the hold as the attribute setter does.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Load(kxoUser, R.Line));
    EXPECT_EQ(R.Want, User("h")->DoHold);
  }
}

TEST_F(KCredCfgTest, SysLineSetsTheGlobalPartitionWhateverItsName)
{
  // The name in the brackets is ignored, and the limit goes to partition 0, the global one.
  ASSERT_EQ(SUCCESS, Load(kxoSys, "SYSCFG[anything] MAXJOB=100"));
  EXPECT_EQ(100, KPar[0].L.ActivePolicy.HLimit[kptMaxJob][0]);
  EXPECT_EQ(100, KPar[0].L.ActivePolicy.SLimit[kptMaxJob][0]);
}

TEST_F(KCredCfgTest, PerPartitionFileWritesThePartitionSlotAndSkipsOtherKeys)
{
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("p2", &P));
  ASSERT_EQ(SUCCESS, KQOSAdd("high", nullptr));
  std::string Text = "QOSCFG[high] MAXJOB=5 PRIORITY=10";
  // With the per-partition flag and a partition, MAXJOB goes to slot P->Index and slot 0 stays at
  // -1. The PRIORITY key is passed over without failing the load.
  ASSERT_EQ(SUCCESS, KCredLoadConfig(kxoQOS, nullptr, P, Text.data(), true, nullptr));
  kqos_t *Q = QOS("high");
  EXPECT_EQ(5, Q->L.ActivePolicy.HLimit[kptMaxJob][P->Index]);
  EXPECT_EQ(-1, Q->L.ActivePolicy.HLimit[kptMaxJob][0]);
  EXPECT_EQ(KCRED_PRIO_UNSET, Q->F.CredPriority) << "PRIORITY is not a per-partition key";
  EXPECT_EQ(FAILURE, KCredLoadConfig(kxoQOS, nullptr, nullptr, Text.data(), true, nullptr))
    << "per-partition processing needs the partition";
}

TEST_F(KCredCfgTest, PerPartitionFileSkipsUserAndGroupKeysOfTheirOwn)
{
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("p3", &P));
  std::string Text = "USERCFG[u] NOEMAIL=true MAXJOB=2\nGROUPCFG[g] CLASSWEIGHT=5\n";
  // Both loads get the same buffer, which is read again further down, so the loader has to leave
  // the text as it found it. Each load applies only the lines of its own type.
  ASSERT_EQ(SUCCESS, KCredLoadConfig(kxoUser, nullptr, P, Text.data(), true, nullptr));
  ASSERT_EQ(SUCCESS, KCredLoadConfig(kxoGroup, nullptr, P, Text.data(), true, nullptr));
  EXPECT_FALSE(User("u")->NoEmail);
  EXPECT_EQ(2, User("u")->L.ActivePolicy.HLimit[kptMaxJob][P->Index]);
  kgcred_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KGroupFind("g", &G));
  EXPECT_EQ(0, G->ClassSWeight);

  // The same lines from the main file apply.
  ASSERT_EQ(SUCCESS, Load(kxoUser, Text.c_str()));
  ASSERT_EQ(SUCCESS, Load(kxoGroup, Text.c_str()));
  EXPECT_TRUE(User("u")->NoEmail);
  EXPECT_EQ(5, G->ClassSWeight);
}

TEST_F(KCredCfgTest, QosListAddsBeforeTheFirstIterationAndReplacesAfterwards)
{
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] QLIST=a,b"));
  // Before the first iteration a plain "=" adds, so settings spread over several lines come
  // together as a,b,c.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] QLIST=c"));
  char Buf[KMAX_LINE];
  EXPECT_STREQ("a,b,c", KQOSBMToString(&User("u")->F.QAL, Buf)) << "merged at start-up";
  EXPECT_EQ(QOS("a"), User("u")->F.QDef[0]) << "the first listed QoS becomes the default";

  KSched.Iteration = 3;
  // Once the scheduler runs, the operator decides: "-=" removes, "+=" adds and "=" replaces.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] QLIST-=b"));
  EXPECT_STREQ("a,c", KQOSBMToString(&User("u")->F.QAL, Buf));
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] QLIST+=b"));
  EXPECT_STREQ("a,b,c", KQOSBMToString(&User("u")->F.QAL, Buf));
  // The list should become just c, but the default QoS a, fixed by the very first line, is kept.
  // The result is a,c and not c.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] QLIST=c"));
  EXPECT_STREQ("a,c", KQOSBMToString(&User("u")->F.QAL, Buf))
    << "replaced at run time; the default QoS a stays allowed";
  // The empty value goes further than a replacement: the default's bit is cleared as well.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] QLIST=\"\""));
  EXPECT_EQ(TRUE, bmisclear(&User("u")->F.QAL)) << "an empty value clears the list";
}

TEST_F(KCredCfgTest, QosDefaultSkipsTemplatesAndMarksTheDefaultAsConfigured)
{
  // DEFAULT is a template and not taken as a QoS, yet the line still counts as having configured
  // the default, so the flag is set. The empty value at the end of this test does neither.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] QDEF=DEFAULT"));
  EXPECT_EQ(nullptr, User("u")->F.QDef[0]);
  EXPECT_EQ(TRUE, bmisset(&User("u")->F.Flags, kffQDefSpecified));

  // "gold^" asks for the kalOnly type, but silver follows without a mark and puts it back to
  // kalOR. Both names fill QDef in order, and gold is also added to the allowed list.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[v] QDEF=gold^,silver"));
  kgcred_t *V = User("v");
  EXPECT_EQ(QOS("gold"), V->F.QDef[0]);
  EXPECT_EQ(QOS("silver"), V->F.QDef[1]);
  EXPECT_EQ(kalOR, V->F.QALType) << "the last item decides";
  EXPECT_EQ(TRUE, bmisset(&V->F.QAL, QOS("gold")->Index));

  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[w] QDEF=\"\""));
  EXPECT_EQ(nullptr, User("w")->F.QDef[0]);
  EXPECT_EQ(FALSE, bmisset(&User("w")->F.Flags, kffQDefSpecified));
}

TEST_F(KCredCfgTest, AccountListWithDenyFirstLeavesTheDefaultAccountUnset)
{
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] ALIST=!acctA,acctB"));
  kgcred_t *U = User("u");
  ASSERT_NE(nullptr, U->F.AAL);
  EXPECT_STREQ("acctA", U->F.AAL->Name);
  EXPECT_EQ(TRUE, bmisset(&U->F.AAL->BM, 1)) << "deny entry";
  ASSERT_NE(nullptr, U->F.AAL->Next);
  EXPECT_STREQ("acctB", U->F.AAL->Next->Name);
  // The default comes from the first item only. That item is a denial here, so no default is set,
  // and acctB is not taken in its place.
  EXPECT_EQ(nullptr, U->F.ADef);

  // ALIST would make acctC the default, but the explicit ADEF wins. Since acctD must also be
  // usable, it joins the list, which makes two entries.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[x] ALIST=acctC ADEF=acctD"));
  kgcred_t *X = User("x");
  ASSERT_NE(nullptr, X->F.ADef);
  EXPECT_STREQ("acctD", X->F.ADef->Name);
  EXPECT_EQ(2, KULLGetCount(X->F.AAL));
}

TEST_F(KCredCfgTest, PerUserLimitsApplyToClassesAndQosOnly)
{
  struct Row { const char *Name; KXMLOTypeEnum Type; const char *Line; long Soft, Hard; };
  const Row Rows[] = {
    {"class", kxoClass, "CLASSCFG[batch] MAXJOBPERUSER=2", 2, 2},
    {"class pair", kxoClass, "CLASSCFG[batch] MAXJOBPERUSER=2,3", 2, 3},
    {"class empty is no limit", kxoClass, "CLASSCFG[batch] MAXJOBPERUSER=\"\"", -1, -1},
    {"QoS", kxoQOS, "QOSCFG[q] MAXJOBPERUSER=6", 6, 6},
  };
  // The class rows run against the same class, so the empty value has 2 and 3 to replace when it
  // must give -1.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Load(R.Type, R.Line));
    kcredl_t *L = (R.Type == kxoClass) ? &Class("batch")->L : &QOS("q")->L;
    kpu_t *PU = nullptr;
    // A limit without a named user is kept under the default user, so the check has to look there
    // and not on the class's own policy.
    ASSERT_EQ(SUCCESS, KLimitGetKPU(L, KSched.DefaultU, kxoUser, klActive, &PU));
    EXPECT_EQ(R.Soft, PU->SLimit[kptMaxJob][0]);
    EXPECT_EQ(R.Hard, PU->HLimit[kptMaxJob][0]);
  }
  // The line loads with SUCCESS, whereas the attribute setter refuses the same limit on a user.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] MAXJOBPERUSER=2"));
  EXPECT_EQ(FALSE, KUHTIsInitialized(&User("u")->L.UserActivePolicy))
    << "a user line changes nothing";
}

TEST_F(KCredCfgTest, EmptyPerUserAndPerGroupValuesMeanNoLimit)
{
  struct Row { const char *Key; KXMLOTypeEnum PerType; int Kind; };
  const Row Rows[] = {
    {"MAXJOBPERUSER", kxoUser, kptMaxJob},   {"MAXNODEPERUSER", kxoUser, kptMaxNode},
    {"MAXPROCPERUSER", kxoUser, kptMaxProc}, {"MAXJOBPERGROUP", kxoGroup, kptMaxJob},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Key);
    // A limit of 3 is stored first, so that the empty value is seen to remove it and not merely to
    // leave a fresh slot alone.
    std::string Line = std::string("CLASSCFG[c] ") + R.Key + "=3";
    ASSERT_EQ(SUCCESS, Load(kxoClass, Line.c_str()));
    Line = std::string("CLASSCFG[c] ") + R.Key + "=\"\"";
    ASSERT_EQ(SUCCESS, Load(kxoClass, Line.c_str()));
    // The default object has to match the limit's type, since per-user and per-group limits are
    // looked up under different owners.
    void *Def = (R.PerType == kxoUser) ? static_cast<void *>(KSched.DefaultU) : KSched.DefaultG;
    kpu_t *PU = nullptr;
    ASSERT_EQ(SUCCESS, KLimitGetKPU(&Class("c")->L, Def, R.PerType, klActive, &PU));
    EXPECT_EQ(-1, PU->SLimit[R.Kind][0]);
    EXPECT_EQ(-1, PU->HLimit[R.Kind][0]);
  }
}

TEST_F(KCredCfgTest, OverrideWallClockOnQosSetsActiveAndJobOverrides)
{
  // The wall clock override is written to both the active and the job policy, as 3600 and 7200
  // seconds. The indexed job override goes to the active policy and records its type in a bitmap.
  ASSERT_EQ(SUCCESS, Load(kxoQOS, "QOSCFG[fast] OMAXWC=1:00:00,2:00:00 OMAXJOB[USER]=3"));
  kqos_t *Q = QOS("fast");
  ASSERT_NE(nullptr, Q->L.OverrideActivePolicy);
  ASSERT_NE(nullptr, Q->L.OverrideJobPolicy);
  EXPECT_EQ(3600, Q->L.OverrideActivePolicy->SLimit[kptMaxWC][0]);
  EXPECT_EQ(7200, Q->L.OverrideActivePolicy->HLimit[kptMaxWC][0]);
  EXPECT_EQ(3600, Q->L.OverrideJobPolicy->SLimit[kptMaxWC][0]);
  EXPECT_EQ(7200, Q->L.OverrideJobPolicy->HLimit[kptMaxWC][0]);
  EXPECT_EQ(3, Q->L.OverrideActivePolicy->HLimit[kptMaxJob][0]);
  EXPECT_EQ(TRUE, bmisset(&Q->L.OverrideActiveCredBM, kxoUser));
  // An override that is not set holds 0, unlike an ordinary limit, where unset is -1.
  EXPECT_EQ(0, Q->L.OverrideActivePolicy->HLimit[kptMaxProc][0]) << "others stay unset";

  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[u] OMAXJOB=3"));
  EXPECT_EQ(nullptr, User("u")->L.OverrideActivePolicy) << "users have no overrides";
}

TEST_F(KCredCfgTest, RefusedAttributeIsReportedWhileTheRestOfTheLineApplies)
{
  char EMsg[KMAX_LINE] = "";
  // Three of the four attributes are bad, each in its own way, and each gets its own message. The
  // loader carries on past them, so MAXJOB=3 is applied although the load as a whole fails.
  EXPECT_EQ(FAILURE, Load(kxoUser, "USERCFG[u] ID=x MAXJOB=3 BOGUS=1 MAXPROC=lots", EMsg));
  EXPECT_EQ(3, User("u")->L.ActivePolicy.HLimit[kptMaxJob][0]);
  EXPECT_STREQ("u", User("u")->Name);
  EXPECT_NE(nullptr, strstr(EMsg, "cred attribute 'ID' not handled\n")) << EMsg;
  EXPECT_NE(nullptr, strstr(EMsg, "unknown attribute 'BOGUS=1' specified\n")) << EMsg;
  EXPECT_NE(nullptr, strstr(EMsg, "invalid cred value 'MAXPROC=lots'\n")) << EMsg;
  EXPECT_EQ(-1, User("u")->L.ActivePolicy.HLimit[kptMaxProc][0]);
}

TEST_F(KCredCfgTest, ObjectThatCannotBeCreatedIsSkippedAndLaterLinesApply)
{
  char EMsg[KMAX_LINE] = "";
  // The first name is refused and its line skipped, but the loader goes on to carol. The overall
  // result stays FAILURE so that the caller looks at the message.
  EXPECT_EQ(FAILURE, Load(kxoUser, "USERCFG[a<b] MAXJOB=1\nUSERCFG[carol] MAXJOB=2\n", EMsg));
  EXPECT_EQ(2, User("carol")->L.ActivePolicy.HLimit[kptMaxJob][0]);
  EXPECT_NE(nullptr, strstr(EMsg, "a<b")) << EMsg;
}

TEST_F(KCredCfgTest, NamedLoadAppliesOnlyThatLine)
{
  std::string Text = "USERCFG[a] MAXJOB=1\nUSERCFG[b] MAXJOB=2\n";
  // The name filters the lines, so a is not even created. Asking for a name or a type that has no
  // line is a failure, not an empty success.
  ASSERT_EQ(SUCCESS, KCredLoadConfig(kxoUser, "b", nullptr, Text.data(), false, nullptr));
  EXPECT_EQ(2, User("b")->L.ActivePolicy.HLimit[kptMaxJob][0]);
  kgcred_t *A = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("a", &A));
  EXPECT_EQ(FAILURE, KCredLoadConfig(kxoUser, "c", nullptr, Text.data(), false, nullptr));
  EXPECT_EQ(FAILURE, KCredLoadConfig(kxoGroup, nullptr, nullptr, Text.data(), false, nullptr))
    << "no GROUPCFG line in the text";
}

TEST_F(KCredCfgTest, RegisteredLoaderReachesTheLinesFromBelow)
{
  std::string Text = "GROUPCFG[staff] PRIORITY=7";
  // The call takes the same arguments as KCredLoadConfig and has to end up in the same loader,
  // which the priority of 7 confirms.
  ASSERT_EQ(SUCCESS, KCredDirLoadConfig(kxoGroup, nullptr, nullptr, Text.data(), false, nullptr));
  kgcred_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KGroupFind("staff", &G));
  EXPECT_EQ(7, G->F.CredPriority);
}

TEST_F(KCredCfgTest, MembersJoinTheGroupOrLeaveIt)
{
  // Membership is stored on the users, not on the group: each listed user gets staff in the group
  // list, and ann gets it as default group too.
  ASSERT_EQ(SUCCESS, Load(kxoGroup, "GROUPCFG[staff] MEMBERULIST=ann,ben"));
  kgcred_t *Ann = User("ann");
  ASSERT_NE(nullptr, Ann);
  ASSERT_NE(nullptr, Ann->F.GDef);
  EXPECT_STREQ("staff", Ann->F.GDef->Name);
  EXPECT_EQ(TRUE, KULLCheckCS(User("ben")->F.GAL, "staff", nullptr));
  // Only ben loses the entry. ann must keep hers, because "-=" touches just the users it names.
  ASSERT_EQ(SUCCESS, Load(kxoGroup, "GROUPCFG[staff] MEMBERULIST-=ben"));
  EXPECT_EQ(FALSE, KULLCheckCS(User("ben")->F.GAL, "staff", nullptr));
  EXPECT_EQ(TRUE, KULLCheckCS(Ann->F.GAL, "staff", nullptr));

  // The same key on a QoS line sets the QoS's bit in the user's allowed list.
  ASSERT_EQ(SUCCESS, Load(kxoQOS, "QOSCFG[gold] MEMBERULIST=ann"));
  EXPECT_EQ(TRUE, bmisset(&Ann->F.QAL, QOS("gold")->Index));
}

TEST_F(KCredCfgTest, ClassLineSetsTemplatesAndPerNodeProcessors)
{
  // MAX. and MIN. keys fill separate template jobs, so setting one does not limit the other.
  ASSERT_EQ(SUCCESS, Load(kxoClass, "CLASSCFG[batch] MAX.NODE=4 MIN.NODE=1 MAX.PROC=32 "
                                    "MAX.WCLIMIT=1:00:00 MAXPROCPERNODE=8 "
                                    "MAXPROCPERNODE[n1,n2]=2 MAXPROCPERNODE[n1]=5"));
  kclass_t *C = Class("batch");
  ASSERT_NE(nullptr, C->L.JobMaximums[0]);
  ASSERT_NE(nullptr, C->L.JobMinimums[0]);
  EXPECT_EQ(4, C->L.JobMaximums[0]->Request.NC);
  EXPECT_EQ(32, C->L.JobMaximums[0]->Request.TC);
  EXPECT_EQ(TRUE, bmisset(&C->L.JobMaximums[0]->IFlags, kjifTasksSpecified));
  EXPECT_EQ(TRUE, bmisset(&C->L.JobMaximums[0]->IFlags, kjifIsTemplate));
  EXPECT_EQ(1, C->L.JobMinimums[0]->Request.NC);
  EXPECT_EQ(3600, C->L.JobMaximums[0]->WCLimit);
  EXPECT_EQ(8, C->MaxProcPerNode);
  // The entries from [n1,n2]=2 are kept, so the later [n1]=5 changes nothing and the size stays 2.
  // The plain 8 applies to the class as a whole and is stored apart from the list.
  ASSERT_EQ(2u, C->PerNodeMaxProc.size());
  EXPECT_EQ("n1", C->PerNodeMaxProc[0].first);
  EXPECT_EQ(2, C->PerNodeMaxProc[0].second) << "an entry already present keeps its value";
  EXPECT_EQ(nullptr, C->RMLimit.JobMaximums[0]) << "bounded limits are off";

  // With this flag on, a MAX. key is also copied to the RMLimit templates. They were null until
  // now, so the flag has to be set before the line is loaded.
  bmset(&KSched.Flags, kschedfBoundedRMLimits);
  ASSERT_EQ(SUCCESS, Load(kxoClass, "CLASSCFG[batch] MAX.WCLIMIT=2:00:00 MAX.NODE=6"));
  ASSERT_NE(nullptr, C->RMLimit.JobMaximums[0]);
  EXPECT_EQ(7200, C->RMLimit.JobMaximums[0]->WCLimit);
  EXPECT_EQ(6, C->RMLimit.JobMaximums[0]->Request.NC);
}

TEST_F(KCredCfgTest, NewCredentialsInheritFromTheirDefault)
{
  // The DEFAULT line has to be loaded before the add, because inheritance is checked on a
  // credential created afterwards.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[DEFAULT] QDEF=std PLIST=p1"));
  kpar_t *P1 = nullptr;
  ASSERT_EQ(SUCCESS, KParFind("p1", &P1));
  kgcred_t *New = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("newbie", &New));
  // Hold is not inherited as on or off: a new credential starts at 2, the not-set state.
  EXPECT_EQ(2, New->DoHold) << "hold not set";
  EXPECT_EQ(TRUE, bmisset(&New->F.PAL, P1->Index));
  // The default names std only as QDEF, yet a new user must find it in the allowed list too.
  EXPECT_EQ(TRUE, bmisset(&New->F.QAL, QOS("std")->Index));

  ASSERT_EQ(SUCCESS, Load(kxoClass, "CLASSCFG[DEFAULT] PLIST=p1"));
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("fresh", &C));
  EXPECT_EQ(2, C->DoHold);
  EXPECT_EQ(TRUE, bmisset(&C->F.PAL, P1->Index));
}

TEST_F(KCredCfgTest, PartitionListTypesOnConfigurationLinesAndAttributes)
{
  struct Row {
    const char *Name, *Line;
    KALTypeEnum Type;
    const char *Parts;
  };
  // The colon separates partitions, and a mark after a name sets the type of the whole list: none
  // gives kalOR, "&" gives kalAND and "^" gives kalOnly. With mixed marks "&" wins, so "pa^:pb&"
  // is kalAND. Unlike QDEF, the last item does not decide by itself.
  const Row Rows[] = {
      {"plain list", "USERCFG[u1] PLIST=pa:pb", kalOR, "pa,pb"},
      {"all of them", "USERCFG[u2] PLIST=pa&:pb&", kalAND, "pa,pb"},
      {"only these", "USERCFG[u3] PLIST=pa^:pb^", kalOnly, "pa,pb"},
      {"and wins over only", "USERCFG[u4] PLIST=pa^:pb&", kalAND, "pa,pb"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    ASSERT_EQ(SUCCESS, Load(kxoUser, W.Line));
    // "USERCFG[" is eight characters long, so two characters from position 8 give the name, such
    // as u1.
    const std::string Name = std::string(W.Line).substr(8, 2);
    kgcred_t *U = nullptr;
    ASSERT_EQ(SUCCESS, KUserFind(Name.c_str(), &U));
    EXPECT_EQ(W.Type, U->F.PALType);
    char Buf[KMAX_LINE];
    EXPECT_STREQ(W.Parts, KPALToString(&U->F.PAL, ",", Buf));

    // The attribute path reads the same text the same way.
    kgcred_t *V = nullptr;
    // A second user such as attru1 is used, so the result cannot come from the line loaded just
    // before.
    ASSERT_EQ(SUCCESS, KUserAdd(("attr" + Name).c_str(), &V));
    std::string Text = std::string(W.Line).substr(std::string(W.Line).find('=') + 1);
    ASSERT_EQ(SUCCESS, KCredSetAttr(V, kxoUser, kcaPList, nullptr, Text.data(), nullptr,
                                    kdfString, kSet));
    EXPECT_EQ(W.Type, V->F.PALType);
    EXPECT_STREQ(W.Parts, KPALToString(&V->F.PAL, ",", Buf));
  }
}

TEST_F(KCredCfgTest, ConfigShowWritesTheLineBackOrNothing)
{
  ASSERT_EQ(SUCCESS, Load(kxoClass, "CLASSCFG[batch] MAX.NODE=4 MAX.WCLIMIT=1:00:00"));
  // Old text in the string shows that the writer replaces it and does not append.
  std::string Line = "old";
  ASSERT_EQ(SUCCESS, KCredConfigShow(Class("batch"), kxoClass, nullptr, &Line));
  EXPECT_EQ("CLASSCFG[batch]  MAX.NODE=4 MAX.WCLIMIT=1:00:00", Line);

  // Read back, the line gives the same text.
  ASSERT_EQ(SUCCESS, Load(kxoClass, "CLASSCFG[copy]  MAX.NODE=4 MAX.WCLIMIT=1:00:00"));
  std::string Copy;
  ASSERT_EQ(SUCCESS, KCredConfigShow(Class("copy"), kxoClass, nullptr, &Copy));
  EXPECT_EQ("CLASSCFG[copy]  MAX.NODE=4 MAX.WCLIMIT=1:00:00", Copy);

  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("plain", &U));
  ASSERT_EQ(SUCCESS, KCredConfigShow(U, kxoUser, nullptr, &Line));
  // With nothing configured the result is empty text, not a line with bare brackets, so the caller
  // has nothing to write out.
  EXPECT_EQ("", Line);
  EXPECT_EQ(FAILURE, KCredConfigShow(nullptr, kxoUser, nullptr, &Line));
}

TEST_F(KCredCfgTest, JobFlagsReadFlagNamesAndTheReservationOfAdvres)
{
  struct Row { const char *Name, *Value; std::vector<int> Want; const char *Rsv, *Text; };
  // A word after "ADVRES:" is the reservation unless it is itself a flag name, so ADVRES:rsv7
  // stores rsv7 while ADVRES:PREEMPTOR sets two flags. The text need not keep the input's order:
  // ADVRES:rsv7,BACKFILL comes back with BACKFILL first.
  const Row Rows[] = {
    {"commas", "BACKFILL,PREEMPTEE", {kjfBackfill, kjfPreemptee}, nullptr, "BACKFILL,PREEMPTEE"},
    {"bars and any case", "restartable|suspendable", {kjfRestartable, kjfSuspendable}, nullptr,
     "RESTARTABLE,SUSPENDABLE"},
    {"unknown names skipped", "NOSUCHFLAG:IGNPOLICIES", {kjfIgnPolicies}, nullptr, "IGNPOLICIES"},
    {"reservation after ADVRES", "ADVRES:rsv7,BACKFILL", {kjfAdvRsv, kjfBackfill}, "rsv7",
     "BACKFILL,ADVRES:rsv7"},
    {"a flag after ADVRES is no reservation", "ADVRES:PREEMPTOR", {kjfAdvRsv, kjfPreemptor},
     nullptr, "ADVRES,PREEMPTOR"},
    {"ADVRES before a comma takes no value", "ADVRES,backup", {kjfAdvRsv}, nullptr, "ADVRES"},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row gets a class of its own, c0, c1 and so on, so flags from one row cannot show up in
    // the next.
    const std::string Name = "c" + std::to_string(N++);
    const std::string Line = "CLASSCFG[" + Name + "] JOBFLAGS=" + R.Value;
    ASSERT_EQ(SUCCESS, Load(kxoClass, Line.c_str()));
    kclass_t *C = Class(Name.c_str());
    ASSERT_NE(nullptr, C);
    // The flags from 1 up to kjfLAST are checked one by one, so an extra flag is caught as well as
    // a missing one.
    for (int I = 1; I < kjfLAST; I++) {
      const bool Want = std::find(R.Want.begin(), R.Want.end(), I) != R.Want.end();
      EXPECT_EQ(Want ? TRUE : FALSE, bmisset(&C->F.JobFlags, I)) << KJobFlags[I];
    }
    if (R.Rsv == nullptr)
      EXPECT_EQ(nullptr, C->F.ReqRsv);
    else
      EXPECT_STREQ(R.Rsv, C->F.ReqRsv);
    std::string Text = "stale";
    ASSERT_EQ(SUCCESS, KCredAToString(C, kxoClass, kcaJobFlags, &Text, kfmNONE, nullptr, nullptr));
    EXPECT_EQ(R.Text, Text);
  }

  // Only classes show their job flags.
  ASSERT_EQ(SUCCESS, Load(kxoUser, "USERCFG[amy] JOBFLAGS=BACKFILL"));
  EXPECT_EQ(TRUE, bmisset(&User("amy")->F.JobFlags, kjfBackfill));
  std::string Text = "stale";
  // The flag is stored on the user, yet the call succeeds and clears the text. Empty text
  // therefore does not prove that no flags are set.
  ASSERT_EQ(SUCCESS, KCredAToString(User("amy"), kxoUser, kcaJobFlags, &Text, kfmNONE, nullptr,
                                    nullptr));
  EXPECT_EQ("", Text);
}

} // namespace
