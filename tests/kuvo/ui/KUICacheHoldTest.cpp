// The displays served off the main thread under cache read holds give every hold back when
// building their reply throws: each display runs with the Nth allocation of its thread made
// to fail, for every N until it runs through, and after each run a writer must get every
// cache lock. This binary replaces the global allocation functions to make that failure, so
// it is kept apart from the other command tests.
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "../sys/KUIRequestTestUtil.h"
#include "KCache.h"
#include "KCred.h"
#include "KUINode.h"
#include "KUIRsvDiag.h"
#include "KUIStatEvents.h"
#include "KUStr.h"
#include "KVCCtl.h"
#include "KVCTrans.h"
#include "KVMTransQuery.h"
#include "KXML.h"
#include "kuvo-global.h"
#include "kuvo-vm.h"

namespace {

// Allocations of this thread still to succeed before one fails; -1: none fails.
thread_local long AllocsBeforeFailure = -1;
thread_local bool AllocFailed = false;

void *Allocate(std::size_t N)
{
  if (AllocsBeforeFailure >= 0 && AllocsBeforeFailure-- == 0) {
    AllocFailed = true;
    throw std::bad_alloc();
  }
  void *P = std::malloc(N != 0 ? N : 1);
  if (P == nullptr)
    throw std::bad_alloc();
  return P;
}

} // namespace

void *operator new(std::size_t N) { return Allocate(N); }
void *operator new[](std::size_t N) { return Allocate(N); }
void operator delete(void *P) noexcept { std::free(P); }
void operator delete[](void *P) noexcept { std::free(P); }
void operator delete(void *P, std::size_t) noexcept { std::free(P); }
void operator delete[](void *P, std::size_t) noexcept { std::free(P); }

namespace {

int (*const CacheLocks[])(kbool_t, kbool_t) = {KCacheNodeLock, KCacheJobLock, KCacheRsvLock,
                                               KCacheTriggerLock, KCacheVCLock, KCacheVMLock};

class KUICacheHoldTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    kuitest::AddAdmin(1, "root");
    KSched.Time = 1700000000;
    kgcred_t *U = nullptr;
    ASSERT_EQ(SUCCESS, KUserAdd("root", &U));
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
    for (const char *Name : {"n1", "n2"}) {
      auto *N = new ktransnode_t;
      KUStrCpy(N->Name, Name, sizeof(N->Name));
      // Texts longer than a string keeps in place, so that showing them allocates.
      N->Features = "featureone,featuretwo,featurethree";
      N->Architecture = "architecture-of-the-node";
      N->OperatingSystem = "operating-system-of-the-node";
      ASSERT_EQ(SUCCESS, KCacheWriteNode(N));
    }
    for (const char *ID : {"1", "2"}) {
      auto *T = new ktranstrig_t;
      T->TrigID = ID;
      T->Name = std::string("t") + ID;
      ASSERT_EQ(SUCCESS, KCacheWriteTrigger(T));
    }
    for (const char *ID : {"vm1", "vm2"}) {
      ktransvm_t *T = nullptr;
      ASSERT_EQ(SUCCESS, KVMTransitionAllocate(&T));
      T->VMID = ID;
      T->State = knsIdle;
      ASSERT_EQ(SUCCESS, KCacheWriteVM(T));
    }
    for (const char *Name : {"reservation-one-of-the-test", "reservation-two-of-the-test"}) {
      auto *T = new ktransrsv_t;
      T->Name = Name;
      T->EndTime = 1700003600;
      T->AUser = "root";
      T->Type = "User";
      ASSERT_EQ(SUCCESS, KCacheWriteRsv(T));
    }
    // A parent and its child, with members of every type the full display reads.
    struct VCRow {
      const char *Name, *VCs, *ParentVCs;
    };
    for (const VCRow &R : {VCRow{"top", "low", ""}, VCRow{"low", "", "top"}}) {
      ktransvc_t *T = nullptr;
      ASSERT_EQ(SUCCESS, KVCTransitionAllocate(&T));
      T->Name = R.Name;
      T->Owner = "user:root";
      T->VCs = R.VCs;
      T->ParentVCs = R.ParentVCs;
      T->Nodes = "n1";
      T->VMs = "vm1";
      T->Jobs = "j1";
      ASSERT_EQ(SUCCESS, KCacheWriteVC(T));
    }
  }
  void TearDown() override
  {
    KCacheSysShutdown();
    KCredTableReset();
    KSchedReset();
  }

  // Read holds counted in the cache's locks.
  static int ReadHolds()
  {
    kcache_t *C = KCache.load();
    int N = 0;
    for (kcachelock_t *L : {&C->NodeLock, &C->JobLock, &C->RsvLock, &C->TriggerLock, &C->VCLock,
                            &C->VMLock}) {
      std::lock_guard<std::mutex> G(L->M);
      N += L->Readers;
    }
    return N;
  }

  // TRUE when another thread takes every cache lock for writing within the bound. A writer
  // still waiting then is let go by giving back the holds this thread kept.
  static bool WriterGetsEveryLock()
  {
    auto Writer = std::async(std::launch::async, [] {
      for (auto *Lock : CacheLocks) {
        if (Lock(TRUE, FALSE) == FAILURE)
          return false;
        Lock(FALSE, FALSE);
      }
      return true;
    });
    if (Writer.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
      return Writer.get();
    DropHolds();
    Writer.get();
    return false;
  }
  // Gives back the read holds this thread kept (its own only: a release of a hold the thread
  // does not have changes nothing).
  static void DropHolds()
  {
    for (int I = 0; I < 64 && ReadHolds() > 0; I++)
      for (auto *Lock : CacheLocks)
        Lock(FALSE, TRUE);
  }
};

TEST_F(KUICacheHoldTest, ADisplayThatThrowsGivesItsReadHoldsBack)
{
  struct Row {
    const char *Name;
    int (*Display)(ksocket_t *, kbitmap_t *, const char *);
    const char *Request;
  };
  const Row Rows[] = {
      {"node display", KUINodeCtlThreadSafe,
       R"(<Request action="diagnose" flags="verbose"><Object>node</Object></Request>)"},
      {"trigger diagnosis", KUITrigDiagnoseThreadSafe,
       R"(<Request action="diagnose"><Object>trig</Object></Request>)"},
      {"reservation diagnosis", KUIRsvDiagnoseThreadSafe,
       R"(<Request action="diagnose"><Object>rsv</Object></Request>)"},
      {"container display", KUIVCCtlThreadSafe,
       R"(<Request action="query" flags="fullXML"><Object>vc</Object></Request>)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int Throws = 0;
    bool RanThrough = false;
    for (long N = 0; N < 20000 && !RanThrough; N++) {
      ksocket_t S;
      S.WireProtocol = kwpS32;
      ASSERT_EQ(SUCCESS, KXMLFromString(&S.RDE, R.Request));
      int RC = FAILURE;
      bool Threw = false;
#if defined(__SANITIZE_ADDRESS__)
      // What a display drops when it throws is not the matter here.
      __lsan_disable();
#endif
      AllocFailed = false;
      AllocsBeforeFailure = N;
      try {
        RC = R.Display(&S, nullptr, "root");
      } catch (const std::bad_alloc &) {
        Threw = true;
      }
      AllocsBeforeFailure = -1;
#if defined(__SANITIZE_ADDRESS__)
      __lsan_enable();
#endif
      const bool Failed = AllocFailed;
      if (!Failed) {
        RanThrough = true;
        EXPECT_EQ(SUCCESS, RC);
        EXPECT_NE(nullptr, S.SDE);
        if (S.SDE != nullptr) {
          EXPECT_GT(S.SDE->CCount, 0) << "the display ran through but showed nothing";
        }
      }
      Throws += Threw ? 1 : 0;
      KXMLDestroyE(&S.RDE);
      KXMLDestroyE(&S.SDE);
      const int Left = ReadHolds();
      const bool WriterIn = WriterGetsEveryLock();
      DropHolds();
      if (Left != 0 || !WriterIn) {
        ADD_FAILURE() << Left << " read holds left after allocation " << N << " failed"
                      << (Threw ? " and the display threw" : "")
                      << (WriterIn ? "" : "; a writer waited for them");
        break;
      }
    }
    EXPECT_TRUE(RanThrough);
    EXPECT_GT(Throws, 0) << "no allocation failure reached the display";
  }
}

} // namespace
