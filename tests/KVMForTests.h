// Virtual machines in tests of the libraries below the VM library: the real tables, reached
// through the directory that tests/KVMRegistered.cpp fills at load time.
#pragma once

#include "KUHash.h"
#include "KVM.h"
#include "kuvo-global.h"

// A live machine of id Id, made through the real find-or-create.
inline kvm_t *KVMForTests(const char *Id)
{
  kvm_t *V = nullptr;
  KVMAdd(Id, &V);
  return V;
}

// Destroys every live and completed machine and empties the tables.
inline void KVMForTestsClear()
{
  for (khash_t *T : {KSched.VMTable, KSched.VMCompletedTable})
    if (T != nullptr)
      KVMHashFree(T);
  KVMReset();
}
