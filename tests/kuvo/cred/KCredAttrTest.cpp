// The credential attribute setter: values to fields, set -> text round trips, edge cases.
#include "KCredAttr.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KClass.h"
#include "KCred.h"
#include "KCredDir.h"
#include "KCredShow.h"
#include "KCredTestFixture.h"
#include "KMB.h"
#include "KObjectEvent.h"
#include "KPar.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Drives the credential attribute setter on a user, a class and a QoS that SetUp makes anew for
// each test, then checks the fields it wrote or the text read back from them. Set copies the value
// text into a writable buffer and calls KCredSetAttr, and Text goes the opposite way through
// KCredAToString. Values that are not text are passed to KCredSetAttr directly, with a pointer and
// the matching data format. The last two tests work on job records and call SetAccountAttrOnJob
// instead. KSched and KPar are global, so settings such as per-partition scheduling act on objects
// the setter is not handed.
class KCredSetAttrTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    // Partitions are reset before the base fixture sets up, and TearDown mirrors the order:
    // credentials first, partitions last. A partition such as p1 added by one test is thus not
    // left for the next.
    KParReset();
    KCredFixture::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests use Bob, Batch and
    // Gold without checking them for null.
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
    ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
    ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Gold));
  }
  void TearDown() override
  {
    KCredFixture::TearDown();
    KParReset();
  }
  // The partition comes last here but fourth in KCredSetAttr, so most calls can leave it out. V
  // must not be null, because a std::string is built from it.
  int Set(void *O, KXMLOTypeEnum T, KCredAttrEnum A, const char *V, const char *Index = nullptr,
          KObjectSetModeEnum Mode = kSet, kpar_t *P = nullptr)
  {
    // The setter takes a writable pointer, which a literal cannot give. The copy is gone once Set
    // returns, so a field checked afterwards must not point into it.
    std::string Copy(V);
    return KCredSetAttr(O, T, A, P, Copy.data(), Index, kdfString, Mode);
  }
  std::string Text(void *O, KXMLOTypeEnum T, KCredAttrEnum A)
  {
    std::string S;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a string. After a failure the caller still gets whatever S holds.
    EXPECT_EQ(SUCCESS, KCredAToString(O, T, A, &S, kfmNONE, nullptr, nullptr));
    return S;
  }

  // Filled by the add calls in SetUp and not freed by this class.
  kgcred_t *Bob = nullptr;
  kclass_t *Batch = nullptr;
  kqos_t *Gold = nullptr;
};

TEST_F(KCredSetAttrTest, SetValuesReadBackAsTheSameText)
{
  struct Row { const char *Name; KXMLOTypeEnum Type; KCredAttrEnum Attr; const char *In, *Out; };
  // In and Out differ where the text is normalised on its way through the fields: "unl,10" comes
  // back as "10", "10:00" gains its hours as "00:10:00", variable values are dropped ("A=1;B"
  // gives "A,B"), and a per-group limit of "3" is shown as the pair "3,3".
  const Row Rows[] = {
    {"job limit pair", kxoUser, kcaMaxJob, "10,20", "10,20"},
    {"job limit one", kxoUser, kcaMaxJob, "5", "5"},
    {"proc unlimited soft", kxoUser, kcaMaxProc, "unl,10", "10"},
    {"memory", kxoQOS, kcaMaxMem, "2048", "2048"},
    {"idle wall clock", kxoUser, kcaMaxIWC, "3600,7200", "3600,7200"},
    {"default wall clock", kxoClass, kcaDefWCLimit, "1:30:00", "1:30:00"},
    {"max wall clock", kxoClass, kcaMaxWCLimitPerJob, "2:00:00", "2:00:00"},
    {"min wall clock", kxoClass, kcaMinWCLimitPerJob, "10:00", "00:10:00"},
    {"max nodes", kxoClass, kcaMaxNodePerJob, "4", "4"},
    {"min nodes", kxoClass, kcaMinNodePerJob, "2", "2"},
    {"max procs", kxoClass, kcaMaxProcPerJob, "64", "64"},
    {"default tasks per node", kxoClass, kcaDefTPN, "3", "3"},
    {"submit jobs", kxoUser, kcaMaxSubmitJobs, "7", "7"},
    {"array sub-jobs", kxoUser, kcaMaxArraySubJobs, "100", "100"},
    {"nodes per job", kxoUser, kcaMaxNodesPerJob, "9", "9"},
    {"managers", kxoClass, kcaManagers, "alice,carl", "alice,carl"},
    {"variables", kxoUser, kcaVariables, "A=1;B", "A,B"},
    {"role", kxoUser, kcaRole, "admin3", "admin3"},
    {"QoS list", kxoUser, kcaQList, "high,low", "high,low"},
    {"account list", kxoUser, kcaAList, "a1,a2", "a1,a2"},
    {"per user jobs", kxoClass, kcaMaxJobPerUser, "2,4", "2,4"},
    {"per group jobs", kxoQOS, kcaMaxJobPerGroup, "3", "3,3"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The branches have different pointer types, so one is cast to void* to give the conditional a
    // common type. The cast must match R.Type, since the setter sees just an untyped pointer.
    void *O = (R.Type == kxoUser) ? static_cast<void *>(Bob)
              : (R.Type == kxoClass) ? static_cast<void *>(Batch) : Gold;
    // ASSERT ends the whole test at the first refused row, because comparing the text after a
    // failed set would only show the previous value.
    ASSERT_EQ(SUCCESS, Set(O, R.Type, R.Attr, R.In));
    EXPECT_EQ(R.Out, Text(O, R.Type, R.Attr));
  }
}

TEST_F(KCredSetAttrTest, EmptyLimitIsUnlimitedAndEmptyPerUserLimitIsZero)
{
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMaxJob, "4"));
  // The limit starts at 4 so that the reset shows. An untouched user limit is already -1, and
  // without the first set an ignored empty value would look the same.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMaxJob, ""));
  EXPECT_EQ(-1, Bob->L.ActivePolicy.SLimit[kptMaxJob][0]);
  EXPECT_EQ(-1, Bob->L.ActivePolicy.HLimit[kptMaxJob][0]);
  EXPECT_EQ("", Text(Bob, kxoUser, kcaMaxJob));

  // A per-user limit treats empty text differently from the plain limit above: it becomes 0, a
  // real limit, not -1. On a configuration line the same empty value gives -1, as KCredCfgTest
  // checks, so the two paths must not be merged blindly.
  ASSERT_EQ(SUCCESS, Set(Batch, kxoClass, kcaMaxJobPerUser, ""));
  EXPECT_EQ("0,0", Text(Batch, kxoClass, kcaMaxJobPerUser));
  int Four = 4;
  // With kdfInt the value is read through an int pointer and not parsed from text. One number
  // fills both the soft and the hard side, hence "4,4".
  ASSERT_EQ(SUCCESS, KCredSetAttr(Batch, kxoClass, kcaMaxProcPerUser, nullptr, &Four, nullptr,
                                  kdfInt, kSet));
  EXPECT_EQ("4,4", Text(Batch, kxoClass, kcaMaxProcPerUser));
}

TEST_F(KCredSetAttrTest, KeysOnlyLinesSetAndRefusedValuesFailWithoutChange)
{
  struct Row { const char *Name; KCredAttrEnum Attr; const char *In; };
  const Row Rows[] = {
    {"idle PE only by a line", kcaMaxIPE, "4"},   {"idle memory only by a line", kcaMaxIMem, "4"},
    {"priority only by a line", kcaPriority, "9"}, {"flags only by a line", kcaFlags, "REMOTE"},
    {"limit not a number", kcaMaxJob, "lots"},     {"index", kcaIndex, "3"},
    {"submit jobs not a number", kcaMaxSubmitJobs, "x"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // These rows fail for two different reasons: the attribute cannot be set this way at all, or
    // its value does not parse. The return code is the same for both.
    EXPECT_EQ(FAILURE, Set(Bob, kxoUser, R.Attr, R.In));
  }
  // The refused "lots", "9" and "x" must leave the starting values, which differ by field: -1 for
  // a limit, KCRED_PRIO_UNSET for the priority and 0 for the submit limit.
  EXPECT_EQ(-1, Bob->L.ActivePolicy.HLimit[kptMaxJob][0]);
  EXPECT_EQ(KCRED_PRIO_UNSET, Bob->F.CredPriority);
  EXPECT_EQ(0, Bob->L.MaxSubmitJobs[0]);
  EXPECT_EQ(FAILURE, Set(Bob, kxoUser, kcaMaxJobPerUser, "2")) << "users have no per-user limits";
  EXPECT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMaxProcPerUser, "2")) << "accepted, no effect";
  // The table of per-user limits must not even be initialised, neither by the refused job limit
  // nor by the accepted processor limit.
  EXPECT_EQ(FALSE, KUHTIsInitialized(&Bob->L.UserActivePolicy));
  EXPECT_EQ(FAILURE, KCredSetAttr(nullptr, kxoUser, kcaMaxJob, nullptr, nullptr, nullptr,
                                  kdfString, kSet));
  std::string V = "1";
  EXPECT_EQ(FAILURE, KCredSetAttr(Bob, kxoUser, kcaLAST, nullptr, V.data(), nullptr, kdfString,
                                  kSet))
    << "an attribute past the vocabulary";
}

TEST_F(KCredSetAttrTest, IndexedLimitsReachNamedCredentialsResourcesOrNothing)
{
  // An index has the form TYPE:name,name, and the one value 8 is stored for both names in the
  // class's own per-user table, not on the users.
  ASSERT_EQ(SUCCESS, Set(Batch, kxoClass, kcaMaxProc, "8", "USER:bob,alice"));
  for (const char *N : {"bob", "alice"}) {
    SCOPED_TRACE(N);
    kgcred_t *U = nullptr;
    ASSERT_EQ(SUCCESS, KUserFind(N, &U));
    kpu_t *PU = nullptr;
    ASSERT_EQ(SUCCESS, KLimitGetKPU(&Batch->L, U, kxoUser, klActive, &PU));
    EXPECT_EQ(8, PU->HLimit[kptMaxProc][0]);
    // Inherited must be FALSE, which marks the limit as given explicitly for this user.
    EXPECT_EQ(FALSE, PU->Inherited);
  }
  EXPECT_EQ(-1, Batch->L.ActivePolicy.HLimit[kptMaxProc][0]) << "the class's own limit stays";

  // Without a colon and names, the limit lands on the entry of KSched.DefaultU. The type word is
  // accepted in lower case here and in upper case above.
  ASSERT_EQ(SUCCESS, Set(Gold, kxoQOS, kcaMaxJob, "3", "user"));
  kpu_t *PU = nullptr;
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&Gold->L, KSched.DefaultU, kxoUser, klActive, &PU));
  EXPECT_EQ(3, PU->HLimit[kptMaxJob][0]) << "a bare type stands for every user";

  ASSERT_EQ(SUCCESS, Set(Gold, kxoQOS, kcaMaxIJob, "2", "GROUP:staff"));
  kgcred_t *Staff = nullptr;
  ASSERT_EQ(SUCCESS, KGroupFind("staff", &Staff));
  // An idle limit uses the same slot number as the active one, kptMaxJob. Only the klIdle argument
  // tells the two apart, so a lookup with klActive would miss the 2.
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&Gold->L, Staff, kxoGroup, klIdle, &PU));
  EXPECT_EQ(2, PU->HLimit[kptMaxJob][0]) << "idle keys fill the idle pairing";

  // The set reports SUCCESS although nothing is stored, so a caller cannot detect a mistyped index
  // from the return code.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMaxJob, "5", "FOO:bar"));
  EXPECT_EQ(-1, Bob->L.ActivePolicy.HLimit[kptMaxJob][0]) << "an unknown type sets nothing";

  // For this attribute the index names a resource, not a credential type. The name is stored as
  // "MATLAB" and found again as "matlab", so the lookup must ignore case.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMaxGRes, "4", "MATLAB"));
  ASSERT_NE(nullptr, Bob->L.ActivePolicy.GLimit);
  void *V = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGetCI(Bob->L.ActivePolicy.GLimit, "matlab", &V, nullptr));
  EXPECT_EQ(4, static_cast<kgpu_t *>(V)->HLimit[0]);
  // Without a partition argument only slot 0 takes the 4, and partition slot 1 stays unlimited at
  // -1.
  EXPECT_EQ(-1, static_cast<kgpu_t *>(V)->HLimit[1]);
}

TEST_F(KCredSetAttrTest, PerPartitionSchedulingFillsUnsetPartitionSlots)
{
  KSched.PerPartitionScheduling = TRUE;
  // Slot 3 already holds a limit of its own, while the loop below puts the other partition slots
  // to 0, which this test uses as the mark of an unset slot. The loop starts at 1 because slot 0
  // is the one for no particular partition.
  Bob->L.ActivePolicy.HLimit[kptMaxJob][3] = 4;
  Bob->L.ActivePolicy.SLimit[kptMaxJob][3] = 4;
  for (int I = 1; I < KMAX_PAR; I++)
    if (I != 3)
      Bob->L.ActivePolicy.SLimit[kptMaxJob][I] = Bob->L.ActivePolicy.HLimit[kptMaxJob][I] = 0;
  // No partition is given, so the 8 spreads to the slots holding 0, here checked at 1 and 31, and
  // must not overwrite the 4 in slot 3.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMaxJob, "8"));
  EXPECT_EQ(8, Bob->L.ActivePolicy.HLimit[kptMaxJob][1]);
  EXPECT_EQ(8, Bob->L.ActivePolicy.SLimit[kptMaxJob][31]);
  EXPECT_EQ(4, Bob->L.ActivePolicy.HLimit[kptMaxJob][3]);

  // The submit limit has its own array outside the policy, and the spreading has to cover it too.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMaxSubmitJobs, "6"));
  EXPECT_EQ(6, Bob->L.MaxSubmitJobs[32]);
}

TEST_F(KCredSetAttrTest, PartitionSelectsTheTemplateAndLimitSlot)
{
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P));
  // The same P->Index selects the slot in two places, the job templates and the policy limits.
  // Slot 0 must stay null or -1 in both, or a limit meant for p1 would apply without regard to
  // partition.
  ASSERT_EQ(SUCCESS, Set(Batch, kxoClass, kcaMaxNodePerJob, "6", nullptr, kSet, P));
  ASSERT_NE(nullptr, Batch->L.JobMaximums[P->Index]);
  EXPECT_EQ(6, Batch->L.JobMaximums[P->Index]->Request.NC);
  EXPECT_EQ(nullptr, Batch->L.JobMaximums[0]);
  ASSERT_EQ(SUCCESS, Set(Batch, kxoClass, kcaMaxJob, "2", nullptr, kSet, P));
  EXPECT_EQ(2, Batch->L.ActivePolicy.HLimit[kptMaxJob][P->Index]);
  EXPECT_EQ(-1, Batch->L.ActivePolicy.HLimit[kptMaxJob][0]);
}

TEST_F(KCredSetAttrTest, WallClockListPairsDurationsWithTaskCounts)
{
  // Each item is duration@tasks, and the two halves go to arrays paired by position: 1:00:00@4
  // puts 3600 in SpecWCLimit[0] and 4 in TaskRequestList[0], while 2:00:00@8 fills index 1 with
  // 7200 and 8.
  ASSERT_EQ(SUCCESS, Set(Batch, kxoClass, kcaMaxWCLimitPerJob, "1:00:00@4,2:00:00@8"));
  kjob_t *J = Batch->L.JobMaximums[0];
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(3600, J->SpecWCLimit[0]);
  EXPECT_EQ(7200, J->SpecWCLimit[1]);
  EXPECT_EQ(4, J->Req[0]->TaskRequestList[0]);
  EXPECT_EQ(8, J->Req[0]->TaskRequestList[1]);
  EXPECT_EQ(3600, J->WCLimit) << "the first item's duration";
}

TEST_F(KCredSetAttrTest, NegativeWallClockLimitsAreRefusedAndKeepTheOldOne)
{
  // A valid hour is stored first, so that each refused row has an old value of 3600 to preserve.
  ASSERT_EQ(SUCCESS, Set(Batch, kxoClass, kcaMaxWCLimitPerJob, "1:00:00"));
  struct Row {
    const char *Name;
    KCredAttrEnum A;
    const char *Value;
  };
  const Row Rows[] = {
      {"negative maximum", kcaMaxWCLimitPerJob, "-1:00"},
      {"negative item of a list", kcaMaxWCLimitPerJob, "1:00:00@4,-5@8"},
      {"negative minimum", kcaMinWCLimitPerJob, "-60"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // One negative item refuses the whole list, even when the item before it is valid.
    EXPECT_EQ(FAILURE, Set(Batch, kxoClass, R.A, R.Value));
    ASSERT_NE(nullptr, Batch->L.JobMaximums[0]);
    EXPECT_EQ(3600, Batch->L.JobMaximums[0]->WCLimit);
    EXPECT_EQ(3600, Batch->L.JobMaximums[0]->SpecWCLimit[0]);
    // Templates are made on demand, so a bad minimum has to be refused before the template is
    // allocated.
    EXPECT_EQ(nullptr, Batch->L.JobMinimums[0]) << "a refused value made a template";
  }
}

TEST_F(KCredSetAttrTest, HoldTogglesAndFromNotSetHolds)
{
  struct Row { const char *Name; unsigned char From, After1, After2; };
  // DoHold has three states: FALSE, TRUE, and 2 for not set. Each set flips it, so 2 counts as not
  // held and goes to TRUE, then to FALSE.
  const Row Rows[] = {{"clear", FALSE, TRUE, FALSE}, {"set", TRUE, FALSE, TRUE}, {"not set", 2, TRUE, FALSE}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Gold->DoHold = R.From;
    // The text "false" turns a clear hold on, because the attribute is a toggle. A configuration
    // line behaves differently and reads HOLD as a boolean.
    ASSERT_EQ(SUCCESS, Set(Gold, kxoQOS, kcaHold, "false")) << "the value is not read";
    EXPECT_EQ(R.After1, Gold->DoHold);
    ASSERT_EQ(SUCCESS, Set(Gold, kxoQOS, kcaHold, ""));
    EXPECT_EQ(R.After2, Gold->DoHold);
  }
  kpar_t *P = &KPar[0];
  EXPECT_EQ(FAILURE, Set(P, kxoPar, kcaHold, "")) << "partitions have no hold";
}

TEST_F(KCredSetAttrTest, MessagesAddRemoveOneOrAll)
{
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMessages, "hello"));
  ASSERT_NE(nullptr, Bob->MB);
  EXPECT_EQ(kmbtOther, Bob->MB->Type);
  // A message set this way expires one day, 86400 seconds, after the scheduler's current time.
  EXPECT_EQ(KSched.Time + 86400, Bob->MB->ExpireTime);
  // MESSAGE and COMMENT share one list and differ in the type of the entry. After the next line
  // the list holds hello, note, third, in the order they were added.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaComment, "note"));
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMessages, "third"));
  ASSERT_NE(nullptr, Bob->MB->Next);
  EXPECT_EQ(kmbtAnnotation, Bob->MB->Next->Type);

  // Positions count from 0, so NULL:1 removes "note" and "third" moves up into its place. Plain
  // NULL, further down, empties the whole list.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaComment, "NULL:1"));
  ASSERT_NE(nullptr, Bob->MB->Next);
  EXPECT_STREQ("third", Bob->MB->Next->Data) << "message 1 removed";
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaMessages, ""));
  EXPECT_NE(nullptr, Bob->MB) << "an empty MESSAGE changes nothing";
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaComment, "NULL"));
  EXPECT_EQ(nullptr, Bob->MB);

  ASSERT_EQ(SUCCESS, Set(Gold, kxoQOS, kcaComment, "c1"));
  ASSERT_EQ(SUCCESS, Set(Gold, kxoQOS, kcaMessages, "m1"));
  // Empty text means different things for the two attributes: for COMMENT it drops the annotation
  // c1 and keeps the message m1, while for MESSAGE it does nothing.
  ASSERT_EQ(SUCCESS, Set(Gold, kxoQOS, kcaComment, ""));
  ASSERT_NE(nullptr, Gold->MB);
  EXPECT_STREQ("m1", Gold->MB->Data) << "an empty COMMENT removes the annotations";
  EXPECT_EQ(nullptr, Gold->MB->Next);
}

TEST_F(KCredSetAttrTest, MessageThroughTheObjectServicesReachesTheCredential)
{
  // A writable array, since the value goes in as an untyped pointer. Its name hides the fixture's
  // Text method inside this test.
  char Text[] = "maintenance tonight";
  for (KXMLOTypeEnum T : {kxoUser, kxoQOS}) {
    SCOPED_TRACE(KXO[T]);
    void *O = (T == kxoUser) ? static_cast<void *>(Bob) : Gold;
    // The address of the list head is kept, not its value, because the head changes when the first
    // message is added.
    kmb_t **MB = (T == kxoUser) ? &Bob->MB : &Gold->MB;
    EXPECT_EQ(SUCCESS, KOSetMessage(O, T, Text, kdfString, kAdd));
    ASSERT_NE(nullptr, *MB);
    EXPECT_STREQ("maintenance tonight", (*MB)->Data);
    EXPECT_EQ(KSched.Time + 86400, (*MB)->ExpireTime);
  }
}

TEST_F(KCredSetAttrTest, RoleAdminLevelAppendsTheUserOnce)
{
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaRole, "ADMIN3"));
  EXPECT_EQ(kcalAdmin3, Bob->Role);
  // An admin role has two effects that must agree: the role on the user and the user's name in the
  // list for that level, here level 3.
  EXPECT_STREQ("bob", KSched.Admin[3].UName[0]);
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaRole, "admin3"));
  // The list ends at its first empty name, so an empty second entry shows that setting the same
  // role again added nothing.
  EXPECT_STREQ("", KSched.Admin[3].UName[1]) << "not listed twice";

  kgcred_t *Ann = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  ASSERT_EQ(SUCCESS, Set(Ann, kxoUser, kcaRole, "owner"));
  EXPECT_EQ(kcalOwner, Ann->Role);
  // The owner role is no admin level, so ann must be absent from levels 1 to 5. Each scan stops at
  // the first empty name or at the array's limit.
  for (int L = 1; L <= 5; L++)
    for (int I = 0; I < KMAX_ADMINUSERS && KSched.Admin[L].UName[I][0] != '\0'; I++)
      EXPECT_STRNE("ann", KSched.Admin[L].UName[I]);
  // An unknown role is another case where SUCCESS does not mean that something was set.
  ASSERT_EQ(SUCCESS, Set(Ann, kxoUser, kcaRole, "emperor"));
  EXPECT_EQ(kcalOwner, Ann->Role) << "an unknown role changes nothing";
}

TEST_F(KCredSetAttrTest, IdRenamesAndCutsAt63Characters)
{
  const std::string Long(80, 'x');
  // A name of 80 characters is accepted and shortened to 63, not refused, so two long names that
  // differ only past that point end up equal.
  ASSERT_EQ(SUCCESS, Set(Gold, kxoQOS, kcaID, Long.c_str()));
  EXPECT_EQ(std::string(63, 'x'), Gold->Name);
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaID, "  robert"));
  EXPECT_STREQ("robert", Bob->Name) << "leading blanks skipped for users";
  kjob_t J{};
  EXPECT_EQ(FAILURE, Set(&J, kxoJob, kcaID, "x"));
}

TEST_F(KCredSetAttrTest, AccountListReplacesAddsAndKeepsDenyEntries)
{
  // The first entry, a1, becomes the default account. The "!" marks a2 as denied and is not kept
  // as part of its name.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaAList, "a1,!a2"));
  ASSERT_NE(nullptr, Bob->F.ADef);
  EXPECT_STREQ("a1", Bob->F.ADef->Name);
  // kAdd merges, giving a1, a2 and a3. The denied a2 must still carry bit 1 in its bitmap, or the
  // merge would turn a denial into a grant.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaAList, "a3", nullptr, kAdd));
  EXPECT_EQ(3, KULLGetCount(Bob->F.AAL));
  kln_t *E = nullptr;
  ASSERT_EQ(TRUE, KULLCheckCS(Bob->F.AAL, "a2", &E));
  EXPECT_EQ(TRUE, bmisset(&E->BM, 1));
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaAList, "a4"));
  EXPECT_EQ(1, KULLGetCount(Bob->F.AAL)) << "a plain set replaces the list";
}

TEST_F(KCredSetAttrTest, QosListModesAddRemoveOrReplace)
{
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaQList, "q1,q2"));
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaQList, "q3", nullptr, kAdd));
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaQList, "q2", nullptr, kDecr));
  EXPECT_EQ("q1,q3", Text(Bob, kxoUser, kcaQList));
  // The leading "^" changes the list type to kalOnly and is stripped from the name. The plain set
  // would leave q3 alone, but the default q1 is put back so that the user may still use it.
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaQList, "^q3"));
  EXPECT_EQ(kalOnly, Bob->F.QALType);
  EXPECT_EQ("q1,q3", Text(Bob, kxoUser, kcaQList)) << "the default QoS q1 stays allowed";
}

TEST_F(KCredSetAttrTest, SwitchesAndCostsByType)
{
  ASSERT_EQ(SUCCESS, Set(Batch, kxoClass, kcaNoSubmit, "true"));
  EXPECT_EQ(1, Batch->NoSubmit);
  // The switch accepts "yes" as well as "true".
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaNoSubmit, "yes"));
  EXPECT_TRUE(Bob->NoSubmit);
  double Cost = 2.5;
  // The double is passed by pointer with kdfDouble, while the 12.5 below is parsed from text.
  ASSERT_EQ(SUCCESS, KCredSetAttr(Bob, kxoUser, kcaRsvCreationCost, nullptr, &Cost, nullptr,
                                  kdfDouble, kSet));
  EXPECT_DOUBLE_EQ(2.5, Bob->RsvCreationCost);
  ASSERT_EQ(SUCCESS, Set(Bob, kxoUser, kcaGFSTarget, "12.5"));
  EXPECT_DOUBLE_EQ(12.5, Bob->F.GFSTarget);
  EXPECT_EQ(FAILURE, Set(Bob, kxoUser, kcaGFSUsage, "much"));
}

// A job record for the account setter, with what the setter may allocate freed at the end.
struct __AcctJob {
  // Value-initialised, so the account, the list and the grid pointer start out null and the
  // destructor can tell what was allocated.
  kjob_t J{};
  __AcctJob() { strcpy(J.Name, "job.1"); }
  ~__AcctJob()
  {
    KACLFreeList(&J.Credential.CL);
    if (J.Grid != nullptr) {
      // The account text is reached through Grid, so it has to be freed before Grid itself.
      KUFree(&J.Grid->Account);
      delete J.Grid;
    }
  }
};

TEST_F(KCredSetAttrTest, JobAccountReadsTheGridPartAndFollowsTheCredentialList)
{
  struct Row { const char *Name, *Value; bool NoGrid; const char *Acct, *Grid; };
  const Row Rows[] = {
    {"plain account", "acct1", false, "acct1", nullptr},
    {"grid part after the slash", "acct1/gridacct", false, "acct1", "gridacct"},
    {"grid part ends at a blank", "acct2/g2 rest", false, "acct2", "g2"},
    {"nogridcreds keeps the whole text", "acct1/gridacct", true, "acct1/gridacct", nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The flag is global, so each row sets or clears it explicitly and does not depend on the row
    // before.
    if (R.NoGrid)
      bmset(&KSched.Flags, kschedfNoGridCreds);
    else
      bmunset(&KSched.Flags, kschedfNoGridCreds);
    // A new job for each row: a Grid left from "acct1/gridacct" would otherwise break the rows
    // that expect none.
    __AcctJob AJ;
    ASSERT_EQ(SUCCESS, SetAccountAttrOnJob(&AJ.J, R.Value, kSet));
    ASSERT_NE(nullptr, AJ.J.Credential.A);
    EXPECT_STREQ(R.Acct, AJ.J.Credential.A->Name);
    EXPECT_EQ(AJ.J.Credential.A, AJ.J.AcctRequested);
    // Grid is allocated only when there is a grid part to store, so null means that none was
    // given.
    if (R.Grid == nullptr)
      EXPECT_EQ(nullptr, AJ.J.Grid);
    else {
      ASSERT_NE(nullptr, AJ.J.Grid);
      EXPECT_STREQ(R.Grid, AJ.J.Grid->Account);
    }
  }
}

TEST_F(KCredSetAttrTest, JobAccountModesNoneAndFailuresLeaveTheJob)
{
  __AcctJob AJ;
  // A credential list with a user entry and an account entry.
  ASSERT_EQ(SUCCESS, KACLSet(&AJ.J.Credential.CL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity,
                             nullptr, FALSE));
  // The list now holds bob as a user and old as an account, so the test can tell apart entries
  // that must change and entries that must stay.
  ASSERT_EQ(SUCCESS, KACLSet(&AJ.J.Credential.CL, kaAcct, "old", kcmpSEQ, knmNeutralAffinity,
                             nullptr, FALSE));
  ASSERT_EQ(SUCCESS, SetAccountAttrOnJob(&AJ.J, "new", kSet));
  kgcred_t *New = AJ.J.Credential.A;
  ASSERT_NE(nullptr, New);
  int Accts = 0;
  // Counting catches both ways to go wrong: "old" left beside "new", or the account entry dropped
  // altogether.
  for (kacl_t *E = AJ.J.Credential.CL; E != nullptr; E = E->Next)
    if (E->Type == kaAcct) {
      Accts++;
      EXPECT_STREQ("new", E->Name);
    }
  EXPECT_EQ(1, Accts) << "the account entry follows the account";

  EXPECT_EQ(SUCCESS, SetAccountAttrOnJob(&AJ.J, "other", kSetOnEmpty));
  EXPECT_EQ(New, AJ.J.Credential.A) << "set-on-empty keeps an account";
  // NONE clears the account only in kSet mode, as the end of this test shows. With kAdd it is
  // refused, and the job keeps its account.
  EXPECT_EQ(FAILURE, SetAccountAttrOnJob(&AJ.J, "NONE", kAdd));
  EXPECT_EQ(New, AJ.J.Credential.A);
  // kSet took "new" without this test adding it first, whereas kAdd fails on a name that is not a
  // known account.
  EXPECT_EQ(FAILURE, SetAccountAttrOnJob(&AJ.J, "nosuchacct", kAdd)) << "add needs the account";
  EXPECT_EQ(New, AJ.J.Credential.A);
  EXPECT_EQ(FAILURE, SetAccountAttrOnJob(&AJ.J, "", kSet));
  EXPECT_EQ(FAILURE, SetAccountAttrOnJob(&AJ.J, nullptr, kSet));
  EXPECT_EQ(FAILURE, SetAccountAttrOnJob(nullptr, "a", kSet));
  EXPECT_EQ(SUCCESS, SetAccountAttrOnJob(&AJ.J, "new", kAdd)) << "an existing account";

  ASSERT_EQ(SUCCESS, SetAccountAttrOnJob(&AJ.J, "NONE", kSet));
  EXPECT_EQ(nullptr, AJ.J.Credential.A);
  ASSERT_NE(nullptr, AJ.J.Credential.CL);
  EXPECT_EQ(kaUser, AJ.J.Credential.CL->Type);
  EXPECT_EQ(nullptr, AJ.J.Credential.CL->Next) << "only the account entries go";
}

} // namespace
