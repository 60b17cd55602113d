// The server functions as the configuration and scheduler libraries reach them: what each
// call does with no table registered, and that the registered table reaches the server.
#include "KSysDir.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "KJobAction.h"
#include "KSysQueue.h"
#include "KSysRegister.h"
#include "kuvo-global.h"

namespace {

class KSysDirTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Saved = KSysDirGet();
    KSchedReset();
    KSysQueueReset();
  }
  void TearDown() override
  {
    KSysDirSet(Saved);
    KSysQueueReset();
    KSchedReset();
  }

  static kjob_action_t *Action(const char *User)
  {
    kjob_action_t *JA = nullptr;
    KJobActionAllocate(&JA);
    snprintf(JA->User, sizeof(JA->User), "%s", User);
    return JA;
  }

  const ksysdir_t *Saved = nullptr;
};

// Without the server: events are not recorded, job actions are refused and never wait,
// the job table keeps only its size, no signal handler, no build text, no event file.
TEST_F(KSysDirTest, WithoutATableEachCallDoesWhatAProgramWithoutTheServerNeeds)
{
  KSysDirSet(nullptr);

  long EID = 42;
  EXPECT_EQ(SUCCESS, KSysDirRecordEvent(kxoSched, "s", krelSchedStart, nullptr, nullptr, &EID,
                                        FALSE));
  EXPECT_EQ(42, EID);

  kjob_action_t *JA = Action("ann");
  int ID = 5;
  EXPECT_EQ(FAILURE, KSysDirAddJobAction(JA, &ID, TRUE));
  EXPECT_EQ(5, ID);
  KJobActionDestroy(&JA); // refused: still ours

  kjob_action_t *Marker = Action("bob");
  kjob_action_t *Out = Marker;
  EXPECT_EQ(FAILURE, KSysDirDequeueJobAction(&Out));
  EXPECT_EQ(Marker, Out);
  KJobActionDestroy(&Marker);
  EXPECT_EQ(TRUE, KSysDirJobActionQueueIsEmpty());

  EXPECT_EQ(SUCCESS, KSysDirAllocJobTable(77));
  EXPECT_EQ(77, KSched.M[kxoJob]);
  EXPECT_EQ(SUCCESS, KSysDirHandleSignals());
  EXPECT_EQ(nullptr, KSysDirShowBuildInfo());

  FILE *FP = stdin;
  EXPECT_EQ(FAILURE, KSysDirStatOpenFile(KSched.Time, &FP));
  EXPECT_EQ(nullptr, FP);
}

// Registered: job actions go through the server's queue in order, and the build text is the
// server's.
TEST_F(KSysDirTest, RegisteredTableReachesTheServerQueue)
{
  KSysDirSet(nullptr);
  KSysRegister();
  KSysJobActionQueueCreate();

  kjob_action_t *First = Action("ann");
  kjob_action_t *Second = Action("bob");
  ASSERT_EQ(SUCCESS, KSysDirAddJobAction(First, nullptr, FALSE));
  ASSERT_EQ(SUCCESS, KSysDirAddJobAction(Second, nullptr, FALSE));
  EXPECT_EQ(FALSE, KSysDirJobActionQueueIsEmpty());
  EXPECT_EQ(2, KSysJobActionQueueSize());

  kjob_action_t *Out = nullptr;
  ASSERT_EQ(SUCCESS, KSysDirDequeueJobAction(&Out));
  EXPECT_EQ(First, Out);
  KJobActionDestroy(&Out);
  ASSERT_EQ(SUCCESS, KSysDirDequeueJobAction(&Out));
  EXPECT_EQ(Second, Out);
  KJobActionDestroy(&Out);
  EXPECT_EQ(TRUE, KSysDirJobActionQueueIsEmpty());

  const char *Info = KSysDirShowBuildInfo();
  ASSERT_NE(nullptr, Info);
  EXPECT_NE("", std::string(Info));
}

// A table with members left null takes the unregistered behaviour for those calls only.
TEST_F(KSysDirTest, NullMemberTakesTheDefaultForItsCallOnly)
{
  KSysRegister();
  static ksysdir_t Partial;
  Partial = *KSysDirGet();
  Partial.AllocJobTable = nullptr;
  Partial.ShowBuildInfo = nullptr;
  KSysDirSet(&Partial);

  EXPECT_EQ(SUCCESS, KSysDirAllocJobTable(9));
  EXPECT_EQ(9, KSched.M[kxoJob]);
  EXPECT_EQ(nullptr, KSysDirShowBuildInfo());
  EXPECT_EQ(TRUE, KSysDirJobActionQueueIsEmpty());
}

} // namespace
