/*
 * Keeps singly linked lists of named nodes, each with an untyped payload and a bit set. The caller
 * holds the head pointer, and the number of entries lives in the head node's ListSize, so code
 * that changes the head must carry the count over. A node without a name is a placeholder: it is
 * not counted, adding can fill it, and removal and iteration stop there. The general calls release
 * payloads only through a free function they are given, while the variable, copy and text
 * functions treat payloads as C strings. Nothing here locks, so callers must serialize access.
 */
#include "KULL.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "KLog.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTok.h"

// Nodes come zeroed from the tracked allocator and are constructed in place, because they
// hold a bit set whose storage the destructor must release.
static kln_t *__KULLNewNode()
{
  void *Mem = kucalloc(__FILE_NAME__, __LINE__, 1, (int)sizeof(kln_t));

  if (Mem == nullptr)
    return nullptr;
  return new (Mem) kln_t{};
}

// Releases the node, its name and its flags; the payload through Fn when given.
static void __KULLFreeNode(kln_t *N, kfreefn_t Fn)
{
  if (Fn != nullptr && N->Ptr != nullptr)
    Fn(&N->Ptr);
  // The name goes first because it is read through the node. The destructor then releases the bit
  // set's storage, and only after that may the raw block be returned.
  KUFree(&N->Name);
  N->~kln_t();
  void *Mem = N;
  KUFree(&Mem);
}

static int __KULLSetName(kln_t *N, const char *Name)
{
  char *Copy = nullptr;

  // KUStrDup turns an empty string into null and still reports success, so the null test keeps
  // empty names out of nodes. The old name is released only after the copy exists: a failure
  // leaves the node as it was, and Name may point into the old name.
  if (KUStrDup(&Copy, Name) == FAILURE || Copy == nullptr)
    return FAILURE;
  KUFree(&N->Name);
  N->Name = Copy;
  N->NameLen = (int)strlen(Copy);
  return SUCCESS;
}

static bool __KULLIsNamed(const kln_t *N, const char *Name, int Len)
{
  return N->Name != nullptr && N->NameLen == Len && memcmp(N->Name, Name, Len) == 0;
}

int KULLCreate(kln_t **LHead)
{
  // A non-null *LHead is refused, so an existing list is not overwritten. The new node is a
  // placeholder with count 0 that the first KULLAdd fills.
  if (LHead == nullptr || *LHead != nullptr)
    return FAILURE;
  *LHead = __KULLNewNode();
  return (*LHead != nullptr) ? SUCCESS : FAILURE;
}

int KULLGetCount(const kln_t *LHead)
{
  return (LHead != nullptr) ? LHead->ListSize : 0;
}

// Stops at the first node that is a placeholder or already has this name, and appends a new node
// otherwise. On FAILURE the list has not taken DPtr, so the caller still owns it.
int KULLAdd(kln_t **LHead, const char *Name, void *DPtr, kln_t **LP, kfreefn_t Fn)
{
  if (LP != nullptr)
    *LP = nullptr;
  if (LHead == nullptr || Name == nullptr || Name[0] == '\0')
    return FAILURE;

  KLOG(8, fSTRUCT, klTRACE3, "%s(LHead,%s,DPtr,LP,Fn)\n", __func__, Name);

  const int Len = (int)strlen(Name);
  kln_t *Last = nullptr;

  for (kln_t *N = *LHead; N != nullptr; N = N->Next) {
    if (N->Name != nullptr && !__KULLIsNamed(N, Name, Len)) {
      Last = N;
      continue;
    }
    if (N->Name == nullptr) {
      // a placeholder takes the name and becomes an entry
      if (__KULLSetName(N, Name) == FAILURE)
        return FAILURE;
      (*LHead)->ListSize++;
    }
    // A null DPtr leaves an existing payload alone, and passing the same pointer again must not
    // free it. A different pointer replaces the old payload, which is released only when Fn is
    // given.
    if (N->Ptr == nullptr) {
      N->Ptr = DPtr;
    } else if (DPtr != nullptr && DPtr != N->Ptr) {
      if (Fn != nullptr)
        Fn(&N->Ptr);
      N->Ptr = DPtr;
    }
    if (LP != nullptr)
      *LP = N;
    return SUCCESS;
  }

  kln_t *N = __KULLNewNode();
  if (N == nullptr)
    return FAILURE;
  if (__KULLSetName(N, Name) == FAILURE) {
    __KULLFreeNode(N, nullptr);
    return FAILURE;
  }
  N->Ptr = DPtr;
  if (Last == nullptr)
    *LHead = N;
  else
    Last->Next = N;
  (*LHead)->ListSize++;
  if (LP != nullptr)
    *LP = N;
  return SUCCESS;
}

// Does not look for the name, so duplicates can arise, and a new node later in the list is hidden
// from first-match lookups by this one.
int KULLPrepend(kln_t **LHead, const char *Name, void *DPtr)
{
  if (LHead == nullptr || Name == nullptr || Name[0] == '\0')
    return FAILURE;

  kln_t *N = __KULLNewNode();
  if (N == nullptr)
    return FAILURE;
  if (__KULLSetName(N, Name) == FAILURE) {
    __KULLFreeNode(N, nullptr);
    return FAILURE;
  }
  N->Ptr = DPtr;
  // The count moves to the new head. The former head keeps its old ListSize, which is stale from
  // here on.
  N->ListSize = KULLGetCount(*LHead) + 1;
  N->Next = *LHead;
  *LHead = N;
  return SUCCESS;
}

// Removes every match up to the first placeholder, not just one. With A, B, A (count 3), removing
// A first makes B the head with count 2, then unlinks the last A and leaves 1.
int KULLRemove(kln_t **LHead, const char *Name, kfreefn_t Fn)
{
  if (LHead == nullptr || *LHead == nullptr || Name == nullptr || Name[0] == '\0')
    return FALSE;

  KLOG(9, fSTRUCT, klDEBUG, "%s(LHead,%s,Fn)\n", __func__, Name);

  // the caller may pass the name of an entry this walk releases
  std::string Key(Name);
  const int Len = (int)Key.size();
  int Removed = FALSE;
  kln_t *Prev = nullptr;
  kln_t *N = *LHead;

  while (N != nullptr && N->Name != nullptr) {
    kln_t *Next = N->Next;

    if (!__KULLIsNamed(N, Key.c_str(), Len)) {
      Prev = N;
      N = Next;
      continue;
    }
    if (Prev == nullptr) {
      // the next node becomes the head and carries the count
      if (Next != nullptr)
        Next->ListSize = N->ListSize - 1;
      *LHead = Next;
    } else {
      Prev->Next = Next;
      (*LHead)->ListSize--;
    }
    __KULLFreeNode(N, Fn);
    Removed = TRUE;
    N = Next;
  }
  return Removed;
}

// Renames the first match only and does not check whether NewName is already taken. SUCCESS is
// also returned when nothing matched; a null *LP tells the two apart.
int KULLRename(kln_t *Head, const char *OldName, const char *NewName, kln_t **LP)
{
  if (LP != nullptr)
    *LP = nullptr;
  if (Head == nullptr || OldName == nullptr || OldName[0] == '\0' || NewName == nullptr ||
      NewName[0] == '\0')
    return FAILURE;

  const int Len = (int)strlen(OldName);
  for (kln_t *N = Head; N != nullptr; N = N->Next) {
    if (!__KULLIsNamed(N, OldName, Len))
      continue;
    if (__KULLSetName(N, NewName) == FAILURE)
      return FAILURE;
    if (LP != nullptr)
      *LP = N;
    break;
  }
  return SUCCESS;
}

int KULLCheck(kln_t *Head, const char *Value, kln_t **LP)
{
  if (LP != nullptr)
    *LP = nullptr;
  if (Head == nullptr || Value == nullptr)
    return FALSE;

  const int Len = (int)strlen(Value);
  for (kln_t *N = Head; N != nullptr; N = N->Next) {
    if (N->Name == nullptr)
      continue;
    // Case is ignored, and an entry named ALL matches any value. The first hit wins: for "all",
    // "bob", looking up "bob" yields the "all" node.
    if ((N->NameLen == Len && strcasecmp(N->Name, Value) == 0) ||
        (N->NameLen == 3 && strcasecmp(N->Name, "ALL") == 0)) {
      if (LP != nullptr)
        *LP = N;
      return TRUE;
    }
  }
  return FALSE;
}

int KULLCheckCS(kln_t *Head, const char *Value, kln_t **LP)
{
  if (LP != nullptr)
    *LP = nullptr;
  if (Head == nullptr || Value == nullptr)
    return FALSE;

  const int Len = (int)strlen(Value);
  for (kln_t *N = Head; N != nullptr; N = N->Next) {
    if (__KULLIsNamed(N, Value, Len)) {
      if (LP != nullptr)
        *LP = N;
      return TRUE;
    }
  }
  return FALSE;
}

// Start with *Iter null. At the end *Iter stays on the last node, so calling again returns FALSE
// again. The current node must still exist at the next call, because its Next is read only then.
int KULLIterate(kln_t *Head, kln_t **Iter)
{
  if (Head == nullptr || Iter == nullptr)
    return FALSE;

  if (*Iter == nullptr) {
    *Iter = Head;
  } else {
    if ((*Iter)->Next == nullptr)
      return FALSE;
    *Iter = (*Iter)->Next;
  }
  return ((*Iter)->Name != nullptr) ? TRUE : FALSE;
}

int KULLIteratePayload(kln_t *Head, kln_t **Iter, void **Payload)
{
  if (Head == nullptr || Iter == nullptr)
    return FALSE;

  kln_t *N = (*Iter == nullptr) ? Head : (*Iter)->Next;
  // Nodes without a payload are skipped. At the end *Iter becomes null, so a further call would
  // start over from Head, and *Payload keeps its previous value.
  while (N != nullptr && N->Ptr == nullptr)
    N = N->Next;

  *Iter = N;
  if (N == nullptr)
    return FALSE;
  if (Payload != nullptr)
    *Payload = N->Ptr;
  return (N->Name != nullptr) ? TRUE : FALSE;
}

// With a null Fn the payloads are left untouched, which suits lists that only borrow them.
int KULLFree(kln_t **Head, kfreefn_t Fn)
{
  if (Head == nullptr)
    return SUCCESS;

  kln_t *N = *Head;
  while (N != nullptr) {
    kln_t *Next = N->Next;
    __KULLFreeNode(N, Fn);
    N = Next;
  }
  *Head = nullptr;
  return SUCCESS;
}

// Payloads are duplicated as strings, so a list holding other data must not be passed. An empty
// string payload becomes null in the copy.
int KULLDup(kln_t **DstLLP, kln_t *SrcLL)
{
  if (DstLLP == nullptr || SrcLL == nullptr)
    return FAILURE;

  KLOG(5, fSTRUCT, klTRACE2, "%s(DstLLP,SrcLL)\n", __func__);

  kln_t *Old = *DstLLP;
  // The destination may be null or a lone bare placeholder; anything holding data is refused and
  // left unchanged.
  if (Old != nullptr && (Old->Name != nullptr || Old->Ptr != nullptr || Old->Next != nullptr))
    return FAILURE;

  kln_t *Copy = nullptr;
  // Tail addresses the link to fill next, so the first node needs no special case and a partial
  // copy is always reachable from Copy for cleanup.
  kln_t **Tail = &Copy;
  for (const kln_t *S = SrcLL; S != nullptr; S = S->Next) {
    kln_t *N = __KULLNewNode();
    if (N == nullptr)
      goto fail;
    *Tail = N;
    Tail = &N->Next;
    if (S->Name != nullptr && __KULLSetName(N, S->Name) == FAILURE)
      goto fail;
    N->ListSize = S->ListSize;
    N->BM = S->BM;
    if (S->Ptr != nullptr) {
      char *Value = nullptr;
      if (KUStrDup(&Value, (const char *)S->Ptr) == FAILURE)
        goto fail;
      N->Ptr = Value;
    }
  }
  KULLFree(&Old, nullptr);
  *DstLLP = Copy;
  return SUCCESS;

fail:
  // The partial copy owns its strings, hence KUFree. The destination's placeholder is released as
  // well, so *DstLLP ends up null after this failure.
  KULLFree(&Copy, KUFree);
  KULLFree(&Old, nullptr);
  *DstLLP = nullptr;
  return FAILURE;
}

int KUAddVarLL(kln_t **VarList, const char *Name, const char *Value)
{
  char *Copy = nullptr;

  // A null or empty Value gives a null Copy, and KULLAdd then keeps the present value: X=1
  // followed by X with "" stays X=1.
  if (KUStrDup(&Copy, Value) == FAILURE)
    return FAILURE;
  if (KULLAdd(VarList, Name, Copy, nullptr, KUFree) == FAILURE) {
    KUFree(&Copy);
    return FAILURE;
  }
  return SUCCESS;
}

// Pairs are applied one by one, so a FAILURE midway leaves the earlier ones in place.
int KULLUpdateFromString(kln_t **HeadP, const char *Buf, const char *SDelim)
{
  if (HeadP == nullptr)
    return FAILURE;
  if (Buf == nullptr)
    return SUCCESS;

  KLOG(5, fSTRUCT, klTRACE2, "%s(HeadP,%s,%s)\n", __func__, Buf, SDelim);

  if (SDelim == nullptr)
    SDelim = ";";

  std::string Line(Buf);
  char *PairPtr = nullptr;

  for (char *Pair = KUStrTok(Line.data(), SDelim, &PairPtr); Pair != nullptr;
       Pair = KUStrTok(nullptr, SDelim, &PairPtr)) {
    // The inner split has its own position, so it does not disturb PairPtr in the outer loop.
    char *ValPtr = nullptr;
    const char *Name = KUStrTok(Pair, "=", &ValPtr);
    const char *Value = KUStrTok(nullptr, "=", &ValPtr);

    if (Name == nullptr)
      continue;

    char *Copy = nullptr;
    if (KUStrDup(&Copy, Value) == FAILURE)
      return FAILURE;

    kln_t *N = nullptr;
    // Existing entries are set here rather than through KULLAdd, which would ignore a null Copy; a
    // pair without a value thus clears the old one. Old payloads are passed to KUFree, so they
    // must be its to release.
    if (KULLCheckCS(*HeadP, Name, &N) == TRUE) {
      KUFree(&N->Ptr);
      N->Ptr = Copy;
    } else if (KULLAdd(HeadP, Name, Copy, nullptr, KUFree) == FAILURE) {
      KUFree(&Copy);
      return FAILURE;
    }
  }
  return SUCCESS;
}

int KULLToString(kln_t *Head, kbool_t ShowExtended, const char *SDelimStr, char *Buf,
                 int BufSize)
{
  char *BPtr = nullptr;
  int BSpace = 0;

  if (Buf == nullptr || KUSNInit(&BPtr, &BSpace, Buf, BufSize) == FAILURE)
    return FALSE;
  if (Head == nullptr)
    return FALSE;

  KLOG(8, fSTRUCT, klTRACE3, "%s(Head,%d,%s,Buf,%d)\n", __func__, (int)ShowExtended,
       SDelimStr, BufSize);

  if (SDelimStr == nullptr)
    SDelimStr = ",";

  bool First = true;
  // SDelimStr goes only before name=value items, while bare names get a comma: with ";" and A=1, B
  // without payload, C=3, the extended text is "A=1,B;C=3".
  for (const kln_t *N = Head; N != nullptr && BSpace > 0; N = N->Next) {
    if (N->Name == nullptr)
      continue;
    if (ShowExtended == TRUE && N->Ptr != nullptr)
      KUSNPrintF(&BPtr, &BSpace, "%s%s=%s", First ? "" : SDelimStr, N->Name,
                 (const char *)N->Ptr);
    else
      KUSNPrintF(&BPtr, &BSpace, "%s%s", First ? "" : ",", N->Name);
    First = false;
  }
  // FALSE here means the buffer has no space left, so the text may be cut.
  return (BSpace > 0) ? TRUE : FALSE;
}

int KULLToKString(kln_t *Head, kbool_t ShowExtended, const char *SDelimStr, std::string &Buf)
{
  // A null list returns before the clear, so Buf keeps its former text.
  if (Head == nullptr)
    return FAILURE;

  KLOG(8, fSTRUCT, klTRACE3, "%s(Head,%d,%s,Buf)\n", __func__, (int)ShowExtended, SDelimStr);

  if (SDelimStr == nullptr)
    SDelimStr = ",";

  Buf.clear();
  for (const kln_t *N = Head; N != nullptr; N = N->Next) {
    if (N->Name == nullptr)
      continue;
    if (ShowExtended == TRUE && N->Ptr != nullptr) {
      // Node names are never empty, so an empty Buf reliably means that no entry has been written
      // yet.
      if (!Buf.empty())
        Buf += SDelimStr;
      Buf += N->Name;
      Buf += '=';
      Buf += (const char *)N->Ptr;
    } else {
      if (!Buf.empty())
        Buf += ',';
      Buf += N->Name;
    }
  }
  return SUCCESS;
}
