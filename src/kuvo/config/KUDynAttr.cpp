// Dynamic attribute lists (include/KUDynAttr.h).
#include "KUDynAttr.h"

#include <new>

#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-job.h"

// Keeps typed values in a linked list sorted by ascending attribute number, one value in one
// format per record. KUDynamicAttrSet overwrites a record or inserts one at its sorted place, and
// KUDynamicAttrGet relies on that order to end its search early. Texts are copied on the way in
// and out, so list and caller own separate memory. kdynattrown_t wraps a list head and builds its
// copying, moving and destruction on the copy and free functions.
static bool __DynAttrFormatIsKept(KDataFormatEnum F)
{
  switch (F) {
  case kdfString: case kdfInt: case kdfLong: case kdfDouble: case kdfMulong: case kdfOther:
  case kdfStringArray:
    return true;
  default:
    return false;
  }
}

// Stores Data in E, whose form is already Format. FAILURE, E unchanged, when a text copy
// cannot be made.
static int __DynAttrStore(kdynamic_attr_t *E, const void *Data, KDataFormatEnum Format)
{
  switch (Format) {
  case kdfString: {
    char *Copy = nullptr;
    // The copy is made before the old text is freed, so a failure leaves E intact and Data may
    // even be E's own text. Null Data clears the text.
    if (Data != nullptr && KUStrDup(&Copy, static_cast<const char *>(Data)) == FAILURE)
      return FAILURE;
    KUFree(&E->Str);
    E->Str = Copy;
    return SUCCESS;
  }
  case kdfInt: E->Int = *static_cast<const int *>(Data); return SUCCESS;
  case kdfLong: E->Long = *static_cast<const long *>(Data); return SUCCESS;
  case kdfDouble: E->Double = *static_cast<const double *>(Data); return SUCCESS;
  case kdfMulong: E->Mulong = *static_cast<const unsigned long *>(Data); return SUCCESS;
  // Only the pointer is kept. What it points to stays with the caller and must outlive its use
  // through the list.
  case kdfOther: E->Ptr = const_cast<void *>(Data); return SUCCESS;
  case kdfStringArray:
    E->StrArray = *static_cast<const std::vector<std::string> *>(Data);
    return SUCCESS;
  default:
    return FAILURE;
  }
}

static void __DynAttrFreeOne(kdynamic_attr_t *E)
{
  // The text needs its own release; the string array goes with the record.
  KUFree(&E->Str);
  delete E;
}

int KUDynamicAttrSet(int Attr, kdynamic_attr_t **HeadP, const void *Data, KDataFormatEnum Format)
{
  // Null data has a meaning only for text; the other formats would read through it or store
  // nothing useful.
  if (HeadP == nullptr || !__DynAttrFormatIsKept(Format) || (Data == nullptr && Format != kdfString))
    return FAILURE;

  kdynamic_attr_t *Prev = nullptr;
  for (kdynamic_attr_t *E = *HeadP; E != nullptr && E->AttrType <= Attr; E = E->Next) {
    // Number and format must both match. The same number in another format gets a record of its
    // own behind the existing ones.
    if (E->AttrType == Attr && E->Format == Format)
      return __DynAttrStore(E, Data, Format);
    Prev = E;
  }

  kdynamic_attr_t *N = new (std::nothrow) kdynamic_attr_t{};
  if (N == nullptr)
    return FAILURE;
  N->AttrType = Attr;
  N->Format = Format;
  // Filled before it is linked, so a failure leaves the list as it was.
  if (__DynAttrStore(N, Data, Format) == FAILURE) {
    __DynAttrFreeOne(N);
    return FAILURE;
  }
  // With records 3 and 5 in the list, 4 goes behind 3, while 2 has no predecessor and becomes the
  // new head.
  kdynamic_attr_t **Link = (Prev == nullptr) ? HeadP : &Prev->Next;
  N->Next = *Link;
  *Link = N;
  return SUCCESS;
}

// A null Out only asks whether the record exists. For text, *Out is set to null before the search
// and receives a copy that the caller must free; a text stored as null gives SUCCESS with *Out
// null.
int KUDynamicAttrGet(int Attr, const kdynamic_attr_t *Head, void *Out, KDataFormatEnum Format)
{
  if (!__DynAttrFormatIsKept(Format))
    return FAILURE;
  if (Out != nullptr && Format == kdfString)
    *static_cast<char **>(Out) = nullptr;

  const kdynamic_attr_t *E = Head;
  while (E != nullptr && E->AttrType < Attr)
    E = E->Next;
  if (E == nullptr || E->AttrType != Attr || E->Format != Format)
    return FAILURE;
  if (Out == nullptr)
    return SUCCESS;

  switch (Format) {
  case kdfString:
    if (E->Str != nullptr && KUStrDup(static_cast<char **>(Out), E->Str) == FAILURE)
      return FAILURE;
    return SUCCESS;
  case kdfInt: *static_cast<int *>(Out) = E->Int; return SUCCESS;
  case kdfLong: *static_cast<long *>(Out) = E->Long; return SUCCESS;
  case kdfDouble: *static_cast<double *>(Out) = E->Double; return SUCCESS;
  case kdfMulong: *static_cast<unsigned long *>(Out) = E->Mulong; return SUCCESS;
  case kdfOther: *static_cast<void **>(Out) = E->Ptr; return SUCCESS;
  case kdfStringArray: *static_cast<std::vector<std::string> *>(Out) = E->StrArray; return SUCCESS;
  default: return FAILURE;
  }
}

int KUDynamicAttrCopy(kdynamic_attr_t **DstP, const kdynamic_attr_t *Src)
{
  if (DstP == nullptr)
    return FAILURE;
  // The target is emptied before Src is read, so Src must not be the list in *DstP.
  KUDynamicAttrFree(DstP);
  kdynamic_attr_t **Tail = DstP;
  for (const kdynamic_attr_t *E = Src; E != nullptr; E = E->Next) {
    if (!__DynAttrFormatIsKept(E->Format))
      continue;
    kdynamic_attr_t *N = new (std::nothrow) kdynamic_attr_t{};
    if (N == nullptr)
      return FAILURE;
    N->AttrType = E->AttrType;
    N->Format = E->Format;
    // Copies the value fields whatever the format is, so no case split is needed; only the text
    // needs a separate duplicate. If that fails, the records copied so far stay in *DstP as a
    // properly ended list.
    N->Int = E->Int;
    N->Long = E->Long;
    N->Double = E->Double;
    N->Mulong = E->Mulong;
    N->Ptr = E->Ptr;
    N->StrArray = E->StrArray;
    if (E->Str != nullptr && KUStrDup(&N->Str, E->Str) == FAILURE) {
      __DynAttrFreeOne(N);
      return FAILURE;
    }
    *Tail = N;
    Tail = &N->Next;
  }
  return SUCCESS;
}

int KUDynamicAttrFree(kdynamic_attr_t **HeadP)
{
  if (HeadP == nullptr)
    return SUCCESS;
  for (kdynamic_attr_t *E = *HeadP; E != nullptr;) {
    kdynamic_attr_t *Next = E->Next;
    __DynAttrFreeOne(E);
    E = Next;
  }
  *HeadP = nullptr;
  return SUCCESS;
}

// -- the owned list of records that copy deep (kdynattrown_t, kuvo.h)

kdynattrown_t::kdynattrown_t(const kdynattrown_t &O)
{
  // The copy function first frees what Head points to, so Head has to be null at this point.
  KUDynamicAttrCopy(&Head, O.Head);
}

kdynattrown_t &kdynattrown_t::operator=(const kdynattrown_t &O)
{
  // Without this test, assigning a list to itself would free it before it is copied.
  if (this != &O)
    KUDynamicAttrCopy(&Head, O.Head);
  return *this;
}

kdynattrown_t &kdynattrown_t::operator=(kdynattrown_t &&O) noexcept
{
  if (this != &O) {
    KUDynamicAttrFree(&Head);
    Head = O.Head;
    // The list now has one owner; otherwise both destructors would free it.
    O.Head = nullptr;
  }
  return *this;
}

kdynattrown_t::~kdynattrown_t()
{
  KUDynamicAttrFree(&Head);
}
