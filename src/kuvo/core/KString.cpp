/*
 * Formats, edits and packs text, both for std::string and for the growing buffer kstring_t. The
 * formatting functions share __Format, which hands the finished text to a small callback that
 * stores it. In kstring_t, BPtr marks the end of the text and BSpace the bytes left from there,
 * and each method that changes the text or the buffer must keep both in step with CString and
 * CStringSize. Its operators report no error, so the helpers find a failed allocation by comparing
 * lengths. Packing writes a marker and hexadecimal escapes, which unpacking recognizes and
 * reverses.
 */
#include "KString.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KLog.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-container.h"

#define KSTRING_FORMAT_BUF 2048 // texts shorter than this are formatted without the heap
// Must equal the length of KSTRING_PACK_MARKER: it is used to copy and compare the marker and to
// skip it when unpacking.
#define KSTRING_MARKER_LEN 6

// -- formatting

// Formats into a local buffer, or into one heap buffer when the text is longer, and hands
// the text to Sink. FAILURE when formatting fails or the heap buffer cannot be had.
template <typename SinkT>
static int __Format(const char *Format, va_list Args, SinkT &&Sink)
{
  char Local[KSTRING_FORMAT_BUF];
  va_list Pass;

  // vsnprintf uses up the argument list it is given, so each pass works on a copy and Args stays
  // usable for the second one.
  va_copy(Pass, Args);
  const int Len = vsnprintf(Local, sizeof(Local), Format, Pass);
  va_end(Pass);
  if (Len < 0)
    return FAILURE;
  // Len does not count the terminator. 2047 characters just fit the 2048 bytes; at 2048 the local
  // text has been cut and the heap pass is needed.
  if (Len < (int)sizeof(Local))
    return Sink(Local);

  char *Heap = (char *)kucalloc(__FILE_NAME__, __LINE__, 1, Len + 1);
  if (Heap == nullptr)
    return FAILURE;
  va_copy(Pass, Args);
  vsnprintf(Heap, (std::size_t)Len + 1, Format, Pass);
  va_end(Pass);
  // Sink must copy the text, because the buffer is released right after it returns.
  const int Result = Sink(Heap);
  KUFree(&Heap);
  return Result;
}

// -- std::string helpers

int KStringSetF(std::string &KString, const char *Format, ...)
{
  if (Format == nullptr)
    return FAILURE;

  va_list Args;
  va_start(Args, Format);
  // The text is complete before KString is touched, so an argument may point into KString itself.
  const int Result = __Format(Format, Args, [&](const char *Text) {
    KString.assign(Text);
    return SUCCESS;
  });
  va_end(Args);
  // A failed format empties the string, while a null Format returned earlier and left it alone.
  if (Result == FAILURE)
    KString.clear();
  return Result;
}

int KStringAppendF(std::string &KString, const char *Format, ...)
{
  if (Format == nullptr)
    return FAILURE;

  va_list Args;
  va_start(Args, Format);
  const int Result = __Format(Format, Args, [&](const char *Text) {
    KString.append(Text);
    return SUCCESS;
  });
  va_end(Args);
  // On failure the callback has not run, so KString keeps its old text.
  return Result;
}

int KStringAppendCount(std::string &KString, const char *String, int Count)
{
  if (String == nullptr || Count < 0)
    return FAILURE;

  // never past the terminator, whatever Count says
  KString.append(String, strnlen(String, (std::size_t)Count));
  return SUCCESS;
}

int KStringStripFromIndex(std::string &String, int Index)
{
  const long L = (long)String.size();

  // Valid indexes run from -L to L - 1, so an empty string fails for each index. With "abcdef",
  // index 2 leaves "ab" and index -2 leaves "abcd"; -6 leaves nothing.
  if (Index > L - 1 || Index < -L)
    return FAILURE;
  if (Index >= 0)
    String.resize((std::size_t)Index);
  else
    String.resize((std::size_t)(L + Index));
  return SUCCESS;
}

int KStringInsertArg(std::string &Str, const char *Arg, const char *Val, const char *EqStr,
                     const char *Delim)
{
  if (Arg == nullptr || Val == nullptr || EqStr == nullptr || Delim == nullptr)
    return FAILURE;

  char Key[KMAX_NAME];
  snprintf(Key, sizeof(Key), "%s%s", Arg, EqStr);

  // only an element that begins with the key counts: "mem=" is not inside "vmem=4gb"
  const std::size_t DLen = strlen(Delim);
  for (std::size_t Pos = Str.find(Key); Pos != std::string::npos; Pos = Str.find(Key, Pos + 1)) {
    // An argument already present keeps its value; Val is not compared or stored. With an empty
    // Delim there is no boundary to test, so the first hit counts.
    if (Pos == 0 || DLen == 0 || (Pos >= DLen && Str.compare(Pos - DLen, DLen, Delim) == 0))
      return SUCCESS;
  }

  if (!Str.empty())
    Str += Delim;
  Str += Arg;
  Str += EqStr;
  Str += Val;
  return SUCCESS;
}

int KStringReplaceStr(const char *SrcString, const char *MatchPattern, const char *ReplacePattern,
                      std::string &DstBuf)
{
  // An empty pattern would match at the same place forever, so it is refused. The results are TRUE
  // and FALSE, not SUCCESS and FAILURE, and TRUE does not mean that a match was found.
  if (SrcString == nullptr || MatchPattern == nullptr || ReplacePattern == nullptr ||
      MatchPattern[0] == '\0')
    return FALSE;

  const std::size_t MLen = strlen(MatchPattern);
  // Built apart from DstBuf, so SrcString may be DstBuf's own text.
  std::string Out;
  const char *S = SrcString;

  for (const char *Hit = strstr(S, MatchPattern); Hit != nullptr; Hit = strstr(S, MatchPattern)) {
    Out.append(S, (std::size_t)(Hit - S));
    Out += ReplacePattern;
    // The search goes on behind the match, so inserted text is not searched again: "aaa" with "aa"
    // replaced by "b" gives "ba".
    S = Hit + MLen;
  }
  Out += S;
  DstBuf = std::move(Out);
  return TRUE;
}

// -- kstring_t

kstring_t::kstring_t(int Size)
{
  if (Size > 0 && (CString = (char *)calloc((std::size_t)Size, 1)) != nullptr)
    CStringSize = Size;
  BPtr = CString;
  // BSpace counts the terminator's byte too: an empty text in a buffer of Size bytes has BSpace
  // equal to Size.
  BSpace = CStringSize;
}

// Delegating sets the fields before the assignment reads them. A null String gives an empty text.
kstring_t::kstring_t(const char *String) : kstring_t(0)
{
  *this = (String != nullptr) ? String : "";
}

kstring_t::kstring_t(const kstring_t &Src)
{
  const int Size = Src.CStringSize + 32;

  if ((CString = (char *)calloc((std::size_t)Size, 1)) == nullptr) {
    BPtr = nullptr;
    return;
  }
  CStringSize = Size;
  // Copies the whole buffer, then the lines below set the end from Src's length.
  if (Src.CString != nullptr)
    memcpy(CString, Src.CString, (std::size_t)Src.CStringSize);
  BPtr = CString + Src.length();
  *BPtr = '\0';
  BSpace = CStringSize - (int)Src.length();
}

kstring_t &kstring_t::operator=(const kstring_t &Src)
{
  if (this != &Src)
    *this = Src.c_str();
  return *this;
}

kstring_t::~kstring_t()
{
  free(CString);
}

int kstring_t::reinitInstance(int Size)
{
  // The old text is dropped. A size of zero or less means 1024.
  if (Size <= 0)
    Size = 1024;

  free(CString);
  CString = (char *)calloc((std::size_t)Size, 1);
  CStringSize = (CString != nullptr) ? Size : 0;
  BPtr = CString;
  BSpace = CStringSize;
  return (CString != nullptr) ? SUCCESS : FAILURE;
}

kstring_t &kstring_t::operator=(const char *S)
{
  // Null leaves the text alone here, whereas the constructor turns it into an empty one.
  if (S == nullptr)
    return *this;

  const std::size_t Len = strlen(S);
  // Keeps Len + 32 within the int that holds CStringSize.
  if (Len >= (std::size_t)INT_MAX - 32)
    return *this;

  if (CString == nullptr || (std::size_t)CStringSize < Len + 1) {
    // S may lie inside the old buffer: copy before releasing it
    char *New = (char *)calloc(Len + 32, 1);
    if (New == nullptr)
      return *this;
    memcpy(New, S, Len);
    free(CString);
    CString = New;
    CStringSize = (int)(Len + 32);
  } else {
    // S may be a tail of this same text, and memmove allows the overlap.
    memmove(CString, S, Len);
  }
  BPtr = CString + Len;
  *BPtr = '\0';
  BSpace = CStringSize - (int)Len;
  return *this;
}

kstring_t &kstring_t::operator+=(const char *S)
{
  if (S == nullptr)
    return *this;

  const std::size_t Len = strlen(S);
  if (Len >= (std::size_t)INT_MAX / 4)
    return *this;

  // One byte of BSpace belongs to the terminator, hence >=. With 32 bytes holding 30 characters
  // BSpace is 2: one more character fits, two make the buffer grow.
  if ((long)Len >= (long)BSpace) {
    // S may lie inside the buffer that reserve replaces
    const bool Inside = CString != nullptr && S >= CString && S < CString + CStringSize;
    const std::size_t Offset = Inside ? (std::size_t)(S - CString) : 0;
    const std::size_t Grown = (std::size_t)CStringSize + Len + 32;
    // Growing fourfold keeps repeated short appends from reallocating each time. In that example
    // Grown is 66 and Quad 128, so 128 is taken.
    const std::size_t Quad = (std::size_t)CStringSize * 4;

    if (reserve((Quad > Grown) ? Quad : Grown) == 0)
      return *this;
    if (Inside)
      S = CString + Offset;
  }
  memmove(BPtr, S, Len);
  BPtr += Len;
  *BPtr = '\0';
  BSpace -= (int)Len;
  return *this;
}

std::size_t kstring_t::reserve(std::size_t ResArg)
{
  const std::size_t Len = length();

  // Compares with the text length, not the capacity: a 3-character text in 1024 bytes moves to a
  // 64-byte buffer on reserve(64). setCStringSize checks the capacity first and so only grows.
  if (Len >= ResArg)
    return Len;

  char *New = (ResArg <= (std::size_t)INT_MAX) ? (char *)calloc(ResArg, 1) : nullptr;
  if (New == nullptr) {
    KLOG(1, fSTRUCT, klALERT,
         "kstring_t::reserve() - failure to reallocate larger buffer size,: %d\n", (int)ResArg);
    return 0;
  }
  // No terminator is copied; ResArg is above Len, so the zeros from calloc supply it.
  if (Len > 0)
    memcpy(New, CString, Len);
  free(CString);
  CString = New;
  CStringSize = (int)ResArg;
  BPtr = CString + Len;
  BSpace = CStringSize - (int)Len;
  return ResArg;
}

void kstring_t::clear()
{
  if (CString == nullptr)
    return;
  // The buffer is kept for reuse; only the text goes.
  CString[0] = '\0';
  BPtr = CString;
  BSpace = CStringSize;
}

int kstring_t::setCStringSize(int Size)
{
  if (Size <= CStringSize)
    return SUCCESS;
  return (reserve((std::size_t)Size) != 0) ? SUCCESS : FAILURE;
}

// -- kstring_t helpers

int KStringSet(kstring_t *KString, const char *String)
{
  if (KString == nullptr || String == nullptr)
    return FAILURE;

  // Measured before the assignment, which may free the buffer that String points into.
  const std::size_t Len = strlen(String);
  *KString = String;
  // a failed assignment leaves a text shorter than String (the old buffer was too small)
  return (KString->length() == Len) ? SUCCESS : FAILURE;
}

static int __KStringAppendV(kstring_t *KString, const char *Format, va_list Args)
{
  return __Format(Format, Args, [&](const char *Text) {
    const std::size_t Before = KString->length();
    const std::size_t Len = strlen(Text);
    *KString += Text;
    // += leaves the text unchanged when it cannot grow, and only the length shows that.
    return (KString->length() == Before + Len) ? SUCCESS : FAILURE;
  });
}

int KStringSetF(kstring_t *KString, const char *Format, ...)
{
  if (KString == nullptr || Format == nullptr)
    return FAILURE;
  if (KString->CString == nullptr && KString->reinitInstance(1024) == FAILURE)
    return FAILURE;

  // Clearing comes before formatting, so unlike in the std::string form no argument may point into
  // KString's own text.
  KString->clear();
  va_list Args;
  va_start(Args, Format);
  const int Result = __KStringAppendV(KString, Format, Args);
  va_end(Args);
  return Result;
}

int KStringAppendF(kstring_t *KString, const char *Format, ...)
{
  if (KString == nullptr || Format == nullptr)
    return FAILURE;
  if (KString->CString == nullptr && KString->reinitInstance(1024) == FAILURE)
    return FAILURE;

  va_list Args;
  va_start(Args, Format);
  const int Result = __KStringAppendV(KString, Format, Args);
  va_end(Args);
  return Result;
}

// -- packed strings

static const char __HexDigit[] = "0123456789abcdef";

static bool __MustEscape(unsigned char C)
{
  switch (C) {
  case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
  case '\\': case ';': case '<': case '>': case '"': case '#':
    return true;
  default:
    // not printable in the "C" locale
    return C < 0x20 || C >= 0x7f;
  }
}

// Value of a packed-form hexadecimal digit (lowercase only, as the packers write them);
// -1 for anything else, the terminator included.
static int __HexValue(char C)
{
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  return -1;
}

int KUKStringPack(const char *SString, std::string &DString)
{
  if (SString == nullptr)
    return FAILURE;

  KLOG(5, fSTRUCT, klTRACE2, "%s(SString,DString)\n", __func__);

  // Text that begins with the marker is packed like any other (its backslash escaped), so
  // unpacking gives it back unchanged.
  DString += KSTRING_PACK_MARKER;
  for (const unsigned char *S = (const unsigned char *)SString; *S != '\0'; S++) {
    if (__MustEscape(*S)) {
      // A space, 0x20, becomes \20: the high digit first, then the low one. The bytes are read as
      // unsigned so that values from 0x80 up give indexes within the digit table.
      DString += '\\';
      DString += __HexDigit[*S >> 4];
      DString += __HexDigit[*S & 0xf];
    } else {
      DString += (char)*S;
    }
  }
  return SUCCESS;
}

int KUStringPack(const char *SString, char *DString, int DStringLen)
{
  if (SString == nullptr || DString == nullptr || DStringLen <= 0)
    return FAILURE;

  KLOG(8, fSTRUCT, klTRACE3, "%s(SString,DString,%d)\n", __func__, DStringLen);

  DString[0] = '\0';

  // the marker and the terminator need 7 bytes
  if (DStringLen < KSTRING_MARKER_LEN + 1)
    return FAILURE;

  memcpy(DString, KSTRING_PACK_MARKER, KSTRING_MARKER_LEN);
  int Pos = KSTRING_MARKER_LEN;
  const unsigned char *S = (const unsigned char *)SString;

  // an item starting below DStringLen - 4 always fits with its terminator
  for (; *S != '\0' && Pos < DStringLen - 4; S++) {
    if (__MustEscape(*S)) {
      DString[Pos++] = '\\';
      DString[Pos++] = __HexDigit[*S >> 4];
      DString[Pos++] = __HexDigit[*S & 0xf];
    } else {
      DString[Pos++] = (char)*S;
    }
  }
  DString[Pos] = '\0';

  // Text left over means the loop stopped for space; DString then holds a terminated but
  // incomplete packed text. The limit reserves an escape's three bytes for plain characters too:
  // with 12 bytes, two plain characters fit after the marker and a third fails.
  if (*S != '\0') {
    KLOG(1, fSTRUCT, klALERT, "pack destination string too small (%d >= %d)\n", Pos,
         DStringLen - 4);
    return FAILURE;
  }
  return SUCCESS;
}

kbool_t KUStringIsPacked(const char *SString)
{
  if (SString == nullptr)
    return FALSE;
  return (strncmp(SString, KSTRING_PACK_MARKER, KSTRING_MARKER_LEN) == 0) ? TRUE : FALSE;
}

int KUStringUnpackToKString(const char *SString, std::string &DString)
{
  if (SString == nullptr)
    return FAILURE;

  // Text without the marker is taken as it is, so callers need not know whether a value was
  // packed.
  if (KUStringIsPacked(SString) == FALSE) {
    DString = SString;
    return SUCCESS;
  }

  // Clearing comes first, so a packed SString must not be DString's own text.
  DString.clear();
  for (const char *S = SString + KSTRING_MARKER_LEN; *S != '\0';) {
    // the second digit is read only when the first one is there, so a value that ends in
    // a backslash is never read past its terminator
    int Hi, Lo;
    if (S[0] == '\\' && (Hi = __HexValue(S[1])) >= 0 && (Lo = __HexValue(S[2])) >= 0) {
      // For \20 this is 2 * 16 + 0 = 32, a space.
      DString += (char)(Hi * 16 + Lo);
      S += 3;
    } else {
      // A backslash without two valid digits is copied as an ordinary character.
      DString += *S++;
    }
  }
  return SUCCESS;
}
