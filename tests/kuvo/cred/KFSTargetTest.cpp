// Fairshare targets and caps read from and written as text.
#include "KFSTarget.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The same text can read differently as a target and as a cap: "25%" is refused as a target, while
// "40%" is a relative cap. An unknown suffix makes a target fail but leaves a cap relative.
TEST(KFSTargetFromString, ReadsTargetsAndCapsWithTheirModes)
{
  struct Row { const char *Name, *In; bool IsTarget; int RC; double V; KFSTargetEnum M; };
  const Row Rows[] = {
    {"plain target", "25", true, SUCCESS, 25, kfstTarget},
    {"floor", "25+", true, SUCCESS, 25, kfstFloor},
    {"ceiling", "12.5-", true, SUCCESS, 12.5, kfstCeiling},
    {"a cap suffix is no target mode", "25%", true, FAILURE, 0, kfstNONE},
    {"trailing text is no target mode", "25abc", true, FAILURE, 0, kfstNONE},
    {"no number", "high", true, FAILURE, 0, kfstNONE},
    {"not finite", "inf", true, FAILURE, 0, kfstNONE},
    {"plain cap is relative", "40", false, SUCCESS, 40, kfstCapRel},
    {"relative cap", "40%", false, SUCCESS, 40, kfstCapRel},
    {"absolute cap", "1000^", false, SUCCESS, 1000, kfstCapAbs},
    {"unknown cap suffix reads as relative", "40+", false, SUCCESS, 40, kfstCapRel},
    {"cap without number", "", false, FAILURE, 0, kfstNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // F starts zeroed for each row, so the checks below also show that the pair not asked for,
    // target or cap, stays at 0 and kfstNONE, and that a failed read leaves both pairs so.
    kfs_t F{};
    EXPECT_EQ(R.RC, KFSTargetFromString(&F, R.In, R.IsTarget));
    EXPECT_DOUBLE_EQ(R.IsTarget ? R.V : 0.0, F.FSTarget);
    EXPECT_EQ(R.IsTarget ? R.M : kfstNONE, F.FSTargetMode);
    EXPECT_DOUBLE_EQ(R.IsTarget ? 0.0 : R.V, F.FSCap);
    EXPECT_EQ(R.IsTarget ? kfstNONE : R.M, F.FSCapMode);
  }
  kfs_t F{};
  EXPECT_EQ(FAILURE, KFSTargetFromString(nullptr, "1", true));
  EXPECT_EQ(FAILURE, KFSTargetFromString(&F, nullptr, true));
}

// Each value is written and read back: 12.5 as a floor gives "12.50+", which reads as 12.5 and
// kfstFloor. The values have at most two decimals, so the text loses nothing.
TEST(KFSTargetToString, WritesTwoDecimalsAndTheModeCharacterThatReadsBack)
{
  struct Row { const char *Name; double V; KFSTargetEnum M; bool IsTarget; const char *Want; };
  const Row Rows[] = {
    {"target", 25, kfstTarget, true, "25.00"},   {"floor", 12.5, kfstFloor, true, "12.50+"},
    {"ceiling", 3, kfstCeiling, true, "3.00-"},  {"relative cap", 40, kfstCapRel, false, "40.00%"},
    {"absolute cap", 1000, kfstCapAbs, false, "1000.00^"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string S = KFSTargetToString(R.V, R.M);
    EXPECT_EQ(R.Want, S);
    kfs_t F{};
    // The text does not say whether it is a target or a cap, so the reader has to be told through
    // IsTarget.
    ASSERT_EQ(SUCCESS, KFSTargetFromString(&F, S.c_str(), R.IsTarget));
    EXPECT_DOUBLE_EQ(R.V, R.IsTarget ? F.FSTarget : F.FSCap);
    EXPECT_EQ(R.M, R.IsTarget ? F.FSTargetMode : F.FSCapMode);
  }
}

} // namespace
