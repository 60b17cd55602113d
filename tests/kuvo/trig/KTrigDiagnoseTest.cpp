// Trigger diagnostics (text rows, reasons, verbose blocks, notes, footers, XML, filters and
// sorts), the promise that a diagnosis changes no trigger, and the dependency trees.
#include "KTrigTestUtil.h"

#include <vector>

#include "KClass.h"
#include "KJob.h"
#include "KUBitmap.h"
#include "KXML.h"

namespace {

// Fixture with one node that owns most of the triggers, and helpers that run a diagnosis and build
// the expected text. The expected rows are put together column by column, so a change of a width
// shows up as a mismatch.
class KTrigDiagnoseTest : public KTrigFixture {
 protected:
  void SetUp() override
  {
    KTrigFixture::SetUp();
    // Classes of earlier tests may still hold lists of triggers the table reset released.
    KClassTableReset();
    // The node is made after the base class has set up its tables, and NodeTrig hangs each new
    // trigger on this node's own list.
    N = Node("node01");
  }
  void TearDown() override
  {
    KTrigFixture::TearDown();
    // Classes added by a test are dropped again, so their trigger lists do not stay behind for
    // whatever runs next.
    KClassTableReset();
  }

  ktrig_t *NodeTrig(const char *Text) { return Load(&N->T, Text, kxoNode, "node01"); }

  // Cuts before it fills: the text is at most W long by then, so W - T.size() cannot wrap around.
  // Left means that the text stands on the left and the blanks follow it.
  static std::string Pad(const std::string &S, size_t W, bool Left)
  {
    std::string T = S.substr(0, W);
    const std::string Fill(W - T.size(), ' ');
    return Left ? T + Fill : Fill + T;
  }
  // One expected row of the table, column by column.
  static std::string Row(const std::string &ID, const std::string &OID, const std::string &Ev,
                         const std::string &TType, const std::string &AType,
                         const std::string &Date, const std::string &State,
                         const std::string &Reason)
  {
    // The widths 21, 20, 8, 8, 6, 20 and 11 are those of the dashes in Header. Two blanks stand
    // before the reason, even an empty one, so a row without a reason ends in two blanks.
    return Pad(ID, 21, true) + " " + Pad(OID, 20, true) + " " + Pad(Ev, 8, false) + " " +
           Pad(TType, 8, false) + " " + Pad(AType, 6, false) + " " + Pad(Date, 20, false) + " " +
           Pad(State, 11, false) + "  " + Reason + "\n";
  }
  // The output starts as "stale" so that each use also checks that kSet replaces the old text.
  // Flags is a copy, which gives the call an address to take.
  static std::string Diag(kbitmap_t Flags, kxml_t *ReqE = nullptr, karray_t *TList = nullptr)
  {
    std::string Out = "stale";
    EXPECT_EQ(SUCCESS,
              KTrigDiagnose(nullptr, ReqE, nullptr, &Out, kfmHuman, &Flags, TList, kSet));
    return Out;
  }
  static kbitmap_t Flags(std::initializer_list<int> Bits)
  {
    kbitmap_t B{};
    for (int I : Bits)
      bmset(&B, I);
    return B;
  }
  // The caller owns the returned element and has to release it with KXMLDestroyE.
  static kxml_t *Request(const std::string &Text)
  {
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KXMLFromString(&E, Text.c_str(), nullptr, nullptr)) << Text;
    return E;
  }

  knode_t *N = nullptr;
  const std::string Header =
      "TrigID                Object ID               Event    TType  AType           ActionDate"
      "       State\n"
      "--------------------- -------------------- -------- -------- ------ "
      "-------------------- -----------\n";
};

// An empty table is a normal answer, not an error: the header is printed with "No Data" below it.
TEST_F(KTrigDiagnoseTest, EmptyTableShowsHeaderAndNoData)
{
  EXPECT_EQ(Header + "No Data\n", Diag(Flags({})));
  std::string Out = "kept\n";
  kbitmap_t F{};
  EXPECT_EQ(SUCCESS, KTrigDiagnose(nullptr, nullptr, nullptr, &Out, kfmHuman, &F, nullptr, kAdd));
  EXPECT_EQ("kept\n" + Header + "No Data\n", Out) << "other modes append";
  // The text form needs a string to write to, and without one the call fails.
  EXPECT_EQ(FAILURE, KTrigDiagnose(nullptr, nullptr, nullptr, nullptr, kfmHuman, &F, nullptr, kSet));
}

TEST_F(KTrigDiagnoseTest, RowsReasonsAndTheCompletedFootnote)
{
  ktrig_t *Dep = NodeTrig("etype=start,atype=exec,action=/bin/true,name=dep,requires=ready");
  ktrig_t *Plain = NodeTrig("etype=start,atype=exec,action=/bin/true,name=plain");
  ktrig_t *Done = NodeTrig("etype=start,atype=mail,action=hello,name=done");
  ASSERT_TRUE(Dep != nullptr && Plain != nullptr && Done != nullptr);
  // The times fix the order of the rows: Done at -20 seconds, Dep at -10, Plain at +100. They
  // differ from the order of loading, so the sort is tested as well, and +100 seconds is shown as
  // 00:01:40.
  Dep->ETime = Now - 10;
  Plain->ETime = Now + 100;
  Done->ETime = Now - 20;
  Done->State = ktsSuccessful;
  // The completed flag is what puts the "*" behind the id and the footnote below the table.
  bmset(&Done->InternalFlags, ktifIsComplete);
  std::string DepMsg;
  // The expected reason is taken from the dependency check itself, so the test demands that both
  // places agree without fixing the wording. The check fails because nothing provides "ready".
  ASSERT_EQ(FAILURE, KTrigCheckDependencies(Dep, nullptr, &DepMsg));
  ASSERT_FALSE(DepMsg.empty());

  // By event time: the completed trigger, the blocked one, then the idle one. The row after a
  // row with a reason has its own (empty) reason.
  const std::string Want =
      Header + Row(std::string(Done->TName) + "*", "node:node01", "start", "generic", "mail",
                   "-00:00:20", "Successful", "") +
      Row(Dep->TName, "node:node01", "start", "generic", "exec", "-00:00:10", "Blocked",
          "(" + DepMsg + ")") +
      Row(Plain->TName, "node:node01", "start", "generic", "exec", "00:01:40", "Idle",
          "(event time in 00:01:40)") +
      "* indicates trigger has completed\n";
  EXPECT_EQ(Want, Diag(Flags({kcmSummary})));

  // Without the summary flag the reasons are left out.
  const std::string Plainer = Diag(Flags({}));
  EXPECT_EQ(std::string::npos, Plainer.find("(event time in")) << Plainer;
  // The state is still worked out as Blocked without the summary flag; only the text behind it is
  // missing, which leaves the two blanks before the line end.
  EXPECT_NE(std::string::npos, Plainer.find("Blocked  \n")) << Plainer;

  // A request for one id shows the reason column without the summary flag.
  kxml_t *Req = Request(std::string("<Request op=\"") + Plain->TName + "\"/>");
  // The request narrows the table to one row. No footnote follows, because the one trigger shown
  // has not completed.
  const std::string One = Diag(Flags({}), Req);
  KXMLDestroyE(&Req);
  EXPECT_EQ(Header + Row(Plain->TName, "node:node01", "start", "generic", "exec", "00:01:40",
                         "Idle", "(event time in 00:01:40)"),
            One);
}

// The three triggers are loaded as b, c, a10. By time the order is c, a10, b and by id a10, b, c,
// so neither result can come from the loading order or from the other sort.
TEST_F(KTrigDiagnoseTest, SortsByEventTimeOrById)
{
  std::vector<ktrig_t *> T;
  for (int I = 0; I < 3; I++)
    T.push_back(NodeTrig("etype=start,atype=exec,action=/bin/true"));
  T[0]->ETime = Now + 300;
  T[1]->ETime = 0; // unarmed first
  T[2]->ETime = Now + 100;
  // Ids compare byte-wise.
  KUStrDup(&T[0]->TName, "b");
  KUStrDup(&T[1]->TName, "c");
  KUStrDup(&T[2]->TName, "a10");
  // An id counts only at the start of a line and with a blank behind it, so the letter "b" inside
  // some other word is not taken for the row. Each id has to be found no earlier than the one
  // before it.
  auto Order = [](const std::string &Out, std::vector<const char *> IDs) {
    size_t Last = 0;
    for (const char *ID : IDs) {
      const size_t At = Out.find(std::string("\n") + ID + " ");
      if (At == std::string::npos || At < Last)
        return false;
      Last = At;
    }
    return true;
  };
  const std::string ByTime = Diag(Flags({}));
  EXPECT_TRUE(Order(ByTime, {"c", "a10", "b"})) << ByTime;
  const std::string ByID = Diag(Flags({kcmSort}));
  EXPECT_TRUE(Order(ByID, {"a10", "b", "c"})) << ByID;

  ktrig_t A{}, B{};
  ktrig_t *PA = &A, *PB = &B;
  A.ETime = 2140000000L; // beyond 32 bits apart: compared, not subtracted
  B.ETime = -10;
  // The comparison function gets pointers to array elements, and the elements are themselves
  // pointers, hence the extra level. Both directions are checked, since a sort needs opposite
  // signs for swapped arguments.
  EXPECT_GT(__KTrigETimeLToH(&PA, &PB), 0);
  EXPECT_LT(__KTrigETimeLToH(&PB, &PA), 0);
}

TEST_F(KTrigDiagnoseTest, VerboseBlockAndNotes)
{
  kjob_t *J = Job("j1");
  // The event time is set to the past below, so the idle parent job is what keeps this trigger
  // from launching.
  J->State = kjsIdle;
  ktrig_t *T = Load(&J->Triggers,
                    "etype=start,atype=exec,action=/bin/true,name=verb,description=\"a test\","
                    "timeout=90,sets=out",
                    kxoJob, "j1");
  ASSERT_NE(nullptr, T);
  T->ETime = Now - 5;
  const std::string Out = Diag(Flags({kcmVerbose, kcmSummary}));
  // The lines are searched for one by one, which leaves their order and any further lines open.
  // The timeout of 90 seconds appears as 00:01:30.
  for (const char *Line :
       {"  Name:          verb\n", "  Description:   a test\n", "  Timeout:       00:01:30\n",
        "  Trigger Type:  generic\n", "  Action Data:   /bin/true\n", "  Sets on Success:  out\n",
        "  NOTE:  trigger cannot launch - parent job j1 is in state Idle\n"})
    EXPECT_NE(std::string::npos, Out.find(Line)) << Line << Out;
  // The same obstacle appears twice: as a note in the verbose block and, through the summary flag,
  // in brackets as the reason of the row.
  EXPECT_NE(std::string::npos, Out.find("(parent job j1 is in state Idle)")) << Out;

  J->State = kjsRunning;
  const std::string Running = Diag(Flags({kcmVerbose}));
  EXPECT_EQ(std::string::npos, Running.find("NOTE:")) << "a running job gives no note";

  ktrig_t *NT = NodeTrig("etype=start,atype=exec,action=/bin/true,name=nodetrig");
  NT->ETime = Now + 60;
  // The job's trigger is still in the table, so the request by id keeps its notes out of the text
  // searched below.
  kxml_t *Req = Request(std::string("<Request op=\"") + NT->TName + "\"/>");
  std::string Future = "";
  kbitmap_t F = Flags({kcmVerbose});
  ASSERT_EQ(SUCCESS, KTrigDiagnose(nullptr, Req, nullptr, &Future, kfmHuman, &F, nullptr, kSet));
  EXPECT_NE(std::string::npos,
            Future.find("  NOTE:  trigger cannot launch - event time not reached for 00:01:00\n"))
      << Future;
  // Once the event time has passed, the trigger asked for gets a note saying that it can launch.
  // The full listing above printed no note at all after its job was running.
  NT->ETime = Now - 1;
  Future.clear();
  ASSERT_EQ(SUCCESS, KTrigDiagnose(nullptr, Req, nullptr, &Future, kfmHuman, &F, nullptr, kSet));
  KXMLDestroyE(&Req);
  EXPECT_NE(std::string::npos, Future.find("  NOTE:  trigger can launch\n")) << Future;
}

// A diagnosis measures thresholds and dependencies without moving any trigger field.
TEST_F(KTrigDiagnoseTest, DiagnosisLeavesEveryTriggerFieldUnchanged)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  // A threshold trigger with a fail offset is a sharp case: evaluating it for real involves the
  // measured usage and the fail timer, both of which the diagnosis has to leave alone.
  ktrig_t *Th = Load(&C->TList, "etype=threshold,atype=exec,action=/bin/true,name=th,"
                                "threshold=Backlog>0,failoffset=60",
                     kxoClass, "batch");
  ktrig_t *Dep = NodeTrig("etype=start,atype=exec,action=/bin/true,name=dep,requires=ready");
  ASSERT_TRUE(Th != nullptr && Dep != nullptr);
  // Event times in the past take both triggers beyond the time check, so that the threshold and
  // the dependency come into play.
  Th->ETime = Now - 1;
  Dep->ETime = Now - 1;
  // The flag is set by hand before the snapshot. With it already on, a dependency check that
  // cleared it would be noticed, not just one that set it.
  bmset(&Dep->InternalFlags, ktifOutstandingTrigDeps);
  // The attribute string covers what can be written out as text, and the separate members hold the
  // running state. The string is a copy, so later changes to the trigger cannot reach the first
  // snapshot.
  struct Snap {
    std::string AV;
    kbitmap_t IFlags;
    long FailTime, ETime;
    double Usage;
    KTrigStateEnum State;
  };
  auto Take = [](const ktrig_t *T) {
    char B[4096] = "";
    KTrigToAVString(T, ',', B, sizeof(B));
    return Snap{B, T->InternalFlags, T->FailTime, T->ETime, T->ThresholdUsage, T->State};
  };
  const Snap Before[] = {Take(Th), Take(Dep)};
  // Two runs are made, one over the whole table and one with a filter, because a request may take
  // another path through the code.
  Diag(Flags({kcmVerbose, kcmSummary}));
  kxml_t *Req = Request("<Request><Where name=\"otype\">class</Where></Request>");
  Diag(Flags({kcmVerbose}), Req);
  KXMLDestroyE(&Req);
  const ktrig_t *After[] = {Th, Dep};
  for (int I = 0; I < 2; I++) {
    SCOPED_TRACE(After[I]->Name);
    const Snap A = Take(After[I]);
    EXPECT_EQ(Before[I].AV, A.AV);
    // Bit by bit, so a failure names the flag that moved.
    for (int F = 0; F < ktifLAST; F++)
      EXPECT_EQ(bmisset(&Before[I].IFlags, F), bmisset(&A.IFlags, F)) << "internal flag " << F;
    EXPECT_EQ(Before[I].FailTime, A.FailTime);
    EXPECT_EQ(Before[I].ETime, A.ETime);
    EXPECT_EQ(Before[I].Usage, A.Usage);
    EXPECT_EQ(Before[I].State, A.State);
  }
  // The comparison above only proves that the value did not change; this proves that it was never
  // set, not even while loading.
  EXPECT_EQ(0, Th->FailTime) << "the threshold timer was not started";
}

// Three triggers, two on classes and one on the node, are enough for each filter to pick a
// different set.
TEST_F(KTrigDiagnoseTest, FiltersAndXML)
{
  kclass_t *C = nullptr, *D = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  ASSERT_EQ(SUCCESS, KClassAdd("fast", &D));
  ktrig_t *CT = Load(&C->TList, "etype=start,atype=exec,action=/bin/true,name=classy", kxoClass,
                     "batch");
  ktrig_t *DT = Load(&D->TList, "etype=start,atype=exec,action=/bin/true,name=other", kxoClass,
                     "fast");
  ktrig_t *NT = NodeTrig("etype=start,atype=exec,action=/bin/true,name=nodey,flags=cleanup");
  ASSERT_TRUE(CT != nullptr && DT != nullptr && NT != nullptr);
  // The state is set directly, so that the state filter has exactly one trigger to find.
  NT->State = ktsFailure;

  // Runs one XML request into a fresh element and joins the Name attributes with commas in the
  // order of the children, so each row also checks the order. A failed call gives "FAILURE", which
  // tells it apart from an empty result.
  auto XMLNames = [](const char *Where) {
    kxml_t *Req = nullptr;
    KXMLFromString(&Req, (std::string("<Request>") + Where + "</Request>").c_str(), nullptr,
                   nullptr);
    kxml_t *Out = nullptr;
    KXMLCreateE(&Out, "Data");
    kbitmap_t F{};
    std::string Names;
    if (KTrigDiagnose(nullptr, Req, Out, nullptr, kfmXML, &F, nullptr, kSet) == FAILURE)
      Names = "FAILURE";
    kxml_t *E = nullptr;
    // The walk starts at -1 and KXMLGetChild moves the token on by itself, until it finds no
    // further "trig" child.
    int Tok = -1;
    while (KXMLGetChild(Out, "trig", &Tok, &E) == SUCCESS) {
      char Name[64] = "";
      KXMLGetAttr(E, "Name", nullptr, Name, sizeof(Name));
      Names += std::string(Names.empty() ? "" : ",") + Name;
    }
    KXMLDestroyE(&Out);
    KXMLDestroyE(&Req);
    return Names;
  };
  struct Row { const char *Name, *Where, *Want; };
  // An empty filter lists the whole table. A name matches by its beginning without regard to case,
  // so "CLA" finds classy. An unknown class makes the request fail instead of giving an empty
  // list.
  const Row Rows[] = {
      {"all", "", "classy,other,nodey"},
      {"object type", "<Where name=\"otype\">class</Where>", "classy,other"},
      {"state", "<Where name=\"state\">failure</Where>", "nodey"},
      {"name prefix without case", "<Where name=\"name\">CLA</Where>", "classy"},
      {"class of the XML form", "<Where name=\"class\">fast</Where>", "other"},
      {"unknown class", "<Where name=\"class\">nosuch</Where>", "FAILURE"},
      {"owner id", "<Where name=\"oid\">node01</Where>", "nodey"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, XMLNames(R.Where));
  }

  // Flags of the XML element are the flag names.
  kxml_t *Out = nullptr;
  KXMLCreateE(&Out, "Data");
  kbitmap_t F{};
  // No request at all is allowed too and lists every trigger, so the node's trigger has to be
  // picked out by name below.
  ASSERT_EQ(SUCCESS, KTrigDiagnose(nullptr, nullptr, Out, nullptr, kfmXML, &F, nullptr, kSet));
  kxml_t *E = nullptr;
  int Tok = -1;
  std::string NodeFlags;
  while (KXMLGetChild(Out, "trig", &Tok, &E) == SUCCESS) {
    char Name[64] = "", Fl[256] = "";
    KXMLGetAttr(E, "Name", nullptr, Name, sizeof(Name));
    KXMLGetAttr(E, "Flags", nullptr, Fl, sizeof(Fl));
    if (std::string(Name) == "nodey")
      NodeFlags = Fl;
  }
  KXMLDestroyE(&Out);
  EXPECT_NE(std::string::npos, NodeFlags.find("cleanup")) << NodeFlags;
  EXPECT_EQ(std::string::npos, NodeFlags.find_first_of("[]")) << "names, not the bracket form";

  // The text form does not apply the class filter.
  kxml_t *Req = Request("<Request><Where name=\"class\">fast</Where></Request>");
  const std::string Text = Diag(Flags({}), Req);
  KXMLDestroyE(&Req);
  // Searched by the id that starts each row. The batch trigger and the node trigger would both be
  // absent if the filter for class "fast" were applied here.
  EXPECT_NE(std::string::npos, Text.find(std::string(CT->TName) + " ")) << Text;
  EXPECT_NE(std::string::npos, Text.find(std::string(NT->TName) + " ")) << Text;
}

TEST_F(KTrigDiagnoseTest, DependencyDisplayWithSharedNames)
{
  // "a.b" is two items, a and b. One trigger sets a and two triggers of the same name set b, and
  // of those two only the second has an item of its own, which nothing sets.
  ktrig_t *Top = NodeTrig("etype=start,atype=exec,action=/bin/true,name=top,requires=a.b");
  ktrig_t *SetA = NodeTrig("etype=start,atype=exec,action=/bin/true,name=seta,sets=a");
  ktrig_t *SetB1 = NodeTrig("etype=start,atype=exec,action=/bin/true,name=shared,sets=b");
  ktrig_t *SetB2 = NodeTrig("etype=start,atype=exec,action=/bin/true,name=shared,sets=b,requires=zz");
  ktrig_t *Unnamed = NodeTrig("etype=start,atype=exec,action=/bin/true");
  ASSERT_TRUE(Top && SetA && SetB1 && SetB2 && Unnamed);
  // Builds a line with the column widths 20, 40, 40 and 40, each value cut and filled to its
  // width. At about 150 characters the line stays well within the buffer. The mark is "-" for a
  // root with dependencies and "+" for a node without further branches.
  auto Line = [](char Mark, const ktrig_t *T, const char *Var, const char *Type) {
    char B[512];
    snprintf(B, sizeof(B), "%c %-20.20s   %-40.40s   %-40.40s   %-40.40s ", Mark, T->TName,
             T->Name, Var, Type);
    return std::string(B);
  };
  std::string Out;
  EXPECT_EQ(SUCCESS, KTrigDisplayDependencies(nullptr, Out));
  // The tree of "top": "seta" for a, then both setters of b under one name: each later
  // node of the name replaces the earlier in place, so the second setter's leaf (its own
  // item "zz" has no setter) holds the line.
  const std::string TopTree = "\n" + Line('-', Top, "", "") + "\n" +
                              Line('+', SetA, "a", "no dependencies") + "\n" +
                              Line('+', SetB2, "b", "no 'sets on success' matches") + "zz" +
                              std::string(29, ' ') + "\n";
  // The next tree (its empty line) follows at once: the first setter of b has no line here.
  EXPECT_NE(std::string::npos, Out.find(TopTree + "\n")) << Out;
  // seta is shown a second time as the root of its own tree. There it was not reached through an
  // item, so the variable column is empty.
  EXPECT_NE(std::string::npos,
            Out.find("\n" + Line('+', SetA, "", "no dependencies") + "\n"))
      << "a trigger without items is one line";
  EXPECT_EQ(std::string::npos, Out.find(Unnamed->TName)) << "nameless triggers are not shown";
  // Zero means that the last footer ends exactly where the text ends, so nothing follows it.
  EXPECT_EQ(0u, Out.size() - Out.rfind("End Trigger Leaf Node Data\n") -
                    strlen("End Trigger Leaf Node Data\n"));
}

// A chain through the whole table is walked without the call stack growing with it.
TEST_F(KTrigDiagnoseTest, LongChainBuildsWithoutRecursion)
{
  // Long enough that one nested call per link would be likely to exhaust the stack.
  const int Len = 100000;
  // Records made here and appended to the table directly: the tree is what is measured.
  std::vector<ktrig_t *> Chain;
  Chain.reserve(Len);
  for (int I = 0; I < Len; I++) {
    ktrig_t *T = new ktrig_t{};
    const std::string Num = std::to_string(I);
    KUStrDup(&T->TName, ("c." + Num).c_str());
    KUStrDup(&T->Name, ("c" + Num).c_str());
    T->IsExtant = TRUE;
    ASSERT_EQ(SUCCESS, KTrigSetAttr(T, ktaSets, ("v" + Num).c_str(), kdfString, kSet));
    if (I + 1 < Len) {
      ASSERT_EQ(SUCCESS, KTrigSetAttr(T, ktaRequires, ("v" + std::to_string(I + 1)).c_str(),
                                      kdfString, kSet));
    }
    // The table may have no array yet, so the first record creates it. Its elements are pointers,
    // hence the element size.
    if (KTList.Array == nullptr) {
      ASSERT_EQ(SUCCESS, KUArrayListCreate(&KTList, sizeof(ktrig_t *), 16));
    }
    ASSERT_EQ(SUCCESS, KUArrayListAppendPtr(&KTList, T));
    Chain.push_back(T);
  }
  std::vector<char> Marks;
  tdtnodelist_t List;
  int Depth = 0;
  // FAILURE is the answer for a root whose item found a setter, not a build that went wrong: the
  // list is filled all the same and is checked below.
  EXPECT_EQ(FAILURE, KTrigBuildDependTree(Chain[0], Marks, &List, nullptr, &Depth))
      << "the root's item was matched";
  // One node for each trigger, none missing and none twice. The check is an assertion because the
  // lines below index into the list.
  ASSERT_EQ((size_t)Len, List.Nodes.size());
  // The caller's depth is back at 0 after the walk, although the deepest node lies 99999 levels
  // down. The depth of a node is kept in the node itself.
  EXPECT_EQ(0, Depth);
  EXPECT_EQ(Chain[0], List.Nodes[0]->T);
  EXPECT_EQ(Len - 1, List.Nodes.back()->Depth);
  EXPECT_EQ(Chain[Len - 1], List.Nodes.back()->T);
  // The last trigger has no items, so it is a leaf for that reason and not because a setter was
  // missing.
  EXPECT_EQ(tdtntNullDepend, List.Nodes.back()->LeafNodeType);
  // A node remembers the item through which it was reached: c99998 requires v99999, and that led
  // to this last node.
  EXPECT_STREQ("v99999", List.Nodes.back()->TrigDependVariable);
}

} // namespace
