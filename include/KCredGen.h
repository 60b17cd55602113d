// The change count of the credential settings that a job's effective flags and its policy
// structures are worked out from: the user, group, account, class and QoS records' flags,
// required reservations, preemption thresholds, distribution policy and limit sets
// (with their pairing tables), the records themselves (made, freed) and which record is
// the DEFAULT one of its type.
//
// N.B. Every writer of those settings calls KCredSettingsChanged as it writes (one that may
// change nothing calls it anyway). The setters that drivers call again every poll with the
// same values call it only on a real change: the class setters when KCredSettingsPrint of the
// class moved, KCredSetAttr for a limit when KCredLimitsPrint moved, KCredProcessConfig when
// the record's print over the whole line moved (keys it cannot compare always call it), and
// never for a job-template value (the templates are not among the settings). KJobVerifyPolicyStructures keeps the count at which it
// made each set of credentials' structures and skips a set made at the current count, so a
// writer that forgets the call leaves credentials with stale limits. (The effective flags
// are worked out in every poll; their writers bump the count all the same, so that a later
// reader of those settings can rely on it.)
#pragma once

#include <atomic>

#include "kuvo-limit.h"
#include "kuvo-fairshare.h"

struct kfs_t;
struct kcredl_t;

extern std::atomic<unsigned long> KCredSettingsCount; // defined in KCredDir.cpp; starts at 1

inline void KCredSettingsChanged()
{
  KCredSettingsCount.fetch_add(1, std::memory_order_relaxed);
}

inline unsigned long KCredSettingsNow()
{
  return KCredSettingsCount.load(std::memory_order_relaxed);
}

extern std::atomic<bool> KCredSettingsSkipOn; // defined in KCredDir.cpp; starts true

// Whether the readers may skip by the count (on unless a test turned it off). Off, every call
// works everything out again: the road the skips are compared with in tests.
inline void KCredSettingsSkip(bool On)
{
  KCredSettingsSkipOn.store(On, std::memory_order_relaxed);
}

inline bool KCredSettingsSkipping()
{
  return KCredSettingsSkipOn.load(std::memory_order_relaxed);
}

// A fingerprint of the settings in a credential's flag record F and limit set L that the count
// covers, for writers that may set a value it already has (a driver applying its queues'
// settings again every poll): such a writer takes it before and after and calls
// KCredSettingsChanged only when they differ. F: job flags, required reservation, overrun,
// defaults and allowed lists, priority and fairshare settings. L: which limit records,
// generic-limit tables and pairing entries exist (by address and count), the per-job node,
// submit and array caps, and the override pairings; not the limits inside a limit record,
// nor the job templates (no reader that skips by the count reads them). Either may be null.
unsigned long long KCredSettingsPrint(const kfs_t *F, const kcredl_t *L);
// The limits of L: the soft and hard limits of each limit record, of its generic-limit entries
// and of each pairing entry (by name), and which records are own or copied. Usage is left
// out. For writers of limits that may set a limit to the value it has. Null L: a constant.
unsigned long long KCredLimitsPrint(const kcredl_t *L);
