/*
 * Builds the small scheduler model behind the requirement tests: reset global tables, two
 * partitions, and helpers for nodes, jobs, users, placements and node lists. SetUp installs two
 * reservation doubles that answer from a node's configured resources, so jobs placed on a node do
 * not reduce what they report. TearDown takes the doubles out, then empties the tables, and frees
 * the users last because jobs hold plain pointers to them.
 */
#include "KReqTestModel.h"

#include <deque>
#include <memory>

#include "KGRes.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeTC.h"
#include "KReqFNL.h"
#include "KRsvDir.h"
#include "KSMP.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Each user is a separate allocation, so pointers handed out earlier stay valid as more users are
// added, until TearDown clears the list.
static std::deque<std::unique_ptr<kgcred_t>> __Users;

// Availability ranges come from the reservation library, which these tests do not link: a
// node gives the tasks its configured resources hold, from the asked start on, with no end.
// Also called from the node-check pool threads; keeps no state.
static int __KReqTestConfiguredTC(const kreq_t *RQ, const knode_t *N)
{
  const kcres_t None;
  return KNodeGetTC(N, &N->CRes, &N->CRes, &None, &RQ->DRes, 2140000000L, 1, nullptr);
}

static int __KReqTestGetNRange(const kjob_t *, const kreq_t *RQ, const knode_t *N, long Start,
                               int *TC, long *Duration, char *Affinity, KRsvTypeEnum *RType,
                               kbool_t, char *BRsvID)
{
  if (Affinity != nullptr)
    *Affinity = knmNONE;
  if (RType != nullptr)
    *RType = krtNONE;
  if (BRsvID != nullptr)
    BRsvID[0] = '\0';
  // Without a request or a node the count is 0, which leads to a zero duration and FAILURE below.
  const int Tasks = (RQ != nullptr && N != nullptr) ? __KReqTestConfiguredTC(RQ, N) : 0;
  if (TC != nullptr)
    *TC = Tasks;
  // A positive start below the end is subtracted: a start of 1000 gives 2139999000. A start of
  // zero or less, or one at or past the end, gives the full 2140000000.
  if (Duration != nullptr)
    *Duration = (Tasks < 1) ? 0 : (Start > 0 && Start < 2140000000L) ? 2140000000L - Start
                                                                   : 2140000000L;
  return (Tasks < 1) ? FAILURE : SUCCESS;
}

static int __KReqTestGetSNRange(const kjob_t *, const kreq_t *RQ, const knode_t *N,
                                const krange_t *RRange, int, char *Affinity,
                                KRsvTypeEnum *RType, krange_t *ARange, const kcres_t *, kbool_t,
                                char *BRsvID)
{
  if (Affinity != nullptr)
    *Affinity = knmNONE;
  if (RType != nullptr)
    *RType = krtNONE;
  if (BRsvID != nullptr)
    BRsvID[0] = '\0';
  // Emptied before the checks, so a caller that gets FAILURE finds no range left from an earlier
  // call.
  if (ARange != nullptr)
    ARange[0] = krange_t{};
  if (RQ == nullptr || N == nullptr || RRange == nullptr)
    return FAILURE;
  const int Tasks = __KReqTestConfiguredTC(RQ, N);
  // The node must hold the whole count asked for: 3 possible tasks against a wanted 4 is a
  // failure, not a smaller range.
  if (Tasks < RRange[0].TC)
    return FAILURE;
  if (ARange != nullptr) {
    // Two entries are written, the range and an empty one that ends the list, so the caller's
    // array needs room for both.
    ARange[0] = {RRange[0].STime, KRANGE_INFINITY, Tasks, 1};
    ARange[1] = krange_t{};
  }
  return SUCCESS;
}

void KReqTest::SetUp()
{
  KLogReset();
  KGResReset();
  KGMetricReset();
  KFeaturesReset();
  KSchedReset();
  KParReset();
  // The values from here on must follow the resets above, which would otherwise wipe them.
  KSched.Time = KTEST_NOW;
  KSched.SharedPtIndex = -1;
  KSched.M[kxoNode] = 64;
  KNodeTableReset();
  KNodeRegister();
  KJobTablesReset();
  KJobRegister();
  KSMPNodeDestroyAll();
  KReqEnableFNLCaching(false);
  KReqFNLShapeReset();
  krsvdir_t D{};
  D.GetNRange = __KReqTestGetNRange;
  D.GetSNRange = __KReqTestGetSNRange;
  KRsvDirSet(&D);
  KPar[0].Index = 0;
  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  KPar[1].Index = 1;
  KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
}

void KReqTest::TearDown()
{
  KRsvDirSet(nullptr);
  KReqEnableFNLCaching(false);
  // Jobs go before nodes, and both go before the users cleared at the end.
  KJobTablesReset();
  KNodeTableReset();
  KSMPNodeDestroyAll();
  KParReset();
  KLogReset();
  KGResReset();
  KGMetricReset();
  KFeaturesReset();
  KSchedReset();
  __Users.clear();
}

knode_t *KReqTest::Node(const char *Name, int Procs, int Mem, KNodeStateEnum State)
{
  knode_t *N = nullptr;
  // A fatal gtest assertion works only in functions returning void, so a failure is recorded here
  // and the null is handled separately.
  EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
  if (N == nullptr)
    return nullptr;
  // Available equals configured and nothing is dedicated, so a new node is fully free whatever
  // State says.
  N->CRes.Procs = N->ARes.Procs = Procs;
  N->CRes.Mem = N->ARes.Mem = Mem;
  N->DRes = kcres_t{};
  N->State = N->EState = State;
  N->PtIndex = 1;
  return N;
}

// Procs counts per task, so Job("boss", 1, 2) asks for 2 processors in all.
kjob_t *KReqTest::Job(const char *Name, int Procs, int TC)
{
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
  if (J == nullptr)
    return nullptr;
  J->Req[0]->DRes.Procs = Procs;
  J->Req[0]->TaskCount = TC;
  J->State = kjsIdle;
  // Bit 1 matches the index of partition "base", where Node puts its nodes.
  bmset(&J->PAL, 1);
  return J;
}

// Records the placement on both sides: the node's JMap gets the task count, the job's TaskMap one
// node index per task. A second call appends to the map, so a job can span nodes, while State
// takes the latest value.
void KReqTest::Place(kjob_t *J, knode_t *N, int Tasks, KJobStateEnum State)
{
  J->State = State;
  N->JMap[J->Name] = Tasks;
  int Old = 0;
  // Counts the entries before the closing -1; a job without a map counts 0. With 2 old entries and
  // 1 new task, the new map has 4 entries and its -1 at index 3.
  while (J->TaskMap != nullptr && J->TaskMap[Old] != -1)
    Old++;
  // Made through the tracked allocator, which the job's destructor frees it with.
  int *TM = static_cast<int *>(kucalloc(__FILE__, __LINE__, Old + Tasks + 1, sizeof(int)));
  for (int I = 0; I < Old; I++)
    TM[I] = J->TaskMap[I];
  for (int I = 0; I < Tasks; I++)
    TM[Old + I] = N->Index;
  TM[Old + Tasks] = -1;
  // The old map is released only after its entries have been copied.
  KUFree(&J->TaskMap);
  J->TaskMap = TM;
  J->TaskMapSize = Old + Tasks + 1;
}

kgcred_t *KReqTest::User(const char *Name)
{
  __Users.push_back(std::make_unique<kgcred_t>());
  KUStrCpy(__Users.back()->Name, Name, sizeof(__Users.back()->Name));
  return __Users.back().get();
}

// Reads text such as "n1:4,n2:2" into entries 0 and 1 and ends the list at index 2; an empty text
// gives an empty list. A failed ASSERT leaves only this function, before the list is terminated,
// and the calling test goes on.
void KReqTest::Fill(knl_t *NL, const std::string &Text)
{
  KNLClear(NL);
  size_t Pos = 0;
  int I = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find(',', Pos);
    if (End == std::string::npos)
      End = Text.size();
    const std::string Item = Text.substr(Pos, End - Pos);
    const size_t Colon = Item.find(':');
    ASSERT_NE(std::string::npos, Colon) << Item;
    ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(NL, I, Nodes.at(Item.substr(0, Colon))));
    ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(NL, I, std::stoi(Item.substr(Colon + 1))));
    I++;
    // Steps over the comma; after the last item Pos lies beyond the text, which ends the loop.
    Pos = End + 1;
  }
  KNLTerminateAtIndex(NL, I);
}

std::string KReqTest::Text(const knl_t *NL)
{
  std::string S;
  // An empty list gives an empty string without asking ToString.
  if (KNLCount(NL) > 0)
    NL->ToString(1, ",", '\0', 1, S);
  return S;
}
