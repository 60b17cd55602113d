/*
 * Checks job priority lists, task lists of nodes, name filters and a range of small string and
 * number helpers. The fixtures empty the global tables of attributes, generic resources, nodes or
 * resource managers around each test, because entries refer to names by their index in those
 * tables. Expected indices are therefore looked up or taken from the node itself, not written as
 * numbers. The other tests work mostly on local data and also pin what a refused call leaves in
 * its outputs.
 */
#include "KUPrio.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJob.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// The list starts out null, grows through KJPrioFAdd and is freed in TearDown, so a test may stop
// at any point without cleaning up.
class KJPrioFTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KSchedReset();
    KAListReset();
    KGResReset();
  }
  void TearDown() override
  {
    KJPrioFFree(&List);
    // Only the generic resource test creates a requirement; for the others this deletes a null
    // pointer, which does nothing.
    delete J.Req[0];
    KGResReset();
    KAListReset();
  }

  int Count() const
  {
    int N = 0;
    for (const kjpriof_t *P = List; P != nullptr; P = P->Next)
      N++;
    return N;
  }

  long Prio(KJobPrioAttrTypeEnum Type)
  {
    // Starting from -1 shows that a sum of 0 was really written. EXPECT is used because gtest's
    // ASSERT macros need a function that returns void.
    long P = -1;
    EXPECT_EQ(SUCCESS, KJPrioFGetPrio(List, &J, Type, &P));
    return P;
  }

  kjpriof_t *List = nullptr;
  kjob_t J{};
};

} // namespace

TEST_F(KJPrioFTest, SecondValueForAnEntryReplacesTheFirst)
{
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatState, "Running", 100));
  // State names match in either case, so this meets the entry made above. The priority becomes
  // 200, not the sum of 300, and the list stays at one entry.
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatState, "running", 200));
  EXPECT_EQ(1, Count());
  EXPECT_EQ(kjsRunning, List->AIndex);
  EXPECT_EQ(200, List->Priority);

  J.State = kjsRunning;
  EXPECT_EQ(200, Prio(kjpatState));
  J.State = kjsIdle;
  // A state without an entry is no error: the call succeeds with 0.
  EXPECT_EQ(0, Prio(kjpatState));
}

TEST_F(KJPrioFTest, EntriesKeepTheOrderFirstAdded)
{
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatState, "Idle", 1));
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatGAttr, "bigmem", 2));
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatGRes, "gpu", 3));
  // The last entry is found and updated too.
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatGRes, "gpu", 4));
  // Four calls but three entries: the last one must find the tail of the list instead of appending
  // behind it.
  ASSERT_EQ(3, Count());
  EXPECT_EQ(kjpatState, List->Type);
  EXPECT_EQ(kjpatGAttr, List->Next->Type);
  // The entry keeps the index of the name in the attribute table, not the name itself.
  EXPECT_EQ(KUMAGetIndex(keJFeature, "bigmem", kVerify), List->Next->AIndex);
  EXPECT_EQ(kjpatGRes, List->Next->Next->Type);
  EXPECT_EQ(KUMAGetIndex(keGRes, "gpu", kVerify), List->Next->Next->AIndex);
  EXPECT_EQ(4, List->Next->Next->Priority);
}

TEST_F(KJPrioFTest, UnknownStateGivesStateNone)
{
  // An unknown state is not refused but stored as kjsNONE, so a misspelt name is not reported by
  // the return value.
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatState, "Sleeping", 7));
  EXPECT_EQ(kjsNONE, List->AIndex);
  EXPECT_EQ(FAILURE, KJPrioFAdd(nullptr, kjpatState, "Idle", 1));
  EXPECT_EQ(FAILURE, KJPrioFAdd(&List, kjpatState, nullptr, 1));
}

TEST_F(KJPrioFTest, SumsTheMatchingEntriesOfOneType)
{
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatGAttr, "bigmem", 10));
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatGAttr, "fast", 20));
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatGAttr, "cheap", 40));
  // An entry of another type, large enough to stand out if the sum mixed the types.
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatState, "NONE", 1000));

  bmset(&J.AttrBM, KUMAGetIndex(keJFeature, "bigmem", kVerify));
  bmset(&J.AttrBM, KUMAGetIndex(keJFeature, "cheap", kVerify));
  // 10 for "bigmem" and 40 for "cheap". The 20 for "fast" is left out because the job lacks that
  // attribute.
  EXPECT_EQ(50, Prio(kjpatGAttr));
}

TEST_F(KJPrioFTest, GenericResourceCountsOnlyWhenRequested)
{
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatGRes, "gpu", 30));
  ASSERT_EQ(SUCCESS, KJPrioFAdd(&List, kjpatGRes, "fpga", 5));

  // No requirement at all, then a requirement without generic resources.
  EXPECT_EQ(0, Prio(kjpatGRes));
  // Freed by TearDown through the job.
  J.Req[0] = new kreq_t;
  EXPECT_EQ(0, Prio(kjpatGRes));

  J.Req[0]->DRes.GenericRes.SetCount(KUMAGetIndex(keGRes, "gpu", kVerify), 1);
  // Only "gpu" has a count in the requirement, so the 5 of "fpga" is not added.
  EXPECT_EQ(30, Prio(kjpatGRes));

  long P = -1;
  EXPECT_EQ(FAILURE, KJPrioFGetPrio(nullptr, &J, kjpatGRes, &P));
  // A failed call still overwrites the -1 with 0, so a caller that ignores the status adds
  // nothing.
  EXPECT_EQ(0, P);
  EXPECT_EQ(FAILURE, KJPrioFGetPrio(List, nullptr, kjpatGRes, &P));
}

namespace {

// A task list is an array of node indices that ends in -1. Three nodes are registered before each
// test, because the text names nodes and the lists hold their indices.
class KTaskListTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KSchedReset();
    KNodeTableReset();
    ASSERT_EQ(SUCCESS, KNodeAdd("node0", &N0));
    ASSERT_EQ(SUCCESS, KNodeAdd("node1", &N1));
    ASSERT_EQ(SUCCESS, KNodeAdd("node2", &N2));
  }
  void TearDown() override { KNodeTableReset(); }

  static std::vector<int> UpToEnd(const int *TL, int Size)
  {
    std::vector<int> Out;
    for (int i = 0; i < Size; i++) {
      Out.push_back(TL[i]);
      if (TL[i] == -1)
        break;
    }
    return Out;
  }

  knode_t *N0 = nullptr, *N1 = nullptr, *N2 = nullptr;
};

} // namespace

TEST_F(KTaskListTest, ReadsKnownNodesAndSkipsOthers)
{
  int TL[8];
  char Buf[] = "node1,unknown, node2";
  ASSERT_EQ(SUCCESS, KTLFromString(Buf, TL, 8, FALSE));
  // An unknown name takes no slot and does not fail the call, and the blank after the comma is
  // skipped.
  EXPECT_EQ((std::vector<int>{N1->Index, N2->Index, -1}), UpToEnd(TL, 8));

  char Short[] = "node1,node2";
  ASSERT_EQ(SUCCESS, KTLFromString(Short, TL, 2, FALSE));
  // A size of 2 leaves room for one index and the end mark. The second node is dropped and the
  // call still succeeds, so the status does not reveal a shortened list.
  EXPECT_EQ((std::vector<int>{N1->Index, -1}), UpToEnd(TL, 2));
}

TEST_F(KTaskListTest, AddNodeCreatesUnknownNodes)
{
  int TL[8];
  char Buf[] = "node0 newnode";
  ASSERT_EQ(SUCCESS, KTLFromString(Buf, TL, 8, TRUE));
  knode_t *New = nullptr;
  // Finding the node in the table proves that it was created there and not just given a number in
  // the list.
  ASSERT_EQ(SUCCESS, KNodeFind("newnode", &New));
  EXPECT_EQ((std::vector<int>{N0->Index, New->Index, -1}), UpToEnd(TL, 8));
}

TEST_F(KTaskListTest, RefusesEmptyListMarkerAndNulls)
{
  // The fives show that a refused "-" still leaves a list that ends at its first entry.
  int TL[4] = {5, 5, 5, 5};
  char Dash[] = "-";
  EXPECT_EQ(FAILURE, KTLFromString(Dash, TL, 4, FALSE));
  EXPECT_EQ(-1, TL[0]);
  EXPECT_EQ(FAILURE, KTLFromString(nullptr, TL, 4, FALSE));
  EXPECT_EQ(FAILURE, KTLFromString(Dash, nullptr, 4, FALSE));
}

TEST_F(KTaskListTest, TaskMapNamesItsNodes)
{
  // Caps how many entries of a map are written out. The map below has four nodes before its end
  // mark, and the second "node2" is cut off.
  KSched.JobMaxTaskCount = 3;
  const int TM[] = {N2->Index, N0->Index, N1->Index, N2->Index, -1};
  std::string Out = "x:";
  ASSERT_EQ(SUCCESS, KUTaskMapToString(TM, Out));
  EXPECT_EQ("x:node2,node0,node1", Out); // appended, and no more than 3 entries

  // The index after the -1 must not be read.
  const int Short[] = {N1->Index, -1, N0->Index};
  std::string S;
  ASSERT_EQ(SUCCESS, KUTaskMapToString(Short, S));
  EXPECT_EQ("node1", S);
  EXPECT_EQ(FAILURE, KUTaskMapToString(nullptr, S));
}

TEST(KUCheckList, RequiredListWinsOverIgnoreList)
{
  char Bob[] = "bob", Alice[] = "alice", BOB[] = "BOB";
  char *Req[] = {Bob, nullptr};
  char *Ign[] = {Alice, BOB, nullptr};
  // A list whose first element is null counts as no list, so the ignore list decides in the next
  // checks.
  char *Empty[] = {nullptr};

  // The ignore list holds "BOB": names are compared without regard to case.
  EXPECT_EQ(FALSE, KUCheckList("bob", Empty, Ign));
  EXPECT_EQ(TRUE, KUCheckList("carol", Empty, Ign));
  EXPECT_EQ(TRUE, KUCheckList("carol", nullptr, nullptr));
  // "Bob" is in both lists and passes, because a filled required list decides alone. For the same
  // reason "carol" fails below, with no ignore list at all.
  EXPECT_EQ(TRUE, KUCheckList("Bob", Req, Ign));
  EXPECT_EQ(FALSE, KUCheckList("carol", Req, nullptr));
  // An empty name fails even when no list restricts it, whereas "carol" passes with the same
  // arguments.
  EXPECT_EQ(FALSE, KUCheckList("", nullptr, nullptr));
  EXPECT_EQ(FALSE, KUCheckList(nullptr, nullptr, nullptr));
}

TEST(KUCheckListR, PrefixWithIndexRange)
{
  char Node[] = "node";
  char Dummy[] = "";
  char *Names[] = {Dummy, nullptr};
  // Gives the prefix "node", its length of 4 and the range from 10 to 20. For "node12" the text
  // after four characters reads as 12 and lies inside; "node" alone has no index and fails.
  klr_t Req{Names, Node, 4, 10, 20};

  EXPECT_EQ(TRUE, KUCheckListR("node12", &Req, nullptr));
  EXPECT_EQ(TRUE, KUCheckListR("NODE10", &Req, nullptr));
  EXPECT_EQ(FALSE, KUCheckListR("node21", &Req, nullptr));
  EXPECT_EQ(FALSE, KUCheckListR("rack12", &Req, nullptr));
  EXPECT_EQ(FALSE, KUCheckListR("node", &Req, nullptr));
  // The second name is 2^64 + 10, which would wrap to 10 in 64 bits and land in the range; the
  // third is 2^63, one more than a signed 64-bit number holds.
  const char *Outside[] = {"node99999999999999999999", "node18446744073709551626",
                           "node9223372036854775808"};
  for (const char *K : Outside) {
    SCOPED_TRACE(K);
    EXPECT_EQ(FALSE, KUCheckListR(K, &Req, nullptr)) << "a huge index is never clipped into range";
  }
  EXPECT_EQ(TRUE, KUCheckListR("node15a", &Req, nullptr)) << "text after the index is allowed";

  // The same list as an ignore list turns the answers round.
  EXPECT_EQ(FALSE, KUCheckListR("node12", nullptr, &Req));
  // A name that does not match the ignore list passes, whether its index or its prefix is what
  // differs.
  EXPECT_EQ(TRUE, KUCheckListR("node21", nullptr, &Req));
  EXPECT_EQ(TRUE, KUCheckListR("rack12", nullptr, &Req));

  char A[] = "a1", B[] = "b1";
  char *Plain[] = {A, B, nullptr};
  // With a null prefix the names themselves are compared, again in either case of letters.
  klr_t Names2{Plain, nullptr, 0, 0, 0};
  EXPECT_EQ(TRUE, KUCheckListR("B1", &Names2, nullptr));
  EXPECT_EQ(FALSE, KUCheckListR("c1", &Names2, nullptr));
  EXPECT_EQ(FALSE, KUCheckListR("a1", nullptr, &Names2));
  EXPECT_EQ(TRUE, KUCheckListR("c1", nullptr, nullptr));
  EXPECT_EQ(FALSE, KUCheckListR("", nullptr, nullptr));
}

TEST(KUCheckStringList, FindsWholeElementsOnly)
{
  EXPECT_EQ(TRUE, KUCheckStringList("a,b,c", "b", ','));
  EXPECT_EQ(FALSE, KUCheckStringList("a,bb,c", "b", ','));
  // A partial match on "bb" must not end the search; the whole element comes later.
  EXPECT_EQ(TRUE, KUCheckStringList("bb,b", "b", ','));
  EXPECT_EQ(TRUE, KUCheckStringList("a", "a", ','));
  // With 0 as the separator the commas do not divide the text, so "b" is not found as an element.
  EXPECT_EQ(FALSE, KUCheckStringList("a,b", "b", 0));
  EXPECT_EQ(FALSE, KUCheckStringList(nullptr, "b", ','));
}

TEST(KUCheckString, EveryCharacterMustBeAllowed)
{
  // The second text is a set of characters, so its order does not matter. Empty and null text pass
  // because they hold no character outside the set, while an empty set refuses any character.
  EXPECT_EQ(TRUE, KUCheckString("abc", "cba"));
  EXPECT_EQ(FALSE, KUCheckString("abd", "abc"));
  EXPECT_EQ(TRUE, KUCheckString("", "abc"));
  EXPECT_EQ(TRUE, KUCheckString(nullptr, nullptr));
  EXPECT_EQ(FALSE, KUCheckString("a", ""));
}

TEST(KUFindName, MatchesExactlyOrAll)
{
  // The empty third row ends the table before the given count of 4 is reached, so "gamma" is out
  // of reach. The count is a second limit: with 1, only "alpha" is looked at.
  const char Names[4][KMAX_NAME] = {"alpha", "beta", "", "gamma"};
  EXPECT_EQ(TRUE, KUFindName(Names, "beta", 4));
  EXPECT_EQ(FALSE, KUFindName(Names, "Beta", 4));
  EXPECT_EQ(FALSE, KUFindName(Names, "gamma", 4)); // after the first empty row
  EXPECT_EQ(FALSE, KUFindName(Names, "beta", 1));
  const char All[2][KMAX_NAME] = {"ALL", ""};
  // A row that reads "ALL" matches whatever name is asked for.
  EXPECT_EQ(TRUE, KUFindName(All, "anything", 2));
}

TEST(KUOSListContains, StopsAtTheEndMark)
{
  knodea_s List[4]{};
  List[0].AIndex = 3;
  List[1].AIndex = 5;
  // An index of 0 ends the list, which hides the 7 behind it.
  List[2].AIndex = 0;
  List[3].AIndex = 7;
  knodea_s *E = nullptr;
  EXPECT_EQ(TRUE, KUOSListContains(List, 5, &E));
  EXPECT_EQ(&List[1], E);
  EXPECT_EQ(FALSE, KUOSListContains(List, 7, &E));
  EXPECT_EQ(nullptr, E);
  // Set to a valid address first, to show that the null list case clears the pointer too.
  E = List;
  EXPECT_EQ(FALSE, KUOSListContains(nullptr, 3, &E));
  EXPECT_EQ(nullptr, E);
}

TEST(KUStringIsRange, NeedsBracketsAndARangeCharacter)
{
  EXPECT_EQ(TRUE, KUStringIsRavlenArray("a[1]"));
  // Both brackets are there, but the opening one must come first.
  EXPECT_EQ(FALSE, KUStringIsRavlenArray("a]1["));
  EXPECT_EQ(TRUE, KUStringIsRange("node[1-4]"));
  EXPECT_EQ(TRUE, KUStringIsRange("node[1,3]"));
  EXPECT_EQ(TRUE, KUStringIsRange("t[2x3]"));
  // Brackets around a single number are not a range; a "-", "," or "x" is needed between them. In
  // "node-1" the character is there but the brackets are not.
  EXPECT_EQ(FALSE, KUStringIsRange("node[1]"));
  EXPECT_EQ(FALSE, KUStringIsRange("node-1"));
  EXPECT_EQ(FALSE, KUStringIsRange(nullptr));
}

TEST(KUMemCCmp, AllBytesMustMatch)
{
  EXPECT_EQ(TRUE, KUMemCCmp("aaa", 'a', 3));
  EXPECT_EQ(FALSE, KUMemCCmp("aab", 'a', 3));
  EXPECT_EQ(TRUE, KUMemCCmp("aab", 'a', 2));
  // A length of 0 compares nothing and so holds, but a null pointer fails even with that length.
  EXPECT_EQ(TRUE, KUMemCCmp("x", 'a', 0));
  EXPECT_EQ(FALSE, KUMemCCmp(nullptr, 'a', 0));
}

namespace {

class KUIsGridHeadTest : public ::testing::Test
{
 protected:
  void SetUp() override { KRMTableReset(); }
  void TearDown() override { KRMTableReset(); }

  // Puts the entry in the first slot with an empty name, so managers line up from the start of the
  // table in the order they are added.
  krm_t *Add(const char *Name, KRMTypeEnum Type)
  {
    int i = 0;
    while (KRM[i].Name[0] != '\0')
      i++;
    strcpy(KRM[i].Name, Name);
    KRM[i].Type = Type;
    return &KRM[i];
  }
};

} // namespace

TEST_F(KUIsGridHeadTest, NeedsARealPeerScheduler)
{
  Add("pbs", krmtPBS);
  // The managers stay in the table, so each check sees those added before it. A PBS manager does
  // not count even with TRUE; the client peer counts only with TRUE, the template does not count
  // with FALSE, and the plain kuvo manager counts.
  EXPECT_EQ(FALSE, KUIsGridHead(TRUE));

  krm_t *Peer = Add("peer.INBOUND", krmtKuvo);
  bmset(&Peer->Flags, krmfClient);
  EXPECT_EQ(FALSE, KUIsGridHead(FALSE));
  EXPECT_EQ(TRUE, KUIsGridHead(TRUE));

  krm_t *Tmpl = Add("tmpl", krmtKuvo);
  bmset(&Tmpl->Flags, krmfTemplate);
  EXPECT_EQ(FALSE, KUIsGridHead(FALSE));

  Add("grid", krmtKuvo);
  EXPECT_EQ(TRUE, KUIsGridHead(FALSE));
}

TEST(KUGetRC, ReadsCodesAndRoundsThem)
{
  struct Row {
    const char *Name;
    const char *S;
    int I;
    KRCListEnum Type;
    int Want;
  };
  // 999 is the answer for text that gives no usable code: no number, a negative one, or one past
  // an int. Only an upper-case "ERROR" is skipped, and text after the number is ignored. With null
  // text the integer is used and rounded down: 245 becomes 200 by century and 240 by decade.
  const Row Rows[] = {
    {"error word", "ERROR 42", 0, krclNONE, 42},
    {"blanks first", "  \tERROR  7", 0, krclNONE, 7},
    {"not a number", "ERROR abc", 0, krclNONE, 999},
    {"hexadecimal", "0x1f", 0, krclNONE, 31},
    {"octal", "010", 0, krclNONE, 8},
    {"zero", "0", 0, krclNONE, 0},
    {"negative", "-5", 0, krclNONE, 999},
    {"lower-case word is not skipped", "error 42", 0, krclNONE, 999},
    {"century", nullptr, 245, krclCentury, 200},
    {"decade", nullptr, 245, krclDecade, 240},
    {"year leaves it", nullptr, 245, krclYear, 245},
    {"largest code", "2147483647", 0, krclNONE, 2147483647},
    {"past an int", "2147483648", 0, krclNONE, 999},
    {"past 64 bits, not clipped", "99999999999999999999", 0, krclNONE, 999},
    {"past 64 bits below", "-99999999999999999999", 0, krclNONE, 999},
    {"text after the number", "ERROR 12 no route", 0, krclNONE, 12},
    {"empty text", "", 0, krclNONE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int RC = -7;
    EXPECT_EQ(SUCCESS, KUGetRC(R.S, R.I, &RC, R.Type));
    EXPECT_EQ(R.Want, RC);
  }
  int RC = 0;
  // With null text and a negative integer there is no source for a code. The call fails but still
  // stores 999.
  EXPECT_EQ(FAILURE, KUGetRC(nullptr, -1, &RC, krclNONE));
  EXPECT_EQ(999, RC);
  EXPECT_EQ(FAILURE, KUGetRC("1", 0, nullptr, krclNONE));
}

TEST(KUStringToSQLString, EscapesQuotesAndBackslashes)
{
  std::string S = "it's";
  EXPECT_EQ(SUCCESS, KUStringToSQLString(S));
  EXPECT_EQ("it\\'s", S);
  S = "a\\b''";
  KUStringToSQLString(S);
  // Each backslash and each quote gains exactly one backslash, and the ones just added are not
  // escaped again. That would turn a quote into three characters.
  EXPECT_EQ("a\\\\b\\'\\'", S);
}

TEST(KUParseNewStyleName, SplitsAtTheBrackets)
{
  char S[] = "job[12]x";
  char *Name = nullptr, *Sub = nullptr;
  ASSERT_EQ(SUCCESS, KUParseNewStyleName(S, &Name, &Sub));
  EXPECT_STREQ("job", Name);
  // The "x" after the closing bracket belongs to neither part and does not make the call fail.
  EXPECT_STREQ("12", Sub);

  char Open[] = "job[12";
  EXPECT_EQ(FAILURE, KUParseNewStyleName(Open, &Name, &Sub));
  // A refused text must come back unchanged, so the caller can still use it as a plain name.
  EXPECT_STREQ("job[12", Open);
  char Wrong[] = "job]1[";
  EXPECT_EQ(FAILURE, KUParseNewStyleName(Wrong, &Name, &Sub));
}

TEST(KUExpandPBSJobIDToJobName, ReplacesTheFirstPlaceholder)
{
  kjob_t J{};
  strcpy(J.Name, "1234.server");
  char Buf[64] = "/out/$PBS_JOBID.o.$PBS_JOBID";
  ASSERT_EQ(SUCCESS, KUExpandPBSJobIDToJobName(Buf, sizeof(Buf), &J));
  // Only the first placeholder is replaced by a call; the second stays as it was.
  EXPECT_STREQ("/out/1234.server.o.$PBS_JOBID", Buf);

  char None[64] = "/out/file";
  // Failure also means that there was no placeholder, so it is not always an error for a caller.
  // The buffer is unchanged in that case.
  EXPECT_EQ(FAILURE, KUExpandPBSJobIDToJobName(None, sizeof(None), &J));
  EXPECT_STREQ("/out/file", None);

  // A result that does not fit leaves the buffer as it was.
  char Small[16] = "$PBS_JOBID.out";
  strcpy(J.Name, "123456789.server.example");
  // The 24 characters of the name and ".out" make 28, too many for a buffer of 16.
  EXPECT_EQ(FAILURE, KUExpandPBSJobIDToJobName(Small, sizeof(Small), &J));
  EXPECT_STREQ("$PBS_JOBID.out", Small);
  EXPECT_EQ(FAILURE, KUExpandPBSJobIDToJobName(Small, sizeof(Small), nullptr));
}

TEST(KUInsertGenericResource, SetsTheThreeCounts)
{
  KGResReset();
  ksnl_t C, D, A;
  // Three different counts, so that two lists filled in the wrong order would show.
  ASSERT_EQ(SUCCESS, KUInsertGenericResource("gpu", &C, &D, &A, 4, 1, 3));
  int G = KUMAGetIndex(keGRes, "gpu", kVerify);
  ASSERT_GT(G, 0);
  EXPECT_EQ(4, C.GetIndexCount(G));
  EXPECT_EQ(1, D.GetIndexCount(G));
  EXPECT_EQ(3, A.GetIndexCount(G));
  EXPECT_EQ(FAILURE, KUInsertGenericResource("", &C, &D, &A, 1, 1, 1));
  KGResReset();
}

TEST(KUGetOverlap, LengthOfTheCommonPart)
{
  EXPECT_EQ(50u, KUGetOverlap(0, 100, 50, 200));
  EXPECT_EQ(50u, KUGetOverlap(50, 200, 0, 100));
  // The lengths are unsigned: the earlier end minus the later start would be 10 - 20 here and wrap
  // to a huge number, so ranges that do not meet need a case of their own. Ranges that only touch,
  // as in the last check, also give 0.
  EXPECT_EQ(0u, KUGetOverlap(0, 10, 20, 30));
  EXPECT_EQ(10u, KUGetOverlap(0, 100, 40, 50));
  EXPECT_EQ(0u, KUGetOverlap(0, 10, 10, 20));
}

TEST(KUBufGetMatchToken, ReadsRecordsInTurn)
{
  const char *Text = "  first line\nsecond\n\nthird";
  // Carries the position from call to call: the first call passes the text, and later ones pass
  // null and go on from here.
  const char *Ptr = nullptr;
  char Buf[32];

  const char *R = KUBufGetMatchToken(Text, nullptr, nullptr, &Ptr, Buf, sizeof(Buf));
  // The result points into the caller's text, behind the leading blanks, while Buf gets a copy of
  // the record. Without a separator argument records end at newlines, and the empty one is passed
  // over.
  EXPECT_EQ(Text + 2, R);
  EXPECT_STREQ("first line", Buf);
  R = KUBufGetMatchToken(nullptr, nullptr, nullptr, &Ptr, Buf, sizeof(Buf));
  EXPECT_STREQ("second", Buf);
  R = KUBufGetMatchToken(nullptr, nullptr, nullptr, &Ptr, Buf, sizeof(Buf));
  EXPECT_STREQ("third", Buf);
  EXPECT_EQ(nullptr, KUBufGetMatchToken(nullptr, nullptr, nullptr, &Ptr, Buf, sizeof(Buf)));
  // At the end the buffer is emptied, so the last record is not read twice by a caller that looks
  // only at Buf.
  EXPECT_STREQ("", Buf);
}

TEST(KUBufGetMatchToken, FindsARecordByItsFirstWord)
{
  const char *Text = "node1 state=idle;node10 state=busy;node1x;node10";
  const char *Ptr = nullptr;
  char Buf[32];

  const char *R = KUBufGetMatchToken(Text, "node10", ";", &Ptr, Buf, sizeof(Buf));
  ASSERT_NE(nullptr, R);
  EXPECT_EQ(strstr(Text, "node10"), R);
  EXPECT_STREQ("node10 state=busy", Buf);
  // The position is left right after the six characters of the matched word, not after the record.
  // The next search therefore starts inside this record and has to reach the next separator first.
  EXPECT_EQ(R + 6, Ptr);

  // From there on, the next whole match is the last record.
  R = KUBufGetMatchToken(nullptr, "node10", ";", &Ptr, Buf, sizeof(Buf));
  ASSERT_NE(nullptr, R);
  EXPECT_STREQ("node10", Buf);

  EXPECT_EQ(nullptr, KUBufGetMatchToken(Text, "node2", ";", &Ptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);

  // Holds four characters and the terminator, so the first record is cut to "node".
  char Small[5];
  KUBufGetMatchToken(Text, "node1", ";", &Ptr, Small, sizeof(Small));
  EXPECT_STREQ("node", Small);
}
