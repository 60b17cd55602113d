// The reservation transition record: filling from a live reservation, publishing, release,
// copy, constraint test, attribute text and the element "rsv".
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KOTransition.h"
#include "KRsvAttrTestModel.h"
#include "KRsvTrans.h"
#include "KRsvTransQuery.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Follows a transition record through its life: filled from a live reservation, published on the
// object queue, rendered as text and XML, matched, copied and released. Full supplies a
// reservation with many fields set, and Drain takes published records back off the queue. Records
// from Drain or KRsvTransitionAllocate belong to the test, which must free them, while those on
// the stack are filled directly. SetUp prepares the queue and its mutex after the base fixture,
// since KRsvTransition publishes through them.
class KRsvTransTest : public KRsvAttrTestBase {
 protected:
  void SetUp() override
  {
    KRsvAttrTestBase::SetUp();
    // The transition state is reset before the queue is set up and again at the end, so one test's
    // records do not reach the next.
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    KObjectQueueMutexInit();
  }
  void TearDown() override
  {
    KOTransitionReset();
    KRsvAttrTestBase::TearDown();
  }

  // Takes every reservation record off the object queue (owned by the caller).
  static std::vector<ktransrsv_t *> Drain()
  {
    std::vector<ktransrsv_t *> Out;
    KXMLOTypeEnum OType;
    void *O = nullptr;
    // The loop runs until the queue reports failure, so a later Drain returns just what was
    // published in between.
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
      // Records of other object types are freed here, because the caller gets reservation records
      // alone and would otherwise leak the rest.
      if (OType == kxoRsv)
        Out.push_back(static_cast<ktransrsv_t *>(O));
      else
        KOTransitionFree(OType, O);
    }
    return Out;
  }

  // A reservation with values in most of the attributes the record carries.
  krsv_t *Full(const char *Name)
  {
    krsv_t *R = Rsv(Name);
    R->Type = krtUser;
    R->StartTime = KRSVTEST_NOW + 60;
    // End minus start is 3660 - 60 = 3600, the duration that the tests below expect.
    R->EndTime = KRSVTEST_NOW + 3660;
    R->ExpireTime = KRSVTEST_NOW + 7200;
    R->AllocNC = 2;
    R->AllocTC = 8;
    R->AllocPC = 16;
    R->OwnerPreemptQT = 30;
    R->LastChargeTime = KRSVTEST_NOW - 600;
    R->CBPS = 11;
    R->CRPS = 22;
    R->TBPS = 33;
    R->TRPS = 44;
    R->Charge = TRUE;
    // EXPECT is used here since ASSERT cannot return from a function that yields a pointer. A
    // refused value is recorded and the rest are still set.
    EXPECT_EQ(SUCCESS, Set(R, kraComment, "weekly maintenance"));
    EXPECT_EQ(SUCCESS, Set(R, kraLabel, "maint"));
    EXPECT_EQ(SUCCESS, Set(R, kraRsvGroup, "grp1"));
    EXPECT_EQ(SUCCESS, Set(R, kraPriority, "500"));
    EXPECT_EQ(SUCCESS, Set(R, kraMaxJob, "4"));
    EXPECT_EQ(SUCCESS, Set(R, kraCTime, "1699990000"));
    EXPECT_EQ(SUCCESS, Set(R, kraHostExp, "n[1-4]"));
    EXPECT_EQ(SUCCESS, Set(R, kraRequiredUserList, "bob"));
    EXPECT_EQ(SUCCESS, Set(R, kraRequiredAcctList, "a1,a2"));
    EXPECT_EQ(SUCCESS, Set(R, kraGlobalID, "peer.17"));
    EXPECT_EQ(SUCCESS, Set(R, kraSID, "peer"));
    EXPECT_EQ(SUCCESS, Set(R, kraRsvParent, "sr.1"));
    // Two access entries and one credential entry, in this order. The tests rely on both the
    // counts and the positions.
    EXPECT_EQ(SUCCESS, KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, 0, nullptr, FALSE));
    EXPECT_EQ(SUCCESS, KACLSet(&R->ACL, kaGroup, "staff", kcmpSEQ, 0, nullptr, FALSE));
    EXPECT_EQ(SUCCESS, KACLSet(&R->CL, kaUser, "alice", kcmpSEQ, 0, nullptr, FALSE));
    return R;
  }

  static std::string Attr(const kxml_t *E, const char *Name)
  {
    char Buf[1024] = "";
    // The marker tells an attribute that is missing from one written as an empty string.
    if (KXMLGetAttr(E, Name, nullptr, Buf, sizeof(Buf)) == FAILURE)
      return "<absent>";
    return Buf;
  }

  static std::vector<std::string> ChildNames(const kxml_t *E)
  {
    std::vector<std::string> Out;
    for (int I = 0; I < E->CCount; I++)
      if (E->C[I] != nullptr)
        Out.emplace_back(E->C[I]->Name != nullptr ? E->C[I]->Name : "");
    return Out;
  }
};

// Every text attribute of the record reads as the live reservation's own text.
TEST_F(KRsvTransTest, RecordTextMatchesTheLiveReservation)
{
  krsv_t *R = Full("maint.1");
  ktransrsv_t T;
  ASSERT_EQ(SUCCESS, KRsvToTransitionStruct(R, &T));
  const KRsvAttrEnum Rows[] = {kraName, kraAAccount, kraAGroup, kraAQOS, kraAUser, kraComment,
      kraFlags, kraGlobalID, kraHostExp, kraLabel, kraOwner, kraPartition, kraProfile,
      kraRequiredAcctList, kraRequiredUserList, kraReqNodeCount, kraReqTaskCount, kraReqTPN,
      kraRsvGroup, kraRsvParent, kraSID, kraSubType, kraType, kraAllocNodeCount,
      kraAllocProcCount, kraAllocTaskCount, kraMaxJob, kraCTime, kraExpireTime, kraPriority,
      kraStartTime, kraEndTime, kraDuration, kraCharge, kraStatCBPS, kraStatCRPS, kraStatTBPS,
      kraStatTRPS, kraOwnerPreemptQT, kraLastChargeTime};
  for (KRsvAttrEnum A : Rows) {
    SCOPED_TRACE(KRsvAttr[A]);
    std::string Out;
    ASSERT_EQ(SUCCESS, KRsvTransitionAToString(&T, A, Out));
    // Show gives the live reservation's text, so the record is held to the same rendering without
    // repeating expected strings here.
    EXPECT_EQ(Show(R, A), Out);
  }
  EXPECT_EQ("maint.1", T.Name);
  EXPECT_EQ(3600, T.Duration);
  // The node list is compared through the field because KRsvTransitionAToString refuses
  // kraAllocNodeList, as a later test shows.
  EXPECT_EQ(Show(R, kraAllocNodeList), T.AllocNodeList);
  ASSERT_EQ(2u, T.ACL.size());
  ASSERT_EQ(1u, T.CL.size());
  EXPECT_NE(std::string::npos, T.ACL[0].find("bob"));
  EXPECT_NE(std::string::npos, T.ACL[1].find("staff"));
  EXPECT_NE(std::string::npos, T.CL[0].find("alice"));
}

// Each access entry of the record is the text the entry's element is written as, in a
// buffer of 1,024 bytes: entries that need escaping are written escaped, and an entry whose
// text does not fit (the writer counts a declaration and line break of 23 bytes more) is left
// out, the ones after it kept. The last that fits and the first that does not are both here.
TEST_F(KRsvTransTest, AccessEntriesAreTheirElementsTextAndTooLongOnesAreLeftOut)
{
  krsv_t *R = Rsv("acl.1");
  EXPECT_EQ(SUCCESS, KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, 0, nullptr, FALSE));
  EXPECT_EQ(SUCCESS, KACLSet(&R->ACL, kaGroup, "a<b>&\"c", kcmpSEQ, 0, nullptr, FALSE));
  // "<ACL aff="unavailable" cmp="%=" name="..." type="ACCT"/>" is 53 bytes and the name,
  // with type "CLASS" 54.
  const std::string Fits(1001 - 53, 'f'), TooLong(1002 - 54, 't');
  EXPECT_EQ(SUCCESS, KACLSet(&R->ACL, kaAcct, Fits.c_str(), kcmpSEQ, 0, nullptr, FALSE));
  EXPECT_EQ(SUCCESS, KACLSet(&R->ACL, kaClass, TooLong.c_str(), kcmpSEQ, 0, nullptr, FALSE));
  // An entry after the oversized one shows that skipping it does not end the loop.
  EXPECT_EQ(SUCCESS, KACLSet(&R->ACL, kaQOS, "high", kcmpSEQ, 0, nullptr, FALSE));
  EXPECT_EQ(SUCCESS, KACLSet(&R->CL, kaUser, "alice", kcmpSEQ, 0, nullptr, FALSE));
  // The entries as their elements are written into 1,024 bytes.
  auto Written = [](const kacl_t *L, kbool_t IsCL) {
    std::vector<std::string> Out;
    for (const kacl_t *E = L; E != nullptr; E = E->Next) {
      kxml_t *X = nullptr;
      char Buf[1024];
      // The text is taken only if both steps succeed, so an entry too long for Buf drops out of
      // the expected list as it must from the record.
      if (KACLToXML(E, &X, nullptr, IsCL) == SUCCESS &&
          KXMLToString(X, Buf, sizeof(Buf), nullptr, TRUE, FALSE) == SUCCESS)
        Out.emplace_back(Buf);
      // The element is destroyed after a failed write as well, since KACLToXML may already have
      // made it.
      KXMLDestroyE(&X);
    }
    return Out;
  };
  ktransrsv_t T;
  ASSERT_EQ(SUCCESS, KRsvToTransitionStruct(R, &T));
  EXPECT_EQ(Written(R->ACL, FALSE), T.ACL);
  EXPECT_EQ(Written(R->CL, TRUE), T.CL);
  std::string Seen;
  // A shortened line per entry keeps the failure message readable next to names of 948 characters.
  for (const std::string &A : T.ACL)
    Seen += A.substr(0, 60) + " (" + std::to_string(A.size()) + ")\n";
  ASSERT_EQ(4u, T.ACL.size()) << Seen;
  // Index 2 is the longest entry that fits. The oversized one would have been index 3, where
  // "high" now stands.
  EXPECT_EQ(1001u, T.ACL[2].size());
  EXPECT_NE(std::string::npos, T.ACL[1].find("name=\"a&lt;b&gt;&amp;&quot;c\""));
  EXPECT_NE(std::string::npos, T.ACL[3].find("high"));
}

TEST_F(KRsvTransTest, ElementCarriesAccessEntriesAsChildrenAndTheAttributes)
{
  krsv_t *R = Full("maint.2");
  ktransrsv_t T;
  ASSERT_EQ(SUCCESS, KRsvToTransitionStruct(R, &T));
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTransitionToXML(&T, &E, nullptr));
  ASSERT_NE(nullptr, E);
  EXPECT_STREQ("rsv", E->Name);
  // Access entries come before credential entries, and both are children rather than attributes.
  EXPECT_EQ((std::vector<std::string>{"ACL", "ACL", "CL"}), ChildNames(E));
  EXPECT_EQ("maint.2", Attr(E, "Name"));
  EXPECT_EQ("weekly maintenance", Attr(E, "comment"));
  EXPECT_EQ("4", Attr(E, "MaxJob"));
  EXPECT_EQ(std::to_string(KRSVTEST_NOW + 7200), Attr(E, "expiretime"));
  EXPECT_EQ("TRUE", Attr(E, "Charge"));
  EXPECT_EQ("3600", Attr(E, "duration"));
  KXMLDestroyE(&E);

  // A given list selects the attributes, in that order, and nothing else.
  const KRsvAttrEnum List[] = {kraLabel, kraRsvGroup, kraNONE};
  ASSERT_EQ(SUCCESS, KRsvTransitionToXML(&T, &E, List));
  // Two attributes and no children: an explicit list also switches off the access entries that the
  // null list wrote above.
  EXPECT_EQ(2, E->ACount);
  EXPECT_EQ(0, E->CCount);
  EXPECT_EQ("maint", Attr(E, "Label"));
  EXPECT_EQ("grp1", Attr(E, "RsvGroup"));
  KXMLDestroyE(&E);
}

TEST_F(KRsvTransTest, EmptyReservationHasNoListsNoChildrenAndNoZeroOnlyAttributes)
{
  krsv_t *R = Rsv("bare");
  ktransrsv_t T;
  ASSERT_EQ(SUCCESS, KRsvToTransitionStruct(R, &T));
  EXPECT_TRUE(T.ACL.empty());
  EXPECT_TRUE(T.CL.empty());
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTransitionToXML(&T, &E, nullptr));
  EXPECT_EQ(0, E->CCount);
  // Unset values are left out of the element, though asking for the expiry time directly below
  // gives "0" and MaxJob gives an empty string.
  EXPECT_EQ("<absent>", Attr(E, "expiretime"));
  EXPECT_EQ("<absent>", Attr(E, "MaxJob"));
  EXPECT_EQ("<absent>", Attr(E, "OwnerPreemptQT"));
  KXMLDestroyE(&E);
  std::string Out;
  ASSERT_EQ(SUCCESS, KRsvTransitionAToString(&T, kraExpireTime, Out));
  EXPECT_EQ("0", Out);
  ASSERT_EQ(SUCCESS, KRsvTransitionAToString(&T, kraMaxJob, Out));
  EXPECT_EQ("", Out);
}

TEST_F(KRsvTransTest, InfiniteEndRendersInfinity)
{
  struct Row {
    const char *Name;
    long End;
    const char *Duration, *EndText;
  };
  const Row Rows[] = {
      {"at the cap", 2140000000L, "INFINITY", "INFINITY"},
      {"just below the cap", 2139999999L, "INFINITY", "INFINITY"},
      {"finite", KRSVTEST_NOW + 100, "100", nullptr},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    ktransrsv_t T;
    // The record is filled by hand, so the rendering is tested without a live reservation.
    T.StartTime = KRSVTEST_NOW;
    T.EndTime = Rw.End;
    T.Duration = Rw.End - KRSVTEST_NOW;
    std::string Out;
    ASSERT_EQ(SUCCESS, KRsvTransitionAToString(&T, kraDuration, Out));
    EXPECT_EQ(Rw.Duration, Out);
    ASSERT_EQ(SUCCESS, KRsvTransitionAToString(&T, kraEndTime, Out));
    EXPECT_EQ(Rw.EndText ? std::string(Rw.EndText) : std::to_string(Rw.End), Out);
  }
}

TEST_F(KRsvTransTest, AttributesWithoutRecordTextFail)
{
  ktransrsv_t T;
  T.Name = "x";
  // Some of these, such as the access lists and the node list, do have a field in the record but
  // still have no text through this function.
  const KRsvAttrEnum Rows[] = {kraACL, kraAllocNodeList, kraCL, kraCreds, kraHostExpIsSpecified,
      kraIsActive, kraJState, kraNodeSetPolicy, kraReqFeatureMode, kraReqVC, kraSpecName,
      kraSysJobID, kraSysJobTemplate, kraUIndex, kraVariables, kraVMUsagePolicy};
  for (KRsvAttrEnum A : Rows) {
    SCOPED_TRACE(KRsvAttr[A]);
    std::string Out = "stale";
    EXPECT_EQ(FAILURE, KRsvTransitionAToString(&T, A, Out));
    // A failure also empties the output, so the caller cannot mistake the old "stale" for a value.
    EXPECT_EQ("", Out);
  }
  std::string Out;
  EXPECT_EQ(FAILURE, KRsvTransitionAToString(nullptr, kraName, Out));
}

// Several names once had to all name the record, so a request for two reservations read none.
TEST_F(KRsvTransTest, ConstraintsAreNameFiltersOfWhichOneMustMatch)
{
  ktransrsv_t T;
  T.Name = "rsv.1";
  auto Make = [](const char *Name) {
    krsvconstraint_t C;
    C.AType = kraName;
    strcpy(C.AVal[0], Name);
    return C;
  };
  struct Row {
    const char *Name;
    std::vector<const char *> Names;
    kbool_t Expect;
  };
  const Row Rows[] = {
      {"empty list", {}, TRUE},
      {"one naming it", {"rsv.1"}, TRUE},
      {"two naming it", {"rsv.1", "rsv.1"}, TRUE},
      {"two naming different reservations", {"rsv.1", "rsv.2"}, TRUE},
      {"the second of three naming it", {"rsv.2", "rsv.1", "rsv.3"}, TRUE},
      {"two naming others", {"rsv.2", "rsv.3"}, FALSE},
      {"case differs", {"RSV.1"}, FALSE},
      {"prefix only", {"rsv"}, FALSE},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    std::vector<krsvconstraint_t> Cs;
    for (const char *N : Rw.Names)
      Cs.push_back(Make(N));
    // Cs is complete before its elements' addresses are passed on, as a growing vector would move
    // them.
    karray_t L;
    KUArrayListCreate(&L, sizeof(krsvconstraint_t), 4);
    for (krsvconstraint_t &C : Cs)
      KUArrayListAppend(&L, &C);
    // The comparison takes the whole name and its case: "rsv" and "RSV.1" do not match "rsv.1".
    EXPECT_EQ(Rw.Expect, KRsvTransitionMatchesConstraints(&T, &L));
    KUArrayListFree(&L);
  }
  EXPECT_EQ(TRUE, KRsvTransitionMatchesConstraints(&T, nullptr));
  // A null record matches nothing, even with the null list that lets a real record through.
  EXPECT_EQ(FALSE, KRsvTransitionMatchesConstraints(nullptr, nullptr));
}

TEST_F(KRsvTransTest, PublishedRecordsFullAndDeletion)
{
  krsv_t *R = Full("maint.3");
  ASSERT_EQ(SUCCESS, KRsvTransition(R, FALSE));
  ASSERT_EQ(SUCCESS, KRsvTransition(R, TRUE));
  // A null reservation is accepted but queues nothing, which the count of two below confirms.
  EXPECT_EQ(SUCCESS, KRsvTransition(nullptr, FALSE));
  std::vector<ktransrsv_t *> Got = Drain();
  ASSERT_EQ(2u, Got.size());

  // Records come off in the order they were published: the full one first, then the deletion.
  EXPECT_EQ("maint.3", Got[0]->Name);
  EXPECT_FALSE(bmisset(&Got[0]->TFlags, ktransfDeleteExisting));
  EXPECT_EQ("maint", Got[0]->Label);
  EXPECT_EQ(2u, Got[0]->ACL.size());

  // A deletion record holds only the name and the flag.
  ktransrsv_t Only;
  Only.Name = "maint.3";
  bmset(&Only.TFlags, ktransfDeleteExisting);
  EXPECT_TRUE(bmisset(&Got[1]->TFlags, ktransfDeleteExisting));
  kxml_t *A = nullptr, *B = nullptr;
  KRsvTransitionToXML(Got[1], &A, nullptr);
  KRsvTransitionToXML(&Only, &B, nullptr);
  char BA[4096], BB[4096];
  KXMLToString(A, BA, sizeof(BA), nullptr, TRUE, FALSE);
  KXMLToString(B, BB, sizeof(BB), nullptr, TRUE, FALSE);
  // Comparing with a hand-made record of name and flag catches a further field that the writer
  // would show in the deletion record.
  EXPECT_STREQ(BB, BA);
  EXPECT_TRUE(Got[1]->ACL.empty());
  EXPECT_EQ(0, Got[1]->StartTime);
  KXMLDestroyE(&A);
  KXMLDestroyE(&B);
  for (ktransrsv_t *T : Got) {
    // T is the loop's own copy of the pointer, and the call sets that copy to null after releasing
    // the record.
    EXPECT_EQ(SUCCESS, KRsvTransitionFree(&T));
    EXPECT_EQ(nullptr, T);
  }
}

TEST_F(KRsvTransTest, LongNamesAreCutTo63Characters)
{
  const std::string Long(64, 'r');
  krsv_t *R = Rsv(Long.c_str());
  // The full record and the deletion must cut alike: a deletion carrying the 64-character name
  // would not equal the name published before it.
  for (kbool_t Deleted : {FALSE, TRUE}) {
    SCOPED_TRACE(Deleted ? "deletion" : "full");
    ASSERT_EQ(SUCCESS, KRsvTransition(R, Deleted));
    std::vector<ktransrsv_t *> Got = Drain();
    ASSERT_EQ(1u, Got.size());
    EXPECT_EQ(Long.substr(0, 63), Got[0]->Name);
    KRsvTransitionFree(&Got[0]);
  }
}

TEST_F(KRsvTransTest, CopySharesNothingWithItsSource)
{
  krsv_t *R = Full("maint.4");
  ktransrsv_t *Src = nullptr, *Dst = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTransitionAllocate(&Src));
  ASSERT_EQ(SUCCESS, KRsvTransitionAllocate(&Dst));
  ASSERT_EQ(SUCCESS, KRsvToTransitionStruct(R, Src));
  ASSERT_EQ(SUCCESS, KRsvTransitionCopy(Src, Dst));
  EXPECT_EQ(Src->Label, Dst->Label);
  EXPECT_EQ(Src->ACL, Dst->ACL);
  EXPECT_EQ(Src->EndTime, Dst->EndTime);
  // Changing a string and clearing a list in the copy would show in the source if the two shared
  // storage.
  Dst->Label = "changed";
  Dst->ACL.clear();
  EXPECT_EQ("maint", Src->Label);
  EXPECT_EQ(2u, Src->ACL.size());
  // Each record releases what it holds; the copy outlives its source.
  EXPECT_EQ(SUCCESS, KRsvTransitionFree(&Src));
  EXPECT_EQ("changed", Dst->Label);
  EXPECT_EQ(SUCCESS, KRsvTransitionFree(&Dst));
  // The first release set Dst to null, so a second one fails instead of freeing the record twice.
  EXPECT_EQ(FAILURE, KRsvTransitionFree(&Dst));
  EXPECT_EQ(FAILURE, KRsvTransitionFree(nullptr));
  EXPECT_EQ(FAILURE, KRsvTransitionAllocate(nullptr));
  EXPECT_EQ(FAILURE, KRsvTransitionCopy(nullptr, Dst));
}

} // namespace
