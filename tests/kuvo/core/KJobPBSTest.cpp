/*
 * Checks the functions that insert, comment out, read and remove batch directives in a job
 * script's text, and the parser that turns resource sizes and times into numbers. Most script
 * cases are table rows handed to one runner, which loads the script into a guarded buffer, makes
 * the call its operation selects and compares the return code, the whole resulting text and, for
 * extractions, the value. Length limits, separate destinations, prefix detection and the number
 * parser are checked by direct calls. Expected texts are exact, so blank and newline counts in
 * them matter.
 */
#include "KJobPBS.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Extraction and commenting out edit in place without changing the script's length: removed text
// is overwritten by as many blanks or newlines. The counts passed to these two helpers are
// therefore the lengths of the text removed.
std::string PBSBlanks(size_t N) { return std::string(N, ' '); }
std::string PBSNewlines(size_t N) { return std::string(N, '\n'); }

enum PBSOp { opInsert, opInsertCopy, opComment, opExtract, opExtractExt, opRemoveAll };

// Rows are brace-initialised by position, so the order of the fields matters. DstInit has a
// default and stands last, which lets rows that don't need it leave it out.
struct PBSRow {
  const char *Name;
  std::string Before;  // script in the buffer
  PBSOp Op;
  const char *Opt;     // option (null allowed)
  const char *Item;    // value for insert and comment-out, item name otherwise
  kbool_t Remove;      // remove flag of the extract operations
  int Size;            // buffer size; 0 = 4096
  std::string After;   // script after the call
  std::string Value;   // value returned (extract operations)
  int Result;
  const char *DstInit = ""; // destination's text before a copying insert
};

// Runs one row: the script sits in a buffer of Row.Size bytes filled with a marker past its
// terminator, so a write beyond the text shows.
void RunPBSRow(const PBSRow &R)
{
  SCOPED_TRACE(R.Name);
  int Size = (R.Size > 0) ? R.Size : 4096;
  // Sixteen bytes more than the size told to the callee keep a short overrun inside memory the
  // test owns, where the marker can reveal it.
  std::vector<char> Buf((size_t)Size + 16, '@');
  // The strict comparison leaves room for the terminator. A failed ASSERT returns from this
  // function only, so the calling loop goes on with its next row.
  ASSERT_LT(R.Before.size(), (size_t)Size);
  memcpy(Buf.data(), R.Before.c_str(), R.Before.size() + 1);
  // Starts non-empty so that rows expecting an empty value, including the failing ones, prove that
  // the callee cleared the output.
  char Val[64] = "stale";
  int Rc = -1;
  std::string Got;
  switch (R.Op) {
  case opInsert:
    Rc = KJobPBSInsertArg(R.Opt, R.Item, Buf.data(), Buf.data(), Size);
    break;
  case opInsertCopy: {
    std::vector<char> Dst((size_t)Size + 16, '@');
    // DstInit is copied before the call because the insert looks at the destination's old first
    // character, and because a failed insert must leave that text alone.
    memcpy(Dst.data(), R.DstInit, strlen(R.DstInit) + 1);
    Rc = KJobPBSInsertArg(R.Opt, R.Item, Buf.data(), Dst.data(), Size);
    EXPECT_EQ(R.Before, std::string(Buf.data())) << "source changed";
    // Bringing the destination back, guard bytes included, lets the common checks below judge it
    // as they judge an in-place edit. The source has to be compared before this overwrites it.
    memcpy(Buf.data(), Dst.data(), Dst.size());
    break;
  }
  case opComment:
    Rc = KJobPBSRemoveArg(R.Opt, R.Item, Buf.data(), Buf.data(), Size);
    break;
  case opExtract:
    Rc = KJobPBSExtractArg(R.Opt, R.Item, Buf.data(), Val, sizeof(Val), R.Remove);
    break;
  case opExtractExt:
    Rc = KJobPBSExtractExtensionArg(R.Item, Buf.data(), Val, sizeof(Val), R.Remove);
    break;
  case opRemoveAll:
    Rc = KJobRemovePBSDirective(R.Opt, R.Item, Buf.data(), Val, sizeof(Val));
    break;
  }
  EXPECT_EQ(R.Result, Rc);
  EXPECT_EQ(R.After, std::string(Buf.data()));
  EXPECT_EQ('@', Buf[(size_t)Size]) << "wrote past the buffer";
  // Inserting and commenting out never receive Val, so it still holds its starting text there and
  // must not be compared.
  if (R.Op != opInsert && R.Op != opInsertCopy && R.Op != opComment) {
    EXPECT_EQ(R.Value, std::string(Val));
  }
}

TEST(KJobPBS, InsertsDirectives)
{
  const std::string Script = "#!/bin/sh\necho hi\n";
  // In place, the directive goes below the leading comment block, or a " \n" line follows it when
  // there is no command. In copy mode it goes before everything, even the interpreter line. A
  // leading newline appears when the target buffer began with '#'. For the exact fit, "#PBS -N
  // j\n" is 10 characters and "echo\n" 5, so with the terminator 16 bytes are needed and 15 fail.
  const PBSRow Rows[] = {
    {"after the interpreter line, with a leading newline", Script, opInsert, "-N", "job1",
     FALSE, 0, "#!/bin/sh\n\n#PBS -N job1\necho hi\n", "", SUCCESS},
    {"first line before the first command", "echo hi\nexit 0\n", opInsert, "-N", "job1",
     FALSE, 0, "#PBS -N job1\necho hi\nexit 0\n", "", SUCCESS},
    {"empty buffer gets a blank line", "", opInsert, "-N", "job1", FALSE, 0,
     "#PBS -N job1\n \n", "", SUCCESS},
    {"null value: no blank after the option", "echo\n", opInsert, "-h", nullptr, FALSE, 0,
     "#PBS -h\necho\n", "", SUCCESS},
    {"empty value: one trailing blank", "echo\n", opInsert, "-h", "", FALSE, 0,
     "#PBS -h \necho\n", "", SUCCESS},
    {"blank lines of the leading block go, later ones stay",
     "#!/bin/sh\n\n#PBS -q batch\n\necho a\n\necho b", opInsert, "-N", "j", FALSE, 0,
     "#!/bin/sh\n#PBS -q batch\n\n#PBS -N j\necho a\n\necho b", "", SUCCESS},
    {"comment-only script", "#!/bin/sh\n#PBS -q b\n", opInsert, "-N", "j", FALSE, 0,
     "#!/bin/sh\n#PBS -q b\n\n#PBS -N j\n \n", "", SUCCESS},
    {"result exactly fills the buffer", "echo\n", opInsert, "-N", "j", FALSE, 16,
     "#PBS -N j\necho\n", "", SUCCESS},
    {"one byte short: unchanged", "echo\n", opInsert, "-N", "j", FALSE, 15, "echo\n", "",
     FAILURE},
    {"null option", "echo\n", opInsert, nullptr, "j", FALSE, 0, "echo\n", "", FAILURE},
    {"copy: directive then the whole script", Script, opInsertCopy, "-q", "batch", FALSE, 0,
     "#PBS -q batch\n#!/bin/sh\necho hi\n", "", SUCCESS},
    {"copy: destination starting with # gets the newline", "echo\n", opInsertCopy, "-q", "b",
     FALSE, 0, "\n#PBS -q b\necho\n", "", SUCCESS, "#old"},
    {"copy: too small leaves the destination", Script, opInsertCopy, "-q", "batch", FALSE, 20,
     "kept", "", FAILURE, "kept"},
  };
  for (const PBSRow &R : Rows)
    RunPBSRow(R);
}

TEST(KJobPBS, InsertRefusesTooLongDirectiveAndScript)
{
  // Large enough that the size argument is not what makes the calls below fail; the limits on
  // directive and script length are.
  std::vector<char> Buf(1 << 20, '\0');
  strcpy(Buf.data(), "echo\n");
  // The value alone has KPBS_DIRECTIVE_MAX characters, so prefix and option push the directive
  // past the limit.
  std::string Long(KPBS_DIRECTIVE_MAX, 'v');
  EXPECT_EQ(FAILURE, KJobPBSInsertArg("-N", Long.c_str(), Buf.data(), Buf.data(), (int)Buf.size()));
  EXPECT_STREQ("echo\n", Buf.data());

  // A script beyond the in-place working copy is never cut: it fails and stays as it was.
  std::string Script = "#!/bin/sh\n" + std::string(KPBS_SCRIPT_MAX, 'x');
  memcpy(Buf.data(), Script.c_str(), Script.size() + 1);
  EXPECT_EQ(FAILURE, KJobPBSInsertArg("-N", "j", Buf.data(), Buf.data(), (int)Buf.size()));
  EXPECT_EQ(Script, std::string(Buf.data()));

  // At the bound it is edited.
  Script = "#!/bin/sh\n" + std::string(KPBS_SCRIPT_MAX - 10, 'x');
  // The interpreter line with its newline is 10 characters, so the script is now exactly
  // KPBS_SCRIPT_MAX long; the one refused above was 10 longer.
  memcpy(Buf.data(), Script.c_str(), Script.size() + 1);
  EXPECT_EQ(SUCCESS, KJobPBSInsertArg("-N", "j", Buf.data(), Buf.data(), (int)Buf.size()));
  // The source has no final newline, yet one is expected: the first command line is written back
  // with a newline, and here it is also the last line.
  EXPECT_EQ("#!/bin/sh\n\n#PBS -N j\n" + Script.substr(10) + "\n", std::string(Buf.data()));
}

TEST(KJobPBS, CommentsOutDirectives)
{
  // A match becomes "##" and the rest of its line turns to blanks, keeping the length: "#PBS -l
  // nodes=1" is 15 characters, hence 13 blanks. In the echo row the first match blanks through to
  // the line end and takes the second directive with it, 20 characters as "##" plus 18 blanks. A
  // null or empty value matches whatever follows the option.
  const PBSRow Rows[] = {
    {"both spellings of -l, not two blanks, not #KSUB",
     "#PBS -l nodes=1\n#PBS -lnodes=1\n#PBS  -l nodes=1\n#KSUB -l nodes=1\necho\n", opComment,
     "-l", nullptr, FALSE, 0,
     "##" + PBSBlanks(13) + "\n##" + PBSBlanks(12) +
       "\n#PBS  -l nodes=1\n#KSUB -l nodes=1\necho\n",
     "", SUCCESS},
    {"value prefix selects extension directives",
     "#PBS -W x=QOS:high\n#PBS -W depend=afterok:1\n#PBS -W", opComment, "-W", "x=", FALSE, 0,
     "##" + PBSBlanks(16) + "\n#PBS -W depend=afterok:1\n#PBS -W", "", SUCCESS},
    {"anywhere in the text, every match", "echo #PBS -q a; #PBS -q b\n#PBS -N q\n", opComment,
     "-q", "", FALSE, 0, "echo ##" + PBSBlanks(18) + "\n#PBS -N q\n", "", SUCCESS},
    {"null option", "#PBS -q a\n", opComment, nullptr, nullptr, FALSE, 0, "#PBS -q a\n", "",
     FAILURE},
  };
  for (const PBSRow &R : Rows)
    RunPBSRow(R);

  // Copying into a separate destination that cannot hold the script fails untouched.
  char Dst[8] = "keep";
  EXPECT_EQ(FAILURE, KJobPBSRemoveArg("-q", nullptr, "#PBS -q a\n", Dst, sizeof(Dst)));
  EXPECT_STREQ("keep", Dst);
  char Big[64] = "";
  EXPECT_EQ(SUCCESS, KJobPBSRemoveArg("-q", nullptr, "#PBS -q a\necho\n", Big, sizeof(Big)));
  EXPECT_EQ("##" + PBSBlanks(7) + "\necho\n", std::string(Big));
}

TEST(KJobPBS, TellsDirectivePrefixes)
{
  // The result is the length of the prefix, or 0 for no directive. The prefix must start at the
  // first character in upper case, but nothing needs to separate it from what follows.
  struct Row {
    const char *Line;
    int Want;
  } Rows[] = {
    {"#PBS -N x", 4}, {"#PBSX", 4},   {"#PBS", 4},  {"#KSUB -q b", 5}, {"#KSUB", 5},
    {"#pbs -N x", 0}, {"# PBS", 0},   {"#PB", 0},   {" #PBS", 0},      {"#KSU", 0},
    {"", 0},          {nullptr, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Line != nullptr ? R.Line : "(null)");
    EXPECT_EQ(R.Want, IsRMDirective(R.Line));
  }
}

TEST(KJobPBS, ExtractsArgumentsAndItems)
{
  const std::string Nodes = "#PBS -l nodes=2,walltime=100\necho\n";
  // Success means the option was found, not the item: a missing item gives SUCCESS with an empty
  // value, a missing option FAILURE. Removing a later item takes its comma too, so ",walltime=100"
  // leaves 13 newlines at the end of the line. Removing the first item closes the gap and also
  // drops blanks inside later values: 13 characters for "walltime=100," and one for the blank in
  // "a b" make 14.
  const PBSRow Rows[] = {
    {"item read, script kept", Nodes, opExtract, "-l", "walltime", FALSE, 0, Nodes, "100",
     SUCCESS},
    {"last item removed: newlines fill its place", Nodes, opExtract, "-l", "walltime", TRUE, 0,
     "#PBS -l nodes=2" + PBSNewlines(13) + "\necho\n", "100", SUCCESS},
    {"remove flag counts only when TRUE", Nodes, opExtract, "-l", "walltime", 2, 0, Nodes,
     "100", SUCCESS},
    {"substring match inside a longer name", "#PBS -l pmem=2gb,mem=4gb\n", opExtract, "-l",
     "mem", FALSE, 0, "#PBS -l pmem=2gb,mem=4gb\n", "2gb", SUCCESS},
    {"option seen, item absent", "#PBS -l nodes=2\n", opExtract, "-l", "walltime", FALSE, 0,
     "#PBS -l nodes=2\n", "", SUCCESS},
    {"option absent", "#PBS -N x\necho -l a\n", opExtract, "-l", nullptr, FALSE, 0,
     "#PBS -N x\necho -l a\n", "", FAILURE},
    {"#KSUB lines count", "#KSUB -N abc\n", opExtract, "-N", nullptr, FALSE, 0,
     "#KSUB -N abc\n", "abc", SUCCESS},
    {"option glued to the prefix and argument", "#PBS-Nabc\n", opExtract, "-N", nullptr,
     FALSE, 0, "#PBS-Nabc\n", "abc", SUCCESS},
    {"whole argument removed: the line blanks", "#PBS -N abc\necho\n", opExtract, "-N",
     nullptr, TRUE, 0, PBSBlanks(11) + "\necho\n", "abc", SUCCESS},
    {"first item removed, blanks of later values squeezed",
     "#PBS -l walltime=100,nodes=2,x=a b\n", opExtract, "-l", "walltime", TRUE, 0,
     "#PBS -l nodes=2,x=ab" + PBSNewlines(14) + "\n", "100", SUCCESS},
    {"only item removed: the line blanks", "#PBS -l walltime=100\necho\n", opExtract, "-l",
     "walltime", TRUE, 0, PBSBlanks(20) + "\necho\n", "100", SUCCESS},
    {"value from a later line", "#PBS -l nodes=2\n#PBS -l walltime=5:00\n", opExtract, "-l",
     "walltime", FALSE, 0, "#PBS -l nodes=2\n#PBS -l walltime=5:00\n", "5:00", SUCCESS},
    {"value without =", "#PBS -l naccesspolicy\n", opExtract, "-l", "naccess", FALSE, 0,
     "#PBS -l naccesspolicy\n", "policy", SUCCESS},
    {"value cut to the output", "#PBS -N " + std::string(100, 'n') + "\n", opExtract, "-N",
     nullptr, FALSE, 0, "#PBS -N " + std::string(100, 'n') + "\n", std::string(63, 'n'),
     SUCCESS},
    {"null option", Nodes, opExtract, nullptr, "walltime", FALSE, 0, Nodes, "", FAILURE},
  };
  for (const PBSRow &R : Rows)
    RunPBSRow(R);
}

TEST(KJobPBS, ExtractsExtensionItems)
{
  // Items are separated by ';' and one separator goes with the removed item, so "QOS:high;" and
  // ";QOS:high" both leave 9 newlines. The option stays null because the extension call takes
  // none.
  const PBSRow Rows[] = {
    {"a -W depend line does not hide the extension",
     "#PBS -W depend=afterok:12\n#PBS -W x=QOS:high\n", opExtractExt, nullptr, "QOS", FALSE, 0,
     "#PBS -W depend=afterok:12\n#PBS -W x=QOS:high\n", "high", SUCCESS},
    {"= as separator", "#PBS -W x=QOS=high;SID:a\n", opExtractExt, nullptr, "QOS", FALSE, 0,
     "#PBS -W x=QOS=high;SID:a\n", "high", SUCCESS},
    {"only item removed: the directive blanks", "#PBS -W x=QOS:high\necho\n", opExtractExt,
     nullptr, "QOS", TRUE, 0, PBSBlanks(18) + "\necho\n", "high", SUCCESS},
    {"last item removed with its ;", "#PBS -W x=SID:a;QOS:high\n", opExtractExt, nullptr,
     "QOS", TRUE, 0, "#PBS -W x=SID:a" + PBSNewlines(9) + "\n", "high", SUCCESS},
    {"first item removed with its ;", "#PBS -W x=QOS:high;SID:a\n", opExtractExt, nullptr,
     "QOS", TRUE, 0, "#PBS -W x=SID:a" + PBSNewlines(9) + "\n", "high", SUCCESS},
    {"#KSUB lines are not read", "#KSUB -W x=QOS:high\n", opExtractExt, nullptr, "QOS", FALSE,
     0, "#KSUB -W x=QOS:high\n", "", FAILURE},
    {"extension seen, item absent", "#PBS -W x=SID:a\n", opExtractExt, nullptr, "QOS", TRUE, 0,
     "#PBS -W x=SID:a\n", "", SUCCESS},
    {"item name must not be empty", "#PBS -W x=SID:a\n", opExtractExt, nullptr, "", FALSE, 0,
     "#PBS -W x=SID:a\n", "", FAILURE},
  };
  for (const PBSRow &R : Rows)
    RunPBSRow(R);
}

TEST(KJobPBS, RemovesEveryInstance)
{
  const std::string Script =
    "#PBS -l walltime=100\n#PBS -l nodes=1,walltime=200\n#PBS -W x=walltime:300\necho\n";
  // One call clears the item from several lines, and the value reported is the last one from the
  // resource lists: 200 replaces 100, while the extension's 300 is removed but not reported. The
  // repetition runs on non-empty values, so "walltime=" is blanked and the next line stays.
  const PBSRow Rows[] = {
    {"resource lists and extensions", Script, opRemoveAll, nullptr, "walltime", FALSE, 0,
     PBSBlanks(20) + "\n#PBS -l nodes=1" + PBSNewlines(13) + "\n" + PBSBlanks(22) + "\necho\n",
     "200", SUCCESS},
    {"with an option the extension stays", Script, opRemoveAll, "-l", "walltime", FALSE, 0,
     PBSBlanks(20) + "\n#PBS -l nodes=1" + PBSNewlines(13) + "\n#PBS -W x=walltime:300\necho\n",
     "200", SUCCESS},
    {"an empty value ends the repetition", "#PBS -l walltime=\n#PBS -l walltime=5\n",
     opRemoveAll, nullptr, "walltime", FALSE, 0, PBSBlanks(17) + "\n#PBS -l walltime=5\n", "",
     SUCCESS},
    {"empty item name", Script, opRemoveAll, nullptr, "", FALSE, 0, Script, "", FAILURE},
    {"empty script", "", opRemoveAll, nullptr, "walltime", FALSE, 0, "", "", FAILURE},
  };
  for (const PBSRow &R : Rows)
    RunPBSRow(R);
}

} // namespace

TEST(KPBSGetResKVal, SizesAndTimes)
{
  // Sizes come back in kilobytes and times in seconds. A bare number counts as kilobytes and a
  // word as 8 bytes, so "8mw" is 8 * 8 * 1024 = 65536. Non-zero sizes are raised to at least 1024,
  // which is why "600" and "2048b" both give 1024; zero and times are not raised. Two time fields
  // are hours and minutes: "2:30" is 7200 + 1800 = 9000.
  struct Row {
    const char *In;
    long Want;
  } Rows[] = {
    {"512kb", 1024},       {"2gb", 2097152},       {"8mw", 65536},     {"01:30:00", 5400},
    {"600", 1024},         {"00:05:00", 300},      {"0kb", 0},         {"", 0},
    {"4096", 4096},        {"3tb", 3221225472L},   {"2048b", 1024},    {"1024w", 1024},
    {"2:30", 9000},        {"5G", 5242880},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.In);
    EXPECT_EQ(W.Want, KPBSGetResKVal(W.In));
  }
  EXPECT_EQ(0, KPBSGetResKVal(nullptr));
}

TEST(KPBSGetResKVal, OutOfRangeIsRefusedNeverWrapped)
{
  // The first number does not fit a 64-bit long at all; the others overflow when scaled.
  // 2562047788015216 is the first whole hour count whose seconds exceed the range, and the last
  // entry is 2^60, which times 8192 would wrap to exactly 0.
  const char *Bad[] = {"99999999999999999999kb", "9000000000000tb", "2562047788015216:00:00",
                       "1152921504606846976mw"};
  for (const char *B : Bad) {
    SCOPED_TRACE(B);
    long V = 77;
    EXPECT_EQ(FAILURE, KPBSGetResKValChecked(B, &V));
    // The output keeps its earlier value on failure, so callers must test the return code before
    // using it.
    EXPECT_EQ(77, V);
    // The plain form reports a refused value as 0, the same as for "0kb", empty or null input;
    // only the checked form tells them apart.
    EXPECT_EQ(0, KPBSGetResKVal(B));
  }
  long V = 0;
  EXPECT_EQ(SUCCESS, KPBSGetResKValChecked("8191pb", &V)); // unknown letter: kilobytes
  EXPECT_EQ(8191, V);
}
