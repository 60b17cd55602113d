// Per-credential limit displays and the elastic usage reset.
#include "KCredLimit.h"

#include <string>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KCredShow.h"
#include "KCredTestFixture.h"
#include "KGroup.h"
#include "KXML.h"
#include <cstring>
#include "KPolicy.h"
#include "KQOS.h"
#include "kuvo-global.h"

namespace {

// Runs the tests against one fresh class, "batch", whose limit structure C->L holds the
// per-credential records that the display calls render. Limit plants soft and hard values in such
// a record, and User makes the credentials the records belong to. The display tests compare whole
// strings, so entry order, separators and indentation are all part of what is checked.
class KCredLimitTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    KCredFixture::SetUp();
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use C without
    // checking it for null.
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  }
  // Gives the record L keeps for credential O (of OType) the slot-0 limits S/H of Kind.
  void Limit(void *O, KXMLOTypeEnum OType, KLimitTypeEnum LT, int Kind, long S, long H)
  {
    kpu_t *P = nullptr;
    // ASSERT needs a function returning void. On failure it leaves only this helper, before P is
    // dereferenced.
    ASSERT_EQ(SUCCESS, KLimitGetKPU(&C->L, O, OType, LT, &P));
    P->SLimit[Kind][0] = S;
    P->HLimit[Kind][0] = H;
  }
  kgcred_t *User(const char *Name)
  {
    kgcred_t *U = nullptr;
    // EXPECT rather than ASSERT, because this helper returns a value; after a failed add the
    // result may still be null.
    EXPECT_EQ(SUCCESS, KUserAdd(Name, &U));
    return U;
  }
  kclass_t *C = nullptr;
};

TEST_F(KCredLimitTest, TwoDimensionalLimitsShowTheDefaultAndWhatDiffersFromIt)
{
  // The template user's record supplies the nameless entry MAXJOB[USER]=5,10. The named users are
  // measured against it: amy has the same pair and is left out, while zed and bob differ and are
  // listed.
  Limit(KSched.DefaultU, kxoUser, klActive, kptMaxJob, 5, 10);
  Limit(User("zed"), kxoUser, klActive, kptMaxJob, 2, 4);
  Limit(User("amy"), kxoUser, klActive, kptMaxJob, 5, 10); // repeats the default
  Limit(User("bob"), kxoUser, klActive, kptMaxJob, -1, 3);
  kgcred_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
  Limit(G, kxoGroup, klActive, kptMaxJob, 7, 7);
  // Idle limits live in a table of their own. No active row below mentions this user, and the idle
  // row has no MAXJOB[USER] entry because the template got no idle limit.
  Limit(User("idle"), kxoUser, klIdle, kptMaxJob, 1, 1);

  struct Row { const char *Name; KLimitTypeEnum LT; KXMLOTypeEnum OType; const char *Want; };
  // Entries come out in name order, bob before zed although zed was added first. Every entry after
  // the first is indented by two blanks, and each ends in a newline. With kxoNONE the user entries
  // come before the group entries.
  const Row Rows[] = {
    {"users only", klActive, kxoUser,
     "MAXJOB[USER]=5,10\n  MAXJOB[USER:bob]=-1,3\n  MAXJOB[USER:zed]=2,4\n"},
    {"all types in order", klActive, kxoNONE,
     "MAXJOB[USER]=5,10\n  MAXJOB[USER:bob]=-1,3\n  MAXJOB[USER:zed]=2,4\n"
     "  MAXJOB[GROUP:staff]=7,7\n"},
    {"idle tables", klIdle, kxoNONE, "MAXJOB[USER:idle]=1,1\n"},
    {"a type without entries", klActive, kxoQOS, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The old text must be replaced even when the result is empty, so a call that leaves Out alone
    // fails the row without entries.
    std::string Out = "stale";
    EXPECT_EQ(SUCCESS, KCredShow2DLimit(&C->L, R.LT, kptMaxJob, kcaMaxJob, R.OType, &Out));
    EXPECT_EQ(R.Want, Out);
  }
  std::string Out = "stale";
  // A missing limit structure is a failure, but the output is still cleared, so a caller never
  // sees old text.
  EXPECT_EQ(FAILURE, KCredShow2DLimit(nullptr, klActive, kptMaxJob, kcaMaxJob, kxoNONE, &Out));
  EXPECT_EQ("", Out);
  EXPECT_EQ(FAILURE, KCredShow2DLimit(&C->L, klActive, kptMaxJob, kcaMaxJob, kxoNONE, nullptr));
}

TEST_F(KCredLimitTest, LimitLineListsPerCredentialLimitsAfterTheirKey)
{
  Limit(User("zed"), kxoUser, klActive, kptMaxProc, 8, 16);
  // The class's own limit has equal soft and hard values and prints as the single number 32, while
  // zed's 8 and 16 print as a pair behind it.
  C->L.ActivePolicy.SLimit[kptMaxProc][0] = 32;
  C->L.ActivePolicy.HLimit[kptMaxProc][0] = 32;
  char Line[KMAX_LINE];
  // The 0 is the priority, which then gives no PRIORITY item; false leaves usage out and true asks
  // for the limits.
  KCredShowAttrs(&C->L, &C->L.ActivePolicy, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, &C->F, 0, false, true, Line);
  // The class's own job and PS limits are unlimited (no item); zed's record exists for each.
  EXPECT_STREQ(" MAXJOB[USER:zed]=-1,-1\n MAXPROC=32 MAXPROC[USER:zed]=8,16\n"
               " MAXPS[USER:zed]=-1,-1\n",
               Line);
}

TEST_F(KCredLimitTest, PerLimitsListUsersWithALimitAndEveryGroup)
{
  Limit(KSched.DefaultU, kxoUser, klActive, kptMaxJob, 4, 8);
  // A soft limit of -1 keeps amy out of the jobs-per-user text even though her hard limit is 6.
  // The template user is listed there under its own name, DEFAULT.
  Limit(User("amy"), kxoUser, klActive, kptMaxJob, -1, 6);
  Limit(User("bob"), kxoUser, klActive, kptMaxNode, 2, 3);
  // Groups are not filtered by their soft limit, so even this fully unlimited entry appears, as
  // -1,-1.
  Limit(KSched.DefaultG, kxoGroup, klActive, kptMaxJob, -1, -1);

  struct Row { const char *Name; KCredAttrEnum A; const char *Want; };
  const Row Rows[] = {
    {"jobs per user: unset soft limits left out", kcaMaxJobPerUser, "MAXJOB[USER:DEFAULT]=4,8"},
    {"nodes per user", kcaMaxNodePerUser, "MAXNODE[USER:bob]=2,3"},
    {"processors per user: none set", kcaMaxProcPerUser, ""},
    {"jobs per group: every entry", kcaMaxJobPerGroup, "MAXJOB[GROUP:DEFAULT]=-1,-1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Out = "stale";
    EXPECT_EQ(SUCCESS, KCredPerLimitsToString(C, kxoClass, R.A, &Out));
    EXPECT_EQ(R.Want, Out);
  }
  std::string Out;
  // Only the per-user and per-group attributes have this form; the plain job limit is refused, and
  // so is a null credential.
  EXPECT_EQ(FAILURE, KCredPerLimitsToString(C, kxoClass, kcaMaxJob, &Out));
  EXPECT_EQ(FAILURE, KCredPerLimitsToString(nullptr, kxoClass, kcaMaxJobPerUser, &Out));
}

TEST_F(KCredLimitTest, ElasticUsageResetClearsThePeriodAndQosCascades)
{
  kgcred_t *U = User("amy");
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Q));
  // Each counter gets its own value, so a failing row shows which period was wrongly cleared or
  // kept.
  auto Fill = [](kust_t &S) {
    S.DailyElasticProcSeconds = 1;
    S.MonthlyElasticProcSeconds = 2;
    S.QuarterlyElasticProcSeconds = 3;
    S.YearlyElasticProcSeconds = 4;
    S.DailyPSResetTimestamp = S.MonthlyPSResetTimestamp = S.QuarterlyPSResetTimestamp =
      S.YearlyPSResetTimestamp = 5;
  };
  struct Row {
    const char *Name; KCalPeriodEnum P;
    double UD, UM, UQ, UY; // user afterwards
    double QD, QM, QQ, QY; // QoS afterwards
  };
  // Users lose just the period named, while a QoS also loses the shorter ones. For a quarter,
  // 1,2,3,4 becomes 1,2,0,4 for the user and 0,0,0,4 for the QoS.
  const Row Rows[] = {
    {"day", kpDay, 0, 2, 3, 4, 0, 2, 3, 4},
    {"month", kpMonth, 1, 0, 3, 4, 0, 0, 3, 4},
    {"quarter", kpQuarter, 1, 2, 0, 4, 0, 0, 0, 4},
    {"year", kpYear, 1, 2, 3, 0, 0, 0, 0, 0},
    {"week changes nothing", kpWeek, 1, 2, 3, 4, 1, 2, 3, 4},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The reset changes the records in place, so every row has to start from refilled counters.
    Fill(U->Stat);
    Fill(Q->Stat);
    Fill(C->Stat);
    EXPECT_EQ(SUCCESS, KCredResetPSUsage(R.P));
    EXPECT_EQ(R.UD, U->Stat.DailyElasticProcSeconds);
    EXPECT_EQ(R.UM, U->Stat.MonthlyElasticProcSeconds);
    EXPECT_EQ(R.UQ, U->Stat.QuarterlyElasticProcSeconds);
    EXPECT_EQ(R.UY, U->Stat.YearlyElasticProcSeconds);
    EXPECT_EQ(5u, U->Stat.MonthlyPSResetTimestamp) << "user reset times are kept";
    EXPECT_EQ(R.UM, C->Stat.MonthlyElasticProcSeconds) << "classes reset like users";
    EXPECT_EQ(R.QD, Q->Stat.DailyElasticProcSeconds);
    EXPECT_EQ(R.QM, Q->Stat.MonthlyElasticProcSeconds);
    EXPECT_EQ(R.QQ, Q->Stat.QuarterlyElasticProcSeconds);
    EXPECT_EQ(R.QY, Q->Stat.YearlyElasticProcSeconds);
    // A QoS reset time moves only along with its counter. The day row expects a new daily time and
    // a yearly time still at 5; the year row expects both to be new.
    EXPECT_EQ(R.QD == 0 ? 1700000000u : 5u, Q->Stat.DailyPSResetTimestamp);
    EXPECT_EQ(R.QY == 0 ? 1700000000u : 5u, Q->Stat.YearlyPSResetTimestamp);
  }
}

TEST_F(KCredLimitTest, FairshareResetClearsUsageOfEveryCredentialAndKeepsTargets)
{
  kgcred_t *U = User("alice");
  kgcred_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("chem", &A));
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Q));
  // One record of each credential type, plus KQOS[0] and KClass[1], which the test did not add, so
  // the reset must reach those table entries too.
  kfs_t *Records[] = {&U->F, &G->F, &A->F, &C->F, &Q->F, &KQOS[0].F, &KClass[1].F};
  for (kfs_t *F : Records) {
    F->FSUsage[0] = 5;
    // Filling the first and the last slot catches a loop that stops short of the full usage
    // history.
    F->FSUsage[KMAX_FSDEPTH - 1] = 7;
    F->FSFactor = 3;
    F->FSTarget = 20;
  }
  EXPECT_EQ(SUCCESS, KCredResetAllFairshare());
  for (kfs_t *F : Records) {
    EXPECT_EQ(0.0, F->FSUsage[0]);
    EXPECT_EQ(0.0, F->FSUsage[KMAX_FSDEPTH - 1]);
    EXPECT_EQ(0.0, F->FSFactor);
    EXPECT_EQ(20.0, F->FSTarget);
  }
}

TEST_F(KCredLimitTest, StatisticsListOneElementPerCredentialOrTheOneNamed)
{
  KCredRegisterTables();
  User("alice");
  User("bob");
  kxml_t *D = nullptr;
  // For XML the output argument is the address of an element pointer and the size is 0; the text
  // calls below pass a character buffer and its size instead. The caller owns the element and
  // destroys it.
  ASSERT_EQ(SUCCESS, KCredShowStats(kxoUser, nullptr, nullptr, FALSE, kfmXML, &D, 0, FALSE));
  ASSERT_NE(nullptr, D);
  EXPECT_STREQ("Data", D->Name);
  std::string Ids;
  for (int I = 0; I < D->CCount; I++) {
    std::string V;
    if (KXMLGetAttrKString(D->C[I], "ID", nullptr, V) == SUCCESS)
      Ids += V + ";";
  }
  EXPECT_NE(std::string::npos, Ids.find("alice;"));
  EXPECT_NE(std::string::npos, Ids.find("bob;"));
  KXMLDestroyE(&D);

  char Buf[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KCredShowStats(kxoUser, "bob", nullptr, FALSE, kfmNONE, Buf, sizeof(Buf),
                                    FALSE));
  EXPECT_NE(nullptr, strstr(Buf, "bob"));
  EXPECT_EQ(nullptr, strstr(Buf, "alice"));

  // An unknown name fails but still fills the buffer, with a message naming the type and the
  // credential.
  EXPECT_EQ(FAILURE, KCredShowStats(kxoUser, "nosuch", nullptr, FALSE, kfmNONE, Buf,
                                    sizeof(Buf), FALSE));
  EXPECT_STREQ("cannot locate user 'nosuch' in Kuvo's historical data\n", Buf);
  // A type must be given, and in the last call a null buffer is refused even with a size of 10.
  EXPECT_EQ(FAILURE, KCredShowStats(kxoNONE, nullptr, nullptr, FALSE, kfmNONE, Buf,
                                    sizeof(Buf), FALSE));
  EXPECT_EQ(FAILURE, KCredShowStats(kxoUser, nullptr, nullptr, FALSE, kfmNONE, nullptr, 10,
                                    FALSE));
}

} // namespace
