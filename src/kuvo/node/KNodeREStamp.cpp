// Change stamps of node reservation events (include/KNodeREStamp.h).
#include "KNodeREStamp.h"

#include <vector>

namespace {
// Per node-table slot: the clock value of the slot's last change. Nodes outside the table
// (slot out of range) share one stamp.
std::vector<unsigned long> __KNodeREStamps;
unsigned long __KNodeREStampOther = 0;
unsigned long __KNodeREClock = 0;
} // namespace

void KNodeRENoteChange(const knode_t *N)
{
  if (N == nullptr)
    return;
  const unsigned long Now = ++__KNodeREClock;
  if (N->Index < 0) {
    __KNodeREStampOther = Now;
    return;
  }
  const size_t Slot = static_cast<size_t>(N->Index);
  if (Slot >= __KNodeREStamps.size())
    __KNodeREStamps.resize(Slot + 1 + Slot / 2, 0);
  __KNodeREStamps[Slot] = Now;
}

unsigned long KNodeREStampOf(const knode_t *N)
{
  if (N == nullptr)
    return 0;
  if (N->Index < 0)
    return __KNodeREStampOther;
  const size_t Slot = static_cast<size_t>(N->Index);
  return (Slot < __KNodeREStamps.size()) ? __KNodeREStamps[Slot] : 0;
}

unsigned long KNodeREStampAt(int Slot)
{
  if (Slot < 0)
    return 0;
  const size_t At = static_cast<size_t>(Slot);
  return (At < __KNodeREStamps.size()) ? __KNodeREStamps[At] : 0;
}

void KNodeREStampReset()
{
  __KNodeREStamps.clear();
  __KNodeREStampOther = 0;
  // The clock keeps counting: a value saved before the reset is never seen again.
}
