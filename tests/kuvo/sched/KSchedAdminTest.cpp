/*
 * Checks the scheduler's role member lists, test-mode journal, configured memory sizes and address
 * lists by calling the KSched functions and then reading the global KSched record they change. The
 * fixture resets that record around each test and loads the defaults, so a test starts with "root"
 * in role 1 and an empty memory list. Small helpers copy the fixed-size arrays and the journal
 * buffer into standard containers, which lets a test compare a whole list at once. Tests that look
 * for a log message close the log first and then read the file.
 */
#include "KSchedAdmin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KLog.h"
#include "KSchedInit.h"
#include "KSchedTestUtil.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

using kschedtest::ReadFile;
using kschedtest::TempDir;

namespace {

// Shared fixture. The functions under test work on global state, so both SetUp and TearDown reset
// the log, the scheduler record and the checkpoint record; a test that stops early on an ASSERT
// therefore leaves nothing for the next one.
class KSchedAdminTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KSchedReset();
    KCPReset();
    // A fixed time keeps the tests independent of the real clock.
    KSched.Time = 1700000000;
    KSchedSetDefaults(&KSched); // role names, "root" in role 1, CfgMem terminator
  }

  void TearDown() override
  {
    KLogReset();
    KSchedReset();
    KCPReset();
  }

  // Collects names up to the first empty one. The bound is <= because the array has one entry past
  // KMAX_ADMINUSERS, which stays empty as the end mark of a full list.
  static std::vector<std::string> Members(int Role)
  {
    std::vector<std::string> Out;
    for (int I = 0; I <= KMAX_ADMINUSERS && KSched.Admin[Role].UName[I][0] != '\0'; I++)
      Out.push_back(KSched.Admin[Role].UName[I]);
    return Out;
  }

  // Copies the values and the -1 that ends them, so a result is one longer than the number of
  // sizes: {-1} is the empty list. The bound also stops the walk if no -1 is found.
  static std::vector<int> CfgMem()
  {
    std::vector<int> Out;
    for (int I = 0; I <= KMAX_CFGMEM; I++) {
      Out.push_back(KSched.CfgMem[I]);
      if (KSched.CfgMem[I] == -1)
        break;
    }
    return Out;
  }

  // The journal buffer is null until the first operation is recorded; that reads as an empty text
  // here.
  static std::string Journal()
  {
    return (KSched.TestModeBuffer != nullptr) ? std::string(KSched.TestModeBuffer) : "";
  }

  TempDir Tmp;
};

TEST_F(KSchedAdminTest, AddingTheSameUserTwiceKeepsOneEntry)
{
  EXPECT_EQ(SUCCESS, KSchedAddAdmin("alice", kcalAdmin2));
  EXPECT_EQ(SUCCESS, KSchedAddAdmin("alice", kcalAdmin2));
  EXPECT_EQ(SUCCESS, KSchedAddAdmin("bob", kcalAdmin2));
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), Members(kcalAdmin2));
  EXPECT_EQ(SUCCESS, KSchedAddAdmin("Alice", kcalAdmin2)); // names compare with case
  EXPECT_EQ((std::vector<std::string>{"alice", "bob", "Alice"}), Members(kcalAdmin2));
}

// The defaults loaded in SetUp put "root" there, so adding it again succeeds without a second
// entry.
TEST_F(KSchedAdminTest, RootIsAlreadyInRoleOne)
{
  EXPECT_EQ(SUCCESS, KSchedAddAdmin("root", kcalAdmin1));
  EXPECT_EQ((std::vector<std::string>{"root"}), Members(kcalAdmin1));
}

TEST_F(KSchedAdminTest, RefusedNamesAndRoles)
{
  struct Row {
    const char *Name;
    int Role;
  };
  // KMAX_NAME characters leave no room for the terminating null, so this is the shortest name that
  // is too long.
  const std::string Long(KMAX_NAME, 'u'); // would be cut to fit: refused whole
  // Each row breaks one rule: no name, an empty name, a bare "PEER:" prefix in either case, a role
  // that is not one of the admin roles, or a name that does not fit.
  const Row Rows[] = {{nullptr, kcalAdmin1}, {"", kcalAdmin1},     {"PEER:", kcalAdmin1},
                      {"peer:", kcalAdmin3}, {"carol", kcalNONE},  {"carol", kcalOwner},
                      {"carol", -1},         {Long.c_str(), kcalAdmin4}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Name != nullptr ? R.Name : "(null)") + " role " +
                 std::to_string(R.Role));
    EXPECT_EQ(FAILURE, KSchedAddAdmin(R.Name, static_cast<KRoleEnum>(R.Role)));
  }
  // Role 1 is left out because it already holds "root".
  for (int Role = 2; Role <= 5; Role++)
    EXPECT_TRUE(Members(Role).empty()) << Role;
  // One character shorter fits exactly and is accepted, which fixes the limit from the other side.
  EXPECT_EQ(SUCCESS, KSchedAddAdmin(std::string(KMAX_NAME - 1, 'u').c_str(), kcalAdmin4));
}

// The prefix is refused on its own but accepted with a name after it, and the whole text is
// stored, prefix included.
TEST_F(KSchedAdminTest, PeerNamesAreMembers)
{
  EXPECT_EQ(SUCCESS, KSchedAddAdmin("PEER:cluster2", kcalAdmin1));
  EXPECT_EQ((std::vector<std::string>{"root", "PEER:cluster2"}), Members(kcalAdmin1));
}

TEST_F(KSchedAdminTest, SixtyFifthUserIsRefusedWithTheLimitMessage)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 1);
  // Fills the role with user0 to user63, the full 64 entries.
  for (int I = 0; I < KMAX_ADMINUSERS; I++)
    ASSERT_EQ(SUCCESS, KSchedAddAdmin(("user" + std::to_string(I)).c_str(), kcalAdmin5));
  EXPECT_EQ(FAILURE, KSchedAddAdmin("user64", kcalAdmin5));
  // A full list still accepts a name it holds, so the search for duplicates has to come before the
  // limit check.
  EXPECT_EQ(SUCCESS, KSchedAddAdmin("user63", kcalAdmin5)); // still there
  EXPECT_EQ(64u, Members(kcalAdmin5).size());
  // The entry after the last user must stay empty, since readers of the list stop there.
  EXPECT_STREQ("", KSched.Admin[kcalAdmin5].UName[KMAX_ADMINUSERS]);
  // Closes the log before its file is read back.
  KLogReset();
  EXPECT_NE(std::string::npos,
            ReadFile(Log).find("The maximum number of 'admin users' (64) has been reached."));
}

TEST_F(KSchedAdminTest, JournalLines)
{
  struct Row {
    KRMFuncEnum Action;
    const char *Msg;
    const char *Want;
  };
  // For most actions a null or empty message either drops the brackets or gives "operation details
  // not available", depending on the action. Job start prints the node list and takes no notice of
  // the message.
  const Row Rows[] = {
    {krmJobCancel, "user request", "Command:  terminate job j1 (user request)\n"},
    {krmJobCancel, nullptr, "Command:  terminate job j1\n"},
    {krmJobModify, "walltime=10", "Command:  jobmodify on job j1 (walltime=10)\n"},
    {krmJobResume, "", "Command:  jobresume on job j1 - operation details not available\n"},
    {krmJobSuspend, nullptr, "Command:  jobsuspend on job j1 - operation details not available\n"},
    {krmXJobSignal, "SIGTERM", "Command:  jobsignal on job j1 (SIGTERM)\n"},
    {krmJobRequeue, "preempted", "Command:  requeue job j1 (preempted)\n"},
    {krmJobRequeue, nullptr, "Command:  requeue job j1\n"},
    {krmJobStart, "ignored", "Command:  start job j1 on node list a,a,b\n"},
    {krmNodeModify, "state=drained", "Command:  modify node j1 (state=drained)\n"},
    {krmNodeModify, nullptr, "Command:  modify node j1 - operation details not available\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Want);
    char Line[KMAX_LINE];
    // The node list is passed for every action, which also shows that the other lines do not print
    // it. Its repeated "a" is kept as given.
    ASSERT_EQ(SUCCESS, KSchedTestOpToString(R.Action, "j1", R.Msg, "a,a,b", Line));
    EXPECT_STREQ(R.Want, Line);
  }
  // Starts with old text to show that an action without a journal line clears the buffer as well
  // as failing.
  char Line[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KSchedTestOpToString(krmJobSubmit, "j1", "x", nullptr, Line));
  EXPECT_STREQ("", Line);
  EXPECT_EQ(FAILURE, KSchedTestOpToString(krmJobCancel, nullptr, "x", nullptr, Line));
}

TEST_F(KSchedAdminTest, LongStartNodeListIsShortened)
{
  std::string List;
  // Builds distinct names until the list passes 600 characters, well over the 512 that are
  // printed.
  while (List.size() < 600)
    List += "node" + std::to_string(List.size()) + ",";
  char Line[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KSchedTestOpToString(krmJobStart, "j2", nullptr, List.c_str(), Line));
  EXPECT_EQ("Command:  start job j2 on node list " + List.substr(0, 512) + "...\n", Line);

  // Exactly 512 characters is the longest list printed whole, without the dots.
  std::string Exact(512, 'n');
  ASSERT_EQ(SUCCESS, KSchedTestOpToString(krmJobStart, "j2", nullptr, Exact.c_str(), Line));
  EXPECT_EQ("Command:  start job j2 on node list " + Exact + "\n", Line);
}

TEST_F(KSchedAdminTest, TestOpsAppendToTheJournal)
{
  kjob_t J{};
  KUStrCpy(J.Name, "job.7", KMAX_NAME);
  knode_t N{};
  KUStrCpy(N.Name, "n01", KMAX_NAME);

  EXPECT_EQ(nullptr, KSched.TestModeBuffer);
  EXPECT_EQ(SUCCESS, KSchedAddTestOp(krmJobCancel, &J, "by admin"));
  EXPECT_EQ(KMAX_TESTBUFFER, KSched.TestModeBufferSize);
  EXPECT_EQ(SUCCESS, KSchedAddTestOp(krmNodeModify, &N, nullptr));
  // An action that has no journal line still returns SUCCESS here, although KSchedTestOpToString
  // fails for such an action.
  EXPECT_EQ(SUCCESS, KSchedAddTestOp(krmPing, &J, "x")); // not journalled
  EXPECT_EQ(SUCCESS, KSchedAddTestOp(krmJobRequeue, &J, nullptr));
  EXPECT_EQ("Command:  terminate job job.7 (by admin)\n"
            "Command:  modify node n01 - operation details not available\n"
            "Command:  requeue job job.7\n",
            Journal());
  EXPECT_EQ(FAILURE, KSchedAddTestOp(krmJobCancel, nullptr, "x"));
}

TEST_F(KSchedAdminTest, FullJournalCutsTheLastLine)
{
  kjob_t J{};
  KUStrCpy(J.Name, "j", KMAX_NAME);
  std::string Msg(900, 'm');
  // A whole line would take 929 characters: 27 before the message, 900 of message and 2 after it.
  // Eighty of them come to 74320, which is meant to overrun the buffer; each call must still
  // succeed.
  for (int I = 0; I < 80; I++)
    EXPECT_EQ(SUCCESS, KSchedAddTestOp(krmJobCancel, &J, Msg.c_str()));
  std::string Text = Journal();
  // One byte of the buffer is kept for the terminating null.
  EXPECT_EQ(static_cast<std::size_t>(KMAX_TESTBUFFER - 1), Text.size());
  EXPECT_EQ(0u, Text.find("Command:  terminate job j (mmm"));
}

TEST_F(KSchedAdminTest, MemorySizesStaySortedAndDistinct)
{
  // The sizes come out of order and 128 comes twice, so both the sorting and the duplicate check
  // are used.
  for (int M : {512, 128, 256, 128})
    EXPECT_EQ(SUCCESS, KSchedAddCfgMem(M));
  EXPECT_EQ((std::vector<int>{128, 256, 512, -1}), CfgMem());
  EXPECT_EQ(512, KSched.MaxCfgMem);
  KSchedAddCfgMem(64);
  KSchedAddCfgMem(1024);
  KSchedAddCfgMem(300);
  EXPECT_EQ((std::vector<int>{64, 128, 256, 300, 512, 1024, -1}), CfgMem());
  EXPECT_EQ(1024, KSched.MaxCfgMem);
  KSchedAddCfgMem(-1); // the terminator is never a value
  EXPECT_EQ((std::vector<int>{64, 128, 256, 300, 512, 1024, -1}), CfgMem());
}

TEST_F(KSchedAdminTest, FullMemoryListKeepsItsValues)
{
  for (int I = 1; I <= KMAX_CFGMEM; I++)
    KSchedAddCfgMem(I * 10);
  // All KMAX_CFGMEM values are held, plus the terminator.
  ASSERT_EQ(static_cast<std::size_t>(KMAX_CFGMEM + 1), CfgMem().size());
  KSchedAddCfgMem(999999); // larger than all: not added
  KSchedAddCfgMem(15);     // would push a value out: not added
  std::vector<int> C = CfgMem();
  ASSERT_EQ(static_cast<std::size_t>(KMAX_CFGMEM + 1), C.size());
  EXPECT_EQ(10, C[0]);
  EXPECT_EQ(20, C[1]);
  // The largest stored value is still in its place, so the refused 15 did not shift the list.
  EXPECT_EQ(KMAX_CFGMEM * 10, C[KMAX_CFGMEM - 1]);
  EXPECT_EQ(-1, C[KMAX_CFGMEM]);
  EXPECT_EQ(999999, KSched.MaxCfgMem); // the largest value seen is still recorded
}

// A node with no memory set and a null node both succeed and leave just the terminator.
TEST_F(KSchedAdminTest, NodeWithoutKnownMemoryAddsNothing)
{
  knode_t N{};
  EXPECT_EQ(SUCCESS, KSchedUpdateCfgRes(&N));
  EXPECT_EQ(SUCCESS, KSchedUpdateCfgRes(nullptr));
  EXPECT_EQ((std::vector<int>{-1}), CfgMem());
}

TEST_F(KSchedAdminTest, AddressListGrowsByTwentyFive)
{
  kvaddress_t *L = nullptr;
  int Size = 0;
  // Fills entries 0 to 24, one whole block; the next call is the one that has to grow the list.
  for (int I = 0; I < 25; I++) {
    std::string H = "vh" + std::to_string(I);
    ASSERT_EQ(SUCCESS, KSchedAddToAddressList(H.c_str(), ("10.0.0." + std::to_string(I)).c_str(),
                                              &L, &Size));
  }
  EXPECT_EQ(25, Size);
  ASSERT_EQ(SUCCESS, KSchedAddToAddressList("vh25", "10.0.0.25", &L, &Size));
  EXPECT_EQ(50, Size);
  EXPECT_STREQ("vh25", L[25].HName);
  EXPECT_STREQ("10.0.0.25", L[25].Address);
  EXPECT_TRUE(L[25].IsAvail);
  EXPECT_STREQ("vh0", L[0].HName); // earlier entries copied over
  EXPECT_STREQ("10.0.0.24", L[24].Address);
  // Entries beyond the last one used must be empty, because an empty host name marks a free entry.
  EXPECT_STREQ("", L[26].HName);
  EXPECT_FALSE(L[26].IsAvail);
  // The list belongs to the caller here, unlike the one held in KSched.
  KUFree(&L);
}

TEST_F(KSchedAdminTest, AddressListOnTheSchedulerRecord)
{
  ASSERT_EQ(SUCCESS, KSchedAddToAddressList("a", "1.1.1.1", &KSched.AddrList, &KSched.AddrListSize));
  ASSERT_EQ(SUCCESS, KSchedAddToAddressList("b", "2.2.2.2", &KSched.AddrList, &KSched.AddrListSize));
  EXPECT_EQ(25, KSched.AddrListSize);
  EXPECT_STREQ("b", KSched.AddrList[1].HName);
  // KSchedReset (TearDown) releases the list.
}

TEST_F(KSchedAdminTest, AddressListRefusesMissingArguments)
{
  kvaddress_t *L = nullptr;
  int Size = 0;
  EXPECT_EQ(FAILURE, KSchedAddToAddressList(nullptr, "1.1.1.1", &L, &Size));
  EXPECT_EQ(FAILURE, KSchedAddToAddressList("h", nullptr, &L, &Size));
  EXPECT_EQ(FAILURE, KSchedAddToAddressList("h", "1.1.1.1", nullptr, &Size));
  EXPECT_EQ(FAILURE, KSchedAddToAddressList("h", "1.1.1.1", &L, nullptr));
  EXPECT_EQ(FAILURE, KSchedAddToAddressList("", "1.1.1.1", &L, &Size)); // "" marks a free entry
  // A refused call must not allocate a list or change the size.
  EXPECT_EQ(nullptr, L);
  EXPECT_EQ(0, Size);
}

} // namespace
