// Walks over the node reservation events for the tests of the reservation caches: every node's
// events, each with the record a look-up of its reservation's name finds.
#pragma once

#include "KNode.h"
#include "KRsvTable.h"
#include "kuvo.h"

namespace ktest {

// Calls Fn(N, E, Found) for every event E of every node N, Found the record that a look-up of
// E's reservation name finds (null when none).
template <typename F>
inline void EachNodeEventWithLookup(F Fn)
{
  node_iter Iter;
  knode_t *N = nullptr;
  while (Iter.get_next(&N) == SUCCESS) {
    for (const auto &E : N->RE) {
      krsv_t *Found = nullptr;
      KRsvTableFind(E.second->RsvName, &Found);
      Fn(N, E.second, Found);
    }
  }
}

} // namespace ktest
