/*
 * Checks the text layer of the Wiki interface, from cutting a reply into records up to storing
 * each value in a node. A record is first split into name and attributes, each key is then
 * resolved to an index, and that index selects the node field to set. Task lists, start time
 * rules, preemptee lists, generic events and message packing are tested beside that path. Most
 * tests walk a table of rows, with results preset to values the call must overwrite. Nodes,
 * managers and the clock live in global tables, so the fixture resets them around each test.
 */
#include "KWikiRecord.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <strings.h>
#include <functional>
#include <vector>
#include <cstring>
#include <string>

#include "KFU.h"
#include "KGEvent.h"
#include "KMB.h"
#include "KWikiAVP.h"
#include "KJobLife.h"
#include "KLog.h"
#include "KNode.h"
#include "KPar.h"
#include "KRM.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KWikiNode.h"
#include "KWillRun.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KWikiTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KGResReset();
    KSchedReset();
    KRMTableReset();
    KNodeTableReset();
    KParFreeTable();
    KFUCacheInitialize(nullptr);
    KSched.Time = 1700000000;
    KSched.M[kxoRM] = KMAX_RM;
    // Bounds the task lists: with 8, a list holds at most 7 entries plus its closing -1, which
    // matches the TL[8] array of the task list test.
    KSched.JobMaxTaskCount = 8;
  }
  void TearDown() override
  {
    // Jobs go before the node, partition and manager tables are reset. J is a copy of the stored
    // pointer, so the vector still holds the old values until it is cleared.
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    KNodeTableReset();
    KParFreeTable();
    KRMTableReset();
    KFUCacheInitialize(nullptr);
    KGResReset();
    KLogReset();
  }
  // A failed add is recorded but does not stop the test; the caller then gets whatever is left in
  // N, which starts as null.
  knode_t *Add(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    return N;
  }
  // Fills a slot of the global table directly. Index is also stored in the manager, and a node
  // keeps that manager's state under the same number, as in RMState[1] for RM(1, ...).
  static krm_t *RM(int Index, const char *Name)
  {
    krm_t *R = &KRM[Index];
    KUStrCpy(R->Name, Name, KMAX_NAME);
    R->Type = krmtWiki;
    R->Index = Index;
    return R;
  }
  std::vector<kjob_t *> Jobs;
};

// The reply pointer moves past the '#', so repeated calls walk the records: after node01 it stands
// at "node02:x", and after the last record at the empty string. A missing STATE reads as knsNone
// for a node but 0 for a job.
TEST_F(KWikiTest, GetAttrCutsRecordsAndReadsStateAndType)
{
  struct Row {
    const char *Name, *Reply;
    KXMLOTypeEnum O;
    const char *WantName, *WantAttr;
    int WantStatus;
    const char *WantType, *WantRest;
  } Rows[] = {
    {"node with state and type", "node01:STATE=Idle;TYPE=gpu;CPROC=4#node02:x", kxoNode,
     "node01", "STATE=Idle;TYPE=gpu;CPROC=4", knsIdle, "gpu", "node02:x"},
    {"node without state is None", "node01:CPROC=4", kxoNode, "node01", "CPROC=4", knsNone, "",
     ""},
    {"job without state is 0", "12:UNAME=u1;", kxoJob, "12", "UNAME=u1;", 0, "", ""},
    {"a key ending in STATE is skipped", "12:XSTATE=Hold;STATE=Running;", kxoJob, "12",
     "XSTATE=Hold;STATE=Running;", 3, "", ""},
    {"unknown state word", "node01:STATE=Sleepy", kxoNode, "node01", "STATE=Sleepy", 0, "", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Neither buffer is initialised, so the rows that want an empty type also prove that the call
    // writes one when the record has no TYPE.
    char Name[KWIKI_NAME_MAX], Type[KWIKI_TYPE_MAX];
    int Status = -1;
    std::string A;
    const char *P = R.Reply;
    ASSERT_EQ(SUCCESS, KWikiGetAttr(nullptr, R.O, Name, &Status, Type, &A, &P));
    EXPECT_STREQ(R.WantName, Name);
    EXPECT_EQ(R.WantAttr, A);
    EXPECT_EQ(R.WantStatus, Status);
    EXPECT_STREQ(R.WantType, Type);
    EXPECT_STREQ(R.WantRest, P);
  }
  // Without a colon there is no name to cut: the call fails and leaves Name empty. Status and type
  // may be null when the caller does not need them.
  char Name[KWIKI_NAME_MAX];
  std::string A;
  const char *P = "no colon here";
  EXPECT_EQ(FAILURE, KWikiGetAttr(nullptr, kxoNode, Name, nullptr, nullptr, &A, &P));
  EXPECT_STREQ("", Name);
}

// A key matches only if no letter follows it, so OSLIST is not taken for OS and STATEX is refused.
// A number key is not refused when out of the table: A99 succeeds with index 0, so callers must
// check the index as well as the return code.
TEST_F(KWikiTest, GetAttrIndexFindsKeysByNameAndNumber)
{
  struct Row {
    const char *Word;
    int Rc, Index;
    const char *Label;
  } Rows[] = {
    {"OSLIST=a,b", SUCCESS, kwnaOSList, ""}, {"OS=linux", SUCCESS, kwnaOS, ""},
    {"A43=Idle", SUCCESS, kwnaState, ""},    {"A99=x", SUCCESS, 0, ""},
    {"gevent[hot]=x", SUCCESS, kwnaGEvent, "hot"}, {"STATEX=1", FAILURE, 0, ""},
    {"BOGUS=1", FAILURE, 0, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Word);
    int I = -1;
    char Label[KMAX_NAME];
    EXPECT_EQ(R.Rc, KWikiGetAttrIndex(R.Word, KWikiNodeAttr, &I, Label));
    EXPECT_EQ(R.Index, I);
    EXPECT_STREQ(R.Label, Label);
  }
}

// The plain rule: the first name from index 1 that starts the word (any case) and is not
// followed by a letter.
static int KWikiRecordPlainIndex(const char *Word, const char *const *List)
{
  // Entry 0 is the "[NONE]" placeholder, which leaves 0 free to mean no match.
  for (int I = 1; List[I] != nullptr; I++) {
    const size_t L = strlen(List[I]);
    // Word[L] is read only after L characters matched, so it is at worst the closing NUL. For
    // "OSLIST=a" against "OS" it is 'L', a letter, and the search goes on. An empty name matches
    // any word that does not start with a letter: "=" gives 2 in the Empty table.
    if (strncasecmp(Word, List[I], L) == 0 && !isalpha(static_cast<unsigned char>(Word[L])))
      return I;
  }
  return 0;
}

TEST_F(KWikiTest, GetAttrIndexAgreesWithTheFirstMatchRuleForEveryKeyAndTable)
{
  // The tables cover the awkward cases: a name repeated in another case, where the lower index
  // must win, names holding digits or underscores, and an empty name.
  static const char *const Repeated[] = {"[NONE]", "CPROC", "STATE", "cproc", "OS", nullptr};
  static const char *const NotLetters[] = {"[NONE]", "A_B", "STATE", "OS", "X1", nullptr};
  static const char *const Empty[] = {"[NONE]", "STATE", "", nullptr};
  const char *const *const Lists[] = {KWikiNodeAttr, Repeated, NotLetters, Empty};
  std::vector<std::string> Words;
  for (const char *const *List : Lists)
    for (int I = 1; List[I] != nullptr; I++) {
      const std::string K = List[I];
      std::string Lower = K;
      for (char &C : Lower)
        C = static_cast<char>(tolower(static_cast<unsigned char>(C)));
      for (const std::string &Base : {K, Lower})
        for (const char *Tail : {"", "=1", "[lbl]=2", "X=3", "_=4", "9", ";", " x"})
          Words.push_back(Base + Tail);
      // Half a key, such as "CP" for CPROC, must not pass as an abbreviation unless the table
      // holds that shorter name itself.
      Words.push_back(K.substr(0, K.size() / 2));
    }
  for (const char *W : {"", "=", "[x]=1", "_B=1", "A_B=1", "X1=2", "ÄSTATE=1",
                        "STATEOSLIST=1", "osLiSt=a"})
    Words.push_back(W);
  for (const char *const *List : Lists)
    for (int Pass = 0; Pass < 2; Pass++) // the second pass runs on the kept look-up table
      for (const std::string &W : Words) {
        // An 'A' followed by a digit is a key given by number, which the plain rule does not know.
        if (W.size() > 1 && W[0] == 'A' && isdigit(static_cast<unsigned char>(W[1])))
          continue;
        SCOPED_TRACE(List[1] + std::string(" / ") + W);
        int I = -1;
        char Label[KMAX_NAME];
        const int Want = KWikiRecordPlainIndex(W.c_str(), List);
        EXPECT_EQ(Want > 0 ? SUCCESS : FAILURE, KWikiGetAttrIndex(W.c_str(), List, &I, Label));
        EXPECT_EQ(Want, I);
      }
}

// Each node is repeated by its count and the list ends in -1: "node01*2,node02" gives A, A, B, -1.
// A count that fits 64 bits is cut to the room left, while one that does not drops its item and
// the rest of the list still counts.
TEST_F(KWikiTest, TaskListsRepeatNodesAndStopAtTheBound)
{
  knode_t *A = Add("node01");
  knode_t *B = Add("node02");
  struct Row {
    const char *Name, *Value;
    int Rc, TC;
    std::vector<int> Want;
  } Rows[] = {
    {"count and plain name", "node01*2,node02", SUCCESS, 3, {A->Index, A->Index, B->Index}},
    {"count 0 counts once", "node02*0", SUCCESS, 1, {B->Index}},
    {"unknown node skipped", "nodeX,node02", SUCCESS, 1, {B->Index}},
    {"huge count fills only the room", "node01*9223372036854775807", SUCCESS, 7,
     std::vector<int>(7, A->Index)},
    {"count past 64 bits refused", "node01*99999999999999999999,node02", SUCCESS, 1,
     {B->Index}},
    {"range with count", "node[01-02]*2", SUCCESS, 4, {A->Index, A->Index, B->Index, B->Index}},
    {"nothing known", "nodeX", FAILURE, 0, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int TL[8];
    // Fills the array with a value that is neither a node index of the test nor -1, so the end
    // mark checked below can only come from the call.
    memset(TL, 0x7f, sizeof(TL));
    int TC = -1;
    EXPECT_EQ(R.Rc, KWikiAttrToTaskList(nullptr, TL, R.Value, &TC));
    EXPECT_EQ(R.TC, TC);
    for (size_t I = 0; I < R.Want.size(); I++)
      EXPECT_EQ(R.Want[I], TL[I]) << I;
    // Holds for the failing row too, where -1 stands in TL[0]. With the huge count it is TL[7],
    // the last element.
    EXPECT_EQ(-1, TL[R.Want.size()]);
  }
}

// The last argument, 105, is 5 ahead of the clock at 100, and that lag is the tolerance. A time up
// to 5 past the clock or past 200 is pulled back to it: 105 becomes 100 and 203 becomes 200, while
// 210 is 10 past and stays.
TEST_F(KWikiTest, WillRunStartTimeRules)
{
  KSched.Time = 100;
  struct Row {
    unsigned long Avail, Want;
  } Rows[] = {{105, 100}, {205, 200}, {203, 200}, {210, 210}, {150, 150}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Avail);
    EXPECT_EQ(R.Want, KWillRunAdjustStartTimeAt(R.Avail, 200, 105));
  }
  // With the clock at 105 the tolerance is 0, so even 201 is kept.
  KSched.Time = 105; // no lag
  EXPECT_EQ(200UL, KWillRunAdjustStartTimeAt(200, 200, 105));
  EXPECT_EQ(201UL, KWillRunAdjustStartTimeAt(201, 200, 105));
}

TEST_F(KWikiTest, WillRunPreemptees)
{
  for (const char *Name : {"j1", "j2", "j3"}) {
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    Jobs.push_back(J);
  }
  kjob_t *P[KWILLRUN_ITEM_MAX];
  // A leftover entry right after the three expected ones shows that the call ends the list with a
  // null.
  P[3] = Jobs[0];
  EXPECT_EQ(SUCCESS, KWillRunParsePreemptees("PREEMPT=j1,j3,j2", P));
  EXPECT_EQ(Jobs[0], P[0]);
  EXPECT_EQ(Jobs[2], P[1]);
  EXPECT_EQ(Jobs[1], P[2]);
  EXPECT_EQ(nullptr, P[3]);

  P[1] = nullptr;
  // The list is filled as names are found, so a failure at jX leaves j1 in P[0]. After a failure
  // the array must not be used as a result.
  EXPECT_EQ(FAILURE, KWillRunParsePreemptees("PREEMPT=j1,jX,j2", P));
  EXPECT_EQ(Jobs[0], P[0]);
  EXPECT_EQ(FAILURE, KWillRunParsePreemptees("PREEMPT=", P)) << "one empty item";
  EXPECT_EQ(FAILURE, KWillRunParsePreemptees("PREEMPT=j1, j2", P)) << "blank kept";
  EXPECT_EQ(FAILURE, KWillRunParsePreemptees("SHORT", P));
  EXPECT_EQ(FAILURE, KWillRunParsePreemptees(nullptr, P));
}

TEST_F(KWikiTest, NodeAttributesSetNodeFields)
{
  krm_t *R = RM(1, "rm1");
  struct Row {
    const char *Name, *Attr;
    bool WithRM;
    int Rc;
    const char *EMsg;
    // May be empty, for rows where only the return code and message matter.
    std::function<void(const knode_t *)> Check;
  };
  const Row Rows[] = {
    {"processors", "CPROC=8", false, SUCCESS, "",
     [](const knode_t *N) { EXPECT_EQ(8, N->CRes.Procs); }},
    {"available memory by number key", "A5=512", false, SUCCESS, "",
     [](const knode_t *N) { EXPECT_EQ(512, N->ARes.Mem); }},
    {"count out of range", "CPROC=99999999999", false, FAILURE,
     "invalid value '99999999999' for attribute CPROC", [](const knode_t *N) {
       EXPECT_EQ(0, N->CRes.Procs);
     }},
    {"no =", "CPROC", false, FAILURE, "attribute 'CPROC' malformed - no '='", nullptr},
    {"unknown key", "BOGUS=1", false, FAILURE, "invalid attribute 'BOGUS=1' specified", nullptr},
    {"speed capped", "SPEED=250", false, SUCCESS, "",
     [](const knode_t *N) { EXPECT_DOUBLE_EQ(100.0, N->Speed); }},
    {"speed floored", "SPEED=-1", false, SUCCESS, "",
     [](const knode_t *N) { EXPECT_DOUBLE_EQ(0.0, N->Speed); }},
    {"negative processor speed is 0", "CPUSPEED=-5", false, SUCCESS, "",
     [](const knode_t *N) { EXPECT_EQ(0, N->ProcSpeed); }},
    {"state without manager", "STATE=Busy:maint", false, SUCCESS, "",
     [](const knode_t *N) {
       EXPECT_EQ(knsBusy, N->State);
       EXPECT_EQ("maint", N->SubState);
     }},
    {"state with manager goes to its slot", "STATE=Drained:maint", true, SUCCESS, "",
     [](const knode_t *N) {
       EXPECT_EQ(knsIdle, N->State);
       EXPECT_EQ(knsDrained, N->RMState[1]);
     }},
    {"unknown state word", "STATE=Sleepy", false, SUCCESS, "",
     [](const knode_t *N) { EXPECT_EQ(knsNONE, N->State); }},
    {"update time", "UPDATETIME=1699999999", false, SUCCESS, "",
     [](const knode_t *N) { EXPECT_EQ(1699999999UL, N->ATime); }},
    {"network address", "NETADDR=10.0.0.1", false, SUCCESS, "",
     [](const knode_t *N) { EXPECT_EQ("10.0.0.1", N->NetAddr); }},
    {"var attributes", "VARATTR=os:rhel6:RHEL+noidlepurge", false, SUCCESS, "",
     [](const knode_t *N) {
       EXPECT_EQ(1U, N->AttrList.count("os"));
       EXPECT_EQ("RHEL", KVarAttrDisplayNames["rhel6"]);
       EXPECT_EQ(TRUE, bmisset(&N->Flags, knfNoIdlePurge));
     }},
    {"ignored key", "MAXTASK=4", false, SUCCESS, "", nullptr},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    knode_t *N = Add("node01");
    // A known starting state shows which rows touch it: with a manager given, Drained goes to
    // RMState[1] and State stays Idle.
    N->State = knsIdle;
    // The preset text proves that a successful call clears the message.
    char Text[256], EMsg[KMAX_LINE] = "stale";
    KUStrCpy(Text, Rw.Attr, sizeof(Text));
    EXPECT_EQ(Rw.Rc, KWikiNodeUpdateAttr(Text, -1, N, Rw.WithRM ? R : nullptr, nullptr, EMsg));
    EXPECT_STREQ(Rw.EMsg, EMsg);
    if (Rw.Check)
      Rw.Check(N);
    // Frees node01 so that the next row starts from an untouched node; N must not be used after
    // this.
    KNodeTableReset();
  }
}

TEST_F(KWikiTest, NodeLoadAndUpdateDifferInTheLastPieceAndRecordKeys)
{
  knode_t *N = Add("node01");
  KWNodeAttrEnum AList[KWIKI_ALIST_MAX];
  ASSERT_EQ(SUCCESS, KWikiNodeLoad("STATE=Idle;CPROC=4;APROC=2", N, nullptr, AList));
  EXPECT_EQ(4, N->CRes.Procs);
  EXPECT_EQ(2, N->ARes.Procs) << "a load applies the last piece";
  EXPECT_EQ(knsIdle, N->EState);
  EXPECT_EQ(kwnaState, AList[0]);
  EXPECT_EQ(kwnaCProc, AList[1]);
  EXPECT_EQ(kwnaAProc, AList[2]);
  EXPECT_EQ(kwnaLAST, AList[3]);

  char EMsg[KMAX_LINE];
  // An unknown key does not fail the update: CPROC=6 is applied, and the error is reported only
  // through EMsg.
  ASSERT_EQ(SUCCESS, KWikiNodeUpdate("CPROC=6;BOGUS=1;APROC=1", N, nullptr, EMsg));
  EXPECT_EQ(6, N->CRes.Procs);
  EXPECT_EQ(2, N->ARes.Procs) << "an update ignores text after the last ';'";
  EXPECT_STREQ("invalid attribute 'BOGUS=1' specified", EMsg);

  // 60 keys: only 55 recorded.
  std::string Many;
  for (int I = 0; I < 60; I++)
    Many += "CPROC=1;";
  knode_t *M = Add("node02");
  ASSERT_EQ(SUCCESS, KWikiNodeLoad(Many.c_str(), M, nullptr, AList));
  // The 55th key sits at 54 and the end mark at 55; keys beyond that are left out of the list
  // without failing the load.
  EXPECT_EQ(kwnaCProc, AList[54]);
  EXPECT_EQ(kwnaLAST, AList[55]);

  // A range record loaded on a scratch node is applied to another node.
  knode_t *D = Add("node03");
  // The key list must end in kwnaLAST. Fields are copied only for the keys before it, so N's 2
  // available processors do not reach D.
  KWNodeAttrEnum Keys[] = {kwnaCProc, kwnaSpeed, kwnaLAST};
  N->Speed = 50.0;
  ASSERT_EQ(SUCCESS, KWikiNodeApplyAttr(D, N, nullptr, Keys));
  EXPECT_EQ(6, D->CRes.Procs);
  EXPECT_DOUBLE_EQ(50.0, D->Speed);
  EXPECT_EQ(0, D->ARes.Procs) << "keys not listed are not copied";
}

TEST_F(KWikiTest, GenericEventReportsUpdateTheParentsEvent)
{
  knode_t *N = Add("node01");
  EXPECT_EQ(FAILURE, KWikiGEventUpdate("hot", "x PARENTNODE=nodeX MESSAGE=m"));
  EXPECT_EQ(nullptr, N->GEventsList) << "an unknown parent changes nothing";

  ASSERT_EQ(SUCCESS,
            KWikiGEventUpdate("hot", "x PARENTNODE=node01 MESSAGE=warm SEVERITY=7 STATUSCODE=3"));
  kgevent_obj_t *E = nullptr;
  ASSERT_NE(nullptr, N->GEventsList);
  ASSERT_EQ(SUCCESS, KGEventGetItem("hot", N->GEventsList, &E));
  EXPECT_EQ("warm", E->GEventMsg);
  EXPECT_EQ(0, E->Severity) << "a severity above 4 becomes 0";
  EXPECT_EQ(3, E->StatusCode);
  EXPECT_EQ((unsigned long)KSched.Time, E->GEventMTime);

  // Within the re-arm time the item is updated but keeps its time.
  kgevent_desc_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("hot", &D));
  // The next report comes 10 seconds later, well inside these 600, so message and severity change
  // while the event time stays. E is read again without a new look-up, as the item is updated in
  // place.
  D->GEventReArm = 600;
  KSched.Time += 10;
  ASSERT_EQ(SUCCESS, KWikiGEventUpdate("hot", "x PARENTNODE=node01 MESSAGE=hotter SEVERITY=2"));
  EXPECT_EQ("hotter", E->GEventMsg);
  EXPECT_EQ(2, E->Severity);
  EXPECT_EQ((unsigned long)KSched.Time - 10, E->GEventMTime);

  EXPECT_EQ(FAILURE, KWikiGEventUpdate("hot", "x PARENTNODE=node01 BROKEN"));
  EXPECT_EQ(FAILURE, KWikiGEventUpdate(nullptr, "x"));
  // E points into this list and is dead from here. The items go first, then the list object, and
  // the pointer is nulled so that the node reset in TearDown finds no list.
  KGEventFreeItemList(N->GEventsList, TRUE, nullptr);
  delete N->GEventsList;
  N->GEventsList = nullptr;
  KGEventDescReset();
}

// The result replaces what the string held, and null text gives an empty value without the marker.
// A ';' would end the attribute in a record, so it is written as a backslash and its hex code 3b;
// the last b of "a\3bb" is the text's own.
TEST_F(KWikiTest, MessagesBecomeOnePackedValue)
{
  std::string S = "stale";
  EXPECT_EQ(SUCCESS, KWikiMBToWikiString(nullptr, nullptr, &S));
  EXPECT_EQ("", S);
  EXPECT_EQ(SUCCESS, KWikiMBToWikiString(nullptr, "ok", &S));
  EXPECT_EQ("\\STARTok", S);
  EXPECT_EQ(SUCCESS, KWikiMBToWikiString(nullptr, "a;b", &S));
  EXPECT_EQ("\\STARTa\\3bb", S);
  EXPECT_EQ(SUCCESS, KWikiMBToWikiString(nullptr, "\\STARTx", &S));
  EXPECT_EQ("\\STARTx", S) << "packed text is taken as it is";
}

} // namespace
