// A flat table of replay entries: open addressing with linear probing over 20-byte slots.
// Expired entries are not erased one by one: their slots are taken by the next entry whose
// probe passes them, and every rebuild (when 80 % of the slots are used, or when fewer than
// a quarter of the last rebuild's entries are still live) copies only the live ones into a
// table sized for them at 64 %. So a held entry costs 20 / 0.64 = 31.25 bytes right after
// a rebuild, and never more than 25 bytes per used slot once the table fills.
#include "KSUReplayTable.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
// Slots a table starts with.
constexpr size_t KSU_REPLAY_MIN_SLOTS = 16;
} // namespace

int32_t ksureplaytable_t::Rel(long T) const
{
  long D;
  if (__builtin_sub_overflow(T, Base, &D))
    return (T > Base) ? INT32_MAX : EMPTY + 1;
  return static_cast<int32_t>(std::clamp<long>(D, EMPTY + 1L, INT32_MAX));
}

size_t ksureplaytable_t::Home(const ksudigest_t &D, size_t Cap) const
{
  uint64_t H;
  memcpy(&H, D.data(), sizeof(H));
  // The digest is uniform: its high bits scaled to the table pick the slot.
  return static_cast<size_t>((static_cast<unsigned __int128>(H) * Cap) >> 64);
}

void ksureplaytable_t::Rebuild()
{
  size_t Want = std::max(KSU_REPLAY_MIN_SLOTS, (Live + 1) * 25 / 16 + 1);
  std::vector<slot_t> Old(Want, slot_t{{}, EMPTY});
  Old.swap(Slots);
  Used = 0;
  for (const slot_t &S : Old) {
    if (S.Exp == EMPTY || Dead(S))
      continue;
    ksudigest_t D;
    memcpy(D.data(), S.D, D.size());
    size_t I = Home(D, Want);
    while (Slots[I].Exp != EMPTY)
      I = (I + 1 == Want) ? 0 : I + 1;
    Slots[I] = S;
    Used++;
  }
  Built = Live;
}

void ksureplaytable_t::Advance(long Now)
{
  if (!HaveBase) {
    Base = Now;
    HaveBase = true;
    Last = Now;
    NowRel = 0;
    return;
  }
  // Entries already let go of stay forgotten when the clock steps back.
  if (Now < Last)
    Rebuild();
  Last = Now;
  NowRel = Rel(Now);
  while (!ByExpiry.empty() && ByExpiry.begin()->first < NowRel) {
    Live -= ByExpiry.begin()->second;
    ByExpiry.erase(ByExpiry.begin());
  }
  long D;
  if (Live == 0 && (__builtin_sub_overflow(Now, Base, &D) || D != NowRel)) {
    // The clock is far from Base and nothing is held: count from Now instead.
    Clear();
    Advance(Now);
    return;
  }
  // Memory held for a load that has expired is given back.
  if (Slots.size() > KSU_REPLAY_MIN_SLOTS && Live < Built / 4)
    Rebuild();
}

int ksureplaytable_t::Check(const ksudigest_t &D, long Expires, long Now)
{
  Advance(Now);
  if ((Used + 1) * 5 > Slots.size() * 4)
    Rebuild();
  size_t Cap = Slots.size();
  size_t I = Home(D, Cap);
  size_t Free = SIZE_MAX; // the slot the entry goes to: its own dead one, the first dead one passed
  for (;; I = (I + 1 == Cap) ? 0 : I + 1) {
    const slot_t &S = Slots[I];
    if (S.Exp == EMPTY)
      break;
    if (memcmp(S.D, D.data(), D.size()) == 0) {
      if (!Dead(S))
        return KSU_REPLAY_SEEN;
      Free = I;
      break;
    }
    if (Free == SIZE_MAX && Dead(S))
      Free = I;
  }
  if (Live >= Limit)
    return KSU_REPLAY_FULL;
  if (Free == SIZE_MAX) {
    Free = I;
    Used++;
  }
  int32_t E = Rel(Expires);
  memcpy(Slots[Free].D, D.data(), D.size());
  Slots[Free].Exp = E;
  Live++;
  ByExpiry[E]++;
  return KSU_REPLAY_NEW;
}

void ksureplaytable_t::Clear()
{
  std::vector<slot_t>().swap(Slots);
  ByExpiry.clear();
  Used = Live = Built = 0;
  HaveBase = false;
  NowRel = EMPTY;
}

size_t ksureplaytable_t::Bytes() const
{
  // A map node: the value and about four words of links and colour, as allocated.
  return Slots.capacity() * sizeof(slot_t) + ByExpiry.size() * (sizeof(std::pair<int32_t, uint32_t>) + 40);
}
