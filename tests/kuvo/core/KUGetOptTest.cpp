/*
 * Checks the reading of options from an argument array and the editing of a stored argument list.
 * KUGetOpt hands out one option per call and takes it, with its argument, out of the caller's
 * array; the count, the array and the position Tok carry the state from call to call, until -1
 * tells that no option is left. KArgListAdd and KArgListRemove work instead on a fixed array of
 * KMAX_ARGVLEN owned strings that ends at its first null. Both parts compare the words left over
 * as well as the results, since closing the gaps correctly is half of the job.
 */
#include "KUGetOpt.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KUMem.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// A writable, null-terminated argument array built from words.
class Args
{
 public:
  Args(std::initializer_list<const char *> Words)
  {
    for (const char *W : Words)
      Store.emplace_back(W);
    // Pointers are taken only after all words are stored: a growing vector moves its strings, and
    // a short string keeps its characters inside the object, so earlier pointers would dangle.
    for (std::string &S : Store)
      Ptrs.push_back(S.data());
    // The null is not part of Count, just as argc does not count the null that ends argv.
    Ptrs.push_back(nullptr);
    Count = (int)Store.size();
  }

  char **V() { return Ptrs.data(); }

  // The words up to the first null entry.
  std::vector<std::string> Words() const
  {
    // Reads to the null and ignores Count, so words beyond a lowered Count are seen too.
    std::vector<std::string> Out;
    for (char *P : Ptrs) {
      if (P == nullptr)
        break;
      Out.emplace_back(P);
    }
    return Out;
  }

  // Public because KUGetOpt lowers it through a pointer as it removes words, and a test may set it
  // below the real number of words.
  int Count;

 private:
  // Ptrs points into these strings, so Store must not be resized once the constructor is done.
  std::vector<std::string> Store;
  std::vector<char *> Ptrs;
};

using Words = std::vector<std::string>;

} // namespace

TEST(KUGetOpt, RemovesOptionsAndTheirArguments)
{
  Args A{"prog", "-d", "-c", "file.cfg", "extra"};
  char *Arg = nullptr;
  // Index 1 is the first word after the program name.
  int Tok = 1;
  char EMsg[KMAX_LINE];

  EXPECT_EQ('d', KUGetOpt(&A.Count, A.V(), "c:dh", &Arg, &Tok, EMsg));
  // An option without an argument gives an empty string; a null Arg comes only with the -1 at the
  // end.
  EXPECT_STREQ("", Arg);
  EXPECT_EQ((Words{"prog", "-c", "file.cfg", "extra"}), A.Words());

  EXPECT_EQ('c', KUGetOpt(&A.Count, A.V(), "c:dh", &Arg, &Tok, EMsg));
  EXPECT_STREQ("file.cfg", Arg);

  EXPECT_EQ(-1, KUGetOpt(&A.Count, A.V(), "c:dh", &Arg, &Tok, EMsg));
  EXPECT_EQ(nullptr, Arg);
  EXPECT_EQ((Words{"prog", "extra"}), A.Words());
  EXPECT_EQ(2, A.Count);
  EXPECT_STREQ("", EMsg);
}

TEST(KUGetOpt, ReadsAttachedAndSeparateArguments)
{
  struct Row {
    const char *Name;
    std::vector<const char *> In;
    int Want;
    const char *WantArg;
    Words WantLeft;
  };
  // The option string "c:d-:" lists '-' as an option that takes an argument. That is how a long
  // word is read: "--port=4000" is option '-' with the attached argument "port=4000".
  const Row Rows[] = {
    {"attached", {"prog", "-cfile.cfg", "x"}, 'c', "file.cfg", {"prog", "x"}},
    {"negative number argument", {"prog", "-c", "-5"}, 'c', "-5", {"prog"}},
    {"= after dash is an argument", {"prog", "-c", "-=x"}, 'c', "-=x", {"prog"}},
    {"next option is not an argument", {"prog", "-c", "-d"}, 'c', "", {"prog", "-d"}},
    {"last word has no argument", {"prog", "-c"}, 'c', "", {"prog"}},
    {"long word", {"prog", "--port=4000"}, '-', "port=4000", {"prog"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row gets its own writable copies, as KUGetOpt wants char pointers and changes the array
    // it is given.
    std::vector<std::string> Store(R.In.begin(), R.In.end());
    std::vector<char *> V;
    for (std::string &S : Store)
      V.push_back(S.data());
    V.push_back(nullptr);
    int Count = (int)Store.size();
    char *Arg = nullptr;
    int Tok = 1;

    EXPECT_EQ(R.Want, KUGetOpt(&Count, V.data(), "c:d-:", &Arg, &Tok, nullptr));
    ASSERT_NE(nullptr, Arg);
    EXPECT_STREQ(R.WantArg, Arg);
    Words Left;
    for (int i = 0; V[i] != nullptr; i++)
      Left.emplace_back(V[i]);
    EXPECT_EQ(R.WantLeft, Left);
    EXPECT_EQ((int)R.WantLeft.size(), Count);
  }
}

TEST(KUGetOpt, ArgumentOutsideTheCountIsNotTaken)
{
  // Only the program name and the option are counted: "file" is not the option's argument.
  Args A{"prog", "-c", "file"};
  // The array still holds three words and a null, but the count says that the last one is not to
  // be used.
  A.Count = 2;
  char *Arg = nullptr;
  int Tok = 1;
  EXPECT_EQ('c', KUGetOpt(&A.Count, A.V(), "c:", &Arg, &Tok, nullptr));
  EXPECT_STREQ("", Arg);
  EXPECT_EQ(1, A.Count);
  // The gap is closed up to the null and not just up to the count: "file" moves from index 2 to 1
  // although it was not counted.
  EXPECT_EQ((Words{"prog", "file"}), A.Words());
}

TEST(KUGetOpt, UnknownOptionIsReportedAndSkipped)
{
  Args A{"prog", "-x", "-d"};
  char *Arg = nullptr;
  int Tok = 1;
  char EMsg[KMAX_LINE];

  EXPECT_EQ('?', KUGetOpt(&A.Count, A.V(), "d", &Arg, &Tok, EMsg));
  EXPECT_STREQ("-x", Arg);
  EXPECT_STREQ("flag 'x' is not valid\n", EMsg);
  // An unknown option stays in the array, so Count remains 3 and Tok has to step over it;
  // otherwise the next call would report the same word again.
  EXPECT_EQ(2, Tok);
  EXPECT_EQ(3, A.Count);

  EXPECT_EQ('d', KUGetOpt(&A.Count, A.V(), "d", &Arg, &Tok, EMsg));
  // A successful call clears the message of the one before.
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ((Words{"prog", "-x"}), A.Words());
  EXPECT_EQ(-1, KUGetOpt(&A.Count, A.V(), "d", &Arg, &Tok, EMsg));

  // ":" is never an option character, even though it appears in the option string.
  Args B{"prog", "-:"};
  Tok = 1;
  EXPECT_EQ('?', KUGetOpt(&B.Count, B.V(), "c:", &Arg, &Tok, EMsg));
}

TEST(KUGetOpt, SkipsWordsNegativeNumbersAndLoneDash)
{
  Args A{"prog", "in", "-", "-5", "-d", "out"};
  char *Arg = nullptr;
  int Tok = 1;

  // Tok goes from 1 over "in" and "-" to 3, where "-5" stands. The search looks on from there and
  // takes "-d" out of index 4, so Count drops from 6 to 5.
  EXPECT_EQ('d', KUGetOpt(&A.Count, A.V(), "d", &Arg, &Tok, nullptr));
  // Tok moves past the leading words but not past the negative number.
  EXPECT_EQ(3, Tok);
  EXPECT_EQ((Words{"prog", "in", "-", "-5", "out"}), A.Words());
  EXPECT_EQ(5, A.Count);
  EXPECT_EQ(-1, KUGetOpt(&A.Count, A.V(), "d", &Arg, &Tok, nullptr));
}

TEST(KUGetOpt, OverLongArgumentLeavesTheArrayAlone)
{
  // Exactly KMAX_OPTARG characters is one too many, because the argument buffer needs a byte for
  // the null.
  std::string Long(KMAX_OPTARG, 'a');
  std::string Flag = "-c";
  std::vector<char *> V = {(char *)"prog", Flag.data(), Long.data(), nullptr};
  int Count = 3;
  char *Arg = nullptr;
  int Tok = 1;
  char EMsg[KMAX_LINE];

  EXPECT_EQ('?', KUGetOpt(&Count, V.data(), "c:", &Arg, &Tok, EMsg));
  EXPECT_STREQ("flag 'c' arg is too large (exceeds 262144 character max)\n", EMsg);
  EXPECT_EQ(3, Count);
  // The slot still holds the original pointer, so the refused word was neither removed nor
  // replaced by a copy.
  EXPECT_EQ(Long.data(), V[2]);

  // One character less fits.
  Long.pop_back();
  // The refusal left Count and the array as they were, so the same option is found again. V[2]
  // still points at the text, which pop_back shortened in place.
  EXPECT_EQ('c', KUGetOpt(&Count, V.data(), "c:", &Arg, &Tok, EMsg));
  EXPECT_EQ(Long, Arg);
}

// Each thread has its own argument buffer: a call on another thread leaves this thread's
// argument intact.
TEST(KUGetOpt, ArgumentBufferIsPerThread)
{
  Args A{"prog", "-cmine"};
  char *Arg = nullptr;
  int Tok = 1;
  ASSERT_EQ('c', KUGetOpt(&A.Count, A.V(), "c:", &Arg, &Tok, nullptr));

  std::string Other;
  std::thread T([&Other] {
    Args B{"prog", "-ctheirs"};
    char *BArg = nullptr;
    int BTok = 1;
    KUGetOpt(&B.Count, B.V(), "c:", &BArg, &BTok, nullptr);
    // Copied into a string inside the thread, because the buffer BArg points to belongs to that
    // thread and ends with it.
    Other = BArg;
  });
  T.join();

  EXPECT_EQ("theirs", Other);
  EXPECT_STREQ("mine", Arg);
}

TEST(KUGetOpt, NoWordsOrNoArgumentsGivesMinusOne)
{
  Args A{"prog"};
  // A stale pointer shows that Arg is set to null even when there is nothing to scan. Tok and the
  // message buffer may be null in these calls.
  char *Arg = (char *)"stale";
  int Zero = 0;
  EXPECT_EQ(-1, KUGetOpt(&Zero, A.V(), "d", &Arg, nullptr, nullptr));
  EXPECT_EQ(nullptr, Arg);
  EXPECT_EQ(-1, KUGetOpt(nullptr, A.V(), "d", &Arg, nullptr, nullptr));
  EXPECT_EQ(-1, KUGetOpt(&A.Count, A.V(), nullptr, &Arg, nullptr, nullptr));
}

namespace {

class KArgListTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    // The first null marks the end of the list, and TearDown passes every slot to KUFree, so no
    // slot may be left uninitialised.
    for (char *&S : List)
      S = nullptr;
  }
  void TearDown() override
  {
    for (char *&S : List)
      KUFree(&S);
  }

  // Writes no null after the last word and relies on the slots behind it being null already.
  // Filling over a longer list would leave its tail in place.
  void Fill(std::initializer_list<const char *> Words)
  {
    int i = 0;
    for (const char *W : Words)
      KUStrDup(&List[i++], W);
  }

  Words Contents() const
  {
    Words Out;
    // The bound keeps the read inside the array even if a fault in the code under test left no
    // null in it.
    for (int i = 0; i < KMAX_ARGVLEN && List[i] != nullptr; i++)
      Out.emplace_back(List[i]);
    return Out;
  }

  // Holds strings made by KUStrDup, or null. At most KMAX_ARGVLEN - 1 words fit, since the last
  // slot is kept for the null.
  char *List[KMAX_ARGVLEN];
};

} // namespace

TEST_F(KArgListTest, AddMovesAnExistingWordToTheEnd)
{
  Fill({"kuvo", "-s", "-d"});
  EXPECT_EQ(SUCCESS, KArgListAdd(List, "-s", nullptr));
  EXPECT_EQ((Words{"kuvo", "-d", "-s"}), Contents());

  EXPECT_EQ(SUCCESS, KArgListAdd(List, "-c", "a.cfg"));
  // The old "-c" goes together with its value "a.cfg" before the new pair is appended; otherwise
  // "a.cfg" would be left as a stray word.
  EXPECT_EQ(SUCCESS, KArgListAdd(List, "-c", "b.cfg"));
  EXPECT_EQ((Words{"kuvo", "-d", "-s", "-c", "b.cfg"}), Contents());
}

TEST_F(KArgListTest, RemoveTakesTheValueButNotAnOption)
{
  Fill({"kuvo", "-c", "file.cfg", "-d"});
  // TRUE asks for the word after the option to be taken as its value, unless that word starts with
  // a dash, as "-d" does in the second list.
  EXPECT_EQ(SUCCESS, KArgListRemove(List, "-c", TRUE));
  EXPECT_EQ((Words{"kuvo", "-d"}), Contents());

  Fill({"kuvo", "-c", "-d"});
  EXPECT_EQ(SUCCESS, KArgListRemove(List, "-c", TRUE));
  EXPECT_EQ((Words{"kuvo", "-d"}), Contents());

  // Removing a word that is not there counts as SUCCESS; only null arguments fail.
  EXPECT_EQ(SUCCESS, KArgListRemove(List, "-absent", TRUE));
  EXPECT_EQ((Words{"kuvo", "-d"}), Contents());

  EXPECT_EQ(FAILURE, KArgListRemove(nullptr, "-d", FALSE));
  EXPECT_EQ(FAILURE, KArgListRemove(List, nullptr, FALSE));
  EXPECT_EQ(FAILURE, KArgListAdd(List, nullptr, nullptr));
}

TEST_F(KArgListTest, AddKeepsRoomForTheTerminatingNull)
{
  // Fills slots 0 to 125, leaving two free: one for a last word and one for the null.
  for (int i = 0; i < KMAX_ARGVLEN - 2; i++)
    KUStrDup(&List[i], ("w" + std::to_string(i)).c_str());

  // One word fits in slot 126 with the null in 127; a word with a value would not.
  EXPECT_EQ(SUCCESS, KArgListAdd(List, "-a", "v"));
  // The option and its value would take both free slots and leave no null. Neither is added, yet
  // the call returns SUCCESS, so the result does not tell a caller that a word was left out.
  EXPECT_EQ(nullptr, List[KMAX_ARGVLEN - 2]);
  EXPECT_EQ(SUCCESS, KArgListAdd(List, "-s", nullptr));
  EXPECT_STREQ("-s", List[KMAX_ARGVLEN - 2]);
  EXPECT_EQ(nullptr, List[KMAX_ARGVLEN - 1]);
  // Now even a single word has no room; it is dropped and slot 127 stays null.
  EXPECT_EQ(SUCCESS, KArgListAdd(List, "-t", nullptr));
  EXPECT_EQ(nullptr, List[KMAX_ARGVLEN - 1]);

  // Removing from a full list keeps it terminated.
  EXPECT_EQ(SUCCESS, KArgListRemove(List, "w0", FALSE));
  // Everything behind w0 moves down by one, so "-s" goes from slot 126 to 125 and slot 126 becomes
  // null.
  EXPECT_STREQ("-s", List[KMAX_ARGVLEN - 3]);
  EXPECT_EQ(nullptr, List[KMAX_ARGVLEN - 2]);
  EXPECT_EQ(nullptr, List[KMAX_ARGVLEN - 1]);
}
