// Compact JSON text written straight into a reused buffer, without a value tree. The text is
// the one the JSON library's compact writer makes of the same value: object members sorted by
// name (bytewise; a repeated name keeps its last value), strings escaped alike (non-ASCII as
// \u escapes), reals with 17 significant digits. One writer per thread; it keeps its buffers
// between documents, so a document of known size allocates nothing once warmed up.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KUShortCopy.h"

// A member name for the direct writing of KJsonText (Key): the name and its quoted form with
// the colon ("name":), worked out once. Both texts are zero-padded to at least 32 bytes so
// that a short one is copied as one fixed-size block.
struct KJsonName {
  explicit KJsonName(const char *N);
  KJsonName(const KJsonName &O) : Len(O.Len), QLen(O.QLen), Bare(O.Bare), Quoted(O.Quoted)
  {
    Name = Bare.c_str();
  }
  KJsonName &operator=(const KJsonName &) = delete;
  const char *Name; // the name (Bare)
  size_t Len;       // bytes of the name
  size_t QLen;      // bytes of the quoted form
  std::string Bare, Quoted;
};

// The names of a null-ended member table as KJsonName entries of the same indexes.
std::vector<KJsonName> KJsonNames(const char *const *Table);

class KJsonText {
 public:
  // Empties the text and the open containers; the buffers keep their room.
  void Reset();

  // Every value call takes Key: the member name inside an object, null inside an array or for
  // the outermost value. Key must stay valid until its object ends.
  void BeginObject(const char *Key);
  void EndObject();
  void BeginArray(const char *Key);
  void EndArray();
  void Null(const char *Key);
  void Bool(const char *Key, bool V);
  void Int(const char *Key, long long V);
  void Double(const char *Key, double V);
  // Text V (null writes null). StrOrNull writes null also for an empty text.
  void Str(const char *Key, const char *V);
  void StrOrNull(const char *Key, const char *V);
  // JSON text that is already complete (a value of its own), as it stands.
  void Raw(const char *Key, const std::string &JSON);

  // -- direct writing, for writers that emit every object's members in name order themselves
  // (bytewise, each name once): nothing is held, sorted or moved. A container opened here
  // (OpenObject, OpenArray) holds only direct writes, and a container of the calls above holds
  // none. Each member is Key then one value (Put..., or a container opened and closed); each
  // array element is Item then one value; the outermost value is written without either.
  void Key(const KJsonName &N)
  {
    char *P = Room(N.QLen + 33);
    if (Len > 0 && P[-1] != '{' && P[-1] != '[')
      *P++ = ',';
    if (N.QLen <= 32)
      memcpy(P, N.Quoted.data(), 32); // the padding lands in the room past the text
    else
      memcpy(P, N.Quoted.data(), N.QLen);
    Len = static_cast<size_t>(P - Out.data()) + N.QLen;
  }
  // A name known only now (N bytes), escaped as needed.
  void Key(const char *Name, size_t N);
  void Key(const char *Name) { Key(Name, strlen(Name)); }
  void Item()
  {
    char *P = Room(1);
    if (Len > 0 && P[-1] != '{' && P[-1] != '[') {
      *P = ',';
      Len++;
    }
  }
  void OpenObject() { Put1('{'); }
  void CloseObject() { Put1('}'); }
  void OpenArray() { Put1('['); }
  void CloseArray() { Put1(']'); }
  void PutNull() { PutRaw("null", 4); }
  void PutBool(bool V)
  {
    if (V)
      PutRaw("true", 4);
    else
      PutRaw("false", 5);
  }
  void PutInt(long long V);
  void PutDouble(double V);
  // Text V (null writes null); PutStrOrNull writes null also for an empty text.
  void PutStr(const char *V);
  void PutStrOrNull(const char *V)
  {
    if (V == nullptr || *V == '\0')
      PutRaw("null", 4);
    else
      PutStr(V);
  }
  // The local date text of Time (KDocDateText) as a string.
  void PutDate(long Time);

  // -- raw writing, for section writers that know their members' shape: Reserve room for at
  // most N bytes, write the text at the pointer (the KJson...At helpers below; commas and
  // brackets by hand) and hand the end to Commit. Nothing else may be written in between.
  char *Reserve(size_t N) { return Room(N); }
  void Commit(const char *End) { Len = static_cast<size_t>(End - Out.data()); }
  // The next member of the open object up to its value: the comma when it is not the first,
  // then "name": of N. Returns where the value goes, with room for VRoom bytes.
  inline char *MemberAt(const KJsonName &N, size_t VRoom);

  // The text written so far without trimming the buffer (Text trims it to the text, and the
  // next document then refills the room it gave up).
  const char *Data() const { return Out.data(); }
  size_t Size() const { return Len; }

  // The text written so far; complete once every container has ended.
  const std::string &Text() const
  {
    Out.resize(Len);
    return Out;
  }
  std::string &Text()
  {
    Out.resize(Len);
    return Out;
  }

 private:
  struct Member {
    const char *Key;
    size_t KeyLen;
    uint64_t Prefix;   // first 8 bytes of the name as a big-endian number, zero-padded
    size_t Start, End; // bytes of "key":value in Out
  };
  // An object's member in sorting: its name prefix beside it, so most comparisons stay local.
  struct SortEntry {
    uint64_t Prefix;
    size_t Index;
  };
  struct Frame {
    bool IsArray;
    size_t FirstMember; // first entry of Members that belongs to this object
    size_t Count;       // values or members written into the container so far
    size_t Start;       // where the container's opening bracket stands in Out
    size_t Owner;       // member handle of the container's own member; npos = none
  };
  // Room for N more bytes at Out[Len]; the writer fills them and moves Len on.
  char *Room(size_t N)
  {
    if (Out.size() - Len < N)
      Grow(N);
    return Out.data() + Len;
  }
  void Grow(size_t N);
  void Put1(char C)
  {
    *Room(1) = C;
    Len++;
  }
  void PutRaw(const char *V, size_t N)
  {
    memcpy(Room(N), V, N);
    Len += N;
  }
  size_t Lead(const char *Key, size_t VRoom);
  void Literal(const char *Key, const char *V, size_t VLen);
  void Close(size_t M);
  int CompareNames(size_t A, size_t B) const;

  // The text: Out[0, Len); the bytes past Len are room, not text.
  mutable std::string Out;
  size_t Len = 0;
  std::string Scratch;
  std::vector<Member> Members; // entries [0, NMembers) are in use
  size_t NMembers = 0;
  std::vector<Frame> Frames;
  std::vector<SortEntry> Order;
};

// Appends Text as a quoted JSON string (as KJsonText writes it) to Out.
void KJsonQuote(const char *Text, std::string &Out);

// The code points a reader of KJsonText's text reads from the bytes S[0, N), written as
// UTF-8 and appended to Out: valid UTF-8 stays as it is; another sequence becomes the point
// the escape reads as (mostly U+FFFD). TRUE when that is S itself (nothing is appended then).
bool KJsonUtf8Normalize(const char *S, size_t N, std::string &Out);
// TRUE when a text this thread's writers escaped since the last call reads back as other code
// points than its bytes (KJsonUtf8Normalize would change it); clears the mark. Any thread.
bool KJsonTextsInexact();

// Local date text "%FT%T.000%z" of Time into Buf (at least 32 bytes); "" when the time cannot
// be converted. Repeated times of one minute are served from a small per-thread cache that is
// dropped when the time zone changes. Any thread.
void KDocDateText(long Time, char *Buf);

// -- raw writing helpers: each writes at P, which has the room stated, and returns the end.

// Number of leading bytes of Text that a JSON string holds as they stand (printable ASCII
// but '"' and '\\'); Text[result] is '\0' when the whole text does. With SSE2 sixteen bytes
// are tested at once, in aligned blocks (a block never crosses a page, so reading past the
// text's end is harmless). The sanitizers count the bytes of a block outside the text as bad
// reads, so sanitized builds take the byte loop (GCC names them with macros, clang with
// __has_feature).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KJSON_PLAIN_BYTEWISE 1
#endif
#endif
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(KJSON_PLAIN_BYTEWISE)
inline size_t KJsonPlainLen(const char *Text)
{
  const uintptr_t A = reinterpret_cast<uintptr_t>(Text);
  const __m128i *P = reinterpret_cast<const __m128i *>(A & ~static_cast<uintptr_t>(15));
  const __m128i Low = _mm_set1_epi8(0x20), Quote = _mm_set1_epi8('"'),
                Back = _mm_set1_epi8('\\'), Del = _mm_set1_epi8(0x7f);
  // Bytes below 0x20 and from 0x80 up are below 0x20 as signed bytes.
  unsigned Mask = ~0U << (A & 15);
  for (;; P++, Mask = ~0U) {
    const __m128i V = _mm_load_si128(P);
    const __m128i Bad =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(V, Low), _mm_cmpeq_epi8(V, Quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(V, Back), _mm_cmpeq_epi8(V, Del)));
    const unsigned M = static_cast<unsigned>(_mm_movemask_epi8(Bad)) & Mask;
    if (M != 0)
      return static_cast<size_t>(reinterpret_cast<const char *>(P) + __builtin_ctz(M) - Text);
  }
}
#else
inline size_t KJsonPlainLen(const char *Text)
{
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Text);
  const unsigned char *Q = P;
  while (*Q >= 0x20 && *Q < 0x7f && *Q != '"' && *Q != '\\')
    Q++;
  return static_cast<size_t>(Q - P);
}
#endif

// A text measured once for both forms: its length, and whether JSON holds it as it stands.
struct KJsonStrSize {
  size_t Len;
  bool Plain;
};

inline KJsonStrSize KJsonMeasure(const char *Text)
{
  const size_t L = KJsonPlainLen(Text);
  if (Text[L] == '\0')
    return {L, true};
  return {L + strlen(Text + L), false};
}

// Room a quoted text of that size needs.
inline size_t KJsonQuotedRoom(KJsonStrSize S)
{
  return S.Plain ? S.Len + 2 : 6 * S.Len + 2;
}

// Text (N bytes) between quotes, escaped as KJsonText escapes it; room 6 * N + 2.
char *KJsonQuotedAt(char *P, const char *Text, size_t N);

// Text of the size S between quotes; room KJsonQuotedRoom(S).
inline char *KJsonQuotedAt(char *P, const char *Text, KJsonStrSize S)
{
  if (!S.Plain)
    return KJsonQuotedAt(P, Text, S.Len);
  P[0] = '"';
  KUShortCopy(P + 1, Text, S.Len);
  P[S.Len + 1] = '"';
  return P + S.Len + 2;
}

// "name": of N; room N.QLen + 32 (a short name is copied as one block with its padding).
inline char *KJsonKeyAt(char *P, const KJsonName &N)
{
  if (N.QLen <= 32)
    memcpy(P, N.Quoted.data(), 32);
  else
    memcpy(P, N.Quoted.data(), N.QLen);
  return P + N.QLen;
}

inline char *KJsonText::MemberAt(const KJsonName &N, size_t VRoom)
{
  char *P = Room(N.QLen + 33 + VRoom);
  if (Len > 0 && P[-1] != '{' && P[-1] != '[')
    *P++ = ',';
  return KJsonKeyAt(P, N);
}

// An integer; room 24.
inline char *KJsonIntAt(char *P, long long V)
{
  return std::to_chars(P, P + 24, V).ptr;
}

inline char *KJsonNullAt(char *P)
{
  memcpy(P, "null", 4);
  return P + 4;
}

// The quoted date text of Time (KDocDateText); room 48.
char *KJsonDateAt(char *P, long Time);
