// Dynamic attribute lists: the few attributes of large records (jobs, containers) that most
// records do not have, kept as typed values in a small list ordered by attribute id
// (kdynamic_attr_t, kuvo.h). The owner holds the head and frees it with KUDynamicAttrFree.
// Follows the thread rules of the owning record.
#pragma once

#include "kuvo-xml.h"

struct kdynamic_attr_t;

// Value forms kept in the list, and what Data points at:
//   kdfString       const char * (the text itself; may be null: stored without text)
//   kdfInt          int *           kdfLong    long *       kdfDouble  double *
//   kdfMulong       unsigned long * kdfOther   the pointer itself (borrowed, never freed)
//   kdfStringArray  const std::vector<std::string> * (copied)
// Stores Data under (Attr, Format): an element with that id and form gets the new value;
// otherwise a new element goes after the elements of smaller ids and after those of the
// same id in other forms. FAILURE, list unchanged, for a null HeadP, a null Data in a form
// other than text, or a form not listed above.
int KUDynamicAttrSet(int Attr, kdynamic_attr_t **HeadP, const void *Data, KDataFormatEnum Format);
// SUCCESS when the first element of id Attr has form Format. Out (may be null: presence
// test) then receives the value: kdfString char ** (a heap copy the caller frees with
// KUFree, null for an element without text; set to null first), kdfInt int *, kdfLong
// long *, kdfDouble double *, kdfMulong unsigned long *, kdfOther void **, kdfStringArray
// std::vector<std::string> * (assigned). FAILURE for an absent id, another form first, or
// an unknown form.
int KUDynamicAttrGet(int Attr, const kdynamic_attr_t *Head, void *Out, KDataFormatEnum Format);
// Replaces *DstP by a deep copy of Src (kdfOther pointers are shared). FAILURE for a null
// DstP; a null Src empties *DstP.
int KUDynamicAttrCopy(kdynamic_attr_t **DstP, const kdynamic_attr_t *Src);
// Frees every element and sets *HeadP to null. Always SUCCESS.
int KUDynamicAttrFree(kdynamic_attr_t **HeadP);
