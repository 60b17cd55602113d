// Trigger specification strings: the loader's cases, the delimited string read back, the list
// summary and the quoted pairs.
#include "KTrigTestUtil.h"

#include <cstring>

#include "KTrigDir.h"
#include "KUBitmap.h"

namespace {

// Checks the road from attribute text to a trigger and back to text. KTrigLoadString parses a
// string into an owner's list, and KTrigToAVString, KTListToString and KTrigToTString each write
// triggers out in a different form. The tests start from the fixture's freshly reset tables and
// pass in a list pointer that begins as null, which the loader fills only on success. Load is
// called with Init false here, so triggers are not armed and stay templates until a test clears
// that flag. A test that creates a list ends by destroying it.
class KTrigStringTest : public KTrigFixture {};

// One row of LoaderCases. Msg is compared as a whole, and a row with SUCCESS may still expect
// text, as the unknown attribute does.
struct LoadCase {
  const char *Text;
  int RC;
  const char *Msg; // EMsg after the call
};

TEST_F(KTrigStringTest, LoaderCases)
{
  const LoadCase Cases[] = {
      {"", FAILURE, "trigger validation failed"},
      {",&,", FAILURE, "trigger validation failed"},
      {"etype=end,atype=cancel", SUCCESS, ""},
      {"etype=end,atype=exec", FAILURE, "trigger validation failed"},
      {"EType=start,AType=exec,Action=\"/bin/echo a,b=c\"", SUCCESS, ""},
      // An unknown attribute is reported; the scan goes on at the next separator.
      {"bogus=1,etype=start,atype=exec,action=/bin/true", SUCCESS, "unknown attribute 'bogus=1'"},
      // A value runs to the next separator: the event type's prefix still reads.
      {"etype=start atype=exec", FAILURE, "trigger validation failed"},
      // A refused attribute fails the new trigger only.
      {"etype=start,atype=exec,action=/bin/true;reboot", FAILURE,
       "cannot set attribute action=/bin/true;reboot to '/bin/true;reboot'"},
      // A standing trigger that could never come due is refused.
      {"etype=standing,atype=exec,action=/bin/true,period=year,offset=-10", FAILURE,
       "standing trigger with a negative offset never comes due in its period"},
  };
  for (const LoadCase &C : Cases) {
    karray_t *L = nullptr;
    // The buffer starts as "x", so rows that expect "" also prove that the loader empties it.
    char EMsg[1024] = "x";
    EXPECT_EQ(C.RC, KTrigLoadString(&L, C.Text, TRUE, FALSE, kxoSched, "sched", nullptr, EMsg))
        << C.Text;
    EXPECT_STREQ(C.Msg, EMsg) << C.Text;
    // Success adds exactly one trigger and failure none. Count accepts the null list that a failed
    // first load leaves behind.
    EXPECT_EQ((C.RC == SUCCESS) ? 1 : 0, Count(L)) << C.Text;
    KTListDestroy(&L);
  }
}

TEST_F(KTrigStringTest, RefusedAttributeKeepsTheOwnersOtherTriggers)
{
  karray_t *L = nullptr;
  ktrig_t *First = Load(&L, "etype=end,atype=cancel,name=keep", kxoSched, "sched", false);
  ASSERT_NE(nullptr, First);
  char EMsg[1024] = "";
  EXPECT_EQ(FAILURE, KTrigLoadString(&L, "etype=end,atype=exec,action=`id`", TRUE, FALSE,
                                     kxoSched, "sched", nullptr, EMsg));
  // The count and the pointer are both checked: the failed load must neither drop the standing
  // entry nor move it from index 0.
  EXPECT_EQ(1, Count(L));
  EXPECT_EQ(First, KTListGet(L, 0));
  KTListDestroy(&L);
}

TEST_F(KTrigStringTest, EvaluationOnlyChecks)
{
  // The fourth argument, TRUE here, asks for a check only, so L must stay null after successful
  // calls as well as failed ones.
  karray_t *L = nullptr;
  char EMsg[1024] = "";
  EXPECT_EQ(FAILURE, KTrigLoadString(&L, "etype=end,atype=exec,action=a;b", TRUE, TRUE, kxoSched,
                                     "sched", nullptr, EMsg));
  EXPECT_NE(nullptr, strstr(EMsg, "cannot set attribute"));
  EXPECT_EQ(nullptr, L);
  // The same text gives two results. With a null EMsg the unknown attribute passes, while the next
  // call supplies a buffer and fails. Outside a check, LoaderCases shows such an attribute being
  // reported with SUCCESS.
  EXPECT_EQ(SUCCESS, KTrigLoadString(&L, "etype=end,atype=exec,action=a,bogus=1", TRUE, TRUE,
                                     kxoSched, "sched", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigLoadString(&L, "etype=end,atype=exec,action=a,bogus=1", TRUE, TRUE,
                                     kxoSched, "sched", nullptr, EMsg));
  EXPECT_EQ(nullptr, L);
  // The global table is checked too, because a trigger could be entered there without showing in
  // L.
  EXPECT_EQ(0, KTList.NumItems);
}

TEST_F(KTrigStringTest, OverLongTextIsRefusedNotCut)
{
  // The action holds only letters and slashes, all in the fixture's TrustedCharList, so length is
  // the one thing to object to. The text is 33 + 70000 = 70033 characters.
  std::string Text = "etype=end,atype=exec,action=/bin/" + std::string(70000, 'x');
  karray_t *L = nullptr;
  char EMsg[1024] = "";
  EXPECT_EQ(FAILURE, KTrigLoadString(&L, Text.c_str(), TRUE, FALSE, kxoSched, "sched", nullptr,
                                     EMsg));
  EXPECT_EQ(nullptr, L);
  EXPECT_NE(nullptr, strstr(EMsg, "longer than"));
}

TEST_F(KTrigStringTest, RunTimeAttributesAndTheIdAreNotTaken)
{
  // The id comes from this counter: an unnamed trigger becomes "5" and the counter moves on to 6,
  // whatever tid says.
  KSched.TrigCounter = 5;
  karray_t *L = nullptr;
  ktrig_t *T = Load(&L,
                    "etype=end,atype=cancel,tid=900,pid=44,state=Successful,oid=other,"
                    "origin=admin,obuf=/etc/passwd",
                    kxoSched, "sched", false);
  ASSERT_NE(nullptr, T);
  EXPECT_STREQ("5", T->TName);
  EXPECT_EQ(0, T->PID);
  EXPECT_EQ(ktsNONE, T->State);
  // The owner id is the one passed to the call, not the oid in the text. The ignored attributes do
  // not make the load fail.
  EXPECT_STREQ("sched", T->OID);
  EXPECT_EQ(nullptr, T->OBuf);
  EXPECT_TRUE(bmisset(&T->InternalFlags, ktifIsTemplate));
  EXPECT_TRUE(bmisset(&T->SFlags, ktfGlobalTrig));
  EXPECT_EQ(ktoAdmin, T->Origin);
  EXPECT_EQ(6, KSched.TrigCounter);
  KTListDestroy(&L);
}

// The lower libraries render a trigger through the trigger directory: once registered it
// gives the trigger library's own text; unregistered it refuses with an empty buffer.
TEST_F(KTrigStringTest, DirectoryRendersTheDelimitedString)
{
  karray_t *L = nullptr;
  ktrig_t *T = Load(&L, "etype=end,atype=exec,action=/bin/true,name=n1,timeout=30", kxoSched,
                    "sched", false);
  ASSERT_NE(nullptr, T);
  char Own[4096], ViaDir[4096] = "x";
  ASSERT_EQ(SUCCESS, KTrigToAVString(T, '&', Own, sizeof(Own)));
  KTrigRegister();
  // ViaDir starts as "x", so a match with Own must come from text the directory call wrote.
  ASSERT_EQ(SUCCESS, KTrigDirToAVString(T, '&', ViaDir, sizeof(ViaDir)));
  EXPECT_STREQ(Own, ViaDir);
  char Small[16] = "x";
  EXPECT_EQ(FAILURE, KTrigDirToAVString(T, '&', Small, sizeof(Small))); // refused, never cut
  // Clearing the directory entry makes the next call fail. ViaDir still holds the full text from
  // before, so reading "" afterwards proves that the refusal empties it.
  KTrigDirSet(nullptr);
  EXPECT_EQ(FAILURE, KTrigDirToAVString(T, '&', ViaDir, sizeof(ViaDir)));
  EXPECT_STREQ("", ViaDir);
  // The fixture's Clear makes no KTrigRegister call, so the registration is put back here for
  // whatever runs next in the process.
  KTrigRegister();
  KTListDestroy(&L);
}

TEST_F(KTrigStringTest, DelimitedStringReadsBackToTheSameTrigger)
{
  karray_t *L = nullptr;
  ktrig_t *T = Load(&L,
                    "etype=start,atype=exec,action=\"/bin/run -x\",name=nightly,blocktime=5,"
                    "period=hour,rearmtime=60,flags=cleanup|probe,maxretry=2,expiretime=1700009000,"
                    "failoffset=30,offset=-10,timeout=90,threshold=Usage>90%,"
                    "description=\"the job\",requires=!done,sets=a.^b.!c,unsets=x.!y",
                    kxoSched, "sched", false);
  ASSERT_NE(nullptr, T);
  char Buf[4096];
  ASSERT_EQ(SUCCESS, KTrigToAVString(T, ',', Buf, sizeof(Buf)));
  // The value is part of the search because failoffset=30 also contains "offset=", and that
  // attribute must survive.
  EXPECT_EQ(nullptr, strstr(Buf, "offset=-10")) << Buf; // a negative offset is not written

  karray_t *L2 = nullptr;
  ktrig_t *R = Load(&L2, Buf, kxoSched, "sched", false);
  ASSERT_NE(nullptr, R) << Buf;
  for (KTrigAttrEnum A : {ktaActionData, ktaActionType, ktaEventType, ktaName, ktaBlockTime,
                          ktaRearmTime, ktaFlags, ktaMaxRetry, ktaExpireTime, ktaTimeout,
                          ktaThreshold, ktaDescription, ktaRequires, ktaSets, ktaUnsets,
                          ktaMultiFire})
    EXPECT_EQ(Attr(T, A), Attr(R, A)) << KTrigAttr[A] << " of " << Buf;
  EXPECT_EQ(T->Period, R->Period);
  EXPECT_EQ(T->FailOffset, R->FailOffset);
  // The negative offset was left out of Buf, so the reloaded trigger has 0. This is the one value
  // given in the text that is expected to change on the way.
  EXPECT_EQ(0, R->Offset);

  // A string that does not fit is refused, never cut.
  char Small[32];
  EXPECT_EQ(FAILURE, KTrigToAVString(T, ',', Small, sizeof(Small)));
  KTListDestroy(&L);
  KTListDestroy(&L2);
}

TEST_F(KTrigStringTest, ListSummaryShowsRealTriggersOnly)
{
  karray_t *L = nullptr;
  ktrig_t *A = Load(&L, "etype=end,atype=exec,action=/bin/a,offset=5", kxoSched, "sched", false);
  ktrig_t *B = Load(&L, "etype=start,atype=cancel", kxoSched, "sched", false);
  ASSERT_NE(nullptr, A);
  ASSERT_NE(nullptr, B);
  // Starting from "old" shows that a list with nothing to report empties S instead of leaving it
  // alone.
  std::string S = "old";
  ASSERT_EQ(SUCCESS, KTListToString(L, TRUE, S));
  EXPECT_EQ("", S); // templates only

  // Clearing the template bit by hand makes both triggers real without KTrigInitialize, which
  // keeps the time in the summary at 0.000000.
  bmunset(&A->InternalFlags, ktifIsTemplate);
  bmunset(&B->InternalFlags, ktifIsTemplate);
  ASSERT_EQ(SUCCESS, KTListToString(L, TRUE, S));
  // Entries are joined by a comma with none at the end. B has no action and shows [NONE], and its
  // unset offset is written as +0.
  EXPECT_EQ(std::string(A->TName) + "$end+5@0.000000:exec@/bin/a:FALSE," + B->TName +
                "$start+0@0.000000:cancel@[NONE]:FALSE",
            S);
  // With FALSE the cancel trigger B drops out and the exec trigger A stays, with no comma left
  // over.
  ASSERT_EQ(SUCCESS, KTListToString(L, FALSE, S));
  EXPECT_EQ(std::string(A->TName) + "$end+5@0.000000:exec@/bin/a:FALSE", S);
  // After its removal B is missing even with TRUE, so the text equals the earlier FALSE result.
  KTrigRemove(B, nullptr, TRUE);
  ASSERT_EQ(SUCCESS, KTListToString(L, TRUE, S));
  EXPECT_EQ(std::string(A->TName) + "$end+5@0.000000:exec@/bin/a:FALSE", S);
  EXPECT_EQ(FAILURE, KTListToString(nullptr, TRUE, S));
  KTListDestroy(&L);
}

TEST_F(KTrigStringTest, QuotedPairsInFixedOrder)
{
  karray_t *L = nullptr;
  ktrig_t *T = Load(&L, "etype=end,atype=exec,action=/bin/a,name=n1,period=day", kxoSched,
                    "sched", false);
  ASSERT_NE(nullptr, T);
  std::string S;
  ASSERT_EQ(SUCCESS, KTrigToTString(T, S));
  // Flags appears although the text set none, because loading marks the trigger as global. The
  // period=day that was given has no pair here. Each pair, the last included, is followed by a
  // blank.
  EXPECT_EQ(std::string("Action=\"/bin/a\" AType=\"exec\" EType=\"end\" Flags=\"[globaltrig]\" "
                        "Name=\"n1\" OID=\"sched\" OType=\"sched\" TID=\"") +
                T->TName + "\" ",
            S);
  // S still holds the text from the call above, so the "" that follows proves a null trigger
  // clears the output.
  EXPECT_EQ(FAILURE, KTrigToTString(nullptr, S));
  EXPECT_EQ("", S);
  KTListDestroy(&L);
}

} // namespace
