/*
 * Feeds text entries of the form resource:policies:actions:times to the resource limit parser and
 * checks what lands in a partition's soft and hard slots, then checks the helpers that print a
 * soft and hard pair as text. The fixture turns the entries into the argument array the parser
 * reads, and its accessors read the stored policies and action sets back. Messages are captured
 * during a test and read once at its end, since reading them closes the log.
 */
#include "KUResLimit.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "KTestLog.h"

#include "KLog.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// Parses entries into a fresh partition and logs into a temporary file.
class KUResLimitTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KLogReset();
    KSchedReset();
    Capture.Start(3);
  }

  void TearDown() override
  {
    KLogReset();
  }

  // Store owns writable copies and is complete before V takes pointers into it, so none of them
  // dangles. The closing null pointer ends the list. A failed ASSERT here leaves only this helper,
  // and the calling test runs on.
  void Parse(std::initializer_list<const char *> Entries)
  {
    std::vector<std::string> Store(Entries.begin(), Entries.end());
    std::vector<char *> V;
    for (std::string &S : Store)
      V.push_back(S.data());
    V.push_back(nullptr);
    ASSERT_EQ(SUCCESS, KUParseResourceLimitPolicy(&P, V.data()));
  }

  // Everything logged so far; the log is closed.
  std::string Log() { return Capture.Text(); }

  // The action names of a set, joined by "+".
  static std::string Actions(const kbitmap_t &BM)
  {
    std::string Out;
    bmtostring(&BM, KPolicyAction, Out, "+", nullptr);
    return Out;
  }

  // In each limit table the first index picks the variant: 0 is soft, 1 is hard.
  KResLimitPolicyEnum Soft(KResLimitTypeEnum R) { return P.ResourceLimitPolicy[0][R]; }
  KResLimitPolicyEnum Hard(KResLimitTypeEnum R) { return P.ResourceLimitPolicy[1][R]; }
  std::string SoftActions(KResLimitTypeEnum R)
  {
    return Actions(P.ResourceLimitViolationActionBM[0][R]);
  }
  std::string HardActions(KResLimitTypeEnum R)
  {
    return Actions(P.ResourceLimitViolationActionBM[1][R]);
  }

  // gtest builds a new fixture for each test, so P starts zeroed there, but several Parse calls
  // within one test add to the same partition.
  kpar_t P{};
  KTestLog Capture;
};

} // namespace

TEST_F(KUResLimitTest, ReadsBothVariantsOfEveryField)
{
  // Times contain colons themselves, so the fourth field runs to the end of the entry and only its
  // comma splits it: 5:00 is 300 seconds for soft, 10:00 is 600 for hard.
  Parse({"JOBMEM:ALWAYS,EXTENDEDVIOLATION:NOTIFY,CANCEL:5:00,10:00"});
  EXPECT_EQ(krlpAlways, Soft(krlJobMem));
  EXPECT_EQ(krlpExtendedViolation, Hard(krlJobMem));
  EXPECT_EQ("NOTIFY", SoftActions(krlJobMem));
  EXPECT_EQ("CANCEL", HardActions(krlJobMem));
  EXPECT_EQ(300, P.ResourceLimitMaxViolationTime[0][krlJobMem]);
  EXPECT_EQ(600, P.ResourceLimitMaxViolationTime[1][krlJobMem]);
  EXPECT_EQ("", Log());
}

TEST_F(KUResLimitTest, SingleValuesAreTheHardVariant)
{
  // Distinct nonzero seeds make any write to the times visible.
  P.ResourceLimitMaxViolationTime[0][krlProc] = 11;
  P.ResourceLimitMaxViolationTime[1][krlProc] = 22;
  // Names match in any case, and the set prints in the order of the action table, not of the
  // entry.
  Parse({"proc:always:requeue+Notify"});
  EXPECT_EQ(krlpNONE, Soft(krlProc));
  EXPECT_EQ(krlpAlways, Hard(krlProc));
  EXPECT_EQ("", SoftActions(krlProc));
  EXPECT_EQ("NOTIFY+REQUEUE", HardActions(krlProc));
  EXPECT_EQ(11, P.ResourceLimitMaxViolationTime[0][krlProc]); // no time field: unchanged
  EXPECT_EQ(22, P.ResourceLimitMaxViolationTime[1][krlProc]);

  // 1:00:00 reads as 3600 seconds; the text after the blank is dropped.
  Parse({"WALLTIME:ALWAYS:CANCEL:1:00:00 ignored"});
  EXPECT_EQ(0, P.ResourceLimitMaxViolationTime[0][krlWallTime]);
  EXPECT_EQ(3600, P.ResourceLimitMaxViolationTime[1][krlWallTime]);
}

TEST_F(KUResLimitTest, ResourceAloneGetsAlwaysAndRequeue)
{
  // Seeding only the soft set shows that the default action is added to a set rather than
  // replacing it.
  bmset(&P.ResourceLimitViolationActionBM[0][krlWallTime], krlaNotify);
  Parse({"WALLTIME"});
  EXPECT_EQ(krlpAlways, Soft(krlWallTime));
  EXPECT_EQ(krlpAlways, Hard(krlWallTime));
  // Added to what the sets held.
  EXPECT_EQ("NOTIFY+REQUEUE", SoftActions(krlWallTime));
  EXPECT_EQ("REQUEUE", HardActions(krlWallTime));
}

TEST_F(KUResLimitTest, NeverIsStoredAsNone)
{
  Parse({"MEM:NEVER:CANCEL", "SWAP:NEVER,ALWAYS:CANCEL,CANCEL"});
  EXPECT_EQ(krlpNONE, Hard(krlMem));
  EXPECT_EQ(krlpNONE, Soft(krlSwap));
  EXPECT_EQ(krlpAlways, Hard(krlSwap));
}

TEST_F(KUResLimitTest, BadNamesAreLoggedAndSkipped)
{
  Parse({"BOGUS:ALWAYS", "", "DISK:SOMETIMES:CANCEL", "PROC:ALWAYS,SOMETIMES:CANCEL"});
  // An unknown single policy clears only the hard variant; soft still has the ALWAYS that a bare
  // resource name gets.
  EXPECT_EQ(krlpAlways, Soft(krlDisk));
  EXPECT_EQ(krlpNONE, Hard(krlDisk));
  EXPECT_EQ("REQUEUE", HardActions(krlDisk)); // the entry stopped before its actions
  EXPECT_EQ(krlpAlways, Soft(krlProc));
  EXPECT_EQ(krlpNONE, Hard(krlProc)); // unknown second name

  std::string L = Log();
  EXPECT_NE(std::string::npos, L.find("invalid RESOURCELIMITPOLICY parameter specified 'BOGUS'"));
  EXPECT_NE(std::string::npos, L.find("invalid RESOURCELIMITPOLICY parameter specified ''"));
  EXPECT_NE(std::string::npos,
            L.find("invalid policy SOMETIMES specified with parameter RESOURCELIMITPOLICY"));
}

TEST_F(KUResLimitTest, MissingOrInvalidActionsKeepTheDefaults)
{
  // The default action reaches both variants even though each entry names a single policy. EXPLODE
  // yields two messages, one for the name and one for the list left without a valid action.
  Parse({"SWAP:ALWAYS", "DISK:ALWAYS:EXPLODE"});
  EXPECT_EQ("REQUEUE", SoftActions(krlSwap));
  EXPECT_EQ("REQUEUE", HardActions(krlSwap));
  EXPECT_EQ("REQUEUE", SoftActions(krlDisk));
  EXPECT_EQ("REQUEUE", HardActions(krlDisk));

  std::string L = Log();
  EXPECT_NE(std::string::npos, L.find("no action specified with parameter RESOURCELIMITPOLICY"));
  EXPECT_NE(std::string::npos,
            L.find("invalid action EXPLODE specified with parameter RESOURCELIMITPOLICY"));
  EXPECT_NE(std::string::npos,
            L.find("no valid action specified with parameter RESOURCELIMITPOLICY"));
}

TEST_F(KUResLimitTest, UnknownActionsInAListAreSkipped)
{
  // The comma parts soft from hard and the plus joins actions within one set, so a bad name costs
  // only itself.
  Parse({"MEM:ALWAYS,ALWAYS:BOOM+NOTIFY,FIZZ+CANCEL"});
  EXPECT_EQ("NOTIFY", SoftActions(krlMem));
  EXPECT_EQ("CANCEL", HardActions(krlMem));
  std::string L = Log();
  EXPECT_NE(std::string::npos, L.find("invalid action BOOM"));
  EXPECT_NE(std::string::npos, L.find("invalid action FIZZ"));
}

TEST_F(KUResLimitTest, TwoActionListsWithOnePolicyAreReported)
{
  // The lone policy goes to hard, yet both action lists are stored despite the message.
  Parse({"MEM:ALWAYS:NOTIFY,CANCEL"});
  EXPECT_EQ("NOTIFY", SoftActions(krlMem));
  EXPECT_EQ("CANCEL", HardActions(krlMem));
  EXPECT_NE(std::string::npos,
            Log().find("Insufficient policies specified; hpolicy=ALWAYS,spolicy=NONE."));
}

TEST_F(KUResLimitTest, EntriesDoNotShareState)
{
  // A soft policy left over from the first entry would show up as ALWAYS for PROC.
  Parse({"MEM:ALWAYS,EXTENDEDVIOLATION:CANCEL", "PROC:BLOCKEDWORKLOADONLY:CANCEL"});
  EXPECT_EQ(krlpAlways, Soft(krlMem));
  EXPECT_EQ(krlpNONE, Soft(krlProc));
  EXPECT_EQ(krlpBlockedWorkloadOnly, Hard(krlProc));
}

TEST_F(KUResLimitTest, NullPartitionFails)
{
  char Entry[] = "MEM";
  char *V[] = {Entry, nullptr};
  EXPECT_EQ(FAILURE, KUParseResourceLimitPolicy(nullptr, V));
  EXPECT_EQ(SUCCESS, KUParseResourceLimitPolicy(&P, nullptr));
}

TEST(KSLimitToString, JoinsSoftAndHard)
{
  char Buf[KMAX_LINE];
  EXPECT_STREQ("[NONE],ALWAYS", KSLimitToString("", "ALWAYS", Buf, sizeof(Buf)));
  EXPECT_STREQ("[NONE],ALWAYS", KSLimitToString(nullptr, "ALWAYS", Buf, sizeof(Buf)));
  EXPECT_STREQ("NEVER,ALWAYS", KSLimitToString("NEVER", "ALWAYS", Buf, sizeof(Buf)));
  // Six bytes hold five characters and the terminator, so "ab,cdef" is cut to "ab,cd".
  char Small[6];
  EXPECT_STREQ("ab,cd", KSLimitToString("ab", "cdef", Small, sizeof(Small)));

  // With no buffer given, the result lives in storage of the function's own. Mine must survive a
  // call made on another thread, which storage shared between threads would overwrite.
  const char *Mine = KSLimitToString("a", "b", nullptr, 0);
  std::string Theirs;
  std::thread T([&Theirs] { Theirs = KSLimitToString("c", "d", nullptr, 0); });
  T.join();
  EXPECT_EQ("c,d", Theirs);
  EXPECT_STREQ("a,b", Mine);
}

TEST(KSLimitBMToString, NamesBothSets)
{
  kbitmap_t S, H;
  bmset(&S, krlaNotify);
  bmset(&H, krlaCancel);
  bmset(&H, krlaRequeue);
  char Buf[KMAX_LINE];
  EXPECT_STREQ("NOTIFY,CANCEL+REQUEUE", KSLimitBMToString(KPolicyAction, &S, &H, Buf, sizeof(Buf)));

  // An empty soft set prints as [NONE], while an empty hard set prints nothing after the comma.
  kbitmap_t E1, E2;
  EXPECT_STREQ("[NONE],", KSLimitBMToString(KPolicyAction, &E1, &E2, Buf, sizeof(Buf)));
  EXPECT_STREQ("[NONE],", KSLimitBMToString(KPolicyAction, &E1, &E2, nullptr, 0));
}
