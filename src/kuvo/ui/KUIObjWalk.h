// A walk over one object table in table order, shared by the credential command units.
#pragma once

#include <type_traits>

#include "KObject.h"
#include "KUHash.h"
#include "kuvo-global.h"

// Calls F(Object, Name) for every object of OType that has a name. F may return bool: false
// ends the walk. Main thread (reads the scheduler's tables).
template <typename Fn> void KUIWalkObjects(KXMLOTypeEnum OType, Fn F)
{
  void *Cursor = KSched.T[OType];
  khashiter_t It;
  KUHTIterInit(&It);
  char *Name = nullptr;
  void *O = nullptr;
  while ((O = KOGetNextObject(&Cursor, OType, KSched.E[OType], &It, &Name)) != nullptr) {
    const char *N = (Name != nullptr) ? Name : KOGetName(O, OType, nullptr);
    if (N == nullptr)
      continue;
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, void *, const char *>>) {
      F(O, N);
    } else {
      if (!F(O, N))
        return;
    }
  }
}
