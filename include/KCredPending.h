// Credential attribute functions that the object services call before the credential
// attribute code exists (KCredPending.cpp). Each gives the least behaviour its callers need until the
// credential subsystem replaces it.
#pragma once

#include "kuvo.h"

// Sets attribute Attr of the credential O of type OType (for partition P when given) from
// Value in Format with Mode; Index is the bracketed part of a configuration token or null.
// kcaMessages with a text in kAdd mode adds the text to O's message list.
int KCredSetAttr(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *P, void *Value,
                 const char *Index, KDataFormatEnum Format, KObjectSetModeEnum Mode);

// Sets class attribute Attr of C (for partition P when given).
int KClassSetAttr(kclass_t *C, kpar_t *P, KClassAttrEnum Attr, void **Value,
                  KDataFormatEnum Format, KObjectSetModeEnum Mode);

// Attribute names of credentials (by KCredAttrEnum) and classes (by KClassAttrEnum),
// null-terminated.
extern const char *KCredAttr[];
extern const char *KClassAttr[];
