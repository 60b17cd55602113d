// Compact JSON text without a value tree, and the local date text of the documents.
#include "KDocText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <json/json.h>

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

void KJsonQuote(const char *Text, std::string &Out)
{
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Text);
  const unsigned char *Q = P;
  while (__KPlainBytes.Ok[*Q])
    Q++;
  if (*Q == '\0') {
    const size_t Len = static_cast<size_t>(Q - P);
    const size_t N = Out.size();
    Out.resize(N + Len + 2);
    char *D = &Out[N];
    D[0] = '"';
    memcpy(D + 1, Text, Len);
    D[Len + 1] = '"';
    return;
  }
  // Escapes, control characters and UTF-8 sequences: the library's own quoting, so the text
  // stays the one its writer makes.
  Out += Json::valueToQuotedString(Text);
}

void KJsonText::Reset()
{
  Out.clear();
  Members.clear();
  Frames.clear();
}

size_t KJsonText::Open(const char *Key)
{
  if (Frames.empty())
    return __KNone;
  Frame &F = Frames.back();
  if (F.Count++ > 0)
    Out += ',';
  if (F.IsArray)
    return __KNone;
  const char *K = (Key != nullptr) ? Key : "";
  Members.push_back(Member{K, strlen(K), Out.size(), 0});
  KJsonQuote(K, Out);
  Out += ':';
  return Members.size() - 1;
}

void KJsonText::Close(size_t M)
{
  if (M != __KNone)
    Members[M].End = Out.size();
}

void KJsonText::BeginObject(const char *Key)
{
  const size_t M = Open(Key);
  Frames.push_back(Frame{false, Members.size(), 0, Out.size(), M});
  Out += '{';
}

void KJsonText::EndObject()
{
  if (Frames.empty() || Frames.back().IsArray)
    return;
  const Frame F = Frames.back();
  Frames.pop_back();
  // Members sorted by name, bytewise, shorter first on a common prefix; a name given twice
  // keeps its last value. Members written in that order already stand as written.
  auto Cmp = [this](size_t A, size_t B) {
    const Member &X = Members[A], &Y = Members[B];
    const size_t L = (X.KeyLen < Y.KeyLen) ? X.KeyLen : Y.KeyLen;
    const int C = memcmp(X.Key, Y.Key, L);
    if (C != 0)
      return C;
    return (X.KeyLen < Y.KeyLen) ? -1 : (X.KeyLen > Y.KeyLen) ? 1 : 0;
  };
  bool InOrder = true;
  for (size_t I = F.FirstMember + 1; I < Members.size() && InOrder; I++)
    InOrder = Cmp(I - 1, I) < 0;
  if (!InOrder) {
    Order.clear();
    for (size_t I = F.FirstMember; I < Members.size(); I++)
      Order.push_back(I);
    std::sort(Order.begin(), Order.end(), [&Cmp](size_t A, size_t B) {
      const int C = Cmp(A, B);
      return (C != 0) ? C < 0 : A < B;
    });
    Scratch.clear();
    Scratch += '{';
    bool First = true;
    for (size_t P = 0; P < Order.size(); P++) {
      const Member &M = Members[Order[P]];
      // The later of two entries of one name sorts after the earlier and stands.
      if (P + 1 < Order.size() && Cmp(Order[P], Order[P + 1]) == 0)
        continue;
      if (!First)
        Scratch += ',';
      First = false;
      Scratch.append(Out, M.Start, M.End - M.Start);
    }
    Out.resize(F.Start);
    Out += Scratch;
  }
  Out += '}';
  Members.resize(F.FirstMember);
  Close(F.Owner);
}

void KJsonText::BeginArray(const char *Key)
{
  const size_t M = Open(Key);
  Frames.push_back(Frame{true, Members.size(), 0, Out.size(), M});
  Out += '[';
}

void KJsonText::EndArray()
{
  if (Frames.empty() || !Frames.back().IsArray)
    return;
  const size_t M = Frames.back().Owner;
  Frames.pop_back();
  Out += ']';
  Close(M);
}

void KJsonText::Null(const char *Key)
{
  const size_t M = Open(Key);
  Out.append("null", 4);
  Close(M);
}

void KJsonText::Bool(const char *Key, bool V)
{
  const size_t M = Open(Key);
  if (V)
    Out.append("true", 4);
  else
    Out.append("false", 5);
  Close(M);
}

void KJsonText::Int(const char *Key, long long V)
{
  const size_t M = Open(Key);
  char B[24];
  char *E = B + sizeof(B);
  char *P = E;
  // Digits of the magnitude, taken as unsigned so that the smallest value has one too.
  unsigned long long U = (V < 0) ? 0ULL - static_cast<unsigned long long>(V)
                                 : static_cast<unsigned long long>(V);
  do {
    *--P = static_cast<char>('0' + U % 10);
    U /= 10;
  } while (U != 0);
  if (V < 0)
    *--P = '-';
  Out.append(P, static_cast<size_t>(E - P));
  Close(M);
}

void KJsonText::Double(const char *Key, double V)
{
  const size_t M = Open(Key);
  if (std::isnan(V)) {
    Out += "null";
  } else if (std::isinf(V)) {
    Out += (V < 0) ? "-1e+9999" : "1e+9999";
  } else {
    char B[40];
    int N = snprintf(B, sizeof(B), "%.17g", V);
    Out.append(B, static_cast<size_t>(N));
    // A real stays a real when read back.
    if (strpbrk(B, ".e") == nullptr)
      Out += ".0";
  }
  Close(M);
}

void KJsonText::Str(const char *Key, const char *V)
{
  const size_t M = Open(Key);
  if (V == nullptr)
    Out.append("null", 4);
  else
    KJsonQuote(V, Out);
  Close(M);
}

void KJsonText::StrOrNull(const char *Key, const char *V)
{
  Str(Key, (V != nullptr && *V != '\0') ? V : nullptr);
}

void KJsonText::Raw(const char *Key, const std::string &JSON)
{
  const size_t M = Open(Key);
  Out += JSON;
  Close(M);
}

// -- dates

namespace {
struct __KDateEntry {
  long Minute = LONG_MIN; // epoch seconds of the minute the entry holds
  char Head[24];          // "YYYY-MM-DDTHH:MM:"
  char Tail[16];          // ".000+ZZZZ"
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

void KDocDateText(long Time, char *Buf)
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
      return;
    }
    E.Minute = Minute;
  }
  const int Sec = static_cast<int>(Time - Minute);
  size_t H = strlen(E.Head), T = strlen(E.Tail);
  memcpy(Buf, E.Head, H);
  Buf[H] = static_cast<char>('0' + Sec / 10);
  Buf[H + 1] = static_cast<char>('0' + Sec % 10);
  memcpy(Buf + H + 2, E.Tail, T + 1);
}
