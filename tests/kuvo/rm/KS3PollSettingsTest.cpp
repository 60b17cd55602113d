// The internal queue's poll skips a job's policy structures when its set of credentials was
// already worked out at the current credential settings count (KCredGen.h). Each kind of
// settings change, made through its real writer, must reach the jobs at the next poll: the
// same random run of changes and polls goes once with the skip and once worked out in full
// every time, and after every poll the jobs' flags and every credential's limit records
// must be the same on both roads.
#include "KS3Queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "KCache.h"
#include "KClass.h"
#include "KClassAttr.h"
#include "KCPSpoolReset.h"
#include "KCred.h"
#include "KCredAttr.h"
#include "KCredCfg.h"
#include "KCredConst.h"
#include "KCredGen.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KOTransition.h"
#include "KObject.h"
#include "KPolicy.h"
#include "KPolicyVerify.h"
#include "KQOS.h"
#include "KQOSCfg.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMRegister.h"
#include "KReqAttr.h"
#include "KSysRegister.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

constexpr int PSJobs = 8;

// The bits of B as "i,j,k".
std::string PSBits(const kbitmap_t &B)
{
  std::string S;
  for (unsigned int I = 0; I < B.Size * 8; I++)
    if (bmisset(&B, static_cast<int>(I)))
      S += std::to_string(I) + ",";
  return S;
}

// One limit record's limits of the kinds the rows change, and whether it was copied.
std::string PSLimits(const kpu_t *P)
{
  if (P == nullptr)
    return "-";
  std::string S;
  for (int K : {kptMaxJob, kptMaxProc, kptMaxNode})
    S += std::to_string(P->SLimit[K][0]) + "/" + std::to_string(P->HLimit[K][0]) + " ";
  S += (P->Inherited == TRUE) ? "inherited" : "own";
  if (P->GLimit != nullptr && KUHTIsInitialized(P->GLimit)) {
    std::vector<std::string> G;
    khashiter_t It;
    KUHTIterInit(&It);
    char *Name = nullptr;
    void *V = nullptr;
    while (KUHTIterate(P->GLimit, &Name, &V, nullptr, &It) == SUCCESS)
      if (Name != nullptr && V != nullptr)
        G.push_back(std::string(Name) + "=" +
                    std::to_string(static_cast<const kgpu_t *>(V)->HLimit[0]));
    std::sort(G.begin(), G.end());
    for (const std::string &E : G)
      S += " " + E;
  }
  return S;
}

// A credential's limit set: its own records and every entry of its pairing tables.
std::string PSLimitSet(const char *Who, kcredl_t *L)
{
  std::string S = std::string(Who) + ": active " + PSLimits(&L->ActivePolicy) + "; idle " +
                  PSLimits(L->IdlePolicy) + "\n";
  for (KXMLOTypeEnum T : {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS})
    for (bool Idle : {false, true}) {
      khash_t *HT = KLimitGetPairTable(L, T, Idle);
      if (HT == nullptr || KUHTIsInitialized(HT) == FALSE)
        continue;
      std::vector<std::string> E;
      khashiter_t It;
      KUHTIterInit(&It);
      char *Name = nullptr;
      void *V = nullptr;
      while (KUHTIterate(HT, &Name, &V, nullptr, &It) == SUCCESS)
        if (Name != nullptr)
          E.push_back(std::string("  ") + KXO[T] + (Idle ? " idle " : " active ") + Name + ": " +
                      PSLimits(static_cast<const kpu_t *>(V)) + "\n");
      std::sort(E.begin(), E.end());
      for (const std::string &X : E)
        S += X;
    }
  return S;
}

class KS3PollSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  void TearDown() override { Clear(); }

  // A server with the DEFAULT credentials, two users, a group, two QoS, a class and
  // PSJobs queued jobs (numbered 1 up, the same on every build).
  void Build()
  {
    KSysRegister();
    KCredRegister();
    KNodeRegister();
    KJobRegister();
    KReqRegister();
    KRMRegister();
    KSchedReset();
    KJobTablesReset();
    KRMTableReset();
    KOTransitionReset();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KJobVerifyPolicyForget();
    KSched.Time = 1700000000;
    KSched.Iteration = 7;
    KSched.JobPurgeTime = 300;
    KSched.M[kxoJob] = 64;
    KSched.JobMaxTaskCount = 8;
    KSched.JobMaxNodeCount = 8;
    KSched.OSCredLookup = kapNever;
    ASSERT_EQ(SUCCESS, KCredSetDefaults());
    R = &KRM[0];
    KUStrCpy(R->Name, "internal", sizeof(R->Name));
    R->Type = krmtS3;
    R->State = krmsActive;
    R->JobIDFormatIsInteger = TRUE;
    R->JobCounter = 1;
    bmset(&R->IFlags, krmifLocalQueue);
    ASSERT_EQ(SUCCESS, KS3InitializeLocalQueue(R, nullptr));
    KSched.InternalRM = R;
    ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
    ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Staff));
    ASSERT_EQ(SUCCESS, KQOSAdd("high", &High));
    ASSERT_EQ(SUCCESS, KQOSAdd("low", &Low));
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
    Names.clear();
    for (int I = 0; I < PSJobs; I++) {
      const std::string Desc = std::string("<job><UserId>") + ((I % 2 == 0) ? "ann" : "bob") +
                               "</UserId><GroupId>staff</GroupId>"
                               "<WallclockDuration>3600</WallclockDuration><TaskCount>1"
                               "</TaskCount></job>";
      kjob_t *J = nullptr;
      char EMsg[KMAX_LINE] = "";
      ASSERT_EQ(SUCCESS, KS3JobSubmit(Desc.c_str(), R, &J, nullptr, nullptr, EMsg, nullptr))
          << EMsg;
      Names.push_back(J->Name);
    }
  }

  void Clear()
  {
    KCacheSysShutdown();
    KOTransitionReset();
    KCPSpoolReset();
    KJobTablesReset();
    KRMTableReset();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KCredSettingsSkip(true);
    KSchedReset();
  }

  kjob_t *Job(size_t I)
  {
    kjob_t *J = nullptr;
    return (KJobFind(Names[I].c_str(), &J, kjsmBasic) == SUCCESS) ? J : nullptr;
  }

  void Poll()
  {
    KSched.Iteration++;
    int JC = 0;
    EXPECT_EQ(SUCCESS, KS3WorkloadQuery(R, &JC, nullptr, nullptr, nullptr));
  }

  // What the skipped work decides: each job's flags and what follows from them, and every
  // credential's limit records.
  std::string Snapshot()
  {
    std::string S;
    for (size_t I = 0; I < Names.size(); I++) {
      const kjob_t *J = Job(I);
      if (J == nullptr) {
        S += Names[I] + " gone\n";
        continue;
      }
      S += Names[I] + ": flags " + PSBits(J->Flags) + " spec " + PSBits(J->SpecFlags) +
           " internal " + PSBits(J->IFlags) + " attr " + PSBits(J->AttrBM) + " rsv " +
           ((J->ReqRID != nullptr) ? J->ReqRID : "-") + " sysprio " +
           std::to_string(J->SystemPrio) + " dist " + std::to_string(J->DistPolicy) +
           " access " + std::to_string(J->Req[0]->NAccessPolicy) + "\n";
    }
    S += PSLimitSet("user ann", &Ann->L);
    S += PSLimitSet("user bob", &Bob->L);
    S += PSLimitSet("user DEFAULT", &KSched.DefaultU->L);
    S += PSLimitSet("group staff", &Staff->L);
    S += PSLimitSet("group DEFAULT", &KSched.DefaultG->L);
    S += PSLimitSet("qos high", &High->L);
    S += PSLimitSet("qos low", &Low->L);
    S += PSLimitSet("qos DEFAULT", &KQOS[0].L);
    S += PSLimitSet("class batch", &Batch->L);
    S += PSLimitSet("class DEFAULT", &KSched.DefaultC->L);
    return S;
  }

  // A config line applied to a credential through the configuration reader.
  static void Config(void *O, KXMLOTypeEnum T, const std::string &Line)
  {
    kcredl_t *L = nullptr;
    kfs_t *F = nullptr;
    KOGetComponent(O, T, reinterpret_cast<void **>(&L), kxoxLimits);
    KOGetComponent(O, T, reinterpret_cast<void **>(&F), kxoxFS);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KCredProcessConfig(O, T, nullptr, Line.c_str(), L, F, false, EMsg))
        << Line << ": " << EMsg;
  }

  // Settings changes, each through one writer; N picks a value.
  struct Change {
    const char *What;
    std::function<void(KS3PollSettingsTest *T, int N)> Do;
  };
  static std::vector<Change> Changes()
  {
    static const char *Flags[] = {"PREEMPTEE", "BACKFILL", "INTERACTIVE", "PREEMPTOR"};
    return {
        {"a user's job flags (configuration line)",
         [](KS3PollSettingsTest *T, int N) {
           Config(T->Ann, kxoUser, std::string("JOBFLAGS=") + Flags[N % 4]);
         }},
        {"the DEFAULT user's job flags (configuration text)",
         [](KS3PollSettingsTest *, int N) {
           std::string Text = std::string("USERCFG[DEFAULT] JOBFLAGS=") + Flags[N % 4] + "\n";
           EXPECT_EQ(SUCCESS, KCredLoadConfig(kxoUser, "DEFAULT", nullptr, Text.data(), false,
                                              nullptr));
         }},
        {"a QoS flag (attribute setter)",
         [](KS3PollSettingsTest *T, int N) {
           static const char *Q[] = {"PREEMPTEE", "PREEMPTOR", "NTR", "COALLOC"};
           EXPECT_EQ(SUCCESS, KQOSSetAttr(T->High, kqaFlags, Q[N % 4]));
         }},
        {"a QoS flag (configuration line)",
         [](KS3PollSettingsTest *T, int N) {
           static const char *Q[] = {"QFLAGS=PREEMPTEE", "QFLAGS=DEDICATED", "QFLAGS=RUNNOW",
                                     "QFLAGS=COALLOC"};
           EXPECT_EQ(SUCCESS, KQOSProcessConfig(T->Low, Q[N % 4], FALSE));
         }},
        {"a user limit within the group (configuration line)",
         [](KS3PollSettingsTest *T, int N) {
           Config(T->Staff, kxoGroup, "MAXJOB[USER]=" + std::to_string(N % 7 + 1));
         }},
        {"an idle user limit within the class (configuration line)",
         [](KS3PollSettingsTest *T, int N) {
           Config(T->Batch, kxoClass, "MAXIJOB[USER]=" + std::to_string(N % 5 + 2));
         }},
        {"a per-user limit of a QoS (configuration line)",
         [](KS3PollSettingsTest *T, int N) {
           Config(T->High, kxoQOS, "MAXPROCPERUSER=" + std::to_string(N % 9 + 4));
         }},
        {"a group limit within the DEFAULT user (attribute setter)",
         [](KS3PollSettingsTest *, int N) {
           std::string V = std::to_string(N % 6 + 3);
           EXPECT_EQ(SUCCESS, KCredSetAttr(KSched.DefaultU, kxoUser, kcaMaxNode, nullptr,
                                           V.data(), "GROUP", kdfString, kSet));
         }},
        {"a generic limit of the DEFAULT user (configuration text)",
         [](KS3PollSettingsTest *, int N) {
           std::string Text = "USERCFG[DEFAULT] MAXGRES[res" + std::to_string(N % 3) +
                              "]=" + std::to_string(N % 4 + 1) + "\n";
           EXPECT_EQ(SUCCESS, KCredLoadConfig(kxoUser, "DEFAULT", nullptr, Text.data(), false,
                                              nullptr));
         }},
        {"configuration reloaded (every group line)",
         [](KS3PollSettingsTest *, int N) {
           std::string Text = "GROUPCFG[staff] MAXJOB[USER]=" + std::to_string(N % 4 + 10) +
                              " MAXPROC[QOS]=" + std::to_string(N % 3 + 20) +
                              "\nGROUPCFG[DEFAULT] JOBFLAGS=" + Flags[N % 4] + "\n";
           EXPECT_EQ(SUCCESS, KCredLoadConfig(kxoGroup, nullptr, nullptr, Text.data(), false,
                                              nullptr));
         }},
        {"the DEFAULT QoS's flags, then the DEFAULT records made again",
         [](KS3PollSettingsTest *, int N) {
           if (N % 2 == 1)
             EXPECT_EQ(SUCCESS, KQOSSetAttr(&KQOS[0], kqaFlags, "NTR"));
           else
             EXPECT_EQ(SUCCESS, KCredSetDefaults());
         }},
    };
  }

  // A change on the job's side: its QoS, class or user record.
  void JobChange(std::mt19937 &Rng)
  {
    kjob_t *J = Job(Rng() % Names.size());
    ASSERT_NE(nullptr, J);
    switch (Rng() % 3) {
    case 0: {
      kqos_t *Q[] = {nullptr, High, Low, &KQOS[0]};
      J->Credential.Q = Q[Rng() % 4];
      break;
    }
    case 1: {
      kclass_t *C[] = {nullptr, Batch, KSched.DefaultC};
      J->Credential.C = C[Rng() % 3];
      break;
    }
    default:
      J->Credential.U = (Rng() % 2 == 0) ? Ann : Bob;
      break;
    }
  }

  // The snapshots after each of Polls polls of a run of random changes (seed Seed).
  std::vector<std::string> Run(unsigned Seed, int Polls, bool Skip)
  {
    Clear();
    Build();
    KCredSettingsSkip(Skip);
    std::mt19937 Rng(Seed);
    const std::vector<Change> C = Changes();
    std::vector<std::string> Out;
    Poll();
    for (int P = 0; P < Polls; P++) {
      const int N = static_cast<int>(Rng() % 4);
      for (int K = 0; K < N; K++) {
        if (Rng() % 3 == 0) {
          JobChange(Rng);
          continue;
        }
        const Change &X = C[Rng() % C.size()];
        X.Do(this, static_cast<int>(Rng() % 97));
      }
      Poll();
      Out.push_back(Snapshot());
    }
    return Out;
  }

  krm_t *R = nullptr;
  kgcred_t *Ann = nullptr, *Bob = nullptr, *Staff = nullptr;
  kqos_t *High = nullptr, *Low = nullptr;
  kclass_t *Batch = nullptr;
  std::vector<std::string> Names;
};

} // namespace

// Each change alone, between two polls, is seen by the next poll as a full working-out
// sees it.
TEST_F(KS3PollSettingsTest, EachSettingsChangeReachesTheNextPoll)
{
  const std::vector<Change> C = Changes();
  for (size_t Row = 0; Row < C.size(); Row++) {
    SCOPED_TRACE(C[Row].What);
    std::vector<std::string> Roads[2];
    for (bool Skip : {true, false}) {
      Clear();
      Build();
      KCredSettingsSkip(Skip);
      // Jobs of every credential kind, so that each row has jobs to reach.
      for (size_t I = 0; I < Names.size(); I++) {
        kjob_t *J = Job(I);
        J->Credential.Q = (I % 3 == 0) ? High : (I % 3 == 1) ? Low : nullptr;
        J->Credential.C = (I % 2 == 0) ? Batch : nullptr;
      }
      Poll();
      Poll(); // the skip is in place from here
      std::vector<std::string> &Out = Roads[Skip ? 0 : 1];
      Out.push_back(Snapshot());
      for (int N : {1, 2, 3}) {
        C[Row].Do(this, N);
        Poll();
        Out.push_back(Snapshot());
      }
    }
    ASSERT_EQ(Roads[1].size(), Roads[0].size());
    EXPECT_NE(Roads[1][0], Roads[1][1]) << "the row changes what the poll works out";
    for (size_t I = 0; I < Roads[0].size(); I++) {
      SCOPED_TRACE("snapshot " + std::to_string(I));
      EXPECT_EQ(Roads[1][I], Roads[0][I]);
    }
  }
}

// Random runs of settings changes, job changes and polls: with the skip, every poll ends
// where a full working-out ends.
TEST_F(KS3PollSettingsTest, SkippingPollsEndAsFullPollsOverRandomChanges)
{
  for (unsigned Seed : {67u, 1067u, 2067u}) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    const std::vector<std::string> Skipped = Run(Seed, 40, true);
    const std::vector<std::string> Full = Run(Seed, 40, false);
    ASSERT_EQ(Full.size(), Skipped.size());
    for (size_t I = 0; I < Full.size(); I++) {
      SCOPED_TRACE("poll " + std::to_string(I));
      ASSERT_EQ(Full[I], Skipped[I]);
    }
  }
}

// Drivers apply their queues' class settings again every poll. Applied again unchanged, by
// line or by attribute, they leave the settings count where it was; a setting the count
// covers (the overrun, in the class's flag record) taking a new value moves it.
TEST_F(KS3PollSettingsTest, ClassSettingsAppliedAgainMoveTheCountOnlyWhenAValueChanged)
{
  const std::string Line = "WCOVERRUN=30 DEFAULT.MEM=100 MAX.NODE=4 DEFAULT.FEATURES=fast";
  auto Attr = [&](KClassAttrEnum A, const char *V) {
    return KClassSetAttr(Batch, nullptr, A, reinterpret_cast<void **>(const_cast<char *>(V)),
                         kdfString, kSet);
  };
  unsigned long Count = KCredSettingsNow();
  ASSERT_EQ(SUCCESS, KClassProcessConfig(Batch, Line.c_str(), FALSE));
  EXPECT_NE(Count, KCredSettingsNow()) << "the first application sets the overrun";
  struct Step {
    const char *What;
    std::function<void()> Do;
    bool Moves;
  };
  const Step Steps[] = {
      {"the same line again", [&] { KClassProcessConfig(Batch, Line.c_str(), FALSE); }, false},
      {"the same overrun by attribute", [&] { Attr(kclaWCOverrun, "30"); }, false},
      {"the same node maximum by attribute", [&] { Attr(kclaMaxNode, "4"); }, false},
      {"the same default memory by attribute", [&] { Attr(kclaDefReqMem, "100"); }, false},
      {"a new overrun by attribute", [&] { Attr(kclaWCOverrun, "45"); }, true},
      {"the line's overrun back by line", [&] { KClassProcessConfig(Batch, Line.c_str(), FALSE); },
       true},
      {"the line again", [&] { KClassProcessConfig(Batch, Line.c_str(), FALSE); }, false},
      {"a new overrun within a line",
       [&] { KClassProcessConfig(Batch, "WCOVERRUN=50 MAX.NODE=4", FALSE); }, true},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.What);
    Count = KCredSettingsNow();
    S.Do();
    EXPECT_EQ(S.Moves, KCredSettingsNow() != Count);
  }
  EXPECT_EQ(50, Batch->F.Overrun);
}

// The same polls with the class settings applied again before each, as a driver does, and a
// real change now and then: the count stays put between the changes, so the skip is in
// place, and every poll ends where a full working-out ends.
TEST_F(KS3PollSettingsTest, ClassSettingsAppliedEveryPollKeepTheSkipAndItsResult)
{
  const std::string Line = "WCOVERRUN=30 DEFAULT.MEM=100 MAX.NODE=4";
  std::vector<std::string> Roads[2];
  int Still = 0;
  for (bool Skip : {true, false}) {
    Clear();
    Build();
    KCredSettingsSkip(Skip);
    for (size_t I = 0; I < Names.size(); I++)
      Job(I)->Credential.C = (I % 2 == 0) ? Batch : nullptr;
    // The queue's settings as a driver applies them: by line, by class attribute, and its
    // limits through the credential setter.
    auto Apply = [&] {
      ASSERT_EQ(SUCCESS, KClassProcessConfig(Batch, Line.c_str(), FALSE));
      KClassSetAttr(Batch, nullptr, kclaMaxNode,
                    reinterpret_cast<void **>(const_cast<char *>("4")), kdfString, kSet);
      for (auto [A, V] : {std::pair{kcaMaxJob, "5"}, std::pair{kcaMaxJobPerUser, "2"},
                          std::pair{kcaDefWCLimit, "600"}, std::pair{kcaMaxNodePerJob, "4"}}) {
        std::string Text = V;
        KCredSetAttr(Batch, kxoClass, A, nullptr, Text.data(), nullptr, kdfString, kSet);
      }
    };
    Apply();
    Poll();
    for (int P = 0; P < 8; P++) {
      const unsigned long Count = KCredSettingsNow();
      Apply();
      if (KCredSettingsNow() == Count)
        Still++;
      if (P == 3)
        Config(Batch, kxoClass, "MAXIJOB[USER]=3");
      if (P == 5)
        Config(KSched.DefaultC, kxoClass, "MAXJOB[USER]=2");
      if (P == 6) {
        std::string One = "1";
        KCredSetAttr(Batch, kxoClass, kcaMaxJobPerUser, nullptr, One.data(), nullptr, kdfString,
                     kSet);
      }
      Poll();
      Roads[Skip ? 0 : 1].push_back(Snapshot());
    }
  }
  EXPECT_EQ(14, Still) << "applied again, the settings move nothing (but the limit set back "
                          "after the change at the sixth poll)";
  ASSERT_EQ(Roads[1].size(), Roads[0].size());
  EXPECT_NE(Roads[1][2], Roads[1][4]) << "the real changes reach the jobs' limits";
  for (size_t I = 0; I < Roads[0].size(); I++) {
    SCOPED_TRACE("poll " + std::to_string(I));
    EXPECT_EQ(Roads[1][I], Roads[0][I]);
  }
}

// Queue limits a driver applies again every poll through the credential setter: a limit set
// to the value it has, or a job-template value, leaves the settings count; a limit with a new
// value moves it, and the next poll works it into the jobs' limit records.
TEST_F(KS3PollSettingsTest, ClassLimitsAppliedAgainMoveTheCountOnlyWhenALimitChanged)
{
  auto Set = [&](KCredAttrEnum A, const char *V) {
    std::string Text = V;
    return KCredSetAttr(Batch, kxoClass, A, nullptr, Text.data(), nullptr, kdfString, kSet);
  };
  struct Row {
    KCredAttrEnum Attr;
    const char *Value, *Other;
    bool Covered; // a limit the count covers, not a job-template value
  };
  const Row Rows[] = {
      {kcaMaxJob, "5", "6", true},          {kcaMaxJobPerUser, "2", "3", true},
      {kcaMaxIJob, "4", "7", true},         {kcaMaxProcPerUser, "8", "9", true},
      {kcaMaxGRes, "3", "4", true},         {kcaDefWCLimit, "600", "900", false},
      {kcaMaxNodePerJob, "4", "5", false},  {kcaMaxProcPerJob, "16", "32", false},
      {kcaMaxWCLimitPerJob, "3600", "7200", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KCredAttr[R.Attr]);
    ASSERT_EQ(SUCCESS, Set(R.Attr, R.Value));
    unsigned long Count = KCredSettingsNow();
    EXPECT_EQ(SUCCESS, Set(R.Attr, R.Value));
    EXPECT_EQ(Count, KCredSettingsNow()) << "the same value again";
    EXPECT_EQ(SUCCESS, Set(R.Attr, R.Other));
    EXPECT_EQ(R.Covered, KCredSettingsNow() != Count) << "a new value";
  }
  // Any other attribute still moves the count whatever it sets.
  const unsigned long Count = KCredSettingsNow();
  std::string Flags = "PREEMPTEE";
  KCredSetAttr(Batch, kxoClass, kcaJobFlags, nullptr, Flags.data(), nullptr, kdfString, kSet);
  EXPECT_NE(Count, KCredSettingsNow());
}

// Configuration lines a driver applies again every poll (the native driver each queue's line,
// through the credential reader then the class reader). A line applied again unchanged leaves
// the settings count; a line that gives a setting the count covers a new value moves it. Keys
// whose writes the count's fingerprint does not cover move it every time.
TEST_F(KS3PollSettingsTest, CredLinesAppliedAgainMoveTheCountOnlyWhenAValueChanged)
{
  struct Row {
    void *O;
    KXMLOTypeEnum T;
    const char *Line, *Other;
    bool Moves; // a new value moves the count (false: a job-template value)
    bool Again; // the same line again moves it (a key the fingerprint does not cover)
  };
  const Row Rows[] = {
      {Batch, kxoClass, "JOBFLAGS=PREEMPTEE", "JOBFLAGS=PREEMPTOR", true, false},
      {Batch, kxoClass, "REQRID=r1", "REQRID=r2", true, false},
      {Batch, kxoClass, "FLAGS=NOBACKFILL", "FLAGS=REMOTE", true, false},
      {Batch, kxoClass, "PRIORITY=10", "PRIORITY=20", true, false},
      {Batch, kxoClass, "FSTARGET=5", "FSTARGET=10", true, false},
      {Batch, kxoClass, "FSCAP=50", "FSCAP=60", true, false},
      {Batch, kxoClass, "OVERRUN=30", "OVERRUN=60", true, false},
      {Batch, kxoClass, "MAXIWC=1:00:00", "MAXIWC=2:00:00", true, false},
      {Batch, kxoClass, "MAXIPE=5", "MAXIPE=6", true, false},
      {Batch, kxoClass, "MAXIMEM=100", "MAXIMEM=200", true, false},
      {Batch, kxoClass, "MAXJOBPERUSER=2", "MAXJOBPERUSER=3", true, false},
      {Batch, kxoClass, "MAXJOBPERGROUP=2", "MAXJOBPERGROUP=3", true, false},
      {Batch, kxoClass, "MAXNODEPERUSER=4", "MAXNODEPERUSER=5", true, false},
      {Batch, kxoClass, "MAXPROCPERUSER=8", "MAXPROCPERUSER=9", true, false},
      {Batch, kxoClass, "MAXPROCPERNODE=4", "MAXPROCPERNODE=8", true, false},
      {Batch, kxoClass, "MAXPROCPERNODE[n1]=4", "MAXPROCPERNODE[n2]=4", true, false},
      // Before QDEF, which adds its QoS to the list.
      {Batch, kxoClass, "QLIST=high", "QLIST=high,low", true, false},
      {Batch, kxoClass, "QDEF=high", "QDEF=low", true, false},
      {Batch, kxoClass, "ADEF=a1", "ADEF=a2", true, false},
      {Batch, kxoClass, "CDEF=batch", "CDEF=DEFAULT", false, false},
      {Batch, kxoClass, "MAXJOB=5", "MAXJOB=6", true, false},
      {Batch, kxoClass, "MAXIJOB[USER]=3", "MAXIJOB[USER]=4", true, false},
      {Batch, kxoClass, "MAXGRES[res]=3", "MAXGRES[res]=4", true, false},
      {Batch, kxoClass, "MAXNODE=4", "MAXNODE=5", true, false},
      {Batch, kxoClass, "MAX.NODE=4", "MAX.NODE=5", false, false},
      {Batch, kxoClass, "DEFAULT.WCLIMIT=600", "DEFAULT.WCLIMIT=900", false, false},
      {Batch, kxoClass, "WCOVERRUN=30", "WCOVERRUN=45", true, false},
      {Batch, kxoClass, "HOLD=TRUE", "HOLD=FALSE", true, true},
      {Batch, kxoClass, "ALIST=a1", "ALIST=!a1", true, true},
      {High, kxoQOS, "OMAXJOB=3", "OMAXJOB=4", true, false},
      {High, kxoQOS, "OMAXIWC=1:00:00", "OMAXIWC=2:00:00", true, false},
      {High, kxoQOS, "OMAXJNODE=2", "OMAXJNODE=3", true, false},
      {High, kxoQOS, "QFLAGS=PREEMPTEE", "QFLAGS=PREEMPTOR", true, true},
      {Staff, kxoGroup, "MAXJOB[USER]=3", "MAXJOB[USER]=4", true, false},
      {Staff, kxoGroup, "JOBFLAGS=PREEMPTEE", "JOBFLAGS=PREEMPTOR", true, false},
      {Ann, kxoUser, "EMAILADDRESS=a@b", "EMAILADDRESS=c@d", true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Line);
    Config(R.O, R.T, R.Line);
    unsigned long Count = KCredSettingsNow();
    Config(R.O, R.T, R.Line);
    EXPECT_EQ(R.Again, KCredSettingsNow() != Count) << "the same line again";
    Count = KCredSettingsNow();
    Config(R.O, R.T, R.Other);
    EXPECT_EQ(R.Moves, KCredSettingsNow() != Count) << "a new value: " << R.Other;
  }
  // A whole queue line as the native driver applies it, generic and class keys together.
  const std::string Line =
      "MAXJOB=5 MAXJOBPERUSER=2 JOBFLAGS=PREEMPTEE PRIORITY=3 WCOVERRUN=30 MAX.NODE=4";
  auto Native = [&](const std::string &L) {
    char EMsg[KMAX_LINE] = "";
    KCredProcessConfig(Batch, kxoClass, nullptr, L.c_str(), &Batch->L, &Batch->F, false, EMsg);
    KClassProcessConfig(Batch, L.c_str(), FALSE);
  };
  Native(Line);
  unsigned long Count = KCredSettingsNow();
  Native(Line);
  EXPECT_EQ(Count, KCredSettingsNow()) << "the queue line again";
  Native(Line + " MAXPROC=9");
  EXPECT_NE(Count, KCredSettingsNow()) << "the queue line with a new limit";
}

// Polls with the native driver's queue line applied before each (by the credential reader and
// the class reader) and real changes to the line now and then: the count stays put between the
// changes, and every poll ends where a full working-out ends.
TEST_F(KS3PollSettingsTest, NativeQueueLinesAppliedEveryPollKeepTheSkipAndItsResult)
{
  const std::string Lines[] = {
      "MAXJOB=5 MAXIJOB[USER]=3 MAXJOBPERUSER=2 JOBFLAGS=PREEMPTEE WCOVERRUN=30 MAX.NODE=4",
      "MAXJOB=5 MAXIJOB[USER]=1 MAXJOBPERUSER=2 JOBFLAGS=PREEMPTEE WCOVERRUN=30 MAX.NODE=4",
      "MAXJOB=5 MAXIJOB[USER]=1 MAXJOBPERUSER=1 JOBFLAGS=PREEMPTEE WCOVERRUN=30 MAX.NODE=4",
  };
  std::vector<std::string> Roads[2];
  int Still = 0;
  for (bool Skip : {true, false}) {
    Clear();
    Build();
    KCredSettingsSkip(Skip);
    for (size_t I = 0; I < Names.size(); I++)
      Job(I)->Credential.C = (I % 2 == 0) ? Batch : nullptr;
    Config(KSched.DefaultC, kxoClass, "MAXJOB[USER]=4 MAXIJOB[USER]=6");
    size_t Which = 0;
    auto Apply = [&] {
      char EMsg[KMAX_LINE] = "";
      const char *L = Lines[Which].c_str();
      EXPECT_EQ(SUCCESS, KCredProcessConfig(Batch, kxoClass, nullptr, L, &Batch->L, &Batch->F,
                                            false, EMsg))
          << EMsg;
      KClassProcessConfig(Batch, L, FALSE);
    };
    Apply();
    Poll();
    for (int P = 0; P < 9; P++) {
      if (P == 3 || P == 6)
        Which++;
      const unsigned long Count = KCredSettingsNow();
      Apply();
      if (KCredSettingsNow() == Count)
        Still++;
      Poll();
      Roads[Skip ? 0 : 1].push_back(Snapshot());
    }
  }
  EXPECT_EQ(14, Still) << "applied again, the line moves nothing (but at its two changes)";
  ASSERT_EQ(Roads[1].size(), Roads[0].size());
  EXPECT_NE(Roads[1][2], Roads[1][3]) << "the first change reaches the jobs' limits";
  EXPECT_NE(Roads[1][5], Roads[1][6]) << "the second change reaches the jobs' limits";
  for (size_t I = 0; I < Roads[0].size(); I++) {
    SCOPED_TRACE("poll " + std::to_string(I));
    EXPECT_EQ(Roads[1][I], Roads[0][I]);
  }
}
