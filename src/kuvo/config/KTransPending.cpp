// Stand-ins for node lists and resource amounts of the node layer, the server's access bits
// and reservation profiles (include/KTransPending.h).
#include "KTransPending.h"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <string>

#include "KNode.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-global.h"

// -- node lists (growth and the full set of list operations are still to come)

// Makes entry Index addressable, doubling the capacity. FAILURE without memory.
static int __Grow(knl_t *NL, int Index)
{
  if (Index < NL->Size)
    return SUCCESS;
  int NewSize = (NL->Size < 1) ? 1 : 2 * NL->Size;
  if (Index >= NewSize)
    NewSize = Index + 1;
  auto *A = static_cast<knalloc_old_t *>(
      std::realloc(NL->Array, static_cast<size_t>(NewSize) * sizeof(knalloc_old_t)));
  if (A == nullptr)
    return FAILURE;
  memset(A + NL->Size, 0, static_cast<size_t>(NewSize - NL->Size) * sizeof(knalloc_old_t));
  NL->Array = A;
  NL->Size = NewSize;
  return SUCCESS;
}

int KNLClear(knl_t *NL)
{
  if (NL != nullptr && NL->Array != nullptr && NL->Size > 0) {
    NL->Array[0].N = nullptr;
    NL->Array[0].TC = 0;
  }
  return SUCCESS;
}

int KNLCount(const knl_t *NL)
{
  int C = 0;
  if (NL != nullptr && NL->Array != nullptr)
    while (C < NL->Size && NL->Array[C].N != nullptr)
      C++;
  return C;
}

int KNLSumTC(const knl_t *NL)
{
  int Sum = 0;
  for (int I = 0, C = KNLCount(NL); I < C; I++)
    Sum += NL->Array[I].TC;
  return Sum;
}

kbool_t KNLIsEmpty(const knl_t *NL)
{
  if (NL == nullptr || NL->Array == nullptr || NL->Size <= 0 || NL->Array[0].N == nullptr ||
      NL->Array[0].TC == 0)
    return TRUE;
  return FALSE;
}

int KNLGetNodeAtIndex(const knl_t *NL, int Index, knode_t **N)
{
  if (N != nullptr)
    *N = nullptr;
  if (NL == nullptr || NL->Array == nullptr || Index < 0 || Index >= NL->Size ||
      NL->Array[Index].N == nullptr)
    return FAILURE;
  if (N != nullptr)
    *N = NL->Array[Index].N;
  return SUCCESS;
}

int KNLGetTCAtIndex(const knl_t *NL, int Index)
{
  if (NL == nullptr || NL->Array == nullptr || Index < 0 || Index >= NL->Size)
    return 0;
  return NL->Array[Index].TC;
}

int KNLFind(const knl_t *NL, const knode_t *N, int *Index)
{
  int C = KNLCount(NL);
  for (int I = 0; I < C; I++) {
    if (NL->Array[I].N == N) {
      if (Index != nullptr)
        *Index = I;
      return SUCCESS;
    }
  }
  if (Index != nullptr)
    *Index = C;
  return FAILURE;
}

int KNLFromString(const char *Buffer, knl_t *NL, int DefaultTC, kbool_t AddNode)
{
  if (NL == nullptr)
    return FAILURE;
  KNLClear(NL);
  if (Buffer == nullptr)
    return FAILURE;
  std::string Text(Buffer);
  char *Save = nullptr;
  int Count = 0;
  for (char *Tok = KUStrTok(Text.data(), " ,\t\n", &Save); Tok != nullptr;
       Tok = KUStrTok(nullptr, " ,\t\n", &Save)) {
    int TC = (DefaultTC > 0) ? DefaultTC : 1;
    char *Colon = strchr(Tok, ':');
    if (Colon != nullptr) {
      *Colon = '\0';
      std::from_chars(Colon + 1, Colon + strlen(Colon + 1) + 1, TC, 10);
    }
    knode_t *N = nullptr;
    if (((AddNode == TRUE) ? KNodeAdd(Tok, &N) : KNodeFind(Tok, &N)) == FAILURE || N == nullptr)
      continue;
    if (__Grow(NL, Count + 1) == FAILURE)
      return FAILURE;
    NL->Array[Count].N = N;
    NL->Array[Count].TC = TC;
    Count++;
  }
  if (NL->Array != nullptr) {
    NL->Array[Count].N = nullptr;
    NL->Array[Count].TC = 0;
  }
  return SUCCESS;
}

// -- reservation profiles: the profile table is still to come, no profile is found

int KRsvProfileFind(const char *, krsv_t **Profile)
{
  if (Profile != nullptr)
    *Profile = nullptr;
  return FAILURE;
}

int KRsvFromProfile(krsv_t *R, ksrsv_t *, const krsv_t *Profile)
{
  return (R != nullptr && Profile != nullptr) ? SUCCESS : FAILURE;
}
