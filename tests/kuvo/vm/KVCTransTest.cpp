#include "KVCTrans.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KCache.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KVCTestUtil.h"

namespace {

class KVCTransTest : public KVCFixture {
 protected:
  void SetUp() override
  {
    KVCFixture::SetUp();
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  }
  void TearDown() override
  {
    KCacheSysShutdown();
    KSched.Shutdown = FALSE;
    KVCFixture::TearDown();
  }
  // Files the current state of VC in the cache, as the cache thread does.
  static void Cache(const kvc_t *VC)
  {
    ktransvc_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KVCTransitionAllocate(&T));
    ASSERT_EQ(SUCCESS, KVCToTransitionStruct(VC, T));
    ASSERT_EQ(SUCCESS, KCacheWriteVC(T));
  }
  static int Set(kvc_t *VC, KVCAttrEnum A, const char *Text)
  {
    std::string T = Text;
    return KVCSetAttr(VC, A, reinterpret_cast<void **>(T.data()), kdfString, kSet);
  }
};

TEST_F(KVCTransTest, CopyCarriesTheRenderedAttributes)
{
  User("alice");
  kvc_t *Top = VC("top"), *Low = VC("low");
  KVCAddObject(Top, Low, kxoxVC);
  KVCAddObject(Low, Job("j1"), kxoJob);
  Set(Low, kvcaOwner, "user:alice");
  Set(Low, kvcaFlags, "HOLDJOBS");
  Set(Low, kvcaVariables, "A=1");
  Set(Low, kvcaReqStartTime, "1700000900");
  ktransvc_t T;
  ASSERT_EQ(SUCCESS, KVCToTransitionStruct(Low, &T));
  struct Row {
    KVCAttrEnum A;
    const char *Want; // null: no text
  };
  const Row Rows[] = {
      {kvcaName, "low"},        {kvcaOwner, "user:alice"}, {kvcaJobs, "j1"},
      {kvcaParentVCs, "top"},   {kvcaFlags, "HOLDJOBS"},   {kvcaReqStartTime, "1700000900"},
      {kvcaCreateTime, "1700000000"}, {kvcaNodes, nullptr}, {kvcaVariables, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KVCAttr[R.A]);
    std::string Out = "x";
    EXPECT_EQ(R.Want != nullptr ? SUCCESS : FAILURE, KVCTransitionAToString(&T, R.A, &Out));
    EXPECT_EQ(R.Want != nullptr ? R.Want : "", Out);
  }
  EXPECT_NE(std::string::npos, T.Variables.find("Variable")) << T.Variables;
  EXPECT_NE(std::string::npos, T.ACL.find("alice")) << T.ACL;
  EXPECT_EQ(FALSE, T.IsDeleteRequest);
}

TEST_F(KVCTransTest, NameConstraintsSelectCopies)
{
  ktransvc_t T;
  T.Name = "vc7";
  struct Row {
    const char *Name;
    const char *Value; // null: no constraint list
    kbool_t Want;
  };
  const Row Rows[] = {
      {"no list", nullptr, TRUE},   {"same name", "vc7", TRUE}, {"ALL", "ALL", TRUE},
      {"empty value", "", TRUE},    {"other name", "vc8", FALSE}, {"case differs", "VC7", FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    karray_t List;
    KUArrayListCreate(&List, sizeof(kvcconstraint_t), 1);
    if (R.Value != nullptr) {
      kvcconstraint_t C{};
      C.AType = kvcaName;
      C.ACmp = kcmpEQ2;
      snprintf(C.AVal[0], sizeof(C.AVal[0]), "%s", R.Value);
      KUArrayListAppend(&List, &C);
    }
    EXPECT_EQ(R.Want, KVCTransitionMatchesConstraints(&T, R.Value != nullptr ? &List : nullptr));
    KUArrayListFree(&List);
  }
  EXPECT_EQ(FALSE, KVCTransitionMatchesConstraints(nullptr, nullptr));
}

TEST_F(KVCTransTest, CachedCopiesGrantAccessThroughAnyAncestor)
{
  kgcred_t *Alice = User("alice"), *Bob = User("bob"), *Carol = User("carol");
  kvc_t *Grand = VC("grand"), *Mid = VC("mid"), *Other = VC("other"), *Low = VC("low");
  KVCAddObject(Grand, Mid, kxoxVC);
  KVCAddObject(Mid, Low, kxoxVC);
  KVCAddObject(Other, Low, kxoxVC);
  Set(Grand, kvcaACL, "USER==bob");
  Set(Low, kvcaOwner, "user:alice");
  for (const kvc_t *C : {Grand, Mid, Other, Low})
    Cache(C);
  ktransvc_t T;
  ASSERT_EQ(SUCCESS, KVCToTransitionStruct(Low, &T));

  EXPECT_EQ(TRUE, KVCCredIsOwner(nullptr, "low", Alice)) << "the cached owner";
  EXPECT_EQ(FALSE, KVCCredIsOwner(nullptr, "low", Bob));
  EXPECT_EQ(FALSE, KVCCredIsOwner(nullptr, "nosuch", Alice));
  EXPECT_EQ(TRUE, KVCTransitionUserHasAccess(&T, Alice));
  EXPECT_EQ(TRUE, KVCTransitionUserHasAccess(&T, Bob)) << "through the grandparent";
  EXPECT_EQ(FALSE, KVCTransitionUserHasAccess(&T, Carol));
  Set(Other, kvcaACL, "USER==carol");
  Cache(Other);
  EXPECT_EQ(TRUE, KVCTransitionUserHasAccess(&T, Carol)) << "one of two parents is enough";
}

// Pool threads test access on cached copies while the cache takes new copies of the
// containers they read (run under ThreadSanitizer as well).
TEST_F(KVCTransTest, PoolThreadsReadCachedAccessWhileCopiesAreReplaced)
{
  kgcred_t *Bob = User("bob");
  kvc_t *Grand = VC("grand"), *Mid = VC("mid"), *Low = VC("low");
  KVCAddObject(Grand, Mid, kxoxVC);
  KVCAddObject(Mid, Low, kxoxVC);
  Set(Grand, kvcaACL, "USER==bob");
  for (const kvc_t *C : {Grand, Mid, Low})
    Cache(C);
  ktransvc_t T;
  ASSERT_EQ(SUCCESS, KVCToTransitionStruct(Low, &T));

  std::atomic<int> Denied{0};
  std::vector<std::thread> Pool;
  for (int I = 0; I < 4; I++)
    Pool.emplace_back([&] {
      for (int N = 0; N < 200; N++)
        if (KVCTransitionUserHasAccess(&T, Bob) != TRUE)
          Denied++;
    });
  // The cache side replaces the copies the readers walk through, as new states arrive.
  for (int N = 0; N < 50; N++)
    for (const kvc_t *C : {Grand, Mid})
      Cache(C);
  for (std::thread &Th : Pool)
    Th.join();
  EXPECT_EQ(0, Denied.load()) << "access through the grandparent holds throughout";
}

TEST_F(KVCTransTest, CopyOfAContainerBeingRemovedIsADeleteRequest)
{
  kvc_t *A = VC("a");
  bmset(&A->IFlags, kvcifDontTransition);
  ktransvc_t T;
  ASSERT_EQ(SUCCESS, KVCToTransitionStruct(A, &T));
  EXPECT_EQ(FALSE, T.IsDeleteRequest);
  bmset(&A->IFlags, kvcifDeleteTransition);
  ASSERT_EQ(SUCCESS, KVCToTransitionStruct(A, &T));
  EXPECT_EQ(TRUE, T.IsDeleteRequest);
  EXPECT_EQ(FAILURE, KVCTransition(nullptr));
}

} // namespace
