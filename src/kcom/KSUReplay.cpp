// Replay windows of signed requests: SSS2 envelopes and keyword requests with a checked
// header share one memory of the requests seen within the clock-skew window.
//
// Memory is bounded by count: at most KSU_REPLAY_MAX requests (a 16-byte digest and an
// expiry each, about 90 bytes with the table's overhead, so some 90 MiB when full) are
// remembered at once. An entry is never dropped before it expires to make room: while the
// memory is full of unexpired entries, new signed requests are refused as busy and the
// client may send again once older entries expire.
#include "KSU.h"

#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <openssl/evp.h>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KSUPrivate.h"
#include "KUFork.h"
#include "kuvo-global.h"

#define KSU_REPLAY_NO_SKEW 3600 // seconds remembered while the time-stamp check is off

namespace {
using ksudigest_t = std::array<unsigned char, 16>;

struct ksudigesthash_t {
  size_t operator()(const ksudigest_t &D) const
  {
    size_t H;
    memcpy(&H, D.data(), sizeof(H));
    return H;
  }
};

using ksuexpiry_t = std::pair<long, ksudigest_t>; // expiry (epoch seconds), digest
} // namespace

static std::mutex __KSUReplayMutex; // guards everything below
// The user-interface child forked from a busy server checks requests too.
[[maybe_unused]] static const bool __KSUReplayForkSafe = KUForkRegister(&__KSUReplayMutex);
static std::unordered_map<ksudigest_t, long, ksudigesthash_t> __KSUSeen; // digest -> expiry
// Soonest expiry first, so every expired entry can be let go, whatever order they came in.
static std::priority_queue<ksuexpiry_t, std::vector<ksuexpiry_t>, std::greater<ksuexpiry_t>>
    __KSUExpiry;
static size_t __KSUReplayLimit = KSU_REPLAY_MAX;

// SHA-256 fetched from the provider once: handing EVP_Digest the built-in name fetches it
// again on every call, which cost more than the hashing itself. Kept for the process's life.
static const EVP_MD *__KSUSHA256()
{
  static const EVP_MD *const MD = []() -> const EVP_MD * {
    EVP_MD *F = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return (F != nullptr) ? F : EVP_sha256();
  }();
  return MD;
}

// The first 16 bytes of the SHA-256 of Id.
static ksudigest_t __KSUDigestOf(const std::string &Id)
{
  unsigned char MD[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  ksudigest_t D{};
  if (EVP_Digest(Id.data(), Id.size(), MD, &Len, __KSUSHA256(), nullptr) == 1 && Len >= D.size())
    memcpy(D.data(), MD, D.size());
  else {
    // Without a digest (an OpenSSL failure) two string hashes still tell requests apart.
    size_t H1 = std::hash<std::string>{}(Id);
    size_t H2 = std::hash<std::string>{}(Id + "\n");
    memcpy(D.data(), &H1, sizeof(H1));
    memcpy(D.data() + sizeof(H1), &H2, sizeof(H2));
  }
  return D;
}

// Lets go of every entry expired at Now (guarded by __KSUReplayMutex).
static void __KSUForgetExpired(long Now)
{
  while (!__KSUExpiry.empty() && __KSUExpiry.top().first < Now) {
    auto It = __KSUSeen.find(__KSUExpiry.top().second);
    // A digest seen again after it expired has a newer entry of its own.
    if (It != __KSUSeen.end() && It->second == __KSUExpiry.top().first)
      __KSUSeen.erase(It);
    __KSUExpiry.pop();
  }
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
  __KSUForgetExpired(Now);
  auto It = __KSUSeen.find(D);
  if (It != __KSUSeen.end() && It->second >= Now)
    return KSU_REPLAY_SEEN;
  if (It == __KSUSeen.end() && __KSUSeen.size() >= __KSUReplayLimit)
    return KSU_REPLAY_FULL;
  __KSUSeen[D] = Expires;
  __KSUExpiry.push({Expires, D});
  return KSU_REPLAY_NEW;
}

void KSUReplaySetLimit(long Max)
{
  std::lock_guard<std::mutex> Lock(__KSUReplayMutex);
  __KSUReplayLimit = (Max > 0) ? static_cast<size_t>(Max) : KSU_REPLAY_MAX;
}

void __KSUReplayReset()
{
  std::lock_guard<std::mutex> Lock(__KSUReplayMutex);
  __KSUSeen.clear();
  __KSUExpiry = decltype(__KSUExpiry)();
  __KSUReplayLimit = KSU_REPLAY_MAX;
}
