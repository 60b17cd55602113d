// Replay windows of signed requests: SSS2 envelopes and keyword requests with a checked
// header share one memory of the requests seen within the clock-skew window.
//
// Each request is remembered as a 16-byte digest and its expiry in a flat table (about 25
// to 31 bytes a request, KSUReplayTable.cpp). Memory is bounded by count too: at most
// KSU_REPLAY_MAX requests are remembered at once. An entry is never dropped before it
// expires to make room: while the memory is full of unexpired entries, new signed requests
// are refused as busy and the client may send again once older entries expire.
#include "KSU.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "KSUPrivate.h"
#include "KSUReplayTable.h"
#include "KUFork.h"
#include "KUSHA.h"
#include "kuvo-global.h"

#define KSU_REPLAY_NO_SKEW 3600 // seconds remembered while the time-stamp check is off

static std::mutex __KSUReplayMutex; // guards everything below
// The user-interface child forked from a busy server checks requests too.
[[maybe_unused]] static const bool __KSUReplayForkSafe = KUForkRegister(&__KSUReplayMutex);
static ksureplaytable_t __KSUSeen = [] {
  ksureplaytable_t T;
  T.SetLimit(KSU_REPLAY_MAX);
  return T;
}();

// The first 16 bytes of the SHA-256 of Id.
static ksudigest_t __KSUDigestOf(const std::string &Id)
{
  unsigned char MD[KSHA256_DIGEST_SIZE];
  KSecSHA256(reinterpret_cast<const unsigned char *>(Id.data()), Id.size(), MD);
  ksudigest_t D{};
  memcpy(D.data(), MD, D.size());
  return D;
}

int __KSUReplayCheck(const std::string &Id, long TS, long Now)
{
  long Window = (KSched.ClockSkew >= 0) ? KSched.ClockSkew : KSU_REPLAY_NO_SKEW;
  // A request stays acceptable until its time stamp is ClockSkew old; with the check off its
  // time stamp says nothing, so it is remembered from its arrival.
  long Base = (KSched.ClockSkew >= 0 && TS > Now) ? TS : Now;
  long Expires;
  if (__builtin_add_overflow(Base, Window, &Expires))
    Expires = LONG_MAX;

  ksudigest_t D = __KSUDigestOf(Id);
  std::lock_guard<std::mutex> Lock(__KSUReplayMutex);
  return __KSUSeen.Check(D, Expires, Now);
}

void KSUReplaySetLimit(long Max)
{
  std::lock_guard<std::mutex> Lock(__KSUReplayMutex);
  __KSUSeen.SetLimit((Max > 0) ? static_cast<size_t>(Max) : KSU_REPLAY_MAX);
}

void __KSUReplayReset()
{
  std::lock_guard<std::mutex> Lock(__KSUReplayMutex);
  __KSUSeen.Clear();
  __KSUSeen.SetLimit(KSU_REPLAY_MAX);
}
