// One element written as text without its tree (include/KXMLTag.h).
//
// The writer keeps the last four name orders it worked out: the first kept order that sorts
// the names given is used and moves to the front, else a new one takes the place of the
// oldest. Each kept order also holds its names' ' Name="' pieces in order: an element whose
// names are all distinct and whose values all go out as they stand (a display's jobs; the
// setters note both as the values come in) is written in one pass from those pieces and its
// values, without a second look at any value.
#include "KXMLTag.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <system_error>

#include "KXML.h"

namespace {

// Copies N bytes from S to P and gives the end: the pieces of a tag are mostly a few bytes
// long (an attribute's ' Name="' up to some twenty), so they are moved in one to four words
// (reading only S's N bytes) rather than by a call per piece.
__attribute__((always_inline)) inline char *__KXMLTagPut(char *P, const char *S, size_t N)
{
  if (N > 16 && N <= 32) {
    uint64_t A, B, C, D;
    memcpy(&A, S, 8);
    memcpy(&B, S + 8, 8);
    memcpy(&C, S + N - 16, 8);
    memcpy(&D, S + N - 8, 8);
    memcpy(P, &A, 8);
    memcpy(P + 8, &B, 8);
    memcpy(P + N - 16, &C, 8);
    memcpy(P + N - 8, &D, 8);
  } else if (N >= 8 && N <= 16) {
    uint64_t A, B;
    memcpy(&A, S, 8);
    memcpy(&B, S + N - 8, 8);
    memcpy(P, &A, 8);
    memcpy(P + N - 8, &B, 8);
  } else if (N >= 4 && N < 8) {
    uint32_t A, B;
    memcpy(&A, S, 4);
    memcpy(&B, S + N - 4, 4);
    memcpy(P, &A, 4);
    memcpy(P + N - 4, &B, 4);
  } else if (N < 4) {
    for (size_t I = 0; I < N; I++)
      P[I] = S[I];
  } else {
    memcpy(P, S, N);
  }
  return P + N;
}

} // namespace

// Bytes an attribute value holds as they stand: printable ASCII but '<', '>', '&' and '"'.
static const struct __KXMLTagPlainTable {
  bool Ok[256];
  constexpr __KXMLTagPlainTable() : Ok()
  {
    for (int C = 0x20; C < 0x7f; C++)
      Ok[C] = (C != '<' && C != '>' && C != '&' && C != '"');
  }
} __KXMLTagPlain;

// Whether one of the eight bytes of X is not one to write as it stands: below 0x20, 0x7f or
// above, or one of the four the writers escape. Exact for the word as a whole.
static inline bool __KXMLTagWordNeedsLook(uint64_t X)
{
  constexpr uint64_t Ones = 0x0101010101010101ULL;
  constexpr uint64_t High = 0x8080808080808080ULL;
  auto Zero = [](uint64_t W) { return ((W - Ones) & ~W & High) != 0; };
  const bool Low = ((X - Ones * 0x20) & ~X & High) != 0; // a byte below 0x20
  const bool Top = (((X + Ones) | X) & High) != 0;        // a byte of 0x7f or more
  return Low || Top || Zero(X ^ (Ones * '<')) || Zero(X ^ (Ones * '>')) ||
         Zero(X ^ (Ones * '&')) || Zero(X ^ (Ones * '"'));
}

static bool __KXMLTagIsPlain(const char *V, size_t Len)
{
  size_t I = 0;
  for (; I + 8 <= Len; I += 8) {
    uint64_t X;
    memcpy(&X, V + I, 8);
    if (__KXMLTagWordNeedsLook(X))
      return false;
  }
  const unsigned char *P = reinterpret_cast<const unsigned char *>(V);
  for (; I < Len; I++)
    if (!__KXMLTagPlain.Ok[P[I]])
      return false;
  return true;
}

void kxmltag_t::Clear()
{
  NAttrs = 0;
  NVals = 0;
  AllPlain = true;
  AnyEmpty = false;
  ValBytes = 0;
  Kids.clear();
}

char *kxmltag_t::ValRoom(size_t Max)
{
  if (NVals + Max + 1 > Vals.size())
    Vals.resize(std::max({2 * Vals.size(), NVals + Max + 1, static_cast<size_t>(256)}));
  return Vals.data() + NVals;
}

void kxmltag_t::Added(const char *Name, size_t Len, bool Number)
{
  const size_t At = NVals;
  Vals[At + Len] = '\0';
  NVals = At + Len + 1;
  if (NAttrs == Attrs.size())
    Attrs.resize(std::max(2 * Attrs.size(), static_cast<size_t>(32)));
  Attrs[NAttrs++] = attr_t{Name, static_cast<uint32_t>(At), static_cast<uint32_t>(Len), 0, Number};
  ValBytes += Len;
  AnyEmpty = AnyEmpty || Len == 0;
  // Numbers (digits, signs, points) need no look.
  AllPlain = AllPlain && (Number || __KXMLTagIsPlain(Vals.data() + At, Len));
}

void kxmltag_t::Add(const char *Name, const char *Val, size_t Len, bool Number)
{
  __KXMLTagPut(ValRoom(Len), Val, Len);
  Added(Name, Len, Number);
}

void kxmltag_t::Set(const char *Name, const char *Val)
{
  if (Val == nullptr)
    Val = "";
  Add(Name, Val, strlen(Val));
}

// Numbers are written where their value is kept.
void kxmltag_t::SetInt(const char *Name, int V)
{
  constexpr size_t Max = 16;
  char *B = ValRoom(Max);
  const auto R = std::to_chars(B, B + Max, V);
  Added(Name, static_cast<size_t>(R.ptr - B), true);
}

void kxmltag_t::SetLong(const char *Name, long V)
{
  constexpr size_t Max = 24;
  char *B = ValRoom(Max);
  const auto R = std::to_chars(B, B + Max, V);
  Added(Name, static_cast<size_t>(R.ptr - B), true);
}

void kxmltag_t::SetDouble(const char *Name, double V)
{
  // The tree's form: "%f" in a buffer of its size. The shortest exact form with six
  // decimals is what "%f" prints, without its locale and format parsing.
  char B[512];
  const auto R = std::to_chars(B, B + sizeof(B) - 1, V, std::chars_format::fixed, 6);
  if (R.ec == std::errc()) {
    Add(Name, B, static_cast<size_t>(R.ptr - B));
    return;
  }
  const int N = snprintf(B, sizeof(B), "%f", V);
  Add(Name, B, (N < 0) ? 0 : std::min(static_cast<size_t>(N), sizeof(B) - 1));
}

// TRUE when O (kept from an earlier element of as many attributes) sorts the present
// names: each name before the next in byte order, or the same name set earlier. Sets O.Dups
// to whether a name is set more than once.
bool kxmltag_t::OrderHolds(order_t &O) const
{
  const std::vector<uint16_t> &Order = O.Order;
  if (Order.size() != NAttrs)
    return false;
  bool Dups = false;
  for (size_t I = 1; I < Order.size(); I++) {
    const attr_t &A = Attrs[Order[I - 1]];
    const attr_t &B = Attrs[Order[I]];
    const int C = (A.Name == B.Name) ? 0 : strcmp(A.Name, B.Name);
    if (C > 0 || (C == 0 && Order[I - 1] > Order[I]))
      return false;
    Dups = Dups || C == 0;
  }
  O.Dups = Dups;
  return true;
}

bool kxmltag_t::IsPlain(const char *Val, size_t Len)
{
  return __KXMLTagIsPlain(Val, Len);
}

bool kxmltag_t::SameNames(const order_t &O) const
{
  const size_t N = NAttrs;
  if (O.Names.size() != N)
    return false;
  for (size_t I = 0; I < N; I++)
    if (Attrs[I].Name != O.Names[I])
      return false;
  return true;
}

void kxmltag_t::WriteOpen(std::string &Out, const char *EName)
{
  // The first kept order that sorts these names, else a new one in place of the oldest; the
  // one used moves to the front. Alike elements set the same names in the same order: the
  // latest order then holds as it stands.
  if (!SameNames(Orders[0])) {
    size_t Hit = 0;
    while (Hit < Orders.size() && !OrderHolds(Orders[Hit]))
      Hit++;
    if (Hit == Orders.size()) {
      Hit = Orders.size() - 1;
      std::vector<uint16_t> &O = Orders[Hit].Order;
      O.resize(NAttrs);
      std::iota(O.begin(), O.end(), 0);
      std::stable_sort(O.begin(), O.end(), [this](uint16_t X, uint16_t Y) {
        return strcmp(Attrs[X].Name, Attrs[Y].Name) < 0;
      });
      OrderHolds(Orders[Hit]); // sets Dups
    }
    order_t &H = Orders[Hit];
    H.Names.resize(NAttrs);
    H.Lens.resize(NAttrs);
    for (size_t I = 0; I < NAttrs; I++) {
      H.Names[I] = Attrs[I].Name;
      H.Lens[I] = static_cast<uint32_t>(strlen(Attrs[I].Name));
    }
    H.Leads.clear();
    H.LeadLens.resize(NAttrs);
    for (size_t I = 0; I < NAttrs; I++) {
      const uint16_t V = H.Order[I];
      H.Leads += ' ';
      H.Leads.append(Attrs[V].Name, H.Lens[V]);
      H.Leads += "=\"";
      H.LeadLens[I] = H.Lens[V] + 3;
    }
    if (Hit > 0)
      std::rotate(Orders.begin(), Orders.begin() + static_cast<long>(Hit),
                  Orders.begin() + static_cast<long>(Hit) + 1);
  }
  const size_t ENameLen = strlen(EName);
  // The common case, alike elements: each name once, each with a value to write as it stands.
  if (!Orders[0].Dups && !AnyEmpty && AllPlain) {
    WritePlainOpen(Out, EName, ENameLen);
    return;
  }
  const std::vector<uint16_t> &Order = Orders[0].Order;
  const std::vector<uint32_t> &Lens = Orders[0].Lens;
  const bool Dups = Orders[0].Dups;
  // The attributes written, in name order: the settings of one name are side by side; the
  // attribute is there when one of them gave a value, and holds the last one.
  const size_t N = Order.size();
  if (Emit.size() < N)
    Emit.resize(N);
  size_t NEmit = 0;
  size_t Need = 1 + ENameLen;
  bool Plain = true;
  for (size_t I = 0; I < N;) {
    const char *Name = Attrs[Order[I]].Name;
    bool Present = Attrs[Order[I]].Len > 0;
    size_t Last = I + 1;
    for (; Dups && Last < N; Last++) {
      const attr_t &A = Attrs[Order[Last]];
      if (A.Name != Name && strcmp(A.Name, Name) != 0)
        break;
      Present = Present || A.Len > 0;
    }
    const uint16_t V = Order[Last - 1];
    I = Last;
    if (!Present)
      continue;
    attr_t &A = Attrs[V];
    A.NameLen = Lens[V];
    Need += A.NameLen + A.Len + 4;
    // Numbers (digits, signs, points) need no look.
    Plain = Plain && (A.Number || __KXMLTagIsPlain(Vals.data() + A.At, A.Len));
    Emit[NEmit++] = V;
  }
  if (!Plain) {
    Out += '<';
    Out += EName;
    for (size_t E = 0; E < NEmit; E++) {
      const attr_t &A = Attrs[Emit[E]];
      Out += ' ';
      Out.append(A.Name, A.NameLen);
      Out += "=\"";
      KXMLAppendAttrValText(Out, Vals.data() + A.At);
      Out += '"';
    }
    return;
  }
  // Every value goes out as it stands: the whole start tag in one piece.
  const size_t At = Out.size();
  Out.resize(At + Need);
  char *P = Out.data() + At;
  *P++ = '<';
  P = __KXMLTagPut(P, EName, ENameLen);
  for (size_t E = 0; E < NEmit; E++) {
    const attr_t &A = Attrs[Emit[E]];
    *P++ = ' ';
    P = __KXMLTagPut(P, A.Name, A.NameLen);
    *P++ = '=';
    *P++ = '"';
    P = __KXMLTagPut(P, Vals.data() + A.At, A.Len);
    *P++ = '"';
  }
}

void kxmltag_t::WritePlainOpen(std::string &Out, const char *EName, size_t ENameLen)
{
  const order_t &O = Orders[0];
  const size_t N = O.Order.size();
  const size_t At = Out.size();
  Out.resize(At + 1 + ENameLen + O.Leads.size() + ValBytes + N);
  char *P = Out.data() + At;
  *P++ = '<';
  P = __KXMLTagPut(P, EName, ENameLen);
  const char *L = O.Leads.data();
  for (size_t I = 0; I < N; I++) {
    const attr_t &A = Attrs[O.Order[I]];
    P = __KXMLTagPut(P, L, O.LeadLens[I]);
    L += O.LeadLens[I];
    P = __KXMLTagPut(P, Vals.data() + A.At, A.Len);
    *P++ = '"';
  }
}

void kxmltag_t::Write(std::string &Out, const char *EName)
{
  WriteOpen(Out, EName);
  if (Kids.empty()) {
    Out += "/>";
    return;
  }
  Out += '>';
  Out += Kids;
  Out += "</";
  Out += EName;
  Out += '>';
}
