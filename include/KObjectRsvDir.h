// The reservation attribute setter as the object services reach it (object events,
// transactions, node actions and node reservations). It belongs to the reservation library
// above this one, which registers it here once at start-up (KRsvRegister), so these
// libraries set reservation attributes without linking upward. Main thread only.
#pragma once

#include "kuvo.h"

// The reservation library's setter (KRsvSetAttr); null until registered. Start-up, tests.
extern int (*KObjectRsvSetAttrFn)(krsv_t *R, KRsvAttrEnum Attr, void **Value,
                                  KDataFormatEnum Format, KObjectSetModeEnum Mode);

// Sets attribute Attr of R through the registered setter. Unregistered, every attribute is
// refused: FAILURE, R unchanged. FAILURE for a null R.
int KObjectRsvSetAttr(krsv_t *R, KRsvAttrEnum Attr, void **Value, KDataFormatEnum Format,
                      KObjectSetModeEnum Mode);
