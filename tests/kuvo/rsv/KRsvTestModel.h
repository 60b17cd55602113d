// Shared fixture of the reservation tests: fresh credential, partition, node and trigger
// tables, a fixed clock, and reservation records that free what they own at the end.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KTestLog.h"
#include "kuvo.h"

#define KRSVTEST_NOW 1700000000L

// The preemption policy of this test build: every preemption is allowed when true (reset to
// false by the fixture).
extern bool KRsvTestPreemptAllowed;

class KRsvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A reservation record named Name, kept (and its owned fields freed) until the test ends.
  krsv_t *Rsv(const char *Name);
  // Frees the owned fields of R that the reservation units fill.
  static void FreeFields(krsv_t *R);

  // Sets A of R from a writable copy of Text (the setter may split its text).
  static int Set(krsv_t *R, KRsvAttrEnum A, const char *Text, KObjectSetModeEnum Mode = kSet);
  // The text form of A of R (FAILURE gives "<failure>").
  static std::string Show(const krsv_t *R, KRsvAttrEnum A, KFormatModeEnum Mode = kfmNONE);

  void CaptureLog(int Threshold = 9) { TestLog.Start(Threshold); }
  std::string LogText() { return TestLog.Text(); }

  KTestLog TestLog;
  std::deque<std::unique_ptr<krsv_t>> Rsvs;
};
