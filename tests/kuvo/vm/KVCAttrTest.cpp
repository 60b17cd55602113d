/*
 * Checks that container attributes survive the trip from text to stored value and back. The
 * attribute tests set values through KVCSetAttr in one of its set modes and compare what
 * KVCAToString or KVCShowVCs renders. The checkpoint tests write the containers to a file in a
 * temporary directory, free them, then load the file and run the second pass, after which settings
 * and member links must match. KVCFixture supplies the named users, jobs, nodes and containers,
 * and the checkpoint fixture is set up after it and torn down before it.
 */
#include "KVCAttr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "KACL.h"
#include "KCP.h"
#include "KCPLoad.h"
#include "KFU.h"
#include "KMB.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KVCTestUtil.h"

namespace {

class KVCAttrTest : public KVCFixture {
 protected:
  // Sets A of VC from text in Mode.
  static int Set(kvc_t *VC, KVCAttrEnum A, const char *Text, KObjectSetModeEnum Mode)
  {
    // KVCSetAttr takes a void ** even for text, so the address of the characters themselves goes
    // through the cast. The local copy gives it a writable buffer that lives until the call
    // returns.
    std::string T = Text;
    return KVCSetAttr(VC, A, reinterpret_cast<void **>(T.data()), kdfString, Mode);
  }
  static std::string Show(const kvc_t *VC, KVCAttrEnum A)
  {
    std::string S;
    // EXPECT is needed here because a gtest ASSERT returns no value and would not compile in a
    // function that returns a string.
    EXPECT_EQ(SUCCESS, KVCAToString(VC, A, &S)) << KVCAttr[A];
    return S;
  }
};

TEST_F(KVCAttrTest, FlagsFollowTheSetMode)
{
  struct Row {
    const char *Name;
    KObjectSetModeEnum Mode;
    const char *Value;
    const char *Want;
  };
  // Each row starts from DESTROYOBJECTS,HOLDJOBS.
  const Row Rows[] = {
      {"set replaces", kSet, "holdjobs:WORKFLOW", "HOLDJOBS,WORKFLOW"},
      {"add joins", kAdd, "WORKFLOW,nosuchflag", "DESTROYOBJECTS,HOLDJOBS,WORKFLOW"},
      {"unset clears the named", kUnset, "HOLDJOBS:WORKFLOW", "DESTROYOBJECTS"},
      {"verify changes nothing", kVerify, "WORKFLOW", "DESTROYOBJECTS,HOLDJOBS"},
      {"clear empties", kClear, "", ""},
  };
  kvc_t *A = VC("a");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The two starting flags are put back before each row, so no row depends on the one before it.
    ASSERT_EQ(SUCCESS, Set(A, kvcaFlags, "DESTROYOBJECTS,HOLDJOBS", kSet));
    // The set must succeed even where part of the text has no effect: nosuchflag is skipped while
    // WORKFLOW next to it is added, and unsetting WORKFLOW is accepted though it was not on.
    ASSERT_EQ(SUCCESS, Set(A, kvcaFlags, R.Value, R.Mode));
    EXPECT_EQ(R.Want, Show(A, kvcaFlags));
  }
  void *Num = nullptr;
  EXPECT_EQ(FAILURE, KVCSetAttr(A, kvcaFlags, &Num, kdfInt, kSet)) << "text only";
  EXPECT_EQ(FAILURE, Set(A, kvcaName, "other", kSet));
  EXPECT_STREQ("a", A->Name);
}

TEST_F(KVCAttrTest, MemberListsSetAddAndSkipUnknownNames)
{
  kvc_t *A = VC("a");
  Job("j1");
  kjob_t *J2 = Job("j2");
  kjob_t *J3 = Job("j3");
  // With j2 and j3 as members, the set to "j1,j2,ghost" has one to keep, one to drop, one to add
  // and one name that matches no job.
  KVCAddObject(A, J2, kxoJob);
  KVCAddObject(A, J3, kxoJob);
  ASSERT_EQ(SUCCESS, Set(A, kvcaJobs, "j1,j2,ghost", kSet));
  // The kept member j2 comes before the new j1, although the text names them the other way round.
  EXPECT_EQ("j2,j1", Show(A, kvcaJobs));
  // Membership is linked from both sides, so dropping j3 from the container must also clear the
  // job's own list of parents.
  EXPECT_EQ(nullptr, J3->ParentVCs);
  ASSERT_EQ(SUCCESS, Set(A, kvcaJobs, "j2", kUnset));
  EXPECT_EQ("j1", Show(A, kvcaJobs));

  // Parents run the other way: the named containers hold this one.
  kvc_t *P = VC("p");
  ASSERT_EQ(SUCCESS, Set(A, kvcaParentVCs, "p", kAdd));
  EXPECT_EQ("a", Show(P, kvcaVCs));
  EXPECT_EQ("p", Show(A, kvcaParentVCs));
  ASSERT_EQ(SUCCESS, Set(A, kvcaParentVCs, "", kClear));
  EXPECT_EQ("", Show(P, kvcaVCs));
}

TEST_F(KVCAttrTest, OwnerMustBeAnExistingUserGroupOrAccount)
{
  User("alice");
  kvc_t *A = VC("a");
  EXPECT_EQ(FAILURE, Set(A, kvcaOwner, "job:j1", kSet));
  EXPECT_EQ(FAILURE, Set(A, kvcaOwner, "USER:nobody", kSet)) << "credentials are not made";
  // A refused owner must leave nothing behind, neither an owner nor an access list entry.
  EXPECT_EQ("", Show(A, kvcaOwner));
  EXPECT_EQ(nullptr, A->ACL);
  ASSERT_EQ(SUCCESS, Set(A, kvcaOwner, "USER:alice", kSet));
  EXPECT_EQ("user:alice", Show(A, kvcaOwner));
  EXPECT_EQ(kxoUser, A->OwnerType);
  // Setting the owner also gives that user an entry with positive affinity on the access list,
  // which was empty before.
  ASSERT_NE(nullptr, A->ACL);
  EXPECT_EQ(kaUser, A->ACL->Type);
  EXPECT_STREQ("alice", A->ACL->Name);
  EXPECT_EQ(knmPositiveAffinity, A->ACL->Affinity);
  EXPECT_EQ(FAILURE, Set(A, kvcaCreator, "nobody", kSet));
  ASSERT_EQ(SUCCESS, Set(A, kvcaCreator, "alice", kSet));
  EXPECT_EQ("alice", Show(A, kvcaCreator));
}

TEST_F(KVCAttrTest, StartTimeVariablesAndEmptyRenderings)
{
  kvc_t *A = VC("a");
  std::string S;
  EXPECT_EQ(FAILURE, KVCAToString(A, kvcaReqStartTime, &S)) << "absent";
  ASSERT_EQ(SUCCESS, Set(A, kvcaReqStartTime, "+1:00:00", kSet));
  // "+1:00:00" is an offset of one hour from the fixture's clock, hence Now + 3600.
  EXPECT_EQ(std::to_string(Now + 3600), Show(A, kvcaReqStartTime));
  ASSERT_EQ(SUCCESS, Set(A, kvcaReqStartTime, "0", kSet)) << "0 stores nothing";
  EXPECT_EQ(std::to_string(Now + 3600), Show(A, kvcaReqStartTime));

  // OLD is set first to show that kSet replaces the whole table: A and B remain, two items and not
  // three.
  ASSERT_EQ(SUCCESS, Set(A, kvcaVariables, "OLD=x", kSet));
  ASSERT_EQ(SUCCESS, Set(A, kvcaVariables, "A=1:B", kSet));
  EXPECT_EQ(2, A->Variables.NumItems);
  void *V = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&A->Variables, "A", &V, nullptr));
  EXPECT_STREQ("1", static_cast<const char *>(V));
  ASSERT_EQ(SUCCESS, KUHTGet(&A->Variables, "B", &V, nullptr));
  // B has no "=", so it is stored as a name with null data. V still held A's value before the
  // lookup, so the null really comes from the table.
  EXPECT_EQ(nullptr, V);
  ASSERT_EQ(SUCCESS, Set(A, kvcaVariables, "A", kUnset));
  EXPECT_EQ(FAILURE, KUHTGet(&A->Variables, "A", nullptr, nullptr));

  // An empty access list or limit set renders as empty text with SUCCESS, unlike the absent start
  // time above, which fails.
  EXPECT_EQ("", Show(A, kvcaACL));
  EXPECT_EQ("", Show(A, kvcaThrottlePolicies));
  ASSERT_EQ(SUCCESS, Set(A, kvcaDescription, "", kUnset));
  EXPECT_EQ("a", A->Description) << "a cleared description falls back to the name";
}

TEST_F(KVCAttrTest, ThrottlePoliciesRenderWithTheTrailingSeparator)
{
  kvc_t *A = VC("a");
  ASSERT_EQ(SUCCESS, Set(A, kvcaThrottlePolicies, "MAXJOB=4", kAdd));
  EXPECT_EQ("", Show(A, kvcaThrottlePolicies)) << "only set acts";
  ASSERT_EQ(SUCCESS, Set(A, kvcaThrottlePolicies, "MAXJOB=4:MAXPROC=8,16", kSet));
  EXPECT_EQ("MAXJOB=4:MAXPROC=8,16:", Show(A, kvcaThrottlePolicies));
}

TEST_F(KVCAttrTest, DisplayNestsSubContainersAndFindsNamedOnes)
{
  kvc_t *Top = VC("top"), *Low = VC("low");
  KVCAddObject(Top, Low, kxoxVC);
  Set(Low, kvcaDescription, "inner", kSet);
  std::string Out;
  ASSERT_EQ(SUCCESS, KVCShowVCs(&Out, "ALL", nullptr, kfmHuman, TRUE));
  // Low is printed once, indented under its parent, and not again at the top level.
  EXPECT_EQ("VC[top] (top)\n"
            "    Create Time: 1700000000\n"
            "    VCs:\n"
            "    VC[low] (inner)\n"
            "        Create Time: 1700000000\n",
            Out);
  // Out still holds the earlier text, so the exact match shows that each call starts the output
  // afresh.
  ASSERT_EQ(SUCCESS, KVCShowVCs(&Out, "low", nullptr, kfmHuman, FALSE));
  EXPECT_EQ("VC[low] (inner)\n    Create Time: 1700000000\n", Out);
  kgcred_t *Bob = User("bob");
  ASSERT_EQ(SUCCESS, KVCShowVCs(&Out, "ALL", Bob, kfmXML, FALSE));
  EXPECT_EQ("", Out) << "bob may see no container";
  ASSERT_EQ(SUCCESS, KVCShowVCs(&Out, "low", nullptr, kfmXML, FALSE));
  EXPECT_EQ(0u, Out.find("<vcs><vc ")) << Out;
}

class KVCCheckpointTest : public KVCFixture {
 protected:
  void SetUp() override
  {
    KVCFixture::SetUp();
    KCPReset();
    KCPLoadReset();
    KFUCacheInitialize(&KSched.Time);
    KSched.Mode = ksmNormal;
    KCP.CPExpirationTime = 3000000;
    char Template[] = "/tmp/kvccptest.XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, which is why Template is a writable
    // array and not a pointer to a literal.
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
    CPFile = Dir + "/.kuvo.ck";
    KUStrCpy(KCP.CPFileName, CPFile.c_str(), sizeof(KCP.CPFileName));
  }
  void TearDown() override
  {
    KCPLoadReset();
    KCPFreeBuffers();
    KCPReset();
    KFUCacheInitialize(nullptr);
    std::error_code EC;
    // The error_code form does not throw, so a failed removal cannot stop the base teardown that
    // follows.
    std::filesystem::remove_all(Dir, EC);
    KVCFixture::TearDown();
  }
  std::string Dir, CPFile;
};

TEST_F(KVCCheckpointTest, ContainersComeBackWithTheirLinksAndSettings)
{
  User("alice");
  kvc_t *Top = VC("top"), *Low = VC("low");
  KVCAddObject(Top, Low, kxoxVC);
  kjob_t *J = Job("j1");
  knode_t *N = Node("n1");
  KVCAddObject(Low, J, kxoJob);
  KVCAddObject(Top, N, kxoNode);
  std::string T;
  // T is one shared buffer, rewritten on each call. An ASSERT in here leaves only the lambda, not
  // the test.
  auto Put = [&](kvc_t *C, KVCAttrEnum A, const char *V) {
    T = V;
    ASSERT_EQ(SUCCESS, KVCSetAttr(C, A, reinterpret_cast<void **>(T.data()), kdfString, kSet));
  };
  Put(Low, kvcaDescription, "inner work");
  Put(Low, kvcaFlags, "HOLDJOBS,SAMEPARTITION");
  Put(Low, kvcaOwner, "user:alice");
  Put(Low, kvcaCreator, "alice");
  Put(Low, kvcaVariables, "A=1:B=two");
  Put(Low, kvcaMessages, "remember this");
  Put(Low, kvcaReqNodeSet, "must:rack1");
  // The list names bob before his user is created on the next line, and the set must succeed all
  // the same.
  Put(Top, kvcaACL, "USER==bob");
  User("bob");

  std::string Before[2];
  for (int I = 0; I < 2; I++)
    ASSERT_EQ(SUCCESS, KVCShowVCs(&Before[I], I == 0 ? "top" : "low", nullptr, kfmHuman, FALSE));

  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  // Only the containers are freed. J and N live on, so the load can link the same objects again.
  ASSERT_EQ(SUCCESS, KVCFreeAll());
  EXPECT_EQ(nullptr, J->ParentVCs);
  EXPECT_FALSE(Found("low"));

  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptGeneral));
  // Must follow the load: the first pass keeps each record's text in CheckpointDesc, and this pass
  // applies it.
  ASSERT_EQ(SUCCESS, KCPSecondPass());
  kvc_t *L = nullptr, *P = nullptr;
  ASSERT_EQ(SUCCESS, KVCFind("low", &L));
  ASSERT_EQ(SUCCESS, KVCFind("top", &P));
  EXPECT_EQ("", L->CheckpointDesc) << "the kept text is released after use";
  std::string After[2];
  for (int I = 0; I < 2; I++)
    ASSERT_EQ(SUCCESS, KVCShowVCs(&After[I], I == 0 ? "top" : "low", nullptr, kfmHuman, FALSE));
  EXPECT_EQ(Before[0], After[0]);
  EXPECT_EQ(Before[1], After[1]);
  EXPECT_EQ("low", Names(J->ParentVCs)) << "the job is linked again";
  EXPECT_EQ("top", Names(N->ParentVCs));
  EXPECT_EQ("top", Names(L->ParentVCs));
  // The null check matters because building a std::string from a null pointer is undefined.
  EXPECT_EQ("remember this", std::string(L->MB != nullptr ? L->MB->Data : ""));
  std::string Set;
  EXPECT_EQ(FAILURE, KVCAToString(L, kvcaReqNodeSet, &Set)) << "node sets are not saved";
}

TEST_F(KVCCheckpointTest, DuplicateRecordIsSkipped)
{
  ASSERT_EQ(SUCCESS, KVCLoadCP("dup", FALSE, "<vc DESCRIPTION=\"first\"/>"));
  EXPECT_EQ(FAILURE, KVCLoadCP("dup", FALSE, "<vc DESCRIPTION=\"second\"/>"));
  // The description is read only after this pass, which applies the text kept from the first
  // record.
  ASSERT_EQ(SUCCESS, KVCCPSecondPass());
  kvc_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KVCFind("dup", &C));
  EXPECT_EQ("first", C->Description);
  ASSERT_EQ(SUCCESS, KVCLoadCP("old", TRUE, "<vc DESCRIPTION=\"stale\"/>"));
  ASSERT_EQ(SUCCESS, KVCFind("old", &C));
  EXPECT_EQ("old", C->Description) << "a stale record leaves the container empty";
}

} // namespace
