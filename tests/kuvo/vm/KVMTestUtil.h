// Shared fixture of the virtual-machine tests: fresh VM, node and manager tables and a fixed
// clock, torn down whatever a test left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "KNode.h"
#include "KUStr.h"
#include "KVM.h"
#include "kuvo-global.h"

class KVMTest : public ::testing::Test {
 protected:
  static constexpr long Now = 1700000000;

  void SetUp() override
  {
    KVMReset();
    KNodeTableReset();
    KRMTableReset();
    // Other suites reset the scheduler's limits and leave the metric registry sized by the
    // old ones; a fresh registry follows the limits in force.
    KGMetricReset();
    KSched.Time = Now;
    KSched.Shutdown = FALSE;
    KSched.ProvRM = nullptr;
    KCP.CPExpirationTime = 3000000;
  }
  void TearDown() override
  {
    // Live and completed records are released through the real destructor.
    for (khash_t *T : {KSched.VMTable, KSched.VMCompletedTable})
      if (T != nullptr)
        KVMHashFree(T);
    KVMReset();
    KNodeTableReset();
    KRMTableReset();
  }
  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    return N;
  }
  static kvm_t *VM(const char *Id)
  {
    kvm_t *V = nullptr;
    EXPECT_EQ(SUCCESS, KVMAdd(Id, &V));
    return V;
  }
  // A real resource manager in slot I of KRM.
  static krm_t *RM(int I, const char *Name)
  {
    KUStrCpy(KRM[I].Name, Name, sizeof(KRM[I].Name));
    KRM[I].Type = krmtNative;
    return &KRM[I];
  }
};
