// Reading kxml_t elements: attribute and child getters with token cursors, searches,
// extraction of a subtree, sorting and the copy of fairshare node data.
#include "KXML.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"

static constexpr int __KXMLDefaultVSize = 1024;
static constexpr int __KXMLNumTextSize = 1024; // numbers are read from at most 1023 characters

// First slot a search starts from: after the cursor, or 0 without one.
static int __KXMLStart(const int *Tok)
{
  if (Tok == nullptr || *Tok < -1)
    return 0;
  return *Tok + 1;
}

// Copies an attribute value (null = empty) into AVal of VSize bytes.
static void __KXMLCopyVal(const char *Val, char *AVal, int VSize)
{
  if (AVal == nullptr)
    return;
  if (VSize <= 0)
    VSize = __KXMLDefaultVSize;
  KUStrCpy(AVal, (Val != nullptr) ? Val : "", VSize);
}

// Slot of the next attribute named exactly AName after the cursor, or -1. Names are sorted
// and unique, so a binary search finds the only candidate.
static int __KXMLFindAttr(const kxml_t *E, const char *AName, const int *ATok)
{
  int Lo = 0;
  int Hi = E->ACount;
  while (Lo < Hi) {
    int Mid = (Lo + Hi) / 2;
    if (strcmp(E->AName[Mid], AName) < 0)
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  if (Lo < E->ACount && Lo >= __KXMLStart(ATok) && strcmp(E->AName[Lo], AName) == 0)
    return Lo;
  return -1;
}

int KXMLGetAttr(const kxml_t *E, const char *AName, int *ATok, char *AVal, int VSize)
{
  if (AVal != nullptr)
    AVal[0] = '\0';
  if (E == nullptr || AName == nullptr)
    return FAILURE;
  int Slot = __KXMLFindAttr(E, AName, ATok);
  if (Slot < 0)
    return FAILURE;
  __KXMLCopyVal(E->AVal[Slot], AVal, VSize);
  if (ATok != nullptr)
    *ATok = Slot;
  return SUCCESS;
}

// Reads a base-10 integer that fills Text apart from blanks around it, within the range of
// an int (AsInt) or of a long. FAILURE for anything else.
static int __KXMLReadInt(char *Text, bool AsInt, int64_t *Out)
{
  char *Head = Text;
  while (isspace(static_cast<unsigned char>(*Head)))
    Head++;
  size_t Len = strlen(Head);
  while (Len > 0 && isspace(static_cast<unsigned char>(Head[Len - 1])))
    Head[--Len] = '\0';
  int64_t Min = AsInt ? INT_MIN : LONG_MIN;
  int64_t Max = AsInt ? INT_MAX : LONG_MAX;
  return (KUParseInt64(Head, 10, Min, Max, Out, nullptr, nullptr) == kunOK) ? SUCCESS : FAILURE;
}

int KXMLGetAttrF(const kxml_t *E, const char *AName, int *ATok, void *AVal,
                 KDataFormatEnum DFormat, int VSize)
{
  if (AVal == nullptr)
    return FAILURE;
  switch (DFormat) {
  case kdfString:
    return KXMLGetAttr(E, AName, ATok, static_cast<char *>(AVal), VSize);
  case kdfInt:
  case kdfLong:
  case kdfDouble:
    break;
  default:
    return FAILURE;
  }
  char Text[__KXMLNumTextSize];
  int Before = (ATok != nullptr) ? *ATok : 0;
  int rc = KXMLGetAttr(E, AName, ATok, Text, sizeof(Text));
  if (DFormat == kdfDouble) {
    *static_cast<double *>(AVal) = (rc == SUCCESS) ? strtod(Text, nullptr) : 0.0;
    return rc;
  }
  // Integers: the whole value (blanks around it allowed) must be a number in range; a
  // malformed or out-of-range value fails like a missing one and leaves the cursor.
  int64_t V = 0;
  if (rc == SUCCESS && __KXMLReadInt(Text, DFormat == kdfInt, &V) == FAILURE) {
    rc = FAILURE;
    if (ATok != nullptr)
      *ATok = Before;
  }
  if (DFormat == kdfInt)
    *static_cast<int *>(AVal) = (rc == SUCCESS) ? static_cast<int>(V) : 0;
  else
    *static_cast<long *>(AVal) = (rc == SUCCESS) ? static_cast<long>(V) : 0;
  return rc;
}

int KXMLGetAttrKString(const kxml_t *E, const char *AName, int *ATok, std::string &AVal)
{
  if (E == nullptr || AName == nullptr)
    return FAILURE;
  int Slot = __KXMLFindAttr(E, AName, ATok);
  if (Slot < 0)
    return FAILURE;
  if (E->AVal[Slot] != nullptr)
    AVal = E->AVal[Slot];
  if (ATok != nullptr)
    *ATok = Slot;
  return SUCCESS;
}

int KXMLGetAnyAttr(const kxml_t *E, char *AName, int *ATok, char *AVal, int VSize)
{
  if (E == nullptr || AName == nullptr || AVal == nullptr)
    return FAILURE;
  int Slot = __KXMLStart(ATok);
  if (Slot >= E->ACount)
    return FAILURE;
  KUStrCpy(AName, E->AName[Slot], KMAX_NAME);
  __KXMLCopyVal(E->AVal[Slot], AVal, VSize);
  if (ATok != nullptr)
    *ATok = Slot;
  return SUCCESS;
}

int KXMLDupAttr(const kxml_t *E, char *AName, int *ATok, char **AVal)
{
  if (AVal == nullptr)
    return FAILURE;
  *AVal = nullptr;
  if (E == nullptr)
    return FAILURE;
  bool Any = (AName == nullptr || AName[0] == '\0');
  int Slot = -1;
  if (Any) {
    if (__KXMLStart(ATok) < E->ACount)
      Slot = __KXMLStart(ATok);
  } else {
    Slot = __KXMLFindAttr(E, AName, ATok);
  }
  if (Slot < 0)
    return FAILURE;
  if (E->AVal[Slot] != nullptr && KUStrDup(AVal, E->AVal[Slot]) == FAILURE)
    return FAILURE;
  if (AName != nullptr && AName[0] == '\0')
    KUStrCpy(AName, E->AName[Slot], KMAX_NAME);
  if (ATok != nullptr)
    *ATok = Slot;
  return SUCCESS;
}

// The next non-empty child slot after the cursor whose name matches CName.
static int __KXMLGetChild(const kxml_t *E, const char *CName, int *CTok, kxml_t **CP,
                          bool IgnoreCase)
{
  if (CP != nullptr)
    *CP = nullptr;
  if (E == nullptr)
    return FAILURE;
  for (int I = __KXMLStart(CTok); I < E->CCount; I++) {
    const kxml_t *C = E->C[I];
    if (C == nullptr)
      continue;
    if (CName != nullptr) {
      if (C->Name == nullptr)
        continue;
      int Cmp = IgnoreCase ? strcasecmp(C->Name, CName) : strcmp(C->Name, CName);
      if (Cmp != 0)
        continue;
    }
    if (CP != nullptr)
      *CP = E->C[I];
    if (CTok != nullptr)
      *CTok = I;
    return SUCCESS;
  }
  return FAILURE;
}

int KXMLGetChild(const kxml_t *E, const char *CName, int *CTok, kxml_t **CP)
{
  return __KXMLGetChild(E, CName, CTok, CP, false);
}

int KXMLGetChildCI(const kxml_t *E, const char *CName, int *CTok, kxml_t **CP)
{
  return __KXMLGetChild(E, CName, CTok, CP, true);
}

kbool_t KXMLHasChildren(const kxml_t *E)
{
  return (E != nullptr && E->CCount > 0) ? TRUE : FALSE;
}

static kxml_t *__KXMLFind(kxml_t *E, const char *Name, int Type)
{
  if (E->Name != nullptr && strcasecmp(E->Name, Name) == 0 && (Type == -1 || E->Type == Type))
    return E;
  for (int I = 0; I < E->CCount; I++) {
    if (E->C[I] == nullptr)
      continue;
    kxml_t *Hit = __KXMLFind(E->C[I], Name, Type);
    if (Hit != nullptr)
      return Hit;
  }
  return nullptr;
}

int KXMLFind(kxml_t *RootE, const char *Name, int Type, kxml_t **EP)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (RootE == nullptr || EP == nullptr || Name == nullptr || Name[0] == '\0')
    return FAILURE;
  *EP = __KXMLFind(RootE, Name, Type);
  return (*EP != nullptr) ? SUCCESS : FAILURE;
}

int KXMLExtractE(kxml_t *E, const kxml_t *C, kxml_t **CP)
{
  if (E == nullptr || C == nullptr || CP == nullptr)
    return FAILURE;
  for (int I = 0; I < E->CCount; I++) {
    if (E->C[I] == nullptr)
      continue;
    if (E->C[I] == C) {
      *CP = E->C[I];
      E->C[I] = nullptr;
      return SUCCESS;
    }
    if (KXMLExtractE(E->C[I], C, CP) == SUCCESS)
      return SUCCESS;
  }
  return FAILURE;
}

int KXMLSort(kxml_t *E, int (*Cmp)(const void *, const void *))
{
  if (E == nullptr || Cmp == nullptr)
    return FAILURE;
  // Comparators expect elements, so empty slots (left by extraction) go to the end, in order.
  int Used = 0;
  for (int I = 0; I < E->CCount; I++) {
    if (E->C[I] != nullptr)
      E->C[Used++] = E->C[I];
  }
  for (int I = Used; I < E->CCount; I++)
    E->C[I] = nullptr;
  if (Used > 1)
    qsort(E->C, Used, sizeof(kxml_t *), Cmp);
  for (int I = 0; I < Used; I++)
    KXMLSort(E->C[I], Cmp);
  return SUCCESS;
}

int KXMLCompareByName(const void *A, const void *B)
{
  const kxml_t *EA = *static_cast<kxml_t *const *>(A);
  const kxml_t *EB = *static_cast<kxml_t *const *>(B);
  const char *NA = (EA != nullptr && EA->Name != nullptr) ? EA->Name : "";
  const char *NB = (EB != nullptr && EB->Name != nullptr) ? EB->Name : "";
  return strcasecmp(NA, NB);
}

int KXMLShallowCopyXD(const kxml_t *Src, kxml_t *Dst)
{
  if (Src == nullptr || Dst == nullptr)
    return FAILURE;
  Dst->TData = Src->TData;
  int N = (Src->CCount < Dst->CCount) ? Src->CCount : Dst->CCount;
  for (int I = 0; I < N; I++) {
    if (Src->C[I] != nullptr && Dst->C[I] != nullptr)
      KXMLShallowCopyXD(Src->C[I], Dst->C[I]);
  }
  return SUCCESS;
}
