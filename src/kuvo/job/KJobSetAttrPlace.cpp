// The job attribute writer: times, resources, placement, reservations and resource managers.
#include "KJobSetAttrInt.h"

// These attributes are not written yet.
int KJobSetAttrPlace(kjob_t *, KJobAttrEnum, void **, KDataFormatEnum, KObjectSetModeEnum)
{
  return KJSA_UNHANDLED;
}
