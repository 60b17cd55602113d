// Reading accounting reply data: quoted costs, usage-record ids and cached balances.
#include "KAMBuild.h"

#include <gtest/gtest.h>

#include <string>

#include "KAMResponse.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KULL.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KAMParseTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTablesReset();
    KSchedReset();
    KAMReset();
    KSched.Time = 1700000000;
    ASSERT_EQ(SUCCESS, KJobCreate("am.1", TRUE, &J, nullptr));
    ASSERT_EQ(SUCCESS, KAcctAdd("proj", &A));
    R = new krsv_t;
    KUStrCpy(R->Name, "rsv.1", sizeof(R->Name));
  }
  void TearDown() override
  {
    // The list head is a field of R, so the list has to be freed before R is deleted. The lambda
    // frees the value that each node carries.
    KULLFree(&R->Variables, [](void **P) { return KUFree(P); });
    delete R;
    KAMReset();
    KJobTablesReset();
    KSchedReset();
  }
  std::string JobVar(const char *Name)
  {
    void *V = nullptr;
    // A missing variable reads as "<absent>", while one stored with a null value reads as "", so a
    // test can tell the two cases apart.
    if (KUHTGet(&J->Variables, Name, &V, nullptr) == FAILURE)
      return "<absent>";
    return V != nullptr ? static_cast<const char *>(V) : "";
  }
  kjob_t *J = nullptr;
  kgcred_t *A = nullptr;
  krsv_t *R = nullptr;
};

TEST_F(KAMParseTest, QuoteRepliesGiveCostOrReason)
{
  struct Row {
    const char *Name, *Data;
    int RC;
    double Cost;
    const char *Msg;
  };
  // Cost is the value expected in the output even when the call fails. "12.5 dollars" is refused
  // but still leaves 12.5 behind, while "nan", "-inf" and "1e999" leave 0. A missing quote and a
  // quote without a usable update give different messages.
  const Row Rows[] = {
      {"plain", "<Data><Quote><Update>12.5</Update></Quote></Data>", SUCCESS, 12.5, ""},
      {"names ignore case and match as prefixes",
       "<r><quoteX><UPDATED>7</UPDATED></quoteX></r>", SUCCESS, 7, ""},
      {"trailing word", "<Data><Quote><Update>12.5 dollars</Update></Quote></Data>", FAILURE,
       12.5, "Invalid quote amount (12.5 dollars)"},
      {"not a number", "<Data><Quote><Update>nan</Update></Quote></Data>", FAILURE, 0,
       "Invalid quote amount (nan)"},
      {"infinite", "<Data><Quote><Update>-inf</Update></Quote></Data>", FAILURE, 0,
       "Invalid quote amount (-inf)"},
      {"beyond a double", "<Data><Quote><Update>1e999</Update></Quote></Data>", FAILURE, 0,
       "Invalid quote amount (1e999)"},
      {"no quote", "<Data><Charge/></Data>", FAILURE, 0, "Quote not found in data"},
      {"empty update", "<Data><Quote><Update/></Quote></Data>", FAILURE, 0,
       "Unable to determine recurring cost"},
      {"no update", "<Data><Quote><Amount>1</Amount></Quote></Data>", FAILURE, 0,
       "Unable to determine recurring cost"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // The outputs start with values that no row expects: -1, "stale" and ks3cNoFunds. A row
    // therefore passes only if the parser writes all three, which includes emptying the message on
    // success.
    double Cost = -1;
    char Msg[1024] = "stale";
    KS3CodeDecadeEnum S3C = ks3cNoFunds;
    EXPECT_EQ(Rw.RC, KAMParseQuoteCost(Rw.Data, &Cost, Msg, &S3C));
    EXPECT_DOUBLE_EQ(Rw.Cost, Cost);
    EXPECT_STREQ(Rw.Msg, Msg);
    EXPECT_EQ(Rw.RC == SUCCESS ? ks3cSuccess : ks3cSyntaxResponse, S3C);
  }
}

TEST_F(KAMParseTest, UnparsableQuoteSaysWhy)
{
  char Msg[1024] = "";
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  // The cost pointer is null here, so a reply that does not parse must be reported without storing
  // a cost.
  EXPECT_EQ(FAILURE, KAMParseQuoteCost("not xml", nullptr, Msg, &S3C));
  // Only the first 31 characters are compared, up to and including the blank after the colon. The
  // rest is the XML parser's own wording, which may change.
  EXPECT_EQ(0, strncmp(Msg, "Unable to parse XML (not xml): ", 31)) << Msg;
  EXPECT_EQ(ks3cSyntaxResponse, S3C);
}

TEST_F(KAMParseTest, ChargeReplyStoresRecordIdOnJobAndReservation)
{
  // The reply holds two ids whose names differ only in case. The first one, 4711, is expected and
  // the later 9 must not replace it.
  const char *Data = "<Data><Charge><UsageRecord>4711</UsageRecord><usagerecord>9</usagerecord>"
                     "</Charge></Data>";
  EXPECT_EQ(SUCCESS, KAMParseStateVars(J, kxoJob, Data, nullptr, nullptr));
  EXPECT_EQ("4711", JobVar("UsageRecord"));
  // The same reply now goes to a reservation, which keeps its variables in a linked list and not
  // in a hash table as the job does. The list is therefore checked through its head node.
  EXPECT_EQ(SUCCESS, KAMParseStateVars(R, kxoRsv, Data, nullptr, nullptr));
  ASSERT_NE(nullptr, R->Variables);
  EXPECT_STREQ("UsageRecord", R->Variables->Name);
  EXPECT_STREQ("4711", static_cast<const char *>(R->Variables->Ptr));

  // A later reply replaces the id.
  EXPECT_EQ(SUCCESS, KAMParseStateVars(J, kxoJob, "<D><Charge><UsageRecord>4712</UsageRecord>"
                                                  "</Charge></D>",
                                       nullptr, nullptr));
  EXPECT_EQ("4712", JobVar("UsageRecord"));
}

TEST_F(KAMParseTest, RecordIdsThatCannotBeKeptWholeAreIgnored)
{
  struct Row {
    const char *Name;
    std::string Id;
  };
  // An id is stored unchanged or not at all. The 300-digit id is not cut to fit, and "1,Evil=2" is
  // refused because a comma and an equals sign could be read as the start of another variable
  // named Evil.
  const Row Rows[] = {
      {"empty", ""},
      {"too long", std::string(300, '7')},
      {"separator would add a second variable", "1,Evil=2"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    char Msg[1024] = "";
    const std::string Data = "<D><Charge><UsageRecord>" + Rw.Id + "</UsageRecord></Charge></D>";
    // A refused id does not fail the call: the result stays SUCCESS and only the message tells of
    // it. Msg is emptied for each row, so the text must come from this call.
    EXPECT_EQ(SUCCESS, KAMParseStateVars(J, kxoJob, Data.c_str(), Msg, nullptr));
    EXPECT_NE('\0', Msg[0]);
    EXPECT_EQ("<absent>", JobVar("UsageRecord"));
    EXPECT_EQ("<absent>", JobVar("Evil"));
  }
}

TEST_F(KAMParseTest, BalanceIsCachedOnlyForFastAllocationJobsWithAccounts)
{
  // The balance has a leading blank and trailing letters and is still read as 250.75. This is
  // looser than the quote parser, which refuses "12.5 dollars".
  const char *Data = "<D><Charge><Balance> 250.75xyz</Balance></Charge></D>";
  J->Credential.A = A;
  KAM.Mode = kammStrictAllocation;
  EXPECT_EQ(SUCCESS, KAMParseStateVars(J, kxoJob, Data, nullptr, nullptr));
  EXPECT_TRUE(KAM.AccountBalanceCache.empty());

  KAM.Mode = kammFastAllocation;
  // The mode now allows caching, but the object is a reservation, so the cache must stay empty
  // until the job call that follows.
  EXPECT_EQ(SUCCESS, KAMParseStateVars(R, kxoRsv, Data, nullptr, nullptr));
  EXPECT_TRUE(KAM.AccountBalanceCache.empty());
  EXPECT_EQ(SUCCESS, KAMParseStateVars(J, kxoJob, Data, nullptr, nullptr));
  // The entry is counted before it is read, because operator[] on a map inserts a zero entry when
  // the key is missing.
  ASSERT_EQ(1u, KAM.AccountBalanceCache.count("proj"));
  EXPECT_DOUBLE_EQ(250.75, KAM.AccountBalanceCache["proj"]);

  // No leading number, or out of range: the entry stays as it was.
  for (const char *Bad : {"<D><Charge><Balance>lots</Balance></Charge></D>",
                          "<D><Charge><Balance>1e999</Balance></Charge></D>",
                          "<D><Charge><Balance/></Charge></D>"}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(SUCCESS, KAMParseStateVars(J, kxoJob, Bad, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(250.75, KAM.AccountBalanceCache["proj"]);
  }

  // With no account on the job there is no key to store the balance under. The reply's value of 1
  // must not reach the "proj" entry left from before.
  J->Credential.A = nullptr;
  EXPECT_EQ(SUCCESS, KAMParseStateVars(J, kxoJob, "<D><Charge><Balance>1</Balance></Charge></D>",
                                       nullptr, nullptr));
  EXPECT_DOUBLE_EQ(250.75, KAM.AccountBalanceCache["proj"]);
}

TEST_F(KAMParseTest, StateRepliesWithoutChargeOrWithBadArgumentsOrText)
{
  char Msg[1024] = "";
  // The code starts at ks3cNoFunds, so finding ks3cSuccess afterwards shows that a reply without a
  // charge still sets it.
  KS3CodeDecadeEnum S3C = ks3cNoFunds;
  EXPECT_EQ(SUCCESS, KAMParseStateVars(J, kxoJob, "<D><Other>1</Other></D>", Msg, &S3C));
  EXPECT_EQ(ks3cSuccess, S3C);
  EXPECT_EQ("<absent>", JobVar("UsageRecord"));

  EXPECT_EQ(FAILURE, KAMParseStateVars(nullptr, kxoJob, "<D/>", Msg, &S3C));
  EXPECT_STREQ("Invalid parameter value in KAMParseStateVars", Msg);
  EXPECT_EQ(ks3cClientInternalError, S3C);
  // A bad object type is classed like a null object, as a client internal error. A reply that does
  // not parse, as below, is a response syntax error instead.
  EXPECT_EQ(FAILURE, KAMParseStateVars(J, static_cast<KXMLOTypeEnum>(60), "<D/>", Msg, &S3C));
  EXPECT_EQ(ks3cClientInternalError, S3C);

  EXPECT_EQ(FAILURE, KAMParseStateVars(J, kxoJob, "<D><Charge>", Msg, &S3C));
  EXPECT_EQ(ks3cSyntaxResponse, S3C);
  // The 35 characters are the fixed wording, the quoted reply and the closing "): ". What follows
  // comes from the XML parser.
  EXPECT_EQ(0, strncmp(Msg, "Unable to parse XML (<D><Charge>): ", 35)) << Msg;

  // Another object type is read without changing anything.
  EXPECT_EQ(SUCCESS, KAMParseStateVars(J, kxoNode, "<D><Charge><UsageRecord>5</UsageRecord>"
                                                   "</Charge></D>",
                                       Msg, &S3C));
  EXPECT_EQ("<absent>", JobVar("UsageRecord"));
}

} // namespace
