// The clock request record's text forms and ordering (kcpuclock_t, include/kuvo.h).
#include "kuvo.h"

#include <gtest/gtest.h>

// Each row gives a text, the expected return code, both parsed fields and the text rendered back.
// A failed parse is checked as closely as a good one: "performance:bogus" returns FAILURE yet
// leaves kpgpPerformance behind, while "bogus:2400" never gets as far as storing 2400.
TEST(kcpuclock_t, ReadsGovernorAndValueInEitherOrder)
{
  struct Row {
    const char *Name, *In;
    int RC;
    KProcessorGovernorPolicyEnum Gov;
    int Value;
    const char *Full; // ToString(false) after the parse
  };
  const Row Rows[] = {
      {"quoted, prefixed, upper-case MHz", "\"cpuclock=Performance:2400MHz\"", SUCCESS,
       kpgpPerformance, 2400, "cpuclock=Performance:2400mhz"},
      {"P-state then governor", "p3:ondemand", SUCCESS, kpgpOnDemand, 3, "cpuclock=OnDemand:P3"},
      {"governor alone", "powersave", SUCCESS, kpgpPowerSave, -1, "cpuclock=PowerSave"},
      {"highest P-state", "P15", SUCCESS, kpgpNONE, 15, "cpuclock=P15"},
      {"plain number above 15 is MHz", "1800", SUCCESS, kpgpNONE, 1800, "cpuclock=1800mhz"},
      {"zero is P-state 0", "0", SUCCESS, kpgpNONE, 0, "cpuclock=P0"},
      {"P-state past 15", "p16", FAILURE, kpgpNONE, -1, ""},
      {"negative number", "-5", FAILURE, kpgpNONE, -1, ""},
      {"number past int", "99999999999", FAILURE, kpgpNONE, -1, ""},
      {"unknown governor", "turbo", FAILURE, kpgpNONE, -1, ""},
      {"one letter", "x", FAILURE, kpgpNONE, -1, ""},
      {"bad first part stops", "bogus:2400", FAILURE, kpgpNONE, -1, ""},
      {"bad second part keeps the first", "performance:bogus", FAILURE, kpgpPerformance, -1,
       "cpuclock=Performance"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kcpuclock_t C;
    // No row expects 7, so a parse that left the old value in place would show up in the value
    // check below.
    C.cpuclock_value = 7; // reset by every parse
    EXPECT_EQ(R.RC, C.FromString(R.In));
    EXPECT_EQ(R.Gov, C.GovernorPolicy);
    EXPECT_EQ(R.Value, C.cpuclock_value);
    // Expected for failing rows too, so Initialized says that a parse took place, not that it
    // succeeded.
    EXPECT_EQ(TRUE, C.Initialized);
    EXPECT_EQ(R.Full, C.ToString(false));
  }
}

TEST(kcpuclock_t, EmptyTextIsRefusedAndValueOnlyFormDropsThePrefix)
{
  kcpuclock_t C;
  EXPECT_EQ(FAILURE, C.FromString(nullptr));
  EXPECT_EQ(FAILURE, C.FromString(""));
  EXPECT_FALSE(C.HasValue());
  EXPECT_EQ("", C.ToString(true));
  ASSERT_EQ(SUCCESS, C.FromString("conservative:p2"));
  EXPECT_EQ("Conservative:P2", C.ToString(true));
  C.Reset();
  EXPECT_FALSE(C.HasValue());
  EXPECT_EQ(-1, C.cpuclock_value);
  EXPECT_EQ(kpgpNONE, C.GovernorPolicy);
}

TEST(kcpuclock_t, OrdersByClockThenGovernor)
{
  // Sets the two fields directly instead of going through FromString, so the comparison also sees
  // -1, the value a record holds when no clock was given.
  auto Clock = [](int V, KProcessorGovernorPolicyEnum G) {
    kcpuclock_t C;
    C.cpuclock_value = V;
    C.GovernorPolicy = G;
    return C;
  };
  struct Row {
    const char *Name;
    kcpuclock_t A, B;
    bool Less;
  };
  // P-states sort against their numbers, so P5 comes before P2, while MHz values sort upwards. The
  // governor counts when the values are equal, as with 3 and 3, where Performance does not come
  // before OnDemand.
  const Row Rows[] = {
      {"lower MHz first", Clock(1800, kpgpNONE), Clock(2400, kpgpNONE), true},
      {"higher MHz not", Clock(2400, kpgpNONE), Clock(1800, kpgpNONE), false},
      {"higher P-state number first", Clock(5, kpgpNONE), Clock(2, kpgpNONE), true},
      {"lower P-state number not", Clock(2, kpgpNONE), Clock(5, kpgpNONE), false},
      {"no values: governors decide", Clock(-1, kpgpPowerSave), Clock(-1, kpgpPerformance), true},
      {"equal values: governors decide", Clock(3, kpgpPerformance), Clock(3, kpgpOnDemand), false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Less, R.A < R.B);
  }
}
