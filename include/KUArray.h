// Small containers (records in kuvo.h): the growable array karray_t, the first-in, first-out
// queue kdllist_t, the node byte map kmap_t and the search tree ktree_t. None of them locks;
// the inter-thread queues built on kdllist_t are used under their owners' mutexes.
#pragma once

#include "kuvo-base.h"

struct karray_t;
struct kdllist_t;
struct kdlnode_t;
struct ktree_t;

#define KARRAY_DEFAULT_SIZE 25 // capacity of an array created with InitialSize <= 0

// -- growable array
//
// Elements are copied in by value (ElementSize bytes). A pointer list is an array whose
// elements are pointers; there the value 1 marks an emptied slot. An append that finds the
// array full grows it: a capacity below 8 becomes 10, any other grows by half (25, 37, 55,
// 82 ...); new elements are zero-filled, and a failed growth leaves the array as it was.

// Zeroes *ArrayP and gives it InitialSize (KARRAY_DEFAULT_SIZE when <= 0) zeroed elements of
// ElementSize bytes. FAILURE for a null ArrayP, ElementSize <= 0, or no memory.
int KUArrayListCreate(karray_t *ArrayP, int ElementSize, int InitialSize);

// Copies ElementSize bytes from Object into the next element, growing first when full.
// FAILURE for a null array, storage or Object, or when growth fails (logged).
int KUArrayListAppend(karray_t *ArrayP, const void *Object);

// Appends the pointer value Ptr itself to a pointer list. FAILURE for a null Ptr.
int KUArrayListAppendPtr(karray_t *ArrayP, void *Ptr);

// Counts one more element and returns its address (zero-filled when new storage), or null
// when the array cannot grow. The address is valid until the array next grows.
void *KUArrayListAppendEmpty(karray_t *List);

// On a pointer list: the first used element e with isEqual(e, Ptr) non-zero is released
// with KUFree and replaced by Ptr; when none matches, Ptr is appended. FAILURE for null
// arguments or when the append fails.
int KUArrayListReplaceOrAppendPtr(karray_t *ArrayP, void *Ptr, int (*isEqual)(void *, void *));

// Address of element Index, or null when ArrayP or its storage is null or Index lies outside
// 0 .. ArraySize - 1. N.B. the bound is the capacity, not the count.
void *KUArrayListGet(const karray_t *ArrayP, int Index);

// On a pointer list: the pointer stored at Index, or null when Index lies outside
// 0 .. NumItems - 1.
void *KUArrayListGetPtr(const karray_t *ArrayP, int Index);

// Gives the storage NewSize elements (kept ones copied, new ones zeroed); NumItems is cut to
// NewSize. FAILURE, the array unchanged, for a null array, NewSize < 1 or no memory.
int KUArrayListResize(karray_t *Array, int NewSize);

// Frees the storage and creates it again, empty, with the same element size and a capacity
// equal to the old NumItems (KARRAY_DEFAULT_SIZE when 0). FAILURE for null or no memory.
int KUArrayListClear(karray_t *A);

// Releases the storage; NumItems, ElementSize and ArraySize become 0. FAILURE for null.
int KUArrayListFree(karray_t *ArrayP);

// On a pointer list: releases with KUFree every used element except those holding the
// value 1; the elements become null, NumItems is unchanged. FAILURE for null.
int KUArrayListFreePtrElements(const karray_t *ArrayP);

// Frees DstList's storage, then, when SrcList has storage, creates DstList with the same
// element size and a capacity of SrcList's NumItems (KARRAY_DEFAULT_SIZE when 0) and copies
// the used elements byte for byte (a shallow copy of pointer lists). FAILURE for null
// arguments or no memory.
int KUArrayListCopy(karray_t *DstList, const karray_t *SrcList);

// As KUArrayListCopy for a pointer list, but each pointed-to object is duplicated: strings
// with KUStrDup when AreStrings is TRUE (empty strings become null), otherwise a new block of
// ObjectSize bytes. Null elements and the emptied-slot value 1 stay as they are. On FAILURE
// the copies made so far are released and DstList is empty.
int KUArrayListCopyPtrElements(karray_t *DstList, const karray_t *SrcList, kbool_t AreStrings,
                               int ObjectSize);
int KUArrayListCopyStrElements(karray_t *DstList, const karray_t *SrcList);

// Joins the strings of the null-terminated AList with Delim (null: ",") into Buffer
// (BufSize bytes; text that does not fit is cut). Returns Buffer, or null when Buffer or
// AList is null or BufSize <= 0.
char *KUArrayToString(const char **AList, const char *Delim, char *Buffer, int BufSize);

// -- queue

// A new empty queue (free with KUDLListFree), or null when memory runs out.
kdllist_t *KUDLListCreate();

// Appends Data at the tail. FAILURE (logged) when the node cannot be allocated or for a null
// List.
int KUDLListAppend(kdllist_t *List, void *Data);

// As KUDLListAppend, Tag kept with the item (KUDLListRemoveFirstTagged gives it back).
int KUDLListAppendTagged(kdllist_t *List, void *Data, long Tag);

// Unlinks the head and returns its item; null for a null or empty queue.
void *KUDLListRemoveFirst(kdllist_t *List);

// As KUDLListRemoveFirst; *Tag (when Tag is not null) is the item's tag, 0 for an empty queue.
// N.B. a null item and an empty queue both give null: tell them apart by KUDLListSize first.
void *KUDLListRemoveFirstTagged(kdllist_t *List, long *Tag);

// Keeps up to Max nodes of the items taken off List for its next appends (0: none; the
// nodes kept beyond a lower Max are freed now). The same mutex guards them as the queue.
void KUDLListKeepSpares(kdllist_t *List, int Max);

// Number of items; 0 for null.
int KUDLListSize(const kdllist_t *List);

// Forward walk: the head node, then the node after Node (null at the tail or for null).
kdlnode_t *KUDLListFirst(const kdllist_t *List);
kdlnode_t *KUDLListNodeNext(const kdlnode_t *Node);

// Releases every node (the spare ones too) and the queue record; the items are the caller's.
void KUDLListFree(const kdllist_t *List);

// -- search tree

// Finds the key (Key, KType) in the tree at *RootP and, when DoInsert is TRUE and it is
// absent, inserts it using Buf[*BIndex] (then *BIndex grows by one). Keys order by strcmp;
// the same text with another type goes right. *KeyExists (may be null) is FALSE first.
// SUCCESS with *KeyExists TRUE when found, FALSE when inserted. FAILURE, nothing changed,
// when Key, RootP or BIndex is null, when the key is absent and DoInsert is not TRUE or Buf
// is null, or when *BIndex >= BufSize. Nothing balances the tree.
int KSTreeFind(ktree_t **RootP, const char *Key, int KType, ktree_t *Buf, int BufSize,
               int *BIndex, kbool_t DoInsert, kbool_t *KeyExists);

// Empties Buf (BufSize bytes) and lists the keys of type Type (every key for -1) in
// post-order (left, right, node), comma-separated; names that do not fit are cut or dropped.
// FAILURE when Buf or Root is null or BufSize <= 0.
int KSTreeToString(const ktree_t *Root, int Type, char *Buf, int BufSize);
