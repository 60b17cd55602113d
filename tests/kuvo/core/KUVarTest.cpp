/*
 * Checks how $NAME and $(NAME) references are replaced from a linked list, hash tables and
 * built-in names. Most tests fill the fixture's list with Var and read the outcome through Expand,
 * which supplies the buffer; the others call KUInsertVarList directly to pass tables or null
 * arguments. The fixture releases its list and table after each test.
 */
#include "KUVar.h"

#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

class KUInsertVarListTest : public ::testing::Test
{
 protected:
  void SetUp() override { KSchedReset(); }
  void TearDown() override
  {
    KULLFree(&Vars, KUFree);
    KUHTFree(&HT, TRUE, KUFree);
    KSchedReset();
  }

  void Var(const char *Name, const char *Value) { ASSERT_EQ(SUCCESS, KUAddVarLL(&Vars, Name, Value)); }

  // Expands In with the test's list into a buffer of Size bytes.
  std::string Expand(const char *In, int Size = KMAX_LINE, kbool_t DoubleDollar = FALSE,
                     kbool_t Keep = FALSE, const char *Default = nullptr, int *RC = nullptr)
  {
    // Filled with X, so text that was not properly terminated shows up in the comparison.
    std::string Buf(Size, 'X');
    int rc = KUInsertVarList(In, Vars, nullptr, Default, Buf.data(), Size, DoubleDollar, Keep);
    if (RC != nullptr)
      *RC = rc;
    return Buf.c_str();
  }

  kln_t *Vars = nullptr;
  khash_t HT{};
};

} // namespace

TEST_F(KUInsertVarListTest, ReplacesBothReferenceForms)
{
  Var("NAME", "j1");
  Var("DIR", "/spool");
  EXPECT_EQ("job j1 in /spool/out", Expand("job $NAME in $DIR/out"));
  EXPECT_EQ("j1.o", Expand("$(NAME).o"));
  // An unknown name becomes nothing, and the spaces on both sides remain.
  EXPECT_EQ("a  b", Expand("a $UNKNOWN b"));
}

TEST_F(KUInsertVarListTest, UnresolvedReferenceIsKeptOrDefaulted)
{
  // With Keep the reference survives, but in its short form without parentheses.
  EXPECT_EQ("$MISSING/x", Expand("$(MISSING)/x", KMAX_LINE, FALSE, TRUE));
  EXPECT_EQ("/x", Expand("$(MISSING)/x"));
  // A default wins over Keep.
  EXPECT_EQ("dflt/x", Expand("$MISSING/x", KMAX_LINE, FALSE, TRUE, "dflt"));
}

TEST_F(KUInsertVarListTest, TablesComeFirst)
{
  Var("A", "fromlist");
  char *Value = nullptr;
  // The table releases its value with KUFree, so it needs an allocated copy, not a literal.
  KUStrDup(&Value, "fromtable");
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "A", Value, nullptr, KUFree));
  khash_t *Tables[] = {&HT, nullptr};
  char Buf[64];
  ASSERT_EQ(SUCCESS, KUInsertVarList("$A", Vars, Tables, nullptr, Buf, sizeof(Buf), FALSE, FALSE));
  EXPECT_STREQ("fromtable", Buf);
}

TEST_F(KUInsertVarListTest, BuiltInNamesWithoutAList)
{
  strcpy(KSched.ToolsDir, "/opt/kuvo/tools");
  char Cwd[KMAX_LINE];
  ASSERT_NE(nullptr, getcwd(Cwd, sizeof(Cwd)));
  char Buf[KMAX_LINE];
  // With no list, $HOME gives the current directory.
  ASSERT_EQ(SUCCESS, KUInsertVarList("$TOOLSDIR/x $HOME", nullptr, nullptr, nullptr, Buf,
                                     sizeof(Buf), FALSE, FALSE));
  EXPECT_EQ(std::string("/opt/kuvo/tools/x ") + Cwd, Buf);
}

TEST_F(KUInsertVarListTest, SlashAfterAValueEndingInSlashIsSwallowed)
{
  Var("HOME", "/home/u/");
  EXPECT_EQ("/home/u/bin", Expand("$HOME/bin"));
  Var("ROOT", "/");
  EXPECT_EQ("/etc", Expand("$ROOT/etc"));
  // Three slashes before $HOME stay three.
  Var("HOME", "/h");
  EXPECT_EQ("x:///h", Expand("x:///$HOME"));
}

TEST_F(KUInsertVarListTest, DoubleDollarLeavesOneDollarForLater)
{
  Var("NAME", "j1");
  // In this mode a plain $NAME is left alone too, although NAME is set.
  EXPECT_EQ("$NAME and $NAME", Expand("$$NAME and $NAME", KMAX_LINE, TRUE));
}

TEST_F(KUInsertVarListTest, WildcardCollectsNamespacedVariables)
{
  Var("vc1.IP", "10.0.0.1");
  Var("IP", "10.0.0.9");
  Var("vc22.IP", "10.0.0.2");
  Var("vcx.IP", "no");
  Var("OTHER", "no");
  // The wildcard takes IP itself and vc plus digits before the dot, so vcx.IP is passed over.
  // Matches come in list order as name=value.
  EXPECT_EQ("[vc1.IP=10.0.0.1 IP=10.0.0.9 vc22.IP=10.0.0.2]", Expand("[$(*.IP)]"));
}

TEST_F(KUInsertVarListTest, ReportsAResultThatDoesNotFit)
{
  Var("V", "abcd");
  int RC;
  // Six bytes fit the five characters and a terminator exactly.
  EXPECT_EQ("xabcd", Expand("x$V", 6, FALSE, FALSE, nullptr, &RC));
  EXPECT_EQ(SUCCESS, RC);
  // A value that does not fit is dropped whole, while plain text, as in the abcdef case below, is
  // cut to the space left.
  EXPECT_EQ("x", Expand("x$V", 5, FALSE, FALSE, nullptr, &RC));
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ("abcd", Expand("abcdef", 5, FALSE, FALSE, nullptr, &RC));
  EXPECT_EQ(FAILURE, RC);

  char Buf[8];
  EXPECT_EQ(FAILURE, KUInsertVarList(nullptr, nullptr, nullptr, nullptr, Buf, 8, FALSE, FALSE));
  EXPECT_EQ(FAILURE, KUInsertVarList("x", nullptr, nullptr, nullptr, nullptr, 8, FALSE, FALSE));
}
