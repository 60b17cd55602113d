// The lock of the statistics records: writers on the main thread take it exclusively
// (KStatWriteGuard), request handlers on other threads that read records take it shared.
// It lives in the core library with the records, so every library that writes statistics
// takes the same lock its readers take.
#pragma once

#include <shared_mutex>

// Guards the statistics records (KStat, credential, partition, node and template records)
// and their interval arrays.
std::shared_mutex &KStatRecordLock();

// Holds KStatRecordLock exclusively for its scope. Nested guards of one thread take it once,
// so a writer may call another writer. N.B. a thread holding it must not take it shared.
class KStatWriteGuard {
 public:
  KStatWriteGuard();
  ~KStatWriteGuard();
  KStatWriteGuard(const KStatWriteGuard &) = delete;
  KStatWriteGuard &operator=(const KStatWriteGuard &) = delete;
};
