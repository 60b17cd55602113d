// Bounded copies, the bounded-buffer cursor, heap-string building, searches and list tests.
#include "KUStr.h"

#include <bit>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>

#include "KUMem.h"

// Character classes of the "C" locale, independent of whatever locale the process runs in.
static inline bool __IsSpace(char C)
{
  return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r';
}

static inline char __Upper(char C)
{
  return (C >= 'a' && C <= 'z') ? (char)(C - 'a' + 'A') : C;
}

static inline bool __IsAlpha(char C)
{
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

// TRUE when the Len characters at A and B agree without regard to case.
static bool __EqualCI(const char *A, const char *B, size_t Len)
{
  for (size_t i = 0; i < Len; i++)
    if (__Upper(A[i]) != __Upper(B[i]))
      return false;
  return true;
}

// -- bounded-buffer cursor

int KUSNInit(char **BPtr, int *BSpace, char *SrcBuf, int SrcBufSize)
{
  if (BPtr == nullptr || BSpace == nullptr || SrcBuf == nullptr || SrcBufSize <= 0)
    return FAILURE;
  *BPtr = SrcBuf;
  *BSpace = SrcBufSize;
  SrcBuf[0] = '\0';
  return SUCCESS;
}

int KUSNPrintF(char **BPtr, int *BSpace, const char *Format, ...)
{
  if (BPtr == nullptr || *BPtr == nullptr || BSpace == nullptr || Format == nullptr ||
      *BSpace <= 0)
    return FAILURE;

  va_list Args;
  va_start(Args, Format);
  int N = vsnprintf(*BPtr, (size_t)*BSpace, Format, Args);
  va_end(Args);

  if (N <= 0) {
    // Keep the text terminated where the cursor stands whatever vsnprintf left there.
    **BPtr = '\0';
    return FAILURE;
  }
  if (N >= *BSpace) {
    // vsnprintf cut the text and terminated it in the buffer's last byte.
    *BPtr += *BSpace - 1;
    *BSpace = 0;
    return FAILURE;
  }
  *BPtr += N;
  *BSpace -= N;
  return SUCCESS;
}

int KUSNCat(char **BPtr, int *BSpace, const char *Src)
{
  if (BPtr == nullptr || *BPtr == nullptr || BSpace == nullptr || *BSpace <= 0)
    return FAILURE;
  if (Src == nullptr || Src[0] == '\0')
    return SUCCESS;

  int Len = (int)strnlen(Src, (size_t)(*BSpace - 1));
  memcpy(*BPtr, Src, (size_t)Len);
  (*BPtr)[Len] = '\0';
  *BPtr += Len;
  *BSpace -= Len;
  return SUCCESS;
}

int KUSNUpdate(char **BPtr, int *BSpace)
{
  if (BPtr == nullptr || *BPtr == nullptr || BSpace == nullptr || *BSpace <= 0)
    return FAILURE;

  // Bounded by the space left, so an unterminated write is never read past the buffer.
  int Len = (int)strnlen(*BPtr, (size_t)*BSpace);
  if (Len < *BSpace) {
    *BPtr += Len;
    *BSpace -= Len;
  } else {
    *BPtr = nullptr;
    *BSpace = 0;
  }
  return SUCCESS;
}

// -- copying, appending, building

int KUStrCpy(char *Dst, const char *Src, int Length)
{
  if (Length == -1)
    Length = KMAX_NAME;

  if (Dst != nullptr && Dst != Src)
    Dst[0] = '\0';
  if (Dst == nullptr || Src == nullptr || Length <= 0)
    return FAILURE;

  // Byte by byte, so a source that lies later in the same buffer is still read correctly.
  for (int i = 0; i < Length; i++) {
    Dst[i] = Src[i];
    if (Src[i] == '\0')
      return SUCCESS;
  }
  Dst[Length - 1] = '\0';
  return FAILURE;
}

int KUStrCat(char *Dst, const char *Src, int DstSize)
{
  if (Dst == nullptr || DstSize < 1)
    return FAILURE;
  if (Src == nullptr || Src[0] == '\0')
    return SUCCESS;

  size_t Size = (size_t)DstSize;
  size_t Len = strnlen(Dst, Size);
  if (Len >= Size) {
    Dst[Size - 1] = '\0';
    return FAILURE;
  }
  size_t i = 0;
  while (Src[i] != '\0' && Len + i < Size - 1) {
    Dst[Len + i] = Src[i];
    i++;
  }
  Dst[Len + i] = '\0';
  return (Src[i] == '\0') ? SUCCESS : FAILURE;
}

int KUStrCpyQuoted(char *Dst, const char *Src, int DstSize)
{
  if (Dst == nullptr || Src == nullptr || DstSize < 0)
    return FAILURE;
  if (DstSize == 0)
    return SUCCESS;
  if (Src[0] != '\'' && Src[0] != '"')
    return KUStrCpy(Dst, Src, DstSize);

  const char *Start = Src + 1;
  const char *End = strchr(Start, Src[0]);
  if (End == nullptr) {
    // Unclosed: the quote is part of the text.
    Start = Src;
    End = Src + strlen(Src);
  }
  size_t Len = (size_t)(End - Start);
  int rc = SUCCESS;
  if (Len >= (size_t)DstSize) {
    Len = (size_t)DstSize - 1;
    rc = FAILURE;
  }
  memmove(Dst, Start, Len);
  Dst[Len] = '\0';
  return rc;
}

int KUStrAppendStatic(char *IString, const char *Attr, char Delim, int IStringSize)
{
  if (IString == nullptr || Attr == nullptr)
    return FAILURE;
  if (Attr[0] == '\0')
    return SUCCESS;

  if (IString[0] != '\0') {
    const char D[2] = {Delim, '\0'};
    KUStrCat(IString, D, IStringSize);
  }
  KUStrCat(IString, Attr, IStringSize);
  return SUCCESS;
}

int KUStrAppend(char **Dst, int *DstLen, const char *Src, char Delim)
{
  if (Dst == nullptr)
    return FAILURE;
  if (Src == nullptr || Src[0] == '\0')
    return SUCCESS;

  int SrcLen = (int)strlen(Src);
  if (*Dst == nullptr) {
    if (KUStrDup(Dst, Src) == FAILURE)
      return FAILURE;
    if (DstLen != nullptr)
      *DstLen = SrcLen;
    return SUCCESS;
  }

  int CurLen = (DstLen != nullptr) ? *DstLen : (int)strlen(*Dst);
  char *New = (char *)KUMemRealloc(*Dst, CurLen + SrcLen + 2);
  if (New == nullptr) {
    // The old block stays valid after a failed realloc; release it rather than leak it.
    KUFree(Dst);
    return FAILURE;
  }
  int Added = 0;
  if (Delim != '\0')
    New[CurLen + Added++] = Delim;
  memcpy(New + CurLen + Added, Src, (size_t)SrcLen + 1);
  Added += SrcLen;

  *Dst = New;
  if (DstLen != nullptr)
    *DstLen += Added;
  return SUCCESS;
}

static void __KUStringAppendV(std::string &Out, const char *Format, va_list Args)
{
  va_list Copy;
  va_copy(Copy, Args);
  const int Len = vsnprintf(nullptr, 0, Format, Copy);
  va_end(Copy);
  if (Len <= 0)
    return;
  const size_t At = Out.size();
  Out.resize(At + (size_t)Len + 1);
  vsnprintf(Out.data() + At, (size_t)Len + 1, Format, Args);
  Out.resize(At + (size_t)Len);
}

void KUStringAppendF(std::string &Out, const char *Format, ...)
{
  if (Format == nullptr)
    return;
  va_list Args;
  va_start(Args, Format);
  __KUStringAppendV(Out, Format, Args);
  va_end(Args);
}

std::string KUStringF(const char *Format, ...)
{
  std::string Out;
  if (Format == nullptr)
    return Out;
  va_list Args;
  va_start(Args, Format);
  __KUStringAppendV(Out, Format, Args);
  va_end(Args);
  return Out;
}

char *KUStrFormat(const char *Format, ...)
{
  if (Format == nullptr)
    return nullptr;

  va_list Args;
  va_start(Args, Format);
  int N = vsnprintf(nullptr, 0, Format, Args);
  va_end(Args);
  if (N < 0)
    return nullptr;

  char *S = (char *)KUMalloc(N + 1);
  if (S == nullptr)
    return nullptr;

  va_start(Args, Format);
  int M = vsnprintf(S, (size_t)N + 1, Format, Args);
  va_end(Args);
  if (M != N) {
    KUFree(&S);
    return nullptr;
  }
  return S;
}

int KUBufReplaceString(char **Buf, int *BufSize, int IIndex, int RLen, const char *String,
                       kbool_t IsDynamic)
{
  if (Buf == nullptr || BufSize == nullptr || IIndex < 0 || IIndex >= *BufSize)
    return FAILURE;
  if (String == nullptr)
    return SUCCESS;
  if (*Buf == nullptr && IsDynamic != TRUE)
    return FAILURE;

  int Len = (*Buf == nullptr) ? 0 : (int)strnlen(*Buf, (size_t)*BufSize);
  if (Len >= *BufSize)
    return FAILURE; // not terminated within its size
  if (IIndex > Len)
    return FAILURE; // the span would start past the end of the text

  // The span never reaches past the terminator.
  if (RLen < 0)
    RLen = 0;
  if (RLen > Len - IIndex)
    RLen = Len - IIndex;

  // A replacement that lives in the buffer itself is copied out before the buffer changes.
  std::string Own;
  if (*Buf != nullptr && String >= *Buf && String < *Buf + *BufSize) {
    Own = String;
    String = Own.c_str();
  }
  int SLen = (int)strlen(String);

  int Needed = Len + 1 + SLen - RLen;
  if (Needed > *BufSize) {
    if (IsDynamic != TRUE)
      return FAILURE;
    char *New;
    if (*Buf == nullptr) {
      New = (char *)kucalloc(__FILE__, __LINE__, 1, Needed + 1);
    } else {
      New = (char *)KUMemRealloc(*Buf, Needed);
      if (New == nullptr) {
        KUFree(Buf);
        *BufSize = 0;
        return FAILURE;
      }
    }
    if (New == nullptr)
      return FAILURE;
    *Buf = New;
    *BufSize = Needed;
  }

  char *B = *Buf;
  int TailLen = Len - IIndex - RLen;
  memmove(B + IIndex + SLen, B + IIndex + RLen, (size_t)TailLen);
  memcpy(B + IIndex, String, (size_t)SLen);
  B[IIndex + SLen + TailLen] = '\0';
  return SUCCESS;
}

int KUStrReplaceStr(char *SrcString, const char *MatchPattern, const char *ReplacePattern,
                    char *DstBuf, int MaxLen)
{
  if (SrcString == nullptr || MatchPattern == nullptr || ReplacePattern == nullptr ||
      DstBuf == nullptr || MaxLen <= 1)
    return FAILURE;

  DstBuf[0] = '\0';
  if (MatchPattern[0] == '\0')
    return FAILURE;

  size_t MLen = strlen(MatchPattern);
  size_t RLen = strlen(ReplacePattern);
  size_t Out = 0;
  size_t Max = (size_t)MaxLen - 1;

  // Each piece goes in whole or not at all.
  auto Append = [&](const char *Piece, size_t PLen) {
    if (Out + PLen > Max)
      return false;
    memcpy(DstBuf + Out, Piece, PLen);
    Out += PLen;
    DstBuf[Out] = '\0';
    return true;
  };

  const char *Pos = SrcString;
  const char *Hit;
  while ((Hit = strstr(Pos, MatchPattern)) != nullptr) {
    if (!Append(Pos, (size_t)(Hit - Pos)) || !Append(ReplacePattern, RLen))
      return FAILURE;
    Pos = Hit + MLen;
  }
  if (!Append(Pos, strlen(Pos)))
    return FAILURE;
  return SUCCESS;
}

// -- in-place editing

// TRUE when the character at I is escaped: a backslash before it that is not itself
// preceded by a backslash.
static inline bool __EscapedAt(const char *S, size_t I)
{
  return I >= 1 && S[I - 1] == '\\' && (I < 2 || S[I - 2] != '\\');
}

// One pass over N bytes of S, left to right over the text as already changed.
static void __ReplaceChar(char *S, size_t N, bool StopAtNul, char SChar, char DChar,
                          kbool_t IgnBackSlash)
{
  for (size_t i = 0; i < N; i++) {
    if (StopAtNul && S[i] == '\0')
      return;
    if (IgnBackSlash == TRUE) {
      if (S[i] == SChar && !__EscapedAt(S, i))
        S[i] = DChar;
    } else if (SChar != '\0') {
      if (S[i] == SChar)
        S[i] = DChar;
    } else if (__IsSpace(S[i])) {
      S[i] = DChar;
    }
  }
}

int KUStrReplaceChar(char *String, char SChar, char DChar, kbool_t IgnBackSlash)
{
  if (String == nullptr)
    return FAILURE;
  __ReplaceChar(String, strlen(String), true, SChar, DChar, IgnBackSlash);
  return SUCCESS;
}

int KUKStrReplaceChar(std::string &String, char SChar, char DChar, kbool_t IgnBackSlash)
{
  if (String.empty())
    return FAILURE;
  __ReplaceChar(String.data(), String.size(), false, SChar, DChar, IgnBackSlash);
  return SUCCESS;
}

int KUBufRemoveChar(char *Buf, char RemoveChar, char TerminationChar, char ReplacementChar)
{
  if (Buf == nullptr)
    return FAILURE;

  size_t In = 0, Out = 0;
  for (; Buf[In] != TerminationChar && Buf[In] != '\0'; In++) {
    if (Buf[In] != RemoveChar)
      Buf[Out++] = Buf[In];
  }
  // The scanned stretch keeps its length, so the text after the stopping point stays put.
  for (; Out < In; Out++)
    Buf[Out] = ReplacementChar;
  return SUCCESS;
}

kbool_t KUStrRemoveFromList(char *Src, const char *String, char Delim, kbool_t IsPair)
{
  if (Src == nullptr || String == nullptr || Src[0] == '\0' || String[0] == '\0' ||
      Delim == '\0')
    return TRUE;

  size_t Len = strlen(String);
  bool Removed = false;
  char *From = Src;
  char *Hit;
  while ((Hit = strstr(From, String)) != nullptr) {
    char After = Hit[Len];
    bool Starts = (Hit == Src) || (Hit[-1] == Delim);
    bool IsValue = (IsPair == TRUE) && (After == '=' || After == ':');
    bool Ends = (After == '\0') || (After == Delim) || IsValue;
    if (!Starts || !Ends) {
      char *Next = strchr(Hit, Delim);
      if (Next == nullptr)
        break;
      From = Next + 1;
      continue;
    }

    // End of the element: past its value for a pair, else past the name.
    char *End = Hit + Len;
    if (IsValue) {
      char *D = strchr(End, Delim);
      End = (D != nullptr) ? D : End + strlen(End);
    }

    char *CutFrom, *CutTo;
    if (Hit != Src) {
      CutFrom = Hit - 1; // with the delimiter before it
      CutTo = End;
    } else {
      CutFrom = Hit; // the first element goes with the delimiter after it
      CutTo = (*End == Delim) ? End + 1 : End;
    }
    memmove(CutFrom, CutTo, strlen(CutTo) + 1);
    Removed = true;
    From = CutFrom;
  }
  return Removed ? TRUE : FALSE;
}

kbool_t KUStrRemoveFromEnd(char *Src, const char *SubStr)
{
  if (Src == nullptr || SubStr == nullptr || Src[0] == '\0' || SubStr[0] == '\0')
    return FALSE;
  size_t SLen = strlen(Src);
  size_t PLen = strlen(SubStr);
  if (PLen > SLen || strcmp(Src + SLen - PLen, SubStr) != 0)
    return FALSE;
  Src[SLen - PLen] = '\0';
  return TRUE;
}

int KUStrLTrim(char *String)
{
  if (String == nullptr)
    return -1;
  size_t Skip = 0;
  while (__IsSpace(String[Skip]))
    Skip++;
  if (Skip > 0)
    memmove(String, String + Skip, strlen(String + Skip) + 1);
  return (int)Skip;
}

int KUStrRTrim(char *String)
{
  if (String == nullptr)
    return -1;
  size_t Len = strlen(String);
  size_t End = Len;
  while (End > 0 && __IsSpace(String[End - 1]))
    End--;
  String[End] = '\0';
  return (int)(Len - End);
}

int KUStringChop(char *String)
{
  return (KUStrRTrim(String) < 0) ? FAILURE : SUCCESS;
}

int KUStrToLower(char *String)
{
  if (String == nullptr)
    return SUCCESS;
  for (char *P = String; *P != '\0'; P++)
    if (*P >= 'A' && *P <= 'Z')
      *P = (char)(*P - 'A' + 'a');
  return SUCCESS;
}

// Copies String to OBuf (bounded by BufSize when positive), upper-casing the first
// character, or all of them when All.
static void __CopyUpper(const char *String, char *OBuf, int BufSize, bool All)
{
  size_t Max = (BufSize > 0) ? (size_t)BufSize - 1 : (size_t)-1;
  size_t i = 0;
  for (; i < Max && String[i] != '\0'; i++)
    OBuf[i] = (All || i == 0) ? __Upper(String[i]) : String[i];
  OBuf[i] = '\0';
}

int KUStrToUpper(const char *String, char *OBuf, int BufSize)
{
  if (String != nullptr && OBuf != nullptr)
    __CopyUpper(String, OBuf, BufSize, true);
  return SUCCESS;
}

int KUStrCap(const char *String, char *OBuf, int BufSize)
{
  if (String != nullptr && OBuf != nullptr)
    __CopyUpper(String, OBuf, BufSize, false);
  return SUCCESS;
}

// -- tests, comparisons, searches

kbool_t KUStrIsEmpty(const char *String)
{
  return (String == nullptr || String[0] == '\0') ? TRUE : FALSE;
}

kbool_t KUStrIsDigit(const char *String)
{
  if (String == nullptr || String[0] == '\0')
    return FALSE;
  for (const char *P = String; *P != '\0'; P++)
    if (*P < '0' || *P > '9')
      return FALSE;
  return TRUE;
}

kbool_t KUStrHasAlpha(const char *String)
{
  if (String == nullptr)
    return FALSE;
  for (const char *P = String; *P != '\0'; P++)
    if (__IsAlpha(*P))
      return TRUE;
  return FALSE;
}

kbool_t KUStrNCmpCI(const char *String, const char *Pattern, int SStrLen)
{
  if (String == nullptr || Pattern == nullptr)
    return FALSE;

  int N = (SStrLen > 0) ? SStrLen : 65536;
  for (int i = 0; i < N; i++) {
    if (__Upper(String[i]) != __Upper(Pattern[i]))
      return FALSE;
    if (String[i] == '\0')
      return TRUE; // both ended here
  }
  return TRUE;
}

int KUStrCmpReverse(const char *Pattern, const char *String)
{
  if (Pattern == nullptr || String == nullptr)
    return 1;
  size_t PLen = strlen(Pattern);
  size_t SLen = strlen(String);
  if (PLen > SLen)
    return 1;
  return strcmp(Pattern, String + SLen - PLen);
}

char *KUStrStr(char *String, const char *Pattern, int TIndex, kbool_t IsCaseInsensitive,
               kbool_t GetLast)
{
  if (String == nullptr || Pattern == nullptr)
    return nullptr;
  if (Pattern[0] == '\0')
    return String;

  bool CI = (IsCaseInsensitive == TRUE);
  size_t PLen = strlen(Pattern);
  size_t SLen = strlen(String);

  if (GetLast == FALSE) {
    if (!CI)
      return strstr(String, Pattern);
    for (size_t i = 0; i + PLen <= SLen; i++)
      if (__EqualCI(String + i, Pattern, PLen))
        return String + i;
    return nullptr;
  }

  // The occurrence must end at or before Limit; an index past the end counts as the end.
  size_t Limit = (TIndex > 0 && (size_t)TIndex < SLen) ? (size_t)TIndex : SLen;
  if (PLen > Limit)
    return nullptr;
  for (size_t i = Limit - PLen + 1; i-- > 0;) {
    bool Match = CI ? __EqualCI(String + i, Pattern, PLen)
                    : memcmp(String + i, Pattern, PLen) == 0;
    if (Match)
      return String + i;
  }
  return nullptr;
}

char *KUStrChr(const char *Head, char Delim)
{
  if (Head == nullptr)
    return nullptr;

  bool Quoted = false;
  bool Pending = false; // a backslash run escapes the next character that is not one
  for (const char *P = Head; *P != '\0'; P++) {
    if (*P == '\\') {
      Pending = true;
      continue;
    }
    bool Escaped = Pending;
    Pending = false;
    if (Escaped)
      continue;
    if (*P == Delim && !Quoted)
      return const_cast<char *>(P);
    if (*P == '"')
      Quoted = !Quoted;
  }
  return nullptr;
}

kbool_t KUStrIsInList(const char *StrToSearch, const char *StrToFind, char Delim)
{
  if (StrToSearch == nullptr || StrToFind == nullptr || StrToFind[0] == '\0')
    return FALSE;

  size_t Len = strlen(StrToFind);
  const char *From = StrToSearch;
  const char *Hit;
  while ((Hit = strstr(From, StrToFind)) != nullptr) {
    bool Starts = (Hit == StrToSearch) || (Hit[-1] == Delim);
    bool Ends = (Hit[Len] == '\0') || (Hit[Len] == Delim);
    if (Starts && Ends)
      return TRUE;
    // A whole element can only start after a delimiter.
    const char *Next = strchr(Hit, Delim);
    if (Next == nullptr || Delim == '\0')
      return FALSE;
    From = Next + 1;
  }
  return FALSE;
}

void KUEMsg(char *EMsg, const char *Format, ...)
{
  if (EMsg == nullptr)
    return;
  va_list Args;
  va_start(Args, Format);
  vsnprintf(EMsg, KMAX_LINE, Format, Args);
  va_end(Args);
}

int KUEMsgFail(char *EMsg, const char *Format, ...)
{
  if (EMsg != nullptr) {
    va_list Args;
    va_start(Args, Format);
    vsnprintf(EMsg, KMAX_LINE, Format, Args);
    va_end(Args);
  }
  return FAILURE;
}

// -- compact texts (kctext_t, kuvo-base.h)

static_assert(std::endian::native == std::endian::little,
              "kctext_t keeps a short text in the bytes after the word's low byte");
static_assert(alignof(max_align_t) >= 8, "kctext_t tells a block from a short text by bit 0, a shared block by bit 1 and a counted one by bit 2");

namespace {
// A counted text's block: the count, then what kctext_t reads as its Block (length, bytes,
// NUL), so that a kctext_t holding a count points at Len and reads the text as it reads its
// own blocks. The holders' text pointers point at Text.
struct __kcounted_t {
  std::atomic<uint32_t> Refs;
  uint32_t Len;
  char Text[1];
};
static_assert(offsetof(__kcounted_t, Len) == 4 && offsetof(__kcounted_t, Text) == 8,
              "a counted block's length and text lie where kctext_t reads a block's");

__kcounted_t *__Counted(const char *T)
{
  return reinterpret_cast<__kcounted_t *>(const_cast<char *>(T) - offsetof(__kcounted_t, Text));
}
} // namespace

char *KUCountedDup(const char *S, size_t N)
{
  if (S == nullptr || N > UINT32_MAX - sizeof(__kcounted_t))
    return nullptr;
  void *Raw = malloc(offsetof(__kcounted_t, Text) + N + 1);
  if (Raw == nullptr)
    return nullptr;
  __kcounted_t *B = static_cast<__kcounted_t *>(Raw);
  new (&B->Refs) std::atomic<uint32_t>(1);
  B->Len = static_cast<uint32_t>(N);
  memcpy(B->Text, S, N);
  B->Text[N] = '\0';
  return B->Text;
}

void KUCountedTake(const char *T) noexcept
{
  if (T != nullptr)
    __Counted(T)->Refs.fetch_add(1, std::memory_order_relaxed);
}

void KUCountedDrop(const char *T) noexcept
{
  if (T == nullptr)
    return;
  __kcounted_t *B = __Counted(T);
  // Every holder's reads of the bytes come before its drop; the last drop sees them all
  // before the free.
  if (B->Refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  B->Refs.~atomic();
  free(B);
}

kctext_t &kctext_t::operator=(const kctext_t &O)
{
  if (this == &O)
    return *this;
  if (O.IsShared()) {
    clear();
    W = O.W; // the shared block is never freed: the copy points at it too
    return *this;
  }
  if (O.IsCounted()) {
    KUCountedTake(O.c_str()); // before the clear: this text may hold the last other count
    clear();
    W = O.W;
    return *this;
  }
  assign(O.data(), O.size());
  return *this;
}

void kctext_t::AssignCounted(const char *Counted)
{
  if (Counted == nullptr || Counted[0] == '\0') {
    clear();
    return;
  }
  const size_t N = __Counted(Counted)->Len;
  if (N <= InlineMax) {
    assign(Counted, N);
    return;
  }
  KUCountedTake(Counted);
  clear();
  W = reinterpret_cast<uintptr_t>(&__Counted(Counted)->Len);
}

namespace {
// The shared texts: blocks made once and never freed or changed, so a record may point at one
// from any thread without a count. Bounded, so that texts given by users cannot make it grow
// without end: past the bound a text gets an owned block. Reached through a pointer that is
// never destroyed, so the blocks stay reachable until the process ends.
struct __kcshared_t {
  static constexpr size_t MaxTexts = 4096; // distinct texts
  static constexpr size_t MaxLen = 255;    // bytes of one text
  std::mutex Lock;
  std::unordered_set<std::string_view> Texts; // views of the blocks' texts
};

__kcshared_t &__KCShared()
{
  static __kcshared_t *T = new __kcshared_t;
  return *T;
}
} // namespace

void kctext_t::AssignShared(const char *S, size_t N)
{
  if (S == nullptr || N <= InlineMax || N > __kcshared_t::MaxLen) {
    assign(S, N);
    return;
  }
  __kcshared_t &T = __KCShared();
  const Block *Found = nullptr;
  {
    std::lock_guard<std::mutex> G(T.Lock);
    auto It = T.Texts.find(std::string_view(S, N));
    if (It != T.Texts.end()) {
      Found = reinterpret_cast<const Block *>(It->data() - offsetof(Block, Text));
    } else if (T.Texts.size() < __kcshared_t::MaxTexts) {
      Block *NB = static_cast<Block *>(malloc(offsetof(Block, Text) + N + 1));
      if (NB != nullptr) {
        NB->Len = static_cast<unsigned int>(N);
        memcpy(NB->Text, S, N);
        NB->Text[N] = '\0';
        try {
          T.Texts.emplace(NB->Text, N);
          Found = NB;
        } catch (const std::bad_alloc &) {
          free(NB);
        }
      }
    }
  }
  if (Found == nullptr) {
    assign(S, N);
    return;
  }
  clear();
  W = reinterpret_cast<uintptr_t>(Found) | 2;
}

kctext_t &kctext_t::operator=(kctext_t &&O) noexcept
{
  if (this != &O) {
    clear();
    W = O.W;
    O.W = 0;
  }
  return *this;
}

void kctext_t::assign(const char *S, size_t N)
{
  if (S == nullptr || N == 0 || N > UINT_MAX - sizeof(Block)) {
    clear();
    return;
  }
  uintptr_t NW = 0;
  if (N <= InlineMax) {
    unsigned char Bytes[sizeof(uintptr_t)] = {};
    Bytes[0] = static_cast<unsigned char>(2 * N + 1);
    memcpy(Bytes + 1, S, N);
    memcpy(&NW, Bytes, sizeof NW);
  } else {
    // The new block is made before the old one goes: S may point into it.
    Block *NB = static_cast<Block *>(malloc(offsetof(Block, Text) + N + 1));
    if (NB != nullptr) {
      NB->Len = static_cast<unsigned int>(N);
      memcpy(NB->Text, S, N);
      NB->Text[N] = '\0';
      NW = reinterpret_cast<uintptr_t>(NB);
    }
  }
  clear();
  W = NW;
}

void kctext_t::clear() noexcept
{
  if (W != 0 && (W & 7) == 0)
    free(reinterpret_cast<Block *>(W));
  else if ((W & 7) == 4)
    KUCountedDrop(c_str());
  W = 0;
}

size_t kctext_t::HeldBytes() const
{
  if (W == 0 || (W & 7) != 0)
    return 0;
  return offsetof(Block, Text) + reinterpret_cast<const Block *>(W)->Len + 1;
}
