// Event reporting arms triggers; finished triggers are retried or have their outcome recorded;
// variables come from small output files.
#include "KTrigTestUtil.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "KUBitmap.h"
#include "KUHash.h"
#include "KVC.h"

namespace {

class KTrigEventTest : public KTrigFixture {
 protected:
  void SetUp() override
  {
    KTrigFixture::SetUp();
    char Template[] = "/tmp/trig-ev.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
  }
  void TearDown() override
  {
    std::error_code EC;
    std::filesystem::remove_all(Dir, EC);
    KTrigFixture::TearDown();
  }
  // An output file holding Text; its name is the trigger's OBuf.
  void Output(ktrig_t *T, const std::string &Text)
  {
    std::string F = Dir + "/out." + std::to_string(N++);
    std::ofstream(F) << Text;
    KUStrDup(&T->OBuf, F.c_str());
  }
  static std::string Var(kjob_t *J, const char *Name)
  {
    void *V = nullptr;
    if (KUHTGet(&J->Variables, Name, &V, nullptr) == FAILURE)
      return "<unset>";
    return (V != nullptr) ? static_cast<char *>(V) : "";
  }
  std::string Dir;
  int N = 0;
};

TEST_F(KTrigEventTest, ReportArmsMatchingTriggersOnce)
{
  knode_t *A = Node("node01");
  knode_t *B = Node("node02");
  ktrig_t *TA = Load(&A->T, "etype=end,atype=cancel,offset=60", kxoNode, "node01");
  ktrig_t *TB = Load(&B->T, "etype=end,atype=cancel", kxoNode, "node02");
  ktrig_t *TS = Load(&A->T, "etype=start,atype=cancel", kxoNode, "node01");
  ktrig_t *TP = Load(&A->T, "etype=end,atype=cancel,period=day,offset=3600", kxoNode, "node01");
  ASSERT_TRUE(TA && TB && TS && TP);

  EXPECT_EQ(SUCCESS, KOReportEvent(A, nullptr, kxoNode, ktetEnd, 0, FALSE));
  EXPECT_EQ(Now + 60, TA->ETime);
  EXPECT_EQ(0, TB->ETime);
  EXPECT_EQ(0, TS->ETime);
  EXPECT_EQ(1699920000L + 3600, TP->ETime); // the start of the day plus the offset

  // A second report keeps the first time unless forced.
  EXPECT_EQ(SUCCESS, KOReportEvent(A, nullptr, kxoNode, ktetEnd, Now + 500, FALSE));
  EXPECT_EQ(Now + 60, TA->ETime);
  EXPECT_EQ(SUCCESS, KOReportEvent(A, nullptr, kxoNode, ktetEnd, Now + 500, TRUE));
  EXPECT_EQ(Now + 560, TA->ETime);

  // By name only; a wrong type arms nothing.
  EXPECT_EQ(SUCCESS, KOReportEvent(nullptr, "node02", kxoJob, ktetEnd, 0, FALSE));
  EXPECT_EQ(0, TB->ETime);
  EXPECT_EQ(SUCCESS, KOReportEvent(nullptr, "node02", kxoNode, ktetEnd, 0, FALSE));
  EXPECT_EQ(Now, TB->ETime);

  // A complete end trigger with resetonmodify runs again when the end is reported anew.
  ktrig_t *TR = Load(&A->T, "etype=end,atype=cancel,flags=resetonmodify", kxoNode, "node01");
  TR->ETime = Now - 10;
  bmset(&TR->InternalFlags, ktifIsComplete);
  KTrigSetState(TR, ktsSuccessful);
  EXPECT_EQ(SUCCESS, KOReportEvent(A, nullptr, kxoNode, ktetEnd, Now + 7, TRUE));
  EXPECT_EQ(Now + 7, TR->ETime);
  EXPECT_EQ(ktsNONE, TR->State);
  EXPECT_FALSE(bmisset(&TR->InternalFlags, ktifIsComplete));
}

TEST_F(KTrigEventTest, FailedTriggerRetriesThenRecordsItsFailure)
{
  kjob_t *J = Job("job.1");
  ktrig_t *T = Load(&J->Triggers, "etype=start,atype=exec,action=/bin/x,maxretry=2,sets=!failed",
                    kxoJob, "job.1");
  ASSERT_NE(nullptr, T);
  T->ETime = Now - 5;
  for (int Run = 1; Run <= 3; Run++) {
    KTrigSetState(T, ktsFailure);
    T->PID = 100 + Run;
    ASSERT_EQ(SUCCESS, KTrigRegisterEvent(T));
    if (Run < 3) {
      EXPECT_EQ(ktsNONE, T->State) << Run;
      EXPECT_EQ(Now - 5, T->ETime) << Run;
      EXPECT_EQ(Run, T->RetryCount);
      EXPECT_EQ(0, T->PID);
      EXPECT_EQ("<unset>", Var(J, "failed")) << Run;
    }
  }
  EXPECT_EQ(ktsFailure, T->State);
  EXPECT_EQ("TRUE", Var(J, "failed"));
}

TEST_F(KTrigEventTest, SuccessSetsVariablesFromTheOutput)
{
  kjob_t *J = Job("job.2");
  ktrig_t *T = Load(&J->Triggers,
                    "etype=start,atype=exec,action=/bin/x,"
                    "sets=count.ready.flag.word.+hits.$dollar,unsets=gone",
                    kxoJob, "job.2");
  ASSERT_NE(nullptr, T);
  KUHTAdd(&J->Variables, "gone", nullptr, nullptr, KUFree);
  char *Four = nullptr;
  KUStrDup(&Four, "4");
  KUHTAdd(&J->Variables, "hits", Four, nullptr, KUFree);
  Output(T, "xword=1\ncount=3\nready = yes\nflag=\nword\nTRIGSTATUS = 2.5\n"
            "POSTACTION=/bin/next arg\n$dollar=7\n");
  KTrigSetState(T, ktsSuccessful);
  ASSERT_EQ(SUCCESS, KTrigRegisterEvent(T));
  EXPECT_EQ("3", Var(J, "count"));
  EXPECT_EQ("yes", Var(J, "ready"));
  EXPECT_EQ("TRUE", Var(J, "flag"));  // "flag=" with nothing after it
  EXPECT_EQ("TRUE", Var(J, "word"));  // its first mention is inside another word
  EXPECT_EQ("5", Var(J, "hits"));     // incremented
  EXPECT_EQ("7", Var(J, "dollar"));
  EXPECT_EQ("<unset>", Var(J, "gone"));
  EXPECT_DOUBLE_EQ(2.5, T->Status);
  ASSERT_NE(nullptr, T->PostAction);
  EXPECT_STREQ("/bin/next arg", T->PostAction);
  void *PA = nullptr;
  EXPECT_EQ(SUCCESS, KUHTGet(&KTPostActions, T->TName, &PA, nullptr));
}

TEST_F(KTrigEventTest, UnreadableOutputSetsTrueAndProbeKeepsStatus)
{
  kjob_t *J = Job("job.3");
  ktrig_t *T = Load(&J->Triggers, "etype=start,atype=exec,action=/bin/x,sets=a", kxoJob, "job.3");
  ASSERT_NE(nullptr, T);
  KUStrDup(&T->OBuf, (Dir + "/missing").c_str());
  ASSERT_EQ(SUCCESS, KTrigSetVars(T, FALSE, nullptr));
  EXPECT_EQ("TRUE", Var(J, "a"));
  EXPECT_EQ(FAILURE, KTrigProbe(T));

  // A link is not followed.
  std::string Target = Dir + "/target";
  std::ofstream(Target) << "a=secret\n";
  std::string Link = Dir + "/link";
  ASSERT_EQ(0, symlink(Target.c_str(), Link.c_str()));
  KUStrDup(&T->OBuf, Link.c_str());
  ASSERT_EQ(SUCCESS, KTrigSetVars(T, FALSE, nullptr));
  EXPECT_EQ("TRUE", Var(J, "a"));

  T->Status = 1.0;
  Output(T, "TRIGSTATUS=4\nnote TRIGSTATUS=9\n");
  EXPECT_EQ(SUCCESS, KTrigProbe(T));
  EXPECT_DOUBLE_EQ(1.0, T->Status); // the last mention is mid-line
}

// A value longer than the limit is refused whole (never cut and used); one at the limit is
// taken as it is.
TEST_F(KTrigEventTest, OverlongOutputValuesAreRefusedNotCut)
{
  kjob_t *J = Job("job.4");
  ktrig_t *T = Load(&J->Triggers, "etype=start,atype=exec,action=/bin/x,sets=big.fit", kxoJob,
                    "job.4");
  ASSERT_NE(nullptr, T);
  const std::string Fit(KTRIG_MAX_OUTVALUE, 'f');
  const std::string Big(KTRIG_MAX_OUTVALUE + 1, '7');
  T->Status = 1.0;
  Output(T, "big=" + Big + "\nfit=" + Fit + "\nTRIGSTATUS=" + Big + "\n");
  KTrigSetState(T, ktsSuccessful);
  ASSERT_EQ(SUCCESS, KTrigRegisterEvent(T));
  EXPECT_EQ("<unset>", Var(J, "big"));
  EXPECT_EQ(Fit, Var(J, "fit"));
  EXPECT_DOUBLE_EQ(1.0, T->Status);

  struct Row {
    const char *Name, *Text, *Key;
    int Flags;
    KTrigOutValueResultEnum Want;
    const char *Value;
  };
  const Row Rows[] = {
      {"first at line start", "a=1\na=2\n", "a", 0, ktovrFound, "1"},
      {"last", "a=1\na=2\n", "a", ktovLast, ktovrFound, "2"},
      {"mid-line not taken", "x a=1\n", "a", 0, ktovrNotFound, ""},
      {"mid-line anywhere", "x EXITCODE = 3\n", "EXITCODE", ktovAnywhere, ktovrFound, "3"},
      {"after dollar", "$v=7\n", "v", ktovAfterDollar, ktovrFound, "7"},
      {"no equals sign", "a 1\n", "a", 0, ktovrNoValue, ""},
      {"newline skipped", "a=\n  5\n", "a", ktovSkipNewline, ktovrFound, "5"},
      {"newline kept", "a=\n5\n", "a", 0, ktovrFound, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string V = "old";
    EXPECT_EQ(R.Want, KTrigOutputValue(T, R.Text, R.Key, R.Flags, V));
    EXPECT_EQ(R.Value, V);
  }
}

TEST_F(KTrigEventTest, NamespacesOfVariables)
{
  const char *Bare = nullptr;
  EXPECT_TRUE(KTrigVarIsNamespace("vc12.ready", &Bare));
  EXPECT_STREQ("ready", Bare);
  for (const char *No : {"vc0.ready", "vc.ready", "vc12ready", "vc", "x"})
    EXPECT_FALSE(KTrigVarIsNamespace(No, &Bare)) << No;
  EXPECT_EQ(SUCCESS, KTrigValidNamespace("vc3.x", "vc1,vc3"));
  EXPECT_EQ(FAILURE, KTrigValidNamespace("vc3.x", "vc1,vc30"));
  EXPECT_EQ(SUCCESS, KTrigValidNamespace("plain", "vc1"));
  EXPECT_EQ(FAILURE, KTrigValidNamespace(nullptr, "vc1"));
}

TEST_F(KTrigEventTest, NodeAndExportedJobVariables)
{
  knode_t *Nd = Node("node01");
  ktrig_t *T = Load(&Nd->T, "etype=start,atype=exec,action=/bin/x", kxoNode, "node01");
  ASSERT_NE(nullptr, T);
  ASSERT_EQ(SUCCESS, KTrigAddVariable(T, "+n", nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KTrigAddVariable(T, "+n", nullptr, nullptr));
  EXPECT_EQ("2", Nd->Variables["n"]);
  ASSERT_EQ(SUCCESS, KTrigRemoveVariable(T, "n", TRUE));
  EXPECT_EQ(0u, Nd->Variables.count("n"));

  kjob_t *Leader = Job("lead.1");
  kjob_t *J = Job("member.1");
  J->JGroup = new kjobgroup_t{};
  KUStrCpy(J->JGroup->Name, "lead.1", sizeof(J->JGroup->Name));
  ktrig_t *JT = Load(&J->Triggers, "etype=start,atype=exec,action=/bin/x", kxoJob, "member.1");
  ASSERT_NE(nullptr, JT);
  kbitmap_t BM;
  bmset(&BM, ktvaExport);
  ASSERT_EQ(SUCCESS, KTrigAddVariable(JT, "shared", &BM, "v1"));
  EXPECT_EQ("v1", Var(J, "shared"));
  EXPECT_EQ("v1", Var(Leader, "shared"));

  // A user's trigger exports to a leader of the same user only.
  kgcred_t *Alice = nullptr, *Bob = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &Alice));
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
  JT->Origin = ktoUser;
  J->Credential.U = Alice;
  Leader->Credential.U = Bob;
  ASSERT_EQ(SUCCESS, KTrigAddVariable(JT, "other", &BM, "v2"));
  EXPECT_EQ("v2", Var(J, "other"));
  EXPECT_EQ("<unset>", Var(Leader, "other"));
  Leader->Credential.U = Alice;
  ASSERT_EQ(SUCCESS, KTrigAddVariable(JT, "same", &BM, "v3"));
  EXPECT_EQ("v3", Var(Leader, "same"));
}

} // namespace

// An owner's report reaches its triggers through the owner index, which goes stale when a
// trigger is removed, its slot reused for another owner, its owner changed or found late. Each
// row changes trigger T (first owned by node01) and reports events to both nodes.
struct KTrigEventIndexCase {
  const char *Name;
  void (*Change)(ktrig_t *T, knode_t *A, knode_t *B);
  bool ArmsA; // a report to node01 arms T (or the trigger that took its slot)
  bool ArmsB; // a report to node02 arms it
};

TEST_F(KTrigEventTest, ReportFollowsOwnerIndexThroughStaleEntries)
{
  static const KTrigEventIndexCase Cases[] = {
      {"unchanged", [](ktrig_t *, knode_t *, knode_t *) {}, true, false},
      {"removed", [](ktrig_t *T, knode_t *, knode_t *) { KTrigRemove(T, nullptr, TRUE); },
       false, false},
      {"removed without clearing the owner",
       [](ktrig_t *T, knode_t *, knode_t *) { KTrigRemove(T, nullptr, FALSE); }, false, false},
      {"slot reused for node02",
       [](ktrig_t *T, knode_t *, knode_t *B) {
         KTrigRemove(T, nullptr, TRUE);
         ktrig_t *N = KTrigEventTest::Load(&B->T, "etype=end,atype=cancel", kxoNode, "node02");
         EXPECT_EQ(T, N); // the freed slot is taken again
       },
       false, true},
      {"owner changed through initialise",
       [](ktrig_t *T, knode_t *, knode_t *B) {
         T->O = B;
         KUStrDup(&T->OID, "node02");
         KTrigInitialize(T, TRUE);
       },
       false, true},
      {"owner changed without refiling",
       [](ktrig_t *T, knode_t *, knode_t *B) {
         // Through the unowned state, as a copied list is re-pointed at a new owner.
         KTrigSetAttr(T, ktaObjectID, "node02", kdfString, kSet);
         T->O = B;
       },
       false, true},
      {"owner found late",
       [](ktrig_t *T, knode_t *, knode_t *) {
         // A restored trigger whose object came after it: looked up by type and id.
         KTrigSetAttr(T, ktaObjectID, "node02", kdfString, kSet);
       },
       false, true},
      {"owner gone",
       [](ktrig_t *T, knode_t *, knode_t *) {
         // As a fired end trigger outlives its owner.
         T->O = nullptr;
         bmset(&T->InternalFlags, ktifOIsRemoved);
       },
       false, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Clear();
    KSched.Time = Now;
    knode_t *A = Node("node01");
    knode_t *B = Node("node02");
    ktrig_t *T = Load(&A->T, "etype=end,atype=cancel", kxoNode, "node01");
    ASSERT_NE(nullptr, T);
    // Filed under node01 by a first report (disarmed again).
    KOReportEvent(A, nullptr, kxoNode, ktetEnd, 0, FALSE);
    ASSERT_EQ(Now, T->ETime);
    T->ETime = 0;
    C.Change(T, A, B);
    if (KTrigIsReal(T) == TRUE)
      T->ETime = 0;
    KOReportEvent(A, nullptr, kxoNode, ktetEnd, Now + 10, FALSE);
    EXPECT_EQ(C.ArmsA, KTrigIsReal(T) == TRUE && T->ETime == Now + 10);
    KOReportEvent(B, nullptr, kxoNode, ktetEnd, Now + 20, FALSE);
    EXPECT_EQ(C.ArmsB, KTrigIsReal(T) == TRUE && T->ETime == Now + 20);
    // Whatever armed, the same answer as a walk of the whole table for each node.
    for (knode_t *N : {A, B}) {
      int ByWalk = 0;
      for (int I = 0; I < KTList.NumItems; I++) {
        ktrig_t *X = KTListGet(&KTList, I);
        if (KTrigIsReal(X) == TRUE && X->O == N && X->OType == kxoNode && X->EType == ktetEnd)
          ByWalk++;
      }
      std::vector<ktrig_t *> ByIndex;
      KTListOwnerTriggers(N, ByIndex);
      int Real = 0;
      for (ktrig_t *X : ByIndex)
        if (KTrigIsReal(X) == TRUE && X->EType == ktetEnd)
          Real++;
      EXPECT_EQ(ByWalk, Real) << N->Name;
    }
  }
}

// An exported job variable reaches the job's container and, named after that container, its
// parent; a user's trigger reaches only containers that user owns.
TEST_F(KTrigEventTest, ExportedVariablesReachParentContainers)
{
  struct Row {
    const char *Name;
    KTrigOriginEnum Origin;
    const char *VCOwner; // user owning both containers; null = none
    bool Reaches;
  };
  const Row Rows[] = {
      {"administrator's trigger", ktoAdmin, nullptr, true},
      {"user's trigger, containers of that user", ktoUser, "alice", true},
      {"user's trigger, containers of another user", ktoUser, "bob", false},
      {"user's trigger, containers without owner", ktoUser, nullptr, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KVCFreeAll();
    Clear();
    KSched.Time = Now;
    KUStrCpy(KSched.TrustedCharList, "abcdefghijklmnopqrstuvwxyz0123456789,._=/", KMAX_LINE);
    kvc_t *Top = nullptr, *VC = nullptr;
    ASSERT_EQ(SUCCESS, KVCAllocate(&Top, nullptr, "vctop"));
    ASSERT_EQ(SUCCESS, KVCAllocate(&VC, nullptr, "vcjob"));
    ASSERT_EQ(SUCCESS, KVCAddObject(Top, VC, kxoxVC));
    for (kvc_t *C : {Top, VC}) {
      if (Rw.VCOwner != nullptr) {
        C->OwnerType = kxoUser;
        C->Owner = Rw.VCOwner;
      }
    }
    kjob_t *J = Job("job.vc");
    ASSERT_EQ(SUCCESS, KVCAddObject(VC, J, kxoJob));
    ktrig_t *T = Load(&J->Triggers, "etype=start,atype=exec,action=/bin/x", kxoJob, "job.vc");
    ASSERT_NE(nullptr, T);
    T->Origin = Rw.Origin;
    KUStrDup(&T->UserName, "alice");
    ASSERT_EQ(SUCCESS, KTrigAddVariable(T, "^ready", nullptr, "yes"));
    ASSERT_EQ(SUCCESS, KTrigAddVariable(T, "^+hits", nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KTrigAddVariable(T, "^+hits", nullptr, nullptr));
    // Not exported: stays with the job.
    ASSERT_EQ(SUCCESS, KTrigAddVariable(T, "local", nullptr, "1"));
    EXPECT_EQ("yes", Var(J, "ready"));
    auto VCVar = [](kvc_t *C, const char *Name) -> std::string {
      void *V = nullptr;
      if (KUHTGet(&C->Variables, Name, &V, nullptr) == FAILURE)
        return "<unset>";
      return (V != nullptr) ? static_cast<char *>(V) : "";
    };
    EXPECT_EQ(Rw.Reaches ? "yes" : "<unset>", VCVar(VC, "ready"));
    EXPECT_EQ(Rw.Reaches ? "2" : "<unset>", VCVar(VC, "hits"));
    EXPECT_EQ(Rw.Reaches ? "yes" : "<unset>", VCVar(Top, "vcjob_ready"));
    EXPECT_EQ("<unset>", VCVar(VC, "local"));
    KVCFreeAll();
  }
}
