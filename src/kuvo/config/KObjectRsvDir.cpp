// Functions of later subsystems that the object services call already, with the least
// behaviour their callers need. Each subsystem replaces its part when it lands.
#include "KObjectRsvDir.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "KJob.h"
#include "KMB.h"
#include "KTransPending.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- reservations

int (*KObjectRsvSetAttrFn)(krsv_t *, KRsvAttrEnum, void **, KDataFormatEnum,
                          KObjectSetModeEnum) = nullptr;

int KObjectRsvSetAttr(krsv_t *R, KRsvAttrEnum Attr, void **Value, KDataFormatEnum Format,
                      KObjectSetModeEnum Mode)
{
  if (R == nullptr || KObjectRsvSetAttrFn == nullptr)
    return FAILURE;
  return KObjectRsvSetAttrFn(R, Attr, Value, Format, Mode);
}

// -- virtual machines and containers

