// The kstat handlers: time-frame limits, the credential report, the matrix and the refusals,
// on the main-thread and the thread-safe form.
#include "KUIStat.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCred.h"
#include "KStatLock.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Sends statistics requests to the main-thread and the thread-safe handler and checks the reply's
// text or its elements. Send wraps the given arguments in a request, calls the handler as the
// named user and copies the text into Reply; IDs reads the names of reported credentials out of
// the element tree. SetUp gives a fixed clock, one administrator and three users, so a report has
// known content. The last test runs a second thread that changes a user's statistics under the
// write lock while reports are made.
class KUIStatTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    KCredRegisterTables();
    kuitest::AddAdmin(1, "root");
    // The scheduler report has to give exactly this time back.
    KSched.Time = 2000000000;
    KStat.P.IStatDuration = 0;
    kgcred_t *U = nullptr;
    ASSERT_EQ(SUCCESS, KUserAdd("root", &U));
    // bob and alice get user records but no administrator entry, which the refusal rows rely on
    // for alice.
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &U));
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KCredTableReset();
    KSchedReset();
  }
  int Send(int (*H)(ksocket_t *, kbitmap_t *, const char *), const std::string &Args,
           const std::string &Inner, const char *Auth, const std::string &Attrs = "")
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    S.WireProtocol = kwpS32;
    // Attrs is pasted directly after the closing quote of args, so it must begin with a blank, as
    // " flags=..." does. Inner goes after the object and carries the Where elements.
    const std::string Body = "<Request action=\"query\" args=\"" + Args + "\"" + Attrs +
                             "><Object>stats</Object>" + Inner + "</Request>";
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Body.c_str())) << Body;
    const int RC = H(&S, nullptr, Auth);
    Reply = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    return RC;
  }
  // The ID attributes of the credential elements of the reply, joined by ",".
  std::string IDs(const char *Type) const
  {
    std::string Out;
    // Looks at direct children only and keeps the order of the reply. Without a reply element the
    // result is "".
    for (int I = 0; S.SDE != nullptr && I < S.SDE->CCount; I++) {
      const kxml_t *C = S.SDE->C[I];
      if (C == nullptr || C->Name == nullptr || strcmp(C->Name, Type) != 0)
        continue;
      char ID[KMAX_NAME] = "";
      KXMLGetAttr(C, "ID", nullptr, ID, sizeof(ID));
      Out += (Out.empty() ? "" : ",") + std::string(ID);
    }
    return Out;
  }
  ksocket_t S;
  std::string Reply;
};

TEST_F(KUIStatTest, TimeFrameLimits)
{
  struct Row {
    const char *Name, *Range;
    const char *Refusal; // "" = accepted
  };
  // The limit is 365 days and counts as allowed: 1931536000 - 1900000000 = 31536000 = 365 * 86400.
  // One second more is too long, and a reversed range is refused with a text of its own.
  const Row Rows[] = {
      {"exactly a year", "1900000000,1931536000", ""},
      {"one second more", "1900000000,1931536001",
       "          timeframe '1900000000,1931536001' is too long\n\n"},
      {"start after end", "1930000000,1900000000",
       "          timeframe '1930000000,1900000000' is not valid\n\n"},
  };
  // Both forms must answer alike, down to the blanks and newlines of the refusals.
  for (auto H : {KUIShowStats, KUIShowStatsThreadSafe}) {
    for (const Row &R : Rows) {
      SCOPED_TRACE(R.Name);
      const int RC = Send(H, "user", std::string("<Where name=\"timeframe\">") + R.Range +
                                         "</Where>",
                          "root");
      if (R.Refusal[0] != '\0') {
        EXPECT_EQ(FAILURE, RC);
        EXPECT_EQ(R.Refusal, Reply);
      } else {
        // For an accepted range only the absence of a timeframe complaint is checked; the return
        // code is left open.
        EXPECT_EQ(std::string::npos, Reply.find("timeframe")) << Reply;
      }
    }
  }
}

TEST_F(KUIStatTest, CredentialReportListsUsersButNotPlaceholders)
{
  kgcred_t *U = nullptr;
  // These two really are in the user table, so their absence from the report comes from filtering
  // and not from a lack of records.
  KUserAdd("DEFAULT", &U);
  KUserAdd("[ALL]", &U);
  for (auto H : {KUIShowStats, KUIShowStatsThreadSafe}) {
    ASSERT_EQ(SUCCESS, Send(H, "user", "", "root"));
    // Commas at both ends let ",bob," match a whole name only; a plain search for "bob" would also
    // find it inside a longer one.
    const std::string L = "," + IDs("user") + ",";
    EXPECT_NE(std::string::npos, L.find(",bob,")) << L;
    EXPECT_NE(std::string::npos, L.find(",alice,")) << L;
    EXPECT_EQ(std::string::npos, L.find("DEFAULT")) << L;
    EXPECT_EQ(std::string::npos, L.find("[ALL]")) << L;
    EXPECT_EQ(std::string::npos, L.find("[NONE]")) << L;

    ASSERT_EQ(SUCCESS, Send(H, "user:bob", "", "root"));
    EXPECT_EQ("bob", IDs("user"));
  }
}

TEST_F(KUIStatTest, RefusalsAndTheirTexts)
{
  struct Row {
    const char *Name;
    int (*H)(ksocket_t *, kbitmap_t *, const char *);
    const char *Args, *Auth;
    const char *Want;
  };
  // The two texts for alice differ in their ending: the scheduler report's refusal has two
  // newlines, the matrix's only one. The "node" row goes to the thread-safe form, which does not
  // offer that report.
  const Row Rows[] = {
      {"user without a record", KUIShowStats, "user:nobody", "root",
       "cannot locate user 'nobody' in Kuvo's historical data\n"},
      {"scheduler by a plain user", KUIShowStats, "sched", "alice",
       "          user 'alice' not authorized to run command\n\n"},
      {"matrix by a plain user", KUIShowStats, "sched:AVGQTIME", "alice",
       "          user 'alice' not authorized to run command\n"},
      {"matrix of an unknown statistic", KUIShowStats, "sched:BOGUS", "root",
       "ERROR:  invalid statistics type requested\n"},
      {"type without a report", KUIShowStats, "rsv", "root",
       "internal error - cannot generate requested statistics for rsv\n"},
      {"thread-safe form has no node report", KUIShowStatsThreadSafe, "node", "root",
       "internal error - cannot generate requested statistics for node\n"},
      {"no templates", KUIShowStats, "job", "root", "no job templates defined"},
      {"unknown template", KUIShowStats, "job:tx", "root", "cannot locate specified job template"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, Send(R.H, R.Args, "", R.Auth));
    EXPECT_EQ(R.Want, Reply);
  }
  // Kept out of the table because it needs a Where element, which the rows have no field for.
  EXPECT_EQ(FAILURE, Send(KUIShowStats, "user", "<Where name=\"CLASS\">noclass</Where>", "root"));
  EXPECT_EQ("cannot locate specified class", Reply);
}

TEST_F(KUIStatTest, MatrixOfAverageQueueTime)
{
  char Buf[65536];
  kbitmap_t Flags;
  // Lower case and a second word are accepted, so just the first word selects the statistic,
  // whatever its case.
  ASSERT_EQ(SUCCESS, KUIStatShowMatrix("avgqtime extra", Buf, &Flags, "root", sizeof(Buf)));
  EXPECT_NE('\0', Buf[0]);
  ASSERT_EQ(SUCCESS, Send(KUIShowStats, "sched:AVGQTIME", "", "root"));
  EXPECT_FALSE(Reply.empty());
  // The handler must pass the matrix on unchanged, without a heading or a cut.
  EXPECT_EQ(std::string(Buf), Reply);
}

// The scheduler report carries the partition's statistics and the scheduler's own record; the
// elastic report appears only with dynamic nodes.
TEST_F(KUIStatTest, SchedulerReportAndElasticUsage)
{
  ASSERT_EQ(SUCCESS, Send(KUIShowStats, "sched", "", "root"));
  ASSERT_NE(nullptr, S.SDE);
  kxml_t *SE = nullptr, *YE = nullptr;
  EXPECT_EQ(SUCCESS, KXMLGetChild(S.SDE, "stats", nullptr, &SE));
  ASSERT_EQ(SUCCESS, KXMLGetChild(S.SDE, KXO[kxoSys], nullptr, &YE));
  char Time[32] = "";
  KXMLGetAttr(YE, "time", nullptr, Time, sizeof(Time));
  EXPECT_STREQ("2000000000", Time);

  ASSERT_EQ(SUCCESS, Send(KUIShowStats, "sched", "", "root", " flags=\"elastic\""));
  // The request itself succeeds; only the element is missing. No output pointer is given, since
  // the call merely asks whether the child exists.
  EXPECT_EQ(FAILURE, KXMLGetChild(S.SDE, "Data", nullptr, nullptr)) << "no dynamic nodes";
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  // Repeats the same request, so the flag set above is the only thing that can make the element
  // appear.
  ASSERT_EQ(SUCCESS, Send(KUIShowStats, "sched", "", "root", " flags=\"elastic\""));
  kxml_t *DE = nullptr, *QE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(S.SDE, "Data", nullptr, &DE));
  EXPECT_EQ(SUCCESS, KXMLGetChild(DE, "qos_stats", nullptr, &QE));
}

// The thread-safe report reads the statistics while the main thread changes them.
TEST_F(KUIStatTest, ThreadSafeReportRunsBesideStatisticsWriters)
{
  kgcred_t *Bob = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("bob", &Bob));
  std::atomic<bool> Stop{false};
  std::thread Writer([&] {
    for (int I = 0; !Stop; I++) {
      // Taken and released in each round, so the lock is free between two changes and the reports
      // can get their turn.
      KStatWriteGuard G;
      Bob->Stat.JC = I;
    }
  });
  for (int I = 0; I < 50; I++) {
    ASSERT_EQ(SUCCESS, Send(KUIShowStatsThreadSafe, "user:bob", "", "root"));
    // The count changes all the time and is not checked; the test asks that each report succeeds
    // and still lists bob alone.
    EXPECT_EQ("bob", IDs("user"));
  }
  // Must come before the join, as the writer loops until it sees the flag. The join in turn must
  // come before the end of the test, because the thread uses Stop and Bob by reference.
  Stop = true;
  Writer.join();
}

} // namespace
