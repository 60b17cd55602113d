// Generic-resource count vectors: one signed count per registry slot with a cached total.
#include "KSNL.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KLog.h"
#include "KMessages.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUTimer.h"
#include "kuvo-global.h"

// Keeps one count per generic resource in an array indexed by registry slot and allocated when
// first needed, so a null array stands for all zeros. SetCount adjusts the cached total with each
// change, and RefreshTotal rebuilds it from the counts. Slot 0 holds no resource. Several walks
// stop at the first unnamed slot, so they rely on registry names filling the slots from 1 without
// gaps. The pointer functions check their arguments and then use the members.
#define __ASSERT(Cond, Text) KAssert((Cond) ? 1 : 0, Text, __func__, __LINE__)

// Entries of a count vector: the registry's capacity (the configured one before it exists).
static int __Capacity()
{
  if (KGRes.Size > 0)
    return KGRes.Size;
  // A configured limit of 10 or less is replaced: 10 gives 512, while 11 gives 11.
  return (KSched.M[kxoxGRes] <= 10) ? 512 : KSched.M[kxoxGRes];
}

// True when slot G holds a registered name.
static bool __Named(int G)
{
  // The bounds are tested before the slot is read, and an empty name counts as unnamed.
  return KGRes.Name != nullptr && G > 0 && G < KGRes.Size && KGRes.Name[G] != nullptr &&
         KGRes.Name[G][0] != '\0';
}

// -- members

ksnl_t::~ksnl_t()
{
  Free();
}

ksnl_t::ksnl_t(const ksnl_t &rhs)
{
  Copy(rhs);
}

ksnl_t &ksnl_t::operator=(const ksnl_t &rhs)
{
  Copy(rhs);
  return *this;
}

// Forgets the array without freeing it, so it is meant for a record that owns none. Use Free or
// Clear on one that does.
int ksnl_t::Init()
{
  count = nullptr;
  size = 0;
  sum = 0;
  return SUCCESS;
}

int ksnl_t::Free()
{
  KUFree(&count);
  size = 0;
  sum = 0;
  return SUCCESS;
}

int ksnl_t::Clear()
{
  return Free();
}

// Drops the current counts and starts from zeros. The capacity is stored in size because the
// registry's may differ later, and accesses must go by what this array holds.
int ksnl_t::Alloc()
{
  int C = __Capacity();
  KUFree(&count);
  count = (int *)kucalloc(__FILE__, __LINE__, C, (int)sizeof(int));
  sum = 0;
  size = (count == nullptr) ? 0 : C;
  return (count == nullptr) ? FAILURE : SUCCESS;
}

int ksnl_t::GetIndexCount(int Index) const
{
  if (!__ASSERT(Index >= 0, "Index out of range (< 0)."))
    return 0;
  if (!__ASSERT(Index < __Capacity(), "Index out of range (> MAXGRES)"))
    return 0;
  // A slot that the registry has but this vector does not reads as 0, not as an error.
  if (count == nullptr || Index >= size)
    return 0;
  return count[Index];
}

int ksnl_t::SetCount(int Index, int Count)
{
  if (!__ASSERT(Index >= 1, "Index out of range (< 1)."))
    return FAILURE;
  if (!__ASSERT(Index < __Capacity(), "Index out of range (> MAXGRES)."))
    return FAILURE;
  if (count == nullptr && Alloc() == FAILURE)
    return FAILURE;
  if (Index >= size)
    return FAILURE;
  // The total moves by the difference: changing a count from 3 to 5 with a total of 10 gives 12.
  // The sum is formed in a long and held to the int range.
  long Delta = (long)Count - count[Index];
  count[Index] = Count;
  long S = (long)sum + Delta;
  sum = (S > INT_MAX) ? INT_MAX : (S < INT_MIN) ? INT_MIN : (int)S;
  return SUCCESS;
}

int ksnl_t::GetSum() const
{
  return sum;
}

int ksnl_t::RefreshTotal()
{
  long S = 0;
  for (int G = 1; count != nullptr && G < size; G++)
    S += count[G];
  sum = (S > INT_MAX) ? INT_MAX : (S < INT_MIN) ? INT_MIN : (int)S;
  return SUCCESS;
}

int ksnl_t::GetDataSize() const
{
  return (count != nullptr) ? size : 0;
}

// Counts the named slots the array covers, including those with a count of 0; GetDataSize gives
// the array's length instead.
int ksnl_t::Size() const
{
  if (count == nullptr)
    return 0;
  int N = 0;
  for (int G = 1; G < size && __Named(G); G++)
    N++;
  return N;
}

bool ksnl_t::IsEmpty() const
{
  if (count == nullptr)
    return true;
  // Looks at the counts and not at the total, since 2 and -2 add up to 0 without the vector being
  // empty.
  for (int G = 0; G < size; G++)
    if (count[G] != 0)
      return false;
  return true;
}

int ksnl_t::Copy(const ksnl_t &SrcN)
{
  if (this == &SrcN)
    return SUCCESS;
  // An all-zero source releases the target's array, so empty vectors take no memory.
  if (SrcN.IsEmpty()) {
    Free();
    return SUCCESS;
  }
  if (count == nullptr && Alloc() == FAILURE)
    return FAILURE;
  // Both arrays have the registry's capacity; copy what both hold, zero the rest.
  int N = (SrcN.size < size) ? SrcN.size : size;
  memcpy(count, SrcN.count, (size_t)N * sizeof(int));
  if (N < size)
    memset(count + N, 0, (size_t)(size - N) * sizeof(int));
  sum = SrcN.sum;
  return SUCCESS;
}

// Example: a request for 2 of one resource and 1 of another has total 3. Against 5 and 4, total 9,
// the totals allow 9 / 3 = 3, the first resource 5 / 2 = 2 and the second 4, so the answer is 2.
int ksnl_t::HowManyFit(const ksnl_t *Avail, int *CPtr) const
{
  if (CPtr != nullptr)
    *CPtr = 0;
  if (!__ASSERT(Avail != nullptr, "Unexpected NULL value for const ksnl_t *Avail."))
    return FAILURE;
  // A request for nothing fits without limit, reported as INT_MAX. The test for a zero total also
  // protects the division below.
  if (IsEmpty() || sum == 0) {
    if (CPtr != nullptr)
      *CPtr = INT_MAX;
    return SUCCESS;
  }
  if (Avail->IsEmpty())
    return FAILURE;
  // Computed wide: INT_MIN / -1 does not fit an int. A count of 0 or below fits nothing.
  long Wide = (long)Avail->sum / sum;
  int N = (Wide > INT_MAX) ? INT_MAX : (Wide < 0) ? 0 : (int)Wide;
  for (int G = 1; G < size && __Named(G); G++) {
    // Counts of 0 or below ask for nothing, and skipping them avoids dividing by zero.
    if (count[G] <= 0)
      continue;
    int A = (Avail->count != nullptr && G < Avail->size) ? Avail->count[G] : 0;
    int Q = A / count[G];
    if (Q <= N)
      N = Q;
    if (N <= 0)
      return FAILURE;
  }
  if (N <= 0)
    return FAILURE;
  if (CPtr != nullptr)
    *CPtr = N;
  return SUCCESS;
}

// TC multiplies only this vector's counts. With TC 3, a count of 2 and 8 in Second, a resource x
// prints as "[x 6:8]"; without Second it prints as "x=6" when DString is given and as "[x 6]"
// otherwise.
int ksnl_t::ToString(const ksnl_t *Second, const char *DString, std::string *String,
                     int TC) const
{
  if (!__ASSERT(String != nullptr, "Unexpected NULL value for std::string *String."))
    return FAILURE;
  String->clear();
  char Item[KMAX_NAME + 64];
  for (int G = 1; count != nullptr && G < size && __Named(G); G++) {
    int Mine = count[G];
    if (Second != nullptr) {
      int Other = (Second->count != nullptr && G < Second->size) ? Second->count[G] : 0;
      if (Mine <= 0 && Other <= 0)
        continue;
      snprintf(Item, sizeof(Item), "[%s %d:%d]", KGRes.Name[G], TC * Mine, Other);
    } else if (Mine <= 0) {
      continue;
    } else if (DString != nullptr) {
      snprintf(Item, sizeof(Item), "%s%s=%d", String->empty() ? "" : DString, KGRes.Name[G],
               TC * Mine);
    } else {
      snprintf(Item, sizeof(Item), "[%s %d]", KGRes.Name[G], TC * Mine);
    }
    String->append(Item);
  }
  return SUCCESS;
}

// -- through pointers

int KSNLInit(ksnl_t *S)
{
  if (!__ASSERT(S != nullptr, "Unexpected NULL value for ksnl_t *S."))
    return FAILURE;
  return S->Init();
}

int KSNLSetCount(ksnl_t *NumL, int Index, int Count)
{
  if (!__ASSERT(NumL != nullptr, "Unexpected NULL value for ksnl_t *NumL."))
    return FAILURE;
  return NumL->SetCount(Index, Count);
}

int KSNLGetIndexCount(const ksnl_t *NumL, int Index)
{
  if (!__ASSERT(NumL != nullptr, "Unexpected NULL value for const ksnl_t *NumL."))
    return 0;
  if (!__ASSERT(Index >= 0, "Index out of range (< 0)."))
    return 0;
  if (NumL->count == nullptr)
    return 0;
  // Index 0 asks for the cached total here, whereas the member GetIndexCount would read slot 0
  // itself.
  if (Index == 0)
    return NumL->sum;
  return NumL->GetIndexCount(Index);
}

bool KSNLIsEmpty(const ksnl_t *N)
{
  if (!__ASSERT(N != nullptr, "Unexpected NULL value for const ksnl_t *N."))
    return true;
  return N->IsEmpty();
}

int KSNLCopy(ksnl_t *DstN, const ksnl_t *SrcN)
{
  if (!__ASSERT(DstN != nullptr, "Unexpected NULL value for ksnl_t *DstN."))
    return FAILURE;
  if (!__ASSERT(SrcN != nullptr, "Unexpected NULL value for const ksnl_t *SrcN."))
    return FAILURE;
  return DstN->Copy(*SrcN);
}

int KSNLGetCount(const ksnl_t *Req, const ksnl_t *Avail, int *CPtr)
{
  if (!__ASSERT(Req != nullptr, "Unexpected NULL value for const ksnl_t *Req.")) {
    // HowManyFit, which otherwise clears the result, is not reached on this path.
    if (CPtr != nullptr)
      *CPtr = 0;
    return FAILURE;
  }
  return Req->HowManyFit(Avail, CPtr);
}

int KSNLFromString(ksnl_t *NumList, const char *String, const char *Delim)
{
  if (!__ASSERT(String != nullptr, "Unexpected NULL value for char *String."))
    return FAILURE;
  if (!__ASSERT(NumList != nullptr, "Unexpected NULL value for ksnl_t *NumList."))
    return FAILURE;
  const char *D = Delim;
  // Without a given delimiter a comma wins over a semicolon, and brackets are the last choice, so
  // "x=2,y=1" and "[x 2][y 1]" both split into two items.
  if (D == nullptr)
    D = (strchr(String, ',') != nullptr) ? "," : (strchr(String, ';') != nullptr) ? ";" : "[]";
  // The list is emptied before parsing, so a failure further down leaves just the items read up to
  // then.
  NumList->Clear();
  if (strstr(String, "[NONE]") != nullptr)
    return FAILURE;

  // strtok_r writes into its text, so it works on a copy.
  std::string Text(String);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Text.data(), D, &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, D, &Save)) {
    char *Sep = strchr(Tok, ':');
    if (Sep == nullptr)
      Sep = strchr(Tok, '=');
    if (Sep == nullptr)
      Sep = strchr(Tok, ' ');
    // A name without a separator counts once.
    long Count = 1;
    if (Sep != nullptr) {
      *Sep = '\0';
      char *End = nullptr;
      errno = 0;
      // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. Text after the digits is ignored,
      // but a missing number fails.
      Count = strtol(Sep + 1, &End, 0);
      if (End == Sep + 1 || errno == ERANGE || Count > INT_MAX || Count < INT_MIN)
        return FAILURE;
    }
    if (Tok[0] == '\0')
      continue;
    // Looks the name up first and registers it only when it is not found, so parsing can add to
    // the registry.
    int G = KUMAGetIndex(keGRes, Tok, kVerify);
    if (G == 0)
      G = KUMAGetIndex(keGRes, Tok, kAdd);
    if (G <= 0 || G >= __Capacity()) {
      KLOGEVENT(KWM_GRES_OVERFLOW);
      return FAILURE;
    }
    if (NumList->SetCount(G, (int)Count) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

int KGResPlus(ksnl_t *A, const ksnl_t *B)
{
  if (!__ASSERT(A != nullptr && B != nullptr, "Unexpected NULL value for ksnl_t *A."))
    return FAILURE;
  for (int G = 1; G < KGRes.Size && __Named(G); G++) {
    int Add = B->GetIndexCount(G);
    // Skipping zeros spares A an array when B adds nothing.
    if (Add != 0)
      A->SetCount(G, A->GetIndexCount(G) + Add);
  }
  return SUCCESS;
}

bool KSNLHasNUMAResources(const ksnl_t *Res)
{
  // All four indexes must be above 0 before any count is read; otherwise the answer is false
  // whatever Res holds. After that, one positive count is enough.
  if (Res == nullptr || KSched.SocketGResIndex <= 0 || KSched.NumaNodeGResIndex <= 0 ||
      KSched.CoreGResIndex <= 0 || KSched.ThreadGResIndex <= 0)
    return false;
  return Res->GetIndexCount(KSched.SocketGResIndex) > 0 ||
         Res->GetIndexCount(KSched.NumaNodeGResIndex) > 0 ||
         Res->GetIndexCount(KSched.CoreGResIndex) > 0 ||
         Res->GetIndexCount(KSched.ThreadGResIndex) > 0;
}
