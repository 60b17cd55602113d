// Named linked lists (kln_t, kuvo.h): the general list of named entries with an untyped
// payload and flag bits each, used for variables, dependencies, memberships, metrics and the
// buckets of hash tables. A list is a pointer to its head node; the head keeps the count.
// Names are exact byte strings everywhere except KULLCheck, which ignores case and lets an
// entry named "ALL" match any name. Payloads are released only through the free function a
// caller passes (kfreefn_t, such as KUFree); without one they are only forgotten.
// Lists are not locked: each follows the thread rules of the record that owns it.
#pragma once

#include <string>

#include "kuvo-container.h"

// Makes an unnamed head node for an empty list (the next KULLAdd fills it). FAILURE when
// LHead is null, the list already exists, or the node cannot be allocated.
int KULLCreate(kln_t **LHead);

// Named entries of the list (the head's ListSize); 0 for null.
int KULLGetCount(const kln_t *LHead);

// Adds Name (exact; not empty) with payload DPtr, or updates the entry of that name: an
// entry whose payload is null takes DPtr; a null DPtr or the same pointer changes nothing;
// otherwise the old payload is released through Fn (when given) and replaced. A new entry
// goes to the tail, or fills an unnamed node met on the way. *LP (may be null) is set to
// null first, then to the entry. FAILURE for a null LHead or Name, an empty Name, or when
// the node or the name copy cannot be allocated (the list is then as it was).
int KULLAdd(kln_t **LHead, const char *Name, void *DPtr, kln_t **LP, kfreefn_t Fn);

// Puts a new node with a copy of Name and payload DPtr in front, without a duplicate check;
// it takes the old head's count + 1. FAILURE for null or empty arguments or allocation failure.
int KULLPrepend(kln_t **LHead, const char *Name, void *DPtr);

// Removes every entry named Name (exact), stopping at the end or at an unnamed node; the
// payload of each is released through Fn when given. The next node takes over a removed
// head (*LHead null when the list becomes empty). TRUE when something was removed; FALSE
// otherwise and for a null LHead, an empty list or a null or empty Name. Name may be an
// entry's own name.
int KULLRemove(kln_t **LHead, const char *Name, kfreefn_t Fn);

// Gives the first entry named OldName (exact) the name NewName; *LP (may be null) becomes
// that entry or null. SUCCESS also when nothing matched; FAILURE for a null Head, a null or
// empty name, or when the copy cannot be allocated (the entry keeps its old name).
int KULLRename(kln_t *Head, const char *OldName, const char *NewName, kln_t **LP);

// Case-insensitive lookup: the first named entry equal to Value ignoring case, or named
// "ALL" in any case. TRUE with *LP (may be null) set; FALSE with *LP null.
int KULLCheck(kln_t *Head, const char *Value, kln_t **LP);

// Exact lookup (length, then bytes); no "ALL" rule. TRUE with *LP set; FALSE with *LP null.
int KULLCheckCS(kln_t *Head, const char *Value, kln_t **LP);

// Cursor walk: *Iter null starts at Head, otherwise moves to the next node. TRUE when the
// node reached is named. At the end FALSE, *Iter left on the last node. An unnamed node
// reads as the end.
int KULLIterate(kln_t *Head, kln_t **Iter);

// As KULLIterate, but skips nodes without payload and stores the payload in *Payload (may
// be null). At the end FALSE with *Iter null, so that a further call starts again at Head.
int KULLIteratePayload(kln_t *Head, kln_t **Iter, void **Payload);

// Releases every node with its name and flags; payloads through Fn when given. *Head
// becomes null. Always SUCCESS.
int KULLFree(kln_t **Head, kfreefn_t Fn);

// Copies a list whose payloads are strings: names, counts and flags, each payload duplicated
// (an empty string becomes null). *DstLLP must be null or an unused placeholder from
// KULLCreate. FAILURE, with *DstLLP as it was, for null arguments or a destination that
// holds entries; FAILURE with *DstLLP null when an allocation fails.
int KULLDup(kln_t **DstLLP, kln_t *SrcLL);

// Sets the string variable Name to a copy of Value (KULLAdd with KUFree). A null or empty
// Value leaves an existing value in place. Returns the add's result.
int KUAddVarLL(kln_t **VarList, const char *Name, const char *Value);

// Applies "name=value" pairs separated by any character of SDelim (null: ";") to a list of
// string payloads: an existing entry's value is replaced by a copy of the new one (null when
// missing or empty), other names are added. FAILURE for a null HeadP or an allocation
// failure (pairs before it are applied); a null Buf changes nothing: SUCCESS.
int KULLUpdateFromString(kln_t **HeadP, const char *Buf, const char *SDelim);

// Renders the list into Buf (BufSize bytes, emptied first): with ShowExtended exactly TRUE,
// entries with a payload as "name=value" preceded by SDelimStr (null: ","); entries without
// one (and every entry otherwise) as the name preceded by ",". The payload is read as a
// string. TRUE when everything fit; FALSE when the text was cut or for a null Buf or Head.
int KULLToString(kln_t *Head, kbool_t ShowExtended, const char *SDelimStr, char *Buf,
                 int BufSize);

// The same into Buf (emptied first). FAILURE, Buf untouched, for a null Head.
int KULLToKString(kln_t *Head, kbool_t ShowExtended, const char *SDelimStr, std::string &Buf);
