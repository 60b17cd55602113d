/*
 * Checks how a job is moved to the fallback account and QoS held in the global accounting manager.
 * Each test writes the fallback names into KAM, calls KJobApplyFallback and compares the job's
 * credentials, its in-use flags and the message. A recorder installed in place of the resource
 * manager's modify call collects the attribute changes sent out, so a test can see both what
 * changed on the job and what the manager was told. Accounts, QoS and KAM are global, so they are
 * reset before and after a test.
 */
#include "KJobFB.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KAMResponse.h"
#include "KCred.h"
#include "../KJobTestUtil.h"
#include "KPar.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The resource-manager modifications the fallback asked for, as "attr=value (note)".
static std::vector<std::string> KJobFBModified;

// Takes the place of the real modification and succeeds without touching the job. A null message
// is recorded as empty text because std::string cannot be built from a null pointer.
static int __KJobFBRecordModify(kjob_t *, const char *Attr, const char *, const char *Value,
                                KObjectSetModeEnum, const char *Msg, char *, int *)
{
  KJobFBModified.push_back(std::string(Attr) + "=" + Value + " (" + ((Msg != nullptr) ? Msg : "") +
                           ")");
  return SUCCESS;
}

class KJobFBTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KCredTableReset();
    KQOSTableReset();
    KParReset();
    KAM = KAccountingManager{};
    KJobFBModified.clear();
    // Must be in place before any fallback is applied, otherwise the change would not reach the
    // recorder.
    KJobRMRecord.Modify = __KJobFBRecordModify;
    ASSERT_EQ(SUCCESS, KAcctAdd("proj", &Proj));
    ASSERT_EQ(SUCCESS, KAcctAdd("spare", &Spare));
    ASSERT_EQ(SUCCESS, KQOSAdd("high", &High));
    ASSERT_EQ(SUCCESS, KQOSAdd("low", &Low));
    ASSERT_EQ(SUCCESS, KQOSAdd("fbq", &FBQ));
    // The fallback account opens only "low", its default.
    Spare->F.QALType = kalOR;
    bmset(&Spare->F.QAL, static_cast<unsigned int>(Low->Index));
    Spare->F.QDef[0] = Low;
    J = Live("j1");
    J->Credential.A = Proj;
    // The requested QoS is set along with the current one, so the job starts as one that asked for
    // "high" itself.
    J->Credential.Q = J->QOSRequested = High;
  }
  void TearDown() override
  {
    KAM = KAccountingManager{};
    KParReset();
    KQOSTableReset();
    KCredTableReset();
    KJobTestBase::TearDown();
  }
  kgcred_t *Proj = nullptr, *Spare = nullptr;
  kqos_t *High = nullptr, *Low = nullptr, *FBQ = nullptr;
  kjob_t *J = nullptr;
};

TEST_F(KJobFBTest, AccountSwitchTellsTheManagerAndResetsAClosedQOS)
{
  KUStrCpy(KAM.FallbackAccount, "spare", sizeof(KAM.FallbackAccount));
  char EMsg[KMAX_LINE] = "stale";
  unsigned char Applied = FALSE;
  ASSERT_EQ(SUCCESS, KJobApplyFallback(J, EMsg, &Applied));
  EXPECT_TRUE(Applied);
  EXPECT_EQ(Spare, J->Credential.A);
  // Spare's access list holds just "low", which is also its default, so the switch of account
  // drags the QoS along. This does not count as a fallback QoS, hence the unset flag below.
  EXPECT_EQ(Low, J->Credential.Q); // "high" is not open to the fallback account
  EXPECT_TRUE(bmisset(&J->IFlags, kjifFBAcctInUse));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifFBQOSInUse));
  EXPECT_STREQ("Insufficient funds -- Adjusting primary account to fallback account", EMsg);
  const std::vector<std::string> Want = {"Account_Name=spare (Fallback account.)"};
  EXPECT_EQ(Want, KJobFBModified);

  // Already on the fallback account: nothing more to do.
  KJobFBModified.clear();
  ASSERT_EQ(SUCCESS, KJobApplyFallback(J, EMsg, &Applied));
  EXPECT_FALSE(Applied);
  EXPECT_STREQ("", EMsg);
  EXPECT_TRUE(KJobFBModified.empty());
}

TEST_F(KJobFBTest, SwitchesChosenByWhatIsConfigured)
{
  struct Row {
    const char *Name, *Account, *QOS;
    bool WantApplied;
    const char *WantAccount, *WantQOS, *WantMsg;
  };
  // In the last row the job ends on "fbq" although Spare's list opens only "low": a configured
  // fallback QoS takes precedence over the account's default. Unknown names are passed over
  // without an error.
  const Row Rows[] = {
      {"nothing", "", "", false, "proj", "high", ""},
      {"unknown names", "nosuch", "nosuch", false, "proj", "high", ""},
      {"qos only", "", "fbq", true, "proj", "fbq",
       "Insufficient funds -- Adjusting primary qos to fallback qos"},
      {"both: the account is named", "spare", "fbq", true, "spare", "fbq",
       "Insufficient funds -- Adjusting primary account to fallback account"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->Credential.A = Proj;
    J->Credential.Q = High;
    // The rows share one job, so the in-use marks of the row before are cleared along with its
    // credentials.
    bmclear(&J->IFlags);
    KUStrCpy(KAM.FallbackAccount, R.Account, sizeof(KAM.FallbackAccount));
    KUStrCpy(KAM.FallbackQOS, R.QOS, sizeof(KAM.FallbackQOS));
    char EMsg[KMAX_LINE] = "stale";
    // Starts as the opposite of the expected answer, so a call that leaves it alone fails the row.
    unsigned char Applied = !R.WantApplied;
    ASSERT_EQ(SUCCESS, KJobApplyFallback(J, EMsg, &Applied));
    EXPECT_EQ(R.WantApplied, Applied == TRUE);
    EXPECT_STREQ(R.WantAccount, J->Credential.A->Name);
    EXPECT_STREQ(R.WantQOS, J->Credential.Q->Name);
    EXPECT_STREQ(R.WantMsg, EMsg);
    // The QoS mark is due when a fallback QoS is named and something was applied; "nosuch" is
    // named but applies nothing, so it stays unset.
    EXPECT_EQ(R.QOS[0] != '\0' && R.WantApplied, bmisset(&J->IFlags, kjifFBQOSInUse) == TRUE);
  }
}

TEST_F(KJobFBTest, InvalidJobIsRefused)
{
  char EMsg[KMAX_LINE] = "";
  unsigned char Applied = TRUE;
  EXPECT_EQ(FAILURE, KJobApplyFallback(nullptr, EMsg, &Applied));
  EXPECT_FALSE(Applied);
  EXPECT_STREQ("Failure applying fallback credentials: Invalid job pointer", EMsg);
  // No fallback is configured in this test, so success here means that nothing had to be done.
  EXPECT_EQ(SUCCESS, KJobApplyFallback(J, nullptr, nullptr)); // both outputs may be null
}
