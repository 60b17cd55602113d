/*
 * Runs the config-text readers over small in-memory buffers and checks the values they return,
 * where they leave the search position and what they refuse. KCfgGetParameter hands back a tail
 * pointer that the test feeds into the next call, while KCfgGetVal and its string variant move a
 * char* cursor in place, so the order of calls inside a test matters. Later tests edit a text
 * through KCfgExtractAttr and call the shared search helpers directly. Where a test depends on a
 * certain parameter's row in the KCfg table, it looks the row up by name.
 */
#include "KCfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KUMem.h"

namespace {

// Gives -1 when the lookup fails. Some callers index KCfg with the result unchecked, so pass only
// names that the table holds.
int RowOf(const char *Name)
{
  int C = -1;
  return KCfgGetIndex(kcoNONE, Name, true, &C) == SUCCESS ? C : -1;
}

} // namespace

TEST(KCfgGetParameter, FindsLinesForwardAndBackward)
{
  char Buf[] = "LOGLEVEL 3\n  loglevel[x] 5  \nXLOGLEVEL 9\nA LOGLEVEL 8\nLOGLEVELS 1\nLOGLEVEL 7";
  char IName[KMAX_CFG_INAME], Val[64];
  char *Tail = nullptr;

  ASSERT_EQ(SUCCESS, KCfgGetParameter(Buf, "LOGLEVEL", nullptr, IName, Val, sizeof(Val), false, &Tail));
  EXPECT_STREQ("", IName);
  EXPECT_STREQ("3", Val);
  // Tail serves as both the start of this search and the place for the new position, so each call
  // goes on after the line found before.
  ASSERT_EQ(SUCCESS, KCfgGetParameter(Tail, "LOGLEVEL", nullptr, IName, Val, sizeof(Val), false, &Tail));
  EXPECT_STREQ("x", IName);
  EXPECT_STREQ("5  ", Val); // trailing blanks stay
  ASSERT_EQ(SUCCESS, KCfgGetParameter(Tail, "LOGLEVEL", nullptr, IName, Val, sizeof(Val), false, &Tail));
  EXPECT_STREQ("7", Val);
  EXPECT_EQ(FAILURE, KCfgGetParameter(Tail, "LOGLEVEL", nullptr, IName, Val, sizeof(Val), false, &Tail));

  // Backward: last first.
  Tail = nullptr;
  ASSERT_EQ(SUCCESS, KCfgGetParameter(Buf, "LOGLEVEL", nullptr, IName, Val, sizeof(Val), true, &Tail));
  EXPECT_STREQ("7", Val);
  // Backward, the first argument stays at the start of the text and Tail carries the position. It
  // is moved back one character before each further call, which then finds the line before.
  Tail -= 1;
  ASSERT_EQ(SUCCESS, KCfgGetParameter(Buf, "LOGLEVEL", nullptr, IName, Val, sizeof(Val), true, &Tail));
  EXPECT_STREQ("5  ", Val);
  Tail -= 1;
  // A size of 2 holds one character and the terminator, exactly what "3" takes.
  ASSERT_EQ(SUCCESS, KCfgGetParameter(Buf, "LOGLEVEL", nullptr, IName, Val, 2, true, &Tail));
  EXPECT_STREQ("3", Val); // cut to the buffer less one

  // The text and the index-name buffer are both required. The tail pointer is optional: the next
  // test passes null there and succeeds.
  EXPECT_EQ(FAILURE, KCfgGetParameter(nullptr, "LOGLEVEL", nullptr, IName, Val, 64, false, nullptr));
  EXPECT_EQ(FAILURE, KCfgGetParameter(Buf, "LOGLEVEL", nullptr, nullptr, Val, 64, false, nullptr));
}

TEST(KCfgGetParameter, TranslatesBackLevelRows)
{
  char Buf[] = "UFSWEIGHT 5\nRESDEPTH 3\n";
  char IName[KMAX_CFG_INAME], Val[64];
  // C is read and written by the call: it goes in as the row of the old name, which is also the
  // name searched for, and comes out as the row of the current name. UFSWEIGHT thus ends on the
  // row of FSUSERWEIGHT.
  int C = RowOf("UFSWEIGHT");
  ASSERT_EQ(SUCCESS, KCfgGetParameter(Buf, KCfg[C].Name, &C, IName, Val, sizeof(Val), false, nullptr));
  EXPECT_STREQ("FSUSERWEIGHT", KCfg[C].Name);
  C = RowOf("RESDEPTH");
  ASSERT_EQ(SUCCESS, KCfgGetParameter(Buf, KCfg[C].Name, &C, IName, Val, sizeof(Val), false, nullptr));
  EXPECT_STREQ("MAXRSVPERNODE", KCfg[C].Name);
}

TEST(KCfgGetVal, ReadsIndexedLines)
{
  char Text[] = "PARAM[a] 1\nPARAM[b] 2\n";
  char *Cur = Text;
  // A non-empty IName selects the line with that index, so PARAM[a] is passed over. An empty one
  // accepts the first line found and receives its index.
  char IName[KMAX_CFG_INAME] = "b";
  char Val[64];
  ASSERT_EQ(SUCCESS, KCfgGetVal(&Cur, "PARAM", IName, nullptr, Val, sizeof(Val), nullptr));
  EXPECT_STREQ("2", Val);

  Cur = Text;
  IName[0] = '\0';
  ASSERT_EQ(SUCCESS, KCfgGetVal(&Cur, "PARAM", IName, nullptr, Val, sizeof(Val), nullptr));
  EXPECT_STREQ("1", Val);
  EXPECT_STREQ("a", IName);
  // IName now holds "a" from the call before. Left as it is, it would ask for PARAM[a] again,
  // which lies behind the cursor.
  IName[0] = '\0';
  ASSERT_EQ(SUCCESS, KCfgGetVal(&Cur, "PARAM", IName, nullptr, Val, sizeof(Val), nullptr));
  EXPECT_STREQ("2", Val);
  EXPECT_EQ(FAILURE, KCfgGetVal(&Cur, "PARAM", nullptr, nullptr, Val, sizeof(Val), nullptr));
  EXPECT_EQ(FAILURE, KCfgGetVal(&Cur, "", nullptr, nullptr, Val, sizeof(Val), nullptr));
}

TEST(KCfgGetVal, NestedIndexQuotesAndSymbols)
{
  char Text[] = "FSTREE[root[child]] SHARES=10\nX \"two\nlines\" rest\nY=1\nP[7] seven\nP[gold] g\n";
  char *Cur = Text;
  char IName[KMAX_CFG_INAME] = "";
  char Val[64];
  // The index runs to the bracket that matches the first one, so the inner pair stays part of the
  // name.
  ASSERT_EQ(SUCCESS, KCfgGetVal(&Cur, "FSTREE", IName, nullptr, Val, sizeof(Val), nullptr));
  EXPECT_STREQ("root[child]", IName);
  EXPECT_STREQ("SHARES=10", Val);

  Cur = Text;
  std::string S;
  IName[0] = '\0';
  // The string variant refuses the nested index that the buffer variant has just read from the
  // same line.
  EXPECT_EQ(FAILURE, KCfgGetValString(&Cur, "FSTREE", IName, nullptr, &S, nullptr));

  Cur = Text;
  // A quoted value may span lines. It ends at the closing quote, and the text after that is
  // dropped.
  ASSERT_EQ(SUCCESS, KCfgGetVal(&Cur, "X", nullptr, nullptr, Val, sizeof(Val), nullptr));
  EXPECT_STREQ("two\nlines", Val);
  // A name followed directly by "=" is another parameter's line.
  Cur = Text;
  EXPECT_EQ(FAILURE, KCfgGetVal(&Cur, "Y", nullptr, nullptr, Val, sizeof(Val), nullptr));

  // With a symbol table, a numeric index is returned as the number itself, 7 here, while a name is
  // stored in the table and its slot number returned. "gold" gets slot 0, which shows that P[7]
  // took no slot there.
  char *Sym[KMAX_CFG_SYMTABLE] = {};
  int Index = -1;
  Cur = Text;
  ASSERT_EQ(SUCCESS, KCfgGetVal(&Cur, "P", nullptr, &Index, Val, sizeof(Val), Sym));
  EXPECT_EQ(7, Index);
  ASSERT_EQ(SUCCESS, KCfgGetVal(&Cur, "P", nullptr, &Index, Val, sizeof(Val), Sym));
  EXPECT_EQ(0, Index);
  EXPECT_STREQ("gold", Sym[0]);
  Cur = strstr(Text, "P[gold]");
  // Without a table there is nowhere to turn a name into a number, so the read fails.
  EXPECT_EQ(FAILURE, KCfgGetVal(&Cur, "P", nullptr, &Index, Val, sizeof(Val), nullptr));
  KUFree(&Sym[0]);
}

// Names used to be added past the end of a full symbol table.
TEST(KCfgGetVal, SymbolTableGrowsOnlyWithinItsCapacity)
{
  // The table, then guard entries that must never be written.
  char *Mem[KMAX_CFG_SYMTABLE + 4] = {};
  char Guard[] = "guard";
  for (int I = KMAX_CFG_SYMTABLE; I < KMAX_CFG_SYMTABLE + 4; I++)
    Mem[I] = Guard;

  // Two more names than the table has entries, then n5 once more, so that both a new and a known
  // name can be tried on a full table.
  std::string Text;
  for (int I = 0; I < KMAX_CFG_SYMTABLE + 2; I++)
    Text += "P[n" + std::to_string(I) + "] v\n";
  Text += "P[n5] again\n";
  std::vector<char> Buf(Text.begin(), Text.end());
  Buf.push_back('\0');

  char *Cur = Buf.data();
  char Val[16];
  int Index = -1;
  // One entry less than the capacity can be used, because the last one stays null. Names get slots
  // in order of appearance, so n0 gives 0, n1 gives 1 and so on.
  for (int I = 0; I < KMAX_CFG_SYMTABLE - 1; I++) {
    ASSERT_EQ(SUCCESS, KCfgGetVal(&Cur, "P", nullptr, &Index, Val, sizeof(Val), Mem)) << I;
    ASSERT_EQ(I, Index);
  }
  // Full: the next new name is refused and the final entry stays null.
  EXPECT_EQ(FAILURE, KCfgGetVal(&Cur, "P", nullptr, &Index, Val, sizeof(Val), Mem));
  EXPECT_EQ(nullptr, Mem[KMAX_CFG_SYMTABLE - 1]);
  for (int I = KMAX_CFG_SYMTABLE; I < KMAX_CFG_SYMTABLE + 4; I++)
    EXPECT_EQ(Guard, Mem[I]);

  // A name already in the full table is still found.
  Cur = strstr(Buf.data(), "P[n5] again");
  // The full table matters only for new names: n5 gives slot 5 again, as it did the first time.
  ASSERT_EQ(SUCCESS, KCfgGetVal(&Cur, "P", nullptr, &Index, Val, sizeof(Val), Mem));
  EXPECT_EQ(5, Index);
  EXPECT_STREQ("again", Val);

  // Stops before the guard entries, which point at a local array and must not be freed.
  for (int I = 0; I < KMAX_CFG_SYMTABLE; I++)
    KUFree(&Mem[I]);
}

// A name counts only at the start of a line (after blanks only) or of the searched text.
TEST(KCfgGetVal, FindsNamesOnlyAtLineStarts)
{
  struct Row {
    const char *Name, *Text, *Param;
    size_t From; // where the search starts
    const char *Want; // null: not found
  };
  // The start of the search counts as a line start whatever stands before it, so From = 1 turns
  // "XPARAM 9" into a match. Quotes are not tracked while looking for names: a line inside another
  // parameter's quoted value matches too, and its value keeps the closing quote.
  const Row Rows[] = {
    {"after blanks and tabs", "  \tPARAM 5\n", "PARAM", 0, "5"},
    {"mention inside a line", "OTHER PARAM 1\nPARAM 2\n", "PARAM", 0, "2"},
    {"any case", "x 1\nparam 3\n", "PARAM", 0, "3"},
    {"a longer name first", "PARAMX 1\nPARAM 4\n", "PARAM", 0, "4"},
    {"twice on one line", "PARAMPARAM 1\nPARAM 4\n", "PARAM", 0, "4"},
    {"empty and blank lines, no final newline", "\n   \n\t\nPARAM 6", "PARAM", 0, "6"},
    {"only mentions", "A PARAM\n  # PARAM\n", "PARAM", 0, nullptr},
    {"form feed is no blank", "\fPARAM 8\n", "PARAM", 0, nullptr},
    {"search starts inside a line", "X PARAM 9\n", "PARAM", 1, "9"},
    {"search starts on the name's middle", "XPARAM 9\n", "PARAM", 1, "9"},
    {"name starting with a blank", "  P 7\n", " P", 0, "7"},
    {"line of the quoted value's rest", "X \"a\nPARAM 1\"\n", "PARAM", 0, "1\""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<char> Buf(R.Text, R.Text + strlen(R.Text) + 1);
    char *Cur = Buf.data() + R.From;
    // Filled beforehand so that a call which reports success without writing a value fails the
    // comparison.
    char Val[64] = "junk";
    const int Rc = KCfgGetVal(&Cur, R.Param, nullptr, nullptr, Val, sizeof(Val), nullptr);
    if (R.Want == nullptr) {
      EXPECT_EQ(FAILURE, Rc);
      continue;
    }
    ASSERT_EQ(SUCCESS, Rc);
    EXPECT_STREQ(R.Want, Val);
  }
}

TEST(KCfgGetValString, ComparesNamesWithCase)
{
  char Text[] = "param 1\nPARAM 2\n";
  char *Cur = Text;
  std::string V;
  // KCfgGetVal would accept the lower-case line and give "1"; this variant skips it.
  ASSERT_EQ(SUCCESS, KCfgGetValString(&Cur, "PARAM", nullptr, nullptr, &V, nullptr));
  EXPECT_EQ("2", V);
}

TEST(KCfgGetSVal, ModesCutTheValue)
{
  char Text[] = "P a b   \nQ 0x1f\nR 010\n";
  char Val[64];
  // Mode 1 ends the value at the first blank, mode 0 keeps inner blanks and drops trailing ones:
  // "a b   " gives "a" and "a b".
  ASSERT_EQ(SUCCESS, KCfgGetSVal(Text, nullptr, "P", nullptr, nullptr, Val, sizeof(Val), 1, nullptr));
  EXPECT_STREQ("a", Val);
  ASSERT_EQ(SUCCESS, KCfgGetSVal(Text, nullptr, "P", nullptr, nullptr, Val, sizeof(Val), 0, nullptr));
  EXPECT_STREQ("a b", Val);
  std::string S;
  ASSERT_EQ(SUCCESS, KCfgGetSValString(Text, nullptr, "P", nullptr, nullptr, &S, 0, nullptr));
  EXPECT_EQ("a b", S);
  EXPECT_EQ(FAILURE, KCfgGetSVal(Text, nullptr, "P", nullptr, nullptr, nullptr, 0, 0, nullptr));

  int I = 0;
  char *Cur = nullptr;
  // The number's prefix sets its base: 0x1f is 16 + 15 = 31, and 010 is octal, so 8. Cur starts
  // null, which means the beginning of Text, and comes back set.
  ASSERT_EQ(SUCCESS, KCfgGetIVal(Text, &Cur, "Q", nullptr, nullptr, &I, nullptr));
  EXPECT_EQ(31, I);
  ASSERT_NE(nullptr, Cur);
  ASSERT_EQ(SUCCESS, KCfgGetIVal(Text, nullptr, "R", nullptr, nullptr, &I, nullptr));
  EXPECT_EQ(8, I);
}

TEST(KCfgExtractAttr, RemovesAttributesOrWholeLines)
{
  const char *Orig = "NODECFG[node01] FEATURES=x PARTITION=p\nNODECFG[node02] FEATURES=y\nLOGLEVEL 3\n";
  int Row = RowOf("NODECFG");
  struct Case { const char *Name, *IName, *AName; bool Comment; const char *Want; };
  // Removing one of two attributes leaves the blanks on both sides, hence the double space. When
  // the only attribute goes, the whole line goes: it gets a '#' in front, or is overwritten with
  // as many blanks as it had characters, 26 here. A null Want means the text stays as it was.
  const Case Cases[] = {
    {"one of two attributes", "node01", "FEATURES", false,
     "NODECFG[node01]  PARTITION=p\nNODECFG[node02] FEATURES=y\nLOGLEVEL 3\n"},
    {"only attribute, commented", "node02", "FEATURES", true,
     "NODECFG[node01] FEATURES=x PARTITION=p\n#NODECFG[node02] FEATURES=y\nLOGLEVEL 3\n"},
    {"only attribute, blanked", "node02", "FEATURES", false,
     "NODECFG[node01] FEATURES=x PARTITION=p\n                          \nLOGLEVEL 3\n"},
    {"attribute missing", "node01", "RACK", true, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    char *P = nullptr, *O = nullptr;
    KUStrDup(&P, Orig);
    KUStrDup(&O, Orig);
    // Starts true so that the row with the missing attribute proves the call itself sets it to
    // false. That row still returns SUCCESS.
    bool Modified = true;
    ASSERT_EQ(SUCCESS, KCfgExtractAttr(P, &O, Row, C.IName, C.AName, C.Comment, &Modified));
    EXPECT_EQ(C.Want != nullptr, Modified);
    EXPECT_STREQ(C.Want != nullptr ? C.Want : Orig, O);
    KUFree(&P);
    KUFree(&O);
  }
}

TEST(KCfgExtractAttr, CommentsEveryMatchingLine)
{
  const char *Orig = "LOGLEVEL 3\nRMPOLLINTERVAL 5\nLOGLEVEL 4\n";
  char *P = nullptr, *O = nullptr;
  KUStrDup(&P, Orig);
  KUStrDup(&O, Orig);
  bool Modified = false;
  // Empty index and attribute names select whole lines, and both LOGLEVEL lines are changed in one
  // call.
  ASSERT_EQ(SUCCESS, KCfgExtractAttr(P, &O, RowOf("LOGLEVEL"), "", "", true, &Modified));
  EXPECT_TRUE(Modified);
  EXPECT_STREQ("#LOGLEVEL 3\nRMPOLLINTERVAL 5\n#LOGLEVEL 4\n", O);
  EXPECT_EQ(FAILURE, KCfgExtractAttr(P, &O, 0, "", "", true, &Modified));
  EXPECT_EQ(FAILURE, KCfgExtractAttr(nullptr, &O, 3, "", "", true, &Modified));
  KUFree(&P);
  KUFree(&O);
}

TEST(KCfgParamIsSecret, NamesTheSecretParameters)
{
  EXPECT_TRUE(KCfgParamIsSecret("MONGOPASSWORD"));
  // Names match in any case, and a null name counts as not secret.
  EXPECT_TRUE(KCfgParamIsSecret("messagequeuesecretkey"));
  EXPECT_TRUE(KCfgParamIsSecret("CLIENTCFG"));
  EXPECT_TRUE(KCfgParamIsSecret("COMPRESSIONKEY"));
  EXPECT_FALSE(KCfgParamIsSecret("MONGOUSER"));
  EXPECT_FALSE(KCfgParamIsSecret(nullptr));
}

// The scanning the lookups and the readers share: positions found forward and backward
// (any case, at the text's ends too) and what counts as a line's start.
TEST(KCfgFindCI, FindsNamesForwardBackwardAndAtLineStarts)
{
  struct Row {
    const char *Name, *Text, *Find;
    long Forward, Backward; // offsets found from the start and back from the end; -1 none
  };
  // These searches match anywhere, inside a line too; line starts are checked separately below. In
  // "aaa", "AA" fits at 0 and at 1, so forward gives 0 and backward 1.
  const Row Rows[] = {
    {"first and last of two", "ab PARAM x param", "PARAM", 3, 11},
    {"at both ends", "param", "PARAM", 0, 0},
    {"name longer than the text", "PAR", "PARAM", -1, -1},
    {"absent", "x y z", "PARAM", -1, -1},
    {"overlapping", "aaa", "AA", 0, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string T(R.Text);
    char *B = T.data();
    const size_t L = strlen(R.Find);
    char *F = KCfgFindCI(B, R.Find, L);
    EXPECT_EQ(R.Forward, (F == nullptr) ? -1 : F - B);
    char *Back = KCfgFindLastCI(B, B + T.size(), R.Find, L);
    EXPECT_EQ(R.Backward, (Back == nullptr) ? -1 : Back - B);
  }

  struct Start {
    const char *Name, *Text;
    size_t Pos;
    bool Blanks, Any; // with BlanksOnly, and without
  };
  // A form feed before the name is accepted only in the looser mode. A word before it is refused
  // in both.
  const Start Starts[] = {
    {"the text's start", "P", 0, true, true},
    {"after a newline and blanks", "x\n \tP", 4, true, true},
    {"after a form feed", "x\n\fP", 3, false, true},
    {"after a word", "x P", 2, false, false},
  };
  for (const Start &S : Starts) {
    SCOPED_TRACE(S.Name);
    EXPECT_EQ(S.Blanks, KCfgAtLineStart(S.Text, S.Text + S.Pos, true));
    EXPECT_EQ(S.Any, KCfgAtLineStart(S.Text, S.Text + S.Pos, false));
  }
}
