#include "KUArray.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "kuvo-global.h"

// The value that marks an emptied slot of a pointer list.
#define KARRAY_EMPTY_SLOT ((void *)(uintptr_t)1)

// -- growable array

static unsigned char *__ArrayAlloc(int Count, int ElementSize)
{
  return (unsigned char *)kucalloc(__FILE_NAME__, __LINE__, Count, ElementSize);
}

// Moves the storage to a new zeroed block of NewSize elements. The old block stays in place
// when the new one cannot be had.
static int __ArrayRealloc(karray_t *A, int NewSize)
{
  unsigned char *New = __ArrayAlloc(NewSize, A->ElementSize);

  if (New == nullptr)
    return FAILURE;
  const int Keep = (A->NumItems < NewSize) ? A->NumItems : NewSize;
  if (A->Array != nullptr && Keep > 0)
    memcpy(New, A->Array, (std::size_t)Keep * A->ElementSize);
  KUFree(&A->Array);
  A->Array = New;
  A->ArraySize = NewSize;
  if (A->NumItems > NewSize)
    A->NumItems = NewSize;
  return SUCCESS;
}

// Makes room for one more element.
static int __ArrayGrow(karray_t *A)
{
  if (A->NumItems < A->ArraySize)
    return SUCCESS;

  const int NewSize = (A->ArraySize < 8) ? 10 : (int)(A->ArraySize * 1.5);
  if (__ArrayRealloc(A, NewSize) == FAILURE) {
    KLOGEVENT(KWM_ARRAY_EXPANSION);
    return FAILURE;
  }
  return SUCCESS;
}

static unsigned char *__Element(const karray_t *A, int Index)
{
  return A->Array + (std::size_t)Index * A->ElementSize;
}

static void **__PtrElement(const karray_t *A, int Index)
{
  return (void **)__Element(A, Index);
}

int KUArrayListCreate(karray_t *ArrayP, int ElementSize, int InitialSize)
{
  if (ArrayP == nullptr || ElementSize <= 0)
    return FAILURE;

  *ArrayP = karray_t{};
  ArrayP->ElementSize = ElementSize;
  ArrayP->ArraySize = (InitialSize > 0) ? InitialSize : KARRAY_DEFAULT_SIZE;
  ArrayP->Array = __ArrayAlloc(ArrayP->ArraySize, ElementSize);
  if (ArrayP->Array == nullptr) {
    ArrayP->ArraySize = 0;
    return FAILURE;
  }
  return SUCCESS;
}

int KUArrayListAppend(karray_t *ArrayP, const void *Object)
{
  if (ArrayP == nullptr || ArrayP->Array == nullptr || Object == nullptr)
    return FAILURE;
  if (__ArrayGrow(ArrayP) == FAILURE)
    return FAILURE;

  memcpy(__Element(ArrayP, ArrayP->NumItems), Object, ArrayP->ElementSize);
  ArrayP->NumItems++;
  return SUCCESS;
}

int KUArrayListAppendPtr(karray_t *ArrayP, void *Ptr)
{
  if (Ptr == nullptr)
    return FAILURE;
  return KUArrayListAppend(ArrayP, &Ptr);
}

void *KUArrayListAppendEmpty(karray_t *List)
{
  if (List == nullptr || List->Array == nullptr || __ArrayGrow(List) == FAILURE)
    return nullptr;

  unsigned char *E = __Element(List, List->NumItems);
  memset(E, 0, List->ElementSize);
  List->NumItems++;
  return E;
}

int KUArrayListReplaceOrAppendPtr(karray_t *ArrayP, void *Ptr, int (*isEqual)(void *, void *))
{
  if (ArrayP == nullptr || Ptr == nullptr || isEqual == nullptr)
    return FAILURE;

  for (int i = 0; i < ArrayP->NumItems; i++) {
    void **E = __PtrElement(ArrayP, i);
    if (isEqual(*E, Ptr) != 0) {
      if (*E != Ptr)
        KUFree(E);
      *E = Ptr;
      return SUCCESS;
    }
  }
  return KUArrayListAppendPtr(ArrayP, Ptr);
}

void *KUArrayListGet(const karray_t *ArrayP, int Index)
{
  if (ArrayP == nullptr || ArrayP->Array == nullptr || Index < 0 || Index >= ArrayP->ArraySize)
    return nullptr;
  return __Element(ArrayP, Index);
}

void *KUArrayListGetPtr(const karray_t *ArrayP, int Index)
{
  if (ArrayP == nullptr || ArrayP->Array == nullptr || Index < 0 || Index >= ArrayP->NumItems)
    return nullptr;
  return *__PtrElement(ArrayP, Index);
}

int KUArrayListResize(karray_t *Array, int NewSize)
{
  if (Array == nullptr || NewSize < 1 || Array->ElementSize <= 0)
    return FAILURE;
  return __ArrayRealloc(Array, NewSize);
}

int KUArrayListClear(karray_t *A)
{
  if (A == nullptr)
    return FAILURE;

  const int ElementSize = A->ElementSize;
  const int Size = A->NumItems;
  KUArrayListFree(A);
  return KUArrayListCreate(A, ElementSize, Size);
}

int KUArrayListFree(karray_t *ArrayP)
{
  if (ArrayP == nullptr)
    return FAILURE;

  KUFree(&ArrayP->Array);
  ArrayP->NumItems = 0;
  ArrayP->ElementSize = 0;
  ArrayP->ArraySize = 0;
  return SUCCESS;
}

int KUArrayListFreePtrElements(const karray_t *ArrayP)
{
  if (ArrayP == nullptr || ArrayP->Array == nullptr)
    return FAILURE;

  for (int i = 0; i < ArrayP->NumItems; i++) {
    void **E = __PtrElement(ArrayP, i);
    if (*E == KARRAY_EMPTY_SLOT)
      continue;
    KUFree(E);
  }
  return SUCCESS;
}

int KUArrayListCopy(karray_t *DstList, const karray_t *SrcList)
{
  if (DstList == nullptr || SrcList == nullptr)
    return FAILURE;

  KUArrayListFree(DstList);
  if (SrcList->Array == nullptr)
    return SUCCESS;
  if (KUArrayListCreate(DstList, SrcList->ElementSize, SrcList->NumItems) == FAILURE)
    return FAILURE;
  if (SrcList->NumItems > 0)
    memcpy(DstList->Array, SrcList->Array, (std::size_t)SrcList->NumItems * SrcList->ElementSize);
  DstList->NumItems = SrcList->NumItems;
  return SUCCESS;
}

// A new copy of the object at Src: a string, or ObjectSize bytes.
static void *__DupObject(const void *Src, kbool_t AreStrings, int ObjectSize)
{
  if (AreStrings == TRUE) {
    char *S = nullptr;
    KUStrDup(&S, (const char *)Src);
    return S;
  }
  if (ObjectSize <= 0)
    return nullptr;

  void *Copy = KUMalloc(ObjectSize);
  if (Copy != nullptr)
    memcpy(Copy, Src, ObjectSize);
  return Copy;
}

int KUArrayListCopyPtrElements(karray_t *DstList, const karray_t *SrcList, kbool_t AreStrings,
                               int ObjectSize)
{
  if (KUArrayListCopy(DstList, SrcList) == FAILURE)
    return FAILURE;
  if (DstList->Array == nullptr)
    return SUCCESS;

  for (int i = 0; i < DstList->NumItems; i++) {
    void **E = __PtrElement(DstList, i);
    const void *Src = *E;
    if (Src == nullptr || Src == KARRAY_EMPTY_SLOT)
      continue;

    *E = __DupObject(Src, AreStrings, ObjectSize);
    // an empty string legitimately copies to null; anything else null is a failure
    if (*E != nullptr || (AreStrings == TRUE && ((const char *)Src)[0] == '\0'))
      continue;

    // the elements not yet replaced still point at the source's objects: forget them
    // before the copies made so far are released
    for (int j = i + 1; j < DstList->NumItems; j++)
      *__PtrElement(DstList, j) = nullptr;
    KUArrayListFreePtrElements(DstList);
    KUArrayListFree(DstList);
    return FAILURE;
  }
  return SUCCESS;
}

int KUArrayListCopyStrElements(karray_t *DstList, const karray_t *SrcList)
{
  return KUArrayListCopyPtrElements(DstList, SrcList, TRUE, 0);
}

char *KUArrayToString(const char **AList, const char *Delim, char *Buffer, int BufSize)
{
  char *BPtr = nullptr;
  int BSpace = 0;

  if (AList == nullptr || Buffer == nullptr || BufSize <= 0)
    return nullptr;
  if (Delim == nullptr)
    Delim = ",";

  KUSNInit(&BPtr, &BSpace, Buffer, BufSize);
  for (int i = 0; AList[i] != nullptr; i++) {
    if (i > 0)
      KUSNCat(&BPtr, &BSpace, Delim);
    KUSNCat(&BPtr, &BSpace, AList[i]);
  }
  return Buffer;
}

// -- queue

kdllist_t *KUDLListCreate()
{
  void *Mem = kucalloc(__FILE_NAME__, __LINE__, 1, (int)sizeof(kdllist_t));

  return (Mem != nullptr) ? new (Mem) kdllist_t{} : nullptr;
}

int KUDLListAppendTagged(kdllist_t *List, void *Data, long Tag)
{
  if (List == nullptr)
    return FAILURE;

  kdlnode_t *N = List->Spare;
  if (N != nullptr) {
    List->Spare = N->Next;
    List->SpareCount--;
    *N = kdlnode_t{};
  } else {
    void *Mem = kucalloc(__FILE_NAME__, __LINE__, 1, (int)sizeof(kdlnode_t));
    if (KAssert(Mem != nullptr, "failed to append to list\n", __func__, __LINE__) == 0)
      return FAILURE;
    N = new (Mem) kdlnode_t{};
  }
  N->Data = Data;
  N->Tag = Tag;
  if (List->Tail == nullptr) {
    List->Head = N;
  } else {
    N->Prev = List->Tail;
    List->Tail->Next = N;
  }
  List->Tail = N;
  List->Size++;
  return SUCCESS;
}

int KUDLListAppend(kdllist_t *List, void *Data)
{
  return KUDLListAppendTagged(List, Data, 0);
}

void *KUDLListRemoveFirstTagged(kdllist_t *List, long *Tag)
{
  if (Tag != nullptr)
    *Tag = 0;
  if (List == nullptr || List->Head == nullptr)
    return nullptr;

  kdlnode_t *N = List->Head;
  void *Data = N->Data;
  if (Tag != nullptr)
    *Tag = N->Tag;

  List->Head = N->Next;
  if (List->Head == nullptr)
    List->Tail = nullptr;
  else
    List->Head->Prev = nullptr;
  List->Size--;
  if (List->SpareCount < List->SpareMax) {
    N->Next = List->Spare;
    List->Spare = N;
    List->SpareCount++;
  } else {
    KUFree(&N);
  }
  return Data;
}

void *KUDLListRemoveFirst(kdllist_t *List)
{
  return KUDLListRemoveFirstTagged(List, nullptr);
}

void KUDLListKeepSpares(kdllist_t *List, int Max)
{
  if (List == nullptr)
    return;
  List->SpareMax = (Max > 0) ? Max : 0;
  while (List->SpareCount > List->SpareMax) {
    kdlnode_t *N = List->Spare;
    List->Spare = N->Next;
    List->SpareCount--;
    KUFree(&N);
  }
}

int KUDLListSize(const kdllist_t *List)
{
  return (List != nullptr) ? List->Size : 0;
}

kdlnode_t *KUDLListFirst(const kdllist_t *List)
{
  return (List != nullptr) ? List->Head : nullptr;
}

kdlnode_t *KUDLListNodeNext(const kdlnode_t *Node)
{
  return (Node != nullptr) ? Node->Next : nullptr;
}

void KUDLListFree(const kdllist_t *List)
{
  if (List == nullptr)
    return;

  for (kdlnode_t *Chain : {List->Head, List->Spare}) {
    kdlnode_t *N = Chain;
    while (N != nullptr) {
      kdlnode_t *Next = N->Next;
      KUFree(&N);
      N = Next;
    }
  }
  kdllist_t *L = const_cast<kdllist_t *>(List);
  KUFree(&L);
}

// -- node byte map

kmap_t::kmap_t()
{
  const int N = KSched.M[kxoNode];

  if (N > 0)
    Map = (char *)kucalloc(__FILE_NAME__, __LINE__, N, 1);
  Size = (Map != nullptr) ? N : 0;
}

kmap_t::~kmap_t()
{
  KUFree(&Map);
  Size = 0;
}

void kmap_t::Init()
{
  Init(0);
}

void kmap_t::Init(char Value)
{
  if (Map != nullptr)
    memset(Map, Value, Size);
}

void kmap_t::Copy(const kmap_t &Src)
{
  const int N = (Src.Size < Size) ? Src.Size : Size;

  if (Map != nullptr && Src.Map != nullptr && N > 0)
    memcpy(Map, Src.Map, N);
}

// -- search tree

int KSTreeFind(ktree_t **RootP, const char *Key, int KType, ktree_t *Buf, int BufSize,
               int *BIndex, kbool_t DoInsert, kbool_t *KeyExists)
{
  if (KeyExists != nullptr)
    *KeyExists = FALSE;
  if (RootP == nullptr || Key == nullptr || BIndex == nullptr)
    return FAILURE;

  ktree_t *Parent = nullptr;
  int Cmp = 0;

  for (ktree_t *T = *RootP; T != nullptr;) {
    Cmp = strcmp(Key, T->SBuf);
    if (Cmp == 0 && T->Type == KType) {
      if (KeyExists != nullptr)
        *KeyExists = TRUE;
      return SUCCESS;
    }
    Parent = T;
    T = (Cmp < 0) ? T->L : T->R;
  }

  if (DoInsert != TRUE || Buf == nullptr || *BIndex < 0 || *BIndex >= BufSize)
    return FAILURE;

  ktree_t *N = &Buf[(*BIndex)++];
  KUStrCpy(N->SBuf, Key, sizeof(N->SBuf));
  N->Type = KType;
  N->L = nullptr;
  N->R = nullptr;

  if (Parent == nullptr)
    *RootP = N;
  else if (Cmp < 0)
    Parent->L = N;
  else
    Parent->R = N;
  return SUCCESS;
}

int KSTreeToString(const ktree_t *Root, int Type, char *Buf, int BufSize)
{
  char *BPtr = nullptr;
  int BSpace = 0;

  if (Buf == nullptr || BufSize <= 0)
    return FAILURE;
  KUSNInit(&BPtr, &BSpace, Buf, BufSize);
  if (Root == nullptr)
    return FAILURE;

  // post-order walk on a stack that grows with the tree's depth; an entry's flag says its
  // children have been pushed already
  std::vector<std::pair<const ktree_t *, bool>> Stack;
  bool First = true;

  Stack.emplace_back(Root, false);
  while (!Stack.empty()) {
    auto [T, Expanded] = Stack.back();
    if (!Expanded) {
      Stack.back().second = true;
      if (T->R != nullptr)
        Stack.emplace_back(T->R, false);
      if (T->L != nullptr)
        Stack.emplace_back(T->L, false);
      continue;
    }
    Stack.pop_back();
    if (Type != -1 && T->Type != Type)
      continue;
    KUSNPrintF(&BPtr, &BSpace, First ? "%s" : ",%s", T->SBuf);
    First = false;
  }
  return SUCCESS;
}
