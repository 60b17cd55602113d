// The XML form of triggers, transition records, and triggers of every owner kind through the
// real checkpoint writer and loader.
#include "KTrigTestUtil.h"

#include <unistd.h>

#include <filesystem>
#include <set>

#include "KCP.h"
#include "KCPLoad.h"
#include "KFU.h"
#include "KNL.h"
#include "KRsv.h"
#include "KUBitmap.h"
#include "KXML.h"

namespace {

// The checkpoint tests compare these strings from before and after a restart, so a setting that
// the XML does not carry would go unnoticed there.
std::string ToXML(const ktrig_t *T)
{
  kxml_t *E = nullptr;
  EXPECT_EQ(SUCCESS, KXMLCreateE(&E, "trig"));
  EXPECT_EQ(SUCCESS, KTrigToXML(T, E, nullptr));
  std::string S;
  KXMLToKString(E, S, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return S;
}

class KTrigXMLTest : public KTrigFixture {
 protected:

  // Returns void because ASSERT_EQ leaves its function with a plain return. A text that does not
  // parse therefore ends only this helper: the calling test is marked failed but goes on with the
  // trigger unfilled.
  static void FromXML(ktrig_t *T, const std::string &S)
  {
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E, S.c_str())) << S;
    EXPECT_EQ(SUCCESS, KTrigFromXML(T, E));
    KXMLDestroyE(&E);
  }
};

// Settings compared through their text form. ExpectSameTrigger compares some more fields directly,
// so a new trigger setting needs an entry here or a line there before the round trip test can
// notice its loss.
const KTrigAttrEnum KTrigCompared[] = {
    ktaActionData, ktaActionType, ktaBlockTime, ktaDescription, ktaEBuf, ktaEventTime,
    ktaEventType, ktaFlags, ktaIBuf, ktaIsComplete, ktaLaunchTime, ktaMessage, ktaMultiFire,
    ktaName, ktaObjectID, ktaObjectType, ktaOBuf, ktaOffset, ktaPID, ktaRearmTime, ktaRequires,
    ktaSets, ktaState, ktaStdIn, ktaThreshold, ktaTimeout, ktaTrigID, ktaTriggerType, ktaUnsets,
    ktaMaxRetry, ktaRetryCount, ktaExpireTime, ktaOrigin};

void ExpectSameTrigger(const ktrig_t *A, const ktrig_t *B, const std::string &Where)
{
  for (KTrigAttrEnum At : KTrigCompared) {
    char X[4096], Y[4096];
    KTrigAToString(A, At, X, sizeof(X), 1);
    KTrigAToString(B, At, Y, sizeof(Y), 1);
    EXPECT_STREQ(X, Y) << KTrigAttr[At] << " " << Where;
  }
  EXPECT_EQ(A->ECPolicy, B->ECPolicy) << Where;
  EXPECT_EQ(A->Period, B->Period) << Where;
  EXPECT_EQ(A->FailOffset, B->FailOffset) << Where;
  EXPECT_EQ(bmisset(&A->InternalFlags, ktifDisabled), bmisset(&B->InternalFlags, ktifDisabled))
      << Where;
  EXPECT_EQ(bmisset(&A->InternalFlags, ktifIsInterval),
            bmisset(&B->InternalFlags, ktifIsInterval))
      << Where;
  // Presence is compared first, so a dependency lost on one side is reported as a mismatch and the
  // text comparison below never dereferences a null pointer.
  EXPECT_EQ(A->TrigDepString == nullptr, B->TrigDepString == nullptr) << Where;
  if (A->TrigDepString != nullptr && B->TrigDepString != nullptr) {
    EXPECT_EQ(*A->TrigDepString, *B->TrigDepString) << Where;
  }
}

// Gives many settings a value at once, so that one dropped by the writer or the reader shows up as
// a difference. The checkpoint test reuses this text with a further name appended.
const char *KTrigRich =
    "etype=end,atype=exec,action=\"/bin/run -x\",name=rich,blocktime=5,period=week,"
    "rearmtime=60,flags=cleanup|checkpoint|attacherror,maxretry=2,expiretime=1700009000,"
    "failoffset=30,offset=-10,timeout=90,threshold=Usage>90%,description=\"the job\","
    "requires=!done.count:ge:3,sets=a.^b.!c,unsets=x.!y,ecpolicy=failpos,stdin=\"in put\","
    "dependson=t1.t2,disabled=TRUE,interval=TRUE";

TEST_F(KTrigXMLTest, DefaultListCarriesEverySetting)
{
  knode_t *N = Node("node01");
  ktrig_t *T = Load(&N->T, KTrigRich, kxoNode, "node01");
  ASSERT_NE(nullptr, T);
  // The action text does not set these run-time values. They are given by hand, because a value
  // left at its default would match a fresh trigger even if it was never written.
  T->ETime = Now + 5;
  T->PID = 321;
  KTrigSetState(T, ktsSuccessful);
  bmset(&T->InternalFlags, ktifIsComplete);
  const std::string S = ToXML(T);
  // The 90% of the text is written as 90.00%, with the comparison sign escaped for XML, and is
  // read back as the fraction 0.9, which the threshold check further down confirms.
  EXPECT_NE(std::string::npos, S.find("Threshold=\"Usage &gt; 90.00%\"")) << S;

  KTrigScratch R;
  FromXML(R.T, S);
  bmset(&R.T->SFlags, ktfGlobalTrig); // the table's own mark is not read back
  ExpectSameTrigger(T, R.T, S);
  EXPECT_NE(std::string::npos, S.find("StdIn=\"in put\"")) << S;
  EXPECT_NE(std::string::npos, S.find("DependsOn=\"t1.t2\"")) << S;
  EXPECT_NE(std::string::npos, S.find("Interval=\"TRUE\"")) << S;
  EXPECT_EQ(N, R.T->O);
  EXPECT_DOUBLE_EQ(0.9, R.T->Threshold);
  EXPECT_TRUE(bmisset(&R.T->InternalFlags, ktifIsComplete));
}

TEST_F(KTrigXMLTest, ReaderTakesExactNamesAndMarksOrigin)
{
  KTrigScratch R;
  // Attribute names are matched with their case: the lower-case action is passed over and leaves
  // Action null, while AType is taken. An OID that names no known job leaves the owner null, yet
  // the read still succeeds.
  FromXML(R.T, "<trig action=\"/bin/x\" AType=\"exec\" OType=\"job\" OID=\"nojob\"/>");
  EXPECT_EQ(nullptr, R.T->Action);
  EXPECT_EQ(ktatExec, R.T->AType);
  EXPECT_EQ(nullptr, R.T->O);
  EXPECT_EQ(ktoUser, R.T->Origin); // a job's trigger without the mark came from a user
  KTrigScratch S;
  FromXML(S.T, "<trig OType=\"sched\" OID=\"x\" Origin=\"admin\"/>");
  EXPECT_EQ(ktoAdmin, S.T->Origin);
  KTrigScratch U;
  // Without the mark the origin follows the owner type: user for the job above, admin for the
  // scheduler here.
  FromXML(U.T, "<trig OType=\"sched\" OID=\"x\"/>");
  EXPECT_EQ(ktoAdmin, U.T->Origin);
  EXPECT_EQ(FAILURE, KTrigFromXML(nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigToXML(nullptr, nullptr, nullptr));
}

TEST_F(KTrigXMLTest, TransitionRecordsRenderAndMatch)
{
  karray_t *L = nullptr;
  ktrig_t *T = Load(&L, "etype=end,atype=exec,action=/bin/x,period=hour,failoffset=-5",
                    kxoSched, "sched", false);
  ASSERT_NE(nullptr, T);
  ktranstrig_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KTrigTransitionAllocate(&R));
  ASSERT_EQ(SUCCESS, KTrigToTransitionStruct(T, R));
  EXPECT_EQ(T->TName, R->TrigID);
  EXPECT_EQ("HOUR", R->Period);
  EXPECT_EQ("-5", R->FailOffset);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KTrigTransitionToXML(R, &E, nullptr));
  std::string S;
  KXMLToKString(E, S, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  // Zero and FALSE are written out, not dropped, so a trigger that has not started still shows
  // these attributes.
  for (const char *Part : {"LaunchTime=\"0\"", "PID=\"0\"", "IsComplete=\"FALSE\"", "ETime=\"0\"",
                           "AType=\"exec\"", "Period=\"HOUR\""})
    EXPECT_NE(std::string::npos, S.find(Part)) << Part << " in " << S;

  karray_t Cons{};
  KUArrayListCreate(&Cons, sizeof(void *), 2);
  EXPECT_TRUE(KTrigTransitionMatchesConstraints(R, &Cons));
  ktrigconstraint_t C{};
  KUStrCpy(C.AVal[0], "other", sizeof(C.AVal[0]));
  // The array keeps the pointer, not a copy: changing AVal in C below changes the stored
  // constraint, which is how the same list first refuses the record and then accepts it. C must
  // therefore outlive the uses of Cons.
  KUArrayListAppendPtr(&Cons, &C);
  EXPECT_FALSE(KTrigTransitionMatchesConstraints(R, &Cons));
  KUStrCpy(C.AVal[0], T->TName, sizeof(C.AVal[0]));
  EXPECT_TRUE(KTrigTransitionMatchesConstraints(R, &Cons));
  KUArrayListFree(&Cons);
  EXPECT_EQ(SUCCESS, KTrigTransitionFree(&R));
  EXPECT_EQ(nullptr, R);
  KTListDestroy(&L);
}

// Triggers of every owner kind written by the checkpoint writer, the model dropped, and read
// back by the loader.
class KTrigCPTest : public KTrigFixture {
 protected:
  void SetUp() override
  {
    KTrigFixture::SetUp();
    KCPReset();
    KCPLoadReset();
    KFUCacheInitialize(&KSched.Time);
    KSched.Time = Now;
    KSched.Mode = ksmNormal;
    KCP.CPExpirationTime = 3000000;
    KCP.CPJobExpirationTime = 30000;
    char Template[] = "/tmp/trig-cp.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so Template has to be a writable
    // array, not a literal. Each test gets a directory of its own and cannot read a checkpoint
    // left by another.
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
    std::filesystem::remove_all(Dir, EC);
    KTrigFixture::TearDown();
  }
  std::string Dir, CPFile;
};

TEST_F(KTrigCPTest, TriggersOfEveryOwnerComeBackWhole)
{
  struct Owner {
    KXMLOTypeEnum OType;
    const char *Name;
  };
  // The index of a row is also the index into Saved, IDs and Objects, which are filled in this
  // order.
  const Owner Owners[] = {{kxoJob, "job.7"}, {kxoNode, "node01"}, {kxoUser, "alice"},
                          {kxoSched, "sched"}};
  // Runs once before the save and once after Clear, giving new objects under the old names. The
  // scheduler is the exception: it is the global KSched both times.
  auto Make = [](const Owner &O) -> void * {
    void *P = nullptr;
    switch (O.OType) {
    case kxoJob: P = Job(O.Name); break;
    case kxoNode: P = Node(O.Name); break;
    case kxoUser: {
      kgcred_t *U = nullptr;
      KUserAdd(O.Name, &U);
      P = U;
      break;
    }
    default: P = &KSched; break;
    }
    return P;
  };

  std::vector<std::string> Saved, IDs;
  for (const Owner &O : Owners) {
    void *P = Make(O);
    ASSERT_NE(nullptr, P) << O.Name;
    karray_t **L = KTrigOwnerList(P, O.OType);
    ASSERT_NE(nullptr, L);
    std::string Text = std::string(KTrigRich) + ",name=" + O.Name;
    ktrig_t *T = Load(L, Text.c_str(), O.OType, O.Name);
    ASSERT_NE(nullptr, T) << O.Name;
    // Long enough that the record passes 1,024 characters.
    KTrigSetAttr(T, ktaDescription, std::string(1500, 'd').c_str(), kdfString, kSet);
    T->ETime = Now + 100;
    if (O.OType == kxoJob)
      T->Origin = ktoUser;
    Saved.push_back(ToXML(T));
    IDs.push_back(T->TName);
  }
  // New ids take their number from this counter, so after the load it must not be lower than at
  // the save. It may be higher, hence the check for greater or equal.
  const int Counter = KSched.TrigCounter;
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  // A restart: every table dropped, the owners reported again, then the checkpoint read.
  Clear();
  KSched.Time = Now;
  KUStrCpy(KSched.TrustedCharList,
           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._-$:@#/=+~*()[] \t\n",
           KMAX_LINE);
  // The owners exist before the load so that each trigger can be linked to one. The pointer check
  // below compares with these new objects, not with those from before Clear.
  std::vector<void *> Objects;
  for (const Owner &O : Owners)
    Objects.push_back(Make(O));
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptGeneral));
  EXPECT_GE(KSched.TrigCounter, Counter);

  for (size_t I = 0; I < IDs.size(); I++) {
    ktrig_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KTrigFind(IDs[I].c_str(), &T)) << IDs[I];
    EXPECT_TRUE(KTrigIsReal(T)) << IDs[I];
    EXPECT_EQ(Objects[I], T->O) << IDs[I];
    EXPECT_EQ(Saved[I], ToXML(T)) << IDs[I];
    if (Owners[I].OType != kxoSched) {
      // Back in its owner's list, credentials included.
      karray_t **L = KTrigOwnerList(Objects[I], Owners[I].OType);
      ASSERT_NE(nullptr, L);
      EXPECT_TRUE(KTrigInTList(*L, T)) << IDs[I];
    }
  }
}

// A restart reads the checkpoint in two steps (the scheduler record first, then everything,
// the scheduler record again among it); configured triggers made in between took ids that the
// second read of the counter used to hand out again.
TEST_F(KTrigCPTest, IdsAfterARestartNeverMeetRestoredOnes)
{
  knode_t *N = Node("node01");
  ktrig_t *Saved = Load(&N->T, "etype=start,atype=cancel", kxoNode, "node01");
  ktrig_t *Named = Load(&N->T, "etype=start,atype=cancel,name=alpha", kxoNode, "node01");
  ASSERT_TRUE(Saved && Named);
  const std::string SavedID = Saved->TName, NamedID = Named->TName;
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  Clear();
  KSched.Time = Now;
  KUStrCpy(KSched.TrustedCharList,
           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._-$:@#/=+~*()[] \t\n",
           KMAX_LINE);
  N = Node("node01");
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
  // A standing trigger of the configuration, made between the two reads.
  ktrig_t *Cfg = Load(&KSched.TList, "etype=standing,atype=cancel,period=day", kxoSched, "sched");
  ASSERT_NE(nullptr, Cfg);
  const std::string CfgID = Cfg->TName;
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptGeneral));

  std::set<std::string> Seen{SavedID, NamedID, CfgID};
  ASSERT_EQ(3u, Seen.size());
  for (int I = 0; I < 4; I++) {
    // Even rounds make an unnamed trigger and odd rounds one named alpha, like the two saved ones.
    // If the second read set the counter back, a number could repeat in either form, and insert
    // would then return false in its second member.
    ktrig_t *T = Load(&N->T, (I % 2 == 0) ? "etype=end,atype=cancel"
                                          : "etype=end,atype=cancel,name=alpha",
                      kxoNode, "node01");
    ASSERT_NE(nullptr, T);
    EXPECT_TRUE(Seen.insert(T->TName).second) << "id given twice: " << T->TName;
  }
  ktrig_t *Cf = nullptr;
  // A restored node trigger with the same id could have replaced this one, so its owner type must
  // still be the scheduler.
  ASSERT_EQ(SUCCESS, KTrigFind(CfgID.c_str(), &Cf));
  EXPECT_EQ(kxoSched, Cf->OType) << "the configured trigger was taken over";
}

// The counter passes the number of any id it meets, bare or after a name.
TEST(KTrigCounterPass, PassesNumbersOfBareAndNamedIds)
{
  struct Row {
    const char *Name, *ID;
    int Start, Want;
  };
  // The number after the last dot, or the whole id, moves the counter to one past it: alpha.17
  // with the counter at 3 gives 18. The counter does not move back (id 2 leaves 30), and an ending
  // that is not all digits, such as 9x, or a number beyond the range of int changes nothing.
  const Row Rows[] = {
      {"bare number", "41", 3, 42},          {"named", "alpha.17", 3, 18},
      {"dotted name", "a.b.9", 3, 10},       {"lower stays", "2", 30, 30},
      {"no number", "alpha", 3, 3},          {"number inside", "alpha.9x", 3, 3},
      {"past int", "99999999999", 3, 3},     {"empty", "", 3, 3},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.TrigCounter = R.Start;
    KTrigCounterPass(R.ID);
    EXPECT_EQ(R.Want, KSched.TrigCounter);
  }
  KSched.TrigCounter = 0;
}

} // namespace

// A reservation's triggers through the real checkpoint writer and loader: the reservation
// comes back from its own record, its triggers from theirs, and they meet again (owner, list,
// every setting).
TEST_F(KTrigCPTest, ReservationTriggersComeBackWithTheirReservation)
{
  knode_t *N = Node("node01");
  N->CRes.Procs = N->ARes.Procs = 4;
  krsv_t *R = nullptr;
  kbitmap_t F;
  ASSERT_EQ(SUCCESS, KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &F, nullptr,
                                Now + 50, Now + 1000, 0, -1, "rsv.cp", &R, nullptr, nullptr,
                                nullptr, FALSE));
  ASSERT_NE(nullptr, R);
  KNLAdd(&R->NL, N, 1);
  const char *Texts[] = {"etype=start,atype=exec,action=/bin/true,offset=10,name=rsvstart",
                         "etype=end,atype=cancel,name=rsvend"};
  std::vector<std::string> Saved, IDs;
  for (const char *Text : Texts) {
    ktrig_t *T = Load(&R->T, Text, kxoRsv, "rsv.cp");
    ASSERT_NE(nullptr, T) << Text;
    T->ETime = Now + 60;
    Saved.push_back(ToXML(T));
    IDs.push_back(T->TName);
  }
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  Clear();
  KSched.Time = Now;
  KUStrCpy(KSched.TrustedCharList,
           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._-$:@#/=+~*()[] \t\n",
           KMAX_LINE);
  N = Node("node01");
  // This node is a new object, so its processors are set again before the reservation that holds a
  // task on it is read.
  N->CRes.Procs = N->ARes.Procs = 4;
  // In the server's order: the scheduler record, reservations, then everything else.
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptRsv));
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptGeneral));

  // R belongs to the model that Clear dropped; from here on the triggers have to point at the
  // newly loaded reservation.
  krsv_t *RR = nullptr;
  ASSERT_EQ(SUCCESS, KRsvFind("rsv.cp", &RR, kraNONE));
  ASSERT_NE(nullptr, RR);
  for (size_t I = 0; I < IDs.size(); I++) {
    ktrig_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KTrigFind(IDs[I].c_str(), &T)) << IDs[I];
    EXPECT_TRUE(KTrigIsReal(T)) << IDs[I];
    EXPECT_EQ(RR, T->O) << IDs[I];
    EXPECT_EQ(Saved[I], ToXML(T)) << IDs[I];
    EXPECT_TRUE(KTrigInTList(RR->T, T)) << IDs[I];
    // Exactly once in the list, however many ways it came back.
    int Seen = 0;
    for (int K = 0; RR->T != nullptr && K < RR->T->NumItems; K++)
      Seen += (KTListGet(RR->T, K) == T) ? 1 : 0;
    EXPECT_EQ(1, Seen) << IDs[I];
  }
  // An event of the restored reservation reaches its restored triggers.
  ktrig_t *End = nullptr;
  ASSERT_EQ(SUCCESS, KTrigFind(IDs[1].c_str(), &End));
  // The restored time is Now + 60. Clearing it means that the value checked next can only come
  // from the event. The rsvend trigger has no offset, so an end at Now + 900 gives exactly that
  // time.
  End->ETime = 0;
  KOReportEvent(RR, nullptr, kxoRsv, ktetEnd, Now + 900, FALSE);
  EXPECT_EQ(Now + 900, End->ETime);
}
