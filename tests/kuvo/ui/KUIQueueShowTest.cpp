// The queue display, live and from the object cache, over one fixture of jobs.
#include "KUIQueueShow.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KCache.h"
#include "KCred.h"
#include "KJobBlock.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KMB.h"
#include "KQOS.h"
#include "KReq.h"
#include "KSchedStats.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUIJobDiagnoseThreadSafe.h"
#include "KUIShow.h"
#include "KUIShowQueueThreadSafe.h"
#include "KXML.h"
#include "KXMLWrite.h"
#include "KUINodeReply.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo/sys/KUIRequestTestUtil.h"

namespace {

// One section of a reply: the listed job ids in order and the "count" attribute.
struct QSection {
  std::vector<std::string> Jobs;
  int Count = -1;
  std::string Purge;
};

std::map<std::string, QSection> QSections(const kxml_t *DE)
{
  std::map<std::string, QSection> Out;
  int Tok = -1;
  kxml_t *QE = nullptr;
  while (DE != nullptr && KXMLGetChild(DE, "queue", &Tok, &QE) == SUCCESS) {
    char Buf[256] = {};
    KXMLGetAttr(QE, "option", nullptr, Buf, sizeof(Buf));
    QSection &S = Out[Buf];
    if (KXMLGetAttr(QE, "count", nullptr, Buf, sizeof(Buf)) == SUCCESS)
      S.Count = atoi(Buf);
    if (KXMLGetAttr(QE, "purgetime", nullptr, Buf, sizeof(Buf)) == SUCCESS)
      S.Purge = Buf;
    int JTok = -1;
    kxml_t *JE = nullptr;
    while (KXMLGetChild(QE, "job", &JTok, &JE) == SUCCESS) {
      KXMLGetAttr(JE, "JobID", nullptr, Buf, sizeof(Buf));
      S.Jobs.push_back(Buf);
    }
  }
  return Out;
}

std::string ClusterAttr(const kxml_t *DE, const char *Name)
{
  kxml_t *CE = nullptr;
  char Buf[256] = {};
  if (KXMLGetChild(DE, "cluster", nullptr, &CE) == SUCCESS)
    KXMLGetAttr(CE, Name, nullptr, Buf, sizeof(Buf));
  return Buf;
}

std::vector<std::string> Sorted(std::vector<std::string> V)
{
  std::sort(V.begin(), V.end());
  return V;
}

// The reply data as a client reads it: a pre-rendered data element read back into a tree.
struct ReadBack {
  kxml_t *E = nullptr;
  explicit ReadBack(const kxml_t *D)
  {
    if (D != nullptr) {
      EXPECT_EQ(SUCCESS, KXMLDupE(D, &E));
    }
  }
  ~ReadBack() { KXMLDestroyE(&E); }
  ReadBack(const ReadBack &) = delete;
  ReadBack &operator=(const ReadBack &) = delete;
};

class KUIQueueShowTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KParReset();
    KCredTableReset();
    KJobTablesReset();
    KAQReset();
    KUIShowqStateReset();
    KSched.Time = 1700000000;
    KSched.M[kxoJob] = 64;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KPar[0].Index = 0;
    KUserAdd("alice", &Alice);
    KUserAdd("bob", &Bob);
    kuitest::AddAdmin(1, "root");
  }
  void TearDown() override
  {
    KUIQ = nullptr;
    if (KCache.load() != nullptr)
      KCacheSysShutdown();
    KSched.Shutdown = FALSE;
    KAQReset();
    KJobTablesReset();
    KCredTableReset();
    KUIShowqStateReset();
    KParReset();
    KSchedReset();
  }

  kjob_t *Job(const char *Name, KJobStateEnum State, kgcred_t *U, int Procs = 1)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    kreq_t *RQ = nullptr;
    EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
    J->State = State;
    J->EState = State;
    J->Credential.U = U;
    J->TotalProcCount = Procs;
    RQ->TaskCount = Procs;
    J->SubmitTime = KSched.Time - 100;
    bmset(&J->PAL, 0);
    bmset(&J->PAL, 1);
    return J;
  }
  kjob_t *Active(const char *Name, kgcred_t *U, int Procs = 1)
  {
    kjob_t *J = Job(Name, kjsRunning, U, Procs);
    J->StartTime = KSched.Time - 50;
    KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);
    return J;
  }
  kjob_t *Eligible(const char *Name, kgcred_t *U)
  {
    kjob_t *J = Job(Name, kjsIdle, U);
    Queue.insert(Queue.end() - 1, J);
    KUIQ = Queue.data();
    return J;
  }
  kjob_t *Completed(const char *Name, kgcred_t *U, unsigned long CTime)
  {
    kjob_t *J = Job(Name, kjsCompleted, U);
    KJobTableRemove(J->Name);
    KCJobTableInsert(J->Name, J);
    J->CompletionTime = CTime;
    J->StartTime = CTime - 10;
    return J;
  }

  // The live display for Requester with role bits Roles (admin: level 1).
  std::map<std::string, QSection> Live(const char *Option, const char *Flags = "",
                                       const char *Requester = "alice", bool Admin = false,
                                       int *RC = nullptr, std::string *Text = nullptr,
                                       const char *Where = "")
  {
    kuitest::Conn C(kwpS32, Requester);
    std::string Req = std::string("<Request action=\"query\" flags=\"") + Flags + "\"" +
                      ((Option != nullptr) ? std::string(" option=\"") + Option + "\"" : "") +
                      "><Object>queue</Object>" + Where + "</Request>";
    C.SSSRequest(Req.c_str());
    KXMLCreateE(&C.S.SDE, "Data");
    kbitmap_t Roles;
    if (Admin)
      bmset(&Roles, kcalAdmin1);
    kbitmap_t DFlags;
    if (Flags[0] != '\0')
      bmfromstring(Flags, KClientMode, &DFlags, nullptr);
    int R = KUIQueueShow(&C.S, C.S.RDE, &C.S.SDE, nullptr, (Option != nullptr) ? Option : "",
                         Requester, &Roles, &DFlags);
    if (RC != nullptr)
      *RC = R;
    if (Text != nullptr)
      *Text = (C.S.SDE->Val != nullptr) ? C.S.SDE->Val : "";
    ReadBack DE(C.S.SDE);
    LastLocalAlloc = ClusterAttr(DE.E, "LocalAllocProcs");
    return QSections(DE.E);
  }

  // Copies every live and completed job into a fresh object cache.
  void FillCache()
  {
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
    for (JobTable *T : {&KJobHT, &KCJobHT}) {
      for (auto &E : *T) {
        auto *TJ = new ktransjob_t;
        ASSERT_EQ(SUCCESS, KJobToTransitionStruct(E.second, TJ, false));
        ASSERT_EQ(SUCCESS, KCacheWriteJob(TJ));
      }
    }
  }

  std::map<std::string, QSection> Cached(const char *Option, const char *Flags = "",
                                         const char *Requester = "alice", bool Admin = false,
                                         int *RC = nullptr, std::string *Text = nullptr,
                                         const char *Where = "")
  {
    kuitest::Conn C(kwpS32, Requester);
    std::string Req = std::string("<Request action=\"query\" flags=\"") + Flags + "\"" +
                      ((Option != nullptr) ? std::string(" option=\"") + Option + "\"" : "") +
                      "><Object>queue</Object>" + Where + "</Request>";
    C.SSSRequest(Req.c_str());
    kbitmap_t Roles;
    if (Admin)
      bmset(&Roles, kcalAdmin1);
    int R = KUIShowQueueThreadSafe(&C.S, &Roles, Requester);
    if (RC != nullptr)
      *RC = R;
    if (Text != nullptr)
      *Text = (C.S.SDE != nullptr && C.S.SDE->Val != nullptr) ? C.S.SDE->Val : "";
    // The reply may be one pre-rendered element: read it back as the client would.
    kxml_t *DE = nullptr;
    if (C.S.SDE != nullptr) {
      EXPECT_EQ(SUCCESS, KXMLDupE(C.S.SDE, &DE));
    }
    LastLocalAlloc = ClusterAttr(DE, "LocalAllocProcs");
    auto Out = QSections(DE);
    KXMLDestroyE(&DE);
    return Out;
  }

  kgcred_t *Alice = nullptr;
  kgcred_t *Bob = nullptr;
  std::vector<kjob_t *> Queue{nullptr};
  std::string LastLocalAlloc;
};

TEST_F(KUIQueueShowTest, CompletionComparatorOrdersFarApartTimesWithoutOverflow)
{
  kjob_t A{};
  kjob_t B{};
  A.CompletionTime = 1;
  B.CompletionTime = 0x80000001UL; // a 32-bit difference would flip the sign
  const kjob_t *PA = &A;
  const kjob_t *PB = &B;
  EXPECT_LT(KJobCompletionTimeCompLToH(&PA, &PB), 0);
  EXPECT_GT(KJobCompletionTimeCompLToH(&PB, &PA), 0);
  EXPECT_EQ(0, KJobCompletionTimeCompLToH(&PA, &PA));

  ktransjob_t TA;
  ktransjob_t TB;
  TA.CompletionTime = 1;
  TB.CompletionTime = 0x80000001L;
  TA.Priority = -0x7fffffffL;
  TB.Priority = 0x7fffffffL;
  TA.RequestedMaxWalltime = 0x7fffffffL;
  TB.RequestedMaxWalltime = 10;
  TB.UsedWalltime = -0x7fffffffL;
  const ktransjob_t *QA = &TA;
  const ktransjob_t *QB = &TB;
  EXPECT_LT(__KTransJobCompletionTimeCompLToH(&QA, &QB), 0);
  EXPECT_LT(__KTransJobPriorityCompHToL(&QB, &QA), 0); // higher first
  EXPECT_LT(__KTransJobRemainingTimeCompLToH(&QA, &QB), 0);
}

// The eligible order's table of places: every name added is found at its place, a name
// added twice keeps its first place, names never added (also prefixes and extensions of
// added ones, and the empty name) are not found, past the reserved room and past names of
// any length.
TEST(KUIShowqOrder, FindsEachNameAtItsFirstPlace)
{
  kshowqorder_t Empty;
  EXPECT_EQ(-1, Empty.Find("job.1"));
  EXPECT_EQ(-1, Empty.Find(""));

  kshowqorder_t O;
  O.Reserve(4, 16); // a hint far below what is added: the table grows
  std::map<std::string, int> Want;
  for (int I = 0; I < 3000; I++) {
    std::string Name = "job." + std::to_string(I);
    if (I % 7 == 0)
      Name += std::string(40, 'x'); // longer than any inline string
    O.Add(Name, I);
    Want.emplace(Name, I);
  }
  O.Add("job.5", 9999);  // listed twice: the first place stands
  O.Add("job.new", -1);  // no place: not added
  ASSERT_EQ(Want.size(), O.Size());
  for (const auto &[Name, Place] : Want)
    ASSERT_EQ(Place, O.Find(Name)) << Name;
  for (const char *Absent : {"job.new", "job.", "job.30000", "job.1 ", "ob.1", "", "job.7"})
    EXPECT_EQ(-1, O.Find(Absent)) << Absent;
  EXPECT_EQ(7, O.Find("job.7" + std::string(40, 'x')));
}

// Sections, summary, order of completed jobs, suspended jobs outside the active table.
TEST_F(KUIQueueShowTest, SectionsSummaryAndCompletedOrder)
{
  Active("r1", Alice, 4);
  kjob_t *S = Job("s1", kjsSuspended, Alice, 2);
  (void)S;
  Eligible("i1", Alice);
  Job("b1", kjsBlocked, Alice);
  Completed("c2", Alice, 2000);
  Completed("c1", Alice, 1000);

  struct Case {
    const char *Option;
    const char *Flags;
    std::vector<std::string> Sections;
    bool Listed;
  };
  const Case Cases[] = {
      {nullptr, "", {"active", "blocked", "eligible"}, true},
      {"completed", "", {"completed"}, true},
      {"active,completed", "summary", {"active", "completed"}, false},
  };
  for (const Case &C : Cases) {
    auto R = Live(C.Option, C.Flags);
    std::vector<std::string> Names;
    for (auto &E : R) {
      Names.push_back(E.first);
      EXPECT_GE(E.second.Count, 1) << E.first;
      if (!C.Listed) {
        EXPECT_TRUE(E.second.Jobs.empty()) << E.first;
      }
    }
    EXPECT_EQ(C.Sections, Names) << (C.Option ? C.Option : "(none)");
  }

  auto R = Live("active");
  EXPECT_EQ((std::vector<std::string>{"r1", "s1"}), R["active"].Jobs);
  EXPECT_EQ("4", LastLocalAlloc); // the suspended job outside the table adds nothing
  R = Live("completed");
  EXPECT_EQ((std::vector<std::string>{"c1", "c2"}), R["completed"].Jobs);
  EXPECT_FALSE(R["completed"].Purge.empty());
}

// The eligible list of the last iteration is not the truth for a job held or released, or a
// job submitted, since: each job is listed once, in the section its state gives now.
TEST_F(KUIQueueShowTest, JobsChangedSinceTheIterationAreListedOnce)
{
  Eligible("e1", Alice);
  kjob_t *Held = Eligible("h1", Alice);
  bmset(&Held->Hold, khUser); // held after the iteration made the list
  Job("n1", kjsIdle, Alice);  // submitted or released since
  Job("b1", kjsBlocked, Alice);
  auto R = Live(nullptr);
  EXPECT_EQ((std::vector<std::string>{"e1", "n1"}), R["eligible"].Jobs);
  EXPECT_EQ(2, R["eligible"].Count);
  EXPECT_EQ((std::vector<std::string>{"b1", "h1"}), Sorted(R["blocked"].Jobs));
  EXPECT_EQ(2, R["blocked"].Count);
}

// Idle jobs the iteration's list does not hold, each with a hold of its own kind, none, or
// one placed and lifted again: a job shows once, in the eligible section without a hold and
// in the blocked one with any, in both the live and the cached display.
TEST_F(KUIQueueShowTest, IdleJobsOffTheListShowByTheirHolds)
{
  struct Row {
    const char *Name;
    int Hold;     // hold kind set, or -1 for none
    bool Lifted;  // the hold was lifted again
  };
  const Row Rows[] = {
      {"i-free", -1, false},       {"i-user", khUser, false},      {"i-system", khSystem, false},
      {"i-batch", khBatch, false}, {"i-defer", khDefer, false},    {"i-lifted", khUser, true},
  };
  Eligible("listed", Alice);
  std::vector<std::string> WantEligible{"listed"}, WantBlocked;
  for (const Row &R : Rows) {
    kjob_t *J = Job(R.Name, kjsIdle, (R.Hold == khSystem) ? Bob : Alice);
    if (R.Hold >= 0)
      bmset(&J->Hold, R.Hold);
    if (R.Lifted)
      bmclear(&J->Hold);
    ((R.Hold < 0 || R.Lifted) ? WantEligible : WantBlocked).push_back(R.Name);
  }
  std::sort(WantEligible.begin() + 1, WantEligible.end());
  std::sort(WantBlocked.begin(), WantBlocked.end());
  // The live display lists the iteration's list first; the cached one keeps an order of its
  // own.
  auto Check = [&](std::map<std::string, QSection> Got, const char *Road, bool ListFirst) {
    SCOPED_TRACE(Road);
    std::vector<std::string> &E = Got["eligible"].Jobs;
    ASSERT_FALSE(E.empty());
    if (ListFirst) {
      EXPECT_EQ("listed", E.front());
    }
    std::sort(E.begin() + (ListFirst ? 1 : 0), E.end());
    std::vector<std::string> Want = WantEligible;
    if (!ListFirst)
      std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Want, E);
    EXPECT_EQ(static_cast<int>(WantEligible.size()), Got["eligible"].Count);
    EXPECT_EQ(WantBlocked, Sorted(Got["blocked"].Jobs));
    EXPECT_EQ(static_cast<int>(WantBlocked.size()), Got["blocked"].Count);
  };
  Check(Live(nullptr, "", "root", true), "live", true);
  FillCache();
  Check(Cached(nullptr, "", "root", true), "cached", false);
}

// The iteration's list and the idle jobs it does not hold, at sizes on both sides of the
// look-up's room: the list's jobs in its order, then every other idle job once.
TEST_F(KUIQueueShowTest, ListedAndNewIdleJobsAreListedOnceAtAnySize)
{
  struct Row {
    const char *Name;
    int Listed, New;
  };
  const Row Rows[] = {
      {"nothing", 0, 0},           {"only new ones", 0, 5},          {"one listed", 1, 0},
      {"past the first room", 40, 3}, {"hundreds, many new", 700, 300}, {"thousands", 2500, 40},
  };
  KSched.M[kxoJob] = 4000;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUIQ = nullptr;
    KJobTablesReset();
    Queue.assign(1, nullptr);
    std::vector<std::string> Want, New;
    for (int I = 0; I < R.Listed; I++) {
      const std::string Name = "l" + std::to_string(I);
      Eligible(Name.c_str(), Alice);
      Want.push_back(Name);
    }
    for (int I = 0; I < R.New; I++) {
      const std::string Name = "n" + std::to_string(I);
      Job(Name.c_str(), kjsIdle, Alice);
      New.push_back(Name);
    }
    auto Got = Live(nullptr);
    const std::vector<std::string> &Jobs = Got["eligible"].Jobs;
    ASSERT_EQ(Want.size() + New.size(), Jobs.size());
    EXPECT_EQ(Want, std::vector<std::string>(Jobs.begin(), Jobs.begin() + static_cast<long>(Want.size())));
    std::vector<std::string> Rest(Jobs.begin() + static_cast<long>(Want.size()), Jobs.end());
    std::sort(Rest.begin(), Rest.end());
    std::sort(New.begin(), New.end());
    EXPECT_EQ(New, Rest);
    EXPECT_EQ(static_cast<int>(Jobs.size()), Got["eligible"].Count);
  }
}

// kshowq -v: a job held since the last iteration has no block record yet; its holds say why.
TEST_F(KUIQueueShowTest, VerboseBlockedJobsSayWhyTheyWait)
{
  kjob_t *Held = Job("h1", kjsIdle, Alice);
  bmset(&Held->Hold, khUser);
  kuitest::Conn C(kwpS32, "alice");
  C.SSSRequest("<Request action=\"query\" flags=\"verbose\" option=\"blocked\"><Object>queue</Object></Request>");
  KXMLCreateE(&C.S.SDE, "Data");
  kbitmap_t Roles, DFlags;
  bmfromstring("verbose", KClientMode, &DFlags, nullptr);
  KUIQueueShow(&C.S, C.S.RDE, &C.S.SDE, nullptr, "blocked", "alice", &Roles, &DFlags);
  ReadBack DE(C.S.SDE);
  kxml_t *QE = nullptr, *JE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(DE.E, "queue", nullptr, &QE));
  ASSERT_EQ(SUCCESS, KXMLGetChild(QE, "job", nullptr, &JE));
  char Why[256] = "";
  KXMLGetAttr(JE, "BlockReason", nullptr, Why, sizeof(Why));
  EXPECT_STREQ("Hold:User", Why);
}

TEST_F(KUIQueueShowTest, EmptyCompletedTableGivesNoSection)
{
  auto R = Live("completed");
  EXPECT_TRUE(R.empty());
}

// Where-clauses: unknown credentials and names fail the request; partition clauses are
// ignored; a known credential keeps that credential's jobs only.
TEST_F(KUIQueueShowTest, WhereClauseTable)
{
  Active("ra", Alice);
  Active("rb", Bob);
  struct Case {
    const char *Where;
    int RC;
    const char *Text;
    std::vector<std::string> Active;
  };
  const Case Cases[] = {
      {"<Where name=\"user\">carol</Where>", FAILURE,
       "ERROR:    cannot locate user carol in Kuvo's historical data\n", {}},
      {"<Where name=\"bogus\">x</Where>", FAILURE, "ERROR:    invalid object type bogus specified\n",
       {}},
      {"<Where name=\"rsv\">nosuch</Where>", FAILURE, "ERROR:    cannot locate reservation\n", {}},
      {"<Where name=\"partition\">p9</Where><Where name=\"par\">p9</Where>", SUCCESS, "",
       {"ra", "rb"}},
      {"<Where name=\"user\">bob</Where>", SUCCESS, "", {"rb"}},
  };
  for (const Case &C : Cases) {
    int RC = -1;
    std::string Text;
    auto R = Live("active", "", "alice", false, &RC, &Text, C.Where);
    EXPECT_EQ(C.RC, RC) << C.Where;
    EXPECT_EQ(C.Text, Text) << C.Where;
    if (C.RC == SUCCESS) {
      EXPECT_EQ(C.Active, Sorted(R["active"].Jobs)) << C.Where;
    }
  }
}

// Who sees what: user-only display, hidden jobs, and the hidden-blocked rule.
TEST_F(KUIQueueShowTest, AuthorisationAndHiddenBlockedRules)
{
  Job("ba", kjsBlocked, Alice);
  Job("bb", kjsBlocked, Bob);
  kjob_t *H = Active("rh", Bob);
  bmset(&H->IFlags, kjifIsHidden);
  Active("ra", Alice);

  struct Case {
    const char *Label;
    bool HideBlocked, UserOnly, Admin;
    const char *Option;
    const char *Flags;
    std::vector<std::string> Blocked;
    int BlockedCount;
    std::vector<std::string> ActiveJobs;
  };
  const Case Cases[] = {
      {"plain user", false, false, false, nullptr, "", {"ba", "bb"}, 2, {"ra"}},
      {"admin verbose sees hidden", false, false, true, nullptr, "VERBOSE", {"ba", "bb"}, 2,
       {"ra", "rh"}},
      {"admin without verbose", false, false, true, nullptr, "", {"ba", "bb"}, 2, {"ra"}},
      {"hide blocked, no option", true, false, false, nullptr, "", {"ba"}, 2, {"ra"}},
      {"hide blocked, two sections", true, false, false, "blocked,active", "", {"ba"}, 2, {"ra"}},
      {"hide blocked, exactly blocked", true, false, false, "blocked", "", {"ba", "bb"}, 2, {}},
      {"hide blocked, admin", true, false, true, nullptr, "", {"ba", "bb"}, 2, {"ra"}},
      {"user only", false, true, false, nullptr, "", {"ba"}, 1, {"ra"}},
      {"user only, admin", false, true, true, nullptr, "", {"ba", "bb"}, 2, {"ra"}},
  };
  for (const Case &C : Cases) {
    KSched.DisplayFlags = kbitmap_t{};
    KSched.Flags = kbitmap_t{};
    if (C.HideBlocked)
      bmset(&KSched.DisplayFlags, kcdHideBlocked);
    if (C.UserOnly)
      bmset(&KSched.Flags, kschedfShowUserJobsOnly);
    auto R = Live(C.Option, C.Flags, "alice", C.Admin);
    EXPECT_EQ(C.Blocked, Sorted(R["blocked"].Jobs)) << C.Label;
    EXPECT_EQ(C.BlockedCount, R["blocked"].Count) << C.Label;
    EXPECT_EQ(C.ActiveJobs, Sorted(R["active"].Jobs)) << C.Label;
  }
  // A requester without a user record owns none of the blocked jobs.
  KSched.DisplayFlags = kbitmap_t{};
  KSched.Flags = kbitmap_t{};
  bmset(&KSched.DisplayFlags, kcdHideBlocked);
  auto R = Live(nullptr, "", "carol");
  EXPECT_TRUE(R["blocked"].Jobs.empty());
  EXPECT_EQ(2, R["blocked"].Count);
}

TEST_F(KUIQueueShowTest, SystemJobsShownOnlyOnRequest)
{
  kjob_t *J = Active("sys1", Alice);
  ksysjob_t SJ{};
  J->System = &SJ;
  auto Hidden = Live("active");
  EXPECT_TRUE(Hidden["active"].Jobs.empty());
  EXPECT_EQ(0, Hidden["active"].Count);
  kuitest::Conn C(kwpS32, "alice");
  C.SSSRequest("<Request flags=\"\" option=\"active\" SHOWSYSTEMJOBS=\"TRUE\"><Object>queue</Object></Request>");
  KXMLCreateE(&C.S.SDE, "Data");
  kbitmap_t Roles, DFlags;
  KUIQueueShow(&C.S, C.S.RDE, &C.S.SDE, nullptr, "active", "alice", &Roles, &DFlags);
  EXPECT_EQ(std::vector<std::string>{"sys1"}, QSections(ReadBack(C.S.SDE).E)["active"].Jobs);
  J->System = nullptr;
}

// The live and the cached display over the same jobs list the same jobs in each section;
// only the order differs, as the two forms sort differently.
TEST_F(KUIQueueShowTest, LiveAndCachedDisplaysListTheSameJobs)
{
  Active("r2", Alice, 2);
  Active("r1", Bob, 3);
  Eligible("i2", Alice);
  Eligible("i1", Bob);
  Job("b1", kjsBlocked, Alice);
  Job("b2", kjsHold, Bob);
  Completed("c1", Alice, 1000);
  Completed("c2", Bob, 900);
  FillCache();
  KUIShowqStateRefresh();

  for (const char *Option : {"active,eligible,blocked,completed", "active", "blocked"}) {
    auto L = Live(Option, "", "alice", true);
    const std::string LA = LastLocalAlloc;
    auto C = Cached(Option, "", "alice", true);
    ASSERT_FALSE(L.empty()) << Option;
    ASSERT_EQ(L.size(), C.size()) << Option;
    for (auto &E : L) {
      EXPECT_FALSE(E.second.Jobs.empty()) << Option << " " << E.first;
      EXPECT_EQ(Sorted(E.second.Jobs), Sorted(C[E.first].Jobs)) << Option << " " << E.first;
      EXPECT_EQ(E.second.Count, C[E.first].Count) << Option << " " << E.first;
    }
    if (strcmp(Option, "active") == 0) {
      EXPECT_EQ(LA, LastLocalAlloc);
    }
  }
  // Completed jobs: oldest first in both.
  EXPECT_EQ((std::vector<std::string>{"c2", "c1"}), Live("completed")["completed"].Jobs);
  EXPECT_EQ((std::vector<std::string>{"c2", "c1"}), Cached("completed")["completed"].Jobs);
}

TEST_F(KUIQueueShowTest, CachedDisplayRefusesUnknownCredentialsAndCorruptRequests)
{
  Active("r1", Alice);
  FillCache();
  int RC = -1;
  std::string Text;
  // A credential nobody has: refused with the live display's words, whatever its type.
  for (const char *Type : {"user", "group", "acct", "class", "qos", "USER"}) {
    SCOPED_TRACE(Type);
    const std::string Where = std::string("<Where name=\"") + Type + "\">carol</Where>";
    int LiveRC = -1;
    std::string LiveText;
    Live("active", "", "alice", false, &LiveRC, &LiveText, Where.c_str());
    Cached("active", "", "alice", false, &RC, &Text, Where.c_str());
    EXPECT_EQ(FAILURE, LiveRC);
    EXPECT_EQ(FAILURE, RC);
    EXPECT_NE(std::string::npos, Text.find(" carol in Kuvo's historical data")) << Text;
    EXPECT_EQ(LiveText, Text);
  }
  Cached("active", "", "alice", false, &RC, &Text, "<Where name=\"partition\">p9</Where>");
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ("ERROR:    unknown partition specified\n", Text);
  // Where names this road cannot filter by are refused, not ignored (every job listed would
  // look like the filtered answer); the partition object's own name is ignored, as live.
  const struct {
    const char *Where;
    int RC;
    const char *Text;
  } Names[] = {
      {"<Where name=\"rsv\">x</Where>", FAILURE,
       "ERROR:    a reservation filter needs the live display (leave out --noblock)\n"},
      {"<Where name=\"colour\">x</Where>", FAILURE,
       "ERROR:    invalid object type colour specified\n"},
      {"<Where name=\"par\">x</Where>", SUCCESS, ""},
  };
  for (const auto &N : Names) {
    SCOPED_TRACE(N.Where);
    auto R = Cached("active", "", "alice", false, &RC, &Text, N.Where);
    EXPECT_EQ(N.RC, RC);
    if (N.RC == FAILURE) {
      EXPECT_EQ(N.Text, Text);
    } else {
      EXPECT_EQ(std::vector<std::string>{"r1"}, R["active"].Jobs);
    }
  }
  auto R = Live("active", "", "alice", false, &RC, &Text, "<Where name=\"colour\">x</Where>");
  EXPECT_EQ("ERROR:    invalid object type colour specified\n", Text);

  kuitest::Conn C(kwpS32, "alice");
  C.SSSRequest("<Request><Object>nothing</Object></Request>");
  kbitmap_t Roles;
  EXPECT_EQ(FAILURE, KUIShowQueueThreadSafe(&C.S, &Roles, "alice"));
  EXPECT_STREQ("ERROR:    corrupt command received\n", C.S.SDE->Val);
}

TEST_F(KUIQueueShowTest, CachedSummaryCountsWithoutListing)
{
  Active("r1", Alice);
  Eligible("i1", Alice);
  FillCache();
  auto R = Cached(nullptr, "SUMMARY");
  ASSERT_EQ(3u, R.size());
  EXPECT_EQ(1, R["active"].Count);
  EXPECT_EQ(1, R["eligible"].Count);
  EXPECT_EQ(0, R["blocked"].Count);
  for (auto &E : R)
    EXPECT_TRUE(E.second.Jobs.empty());
}

// Notes come from the main thread's snapshot on other threads.
// A shared snapshot held by a reader stays as it was published while the main thread
// publishes newer ones; before the first refresh it is an empty, never-captured state.
TEST_F(KUIQueueShowTest, SharedSnapshotsStayAsPublished)
{
  auto Never = KUIShowqStateShared();
  ASSERT_NE(nullptr, Never);
  EXPECT_FALSE(Never->Valid);
  KSched.State = kssmStopped;
  KUIShowqStateRefresh();
  auto Held = KUIShowqStateShared();
  KSched.State = kssmRunning;
  KSched.Time += 10;
  KUIShowqStateRefresh();
  auto Now = KUIShowqStateShared();
  EXPECT_TRUE(Held->Valid);
  EXPECT_EQ(kssmStopped, Held->State);
  EXPECT_EQ(1700000000, Held->Now);
  EXPECT_EQ(kssmRunning, Now->State);
  EXPECT_EQ(1700000010, Now->Now);
  kshowqstate_t Copy;
  KUIShowqStateSnapshot(&Copy);
  EXPECT_EQ(kssmRunning, Copy.State);
  KUIShowqStateReset();
  EXPECT_FALSE(KUIShowqStateShared()->Valid);
  EXPECT_EQ(kssmStopped, Held->State); // still the reader's
}

TEST_F(KUIQueueShowTest, NotesFromSnapshotOnPoolThreads)
{
  KSched.State = kssmStopped;
  KSched.StateMAdmin = "root";
  KSched.StateMTime = KSched.Time - 60;
  KUIShowqStateRefresh();
  KSched.State = kssmRunning; // a change after the refresh is not seen off the main thread
  std::string Note;
  std::thread T([&] {
    kxml_t *E = nullptr;
    KXMLCreateE(&E, "cluster");
    KUIGetShowqNotes(FALSE, E);
    kxml_t *CE = nullptr;
    char Buf[256] = {};
    if (KXMLGetChild(E, "comment", nullptr, &CE) == SUCCESS)
      KXMLGetAttr(CE, "note", nullptr, Buf, sizeof(Buf));
    Note = Buf;
    KXMLDestroyE(&E);
  });
  T.join();
  EXPECT_EQ("NOTE:  scheduling is stopped", Note);

  kxml_t *E = nullptr;
  KXMLCreateE(&E, "cluster");
  KUIGetShowqNotes(FALSE, E); // the main thread reads the live state: running, no note
  kxml_t *CE = nullptr;
  EXPECT_EQ(FAILURE, KXMLGetChild(E, "comment", nullptr, &CE));
  KXMLDestroyE(&E);
}

TEST_F(KUIQueueShowTest, AdminNotesNameTheMissingResourceManager)
{
  kshowqstate_t St;
  St.Valid = true;
  St.Now = 100;
  St.State = kssmPaused;
  St.ResumeTime = 0;
  St.StateMTime = 40;
  kshowqrm_t R;
  R.Name = "rm1";
  R.Type = krmtPBS;
  R.IsCompute = true;
  St.RMs.push_back(R);
  St.PublicMessages = {"maintenance at noon"};
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "cluster");
  KUIShowqNotesFromState(&St, TRUE, E);
  std::vector<std::string> Notes;
  int Tok = -1;
  kxml_t *CE = nullptr;
  while (KXMLGetChild(E, "comment", &Tok, &CE) == SUCCESS) {
    char Buf[256] = {};
    KXMLGetAttr(CE, "note", nullptr, Buf, sizeof(Buf));
    Notes.push_back(Buf);
  }
  KXMLDestroyE(&E);
  ASSERT_EQ(3u, Notes.size());
  EXPECT_EQ(0u, Notes[0].find("NOTE:  scheduling has been paused by admin N/A for "));
  EXPECT_EQ("NOTE:  rm1 resource manager is down", Notes[1]);
  EXPECT_EQ("NOTE:  maintenance at noon", Notes[2]);
}

// Thread-safe job diagnosis: access, default exclusion of finished jobs, naming one job.
TEST_F(KUIQueueShowTest, ThreadSafeJobDiagnosis)
{
  Active("r1", Alice);
  Completed("c1", Alice, 1000);
  FillCache();
  auto Diag = [](const char *Auth, const char *Req, std::string *Text) {
    kuitest::Conn C(kwpS32, Auth);
    C.SSSRequest(Req);
    kbitmap_t Roles;
    int RC = KUIJobDiagnoseThreadSafe(&C.S, &Roles, Auth);
    std::vector<std::string> Names;
    int Tok = -1;
    kxml_t *JE = nullptr;
    while (C.S.SDE != nullptr && KXMLGetChild(C.S.SDE, "job", &Tok, &JE) == SUCCESS) {
      char Buf[256] = {};
      KXMLGetAttr(JE, "JobID", nullptr, Buf, sizeof(Buf));
      Names.push_back(Buf);
    }
    if (Text != nullptr)
      *Text = (C.S.SDE != nullptr && C.S.SDE->Val != nullptr) ? C.S.SDE->Val : "";
    return std::make_pair(RC, Names);
  };
  std::string Text;
  auto R = Diag("nobody", "<Request><Object>job</Object></Request>", &Text);
  EXPECT_EQ(FAILURE, R.first);
  EXPECT_NE(std::string::npos, Text.find("is not authorized to run command"));

  R = Diag("root", "<Request><Object>job</Object></Request>", nullptr);
  EXPECT_EQ(SUCCESS, R.first);
  EXPECT_EQ(std::vector<std::string>{"r1"}, R.second);
  R = Diag("root", "<Request op=\"c1\"><Object>job</Object></Request>", nullptr);
  EXPECT_EQ(std::vector<std::string>{"c1"}, R.second);
  std::string Long(300, 'r');
  R = Diag("root", ("<Request op=\"" + Long + "\"><Object>job</Object></Request>").c_str(), &Text);
  EXPECT_EQ(FAILURE, R.first);
  EXPECT_EQ("ERROR:    constraint value too long\n", Text);
  R = Diag("root", "<Request flags=\"SORT\"><Object>job</Object><Where name=\"ALL\"></Where></Request>", nullptr);
  EXPECT_EQ((std::vector<std::string>{"c1", "r1"}), R.second);
}

// Pool threads display the queue and diagnose jobs while the cache takes new records.
TEST_F(KUIQueueShowTest, ThreadSafeReadersRunBesideTheCacheWriter)
{
  for (int I = 0; I < 20; I++)
    Active(("r" + std::to_string(I)).c_str(), (I % 2) ? Alice : Bob);
  FillCache();
  KUIShowqStateRefresh();
  std::atomic<bool> Stop{false};
  std::thread Writer([&] {
    for (int N = 0; !Stop.load(); N++) {
      auto *TJ = new ktransjob_t;
      TJ->Name = "w" + std::to_string(N % 50);
      TJ->State = (N % 3 == 0) ? kjsRunning : kjsIdle;
      TJ->User = "alice";
      TJ->MaxProcessorCount = 1;
      KCacheWriteJob(TJ);
    }
  });
  auto Reader = [&](bool Diagnose) {
    for (int I = 0; I < 30; I++) {
      kuitest::Conn C(kwpS32, "root");
      C.SSSRequest(Diagnose ? "<Request><Object>job</Object></Request>"
                            : "<Request option=\"active,eligible\"><Object>queue</Object></Request>");
      kbitmap_t Roles;
      bmset(&Roles, kcalAdmin1);
      int RC = Diagnose ? KUIJobDiagnoseThreadSafe(&C.S, &Roles, "root")
                        : KUIShowQueueThreadSafe(&C.S, &Roles, "root");
      EXPECT_EQ(SUCCESS, RC);
    }
  };
  // The notes' state is published again and again while readers hold earlier ones.
  std::thread Refresher([&] {
    for (int N = 0; N < 200 && !Stop.load(); N++)
      KUIShowqStateRefresh();
  });
  std::thread R1(Reader, false);
  std::thread R2(Reader, true);
  std::thread R3(Reader, false);
  R1.join();
  R2.join();
  R3.join();
  Stop = true;
  Writer.join();
  Refresher.join();
}

} // namespace

namespace {

// The command library's registration installs its handlers on every fill of the table.
TEST(KUIQueueShowRegister, HandlersTakeTheirSlots)
{
  kuitest::ResetServer();
  KUIInitKUIFuncHandlers();
  EXPECT_EQ(KCRequestF[kccShow], &KUIShow);
  EXPECT_EQ(KCRequestF[kccShowThreadSafe], &KUIShowQueueThreadSafe);
  EXPECT_EQ(KCRequestF[kccJobDiagnoseThreadSafe], &KUIJobDiagnoseThreadSafe);
  KSchedReset();
}

} // namespace

namespace {

// kshow answers the queue through the live display and no other object yet.
TEST_F(KUIQueueShowTest, ShowCommandRoutesTheQueue)
{
  Active("r1", Alice);
  struct Case {
    const char *Object;
    const char *Raw;
    int RC;
    const char *Text;
    bool HasCluster;
  };
  const Case Cases[] = {
      {"queue", "showq", SUCCESS, "", true},
      {"queue", "kshow", SUCCESS, "", true}, // authorised: root is an administrator
      {"node", "showq", FAILURE, "ERROR:    object not handled\n", false},
      {"nothing", "showq", FAILURE, "ERROR:    corrupt command received\n", false},
  };
  for (const Case &C : Cases) {
    kuitest::Conn K(kwpS32, "alice");
    K.Request(C.Raw);
    std::string Req = std::string("<Request action=\"query\"><Object>") + C.Object +
                      "</Object></Request>";
    K.SSSRequest(Req.c_str());
    kbitmap_t Roles;
    bmset(&Roles, kcalAdmin1);
    EXPECT_EQ(C.RC, KUIShow(&K.S, &Roles, "root")) << C.Object;
    ASSERT_NE(nullptr, K.S.SDE) << C.Object;
    EXPECT_EQ(C.Text, std::string(K.S.SDE->Val != nullptr ? K.S.SDE->Val : "")) << C.Object;
    kxml_t *CE = nullptr;
    EXPECT_EQ(C.HasCluster, KXMLGetChild(ReadBack(K.S.SDE).E, "cluster", nullptr, &CE) == SUCCESS)
        << C.Object;
  }
  kuitest::Conn K(kwpS32, "alice");
  K.Request("showq");
  K.SSSRequest("<Request><Object>queue</Object></Request>");
  kbitmap_t Roles;
  KUIShow(&K.S, &Roles, "alice");
  EXPECT_EQ(std::vector<std::string>{"r1"}, QSections(ReadBack(K.S.SDE).E)["active"].Jobs);
}

} // namespace

// The reply data of a queue display for Who as text: live (KUIQueueShow) or from the cache.
std::string QueueText(bool Live, const char *Option, const char *Flags, const char *Who,
                      bool Admin, bool AsText = true)
{
  kuitest::Conn C(kwpS32, Who);
  std::string Req = std::string("<Request action=\"query\" flags=\"") + Flags + "\"" +
                    ((Option[0] != '\0') ? std::string(" option=\"") + Option + "\"" : "") +
                    "><Object>queue</Object></Request>";
  C.SSSRequest(Req.c_str());
  kbitmap_t Roles;
  if (Admin)
    bmset(&Roles, kcalAdmin1);
  KUIReplySetTextData(AsText);
  if (Live) {
    KXMLCreateE(&C.S.SDE, "Data");
    kbitmap_t DFlags;
    if (Flags[0] != '\0')
      bmfromstring(Flags, KClientMode, &DFlags, nullptr);
    EXPECT_EQ(SUCCESS, KUIQueueShow(&C.S, C.S.RDE, &C.S.SDE, nullptr, Option, Who, &Roles,
                                    &DFlags));
  } else {
    EXPECT_EQ(SUCCESS, KUIShowQueueThreadSafe(&C.S, &Roles, Who));
  }
  std::string Out;
  if (C.S.SDE != nullptr)
    KXMLAppendChildText(C.S.SDE, Out, FALSE);
  KUIReplySetTextData(true);
  return Out;
}

// A display's text split into its frame (every byte but the job elements, each left as a
// mark) and each section's job elements, in the display's order.
struct QueueParts {
  std::string Frame;
  std::map<std::string, std::vector<std::string>> Jobs;
};

QueueParts SplitQueue(const std::string &T)
{
  QueueParts P;
  std::string Section;
  size_t At = 0;
  while (At < T.size()) {
    const size_t Q = T.find("<queue ", At);
    const size_t J = T.find("<job ", At);
    const size_t Next = std::min(Q, J);
    if (Next == std::string::npos) {
      P.Frame += T.substr(At);
      break;
    }
    P.Frame += T.substr(At, Next - At);
    if (Next == Q) {
      const size_t O = T.find("option=\"", Q);
      Section = (O == std::string::npos) ? "" : T.substr(O + 8, T.find('"', O + 8) - O - 8);
      const size_t End = T.find('>', Q);
      P.Frame += T.substr(Q, End + 1 - Q);
      At = End + 1;
      continue;
    }
    // A job element is empty (attributes only) unless it has children.
    const size_t Close = T.find('>', J);
    size_t End = Close + 1;
    if (T[Close - 1] != '/')
      End = T.find("</job>", Close) + 6;
    P.Jobs[Section].push_back(T.substr(J, End - J));
    P.Frame += "<job/>";
    At = End;
  }
  return P;
}

// The live display and the one from the cache's copies (made as the server makes them)
// write the same bytes for the same queue, for each display form and requester: the frame
// (object, cluster totals and notes, section elements and counts) and each section's job
// elements in order, the eligible ones in the order the last iteration published.
TEST_F(KUIQueueShowTest, LiveAndCachedDisplaysWriteTheSameElements)
{
  // A job as a scheduling iteration leaves it: a wall-clock limit, its wall time used up
  // to the iteration's clock when it runs.
  auto Limit = [](kjob_t *J, long Prio) {
    J->WCLimit = 3600;
    J->CurrentStartPriority = Prio;
    kgcred_t *G = nullptr;
    KGroupAdd("staff", &G);
    J->Credential.G = G;
    return J;
  };
  auto Running = [&](const char *Name, kgcred_t *U, int Procs) {
    kjob_t *J = Active(Name, U, Procs);
    Limit(J, 5);
    J->RunPriority = 3;
    J->AWallTime = static_cast<long>(KSched.Time - J->StartTime);
    return J;
  };
  auto Held = [&](const char *Name, kgcred_t *U, int Type) {
    kjob_t *J = Job(Name, kjsIdle, U);
    Limit(J, 0);
    bmset(&J->Hold, Type);
    return J;
  };
  auto Idle = [&](const char *Name, kgcred_t *U, long Prio) {
    kjob_t *J = Eligible(Name, U);
    Limit(J, Prio);
    return J;
  };
  auto Done = [&](const char *Name, kgcred_t *U, unsigned long When, int Code) {
    kjob_t *J = Completed(Name, U, When);
    Limit(J, 2);
    J->CompletionCode = Code;
    J->AWallTime = 10;
    return J;
  };
  const struct {
    const char *Name;
    std::function<void()> Fill;
    std::function<void()> Settings; // display settings; null: defaults
  } Shapes[] = {
      {"held jobs",
       [&] {
         for (int I = 0; I < 6; I++) {
           std::string N = "kuvo." + std::to_string(I);
           Held(N.c_str(), (I % 2 == 0) ? Alice : Bob, (I % 3 == 0) ? khSystem : khUser);
         }
       },
       nullptr},
      {"idle jobs with and without a start priority",
       [&] {
         Idle("i1", Alice, 0);
         Idle("i2", Bob, 40);
         Idle("i3", Alice, -7);
       },
       nullptr},
      {"running jobs and a blocked one",
       [&] {
         Running("r1", Alice, 2);
         Running("r2", Bob, 3);
         Limit(Job("b1", kjsBlocked, Alice), 0);
       },
       nullptr},
      {"every section",
       [&] {
         Running("r1", Bob, 4);
         Idle("i1", Alice, 9);
         Held("h1", Alice, khUser);
         Held("h2", Bob, khBatch);
         Done("c1", Alice, 1000, 0);
         Done("c2", Bob, 900, 3);
       },
       nullptr},
      {"another user's blocked jobs under the hidden-blocked rule",
       [&] {
         Held("h1", Alice, khUser);
         Held("h2", Bob, khUser);
         Limit(Job("b1", kjsBlocked, Bob), 0);
       },
       [] { bmset(&KSched.DisplayFlags, kcdHideBlocked); }},
      {"own jobs only, no job ended",
       [&] {
         Held("h1", Alice, khUser);
         Idle("i1", Bob, 3);
       },
       [] { bmset(&KSched.Flags, kschedfShowUserJobsOnly); }},
      {"own jobs only, another user's job ended",
       [&] {
         Held("h1", Alice, khUser);
         Done("c1", Bob, 900, 0);
       },
       [] { bmset(&KSched.Flags, kschedfShowUserJobsOnly); }},
      {"held jobs cancelled, their hold bits kept",
       [&] {
         Held("h1", Alice, khUser);
         for (const char *N : {"c1", "c2"}) {
           kjob_t *J = Done(N, (N[1] == '1') ? Alice : Bob, 900, 0);
           bmset(&J->Hold, (N[1] == '1') ? khUser : khSystem);
           bmset(&J->IFlags, kjifWasCanceled);
         }
       },
       nullptr},
      {"the iteration's list out of name and priority order, idle jobs off it",
       [&] {
         Idle("e9", Alice, 1);
         Idle("e10", Bob, 50);
         Idle("e2", Alice, 7);
         // Off the list: released or submitted since, two at one time.
         Limit(Job("n3", kjsIdle, Bob), 0)->SubmitTime = KSched.Time - 10;
         Limit(Job("n20", kjsIdle, Alice), 0)->SubmitTime = KSched.Time - 30;
         Limit(Job("n100", kjsIdle, Alice), 0)->SubmitTime = KSched.Time - 30;
       },
       nullptr},
      {"running jobs by the time they have left, ties by name",
       [&] {
         kjob_t *E = Running("r-early", Alice, 1);
         E->StartTime = KSched.Time - 3000;
         E->AWallTime = 3000;
         Running("r2", Bob, 2);
         Running("r10", Alice, 1);
         Running("r-long", Bob, 1)->WCLimit = 90000;
       },
       nullptr},
      {"blocked jobs by submission, completed ones at one time",
       [&] {
         Held("h9", Alice, khUser)->SubmitTime = KSched.Time - 500;
         Held("h10", Bob, khUser)->SubmitTime = KSched.Time - 500;
         Held("h1", Alice, khSystem)->SubmitTime = KSched.Time - 20;
         Done("c20", Alice, 1000, 0);
         Done("c3", Bob, 1000, 1);
         Done("c1", Alice, 1200, 0);
       },
       nullptr},
      {"a dependency not met, the default QoS and a chosen one",
       [&] {
         kjob_t *D = Job("d1", kjsBlocked, Alice);
         Limit(D, 0);
         D->DependBlockReason = kdJobSuccessfulCompletion;
         D->DependBlockMsg = strdup("dependency on job kuvo.7 not met");
         kqos_t *Fast = nullptr;
         KQOSAdd("fast", &Fast);
         Idle("q1", Alice, 2)->Credential.Q = &KQOS[0];
         Idle("q2", Bob, 2)->Credential.Q = Fast;
       },
       nullptr},
      {"hidden jobs in every section beside plain ones",
       [&] {
         for (kjob_t *J : {Running("r1", Alice, 2), Idle("i1", Bob, 4), Held("h1", Alice, khUser),
                           Done("c1", Bob, 1000, 0)})
           bmset(&J->IFlags, kjifIsHidden);
         Running("r2", Bob, 1);
         Idle("i2", Alice, 3);
         Held("h2", Bob, khUser);
         Done("c2", Alice, 900, 0);
       },
       nullptr},
      {"hidden blocked jobs of another user under the hidden-blocked rule",
       [&] {
         bmset(&Held("h1", Bob, khUser)->IFlags, kjifIsHidden);
         bmset(&Held("h2", Alice, khUser)->IFlags, kjifIsHidden);
         Held("h3", Alice, khUser);
       },
       [] { bmset(&KSched.DisplayFlags, kcdHideBlocked); }},
      {"held jobs with a hold reason, with and without a hold record",
       [&] {
         for (const char *N : {"h1", "h2", "h3"}) {
           kjob_t *J = Held(N, (N[1] == '2') ? Bob : Alice, khBatch);
           J->HoldReason = khrNoResources;
           if (N[1] == '3')
             continue; // a hold placed since the last iteration: no record yet
           auto *BI = new kjblockinfo_t{};
           BI->BlockReason = kjneHold;
           KUStrDup(&BI->BlockMsg, "batch hold");
           ASSERT_EQ(SUCCESS, KJobAddBlockInfo(J, nullptr, BI));
         }
         // A reason kept from an earlier hold, its record another block now.
         kjob_t *D = Held("h4", Alice, khUser);
         D->HoldReason = khrAdmin;
         auto *BI = new kjblockinfo_t{};
         BI->BlockReason = kjneNoResource;
         ASSERT_EQ(SUCCESS, KJobAddBlockInfo(D, nullptr, BI));
       },
       nullptr},
      {"jobs without a limit of their own, running jobs whose own figure lags the clock",
       [&] {
         kjob_t *A = Idle("i1", Alice, 3);
         A->WCLimit = 0;
         A->SpecWCLimit[0] = 1800;
         Idle("i2", Bob, 2)->WCLimit = 0; // none at all
         kjob_t *R = Running("r1", Alice, 2);
         R->WCLimit = 0;
         R->OrigWCLimit = 7200;
         R->AWallTime = 5; // the manager's last report, before the clock moved on
         Running("r2", Bob, 1)->AWallTime = 0;
         kjob_t *H = Held("h1", Bob, khUser);
         H->WCLimit = 0;
         H->SpecWCLimit[0] = 600;
       },
       nullptr},
      {"a suspended job in the active table and one outside it",
       [&] {
         Running("r1", Alice, 4);
         kjob_t *S = Running("s1", Bob, 3);
         S->State = kjsSuspended;
         S->SWallTime = 20;
         kjob_t *T = Job("s2", kjsSuspended, Alice, 2);
         Limit(T, 1);
         T->StartTime = KSched.Time - 300;
         T->SWallTime = 100;
       },
       nullptr},
      {"completed jobs once preempted, cancelled or not",
       [&] {
         kjob_t *P = Done("c1", Alice, 1000, 0);
         KMBAdd(&P->MessageBuffer, "job preempted", nullptr, kmbtNONE, KSched.Time + 600, 0,
                nullptr);
         kjob_t *Q = Done("c2", Bob, 1100, 0);
         bmset(&Q->IFlags, kjifWasCanceled);
         KMBAdd(&Q->MessageBuffer, "job preempted", nullptr, kmbtNONE, KSched.Time + 600, 0,
                nullptr);
         Done("c3", Alice, 1200, 4);
       },
       nullptr},
      {"an array's members in each section, its master apart",
       [&] {
         kjob_t *M = Job("kuvo.27", kjsIdle, Alice, 1);
         Limit(M, 0);
         bmset(&M->Flags, kjfArrayMaster);
         M->Array = new kjarray_t{};
         struct Member {
           const char *Name;
           int Kind; // 0 running, 1 idle, 2 held, 3 completed
         };
         for (const Member &X : {Member{"kuvo.27[1]", 0}, Member{"kuvo.27[2]", 0},
                                 Member{"kuvo.27[3]", 1}, Member{"kuvo.27[4]", 2},
                                 Member{"kuvo.27[5]", 3}}) {
           kjob_t *J = (X.Kind == 0)   ? Running(X.Name, Alice, 2)
                       : (X.Kind == 1) ? Idle(X.Name, Alice, 4)
                       : (X.Kind == 2) ? Held(X.Name, Alice, khUser)
                                       : Done(X.Name, Alice, 1000, 0);
           bmset(&J->Flags, kjfArrayJob);
           J->JGroup = new kjobgroup_t{};
           KUStrCpy(J->JGroup->Name, "kuvo.27", sizeof(J->JGroup->Name));
         }
         Idle("kuvo.28", Bob, 1);
         // An array all of whose members have ended: its master is a completed job too.
         kjob_t *E = Done("kuvo.30", Bob, 1100, 0);
         bmset(&E->Flags, kjfArrayMaster);
         E->Array = new kjarray_t{};
         for (const char *N : {"kuvo.30[1]", "kuvo.30[2]"}) {
           kjob_t *J = Done(N, Bob, 1050, 0);
           bmset(&J->Flags, kjfArrayJob);
           J->JGroup = new kjobgroup_t{};
           KUStrCpy(J->JGroup->Name, "kuvo.30", sizeof(J->JGroup->Name));
         }
       },
       nullptr},
  };
  const char *Options[] = {"", "active", "eligible", "blocked", "completed",
                           "active,eligible,blocked,completed"};
  const char *Flags[] = {"", "VERBOSE", "summary"};
  for (const auto &Shape : Shapes) {
    KUIQ = nullptr;
    if (KCache.load() != nullptr)
      KCacheSysShutdown();
    KAQReset();
    KJobTablesReset();
    Queue.assign(1, nullptr);
    KSched.DisplayFlags = kbitmap_t{};
    KSched.Flags = kbitmap_t{};
    Shape.Fill();
    if (Shape.Settings)
      Shape.Settings();
    FillCache();
    KUIShowqStateRefresh();
    for (const char *Option : Options) {
      for (const char *F : Flags) {
        for (bool Admin : {true, false}) {
          const char *Who = Admin ? "root" : "alice";
          SCOPED_TRACE(std::string(Shape.Name) + ", option '" + Option + "', flags '" + F +
                       "', " + Who);
          const std::string LiveText = QueueText(true, Option, F, Who, Admin);
          const QueueParts L = SplitQueue(LiveText);
          const QueueParts C = SplitQueue(QueueText(false, Option, F, Who, Admin));
          ASSERT_NE(std::string::npos, L.Frame.find("<cluster ")) << L.Frame;
          EXPECT_EQ(L.Frame, C.Frame);
          EXPECT_EQ(L.Jobs, C.Jobs);
          // Each road writes the same bytes as a tree of elements.
          EXPECT_EQ(LiveText, QueueText(true, Option, F, Who, Admin, false));
          EXPECT_EQ(SplitQueue(QueueText(false, Option, F, Who, Admin, false)).Jobs, C.Jobs);
        }
      }
    }
  }
}

// A display from the cache keeps each copy's element text for the next display: a job that
// changes after a display shows its change in the next one, whichever road brought it to its
// copy (a limited copy, a whole one, moving numbers, the job clock), as the live display
// shows it.
TEST_F(KUIQueueShowTest, CachedDisplaysShowEachChangeOfAJobShownBefore)
{
  auto Limit = [](kjob_t *J, long Prio) {
    J->WCLimit = 3600;
    J->CurrentStartPriority = Prio;
    return J;
  };
  auto Held = [&](const char *Name, kgcred_t *U) {
    kjob_t *J = Limit(Job(Name, kjsIdle, U), 0);
    bmset(&J->Hold, khUser);
    return J;
  };
  auto Idle = [&](const char *Name, kgcred_t *U, long Prio) { return Limit(Eligible(Name, U), Prio); };
  auto Running = [&](const char *Name, kgcred_t *U) {
    kjob_t *J = Limit(Active(Name, U), 5);
    J->AWallTime = static_cast<long>(KSched.Time - J->StartTime);
    return J;
  };
  // The roads a change takes to the job's cached copy.
  auto Copy = [](kjob_t *J, bool Limited) {
    auto *TJ = new ktransjob_t;
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, TJ, Limited));
    ASSERT_EQ(Limited, bmisset(&TJ->TFlags, ktransfLimitedTransition) == TRUE);
    ASSERT_EQ(SUCCESS, KCacheWriteJob(TJ));
  };
  auto Numbers = [](kjob_t *J) {
    auto *TJ = new ktransjob_t;
    KJobTransitionNumbers(J, TJ);
    ASSERT_EQ(SUCCESS, KCacheWriteJob(TJ));
  };
  // The last iteration's eligible list without J.
  auto OffTheList = [&](kjob_t *J) {
    Queue.erase(std::remove(Queue.begin(), Queue.end(), J), Queue.end());
    KUIQ = Queue.data();
  };
  const struct {
    const char *Name;
    std::function<void()> Fill;
    std::function<void()> Change;
  } Rows[] = {
      {"held, then released",
       [&] { Held("h1", Alice); Held("h2", Bob); },
       [&] {
         kjob_t *J = nullptr;
         ASSERT_EQ(SUCCESS, KJobFind("h1", &J, kjsmBasic));
         bmclear(&J->Hold);
         Queue.insert(Queue.end() - 1, J);
         KUIQ = Queue.data();
         Copy(J, true);
       }},
      {"held by its user, then by the system too",
       [&] { Held("h1", Alice); Held("h2", Bob); },
       [&] {
         kjob_t *J = nullptr;
         ASSERT_EQ(SUCCESS, KJobFind("h1", &J, kjsmBasic));
         bmset(&J->Hold, khSystem);
         Copy(J, true);
       }},
      {"eligible, then held",
       [&] { Idle("i1", Alice, 4); Idle("i2", Bob, 3); },
       [&] {
         kjob_t *J = nullptr;
         ASSERT_EQ(SUCCESS, KJobFind("i1", &J, kjsmBasic));
         bmset(&J->Hold, khSystem);
         OffTheList(J);
         Copy(J, true);
       }},
      {"its limit modified, a limited copy",
       [&] { Held("h1", Alice); },
       [&] {
         kjob_t *J = nullptr;
         ASSERT_EQ(SUCCESS, KJobFind("h1", &J, kjsmBasic));
         J->WCLimit = 7200;
         Copy(J, true);
       }},
      {"its name and limit modified, the whole copy again",
       [&] { Held("h1", Alice); },
       [&] {
         kjob_t *J = nullptr;
         ASSERT_EQ(SUCCESS, KJobFind("h1", &J, kjsmBasic));
         J->WCLimit = 60;
         KJobSetText(J, J->AName, "renamed");
         Copy(J, false);
       }},
      {"started",
       [&] { Idle("i1", Alice, 4); Held("h1", Bob); },
       [&] {
         kjob_t *J = nullptr;
         ASSERT_EQ(SUCCESS, KJobFind("i1", &J, kjsmBasic));
         J->State = kjsRunning;
         J->EState = kjsRunning;
         J->StartTime = KSched.Time;
         OffTheList(J);
         KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);
         Copy(J, true);
       }},
      {"cancelled",
       [&] { Held("h1", Alice); Held("h2", Bob); },
       [&] {
         kjob_t *J = nullptr;
         ASSERT_EQ(SUCCESS, KJobFind("h2", &J, kjsmBasic));
         bmclear(&J->Hold);
         bmset(&J->IFlags, kjifWasCanceled);
         J->State = kjsCompleted;
         J->EState = kjsCompleted;
         J->CompletionTime = KSched.Time;
         KJobTableRemove(J->Name);
         KCJobTableInsert(J->Name, J);
         Copy(J, true);
       }},
      {"held, then cancelled with its hold bits kept",
       [&] { Held("h1", Alice); Held("h2", Bob); },
       [&] {
         kjob_t *J = nullptr;
         ASSERT_EQ(SUCCESS, KJobFind("h1", &J, kjsmBasic));
         bmset(&J->IFlags, kjifWasCanceled);
         J->State = kjsCompleted;
         J->EState = kjsCompleted;
         J->CompletionTime = KSched.Time;
         KJobTableRemove(J->Name);
         KCJobTableInsert(J->Name, J);
         Copy(J, true);
       }},
      {"its start priority moved, the numbers alone",
       [&] { Idle("i1", Alice, 4); Idle("i2", Bob, 3); },
       [&] {
         kjob_t *J = nullptr;
         ASSERT_EQ(SUCCESS, KJobFind("i2", &J, kjsmBasic));
         J->CurrentStartPriority = 90;
         Numbers(J);
       }},
      {"running while the clock moves on",
       [&] { Running("r1", Alice); Running("r2", Bob); },
       [&] {
         KSched.Time += 45;
         ASSERT_EQ(SUCCESS, KCacheSetJobClock(KSched.Time));
       }},
  };
  const char *Options[] = {"", "active,eligible,blocked,completed"};
  for (const auto &Row : Rows) {
    KUIQ = nullptr;
    if (KCache.load() != nullptr)
      KCacheSysShutdown();
    KAQReset();
    KJobTablesReset();
    Queue.assign(1, nullptr);
    KSched.Time = 1700000000;
    Row.Fill();
    FillCache();
    KUIShowqStateRefresh();
    // Every form once before the change, so that each copy keeps its texts; then again.
    for (int Pass = 0; Pass < 2; Pass++) {
      if (Pass == 1) {
        Row.Change();
        KUIShowqStateRefresh();
      }
      for (const char *Option : Options) {
        for (bool Admin : {true, false}) {
          const char *Who = Admin ? "root" : "alice";
          SCOPED_TRACE(std::string(Row.Name) + ((Pass == 0) ? ", before" : ", after") +
                       ", option '" + Option + "', " + Who);
          const QueueParts L = SplitQueue(QueueText(true, Option, "", Who, Admin));
          const QueueParts C = SplitQueue(QueueText(false, Option, "", Who, Admin));
          EXPECT_EQ(L.Frame, C.Frame);
          EXPECT_EQ(L.Jobs, C.Jobs);
          // A display that writes the texts it keeps, and one that reads them.
          EXPECT_EQ(C.Jobs, SplitQueue(QueueText(false, Option, "", Who, Admin)).Jobs);
        }
      }
    }
  }
}

// The cache's display order follows the jobs through the changes a queue sees: after each
// step of one run (a job changed, added, removed, released and held again, renamed, requeued
// with a later submission, a burst submitted in one second), the cached display lists every
// section's jobs as the live display does, in the same order.
TEST_F(KUIQueueShowTest, CachedDisplaysKeepTheLiveOrderThroughChanges)
{
  kgcred_t *G = nullptr;
  KGroupAdd("staff", &G);
  auto Held = [&](const char *Name, kgcred_t *U, long Age) {
    kjob_t *J = Job(Name, kjsIdle, U);
    J->WCLimit = 3600;
    J->Credential.G = G;
    J->SubmitTime = KSched.Time - Age;
    bmset(&J->Hold, khUser);
    return J;
  };
  auto Find = [](const char *Name) {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobFind(Name, &J, kjsmBasic));
    return J;
  };
  auto Copy = [](kjob_t *J, bool Limited) {
    auto *TJ = new ktransjob_t;
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, TJ, Limited));
    ASSERT_EQ(SUCCESS, KCacheWriteJob(TJ));
  };
  // Names of three lengths, three of them submitted at one time.
  for (const char *N : {"kuvo.9", "kuvo.10", "kuvo.100", "kuvo.11", "kuvo.8"})
    Held(N, (N[6] == '1') ? Alice : Bob, 300);
  Held("kuvo.7", Alice, 400);
  Held("kuvo.12", Bob, 200);
  Held("kuvo.13", Alice, 100);
  // Idle jobs that no ranking places yet, at two times.
  for (const char *N : {"kuvo.20", "kuvo.3", "kuvo.200"})
    Held(N, Bob, 250)->Hold = kbitmap_t{};
  FillCache();
  const struct {
    const char *Name;
    std::function<void()> Change;
  } Steps[] = {
      {"as filled", [] {}},
      {"a job's limit changed, a limited copy",
       [&] {
         kjob_t *J = Find("kuvo.10");
         J->WCLimit = 7200;
         Copy(J, true);
       }},
      {"a job added, submitted before most",
       [&] { Copy(Held("kuvo.14", Bob, 350), false); }},
      {"a job removed",
       [&] {
         ASSERT_EQ(SUCCESS, KCacheRemoveJob("kuvo.9"));
         kjob_t *J = Find("kuvo.9");
         KJobRemove(&J);
       }},
      {"a job released",
       [&] {
         kjob_t *J = Find("kuvo.100");
         bmclear(&J->Hold);
         Copy(J, true);
       }},
      {"the same job held again",
       [&] {
         kjob_t *J = Find("kuvo.100");
         bmset(&J->Hold, khSystem);
         Copy(J, true);
       }},
      {"a job renamed, the whole copy again",
       [&] {
         kjob_t *J = Find("kuvo.11");
         KJobSetText(J, J->AName, "renamed");
         Copy(J, false);
       }},
      {"a job requeued with a later submission",
       [&] {
         kjob_t *J = Find("kuvo.7");
         J->SubmitTime = KSched.Time - 50;
         Copy(J, false);
       }},
      {"an idle job held",
       [&] {
         kjob_t *J = Find("kuvo.3");
         bmset(&J->Hold, khUser);
         Copy(J, true);
       }},
      {"a burst in one second, names out of order",
       [&] {
         for (const char *N : {"kuvo.31", "kuvo.300", "kuvo.30", "kuvo.4"})
           Copy(Held(N, Alice, 20), false);
       }},
  };
  const char *Options[] = {"", "active,eligible,blocked,completed"};
  for (const auto &Step : Steps) {
    Step.Change();
    KUIShowqStateRefresh();
    for (const char *Option : Options) {
      for (bool Admin : {true, false}) {
        const char *Who = Admin ? "root" : "alice";
        SCOPED_TRACE(std::string(Step.Name) + ", option '" + Option + "', " + Who);
        const QueueParts L = SplitQueue(QueueText(true, Option, "", Who, Admin));
        const QueueParts C = SplitQueue(QueueText(false, Option, "", Who, Admin));
        ASSERT_FALSE(L.Jobs.at("blocked").empty());
        EXPECT_EQ(L.Frame, C.Frame);
        EXPECT_EQ(L.Jobs, C.Jobs);
      }
    }
  }
}
