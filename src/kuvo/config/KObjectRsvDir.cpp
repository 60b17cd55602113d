// The reservation attribute setter as the object services reach it (include/KObjectRsvDir.h).
#include "KObjectRsvDir.h"

int (*KObjectRsvSetAttrFn)(krsv_t *, KRsvAttrEnum, void **, KDataFormatEnum,
                          KObjectSetModeEnum) = nullptr;

int KObjectRsvSetAttr(krsv_t *R, KRsvAttrEnum Attr, void **Value, KDataFormatEnum Format,
                      KObjectSetModeEnum Mode)
{
  if (R == nullptr || KObjectRsvSetAttrFn == nullptr)
    return FAILURE;
  return KObjectRsvSetAttrFn(R, Attr, Value, Format, Mode);
}
