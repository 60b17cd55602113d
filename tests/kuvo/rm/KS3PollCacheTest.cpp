// The cache copies that the internal queue's poll keeps: a job whose copy the poll skips
// rebuilding must still have, in the object cache, exactly the copy a rebuild would make.
// Jobs go through polls with random changes (setters, direct writes, state changes, the
// clock), and after every poll each cached copy is compared with one built from scratch.
#include "KS3Queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KCache.h"
#include "KCPSpoolReset.h"
#include "KCred.h"
#include "KCredGen.h"
#include "KJob.h"
#include "KJobBlock.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobQueue.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KMB.h"
#include "KNode.h"
#include "KOTransition.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMRegister.h"
#include "KReq.h"
#include "KS3PollPrintRef.h"
#include "KReqAttr.h"
#include "KSysRegister.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The differences between two copies, one "field" entry each; empty when they are equal.
std::string PollCacheXML(const kxmlown_t &X)
{
  if (X.E == nullptr)
    return "";
  std::vector<char> Buf(1 << 16);
  if (KXMLToString(X.E, Buf.data(), static_cast<int>(Buf.size()), nullptr, FALSE, FALSE) == FAILURE)
    return "<unwritable>";
  return Buf.data();
}

bool PollCacheSameBits(const kbitmap_t &A, const kbitmap_t &B)
{
  const unsigned int N = std::max(A.Size, B.Size) * 8;
  for (unsigned int I = 0; I < N; I++)
    if (bmisset(&A, static_cast<int>(I)) != bmisset(&B, static_cast<int>(I)))
      return false;
  return true;
}

std::vector<std::string> PollCacheDiff(const ktransjob_t &A, const ktransjob_t &B)
{
  std::vector<std::string> D;
#define PCD_F(X)                                                                                   \
  if (!(A.X == B.X))                                                                               \
    D.push_back(#X);
#define PCD_B(X)                                                                                   \
  if (!PollCacheSameBits(A.X, B.X))                                                                \
    D.push_back(#X);
  PCD_F(Name) PCD_B(TFlags) PCD_F(SourceRMJobID) PCD_F(DestinationRMJobID) PCD_F(GridJobID)
  PCD_F(SystemID) PCD_F(SessionID) PCD_F(AName) PCD_F(JobGroup) PCD_F(User) PCD_F(Group)
  PCD_F(Account) PCD_F(Class) PCD_F(QOS) PCD_F(QOSReq) PCD_F(GridUser) PCD_F(GridGroup)
  PCD_F(GridAccount) PCD_F(GridClass) PCD_F(GridQOS) PCD_F(GridQOSReq) PCD_F(UserHomeDir)
  PCD_F(State) PCD_F(ExpectedState) PCD_F(SubState) PCD_F(DestinationRM) PCD_F(SourceRM)
  PCD_F(SourceRMType) PCD_F(SourceRMIsLocalQueue) PCD_F(SubmitTime) PCD_F(StartTime)
  PCD_F(CompletionTime) PCD_F(QueueTime) PCD_F(EffQueueDuration) PCD_F(SuspendTime)
  PCD_F(RequestedStartTime) PCD_F(SystemStartTime)
  PCD_F(EligibleTime) PCD_F(EstWCTime) PCD_F(RequestedMinWalltime) PCD_F(RequestedMaxWalltime)
  PCD_F(UsedWalltime) PCD_F(MinPreemptTime) PCD_F(HoldTime) PCD_F(Dependencies)
  PCD_F(DependBlockMsg) PCD_F(DependBlockCTime) PCD_F(RequestedHostList) PCD_F(ExcludedHostList)
  PCD_F(MasterHost) PCD_F(SubmitHost) PCD_B(SpecPAL) PCD_B(SysPAL) PCD_B(PAL)
  PCD_F(ActivePartition) PCD_F(RsvStartTime) PCD_F(ReservationAccess) PCD_F(RequiredReservation)
  PCD_F(PeerRequiredReservation) PCD_B(GenericAttributes) PCD_F(Flags) PCD_B(Hold) PCD_F(StdErr)
  PCD_F(StdOut) PCD_F(StdIn) PCD_F(RMOutput) PCD_F(RMError) PCD_F(CommandFile)
  PCD_F(Arguments) PCD_F(InitialWorkingDirectory) PCD_F(Size)
  PCD_F(Cost) PCD_F(CPULimit) PCD_F(UMask) PCD_F(CompletionCode) PCD_F(StartCount)
  PCD_F(BypassCount) PCD_F(UserPriority) PCD_F(SystemPriority) PCD_F(Priority) PCD_F(RunPriority)
  PCD_F(PerPartitionPriority) PCD_F(Description) PCD_F(Messages) PCD_F(NotificationAddress)
  PCD_B(NotifyBM) PCD_F(RMSubmitType) PCD_F(MaxProcessorCount) PCD_F(RequestedNodes)
  PCD_F(BlockReason) PCD_F(BlockMsg) PCD_F(AllocVMList) PCD_F(MigrateBlockReason)
  PCD_F(MigrateBlockMsg) PCD_F(MigrateBlockCTime) PCD_F(MSUtilized) PCD_F(PSDedicated)
  PCD_F(PSUtilized) PCD_F(ParentVCs) PCD_F(TemplateSetList) PCD_F(RMSubmitString)
  PCD_F(Environment) PCD_F(TaskMap) PCD_F(RMExtensions) PCD_F(ArrayMasterID) PCD_F(SystemIDs)
  PCD_F(JobRank) PCD_F(BSON)
  if (PollCacheXML(A.Variables) != PollCacheXML(B.Variables))
    D.push_back("Variables");
  int NA = 0, NB = 0;
  for (const kdynamic_attr_t *X = A.DynAttrs.Head; X != nullptr; X = X->Next)
    NA++;
  for (const kdynamic_attr_t *X = B.DynAttrs.Head; X != nullptr; X = X->Next)
    NB++;
  if (NA != NB)
    D.push_back("DynAttrs");
  for (int I = 0; I < KMAX_REQ_PER_JOB; I++) {
    const ktransreq_t *RA = A.Requirements[I];
    const ktransreq_t *RB = B.Requirements[I];
    if ((RA == nullptr) != (RB == nullptr)) {
      D.push_back("Requirements[" + std::to_string(I) + "]");
      continue;
    }
    if (RA == nullptr)
      break;
    const ktransreq_t &X = *RA;
    const ktransreq_t &Y = *RB;
    const std::string P = "Requirements[" + std::to_string(I) + "].";
#define PCD_R(F)                                                                                   \
  if (!(X.F == Y.F))                                                                               \
    D.push_back(P + #F);
    PCD_R(JobID) PCD_R(Index) PCD_R(AllocNodeList) PCD_R(Partition) PCD_R(NodeAccessPolicy)
    PCD_R(PreferredFeatures) PCD_R(RequestedApp) PCD_R(RequestedArch) PCD_R(ReqOS)
    PCD_R(ReqNodeSet) PCD_R(MinNodeCount) PCD_R(MinTaskCount) PCD_R(TaskCount)
    PCD_R(TaskCountPerNode) PCD_R(DiskPerTask) PCD_R(MemPerTask) PCD_R(ProcsPerTask)
    PCD_R(SwapPerTask) PCD_R(UtilSwap) PCD_R(NodeDisk) PCD_R(NodeFeatures) PCD_R(NodeMemory)
    PCD_R(NodeSwap) PCD_R(NodeProcs) PCD_R(TasksSpecified) PCD_R(DProcsSpecified)
    PCD_R(GenericResources) PCD_R(ConfiguredGenericResources) PCD_R(TAPlacement)
    PCD_R(TAGeometry) PCD_R(XURes.size())
    if (X.CPUClock.ToString(false) != Y.CPUClock.ToString(false))
      D.push_back(P + "CPUClock");
    if (PollCacheXML(X.RequestedAttrs) != PollCacheXML(Y.RequestedAttrs))
      D.push_back(P + "RequestedAttrs");
#undef PCD_R
  }
#undef PCD_F
#undef PCD_B
  return D;
}

class KS3PollCacheTest : public ::testing::Test {
 protected:
  void SetUp() override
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
    KSched.Time = 1700000000;
    KSched.Iteration = 7;
    KSched.JobPurgeTime = 300;
    KSched.M[kxoJob] = 64;
    KSched.JobMaxTaskCount = 8;
    KSched.JobMaxNodeCount = 8;
    R = &KRM[0];
    KUStrCpy(R->Name, "internal", sizeof(R->Name));
    R->Type = krmtS3;
    R->State = krmsActive;
    R->JobIDFormatIsInteger = TRUE;
    R->JobCounter = 1;
    bmset(&R->IFlags, krmifLocalQueue);
    ASSERT_EQ(SUCCESS, KS3InitializeLocalQueue(R, nullptr));
    KSched.InternalRM = R;
    for (const char *U : {"ann", "bob"}) {
      kgcred_t *C = nullptr;
      KUserAdd(U, &C);
    }
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  }
  void TearDown() override
  {
    KCacheSysShutdown();
    KOTransitionReset();
    KCPSpoolReset();
    KJobTablesReset();
    KRMTableReset();
    KSchedReset();
  }

  kjob_t *Submit(const char *User, int Tasks)
  {
    const std::string Desc = std::string("<job><UserId>") + User +
                             "</UserId><GroupId>staff</GroupId>"
                             "<WallclockDuration>3600</WallclockDuration><TaskCount>" +
                             std::to_string(Tasks) + "</TaskCount></job>";
    kjob_t *J = nullptr;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KS3JobSubmit(Desc.c_str(), R, &J, nullptr, nullptr, EMsg, nullptr)) << EMsg;
    return J;
  }

  // Hands every queued record to the cache, as the cache thread does; the records handed.
  static int Drain()
  {
    auto B = std::make_unique<kocachebatch_t>();
    int N = 0;
    for (int Got; (Got = KOCacheGather(B.get())) > 0; N += Got)
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
    return N;
  }

  // Every job's cached copy against one built now; the differences, named.
  std::vector<std::string> Mismatches(const std::vector<std::string> &Names)
  {
    std::vector<std::string> Out;
    kcache_t *C = KCache.load();
    for (const std::string &N : Names) {
      kjob_t *J = nullptr;
      if (KJobFind(N.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
        continue;
      ktransjob_t Fresh;
      if (KJobToTransitionStruct(J, &Fresh, false) == FAILURE) {
        Out.push_back(N + ": cannot build");
        continue;
      }
      auto It = C->Jobs.find(N);
      if (It == C->Jobs.end()) {
        Out.push_back(N + ": not cached");
        continue;
      }
      for (const std::string &F : PollCacheDiff(*It->second, Fresh))
        Out.push_back(N + ": " + F);
    }
    return Out;
  }

  // One poll; the records it handed to the cache.
  int Poll()
  {
    KSched.Iteration++;
    int JC = 0;
    EXPECT_EQ(SUCCESS, KS3WorkloadQuery(R, &JC, nullptr, nullptr, nullptr));
    return Drain();
  }

  krm_t *R = nullptr;
};

} // namespace

// Each kind of change, alone, reaches the cache through the next poll.
TEST_F(KS3PollCacheTest, EachChangeReachesTheCacheAtTheNextPoll)
{
  struct Change {
    const char *What;
    void (*Do)(kjob_t *J);
  };
  const Change Changes[] = {
      {"user priority (setter)",
       [](kjob_t *J) {
         KJobSetAttr(J, kjaUserPrio, reinterpret_cast<void **>(const_cast<char *>("-10")),
                     kdfString, kSet);
       }},
      {"description rewritten",
       [](kjob_t *J) {
         KJobSetText(J, J->Description, "aaaa");
         KJobTransition(J, FALSE, FALSE);
         Drain();
         KJobSetText(J, J->Description, "baaa");
       }},
      {"host name of the master node written in place",
       [](kjob_t *J) {
         KUStrDup(&J->MasterHostName, "aaaa");
         KJobTransition(J, FALSE, FALSE);
         Drain();
         J->MasterHostName[0] = 'b';
       }},
      {"system priority written directly", [](kjob_t *J) { J->SystemPrio = 77; }},
      {"message added", [](kjob_t *J) {
         KMBAdd(&J->MessageBuffer, "look here", nullptr, kmbtNONE, KSched.Time + 600, 0, nullptr);
       }},
      {"variable (setter)",
       [](kjob_t *J) {
         KJobSetAttr(J, kjaVariables, reinterpret_cast<void **>(const_cast<char *>("colour=red")),
                     kdfString, kAdd);
       }},
      {"preferred feature changed (requirement setter)",
       [](kjob_t *J) {
         KReqSetAttr(J, J->Req[0], krqaPref, reinterpret_cast<void **>(const_cast<char *>("fast")),
                     kdfString, kSet);
         KJobTransition(J, FALSE, FALSE);
         Drain();
         KReqSetAttr(J, J->Req[0], krqaPref, reinterpret_cast<void **>(const_cast<char *>("slow")),
                     kdfString, kSet);
       }},
      {"hold", [](kjob_t *J) { KJobSetHold(J, khUser, 0, khrAdmin, "held"); }},
      {"state written directly", [](kjob_t *J) { J->State = kjsHold; }},
      {"task count written directly", [](kjob_t *J) { J->Req[0]->TaskCount = 3; }},
      {"long script edited at its end",
       [](kjob_t *J) {
         KJobSetText(J, J->RMSubmitString, (std::string(600, 'x') + "tail").c_str());
         KJobTransition(J, FALSE, FALSE);
         Drain();
         KJobSetText(J, J->RMSubmitString, (std::string(600, 'x') + "taiL").c_str());
       }},
      {"long script edited in its middle",
       [](kjob_t *J) {
         KJobSetText(J, J->RMSubmitString, std::string(600, 'x').c_str());
         KJobTransition(J, FALSE, FALSE);
         Drain();
         std::string S(600, 'x');
         S[300] = 'y';
         KJobSetText(J, J->RMSubmitString, S.c_str());
       }},
      {"long environment cut short",
       [](kjob_t *J) {
         KJobSetText(J, J->Env.BaseEnv, (std::string(500, 'e') + "=1").c_str());
         KJobTransition(J, FALSE, FALSE);
         Drain();
         KJobSetText(J, J->Env.BaseEnv, std::string(250, 'e').c_str());
       }},
      {"long environment replaced, same length",
       [](kjob_t *J) {
         KJobSetText(J, J->Env.BaseEnv, (std::string(500, 'e') + "=1").c_str());
         KJobTransition(J, FALSE, FALSE);
         Drain();
         KJobSetText(J, J->Env.BaseEnv, (std::string(250, 'e') + "f" + std::string(249, 'e') + "=1").c_str());
       }},
  };
  for (const Change &C : Changes) {
    SCOPED_TRACE(C.What);
    KJobTablesReset();
    kjob_t *J = Submit("ann", 2);
    ASSERT_NE(nullptr, J);
    const std::string Name = J->Name;
    Poll();
    EXPECT_EQ(0, Poll()) << "the second poll finds nothing new and skips the rebuild";
    ASSERT_TRUE(Mismatches({Name}).empty());
    ASSERT_TRUE(KJobTransitionIsCurrent(J, false));
    C.Do(J);
    EXPECT_FALSE(KJobTransitionIsCurrent(J, false)) << "the change is seen";
    Poll();
    EXPECT_EQ(std::vector<std::string>{}, Mismatches({Name}));
  }
}

// A running job's copy shows the time it has used: the cache moves it on with the clock, and
// the job is not built again for that.
TEST_F(KS3PollCacheTest, ARunningJobsTimeFollowsTheClockWithoutARebuild)
{
  kjob_t *J = Submit("ann", 2);
  ASSERT_NE(nullptr, J);
  const std::vector<std::string> Names = {J->Name};
  KJobSetState(J, kjsRunning);
  J->StartTime = static_cast<unsigned long>(KSched.Time - 100);
  Poll();
  ASSERT_EQ(std::vector<std::string>{}, Mismatches(Names));
  ASSERT_TRUE(KJobTransitionIsClockBound(J));
  for (long Step : {30L, 1L, 600L}) {
    SCOPED_TRACE(Step);
    KSched.Time += Step;
    EXPECT_TRUE(KJobTransitionIsCurrent(J, false)) << "the clock alone needs no new copy";
    EXPECT_EQ(1, Poll()) << "one clock record, no job copy";
    EXPECT_EQ(std::vector<std::string>{}, Mismatches(Names));
    EXPECT_EQ(KSched.Time - static_cast<long>(J->StartTime),
              KCache.load()->Jobs.find(J->Name)->second->UsedWalltime);
  }
  // Suspended time is left out, by the cache as by a rebuild.
  J->SWallTime = 40;
  Poll();
  KSched.Time += 5;
  EXPECT_EQ(1, Poll());
  EXPECT_EQ(std::vector<std::string>{}, Mismatches(Names));
  EXPECT_EQ(KSched.Time - static_cast<long>(J->StartTime) - 40,
            KCache.load()->Jobs.find(J->Name)->second->UsedWalltime);
}

// Many jobs, many polls, random changes between them: after every poll each cached copy is
// the one a rebuild would make, and unchanged jobs were not rebuilt.
TEST_F(KS3PollCacheTest, RandomChangesKeepEveryCachedCopyEqualToARebuild)
{
  std::mt19937 Rng(6701);
  std::vector<std::string> Names;
  for (int I = 0; I < 40; I++) {
    kjob_t *J = Submit((I % 3 == 0) ? "bob" : "ann", 1 + I % 4);
    ASSERT_NE(nullptr, J);
    // Every job prefers a feature from the start: later changes of it reach no field of the
    // job or requirement record, only the preference record behind them.
    KReqSetAttr(J, J->Req[0], krqaPref, reinterpret_cast<void **>(const_cast<char *>("f0")),
                kdfString, kSet);
    Names.push_back(J->Name);
  }
  Poll();
  ASSERT_EQ(std::vector<std::string>{}, Mismatches(Names));

  auto Pick = [&]() -> kjob_t * {
    kjob_t *J = nullptr;
    const std::string &N = Names[Rng() % Names.size()];
    return (KJobFind(N.c_str(), &J, kjsmBasic) == SUCCESS) ? J : nullptr;
  };
  // The pass writes waiting jobs straight; a held one (a user's hold leaves it Idle) changes
  // only through setters, which mark it: its unchanged copy is passed over at the poll's end.
  auto MarkIfHeld = [](kjob_t *J) {
    if (!bmisclear(&J->Hold))
      KJobMarkChanged(J);
  };
  int Skipped = 0;
  for (int Step = 0; Step < 60; Step++) {
    SCOPED_TRACE("step " + std::to_string(Step));
    const int Changes = static_cast<int>(Rng() % 6);
    for (int C = 0; C < Changes; C++) {
      kjob_t *J = Pick();
      if (J == nullptr)
        continue;
      char Text[64];
      switch (Rng() % 12) {
      case 0:
        snprintf(Text, sizeof(Text), "%d", -static_cast<int>(Rng() % 100));
        KJobSetAttr(J, kjaUserPrio, reinterpret_cast<void **>(Text), kdfString, kSet);
        break;
      case 1:
        snprintf(Text, sizeof(Text), "name%u", static_cast<unsigned>(Rng() % 7));
        KJobSetAttr(J, kjaJobName, reinterpret_cast<void **>(Text), kdfString, kSet);
        break;
      case 2:
        J->SystemPrio = static_cast<long>(Rng() % 1000);
        MarkIfHeld(J);
        break;
      case 3:
        J->CurrentStartPriority = static_cast<long>(Rng() % 5000);
        break;
      case 4:
        KMBAdd(&J->MessageBuffer, (Rng() % 2) ? "one" : "two", nullptr, kmbtNONE,
               KSched.Time + 600, 0, nullptr);
        break;
      case 5:
        snprintf(Text, sizeof(Text), "v%u=%u", static_cast<unsigned>(Rng() % 3),
                 static_cast<unsigned>(Rng() % 9));
        KJobSetAttr(J, kjaVariables, reinterpret_cast<void **>(Text), kdfString, kAdd);
        break;
      case 6:
        snprintf(Text, sizeof(Text), "f%u", static_cast<unsigned>(Rng() % 4));
        KReqSetAttr(J, J->Req[0], krqaPref, reinterpret_cast<void **>(Text), kdfString, kSet);
        break;
      case 7:
        if (bmisclear(&J->Hold))
          KJobSetHold(J, khUser, 0, khrAdmin, "held");
        else {
          bmclear(&J->Hold);
          KJobSetState(J, kjsIdle);
        }
        break;
      case 8:
        if (J->State == kjsIdle) {
          KJobSetState(J, kjsRunning);
          J->StartTime = static_cast<unsigned long>(KSched.Time);
        }
        break;
      case 9:
        J->Req[0]->TaskCount = 1 + static_cast<int>(Rng() % 4);
        MarkIfHeld(J);
        break;
      case 10:
        if (J->Description != nullptr && J->Description[0] != '\0') {
          std::string D = J->Description.c_str();
          D[0] = static_cast<char>('a' + Rng() % 26);
          KJobSetText(J, J->Description, D.c_str());
        } else {
          KJobSetText(J, J->Description, "abc");
        }
        break;
      default:
        J->PSUtilized += 1.5;
        break;
      }
    }
    if (Rng() % 3 == 0)
      KSched.Time += static_cast<long>(1 + Rng() % 120);
    const int Exported = Poll();
    ASSERT_EQ(std::vector<std::string>{}, Mismatches(Names));
    Skipped += static_cast<int>(Names.size()) - Exported;
  }
  EXPECT_GT(Skipped, 60 * 20) << "unchanged jobs keep their copy";
}

// A completed job's copy the cache had not taken yet when the job was purged does not bring
// the job back into the cache: the purge's removal comes behind it. Without one queued, the
// purge removes the copy at once. The other job's copy stays either way.
TEST_F(KS3PollCacheTest, ACopyStillQueuedAtThePurgeDoesNotOutliveTheJob)
{
  struct Case {
    const char *Name;
    bool Queued; // a whole copy of the completed job waits for the cache at the purge
  };
  const Case Cases[] = {{"a copy queued", true}, {"nothing queued", false}};
  KSched.JobCPurgeTime = 5;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    kjob_t *J = Submit("ann", 1);
    kjob_t *Other = Submit("bob", 1);
    ASSERT_NE(nullptr, J);
    ASSERT_NE(nullptr, Other);
    const std::string Name = J->Name, OtherName = Other->Name;
    Poll();
    kcache_t *Cache = KCache.load();
    ASSERT_EQ(1u, Cache->Jobs.count(Name));
    J->State = kjsCompleted;
    J->CompletionTime = static_cast<unsigned long>(KSched.Time);
    ASSERT_EQ(SUCCESS, KQueueAddCJob(J));
    if (C.Queued) {
      KJobSetText(J, J->Description, "finished");
      ASSERT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
    } else {
      Drain();
    }
    KSched.Time += KSched.JobCPurgeTime;
    ASSERT_EQ(SUCCESS, KQueueUpdateCJobs(FALSE));
    kjob_t *Gone = nullptr;
    ASSERT_EQ(FAILURE, KCJobTableFind(Name.c_str(), &Gone)) << "purged";
    Drain();
    EXPECT_EQ(0u, Cache->Jobs.count(Name)) << "no copy of the purged job";
    EXPECT_EQ(std::vector<std::string>{}, Mismatches({OtherName}));
  }
}

// Records the cache lost, or never got whole, are built again although the job is unchanged.
TEST_F(KS3PollCacheTest, ACopyTheCacheLostOrHoldsOnlyInPartIsRebuilt)
{
  kjob_t *J = Submit("ann", 1);
  kjob_t *Other = Submit("bob", 1);
  ASSERT_NE(nullptr, J);
  ASSERT_NE(nullptr, Other);
  const std::string Name = J->Name;
  Poll();
  ASSERT_EQ(0, Poll());

  KCacheRemoveJob(Name.c_str());
  EXPECT_EQ(1, Poll()) << "a removed record, and only that one";
  EXPECT_EQ(std::vector<std::string>{}, Mismatches({Name, Other->Name}));
  EXPECT_EQ(0, Poll());

  KCacheSysShutdown();
  ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  EXPECT_EQ(2, Poll()) << "a cache made anew";
  EXPECT_EQ(std::vector<std::string>{}, Mismatches({Name}));

  // A limited copy carries the changing part only: the next whole one is built. Where
  // nothing a limited copy carries changed, none goes (it would leave the record as it is).
  // A text's setter moves the change count: a limited copy goes. A value written straight
  // into the record that a limited copy does not carry sends none.
  KJobSetText(J, J->Description, "changed while only a limited copy went out");
  ASSERT_EQ(SUCCESS, KJobTransition(J, TRUE, FALSE));
  EXPECT_EQ(1, Drain()) << "the change count moved";
  J->UPriority += 7;
  ASSERT_EQ(SUCCESS, KJobTransition(J, TRUE, FALSE));
  EXPECT_EQ(0, Drain()) << "the user priority is not in a limited copy";
  bmset(&J->AttrBM, 2);
  ASSERT_EQ(SUCCESS, KJobTransition(J, TRUE, FALSE));
  EXPECT_EQ(1, Drain());
  EXPECT_EQ(1, Poll());
  EXPECT_EQ(std::vector<std::string>{}, Mismatches({Name}));
  EXPECT_EQ(0, Poll());
}

// A limited copy brings the moving numbers it carries (rank, bypass count) into the cached
// record with its other fields: the job's mark then describes them, so no numbers record
// follows for them.
TEST_F(KS3PollCacheTest, ALimitedCopyBringsTheMovingNumbersItCarries)
{
  kjob_t *J = Submit("ann", 1);
  ASSERT_NE(nullptr, J);
  const std::string Name = J->Name;
  Poll();
  ASSERT_EQ(0, Poll());
  J->JobRank += 4;
  J->BypassCount += 3;
  bmset(&J->Hold, khUser); // a limited copy carries the holds: one is built
  ASSERT_EQ(SUCCESS, KJobTransition(J, TRUE, FALSE));
  EXPECT_EQ(1, Drain());
  const ktransjob_t *C = KCache.load()->Jobs.at(Name);
  EXPECT_TRUE(bmisset(&C->Hold, khUser));
  EXPECT_EQ(J->JobRank, C->JobRank);
  EXPECT_EQ(J->BypassCount, C->BypassCount);
  ASSERT_EQ(SUCCESS, KJobTransition(J, TRUE, FALSE));
  EXPECT_EQ(0, Drain()) << "the cache holds what a limited copy would write";
  // The next whole copy finds the cached record as a rebuild would make it.
  EXPECT_EQ(1, Poll());
  EXPECT_EQ(std::vector<std::string>{}, Mismatches({Name}));
}

// A job that goes leaves no copy in the cache, also when its last copy is still queued (the
// copy must not come back behind the removal), and the other jobs keep theirs. Roads: the
// removal itself, and a submission refused after its copy went out (an owner that may not act
// for the job's user).
TEST_F(KS3PollCacheTest, AJobThatGoesLeavesNoCopyInTheCache)
{
  auto Cached = [](const std::string &N) {
    kcache_t *C = KCache.load();
    return C->Jobs.find(N) != C->Jobs.end();
  };
  struct Case {
    const char *What;
    bool DrainFirst; // the copy reached the cache before the removal
  };
  const Case Cases[] = {{"a cached copy", true}, {"a copy still queued", false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    kjob_t *J = Submit("ann", 1);
    kjob_t *Other = Submit("bob", 1);
    ASSERT_NE(nullptr, J);
    ASSERT_NE(nullptr, Other);
    const std::string Name = J->Name;
    const std::string OtherName = Other->Name;
    ASSERT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
    ASSERT_EQ(SUCCESS, KJobTransition(Other, FALSE, FALSE));
    if (C.DrainFirst) {
      Drain();
      ASSERT_TRUE(Cached(Name));
    }
    KS3RemoveLocalJob(R, Name.c_str());
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
    Drain();
    EXPECT_FALSE(Cached(Name));
    EXPECT_TRUE(Cached(OtherName));
    Poll();
    EXPECT_FALSE(Cached(Name)) << "no poll brings it back";
    EXPECT_EQ(std::vector<std::string>{}, Mismatches({OtherName}));
    KS3RemoveLocalJob(R, OtherName.c_str());
    ASSERT_EQ(SUCCESS, KJobRemove(&Other));
    Drain();
    EXPECT_FALSE(Cached(OtherName));
  }

  // Refused after its copy went out: ann may not act for bob.
  const std::string Desc = "<job><UserId>bob</UserId><GroupId>staff</GroupId><Owner>ann</Owner>"
                           "<WallclockDuration>3600</WallclockDuration><TaskCount>1</TaskCount>"
                           "</job>";
  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(FAILURE, KS3JobSubmit(Desc.c_str(), R, &J, nullptr, nullptr, EMsg, nullptr));
  EXPECT_NE(nullptr, strstr(EMsg, "proxy")) << EMsg;
  Drain();
  kcache_t *K = KCache.load();
  std::vector<std::string> Left;
  for (const auto &E : K->Jobs)
    Left.push_back(E.first + " " + E.second->User);
  EXPECT_EQ(std::vector<std::string>{}, Left) << "the refused job left a copy";
}

// A state for a test value: the value itself where it names a state, else one of the last two
// states (a state outside the enumeration's range cannot be stored soundly).
static KJobStateEnum KS3PollCacheTestState(int V)
{
  if (V >= 0 && V < kjsLAST)
    return static_cast<KJobStateEnum>(V);
  return static_cast<KJobStateEnum>((V < 0) ? kjsLAST - 1 : kjsLAST - 2);
}

// The change mark sees a change of any one value it reads, small values read in pairs
// included, and any one bit of a flag set, whatever the storage size of the bit map.
TEST_F(KS3PollCacheTest, TheChangeMarkSeesEachValueAndEachBit)
{
  kjob_t *J = Submit("ann", 2);
  ASSERT_NE(nullptr, J);
  struct Value {
    const char *What;
    void (*Set)(kjob_t *J, int V);
  };
  const Value Values[] = {
      {"state", [](kjob_t *J, int V) { J->State = KS3PollCacheTestState(V); }},
      {"expected state", [](kjob_t *J, int V) { J->EState = KS3PollCacheTestState(V); }},
      {"rank", [](kjob_t *J, int V) { J->JobRank = V; }},
      {"processors", [](kjob_t *J, int V) { J->TotalProcCount = V; }},
      {"node count", [](kjob_t *J, int V) { J->Request.NC = V; }},
      {"task count", [](kjob_t *J, int V) { J->Request.TC = V; }},
      {"starts", [](kjob_t *J, int V) { J->StartCount = V; }},
      {"bypasses", [](kjob_t *J, int V) { J->BypassCount = V; }},
      {"umask", [](kjob_t *J, int V) { J->Env.UMask = V; }},
      {"requirement index", [](kjob_t *J, int V) { J->Req[0]->Index = V; }},
      {"requirement partition", [](kjob_t *J, int V) { J->Req[0]->PtIndex = V; }},
      {"requirement nodes", [](kjob_t *J, int V) { J->Req[0]->NodeCount = V; }},
      {"requirement tasks", [](kjob_t *J, int V) { J->Req[0]->TaskCount = V; }},
      {"dedicated swap", [](kjob_t *J, int V) { J->Req[0]->DRes.Swap = V; }},
      {"dedicated disk", [](kjob_t *J, int V) { J->Req[0]->DRes.Disk = V; }},
  };
  for (const Value &V : Values) {
    SCOPED_TRACE(V.What);
    const unsigned long long Before = KJobTransitionPrint(J);
    for (int X : {7, -1, 1 << 20}) {
      V.Set(J, X);
      EXPECT_NE(Before, KJobTransitionPrint(J)) << X;
    }
    V.Set(J, 0);
    const unsigned long long Zero = KJobTransitionPrint(J);
    V.Set(J, 1);
    EXPECT_NE(Zero, KJobTransitionPrint(J));
    V.Set(J, 0);
    EXPECT_EQ(Zero, KJobTransitionPrint(J));
  }

  for (kbitmap_t *BM : {&J->Flags, &J->IFlags, &J->AttrBM}) {
    const unsigned long long Before = KJobTransitionPrint(J);
    for (int Bit = 0; Bit < 200; Bit++) {
      if (bmisset(BM, Bit))
        continue;
      bmset(BM, Bit);
      EXPECT_NE(Before, KJobTransitionPrint(J)) << "bit " << Bit;
      bmunset(BM, Bit);
      EXPECT_EQ(Before, KJobTransitionPrint(J)) << "bit " << Bit << " taken back, storage kept";
    }
  }
}

// Two values changed together in the same way, neighbours or far apart, high bits or sign
// included, still move the change mark: the changes do not cancel out.
TEST_F(KS3PollCacheTest, TheChangeMarkSeesTwoValuesChangedAlike)
{
  kjob_t *J = Submit("ann", 2);
  ASSERT_NE(nullptr, J);
  struct Pair {
    const char *What;
    void (*Flip)(kjob_t *J, unsigned long long Mask);
  };
  const Pair Pairs[] = {
      {"user and system priority (neighbours)",
       [](kjob_t *J, unsigned long long M) {
         J->UPriority = static_cast<long>(static_cast<unsigned long long>(J->UPriority) ^ M);
         J->SystemPrio = static_cast<long>(static_cast<unsigned long long>(J->SystemPrio) ^ M);
       }},
      {"system priority and wallclock limit (far apart)",
       [](kjob_t *J, unsigned long long M) {
         J->SystemPrio = static_cast<long>(static_cast<unsigned long long>(J->SystemPrio) ^ M);
         J->WCLimit = static_cast<long>(static_cast<unsigned long long>(J->WCLimit) ^ M);
       }},
      {"two usage figures",
       [](kjob_t *J, unsigned long long M) {
         for (double *D : {&J->PSUtilized, &J->Cost}) {
           unsigned long long B = 0;
           memcpy(&B, D, sizeof(B));
           B ^= M;
           memcpy(D, &B, sizeof(B));
         }
       }},
  };
  for (const Pair &P : Pairs) {
    for (unsigned long long Mask : {1ULL << 63, 3ULL << 62, 1ULL, 0x8000000000000001ULL}) {
      SCOPED_TRACE(std::string(P.What) + " mask " + std::to_string(Mask));
      const unsigned long long Before = KJobTransitionPrint(J);
      P.Flip(J, Mask);
      EXPECT_NE(Before, KJobTransitionPrint(J));
      P.Flip(J, Mask);
      EXPECT_EQ(Before, KJobTransitionPrint(J));
    }
  }
}

namespace {

// The job features that mirror four of a job's flags, and the flag each mirrors.
struct Mirror {
  const char *Name;
  int Flag;
};
const Mirror Mirrors[] = {{"PREEMPTEE", kjfPreemptee},
                          {"BACKFILL", kjfBackfill},
                          {"INTERACTIVE", kjfInteractive},
                          {"FSVIOLATION", kjfFSViolation}};

} // namespace

// The poll recomputes each job's effective flags and the job features that mirror four of
// them. Flags are written in the job's own sets, its user's and directly; the job-feature
// row is emptied and refilled in another order between polls (the features move to other
// indices, as at a new configuration). After every poll each job's flags are those of its
// sets, a bit written only directly is gone, and each mirroring feature, at its index of the
// moment, is set exactly when its flag is.
TEST_F(KS3PollCacheTest, EffectiveFlagsAndTheirFeaturesFollowEveryChange)
{
  std::mt19937 Rng(6702);
  const int Bits[] = {kjfBackfill, kjfPreemptee, kjfInteractive, kjfFSViolation,
                      kjfJoinStdOutToStdErr};
  KAListReset();
  for (const Mirror &M : Mirrors)
    KUMAGetIndex(keJFeature, M.Name, kAdd);
  std::vector<std::string> Names;
  for (int I = 0; I < 12; I++) {
    kjob_t *J = Submit((I % 2 == 0) ? "ann" : "bob", 1);
    ASSERT_NE(nullptr, J);
    Names.push_back(J->Name);
  }
  kgcred_t *Ann = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("ann", &Ann));
  auto Job = [&](size_t I) -> kjob_t * {
    kjob_t *J = nullptr;
    return (KJobFind(Names[I].c_str(), &J, kjsmBasic) == SUCCESS) ? J : nullptr;
  };
  auto Flip = [](kbitmap_t *B, int Bit) {
    if (bmisset(B, Bit))
      bmunset(B, Bit);
    else
      bmset(B, Bit);
  };
  for (int Step = 0; Step < 80; Step++) {
    SCOPED_TRACE("step " + std::to_string(Step));
    const int Changes = static_cast<int>(Rng() % 8);
    for (int C = 0; C < Changes; C++) {
      kjob_t *J = Job(Rng() % Names.size());
      ASSERT_NE(nullptr, J);
      const int Bit = Bits[Rng() % 5];
      switch (Rng() % 6) {
      case 0:
        Flip(&J->SpecFlags, Bit);
        break;
      case 1:
        Flip(&J->SysFlags, Bit);
        break;
      case 2:
        Flip(&Ann->F.JobFlags, Bit);
        KCredSettingsChanged(); // as every writer of credential flags does
        break;
      case 3:
        Flip(&J->Flags, Bit); // a direct write the next poll overrules
        break;
      case 4:
        J->IsInteractive = (J->IsInteractive == TRUE) ? FALSE : TRUE;
        break;
      default: {
        // The row emptied and refilled in a random order, with some other names.
        KAListReset();
        std::vector<std::string> Row = {"PREEMPTEE", "BACKFILL", "INTERACTIVE", "FSVIOLATION"};
        for (const char *Other : {"gpu", "fast", "big"})
          if (Rng() % 2 == 0)
            Row.push_back(Other);
        std::shuffle(Row.begin(), Row.end(), Rng);
        for (const std::string &N : Row)
          KUMAGetIndex(keJFeature, N.c_str(), kAdd);
        break;
      }
      }
    }
    Poll();
    for (size_t I = 0; I < Names.size(); I++) {
      kjob_t *J = Job(I);
      ASSERT_NE(nullptr, J);
      SCOPED_TRACE(Names[I]);
      const kgcred_t *U = J->Credential.U;
      for (int Bit : Bits) {
        const bool Want = bmisset(&J->SpecFlags, Bit) || bmisset(&J->SysFlags, Bit) ||
                          (U != nullptr && bmisset(&U->F.JobFlags, Bit));
        EXPECT_EQ(Want, bmisset(&J->Flags, Bit) == TRUE) << "flag " << Bit;
      }
      for (const Mirror &M : Mirrors) {
        const int Index = KUMAGetIndex(keJFeature, M.Name, kVerify);
        const bool On = bmisset(&J->Flags, M.Flag) ||
                        (M.Flag == kjfInteractive && J->IsInteractive == TRUE);
        if (Index > 0)
          EXPECT_EQ(On, bmisset(&J->AttrBM, Index) == TRUE) << M.Name << " at " << Index;
        else
          EXPECT_FALSE(On) << M.Name << " is set but has no index";
      }
    }
  }
  bmclear(&Ann->F.JobFlags);
  KAListReset();
}

// The poll keeps the mirror features' indices while the job-feature row's change count stays.
// Each writer of the row changes it between two polls so that the indices seen before are
// wrong; before the second poll every mirror bit at its index of the moment is set opposite
// to its flag. After the poll each mirror matches its flag at the index a lookup gives now,
// as a computation without the kept indices makes it.
TEST_F(KS3PollCacheTest, MirrorFeaturesFollowEveryWriterOfTheFeatureRow)
{
  auto Fill = [](std::initializer_list<const char *> Row) {
    KAListReset();
    for (const char *N : Row)
      KUMAGetIndex(keJFeature, N, kAdd);
  };
  // Swaps two entries of the row in place, as a direct writer does.
  auto Swap = [](const char *A, const char *B) {
    const int IA = KUMAGetIndex(keJFeature, A, kVerify);
    const int IB = KUMAGetIndex(keJFeature, B, kVerify);
    KUStrCpy(KAList[keJFeature][IA], B, KMAX_NAME);
    KUStrCpy(KAList[keJFeature][IB], A, KMAX_NAME);
    KAListNoteChange(keJFeature);
  };
  struct Case {
    const char *Writer;
    std::initializer_list<const char *> Row;
    std::function<void()> Change;
  };
  const Case Cases[] = {
      {"no change", {"gpu", "BACKFILL", "INTERACTIVE", "PREEMPTEE", "FSVIOLATION"}, [] {}},
      {"a name added",
       {"gpu", "BACKFILL", "INTERACTIVE", "PREEMPTEE"},
       [] { KUMAGetIndex(keJFeature, "FSVIOLATION", kAdd); }},
      {"the rows emptied",
       {"gpu", "BACKFILL", "INTERACTIVE", "PREEMPTEE", "FSVIOLATION"},
       [] { KAListReset(); }},
      {"entries written in place",
       {"gpu", "BACKFILL", "INTERACTIVE", "PREEMPTEE", "FSVIOLATION"},
       [&] {
         Swap("BACKFILL", "INTERACTIVE");
         Swap("PREEMPTEE", "FSVIOLATION");
       }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Writer);
    Fill(C.Row);
    kjob_t *J = Submit("ann", 1);
    ASSERT_NE(nullptr, J);
    const std::string Name = J->Name;
    bmset(&J->SpecFlags, kjfPreemptee);
    bmset(&J->SpecFlags, kjfBackfill);
    Poll();
    ASSERT_EQ(SUCCESS, KJobFind(Name.c_str(), &J, kjsmBasic));
    C.Change();
    for (const Mirror &M : Mirrors) {
      const int Index = KUMAGetIndex(keJFeature, M.Name, kVerify);
      if (Index <= 0)
        continue;
      if (bmisset(&J->Flags, M.Flag))
        bmunset(&J->AttrBM, Index);
      else
        bmset(&J->AttrBM, Index);
    }
    Poll();
    ASSERT_EQ(SUCCESS, KJobFind(Name.c_str(), &J, kjsmBasic));
    for (const Mirror &M : Mirrors) {
      const int Index = KUMAGetIndex(keJFeature, M.Name, kVerify);
      const bool On = bmisset(&J->Flags, M.Flag) ||
                      (M.Flag == kjfInteractive && J->IsInteractive == TRUE);
      if (Index > 0)
        EXPECT_EQ(On, bmisset(&J->AttrBM, Index) == TRUE) << M.Name << " at " << Index;
      else
        EXPECT_FALSE(On) << M.Name << " is set but has no index";
    }
    EXPECT_TRUE(bmisset(&J->Flags, kjfPreemptee)) << "the job's own flags stay";
  }
  KAListReset();
}

// Each byte of a plain text of any short length, and its length, moves the change mark:
// names up to 20 bytes, each byte changed in turn, and the same text one byte shorter or
// longer.
TEST_F(KS3PollCacheTest, TheChangeMarkSeesEachByteOfAShortText)
{
  kjob_t *J = Submit("ann", 1);
  ASSERT_NE(nullptr, J);
  for (size_t Len = 1; Len <= 20; Len++) {
    std::string Text;
    for (size_t I = 0; I < Len; I++)
      Text += static_cast<char>('a' + I % 26);
    KUStrDup(&J->MasterHostName, Text.c_str());
    const unsigned long long Before = KJobTransitionPrint(J);
    for (size_t I = 0; I < Len; I++) {
      SCOPED_TRACE("length " + std::to_string(Len) + " byte " + std::to_string(I));
      const char Was = J->MasterHostName[I];
      J->MasterHostName[I] = 'Z';
      EXPECT_NE(Before, KJobTransitionPrint(J));
      J->MasterHostName[I] = Was;
      EXPECT_EQ(Before, KJobTransitionPrint(J));
    }
    KUStrDup(&J->MasterHostName, Text.substr(0, Len - 1).c_str());
    EXPECT_NE(Before, KJobTransitionPrint(J)) << "one byte shorter, length " << Len;
    KUStrDup(&J->MasterHostName, (Text + "a").c_str());
    EXPECT_NE(Before, KJobTransitionPrint(J)) << "one byte longer, length " << Len;
  }
}

namespace {

// The plain text fields the fingerprint reads by content, by member.
char *kjob_t::*const PollPrintTexts[] = {&kjob_t::MasterHostName, &kjob_t::DependBlockMsg,
                                          &kjob_t::ReqRID, &kjob_t::RMXString};

char **PollPrintText(kjob_t *J, unsigned Pick)
{
  constexpr unsigned NJob = sizeof(PollPrintTexts) / sizeof(PollPrintTexts[0]);
  if (Pick % 16 < NJob)
    return &(J->*PollPrintTexts[Pick % 16]);
  if (Pick % 16 == NJob)
    return &J->Env.Cmd;
  if (J->Grid == nullptr)
    J->Grid = new kjgrid_t{};
  char **Grid[] = {&J->Grid->User, &J->Grid->Group, &J->Grid->Class, &J->Grid->QOS,
                   &J->Grid->QOSReq, &J->Grid->Account};
  return Grid[(Pick % 16 - NJob - 1) % 6];
}

// The job's kjtext_t texts, which only their setters write.
kjtext_t *PollPrintSetText(kjob_t *J, unsigned Pick)
{
  kjtext_t *Texts[] = {&J->AName,         &J->SRMJID,         &J->DRMJID,
                       &J->SystemID,      &J->SystemJID,      &J->SubmitHost,
                       &J->Description,   &J->NotifyAddress,  &J->PeerReqRID,
                       &J->MigrateBlockMsg, &J->RMSubmitString, &J->Env.Args,
                       &J->Env.Input,     &J->Env.Output,     &J->Env.Error,
                       &J->Env.RMOutput,  &J->Env.RMError,    &J->Env.IWD,
                       &J->Env.BaseEnv};
  return Texts[Pick % (sizeof(Texts) / sizeof(Texts[0]))];
}

kbitmap_t *PollPrintBits(kjob_t *J, unsigned Pick)
{
  kbitmap_t *Maps[] = {&J->Flags,   &J->SpecFlags, &J->IFlags,   &J->AttrBM,
                       &J->PAL,     &J->SpecPAL,   &J->SysPAL,   &J->NotifyBM,
                       &J->RMXSetAttrs, &J->Hold,  &J->Req[0]->ReqFBM, &J->Req[0]->SpecFBM,
                       &J->Req[0]->ExclFBM, &J->SysFlags};
  return Maps[Pick % (sizeof(Maps) / sizeof(Maps[0]))];
}

// One random write straight into J's record, of a value the fingerprint reads or of one next
// to it that it does not (a minimum without a test, a bit map's spare storage, the time seen).
void PollPrintChange(kjob_t *J, std::mt19937 &Rng)
{
  const unsigned Pick = static_cast<unsigned>(Rng());
  switch (Rng() % 12) {
  case 0:
  case 1: { // a text: gone, empty, short, long, or one byte written in place
    if (Pick % 2 == 0) { // one the setters write: the same values through them
      kjtext_t &T = *PollPrintSetText(J, Pick / 2);
      std::string V;
      switch (Rng() % 6) {
      case 0:
        break;
      case 1:
        break;
      case 2:
        V.assign(1 + Rng() % 40, 'a');
        for (char &C : V)
          C = static_cast<char>('a' + Rng() % 3);
        break;
      case 3:
        V.assign(200 + Rng() % 200, static_cast<char>('a' + Rng() % 2));
        break;
      default:
        V = T.c_str() != nullptr ? T.c_str() : "";
        if (!V.empty())
          V[Rng() % V.size()] = static_cast<char>('a' + Rng() % 3);
        break;
      }
      KJobSetText(J, T, V.c_str());
      break;
    }
    char **T = PollPrintText(J, Pick / 2);
    switch (Rng() % 6) {
    case 0:
      KUFree(T);
      break;
    case 1:
      KUStrDup(T, "");
      break;
    case 2: {
      std::string V(1 + Rng() % 40, 'a');
      for (char &C : V)
        C = static_cast<char>('a' + Rng() % 3);
      KUStrDup(T, V.c_str());
      break;
    }
    case 3:
      KUStrDup(T, std::string(200 + Rng() % 200, static_cast<char>('a' + Rng() % 2)).c_str());
      break;
    default:
      if (*T != nullptr && (*T)[0] != '\0') {
        const size_t Len = strlen(*T);
        (*T)[Rng() % Len] = static_cast<char>('a' + Rng() % 3);
      }
      break;
    }
    break;
  }
  case 2:
  case 3: { // a bit, any way up to a few words in
    kbitmap_t *B = PollPrintBits(J, Pick);
    const int Bit = static_cast<int>(Rng() % 150);
    if (bmisset(B, Bit))
      bmunset(B, Bit);
    else
      bmset(B, Bit);
    break;
  }
  case 4: { // storage grown or dropped, no bit moved
    kbitmap_t *B = PollPrintBits(J, Pick);
    if (Rng() % 2 == 0) {
      const int Bit = 8 * static_cast<int>(B->Size) + static_cast<int>(Rng() % 70);
      bmset(B, Bit);
      bmunset(B, Bit);
    } else if (bmisclear(B)) {
      bmclear(B);
    }
    break;
  }
  case 5: { // a per-node minimum or its test
    kreq_t *RQ = J->Req[Pick % 2 == 0 || J->Req[1] == nullptr ? 0 : 1];
    const int I = static_cast<int>(Rng() % KMAX_REQNR);
    if (Rng() % 2 == 0)
      RQ->ReqNRC[I] = static_cast<char>(Rng() % 3);
    else
      RQ->ReqNR[I] = static_cast<int>(Rng() % 4);
    break;
  }
  case 6:
    J->Req[0]->TaskCount = static_cast<int>(Rng() % 3);
    break;
  case 7:
    J->SystemPrio = static_cast<long>(Rng() % 3);
    break;
  case 8:
    J->State = (Rng() % 2 == 0) ? kjsIdle : kjsHold;
    break;
  case 9:
    KMBAdd(&J->MessageBuffer, (Rng() % 2 == 0) ? "m1" : "m2", nullptr, kmbtNONE,
           KSched.Time + 600, 0, nullptr);
    break;
  case 10:
    J->ATime = static_cast<unsigned long>(Rng() % 5); // not shown: moves nothing
    break;
  default:
    J->Req[0]->ReqFMode = static_cast<KCLogicEnum>(Rng() % 2);
    break;
  }
  // A record marked temporary is not the job table's to free: the reset would leak it.
  bmunset(&J->IFlags, kjifTemporaryJob);
}

} // namespace

// The fingerprint folds runs of texts and of bit maps with one word of which are present, and
// the per-node minimums by words. Against the way it folded every value one by one, after
// each single random write straight into a job: the one moves exactly when the other does.
TEST_F(KS3PollCacheTest, TheFingerprintMovesExactlyWhenTheReferenceMoves)
{
  for (unsigned Seed : {6703U, 6704U, 6705U}) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    KJobTablesReset();
    std::mt19937 Rng(Seed);
    std::vector<kjob_t *> Jobs;
    for (int I = 0; I < 4; I++) {
      kjob_t *J = Submit((I % 2 == 0) ? "ann" : "bob", 1 + I);
      ASSERT_NE(nullptr, J);
      Jobs.push_back(J);
    }
    kreq_t *Second = nullptr;
    if (Jobs[1]->Req[1] == nullptr) {
      ASSERT_EQ(SUCCESS, KReqCreate(Jobs[1], &Second)); // a job of two requirements
    }
    int Moved = 0, Still = 0;
    for (int Step = 0; Step < 3000; Step++) {
      kjob_t *J = Jobs[Rng() % Jobs.size()];
      const unsigned long long Ref = pollref::KS3PollPrintReference(J);
      const unsigned long long Now = KJobTransitionPrint(J);
      PollPrintChange(J, Rng);
      const bool RefMoved = pollref::KS3PollPrintReference(J) != Ref;
      ASSERT_EQ(RefMoved, KJobTransitionPrint(J) != Now) << "step " << Step;
      (RefMoved ? Moved : Still)++;
    }
    EXPECT_GT(Moved, 1000);
    EXPECT_GT(Still, 300) << "writes that change nothing shown are among them";
  }
}

// The same polls with the same random changes, once with the fingerprint that folds values
// one by one and once with today's: the same copies go to the cache, poll by poll. The
// changes write straight into the jobs, held ones too, past the setters that mark a held job
// changed: today's run has the check on, which folds each held job's kept print again, finds
// the stale ones and sends the fresh copy; it must find some, or the writes tested nothing.
TEST_F(KS3PollCacheTest, PollsSendTheSameCopiesWithTheReferenceFingerprint)
{
  struct Sent {
    int Records = 0;
    std::vector<std::unique_ptr<ktransjob_t>> Copies;
  };
  unsigned long Over = 0, Wrong = 0; // kept prints taken and found stale in today's run
  auto Run = [&](bool Reference) {
    KJobTransitionSetPrint(Reference ? pollref::KS3PollPrintReference : nullptr);
    KJobTransitionWindowCheck(!Reference);
    const unsigned long Over0 = KJobTransitionPassedOver();
    const unsigned long Wrong0 = KJobTransitionPassedWrong();
    KJobTablesReset();
    Drain(); // the records that drop the jobs of the run before: none for this run's polls
    KCacheSysShutdown();
    EXPECT_EQ(SUCCESS, KCacheSysInitialize());
    R->JobCounter = 1;
    KSched.Time = 1700000000;
    std::mt19937 Rng(6706);
    std::vector<std::string> Names;
    for (int I = 0; I < 12; I++) {
      kjob_t *J = Submit((I % 3 == 0) ? "bob" : "ann", 1 + I % 3);
      EXPECT_NE(nullptr, J);
      if (J == nullptr)
        break;
      Names.push_back(J->Name);
    }
    std::vector<Sent> Out;
    for (int Step = 0; Step < 40; Step++) {
      for (int C = static_cast<int>(Rng() % 8); C > 0; C--) {
        kjob_t *J = nullptr;
        if (KJobFind(Names[Rng() % Names.size()].c_str(), &J, kjsmBasic) == SUCCESS)
          PollPrintChange(J, Rng);
      }
      if (Rng() % 4 == 0)
        KSched.Time += 1 + static_cast<long>(Rng() % 60);
      Sent S;
      S.Records = Poll();
      kcache_t *Cache = KCache.load();
      for (const std::string &N : Names) {
        auto It = Cache->Jobs.find(N);
        S.Copies.push_back(std::make_unique<ktransjob_t>());
        if (It != Cache->Jobs.end())
          KJobTransitionCopy(It->second, S.Copies.back().get());
      }
      Out.push_back(std::move(S));
    }
    KJobTransitionSetPrint(nullptr);
    KJobTransitionWindowCheck(false);
    if (!Reference) {
      Over = KJobTransitionPassedOver() - Over0;
      Wrong = KJobTransitionPassedWrong() - Wrong0;
    }
    return Out;
  };
  const std::vector<Sent> Ref = Run(true);
  const std::vector<Sent> Now = Run(false);
  EXPECT_GT(Over, Wrong) << "unchanged held jobs keep their print";
  EXPECT_GT(Wrong, 0UL) << "a write past the setters into a held job is found";
  ASSERT_EQ(Ref.size(), Now.size());
  int Records = 0;
  for (size_t P = 0; P < Ref.size(); P++) {
    SCOPED_TRACE("poll " + std::to_string(P));
    EXPECT_EQ(Ref[P].Records, Now[P].Records);
    Records += Now[P].Records;
    ASSERT_EQ(Ref[P].Copies.size(), Now[P].Copies.size());
    for (size_t I = 0; I < Ref[P].Copies.size(); I++)
      EXPECT_EQ(std::vector<std::string>{}, PollCacheDiff(*Ref[P].Copies[I], *Now[P].Copies[I]))
          << Ref[P].Copies[I]->Name;
  }
  EXPECT_GT(Records, 40) << "the changes reach the cache";
}

// A job whose moving numbers alone changed (its queued duration grows at each poll, its
// priority with it, a running job's usage) keeps its cached record: the poll brings those
// fields up to date in place, and the record shows every value a copy built now would. A
// change of anything else with them gives a new record. With the numbers' road off, every
// change builds a record again (the plain road), to the same values.
TEST_F(KS3PollCacheTest, OnlyMovedNumbersAreWrittenIntoTheCachedRecord)
{
  kjob_t *J = Submit("ann", 1);
  ASSERT_NE(nullptr, J);
  const std::string Name = J->Name;
  Poll();
  ASSERT_EQ(0, Poll());
  struct Row {
    const char *Name;
    bool InPlace; // the cached record stays the one it was
    void (*Do)(kjob_t *J);
  };
  const Row Rows[] = {
      {"queued duration", true, [](kjob_t *X) { X->EffQueueDuration += 30; }},
      {"eligible since", true, [](kjob_t *X) { X->EligibleTime += 45; }},
      {"start priority", true, [](kjob_t *X) { X->CurrentStartPriority += 11; }},
      {"run priority", true, [](kjob_t *X) { X->RunPriority -= 3; }},
      {"processor seconds dedicated", true, [](kjob_t *X) { X->PSDedicated += 2.5; }},
      {"processor seconds used", true, [](kjob_t *X) { X->PSUtilized += 1.25; }},
      {"memory seconds used", true, [](kjob_t *X) { X->MSUtilized += 4096; }},
      {"bypass count", true, [](kjob_t *X) { X->BypassCount += 1; }},
      {"bypass count and rank", true,
       [](kjob_t *X) {
         X->BypassCount += 2;
         X->JobRank += 1;
       }},
      {"bypass count and the start count", false,
       [](kjob_t *X) {
         X->BypassCount += 1;
         X->StartCount += 1;
       }},
      {"queued duration and priority", true,
       [](kjob_t *X) {
         X->EffQueueDuration += 30;
         X->CurrentStartPriority += 30;
       }},
      {"queued duration and the system priority", false,
       [](kjob_t *X) {
         X->EffQueueDuration += 30;
         X->SystemPrio += 5;
       }},
      {"priority and a hold", false,
       [](kjob_t *X) {
         X->CurrentStartPriority += 1;
         bmset(&X->Hold, khUser);
       }},
      {"priority and the description", false,
       [](kjob_t *X) {
         X->CurrentStartPriority += 1;
         KJobSetText(X, X->Description, "another text");
       }},
  };
  for (bool Road : {true, false}) {
    KJobTransitionNumbersUse(Road);
    for (const Row &Rw : Rows) {
      SCOPED_TRACE(std::string(Rw.Name) + (Road ? "" : " (plain road)"));
      const ktransjob_t *Before = KCache.load()->Jobs.at(Name);
      Rw.Do(J);
      EXPECT_EQ(1, Poll()) << "one record for the change";
      EXPECT_EQ(std::vector<std::string>{}, Mismatches({Name}));
      EXPECT_EQ(Road && Rw.InPlace, KCache.load()->Jobs.at(Name) == Before);
      EXPECT_EQ(0, Poll()) << "settled";
    }
  }
  KJobTransitionNumbersUse(true);
}

// Held together, the moved numbers of many jobs reach the cache as one record, each job's
// in place; a copy built while numbers wait goes after them, so that the cache ends with
// the later values whichever way each reached it.
TEST_F(KS3PollCacheTest, NumbersHeldTogetherNeverOvertakeALaterCopy)
{
  std::vector<std::string> Names;
  for (const char *U : {"ann", "bob", "cid"}) {
    kjob_t *J = Submit(U, 1);
    ASSERT_NE(nullptr, J);
    Names.push_back(J->Name);
  }
  Poll();
  ASSERT_EQ(0, Poll());
  auto Job = [](const std::string &N) {
    kjob_t *J = nullptr;
    return (KJobFind(N.c_str(), &J, kjsmBasic) == SUCCESS) ? J : nullptr;
  };
  std::vector<const ktransjob_t *> Before;
  for (const std::string &N : Names)
    Before.push_back(KCache.load()->Jobs.at(N));

  KJobTransitionNumbersHold();
  for (const std::string &N : Names) {
    Job(N)->EffQueueDuration += 60;
    Job(N)->CurrentStartPriority += 60;
    ASSERT_EQ(SUCCESS, KJobTransition(Job(N), FALSE, FALSE));
  }
  KJobTransitionNumbersRelease();
  EXPECT_EQ(1, Drain()) << "one record for the three";
  EXPECT_EQ(std::vector<std::string>{}, Mismatches(Names));
  for (size_t I = 0; I < Names.size(); I++)
    EXPECT_EQ(Before[I], KCache.load()->Jobs.at(Names[I])) << Names[I] << " kept its record";

  // The first job's numbers wait, then a change beyond its numbers gives it a copy, its
  // numbers moved once more: the cache shows the copy's values.
  kjob_t *J = Job(Names[0]);
  KJobTransitionNumbersHold();
  J->EffQueueDuration += 30;
  ASSERT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
  J->EffQueueDuration += 30;
  J->CurrentStartPriority += 7;
  KJobSetText(J, J->Description, "changed while its numbers waited");
  ASSERT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
  Job(Names[1])->EligibleTime += 15;
  ASSERT_EQ(SUCCESS, KJobTransition(Job(Names[1]), FALSE, FALSE));
  KJobTransitionNumbersRelease();
  EXPECT_EQ(3, Drain()) << "the waiting numbers, the copy, the numbers after it";
  EXPECT_EQ(std::vector<std::string>{}, Mismatches(Names));
  EXPECT_EQ(0, Poll()) << "settled";
}
