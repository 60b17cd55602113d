/*
 * Builds a fully populated source job, copies it with KJobDuplicate and checks the destination
 * field by field. Strings and owned records must arrive in storage of their own, which several
 * tests prove by comparing addresses or by removing the source before reading the copy again. The
 * destination's state before the call matters: an array sub-job flag, a temporary flag or an
 * existing list changes what is taken over, so tests set these first. The last tests cover
 * releasing copies, either as an array of records or as temporary jobs.
 */
#include "KJobDup.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KJobBlock.h"
#include "KJobDir.h"
#include "KJobEnv.h"
#include "KJobOpsRecorder.h"
#include "KJobState.h"
#include "KJobTestUtil.h"
#include "KMB.h"
#include "KNL.h"
#include "KNPrio.h"
#include "KReq.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Fixture for the copy tests. It resets the recorder on both sides of each test and offers
// Source(), whose distinct values let a test tell which fields travelled and which stayed behind.
class KJobDupTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KJobOpsRecReset();
  }
  void TearDown() override
  {
    // Mirrors SetUp in reverse: the recorder is reset while the base fixture is still up.
    KJobOpsRecReset();
    KJobTestBase::TearDown();
  }

  // A live job with two requirements, strings, an output path and a destination manager.
  kjob_t *Source(const char *Name)
  {
    kjob_t *J = Live(Name);
    KJobSetText(J, J->AName, "my-run");
    KUStrDup(&J->Owner, "alice");
    KJobSetText(J, J->NotifyAddress, "alice@lab.org");
    KJobSetText(J, J->Env.Output, "/home/alice/out");
    KJobSetText(J, J->Env.Error, "/home/alice/err");
    KUStrDup(&J->Env.SubmitDir, "/home/alice");
    KUStrDup(&J->RMXString, "x=GRES:gpu");
    KJobSetText(J, J->SystemID, "peer1");
    J->DestinationRM = &RMA;
    J->SystemRM = &RMA;
    // Req[0] is used without being created here, so a job from Live() already has its first
    // requirement. KReqCreate below therefore adds the second, at index 1.
    J->Req[0]->TaskCount = 8;
    J->Req[0]->TaskRequestList[0] = 8;
    // Slot 2 differs from slot 0 on purpose. The array sub-job test expects slot 0 to keep its 8
    // while this 5 becomes 0, which equal values or a single slot could not show.
    J->Req[0]->TaskRequestList[2] = 5;
    kreq_t *R1 = nullptr;
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns a pointer.
    EXPECT_EQ(SUCCESS, KReqCreate(J, &R1));
    R1->TaskCount = 2;
    R1->TaskRequestList[2] = 7;
    J->State = kjsIdle;
    J->WCLimit = 3600;
    // A slot past the first, so a copy that took just the start of the array would be noticed.
    J->SpecWCLimit[3] = 99;
    return J;
  }

  // Jobs store the addresses of these two records. As fixture members they outlive TearDown, so
  // the pointers stay valid while the base fixture cleans up.
  krm_t RMA{}, RMB{};
};

TEST_F(KJobDupTest, CopiesStringsAsFreshCopiesAndRequirementsAsNewRecords)
{
  kjob_t *S = Source("src.1");
  kjob_t *D = Live("dst.1");
  // Three of its own, to be replaced by the source's two.
  ASSERT_EQ(SUCCESS, KReqCreate(D, nullptr));
  // A null out-pointer is accepted when the caller does not need the new record.
  ASSERT_EQ(SUCCESS, KReqCreate(D, nullptr));
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, S, FALSE));

  EXPECT_STREQ("src.1", D->Name);
  ASSERT_NE(nullptr, D->AName);
  // Compares addresses, not text: the strings must be equal but lie in separate storage. The text
  // itself is checked on the next line.
  EXPECT_NE(S->AName.c_str(), D->AName.c_str());
  EXPECT_STREQ("my-run", D->AName);
  EXPECT_STREQ("/home/alice/out", D->Env.Output);
  EXPECT_EQ(nullptr, D->Env.SubmitDir); // never copied
  EXPECT_EQ(&RMA, D->DestinationRM);
  EXPECT_EQ(3600, D->WCLimit);
  EXPECT_EQ(99, D->SpecWCLimit[3]);

  ASSERT_NE(nullptr, D->Req[0]);
  ASSERT_NE(nullptr, D->Req[1]);
  // The destination had a requirement in this slot before the call. Null shows that a surplus
  // requirement is dropped, not left behind after the first two are replaced.
  EXPECT_EQ(nullptr, D->Req[2]);
  EXPECT_NE(S->Req[0], D->Req[0]);
  EXPECT_EQ(8, D->Req[0]->TaskCount);
  EXPECT_EQ(5, D->Req[0]->TaskRequestList[2]);
  EXPECT_EQ(2, D->Req[1]->TaskCount);
  EXPECT_EQ(1, D->Req[1]->Index);

  // The two records share nothing: the source can go first.
  ASSERT_EQ(SUCCESS, KJobRemove(&S));
  EXPECT_STREQ("my-run", D->AName);
  EXPECT_EQ(2, D->Req[1]->TaskCount);
}

TEST_F(KJobDupTest, ArraySubJobDestinationKeepsItsOwnIdentity)
{
  kjob_t *S = Source("master.1");
  kjob_t *D = Live("master.1[3]");
  // This flag must be on the destination before the copy, since it is what makes KJobDuplicate
  // keep the name, manager, address and output path already there.
  bmset(&D->Flags, kjfArrayJob);
  D->DestinationRM = &RMB;
  KJobSetText(D, D->NotifyAddress, "sub@lab.org");
  KJobSetText(D, D->Env.Output, "/out.3");
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, S, FALSE));

  EXPECT_STREQ("master.1[3]", D->Name);
  EXPECT_EQ(&RMB, D->DestinationRM);
  EXPECT_STREQ("sub@lab.org", D->NotifyAddress);
  EXPECT_STREQ("/out.3", D->Env.Output);
  // The source has an error path and the sub-job has none. The field stays null, so the paths are
  // not filled in from the source even where the sub-job's own is missing.
  EXPECT_EQ(nullptr, D->Env.Error);
  for (int I = 0; I < 2; I++) {
    SCOPED_TRACE(I);
    ASSERT_NE(nullptr, D->Req[I]);
    // The source holds 5 and 7 in this slot of its two requirements. Both become 0 for a sub-job,
    // while the total in slot 0 is kept, as the check after the loop shows.
    EXPECT_EQ(0, D->Req[I]->TaskRequestList[2]);
  }
  EXPECT_EQ(8, D->Req[0]->TaskRequestList[0]);
}

TEST_F(KJobDupTest, CopyOfAnArrayMasterIsASubJobWithoutTheMastersIds)
{
  kjob_t *S = Source("arr.1");
  KJobSetText(S, S->RMSubmitString, "#!/bin/sh\n");
  KJobSetText(S, S->SystemJID, "77");
  bmset(&S->Flags, kjfArrayMaster);
  // Set in both words because the copy has to turn master into sub-job in each of them; the loop
  // below checks the pair.
  bmset(&S->SpecFlags, kjfArrayMaster);
  kjob_t *D = Live("arr.1.copy");
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, S, FALSE));

  for (const kbitmap_t *F : {&D->Flags, &D->SpecFlags}) {
    EXPECT_EQ(TRUE, bmisset(F, kjfArrayJob));
    EXPECT_EQ(FALSE, bmisset(F, kjfArrayMaster));
  }
  EXPECT_EQ(TRUE, bmisset(&D->IFlags, kjifIsArrayJob));
  EXPECT_EQ(TRUE, bmisset(&D->IFlags, kjifEnvSpecified));
  // Source() and the lines above gave the master a value for each of these five fields, so null
  // here means cleared by the copy, not merely unset.
  EXPECT_EQ(nullptr, D->RMXString);
  EXPECT_EQ(nullptr, D->RMSubmitString);
  EXPECT_EQ(nullptr, D->SystemID);
  EXPECT_EQ(nullptr, D->SystemJID);
  EXPECT_EQ(nullptr, D->SystemRM);
  // Taken before the flags: the name and the destination come from the master.
  EXPECT_STREQ("arr.1", D->Name);
  EXPECT_EQ(&RMA, D->DestinationRM);
  // The source itself is left a master.
  EXPECT_EQ(TRUE, bmisset(&S->Flags, kjfArrayMaster));
}

TEST_F(KJobDupTest, TaskMapCopyKeepsItsEndSlot)
{
  kjob_t *S = Source("tm.1");
  // Five ints for a size of four: the map carries one slot beyond TaskMapSize for the -1 that ends
  // it.
  S->TaskMap = static_cast<int *>(malloc(sizeof(int) * 5));
  const int Map[] = {4, 4, 9, 2, -1};
  memcpy(S->TaskMap, Map, sizeof(Map));
  S->TaskMapSize = 4;
  kjob_t *D = Live("tm.2");
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, S, FALSE));
  ASSERT_NE(S->TaskMap, D->TaskMap);
  EXPECT_EQ(4, D->TaskMapSize);
  // Runs to 5, not to TaskMapSize, so that the end slot at index 4 is compared as well. A copy of
  // just four entries would leave the map without its end mark.
  for (int I = 0; I < 5; I++)
    EXPECT_EQ(Map[I], D->TaskMap[I]) << I;

  // An empty source map leaves the destination's map but not its size.
  kjob_t *E = Live("tm.3");
  // D still holds the map from the first copy. After copying from E the address is unchanged but
  // the size goes from 4 to 0, so code must go by TaskMapSize and not take a non-null map as a
  // filled one.
  int *Kept = D->TaskMap;
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, E, FALSE));
  EXPECT_EQ(Kept, D->TaskMap);
  EXPECT_EQ(0, D->TaskMapSize);
}

TEST_F(KJobDupTest, TemporaryDestinationStaysTemporary)
{
  kjob_t *S = Source("t.1");
  bmset(&S->IFlags, kjifHostList);
  kjob_t Temp{};
  KUStrCpy(Temp.Name, "temporary_job", sizeof(Temp.Name));
  bmset(&Temp.IFlags, kjifTemporaryJob);
  ASSERT_EQ(SUCCESS, KJobDuplicate(&Temp, S, FALSE));
  // The two checks belong together: the source's internal flags are taken over, yet the
  // destination's own temporary bit survives although the source lacks it.
  EXPECT_EQ(TRUE, bmisset(&Temp.IFlags, kjifTemporaryJob));
  EXPECT_EQ(TRUE, bmisset(&Temp.IFlags, kjifHostList));

  // A temporary source does not make a filed destination temporary.
  kjob_t *D = Live("t.2");
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, &Temp, FALSE));
  EXPECT_EQ(FALSE, bmisset(&D->IFlags, kjifTemporaryJob));
  // KJobDestroy takes the address of a pointer, hence this variable. It has to run before Temp
  // goes out of scope, as Temp is a local record holding copied data.
  kjob_t *TP = &Temp;
  KJobDestroy(&TP);
}

TEST_F(KJobDupTest, ReservationAccessListEndsWhereTheSourcesEnds)
{
  kjob_t *S = Source("a.1");
  S->RsvAList = static_cast<char **>(calloc(KMAX_JOBRSVALIST, sizeof(char *)));
  // The digit in the name picks the slot: "r1" gives '1' - '1' = 0 and "r3" gives 2. The calloc
  // above leaves slot 3 null, which ends the list.
  for (const char *N : {"r1", "r2", "r3"})
    KUStrDup(&S->RsvAList[N[1] - '1'], N);
  kjob_t *D = Live("a.2");
  D->RsvAList = static_cast<char **>(calloc(KMAX_JOBRSVALIST, sizeof(char *)));
  // Five old entries against three in the source, so slots 3 and 4 would still read "old" if the
  // copy overwrote without clearing the tail.
  for (int I = 0; I < 5; I++)
    KUStrDup(&D->RsvAList[I], "old");
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, S, FALSE));
  EXPECT_STREQ("r1", D->RsvAList[0]);
  EXPECT_STREQ("r2", D->RsvAList[1]);
  EXPECT_STREQ("r3", D->RsvAList[2]);
  EXPECT_EQ(nullptr, D->RsvAList[3]);
  EXPECT_EQ(nullptr, D->RsvAList[4]);

  // A destination without a list must have one allocated for it, still ending with null after the
  // third entry.
  kjob_t *Fresh = Live("a.3");
  ASSERT_EQ(SUCCESS, KJobDuplicate(Fresh, S, FALSE));
  ASSERT_NE(nullptr, Fresh->RsvAList);
  EXPECT_STREQ("r3", Fresh->RsvAList[2]);
  EXPECT_EQ(nullptr, Fresh->RsvAList[3]);
}

TEST_F(KJobDupTest, OwnedRecordsAreCopiedDeep)
{
  kjob_t *S = Source("o.1");
  kjblockinfo_t *BI = new kjblockinfo_t{};
  BI->BlockReason = kjneState;
  KUStrDup(&BI->BlockMsg, "held");
  // The block is filed under a null second argument and read back from the copy with the same
  // null. BI is handed over here and not deleted by the test.
  ASSERT_EQ(SUCCESS, KJobAddBlockInfo(S, nullptr, BI));
  S->Depend = new kdepend_t{};
  S->Depend->Type = kdJobStart;
  KUStrDup(&S->Depend->Value, "other.1");
  S->System = new ksysjob_t{};
  S->System->JobType = ksjtVMTracking;
  KUStrDup(&S->System->ProxyUser, "bob");
  // KUFree is stored along with the value, which suits a string made by strdup.
  KUHTAdd(&S->Variables, "COLOR", strdup("blue"), nullptr, KUFree);
  ASSERT_EQ(SUCCESS, KNPrioAlloc(&S->NodePriority));
  // GMSize has to match the array allocated next. The value goes in the last slot, so a copy one
  // element short would be caught.
  S->NodePriority->GMSize = 2;
  S->NodePriority->GMValues = new double[2](); // the record frees it with delete[]
  S->NodePriority->GMValues[1] = 2.5;
  KJobSetStartPriority(S, 3, 420);
  KMBAdd(&S->MessageBuffer, "source only", nullptr, kmbtOther, 0, 0, nullptr);

  kjob_t *D = Live("o.2");
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, S, FALSE));
  EXPECT_EQ(kjneState, KJobGetBlockReason(D, nullptr));
  EXPECT_STREQ("held", KJobGetBlockMsg(D, nullptr));
  ASSERT_NE(nullptr, D->Depend);
  EXPECT_NE(S->Depend, D->Depend);
  EXPECT_STREQ("other.1", D->Depend->Value);
  ASSERT_NE(nullptr, D->System);
  EXPECT_EQ(ksjtVMTracking, D->System->JobType);
  EXPECT_STREQ("bob", D->System->ProxyUser);
  EXPECT_NE(S->System->ProxyUser, D->System->ProxyUser);
  void *V = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&D->Variables, "COLOR", &V, nullptr));
  EXPECT_STREQ("blue", static_cast<char *>(V));
  ASSERT_NE(nullptr, D->NodePriority);
  ASSERT_NE(S->NodePriority->GMValues, D->NodePriority->GMValues);
  EXPECT_EQ(2.5, D->NodePriority->GMValues[1]);
  EXPECT_EQ(420, KJobGetStartPriority(D, 3));
  // Messages are the destination's own.
  EXPECT_EQ(nullptr, D->MessageBuffer);

  // With the source gone, a pointer shared between the two records would now refer to released
  // memory. The reads that follow depend on a deep copy.
  ASSERT_EQ(SUCCESS, KJobRemove(&S));
  EXPECT_STREQ("other.1", D->Depend->Value);
  EXPECT_EQ(2.5, D->NodePriority->GMValues[1]);
}

// The trigger table's list copy as far as the duplicate needs it: the source's records are
// appended to the destination's list.
static int JobDupTestListCopy(const karray_t *S, karray_t **D, kbool_t)
{
  if (*D == nullptr) {
    *D = new karray_t{};
    KUArrayListCreate(*D, sizeof(ktrig_t *), 2);
  }
  for (int I = 0; I < S->NumItems; I++)
    KUArrayListAppendPtr(*D, KUArrayListGetPtr(S, I));
  return SUCCESS;
}

TEST_F(KJobDupTest, TriggersAreCopiedOnlyWhenAskedFor)
{
  ktrigdir_t TD{};
  TD.ListCopy = JobDupTestListCopy;
  KTrigDirSet(&TD);
  ktrig_t T{};
  T.IsExtant = TRUE;
  kjob_t *S = Source("tr.1");
  S->Triggers = new karray_t{};
  KUArrayListCreate(S->Triggers, sizeof(ktrig_t *), 2);
  KUArrayListAppendPtr(S->Triggers, &T);
  kjob_t *D = Live("tr.2");
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, S, FALSE));
  EXPECT_EQ(nullptr, D->Triggers);
  // Same pair of jobs again, with just the last argument changed, so the difference in the result
  // comes from that argument.
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, S, TRUE));
  ASSERT_NE(nullptr, D->Triggers);
  ASSERT_EQ(1, D->Triggers->NumItems);
  // The list copy passed on T's own address, so the owner fields KJobDuplicate writes into the
  // copied trigger are visible in T.
  EXPECT_EQ(D, T.O) << "the copy belongs to the destination";
  EXPECT_EQ(kxoJob, T.OType);
  EXPECT_STREQ(D->Name, T.OID);
  // T is a local record, so the test releases the owner name that was stored in it.
  KUFree(&T.OID);
  // The registered table is the local TD; it must be unregistered before TD goes out of scope.
  KTrigDirSet(nullptr);
}

TEST_F(KJobDupTest, NodeListsAreCopied)
{
  auto N1 = std::make_unique<knode_t>();
  KUStrCpy(N1->Name, "n1", sizeof(N1->Name));
  kjob_t *S = Source("nl.1");
  KNLAdd(&S->NodeList, N1.get(), 4);
  KNLAdd(&S->Req[0]->NodeList, N1.get(), 4);
  KNLAdd(&S->ReqHList, N1.get(), 1);
  kjob_t *D = Live("nl.2");
  ASSERT_EQ(SUCCESS, KJobDuplicate(D, S, FALSE));
  EXPECT_EQ(1, KNLCount(&D->NodeList));
  EXPECT_EQ(4, KNLGetTCAtIndex(&D->NodeList, 0));
  EXPECT_EQ(1, KNLCount(&D->Req[0]->NodeList));
  EXPECT_EQ(1, KNLCount(&D->ReqHList));
  // The lists point at N1, which is destroyed when this function returns. Both jobs are therefore
  // removed here and not left to the fixture's TearDown.
  ASSERT_EQ(SUCCESS, KJobRemove(&D));
  ASSERT_EQ(SUCCESS, KJobRemove(&S));
}

TEST_F(KJobDupTest, RefusesNullAndSelf)
{
  kjob_t *S = Source("n.1");
  EXPECT_EQ(FAILURE, KJobDuplicate(nullptr, S, FALSE));
  EXPECT_EQ(FAILURE, KJobDuplicate(S, nullptr, FALSE));
  EXPECT_EQ(FAILURE, KJobDuplicate(S, S, FALSE));
  // The refused self-copy must leave the job untouched; replacing a string by itself would mean
  // releasing the text that is about to be read.
  EXPECT_STREQ("my-run", S->AName);
}

TEST_F(KJobDupTest, DestroyListReleasesUpToTheFirstUnnamedRecord)
{
  kjob_t *S = Source("l.0");
  std::unique_ptr<kjob_t[]> List(new kjob_t[3]);
  for (int I = 0; I < 3; I++) {
    ASSERT_EQ(SUCCESS, KJobDuplicate(&List[I], S, FALSE));
    // Clears the temporary mark, so the release below is tested on records not flagged as
    // temporary.
    bmunset(&List[I].IFlags, kjifTemporaryJob);
  }
  // An empty name ends the list early. With a count of 3, index 0 is released, index 1 stops the
  // walk and index 2 is left alone.
  List[1].Name[0] = '\0';
  ASSERT_EQ(SUCCESS, KJobDestroyList(List.get(), 3));
  EXPECT_EQ(nullptr, List[0].AName);
  EXPECT_EQ(nullptr, List[0].Req[0]);
  // Not reached: the second record has no name.
  EXPECT_STREQ("my-run", List[2].AName);
  // The live source, which shares the name of the first record, is still filed.
  kjob_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KJobDirFind("l.0", &Found, kjsmBasic));
  EXPECT_EQ(S, Found);
  ASSERT_EQ(SUCCESS, KJobDestroyList(&List[2], 1));
  ASSERT_EQ(SUCCESS, KJobDestroyList(&List[1], 1)); // stops at once
  EXPECT_EQ(FAILURE, KJobDestroyList(nullptr, 1));
  // Only the second record still holds what it was given.
  List[1].Name[0] = 'x';
  // The name was "l.0" with its first character zeroed, so writing 'x' makes it "x.0". The record
  // counts as named again and the call releases it.
  ASSERT_EQ(SUCCESS, KJobDestroyList(&List[1], 1));
}

// A scheduler's copy of a job (a temporary record) takes as many requirement records as the
// source has, each its own; a copy of a one-requirement job makes no block for the other
// slots, and one of two requirements does. Freeing the copies frees them whole.
TEST_F(KJobDupTest, TemporaryCopyHoldsItsOwnRequirementSlots)
{
  kjob_t *Two = Source("src.slots");
  kjob_t *One = Live("one.slots");
  One->Req[0]->TaskCount = 3;
  // N is the number of requirements in S, and TC0 the task count expected in the first one.
  struct Row {
    kjob_t *S;
    int N;
    int TC0;
  };
  const Row Rows[] = {{One, 1, 3}, {Two, 2, 8}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.S->Name);
    kjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KJobMakeTemp(&T));
    ASSERT_NE(nullptr, T);
    ASSERT_EQ(SUCCESS, KJobDuplicate(T, R.S, FALSE));
    for (int I = 0; I < R.N; I++) {
      SCOPED_TRACE(I);
      ASSERT_NE(nullptr, T->Req[I]);
      EXPECT_NE(R.S->Req[I], T->Req[I]);
      EXPECT_EQ(I, T->Req[I]->Index);
      EXPECT_EQ(R.S->Req[I]->TaskCount, T->Req[I]->TaskCount);
    }
    EXPECT_EQ(R.TC0, T->Req[0]->TaskCount);
    // The bound is inclusive: Req can be read at index KMAX_REQ_PER_JOB, and that slot is null
    // too.
    for (int I = R.N; I <= KMAX_REQ_PER_JOB; I++)
      EXPECT_EQ(nullptr, T->Req[I]);
    // One requirement gives 1 > 1, false, so no extra block; two give true.
    EXPECT_EQ(R.N > 1, T->Req.Spilled());
    EXPECT_EQ(SUCCESS, KJobFreeTemp(&T));
    EXPECT_EQ(nullptr, T);
  }
}
