/*
 * Checks script directive filtering, field scanning, and small string, group and pointer helpers
 * by calling them directly and comparing return codes and output buffers. The code under test
 * reads settings from the shared KSched object, so the fixture resets it and single tests then set
 * the field they depend on. Buffers are often filled with junk first, which shows whether a call
 * overwrote them or left them alone. The group test also needs a real system account, and the text
 * file test writes to a temporary directory under /tmp.
 */
#include "KUDirective.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <string>
#include <unistd.h>

#include "KUMem.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

namespace {

class KUDirectiveTest : public ::testing::Test {
 protected:
  // Tests below change KSched.FilterCmdFile and KSched.OSCredLookup without restoring them; this
  // reset keeps such a change from leaking into the next test.
  void SetUp() override { KSchedReset(); }
};

// -- directives

TEST_F(KUDirectiveTest, DirectiveLinesInAnyCaseForEveryType)
{
  // A directive has to start in column 0 with its prefix unbroken, so a leading blank or "# PBS"
  // makes it an ordinary line. The prefix alone, "#PBS", is enough.
  struct Row {
    const char *Line;
    kbool_t Want;
  } Rows[] = {
    {"#pbs -l nodes=2", TRUE}, {"#ksub -q batch", TRUE}, {"#KUVO -N x", TRUE},
    {"#PBS", TRUE},            {"# PBS -N x", FALSE},    {"#PB", FALSE},
    {" #PBS -N x", FALSE},     {"echo #PBS", FALSE},     {"", FALSE},
  };
  // The type does not narrow the match: "#ksub" counts under krmtPBS and "#pbs" counts under
  // krmtNONE.
  KRMTypeEnum Types[] = {krmtNONE, krmtPBS, krmtOther, krmtWiki};
  for (const Row &R : Rows)
    for (KRMTypeEnum T : Types) {
      SCOPED_TRACE(std::string(R.Line) + " type " + std::to_string(T));
      EXPECT_EQ(R.Want, KUIsRMDirective(R.Line, T));
    }
  EXPECT_EQ(FALSE, KUIsRMDirective(nullptr, krmtPBS));
}

TEST_F(KUDirectiveTest, RemoveDirectivesKeepsOneEmptyLineUnlessFiltering)
{
  const char *Script = "#!/bin/sh\n#PBS -N x\n\necho hi\n";
  std::string Out = "stale";
  KSched.FilterCmdFile = FALSE;
  ASSERT_EQ(SUCCESS, KURemoveRMDirectives(Script, &Out, krmtPBS));
  // The empty line that followed the directive survives here; with FilterCmdFile set it goes as
  // well.
  EXPECT_EQ("#!/bin/sh\n\necho hi\n", Out);

  KSched.FilterCmdFile = TRUE;
  ASSERT_EQ(SUCCESS, KURemoveRMDirectives(Script, &Out, krmtPBS));
  EXPECT_EQ("#!/bin/sh\necho hi\n", Out);
}

TEST_F(KUDirectiveTest, RemoveDirectivesFoldsRunsOfEmptyLines)
{
  std::string Out;
  KSched.FilterCmdFile = FALSE;
  // Leading empty lines vanish, the three between a and b shrink to one, and the unterminated last
  // line "c" gains a newline.
  ASSERT_EQ(SUCCESS, KURemoveRMDirectives("\n\na\n\n\n\nb\n#KSUB -q x\nc", &Out, krmtOther));
  EXPECT_EQ("a\n\nb\nc\n", Out);
  // A null script is a valid empty one and clears Out, while a null Out is an error.
  ASSERT_EQ(SUCCESS, KURemoveRMDirectives(nullptr, &Out, krmtOther));
  EXPECT_EQ("", Out);
  EXPECT_EQ(FAILURE, KURemoveRMDirectives("a", nullptr, krmtOther));
}

TEST_F(KUDirectiveTest, ScriptFilterDropsDirectivesAndEmptyLines)
{
  char Buf[64];
  // Unlike KURemoveRMDirectives, this filter drops empty lines while FilterCmdFile is left as the
  // reset set it.
  EXPECT_EQ(Buf, KURMScriptFilter("#!/bin/sh\n#PBS -N x\n\n#kuvo -l y\necho hi\n", krmtPBS, Buf,
                                  sizeof(Buf)));
  EXPECT_STREQ("#!/bin/sh\necho hi\n", Buf);
  EXPECT_EQ(nullptr, KURMScriptFilter(nullptr, krmtPBS, Buf, sizeof(Buf)));
  EXPECT_EQ(nullptr, KURMScriptFilter("a", krmtPBS, nullptr, 10));
}

TEST_F(KUDirectiveTest, ScriptFilterCutsWhatDoesNotFit)
{
  char Buf[8];
  // Eight bytes hold seven characters and the terminator: "abc\n" takes four, leaving three for
  // "def". The cut may fall inside a line.
  EXPECT_EQ(Buf, KURMScriptFilter("abc\ndefgh\nij\n", krmtPBS, Buf, sizeof(Buf)));
  EXPECT_STREQ("abc\ndef", Buf);
}

TEST_F(KUDirectiveTest, ExtractShell)
{
  // Only the first non-empty line is considered. If it does not start an interpreter line, the
  // result falls back to "#!/bin/sh", even when a later line names a shell.
  struct Row {
    const char *Name, *Script, *Want;
  } Rows[] = {
    {"leading empty lines", "\n\n#!/bin/bash -l\necho\n", "#!/bin/bash -l"},
    {"first line not an interpreter", "echo\n#!/bin/bash\n", "#!/bin/sh"},
    {"no script", nullptr, "#!/bin/sh"},
    {"only empty lines", "\n\n\n", "#!/bin/sh"},
    {"last line without newline", "#!/usr/bin/env python3", "#!/usr/bin/env python3"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // KURMScriptExtractShell takes no size argument, so the caller must supply a buffer of
    // KMAX_LINE bytes.
    char Line[KMAX_LINE] = "junk";
    EXPECT_EQ(Line, KURMScriptExtractShell(R.Script, Line));
    EXPECT_STREQ(R.Want, Line);
  }
  EXPECT_EQ(nullptr, KURMScriptExtractShell("#!/bin/sh", nullptr));
}

TEST_F(KUDirectiveTest, ExtractShellCutsALongInterpreterLine)
{
  std::string S = "#!/" + std::string(2000, 'x') + "\n";
  char Line[KMAX_LINE];
  KURMScriptExtractShell(S.c_str(), Line);
  EXPECT_EQ(1023u, strlen(Line));
  EXPECT_EQ(0, strncmp(Line, "#!/xxx", 6));
}

// -- KUSScanF

TEST_F(KUDirectiveTest, ScanWithSingleSeparatorAndBounds)
{
  char A[8] = "junk", B[8] = "junk";
  // The "IFS-," prefix makes the comma the separator and is not scanned as data. Each %x takes the
  // size of the following %s target from the argument list, ahead of the buffer. The doubled comma
  // yields no empty field, so B gets "b".
  EXPECT_EQ(2, KUSScanF("IFS-,a,,b", "%x%s %x%s", 8, A, 8, B));
  EXPECT_STREQ("a", A);
  EXPECT_STREQ("b", B);
}

TEST_F(KUDirectiveTest, ScanNumberThenBoundedWord)
{
  int N = 0;
  char W[2];
  EXPECT_EQ(2, KUSScanF("12 x", "%d %x%s", &N, 2, W));
  EXPECT_EQ(12, N);
  EXPECT_STREQ("x", W);
}

TEST_F(KUDirectiveTest, ScanCutFieldLeavesTheRestForTheNextConversion)
{
  char A[4], B[16];
  // A bound of 4 stores "abc" plus the terminator. Scanning resumes at "d", not at the next field,
  // so the second conversion reads "defghij" and stops at the blank.
  EXPECT_EQ(2, KUSScanF("abcdefghij k", "%x%s%x%s", 4, A, 16, B));
  EXPECT_STREQ("abc", A);
  EXPECT_STREQ("defghij", B);
}

TEST_F(KUDirectiveTest, ScanLongsNullTargetsAndDefaultBound)
{
  long L = 0;
  int I = 0;
  std::string Long(100, 'w');
  std::string In = "-5 skipped 77 \t\n" + Long;
  char W[64];
  // A null target consumes its field and still counts, and "skipped" passes under %d although it
  // is no number. That makes four conversions, not three.
  EXPECT_EQ(4, KUSScanF(In.c_str(), "%ld %d %u %s", &L, nullptr, &I, W));
  EXPECT_EQ(-5, L);
  EXPECT_EQ(77, I);
  EXPECT_EQ(63u, strlen(W)); // the default bound is 64 bytes
}

TEST_F(KUDirectiveTest, ScanStopsAtTheEndOfTheInput)
{
  int A = 0, B = 99;
  EXPECT_EQ(1, KUSScanF("5", "%d %d", &A, &B));
  EXPECT_EQ(5, A);
  EXPECT_EQ(99, B); // nothing converted, nothing written
  char W[8] = "junk";
  // A string conversion that finds no field still empties its target, whereas a number conversion
  // leaves it untouched.
  EXPECT_EQ(0, KUSScanF("   ", "%s", W));
  EXPECT_STREQ("", W);
}

TEST_F(KUDirectiveTest, ScanNumberEdges)
{
  // A failed conversion ends the scan. In "2147483648 5" the first number is one above the int
  // range, so the count is 0 and the 5 is never read into L.
  struct Row {
    const char *Name;
    const char *In;
    int WantCount;
    int WantInt;   // of the first %d
    long WantLong; // of the following %l
  };
  const Row Rows[] = {
    {"both in range", "2147483647 9223372036854775807", 2, 2147483647, 9223372036854775807L},
    {"both at the low end", "-2147483648 -9223372036854775808", 2, -2147483647 - 1,
     -9223372036854775807L - 1},
    {"rest of a field skipped", "12abc -3kb", 2, 12, -3},
    {"int past its range", "2147483648 5", 0, 1, 1},
    {"int below its range", "-2147483649 5", 0, 1, 1},
    {"long past its range", "7 9223372036854775808", 1, 7, 1},
    {"far past every range", "7 99999999999999999999", 1, 7, 1},
    {"no number in the field", "abc 5", 0, 1, 1},
    {"sign only", "7 -", 1, 7, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Both targets start at 1, so a 1 in the expected columns means the conversion wrote nothing.
    int I = 1;
    long L = 1;
    EXPECT_EQ(R.WantCount, KUSScanF(R.In, "%d %l", &I, &L));
    EXPECT_EQ(R.WantInt, I);
    EXPECT_EQ(R.WantLong, L);
  }
  int A = 1;
  EXPECT_EQ(1, KUSScanF("IFS-, 4,x", "%d", &A)); // a blank before the number is allowed
  EXPECT_EQ(4, A);
}

TEST_F(KUDirectiveTest, ScanZeroBoundEndsWithZero)
{
  char A[8], B[8];
  // The zero bound makes the whole call return 0, not 1 for the field already scanned before it.
  EXPECT_EQ(0, KUSScanF("a b", "%x%s %x%s", 8, A, 0, B));
  EXPECT_EQ(0, KUSScanF(nullptr, "%s", A));
  EXPECT_EQ(0, KUSScanF("a", nullptr));
}

// -- small helpers

TEST_F(KUDirectiveTest, PrintBufferStopsAtTheFirstNonPrintableByte)
{
  const char Buf[] = {'a', 'b', '\0', 'c', 'd'};
  char Out[KMAX_LINE];
  // The length is an upper limit: the zero byte at index 2 ends the output before "cd". A tab
  // counts as printable, but \x01 does not.
  EXPECT_STREQ("ab", KUPrintBuffer(Buf, sizeof(Buf), Out));
  const char Buf2[] = {'x', '\t', 'y', '\x01', 'z'};
  EXPECT_STREQ("x\ty", KUPrintBuffer(Buf2, sizeof(Buf2), Out));
  EXPECT_STREQ("x\t", KUPrintBuffer(Buf2, 2, Out));
  std::string Long(5000, 'p');
  EXPECT_EQ(1023u, strlen(KUPrintBuffer(Long.c_str(), 5000, Out)));
  EXPECT_STREQ("", KUPrintBuffer(nullptr, 5, Out));
}

TEST_F(KUDirectiveTest, GroupListOfAUser)
{
  if (!ktest::EnsureShellUser())
    GTEST_SKIP() << "creating the test user needs root";
  passwd *Pw = getpwnam("kuvok");
  int Primary = (int)Pw->pw_gid;
  // The name is copied into a string at once because getgrgid and getgrnam may reuse static
  // storage on the next lookup.
  std::string PrimaryName = getgrgid(Pw->pw_gid)->gr_name;
  int Extra = (int)getgrnam("kuvokgrp")->gr_gid;

  char Buf[256];
  int GList[8];
  int Count = -1;
  // With a text buffer given, the size limits the text in bytes and the id list receives just the
  // primary group and the closing -1. Count follows the ids, so it is 1 although two names are
  // written.
  ASSERT_EQ(SUCCESS, KOSGetGListFromUName("kuvok", Buf, GList, sizeof(Buf), &Count));
  EXPECT_EQ(PrimaryName + ",kuvokgrp", std::string(Buf));
  EXPECT_EQ(Primary, GList[0]);
  EXPECT_EQ(-1, GList[1]);
  EXPECT_EQ(1, Count);

  // Without a text buffer the size counts entries of GList, including the one for -1, and the
  // extra groups are listed too.
  ASSERT_EQ(SUCCESS, KOSGetGListFromUName("kuvok", nullptr, GList, 8, &Count));
  EXPECT_EQ(2, Count);
  EXPECT_EQ(Primary, GList[0]);
  EXPECT_EQ(Extra, GList[1]);
  EXPECT_EQ(-1, GList[2]);

  // Ids that do not fit are dropped; the list still ends with -1.
  ASSERT_EQ(SUCCESS, KOSGetGListFromUName("kuvok", nullptr, GList, 2, &Count));
  EXPECT_EQ(1, Count);
  EXPECT_EQ(-1, GList[1]);

  // Only whole names: a cut name could read as another group.
  char Small[16];
  // ",kuvokgrp" is nine characters, so with the terminator it alone would fill the ten bytes; the
  // second name is left out together with its comma.
  ASSERT_EQ(SUCCESS, KOSGetGListFromUName("kuvok", Small, nullptr, 10, nullptr));
  EXPECT_EQ(PrimaryName, std::string(Small));

  EXPECT_EQ(FAILURE, KOSGetGListFromUName("kuvo-no-such-user", Buf, nullptr, sizeof(Buf), &Count));
  EXPECT_EQ(FAILURE, KOSGetGListFromUName(nullptr, Buf, nullptr, sizeof(Buf), &Count));
  // This setting turns the lookup off even for an existing user, and the call then leaves Buf
  // empty.
  KSched.OSCredLookup = kapNever;
  EXPECT_EQ(FAILURE, KOSGetGListFromUName("kuvok", Buf, nullptr, sizeof(Buf), &Count));
  EXPECT_STREQ("", Buf);
}

TEST_F(KUDirectiveTest, MovePtrHandsOverOwnership)
{
  char *Src = nullptr;
  KUStrDup(&Src, "moved");
  char Other[] = "old";
  char *Dst = Other;
  // Dst points at a stack array here, so the move must overwrite the old pointer without freeing
  // it. A caller whose target owns heap memory has to release it beforehand.
  EXPECT_EQ(SUCCESS, KMovePtr(&Src, &Dst));
  EXPECT_EQ(nullptr, Src);
  EXPECT_STREQ("moved", Dst);
  // Src is null by now, which leaves Dst as the sole owner to free.
  KUFree(&Dst);

  void *V1 = Other, *V2 = nullptr;
  EXPECT_EQ(SUCCESS, KMovePtr(&V1, &V2));
  EXPECT_EQ((void *)Other, V2);
  EXPECT_EQ(FAILURE, KMovePtr((void **)nullptr, &V2));
}

TEST_F(KUDirectiveTest, FileIsText)
{
  kbool_t IsText = NOTSET;
  EXPECT_EQ(SUCCESS, KUFileIsText(nullptr, "#!/bin/sh\necho hi\n", &IsText));
  EXPECT_EQ(TRUE, IsText);

  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char Dir[] = "/tmp/kudirtest.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  std::string Bin = std::string(Dir) + "/bin", Txt = std::string(Dir) + "/txt";
  FILE *F = fopen(Bin.c_str(), "w");
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // \x7f escape.
  fwrite("\x7f" "ELF\x02\x01", 1, 6, F);
  fclose(F);
  F = fopen(Txt.c_str(), "w");
  fputs(std::string(40, 'a').c_str(), F);
  fputs("\x01 control byte at offset 40\n", F);
  fclose(F);

  EXPECT_EQ(SUCCESS, KUFileIsText(Bin.c_str(), nullptr, &IsText));
  EXPECT_EQ(FALSE, IsText);
  EXPECT_EQ(SUCCESS, KUFileIsText(Txt.c_str(), nullptr, &IsText));
  EXPECT_EQ(FALSE, IsText); // the control byte lies within the first 50

  std::string Late = std::string(60, 'a') + "\x01";
  EXPECT_EQ(SUCCESS, KUFileIsText(nullptr, Late.c_str(), &IsText));
  EXPECT_EQ(TRUE, IsText); // beyond the first 50 characters
  // Bytes outside ASCII count as non-text, so a UTF-8 accented letter is enough to give FALSE.
  EXPECT_EQ(SUCCESS, KUFileIsText(nullptr, "caf\xc3\xa9", &IsText));
  EXPECT_EQ(FALSE, IsText);

  EXPECT_EQ(FAILURE, KUFileIsText((std::string(Dir) + "/none").c_str(), nullptr, &IsText));
  EXPECT_EQ(FALSE, IsText);
  EXPECT_EQ(FAILURE, KUFileIsText(nullptr, nullptr, &IsText));

  // rmdir removes only an empty directory, so both files go first.
  unlink(Bin.c_str());
  unlink(Txt.c_str());
  rmdir(Dir);
}

TEST_F(KUDirectiveTest, SListToStringJoinsAndCuts)
{
  char *List[] = {(char *)"a", (char *)"bb", (char *)"ccc", nullptr};
  char Buf[16];
  EXPECT_STREQ("a,bb,ccc", KUSListToString(List, Buf, sizeof(Buf)));
  char Small[6];
  // Six bytes hold "a,bb," and the terminator. The cut is by character, so the trailing comma
  // stays, unlike in the group list above.
  EXPECT_STREQ("a,bb,", KUSListToString(List, Small, sizeof(Small)));
  EXPECT_STREQ("", KUSListToString(nullptr, Buf, sizeof(Buf)));
  EXPECT_EQ(nullptr, KUSListToString(List, nullptr, 5));
}

TEST_F(KUDirectiveTest, JobIDFromJobName)
{
  // The id is what follows the last dot, or the whole name if there is none: "a.b.7" gives 7. It
  // is read as decimal, so "007" is 7, and 2147483648 fails as one more than an int holds.
  struct Row {
    const char *Name;
    int RC, Want;
  } Rows[] = {
    {"host.123", SUCCESS, 123}, {"123", SUCCESS, 123},     {"a.b.7", SUCCESS, 7},
    {"host.12a", FAILURE, -1},  {"host.", FAILURE, -1},    {"", FAILURE, -1},
    {"host.-1", FAILURE, -1},   {"x.99999999999", FAILURE, -1},
    {"x.2147483647", SUCCESS, 2147483647}, {"x.2147483648", FAILURE, -1},
    {"x.99999999999999999999", FAILURE, -1}, {"x.007", SUCCESS, 7},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int N = -1;
    EXPECT_EQ(R.RC, KUGetJobIDFromJobName(R.Name, &N));
    EXPECT_EQ(R.Want, N);
  }
  int N;
  EXPECT_EQ(FAILURE, KUGetJobIDFromJobName(nullptr, &N));
  EXPECT_EQ(FAILURE, KUGetJobIDFromJobName("1", nullptr));
}

} // namespace
