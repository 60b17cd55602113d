// Object expressions over a nine-node, six-job fixture: regular expressions, ranges, exact
// lists, name tests, reservations and the expression cache.
#include "KURE.h"

#include <algorithm>
#include <cstdio>
#include <regex.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobFind.h"
#include "KJobTestUtil.h"
#include "KNode.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Runs object expressions through KUREToList, KURangeToList and KUREMatchNodeName and compares the
// return code, the objects appended and the text left in the caller's buffer. The expansion cases
// are rows of one table that Run turns into calls, so a new case is normally a new row. The later
// tests watch KURECompileCount to tell a cached expression from a freshly compiled one. The search
// order and the caching switch are fields of the global KSched, so a test sets them before the
// call they are meant to affect.
struct KURERow {
  const char *Name;
  const char *Pattern;
  KXMLOTypeEnum OType;
  int Par;                 // partition filter index; 0 = none
  const char *TestName;    // name test; "" = expansion
  int RC;
  std::vector<std::string> Found; // objects appended, in table order (jobs and rsvs sorted)
  const char *Report;      // the buffer afterwards; null = not checked
  // The fields from here on have defaults, so a row may end after Report. A row that needs a later
  // one has to spell out those before it, as the reservation row without a list does.
  KOExpSearchOrderEnum Order = koesoRE;
  kbool_t Alternate = FALSE;
  // False hands KUREToList a null list; Found must then be empty, whatever matched.
  bool WithList = true;
};

} // namespace

class KURETest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KNodeTableReset();
    KNodeRegister();
    // The cache tests compare the compile count with absolute numbers such as 32 and 34, so it has
    // to start from zero in each test.
    KUREReset();
    char Name[16];
    for (int I = 1; I <= 9; I++) {
      snprintf(Name, sizeof(Name), "node%02d", I);
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
      // Nodes 1 to 3 fall in partition 1 and 4 to 9 in partition 2: a row with Par 1 can reach
      // three nodes, one with Par 2 six.
      N->PtIndex = (I <= 3) ? 1 : 2;
      ASSERT_EQ(SUCCESS, KNodeProcessName(N, Name));
    }
    for (const char *J : {"1234[1]", "1234[2]", "1234[3]", "job1", "job2", "77"})
      Live(J);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind("77", &J, kjsmBasic));
    // The row that looks for this job asks for "x:^alpha", so it needs both the alternate name and
    // a match that ignores case.
    KJobSetText(J, J->AName, "AlphaRun");
    // The fixture owns the reservation. The table holds only the pointer, which TearDown erases
    // before it deletes the object.
    R = new krsv_t{};
    KUStrCpy(R->Name, "r1", sizeof(R->Name));
    R->PtIndex = 1;
    KRsvHT["r1"] = R;
  }
  void TearDown() override
  {
    KRsvHT.erase("r1");
    delete R;
    KUREReset();
    KNodeTableReset();
    KJobTestBase::TearDown();
  }
  // Runs the expansion or name test; Names gets what was appended.
  int Run(const KURERow &Row, std::vector<std::string> &Names, std::string &Report)
  {
    // The order is set for every row, the default included, or a row with koesoExact would change
    // how the rows after it are read.
    KSched.OESearchOrder = Row.Order;
    karray_t List{};
    KUArrayListCreate(&List, sizeof(void *), 8);
    char Buffer[KMAX_LINE];
    // The buffer is input as well as output: a name in it asks for a name test, an empty string
    // for an expansion, and the report comes back in the same place.
    KUStrCpy(Buffer, Row.TestName, sizeof(Buffer));
    kpar_t P{};
    P.Index = Row.Par;
    const int RC = KUREToList(Row.Pattern, Row.OType, (Row.Par > 0) ? &P : nullptr,
                              Row.WithList ? &List : nullptr, Row.Alternate, Buffer,
                              sizeof(Buffer));
    for (int I = 0; I < List.NumItems; I++) {
      // The items are untyped pointers, so the cast has to follow the type that was asked for. The
      // last branch takes whatever is neither node nor job as a reservation; the kxoUser row fails
      // with nothing appended and never reaches it.
      void *O = KUArrayListGetPtr(&List, I);
      if (Row.OType == kxoNode)
        Names.emplace_back(static_cast<knode_t *>(O)->Name);
      else if (Row.OType == kxoJob)
        Names.emplace_back(static_cast<kjob_t *>(O)->Name);
      else
        Names.emplace_back(static_cast<krsv_t *>(O)->Name);
    }
    // Nodes are left unsorted, so node rows also check the order of appending. The sort goes by
    // character, which is why "77" stands between "1234[3]" and "job1" in the expected lists.
    if (Row.OType != kxoNode)
      std::sort(Names.begin(), Names.end());
    KUArrayListFree(&List);
    Report = Buffer;
    return RC;
  }
  krsv_t *R = nullptr;
};

// A prefix of x:, r: or l: fixes how a pattern is read; a bare pattern is read by the search
// order. The row "node[2-3]" under koesoRange shows the difference: as a regular expression it
// would need "node2" or "node3" in a name, which "node02" does not contain, so only the range
// reading finds two nodes.
TEST_F(KURETest, ExpressionsSelectTheNamedObjects)
{
  const std::vector<std::string> N14 = {"node01", "node02", "node03", "node04"};
  const std::vector<std::string> All9 = {"node01", "node02", "node03", "node04", "node05",
                                         "node06", "node07", "node08", "node09"};
  // A null Report skips the text check, while "" demands an empty buffer. On success a node name
  // test by regular expression appends nothing and empties the buffer, and it accepts "node77",
  // which is in no table; the exact list appends the node and leaves its name. Under koesoExact a
  // "$" turns a job pattern into a regular expression, so "^job[12]$" finds two jobs where "JOB2"
  // is compared as a name.
  const KURERow Rows[] = {
      {"anchored regex", "x:^node0[1-4]$", kxoNode, 0, "", SUCCESS, N14, nullptr},
      {"comma list becomes alternation", "node01,node02", kxoNode, 0, "", SUCCESS,
       {"node01", "node02"}, "node 'node01' found\nnode 'node02' found\n"},
      {"trailing comma dropped", "node01,", kxoNode, 0, "", SUCCESS, {"node01"}, nullptr},
      {"exact list any case", "l:node01,NODE02", kxoNode, 0, "", SUCCESS, {"node01", "node02"},
       nullptr},
      {"exact all within partition", "l:all", kxoNode, 1, "", SUCCESS,
       {"node01", "node02", "node03"}, nullptr},
      {"ALL yields compute nodes", "ALL", kxoNode, 0, "", SUCCESS, All9, nullptr},
      {"range with padded bounds", "r:node[01-04]", kxoNode, 0, "", SUCCESS, N14, nullptr},
      {"range with plain bounds", "r:node[1-4]", kxoNode, 0, "", SUCCESS, N14, nullptr},
      {"range without prefix", "r:[3-5]", kxoNode, 0, "", SUCCESS,
       {"node03", "node04", "node05"}, nullptr},
      {"range within partition", "r:node[1-9]", kxoNode, 2, "", SUCCESS,
       {"node04", "node05", "node06", "node07", "node08", "node09"}, nullptr},
      {"range needs brackets", "r:node01", kxoNode, 0, "", FAILURE, {},
       "range requires square bracket delimiters"},
      {"range order", "node[2-3]", kxoNode, 0, "", SUCCESS, {"node02", "node03"},
       nullptr, koesoRange},
      {"array sub-jobs by range", "r:1234[1-3]", kxoJob, 0, "", SUCCESS,
       {"1234[1]", "1234[2]", "1234[3]"}, nullptr},
      {"plain job names by range", "r:job[1-3]", kxoJob, 0, "", SUCCESS, {"job1", "job2"},
       nullptr},
      {"job range too large", "r:job[1-200000]", kxoJob, 0, "", FAILURE, {}, "range too large"},
      {"job regex", "x:^1234", kxoJob, 0, "", SUCCESS, {"1234[1]", "1234[2]", "1234[3]"},
       nullptr},
      {"job regex by alternate name", "x:^alpha", kxoJob, 0, "", SUCCESS, {"77"}, nullptr,
       koesoRE, TRUE},
      {"ALL jobs", "ALL", kxoJob, 0, "", SUCCESS,
       {"1234[1]", "1234[2]", "1234[3]", "77", "job1", "job2"}, nullptr},
      {"exact job list any case", "l:JOB1,job2", kxoJob, 0, "", SUCCESS, {"job1", "job2"},
       nullptr},
      {"exact jobs without $ in exact order", "JOB2", kxoJob, 0, "", SUCCESS, {"job2"}, nullptr,
       koesoExact},
      {"exact order with $ is a regex for jobs", "^job[12]$", kxoJob, 0, "", SUCCESS,
       {"job1", "job2"}, nullptr, koesoExact},
      {"no-order jobs match exact names only", "job", kxoJob, 0, "", SUCCESS, {}, nullptr,
       koesoNONE},
      {"name test outside the expression", "node0[1-4]", kxoNode, 0, "node05", FAILURE, {},
       "no matches found for expression\n"},
      {"name test inside the expression", "node0[1-9]", kxoNode, 0, "node05", SUCCESS, {}, ""},
      {"name test of an unknown name", "node[0-9]+", kxoNode, 0, "node77", SUCCESS, {}, ""},
      {"name test by exact list", "l:node01,node05", kxoNode, 0, "node05", SUCCESS, {"node05"},
       "node05"},
      {"job name test", "x:^job", kxoJob, 0, "job2", SUCCESS, {"job2"}, "job2"},
      {"range name test", "r:node[4-6]", kxoNode, 0, "node05", SUCCESS, {}, nullptr},
      {"empty expansion succeeds", "x:^zzz", kxoNode, 0, "", SUCCESS, {}, ""},
      {"bad regex", "x:node(", kxoNode, 0, "", FAILURE, {},
       "ERROR:    cannot interpret regular expression 'node('\n"},
      {"bad job regex", "x:job(", kxoJob, 0, "", FAILURE, {},
       "ERROR:    cannot interpret regular expression 'job('\n"},
      {"other object type", "x:.", kxoUser, 0, "", FAILURE, {}, nullptr},
      {"exact order refused for reservations", "l:r1", kxoRsv, 0, "", FAILURE, {},
       "\"l:\" not supported for reservations\n"},
      {"reservation regex", "x:^r", kxoRsv, 0, "", SUCCESS, {"r1"}, "rsv 'r1' found\n"},
      {"reservation outside partition", "ALL", kxoRsv, 2, "", SUCCESS, {}, nullptr},
      {"reservation expansion without a list", "ALL", kxoRsv, 0, "", SUCCESS, {}, "", koesoRE,
       FALSE, false},
  };
  for (const KURERow &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    std::vector<std::string> Names;
    std::string Report;
    EXPECT_EQ(Row.RC, Run(Row, Names, Report));
    EXPECT_EQ(Row.Found, Names);
    // The check also keeps a null pointer from being compared with a std::string, which is
    // undefined.
    if (Row.Report != nullptr) {
      EXPECT_EQ(Row.Report, Report);
    }
  }
}

TEST_F(KURETest, NullPatternAndRangeOnlyErrors)
{
  char Buffer[KMAX_LINE] = {};
  EXPECT_EQ(FAILURE, KUREToList(nullptr, kxoNode, nullptr, nullptr, FALSE, Buffer, sizeof(Buffer)));
  EXPECT_EQ(FAILURE, KURangeToList(nullptr, kxoNode, nullptr, nullptr, Buffer, sizeof(Buffer)));
  EXPECT_STREQ("no pattern specified", Buffer);
  // Cleared because the next call fails without a message: "x:" marks a pattern that is not a
  // range, and the empty text proves that silence only once the earlier message is gone.
  Buffer[0] = '\0';
  EXPECT_EQ(FAILURE, KURangeToList("x:node[1-2]", kxoNode, nullptr, nullptr, Buffer, sizeof(Buffer)));
  EXPECT_STREQ("", Buffer);
  // The range is well formed but no such nodes exist. That is a failure here, whereas the empty
  // expansion of "x:^zzz" in the table above succeeds.
  EXPECT_EQ(FAILURE, KURangeToList("r:node[20-30]", kxoNode, nullptr, nullptr, Buffer, sizeof(Buffer)));
  EXPECT_STREQ("no matches found", Buffer);
  // Without a list the first match answers.
  EXPECT_EQ(SUCCESS, KURangeToList("r:node[2-3]", kxoNode, nullptr, nullptr, nullptr, 0));
  Buffer[0] = '\0';
  // The digits alone exceed the limit of 65536, so the refusal is about length, before the value
  // of the number matters.
  std::string Long(70000, '1');
  Long = "r:[" + Long + "]";
  EXPECT_EQ(FAILURE, KURangeToList(Long.c_str(), kxoNode, nullptr, nullptr, Buffer, sizeof(Buffer)));
  EXPECT_STREQ("pattern too long (exceeds 65536 character max)", Buffer);
}

TEST_F(KURETest, TheCallersTextIsLeftAlone)
{
  // A writable array, so that an edit in place, such as a comma turned into "|" or the last one
  // cut off, would show in the comparison below.
  char Pattern[] = "node01,node02,";
  karray_t List{};
  KUArrayListCreate(&List, sizeof(void *), 8);
  EXPECT_EQ(SUCCESS, KUREToList(Pattern, kxoNode, nullptr, &List, FALSE, nullptr, 0));
  EXPECT_STREQ("node01,node02,", Pattern);
  // Two nodes and no more: the trailing comma must not become an empty alternative, which could
  // match every name.
  EXPECT_EQ(2, List.NumItems);
  KUArrayListFree(&List);
}

TEST_F(KURETest, ThirtyTwoNodeExpressionsAreCachedAndTheNextIsCompiledEachTime)
{
  KSched.OESearchOrder = koesoRE;
  auto Expand = [](int I) {
    char Exp[32];
    // The second alternative makes each text unique and matches no node. For I = 10 the text is
    // "^node02$|x10", which finds just node02; without the tail the texts would repeat after nine.
    snprintf(Exp, sizeof(Exp), "^node0%d$|x%d", 1 + I % 9, I);
    karray_t List{};
    KUArrayListCreate(&List, sizeof(void *), 4);
    EXPECT_EQ(SUCCESS, KUREToList(Exp, kxoNode, nullptr, &List, FALSE, nullptr, 0));
    EXPECT_EQ(1, List.NumItems) << Exp;
    KUArrayListFree(&List);
  };
  for (int I = 0; I < 32; I++)
    Expand(I);
  EXPECT_EQ(32, KURECompileCount());
  for (int I = 0; I < 32; I++)
    Expand(I);
  EXPECT_EQ(32, KURECompileCount()); // cache hits
  // Asked twice on purpose. With no slot left both calls compile, 32 + 2 = 34; a cache that gave
  // up an old entry for the new one would show 33.
  Expand(32);
  Expand(32);
  EXPECT_EQ(34, KURECompileCount()); // the 33rd has no slot

  // With caching disabled every call compiles.
  KSched.DisableRegExCaching = TRUE;
  // Expression 0 was cached by the first loop, so the step from 34 to 35 shows that the switch
  // turns off the lookup too, not just the storing.
  Expand(0);
  EXPECT_EQ(35, KURECompileCount());
}

TEST_F(KURETest, AFailedCompilationLeavesTheSlotFree)
{
  KSched.OESearchOrder = koesoRE;
  EXPECT_EQ(FAILURE, KUREToList("node(", kxoNode, nullptr, nullptr, FALSE, nullptr, 0));
  EXPECT_EQ(FAILURE, KUREToList("node(", kxoNode, nullptr, nullptr, FALSE, nullptr, 0));
  // Failed attempts are counted, and the second call tries again rather than reusing the first
  // failure.
  EXPECT_EQ(2, KURECompileCount());
  karray_t List{};
  KUArrayListCreate(&List, sizeof(void *), 4);
  EXPECT_EQ(SUCCESS, KUREToList("node0[12]", kxoNode, nullptr, &List, FALSE, nullptr, 0));
  EXPECT_EQ(2, List.NumItems);
  KUArrayListFree(&List);
}

// The one-name test of a node pattern gives what compiling the pattern afresh for each name
// gave (the extended syntax, any case, a comma an alternative, the full name tried too), and
// keeps one compilation for every name it is asked about.
TEST_F(KURETest, OneNodeNameTestMatchesAsAFreshCompilationAndCompilesOnce)
{
  // The old way: the pattern compiled for this one name and freed.
  auto Fresh = [](const char *Pattern, const char *Name, const char *Full, bool *Bad) {
    // Works on a copy: "^node01$,^node03$" becomes "^node01$|^node03$" before it is compiled.
    std::string Pat(Pattern);
    std::replace(Pat.begin(), Pat.end(), ',', '|');
    regex_t RE;
    // After a failed regcomp the contents of RE are undefined, so this path returns without
    // regfree.
    if (regcomp(&RE, Pat.c_str(), REG_EXTENDED | REG_ICASE | REG_NEWLINE | REG_NOSUB) != 0) {
      *Bad = true;
      return false;
    }
    // The full name is tried only when the short one misses. An empty one is skipped, since a
    // pattern that matches the empty string would otherwise hit it. Full must not be null here,
    // unlike in the KUREMatchNodeName calls further down.
    const bool Hit = regexec(&RE, Name, 0, nullptr, 0) == 0 ||
                     (Full[0] != '\0' && regexec(&RE, Full, 0, nullptr, 0) == 0);
    regfree(&RE);
    return Hit;
  };
  struct Row {
    const char *Pattern, *Name, *Full;
    bool Want, Bad;
  };
  // Two of the patterns, "node(" and "[", do not compile. The compile count below subtracts
  // exactly those two, so another bad pattern here means changing that number as well.
  const Row Rows[] = {
      {"node[0-9]+", "node17", "", true, false},
      {"node[0-9]+", "login1", "", false, false},
      {"^node0[12]$", "node02", "", true, false},
      {"^node0[12]$", "node021", "", false, false},
      {"NODE0[12]", "node01", "", true, false},          // any case
      {"^node01$,^node03$", "node03", "", true, false},  // a comma is an alternative
      {"^node01$,^node03$", "node02", "", false, false},
      {"cluster\\.test$", "node05", "node05.cluster.test", true, false}, // the full name
      {"cluster\\.test$", "node05", "", false, false},
      {"^n.*5$", "node05", "node05.cluster.test", true, false},
      {"e0", "node05", "", true, false},                  // found anywhere in the name
      {"node(", "node05", "", false, true},               // does not compile
      {"[", "node05", "", false, true},
  };
  KUREReset();
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Pattern) + " / " + R.Name + " / " + R.Full);
    bool Bad = false, OldBad = false;
    EXPECT_EQ(R.Want, KUREMatchNodeName(R.Pattern, R.Name, R.Full, &Bad));
    EXPECT_EQ(R.Bad, Bad);
    // Checks the table itself: a wrong Want shows up here as a disagreement with the fresh
    // compilation.
    EXPECT_EQ(Fresh(R.Pattern, R.Name, R.Full, &OldBad), R.Want) << "the old test disagrees";
    EXPECT_EQ(OldBad, Bad);
  }

  // Every pattern against every name of the table, asked twice: the same answers as the old
  // test, and one compilation per pattern that compiles (a bad one is tried each time).
  KUREReset();
  // Compilations are counted per distinct text, so repeats are dropped: the 13 rows hold 9
  // patterns.
  std::vector<std::string> Patterns;
  for (const Row &R : Rows)
    if (std::find(Patterns.begin(), Patterns.end(), R.Pattern) == Patterns.end())
      Patterns.push_back(R.Pattern);
  int Asked = 0, BadAsked = 0;
  for (int Pass = 0; Pass < 2; Pass++)
    for (const std::string &P : Patterns)
      for (const Row &N : Rows) {
        SCOPED_TRACE(P + " / " + N.Name + " / " + N.Full);
        bool Bad = false, OldBad = false;
        const bool Old = Fresh(P.c_str(), N.Name, N.Full, &OldBad);
        EXPECT_EQ(Old, KUREMatchNodeName(P.c_str(), N.Name, N.Full, &Bad));
        EXPECT_EQ(OldBad, Bad);
        Asked++;
        BadAsked += Bad ? 1 : 0;
      }
  EXPECT_GT(Asked, BadAsked);
  // Of the 9 patterns 7 compile, once each. The 2 bad ones are tried for each of 13 names in both
  // passes, 2 x 13 x 2 = 52, which makes 59 in all.
  EXPECT_EQ(static_cast<long>(Patterns.size() - 2) + BadAsked, KURECompileCount());

  // A pattern KUREToList cached (the same text) is not compiled again for the name test.
  KUREReset();
  karray_t List{};
  KUArrayListCreate(&List, sizeof(void *), 4);
  KSched.OESearchOrder = koesoRE;
  // The "x:" is not part of the cached text, which is why the bare pattern below finds the same
  // entry.
  ASSERT_EQ(SUCCESS, KUREToList("x:^node0[12]$", kxoNode, nullptr, &List, FALSE, nullptr, 0));
  KUArrayListFree(&List);
  EXPECT_EQ(1, KURECompileCount());
  EXPECT_TRUE(KUREMatchNodeName("^node0[12]$", "node01", nullptr, nullptr));
  EXPECT_FALSE(KUREMatchNodeName("^node0[12]$", "node03", nullptr, nullptr));
  EXPECT_EQ(1, KURECompileCount());

  // Without caching every test compiles.
  KSched.DisableRegExCaching = TRUE;
  EXPECT_TRUE(KUREMatchNodeName("node0", "node01", nullptr, nullptr));
  EXPECT_TRUE(KUREMatchNodeName("node0", "node02", nullptr, nullptr));
  // One compilation from the expansion plus one for each of the two calls above, though both use
  // the same pattern.
  EXPECT_EQ(3, KURECompileCount());
  KSched.DisableRegExCaching = FALSE;
  EXPECT_FALSE(KUREMatchNodeName(nullptr, "node01", nullptr, nullptr));
  EXPECT_FALSE(KUREMatchNodeName("node0", nullptr, nullptr, nullptr));
}
