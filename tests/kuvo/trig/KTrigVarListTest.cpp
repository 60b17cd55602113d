// The variable list of a trigger's action: reservation variables (task list in processors,
// operating system, host list, the reservation's XML, standing and group variables),
// container variables of jobs, and the trigger's start and end on the message bus.
#include "KTrigTestUtil.h"

#include <cstring>
#include <string>
#include <vector>

#include "KBusDir.h"
#include "KJobDefaults.h"
#include "KNL.h"
#include "KRsv.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KULL.h"
#include "KMessages.h"

namespace {

// Events the bus received: code and the rendered arguments.
struct BusEvent {
  uint32_t Code;
  std::vector<std::string> Args;
  std::vector<KLogArgTypeEnum> Types;
};
std::vector<BusEvent> Sent;

int RecordEvent(const char *, uint32_t Code, const char *, const char *, const char *, int,
                const LogArg *const *Args, int ArgCount)
{
  BusEvent E{Code, {}, {}};
  for (int I = 0; I < ArgCount; I++) {
    E.Args.emplace_back(Args[I]->ToString());
    E.Types.push_back(Args[I]->GetType());
  }
  Sent.push_back(E);
  return SUCCESS;
}

class KTrigVarListTest : public KTrigFixture {
 protected:
  void TearDown() override
  {
    KBusDirSet(nullptr);
    Sent.clear();
    KSRDirFreeTable();
    KTrigFixture::TearDown();
  }

  // T's action with Action as its text, substituted.
  static std::string Subst(ktrig_t *T, const char *Action)
  {
    KUStrDup(&T->Action, Action);
    std::vector<char> B(1 << 20);
    EXPECT_EQ(SUCCESS, SetupTrigVarList(T, B.data(), (int)B.size()));
    return B.data();
  }

  krsv_t *Rsv(const char *Name)
  {
    krsv_t *R = nullptr;
    kbitmap_t F;
    EXPECT_EQ(SUCCESS, KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &F, nullptr, Now,
                                  Now + 100, 0, -1, Name, &R, nullptr, nullptr, nullptr, FALSE));
    return R;
  }
};

TEST_F(KTrigVarListTest, ReservationVariables)
{
  knode_t *A = Node("node01");
  knode_t *B = Node("node02");
  A->ActiveOS = KUMAGetIndex(keOpsys, "linux9", kAdd);
  ASSERT_GT(A->ActiveOS, 0);
  krsv_t *R = Rsv("r1");
  ASSERT_NE(nullptr, R);
  KNLAdd(&R->NL, A, 2);
  KNLAdd(&R->NL, B, 1);
  R->DRes.Procs = 4;
  bmset(&R->Flags, krfIsActive);
  KULLAdd(&R->Variables, "OWNVAR", nullptr, nullptr, nullptr); // no value: "NULL"

  // A standing reservation's variables, for a reservation of its group that stands for it.
  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("sr1", &SR));
  KUAddVarLL(&SR->Variables, "SRVAR", "from-standing");
  KUStrDup(&R->RsvGroup, "sr1");
  bmset(&R->Flags, krfStanding);

  ktrig_t *T = Load(&R->T, "etype=start,atype=mail,action=x", kxoRsv, "r1");
  ASSERT_NE(nullptr, T);
  // Tasks in processors: node01 2 tasks of 4 processors, node02 one.
  EXPECT_EQ("node01:8,node02:4 linux9 node01,node02 TRUE sr1 NULL from-standing",
            Subst(T, "$TASKLIST $OS $HOSTLIST $ACTIVE $RSVGROUP $OWNVAR $SRVAR"));
  std::string XML = Subst(T, "$OBJECTXML");
  EXPECT_NE(std::string::npos, XML.find("r1")) << XML;
  EXPECT_EQ('<', XML.empty() ? '\0' : XML[0]) << XML;

  // Without nodes: empty host and task lists, no operating system.
  krsv_t *E = Rsv("r2");
  ASSERT_NE(nullptr, E);
  ktrig_t *TE = Load(&E->T, "etype=start,atype=mail,action=x", kxoRsv, "r2");
  ASSERT_NE(nullptr, TE);
  EXPECT_EQ("[] [] [] r2", Subst(TE, "[$(HOSTLIST)] [$(OS)] [$(TASKLIST)] $OID"));
}

TEST_F(KTrigVarListTest, ExecActionsTellAnEmptyHostListFromAnUndefinedName)
{
  // An exec action puts "UNDEFINED" for a name nothing defines; a reservation's host list is
  // always defined, so without nodes it is empty, both in the command line and in its words.
  struct Row { const char *Name; bool WithNode; const char *Want; };
  const Row Rows[] = {
      {"without nodes", false, "[] [UNDEFINED]"},
      {"with a node", true, "[node01] [UNDEFINED]"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string RName = std::string("x") + (R.WithNode ? "1" : "0");
    krsv_t *X = Rsv(RName.c_str());
    ASSERT_NE(nullptr, X);
    if (R.WithNode)
      KNLAdd(&X->NL, Node("node01"), 1);
    ktrig_t *T = Load(&X->T, "etype=start,atype=exec,action=/bin/true", kxoRsv, RName.c_str());
    ASSERT_NE(nullptr, T);
    EXPECT_EQ(R.Want, Subst(T, "[$(HOSTLIST)] [$(NOSUCHNAME)]"));
    std::vector<std::string> Words;
    ASSERT_EQ(SUCCESS, KTrigSubstituteWords(T, {"/bin/echo", "$HOSTLIST", "$NOSUCHNAME"},
                                            "UNDEFINED", 1024, Words));
    ASSERT_EQ(3u, Words.size());
    EXPECT_EQ(R.WithNode ? "node01" : "", Words[1]);
    EXPECT_EQ("UNDEFINED", Words[2]);
  }
}

TEST_F(KTrigVarListTest, JobsTakeContainerVariablesFilteredByTheirNamespaces)
{
  kjob_t *J = Job("job.v");
  ASSERT_EQ(SUCCESS, KUHTCreate(&J->Variables, 4));
  char Own[] = "own";
  KUHTAdd(&J->Variables, "SHARED", Own, nullptr, nullptr);
  kvc_t VC{};
  KUStrCpy(VC.Name, "vc1", sizeof(VC.Name));
  auto Put = [&VC](const char *Name, const char *Value) {
    char *Copy = nullptr;
    KUStrDup(&Copy, Value);
    KUHTAdd(&VC.Variables, Name, Copy, nullptr, KUFree);
  };
  Put("vc1.ALLOWED", "yes");
  Put("vc2.OTHER", "no");
  Put("PLAIN", "plain");
  Put("SHARED", "container");
  Put("EMPTY", nullptr); // a variable without value
  KULLAdd(&J->ParentVCs, "vc1", &VC, nullptr, nullptr);
  ASSERT_EQ(SUCCESS, KJobSetDynamicAttr(&J->DynAttrs, kjaTrigNamespace, "vc1", kdfString));

  ktrig_t *T = Load(&J->Triggers, "etype=start,atype=exec,action=x", kxoJob, "job.v");
  ASSERT_NE(nullptr, T);
  // The job's own variable wins over the container's; another namespace stays out.
  EXPECT_EQ("yes plain own UNDEFINED UNDEFINED",
            Subst(T, "$vc1.ALLOWED $PLAIN $SHARED $vc2.OTHER $EMPTY"));
  KULLFree(&J->ParentVCs, nullptr);
  KUHTFree(&J->Variables, FALSE, nullptr);
  KUHTFree(&VC.Variables, TRUE, KUFree);
}

TEST_F(KTrigVarListTest, EndsArePublishedOnTheBus)
{
  kbusdir_t D{};
  D.SendEvent = RecordEvent;
  KBusDirSet(&D);
  knode_t *N = Node("node01");
  ktrig_t *T = Load(&N->T, "etype=start,atype=exec,action=/bin/true,name=t1", kxoNode, "node01");
  ASSERT_NE(nullptr, T);
  T->State = ktsSuccessful;
  ASSERT_EQ(SUCCESS, KTrigRegisterEvent(T));
  ASSERT_EQ(1u, Sent.size());
  EXPECT_EQ(KLogGetMessageCode(KWM_TRIG_END), Sent[0].Code);
  ASSERT_EQ(4u, Sent[0].Args.size());
  EXPECT_EQ("t1", Sent[0].Args[0]);
  EXPECT_EQ("", Sent[0].Args[1]);
  EXPECT_EQ(klatTrigger, Sent[0].Types[2]);
  EXPECT_EQ(klatNode, Sent[0].Types[3]);
  EXPECT_EQ("node01", Sent[0].Args[3]);

  // A failed trigger of a node records its failure without an end event.
  Sent.clear();
  T->State = ktsFailure;
  ASSERT_EQ(SUCCESS, KTrigRegisterEvent(T));
  EXPECT_EQ(0u, Sent.size());

  // Owners without a record argument are named by their type, a failure says so.
  KTrigScratch S;
  S.T->OType = kxoSched;
  KUStrDup(&S.T->Name, "t2");
  S.T->State = ktsFailure;
  ASSERT_EQ(SUCCESS, KTrigRegisterEvent(S.T));
  ASSERT_EQ(1u, Sent.size());
  ASSERT_EQ(4u, Sent[0].Args.size());
  EXPECT_EQ("t2", Sent[0].Args[0]);
  EXPECT_EQ("Trigger failure", Sent[0].Args[1]);
  EXPECT_EQ(KXO[kxoSched], Sent[0].Args[3]);
}

} // namespace
