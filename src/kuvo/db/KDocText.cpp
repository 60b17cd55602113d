// Compact JSON text without a value tree, and the local date text of the documents.
#include "KDocText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KUShortCopy.h"

static constexpr size_t __KNone = static_cast<size_t>(-1);

// Bytes that a JSON string can hold as they stand: printable ASCII but '"' and '\\'.
static const struct __KPlainTable {
  bool Ok[256];
  constexpr __KPlainTable() : Ok()
  {
    for (int C = 0x20; C < 0x7f; C++)
      Ok[C] = (C != '"' && C != '\\');
  }
} __KPlainBytes;

// The first 8 bytes of a name (zero-padded) as a number that orders as the bytes do; names
// hold no '\0', so only names equal in those bytes need a closer look.
static inline uint64_t __KNamePrefix(const char *Name, size_t Len)
{
  uint64_t V = 0;
  memcpy(&V, Name, (Len < 8) ? Len : 8);
  if constexpr (std::endian::native == std::endian::little)
    V = __builtin_bswap64(V);
  return V;
}

static const char __KHexDigits[] = "0123456789abcdef";

// Writes the escape \uXXXX of C (at most 0xffff) at D; returns the end.
static inline char *__KJsonHexEscape(char *D, unsigned C)
{
  D[0] = '\\';
  D[1] = 'u';
  D[2] = __KHexDigits[(C >> 12) & 15];
  D[3] = __KHexDigits[(C >> 8) & 15];
  D[4] = __KHexDigits[(C >> 4) & 15];
  D[5] = __KHexDigits[C & 15];
  return D + 6;
}

// The code point of the UTF-8 sequence at *S (before E) as the JSON library reads it: a
// sequence cut short by E, too long for its value or naming a surrogate reads as U+FFFD; the
// bytes after the first are taken without checking. *S is left on the sequence's last byte.
static inline unsigned __KUtf8Point(const char *&S, const char *E)
{
  const unsigned Bad = 0xfffd;
  const unsigned B0 = static_cast<unsigned char>(*S);
  if (B0 < 0x80)
    return B0;
  if (B0 < 0xe0) {
    if (E - S < 2)
      return Bad;
    const unsigned C = ((B0 & 0x1f) << 6) | (static_cast<unsigned char>(S[1]) & 0x3f);
    S += 1;
    return (C < 0x80) ? Bad : C;
  }
  if (B0 < 0xf0) {
    if (E - S < 3)
      return Bad;
    const unsigned C = ((B0 & 0x0f) << 12) | ((static_cast<unsigned char>(S[1]) & 0x3f) << 6) |
                       (static_cast<unsigned char>(S[2]) & 0x3f);
    S += 2;
    if (C >= 0xd800 && C <= 0xdfff)
      return Bad;
    return (C < 0x800) ? Bad : C;
  }
  if (B0 < 0xf8) {
    if (E - S < 4)
      return Bad;
    const unsigned C = ((B0 & 0x07) << 18) | ((static_cast<unsigned char>(S[1]) & 0x3f) << 12) |
                       ((static_cast<unsigned char>(S[2]) & 0x3f) << 6) |
                       (static_cast<unsigned char>(S[3]) & 0x3f);
    S += 3;
    return (C < 0x10000) ? Bad : C;
  }
  return Bad;
}

// The code point the escape writes for the point P of __KUtf8Point: beyond U+FFFF the pair
// keeps 20 bits only.
static inline unsigned __KJsonEscapedPoint(unsigned P)
{
  return (P < 0x10000) ? P : 0x10000 + ((P - 0x10000) & 0xfffff);
}

// Writes P (at most U+10FFFF) as UTF-8 at D (room 4); returns its length.
static size_t __KUtf8Encode(unsigned P, char *D)
{
  if (P < 0x80) {
    D[0] = static_cast<char>(P);
    return 1;
  }
  if (P < 0x800) {
    D[0] = static_cast<char>(0xc0 | (P >> 6));
    D[1] = static_cast<char>(0x80 | (P & 0x3f));
    return 2;
  }
  if (P < 0x10000) {
    D[0] = static_cast<char>(0xe0 | (P >> 12));
    D[1] = static_cast<char>(0x80 | ((P >> 6) & 0x3f));
    D[2] = static_cast<char>(0x80 | (P & 0x3f));
    return 3;
  }
  D[0] = static_cast<char>(0xf0 | (P >> 18));
  D[1] = static_cast<char>(0x80 | ((P >> 12) & 0x3f));
  D[2] = static_cast<char>(0x80 | ((P >> 6) & 0x3f));
  D[3] = static_cast<char>(0x80 | (P & 0x3f));
  return 4;
}

// Raised by __KJsonEscape when a text of this thread reads back as other code points.
static thread_local bool __KJsonInexact = false;

bool KJsonTextsInexact()
{
  const bool Was = __KJsonInexact;
  __KJsonInexact = false;
  return Was;
}

// TRUE when the sequence [Start, Last] reads back as itself: the UTF-8 of P, the point the
// escape writes for it.
static bool __KUtf8Exact(const char *Start, const char *Last, unsigned P)
{
  char Seq[4];
  const size_t L = __KUtf8Encode(P, Seq);
  return L == static_cast<size_t>(Last - Start + 1) && memcmp(Seq, Start, L) == 0;
}

bool KJsonUtf8Normalize(const char *S, size_t N, std::string &Out)
{
  // Walks the text as __KJsonEscape does; the first sequence that reads as another text
  // starts the copy.
  const char *E = S + N;
  const char *Copied = S; // bytes before this one are in Out (once copying began)
  bool Same = true;
  for (const char *C = S; C < E; C++) {
    if (static_cast<unsigned char>(*C) < 0x80)
      continue;
    const char *Start = C;
    const unsigned P = __KJsonEscapedPoint(__KUtf8Point(C, E));
    if (__KUtf8Exact(Start, C, P))
      continue;
    Same = false;
    Out.append(Copied, static_cast<size_t>(Start - Copied));
    char Seq[4];
    Out.append(Seq, __KUtf8Encode(P, Seq));
    Copied = C + 1;
  }
  if (!Same)
    Out.append(Copied, static_cast<size_t>(E - Copied));
  return Same;
}

// Writes the bytes S[0, N) escaped as the JSON library's writer escapes them (quote,
// backslash and the short control escapes; other control characters and every non-ASCII code
// point as \u escapes, beyond U+FFFF as a surrogate pair) at D, which has room for 6 * N
// bytes, in one pass; returns the end.
static char *__KJsonEscape(char *D, const char *S, size_t N)
{
  const char *E = S + N;
  for (const char *C = S; C < E; C++) {
    const unsigned char B = static_cast<unsigned char>(*C);
    if (__KPlainBytes.Ok[B]) {
      *D++ = static_cast<char>(B);
      continue;
    }
    char Short = 0;
    switch (B) {
    case '"': Short = '"'; break;
    case '\\': Short = '\\'; break;
    case '\b': Short = 'b'; break;
    case '\f': Short = 'f'; break;
    case '\n': Short = 'n'; break;
    case '\r': Short = 'r'; break;
    case '\t': Short = 't'; break;
    default: break;
    }
    if (Short != 0) {
      D[0] = '\\';
      D[1] = Short;
      D += 2;
      continue;
    }
    if (B < 0x20) {
      D = __KJsonHexEscape(D, B);
      continue;
    }
    if (B < 0x80) { // the delete character stands as it is
      *D++ = static_cast<char>(B);
      continue;
    }
    const char *Start = C;
    unsigned P = __KUtf8Point(C, E);
    if (!__KJsonInexact && !__KUtf8Exact(Start, C, __KJsonEscapedPoint(P)))
      __KJsonInexact = true;
    if (P < 0x10000) {
      D = __KJsonHexEscape(D, P);
    } else {
      P -= 0x10000;
      D = __KJsonHexEscape(D, 0xd800 + ((P >> 10) & 0x3ff));
      D = __KJsonHexEscape(D, 0xdc00 + (P & 0x3ff));
    }
  }
  return D;
}

// Writes Text (N bytes) between quotes at D (room for 6 * N + 2 bytes); returns the end.
static inline char *__KJsonQuoteAt(char *D, const char *Text, size_t N)
{
  *D++ = '"';
  const size_t L = KJsonPlainLen(Text);
  if (L >= N) {
    KUShortCopy(D, Text, N);
    D += N;
  } else {
    KUShortCopy(D, Text, L);
    D = __KJsonEscape(D + L, Text + L, N - L);
  }
  *D++ = '"';
  return D;
}

char *KJsonQuotedAt(char *P, const char *Text, size_t N)
{
  return __KJsonQuoteAt(P, Text, N);
}

void KJsonQuote(const char *Text, std::string &Out)
{
  const size_t N = strlen(Text);
  const size_t At = Out.size();
  Out.resize(At + 6 * N + 2);
  char *E = __KJsonQuoteAt(Out.data() + At, Text, N);
  Out.resize(static_cast<size_t>(E - Out.data()));
}

// Makes room for N more bytes past Len: the buffer doubles, reusing its capacity first.
void KJsonText::Grow(size_t N)
{
  size_t Size = std::max<size_t>(Out.capacity(), 1024);
  while (Size - Len < N)
    Size *= 2;
  Out.resize(Size);
}

void KJsonText::Reset()
{
  Len = 0;
  NMembers = 0;
  Frames.clear();
}

// Starts the next value: the comma before it, and inside an object its quoted name and colon.
// Leaves room for VRoom bytes of value at Out[Len]. Returns the member handle for Close.
inline __attribute__((always_inline)) size_t KJsonText::Lead(const char *Key, size_t VRoom)
{
  if (Frames.empty()) {
    Room(VRoom);
    return __KNone;
  }
  Frame &F = Frames.back();
  if (F.IsArray) {
    char *P = Room(VRoom + 1);
    if (F.Count++ > 0) {
      *P = ',';
      Len++;
    }
    return __KNone;
  }
  const char *K = (Key != nullptr) ? Key : "";
  const size_t KL = KJsonPlainLen(K);
  const size_t KN = (K[KL] == '\0') ? KL : KL + strlen(K + KL);
  char *P = Room(VRoom + 6 * KN + 4);
  if (F.Count++ > 0)
    *P++ = ',';
  const size_t Start = static_cast<size_t>(P - Out.data());
  if (KN == KL) {
    *P++ = '"';
    KUShortCopy(P, K, KL);
    P += KL;
    *P++ = '"';
  } else {
    P = __KJsonQuoteAt(P, K, KN);
  }
  *P++ = ':';
  Len = static_cast<size_t>(P - Out.data());
  if (NMembers == Members.size())
    Members.resize(NMembers * 2 + 16);
  Members[NMembers] = Member{K, KN, __KNamePrefix(K, KN), Start, 0};
  return NMembers++;
}

void KJsonText::Literal(const char *Key, const char *V, size_t VLen)
{
  const size_t M = Lead(Key, VLen);
  KUShortCopy(Out.data() + Len, V, VLen);
  Len += VLen;
  Close(M);
}

void KJsonText::Close(size_t M)
{
  if (M == __KNone)
    return;
  Members[M].End = Len;
}

// Orders member names bytewise, shorter first on a common prefix.
int KJsonText::CompareNames(size_t A, size_t B) const
{
  const Member &X = Members[A], &Y = Members[B];
  if (X.Prefix != Y.Prefix)
    return (X.Prefix < Y.Prefix) ? -1 : 1;
  const size_t L = (X.KeyLen < Y.KeyLen) ? X.KeyLen : Y.KeyLen;
  if (L > 8) {
    const int C = memcmp(X.Key + 8, Y.Key + 8, L - 8);
    if (C != 0)
      return C;
  }
  return (X.KeyLen < Y.KeyLen) ? -1 : (X.KeyLen > Y.KeyLen) ? 1 : 0;
}

void KJsonText::BeginObject(const char *Key)
{
  const size_t M = Lead(Key, 1);
  Out[Len++] = '{';
  Frames.push_back(Frame{false, NMembers, 0, Len - 1, M});
}

void KJsonText::EndObject()
{
  if (Frames.empty() || Frames.back().IsArray)
    return;
  const Frame F = Frames.back();
  Frames.pop_back();
  // Members sorted by name, bytewise, shorter first on a common prefix; a name given twice
  // keeps its last value. Members written in that order already stand as written.
  bool InOrder = true;
  for (size_t I = F.FirstMember + 1; I < NMembers; I++) {
    const uint64_t P0 = Members[I - 1].Prefix, P1 = Members[I].Prefix;
    if (P0 < P1)
      continue;
    if (P0 > P1 || CompareNames(I - 1, I) >= 0) {
      InOrder = false;
      break;
    }
  }
  if (!InOrder) {
    Order.clear();
    for (size_t I = F.FirstMember; I < NMembers; I++)
      Order.push_back(SortEntry{Members[I].Prefix, I});
    std::sort(Order.begin(), Order.end(), [this](const SortEntry &A, const SortEntry &B) {
      if (A.Prefix != B.Prefix)
        return A.Prefix < B.Prefix;
      const int C = CompareNames(A.Index, B.Index);
      return (C != 0) ? C < 0 : A.Index < B.Index;
    });
    Scratch.clear();
    Scratch += '{';
    bool First = true;
    const char *T = Out.data();
    for (size_t P = 0; P < Order.size(); P++) {
      const size_t I = Order[P].Index;
      const Member &M = Members[I];
      // The later of two entries of one name sorts after the earlier and stands.
      if (P + 1 < Order.size() && Order[P].Prefix == Order[P + 1].Prefix &&
          CompareNames(I, Order[P + 1].Index) == 0)
        continue;
      if (!First)
        Scratch += ',';
      First = false;
      Scratch.append(T + M.Start, M.End - M.Start);
    }
    Scratch += '}';
    Len = F.Start;
    memcpy(Room(Scratch.size()), Scratch.data(), Scratch.size());
    Len += Scratch.size();
  } else {
    *Room(1) = '}';
    Len++;
  }
  NMembers = F.FirstMember;
  Close(F.Owner);
}

void KJsonText::BeginArray(const char *Key)
{
  const size_t M = Lead(Key, 1);
  Out[Len++] = '[';
  Frames.push_back(Frame{true, NMembers, 0, Len - 1, M});
}

void KJsonText::EndArray()
{
  if (Frames.empty() || !Frames.back().IsArray)
    return;
  const size_t M = Frames.back().Owner;
  Frames.pop_back();
  *Room(1) = ']';
  Len++;
  Close(M);
}

void KJsonText::Null(const char *Key)
{
  Literal(Key, "null", 4);
}

void KJsonText::Bool(const char *Key, bool V)
{
  if (V)
    Literal(Key, "true", 4);
  else
    Literal(Key, "false", 5);
}

void KJsonText::Int(const char *Key, long long V)
{
  const size_t M = Lead(Key, 24);
  char *P = Out.data() + Len;
  Len = static_cast<size_t>(std::to_chars(P, P + 24, V).ptr - Out.data());
  Close(M);
}

// Writes finite V at P (room for 40 bytes) with 17 significant digits, as "%.17g" gives
// them, and ".0" after a whole number so that it stays a real when read back; returns the end.
static char *__KJsonRealAt(char *P, double V)
{
  // A whole number below 10^15 reads the same as the integer of its digits; negative zero
  // keeps its sign through the general road.
  if (V > -1e15 && V < 1e15 && V == static_cast<double>(static_cast<long long>(V)) &&
      !(V == 0 && std::signbit(V))) {
    char *E = std::to_chars(P, P + 24, static_cast<long long>(V)).ptr;
    E[0] = '.';
    E[1] = '0';
    return E + 2;
  }
  char *E = std::to_chars(P, P + 38, V, std::chars_format::general, 17).ptr;
  bool Real = false;
  for (const char *C = P; C < E; C++)
    if (*C == '.' || *C == 'e') {
      Real = true;
      break;
    }
  if (!Real) {
    E[0] = '.';
    E[1] = '0';
    E += 2;
  }
  return E;
}

// The text of a real that has no digits: null for NaN, the library's overflowing forms for
// the infinities; null when V is finite.
static const char *__KJsonOddReal(double V)
{
  if (std::isnan(V))
    return "null";
  if (std::isinf(V))
    return (V < 0) ? "-1e+9999" : "1e+9999";
  return nullptr;
}

void KJsonText::Double(const char *Key, double V)
{
  if (const char *Odd = __KJsonOddReal(V)) {
    Literal(Key, Odd, strlen(Odd));
    return;
  }
  const size_t M = Lead(Key, 40);
  Len = static_cast<size_t>(__KJsonRealAt(Out.data() + Len, V) - Out.data());
  Close(M);
}

void KJsonText::Str(const char *Key, const char *V)
{
  if (V == nullptr) {
    Literal(Key, "null", 4);
    return;
  }
  const size_t L = KJsonPlainLen(V);
  if (V[L] == '\0') {
    const size_t M = Lead(Key, L + 2);
    char *P = Out.data() + Len;
    P[0] = '"';
    KUShortCopy(P + 1, V, L);
    P[L + 1] = '"';
    Len += L + 2;
    Close(M);
    return;
  }
  const size_t N = L + strlen(V + L);
  const size_t M = Lead(Key, 6 * N + 2);
  Len = static_cast<size_t>(__KJsonQuoteAt(Out.data() + Len, V, N) - Out.data());
  Close(M);
}

void KJsonText::StrOrNull(const char *Key, const char *V)
{
  Str(Key, (V != nullptr && *V != '\0') ? V : nullptr);
}

void KJsonText::Raw(const char *Key, const std::string &JSON)
{
  Literal(Key, JSON.data(), JSON.size());
}

// -- direct writing

KJsonName::KJsonName(const char *N) : Len(strlen(N)), Bare(N)
{
  KJsonQuote(N, Quoted);
  Quoted += ':';
  QLen = Quoted.size();
  if (Bare.size() < 32)
    Bare.resize(32, '\0');
  if (Quoted.size() < 32)
    Quoted.resize(32, '\0');
  Name = Bare.c_str();
}

std::vector<KJsonName> KJsonNames(const char *const *Table)
{
  std::vector<KJsonName> Names;
  for (size_t I = 0; Table[I] != nullptr; I++)
    Names.emplace_back(Table[I]);
  return Names;
}

void KJsonText::Key(const char *Name, size_t N)
{
  char *P = Room(6 * N + 4);
  if (Len > 0 && P[-1] != '{' && P[-1] != '[')
    *P++ = ',';
  P = __KJsonQuoteAt(P, Name, N);
  *P++ = ':';
  Len = static_cast<size_t>(P - Out.data());
}

void KJsonText::PutInt(long long V)
{
  char *P = Room(24);
  Len = static_cast<size_t>(std::to_chars(P, P + 24, V).ptr - Out.data());
}

void KJsonText::PutDouble(double V)
{
  if (const char *Odd = __KJsonOddReal(V)) {
    PutRaw(Odd, strlen(Odd));
    return;
  }
  Len = static_cast<size_t>(__KJsonRealAt(Room(40), V) - Out.data());
}

void KJsonText::PutStr(const char *V)
{
  if (V == nullptr) {
    PutRaw("null", 4);
    return;
  }
  const size_t L = KJsonPlainLen(V);
  if (V[L] == '\0') {
    char *P = Room(L + 2);
    P[0] = '"';
    KUShortCopy(P + 1, V, L);
    P[L + 1] = '"';
    Len += L + 2;
    return;
  }
  const size_t N = L + strlen(V + L);
  Len = static_cast<size_t>(__KJsonQuoteAt(Room(6 * N + 2), V, N) - Out.data());
}

// -- dates

namespace {
struct __KDateEntry {
  long Minute = LONG_MIN; // epoch seconds of the minute the entry holds
  char Head[24] = {};     // "YYYY-MM-DDTHH:MM:"
  char Tail[16] = {};     // ".000+ZZZZ"
  size_t HeadLen = 0, TailLen = 0;
};
struct __KDateCache {
  __KDateEntry E[8];
  const char *Zone0 = nullptr, *Zone1 = nullptr; // time zone the entries were made in
  long Offset = LONG_MIN;
  int Daylight = -1;
};
thread_local __KDateCache __KDates;
} // namespace

static void __KDateFull(long Time, char *Buf)
{
  time_t T = static_cast<time_t>(Time);
  struct tm Tm;
  if (localtime_r(&T, &Tm) == nullptr || strftime(Buf, 32, "%FT%T.000%z", &Tm) == 0)
    Buf[0] = '\0';
}

// The date text of Time at Buf (KDocDateText); returns its length. Wide: Buf has room for 42
// bytes, and the cached pieces are copied as fixed-size blocks.
template <bool Wide> static size_t __KDocDateAt(long Time, char *Buf);

void KDocDateText(long Time, char *Buf)
{
  __KDocDateAt<false>(Time, Buf);
}

char *KJsonDateAt(char *P, long Time)
{
  // The text is digits and punctuation (or empty): nothing to escape.
  P[0] = '"';
  const size_t N = __KDocDateAt<true>(Time, P + 1);
  P[N + 1] = '"';
  return P + N + 2;
}

void KJsonText::PutDate(long Time)
{
  Commit(KJsonDateAt(Room(48), Time));
}

template <bool Wide> static size_t __KDocDateAt(long Time, char *Buf)
{
  __KDateCache &C = __KDates;
  // The zone globals change only through tzset: a changed zone drops every entry.
  if (C.Zone0 != tzname[0] || C.Zone1 != tzname[1] || C.Offset != timezone ||
      C.Daylight != daylight) {
    for (__KDateEntry &E : C.E)
      E.Minute = LONG_MIN;
  }
  long Minute = Time - (((Time % 60) + 60) % 60);
  __KDateEntry &E = C.E[static_cast<unsigned long>(Minute / 60) & 7];
  if (E.Minute != Minute) {
    time_t T = static_cast<time_t>(Minute);
    struct tm Tm;
    bool Ok = localtime_r(&T, &Tm) != nullptr && Tm.tm_sec == 0 &&
              strftime(E.Head, sizeof(E.Head), "%FT%H:%M:", &Tm) != 0 &&
              strftime(E.Tail, sizeof(E.Tail), ".000%z", &Tm) != 0;
    C.Zone0 = tzname[0];
    C.Zone1 = tzname[1];
    C.Offset = timezone;
    C.Daylight = daylight;
    if (!Ok) {
      // An offset with seconds (old local mean times): no minute shares one text.
      E.Minute = LONG_MIN;
      __KDateFull(Time, Buf);
      return strlen(Buf);
    }
    E.Minute = Minute;
    E.HeadLen = strlen(E.Head);
    E.TailLen = strlen(E.Tail);
  }
  const int Sec = static_cast<int>(Time - Minute);
  const size_t H = E.HeadLen, T = E.TailLen;
  if constexpr (Wide) {
    memcpy(Buf, E.Head, sizeof(E.Head));
    Buf[H] = static_cast<char>('0' + Sec / 10);
    Buf[H + 1] = static_cast<char>('0' + Sec % 10);
    memcpy(Buf + H + 2, E.Tail, sizeof(E.Tail)); // holds the text's end
  } else {
    memcpy(Buf, E.Head, H);
    Buf[H] = static_cast<char>('0' + Sec / 10);
    Buf[H + 1] = static_cast<char>('0' + Sec % 10);
    memcpy(Buf + H + 2, E.Tail, T + 1);
  }
  return H + 2 + T;
}
