// The virtual-machine record, its tables and life cycle.
#include "KVM.h"

#include <gtest/gtest.h>

#include <string>

#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KVMDir.h"
#include "KVMTestUtil.h"
#include "KVMXML.h"
#include "KXML.h"
#include "kuvo-const.h"

namespace {

using KVMAddTest = KVMTest;

// Follows a virtual machine's record from creation through node placement, state, time-to-live and
// completion to destruction and checkpoint restore. The tests work on shared global tables: live
// machines, completed machines, requested ids and network aliases. Most of them check that an
// operation keeps these tables, the node's machine list and the record itself in step. Refused
// operations are checked as well, for their return code and for leaving earlier state or messages
// as expected.
TEST_F(KVMAddTest, NewRecordHasOneConfiguredProcessorAndMayMigrate)
{
  kvm_t *V = VM("vm01");
  ASSERT_NE(nullptr, V);
  EXPECT_STREQ("vm01", V->VMID);
  EXPECT_EQ(1, V->CRes.Procs);
  EXPECT_EQ(0, V->ARes.Procs);
  EXPECT_EQ(TRUE, bmisset(&V->Flags, kvmfCanMigrate));
  EXPECT_EQ(nullptr, V->N);
  kvm_t *Again = nullptr;
  // Adding an id that is already live succeeds and hands back the existing record instead of
  // making a second one.
  EXPECT_EQ(SUCCESS, KVMAdd("vm01", &Again));
  EXPECT_EQ(V, Again);
}

TEST_F(KVMAddTest, LookupsByIdAndAlias)
{
  kvm_t *V = VM("vm01");
  char Alias[] = "web.example";
  // The cast passes the text itself, not the address of a pointer to it; kdfString tells the
  // setter to read it that way.
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaAlias, reinterpret_cast<void **>(Alias), kdfString, kAdd));
  // A foreign object in the shared alias table never resolves to a VM.
  kvoid_t *Foreign = new kvoid_t{};
  // Ptr deliberately points at the real machine, so a lookup that ignored PtrType would return a
  // plausible but wrong match.
  Foreign->Ptr = V;
  Foreign->PtrType = kxoNode;
  ASSERT_EQ(SUCCESS, KUHTAdd(&KNetworkAliasesHT, "node-alias", Foreign, nullptr, nullptr));

  struct Row { const char *Name, *Id; bool Found; };
  const Row Rows[] = {
    {"by id", "vm01", true},         {"by alias", "web.example", true},
    {"unknown", "vm02", false},      {"empty", "", false},
    {"null", nullptr, false},        {"alias of another type", "node-alias", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A non-null start value shows that a failed lookup sets the result to null.
    kvm_t *Got = reinterpret_cast<kvm_t *>(1);
    EXPECT_EQ(R.Found ? SUCCESS : FAILURE, KVMFind(R.Id, &Got));
    EXPECT_EQ(R.Found ? V : nullptr, Got);
  }
  // Adding an alias of a live VM gives that VM and creates nothing.
  kvm_t *ByAlias = nullptr;
  EXPECT_EQ(SUCCESS, KVMAdd("web.example", &ByAlias));
  EXPECT_EQ(V, ByAlias);
  // The alias must not have become a key of its own in the machine table.
  EXPECT_EQ(FAILURE, KUHTGet(KSched.VMTable, "web.example", nullptr, nullptr));
  // The entry leaves the shared table before the object is deleted; otherwise the table would keep
  // a dangling pointer.
  KUHTRemove(&KNetworkAliasesHT, "node-alias", nullptr);
  delete Foreign;
}

TEST_F(KVMAddTest, UniqueIdsSkipLiveCompletedAndRequestedIds)
{
  // The next candidate after 4 is vm5, which is taken by a completed machine, so vm6 is handed out
  // and the counter stops at 6.
  KSched.VMIDCounter = 4;
  kvm_t *Done = VM("vm5");
  ASSERT_EQ(SUCCESS, KVMComplete(Done));
  char Id[KMAX_NAME];
  ASSERT_EQ(SUCCESS, KVMGetUniqueID(Id));
  EXPECT_STREQ("vm6", Id);
  EXPECT_EQ(6, KSched.VMIDCounter);

  VM("vm7");
  // An id that is merely requested, with no record behind it, also blocks its number. With vm7
  // live and vm8 requested, the next free id is vm9.
  KUHTAdd(&KVMIDHT, "vm8", nullptr, nullptr, nullptr);
  ASSERT_EQ(SUCCESS, KVMGetUniqueID(Id));
  EXPECT_STREQ("vm9", Id);
  EXPECT_EQ(FAILURE, KVMGetUniqueID(nullptr));
}

TEST_F(KVMAddTest, LowerLibrariesReachTheTablesThroughTheDirectory)
{
  // Fills in the directory through which the KVMDir calls reach the real functions, so it has to
  // come before them. Mixing both kinds of call below shows that they work on the same tables.
  KVMRegister();
  kvm_t *V = nullptr;
  ASSERT_EQ(SUCCESS, KVMDirAdd("vm01", &V));
  kvm_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KVMFind("vm01", &Found));
  EXPECT_EQ(V, Found);
  ASSERT_EQ(SUCCESS, KVMDirComplete(V));
  EXPECT_EQ(SUCCESS, KVMDirFindCompleted("vm01", &Found));
  EXPECT_EQ(FAILURE, KVMDirFind("vm01", &Found));
}

using KVMSetParentTest = KVMTest;

TEST_F(KVMSetParentTest, MovesBetweenNodeListsAndRefusesDuplicates)
{
  knode_t *A = Node("node01");
  knode_t *B = Node("node02");
  kvm_t *V = VM("vm01");
  ASSERT_EQ(SUCCESS, KVMSetParent(V, A));
  EXPECT_EQ(A, V->N);
  EXPECT_TRUE(KNodeHasVMs(A));
  // The clock moves on so that the update time tells the second move from the first.
  KSched.Time = Now + 50;
  ASSERT_EQ(SUCCESS, KVMSetParent(V, B));
  EXPECT_EQ(B, V->N);
  EXPECT_FALSE(KNodeHasVMs(A));
  EXPECT_TRUE(KNodeHasVMs(B));
  EXPECT_EQ(static_cast<unsigned long>(Now + 50), V->UpdateTime);

  // An entry of the same name already on the target: refused, the VM stays where it was.
  kvm_t *W = VM("vm02");
  // The entry differs from vm02 in case alone, so the refusal below shows that names in a node's
  // list are compared without regard to case.
  ASSERT_EQ(SUCCESS, KULLAdd(&A->VMList, "VM02", nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KVMSetParent(W, B));
  EXPECT_EQ(FAILURE, KVMSetParent(W, A));
  // A refused move must leave both sides intact: the machine still points at its old node, and
  // that node still lists it.
  EXPECT_EQ(B, W->N);
  EXPECT_EQ(SUCCESS, KULLCheck(B->VMList, "vm02", nullptr));

  // The same parent again changes nothing, not even the update time.
  KSched.Time = Now + 99;
  EXPECT_EQ(SUCCESS, KVMSetParent(W, B));
  EXPECT_EQ(static_cast<unsigned long>(Now + 50), W->UpdateTime);

  // A null parent detaches the machine and takes it off the old node's list.
  EXPECT_EQ(SUCCESS, KVMSetParent(V, nullptr));
  EXPECT_EQ(nullptr, V->N);
  EXPECT_EQ(FAILURE, KULLCheck(B->VMList, "vm01", nullptr));
  EXPECT_FALSE(KNodeHasVMs(nullptr));
}

using KVMStateTest = KVMTest;

TEST_F(KVMStateTest, StateFromTheRealManagersReports)
{
  RM(0, "rm1");
  RM(1, "rm2");
  RM(2, "tmpl");
  // Marks the third manager as a template, whose reports must not count. In the row that has it
  // say Idle against one Down, counting it would cancel the two out to Unknown instead of Down.
  bmset(&KRM[2].Flags, krmfTemplate);
  struct Row { const char *Name; KNodeStateEnum S0, S1, S2, Want; };
  const Row Rows[] = {
    {"one up", knsIdle, knsNONE, knsNONE, knsIdle},
    {"running and busy", knsActive, knsBusy, knsNONE, knsIdle},
    {"up and down cancel out", knsUp, knsDown, knsNONE, knsUnknown},
    {"drained and flushing", knsDrained, knsFlush, knsNONE, knsDown},
    {"reserved counts nothing", knsReserved, knsUnknown, knsNONE, knsUnknown},
    {"template manager ignored", knsDown, knsNONE, knsIdle, knsDown},
    {"nothing reported", knsNONE, knsNONE, knsNONE, knsUnknown},
  };
  kvm_t *V = VM("vm01");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each slot of RMState belongs to the manager with the same index in KRM, and knsNONE means
    // that manager reported nothing.
    V->RMState[0] = R.S0;
    V->RMState[1] = R.S1;
    V->RMState[2] = R.S2;
    ASSERT_EQ(SUCCESS, KVMPostUpdate(V));
    EXPECT_EQ(R.Want, V->State);
  }
  EXPECT_EQ(FAILURE, KVMPostUpdate(nullptr));
}

TEST_F(KVMStateTest, TextStateWinsAndClearsInitializing)
{
  kvm_t *V = VM("vm01");
  bmset(&V->Flags, kvmfInitializing);
  // The text "running" overrides the state passed beside it, so the result is Active and not Down.
  ASSERT_EQ(SUCCESS, KVMSetState(V, knsDown, "running"));
  EXPECT_EQ(knsActive, V->State);
  EXPECT_EQ(FALSE, bmisset(&V->Flags, kvmfInitializing));
  // An unknown word is refused before anything changes, so the earlier state stands.
  EXPECT_EQ(FAILURE, KVMSetState(V, knsIdle, "sleeping"));
  EXPECT_EQ(knsActive, V->State);
  bmset(&V->Flags, kvmfInitializing);
  // Without a text the machine takes the plain state, and the initializing flag survives.
  ASSERT_EQ(SUCCESS, KVMSetState(V, knsDown, nullptr));
  EXPECT_EQ(TRUE, bmisset(&V->Flags, kvmfInitializing));
}

TEST_F(KVMStateTest, ManagersAreListedOnceAndAtMostThirtyTwo)
{
  kvm_t *V = VM("vm01");
  // Static storage starts zeroed and outlives the test body, so the pointers kept in V are still
  // valid when the fixture tears down.
  static krm_t Many[KMAX_RM + 1];
  for (int I = 0; I < KMAX_RM; I++)
    ASSERT_EQ(SUCCESS, KVMAddRM(V, &Many[I])) << I;
  EXPECT_EQ(&Many[0], V->RM);
  // The list is full here. A manager already in it is still accepted because it needs no slot,
  // while a new one is refused.
  EXPECT_EQ(SUCCESS, KVMAddRM(V, &Many[3]));
  EXPECT_EQ(FAILURE, KVMAddRM(V, &Many[KMAX_RM]));
  // The list has one slot more than KMAX_RM, and it must stay null even when the list is full.
  EXPECT_EQ(nullptr, V->RMList[KMAX_RM]);
  EXPECT_EQ(FAILURE, KVMAddRM(V, nullptr));
}

using KVMUpdateTest = KVMTest;

static int __MessagesAdded(const kmb_t *MB)
{
  int N = 0;
  // Adding up Count instead of counting entries also catches a repeated message that just raises
  // the count of an existing entry. An empty list gives 0.
  for (; MB != nullptr; MB = MB->Next)
    N += MB->Count;
  return N;
}

TEST_F(KVMUpdateTest, TimeToLiveWarnsOncePerCrossing)
{
  knode_t *N = Node("node01");
  kvm_t *V = VM("vm01");
  ASSERT_EQ(SUCCESS, KVMSetParent(V, N));
  V->State = knsIdle;
  char TTL[] = "100";
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaEffectiveTTL, reinterpret_cast<void **>(TTL), kdfString, kSet));
  // The first update sets the start time from which the time-to-live runs, so nothing can have
  // expired yet.
  ASSERT_EQ(SUCCESS, KVMUpdate(V));
  EXPECT_EQ(static_cast<unsigned long>(Now), V->StartTime);
  EXPECT_EQ(0, __MessagesAdded(N->MB));

  // Updates run at 100, 200 and 300 seconds of age with a limit of 100. All three are at or past
  // it, yet they must leave one message in total.
  for (long T = Now + 100; T < Now + 400; T += 100) {
    KSched.Time = T;
    ASSERT_EQ(SUCCESS, KVMUpdate(V));
  }
  ASSERT_NE(nullptr, N->MB);
  EXPECT_EQ(1, __MessagesAdded(N->MB));
  EXPECT_NE(nullptr, strstr(N->MB->Data, "VM 'vm01' has reached TTL"));

  // A new time-to-live is a new crossing.
  char Longer[] = "200";
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaEffectiveTTL, reinterpret_cast<void **>(Longer), kdfString, kSet));
  // The clock still stands at 300 seconds, already past the new limit of 200, so this single
  // update warns again.
  ASSERT_EQ(SUCCESS, KVMUpdate(V));
  EXPECT_EQ(2, __MessagesAdded(N->MB));
}

TEST_F(KVMUpdateTest, NoWarningWithoutTimeToLiveOrWhenBeingRemoved)
{
  struct Row { const char *Name; long TTL; int Flag; int IFlag; };
  const Row Rows[] = {
    {"no time-to-live", 0, kvmfNONE, kvmifNONE},
    {"negative time-to-live", -5, kvmfNONE, kvmifNONE},
    {"removal pending", 10, kvmfDestroyPending, kvmifNONE},
    {"destroyed", 10, kvmfDestroyed, kvmifNONE},
    {"removed for its time-to-live", 10, kvmfNONE, kvmifDeletedByTTL},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t *N = Node("node01");
    kvm_t *V = VM("vm01");
    ASSERT_EQ(SUCCESS, KVMSetParent(V, N));
    // An age of 1000 seconds is far past the limit of 10, so in the flagged rows the flag alone
    // keeps the node free of messages.
    V->StartTime = Now - 1000;
    V->EffectiveTTL = R.TTL;
    if (R.Flag != kvmfNONE)
      bmset(&V->Flags, R.Flag);
    if (R.IFlag != kvmifNONE)
      bmset(&V->IFlags, R.IFlag);
    ASSERT_EQ(SUCCESS, KVMUpdate(V));
    EXPECT_EQ(nullptr, N->MB);
    // KVMAdd returns a live record of the same id, so without this the flags of one row would
    // carry over into the next.
    ASSERT_EQ(SUCCESS, KVMDestroy(&V, nullptr));
  }
}

using KVMCompleteTest = KVMTest;

TEST_F(KVMCompleteTest, CompletedVMLosesNodeAndAliasesAndComesBack)
{
  knode_t *N = Node("node01");
  kvm_t *V = VM("vm01");
  char Alias[] = "db.example";
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaAlias, reinterpret_cast<void **>(Alias), kdfString, kAdd));
  ASSERT_EQ(SUCCESS, KVMSetParent(V, N));
  // Enters the id as requested too, to show that completing the machine releases it there.
  KUHTAdd(&KVMIDHT, "vm01", nullptr, nullptr, nullptr);

  ASSERT_EQ(SUCCESS, KVMComplete(V));
  kvm_t *Got = nullptr;
  EXPECT_EQ(FAILURE, KVMFind("vm01", &Got));
  EXPECT_EQ(FAILURE, KVMFind("db.example", &Got));
  EXPECT_EQ(SUCCESS, KVMFindCompleted("vm01", &Got));
  // Completion moves the same record to the other table; pointers to it stay valid.
  EXPECT_EQ(V, Got);
  EXPECT_EQ(nullptr, V->N);
  EXPECT_FALSE(KNodeHasVMs(N));
  EXPECT_EQ(TRUE, bmisset(&V->Flags, kvmfCompleted));
  EXPECT_EQ(FAILURE, KUHTGet(&KVMIDHT, "vm01", nullptr, nullptr));

  // The way back puts the record in the live table, takes it out of the completed one and clears
  // the flag.
  ASSERT_EQ(SUCCESS, KVMUncomplete(V));
  EXPECT_EQ(SUCCESS, KVMFind("vm01", &Got));
  EXPECT_EQ(FAILURE, KVMFindCompleted("vm01", &Got));
  EXPECT_EQ(FALSE, bmisset(&V->Flags, kvmfCompleted));
}

TEST_F(KVMCompleteTest, DestroyReleasesEveryTie)
{
  knode_t *N = Node("node01");
  kvm_t *V = VM("vm01");
  char Alias[] = "db.example";
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaAlias, reinterpret_cast<void **>(Alias), kdfString, kAdd));
  ASSERT_EQ(SUCCESS, KVMSetParent(V, N));
  ASSERT_EQ(SUCCESS, KVMAddGEvent(V, "disk", 2, "disk full"));
  char EMsg[KMAX_LINE] = "stale";
  // KVMDestroy takes the address of the pointer so that it can set it to null, and on success it
  // empties the stale message.
  ASSERT_EQ(SUCCESS, KVMDestroy(&V, EMsg));
  EXPECT_EQ(nullptr, V);
  EXPECT_STREQ("", EMsg);
  EXPECT_FALSE(KNodeHasVMs(N));
  EXPECT_EQ(FAILURE, KVMFind("vm01", nullptr));
  EXPECT_EQ(FAILURE, KUHTGet(&KNetworkAliasesHT, "db.example", nullptr, nullptr));
  // V is null by now, and destroying nothing counts as success.
  EXPECT_EQ(SUCCESS, KVMDestroy(&V, nullptr));
}

TEST_F(KVMCompleteTest, ListDestroyEmptiesANodesMachines)
{
  knode_t *N = Node("node01");
  for (const char *Id : {"vm01", "vm02", "vm03"})
    ASSERT_EQ(SUCCESS, KVMSetParent(VM(Id), N));
  // Destroying a machine also unlinks it from its node, so the list shrinks while it is being
  // worked through. Both the node's list and the machine table must end up empty.
  ASSERT_EQ(SUCCESS, KVMListDestroy(N->VMList));
  EXPECT_FALSE(KNodeHasVMs(N));
  EXPECT_EQ(TRUE, KUHTIsEmpty(KSched.VMTable));
  EXPECT_EQ(FAILURE, KVMListDestroy(nullptr));
}

using KVMRemoveTest = KVMTest;

TEST_F(KVMRemoveTest, RefusalsExplainThemselves)
{
  kvm_t *V = VM("vm01");
  char EMsg[KMAX_LINE];
  // The machine has not been placed yet, and removal needs a node.
  EXPECT_EQ(FAILURE, KVMRemove(V, nullptr, EMsg));
  EXPECT_STREQ("VM has no node", EMsg);

  ASSERT_EQ(SUCCESS, KVMSetParent(V, Node("node01")));
  bmset(&V->Flags, kvmfDestroyPending);
  EXPECT_EQ(FALSE, KVMCanRemove(V, EMsg));
  EXPECT_STREQ("VM is already deleted or pending deletion", EMsg);
  // KVMRemove gives the same reason as KVMCanRemove. A pending removal is enough for
  // KVMIsDestroyed to say TRUE, although the record still exists.
  EXPECT_EQ(FAILURE, KVMRemove(V, nullptr, EMsg));
  EXPECT_STREQ("VM is already deleted or pending deletion", EMsg);
  EXPECT_EQ(TRUE, KVMIsDestroyed(V));

  bmunset(&V->Flags, kvmfDestroyPending);
  EXPECT_EQ(TRUE, KVMCanRemove(V, EMsg));
  // When removal is allowed the message is emptied, so the text of the earlier refusal does not
  // linger.
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(FALSE, KVMIsDestroyed(V));
  EXPECT_EQ(FALSE, KVMCanRemove(nullptr, EMsg));
}

using KVMCheckpointTest = KVMTest;

// The checkpoint line of V as the checkpoint writer builds it.
static std::string __CPLine(const kvm_t *V, const char *Type, long When)
{
  kxml_t *E = nullptr;
  EXPECT_EQ(SUCCESS, KXMLCreateE(&E, "vm"));
  EXPECT_EQ(SUCCESS, KVMToXML(V, E, nullptr));
  std::string X;
  EXPECT_EQ(SUCCESS, KXMLToKString(E, X, nullptr, TRUE, FALSE));
  KXMLDestroyE(&E);
  // The fields are the record type, the id, the time of writing and the XML element, parted by
  // single spaces; KVMLoadCP reads them in this order.
  return std::string(Type) + " " + V->VMID + " " + std::to_string(When) + " " + X;
}

TEST_F(KVMCheckpointTest, WrittenAndLoadedRecordsMatch)
{
  kvm_t *V = VM("vm01");
  char *Sets[][2] = {{const_cast<char *>("RCPROC"), const_cast<char *>("4")},
                     {const_cast<char *>("RCMEM"), const_cast<char *>("8192")},
                     {const_cast<char *>("RADISK"), const_cast<char *>("100")},
                     {const_cast<char *>("DESCRIPTION"), const_cast<char *>("web tier")},
                     {const_cast<char *>("EFFECTIVETTL"), const_cast<char *>("3600")},
                     {const_cast<char *>("SPECIFIEDTTL"), const_cast<char *>("7200")},
                     {const_cast<char *>("FLAGS"), const_cast<char *>("canmigrate,shared")},
                     {const_cast<char *>("MIGRATECOUNT"), const_cast<char *>("3")},
                     {const_cast<char *>("LASTMIGRATETIME"), const_cast<char *>("1699990000")},
                     {const_cast<char *>("SUBSTATE"), const_cast<char *>("booted")},
                     {const_cast<char *>("LASTSUBSTATE"), const_cast<char *>("booting")},
                     {const_cast<char *>("STARTTIME"), const_cast<char *>("1699000000")},
                     {const_cast<char *>("VARIABLE"), const_cast<char *>("role:web+spare")},
                     {const_cast<char *>("ALIAS"), const_cast<char *>("web.example")}};
  for (auto &S : Sets) {
    const int A = KUGetIndex(S[0], KVMAttr, FALSE, 0);
    // Index 0 is what the lookup gives for an unknown name, so a misspelt attribute stops the test
    // here instead of setting the wrong field.
    ASSERT_GT(A, 0) << S[0];
    ASSERT_EQ(SUCCESS, KVMSetAttr(V, static_cast<KVMAttrEnum>(A), reinterpret_cast<void **>(S[1]),
                                  kdfString, kSet)) << S[0];
  }
  ASSERT_EQ(SUCCESS, KVMSetState(V, knsIdle, nullptr));
  const std::string Line = __CPLine(V, "VM", Now - 10);
  std::string Before;
  ASSERT_EQ(SUCCESS, KVMShow(&Before, V, FALSE, FALSE));

  // The record and the tables are cleared before loading, so whatever is found afterwards can come
  // from the line alone.
  ASSERT_EQ(SUCCESS, KVMDestroy(&V, nullptr));
  KVMReset();
  ASSERT_EQ(SUCCESS, KVMLoadCP(nullptr, Line.c_str()));
  kvm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KVMFind("vm01", &R));
  kvm_t *ByAlias = nullptr;
  EXPECT_EQ(SUCCESS, KVMFind("web.example", &ByAlias));
  // The alias is registered again on loading and leads to the restored record, not just to its
  // text.
  EXPECT_EQ(R, ByAlias);
  EXPECT_EQ(4, R->CRes.Procs);
  EXPECT_EQ(8192, R->CRes.Mem);
  EXPECT_EQ(100, R->ARes.Disk);
  EXPECT_EQ("web tier", R->Description);
  EXPECT_EQ(3600, R->EffectiveTTL);
  EXPECT_EQ(7200, R->SpecifiedTTL);
  EXPECT_EQ(TRUE, bmisset(&R->Flags, kvmfShared));
  EXPECT_EQ(TRUE, bmisset(&R->Flags, kvmfCanMigrate));
  EXPECT_EQ(3, R->MigrationCount);
  EXPECT_EQ(1699990000UL, R->LastMigrationTime);
  EXPECT_EQ("booted", R->SubState);
  EXPECT_EQ("booting", R->LastSubState);
  EXPECT_EQ(1699000000UL, R->StartTime);
  EXPECT_EQ(knsIdle, R->State);
  // In "role:web+spare" the plus sign parts the variables and the colon parts name from value, so
  // spare is kept with an empty value.
  ASSERT_EQ(2u, R->Variables.size());
  EXPECT_EQ("web", R->Variables["role"]);
  EXPECT_EQ("", R->Variables["spare"]);
  std::string After;
  ASSERT_EQ(SUCCESS, KVMShow(&After, R, FALSE, FALSE));
  // Comparing the whole display also covers shown fields that have no check of their own above.
  EXPECT_EQ(Before, After);
}

TEST_F(KVMCheckpointTest, CompletedRecordsReturnToTheCompletedTable)
{
  kvm_t *V = VM("vm02");
  ASSERT_EQ(SUCCESS, KVMComplete(V));
  const std::string Line = __CPLine(V, "CVM", Now - 10);
  // Frees the completed record, so V must not be used from here on, and the lookup below finds
  // what the line restored.
  KVMHashFree(KSched.VMCompletedTable);
  KVMReset();
  ASSERT_EQ(SUCCESS, KVMLoadCP(nullptr, Line.c_str()));
  kvm_t *R = nullptr;
  EXPECT_EQ(FAILURE, KVMFind("vm02", &R));
  ASSERT_EQ(SUCCESS, KVMFindCompleted("vm02", &R));
  EXPECT_EQ(TRUE, bmisset(&R->Flags, kvmfCompleted));
}

TEST_F(KVMCheckpointTest, BadLinesRestoreNothing)
{
  const std::string LongId(100, 'x');
  struct Row { const char *Name; std::string Line; int RC; bool Created; };
  // A line aged 4000000 seconds, about 46 days, is skipped as expired. That counts as success,
  // unlike a malformed line, but creates no machine either.
  const Row Rows[] = {
    {"too few fields", "VM vm01", FAILURE, false},
    {"expired", "VM vm01 " + std::to_string(Now - 4000000) + " <vm RCPROC=\"2\"/>", SUCCESS, false},
    {"no element", "VM vm01 " + std::to_string(Now) + " nothing", FAILURE, false},
    {"element does not parse", "VM vm01 " + std::to_string(Now) + " <vm RCPROC=", FAILURE, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, KVMLoadCP(nullptr, R.Line.c_str()));
    EXPECT_EQ(R.Created, KVMFind("vm01", nullptr) == SUCCESS);
    // The table may not exist at all when nothing was ever added, so null is accepted as empty.
    EXPECT_TRUE(KSched.VMTable == nullptr || KUHTIsEmpty(KSched.VMTable) == TRUE);
  }
  EXPECT_EQ(FAILURE, KVMLoadCP(nullptr, nullptr));

  // An id longer than the record holds is read at most 63 characters at a time, never past
  // the field: the rest of it is no time, so the line restores nothing.
  const std::string Long = "VM " + LongId + " " + std::to_string(Now) + " <vm/>";
  EXPECT_EQ(FAILURE, KVMLoadCP(nullptr, Long.c_str()));
  // Looks for the id cut to 63 characters, the name a record would have if the shortened id had
  // been accepted.
  EXPECT_EQ(FAILURE, KVMFind(LongId.substr(0, 63).c_str(), nullptr));
}

TEST_F(KVMCheckpointTest, RestoringOneObjectTouchesOnlyKnownMachines)
{
  kvm_t *V = VM("vm01");
  const std::string Line = "VM vm01 " + std::to_string(Now) + " <vm RCPROC=\"6\"/>";
  const std::string Gone = "VM vm09 " + std::to_string(Now) + " <vm RCPROC=\"6\"/>";
  // With a machine passed in, a line for an unknown id is passed over with success and creates
  // nothing, whereas a null machine, as in the tests above, lets the line create its record.
  EXPECT_EQ(SUCCESS, KVMLoadCP(V, Gone.c_str()));
  EXPECT_EQ(FAILURE, KVMFind("vm09", nullptr));
  ASSERT_EQ(SUCCESS, KVMLoadCP(V, Line.c_str()));
  EXPECT_EQ(6, V->CRes.Procs);
}

} // namespace
