// Credential functions that the object services call before the credential subsystem
// exists (KCredPending.cpp). Each gives the least behaviour its callers need until the
// credential subsystem replaces it.
#pragma once

#include "kuvo.h"

// Lookups: SUCCESS with the record in *OP when a credential of that name exists; FAILURE
// with *OP null otherwise. (KUserFind: include/KUser.h.)
int KGroupFind(const char *Name, kgcred_t **OP);
int KAcctFind(const char *Name, kgcred_t **OP);
int KClassFind(const char *Name, kclass_t **OP);
int KQOSFind(const char *Name, kqos_t **OP);

// Find or create: SUCCESS with the record in *OP; FAILURE with *OP null when it can be
// neither found nor created.
int KGroupAdd(const char *Name, kgcred_t **OP);
int KAcctAdd(const char *Name, kgcred_t **OP);
int KClassAdd(const char *Name, kclass_t **OP);
int KQOSAdd(const char *Name, kqos_t **OP);
int KUserAdd(const char *Name, kgcred_t **OP);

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
