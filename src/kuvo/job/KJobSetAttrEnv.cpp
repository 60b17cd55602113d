// The job attribute writer: environment, files, messages, variables, dependencies and
// templates.
#include "KJobSetAttrInt.h"

// These attributes are not written yet.
int KJobSetAttrEnv(kjob_t *, KJobAttrEnum, void **, KDataFormatEnum, KObjectSetModeEnum)
{
  return KJSA_UNHANDLED;
}
