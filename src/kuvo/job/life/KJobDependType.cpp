// Dependency keywords: the kind a word names in KDependType, SDependType or TDependType.
#include "KJobDependType.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "kuvo-const.h"

// The first table that knows the word gives the slot; the array kinds fold onto the plain
// job kinds, since the dependency check treats them alike.
int KJobParseDependType(const char *Word, KRMTypeEnum, KDependEnum Default, KDependEnum *Type)
{
  if (Type != nullptr)
    *Type = Default;
  if (Word == nullptr || !isalpha(static_cast<unsigned char>(Word[0])))
    return FAILURE;
  int Slot = -1;
  for (int I = 1; I < kdLAST && KDependType[I] != nullptr && Slot < 0; I++)
    if (strcasecmp(Word, KDependType[I]) == 0)
      Slot = I;
  for (const char *const *T : {SDependType, TDependType})
    for (int I = 1; I < KDEPEND_ALTSLOTS && T[I] != nullptr && Slot < 0; I++)
      if (strcasecmp(Word, T[I]) == 0)
        Slot = I;
  if (Slot < 0)
    return FAILURE;
  if (Slot >= kdArrayJobStart && Slot <= kdArrayJobFailedCompletion)
    Slot = Slot - kdArrayJobStart + kdJobStart;
  else if (Slot >= kdArrayJobBefore && Slot <= kdArrayJobBeforeFailed)
    Slot = Slot - kdArrayJobBefore + kdJobBefore;
  if (Type != nullptr)
    *Type = static_cast<KDependEnum>(Slot);
  return SUCCESS;
}
