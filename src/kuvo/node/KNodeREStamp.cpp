// Change stamps of node reservation events (include/KNodeREStamp.h).
//
// Every change of a node's reservation events or map notes the node (KNodeRENoteChange): from
// KRsvEvent.cpp, KNodeRsvEvent.cpp (KNodeBuildRE), KRsvAdjust.cpp, KRsvStat.cpp and
// KNodeTable.cpp. A place that changes events without noting them leaves saved per-node results
// (range-search memos, idle-list records, reservation samples) standing when they should be tested
// again.
#include "KNodeREStamp.h"

#include <vector>

#include "kuvo-node.h"

namespace {
// Per node-table slot: the clock value of the slot's last change. Nodes outside the table
// (slot out of range) share one stamp.
std::vector<unsigned long> __KNodeREStamps;
unsigned long __KNodeREStampOther = 0;
unsigned long __KNodeREClock = 0;
// The change list's kept tail: entry I is change number __KNodeREChangeBase + I.
std::vector<int> __KNodeREChanges;
size_t __KNodeREChangeBase = 0;
constexpr size_t __KNodeREChangeKeep = 65536;

void __KNodeREChangeAdd(int Slot)
{
  if (__KNodeREChanges.size() >= 2 * __KNodeREChangeKeep) {
    // Drop the older half: readers that far behind look at every node.
    const size_t Drop = __KNodeREChanges.size() - __KNodeREChangeKeep;
    __KNodeREChanges.erase(__KNodeREChanges.begin(),
                           __KNodeREChanges.begin() + static_cast<std::ptrdiff_t>(Drop));
    __KNodeREChangeBase += Drop;
  }
  __KNodeREChanges.push_back(Slot);
}
} // namespace

void KNodeRENoteChange(const knode_t *N)
{
  if (N == nullptr)
    return;
  const unsigned long Now = ++__KNodeREClock;
  __KNodeREChangeAdd((N->Index < 0) ? -1 : N->Index);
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

const unsigned long *KNodeREStampTable(size_t *Count)
{
  *Count = __KNodeREStamps.size();
  return __KNodeREStamps.data();
}

size_t KNodeREChangeEnd()
{
  return __KNodeREChangeBase + __KNodeREChanges.size();
}

bool KNodeREChangesSince(size_t *Pos, std::vector<int> *Out)
{
  const size_t End = KNodeREChangeEnd();
  if (*Pos < __KNodeREChangeBase || *Pos > End) {
    *Pos = End;
    return false;
  }
  for (size_t I = *Pos - __KNodeREChangeBase; I < __KNodeREChanges.size(); I++)
    Out->push_back(__KNodeREChanges[I]);
  *Pos = End;
  return true;
}

void KNodeREStampReset()
{
  __KNodeREStamps.clear();
  __KNodeREStampOther = 0;
  // Every reader's position is behind the list after a reset: each looks at every node.
  __KNodeREChangeBase += __KNodeREChanges.size() + 1;
  __KNodeREChanges.clear();
  // The clock keeps counting: a value saved before the reset is never seen again.
}
