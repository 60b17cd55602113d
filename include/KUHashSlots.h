// A table of values by a 64-bit hash, held in the slots of one array (header only).
//
// Open addressing with linear probing, the array a power of two of slots at most 7/10 full:
// a lookup reads the slot its key's low bits pick and, rarely, the few after it, where a
// node-based map reads a bucket and then a node (two misses over a table of thousands). The
// key is taken as already mixed (a hash of the value it stands for), so its low bits are used
// as they are. Dropping an entry moves the entries after it in its run back into the hole,
// so no search ever stops short at one. References to values stay valid until an entry is
// added or dropped. Not locked: its owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class V>
class KUHashSlots {
 public:
  bool empty() const { return Used == 0; }
  size_t size() const { return Used; }
  size_t slots() const { return Slots.size(); }

  // The value of Key, or null.
  V *Find(uint64_t Key)
  {
    if (Used == 0)
      return nullptr;
    const size_t Mask = Slots.size() - 1;
    for (size_t S = Key & Mask;; S = (S + 1) & Mask) {
      Slot &X = Slots[S];
      if (!X.Full)
        return nullptr;
      if (X.Key == Key)
        return &X.Value;
    }
  }

  // The value of Key, a new value (V{}) when there was none.
  V &Get(uint64_t Key)
  {
    if (V *Found = Find(Key))
      return *Found;
    if (10 * (Used + 1) > 7 * Slots.size())
      Rebuild(SlotsFor(2 * (Used + 1)));
    Slot &X = Slots[FreeSlot(Key)];
    X.Full = true;
    X.Key = Key;
    X.Value = V{};
    Used++;
    return X.Value;
  }

  // Drops the entry of Key, if any.
  void Erase(uint64_t Key)
  {
    if (Used == 0)
      return;
    const size_t Mask = Slots.size() - 1;
    size_t S = Key & Mask;
    while (Slots[S].Full && Slots[S].Key != Key)
      S = (S + 1) & Mask;
    if (!Slots[S].Full)
      return;
    // The hole at S takes the next entry of the run whose home slot does not lie cyclically
    // in (S, N]: that entry's search passes S before it reaches N.
    for (size_t N = (S + 1) & Mask; Slots[N].Full; N = (N + 1) & Mask) {
      const size_t Home = Slots[N].Key & Mask;
      const bool Stays = (S < N) ? (Home > S && Home <= N) : (Home > S || Home <= N);
      if (Stays)
        continue;
      Slots[S] = std::move(Slots[N]);
      S = N;
    }
    Slots[S] = Slot{};
    Used--;
  }

  // Keeps only the entries whose value Keep(const V &) holds; the array is made again, sized
  // for those left, only when some go.
  template <class F>
  void KeepIf(F Keep)
  {
    size_t Left = 0;
    for (const Slot &X : Slots)
      Left += (X.Full && Keep(X.Value)) ? 1 : 0;
    if (Left == Used)
      return;
    if (Left == 0) {
      clear();
      return;
    }
    std::vector<Slot> Old(SlotsFor(Left));
    Old.swap(Slots);
    Used = 0;
    for (Slot &X : Old)
      if (X.Full && Keep(X.Value)) {
        Slots[FreeSlot(X.Key)] = std::move(X);
        Used++;
      }
  }

  // Calls Fn(Key, const V &) for each entry, in slot order.
  template <class F>
  void ForEach(F Fn) const
  {
    for (const Slot &X : Slots)
      if (X.Full)
        Fn(X.Key, X.Value);
  }

  void clear()
  {
    std::vector<Slot>().swap(Slots);
    Used = 0;
  }

 private:
  struct Slot {
    uint64_t Key = 0;
    bool Full = false;
    V Value{};
  };
  std::vector<Slot> Slots; // a power of two of them, or none
  size_t Used = 0;

  // Slots for N entries at most 7/10 full.
  static size_t SlotsFor(size_t N)
  {
    size_t Size = 16;
    while (10 * N > 7 * Size)
      Size *= 2;
    return Size;
  }
  size_t FreeSlot(uint64_t Key) const
  {
    const size_t Mask = Slots.size() - 1;
    size_t S = Key & Mask;
    while (Slots[S].Full)
      S = (S + 1) & Mask;
    return S;
  }
  // Size slots, the entries moved over.
  void Rebuild(size_t Size)
  {
    std::vector<Slot> Old(Size);
    Old.swap(Slots);
    for (Slot &X : Old)
      if (X.Full)
        Slots[FreeSlot(X.Key)] = std::move(X);
  }
};
