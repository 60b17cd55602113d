/*
 * Checks the generic object functions, which handle records of different kinds through a void
 * pointer plus a type code. A lookup turns type and name into a record, and that record can then
 * be asked for its name or for the address of one of its components. Iteration walks a table with
 * a cursor that the caller keeps between calls. The tests share the global partition, QoS and
 * scheduler records, so the fixture resets them around each test and fills a few known slots.
 * Results are mostly compared as addresses, which proves that the caller gets the live record or
 * member and not a copy.
 */
#include "KObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KMB.h"
#include "KNode.h"
#include "KPar.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "KQOS.h"
#include "kuvo-global.h"

namespace {

class KObjectTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KQOSTableReset();
    KSchedReset();
    KNodeTableReset();
    KRMTableReset();
    // Set after KSchedReset so that the reset cannot overwrite it.
    KSched.SharedPtIndex = -1;
    // The order of the two adds fixes the slots: "ALL" lands in KPar[0] and "batch" in KPar[1],
    // and the tests below rely on those indexes.
    KParAdd("ALL", nullptr);
    KParAdd("batch", nullptr);
    KUStrCpy(KQOS[0].Name, "DEFAULT", KMAX_NAME);
    KUStrCpy(KQOS[1].Name, "gold", KMAX_NAME);
  }
  void TearDown() override
  {
    KParReset();
    KQOSTableReset();
    KNodeTableReset();
    KRMTableReset();
    KSchedReset();
  }
};

// Finding an existing record must not depend on the mode. With kAdd in particular, a name that is
// already present has to give back the existing record instead of a second one.
TEST_F(KObjectTest, GetObjectFindsByTypeAndName)
{
  struct Row { const char *Name; KXMLOTypeEnum Type; const char *OName; void *Want; };
  const Row Rows[] = {
    {"partition", kxoPar, "batch", &KPar[1]},
    {"global partition by name", kxoPar, "ALL", &KPar[0]},
    {"scheduler without a name", kxoSched, "", &KSched},
    {"scheduler, name ignored", kxoSched, "other", &KSched},
    {"system is the global partition", kxoSys, nullptr, &KPar[0]},
    {"default QoS", kxoQOS, "DEFAULT", &KQOS[0]},
    {"default QoS in brackets", kxoQOS, "[DEFAULT]", &KQOS[0]},
    {"named QoS", kxoQOS, "gold", &KQOS[1]},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    for (KObjectSetModeEnum Mode : {kNONE2, kSet, kAdd}) {
      void *O = nullptr;
      EXPECT_EQ(SUCCESS, KOGetObject(R.Type, R.OName, &O, Mode));
      EXPECT_EQ(R.Want, O);
    }
  }
}

// Add mode does not make a lookup succeed by itself: a name is still needed, and some types are
// refused whatever the name is.
TEST_F(KObjectTest, GetObjectFailsAndClearsTheOutput)
{
  struct Row { const char *Name; KXMLOTypeEnum Type; const char *OName; KObjectSetModeEnum Mode; };
  const Row Rows[] = {
    {"missing partition", kxoPar, "none", kSet},
    {"QoS name is case-sensitive", kxoQOS, "default", kNONE2},
    {"user without a name, even in add mode", kxoUser, "", kAdd},
    {"partition without a name", kxoPar, nullptr, kAdd},
    {"virtual machine in add mode", kxoxVM, "vm1", kAdd},
    {"container in add mode", kxoxVC, "vc1", kAdd},
    {"type above the last object type", kxoxUnused51, "x", kAdd},
    {"type without lookup", kxoCluster, "c", kAdd},
    {"jobs are never created here", kxoJob, "job.1", kAdd},
    {"reservations are never created here", kxoRsv, "rsv.1", kAdd},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Starts as a valid non-null address, so the null check below proves that the failing call
    // itself cleared it.
    void *O = &KSched;
    EXPECT_EQ(FAILURE, KOGetObject(R.Type, R.OName, &O, R.Mode));
    EXPECT_EQ(nullptr, O);
  }
  // A scheduler lookup with an empty name succeeds in the test above, so the missing output
  // pointer is what makes this one fail.
  EXPECT_EQ(FAILURE, KOGetObject(kxoSched, "", nullptr, kNONE2));
}

TEST_F(KObjectTest, GetObjectCreatesOnlyInAddMode)
{
  struct Row { const char *Name; KXMLOTypeEnum Type; const char *OName; };
  const Row Rows[] = {
    {"partition", kxoPar, "new"}, {"node", kxoNode, "n1"}, {"resource manager", kxoRM, "rm1"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    void *O = nullptr;
    // These modes have to be tried before the kAdd call below, because once the record exists a
    // lookup with kSet finds it.
    for (KObjectSetModeEnum Mode : {kNONE2, kVerify, kSet, kSetOnEmpty, kClear, kUnset, kDecr})
      EXPECT_EQ(FAILURE, KOGetObject(R.Type, R.OName, &O, Mode)) << KObjOpType[Mode];
    ASSERT_EQ(SUCCESS, KOGetObject(R.Type, R.OName, &O, kAdd));
    ASSERT_NE(nullptr, O);
    // The cast reads the start of the record as text, which works only while the name is a
    // character array at offset zero. Putting another member in front of the name in one of these
    // records breaks this.
    EXPECT_STREQ(R.OName, static_cast<char *>(O)) << "each record starts with its name";
    void *Again = nullptr;
    // Finding the same address again without add mode shows that the new record was entered in its
    // table under this name.
    EXPECT_EQ(SUCCESS, KOGetObject(R.Type, R.OName, &Again, kSet));
    EXPECT_EQ(O, Again);
  }
}

TEST_F(KObjectTest, GetNameIsTheRecordsFirstMemberOrTheTriggerId)
{
  char *Name = nullptr;
  EXPECT_STREQ("batch", KOGetName(&KPar[1], kxoPar, &Name));
  // Compares addresses, not text: the name handed out points into the record, so it changes or
  // disappears with the record.
  EXPECT_EQ(KPar[1].Name, Name);

  KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
  EXPECT_STREQ("kuvo", KOGetName(&KSched, kxoSched, nullptr));

  char Id[] = "trig.7";
  ktrig_t T{};
  // A trigger refers to its name by pointer, so the expected result is the address of Id itself.
  T.TName = Id;
  EXPECT_EQ(Id, KOGetName(&T, kxoTrig, nullptr));

  // Given a non-null value first, to show that a null object also clears the name output.
  Name = Id;
  EXPECT_EQ(nullptr, KOGetName(nullptr, kxoPar, &Name));
  EXPECT_EQ(nullptr, Name);
  EXPECT_EQ(nullptr, KOGetName(&KPar[1], kxoCluster, nullptr));
}

TEST_F(KObjectTest, ComponentsOfPartitionsAndTheScheduler)
{
  struct Row { const char *Name; void *O; KXMLOTypeEnum Type, CType; void *Want; };
  kpar_t *G = &KPar[0];
  // The scheduler rows for limits, fairshare and statistics are answered from the partition that
  // GP points to, so it must be set before the lookups. The trigger list is the scheduler's own
  // member.
  KSched.GP = G;
  const Row Rows[] = {
    {"partition limits", &KPar[1], kxoPar, kxoxLimits, &KPar[1].L},
    {"partition fairshare", &KPar[1], kxoPar, kxoxFS, &KPar[1].F},
    {"partition statistics", &KPar[1], kxoPar, kxoxStats, &KPar[1].S},
    {"system statistics", G, kxoSys, kxoxStats, &G->S},
    {"scheduler limits are the global partition's", &KSched, kxoSched, kxoxLimits, &G->L},
    {"scheduler fairshare", &KSched, kxoSched, kxoxFS, &G->F},
    {"scheduler statistics", &KSched, kxoSched, kxoxStats, &G->S},
    {"scheduler triggers", &KSched, kxoSched, kxoTrig, &KSched.TList},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    void *C = nullptr;
    EXPECT_EQ(SUCCESS, KOGetComponent(R.O, R.Type, &C, R.CType));
    EXPECT_EQ(R.Want, C);
  }

  // A partition offers no trigger component, and the failing call must replace this leftover
  // pointer with null.
  void *C = &KSched;
  EXPECT_EQ(FAILURE, KOGetComponent(&KPar[1], kxoPar, &C, kxoTrig));
  EXPECT_EQ(nullptr, C);
  // Without a global partition there is nothing to borrow the fairshare component from, so the
  // same request that succeeded above now fails.
  KSched.GP = nullptr;
  EXPECT_EQ(FAILURE, KOGetComponent(&KSched, kxoSched, &C, kxoxFS));
  EXPECT_EQ(FAILURE, KOGetComponent(nullptr, kxoPar, &C, kxoxFS));
  EXPECT_EQ(FAILURE, KOGetComponent(&KPar[1], kxoPar, nullptr, kxoxFS));
}

TEST_F(KObjectTest, ComponentsOfCredentials)
{
  // One record type serves users, accounts and groups, so the same object is passed under three
  // type codes. Classes have a record type of their own.
  auto U = std::make_unique<kgcred_t>();
  auto C = std::make_unique<kclass_t>();
  struct Row { const char *Name; void *O; KXMLOTypeEnum Type, CType; void *Want; };
  const Row Rows[] = {
    {"user limits", U.get(), kxoUser, kxoxLimits, &U->L},
    {"account fairshare", U.get(), kxoAcct, kxoxFS, &U->F},
    {"group statistics", U.get(), kxoGroup, kxoxStats, &U->Stat},
    {"class statistics", C.get(), kxoClass, kxoxStats, &C->Stat},
    {"QoS limits", &KQOS[1], kxoQOS, kxoxLimits, &KQOS[1].L},
    {"QoS fairshare", &KQOS[1], kxoQOS, kxoxFS, &KQOS[1].F},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    void *Comp = nullptr;
    EXPECT_EQ(SUCCESS, KOGetComponent(R.O, R.Type, &Comp, R.CType));
    EXPECT_EQ(R.Want, Comp);
  }
  void *Comp = nullptr;
  EXPECT_EQ(FAILURE, KOGetComponent(U.get(), kxoUser, &Comp, kxoTrig));
}

TEST_F(KObjectTest, JobComponentsNeedTemplateStatistics)
{
  auto J = std::make_unique<kjob_t>();
  void *C = nullptr;
  // The fairshare and statistics components of a job live in its extension data, which is not
  // attached yet. The trigger list is part of the job record and is available without it.
  EXPECT_EQ(FAILURE, KOGetComponent(J.get(), kxoJob, &C, kxoxFS));
  EXPECT_EQ(FAILURE, KOGetComponent(J.get(), kxoJob, &C, kxoxStats));
  EXPECT_EQ(SUCCESS, KOGetComponent(J.get(), kxoJob, &C, kxoTrig));
  EXPECT_EQ(&J->Triggers, C);

  auto Ext = std::make_unique<ktjobstat_t>();
  J->ExtensionData = Ext.get();
  EXPECT_EQ(SUCCESS, KOGetComponent(J.get(), kxoJob, &C, kxoxFS));
  EXPECT_EQ(&Ext->F, C);
  // The job and template type codes reach the same extension record. They differ for triggers,
  // which are found under kxoJob and refused under kxoxTJob.
  EXPECT_EQ(SUCCESS, KOGetComponent(J.get(), kxoxTJob, &C, kxoxLimits));
  EXPECT_EQ(&Ext->L, C);
  EXPECT_EQ(SUCCESS, KOGetComponent(J.get(), kxoxTJob, &C, kxoxStats));
  EXPECT_EQ(&Ext->S, C);
  EXPECT_EQ(FAILURE, KOGetComponent(J.get(), kxoxTJob, &C, kxoTrig)) << "templates have none";
  // Ext is declared after J and is therefore destroyed first, so the job must let go of it before
  // the test ends.
  J->ExtensionData = nullptr;
}

TEST_F(KObjectTest, TriggerListsOfNodesReservationsAndResourceManagers)
{
  knode_t N{};
  krsv_t R{};
  krm_t RM{};
  kvc_t VC{};
  void *C = nullptr;
  EXPECT_EQ(SUCCESS, KOGetComponent(&N, kxoNode, &C, kxoTrig));
  EXPECT_EQ(&N.T, C);
  EXPECT_EQ(SUCCESS, KOGetComponent(&R, kxoRsv, &C, kxoTrig));
  EXPECT_EQ(&R.T, C);
  EXPECT_EQ(SUCCESS, KOGetComponent(&RM, kxoRM, &C, kxoTrig));
  EXPECT_EQ(&RM.T, C);
  EXPECT_EQ(SUCCESS, KOGetComponent(&VC, kxoxVC, &C, kxoTrig));
  EXPECT_EQ(&VC.T, C);
  // These two types answer a trigger request but not one for limits. For the second, the failure
  // is tied to a freshly initialised record.
  EXPECT_EQ(FAILURE, KOGetComponent(&R, kxoRsv, &C, kxoxLimits));
  EXPECT_EQ(FAILURE, KOGetComponent(&VC, kxoxVC, &C, kxoxLimits)) << "no throttle policies set";
}

TEST_F(KObjectTest, FairshareTreeNodeComponentsAreItsPointers)
{
  kfs_t F;
  kust_t S{};
  auto L = std::make_unique<kcredl_t>();
  kfst_t T{};
  T.OType = kxoUser;
  T.PtIndex = 1;
  // Unlike the records above, this one holds pointers to its components. The lookup returns the
  // stored pointer and not the address of the member holding it, so a null member means failure,
  // as the last check shows.
  T.F = &F;
  T.S = &S;
  T.L = L.get();
  void *C = nullptr;
  EXPECT_EQ(SUCCESS, KOGetComponent(&T, kxoxFSC, &C, kxoxFS));
  EXPECT_EQ(&F, C);
  EXPECT_EQ(SUCCESS, KOGetComponent(&T, kxoxFSC, &C, kxoxStats));
  EXPECT_EQ(&S, C);
  EXPECT_EQ(SUCCESS, KOGetComponent(&T, kxoxFSC, &C, kxoxLimits));
  EXPECT_EQ(L.get(), C);
  T.L = nullptr;
  EXPECT_EQ(FAILURE, KOGetComponent(&T, kxoxFSC, &C, kxoxLimits));
}

TEST_F(KObjectTest, IterationOverPartitionsSkipsSlotZeroAndUnusedSlots)
{
  kpar_t *C = nullptr;
  KParAdd("c", &C);
  KParAdd("d", nullptr);
  // The slots are now 0 "ALL", 1 "batch", 2 destroyed and 3 "d", with the rest unused. Starting
  // from slot 0, the walk must step over the gap and give "batch" and then "d".
  KParDestroy(&C); // slot 2 destroyed between live slots

  void *Cursor = KSched.T[kxoPar] = &KPar[0];
  void *End = KSched.E[kxoPar] = &KPar[KMAX_PAR - 1];
  std::vector<std::string> Names;
  char *Name = nullptr;
  while (void *O = KOGetNextObject(&Cursor, kxoPar, End, nullptr, &Name)) {
    // The cursor is left on the record just returned, and the next call continues from there. That
    // is also why the record in the starting slot is not returned.
    EXPECT_EQ(O, Cursor);
    Names.push_back(Name);
  }
  EXPECT_EQ((std::vector<std::string>{"batch", "d"}), Names);
  EXPECT_EQ(nullptr, Cursor);
}

TEST_F(KObjectTest, IterationOverClassesAndQoSSkipsEmptyAndRemovedSlots)
{
  // The trailing parentheses zero the array, so slots 1 and 4 keep empty names. Slot 0 is the
  // starting point and slot 2 is marked as removed by a first byte of 1, which leaves slots 3 and
  // 5.
  std::unique_ptr<kclass_t[]> Classes(new kclass_t[6]());
  KUStrCpy(Classes[0].Name, "DEFAULT", KMAX_NAME);
  KUStrCpy(Classes[2].Name, "\1gone", KMAX_NAME);
  KUStrCpy(Classes[3].Name, "c3", KMAX_NAME);
  KUStrCpy(Classes[5].Name, "c5", KMAX_NAME);

  void *Cursor = &Classes[0];
  std::vector<std::string> Names;
  char *Name = nullptr;
  // The end pointer is the last slot and not one past it: "c5" sits exactly there and is still
  // returned.
  while (KOGetNextObject(&Cursor, kxoClass, &Classes[5], nullptr, &Name) != nullptr)
    Names.push_back(Name);
  EXPECT_EQ((std::vector<std::string>{"c3", "c5"}), Names);

  Cursor = &KQOS[0];
  Names.clear();
  while (KOGetNextObject(&Cursor, kxoQOS, &KQOS[KMAX_QOS - 1], nullptr, &Name) != nullptr)
    Names.push_back(Name);
  EXPECT_EQ((std::vector<std::string>{"gold"}), Names);
}

// The scheduler is a single record and not a table, so here the starting cursor is itself the
// result. The first call returns it and clears the cursor, which makes the second call end the
// walk and clear the name.
TEST_F(KObjectTest, IterationOverTheSchedulerGivesItOnce)
{
  KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
  void *Cursor = &KSched;
  char *Name = nullptr;
  EXPECT_EQ(&KSched, KOGetNextObject(&Cursor, kxoSched, &KSched, nullptr, &Name));
  EXPECT_STREQ("kuvo", Name);
  EXPECT_EQ(nullptr, Cursor);
  EXPECT_EQ(nullptr, KOGetNextObject(&Cursor, kxoSched, &KSched, nullptr, &Name));
  EXPECT_EQ(nullptr, Name);
}

TEST_F(KObjectTest, IterationOverUsersWalksTheirHashTable)
{
  khash_t Users;
  kgcred_t Alice{}, Bob{};
  ASSERT_EQ(SUCCESS, KUHTAdd(&Users, "alice", &Alice, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KUHTAdd(&Users, "bob", &Bob, nullptr, nullptr));
  KSched.T[kxoUser] = &Users;

  void *Cursor = KSched.T[kxoUser];
  EXPECT_EQ(nullptr, KOGetNextObject(&Cursor, kxoUser, nullptr, nullptr, nullptr))
      << "hash types need an iterator";
  // The refused call leaves the cursor on the table, so the loop below can use it without setting
  // it again.
  EXPECT_EQ(&Users, Cursor);

  khashiter_t Iter;
  // The position within the table is kept in the iterator, so it must be initialised before the
  // first step. The cursor serves to name the table and to signal the end by becoming null.
  KUHTIterInit(&Iter);
  // Sets are used because the order in which a hash table yields its entries is not something to
  // depend on.
  std::set<std::string> Names;
  std::set<void *> Objects;
  char *Name = nullptr;
  while (void *O = KOGetNextObject(&Cursor, kxoUser, nullptr, &Iter, &Name)) {
    // The two records are blank, so these names come from the keys they were added under.
    Names.insert(Name);
    Objects.insert(O);
  }
  EXPECT_EQ((std::set<std::string>{"alice", "bob"}), Names);
  EXPECT_EQ((std::set<void *>{&Alice, &Bob}), Objects);
  EXPECT_EQ(nullptr, Cursor);
  // The two records are on the stack and must not be freed along with the table.
  KUHTFree(&Users, FALSE, nullptr);
  // Users goes out of scope before TearDown runs, so the global must stop pointing to it here.
  KSched.T[kxoUser] = nullptr;
}

TEST_F(KObjectTest, IterationEndsForMissingOrPassedCursors)
{
  void *Cursor = nullptr;
  EXPECT_EQ(nullptr, KOGetNextObject(&Cursor, kxoPar, &KPar[3], nullptr, nullptr));
  // Slot 4 already lies beyond the end slot 3, so the walk stops at once instead of running on
  // through the table.
  Cursor = &KPar[4];
  EXPECT_EQ(nullptr, KOGetNextObject(&Cursor, kxoPar, &KPar[3], nullptr, nullptr));
  EXPECT_EQ(nullptr, Cursor);
  Cursor = &KPar[0];
  // A node walk without an iterator ends and clears the cursor, whereas the user walk above keeps
  // it in the same situation.
  EXPECT_EQ(nullptr, KOGetNextObject(&Cursor, kxoNode, &KPar[3], nullptr, nullptr));
  EXPECT_EQ(nullptr, Cursor);
}

} // namespace
