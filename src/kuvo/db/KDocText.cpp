// Compact JSON text without a value tree, and the local date text of the documents.
#include "KDocText.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <json/json.h>

static constexpr size_t __KNone = static_cast<size_t>(-1);
// Member handles of member-table objects: this bit, the held member's pool slot plus one in
// bits 32 to 62 (0: placed directly), the member's place in name order in the low 32 bits.
static constexpr size_t __KRanked = static_cast<size_t>(1) << 63;

// Bytes that a JSON string can hold as they stand: printable ASCII but '"' and '\\'.
static const struct __KPlainTable {
  bool Ok[256];
  constexpr __KPlainTable() : Ok()
  {
    for (int C = 0x20; C < 0x7f; C++)
      Ok[C] = (C != '"' && C != '\\');
  }
} __KPlainBytes;

// Number of leading bytes of Text that a JSON string holds as they stand; Text[result] is
// '\0' when the whole text does.
static inline size_t __KPlainLen(const char *Text)
{
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Text);
  const unsigned char *Q = P;
  while (__KPlainBytes.Ok[*Q])
    Q++;
  return static_cast<size_t>(Q - P);
}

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

void KJsonQuote(const char *Text, std::string &Out)
{
  const size_t Len = __KPlainLen(Text);
  if (Text[Len] == '\0') {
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

KJsonOrder::KJsonOrder(const char *const *Table, size_t Count) : Names(Table, Table + Count)
{
  std::vector<uint32_t> ByName(Count);
  for (size_t I = 0; I < Count; I++)
    ByName[I] = static_cast<uint32_t>(I);
  std::stable_sort(ByName.begin(), ByName.end(),
                   [this](uint32_t A, uint32_t B) { return strcmp(Names[A], Names[B]) < 0; });
  Rank.resize(Count);
  for (size_t P = 0; P < Count; P++)
    Rank[ByName[P]] = static_cast<uint32_t>(P);
  Len.resize(Count);
  for (size_t I = 0; I < Count; I++) {
    const size_t L = __KPlainLen(Names[I]);
    Len[I] = (Names[I][L] == '\0' && L < UINT32_MAX) ? static_cast<uint32_t>(L) : UINT32_MAX;
  }
}

size_t KJsonOrder::Find(const char *Key, size_t Hint) const
{
  if (Hint < Names.size() && Names[Hint] == Key)
    return Hint;
  for (size_t I = 0; I < Names.size(); I++)
    if (strcmp(Names[I], Key) == 0)
      return I;
  return Names.size();
}

// Takes E as the next member entry; the entries keep their room between documents.
inline size_t KJsonText::AddMember(const Member &E)
{
  if (NMembers == Members.size())
    Members.resize(NMembers * 2 + 16);
  Members[NMembers] = E;
  return NMembers++;
}

void KJsonText::Reset()
{
  Out.clear();
  NMembers = 0;
  Frames.clear();
  Held.clear();
  PoolUsed = 0;
}

// Starts the next member (named Key) of the member-table object on top: placed directly
// when its place in name order is the next one (after a comma unless it is the first), else
// written into a pool text of its own, which Out stands for until the member ends.
size_t KJsonText::PlaceRanked(const char *Key, size_t *KeyLen)
{
  Frame &F = Frames.back();
  const KJsonOrder &O = *F.Order;
  const size_t I = O.Find(Key, F.Hint);
  // The name's plain length as the table has it (npos: to be quoted by the library).
  if (I < O.Size())
    *KeyLen = (O.Len[I] == UINT32_MAX) ? __KNone : O.Len[I];
  else {
    const size_t L = __KPlainLen(Key);
    *KeyLen = (Key[L] == '\0') ? L : __KNone;
  }
  // A name not in the table goes after the table's members, in the order given.
  const size_t R = (I < O.Size()) ? O.Rank[I] : O.Size() + F.Count;
  if (I < O.Size())
    F.Hint = I + 1;
  F.Count++;
  if (R == F.Next) {
    if (Out.size() > F.Start + 1)
      Out += ',';
    return __KRanked | R;
  }
  if (PoolUsed == Pool.size())
    Pool.emplace_back();
  const size_t Slot = PoolUsed++;
  Pool[Slot].clear();
  Out.swap(Pool[Slot]);
  return __KRanked | ((Slot + 1) << 32) | R;
}

// Places the held members of F whose places have come.
void KJsonText::Placed(Frame &F)
{
  for (size_t I = F.HeldAt; I < Held.size();) {
    if (Held[I].Rank != F.Next) {
      I++;
      continue;
    }
    if (Out.size() > F.Start + 1)
      Out += ',';
    Out += Pool[Held[I].Slot];
    F.Next++;
    Held[I] = Held.back();
    Held.pop_back();
    I = F.HeldAt;
  }
}

size_t KJsonText::Open(const char *Key)
{
  if (Frames.empty())
    return __KNone;
  Frame &F = Frames.back();
  if (F.Order != nullptr) {
    const char *K = (Key != nullptr) ? Key : "";
    size_t KL = 0;
    const size_t M = PlaceRanked(K, &KL);
    KJsonQuote(K, Out);
    Out += ':';
    return M;
  }
  if (F.Count++ > 0)
    Out += ',';
  if (F.IsArray)
    return __KNone;
  const char *K = (Key != nullptr) ? Key : "";
  const size_t L = strlen(K);
  const size_t M = AddMember(Member{K, L, __KNamePrefix(K, L), Out.size(), 0});
  KJsonQuote(K, Out);
  Out += ':';
  return M;
}

// Opens the next value as Open does and writes V (VLen bytes; between quotes when QuoteV, V
// then being plain text) after it, all in one append when the member is short and its name
// plain, which most are.
size_t KJsonText::Put(const char *Key, const char *V, size_t VLen, bool QuoteV)
{
  char B[256];
  const bool InObject = !Frames.empty() && !Frames.back().IsArray;
  const char *K = (Key != nullptr) ? Key : "";
  if (InObject && Frames.back().Order != nullptr) {
    size_t KL = 0;
    const size_t M = PlaceRanked(K, &KL);
    if (KL == __KNone || KL + VLen + 8 > sizeof(B)) {
      KJsonQuote(K, Out);
      Out += ':';
      if (QuoteV)
        Out += '"';
      Out.append(V, VLen);
      if (QuoteV)
        Out += '"';
      return M;
    }
    size_t N = 0;
    B[N++] = '"';
    memcpy(B + N, K, KL);
    N += KL;
    B[N++] = '"';
    B[N++] = ':';
    if (QuoteV)
      B[N++] = '"';
    memcpy(B + N, V, VLen);
    N += VLen;
    if (QuoteV)
      B[N++] = '"';
    Out.append(B, N);
    return M;
  }
  const size_t KL = InObject ? __KPlainLen(K) : 0;
  if ((InObject && K[KL] != '\0') || KL + VLen + 8 > sizeof(B)) {
    const size_t M = Open(Key);
    if (QuoteV)
      Out += '"';
    Out.append(V, VLen);
    if (QuoteV)
      Out += '"';
    return M;
  }
  size_t N = 0, M = __KNone;
  if (!Frames.empty()) {
    Frame &F = Frames.back();
    if (F.Count++ > 0)
      B[N++] = ',';
    if (InObject) {
      const size_t Start = Out.size() + N;
      B[N++] = '"';
      memcpy(B + N, K, KL);
      // The name's first 8 bytes as they stand in B (which has room past them), the bytes
      // past its end cleared: the same number __KNamePrefix makes.
      uint64_t P = 0;
      if (KL > 0) {
        memcpy(&P, B + N, 8);
        if constexpr (std::endian::native == std::endian::little)
          P = __builtin_bswap64(P);
        if (KL < 8)
          P &= ~0ULL << (8 * (8 - KL));
      }
      M = AddMember(Member{K, KL, P, Start, 0});
      N += KL;
      B[N++] = '"';
      B[N++] = ':';
    }
  }
  if (QuoteV)
    B[N++] = '"';
  memcpy(B + N, V, VLen);
  N += VLen;
  if (QuoteV)
    B[N++] = '"';
  Out.append(B, N);
  return M;
}

void KJsonText::Close(size_t M)
{
  if (M == __KNone)
    return;
  if ((M & __KRanked) == 0) {
    Members[M].End = Out.size();
    return;
  }
  // A member of the member-table object on top has ended.
  Frame &F = Frames.back();
  const size_t R = M & 0xffffffffULL;
  const size_t SlotP1 = (M & ~__KRanked) >> 32;
  if (SlotP1 != 0) {
    Out.swap(Pool[SlotP1 - 1]);
    Held.push_back(HeldMember{R, SlotP1 - 1});
    return;
  }
  F.Next = R + 1;
  if (Held.size() > F.HeldAt)
    Placed(F);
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
  const size_t M = Put(Key, "{", 1, false);
  Frames.push_back(Frame{false, NMembers, 0, Out.size() - 1, M});
}

void KJsonText::BeginObject(const char *Key, const KJsonOrder &Order)
{
  const size_t M = Put(Key, "{", 1, false);
  Frame F{false, NMembers, 0, Out.size() - 1, M};
  F.Order = &Order;
  F.HeldAt = Held.size();
  F.PoolAt = PoolUsed;
  Frames.push_back(F);
}

void KJsonText::EndObject()
{
  if (Frames.empty() || Frames.back().IsArray)
    return;
  if (Frames.back().Order != nullptr) {
    Frame &F = Frames.back();
    // Members still held: places left free (members not written), or names not in the table.
    if (Held.size() > F.HeldAt) {
      std::sort(Held.begin() + static_cast<std::ptrdiff_t>(F.HeldAt), Held.end(),
                [](const HeldMember &A, const HeldMember &B) { return A.Rank < B.Rank; });
      for (size_t I = F.HeldAt; I < Held.size(); I++) {
        if (Out.size() > F.Start + 1)
          Out += ',';
        Out += Pool[Held[I].Slot];
      }
      Held.resize(F.HeldAt);
    }
    Out += '}';
    PoolUsed = F.PoolAt;
    const size_t Owner = F.Owner;
    Frames.pop_back();
    Close(Owner);
    return;
  }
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
    for (size_t P = 0; P < Order.size(); P++) {
      const size_t I = Order[P].Index;
      const Member &M = Members[I];
      // The later of two entries of one name sorts after the earlier and stands.
      if (P + 1 < Order.size() && Order[P].Prefix == Order[P + 1].Prefix &&
          CompareNames(I, Order[P + 1].Index) == 0)
        continue;
      if (First) {
        Scratch.append(Out, M.Start, M.End - M.Start);
        First = false;
      } else if (I != F.FirstMember) {
        // Every member but the object's first follows its comma in Out.
        Scratch.append(Out, M.Start - 1, M.End - M.Start + 1);
      } else {
        Scratch += ',';
        Scratch.append(Out, M.Start, M.End - M.Start);
      }
    }
    Scratch += '}';
    Out.resize(F.Start);
    Out += Scratch;
  } else {
    Out += '}';
  }
  NMembers = F.FirstMember;
  Close(F.Owner);
}

void KJsonText::BeginArray(const char *Key)
{
  const size_t M = Put(Key, "[", 1, false);
  Frames.push_back(Frame{true, NMembers, 0, Out.size() - 1, M});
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
  Close(Put(Key, "null", 4, false));
}

void KJsonText::Bool(const char *Key, bool V)
{
  Close(V ? Put(Key, "true", 4, false) : Put(Key, "false", 5, false));
}

void KJsonText::Int(const char *Key, long long V)
{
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
  Close(Put(Key, P, static_cast<size_t>(E - P), false));
}

void KJsonText::Double(const char *Key, double V)
{
  if (std::isnan(V)) {
    Close(Put(Key, "null", 4, false));
  } else if (std::isinf(V)) {
    Close((V < 0) ? Put(Key, "-1e+9999", 8, false) : Put(Key, "1e+9999", 7, false));
  } else {
    char B[40];
    size_t N = static_cast<size_t>(snprintf(B, sizeof(B) - 2, "%.17g", V));
    // A real stays a real when read back.
    if (strpbrk(B, ".e") == nullptr) {
      B[N++] = '.';
      B[N++] = '0';
    }
    Close(Put(Key, B, N, false));
  }
}

void KJsonText::Str(const char *Key, const char *V)
{
  if (V == nullptr) {
    Close(Put(Key, "null", 4, false));
    return;
  }
  const size_t L = __KPlainLen(V);
  if (V[L] == '\0') {
    Close(Put(Key, V, L, true));
    return;
  }
  const size_t M = Open(Key);
  Out += Json::valueToQuotedString(V);
  Close(M);
}

void KJsonText::StrOrNull(const char *Key, const char *V)
{
  Str(Key, (V != nullptr && *V != '\0') ? V : nullptr);
}

void KJsonText::Raw(const char *Key, const std::string &JSON)
{
  Close(Put(Key, JSON.data(), JSON.size(), false));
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
