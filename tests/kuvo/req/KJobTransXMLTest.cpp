// Job transition records as XML: the full element, the queue display's summary, the peer
// view, array children, and the provisional record of a submission.
#include "KJobTransXML.h"

#include <string>

#include <gtest/gtest.h>

#include "KJobTrans.h"
#include "KOTransition.h"
#include "KReqAttr.h"
#include "KReqTestModel.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXMLTag.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Fixture for the transition record tests. Transition state is reset before and after each test,
// so a record that one test queues does not reach the next. The three static helpers build a
// record, read an attribute back as text and parse a request; elements they or the converters hand
// out are destroyed by the test itself.
class KJobTransXMLTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    KReqRegister();
    KOTransitionReset();
    // A fatal failure here returns from SetUp, so the mutex call below is skipped and the test
    // body does not run, though TearDown still does.
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    KObjectQueueMutexInit();
  }
  void TearDown() override
  {
    // The reverse of SetUp: the transition state goes first, while the base fixture is still up.
    KOTransitionReset();
    KReqTest::TearDown();
  }

  // Builds the smallest record the converters are given here: a name, a state, an owner, a limit,
  // four processors and one requirement. The tests never delete the requirement; it is handed over
  // to the record's slot.
  static ktransjob_t Rec(const char *Name, KJobStateEnum S, const char *User = "ann")
  {
    ktransjob_t T;
    T.Name = Name;
    T.State = S;
    T.User = User;
    T.RequestedMaxWalltime = 8639999;
    T.MaxProcessorCount = 4;
    T.Requirements[0] = new ktransreq_t;
    return T;
  }
  static std::string Attr(const kxml_t *E, const char *Name)
  {
    // The status of the read is ignored on purpose: an attribute that is not there leaves the
    // marker in place, which tells it apart from one that is present but empty.
    std::string V = "<absent>";
    KXMLGetAttrKString(E, Name, nullptr, V);
    return V;
  }
  static kxml_t *Parse(const char *Text)
  {
    kxml_t *E = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The caller owns the element and destroys it.
    EXPECT_EQ(SUCCESS, KXMLFromLocalString(&E, Text)) << Text;
    return E;
  }
};

TEST_F(KJobTransXMLTest, FullElementAndSummaryOfProcessorsAndLimits)
{
  ktransjob_t T = Rec("j1", kjsIdle);
  // The literal is split because B is a hex digit: written in one piece, the escape would swallow
  // it. The separator byte between the two settings is what comes out as "~rs\3b" in the expected
  // Env text below.
  T.Environment = "A=1\x1e" "B=2";
  kxml_t *E = nullptr;
  // This attribute list ends with 0.
  const int List[] = {kjaReqAWDuration, kjaReqProcs, kjaEnv, kjaState, 0};
  ASSERT_EQ(SUCCESS, KJobTransitionToXML(&T, &E, TRUE, List, nullptr));
  EXPECT_EQ("8639999", Attr(E, "ReqAWDuration"));
  EXPECT_EQ("4", Attr(E, "ReqProcs"));
  EXPECT_EQ("\\STARTA=1~rs\\3bB=2", Attr(E, "Env"));
  EXPECT_EQ("Idle", Attr(E, "State"));
  ASSERT_EQ(1, E->CCount) << "one requirement element";
  KXMLDestroyE(&E);

  // The flag takes ReqProcs out of the full element although the list still names it. The summary
  // ignores the flag, so the same record shows "4" there.
  bmset(&KSched.Flags, kschedfShowRequestedProcs);
  ASSERT_EQ(SUCCESS, KJobTransitionToXML(&T, &E, TRUE, List, nullptr));
  EXPECT_EQ("<absent>", Attr(E, "ReqProcs"));
  KXMLDestroyE(&E);
  ASSERT_EQ(SUCCESS, KJobTransitionBaseToXML(&T, &E, "", "ann"));
  EXPECT_EQ("4", Attr(E, "ReqProcs")) << "the summary always shows it";
  EXPECT_EQ("8639999", Attr(E, "ReqAWDuration"));
  KXMLDestroyE(&E);
}

// The summary's wall-clock limit: the plain number while finite, the words of an endless one
// past the time range, on both the tree and the text road.
TEST_F(KJobTransXMLTest, SummaryLimitIsTheNumberOrInfinity)
{
  // The rows sit on both sides of the switch to words. KMAX_TIME - 2 still prints as 2139999998,
  // while KMAX_TIME - 1 and anything above it print as INFINITY; the negative side mirrors this
  // with a leading minus.
  const struct {
    long Limit;
    const char *Want;
  } Rows[] = {
      {0, "0"},
      {60, "60"},
      {-5, "-5"},
      {8639999, "8639999"},
      {KMAX_TIME - 2, "2139999998"},
      {KMAX_TIME - 1, "INFINITY"},
      {0x7fffffffL, "INFINITY"},
      {-(KMAX_TIME - 2), "-2139999998"},
      {-(KMAX_TIME - 1), "-INFINITY"},
  };
  kjobtransview_t View;
  // The view depends on the requestor and not on the job, so one view serves every row.
  KJobTransitionViewFor("", "ann", &View);
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Limit);
    ktransjob_t T = Rec("j1", kjsIdle);
    T.RequestedMaxWalltime = R.Limit;
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KJobTransitionBaseToXML(&T, &E, "", "ann"));
    EXPECT_EQ(R.Want, Attr(E, "ReqAWDuration"));
    KXMLDestroyE(&E);
    kxmltag_t Tag;
    ASSERT_EQ(SUCCESS, KJobTransitionBaseToTag(&T, View, Tag, kjstEligible));
    std::string Text;
    Tag.Write(Text, "job");
    // The leading space and the closing quote pin the whole attribute: a wanted "60" cannot match
    // inside "600", nor the name inside a longer one.
    EXPECT_NE(std::string::npos, Text.find(std::string(" ReqAWDuration=\"") + R.Want + "\""))
        << Text;
  }
}

TEST_F(KJobTransXMLTest, CompletionCodeOfCancelledAndPreemptedJobs)
{
  ktransjob_t T = Rec("c1", kjsRunning);
  // The job is marked cancelled and preempted but still runs, so the summary must show no
  // completion code at all.
  bmset(&T.TFlags, ktransfWasCanceled);
  // Preemption is recognised from this message text; rows marked Preempted below reuse it.
  T.Messages = "<Messages><message DATA=\"job preempted\"/></Messages>";
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KJobTransitionBaseToXML(&T, &E, "", "ann"));
  EXPECT_EQ("<absent>", Attr(E, "CompletionCode"));
  KXMLDestroyE(&E);
  // The queue display's completed section says how a job ended by its code alone, as the
  // live display does: a job preempted once may have run to its end since.
  struct Row {
    const char *Name;
    bool Canceled, Preempted;
    int Code;
    const char *Want;
    const char *WantShown; // in the queue display's completed section
  };
  // In the default summary a cancel with a nonzero code comes first, then preemption, then a plain
  // cancel, then the number. So code 3 gives CNCLD(3) even when preempted, while code 0 with both
  // marks gives PRMPTD. The completed section leaves preemption out, which turns those two PRMPTD
  // rows into CNCLD and 5.
  const Row Rows[] = {
      {"cancelled, code 0, preempted", true, true, 0, "PRMPTD", "CNCLD"},
      {"cancelled with a code", true, true, 3, "CNCLD(3)", "CNCLD(3)"},
      {"cancelled, code 0", true, false, 0, "CNCLD", "CNCLD"},
      {"preempted", false, true, 5, "PRMPTD", "5"},
      {"plain exit code", false, false, 0, "0", "0"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ktransjob_t D = Rec("c2", kjsCompleted);
    if (R.Canceled)
      bmset(&D.TFlags, ktransfWasCanceled);
    if (R.Preempted)
      D.Messages = T.Messages;
    D.CompletionCode = R.Code;
    ASSERT_EQ(SUCCESS, KJobTransitionBaseToXML(&D, &E, "", "ann"));
    EXPECT_EQ(R.Want, Attr(E, "CompletionCode"));
    KXMLDestroyE(&E);
    ASSERT_EQ(SUCCESS, KJobTransitionBaseToXML(&D, &E, "", "ann", kjstCompleted));
    EXPECT_EQ(R.WantShown, Attr(E, "CompletionCode"));
    KXMLDestroyE(&E);
  }
}

TEST_F(KJobTransXMLTest, SummaryHidesCredentialsAndShowsBlockReasonsToTheOwner)
{
  bmset(&KSched.DisplayFlags, kcdHideCreds);
  // The capital matters: the rows below ask as "ann" and as "Ann" to tell a comparison that
  // ignores case from an exact one.
  ktransjob_t T = Rec("h1", kjsIdle, "Ann");
  T.Group = "staff";
  T.BlockReason = "NoResource:no nodes";
  struct Row {
    const char *Name, *Auth, *User, *Group, *Block;
  };
  // Two checks of different strictness meet here. Names are uncovered for the owner in either
  // case, but the block reason needs the exact spelling, so "ann" sees the user and group and
  // still gets no reason.
  const Row Rows[] = {
      {"another user sees dashes", "bob", "--------", "--------", "<absent>"},
      {"the owner in other case sees the names, not the reason", "ann", "Ann", "staff", "<absent>"},
      {"the owner by exact name sees the reason", "Ann", "Ann", "staff", "NoResource:no nodes"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KJobTransitionBaseToXML(&T, &E, "VERBOSE", R.Auth));
    EXPECT_EQ(R.User, Attr(E, "User"));
    EXPECT_EQ(R.Group, Attr(E, "Group"));
    EXPECT_EQ(R.Block, Attr(E, "BlockReason"));
    EXPECT_EQ("Idle", Attr(E, "State")) << "the state stays readable";
    KXMLDestroyE(&E);
  }
}

TEST_F(KJobTransXMLTest, ArrayChildren)
{
  ktransjob_t M = Rec("arr.5", kjsRunning);
  M.ArrayMasterID = 5;
  bmset(&M.TFlags, ktransfArrayMasterJob);
  // Children of two arrays are interleaved, so the filter has to skip records in the middle of the
  // list and not just at its end.
  ktransjob_t Subs[5] = {Rec("arr.5[1]", kjsRunning), Rec("other[1]", kjsIdle),
                         Rec("arr.5[2]", kjsIdle), Rec("other[2]", kjsIdle),
                         Rec("arr.5[3]", kjsCompleted)};
  const long Ids[5] = {5, 6, 5, 6, 5};
  karray_t List;
  KUArrayListCreate(&List, sizeof(void *), 8);
  for (int I = 0; I < 5; I++) {
    Subs[I].ArrayMasterID = Ids[I];
    bmset(&Subs[I].TFlags, ktransfArraySubJob);
    // The list holds pointers into Subs, not copies, so Subs has to outlive it.
    KUArrayListAppendPtr(&List, &Subs[I]);
  }
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KJobTransitionArraySubjobsToXML(&M, &List, &E));
  ASSERT_EQ(3, E->CCount);
  // Of the masters 5, 6, 5, 6, 5 three match, and they keep the list's order: the second child is
  // the third record of Subs.
  EXPECT_EQ("arr.5[2]", Attr(E->C[1], "Name"));
  EXPECT_EQ("Completed", Attr(E->C[2], "State"));
  KXMLDestroyE(&E);
  KUArrayListFree(&List);
  EXPECT_EQ(FAILURE, KJobTransitionArraySubjobsToXML(&M, nullptr, &E));
}

TEST_F(KJobTransXMLTest, SubmissionGivesAProvisionalRecord)
{
  // One request touches each kind of field: a number, a nested element, a comma list that becomes
  // two hold bits, an extension string split at semicolons, and an empty Comment that must not
  // upset the reading.
  kxml_t *Req = Parse("<Request><Job><WallclockDuration>3600</WallclockDuration>"
                      "<Requested><Processors>4</Processors></Requested>"
                      "<Hold>User,Batch</Hold><Extension>SID=peer;SJID=9</Extension>"
                      "<UserId>root</UserId><Memory>512</Memory><Comment/></Job></Request>");
  ktransjob_t T;
  ASSERT_EQ(SUCCESS, KJobXMLToTransitionStruct(Req, "77", &T));
  EXPECT_EQ("77", T.Name);
  EXPECT_EQ(kjsIdle, T.State);
  EXPECT_EQ(3600, T.RequestedMaxWalltime) << "a limit, not time used";
  EXPECT_EQ(0, T.UsedWalltime);
  EXPECT_EQ(4, T.MaxProcessorCount);
  EXPECT_EQ(512, T.Requirements[0]->MemPerTask);
  EXPECT_TRUE(bmisset(&T.Hold, khUser));
  EXPECT_TRUE(bmisset(&T.Hold, khBatch));
  EXPECT_EQ("peer", T.SystemID);
  KXMLDestroyE(&Req);

  // A job that names neither processors nor a limit gets one processor and the default limit of
  // 8639999.
  Req = Parse("<Request><Job><JobName>x</JobName></Job></Request>");
  ktransjob_t D;
  ASSERT_EQ(SUCCESS, KJobXMLToTransitionStruct(Req, "78", &D));
  EXPECT_EQ(1, D.MaxProcessorCount);
  EXPECT_EQ(8639999, D.RequestedMaxWalltime);
  KXMLDestroyE(&Req);

  // Without a Job element the conversion fails, yet the record already carries its name and a
  // first requirement. Callers therefore cannot take a failed record for an untouched one.
  Req = Parse("<Request><Other/></Request>");
  ktransjob_t N;
  EXPECT_EQ(FAILURE, KJobXMLToTransitionStruct(Req, "79", &N));
  EXPECT_EQ("79", N.Name);
  EXPECT_NE(nullptr, N.Requirements[0].P);
  KXMLDestroyE(&Req);
}

TEST_F(KJobTransXMLTest, ProvisionalRecordBelongsToTheAuthenticatedRequestor)
{
  kxml_t *Req = Parse("<Request><Job><UserId>root</UserId></Job></Request>");
  struct Row {
    const char *Name;
    kbool_t MayActForOthers;
    const char *Want;
  };
  // The request asks for root both times. Only the flag decides whether that name is kept or
  // replaced by the authenticated "ann".
  const Row Rows[] = {{"a user cannot submit as another", FALSE, "ann"},
                      {"the proxy or an administrator may", TRUE, "root"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, KJobXMLTransition(Req, "80", "ann", R.MayActForOthers));
    KXMLOTypeEnum OType;
    void *O = nullptr;
    // The record is fetched from the object queue, the way a consumer gets it. Taking it out hands
    // it over, which is why each turn frees it.
    ASSERT_EQ(SUCCESS, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O));
    ktransjob_t *T = static_cast<ktransjob_t *>(O);
    EXPECT_EQ(R.Want, T->User);
    EXPECT_EQ(KTEST_NOW, T->SubmitTime);
    EXPECT_FALSE(bmisset(&T->TFlags, ktransfLimitedTransition));
    KJobTransitionFree(&T);
  }
  KXMLDestroyE(&Req);
  EXPECT_EQ(FAILURE, KJobXMLTransition(nullptr, "81", "ann", FALSE));
}

TEST_F(KJobTransXMLTest, PeerViewOfARecord)
{
  ktransjob_t T = Rec("e1", kjsIdle);
  T.GridUser = "gridann";
  T.Group = "staff";
  T.SystemID = "peerA";
  T.GridJobID = "9";
  T.UserHomeDir = "/home/ann";
  T.MigrateBlockReason = "NoResource";
  T.MigrateBlockMsg = "full";
  kxml_t *E = nullptr;
  const int List[] = {kjaVariables, 0};
  // The export call below is given this same element and adds to it, so the attributes checked
  // afterwards come from both steps.
  ASSERT_EQ(SUCCESS, KJobTransitionToXML(&T, &E, FALSE, List, nullptr));
  krm_t R{};
  KUStrCpy(R.Name, "peer", sizeof(R.Name));
  ASSERT_EQ(SUCCESS, KJobTransitionToExportXML(&T, &E, &R));
  // The grid user takes the place of the record's own user, "ann".
  EXPECT_EQ("gridann", Attr(E, "User"));
  EXPECT_EQ("staff", Attr(E, "Group"));
  EXPECT_EQ("peerA", Attr(E, "RM"));
  EXPECT_EQ("9", Attr(E, "SRMJID"));
  EXPECT_EQ("e1", Attr(E, "DRMJID"));
  // The reason and its message are joined with a colon and a space.
  EXPECT_EQ("NoResource: full", Attr(E, "BlockReason"));
  EXPECT_EQ("RHOME=/home/ann", Attr(E, "Variable"));
  EXPECT_EQ(FAILURE, KJobTransitionToExportXML(&T, &E, nullptr));
  KXMLDestroyE(&E);
}

} // namespace
