// Building and changing kxml_t elements: creation, children, attributes, values, CDATA and
// destruction. Every array grows by allocating a larger one, copying and releasing the old
// one, so a failed allocation always leaves the old contents in place.
//
// Storage of attributes, kept to few allocations since replies build thousands of elements:
// AName and AVal share one block with a string pool (kxmlablock_t), and a new attribute's
// name and value share one string block "name\0value\0", cut from the pool when it fits (the
// value is then "inline": it starts right after the name's terminator, and goes with the
// name). A value that is replaced by a longer one moves to a string of its own.
#include "KXML.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "KUMem.h"
#include "KXMLRead.h"

// First sizes of the arrays of an element.
static constexpr int __KXMLFirstChildSlots = 16;
static constexpr int __KXMLFirstAttrSlots = 64;
static constexpr int __KXMLFirstCDataSlots = 16;

// Room for "%f" of any double (309 digits, sign, point and six decimals).
static constexpr int __KXMLNumSize = 400;

// The decimal text of a whole number (a minus sign first when Negative) written backwards
// into Num so that it ends at Num's last byte: where it starts. The same text as "%d", "%ld"
// and "%lu", without the cost of the formatter (numbers fill most replies' attributes).
static const char *__KXMLDecimal(unsigned long Magnitude, bool Negative, char *Num)
{
  char *P = Num + __KXMLNumSize - 1;
  *P = '\0';
  do {
    *--P = static_cast<char>('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Negative)
    *--P = '-';
  return P;
}

// As __KXMLDecimal for a signed number (the magnitude of LONG_MIN is taken unsigned).
static const char *__KXMLSigned(long V, char *Num)
{
  const unsigned long Magnitude =
      (V < 0) ? 0UL - static_cast<unsigned long>(V) : static_cast<unsigned long>(V);
  return __KXMLDecimal(Magnitude, V < 0, Num);
}

// Points *Text at V rendered in Format: numbers are printed into Num, anything else is taken
// as a string; a null V is the empty string.
static void __KXMLFormat(const void *V, KDataFormatEnum Format, char *Num, const char **Text)
{
  *Text = "";
  if (V == nullptr)
    return;
  switch (Format) {
  case kdfInt:
    *Text = __KXMLSigned(*static_cast<const int *>(V), Num);
    break;
  case kdfLong:
    *Text = __KXMLSigned(*static_cast<const long *>(V), Num);
    break;
  case kdfMulong:
    // An unsigned number, never its bytes read as text.
    *Text = __KXMLDecimal(*static_cast<const unsigned long *>(V), false, Num);
    break;
  case kdfDouble:
    snprintf(Num, __KXMLNumSize, "%f", *static_cast<const double *>(V));
    *Text = Num;
    break;
  default:
    *Text = static_cast<const char *>(V);
    break;
  }
}

// Replaces *Array (OldSize slots, all kept) by a zeroed array of NewSize slots.
template <typename T>
static int __KXMLGrow(T ***Array, int OldSize, int NewSize)
{
  T **New = static_cast<T **>(kucalloc(__FILE__, __LINE__, NewSize, sizeof(T *)));
  if (New == nullptr)
    return FAILURE;
  if (*Array != nullptr && OldSize > 0)
    memcpy(New, *Array, sizeof(T *) * OldSize);
  KUFree(Array);
  *Array = New;
  return SUCCESS;
}

// The doubled size of an array, never below 16.
static int __KXMLDouble(int Size)
{
  return (Size * 2 < 16) ? 16 : Size * 2;
}

// Replaces *Field with a copy of Text (null when empty); the old string stays on failure.
static int __KXMLSetString(char **Field, const char *Text)
{
  if (Text == nullptr || Text[0] == '\0') {
    KUFree(Field);
    return SUCCESS;
  }
  if (*Field != nullptr && strcmp(*Field, Text) == 0)
    return SUCCESS;
  char *Copy = nullptr;
  if (KUStrDup(&Copy, Text) == FAILURE)
    return FAILURE;
  KUFree(Field);
  *Field = Copy;
  return SUCCESS;
}

// Head of an element's attribute block. The block holds this head, the arrays AName and
// AVal of ASize slots each, then a pool of Cap bytes from which the name-and-value strings of
// new attributes are cut (a string that does not fit gets an allocation of its own). Pool
// strings are never freed one by one: the block goes with the element.
struct kxmlablock_t {
  int Cap;  // bytes of the pool
  int Used; // bytes of the pool handed out
  long Pad; // keeps the arrays aligned as a malloc block
};

// First pool size, and the largest string block taken from a pool.
static constexpr int __KXMLFirstPoolBytes = 512;
static constexpr int __KXMLPoolMaxString = 1024;

static kxmlablock_t *__KXMLABlock(const kxml_t *E)
{
  return reinterpret_cast<kxmlablock_t *>(E->AName) - 1;
}

static char *__KXMLAPool(const kxml_t *E)
{
  return reinterpret_cast<char *>(E->AVal + E->ASize);
}

// True when P was cut from E's pool.
static bool __KXMLInPool(const kxml_t *E, const char *P)
{
  if (P == nullptr || E->AName == nullptr)
    return false;
  const uintptr_t Pool = reinterpret_cast<uintptr_t>(__KXMLAPool(E));
  const uintptr_t X = reinterpret_cast<uintptr_t>(P);
  return X >= Pool && X < Pool + static_cast<uintptr_t>(__KXMLABlock(E)->Used);
}

// Replaces E's attribute block by one of NewSize slots and a pool of NewCap bytes (at least
// what the old pool handed out), keeping the attributes; strings of the old pool move along.
static int __KXMLRebuildAttrs(kxml_t *E, int NewSize, int NewCap)
{
  const bool Had = E->AName != nullptr && E->ASize > 0;
  if (Had && NewCap < __KXMLABlock(E)->Used)
    NewCap = __KXMLABlock(E)->Used;
  const size_t Bytes = sizeof(kxmlablock_t) + sizeof(char *) * 2 * static_cast<size_t>(NewSize) +
                       static_cast<size_t>(NewCap);
  if (Bytes > 0x7fffffff)
    return FAILURE;
  kxmlablock_t *H = static_cast<kxmlablock_t *>(KUMalloc(static_cast<int>(Bytes)));
  if (H == nullptr)
    return FAILURE;
  char **Name = reinterpret_cast<char **>(H + 1);
  char **Val = Name + NewSize;
  char *Pool = reinterpret_cast<char *>(Val + NewSize);
  H->Cap = NewCap;
  H->Used = 0;
  H->Pad = 0;
  if (Had) {
    kxmlablock_t *OldH = __KXMLABlock(E);
    char *OldPool = __KXMLAPool(E);
    memcpy(Pool, OldPool, static_cast<size_t>(OldH->Used));
    H->Used = OldH->Used;
    for (int I = 0; I < E->ACount; I++) {
      Name[I] = __KXMLInPool(E, E->AName[I]) ? Pool + (E->AName[I] - OldPool) : E->AName[I];
      Val[I] = __KXMLInPool(E, E->AVal[I]) ? Pool + (E->AVal[I] - OldPool) : E->AVal[I];
    }
    KUFree(&OldH);
  }
  E->AName = Name;
  E->AVal = Val;
  E->ASize = NewSize;
  return SUCCESS;
}

// A block of Bytes for a new attribute's strings: from E's pool (grown when the string is
// small), else an allocation of its own. Null when there is no memory.
static char *__KXMLAttrBlock(kxml_t *E, int Bytes)
{
  kxmlablock_t *H = __KXMLABlock(E);
  if (Bytes > H->Cap - H->Used && Bytes <= __KXMLPoolMaxString) {
    int NewCap = (H->Cap * 2 > H->Used + Bytes) ? H->Cap * 2 : H->Used + Bytes;
    if (__KXMLRebuildAttrs(E, E->ASize, NewCap) == FAILURE)
      return nullptr;
    H = __KXMLABlock(E);
  }
  if (Bytes <= H->Cap - H->Used) {
    char *P = __KXMLAPool(E) + H->Used;
    H->Used += Bytes;
    return P;
  }
  return static_cast<char *>(KUMalloc(Bytes));
}

// Frees E's attribute block (its pool strings with it).
static void __KXMLFreeAttrBlock(kxml_t *E)
{
  if (E->AName != nullptr) {
    kxmlablock_t *H = __KXMLABlock(E);
    KUFree(&H);
  }
  E->AName = nullptr;
  E->AVal = nullptr;
}

// True when attribute I's value lives in its name's block (freed with the name).
static bool __KXMLValIsInline(const kxml_t *E, int I)
{
  return E->AVal[I] != nullptr && E->AVal[I] == E->AName[I] + strlen(E->AName[I]) + 1;
}

// Releases attribute I's name and value.
static void __KXMLFreeAttr(kxml_t *E, int I)
{
  if (!__KXMLValIsInline(E, I) && !__KXMLInPool(E, E->AVal[I]))
    KUFree(&E->AVal[I]);
  E->AVal[I] = nullptr;
  if (!__KXMLInPool(E, E->AName[I]))
    KUFree(&E->AName[I]);
  E->AName[I] = nullptr;
}

// Sets attribute I's value to Text (absent when empty); the old value stays on failure. An
// inline value that Text fits in is overwritten in place.
static int __KXMLSetAttrVal(kxml_t *E, int I, const char *Text)
{
  char *Old = E->AVal[I];
  const bool Inline = __KXMLValIsInline(E, I);
  if (Text == nullptr || Text[0] == '\0') {
    if (!Inline)
      KUFree(&E->AVal[I]);
    E->AVal[I] = nullptr;
    return SUCCESS;
  }
  if (Old != nullptr && strcmp(Old, Text) == 0)
    return SUCCESS;
  size_t Len = strlen(Text);
  if (Inline && Len <= strlen(Old)) {
    memmove(Old, Text, Len + 1);
    return SUCCESS;
  }
  char *Copy = nullptr;
  if (KUStrDup(&Copy, Text) == FAILURE)
    return FAILURE;
  if (!Inline)
    KUFree(&E->AVal[I]);
  E->AVal[I] = Copy;
  return SUCCESS;
}

// Slot of the first attribute name not less than A; *Found tells whether it equals A. A
// name that sorts after the last one (attributes written in order) is placed without a search.
static int __KXMLAttrSlot(const kxml_t *E, const char *A, bool *Found)
{
  const int Last = strcmp(E->AName[E->ACount - 1], A);
  if (Last <= 0) {
    *Found = (Last == 0);
    return (Last == 0) ? E->ACount - 1 : E->ACount;
  }
  int Lo = 0;
  int Hi = E->ACount;
  while (Lo < Hi) {
    int Mid = (Lo + Hi) / 2;
    if (strcmp(E->AName[Mid], A) < 0)
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  *Found = (Lo < E->ACount && strcmp(E->AName[Lo], A) == 0);
  return Lo;
}

int KXMLCreateE(kxml_t **EP, const char *Name)
{
  if (EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  kxml_t *E = static_cast<kxml_t *>(kucalloc(__FILE__, __LINE__, 1, sizeof(kxml_t)));
  if (E == nullptr)
    return FAILURE;
  if (__KXMLSetString(&E->Name, Name) == FAILURE) {
    KUFree(&E);
    return FAILURE;
  }
  *EP = E;
  return SUCCESS;
}

int KXMLCreateTextE(kxml_t **EP, const char *Name, const char *Text, size_t Len)
{
  if (EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (Name == nullptr || Text == nullptr || KXMLIsName(Name) == FALSE)
    return FAILURE;
  const size_t NLen = strlen(Name);
  if (Len < NLen + 2 || Len >= INT_MAX || Text[0] != '<' || memcmp(Text + 1, Name, NLen) != 0 ||
      (Text[NLen + 1] != ' ' && Text[NLen + 1] != '/' && Text[NLen + 1] != '>'))
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, Name) == FAILURE)
    return FAILURE;
  E->Text = static_cast<char *>(KUMalloc(static_cast<int>(Len + 1)));
  if (E->Text == nullptr) {
    KXMLDestroyE(&E);
    return FAILURE;
  }
  memcpy(E->Text, Text, Len);
  E->Text[Len] = '\0';
  E->TextLen = Len;
  *EP = E;
  return SUCCESS;
}

// A buffer an element took over (KXMLCreateTextOwnE).
struct kxmltextbuf_t {
  std::string B;
};

// Buffers of freed take-over elements, kept per thread for KXMLTextBufferTake. A kept
// buffer keeps its room, but its pages past the text it last held, and past the first
// KXML_KEPT_RESIDENT bytes, go back to the system: each thread that wrote one large display
// would otherwise hold two of them resident for good (some 5 MiB with 10,000 jobs queued),
// and once the queue is small again its short replies would keep room resident that they
// never touch; the next reply as large touches fresh pages for less than a hundredth of its
// cost.
namespace {
constexpr size_t __KXMLKeepTextBuffer = 4UL << 20;
constexpr size_t __KXMLKeepResident = KXML_KEPT_RESIDENT;
// Set as the thread's spares are destroyed at its end: an element freed after that (by
// another object's destructor at thread end) keeps nothing.
thread_local bool __KXMLSparesGone = false;
struct __KXMLSpares {
  std::string B[2];
  ~__KXMLSpares() { __KXMLSparesGone = true; }
};
thread_local __KXMLSpares __KXMLSpare;

// Keeps Buf's room (content dropped) in the emptier slot when it is larger than that slot's.
// Either way the thread's replies are now as small as Buf's text: no spare keeps more of
// its room resident than that (a spare left by a large display, once the queue is purged,
// would hold its head for as long as the thread lives).
void __KXMLTextBufferGive(std::string &Buf)
{
  if (__KXMLSparesGone)
    return;
  const size_t Held = std::min(Buf.size(), __KXMLKeepResident);
  // A spare's text was dropped when it was kept: nothing past its end is read before it is
  // written again.
  for (std::string &Spare : __KXMLSpare.B)
    KUMemGiveBack(Spare.data(), Held, Spare.capacity());
  if (Buf.capacity() > __KXMLKeepTextBuffer)
    return;
  std::string *Slot = (__KXMLSpare.B[0].capacity() <= __KXMLSpare.B[1].capacity())
                          ? &__KXMLSpare.B[0]
                          : &__KXMLSpare.B[1];
  if (Slot->capacity() >= Buf.capacity())
    return;
  Buf.clear();
  Slot->swap(Buf);
  KUMemGiveBack(Slot->data(), Held, Slot->capacity());
}
} // namespace

int KXMLCreateTextOwnE(kxml_t **EP, const char *Name, std::string &Buf, size_t Off)
{
  if (EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (Name == nullptr || Off > Buf.size() || KXMLIsName(Name) == FALSE)
    return FAILURE;
  const char *Text = Buf.data() + Off;
  const size_t Len = Buf.size() - Off;
  const size_t NLen = strlen(Name);
  if (Len < NLen + 2 || Len >= INT_MAX || Text[0] != '<' || memcmp(Text + 1, Name, NLen) != 0 ||
      (Text[NLen + 1] != ' ' && Text[NLen + 1] != '/' && Text[NLen + 1] != '>'))
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, Name) == FAILURE)
    return FAILURE;
  kxmltextbuf_t *TB = new (std::nothrow) kxmltextbuf_t;
  if (TB == nullptr) {
    KXMLDestroyE(&E);
    return FAILURE;
  }
  TB->B.swap(Buf);
  // The string's own terminating NUL follows the text, as KXMLCreateTextE's copy has one.
  E->TextBuf = TB;
  E->Text = TB->B.data() + Off;
  E->TextLen = Len;
  *EP = E;
  return SUCCESS;
}

void KXMLTextBufferTake(std::string &Buf)
{
  if (__KXMLSparesGone)
    return;
  std::string *Best = (__KXMLSpare.B[0].capacity() >= __KXMLSpare.B[1].capacity())
                          ? &__KXMLSpare.B[0]
                          : &__KXMLSpare.B[1];
  if (Best->capacity() <= Buf.capacity())
    return;
  Buf.clear();
  Buf.swap(*Best);
  Best->clear();
  Best->shrink_to_fit();
}

int KXMLAddE(kxml_t *E, kxml_t *C)
{
  if (E == nullptr || C == nullptr)
    return FAILURE;
  if (E->C == nullptr || E->CSize == 0) {
    if (__KXMLGrow(&E->C, 0, __KXMLFirstChildSlots) == FAILURE)
      return FAILURE;
    E->CSize = __KXMLFirstChildSlots;
    E->CCount = 0;
  } else if (E->CCount >= E->CSize) {
    int NewSize = __KXMLDouble(E->CSize);
    if (__KXMLGrow(&E->C, E->CSize, NewSize) == FAILURE)
      return FAILURE;
    E->CSize = NewSize;
  }
  E->C[E->CCount++] = C;
  return SUCCESS;
}

int KXMLAddChild(kxml_t *E, const char *CName, const char *CVal, kxml_t **CEP)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  if (E == nullptr || CName == nullptr)
    return FAILURE;
  kxml_t *C = nullptr;
  if (KXMLCreateE(&C, CName) == FAILURE)
    return FAILURE;
  if ((CVal != nullptr && KXMLSetVal(C, CVal, kdfString) == FAILURE) ||
      KXMLAddE(E, C) == FAILURE) {
    KXMLDestroyE(&C);
    return FAILURE;
  }
  if (CEP != nullptr)
    *CEP = C;
  return SUCCESS;
}

int KXMLSetChild(kxml_t *E, const char *CName, kxml_t **CEP)
{
  if (CEP != nullptr)
    *CEP = nullptr;
  if (E == nullptr || CName == nullptr)
    return FAILURE;
  kxml_t *C = nullptr;
  if (KXMLGetChild(E, CName, nullptr, &C) == SUCCESS) {
    if (CEP != nullptr)
      *CEP = C;
    return SUCCESS;
  }
  return KXMLAddChild(E, CName, nullptr, CEP);
}

int KXMLSetAttr(kxml_t *E, const char *A, const void *V, KDataFormatEnum Format)
{
  if (E == nullptr || A == nullptr || A[0] == '\0')
    return FAILURE;
  char Num[__KXMLNumSize];
  const char *Text;
  __KXMLFormat(V, Format, Num, &Text);

  bool Found = false;
  int Slot = (E->ACount > 0) ? __KXMLAttrSlot(E, A, &Found) : 0;
  if (Found)
    return __KXMLSetAttrVal(E, Slot, Text);

  // An empty value never creates an attribute, wherever its name would sort.
  if (Text[0] == '\0')
    return SUCCESS;

  // A name or value taken from this element's own pool would move when its block grows.
  std::string NameKeep, TextKeep;
  if (__KXMLInPool(E, A)) {
    NameKeep = A;
    A = NameKeep.c_str();
  }
  if (__KXMLInPool(E, Text)) {
    TextKeep = Text;
    Text = TextKeep.c_str();
  }

  if (E->AName == nullptr || E->ASize == 0) {
    E->ACount = 0;
    if (__KXMLRebuildAttrs(E, __KXMLFirstAttrSlots, __KXMLFirstPoolBytes) == FAILURE)
      return FAILURE;
  } else if (E->ACount >= E->ASize - 2) {
    if (__KXMLRebuildAttrs(E, __KXMLDouble(E->ASize), __KXMLABlock(E)->Cap) == FAILURE)
      return FAILURE;
  }

  // Name and value in one block.
  size_t NameLen = strlen(A);
  size_t ValLen = strlen(Text);
  if (NameLen + ValLen + 2 > 0x7fffffff)
    return FAILURE;
  char *Block = __KXMLAttrBlock(E, static_cast<int>(NameLen + ValLen + 2));
  if (Block == nullptr)
    return FAILURE;
  memcpy(Block, A, NameLen + 1);
  memcpy(Block + NameLen + 1, Text, ValLen + 1);
  int Move = E->ACount - Slot;
  if (Move > 0) {
    memmove(&E->AName[Slot + 1], &E->AName[Slot], sizeof(char *) * Move);
    memmove(&E->AVal[Slot + 1], &E->AVal[Slot], sizeof(char *) * Move);
  }
  E->AName[Slot] = Block;
  E->AVal[Slot] = Block + NameLen + 1;
  E->ACount++;
  return SUCCESS;
}

int KXMLReserveAttrs(kxml_t *E, int Count, int Bytes)
{
  if (E == nullptr || E->ACount > 0 || Count < 0 || Bytes < 0 || Count > 0x3fffffff - 2)
    return FAILURE;
  if (Count == 0)
    return SUCCESS;
  // Two slots spare: KXMLSetAttr grows the arrays when fewer than two are left.
  return __KXMLRebuildAttrs(E, Count + 2, Bytes);
}

int KXMLAppendAttr(kxml_t *E, const char *AName, const char *AVal, char Delim)
{
  if (E == nullptr || AName == nullptr || AName[0] == '\0' || AVal == nullptr)
    return FAILURE;
  bool Found = false;
  int Slot = (E->ACount > 0) ? __KXMLAttrSlot(E, AName, &Found) : 0;
  if (!Found)
    return KXMLSetAttr(E, AName, AVal, kdfString);

  const char *Old = (E->AVal[Slot] != nullptr) ? E->AVal[Slot] : "";
  size_t OldLen = strlen(Old);
  size_t AddLen = strlen(AVal);
  if (OldLen + AddLen + 2 > 0x7fffffff)
    return FAILURE;
  char *New = static_cast<char *>(KUMalloc(static_cast<int>(OldLen + AddLen + 2)));
  if (New == nullptr)
    return FAILURE;
  char *P = New;
  memcpy(P, Old, OldLen);
  P += OldLen;
  if (Delim != '\0')
    *P++ = Delim;
  memcpy(P, AVal, AddLen);
  P[AddLen] = '\0';
  if (New[0] == '\0') {
    // Nothing to store: an empty value stays absent.
    KUFree(&New);
    return SUCCESS;
  }
  if (!__KXMLValIsInline(E, Slot))
    KUFree(&E->AVal[Slot]);
  E->AVal[Slot] = New;
  return SUCCESS;
}

int KXMLRemoveAttr(kxml_t *E, const char *AName)
{
  if (E == nullptr || AName == nullptr || AName[0] == '\0')
    return FAILURE;
  bool Found = false;
  int Slot = (E->ACount > 0) ? __KXMLAttrSlot(E, AName, &Found) : 0;
  if (!Found)
    return SUCCESS;
  __KXMLFreeAttr(E, Slot);
  int Move = E->ACount - Slot - 1;
  if (Move > 0) {
    memmove(&E->AName[Slot], &E->AName[Slot + 1], sizeof(char *) * Move);
    memmove(&E->AVal[Slot], &E->AVal[Slot + 1], sizeof(char *) * Move);
  }
  E->ACount--;
  E->AName[E->ACount] = nullptr;
  E->AVal[E->ACount] = nullptr;
  return SUCCESS;
}

int KXMLSetVal(kxml_t *E, const void *V, KDataFormatEnum Format)
{
  if (E == nullptr || V == nullptr)
    return FAILURE;
  char Num[__KXMLNumSize];
  const char *Text;
  __KXMLFormat(V, Format, Num, &Text);
  return __KXMLSetString(&E->Val, Text);
}

int KXMLAddCData(kxml_t *E, const char *CData)
{
  if (E == nullptr || CData == nullptr)
    return FAILURE;
  // The writer stops at the first empty slot, so an empty section is never stored.
  if (CData[0] == '\0')
    return SUCCESS;
  if (E->CData == nullptr || E->CDataSize == 0) {
    if (__KXMLGrow(&E->CData, 0, __KXMLFirstCDataSlots) == FAILURE)
      return FAILURE;
    E->CDataSize = __KXMLFirstCDataSlots;
    E->CDataCount = 0;
  } else if (E->CDataCount >= E->CDataSize) {
    int NewSize = __KXMLDouble(E->CDataSize);
    if (__KXMLGrow(&E->CData, E->CDataSize, NewSize) == FAILURE)
      return FAILURE;
    E->CDataSize = NewSize;
  }
  char *Copy = nullptr;
  if (KUStrDup(&Copy, CData) == FAILURE)
    return FAILURE;
  E->CData[E->CDataCount++] = Copy;
  return SUCCESS;
}

int KXMLDestroyE(kxml_t **EP)
{
  if (EP == nullptr)
    return FAILURE;
  kxml_t *E = *EP;
  if (E == nullptr)
    return SUCCESS;
  for (int I = 0; I < E->CCount; I++)
    KXMLDestroyE(&E->C[I]);
  for (int I = 0; I < E->ACount; I++)
    __KXMLFreeAttr(E, I);
  for (int I = 0; I < E->CDataCount; I++)
    KUFree(&E->CData[I]);
  KUFree(&E->C);
  __KXMLFreeAttrBlock(E);
  KUFree(&E->CData);
  KUFree(&E->Name);
  KUFree(&E->Val);
  if (E->TextBuf != nullptr) {
    __KXMLTextBufferGive(E->TextBuf->B);
    delete E->TextBuf;
    E->Text = nullptr;
  } else {
    KUFree(&E->Text);
  }
  KUFree(EP);
  return SUCCESS;
}
