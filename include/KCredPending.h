// The credential attribute names, and the class attribute functions that the object services
// call before the class attribute code exists (KCredPending.cpp), with the least behaviour their
// callers need. The credential attribute setter is reached through include/KCredDir.h.
#pragma once

#include "kuvo.h"

// Sets class attribute Attr of C (for partition P when given).
int KClassSetAttr(kclass_t *C, kpar_t *P, KClassAttrEnum Attr, void **Value,
                  KDataFormatEnum Format, KObjectSetModeEnum Mode);

// Attribute names of credentials (by KCredAttrEnum) and classes (by KClassAttrEnum),
// null-terminated.
extern const char *KCredAttr[];
extern const char *KClassAttr[];
