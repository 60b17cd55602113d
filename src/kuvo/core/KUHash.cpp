/*
 * Maps names to object pointers and bitmaps in a table of chained buckets, the bucket being the
 * low bits of a 32-bit hash of the name. The case-insensitive and integer forms only turn their
 * key into text and call the plain ones. Additions enlarge a crowded table by relinking its
 * entries, so entry addresses survive but bucket numbers don't. Walks, copies and text output
 * share one iterator and thus one order, which follows the buckets and not the order of insertion.
 */
#include "KUHash.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "KLog.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"

// -- lookup3 hashlittle

static inline uint32_t __Rot(uint32_t X, int K)
{
  // K must lie between 1 and 31, because a shift by 32 bits is undefined for a 32-bit value; the
  // callers pass constants from 4 to 25.
  return (X << K) | (X >> (32 - K));
}

static inline void __Mix(uint32_t &A, uint32_t &B, uint32_t &C)
{
  A -= C; A ^= __Rot(C, 4);  C += B;
  B -= A; B ^= __Rot(A, 6);  A += C;
  C -= B; C ^= __Rot(B, 8);  B += A;
  A -= C; A ^= __Rot(C, 16); C += B;
  B -= A; B ^= __Rot(A, 19); A += C;
  C -= B; C ^= __Rot(B, 4);  B += A;
}

static inline void __Final(uint32_t &A, uint32_t &B, uint32_t &C)
{
  C ^= B; C -= __Rot(B, 14);
  A ^= C; A -= __Rot(C, 11);
  B ^= A; B -= __Rot(A, 25);
  C ^= B; C -= __Rot(B, 16);
  A ^= C; A -= __Rot(C, 4);
  B ^= A; B -= __Rot(A, 14);
  C ^= B; C -= __Rot(B, 24);
}

// Little-endian word of up to four bytes.
static inline uint32_t __Word(const uint8_t *K, std::size_t N)
{
  uint32_t W = 0;

  for (std::size_t i = 0; i < N && i < 4; i++)
    W |= (uint32_t)K[i] << (8 * i);
  return W;
}

// Reads the key byte by byte, so the result depends neither on its alignment nor on the byte order
// of the host.
uint32_t KUHashLittle(const void *Key, std::size_t Length, uint32_t InitVal)
{
  const uint8_t *K = static_cast<const uint8_t *>(Key);
  uint32_t A, B, C;

  A = B = C = 0xdeadbeef + (uint32_t)Length + InitVal;

  // The test is "more than 12", so a full last block is left for __Final: a 24-byte key goes
  // through __Mix once and the other 12 bytes are handled below.
  while (Length > 12) {
    A += __Word(K, 4);
    B += __Word(K + 4, 4);
    C += __Word(K + 8, 4);
    __Mix(A, B, C);
    Length -= 12;
    K += 12;
  }

  // the last block of 1 to 12 bytes; an empty key returns C unmixed
  if (Length == 0)
    return C;
  // __Word stops at four bytes, so the whole remaining length can be passed. With 7 bytes left, A
  // takes four, B takes three and C gets none.
  A += __Word(K, Length);
  if (Length > 4)
    B += __Word(K + 4, Length - 4);
  if (Length > 8)
    C += __Word(K + 8, Length - 8);
  __Final(A, B, C);
  return C;
}

// -- table internals

static inline unsigned int __Bucket(const khash_t *HT, const char *Name, std::size_t Len)
{
  // HashSize is an exponent, not a count: with 4 there are 16 buckets and the mask is 15.
  return KUHashLittle(Name, Len, 0) & ((1u << HT->HashSize) - 1);
}

// A chain past three entries asks for more buckets, but only once the table holds at least
// one entry per four buckets: keys that share their hash (names chosen by clients) would
// otherwise double the table at every insertion without shortening the chain.
static bool __ShouldGrow(const khash_t *HT)
{
  if (HT->HashSize >= KHASH_MAX_SIZE)
    return false;
  // With HashSize 10, or 1024 buckets, growth needs a chain of at least four and at least 256
  // entries.
  return HT->LongestChain > 3 && (long)HT->NumItems * 4 >= (1L << HT->HashSize);
}

// __HTLink and __HTGrow call each other. The recursion ends because each level raises HashSize by
// one and __ShouldGrow refuses at KHASH_MAX_SIZE.
static int __HTGrow(khash_t *HT);

// Appends the detached entry N to its bucket in T, as an insertion of a new name would
// (growing T first when due), and counts it.
static void __HTLink(khash_t *T, kln_t *N)
{
  // a failed growth leaves T a sound, only more crowded, table
  if (__ShouldGrow(T))
    __HTGrow(T);

  // Computed after the possible growth, which changes both the mask and the bucket array.
  const unsigned int B = __Bucket(T, N->Name, (std::size_t)N->NameLen);
  kln_t *Head = T->Table[B];

  N->Next = nullptr;
  // The chain length is kept in the ListSize of the first entry, so a new head starts at 1 and
  // later entries raise the head's count, not their own.
  if (Head == nullptr) {
    N->ListSize = 1;
    T->Table[B] = N;
    Head = N;
  } else {
    kln_t *Last = Head;
    while (Last->Next != nullptr)
      Last = Last->Next;
    Last->Next = N;
    Head->ListSize++;
    T->NumCollisions++;
  }
  T->NumItems++;
  if (Head->ListSize > T->LongestChain)
    T->LongestChain = Head->ListSize;
}

// Moves every entry into a table with twice the buckets, in iteration order, so entries
// that share a bucket keep their relative order. FAILURE, nothing changed, when the new
// bucket array cannot be had.
static int __HTGrow(khash_t *HT)
{
  khash_t New{};

  // The new table is built first, so a failed allocation returns while the old chains are still
  // whole.
  if (KUHTCreate(&New, HT->HashSize + 1) == FAILURE)
    return FAILURE;

  const std::size_t NB = (std::size_t)1 << HT->HashSize;
  for (std::size_t b = 0; b < NB; b++) {
    kln_t *N = HT->Table[b];
    HT->Table[b] = nullptr;
    while (N != nullptr) {
      // The successor must be saved first, since __HTLink clears N->Next.
      kln_t *Next = N->Next;
      __HTLink(&New, N);
      N = Next;
    }
  }
  // Only the old bucket array is freed; the entries now hang in New. The assignment also brings
  // over the counters, recounted during relinking, and New's HashSize, which may have risen by
  // more than one.
  KUFree(&HT->Table);
  *HT = New;
  return SUCCESS;
}

// The lowercased key of the case-insensitive forms, cut to 63 characters.
static const char *__LowerKey(const char *Name, char *Key)
{
  int i = 0;

  for (; Name[i] != '\0' && i < KMAX_NAME - 1; i++)
    Key[i] = (char)tolower((unsigned char)Name[i]);
  Key[i] = '\0';
  return Key;
}

// Reads HT->Table unchecked, so the caller must have made sure that the table is initialised.
static kln_t *__HTFind(const khash_t *HT, const char *Name)
{
  kln_t *N = nullptr;

  KULLCheckCS(HT->Table[__Bucket(HT, Name, strlen(Name))], Name, &N);
  return N;
}

// -- public operations

int KUHTCreate(khash_t *HT, int HashSize)
{
  if (HT == nullptr)
    return FAILURE;

  // Zero or a negative size selects the default and a larger one is capped, which keeps the shift
  // below in range.
  if (HashSize <= 0)
    HashSize = KHASH_DEFAULT_SIZE;
  if (HashSize > KHASH_MAX_SIZE)
    HashSize = KHASH_MAX_SIZE;

  HT->NumCollisions = 0;
  HT->LongestChain = 0;
  HT->NumItems = 0;
  // The old Table pointer is overwritten without being freed, so a table that still has buckets
  // must go through KUHTFree first. On failure HashSize becomes 0 and the table counts as
  // uninitialised.
  HT->Table = (kln_t **)kucalloc(__FILE_NAME__, __LINE__, 1 << HashSize, (int)sizeof(kln_t *));
  HT->HashSize = (HT->Table != nullptr) ? HashSize : 0;
  return (HT->Table != nullptr) ? SUCCESS : FAILURE;
}

// A table without buckets is created here at the default size, so a zeroed khash_t can be filled
// directly. Unlike in __HTLink, a growth that fails makes the addition fail.
int KUHTAdd(khash_t *HT, const char *Name, void *Object, kbitmap_t *BM, kfreefn_t Fn)
{
  if (HT == nullptr || Name == nullptr)
    return FAILURE;
  if (HT->Table == nullptr && KUHTCreate(HT, -1) == FAILURE)
    return FAILURE;
  if (__ShouldGrow(HT) && __HTGrow(HT) == FAILURE)
    return FAILURE;

  // Taken after growth, because __HTGrow replaces the bucket array and an earlier slot pointer
  // would dangle.
  kln_t **Head = &HT->Table[__Bucket(HT, Name, strlen(Name))];
  const int Before = KULLGetCount(*Head);
  kln_t *Entry = nullptr;

  if (KULLAdd(Head, Name, Object, &Entry, Fn) == FAILURE)
    return FAILURE;
  if (BM != nullptr)
    Entry->BM = *BM;

  const int After = KULLGetCount(*Head);
  // Comparing the chain length before and after shows whether an entry was really added; if not,
  // the item and collision counts stay as they are.
  if (After > Before) {
    HT->NumItems++;
    if (Before > 0)
      HT->NumCollisions++;
  }
  if (After > HT->LongestChain)
    HT->LongestChain = After;
  return SUCCESS;
}

// Entries are stored under the lowered key, so KUHTGetCI finds them in any casing but KUHTGet only
// by that lowered text. Names that differ only past the cut share one key.
int KUHTAddCI(khash_t *HT, const char *Name, void *Object, kbitmap_t *BM, kfreefn_t Fn)
{
  char Key[KMAX_NAME];

  if (Name == nullptr)
    return FAILURE;
  return KUHTAdd(HT, __LowerKey(Name, Key), Object, BM, Fn);
}

// The key is stored as decimal text, so integer 42 and the name "42" are the same entry.
int KUHTAddInt(khash_t *HT, int Key, void *Object, kbitmap_t *BM, kfreefn_t Fn)
{
  char KeyText[32];

  snprintf(KeyText, sizeof(KeyText), "%d", Key);
  return KUHTAdd(HT, KeyText, Object, BM, Fn);
}

// An entry may hold a null pointer, so the return value, not *Object, tells whether the name was
// found. On failure *BM is left untouched.
int KUHTGet(const khash_t *HT, const char *Name, void **Object, kbitmap_t *BM)
{
  if (Object != nullptr)
    *Object = nullptr;
  if (KUHTIsInitialized(HT) == FALSE || Name == nullptr)
    return FAILURE;

  const kln_t *N = __HTFind(HT, Name);
  if (N == nullptr)
    return FAILURE;
  if (Object != nullptr)
    *Object = N->Ptr;
  if (BM != nullptr)
    *BM = N->BM;
  return SUCCESS;
}

int KUHTGetCI(const khash_t *HT, const char *Name, void **Object, kbitmap_t *BM)
{
  char Key[KMAX_NAME];

  if (Object != nullptr)
    *Object = nullptr;
  if (Name == nullptr)
    return FAILURE;
  return KUHTGet(HT, __LowerKey(Name, Key), Object, BM);
}

int KUHTGetInt(const khash_t *HT, int Key, void **Object, kbitmap_t *BM)
{
  char KeyText[32];

  snprintf(KeyText, sizeof(KeyText), "%d", Key);
  return KUHTGet(HT, KeyText, Object, BM);
}

int KUHTRemove(khash_t *HT, const char *Name, kfreefn_t Fn)
{
  if (KUHTIsInitialized(HT) == FALSE || Name == nullptr)
    return FAILURE;

  kln_t **Head = &HT->Table[__Bucket(HT, Name, strlen(Name))];
  if (KULLRemove(Head, Name, Fn) == FALSE)
    return FAILURE;
  HT->NumItems--;
  return SUCCESS;
}

int KUHTRemoveCI(khash_t *HT, const char *Name, kfreefn_t Fn)
{
  char Key[KMAX_NAME];

  if (Name == nullptr)
    return FAILURE;
  return KUHTRemove(HT, __LowerKey(Name, Key), Fn);
}

int KUHTRemoveInt(khash_t *HT, int Key, kfreefn_t Fn)
{
  char KeyText[32];

  snprintf(KeyText, sizeof(KeyText), "%d", Key);
  return KUHTRemove(HT, KeyText, Fn);
}

int KUHTIterInit(khashiter_t *Iter)
{
  if (Iter == nullptr)
    return FAILURE;
  Iter->Bucket = 0;
  Iter->LLNode = nullptr;
  return SUCCESS;
}

// A walk needs KUHTIterInit first and ends with FAILURE. Adding entries during a walk may grow the
// table, and the saved bucket number would then refer to the old layout.
int KUHTIterate(const khash_t *HT, char **Name, void **Object, kbitmap_t *BM,
                khashiter_t *Iter)
{
  if (Name != nullptr)
    *Name = nullptr;
  if (Object != nullptr)
    *Object = nullptr;
  if (BM != nullptr)
    bmclear(BM);
  // KUHTIsInitialized, without a call: a poll walks every job of a table this way.
  if (HT == nullptr || HT->Table == nullptr || HT->HashSize <= 0 || Iter == nullptr)
    return FAILURE;

  // A null LLNode means that Bucket is the next bucket to search. For two entries in bucket 2, the
  // first call stores Bucket 3 and the second entry, the second call returns that entry and leaves
  // null, and the third searches from 3.
  if (Iter->LLNode == nullptr) {
    // The empty buckets are passed with the position held locally, stored once.
    const std::size_t NB = (std::size_t)1 << HT->HashSize;
    kln_t *const *Table = HT->Table;
    unsigned int B = Iter->Bucket;
    while (B < NB && Table[B] == nullptr)
      B++;
    if (B >= NB) {
      Iter->Bucket = B;
      return FAILURE;
    }
    Iter->LLNode = Table[B];
    Iter->Bucket = B + 1;
  }

  // the successor is taken now, so the caller may remove the entry returned
  const kln_t *N = Iter->LLNode;
  Iter->LLNode = N->Next;
  if (Name != nullptr)
    *Name = N->Name;
  if (Object != nullptr)
    *Object = N->Ptr;
  if (BM != nullptr)
    *BM = N->BM;
  return SUCCESS;
}

// The bucket array and its size stay, so the table can be refilled at once. Fn reaches the list
// only when FreeObjects is TRUE; otherwise the objects remain the caller's.
int KUHTClear(khash_t *HT, kbool_t FreeObjects, kfreefn_t Fn)
{
  if (HT == nullptr)
    return FAILURE;

  if (HT->Table != nullptr) {
    const std::size_t NB = (std::size_t)1 << HT->HashSize;
    for (std::size_t b = 0; b < NB; b++)
      KULLFree(&HT->Table[b], (FreeObjects == TRUE) ? Fn : nullptr);
  }
  HT->NumCollisions = 0;
  HT->LongestChain = 0;
  HT->NumItems = 0;
  return SUCCESS;
}

int KUHTFree(khash_t *HT, kbool_t FreeObjects, kfreefn_t Fn)
{
  if (KUHTClear(HT, FreeObjects, Fn) == FAILURE)
    return FAILURE;
  KUFree(&HT->Table);
  HT->HashSize = 0;
  return SUCCESS;
}

// Values are duplicated as C strings, so this suits only tables that hold text. Entries already in
// Dst are not cleared first, and a null or uninitialised Src copies nothing and still gives
// SUCCESS.
int KUHTCopy(khash_t *Dst, const khash_t *Src)
{
  khashiter_t Iter;
  char *Name;
  void *Value;
  kbitmap_t BM;

  KUHTIterInit(&Iter);
  while (KUHTIterate(Src, &Name, &Value, &BM, &Iter) == SUCCESS) {
    char *Copy = nullptr;
    KUStrDup(&Copy, (const char *)Value);
    if (KUHTAdd(Dst, Name, Copy, &BM, KUFree) == FAILURE)
      KUFree(&Copy);
  }
  return SUCCESS;
}

// Gives text such as "a=1,b", where b has a null value. Values are read as C strings, so tables of
// other objects must not be passed.
int KUHTToString(const khash_t *HT, std::string &OBuf)
{
  if (HT == nullptr)
    return FAILURE;

  khashiter_t Iter;
  char *Name;
  void *Value;

  OBuf.clear();
  KUHTIterInit(&Iter);
  while (KUHTIterate(HT, &Name, &Value, nullptr, &Iter) == SUCCESS) {
    if (!OBuf.empty())
      OBuf += ',';
    OBuf += Name;
    if (Value != nullptr) {
      OBuf += '=';
      OBuf += (const char *)Value;
    }
  }
  return SUCCESS;
}

int KUHTToStringDelim(const khash_t *HT, std::string &OBuf, const char *Delim)
{
  if (HT == nullptr || Delim == nullptr || Delim[0] == '\0')
    return FAILURE;

  khashiter_t Iter;
  char *Name;
  void *Value;
  char Entry[KMAX_LINE];
  bool First = true;

  OBuf.clear();
  KUHTIterInit(&Iter);
  while (KUHTIterate(HT, &Name, &Value, nullptr, &Iter) == SUCCESS) {
    // Each entry is formatted in a fixed buffer, so one longer than KMAX_LINE - 1 characters is
    // cut; KUHTToString has no such limit.
    if (Value != nullptr)
      snprintf(Entry, sizeof(Entry), "%s=%s", Name, (const char *)Value);
    else
      snprintf(Entry, sizeof(Entry), "%s", Name);
    if (!First)
      OBuf += Delim;
    OBuf += Entry;
    First = false;
  }
  return SUCCESS;
}

kbool_t KUHTIsInitialized(const khash_t *HT)
{
  return (HT != nullptr && HT->Table != nullptr && HT->HashSize > 0) ? TRUE : FALSE;
}

kbool_t KUHTIsEmpty(const khash_t *HT)
{
  return (KUHTIsInitialized(HT) == FALSE || HT->NumItems == 0) ? TRUE : FALSE;
}

int KUGenHash(const char *Name)
{
  if (Name == nullptr)
    return 0;
  // All 32 bits are kept, so the int may be negative and needs masking or a cast before it can
  // serve as an index.
  return (int)KUHashLittle(Name, strlen(Name), 0);
}

unsigned long KUGetHash(const char *Name)
{
  static const uint32_t Weight[11] = {7, 11, 17, 23, 31, 37, 43, 47, 51, 53, 57};
  uint64_t Sum = 0;

  if (Name == nullptr)
    return 0;

  KLOG(8, fSTRUCT, klTRACE3, "%s(%s)\n", __func__, Name);

  // each term wraps in 32-bit signed arithmetic and is widened with its sign
  for (std::size_t i = 0; Name[i] != '\0'; i++) {
    // The cast to signed char gives the same hash on platforms where plain char is unsigned.
    const int32_t C = (signed char)Name[i];
    // Unsigned arithmetic makes the wrap well defined. For the name "a" the term is 7 * 3855 * (97
    // - 46) = 1376235, unshifted at position 0; a "." adds nothing, as its code is 46.
    uint32_t Term = Weight[i % 11] * 3855u * (uint32_t)(C - 46);
    Term <<= (i % 6);
    Sum += (uint64_t)(int64_t)(int32_t)Term;
  }

  KLOG(8, fSTRUCT, klTRACE3, "hash '%s' --> %ld\n", Name, (long)Sum);
  return (unsigned long)Sum;
}
