// sibling stand-in
#include "KSib_pij.h"

// Reserves nothing: clears RsvCountRej when given, then returns FAILURE.
int KJobPReserve(kjob_t *, kpar_t *, kbool_t, long, bool *RsvCountRej)
{
  if (RsvCountRej != nullptr)
    *RsvCountRej = false;
  return FAILURE;
}
