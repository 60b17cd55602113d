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

// TRUE when every byte is printable ASCII other than '"' and '\\': written as it stands.
static bool __KPlain(const char *S, size_t *Len)
{
  const unsigned char *P = reinterpret_cast<const unsigned char *>(S);
  const unsigned char *Q = P;
  bool Plain = true;
  for (; *Q != '\0'; Q++)
    if (*Q < 0x20 || *Q >= 0x7f || *Q == '"' || *Q == '\\')
      Plain = false;
  *Len = static_cast<size_t>(Q - P);
  return Plain;
}

void KJsonQuote(const char *Text, std::string &Out)
{
  size_t Len = 0;
  if (__KPlain(Text, &Len)) {
    Out += '"';
    Out.append(Text, Len);
    Out += '"';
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
  if (F.IsArray) {
    if (F.Count++ > 0)
      Out += ',';
    return __KNone;
  }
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
}

void KJsonText::EndObject()
{
  if (Frames.empty() || Frames.back().IsArray)
    return;
  const Frame F = Frames.back();
  Frames.pop_back();
  // Members sorted by name, bytewise, shorter first on a common prefix; a name given twice
  // keeps its order of writing. Most objects are written in order already.
  Order.clear();
  for (size_t I = F.FirstMember; I < Members.size(); I++)
    Order.push_back(I);
  auto Less = [this](size_t A, size_t B) {
    const Member &X = Members[A], &Y = Members[B];
    const size_t L = (X.KeyLen < Y.KeyLen) ? X.KeyLen : Y.KeyLen;
    const int C = memcmp(X.Key, Y.Key, L);
    if (C != 0)
      return C < 0;
    if (X.KeyLen != Y.KeyLen)
      return X.KeyLen < Y.KeyLen;
    return A < B;
  };
  if (!std::is_sorted(Order.begin(), Order.end(), Less))
    std::sort(Order.begin(), Order.end(), Less);
  Scratch.clear();
  Scratch += '{';
  bool First = true;
  for (size_t P = 0; P < Order.size(); P++) {
    const Member &M = Members[Order[P]];
    // A name given twice keeps its last value (the later entry sorts after the earlier).
    if (P + 1 < Order.size()) {
      const Member &Next = Members[Order[P + 1]];
      if (Next.KeyLen == M.KeyLen && memcmp(Next.Key, M.Key, M.KeyLen) == 0)
        continue;
    }
    if (!First)
      Scratch += ',';
    First = false;
    Scratch.append(Out, M.Start, M.End - M.Start);
  }
  Scratch += '}';
  Out.resize(F.Start);
  Out += Scratch;
  Members.resize(F.FirstMember);
  Close(F.Owner);
}

void KJsonText::BeginArray(const char *Key)
{
  const size_t M = Open(Key);
  Out += '[';
  Frames.push_back(Frame{true, Members.size(), 0, Out.size(), M});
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
  Out += "null";
  Close(M);
}

void KJsonText::Bool(const char *Key, bool V)
{
  const size_t M = Open(Key);
  Out += V ? "true" : "false";
  Close(M);
}

void KJsonText::Int(const char *Key, long long V)
{
  const size_t M = Open(Key);
  char B[24];
  int N = snprintf(B, sizeof(B), "%lld", V);
  Out.append(B, static_cast<size_t>(N));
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
    Out += "null";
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
