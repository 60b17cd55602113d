// The owned XML element of records that copy deep (kxmlown_t, kuvo.h).
#include "kuvo.h"

#include "KXML.h"

// Holders never share a tree: copying duplicates it and move assignment takes it over, while a
// failed duplicate leaves the copy null without reporting an error.
kxmlown_t::kxmlown_t(const kxmlown_t &O)
{
  if (O.E != nullptr && KXMLDupE(O.E, &E) == FAILURE)
    E = nullptr;
}

kxmlown_t &kxmlown_t::operator=(const kxmlown_t &O)
{
  if (this == &O)
    return *this;
  kxml_t *Copy = nullptr;
  if (O.E != nullptr && KXMLDupE(O.E, &Copy) == FAILURE)
    Copy = nullptr;
  Reset(Copy);
  return *this;
}

kxmlown_t &kxmlown_t::operator=(kxmlown_t &&O) noexcept
{
  if (this != &O) {
    Reset(O.E);
    // Otherwise both destructors would destroy the same tree.
    O.E = nullptr;
  }
  return *this;
}

kxmlown_t::~kxmlown_t()
{
  Reset(nullptr);
}

void kxmlown_t::Reset(kxml_t *NewE)
{
  // Resetting to the element already held must not destroy it, or E would dangle.
  if (E != nullptr && E != NewE)
    KXMLDestroyE(&E);
  E = NewE;
}
