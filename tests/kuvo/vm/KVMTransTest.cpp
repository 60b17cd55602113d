// The cache copies of virtual machines: the copy, its rendering and element, the query
// constraints, and the thread-safe query on a pool thread against cached copies.
#include "KVMTrans.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../sys/KUIRequestTestUtil.h"
#include "KCache.h"
#include "KCred.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KVMCtl.h"
#include "KVMDir.h"
#include "KVMTestUtil.h"
#include "KVMTransQuery.h"
#include "KVMXML.h"
#include "KXML.h"
#include "kuvo-const.h"

namespace {

using KVMTransTest = KVMTest;

// Returns the marker "<absent>" when the lookup fails, so a test can tell a missing attribute from
// one that is present but empty.
std::string KVMTransAttr(const kxml_t *E, const char *Name)
{
  char Buf[KMAX_LINE] = "";
  if (KXMLGetAttr(E, Name, nullptr, Buf, sizeof(Buf)) == FAILURE)
    return "<absent>";
  return Buf;
}

// Every field is copied from the live record; the copy owns its own texts and element.
TEST_F(KVMTransTest, CopyCarriesTheMachinesFields)
{
  knode_t *N = Node("hv01");
  kvm_t *V = VM("vm1");
  ASSERT_EQ(SUCCESS, KVMSetParent(V, N));
  // kAdd registers the names, so both indexes exist before the machine uses them. The copy is
  // later expected to hold the OS index and its name, "linux", side by side.
  const int OS = KUMAGetIndex(keOpsys, "linux", kAdd);
  const int GM = KUMAGetIndex(keGMetrics, "temp", kAdd);
  ASSERT_EQ(SUCCESS, KVMSetGMetric(V, GM, "41.5"));
  V->ActiveOS = OS;
  V->CRes = kcres_t{};
  V->CRes.Procs = 4;
  V->CRes.Mem = 8192;
  V->CRes.Disk = 100;
  V->ARes.Procs = 2;
  // A negative amount exercises two rules at once: the copy keeps -5 as it is, while the XML
  // element built from the copy omits the attribute.
  V->ARes.Mem = -5;
  V->DRes.Procs = 1;
  V->State = knsIdle;
  V->PowerState = kpowOn;
  V->Description = "web";
  V->NetAddr = "10.0.0.5";
  V->LastSubState = "booted";
  V->MigrationCount = 3;
  V->LastMigrationTime = 1699999000;
  V->UpdateTime = 1699999999;
  V->SpecifiedTTL = 600;
  V->EffectiveTTL = 300;
  V->CPULoad = 0.25;
  V->Variables["role"] = "db";
  const char *Alias = "web1";
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaAlias, reinterpret_cast<void **>(const_cast<char *>(Alias)),
                                kdfString, kAdd));
  // A bare job on the stack is enough, since the copy is expected to hold the tracking job's name
  // as text rather than a pointer to the job.
  kjob_t TJ{};
  KUStrCpy(TJ.Name, "track.7", sizeof(TJ.Name));
  V->TrackingJ = &TJ;

  ktransvm_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KVMTransitionAllocate(&T));
  ASSERT_EQ(SUCCESS, KVMToTransitionStruct(V, T));
  // V lives on until the fixture's TearDown destroys it, after TJ has left scope, so the link has
  // to go before the test body ends.
  V->TrackingJ = nullptr;
  EXPECT_EQ("vm1", T->VMID);
  EXPECT_EQ("hv01", T->ContainerNodeName);
  EXPECT_EQ("web", T->Description);
  EXPECT_EQ("10.0.0.5", T->NetAddr);
  EXPECT_EQ("web1", T->Aliases);
  // The metric was set as "41.5" and comes back with two decimals, joined to its registered name.
  EXPECT_EQ("temp=41.50", T->GMetric);
  EXPECT_EQ("track.7", T->TrackingJob);
  EXPECT_EQ("booted", T->LastSubState);
  EXPECT_EQ(4, T->RCProc);
  EXPECT_EQ(8192, T->RCMem);
  EXPECT_EQ(100, T->RCDisk);
  EXPECT_EQ(2, T->RAProc);
  EXPECT_EQ(-5, T->RAMem);
  EXPECT_EQ(1, T->RDProc);
  EXPECT_EQ(OS, T->ActiveOS);
  EXPECT_EQ("linux", T->ActiveOSName);
  EXPECT_EQ(knsIdle, T->State);
  EXPECT_EQ(kpowOn, T->PowerState);
  EXPECT_EQ(3, T->MigrationCount);
  EXPECT_EQ(1699999000ul, T->LastMigrationTime);
  EXPECT_EQ(1699999999l, T->LastUpdateTime);
  EXPECT_EQ(600, T->SpecifiedTTL);
  EXPECT_EQ(300, T->EffectiveTTL);
  EXPECT_DOUBLE_EQ(0.25, T->CPULoad);
  EXPECT_EQ(TRUE, bmisset(&T->Flags, kvmfCanMigrate));
  EXPECT_TRUE(T->BSON.empty()) << "no document consumer configured";

  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KVMTransitionToXML(T, &E, nullptr));
  EXPECT_STREQ("vm", E->Name);
  EXPECT_EQ("vm1", KVMTransAttr(E, "VMID"));
  EXPECT_EQ("track.7", KVMTransAttr(E, "TRACKINGJOB"));
  EXPECT_EQ("linux", KVMTransAttr(E, "OS"));
  EXPECT_EQ("Idle", KVMTransAttr(E, "STATE"));
  EXPECT_EQ("hv01", KVMTransAttr(E, "CONTAINERNODE"));
  EXPECT_EQ("<absent>", KVMTransAttr(E, "RAMEM")) << "negative amounts are left out";
  EXPECT_EQ("2", KVMTransAttr(E, "RAPROC"));
  kxml_t *VE = nullptr;
  // Variables are not attributes of the element. They sit in one child, with a grandchild per
  // variable that carries the key as "name" and the value as its text: role and db here.
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "Variables", nullptr, &VE));
  ASSERT_EQ(1, VE->CCount);
  EXPECT_EQ("role", KVMTransAttr(VE->C[0], "name"));
  EXPECT_STREQ("db", VE->C[0]->Val);
  KXMLDestroyE(&E);

  // The live record may change or go: the copy keeps its own values.
  V->Description = "changed";
  // Emptying the live map shows that T->Variables does not depend on it. The pointer must still be
  // set afterwards.
  V->Variables.clear();
  EXPECT_EQ("web", T->Description);
  ASSERT_NE(nullptr, T->Variables);
  // The free takes the address of the pointer and clears it, so a second call sees null and fails
  // instead of releasing the same copy twice.
  ASSERT_EQ(SUCCESS, KVMTransitionFree(&T));
  EXPECT_EQ(nullptr, T);
  EXPECT_EQ(FAILURE, KVMTransitionFree(&T));
  EXPECT_EQ(FAILURE, KVMToTransitionStruct(nullptr, T));
}

// Rendering a copy differs from the live record: an initialising machine shows as drained,
// and attributes the copy does not carry are empty.
TEST_F(KVMTransTest, RenderingOfACopy)
{
  // Built directly, without a live machine or KVMTransitionAllocate. Fields not assigned below
  // keep the type's own defaults, which is why the specified TTL and the configured processors are
  // expected as "0".
  ktransvm_t T;
  T.VMID = "vm9";
  T.State = knsIdle;
  T.SubState = "rminitializing";
  T.EffectiveTTL = -1;
  T.LastUpdateTime = 0;
  T.PowerState = kpowOff;
  bmset(&T.Flags, kvmfInitializing);
  // Unset values differ by attribute: an effective TTL of -1 and an update time of 0 render as
  // empty text, while a specified TTL of 0 renders as "0". The state row combines two fields, as
  // knsIdle with the initializing flag gives "Drained".
  struct Row {
    KVMAttrEnum A;
    const char *Want;
  } Rows[] = {
      {kvmaState, "Drained"},         {kvmaSubState, "rminitializing"},
      {kvmaEffectiveTTL, ""},         {kvmaSpecifiedTTL, "0"},
      {kvmaLastUpdateTime, ""},       {kvmaPowerIsEnabled, "FALSE"},
      {kvmaPowerState, "Off"},        {kvmaFlags, "initializing"},
      {kvmaTrigger, ""},              {kvmaVariables, ""},
      {kvmaOSList, ""},               {kvmaCSwap, ""},
      {kvmaID, "vm9"},                {kvmaCProcs, "0"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KVMAttr[R.A]);
    // The buffer starts with junk so that the rows expecting "" prove the call wrote an empty
    // string and did not just leave the buffer alone.
    char Buf[64] = "junk";
    ASSERT_EQ(SUCCESS, KVMTransitionAToString(&T, R.A, Buf, sizeof(Buf)));
    EXPECT_STREQ(R.Want, Buf);
  }
  char Buf[8];
  EXPECT_EQ(FAILURE, KVMTransitionAToString(nullptr, kvmaID, Buf, sizeof(Buf)));
  EXPECT_EQ(FAILURE, KVMTransitionAToString(&T, kvmaID, nullptr, 8));

  // A copy without variables has no "Variables" child.
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KVMTransitionToXML(&T, &E, nullptr));
  kxml_t *VE = nullptr;
  EXPECT_EQ(FAILURE, KXMLGetChild(E, "Variables", nullptr, &VE));
  KXMLDestroyE(&E);
  EXPECT_EQ(FAILURE, KVMTransitionToXML(nullptr, &E, nullptr));
  EXPECT_EQ(nullptr, E);
}

// A node that goes takes its machines with it.
TEST_F(KVMTransTest, DestroyingANodeDestroysItsMachines)
{
  // Made by hand instead of with Node(), so it is never entered in the node table that TearDown
  // resets.
  knode_t *N = new knode_t{};
  KUStrCpy(N->Name, "loose01", sizeof(N->Name));
  kvm_t *A = VM("vm1");
  kvm_t *B = VM("vm2");
  // Has no parent node, so it must survive. The last lookup checks that the very same record is
  // found.
  kvm_t *Other = VM("vm3");
  ASSERT_EQ(SUCCESS, KVMSetParent(A, N));
  ASSERT_EQ(SUCCESS, KVMSetParent(B, N));
  ASSERT_EQ(SUCCESS, KNodeDestroy(&N));
  kvm_t *F = nullptr;
  EXPECT_EQ(FAILURE, KVMFind("vm1", &F));
  EXPECT_EQ(FAILURE, KVMFind("vm2", &F));
  EXPECT_EQ(SUCCESS, KVMFind("vm3", &F));
  EXPECT_EQ(Other, F);
}

// At shut-down the live and completed tables are freed with their machines, and the cached
// copies stay: nothing asks the cache to delete them.
TEST_F(KVMTransTest, ShutdownFreesTheTablesAndKeepsTheCachedCopies)
{
  // The base fixture does not start the cache, so this test starts it here and shuts it down
  // itself at the end.
  ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  knode_t *N = Node("hv01");
  kvm_t *V = VM("vm1");
  ASSERT_EQ(SUCCESS, KVMSetParent(V, N));
  VM("vm2");
  ktransvm_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KVMTransitionAllocate(&T));
  ASSERT_EQ(SUCCESS, KVMToTransitionStruct(V, T));
  // From here on the test neither uses nor frees T; the copy is left to the cache.
  ASSERT_EQ(SUCCESS, KCacheWriteVM(T));
  // Raised before the tables are freed so that the machines are destroyed under shut-down
  // conditions, and lowered again before the cache is read.
  KSched.Shutdown = TRUE;
  KVMDirFreeTables();
  // The null pointers matter to TearDown too: it skips a null table, so nothing is freed a second
  // time.
  EXPECT_EQ(nullptr, KSched.VMTable);
  EXPECT_EQ(nullptr, KSched.VMCompletedTable);
  // The node outlives its machines here, so its list must not keep pointing at them.
  EXPECT_EQ(nullptr, N->VMList);
  KSched.Shutdown = FALSE;
  karray_t L{};
  KUArrayListCreate(&L, sizeof(ktransvm_t *), 4);
  ASSERT_EQ(SUCCESS, KCacheReadVMs(&L, nullptr));
  // Two machines existed, but only vm1 was ever written to the cache, so one copy is the full
  // count.
  EXPECT_EQ(1, L.NumItems);
  KUArrayListFree(&L);
  KCacheSysShutdown();
}

// A constraint list as the query builds it.
struct KVMTransWhere {
  KVMAttrEnum A;
  const char *Value;
};

// Only the first value slot of each constraint is filled. An empty initializer gives a created
// list with no items, which is a different case from the null list tested separately. The caller
// releases the result with KUArrayListFree.
karray_t KVMTransConstraints(std::initializer_list<KVMTransWhere> W)
{
  karray_t CL{};
  KUArrayListCreate(&CL, sizeof(kvmconstraint_t), 4);
  for (const KVMTransWhere &C : W) {
    kvmconstraint_t K;
    K.AType = C.A;
    KUStrCpy(K.AVal[0], C.Value, sizeof(K.AVal[0]));
    KUArrayListAppend(&CL, &K);
  }
  return CL;
}

TEST(KVMTransConstraintTest, WhichCopiesAQueryShows)
{
  ktransvm_t Idle, Drained, Init;
  Idle.VMID = "vm1";
  Idle.State = knsIdle;
  Idle.ContainerNodeName = "hv01";
  Drained.VMID = "vm2";
  Drained.State = knsDrained;
  Init.VMID = "vm3";
  Init.State = knsIdle; // rendered "Drained", but not drained
  bmset(&Init.Flags, kvmfInitializing);
  // Hiding drained copies is a default that a state constraint overrides: with the flag on, an
  // empty id still hides vm2, but "Drained" or "ALL" brings it back. Init stays visible under the
  // flag and fails the "drained" constraint, because matching looks at the stored state and not at
  // the rendered one.
  struct Row {
    const char *Name;
    std::initializer_list<KVMTransWhere> Where;
    bool HideDrained;
    bool Idle, Drained, Init;
  } Rows[] = {
      {"no constraint", {}, false, true, true, true},
      {"no constraint, drained hidden", {}, true, true, false, true},
      {"empty id, drained hidden", {{kvmaID, ""}}, true, true, false, true},
      {"state drained", {{kvmaState, "drained"}}, false, false, true, false},
      {"state drained, drained hidden", {{kvmaState, "Drained"}}, true, false, true, false},
      {"state ALL, drained hidden", {{kvmaState, "ALL"}}, true, true, true, true},
      {"another state filters nothing", {{kvmaState, "Idle"}}, false, true, true, true},
      {"by id", {{kvmaID, "vm2"}}, false, false, true, false},
      {"id ALL", {{kvmaID, "ALL"}}, false, true, true, true},
      {"unknown id", {{kvmaID, "vm99"}}, false, false, false, false},
      {"container node", {{kvmaContainerNode, "hv01"}}, false, true, false, false},
      {"other attribute ignored", {{kvmaDescription, "x"}}, false, true, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Clears the display flag left by the previous row, so the rows do not depend on their order.
    KSchedReset();
    if (R.HideDrained)
      bmset(&KSched.DisplayFlags, kcdHideDrained);
    karray_t CL = KVMTransConstraints(R.Where);
    EXPECT_EQ(R.Idle, KVMTransitionMatchesConstraints(&Idle, &CL) == TRUE);
    EXPECT_EQ(R.Drained, KVMTransitionMatchesConstraints(&Drained, &CL) == TRUE);
    EXPECT_EQ(R.Init, KVMTransitionMatchesConstraints(&Init, &CL) == TRUE);
    KUArrayListFree(&CL);
  }
  KSchedReset();
  // A null copy never matches, whereas a null list means there is no constraint.
  EXPECT_EQ(FALSE, KVMTransitionMatchesConstraints(nullptr, nullptr));
  EXPECT_EQ(TRUE, KVMTransitionMatchesConstraints(&Idle, nullptr));
}

// The thread-safe query on a pool thread reads only cached copies, while the cache thread
// replaces them; the result is in id order and holds only what the requestor may diagnose.
class KVMTransQueryTest : public ::testing::Test {
 protected:
  // The administrator is added after both resets so that they cannot undo it. "root" is the
  // requestor the tests expect to see machines.
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    kuitest::AddAdmin(1, "root");
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  }
  void TearDown() override
  {
    // The cache goes down first, before the credentials and scheduler state are reset.
    KCacheSysShutdown();
    KCredTableReset();
    KSchedReset();
  }
  // Gives a heap copy with just the fields these tests need. Callers pass it straight to
  // KCacheWriteVM and do not free it.
  static ktransvm_t *Copy(const char *Id, KNodeStateEnum State, int Procs)
  {
    ktransvm_t *T = nullptr;
    KVMTransitionAllocate(&T);
    T->VMID = Id;
    T->State = State;
    T->RCProc = Procs;
    return T;
  }
  // Runs the query on its own thread; the reply's "vm" ids in order.
  static std::vector<std::string> Query(const char *Auth, const std::string &Where)
  {
    std::vector<std::string> Ids;
    // The lambda captures the locals by reference, so the join before the return is required: it
    // keeps them alive for the thread and completes Ids before it is read.
    std::thread Pool([&] {
      ksocket_t S;
      S.WireProtocol = kwpS32; // as the intake sets it
      std::string Req = "<Request action=\"query\"><Object>vm</Object>" + Where + "</Request>";
      EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Req.c_str()));
      EXPECT_EQ(SUCCESS, KUIVMCtlThreadSafe(&S, nullptr, Auth));
      // The reply may be missing, in which case the id list simply stays empty. Ids are taken as
      // strings before the reply is destroyed.
      if (S.SDE != nullptr) {
        EXPECT_STREQ("Data", S.SDE->Name);
        for (int I = 0; I < S.SDE->CCount; I++)
          Ids.push_back(KVMTransAttr(S.SDE->C[I], "VMID"));
      }
      KXMLDestroyE(&S.RDE);
      KXMLDestroyE(&S.SDE);
    });
    Pool.join();
    return Ids;
  }
};

TEST_F(KVMTransQueryTest, PoolThreadQueryOverCachedCopies)
{
  // Written out of order on purpose, so the sorted result below cannot be mere insertion order.
  // Id[2] is the digit, which makes vm2 the only drained copy.
  for (const char *Id : {"vm3", "vm1", "vm2"})
    ASSERT_EQ(SUCCESS, KCacheWriteVM(Copy(Id, (Id[2] == '2') ? knsDrained : knsIdle, 1)));
  using V = std::vector<std::string>;
  EXPECT_EQ((V{"vm1", "vm2", "vm3"}), Query("root", ""));
  EXPECT_EQ((V{"vm2"}), Query("root", "<Where name=\"STATE\">drained</Where>"));
  EXPECT_EQ((V{"vm3"}), Query("root", "<Where name=\"name\">vm3</Where>"));
  EXPECT_EQ(V{}, Query("root", "<Where name=\"name\">vm99</Where>"));
  EXPECT_EQ(V{}, Query("joe", "")) << "a user who may not diagnose VMs sees none";
  // Set before any of the threads below start, so it does not change while they run. vm2 stays
  // cached but drops out of the result.
  bmset(&KSched.DisplayFlags, kcdHideDrained);
  EXPECT_EQ((V{"vm1", "vm3"}), Query("root", ""));

  // Queries on several pool threads while the cache thread keeps replacing the copies.
  std::atomic<bool> Stop{false};
  // Even rounds replace vm1 and odd rounds vm3, changing only the processor count. Ids and states
  // stay the same, so every query must return exactly these two, whatever moment it hits.
  std::thread Writer([&] {
    for (int I = 0; !Stop.load(); I++)
      KCacheWriteVM(Copy((I % 2 == 0) ? "vm1" : "vm3", knsIdle, I));
  });
  std::vector<std::thread> Readers;
  std::atomic<int> Wrong{0};
  // Four readers with 50 queries each make 200 results. Mismatches are only counted here and are
  // checked once, after all threads have ended.
  for (int R = 0; R < 4; R++)
    Readers.emplace_back([&] {
      for (int I = 0; I < 50; I++)
        if (Query("root", "") != V{"vm1", "vm3"})
          Wrong++;
    });
  for (std::thread &T : Readers)
    T.join();
  // Raised only after the readers have finished, so replacement goes on during all their queries.
  // The writer must be joined before TearDown shuts the cache down.
  Stop = true;
  Writer.join();
  EXPECT_EQ(0, Wrong.load());
}

TEST_F(KVMTransQueryTest, CorruptRequestIsRefused)
{
  ksocket_t S;
  S.WireProtocol = kwpS32;
  // Only the raw text is supplied, with its tag left unclosed, and no parsed request element is
  // set.
  S.RBuffer = strdup("<Request action=\"query\"");
  EXPECT_EQ(FAILURE, KUIVMCtlThreadSafe(&S, nullptr, "root"));
  // A refused request still produces a reply element carrying the error text, and the caller has
  // to destroy it.
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_STREQ("ERROR:  corrupt command received\n", S.SDE->Val);
  KXMLDestroyE(&S.SDE);
  // strdup memory goes back through free(), and clearing the pointer keeps S from holding a stale
  // address when it is destroyed.
  free(S.RBuffer);
  S.RBuffer = nullptr;
}

} // namespace
