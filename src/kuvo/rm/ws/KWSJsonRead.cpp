// The strict one-pass JSON reader of the web-services replies and its light value tree
// (include/KWSJsonRead.h).
#include "KWSJsonRead.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include <json/json.h>

// -- the value tree

const KWSJValue &KWSJValue::Null()
{
  // One shared constant serves every failed lookup, so a chain such as V["a"]["b"] with "a" absent
  // ends in a null value, not in a bad reference. It lives until the program ends.
  static const KWSJValue N{};
  return N;
}

// modf returns the fraction and puts the whole part into the by-value parameter, so the caller's
// number is unchanged. An infinity has a zero fraction and would pass, which is why callers check
// the range first.
static bool __KWSJIntegral(double D) { return std::modf(D, &D) == 0.0; }

bool KWSJValue::isInt() const
{
  switch (Type) {
  case kwsjtInt: return I >= std::numeric_limits<int>::min() && I <= std::numeric_limits<int>::max();
  case kwsjtUInt: return U <= static_cast<uint64_t>(std::numeric_limits<int>::max());
  case kwsjtReal:
    return D >= std::numeric_limits<int>::min() && D <= std::numeric_limits<int>::max() && __KWSJIntegral(D);
  default: return false;
  }
}

bool KWSJValue::isInt64() const
{
  switch (Type) {
  case kwsjtInt: return true;
  case kwsjtUInt: return U <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The upper bound is strict because 2^63 is exactly representable as a double but is one more
  // than the largest int64_t; -2^63 itself fits.
  case kwsjtReal: return D >= -9223372036854775808.0 && D < 9223372036854775808.0 && __KWSJIntegral(D);
  default: return false;
  }
}

// Never fails: values out of range are pinned to the nearest limit, and strings, containers and
// null give 0. Callers that must tell these apart ask isInt64 first.
int64_t KWSJValue::asInt64() const
{
  switch (Type) {
  case kwsjtBool: return B ? 1 : 0;
  case kwsjtInt: return I;
  case kwsjtUInt:
    return (U > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) ? std::numeric_limits<int64_t>::max()
                                                                              : static_cast<int64_t>(U);
  case kwsjtReal:
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(D))
      return 0;
    if (D <= -9223372036854775808.0)
      return std::numeric_limits<int64_t>::min();
    if (D >= 9223372036854775808.0)
      return std::numeric_limits<int64_t>::max();
    // Drops the fraction toward zero: -2.7 becomes -2.
    return static_cast<int64_t>(D);
  default: return 0;
  }
}

int KWSJValue::asInt() const
{
  // Goes through the 64-bit value and pins it again: 5000000000 gives 2147483647 instead of
  // wrapped low bits.
  const int64_t V = asInt64();
  return static_cast<int>(std::clamp<int64_t>(V, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double KWSJValue::asDouble() const
{
  switch (Type) {
  case kwsjtBool: return B ? 1.0 : 0.0;
  // Integers beyond 2^53 may be rounded here, as a double has 53 bits of precision.
  case kwsjtInt: return static_cast<double>(I);
  case kwsjtUInt: return static_cast<double>(U);
  case kwsjtReal: return D;
  default: return 0.0;
  }
}

const KWSJValue &KWSJValue::operator[](unsigned Index) const
{
  return (Type == kwsjtArray && Index < Len) ? Items[Index] : Null();
}

// Names compare as the general library compares them: bytes, then length.
static int __KWSJNameCmp(const char *A, uint32_t AL, const char *B, uint32_t BL)
{
  // The shorter name comes first when one is a prefix of the other: "ab" before "abc". Settle
  // sorts with this same function and find searches with it, so a change of order must serve both.
  const int C = memcmp(A, B, std::min(AL, BL));
  return (C != 0) ? C : (AL < BL) ? -1 : (AL > BL) ? 1 : 0;
}

// Returns null both for a missing key and for a value that is no object. The pointer leads into
// the document's blocks and lasts no longer than they do.
const KWSJValue *KWSJValue::find(std::string_view Key) const
{
  if (Type != kwsjtObject)
    return nullptr;
  // Members are in name order: a binary search.
  uint32_t Lo = 0, Hi = Len;
  // The key, if present, lies in [Lo, Hi). With names a, c, e and key "e": Mid 1 is smaller, Lo
  // becomes 2, Mid 2 matches.
  while (Lo < Hi) {
    const uint32_t Mid = (Lo + Hi) / 2;
    const int C = __KWSJNameCmp(Members[Mid].Name, Members[Mid].NameLen, Key.data(),
                                static_cast<uint32_t>(Key.size()));
    if (C == 0)
      return &Members[Mid].Value;
    if (C < 0)
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  return nullptr;
}

const KWSJValue &KWSJValue::operator[](std::string_view Key) const
{
  // A missing key and a stored null look the same to the caller; find tells them apart.
  const KWSJValue *V = find(Key);
  return (V != nullptr) ? *V : Null();
}

std::vector<std::string> KWSJValue::getMemberNames() const
{
  std::vector<std::string> Names;
  for (const KWSJMember &M : *this)
    Names.emplace_back(M.Name, M.NameLen);
  return Names;
}

// Anything but an object gives null for both ends, so a range-for over it runs zero times and
// needs no type check.
const KWSJMember *KWSJValue::begin() const { return (Type == kwsjtObject) ? Members : nullptr; }
const KWSJMember *KWSJValue::end() const { return (Type == kwsjtObject) ? Members + Len : nullptr; }

// Makes a deep copy that no longer depends on the document. It recurses once per nesting level,
// which the reader has limited by KWS_JSON_DEPTH_MAX.
void KWSJValue::ToJson(Json::Value *Out) const
{
  switch (Type) {
  case kwsjtNull: *Out = Json::Value(); break;
  case kwsjtBool: *Out = Json::Value(B); break;
  case kwsjtInt: *Out = Json::Value(static_cast<Json::LargestInt>(I)); break;
  case kwsjtUInt: *Out = Json::Value(static_cast<Json::LargestUInt>(U)); break;
  case kwsjtReal: *Out = Json::Value(D); break;
  // Built from both ends of the text, so a zero byte inside the string survives.
  case kwsjtString: *Out = Json::Value(S, S + Len); break;
  case kwsjtArray:
    *Out = Json::Value(Json::arrayValue);
    // Sized once, then each element is filled in place, which spares building and copying
    // temporary subtrees.
    Out->resize(Len);
    for (uint32_t K = 0; K < Len; K++)
      Items[K].ToJson(&(*Out)[static_cast<Json::ArrayIndex>(K)]);
    break;
  case kwsjtObject:
    *Out = Json::Value(Json::objectValue);
    for (uint32_t K = 0; K < Len; K++)
      Members[K].Value.ToJson(Out->demand(Members[K].Name, Members[K].Name + Members[K].NameLen));
    break;
  }
}

// Hands out pieces of large blocks that are released together, never singly. Older blocks stay
// where they are when a new one is added, so pointers already given out remain valid.
void *KWSJDoc::Alloc(size_t Bytes)
{
  // Rounds up to a multiple of 8 so that the next piece stays aligned: 13 becomes 16, 16 stays 16.
  Bytes = (Bytes + 7) & ~static_cast<size_t>(7);
  if (Bytes > Left) {
    // The rest of the current block is given up. The new one holds at least the request, the
    // planned size and 16384 bytes; doubling afterwards keeps the number of blocks low.
    const size_t Size = std::max(Bytes, std::max<size_t>(Next, 16384));
    Blocks.emplace_back(new char[Size]);
    Cur = Blocks.back().get();
    Left = Size;
    Next = Size * 2;
  }
  void *P = Cur;
  Cur += Bytes;
  Left -= Bytes;
  return P;
}

// -- the reader

// Reads a mutable copy of the text: strings are decoded in place (never longer than their
// source) and ended by a NUL written over their closing quote. Elements and members gather
// on stacks and move into the document's blocks when their container closes; an object's
// members are put in name order there, a repeated name keeping its last value.
class __kwsjsonreader_t {
 public:
  // Orig and Copy must hold the same N bytes, since Fail carries an offset in one over to the
  // other.
  __kwsjsonreader_t(std::string_view Orig, char *Copy, size_t N, KWSJDoc *D)
      : Orig(Orig), Base(Copy), P(Copy), End(Copy + N), Doc(D)
  {
  }

  bool Read(KWSJValue *Out)
  {
    // A byte-order mark before the text is passed over, as the general reader does.
    if (End - P >= 3 && std::string_view(P, 3) == "\xEF\xBB\xBF")
      P += 3;
    Space();
    if (!Value(Out, 0))
      return false;
    Space();
    // Exactly one value is allowed, so "1 2" is refused here, as is a word with a tail such as
    // "truex".
    if (P != End)
      return Fail("text after the JSON value");
    return true;
  }
  std::string Error;

 private:
  std::string_view Orig; // the caller's text, for the place of an error
  char *Base;
  char *P;
  char *End;
  KWSJDoc *Doc;
  std::vector<KWSJValue> Items;
  std::vector<KWSJMember> Members;

  // Records the place and returns false so that callers can return it directly. Columns count
  // bytes, not characters.
  bool Fail(const char *Why)
  {
    int Line = 1, Column = 1;
    const char *Stop = Orig.data() + std::min<size_t>(static_cast<size_t>(P - Base), Orig.size());
    for (const char *C = Orig.data(); C < Stop; C++) {
      if (*C == '\n') {
        Line++;
        Column = 1;
      } else {
        Column++;
      }
    }
    char B[160];
    snprintf(B, sizeof(B), "Line %d, Column %d: %s", Line, Column, Why);
    Error = B;
    return false;
  }

  void Space()
  {
    while (P < End && (*P == ' ' || *P == '\t' || *P == '\n' || *P == '\r'))
      P++;
  }

  bool Word(const char *W, size_t L)
  {
    // The length is checked first, so a text cut off in the middle of a word is not read past its
    // end.
    if (static_cast<size_t>(End - P) < L || std::string_view(P, L) != std::string_view(W, L))
      return Fail("unknown word");
    P += L;
    return true;
  }

  bool Value(KWSJValue *Out, int Depth)
  {
    if (P >= End)
      return Fail("value expected");
    switch (*P) {
    case '{': return Container(Out, Depth + 1, true);
    case '[': return Container(Out, Depth + 1, false);
    case '"': {
      const char *B = nullptr;
      uint32_t L = 0;
      if (!String(&B, &L))
        return false;
      Out->Type = kwsjtString;
      Out->S = B;
      Out->Len = L;
      return true;
    }
    case 't':
      if (!Word("true", 4))
        return false;
      Out->Type = kwsjtBool;
      Out->B = true;
      return true;
    case 'f':
      if (!Word("false", 5))
        return false;
      Out->Type = kwsjtBool;
      Out->B = false;
      return true;
    case 'n':
      if (!Word("null", 4))
        return false;
      Out->Type = kwsjtNull;
      return true;
    // Any other character lands here too, and Number refuses it with "value expected". That is
    // also how "[1,]" fails, with ']' standing where a value must be.
    default: return Number(Out);
    }
  }

  // An object (IsObject) or an array at P: one loop for both, the members' names and colons
  // being the only difference.
  bool Container(KWSJValue *Out, int Depth, bool IsObject)
  {
    // Bounds the recursion between Value and Container. The outermost container has depth 1;
    // scalars add nothing.
    if (Depth > KWS_JSON_DEPTH_MAX)
      return Fail("nesting too deep");
    const char Close = IsObject ? '}' : ']';
    P++; // '{' or '['
    // Marks where this container's entries start on the shared stack; everything below belongs to
    // the enclosing ones. An inner container cuts the stack back to its own First before the outer
    // one pushes it as a value.
    const size_t First = IsObject ? Members.size() : Items.size();
    Space();
    if (P < End && *P == Close) {
      P++;
    } else {
      for (;;) {
        KWSJValue V;
        if (IsObject) {
          if (P >= End || *P != '"')
            return Fail("member name expected");
          const char *B = nullptr;
          uint32_t L = 0;
          if (!String(&B, &L))
            return false;
          Space();
          if (P >= End || *P != ':')
            return Fail("':' expected after a member name");
          P++;
          Space();
          if (!Value(&V, Depth))
            return false;
          // Pushed only after the value is complete, so members of nested objects have already
          // left the stack.
          Members.push_back(KWSJMember{B, L, V});
        } else {
          if (!Value(&V, Depth))
            return false;
          Items.push_back(V);
        }
        Space();
        if (P < End && *P == ',') {
          P++;
          Space();
          continue;
        }
        if (P < End && *P == Close) {
          P++;
          break;
        }
        return Fail(IsObject ? "',' or '}' expected in an object" : "',' or ']' expected in an array");
      }
    }
    if (IsObject)
      return Settle(Out, First);
    // For [1,[2,3]] the inner array has First 1 and a stack of 3, so N is 2; it is copied out, the
    // stack shrinks to 1, and the outer array then pushes it as its second element.
    const size_t N = Items.size() - First;
    KWSJValue *Block = static_cast<KWSJValue *>(Doc->Alloc(N * sizeof(KWSJValue)));
    std::copy(Items.begin() + static_cast<long>(First), Items.end(), Block);
    Items.resize(First);
    Out->Type = kwsjtArray;
    Out->Items = Block;
    Out->Len = static_cast<uint32_t>(N);
    return true;
  }

  // The members from First on into the document, in name order, the last of a name kept.
  bool Settle(KWSJValue *Out, size_t First)
  {
    const auto B = Members.begin() + static_cast<long>(First);
    auto Less = [](const KWSJMember &X, const KWSJMember &Y) {
      return __KWSJNameCmp(X.Name, X.NameLen, Y.Name, Y.NameLen) < 0;
    };
    // Replies mostly come in name order; sort only when they do not.
    bool Ordered = true;
    // Equal neighbours also count as unordered, since Less is strict; the sort then leaves them in
    // their order.
    for (auto It = B; Ordered && It != Members.end() && It + 1 != Members.end(); ++It)
      Ordered = Less(*It, *(It + 1));
    // The sort has to be stable: it keeps repeated names in text order, and the loop below relies
    // on that to let the last one win.
    if (!Ordered)
      std::stable_sort(B, Members.end(), Less);
    size_t N = 0;
    // Sized for all members, repeats included, so Len may be smaller than the room taken.
    KWSJMember *Block = static_cast<KWSJMember *>(Doc->Alloc((Members.size() - First) * sizeof(KWSJMember)));
    // Sorting made equal names adjacent, so a look at the last stored one suffices.
    // {"b":1,"a":2,"b":3} settles as a:2, b:3 with Len 2.
    for (auto It = B; It != Members.end(); ++It) {
      if (N > 0 && __KWSJNameCmp(Block[N - 1].Name, Block[N - 1].NameLen, It->Name, It->NameLen) == 0)
        Block[N - 1] = *It; // the last of a repeated name counts
      else
        Block[N++] = *It;
    }
    Members.resize(First);
    Out->Type = kwsjtObject;
    Out->Members = Block;
    Out->Len = static_cast<uint32_t>(N);
    return true;
  }

  static int Hex(char C)
  {
    if (C >= '0' && C <= '9')
      return C - '0';
    if (C >= 'a' && C <= 'f')
      return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
      return C - 'A' + 10;
    return -1;
  }

  bool Hex4(unsigned *U)
  {
    // Checked before any digit is read, as the text may end inside the escape. P moves only when
    // all four are good.
    if (End - P < 4)
      return Fail("four hex digits expected after \\u");
    unsigned V = 0;
    for (int I = 0; I < 4; I++) {
      const int H = Hex(P[I]);
      if (H < 0)
        return Fail("four hex digits expected after \\u");
      V = V * 16 + static_cast<unsigned>(H);
    }
    P += 4;
    *U = V;
    return true;
  }

  // Writes C as UTF-8 at *W (the escape it came from is longer).
  static void Utf8(char **W, unsigned C)
  {
    char *O = *W;
    // One to four bytes, depending on the size of C: 0x41 stays one byte, 0x20AC becomes E2 82 AC.
    if (C < 0x80) {
      *O++ = static_cast<char>(C);
    } else if (C < 0x800) {
      *O++ = static_cast<char>(0xC0 | (C >> 6));
      *O++ = static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      *O++ = static_cast<char>(0xE0 | (C >> 12));
      *O++ = static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      *O++ = static_cast<char>(0x80 | (C & 0x3F));
    } else {
      *O++ = static_cast<char>(0xF0 | (C >> 18));
      *O++ = static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      *O++ = static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      *O++ = static_cast<char>(0x80 | (C & 0x3F));
    }
    *W = O;
  }

  // A string at P, decoded in place: *B its text, *L its length, a NUL after it.
  bool String(const char **B, uint32_t *L)
  {
    P++; // '"'
    char *S = P;
    // The part before the first escape is already in its final form, so it is skipped without
    // being written. A string without escapes is never moved.
    while (P < End && *P != '"' && *P != '\\' && static_cast<unsigned char>(*P) >= 0x20)
      P++;
    // W trails P or equals it, as no escape decodes to more bytes than it has. Writing therefore
    // cannot overrun text still to be read, and the final NUL lands on the closing quote at the
    // latest.
    char *W = P; // where decoded text goes
    while (P < End) {
      const char C = *P;
      if (C == '"') {
        P++;
        *W = '\0';
        *B = S;
        *L = static_cast<uint32_t>(W - S);
        return true;
      }
      if (static_cast<unsigned char>(C) < 0x20)
        return Fail("control character in a string");
      if (C != '\\') {
        *W++ = C;
        P++;
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as an unclosed string.
      if (++P >= End)
        break;
      const char X = *P++;
      switch (X) {
      case '"': *W++ = '"'; break;
      case '\\': *W++ = '\\'; break;
      case '/': *W++ = '/'; break;
      case 'b': *W++ = '\b'; break;
      case 'f': *W++ = '\f'; break;
      case 'n': *W++ = '\n'; break;
      case 'r': *W++ = '\r'; break;
      case 't': *W++ = '\t'; break;
      case 'u': {
        unsigned U = 0;
        if (!Hex4(&U))
          return false;
        // A low half is valid only directly behind a high one, where the branch below consumes it.
        if (U >= 0xDC00 && U <= 0xDFFF)
          return Fail("low surrogate without a high one");
        if (U >= 0xD800 && U <= 0xDBFF) {
          unsigned Lo = 0;
          if (End - P < 2 || P[0] != '\\' || P[1] != 'u')
            return Fail("high surrogate without a low one");
          P += 2;
          if (!Hex4(&Lo))
            return false;
          if (Lo < 0xDC00 || Lo > 0xDFFF)
            return Fail("high surrogate without a low one");
          U = 0x10000 + ((U - 0xD800) << 10) + (Lo - 0xDC00);
        }
        Utf8(&W, U);
        break;
      }
      // Steps back so that the reported column is that of the wrong letter.
      default: P--; return Fail("bad escape in a string");
      }
    }
    return Fail("string not closed");
  }

  static bool Digit(char C) { return C >= '0' && C <= '9'; }

  // Checks the JSON grammar by hand first, because from_chars alone would accept forms such as
  // "007" or "inf". P then stands behind the number and S..P is what gets converted.
  bool Number(KWSJValue *Out)
  {
    const char *S = P;
    const bool Negative = (P < End && *P == '-');
    if (Negative)
      P++;
    if (P >= End || !Digit(*P))
      return Fail("value expected");
    if (*P == '0') {
      P++;
      if (P < End && Digit(*P))
        return Fail("leading zero in a number");
    } else {
      while (P < End && Digit(*P))
        P++;
    }
    // Stays true only without fraction and exponent, so 1.0 and 1e2 are stored as reals even
    // though their values are whole.
    bool Whole = true;
    if (P < End && *P == '.') {
      Whole = false;
      P++;
      if (P >= End || !Digit(*P))
        return Fail("digit expected after '.'");
      while (P < End && Digit(*P))
        P++;
    }
    if (P < End && (*P == 'e' || *P == 'E')) {
      Whole = false;
      P++;
      if (P < End && (*P == '+' || *P == '-'))
        P++;
      if (P >= End || !Digit(*P))
        return Fail("digit expected in an exponent");
      while (P < End && Digit(*P))
        P++;
    }
    if (Whole) {
      // As the general reader: up to the largest signed value a signed integer, beyond it
      // (positive) an unsigned one, beyond that a double.
      const uint64_t Limit = Negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                                      : std::numeric_limits<uint64_t>::max();
      uint64_t V = 0;
      bool Over = false;
      for (const char *D = S + (Negative ? 1 : 0); D < P; D++) {
        const unsigned Dg = static_cast<unsigned>(*D - '0');
        // Tests before multiplying, so V cannot wrap. For 18446744073709551615 the last digit 5
        // still passes; with a final 6 the quotient drops by one, Over is set and the number is
        // read as a double.
        if (V > (Limit - Dg) / 10) {
          Over = true;
          break;
        }
        V = V * 10 + Dg;
      }
      if (!Over) {
        // The magnitude 2^63 has no positive int64_t, so negating it as below would overflow; it
        // gets the limit directly.
        if (Negative && V == Limit) {
          Out->Type = kwsjtInt;
          Out->I = std::numeric_limits<int64_t>::min();
        } else if (Negative) {
          Out->Type = kwsjtInt;
          Out->I = -static_cast<int64_t>(V);
        } else if (V <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          Out->Type = kwsjtInt;
          Out->I = static_cast<int64_t>(V);
        } else {
          Out->Type = kwsjtUInt;
          Out->U = V;
        }
        return true;
      }
    }
    double D = 0.0;
    const auto R = std::from_chars(S, P, D);
    // The same code is returned for too small and too large, and D is then not usable, so strtod_l
    // decides between them.
    if (R.ec == std::errc::result_out_of_range && R.ptr == P) {
      // Too small for a double reads as the general reader reads it (zero or the nearest
      // tiny value); too large is refused (the general reader refuses it too).
      static const locale_t C = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
      const std::string Copy(S, static_cast<size_t>(P - S));
      D = (C != static_cast<locale_t>(nullptr)) ? strtod_l(Copy.c_str(), nullptr, C)
                                               : std::numeric_limits<double>::infinity();
      if (std::isinf(D))
        return Fail("number out of range");
    } else if (R.ec != std::errc() || R.ptr != P || std::isinf(D)) {
      return Fail("number out of range");
    }
    Out->Type = kwsjtReal;
    Out->D = D;
    return true;
  }
};

// Replaces whatever the document held: values and pointers taken from an earlier parse end here.
// In must not lie in this document's own Text, which is released before the copy is made.
bool KWSJDoc::Parse(std::string_view In, std::string *Errs)
{
  // Reset first, so that after a failed parse Top is a null value and does not point into released
  // blocks.
  Top = KWSJValue();
  Blocks.clear();
  Cur = nullptr;
  Left = 0;
  // Values take one to two times the bytes of the text; the first block is sized to that.
  Next = 2 * In.size();
  Text.reset(new char[In.size() + 1]);
  memcpy(Text.get(), In.data(), In.size());
  Text[In.size()] = '\0';
  __kwsjsonreader_t R(In, Text.get(), In.size(), this);
  KWSJValue V;
  if (!R.Read(&V)) {
    if (Errs != nullptr)
      *Errs = R.Error;
    return false;
  }
  // Only a text read to its end gets here, so a half-built tree is never exposed.
  Top = V;
  if (Errs != nullptr)
    Errs->clear();
  return true;
}

// On failure Out becomes null, so no older content is mistaken for the result. With a null Out
// nothing is parsed and Errs is left alone.
bool KWSJsonParse(std::string_view Text, Json::Value *Out, std::string *Errs)
{
  if (Out == nullptr)
    return false;
  KWSJDoc D;
  if (!D.Parse(Text, Errs)) {
    *Out = Json::Value();
    return false;
  }
  // The document ends with this function, so the tree has to be copied out before the return.
  D.Root().ToJson(Out);
  return true;
}
