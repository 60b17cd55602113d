// Node names in short and qualified form.
#include "KNodeName.h"

#include <cstdio>
#include <cstring>

#include "KUStr.h"
#include "kuvo-global.h"

// Writes the qualified (mode 1) or short (any other mode) form of a node name into Line, which
// needs room for KMAX_NAME bytes; both forms share KSched.DefaultDomain.
char *KNodeAdjustName(const char *SpecName, int AdjustMode, char *Line)
{
  if (Line == nullptr)
    return nullptr;
  Line[0] = '\0';
  if (SpecName == nullptr)
    return Line;
  const char *Dot = strchr(SpecName, '.');
  if (AdjustMode == 1) {
    if (Dot == nullptr && KSched.DefaultDomain[0] != '\0')
      snprintf(Line, KMAX_NAME, (KSched.DefaultDomain[0] == '.') ? "%s%s" : "%s.%s", SpecName,
               KSched.DefaultDomain);
    else
      KUStrCpy(Line, SpecName, KMAX_NAME);
    return Line;
  }
  if (Dot == nullptr) {
    KUStrCpy(Line, SpecName, KMAX_NAME);
    return Line;
  }
  int Len = (int)(Dot - SpecName);
  if (Len > KMAX_NAME - 1)
    Len = KMAX_NAME - 1;
  memcpy(Line, SpecName, (size_t)Len);
  Line[Len] = '\0';
  // The first domain cut off becomes the default, dot included: "n1.lan" stores ".lan", so mode 1
  // then turns "n2" into "n2.lan".
  if (KSched.DefaultDomain[0] == '\0')
    KUStrCpy(KSched.DefaultDomain, Dot, sizeof(KSched.DefaultDomain));
  return Line;
}
