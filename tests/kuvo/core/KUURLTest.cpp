/*
 * Covers URL parsing and building, then the helpers that find, compare and pack the numbers in
 * node names. Outputs are preset to marker values, so a test can tell a part that was written from
 * one that was left alone, on failure as well as on success. KUURLParse cuts a URL into protocol,
 * host, port and directory, and KUURLCreate joins such parts again; one test chains the two. The
 * host-list tests follow two steps: writing an element such as node[05-07], then merging
 * neighbouring elements inside the same buffer.
 */
#include "KUURL.h"

#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// The starting values show which outputs a parse touched; -7 can never be an accepted port.
struct URLParts {
  char Protocol[KMAX_NAME] = "old";
  char Host[KMAX_NAME] = "old";
  char Dir[KMAX_LINE] = "old";
  int Port = -7;
};

} // namespace

TEST(KUURLParse, SplitsTheParts)
{
  struct Row {
    const char *In;
    const char *Protocol, *Host, *Dir;
    int Port;
  };
  const Row Rows[] = {
    {"exec:///opt/x.pl", "exec", "", "/opt/x.pl", 0},
    {"server1:4000", "", "server1", "", 4000},
    {"http://host:8080/path/a?b=c:d", "http", "host", "/path/a?b=c:d", 8080},
    {"file://host/dir/f", "file", "host", "/dir/f", 0},
    {"host:0x10", "", "host", "", 16},
    {"host:017", "", "host", "", 15},
    {"/just/a/path", "", "", "/just/a/path", 0},
    {"plainhost", "", "plainhost", "", 0},
    // The first ":" ends the host part even inside a path that follows a host.
    {"host/a:b", "", "host/a", "", 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    URLParts P;
    // The last two switches are initialise and expand variables. With initialise TRUE, absent
    // parts are cleared, so "old" must be gone even from parts the URL lacks.
    ASSERT_EQ(SUCCESS, KUURLParse(R.In, P.Protocol, P.Host, P.Dir, sizeof(P.Dir), &P.Port, TRUE,
                                  FALSE));
    EXPECT_STREQ(R.Protocol, P.Protocol);
    EXPECT_STREQ(R.Host, P.Host);
    EXPECT_STREQ(R.Dir, P.Dir);
    EXPECT_EQ(R.Port, P.Port);
  }
}

TEST(KUURLParse, WithoutInitialiseAbsentPartsKeepTheirValues)
{
  URLParts P;
  ASSERT_EQ(SUCCESS,
            KUURLParse("newhost", P.Protocol, P.Host, P.Dir, sizeof(P.Dir), &P.Port, FALSE, FALSE));
  EXPECT_STREQ("old", P.Protocol);
  EXPECT_STREQ("newhost", P.Host);
  EXPECT_STREQ("old", P.Dir);
  EXPECT_EQ(-7, P.Port);
}

TEST(KUURLParse, CutsNamesAndDirectory)
{
  std::string Long = "p" + std::string(80, 'x') + "://" + std::string(70, 'h') + "/d/ir";
  URLParts P;
  char Dir[4];
  ASSERT_EQ(SUCCESS,
            KUURLParse(Long.c_str(), P.Protocol, P.Host, Dir, sizeof(Dir), &P.Port, TRUE, FALSE));
  // The names are cut to 63 characters and a terminator. The call takes a size for the directory
  // only, so callers must bring name buffers of the full fixed length.
  EXPECT_EQ(63u, strlen(P.Protocol));
  EXPECT_EQ(std::string(63, 'h'), P.Host);
  // Four bytes hold "/d/" and the terminator; the cut is not reported as a failure.
  EXPECT_STREQ("/d/", Dir);
}

TEST(KUURLParse, RefusesNullAndOverlongURLs)
{
  URLParts P;
  EXPECT_EQ(FAILURE, KUURLParse(nullptr, P.Protocol, P.Host, P.Dir, sizeof(P.Dir), &P.Port, TRUE,
                                FALSE));
  std::string Long = "exec://" + std::string(KMAX_LINE, 'a');
  EXPECT_EQ(FAILURE, KUURLParse(Long.c_str(), P.Protocol, P.Host, P.Dir, sizeof(P.Dir), &P.Port,
                                TRUE, FALSE));
  // The refusal comes before the outputs are initialised, although initialise is TRUE.
  EXPECT_STREQ("old", P.Host);
  // Every output is optional.
  EXPECT_EQ(SUCCESS, KUURLParse("a://b:1/c", nullptr, nullptr, nullptr, 0, nullptr, TRUE, FALSE));
}

TEST(KUURLParse, RefusesPortsOutsideSixteenBitsAndLeavesTheOutputs)
{
  struct Row {
    const char *In;
    bool OK;
    int Port;
  };
  // The range check must work on the whole number, not on one already narrowed to an int. The row
  // with twenty nines does not even fit 64 bits, and 0x10000 is 65536 written in hex.
  const Row Rows[] = {
      {"host:65535", true, 65535},
      {"host:0", true, 0},
      {"host:80/dir", true, 80},
      {"host:65536", false, 0},
      {"host:-1", false, 0},
      {"host:4294967376", false, 0}, // 2^32 + 80 would be cut to 80
      {"http://host:99999999999999999999/x", false, 0},
      {"host:0x10000", false, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    URLParts P;
    EXPECT_EQ(R.OK ? SUCCESS : FAILURE,
              KUURLParse(R.In, P.Protocol, P.Host, P.Dir, sizeof(P.Dir), &P.Port, TRUE, FALSE));
    if (R.OK) {
      EXPECT_STREQ("host", P.Host);
      EXPECT_EQ(R.Port, P.Port);
    } else {
      // The host stands before the port in the text, yet it is not written either: the port has to
      // be checked before any output is stored.
      EXPECT_STREQ("old", P.Host);
      EXPECT_EQ(-7, P.Port);
    }
  }
}

TEST(KUURLParse, ExpandsVariablesWhenAsked)
{
  KSchedReset();
  strcpy(KSched.ToolsDir, "/opt/kuvo/tools");
  URLParts P;
  ASSERT_EQ(SUCCESS, KUURLParse("exec://$TOOLSDIR/node.query.pl", P.Protocol, P.Host, P.Dir,
                                sizeof(P.Dir), &P.Port, TRUE, TRUE));
  EXPECT_STREQ("exec", P.Protocol);
  EXPECT_STREQ("/opt/kuvo/tools/node.query.pl", P.Dir);

  // Without the switch the reference stays as it is.
  ASSERT_EQ(SUCCESS, KUURLParse("exec://$TOOLSDIR/x", P.Protocol, P.Host, P.Dir, sizeof(P.Dir),
                                &P.Port, TRUE, FALSE));
  EXPECT_STREQ("$TOOLSDIR", P.Host);
  KSchedReset();
}

TEST(KUURLCreate, BuildsFromParts)
{
  std::string U = "old";
  // "[NONE]" stands for no protocol, port 0 is left out, and a directory without a leading slash
  // gets one.
  ASSERT_EQ(SUCCESS, KUURLCreate("[NONE]", "h", "d", 0, U));
  EXPECT_EQ("h/d", U);
  ASSERT_EQ(SUCCESS, KUURLCreate("http", "host", "/x", 8080, U));
  EXPECT_EQ("http://host:8080/x", U);
  // An empty host is allowed and gives three slashes; a null host, tried below, is refused and U
  // keeps its last value.
  ASSERT_EQ(SUCCESS, KUURLCreate("exec", "", "/opt/x.pl", -1, U));
  EXPECT_EQ("exec:///opt/x.pl", U);
  ASSERT_EQ(SUCCESS, KUURLCreate(nullptr, "host", nullptr, 1, U));
  EXPECT_EQ("host:1", U);
  EXPECT_EQ(FAILURE, KUURLCreate("http", nullptr, "/x", 1, U));
  EXPECT_EQ("host:1", U);
}

TEST(KUURL, ParseAndCreateRoundTrip)
{
  // These URLs use the form that KUURLCreate writes. Something like host:0x10 would come back as
  // host:16.
  const char *URLs[] = {"http://host:8080/path", "exec:///opt/x.pl", "host:42", "file://h/a/b"};
  for (const char *In : URLs) {
    SCOPED_TRACE(In);
    URLParts P;
    ASSERT_EQ(SUCCESS,
              KUURLParse(In, P.Protocol, P.Host, P.Dir, sizeof(P.Dir), &P.Port, TRUE, FALSE));
    std::string Out;
    ASSERT_EQ(SUCCESS, KUURLCreate(P.Protocol, P.Host, P.Dir, P.Port, Out));
    EXPECT_EQ(In, Out);
  }
}

TEST(KUNodeNameNumberOffset, FindsTheTrailingDigits)
{
  struct Row {
    const char *In;
    int Offset, Length;
  };
  // Only digits at the very end count. Without any, the offset is the name's length: n1a gives 3
  // and 0, while r1n22 gives 3 and 2.
  const Row Rows[] = {
    {"node007", 4, 3}, {"node", 4, 0}, {"n1a", 3, 0}, {"42", 0, 2}, {"", 0, 0}, {"r1n22", 3, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    int Offset = -1, Length = -1;
    ASSERT_EQ(SUCCESS, KUNodeNameNumberOffset(R.In, &Offset, &Length));
    EXPECT_EQ(R.Offset, Offset);
    EXPECT_EQ(R.Length, Length);
  }
  int O, L;
  EXPECT_EQ(FAILURE, KUNodeNameNumberOffset(nullptr, &O, &L));
  EXPECT_EQ(FAILURE, KUNodeNameNumberOffset("a", nullptr, &L));
}

TEST(KUNodeNameAdjacent, ComparesNeighboursInADirection)
{
  struct Row {
    const char *A, *B;
    int DirIn;
    kbool_t Want;
    int DirOut;
  };
  // Direction 0 accepts either neighbour and returns the one found, 1 upwards or -1 downwards; a
  // nonzero direction must match and is left as it was. Numbers are compared by value, so node09
  // and node10 are neighbours, and the text before them must be equal.
  const Row Rows[] = {
    {"node9", "node10", 0, TRUE, 1},   {"node10", "node9", 0, TRUE, -1},
    {"node09", "node10", 0, TRUE, 1},  {"node9", "rack10", 0, FALSE, 0},
    {"node10", "node9", 1, FALSE, 1},  {"node9", "node10", -1, FALSE, -1},
    {"node9", "node10", 1, TRUE, 1},   {"node1", "node3", 0, FALSE, 0},
    {"node", "node1", 0, FALSE, 0},    {"node1", "node1", 0, FALSE, 0},
    {"a1", "ab2", 0, FALSE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.A) + " " + R.B + " " + std::to_string(R.DirIn));
    int N = 0, AN = 0, Dir = R.DirIn;
    EXPECT_EQ(R.Want, KUNodeNameAdjacent(R.A, R.B, &N, &AN, &Dir));
    EXPECT_EQ(R.DirOut, Dir);
  }

  int N = 0, AN = 0, Dir = 0;
  ASSERT_EQ(TRUE, KUNodeNameAdjacent("node09", "node10", &N, &AN, &Dir));
  EXPECT_EQ(9, N);
  EXPECT_EQ(10, AN);
  EXPECT_EQ(FALSE, KUNodeNameAdjacent("node", "node1", &N, &AN, &Dir));
  // Both numbers are reset to -1, even though node1 has one, so the 9 and 10 of the previous call
  // cannot be mistaken for a result.
  EXPECT_EQ(-1, N);
  EXPECT_EQ(-1, AN);
  EXPECT_EQ(FALSE, KUNodeNameAdjacent("node1", "node2", nullptr, &AN, &Dir));
  // Numbers beyond an int are not neighbours of anything.
  EXPECT_EQ(FALSE, KUNodeNameAdjacent("n99999999999", "n100000000000", &N, &AN, &Dir));
}

TEST(KUBuildHostListElement, WritesNodesAndRanges)
{
  char E[KMAX_LINE];
  // A prefix length of -1 asks for a single node: the digits are found in the name and keep their
  // leading zero. The count 4 is added as *4, and a count of -1 adds nothing.
  ASSERT_EQ(SUCCESS, KUBuildHostListElement("node05", -1, 0, 0, 0, 0, nullptr, 4, E, sizeof(E)));
  EXPECT_STREQ("node[05]*4", E);
  ASSERT_EQ(SUCCESS, KUBuildHostListElement("login", -1, 0, 0, 0, 0, nullptr, -1, E, sizeof(E)));
  EXPECT_STREQ("login", E);
  ASSERT_EQ(SUCCESS, KUBuildHostListElement("login", -1, 0, 0, 0, 0, nullptr, 2, E, sizeof(E)));
  EXPECT_STREQ("login*2", E);

  // The arguments after the prefix length are width and index, twice: 7 and 5, each two digits
  // wide. The smaller index is written first.
  ASSERT_EQ(SUCCESS, KUBuildHostListElement("node05", 4, 2, 7, 2, 5, nullptr, -1, E, sizeof(E)));
  EXPECT_STREQ("node[05-07]", E);
  // The suffix goes after the bracket and the count after the suffix.
  ASSERT_EQ(SUCCESS, KUBuildHostListElement("n8-ib", 1, 1, 8, 2, 10, "-ib", 3, E, sizeof(E)));
  EXPECT_STREQ("n[8-10]-ib*3", E);
  // The widths travel with their indices when the order is turned round.
  ASSERT_EQ(SUCCESS, KUBuildHostListElement("n", 1, 3, 12, 1, 9, "", -1, E, sizeof(E)));
  // 9 keeps width 1 and 12 keeps width 3, hence 012.
  EXPECT_STREQ("n[9-012]", E);
}

TEST(KUBuildHostListElement, RefusesBadInputWithAnEmptyElement)
{
  char E[KMAX_LINE];
  struct Row {
    const char *Name;
    const char *Node;
    int Prefix, SLen, S, ELen, End;
  };
  const Row Rows[] = {
    {"zero width", "node1", 4, 0, 1, 1, 2},  {"negative index", "node1", 4, 1, -1, 1, 2},
    {"prefix too long", "n1", 5, 1, 1, 1, 2}, {"no name", nullptr, 1, 1, 1, 1, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    strcpy(E, "old");
    EXPECT_EQ(FAILURE, KUBuildHostListElement(R.Node, R.Prefix, R.SLen, R.S, R.ELen, R.End, nullptr,
                                              -1, E, sizeof(E)));
    EXPECT_STREQ("", E);
  }

  // "node[05-07]" takes 11 characters and a terminator, so 8 bytes fail and no partial element is
  // left behind.
  char Small[8];
  EXPECT_EQ(FAILURE, KUBuildHostListElement("node05", 4, 2, 5, 2, 7, nullptr, -1, Small, sizeof(Small)));
  EXPECT_STREQ("", Small);
  EXPECT_EQ(FAILURE, KUBuildHostListElement("n", -1, 0, 0, 0, 0, nullptr, -1, nullptr, 8));
}

TEST(KUCollapseHostListRanges, MergesElementsWithEqualPrefixAndSuffix)
{
  struct Row {
    const char *In, *Want;
  };
  // Neighbouring elements merge when the text before and after their brackets is equal; *2 and *4
  // differ, so those stay apart. Contents are joined with commas and not turned into ranges: [1]
  // and [2] give [1,2].
  const Row Rows[] = {
    {"a[1-2]:a[4]:b[1]", "a[1-2,4]:b[1]"},
    {"p[01-03]:p[05-06]", "p[01-03,05-06]"},
    {"p[1]:p[3]:p[5-6]:q[1]:q[3]", "p[1,3,5-6]:q[1,3]"},
    {"a[1]*2:a[2]*4", "a[1]*2:a[2]*4"},
    {"a[1]-ib:a[2]-ib:a[3]", "a[1,2]-ib:a[3]"},
    {"login:n[1]:n[2]", "login:n[1,2]"},
    {"ab[1]:a[2]", "ab[1]:a[2]"},
    {"a[1]:b", "a[1]:b"},
    {"n[1]", "n[1]"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    std::string Buf = R.In;
    // The function edits the characters in place without being told a size, so the result must not
    // be longer than the input. The string's own length does not follow the change, so c_str() is
    // compared.
    ASSERT_EQ(SUCCESS, KUCollapseHostListRanges(Buf.data()));
    EXPECT_STREQ(R.Want, Buf.c_str());
    EXPECT_LE(strlen(Buf.c_str()), strlen(R.In));
  }
  EXPECT_EQ(FAILURE, KUCollapseHostListRanges(nullptr));
}

TEST(KUCollapseHostListRanges, MarksAnUnclosedBracketAndStops)
{
  std::string Buf = "a[1]:a[2";
  ASSERT_EQ(SUCCESS, KUCollapseHostListRanges(Buf.data()));
  // The broken element is replaced by "..." and the call still returns SUCCESS, so the text alone
  // shows that the list was cut.
  EXPECT_STREQ("a[1]...", Buf.c_str());
}
