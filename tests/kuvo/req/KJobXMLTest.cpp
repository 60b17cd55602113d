// The job's XML form: attribute lists and null values, checkpoint round trips (messages,
// requirements, stage lists, variables), renaming rules and what a peer may set.
#include "KJobXML.h"

#include <algorithm>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "KJob.h"
#include "KJobDefaults.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "KJobTrans.h"
#include "KMB.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KReqTestModel.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "KXMLTag.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Fixture for the job's XML tests. It adds a checkpoint round trip through text and an attribute
// reader to the base fixture, whose job maker it also opens to code outside the class.
class KJobXMLTest : public KReqTest {
 public:
  // Public so that RandomJob, a free function, can make jobs through the fixture.
  static kjob_t *NewJob(const char *Name, int Procs, int TC) { return Job(Name, Procs, TC); }

 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    KReqRegister();
  }

  // J written with List in checkpoint form, as text, read back into a new job named Name.
  static kjob_t *RoundTrip(kjob_t *J, const std::vector<int> &List, const char *Name)
  {
    kxml_t *E = nullptr;
    // The sixth argument asks for the checkpoint form, which writes more than List names:
    // requirements and stage lists come along too.
    EXPECT_EQ(SUCCESS, KJobToXML(J, &E, List.data(), nullptr, nullptr, TRUE, FALSE));
    std::string Text;
    EXPECT_EQ(SUCCESS, KXMLToKString(E, Text, nullptr, TRUE, FALSE));
    // The first tree is gone before the text is parsed, so what the new job receives can only have
    // travelled through the text.
    KXMLDestroyE(&E);
    kxml_t *Back = nullptr;
    EXPECT_EQ(SUCCESS, KXMLFromLocalString(&Back, Text.c_str())) << Text;
    kjob_t *R = Job(Name);
    EXPECT_EQ(SUCCESS, KJobFromXML(R, Back, kSet));
    KXMLDestroyE(&Back);
    return R;
  }

  static std::string Attr(const kxml_t *E, const char *Name)
  {
    // The marker survives when the attribute is not found, so tests can expect absence by
    // comparing with it.
    std::string V = "<absent>";
    KXMLGetAttrKString(E, Name, nullptr, V);
    return V;
  }
};

TEST_F(KJobXMLTest, NullValueAndNewTaskDefinition)
{
  kjob_t *J = Job("n1");
  // NewTaskDefinition is not in the list below and still shows as an attribute: the writer adds it
  // by itself when it is set.
  J->NewTaskDefinition = 1;
  // Job attribute lists end with kjaLAST.
  const int List[] = {kjaJobName, kjaState, kjaLAST};
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KJobToXML(J, &E, List, nullptr, nullptr, FALSE, FALSE));
  EXPECT_EQ("TRUE", Attr(E, "NewTaskDefinition"));
  EXPECT_EQ("<absent>", Attr(E, "JobName")) << "no name, no null value";
  EXPECT_EQ("Idle", Attr(E, "State"));
  KXMLDestroyE(&E);
  // With a null value given, a listed attribute that has nothing to show is written with that text
  // instead of being left out.
  ASSERT_EQ(SUCCESS, KJobToXML(J, &E, List, nullptr, "-", FALSE, FALSE));
  EXPECT_EQ("-", Attr(E, "JobName"));
  KXMLDestroyE(&E);
  EXPECT_EQ(FAILURE, KJobToXML(nullptr, &E, List, nullptr, nullptr, FALSE, FALSE));
  EXPECT_EQ(FAILURE, KJobToXML(J, nullptr, List, nullptr, nullptr, FALSE, FALSE));
}

// A job's template list changes through its one writer, which keeps the list's print for the
// copy's fingerprint; the checkpoint's loader takes the same road, and the test check finds a
// write that went past it.
TEST_F(KJobXMLTest, TemplateListPrintIsKeptByItsWriterAndTheLoader)
{
  // Templates are shared between tests, so the list is emptied here and again at the end.
  KTJobFreeAll();
  kjob_t *TA = nullptr, *TB = nullptr;
  ASSERT_EQ(SUCCESS, KTJobAdd("tl.a", &TA));
  ASSERT_EQ(SUCCESS, KTJobAdd("tl.b", &TB));
  kjob_t *J = Job("tl1");
  // Zero stands for a job without templates; once the writer has run, the print is expected to be
  // nonzero.
  EXPECT_EQ(0ULL, J->TSetsPrint);
  struct Step {
    const char *Name;
    kjob_t *TJ;
    bool Moves; // the whole print moves
  };
  // A new name moves the print, and so does a known name given another template, as when tl.b goes
  // from TA to TB. Repeating an entry does not, and a null template leaves the one already held.
  // Five steps thus end with two entries.
  const Step Steps[] = {
      {"tl.a", TA, true}, {"tl.a", TA, false}, {"tl.b", TA, true},
      {"tl.b", TB, true}, {"tl.b", nullptr, false},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Name);
    // Taken before the write, so that the comparison below shows whether this one step moved the
    // whole print.
    const unsigned long long Before = KJobTransitionPrint(J);
    ASSERT_EQ(SUCCESS, KJobAddTemplateSet(J, S.Name, S.TJ));
    EXPECT_NE(0ULL, J->TSetsPrint);
    EXPECT_EQ(KJobTemplateSetPrint(J->TSets), J->TSetsPrint);
    EXPECT_EQ(S.Moves, Before != KJobTransitionPrint(J));
  }
  // A job's first default template goes through the writer too.
  kjob_t *K = Job("tl3");
  ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(K, TB));
  // K had no templates, so this entry can only come from the default template call.
  EXPECT_EQ(1, KULLGetCount(K->TSets));
  EXPECT_NE(0ULL, K->TSetsPrint);
  EXPECT_EQ(KJobTemplateSetPrint(K->TSets), K->TSetsPrint);
  // Every poll applies the default template again: the list and its print stay.
  const unsigned long long Kept = J->TSetsPrint;
  for (int Poll = 0; Poll < 2; Poll++)
    ASSERT_EQ(SUCCESS, KJobApplyDefTemplate(J, TA));
  EXPECT_EQ(2, KULLGetCount(J->TSets));
  EXPECT_EQ(Kept, J->TSetsPrint);

  // Written and read back: the loaded job keeps the print of the same list.
  kjob_t *R = RoundTrip(J, {kjaTemplateSetList, kjaLAST}, "tl2");
  // The loaded list is built anew, yet its print equals J's: the print follows what the list holds
  // and not where its nodes lie.
  ASSERT_EQ(2, KULLGetCount(R->TSets));
  EXPECT_EQ(KJobTemplateSetPrint(R->TSets), R->TSetsPrint);
  EXPECT_EQ(J->TSetsPrint, R->TSetsPrint);

  // A write past the writer: the check folds the list again, counts the stale print and
  // uses the fresh one.
  KJobTransitionWindowCheck(true);
  // The counter runs on across calls, so the checks below compare with this starting value and not
  // with zero.
  const unsigned long Wrong = KJobTemplateSetPrintWrong();
  // With list and print in agreement the check counts nothing, which shows that it does not raise
  // false alarms.
  KJobTransitionPrint(J);
  EXPECT_EQ(Wrong, KJobTemplateSetPrintWrong());
  // Adds to the list directly, bypassing KJobAddTemplateSet, so TSetsPrint still describes two
  // entries while the list has three.
  ASSERT_EQ(SUCCESS, KULLAdd(&J->TSets, "tl.c", TA, nullptr, nullptr));
  // Under the check this result comes from a fresh fold, but the stored print is not mended; the
  // comparison after the check is switched off relies on that.
  const unsigned long long Fresh = KJobTransitionPrint(J);
  EXPECT_EQ(Wrong + 1, KJobTemplateSetPrintWrong());
  KJobTransitionWindowCheck(false);
  // Outside the check the writer, handed what the list holds, changes nothing: the stale
  // print stands (the check is what finds such a write).
  ASSERT_EQ(SUCCESS, KJobAddTemplateSet(J, "tl.c", TA));
  EXPECT_EQ(3, KULLGetCount(J->TSets));
  EXPECT_NE(KJobTemplateSetPrint(J->TSets), J->TSetsPrint);
  EXPECT_NE(Fresh, KJobTransitionPrint(J));
  // In the check the writer folds the list whatever it holds: it finds the stale print,
  // counts it and mends it.
  KJobTransitionWindowCheck(true);
  // The same call that changed nothing a moment ago now repairs the print, because the check is
  // on. The count goes up a second time, and from here the ordinary print equals the fresh one.
  ASSERT_EQ(SUCCESS, KJobAddTemplateSet(J, "tl.c", TA));
  EXPECT_EQ(Wrong + 2, KJobTemplateSetPrintWrong());
  KJobTransitionWindowCheck(false);
  EXPECT_EQ(KJobTemplateSetPrint(J->TSets), J->TSetsPrint);
  EXPECT_EQ(Fresh, KJobTransitionPrint(J));
  KTJobFreeAll();
}

TEST_F(KJobXMLTest, CheckpointKeepsLineBreaksOfMessages)
{
  kjob_t *J = Job("m1");
  // A raw line break inside an XML text is easily lost or turned into a blank, so the message has
  // one in its middle.
  ASSERT_EQ(SUCCESS, KMBAdd(&J->MessageBuffer, "first line\nsecond line", nullptr, kmbtOther,
                            KTEST_NOW + 3600, 0, nullptr));
  kjob_t *R = RoundTrip(J, {kjaMessages, kjaLAST}, "m2");
  ASSERT_NE(nullptr, R->MessageBuffer);
  EXPECT_STREQ("first line\nsecond line", R->MessageBuffer->Data);
  // The line break must not split the text into two messages either.
  EXPECT_EQ(nullptr, R->MessageBuffer->Next);
}

TEST_F(KJobXMLTest, RequirementsVariablesAndStageListsRoundTrip)
{
  kjob_t *J = Job("r1", 2, 4);
  J->Req[0]->TaskRequestList[0] = 4;
  kreq_t *RQ = nullptr;
  // Adds a second requirement behind the one the job was made with, so it takes index 1; the
  // loaded job has to show it at the same place.
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  RQ->TaskCount = 3;
  RQ->TaskRequestList[0] = 3;
  char *V = nullptr;
  KUStrDup(&V, "blue");
  // The table takes over V and releases it with KUFree, so the test does not free it.
  KUHTAdd(&J->Variables, "color", V, nullptr, KUFree);
  std::vector<std::string> In = {"a.dat", "b.dat"};
  // Stage lists are dynamic attributes: the data format passed when setting one has to be passed
  // again when reading it, here a string array and further down an unsigned long.
  ASSERT_EQ(SUCCESS, KJobSetDynamicAttr(&J->DynAttrs, kjaStageIn, &In, kdfStringArray));
  unsigned long Size = 10;
  ASSERT_EQ(SUCCESS, KJobSetDynamicAttr(&J->DynAttrs, kjaStageInSize, &Size, kdfMulong));

  // Only the variables are asked for. That the requirement and the stage lists come back as well
  // shows that the checkpoint form adds them unasked.
  kjob_t *R = RoundTrip(J, {kjaVariables, kjaLAST}, "r2");
  ASSERT_NE(nullptr, R->Req[1]);
  EXPECT_EQ(1, R->Req[1]->Index);
  void *Got = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&R->Variables, "color", &Got, nullptr));
  EXPECT_STREQ("blue", static_cast<const char *>(Got));
  std::vector<std::string> Out;
  ASSERT_EQ(SUCCESS, KJobGetDynamicAttr(&R->DynAttrs, kjaStageIn, &Out, kdfStringArray));
  EXPECT_EQ(In, Out);
  unsigned long GotSize = 0;
  ASSERT_EQ(SUCCESS, KJobGetDynamicAttr(&R->DynAttrs, kjaStageInSize, &GotSize, kdfMulong));
  EXPECT_EQ(10u, GotSize);
}

TEST_F(KJobXMLTest, ReadingKeepsTheNameAndSplitsTheDependencyBlock)
{
  // The name differs from the element's JobID in case only. Reading accepts the element and leaves
  // the job's own spelling alone.
  kjob_t *J = Job("Job.7");
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(
                         &E, "<job JobID=\"JOB.7\" DependBlock=\"jobsuccessfulcomplete:waits on 6\"/>"));
  ASSERT_EQ(SUCCESS, KJobFromXML(J, E, kSet));
  EXPECT_STREQ("Job.7", J->Name);
  // The text before the colon selects the reason and the rest, without the colon, becomes the
  // message.
  EXPECT_EQ(kdJobSuccessfulCompletion, J->DependBlockReason);
  ASSERT_NE(nullptr, J->DependBlockMsg);
  EXPECT_STREQ("waits on 6", J->DependBlockMsg);
  KXMLDestroyE(&E);

  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E, "<job><req Index=\"32\"/></job>"));
  EXPECT_EQ(FAILURE, KJobFromXML(J, E, kSet)) << "requirement index past the last slot";
  KXMLDestroyE(&E);
  EXPECT_EQ(FAILURE, KJobFromXML(nullptr, E, kSet));
}

// Guards the line between two readers of the same element: the peer reader takes what describes
// the work, while the checkpoint reader takes everything. A new attribute has to be placed on one
// side of it deliberately.
TEST_F(KJobXMLTest, PeerElementSetsOnlyTheWorkNeverCredentialsOrVariables)
{
  kjob_t *J = Job("p1");
  kgcred_t *Ann = User("ann");
  J->Credential.U = Ann;
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS,
            KXMLFromLocalString(&E, "<job JobName=\"nightly\" User=\"root\" SysPrio=\"999\" "
                                    "UserPrio=\"100\" Hold=\"User\">"
                                    "<Variables><Variable name=\"x\">1</Variable></Variables></job>"));
  // The name "nightly" is taken. The user, both priorities, the hold and the variable are passed
  // over without an error: the call still succeeds.
  ASSERT_EQ(SUCCESS, KJobFromPeerXML(J, E, kSet));
  ASSERT_NE(nullptr, J->AName);
  EXPECT_STREQ("nightly", J->AName);
  // Compared by pointer: the credential must be the very record set above, not one looked up for
  // "root".
  EXPECT_EQ(Ann, J->Credential.U);
  EXPECT_EQ(0, J->SystemPrio);
  EXPECT_EQ(0, J->UPriority);
  EXPECT_TRUE(bmisclear(&J->Hold));
  void *Got = nullptr;
  EXPECT_EQ(FAILURE, KUHTGet(&J->Variables, "x", &Got, nullptr));

  // The same element from the server's own checkpoint is taken whole.
  ASSERT_EQ(SUCCESS, KJobFromXML(J, E, kSet));
  EXPECT_EQ(SUCCESS, KUHTGet(&J->Variables, "x", &Got, nullptr));
  EXPECT_FALSE(bmisclear(&J->Hold));
  KXMLDestroyE(&E);
}

// The state word both queue displays (live and cached) take from one rule: which of a cancel,
// a sub-state and the holds comes first, and that the completed section shows the plain state.
TEST_F(KJobXMLTest, SectionStateWordsTheFirstOfCancelSubStateAndHolds)
{
  // Holds lists the hold bits to set; Want is the word shown for the combination.
  struct Row {
    const char *Name;
    KJobStateEnum State;
    KJobStateTypeEnum Section;
    bool Canceling;
    KJobSubStateEnum Sub;
    std::vector<int> Holds;
    const char *Want;
  };
  // Read in order, the rows give the ranking: completed section, cancel, sub-state, then the
  // batch, user, system and defer holds. Each row sets something of lower rank as well where there
  // is one to beat, so swapping two checks in the rule makes a row fail.
  const Row Rows[] = {
      {"plain running", kjsRunning, kjstActive, false, kjsstNONE, {}, "Running"},
      {"completed section ignores all", kjsCompleted, kjstCompleted, true, kjsstEpilog,
       {khUser}, "Completed"},
      {"cancel before sub-state", kjsRunning, kjstActive, true, kjsstEpilog, {khUser},
       "Canceling"},
      {"migrated before holds", kjsIdle, kjstEligible, false, kjsstMigrated, {khUser},
       "Migrated"},
      {"prolog", kjsStarting, kjstActive, false, kjsstProlog, {}, "Starting"},
      {"epilog", kjsRunning, kjstActive, false, kjsstEpilog, {}, "Ending"},
      {"batch before user", kjsIdle, kjstBlocked, false, kjsstNONE, {khUser, khBatch},
       "BatchHold"},
      {"user before system", kjsIdle, kjstBlocked, false, kjsstNONE, {khSystem, khUser},
       "UserHold"},
      {"system before defer", kjsIdle, kjstBlocked, false, kjsstNONE, {khDefer, khSystem},
       "SystemHold"},
      {"defer alone", kjsIdle, kjstBlocked, false, kjsstNONE, {khDefer}, "Deferred"},
      {"a state out of range", static_cast<KJobStateEnum>(kjsLAST), kjstActive, false,
       kjsstNONE, {}, KJobState[kjsNONE]},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    // Made anew for each row, so no hold is carried over from the row before.
    kbitmap_t Hold;
    for (int H : X.Holds)
      bmset(&Hold, H);
    // The last row passes kjsLAST, one past the named states; the rule must answer with the word
    // for no state instead of reading beyond the table.
    EXPECT_STREQ(X.Want, KJobSectionStateName(X.State, X.Section, X.Canceling, X.Sub, Hold));
  }
}

TEST_F(KJobXMLTest, SummaryHidesCredentialsAndShowsCancellation)
{
  bmset(&KSched.DisplayFlags, kcdHideCreds);
  kjob_t *J = Job("s1");
  J->Credential.U = User("ann");
  KJobSetText(J, J->AName, "nightly");
  J->State = kjsRunning;
  // A local record that the job only points to, which is why the pointer is cleared again before
  // the test ends.
  krm_t R{};
  KUStrCpy(R.Name, "pbs", sizeof(R.Name));
  J->DestinationRM = &R;
  bmset(&J->IFlags, kjifWasCanceled);
  // Code 0 with the cancelled flag: the completed section has to say CNCLD where the number alone
  // would look like a good end.
  J->CompletionCode = 0;
  struct Row {
    const char *Name, *Auth;
    KJobStateTypeEnum SType;
    const char *JobID, *User, *State, *Code;
  };
  // The section asked for decides the wording, not the job's state. Under active the running job
  // reads Canceling and has no code; under completed the same job reads Running with the code
  // CNCLD. For another user the job's name is covered along with the user's.
  const Row Rows[] = {
      {"another user, active", "bob", kjstActive, "--------", "--------", "Canceling", "<absent>"},
      {"the owner in other case", "ANN", kjstActive, "s1", "ann", "Canceling", "<absent>"},
      {"asked for as completed", "ann", kjstCompleted, "s1", "ann", "Running", "CNCLD"},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    kxml_t *E = nullptr;
    // The requestor is matched to the owner without regard to case, so "ANN" sees the names of
    // ann's job.
    ASSERT_EQ(SUCCESS, KJobBaseToXML(J, &E, X.SType, FALSE, FALSE, X.Auth));
    EXPECT_EQ(X.JobID, Attr(E, "JobID"));
    EXPECT_EQ(X.User, Attr(E, "User"));
    EXPECT_EQ(X.State, Attr(E, "State"));
    EXPECT_EQ(X.Code, Attr(E, "CompletionCode"));
    KXMLDestroyE(&E);
  }
  J->DestinationRM = nullptr;

  kxml_t *E = nullptr;
  const int List[] = {kjaState, kjaLAST};
  ASSERT_EQ(SUCCESS, KJobToXML(J, &E, List, nullptr, nullptr, FALSE, FALSE));
  // Adds to the element just written. The hide flag is still set, yet the user's name appears: the
  // export does not cover credentials.
  ASSERT_EQ(SUCCESS, KJobToExportXML(J, &E, &R));
  EXPECT_EQ("ann", Attr(E, "User"));
  EXPECT_EQ("s1", Attr(E, "SRMJID"));
  // A peer is told of a single node named after the scheduler itself, with the count 0 here.
  EXPECT_EQ(std::string(KSched.Name) + ":0", Attr(E, "AllocNodeList"));
  EXPECT_EQ(FAILURE, KJobToExportXML(J, &E, nullptr));
  KXMLDestroyE(&E);
}

// A job with random texts (markup characters, quotes, line breaks, characters past ASCII), times,
// holds, flags, messages, variables, stage lists and requirements, for the text writer's
// equivalence with the element tree.
static kjob_t *RandomJob(std::mt19937 &G, const char *Name)
{
  // The last two entries are whole UTF-8 sequences of two and three bytes. Keeping them in one
  // piece means a random text can never hold half a character.
  static const char *const Alphabet[] = {"a", "b",  "c",  "X",  "Z", "0",  "9",  " ",
                                          "_", "-",  ".",  "/",  ":", ";",  "=",  ",",
                                          "<", ">",  "&",  "\"", "'", "\t", "\n", "\\",
                                          "\xc3\xa9", "\xe2\x82\xac"};
  // Gives 0 to N - 1, so N must not be zero. Each draw advances the one generator: adding,
  // removing or moving a draw changes every job that follows for the same seed.
  auto Pick = [&](int N) { return static_cast<int>(G() % static_cast<unsigned>(N)); };
  auto Text = [&]() {
    std::string T;
    // The length is 0 to 13 entries, so empty texts occur too.
    const int Len = Pick(14);
    for (int I = 0; I < Len; I++)
      T += Alphabet[Pick(sizeof(Alphabet) / sizeof(Alphabet[0]))];
    return T;
  };
  kjob_t *J = KJobXMLTest::NewJob(Name, 1 + Pick(4), 1 + Pick(64));
  // A field of J (a plain text or one of its kjtext_t texts) given a random text, or unset.
  auto Dup = [&](auto *P) {
    // One field in three stays unset, which keeps the case of a null text in play.
    if (Pick(3) == 0)
      return; // left unset
    const std::string T = Text();
    // The branch is chosen at compile time by the type of the field, because neither setter would
    // fit the other kind of pointer.
    if constexpr (std::is_same_v<decltype(P), kjtext_t *>)
      KJobSetText(J, *P, T.c_str());
    else
      KUStrDup(P, T.c_str());
  };
  // The lambdas above only capture J and do not touch it until called, so this check still comes
  // before its first use.
  if (J == nullptr)
    return nullptr;
  static const KJobStateEnum States[] = {kjsIdle, kjsRunning, kjsStarting, kjsCompleted,
                                         kjsHold, kjsRemoved, kjsSuspended};
  J->State = States[Pick(sizeof(States) / sizeof(States[0]))];
  // Gives 0, 1 or 2. The round trip tests compare only whether the value is 1.
  J->NewTaskDefinition = static_cast<unsigned char>(Pick(3));
  if (Pick(3) != 0) {
    // A job name is one word (the name setter refuses blanks and markup).
    const std::string T = "n" + std::to_string(Pick(1000)) + ".x_y-" + std::to_string(Pick(9));
    KJobSetText(J, J->AName, T.c_str());
  }
  Dup(&J->DRMJID);
  Dup(&J->SystemJID);
  Dup(&J->MasterHostName);
  Dup(&J->Env.IWD);
  Dup(&J->Env.SubmitDir);
  Dup(&J->Env.Cmd);
  Dup(&J->Env.Input);
  Dup(&J->Env.Output);
  Dup(&J->Env.Error);
  Dup(&J->Env.Args);
  J->SubmitTime = static_cast<unsigned long>(KTEST_NOW - Pick(100000));
  // Half of the jobs have no start time, so the writers meet both the zero and the set value.
  J->StartTime = (Pick(2) == 0) ? 0 : static_cast<unsigned long>(KTEST_NOW - Pick(1000));
  J->CompletionTime = (Pick(3) == 0) ? static_cast<unsigned long>(KTEST_NOW) : 0;
  J->EligibleTime = (Pick(2) == 0) ? 0 : KTEST_NOW - Pick(5000);
  // Both specified limits get the same draw, and the limit in force follows them.
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = Pick(90000);
  J->WCLimit = J->SpecWCLimit[0];
  // Ranges from -1000 to 999, so negative priorities are covered.
  J->UPriority = Pick(2000) - 1000;
  J->SystemPrio = Pick(3);
  J->StartCount = Pick(4);
  // Gives -1, 0 or 1.
  J->CompletionCode = Pick(3) - 1;
  J->TotalTaskCount = Pick(40);
  J->EffQueueDuration = Pick(300);
  // Each hold is drawn by itself, one in six, so a job may have several holds at once or none.
  for (int H = 0; H < khLAST; H++)
    if (Pick(6) == 0)
      bmset(&J->Hold, H);
  for (int F = 0; F < kjfLAST; F++)
    if (Pick(12) == 0)
      bmset(&J->Flags, F);
  // The reservation name is given only together with the flag that asks for a reservation, and
  // only half of the time, so the flag also occurs alone.
  if (bmisset(&J->Flags, kjfAdvRsv) && Pick(2) == 0)
    KUStrDup(&J->ReqRID, "rsv.1");
  for (int M = Pick(3); M > 0; M--) {
    // A message has text; a colon would make what leads it a label when it is read.
    std::string T = "m" + Text();
    std::replace(T.begin(), T.end(), ':', '.');
    KMBAdd(&J->MessageBuffer, T.c_str(), nullptr, kmbtOther, KTEST_NOW + 3600, 0, nullptr);
  }
  for (int V = Pick(3); V > 0; V--) {
    char *Val = nullptr;
    const std::string T = Text();
    KUStrDup(&Val, T.c_str());
    // Only five names exist, so two draws may pick the same one.
    const std::string VName = "v" + std::to_string(Pick(5));
    // The table takes over the value only when the add succeeds; after a failure it still belongs
    // to this function and is freed here.
    if (KUHTAdd(&J->Variables, VName.c_str(), Val, nullptr, KUFree) == FAILURE)
      KUFree(&Val);
  }
  if (Pick(3) == 0) {
    // The fixed last letters keep both entries from being empty and make them differ even when the
    // random parts are equal.
    std::vector<std::string> In = {Text() + "a", Text() + "b"};
    KJobSetDynamicAttr(&J->DynAttrs, kjaStageIn, &In, kdfStringArray);
    unsigned long Size = static_cast<unsigned long>(Pick(100000));
    KJobSetDynamicAttr(&J->DynAttrs, kjaStageInSize, &Size, kdfMulong);
  }
  if (Pick(3) == 0) {
    kreq_t *RQ = nullptr;
    // A failed create leaves the job with its first requirement, which is still a valid case for
    // the writers.
    if (KReqCreate(J, &RQ) == SUCCESS && RQ != nullptr) {
      RQ->TaskCount = 1 + Pick(8);
      RQ->TaskRequestList[0] = RQ->TaskCount;
      RQ->DRes.Procs = 1 + Pick(2);
      RQ->DRes.Mem = Pick(4096);
    }
  }
  // Relies on the job maker having given the job its first requirement.
  J->Req[0]->DRes.Mem = Pick(8192);
  return J;
}

// The element tree's text of KJobToXML's element.
static std::string TreeText(kjob_t *J, const int *JAList, const int *RQAList, const char *NullVal,
                            kbool_t IsCP, kbool_t IsDisplay)
{
  kxml_t *E = nullptr;
  std::string Text;
  // If the tree cannot be built the text stays empty, and the comparison with the text writer's
  // output then fails instead of crashing.
  if (KJobToXML(J, &E, JAList, RQAList, NullVal, IsCP, IsDisplay) == SUCCESS) {
    EXPECT_EQ(SUCCESS, KXMLToKString(E, Text, nullptr, TRUE, FALSE));
  }
  KXMLDestroyE(&E);
  return Text;
}

TEST_F(KJobXMLTest, TextWriterGivesTheTreesBytesForRandomJobs)
{
  // The seed is fixed, so a failing case number names the same job and lists on the next run.
  std::mt19937 G(20261219);
  std::vector<int> All;
  // Starts at kjaNONE itself, so a list entry that stands for no attribute is part of the
  // comparison.
  for (int A = kjaNONE; A < kjaLAST; A++)
    All.push_back(A);
  All.push_back(kjaLAST);
  // Requirements are written with the default list, a short one and an empty one, which has only
  // its end mark.
  static const int RQFew[] = {krqaIndex, krqaTCReqMin, krqaLAST};
  static const int RQNone[] = {krqaLAST};
  const int *RQLists[] = {nullptr, RQFew, RQNone};
  // The last null value needs escaping, which both writers have to do in the same way.
  const char *NullVals[] = {nullptr, "", "-", "<none> & \"so\""};
  kxmltag_t Tag; // one record for every job, as the writers reuse it
  for (int Case = 0; Case < 300; Case++) {
    SCOPED_TRACE("case " + std::to_string(Case));
    // Set for cases 3, 7, 11 and so on, one in four, and assigned in every case so that it does
    // not stick.
    KSched.PerPartitionScheduling = (Case % 4 == 3) ? TRUE : FALSE;
    kjob_t *J = RandomJob(G, ("t" + std::to_string(Case)).c_str());
    ASSERT_NE(nullptr, J);
    // The default list, every attribute, and a random list that may name one twice.
    std::vector<int> Random;
    // Up to 39 entries. Each is between 1 and kjaLAST - 1, so the end mark cannot turn up early
    // and cut the list short.
    for (int I = static_cast<int>(G() % 40); I > 0; I--)
      Random.push_back(1 + static_cast<int>(G() % (kjaLAST - 1)));
    Random.push_back(kjaLAST);
    const int *Lists[] = {nullptr, All.data(), Random.data()};
    for (const int *JAList : Lists) {
      const int *RQAList = RQLists[G() % 3];
      const char *NullVal = NullVals[G() % 4];
      const kbool_t IsCP = (G() % 2 == 0) ? TRUE : FALSE;
      const kbool_t IsDisplay = (G() % 2 == 0) ? TRUE : FALSE;
      // The reference text comes from the same arguments as the tag below; any draw from the
      // generator has to be made before this point so that both see the same values.
      const std::string Want = TreeText(J, JAList, RQAList, NullVal, IsCP, IsDisplay);
      ASSERT_EQ(SUCCESS, KJobToTag(J, JAList, RQAList, NullVal, IsCP, IsDisplay, Tag));
      // Write must append: text already in the string has to stay in front of the element, as the
      // comparison below requires.
      std::string Got = "kept";
      Tag.Write(Got, "job");
      ASSERT_EQ("kept" + Want, Got);
    }
    // KJobRemove takes the address of a pointer, so it is given a copy.
    kjob_t *JP = J;
    KJobRemove(&JP);
  }
  EXPECT_EQ(FAILURE, KJobToTag(nullptr, nullptr, nullptr, nullptr, FALSE, FALSE, Tag));
}

// The checkpoint payload, as the element tree wrote it: every attribute but the node lists
// (and for finished jobs the script and task map), the submit directory added.
static std::string TreeCPText(kjob_t *J)
{
  // The three states that count as finished here decide whether the submit script is left out of
  // the list.
  const bool Finished =
      J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated;
  std::vector<int> List;
  for (int A = kjaNONE + 1; A < kjaLAST; A++)
    if (A != kjaReqProcs && A != kjaAllocNodeList && A != kjaHostList &&
        !(Finished && A == kjaSubmitString))
      List.push_back(A);
  List.push_back(kjaLAST);
  // Every requirement attribute: a record keeps the whole requirement.
  std::vector<int> RQList;
  // Starts one past krqaNONE, so each requirement attribute is asked for by name and none depends
  // on the writer's default list.
  for (int A = krqaNONE + 1; A < krqaLAST; A++)
    RQList.push_back(A);
  RQList.push_back(krqaLAST);
  kxml_t *E = nullptr;
  std::string Text;
  EXPECT_EQ(SUCCESS, KJobToXML(J, &E, List.data(), RQList.data(), nullptr, TRUE, FALSE));
  // The extras are set after the listed attributes, in the order submit directory, defer count,
  // hold reason. The payload is compared byte for byte, so the record writer has to keep to the
  // same order.
  if (J->Env.SubmitDir != nullptr && J->Env.SubmitDir[0] != '\0')
    KXMLSetAttr(E, KJobAttr[kjaSubmitDir], J->Env.SubmitDir, kdfString);
  // A defer's count, and the reason of a hold, which no job attribute carries.
  if (J->DeferCount > 0)
    KXMLSetAttr(E, "DeferCount", std::to_string(J->DeferCount).c_str(), kdfString);
  // The range check keeps the index inside the table of reason words, and without a hold a
  // left-over reason is not written. A job with khDefer, khrNoResources and a count of 2 gets both
  // DeferCount and HoldReason.
  if (!bmisclear(&J->Hold) && J->HoldReason > khrNONE && J->HoldReason < khrLAST)
    KXMLSetAttr(E, "HoldReason", KHoldReason[J->HoldReason], kdfString);
  EXPECT_EQ(SUCCESS, KXMLToKString(E, Text, nullptr, TRUE, FALSE));
  KXMLDestroyE(&E);
  return Text;
}

// The checkpoint payload of each job of a table is the element tree's; the loader reads the
// record back into a fresh job, whose own payload is again the tree's.
TEST_F(KJobXMLTest, CheckpointPayloadOfEachKindOfJobIsTheTreesAndReadsBack)
{
  // Set is a plain function pointer, so the lambdas below cannot capture anything. The fixture is
  // passed in for the rows that need its nodes.
  struct Row {
    const char *Name;
    void (*Set)(KJobXMLTest *, kjob_t *);
  };
  // Each row shapes one kind of job after the common set-up in the loop; the name appears in the
  // trace of a failure.
  const Row Rows[] = {
      {"plain", [](KJobXMLTest *, kjob_t *) {}},
      {"variables, one of them the virtual machine's",
       [](KJobXMLTest *, kjob_t *J) {
         // The writer sees a variable with a special name between two ordinary ones, so neither
         // the first nor the last place can hide a difference.
         for (const char *N : {"a", "VMID", "z"}) {
           char *V = nullptr;
           KUStrDup(&V, (std::string("v-") + N).c_str());
           KUHTAdd(&J->Variables, N, V, nullptr, KUFree);
         }
       },},
      {"messages",
       [](KJobXMLTest *, kjob_t *J) {
         KMBAdd(&J->MessageBuffer, "first note", nullptr, kmbtOther, KTEST_NOW + 3600, 0, nullptr);
         KMBAdd(&J->MessageBuffer, "second <note> & \"more\"", nullptr, kmbtOther,
                KTEST_NOW + 7200, 0, nullptr);
       },},
      {"running on many nodes",
       [](KJobXMLTest *T, kjob_t *J) {
         // Forty nodes, cn100 to cn139, with 1, 2 and 3 tasks in turn, 79 in all. The node lists
         // stay out of the payload, but the allocation must not disturb the rest of it.
         for (int I = 0; I < 40; I++) {
           knode_t *N = T->Node(("cn" + std::to_string(100 + I)).c_str(), 16, 1024);
           T->Place(J, N, 1 + I % 3);
         }
         J->StartTime = static_cast<unsigned long>(KTEST_NOW - 60);
         J->StartCount = 1;
       },},
      {"completed on nodes",
       [](KJobXMLTest *T, kjob_t *J) {
         T->Place(J, T->Node("done1", 8, 512), 2, kjsCompleted);
         J->StartTime = static_cast<unsigned long>(KTEST_NOW - 600);
         J->CompletionTime = static_cast<unsigned long>(KTEST_NOW);
         // The script is set although the job is finished: the reference leaves it out for such
         // jobs, so a writer that kept it would fail the comparison.
         KJobSetText(J, J->RMSubmitString, "#!/bin/sh\necho done\n");
       },},
      {"long names",
       [](KJobXMLTest *, kjob_t *J) {
         // A name close to the length limit, followed by texts well beyond it, shows whether the
         // writer cuts or overruns a fixed length.
         const std::string Long(KMAX_NAME - 2, 'n');
         KJobSetText(J, J->AName, Long.c_str());
         KJobSetText(J, J->Env.IWD, ("/home/" + std::string(300, 'd')).c_str());
         KJobSetText(J, J->Env.Args, std::string(900, 'a').c_str());
       },},
      {"texts that need escaping",
       [](KJobXMLTest *, kjob_t *J) {
         // Has the double quote, the single quote, the ampersand and both angle brackets in one
         // attribute value.
         KJobSetText(J, J->Env.Args, "-x \"a & b\" <in >out 'q'");
         KJobSetText(J, J->Env.Output, "/o/&<>\".log");
         KJobSetText(J, J->Description, "caf\xc3\xa9 \xe2\x82\xac tab\there");
       },},
      {"new task form, eligible time, submit directory",
       [](KJobXMLTest *, kjob_t *J) {
         // The value 1 selects the new form, and it must come back as 1 from the record.
         J->NewTaskDefinition = 1;
         J->EligibleTime = KTEST_NOW - 30;
         KUStrDup(&J->Env.SubmitDir, "/sub/dir");
       },},
      {"advance reservation asked for",
       [](KJobXMLTest *, kjob_t *J) {
         bmset(&J->Flags, kjfAdvRsv);
         KUStrDup(&J->ReqRID, "rsv.7");
       },},
      {"deferred twice for want of resources",
       [](KJobXMLTest *, kjob_t *J) {
         // A deferral is spread over several fields: the hold bit, the expected state, the reason,
         // the count and the time. The reader has to restore the expected state as well, which the
         // check on EState below covers.
         bmset(&J->Hold, khDefer);
         J->EState = kjsDeferred;
         J->HoldReason = khrNoResources;
         J->DeferCount = 2;
         J->HoldTime = static_cast<unsigned long>(KTEST_NOW - 50);
       },},
      {"held, with flags",
       [](KJobXMLTest *, kjob_t *J) {
         J->State = kjsHold;
         bmset(&J->Hold, khUser);
         J->HoldTime = static_cast<unsigned long>(KTEST_NOW - 5);
         bmset(&J->Flags, kjfRestartable);
       },},
  };
  KSched.EnableHighThroughput = TRUE; // the texts hold a tab
  for (int Pass = 0; Pass < 2; Pass++) { // the second pass after records of other shapes
    for (const Row &R : Rows) {
      SCOPED_TRACE(std::string(R.Name) + (Pass ? ", again" : ""));
      // The pointer difference gives the row's index, which works because R refers into Rows
      // itself. With the pass in front each job has its own name, such as k1.3.
      const std::string Id = "k" + std::to_string(Pass) + "." + std::to_string(&R - Rows);
      kjob_t *J = Job(Id.c_str(), 2, 4);
      ASSERT_NE(nullptr, J);
      J->SubmitTime = static_cast<unsigned long>(KTEST_NOW - 100);
      R.Set(this, J);
      std::string Payload;
      // The record writer's output is compared with the tree's for the same untouched job, so
      // nothing may change J between the two calls.
      ASSERT_EQ(SUCCESS, KJobToCPString(J, Payload));
      ASSERT_EQ(TreeCPText(J), Payload);

      const std::string Line = "JOB " + std::string(J->Name) + " " + std::to_string(KTEST_NOW) +
                               " " + Payload;
      kjob_t *Back = Job(("b" + Id).c_str());
      ASSERT_NE(nullptr, Back);
      // The loader gets a whole checkpoint line: the kind, the job's name, a time and then the
      // payload.
      ASSERT_EQ(SUCCESS, KJobLoadCP(Back, Line.c_str()));
      EXPECT_EQ(J->State, Back->State);
      EXPECT_EQ(J->SubmitTime, Back->SubmitTime);
      // Compared as "is it 1", because values other than 1 count as the same form.
      EXPECT_EQ(J->NewTaskDefinition == 1, Back->NewTaskDefinition == 1);
      EXPECT_EQ(J->Variables.NumItems, Back->Variables.NumItems);
      std::string Again;
      ASSERT_EQ(SUCCESS, KJobToCPString(Back, Again));
      // Back is compared with its own tree and not with the first payload, since the two jobs have
      // different names.
      EXPECT_EQ(TreeCPText(Back), Again);
      // Treats an unset text and an empty one as equal, so the checks do not ask which of the two
      // the loader leaves behind.
      auto Str = [](const char *P) { return std::string((P != nullptr) ? P : ""); };
      EXPECT_EQ(Str(J->AName), Str(Back->AName));
      EXPECT_EQ(Str(J->Env.Args), Str(Back->Env.Args));
      EXPECT_EQ(Str(J->Env.SubmitDir), Str(Back->Env.SubmitDir));
      EXPECT_EQ(J->StartCount, Back->StartCount);
      EXPECT_EQ(J->DeferCount, Back->DeferCount);
      EXPECT_EQ(J->HoldReason, Back->HoldReason);
      if (bmisset(&J->Hold, khDefer)) {
        EXPECT_EQ(kjsDeferred, Back->EState) << "a deferred job comes back deferred";
      }
      KJobRemove(&J);
      KJobRemove(&Back);
    }
  }
}

// The checkpoint payload of a job whose one value is set is the element tree's, for each
// value the record writer may find without asking the attribute text writer: the value
// shows in the payload, for a live and for a finished job, and the record the loader reads
// back writes the tree's payload again.
TEST_F(KJobXMLTest, CheckpointPayloadWritesEachValueItFindsSetAndReadsBack)
{
  // Static, so that the lambdas below can use them without a capture, which a plain function
  // pointer would not allow.
  static kgcred_t Acct{}, Grp{};
  static kclass_t Cls{};
  static kqos_t QOS{};
  static krm_t RM{};
  static krsv_t Rsv{};
  static knode_t Node{};
  KUStrCpy(Acct.Name, "acct", sizeof(Acct.Name));
  KUStrCpy(Grp.Name, "grp", sizeof(Grp.Name));
  KUStrCpy(Cls.Name, "batch", sizeof(Cls.Name));
  KUStrCpy(QOS.Name, "fast", sizeof(QOS.Name));
  KUStrCpy(RM.Name, "rm1", sizeof(RM.Name));
  KUStrCpy(Node.Name, "nx1", sizeof(Node.Name));
  // The reservation starts a minute ahead; that start is the value kjaRsvStartTime has to show.
  Rsv.StartTime = static_cast<unsigned long>(KTEST_NOW + 60);
  struct Row {
    // Also used after the loop's write to look up the attribute's name in KJobAttr, so a row has
    // to name the attribute under which its value really appears.
    int Attr; // the attribute the value shows as
    void (*Set)(kjob_t *);
  };
  // One value per row on an otherwise plain job: if the writer's quick test for a value forgets a
  // field, that row alone fails and names it. The completion code has two rows because a nonzero
  // code and the cancelled flag each make it appear. When the writer learns to look at another
  // field, a row belongs here.
  const Row Rows[] = {
      {kjaAccount, [](kjob_t *J) { J->Credential.A = &Acct; }},
      {kjaGroup, [](kjob_t *J) { J->Credential.G = &Grp; }},
      {kjaClass, [](kjob_t *J) { J->Credential.C = &Cls; }},
      {kjaQOS, [](kjob_t *J) { J->Credential.Q = &QOS; }},
      {kjaQOSReq, [](kjob_t *J) { J->QOSRequested = &QOS; }},
      {kjaRM, [](kjob_t *J) { J->SubmitRM = &RM; }},
      {kjaDRM, [](kjob_t *J) { J->DestinationRM = &RM; }},
      {kjaJobName, [](kjob_t *J) { KJobSetText(J, J->AName, "nightly"); }},
      {kjaDRMJID, [](kjob_t *J) { KJobSetText(J, J->DRMJID, "d.7"); }},
      {kjaSRMJID, [](kjob_t *J) { KJobSetText(J, J->SRMJID, "s.7"); }},
      {kjaGJID, [](kjob_t *J) { KJobSetText(J, J->SystemJID, "g.7"); }},
      {kjaSID, [](kjob_t *J) { KJobSetText(J, J->SystemID, "sys7"); }},
      {kjaArgs, [](kjob_t *J) { KJobSetText(J, J->Env.Args, "-v"); }},
      {kjaShell, [](kjob_t *J) { KUStrDup(&J->Env.Shell, "/bin/sh"); }},
      {kjaStdIn, [](kjob_t *J) { KJobSetText(J, J->Env.Input, "/in"); }},
      {kjaStdErr, [](kjob_t *J) { KJobSetText(J, J->Env.Error, "/err"); }},
      {kjaStdOut, [](kjob_t *J) { KJobSetText(J, J->Env.Output, "/out"); }},
      {kjaRMError, [](kjob_t *J) { KJobSetText(J, J->Env.RMError, "/rmerr"); }},
      {kjaRMOutput, [](kjob_t *J) { KJobSetText(J, J->Env.RMOutput, "/rmout"); }},
      {kjaCmdFile, [](kjob_t *J) { KUStrDup(&J->Env.Cmd, "/run.sh"); }},
      {kjaIWD, [](kjob_t *J) { KJobSetText(J, J->Env.IWD, "/work"); }},
      {kjaDescription, [](kjob_t *J) { KJobSetText(J, J->Description, "about"); }},
      {kjaEligibilityNotes, [](kjob_t *J) { KUStrDup(&J->EligibilityNotes, "note"); }},
      {kjaGeometry, [](kjob_t *J) { KUStrDup(&J->Geometry, "{0,1}"); }},
      {kjaSubmitHost, [](kjob_t *J) { KJobSetText(J, J->SubmitHost, "login1"); }},
      {kjaNotificationAddress, [](kjob_t *J) { KJobSetText(J, J->NotifyAddress, "a@b"); }},
      {kjaReqReservationPeer, [](kjob_t *J) { KJobSetText(J, J->PeerReqRID, "peer.1"); }},
      {kjaRMSubmitFlags, [](kjob_t *J) { KUStrDup(&J->RMSubmitFlags, "-x"); }},
      {kjaSubmitArgs, [](kjob_t *J) { KUStrDup(&J->AttrString, "-l nodes=1"); }},
      {kjaPrologueScript, [](kjob_t *J) { KUStrDup(&J->PrologueScript, "/pro"); }},
      {kjaEpilogueScript, [](kjob_t *J) { KUStrDup(&J->EpilogueScript, "/epi"); }},
      {kjaCompletionTime, [](kjob_t *J) { J->CompletionTime = KTEST_NOW - 1; }},
      {kjaCPULimit, [](kjob_t *J) { J->CPULimit = 600; }},
      {kjaMinPreemptTime, [](kjob_t *J) { J->MinPreemptTime = 30; }},
      {kjaRMCompletionTime, [](kjob_t *J) { J->RMCompletionTime = KTEST_NOW - 2; }},
      {kjaStartTime, [](kjob_t *J) { J->StartTime = KTEST_NOW - 50; }},
      {kjaTermTime, [](kjob_t *J) { J->TermTime = KTEST_NOW + 500; }},
      {kjaReqSMinTime, [](kjob_t *J) { J->SpecSMinTime = KTEST_NOW + 5; }},
      {kjaUserPrio, [](kjob_t *J) { J->UPriority = -3; }},
      {kjaSessionID, [](kjob_t *J) { J->SessionID = 4242; }},
      {kjaAWDuration, [](kjob_t *J) { J->AWallTime = 77; }},
      {kjaLastChargeTime, [](kjob_t *J) { J->LastChargeTime = KTEST_NOW - 9; }},
      {kjaCTime, [](kjob_t *J) { J->CTime = KTEST_NOW - 1000; }},
      {kjaBypass, [](kjob_t *J) { J->BypassCount = 2; }},
      {kjaMaxJobMem, [](kjob_t *J) { J->MaxJobMem = 512; }},
      {kjaPreemptCount, [](kjob_t *J) { J->PreemptCount = 1; }},
      {kjaStartCount, [](kjob_t *J) { J->StartCount = 3; }},
      {kjaTTC, [](kjob_t *J) { J->TotalTaskCount = 8; }},
      {kjaUMask, [](kjob_t *J) { J->Env.UMask = 18; }},
      {kjaHoldTime,
       [](kjob_t *J) {
         // The hold time is set together with a hold, so that it describes a job that is really
         // held.
         bmset(&J->Hold, khUser);
         J->HoldTime = KTEST_NOW - 4;
       }},
      {kjaRsvStartTime, [](kjob_t *J) { J->Rsv = &Rsv; }},
      {kjaReqCMaxTime, [](kjob_t *J) { J->CMaxDate = KTEST_NOW + 9000; }},
      {kjaCost, [](kjob_t *J) { J->Cost = 1.5; }},
      {kjaStatPSDed, [](kjob_t *J) { J->PSDedicated = 2.25; }},
      {kjaMinWCLimit, [](kjob_t *J) { J->MinWCLimit = 120; }},
      {kjaOMinWCLimit, [](kjob_t *J) { J->OrigMinWCLimit = 180; }},
      {kjaOWCLimit, [](kjob_t *J) { J->OrigWCLimit = 240; }},
      {kjaVWCLimit, [](kjob_t *J) { J->VWCLimit = 300; }},
      {kjaSysPrio, [](kjob_t *J) { J->SystemPrio = 5; }},
      {kjaSubState, [](kjob_t *J) { J->SubState = kjsstPreempted; }},
      {kjaResFailPolicy,
       [](kjob_t *J) { J->ResFailPolicy = static_cast<KAllocResFailurePolicyEnum>(1); }},
      {kjaVMUsagePolicy, [](kjob_t *J) { J->Req[0]->VMUsagePolicy = kvmupVMCreate; }},
      {kjaHold, [](kjob_t *J) { bmset(&J->Hold, khSystem); }},
      {kjaNotification, [](kjob_t *J) { bmset(&J->NotifyBM, kntJobFail); }},
      {kjaFlags, [](kjob_t *J) { bmset(&J->Flags, kjfRestartable); }},
      {kjaIsInteractive, [](kjob_t *J) { J->IsInteractive = TRUE; }},
      {kjaIsRestartable, [](kjob_t *J) { bmset(&J->SpecFlags, kjfRestartable); }},
      {kjaIsSuspendable, [](kjob_t *J) { bmset(&J->SpecFlags, kjfSuspendable); }},
      {kjaServiceJob, [](kjob_t *J) { bmset(&J->IFlags, kjifServiceJob); }},
      {kjaStorage, [](kjob_t *J) { bmset(&J->IFlags, kjifDestroyDynamicStorage); }},
      {kjaVM, [](kjob_t *J) { bmset(&J->IFlags, kjifDestroyDynamicVM); }},
      {kjaReqHostList, [](kjob_t *J) { KNLAdd(&J->ReqHList, &Node, 1); }},
      {kjaExcHList, [](kjob_t *J) { KNLAdd(&J->ExcHList, &Node, 1); }},
      {kjaMasterHost, [](kjob_t *J) { KUStrDup(&J->MasterHostName, "nx1"); }},
      {kjaPAL, [](kjob_t *J) { bmset(&J->SpecPAL, 1); }},
      {kjaEffPAL, [](kjob_t *J) { bmset(&J->PAL, 2); }},
      {kjaTemplateSetList,
       [](kjob_t *J) { KULLAdd(&J->TSets, "tset", nullptr, nullptr, nullptr); }},
      {kjaCompletionCode, [](kjob_t *J) { J->CompletionCode = 2; }},
      {kjaCompletionCode, [](kjob_t *J) { bmset(&J->IFlags, kjifWasCanceled); }},
      {kjaSubmitLanguage, [](kjob_t *J) { J->RMSubmitType = krmtPBS; }},
      {kjaDependBlock, [](kjob_t *J) { J->DependBlockReason = kdJobStart; }},
      {kjaEnv, [](kjob_t *J) { KJobSetText(J, J->Env.BaseEnv, "A=1"); }},
      {kjaEnvOverride, [](kjob_t *J) { KUStrDup(&J->Env.IncrEnv, "B=2"); }},
      {kjaSubmitString, [](kjob_t *J) { KJobSetText(J, J->RMSubmitString, "#!/bin/sh"); }},
      {kjaGAttr, [](kjob_t *J) { bmset(&J->AttrBM, 1); }},
      {kjaSysSMinTime,
       [](kjob_t *J) {
         // The field is a pointer, so the row allocates room for one value and fills slot 0.
         J->SysSMinTime = static_cast<unsigned long *>(
             kucalloc(__FILE__, __LINE__, 1, sizeof(unsigned long)));
         J->SysSMinTime[0] = KTEST_NOW + 30;
       }},
  };
  KSched.Time = KTEST_NOW;
  KSched.EnableHighThroughput = TRUE;
  // Gives feature 1 a name, since the kjaGAttr row sets bit 1 and the attribute is written by
  // name. The table is global, so the entry is cleared again at the end.
  KUStrCpy(KAList[keJFeature][1], "gpu", KMAX_NAME);
  int Case = 0;
  for (int Pass = 0; Pass < 2; Pass++) {
    for (const Row &R : Rows) {
      // Both states are needed because a finished job's record leaves something out that a live
      // one keeps.
      for (const KJobStateEnum St : {kjsRunning, kjsCompleted}) {
        const std::string Name = KJobAttr[R.Attr];
        SCOPED_TRACE(Name + (St == kjsRunning ? ", running" : ", completed") +
                     (Pass ? ", again" : ""));
        // Case counts on through passes, rows and states, so no two jobs share a name.
        const std::string Id = "w" + std::to_string(Case++);
        kjob_t *J = Job(Id.c_str(), 1, 2);
        ASSERT_NE(nullptr, J);
        J->State = St;
        J->SubmitTime = static_cast<unsigned long>(KTEST_NOW - 100);
        R.Set(J);
        std::string Payload;
        ASSERT_EQ(SUCCESS, KJobToCPString(J, Payload));
        EXPECT_EQ(TreeCPText(J), Payload);
        // The one exception: a submit script shows for the running job and must be absent for the
        // completed one. For every other row the attribute has to be there in both states.
        const bool Dropped = St == kjsCompleted && R.Attr == kjaSubmitString;
        // The leading space keeps a name from matching the tail of a longer one, and the opening
        // quote ends it on the other side.
        EXPECT_EQ(!Dropped, Payload.find(" " + Name + "=\"") != std::string::npos) << Payload;

        const std::string Line =
            "JOB " + std::string(J->Name) + " " + std::to_string(KTEST_NOW) + " " + Payload;
        kjob_t *Back = Job(("b" + Id).c_str());
        ASSERT_NE(nullptr, Back);
        ASSERT_EQ(SUCCESS, KJobLoadCP(Back, Line.c_str()));
        EXPECT_EQ(J->State, Back->State);
        std::string Again;
        ASSERT_EQ(SUCCESS, KJobToCPString(Back, Again));
        EXPECT_EQ(TreeCPText(Back), Again);
        // The borrowed records are the test's own.
        for (kjob_t *X : {J, Back}) {
          // Cleared on both jobs before they are removed, so that removal does not follow a
          // pointer into the static records above.
          X->Credential.A = X->Credential.G = nullptr;
          X->Credential.C = nullptr;
          X->Credential.Q = X->QOSRequested = nullptr;
          X->SubmitRM = X->DestinationRM = nullptr;
          X->Rsv = nullptr;
        }
        KJobRemove(&J);
        KJobRemove(&Back);
      }
    }
  }
  KAList[keJFeature][1][0] = '\0';
}

// The random counterpart of the two tables: values are mixed freely here, so it finds differences
// that appear only when several fields are set together.
TEST_F(KJobXMLTest, CheckpointPayloadIsTheTreesAndLoadsBackToTheSamePayload)
{
  std::mt19937 G(7);
  KSched.EnableHighThroughput = TRUE; // the random texts hold control characters
  for (int Case = 0; Case < 150; Case++) {
    SCOPED_TRACE("case " + std::to_string(Case));
    // One case in three runs with per-partition scheduling on, beginning with case 2.
    KSched.PerPartitionScheduling = (Case % 3 == 2) ? TRUE : FALSE;
    kjob_t *J = RandomJob(G, ("c" + std::to_string(Case)).c_str());
    ASSERT_NE(nullptr, J);
    std::string Payload;
    ASSERT_EQ(SUCCESS, KJobToCPString(J, Payload));
    ASSERT_EQ(TreeCPText(J), Payload);

    // The loader reads the record back into a new job: what the record carries comes back
    // (the setters normalise some texts, holds and flags as they always did).
    const std::string Line = "JOB " + std::string(J->Name) + " " + std::to_string(KTEST_NOW) +
                             " " + Payload;
    kjob_t *R = Job(("r" + std::to_string(Case)).c_str());
    ASSERT_NE(nullptr, R);
    ASSERT_EQ(SUCCESS, KJobLoadCP(R, Line.c_str()));
    // A random text may be empty as well as unset, and the two are not told apart here.
    auto Str = [](const char *P) { return std::string((P != nullptr) ? P : ""); };
    EXPECT_EQ(Str(J->AName), Str(R->AName));
    EXPECT_EQ(Str(J->Env.IWD), Str(R->Env.IWD));
    EXPECT_EQ(Str(J->Env.SubmitDir), Str(R->Env.SubmitDir));
    EXPECT_EQ(Str(J->Env.Args), Str(R->Env.Args));
    EXPECT_EQ(Str(J->Env.Output), Str(R->Env.Output));
    EXPECT_EQ(Str(J->Env.Input), Str(R->Env.Input));
    EXPECT_EQ(Str(J->MasterHostName), Str(R->MasterHostName));
    EXPECT_EQ(J->State, R->State);
    EXPECT_EQ(J->SubmitTime, R->SubmitTime);
    EXPECT_EQ(J->StartTime, R->StartTime);
    EXPECT_EQ(J->StartCount, R->StartCount);
    EXPECT_EQ(J->NewTaskDefinition == 1, R->NewTaskDefinition == 1);
    int JReqs = 0, RReqs = 0;
    // Requirements fill the slots from the front, so the first empty slot ends the count; the
    // bound covers a job that uses all of them.
    while (JReqs < KMAX_REQ_PER_JOB && J->Req[JReqs] != nullptr)
      JReqs++;
    while (RReqs < KMAX_REQ_PER_JOB && R->Req[RReqs] != nullptr)
      RReqs++;
    EXPECT_EQ(JReqs, RReqs);
    const kmb_t *MJ = J->MessageBuffer, *MR = R->MessageBuffer;
    // Walks both lists in step. The check after it needs both pointers to be null, which holds
    // only when the lists are equally long.
    for (; MJ != nullptr && MR != nullptr; MJ = MJ->Next, MR = MR->Next)
      EXPECT_EQ(Str(MJ->Data), Str(MR->Data));
    EXPECT_TRUE(MJ == nullptr && MR == nullptr) << "as many messages";
    EXPECT_EQ(J->Variables.NumItems, R->Variables.NumItems);
    std::vector<std::string> JIn, RIn;
    // The status is ignored: a job without a stage list leaves its vector empty, and two empty
    // vectors compare equal.
    KJobGetDynamicAttr(&J->DynAttrs, kjaStageIn, &JIn, kdfStringArray);
    KJobGetDynamicAttr(&R->DynAttrs, kjaStageIn, &RIn, kdfStringArray);
    EXPECT_EQ(JIn, RIn);
    // And the loaded job's own record is again the tree's.
    std::string Again;
    ASSERT_EQ(SUCCESS, KJobToCPString(R, Again));
    // As above, the loaded job is measured against its own tree, because the setters may have
    // normalised some of its values.
    EXPECT_EQ(TreeCPText(R), Again);
    KJobRemove(&J);
    KJobRemove(&R);
  }
}

} // namespace
