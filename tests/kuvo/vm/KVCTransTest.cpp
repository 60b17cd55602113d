/*
 * Checks the cached copies of containers: how a live container is rendered into one, how copies
 * are selected by name, how access is decided over them, how they become XML, and when they are
 * exported. A copy keeps its parents and members as text names, so walking from one to the next
 * depends on what has been filed in the cache beforehand. Tests therefore build and link live
 * containers first, set their attributes, and only then take copies, because a copy is a snapshot.
 * The base fixture supplies the containers, users and jobs; the class here adds a running cache
 * around each test.
 */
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
#include "KOTransition.h"
#include "KVMTransQuery.h"
#include "KXML.h"

namespace {

class KVCTransTest : public KVCFixture {
 protected:
  void SetUp() override
  {
    // The base fixture comes up before the cache and goes down after it, so the cache is stopped
    // while the base state is still in place.
    KVCFixture::SetUp();
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  }
  void TearDown() override
  {
    KCacheSysShutdown();
    // The flag is global, and a failed ASSERT in the shut-down test would return with it still
    // TRUE. Clearing it here keeps that out of the next test.
    KSched.Shutdown = FALSE;
    KVCFixture::TearDown();
  }
  // Files the current state of VC in the cache, as the cache thread does.
  static void Cache(const kvc_t *VC)
  {
    // Needs a heap copy: after a successful write nothing here frees it, so ownership passes to
    // the cache. A failed ASSERT leaves only this helper, and the calling test carries on.
    ktransvc_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KVCTransitionAllocate(&T));
    ASSERT_EQ(SUCCESS, KVCToTransitionStruct(VC, T));
    ASSERT_EQ(SUCCESS, KCacheWriteVC(T));
  }
  static int Set(kvc_t *VC, KVCAttrEnum A, const char *Text)
  {
    // The text is put in a writable buffer because KVCSetAttr takes a non-const pointer; with
    // kdfString the cast pointer is the text itself, not a pointer to it. The tests ignore the
    // status, so a refused value shows up only in a later expectation.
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
  // Nodes has no text because none were added. Variables has none even though A=1 was set, so that
  // field is examined directly on the copy further down.
  const Row Rows[] = {
      {kvcaName, "low"},        {kvcaOwner, "user:alice"}, {kvcaJobs, "j1"},
      {kvcaParentVCs, "top"},   {kvcaFlags, "HOLDJOBS"},   {kvcaReqStartTime, "1700000900"},
      {kvcaCreateTime, "1700000000"}, {kvcaNodes, nullptr}, {kvcaVariables, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KVCAttr[R.A]);
    // Starting from "x" proves that an attribute without text empties the string instead of
    // leaving it untouched.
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
  // An absent list, "ALL" and an empty value accept the copy whatever its name; otherwise the
  // comparison is exact, so "VC7" does not select "vc7".
  const Row Rows[] = {
      {"no list", nullptr, TRUE},   {"same name", "vc7", TRUE}, {"ALL", "ALL", TRUE},
      {"empty value", "", TRUE},    {"other name", "vc8", FALSE}, {"case differs", "VC7", FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    karray_t List;
    // Created even for the row that passes no list, so the free at the end of the loop is valid
    // for each row.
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
  // A null copy is refused even without constraints, where a real copy would be accepted.
  EXPECT_EQ(FALSE, KVCTransitionMatchesConstraints(nullptr, nullptr));
}

TEST_F(KVCTransTest, CachedCopiesGrantAccessThroughAnyAncestor)
{
  kgcred_t *Alice = User("alice"), *Bob = User("bob"), *Carol = User("carol");
  // Low has two parents, Mid and Other, and Grand sits above Mid. Bob appears only on Grand's
  // list, so his access needs two steps up, through Mid's cached copy.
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

  // With a null container pointer the owner is looked up by name in the cache, which is why
  // "nosuch" gives FALSE.
  EXPECT_EQ(TRUE, KVCCredIsOwner(nullptr, "low", Alice)) << "the cached owner";
  EXPECT_EQ(FALSE, KVCCredIsOwner(nullptr, "low", Bob));
  EXPECT_EQ(FALSE, KVCCredIsOwner(nullptr, "nosuch", Alice));
  EXPECT_EQ(TRUE, KVCTransitionUserHasAccess(&T, Alice));
  EXPECT_EQ(TRUE, KVCTransitionUserHasAccess(&T, Bob)) << "through the grandparent";
  EXPECT_EQ(FALSE, KVCTransitionUserHasAccess(&T, Carol));
  // Changing the live container does not touch its filed copy; Carol gets in only once Other is
  // cached again. T needs no refresh, since it merely names its parents and their copies are
  // looked up during the call.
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
  // The copies are filed and T is filled before a thread starts. From then on the readers share T
  // and Bob without changing them, and only the main thread writes to the cache.
  ktransvc_t T;
  ASSERT_EQ(SUCCESS, KVCToTransitionStruct(Low, &T));

  // Readers just count refusals, 4 x 200 = 800 checks in all, and the main thread judges the
  // total. Each replacement grants Bob the same access, so a single refusal means a reader met a
  // missing or incomplete copy.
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
  // Joining must precede reading the total and leaving the scope: the threads hold references to T
  // and Denied, and destroying a joinable std::thread ends the program.
  for (std::thread &Th : Pool)
    Th.join();
  EXPECT_EQ(0, Denied.load()) << "access through the grandparent holds throughout";
}

TEST_F(KVCTransTest, CopyOfAContainerBeingRemovedIsADeleteRequest)
{
  kvc_t *A = VC("a");
  // This flag alone does not make the copy a delete request; only kvcifDeleteTransition, set next,
  // does. T is reused to show that a second rendering updates the field.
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

namespace {

// The XML of cached copies: what a plain rendering shows, what the full form nests (only
// members with a cached copy), and that a loop among stale copies ends.
class KVCTransXMLTest : public KVCTransTest {
 protected:
  static std::string Attr(const kxml_t *E, const char *A)
  {
    // A missing attribute reads as "", so callers cannot tell it from an empty one.
    char Buf[KMAX_LINE] = "";
    KXMLGetAttr(E, A, nullptr, Buf, sizeof(Buf));
    return Buf;
  }
  // The names of E's children, in order, as "name" or "name:KEY" for "vc"/"vm" children.
  static std::string Children(const kxml_t *E)
  {
    std::string S;
    for (int I = 0; I < E->CCount; I++) {
      const kxml_t *C = E->C[I];
      // The child array may have empty slots, which are skipped here and in Child.
      if (C == nullptr)
        continue;
      if (!S.empty())
        S += ",";
      S += C->Name;
      if (strcmp(C->Name, "vc") == 0)
        S += ":" + Attr(C, "NAME");
      else if (strcmp(C->Name, "vm") == 0)
        S += ":" + Attr(C, "VMID");
    }
    return S;
  }
  // Returns the first match, or null if there is none. The pointer belongs to E's tree and dies
  // with it.
  static const kxml_t *Child(const kxml_t *E, const char *Name)
  {
    for (int I = 0; I < E->CCount; I++)
      if (E->C[I] != nullptr && strcmp(E->C[I]->Name, Name) == 0)
        return E->C[I];
    return nullptr;
  }
};

TEST_F(KVCTransXMLTest, PlainAndFullXMLOfACopy)
{
  User("alice");
  kvc_t *Top = VC("top"), *Low = VC("low");
  KVCAddObject(Top, Low, kxoxVC);
  kjob_t *J = Job("j1");
  KVCAddObject(Low, J, kxoJob);
  Set(Low, kvcaOwner, "user:alice");
  Set(Low, kvcaVariables, "A=1");
  Set(Low, kvcaMessages, "remember this");
  Set(Low, kvcaReqStartTime, "1700000900");
  Set(Top, kvcaDescription, "outer");
  for (const kvc_t *C : {Top, Low})
    Cache(C);
  // A cached machine needs no live counterpart here: an identifier is enough for the full form to
  // find it later.
  ktransvm_t *VM = nullptr;
  ASSERT_EQ(SUCCESS, KVMTransitionAllocate(&VM));
  VM->VMID = "vm1";
  ASSERT_EQ(SUCCESS, KCacheWriteVM(VM));
  // The copy names a machine that is cached and a job that is not.
  ktransvc_t T;
  ASSERT_EQ(SUCCESS, KVCToTransitionStruct(Low, &T));
  // Set on this copy alone; the copy of Low already in the cache still names no machine.
  T.VMs = "vm1";

  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KVCTransitionToXML(&T, &E, nullptr, FALSE));
  ASSERT_NE(nullptr, E);
  EXPECT_STREQ("vc", E->Name);
  struct Row {
    const char *Attr;
    const char *Want;
  };
  // PARENTVCS stays empty although low does have a parent: the default rendering leaves parents
  // out. Members appear as attributes holding names, such as JOBS="j1".
  const Row Rows[] = {
      {"NAME", "low"},       {"OWNER", "user:alice"},       {"JOBS", "j1"},
      {"VMS", "vm1"},        {"CREATETIME", "1700000000"},  {"REQSTARTTIME", "1700000900"},
      {"PARENTVCS", ""},     {"NODES", ""},
  };
  for (const Row &R : Rows)
    EXPECT_EQ(R.Want, Attr(E, R.Attr)) << R.Attr;
  EXPECT_EQ("ACL,MESSAGES,Variables", Children(E));
  const kxml_t *ACL = Child(E, "ACL");
  ASSERT_NE(nullptr, ACL);
  // No access list was set in this test, so "alice" gets into the ACL element by owning the
  // container.
  char Text[KMAX_LINE] = "";
  KXMLToString(ACL, Text, sizeof(Text), nullptr, FALSE, FALSE);
  EXPECT_NE(nullptr, strstr(Text, "alice")) << Text;
  KXMLDestroyE(&E);

  // A chosen list shows only its attributes.
  const KVCAttrEnum Only[] = {kvcaName, kvcaFlags, kvcaNONE};
  ASSERT_EQ(SUCCESS, KVCTransitionToXML(&T, &E, Only, TRUE));
  EXPECT_EQ("low", Attr(E, "NAME"));
  EXPECT_EQ("", Attr(E, "OWNER"));
  EXPECT_EQ("", Children(E));
  KXMLDestroyE(&E);

  // The full form of the parent nests the child, which holds the cached machine but not the
  // job without a copy.
  ktransvc_t *CachedTop = nullptr;
  // Despite its name this copy is never filed, so the test frees it itself. CachedLow is written
  // to the cache and must not be freed here.
  ASSERT_EQ(SUCCESS, KVCTransitionAllocate(&CachedTop));
  ASSERT_EQ(SUCCESS, KVCToTransitionStruct(Top, CachedTop));
  ktransvc_t *CachedLow = nullptr;
  ASSERT_EQ(SUCCESS, KVCTransitionAllocate(&CachedLow));
  // Copied from T rather than rendered from Low, so the filed copy now names vm1. Rendering top
  // finds low by name and picks up this version.
  ASSERT_EQ(SUCCESS, KVCTransitionCopy(&T, CachedLow));
  ASSERT_EQ(SUCCESS, KCacheWriteVC(CachedLow));
  ASSERT_EQ(SUCCESS, KVCTransitionToXML(CachedTop, &E, nullptr, TRUE));
  EXPECT_EQ("outer", Attr(E, "DESCRIPTION"));
  EXPECT_EQ("", Attr(E, "VCS")) << "members are elements in the full form";
  EXPECT_EQ("vc:low", Children(E));
  const kxml_t *Inner = Child(E, "vc");
  ASSERT_NE(nullptr, Inner);
  EXPECT_EQ("ACL,MESSAGES,Variables,vm:vm1", Children(Inner)) << "j1 has no cached copy";
  KXMLDestroyE(&E);
  KVCTransitionFree(&CachedTop);

  EXPECT_EQ(FAILURE, KVCTransitionToXML(nullptr, &E, nullptr, FALSE));
  EXPECT_EQ(FAILURE, KVCTransitionToXML(&T, nullptr, nullptr, FALSE));
}

TEST_F(KVCTransXMLTest, LoopAmongStaleCopiesEnds)
{
  for (const char *N : {"a", "b"}) {
    ktransvc_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KVCTransitionAllocate(&C));
    C->Name = N;
    // The copies name each other as both child and parent, giving a -> b -> a without end. Live
    // containers are not involved.
    C->VCs = (N[0] == 'a') ? "b" : "a";
    C->ParentVCs = C->VCs;
    ASSERT_EQ(SUCCESS, KCacheWriteVC(C));
  }
  ktransvc_t T;
  T.Name = "a";
  T.VCs = "b";
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KVCTransitionToXML(&T, &E, nullptr, TRUE));
  // Counts levels along the first "vc" child, the root being 1. More than 2 means the walk came
  // round to a again, so the nesting is cut by a limit and not at the first repeat.
  int Depth = 0;
  for (const kxml_t *C = E; C != nullptr; C = Child(C, "vc"))
    Depth++;
  EXPECT_GT(Depth, 2);
  EXPECT_LT(Depth, 100) << "the nesting is bounded";
  KXMLDestroyE(&E);
}

// At shut-down every container goes, those waiting for the harvest too, and no copy (no
// delete request either) is exported to a cache that keeps its copies to the end.
TEST_F(KVCTransTest, FreeAllAtShutdownExportsNoCopies)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  KObjectQueueMutexInit();
  kvc_t *Top = VC("top"), *Low = VC("low"), *H = VC("h");
  KVCAddObject(Top, Low, kxoxVC);
  kjob_t *J = Job("j1"), *J2 = Job("j2");
  KVCAddObject(Low, J, kxoJob);
  // With this flag, adding and then removing the only member empties h and moves it to the harvest
  // list, the second place KVCFreeAll has to clear.
  bmset(&H->Flags, kvcfDestroyWhenEmpty);
  KVCAddObject(H, J2, kxoJob);
  KVCRemoveObject(H, J2, kxoJob);
  ASSERT_EQ("h", Names(KVCToHarvest));
  // Empties the queue completely and frees what it takes, but counts only container copies, so
  // queued jobs do not distort the result.
  auto DrainVCs = [] {
    int N = 0;
    KXMLOTypeEnum OType;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
      if (OType == kxoxVC)
        N++;
      KOTransitionFree(OType, O);
    }
    return N;
  };
  // Discards copies queued while setting up, so the later count covers KVCFreeAll alone.
  DrainVCs();
  KSched.Shutdown = TRUE;
  ASSERT_EQ(SUCCESS, KVCFreeAll());
  KSched.Shutdown = FALSE;
  EXPECT_EQ(0, DrainVCs());
  EXPECT_FALSE(Found("top"));
  EXPECT_FALSE(Found("low"));
  EXPECT_EQ(nullptr, KVCToHarvest);
  EXPECT_EQ(nullptr, J->ParentVCs) << "members are unlinked";
  EXPECT_EQ(FALSE, KVCIsFreeingAll());

  // Outside the shut-down the copies flow again.
  kvc_t *A = VC("again");
  // Drops whatever creating the container queued, leaving exactly the one copy from the explicit
  // call to be counted.
  DrainVCs();
  ASSERT_EQ(SUCCESS, KVCTransition(A));
  EXPECT_EQ(1, DrainVCs());
  KOTransitionReset();
}

} // namespace
