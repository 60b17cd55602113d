/*
 * Exercises the table of job-match entries, in which named JOBMATCHCFG lines point at job
 * templates, and the XML and checkpoint text of templates. Tests go through the configuration
 * parser: templates come first, then the entries that name them, then a live job is walked over
 * KJTMatch or given its defaults. Templates, entries and KSched.DefaultJ are global state, so the
 * fixture empties them around each test. The order of entries in the table matters, because a walk
 * visits them in turn and ends after one that carries the break flag.
 */
#include "KJobTemplateMatch.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KJobDefaults.h"
#include "KJobTemplate.h"
#include "KJobTemplateXML.h"
#include "KJobTestUtil.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KJobTemplateMatchTest : public KJobTestBase {
 protected:
  // DefaultJ is dropped before the templates are freed, since it can point at one of them and
  // would otherwise dangle. Clearing here as well as in TearDown keeps leftovers from another
  // suite out of the first test.
  void SetUp() override
  {
    KSched.DefaultJ = nullptr;
    KTJobFreeAll();
    KTJobMatchFreeAll();
    KJobTestBase::SetUp();
  }
  // Match entries hold plain pointers to templates, so the entries go first and the templates
  // after them. The base class is torn down last, once the tables are empty.
  void TearDown() override
  {
    KSched.DefaultJ = nullptr;
    KTJobMatchFreeAll();
    KTJobFreeAll();
    KJobTestBase::TearDown();
  }

  // Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
  // returns a value. A refused line therefore still returns to the caller, possibly with null.
  static kjob_t *Template(const char *Name, const char *Value)
  {
    kjob_t *T = nullptr;
    EXPECT_EQ(SUCCESS, KTJobProcessConfig(Name, Value, &T, nullptr)) << Value;
    return T;
  }

  // Calling this twice with one name updates a single entry, and several tests rely on that. Those
  // that dereference the result check it for null first.
  static kjtmatch_t *Match(const char *Name, const char *Value)
  {
    kjtmatch_t *M = nullptr;
    EXPECT_EQ(SUCCESS, KTJobMatchProcessConfig(Name, Value, &M)) << Value;
    return M;
  }
};

TEST_F(KJobTemplateMatchTest, EntryTakesItsTemplates)
{
  kjob_t *Max = Template("max", "WALLTIME=1:00:00");
  kjob_t *Def = Template("def", "CPULIMIT=60");
  kjob_t *Set = Template("set", "CPULIMIT=30");
  // One template may fill several slots: def serves both JDEF and JUNSET, and both slots hold the
  // same pointer, not a copy. JMIN is left out so that an unnamed slot can be seen to stay null.
  kjtmatch_t *M = Match("m1", "JMAX=max JDEF=def JSET=set JUNSET=def FLAGS=BREAK");
  ASSERT_NE(nullptr, M);
  EXPECT_STREQ("m1", M->Name);
  EXPECT_EQ(Max, M->JMax);
  EXPECT_EQ(nullptr, M->JMin);
  EXPECT_EQ(Def, M->JDef);
  EXPECT_EQ(Set, M->JSet);
  EXPECT_EQ(Def, M->JUnset);
  EXPECT_EQ(TRUE, bmisset(&M->FlagBM, kjtmfBreak));
  // A later line for the same name (any case) reuses the entry and keeps what it had.
  EXPECT_EQ(M, Match("M1", "JMIN=def"));
  EXPECT_EQ(Max, M->JMax);
  EXPECT_EQ(Def, M->JMin);
}

TEST_F(KJobTemplateMatchTest, UndefinedTemplateLeavesTheSlotEmptyAndIsReported)
{
  KTestLog Log;
  // Capture has to start before the line is parsed, as the report about the unknown template is
  // written during the parse.
  Log.Start(9);
  kjtmatch_t *M = Match("m", "JMAX=nosuch");
  const std::string Text = Log.Text();
  ASSERT_NE(nullptr, M);
  EXPECT_EQ(nullptr, M->JMax);
  EXPECT_NE(std::string::npos,
            Text.find("Cannot set attribute 'JMAX' to value 'nosuch' on jobmatch 'm'."))
    << Text;
  // No maximum: every job matches on that side.
  kjob_t *J = Live("big");
  J->SpecWCLimit[0] = 999999;
  // A cursor of -1 starts the walk before the first entry; the call then moves it on.
  int Cursor = -1;
  EXPECT_EQ(M, KJobGetTemplate(J, KJTMatch, KMAX_TJOBMATCH, &Cursor));
}

TEST_F(KJobTemplateMatchTest, JStatFillsAtMostFourSlots)
{
  // Five names go in for four slots. The fifth, e, is not merely left out of the entry: no
  // template is created for it either, as the lookup below shows.
  kjtmatch_t *M = Match("s", "JSTAT=a,b,c,d,e");
  ASSERT_NE(nullptr, M);
  const char *Want[] = {"a", "b", "c", "d"};
  for (int I = 0; I < 4; I++) {
    SCOPED_TRACE(Want[I]);
    ASSERT_NE(nullptr, M->JStat[I]);
    EXPECT_STREQ(Want[I], M->JStat[I]->Name);
    EXPECT_EQ(TRUE, bmisset(&M->JStat[I]->IFlags, kjifTemplateStat));
    EXPECT_NE(nullptr, M->JStat[I]->ExtensionData);
  }
  kjob_t *E = nullptr;
  EXPECT_EQ(FAILURE, KTJobFind("e", &E));
  // A shorter later list overwrites the first slots only.
  Match("s", "JSTAT=z");
  EXPECT_STREQ("z", M->JStat[0]->Name);
  EXPECT_STREQ("b", M->JStat[1]->Name);
}

TEST_F(KJobTemplateMatchTest, LinesThatStopOrSetNothing)
{
  struct Row {
    const char *Name, *Value;
    int Want;
    // Checked for failed lines too. Attributes are applied from left to right, so FLAGS=BREAK
    // stays in effect although COLOUR after it makes the line fail.
    bool Break;
  } Rows[] = {
    {"unknown attribute stops the line", "FLAGS=BREAK COLOUR=red", FAILURE, true},
    {"lower-case break sets nothing", "FLAGS=break", SUCCESS, false},
    {"token without a value is skipped", "JUNK FLAGS=BREAK", SUCCESS, true},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row gets its own entry (l0, l1, l2), because a reused name would keep the break flag
    // set by an earlier row.
    const std::string Name = "l" + std::to_string(N++);
    kjtmatch_t *M = nullptr;
    EXPECT_EQ(R.Want, KTJobMatchProcessConfig(Name.c_str(), R.Value, &M));
    kjtmatch_t *E = nullptr;
    // The table is searched directly so that the check does not depend on what a failed call
    // leaves in M.
    for (kjtmatch_t &S : KJTMatch)
      if (Name == S.Name)
        E = &S;
    ASSERT_NE(nullptr, E); // even a failed line leaves its entry
    EXPECT_EQ(R.Break, bmisset(&E->FlagBM, kjtmfBreak) == TRUE);
  }
  EXPECT_EQ(FAILURE, KTJobMatchProcessConfig("", "FLAGS=BREAK", nullptr));
  EXPECT_EQ(FAILURE, KTJobMatchProcessConfig("x", nullptr, nullptr));
}

TEST_F(KJobTemplateMatchTest, TableRefusesTheEntryAfterTheLast)
{
  for (int I = 0; I < KMAX_TJOBMATCH; I++) {
    const std::string Name = "e" + std::to_string(I);
    ASSERT_EQ(SUCCESS, KTJobMatchProcessConfig(Name.c_str(), "FLAGS=NONE", nullptr));
  }
  // Starts as a non-null dummy that is never dereferenced, so the null seen afterwards must have
  // been written by the refused call.
  kjtmatch_t *M = reinterpret_cast<kjtmatch_t *>(1);
  EXPECT_EQ(FAILURE, KTJobMatchProcessConfig("extra", "FLAGS=BREAK", &M));
  EXPECT_EQ(nullptr, M);
  EXPECT_STREQ("e0", KJTMatch[0].Name);
  // Fixes the capacity at 256 entries, e0 to e255. If KMAX_TJOBMATCH changes, this name and index
  // must change with it.
  EXPECT_STREQ("e255", KJTMatch[255].Name);
  // The refused line asked for BREAK, so a clear flag here shows that it did not spill into the
  // last entry.
  EXPECT_EQ(FALSE, bmisset(&KJTMatch[255].FlagBM, kjtmfBreak));
}

TEST_F(KJobTemplateMatchTest, WalkFollowsLimitsAndStopsAfterBreak)
{
  // The limits are 600 and 7200 seconds. A 300 second job is within JMAX=short, a 10800 second job
  // reaches JMIN=long, and a 3600 second job satisfies neither, which leaves just the entry
  // without limits.
  Template("short", "WALLTIME=10:00");
  Template("long", "WALLTIME=2:00:00");
  char Buf[] = "JOBMATCHCFG[small] JMAX=short\n"
               "JOBMATCHCFG[big] JMIN=long\n"
               "JOBMATCHCFG[any] FLAGS=BREAK\n"
               "JOBMATCHCFG[after] FLAGS=NONE\n";
  ASSERT_EQ(SUCCESS, KTJobMatchLoadConfig(Buf));

  struct Row {
    const char *Name;
    long WallTime;
    std::vector<std::string> Want;
  } Rows[] = {
    {"short job", 300, {"small", "any"}},
    {"long job", 10800, {"big", "any"}},
    {"between", 3600, {"any"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = R.WallTime;
    std::vector<std::string> Got;
    int Cursor = -1;
    // The cursor carries the position from one call to the next, and null ends the walk. The entry
    // named after is never returned, since any matches every row and carries BREAK.
    while (kjtmatch_t *M = KJobGetTemplate(J, KJTMatch, KMAX_TJOBMATCH, &Cursor))
      Got.push_back(M->Name);
    EXPECT_EQ(R.Want, Got);
  }
}

TEST_F(KJobTemplateMatchTest, DefaultsApplyMatchedStatisticsTemplates)
{
  Template("short", "WALLTIME=10:00");
  Match("small", "JMAX=short JSTAT=acct1");
  kjob_t *J = Live("j");
  // 60 seconds lies under the 600 of template short, so the entry small matches.
  J->SpecWCLimit[0] = 60;
  ASSERT_EQ(SUCCESS, KJobSetDefaults(J, TRUE));
  ASSERT_NE(nullptr, J->TStats);
  EXPECT_STREQ("acct1", J->TStats->Name);
  ASSERT_NE(nullptr, J->Credential.Templates);
  // What the job records here is the name of the match entry, small, while the statistics list
  // above holds the template name, acct1.
  EXPECT_STREQ("small", J->Credential.Templates[0]);
}

TEST_F(KJobTemplateMatchTest, EntryRendersItsTemplateNames)
{
  Template("max", "WALLTIME=1:00");
  Template("def", "CPULIMIT=1");
  kjtmatch_t *M = Match("xm", "JMAX=max JDEF=def JSTAT=s1,s2 JUNSET=def FLAGS=BREAK");
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KJobTMatchToXML(M, &E));
  std::string Out;
  ASSERT_EQ(SUCCESS, KXMLToKString(E, Out, nullptr, TRUE, FALSE));
  // The element belongs to the caller, and the text is already copied into Out, so it can be
  // released before the checks.
  KXMLDestroyE(&E);
  EXPECT_NE(std::string::npos, Out.find("<jobmatch ")) << Out;
  EXPECT_NE(std::string::npos, Out.find("JobID=\"xm\"")) << Out;
  EXPECT_NE(std::string::npos, Out.find("JMAX=\"max\"")) << Out;
  EXPECT_NE(std::string::npos, Out.find("JDEF=\"def\"")) << Out;
  EXPECT_NE(std::string::npos, Out.find("JSTAT=\"s2\"")) << Out;
  // An empty slot such as JMIN gives no attribute. JUNSET gives none even though this entry sets
  // it.
  EXPECT_EQ(std::string::npos, Out.find("JMIN")) << Out;
  EXPECT_EQ(std::string::npos, Out.find("JUNSET")) << Out;
  EXPECT_EQ(FAILURE, KJobTMatchToXML(nullptr, &E));
}

// -- template XML and checkpoint

TEST_F(KJobTemplateMatchTest, TemplateWithoutStatisticsStoresOnlyItsName)
{
  kjob_t *T = Template("plain", "CPULIMIT=1");
  std::string Out;
  ASSERT_EQ(SUCCESS, KTJobStoreCP(T, Out));
  EXPECT_EQ("<job JobID=\"plain\"/>", Out);
  EXPECT_EQ(FAILURE, KTJobStoreCP(nullptr, Out));
  // Out still held the text of the previous call, so a failed store also clears its output.
  EXPECT_TRUE(Out.empty());
}

TEST_F(KJobTemplateMatchTest, CheckpointLinesThatAreSkippedOrRefused)
{
  kjob_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KTJobAdd("cp", &T));
  // With an expiry of 100 seconds, the record stamped 1600000000 is 100000000 seconds old and is
  // dropped, which counts as success. The malformed rows that have a stamp carry the current time,
  // so they fail for their form and not their age.
  KSched.Time = 1700000000;
  KCP.CPExpirationTime = 100;
  struct Row {
    const char *Name, *Line;
    int Want;
  } Rows[] = {
    {"stale record is dropped", "TJOB cp 1600000000 <job JobID=\"cp\"><mtjobstat/></job>", SUCCESS},
    {"no XML", "TJOB cp 1700000000 nothing", FAILURE},
    {"short header", "TJOB cp", FAILURE},
    {"broken XML", "TJOB cp 1700000000 <job", FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KTJobLoadCP(T, R.Line));
    EXPECT_EQ(nullptr, T->ExtensionData);
  }
  EXPECT_EQ(FAILURE, KTJobLoadCP(nullptr, "TJOB cp 1700000000 <job/>"));
}

TEST_F(KJobTemplateMatchTest, VariablesTextIsEscapedAndParsesBack)
{
  khash_t VT{};
  KUHTCreate(&VT, 4);
  char *V1 = nullptr, *V2 = nullptr;
  KUStrDup(&V1, "a<b&\"c\"");
  KUStrDup(&V2, "plain");
  KUHTAdd(&VT, "VMID", V1, nullptr, nullptr);
  KUHTAdd(&VT, "X", V2, nullptr, nullptr);
  const std::string Text = __KTJobVariablesToXMLStr(&VT);
  // The raw text would break the XML, so it must not appear unescaped; the parse below then has to
  // give back the original characters.
  EXPECT_EQ(std::string::npos, Text.find("a<b")) << Text;
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Text.c_str()));
  EXPECT_STREQ("Variables", E->Name);
  int CTok = -1, Seen = 0;
  kxml_t *C = nullptr;
  while (KXMLGetChild(E, "Variable", &CTok, &C) == SUCCESS) {
    char Name[64] = "";
    KXMLGetAttr(C, "name", nullptr, Name, sizeof(Name));
    // Children are matched by name because the order in which a hash table yields its items is not
    // something to rely on. Seen makes sure that both turned up.
    if (strcmp(Name, "VMID") == 0)
      EXPECT_STREQ("a<b&\"c\"", C->Val);
    else
      EXPECT_STREQ("plain", C->Val);
    Seen++;
  }
  EXPECT_EQ(2, Seen);
  KXMLDestroyE(&E);
  // The table is released without its values, which the test allocated and frees itself just
  // below.
  KUHTFree(&VT, FALSE, nullptr);
  KUFree(&V1);
  KUFree(&V2);
  // A table that was never created gives the same empty text as a null pointer, not an empty
  // Variables element.
  khash_t Empty{};
  EXPECT_EQ("", __KTJobVariablesToXMLStr(&Empty));
  EXPECT_EQ("", __KTJobVariablesToXMLStr(nullptr));
}
