// Bit sets: the kbitmap_t members, set algebra, and conversion to and from name lists.
#include "KUBitmap.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KLog.h"
#include "KUMem.h"
#include "KNodeDir.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-global.h"

std::vector<std::string> KFeatures;

void KFeaturesReset()
{
  KFeatures.clear();
}

int KNodeFeatureGetIndex(const char *Name, KObjectSetModeEnum Mode, kbitmap_t *Map)
{
  if (Map != nullptr && (Mode == kClear || Mode == kSet))
    bmclear(Map);
  if (Mode == kClear)
    return 0;
  if (Name == nullptr)
    return -1;
  // Entry 0 is put there at start-up; tests that empty the table get it back here.
  if (KFeatures.empty())
    KFeatures.emplace_back("[NONE]");
  char Copy[KMAX_LINE];
  KUStrCpy(Copy, Name, sizeof(Copy));
  KUStringChop(Copy);
  if (Copy[0] == '\0')
    return -1; // an empty name is never registered as a feature
  for (size_t I = 0; I < KFeatures.size(); I++) {
    if (strcasecmp(KFeatures[I].c_str(), Copy) != 0)
      continue;
    if (Map != nullptr) {
      if (Mode == kUnset || Mode == kDecr)
        bmunset(Map, (unsigned int)I);
      else
        bmset(Map, (unsigned int)I);
    }
    return (int)I;
  }
  if (Mode == kVerify)
    return -1;
  knode_t *N = nullptr;
  if (KNodeDirFind(Copy, &N) == SUCCESS) {
    KLOG(3, fSTRUCT, klERROR, "cannot add feature: '%s' node exists with same name\n", Copy);
    return -1;
  }
  int I = (int)KFeatures.size();
  if (Mode == kUnset || Mode == kDecr)
    return I;
  // Feature bits and every table sized by them stop at KMAX_ATTR: a name past the limit is
  // refused, so names from users cannot grow the table without bound.
  if (I >= KMAX_ATTR) {
    if (Mode == kAdd && KSched.OFOID[kxoxNodeFeature] == nullptr)
      KUStrDup(&KSched.OFOID[kxoxNodeFeature], Copy);
    KLOG(1, fSTRUCT, klERROR, "cannot add feature '%s': node feature limit (%d) reached\n", Copy,
         KMAX_ATTR);
    return -1;
  }
  if (Map != nullptr)
    bmset(Map, (unsigned int)I);
  if (Mode == kAdd) {
    KFeatures.emplace_back(Copy);
    KLOG(7, fSTRUCT, klTRACE1, "added Feature: '%s' to KFeatures at index %d.\n", Copy, I);
  }
  return I;
}

// -- members

// Records hold many sets: the inline bytes fill the padding after Size, so a set stays the
// size of a pointer and a count.
static_assert(sizeof(kbitmap_t) == sizeof(unsigned char *) + 2 * sizeof(unsigned int),
              "a set is a pointer, its size and its inline bytes");

// Frees a block of the set's own; the set's fields are left for the caller to reset.
static void __Release(kbitmap_t *B)
{
  if (B->BM != nullptr && B->BM != B->Inline)
    free(B->BM);
}

// An empty B becomes a copy of the Bytes bytes at Src: in the set itself when they fit, else
// in a new block. On allocation failure B stays empty (growth failures are silent).
static void __Take(kbitmap_t *B, const unsigned char *Src, unsigned int Bytes)
{
  if (Src == nullptr || Bytes == 0)
    return;
  unsigned char *To = B->Inline;
  if (Bytes > kbitmap_t::InlineBytes) {
    To = static_cast<unsigned char *>(malloc(Bytes));
    if (To == nullptr)
      return;
  }
  memcpy(To, Src, Bytes);
  B->BM = To;
  B->Size = Bytes;
}

// An empty B takes R's bytes, R's block itself when R has one; R becomes empty.
static void __Steal(kbitmap_t *B, kbitmap_t *R)
{
  if (R->BM == nullptr)
    return;
  if (R->BM == R->Inline) {
    memcpy(B->Inline, R->Inline, R->Size);
    B->BM = B->Inline;
  } else {
    B->BM = R->BM;
  }
  B->Size = R->Size;
  R->BM = nullptr;
  R->Size = 0;
}

kbitmap_t::~kbitmap_t()
{
  __Release(this);
  BM = nullptr;
  Size = 0;
}

kbitmap_t::kbitmap_t(const kbitmap_t &rhs)
{
  __Take(this, rhs.BM, rhs.Size);
}

kbitmap_t::kbitmap_t(kbitmap_t &&rhs) noexcept
{
  __Steal(this, &rhs);
}

kbitmap_t &kbitmap_t::operator=(const kbitmap_t &rhs)
{
  if (this == &rhs)
    return *this;
  clear();
  __Take(this, rhs.BM, rhs.Size);
  return *this;
}

kbitmap_t &kbitmap_t::operator=(kbitmap_t &&rhs) noexcept
{
  if (this == &rhs)
    return *this;
  clear();
  __Steal(this, &rhs);
  return *this;
}

void kbitmap_t::clear()
{
  __Release(this);
  BM = nullptr;
  Size = 0;
}

// Grows the storage to Bytes bytes, the new ones zero: within the set itself while they fit,
// else in a block of the set's own (a set never goes back inline until cleared). FALSE (set
// unchanged) when the allocation fails.
static bool __Grow(kbitmap_t *B, unsigned int Bytes)
{
  if (Bytes <= B->Size)
    return true;
  unsigned char *New;
  if ((B->BM == nullptr || B->BM == B->Inline) && Bytes <= kbitmap_t::InlineBytes) {
    New = B->Inline; // an empty set has Size 0: every byte is zeroed
    memset(New + B->Size, 0, Bytes - B->Size);
  } else if (B->BM == nullptr || B->BM == B->Inline) {
    New = static_cast<unsigned char *>(malloc(Bytes));
    if (New == nullptr)
      return false;
    if (B->Size > 0)
      memcpy(New, B->BM, B->Size);
    memset(New + B->Size, 0, Bytes - B->Size);
  } else {
    New = static_cast<unsigned char *>(realloc(B->BM, Bytes));
    if (New == nullptr)
      return false;
    memset(New + B->Size, 0, Bytes - B->Size);
  }
  B->BM = New;
  B->Size = Bytes;
  return true;
}

void kbitmap_t::Set(unsigned int Bit)
{
  // Growth is exact, to the byte that holds the bit: most sets stay a few bytes long.
  if (!__Grow(this, Bit / 8 + 1))
    return;
  BM[Bit / 8] |= (unsigned char)(1u << (Bit % 8));
}

std::string kbitmap_t::ToString() const
{
  if (BM == nullptr)
    return "<empty>";
  std::string S;
  S.reserve((size_t)Size * 9);
  for (unsigned int i = 0; i < Size; i++) {
    if (i > 0)
      S += '_';
    for (unsigned int b = 0; b < 8; b++)
      S += ((BM[i] >> b) & 1) ? '1' : '0';
  }
  return S;
}

int kbitmap_t::getbitnumber(int *CTok) const
{
  if (CTok == nullptr || BM == nullptr || Size == 0)
    return -1;

  unsigned long Bit = (*CTok < 0) ? 0 : (unsigned long)*CTok + 1;
  unsigned long End = (unsigned long)Size * 8;
  while (Bit < End) {
    unsigned char Byte = (unsigned char)(BM[Bit / 8] >> (Bit % 8));
    if (Byte == 0) {
      Bit = (Bit / 8 + 1) * 8; // nothing more in this byte
      continue;
    }
    if (Byte & 1) {
      *CTok = (int)Bit;
      return *CTok;
    }
    Bit++;
  }
  *CTok = -1;
  return -1;
}

// -- free functions

void bmset(kbitmap_t *FlagBM, unsigned int Bit)
{
  if (FlagBM != nullptr)
    FlagBM->Set(Bit);
}

void bmunset(const kbitmap_t *FlagBM, unsigned int Bit)
{
  if (FlagBM == nullptr || Bit / 8 >= FlagBM->Size)
    return;
  FlagBM->BM[Bit / 8] &= (unsigned char)~(1u << (Bit % 8));
}

void bmsetbool(kbitmap_t *BM, unsigned int Flag, kbool_t SetTo)
{
  if (SetTo == TRUE)
    bmset(BM, Flag);
  else
    bmunset(BM, Flag);
}

void bmcopybit(kbitmap_t *BMTo, const kbitmap_t *BMFrom, unsigned int Flag)
{
  bmsetbool(BMTo, Flag, bmisset(BMFrom, Flag));
}

void bmsetall(kbitmap_t *FlagBM, unsigned int LastEnumOrMaxSize)
{
  if (FlagBM == nullptr || LastEnumOrMaxSize == 0)
    return;
  unsigned int Last = LastEnumOrMaxSize - 1;
  if (!__Grow(FlagBM, Last / 8 + 1))
    return;
  memset(FlagBM->BM, 0xff, Last / 8);
  FlagBM->BM[Last / 8] |= (unsigned char)((2u << (Last % 8)) - 1);
}

kbool_t bmissetall(const kbitmap_t *FlagBM, unsigned int LastEnumOrMaxSize)
{
  if (LastEnumOrMaxSize == 0)
    return TRUE;
  if (FlagBM == nullptr)
    return FALSE;
  unsigned int Last = LastEnumOrMaxSize - 1;
  if (Last / 8 >= FlagBM->Size)
    return FALSE;
  for (unsigned int i = 0; i < Last / 8; i++)
    if (FlagBM->BM[i] != 0xff)
      return FALSE;
  unsigned char Mask = (unsigned char)((2u << (Last % 8)) - 1);
  return ((FlagBM->BM[Last / 8] & Mask) == Mask) ? TRUE : FALSE;
}

kbool_t bmisclear(const kbitmap_t *Map)
{
  if (Map == nullptr)
    return TRUE;
  for (unsigned int i = 0; i < Map->Size; i++)
    if (Map->BM[i] != 0)
      return FALSE;
  return TRUE;
}

void bmclear(kbitmap_t *BM)
{
  if (BM != nullptr)
    BM->clear();
}

void bmcopy(kbitmap_t *DstFlagBM, const kbitmap_t *SrcFlagBM)
{
  if (DstFlagBM != nullptr && SrcFlagBM != nullptr)
    *DstFlagBM = *SrcFlagBM;
}

int bmcompare(const kbitmap_t *BM1, const kbitmap_t *BM2)
{
  if (BM1 == nullptr && BM2 == nullptr)
    return 0;
  if (BM1 == nullptr || BM2 == nullptr)
    return 1;
  unsigned int N = (BM1->Size > BM2->Size) ? BM1->Size : BM2->Size;
  for (unsigned int i = 0; i < N; i++) {
    unsigned char A = (i < BM1->Size) ? BM1->BM[i] : 0;
    unsigned char B = (i < BM2->Size) ? BM2->BM[i] : 0;
    if (A != B)
      return 1;
  }
  return 0;
}

void bmor(kbitmap_t *DstFlagBM, const kbitmap_t *SrcFlagBM)
{
  if (DstFlagBM == nullptr || SrcFlagBM == nullptr)
    return;
  // Grow only as far as the last source byte that holds a bit.
  unsigned int Used = SrcFlagBM->Size;
  while (Used > 0 && SrcFlagBM->BM[Used - 1] == 0)
    Used--;
  if (Used == 0 || !__Grow(DstFlagBM, Used))
    return;
  for (unsigned int i = 0; i < Used; i++)
    DstFlagBM->BM[i] |= SrcFlagBM->BM[i];
}

void bmand(kbitmap_t *DstFlagBM, const kbitmap_t *SrcFlagBM)
{
  if (DstFlagBM == nullptr || SrcFlagBM == nullptr)
    return;
  for (unsigned int i = 0; i < DstFlagBM->Size; i++)
    DstFlagBM->BM[i] = (i < SrcFlagBM->Size) ? (DstFlagBM->BM[i] & SrcFlagBM->BM[i]) : 0;
}

void bmnot(kbitmap_t *DstFlagBM, unsigned int MapSize)
{
  if (DstFlagBM == nullptr || MapSize == 0)
    return;
  unsigned int Old = DstFlagBM->Size;
  unsigned int Have = (Old < MapSize) ? Old : MapSize;
  for (unsigned int i = 0; i < Have; i++)
    DstFlagBM->BM[i] = (unsigned char)~DstFlagBM->BM[i];
  // Missing bytes read as zero, so they invert to all ones.
  if (Old < MapSize && __Grow(DstFlagBM, MapSize))
    memset(DstFlagBM->BM + Old, 0xff, MapSize - Old);
}

// -- names

char *bmtostring(const kbitmap_t *BM, const char *const *StringList, char *Buffer,
                 const char *SDelim, const char *EString)
{
  if (BM == nullptr || StringList == nullptr || Buffer == nullptr)
    return nullptr;

  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Buffer, KMAX_LINE);

  const char *Delim = (SDelim != nullptr) ? SDelim : ",";
  bool Bracket = (Delim[0] == '[');
  bool Any = false;
  unsigned long End = (unsigned long)BM->Size * 8;
  for (unsigned long i = 1; i < End && StringList[i] != nullptr; i++) {
    if (!bmisset(BM, (unsigned int)i))
      continue;
    if (Bracket) {
      KUSNPrintF(&BPtr, &BSpace, "[%s]", StringList[i]);
    } else {
      if (Any)
        KUSNCat(&BPtr, &BSpace, Delim);
      KUSNCat(&BPtr, &BSpace, StringList[i]);
    }
    Any = true;
  }
  if (!Any && EString != nullptr && EString[0] != '\0')
    KUStrCpy(Buffer, EString, KMAX_LINE);
  return Buffer;
}

int bmtostring(const kbitmap_t *BMArray, const char *const *StringList, std::string &OBuf,
               const char *SDelim, const char *EString)
{
  if (BMArray == nullptr || StringList == nullptr)
    return FAILURE;

  OBuf.clear();
  const char *Delim = (SDelim != nullptr) ? SDelim : ",";
  bool Bracket = (Delim[0] == '[');
  bool Any = false;
  unsigned long End = (unsigned long)BMArray->Size * 8;
  for (unsigned long i = 1; i < End && StringList[i] != nullptr; i++) {
    if (!bmisset(BMArray, (unsigned int)i))
      continue;
    if (Bracket) {
      OBuf += '[';
      OBuf += StringList[i];
      OBuf += ']';
    } else {
      if (Any)
        OBuf += Delim;
      OBuf += StringList[i];
    }
    Any = true;
  }
  if (!Any && EString != nullptr && EString[0] != '\0')
    OBuf = EString;
  return SUCCESS;
}

int bmfromstring(const char *String, const char *const *Array, kbitmap_t *BM, const char *SDelim)
{
  if (BM != nullptr)
    BM->clear();
  if (String == nullptr || String[0] == '\0' || BM == nullptr || Array == nullptr)
    return FAILURE;

  const char *Delims = (SDelim != nullptr) ? SDelim : ",[] \t\n";
  std::string Copy(String);
  char *Ptr = nullptr;
  for (char *Tok = KUStrTok(Copy.data(), Delims, &Ptr); Tok != nullptr;
       Tok = KUStrTok(nullptr, Delims, &Ptr)) {
    int Index = KUGetIndexCI(Tok, Array, NOTSET, 0);
    if (Index > 0)
      BM->Set((unsigned int)Index);
  }
  return SUCCESS;
}

kbool_t KAttrSubset(const kbitmap_t *AvlMap, const kbitmap_t *ReqMap, KCLogicEnum Mode)
{
  if (AvlMap == nullptr || ReqMap == nullptr)
    return FALSE;

  // Only the bits of known features count: 0 .. KFeatures.size() - 1.
  size_t Bits = KFeatures.size();
  size_t Bytes = (Bits + 7) / 8;
  if (Bytes > ReqMap->Size)
    Bytes = ReqMap->Size;

  bool AnyShared = false;
  for (size_t i = 0; i < Bytes; i++) {
    unsigned char Req = ReqMap->BM[i];
    if (i == Bits / 8)
      Req &= (unsigned char)((1u << (Bits % 8)) - 1); // the partial last byte
    unsigned char Avl = (i < AvlMap->Size) ? AvlMap->BM[i] : 0;
    if (Mode == kclAND) {
      if (Req & ~Avl)
        return FALSE;
    } else if (Req & Avl) {
      AnyShared = true;
      break;
    }
  }
  if (Mode == kclAND)
    return TRUE;
  if (Mode == kclNOT)
    return AnyShared ? FALSE : TRUE;
  return AnyShared ? TRUE : FALSE;
}
