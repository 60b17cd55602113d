/*
 * Checks two stores of NAME=value texts: the lists a caller holds in a kuenv_t, and the command
 * environment that KUSetEnv, KUFindEnv and KUUnsetEnv share across calls. List tests fill the
 * fixture's E and read its fields directly, while command environment tests work on module-wide
 * state that the fixture resets around each test. KUInsertEnvVar joins the two, expanding $NAME
 * from a given list or, with a null list, from the command environment. The tests of defaults
 * compare with the machine's real password database, so they need an entry for the running user,
 * and the memo test needs one more. KUStringGetEnvValue stands apart and reads only the delimited
 * text it is given.
 */
#include "KUEnv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// SetUp does not touch E, so the tests count on a new kuenv_t being an empty list without further
// preparation.
class KUEnvTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Some tests write the global KSched.VarDir and TearDown resets only the environment side, so
    // the scheduler is reset here before each test.
    KSchedReset();
    KUEnvReset();
  }
  void TearDown() override
  {
    // This also runs after tests that left E empty or destroyed it themselves, so KUEnvDestroy has
    // to accept such a list.
    KUEnvDestroy(&E);
    KUEnvReset();
  }
  kuenv_t E;
};

// A uid that the password database does not know.
static int UnknownUID()
{
  // The first uid in 64000 to 64999 without an entry is taken, since no fixed number is unknown on
  // every machine.
  for (int U = 64000; U < 65000; U++)
    if (getpwuid((uid_t)U) == nullptr)
      return U;
  // Reached only when all 1000 uids have entries. Callers assert against -2, so a test stops
  // instead of passing it on as a uid; -1 is not usable as the mark because KUEnvSetDefaults takes
  // it as the server identity.
  return -2;
}

TEST_F(KUEnvTest, DefaultsComeFromThePasswordEntry)
{
  struct passwd *PW = getpwuid(getuid());
  ASSERT_NE(nullptr, PW);
  // Must be set before the defaults are made, because the fourth entry, KUVOHOMEDIR, takes its
  // value from here.
  strcpy(KSched.VarDir, "/var/spool/kuvo");

  ASSERT_EQ(SUCCESS, KUEnvSetDefaults(&E, (int)getuid()));
  ASSERT_EQ(4, E.Count);
  EXPECT_EQ(std::string("HOME=") + PW->pw_dir, E.List[0]);
  EXPECT_EQ(std::string("LOGNAME=") + PW->pw_name, E.List[1]);
  EXPECT_EQ(std::string("SHELL=") + PW->pw_shell, E.List[2]);
  EXPECT_STREQ("KUVOHOMEDIR=/var/spool/kuvo", E.List[3]);
  // The slot after the last entry is null, the form that exec-style environment arrays need.
  EXPECT_EQ(nullptr, E.List[4]);
}

TEST_F(KUEnvTest, DefaultsForTheServerIdentityAreEmpty)
{
  // With an old entry in place, the empty result shows that the call replaces the list and does
  // not merely leave an empty one alone.
  ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, "OLD", "1"));
  EXPECT_EQ(SUCCESS, KUEnvSetDefaults(&E, -1));
  EXPECT_EQ(0, E.Count);
  EXPECT_EQ(nullptr, KUEnvGetVal(&E, "OLD"));
}

TEST_F(KUEnvTest, UnknownUserFailsWithAnEmptyList)
{
  int U = UnknownUID();
  ASSERT_NE(-2, U);
  ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, "OLD", "1"));
  EXPECT_EQ(FAILURE, KUEnvSetDefaults(&E, U));
  EXPECT_EQ(0, E.Count);
  // On failure the slot array itself is gone, not just the count set to 0, so no old entry can be
  // read through List.
  EXPECT_EQ(nullptr, E.List);
}

// The entries of a list as one text, a line each.
static std::string EnvLines(const kuenv_t &L)
{
  // Order is part of the text: entries A=1 and B=2 give "A=1\nB=2\n", and an empty list gives an
  // empty string without List being read.
  std::string T;
  for (int I = 0; I < L.Count; I++)
    T += std::string(L.List[I]) + "\n";
  return T;
}

// Under a memo each uid is looked up once, a uid without an entry too, and every list is the
// one a lookup of its own gives; once the outermost memo ends each call looks up again.
TEST_F(KUEnvTest, AMemoLooksEachUserUpOnceAndGivesTheListsOfTheirOwnLookups)
{
  const int Me = (int)getuid();
  // Another user with an entry (the tests may run as root).
  int Other = -2;
  // The last condition keeps the first match. Run as root, uid 0 is skipped as Me and uid 1 is
  // taken if it has an entry.
  for (int U : {0, 1, 2, 65534})
    if (U != Me && getpwuid((uid_t)U) != nullptr && Other == -2)
      Other = U;
  ASSERT_NE(-2, Other);
  const int Unknown = UnknownUID();
  ASSERT_NE(-2, Unknown);
  strcpy(KSched.VarDir, "/var/spool/kuvo");
  // The reference lists are made while no memo exists, so each comes from a lookup of its own.
  // VarDir is already set by then and stays the same for the memo calls they are compared with.
  std::string Plain[2];
  for (int I = 0; I < 2; I++) {
    ASSERT_EQ(SUCCESS, KUEnvSetDefaults(&E, I == 0 ? Me : Other));
    Plain[I] = EnvLines(E);
  }
  struct Case {
    int UID;
    int Result;
    const std::string *List; // null: the list is empty
    unsigned long Lookups;   // made by this call
  };
  // The order of the rows matters, as each expected count depends on the rows before it. Me, Other
  // and Unknown cost one lookup each at their first row and none later, and -1 costs none at all,
  // so the eight calls make three lookups.
  const Case Cases[] = {
      {Me, SUCCESS, &Plain[0], 1},   {Me, SUCCESS, &Plain[0], 0},  {Other, SUCCESS, &Plain[1], 1},
      {Unknown, FAILURE, nullptr, 1}, {Unknown, FAILURE, nullptr, 0}, {-1, SUCCESS, nullptr, 0},
      {Other, SUCCESS, &Plain[1], 0}, {Me, SUCCESS, &Plain[0], 0},
  };
  {
    // The memo lasts as long as this object. The enclosing braces end it before the last loop,
    // which needs to run without one.
    const kuenvdefaultsmemo_t Outer;
    for (size_t I = 0; I < sizeof(Cases) / sizeof(Cases[0]); I++) {
      const Case &C = Cases[I];
      // A nested memo changes nothing: the outer one's entries stay.
      const kuenvdefaultsmemo_t Inner;
      // The counter keeps running and already includes the lookups for Plain, so only the
      // difference belongs to this call.
      const unsigned long Before = KUEnvDefaultsLookups();
      // A leftover OLD entry would show up in EnvLines, so each row also proves that remembered
      // results replace the list, the failing and the empty ones included.
      ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, "OLD", "1"));
      EXPECT_EQ(C.Result, KUEnvSetDefaults(&E, C.UID)) << "case " << I;
      EXPECT_EQ(C.List != nullptr ? *C.List : std::string(), EnvLines(E)) << "case " << I;
      EXPECT_EQ(C.Lookups, KUEnvDefaultsLookups() - Before) << "case " << I;
    }
  }
  // Without a memo every call reads the entry (a changed entry is seen by the next batch).
  for (int I = 0; I < 2; I++) {
    const unsigned long Before = KUEnvDefaultsLookups();
    ASSERT_EQ(SUCCESS, KUEnvSetDefaults(&E, Me));
    EXPECT_EQ(Plain[0], EnvLines(E));
    EXPECT_EQ(1u, KUEnvDefaultsLookups() - Before);
  }
}

TEST_F(KUEnvTest, ListGrowsBySixteenSlotsKeepingTheTerminator)
{
  for (int i = 0; i < 16; i++) {
    std::string Name = "V" + std::to_string(i);
    ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, Name.c_str(), "x"));
    SCOPED_TRACE(i);
    // The null needs a slot too: 15 entries and the null fill 16 slots, so the 16th entry (i = 15)
    // is the one that takes the array to 32.
    EXPECT_EQ(i < 15 ? 16 : 32, E.Size);
    EXPECT_EQ(nullptr, E.List[E.Count]);
  }
  EXPECT_EQ(16, E.Count);
  EXPECT_STREQ("V15=x", E.List[15]);
}

TEST_F(KUEnvTest, EntryWithoutValueIsTakenAsItIs)
{
  // With a null value the first text is stored as the whole entry. A lookup then splits it at its
  // first '=', so the name is A and the value b=c.
  ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, "A=b=c", nullptr));
  EXPECT_STREQ("A=b=c", E.List[0]);
  EXPECT_STREQ("b=c", KUEnvGetVal(&E, "A"));
  EXPECT_EQ(FAILURE, KUEnvAddValue(&E, nullptr, "x"));
  EXPECT_EQ(FAILURE, KUEnvAddValue(nullptr, "X", "x"));
}

TEST_F(KUEnvTest, FirstOfTwoEqualNamesWins)
{
  KUEnvAddValue(&E, "HOME", "/a");
  KUEnvAddValue(&E, "HOMEDIR", "/c");
  KUEnvAddValue(&E, "HOME", "/b");
  EXPECT_STREQ("/a", KUEnvGetVal(&E, "HOME"));
  EXPECT_STREQ("/c", KUEnvGetVal(&E, "HOMEDIR"));
  // HOM begins all three entries but is the whole name of none; a prefix comparison without the
  // '=' would find /a here.
  EXPECT_EQ(nullptr, KUEnvGetVal(&E, "HOM"));
}

TEST_F(KUEnvTest, DestroyedListCanBeFilledAgain)
{
  KUEnvAddValue(&E, "A", "1");
  KUEnvAddValue(&E, "B", "2");
  EXPECT_EQ(SUCCESS, KUEnvDestroy(&E));
  EXPECT_EQ(nullptr, E.List);
  EXPECT_EQ(0, E.Count);
  // A destroyed list that kept its old counts would write through a null slot array here.
  ASSERT_EQ(SUCCESS, KUEnvAddValue(&E, "C", "3"));
  EXPECT_EQ(1, E.Count);
  EXPECT_STREQ("C=3", E.List[0]);
}

TEST_F(KUEnvTest, InsertEnvVarExpandsFromTheList)
{
  KUEnvAddValue(&E, "HOME", "/u");
  KUEnvAddValue(&E, "X1", "one");
  // A name runs over letters and digits, and the character that ends it is copied: in "$NOPE-1"
  // the unset name gives nothing and "-1" remains. In "a$/b" the name is empty and the slash goes
  // with the dollar, giving "ab".
  struct Row {
    const char *Name, *In, *Want;
  } Rows[] = {
    {"name then path", "$HOME/x", "/u/x"},
    {"dollar before a slash drops both", "a$/b", "ab"},
    {"unset name is empty, terminator kept", "$NOPE-1", "-1"},
    {"dollar at the end", "cost$", "cost"},
    {"letters and digits form the name", "[$X1]", "[one]"},
    {"no references", "/plain/path", "/plain/path"},
    {"empty", "", ""},
  };
  char Buf[KMAX_LINE];
  // Buf is not cleared between rows, so the last row must write an empty string over "/plain/path"
  // to pass.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(Buf, KUInsertEnvVar(R.In, &E, Buf));
    EXPECT_STREQ(R.Want, Buf);
  }
  EXPECT_EQ(nullptr, KUInsertEnvVar("$HOME", &E, nullptr));
}

TEST_F(KUEnvTest, InsertEnvVarRefusesAResultThatWouldBeCut)
{
  // Two references make 3 + 1000 + 1 + 1000 = 2004 characters. The test has a meaning only while
  // that is more than KMAX_LINE allows.
  std::string Long(1000, 'v');
  KUEnvAddValue(&E, "BIG", Long.c_str());
  char Buf[KMAX_LINE];
  // The old text shows that a refusal empties the buffer, so a caller that ignores the null result
  // does not go on with stale or half-expanded text.
  strcpy(Buf, "old");
  EXPECT_EQ(nullptr, KUInsertEnvVar("/a/$BIG/$BIG", &E, Buf));
  EXPECT_STREQ("", Buf);

  // This source has no reference at all: the limit holds for plain copied text as well.
  std::string LongSrc(KMAX_LINE + 10, 'a');
  EXPECT_EQ(nullptr, KUInsertEnvVar(LongSrc.c_str(), &E, Buf));
}

TEST_F(KUEnvTest, InsertEnvVarWithoutListUsesTheCommandEnvironment)
{
  ASSERT_EQ(SUCCESS, KUSetEnv("KUVOTESTDIR", "/srv/t"));
  char Buf[KMAX_LINE];
  // Checks the return value and the text at once, since the function returns Buf on success and
  // null on failure.
  EXPECT_STREQ("/srv/t/x", KUInsertEnvVar("$KUVOTESTDIR/x", nullptr, Buf));
}

TEST_F(KUEnvTest, SetEnvChangesOnlyTheCommandEnvironment)
{
  // If the process environment already had this name, the later getenv check could not tell
  // whether KUSetEnv had leaked into it.
  ASSERT_EQ(nullptr, getenv("KUVOTESTVAR"));
  ASSERT_EQ(SUCCESS, KUSetEnv("KUVOTESTVAR", "one"));
  int Off = -1;
  EXPECT_STREQ("one", KUFindEnv("KUVOTESTVAR", &Off));
  EXPECT_GE(Off, 0);
  // The name searched for ends at '=', so a whole NAME=value text can be passed and its value part
  // plays no role.
  EXPECT_STREQ("one", KUFindEnv("KUVOTESTVAR=ignored", nullptr));
  // The server's own environment is left alone.
  EXPECT_EQ(nullptr, getenv("KUVOTESTVAR"));

  // The vector ends with a null pointer and belongs to the caller, who hands it back through
  // KUEnvFreeVector.
  char **V = KUEnvCommandVector();
  ASSERT_NE(nullptr, V);
  bool Found = false;
  for (char **P = V; *P != nullptr; P++)
    Found = Found || strcmp(*P, "KUVOTESTVAR=one") == 0;
  KUEnvFreeVector(V);
  EXPECT_TRUE(Found);
}

TEST_F(KUEnvTest, SetEnvTwiceReusesTheSlotAndEmptyValueUnsets)
{
  ASSERT_EQ(SUCCESS, KUSetEnv("KUVOTESTVAR", "one"));
  int Off1 = -1, Off2 = -1;
  const char *V1 = KUFindEnv("KUVOTESTVAR", &Off1);
  ASSERT_EQ(SUCCESS, KUSetEnv("KUVOTESTVAR", "two"));
  const char *V2 = KUFindEnv("KUVOTESTVAR", &Off2);
  EXPECT_STREQ("two", V2);
  // Equal pointers mean that the second value was written into the storage of the first, so a
  // pointer kept from KUFindEnv shows the new text after a later KUSetEnv.
  EXPECT_EQ(V1, V2);
  EXPECT_EQ(Off1, Off2);

  // An empty value is not stored as "NAME=" but removes the name, so a lookup gives null and not
  // "".
  EXPECT_EQ(SUCCESS, KUSetEnv("KUVOTESTVAR", ""));
  EXPECT_EQ(nullptr, KUFindEnv("KUVOTESTVAR", nullptr));
  EXPECT_EQ(SUCCESS, KUSetEnv("KUVOTESTVAR", nullptr)); // not set: still fine
}

TEST_F(KUEnvTest, SetEnvHasSixtyFourSlots)
{
  // Names KUVOSLOT0 to KUVOSLOT63 take all 64 slots, which works only because the fixture's reset
  // left none in use.
  for (int i = 0; i < 64; i++) {
    std::string N = "KUVOSLOT" + std::to_string(i);
    ASSERT_EQ(SUCCESS, KUSetEnv(N.c_str(), "v")) << N;
  }
  EXPECT_EQ(FAILURE, KUSetEnv("KUVOSLOT64", "v"));
  // A name that holds a slot can still be changed, even after it was unset.
  EXPECT_EQ(SUCCESS, KUSetEnv("KUVOSLOT3", ""));
  EXPECT_EQ(SUCCESS, KUSetEnv("KUVOSLOT3", "back"));
  EXPECT_STREQ("back", KUFindEnv("KUVOSLOT3", nullptr));
}

TEST_F(KUEnvTest, SetEnvRefusesBadNamesAndOverlongTexts)
{
  EXPECT_EQ(FAILURE, KUSetEnv("", "v"));
  EXPECT_EQ(FAILURE, KUSetEnv("A=B", "v"));
  // The value alone has KMAX_LINE characters, so it is too long even before the name and '=' are
  // added.
  std::string Long(KMAX_LINE, 'x');
  EXPECT_EQ(FAILURE, KUSetEnv("KUVOLONG", Long.c_str()));
  EXPECT_EQ(nullptr, KUFindEnv("KUVOLONG", nullptr));
}

TEST_F(KUEnvTest, UnsetOfAnUnknownNameFailsAndChangesNothing)
{
  ASSERT_EQ(SUCCESS, KUSetEnv("KUVOKEEP", "k"));
  // Two snapshots are compared entry by entry, so a change of order would be noticed as well as a
  // lost entry.
  char **Before = KUEnvCommandVector();
  EXPECT_EQ(FAILURE, KUUnsetEnv("KUVONOTSET"));
  char **After = KUEnvCommandVector();
  int i = 0;
  for (; Before[i] != nullptr && After[i] != nullptr; i++)
    EXPECT_STREQ(Before[i], After[i]);
  // The loop stops when either vector ends, so at least one side is null here; they are equal only
  // if both end at the same index.
  EXPECT_EQ(Before[i], After[i]);
  KUEnvFreeVector(Before);
  KUEnvFreeVector(After);
}

TEST_F(KUEnvTest, UnsetMovesLaterEntriesDown)
{
  ASSERT_EQ(SUCCESS, KUSetEnv("KUVOFIRST", "1"));
  ASSERT_EQ(SUCCESS, KUSetEnv("KUVOSECOND", "2"));
  int Off1 = -1, Off2 = -1;
  KUFindEnv("KUVOFIRST", &Off1);
  KUFindEnv("KUVOSECOND", &Off2);
  // The check below means something only if the two entries are neighbours. With offsets n and n +
  // 1, removing the first must bring the second to n.
  ASSERT_EQ(Off1 + 1, Off2);
  EXPECT_EQ(SUCCESS, KUUnsetEnv("KUVOFIRST"));
  KUFindEnv("KUVOSECOND", &Off2);
  EXPECT_EQ(Off1, Off2);
}

TEST_F(KUEnvTest, StringGetEnvValueMatchesWholeNamesOnly)
{
  char Buf[64];
  // A semicolon separates entries in every row; Delim adds a second separator, and '\0' means
  // none. With ',' the text "A=1,B=2;C=3" gives A the value 1, not "1,B=2".
  struct Row {
    const char *Name, *Env, *Var;
    char Delim;
    int Want;
    const char *Val;
  } Rows[] = {
    {"B inside AB is not B", "A=1;AB=2;B=3", "B", '\0', SUCCESS, "3"},
    {"first entry", "A=1;AB=2;B=3", "A", '\0', SUCCESS, "1"},
    {"name without =", "AB;B=3", "AB", '\0', FAILURE, ""},
    {"absent", "A=1", "C", '\0', FAILURE, ""},
    {"extra delimiter", "A=1,B=2,C=3", "B", ',', SUCCESS, "2"},
    {"extra delimiter ends the value", "A=1,B=2;C=3", "A", ',', SUCCESS, "1"},
    {"empty value", "A=;B=2", "A", '\0', SUCCESS, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The junk shows that a failing search empties the buffer.
    strcpy(Buf, "junk");
    EXPECT_EQ(R.Want, KUStringGetEnvValue(R.Env, R.Var, R.Delim, Buf, sizeof(Buf)));
    EXPECT_STREQ(R.Val, Buf);
  }
  // Without a buffer the call only tells whether the name has a value.
  EXPECT_EQ(SUCCESS, KUStringGetEnvValue("X=1", "X", '\0', nullptr, 0));
  EXPECT_EQ(FAILURE, KUStringGetEnvValue(nullptr, "X", '\0', Buf, sizeof(Buf)));
}

TEST_F(KUEnvTest, StringGetEnvValueCutsToTheBuffer)
{
  // Four bytes hold three characters and the null, so abcdef becomes abc. The cut is still a
  // SUCCESS, unlike in KUInsertEnvVar, which refuses a result that does not fit.
  char Buf[4];
  EXPECT_EQ(SUCCESS, KUStringGetEnvValue("X=abcdef;Y=1", "X", '\0', Buf, sizeof(Buf)));
  EXPECT_STREQ("abc", Buf);
}

} // namespace
