// The strict one-pass JSON reader of the web-services cluster reply (include/KWSJsonRead.h).
#include "KWSJsonRead.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include <json/json.h>

namespace {

// Reads one JSON text into a Json::Value in a single forward pass, by recursive descent. Read
// starts at Value, which picks a reader by the first character; Object and Array call Value again
// for their contents. All of them share the cursor P, which moves towards End and stands on the
// first unread character after a success. The first fault goes through Fail, and the false it
// returns ends every level above. The text is not copied, so it must outlive the reader, and one
// reader serves one text.
class __kwsjsonreader_t {
 public:
  explicit __kwsjsonreader_t(std::string_view T) : Text(T), P(T.data()), End(T.data() + T.size()) {}

  bool Read(Json::Value &Out)
  {
    // A byte-order mark before the text is passed over, as the general reader does.
    if (End - P >= 3 && std::string_view(P, 3) == "\xEF\xBB\xBF")
      P += 3;
    Space();
    if (!Value(Out, 0))
      return false;
    Space();
    if (P != End)
      return Fail("text after the JSON value");
    return true;
  }
  std::string Error;

 private:
  std::string_view Text;
  const char *P;
  const char *End;
  std::string Scratch; // decoded strings with escapes

  // Returns false in every case, so that a reader can report and leave in one statement. The
  // position is counted from the start of the text up to P, which costs time only on a fault;
  // columns are bytes, not characters. P must therefore still stand at the fault when this is
  // called.
  bool Fail(const char *Why)
  {
    int Line = 1, Column = 1;
    for (const char *C = Text.data(); C < P && C < End; C++) {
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
    // The length is tested first, so that a text cut short, such as "tru", is not read past its
    // end.
    if (static_cast<size_t>(End - P) < L || std::string_view(P, L) != std::string_view(W, L))
      return Fail("unknown word");
    P += L;
    return true;
  }

  bool Value(Json::Value &Out, int Depth)
  {
    if (P >= End)
      return Fail("value expected");
    switch (*P) {
    // Only containers raise the depth: the outermost one is at depth 1, and a plain value inside
    // it adds nothing.
    case '{': return Object(Out, Depth + 1);
    case '[': return Array(Out, Depth + 1);
    case '"': {
      const char *B = nullptr, *E = nullptr;
      if (!String(&B, &E))
        return false;
      // The value takes its own copy of the text, so the scratch string is free for the next
      // string.
      Out = Json::Value(B, E);
      return true;
    }
    case 't':
      if (!Word("true", 4))
        return false;
      Out = Json::Value(true);
      return true;
    case 'f':
      if (!Word("false", 5))
        return false;
      Out = Json::Value(false);
      return true;
    case 'n':
      if (!Word("null", 4))
        return false;
      Out = Json::Value();
      return true;
    // Any other character lands here too, and Number refuses it with "value expected" unless it is
    // a digit or a minus sign.
    default: return Number(Out);
    }
  }

  bool Object(Json::Value &Out, int Depth)
  {
    // Each level of nesting uses a level of the call stack, so this limit also bounds the
    // recursion. Exactly KWS_JSON_DEPTH_MAX levels are accepted.
    if (Depth > KWS_JSON_DEPTH_MAX)
      return Fail("nesting too deep");
    P++; // '{'
    Out = Json::Value(Json::objectValue);
    Space();
    if (P < End && *P == '}') {
      P++;
      return true;
    }
    for (;;) {
      // Also reached after a comma, so {"a":1,} is refused here. A name given twice gets the same
      // slot from demand, and the later value replaces the earlier one.
      if (P >= End || *P != '"')
        return Fail("member name expected");
      const char *B = nullptr, *E = nullptr;
      if (!String(&B, &E))
        return false;
      // The name may sit in the scratch string, which the member value reuses: the member is
      // made before its value is read.
      Json::Value *Slot = Out.demand(B, E);
      Space();
      if (P >= End || *P != ':')
        return Fail("':' expected after a member name");
      P++;
      Space();
      if (!Value(*Slot, Depth))
        return false;
      Space();
      if (P < End && *P == ',') {
        P++;
        Space();
        continue;
      }
      if (P < End && *P == '}') {
        P++;
        return true;
      }
      return Fail("',' or '}' expected in an object");
    }
  }

  bool Array(Json::Value &Out, int Depth)
  {
    if (Depth > KWS_JSON_DEPTH_MAX)
      return Fail("nesting too deep");
    P++; // '['
    Out = Json::Value(Json::arrayValue);
    Space();
    if (P < End && *P == ']') {
      P++;
      return true;
    }
    for (;;) {
      // The element is appended as null and then filled in place, which saves copying a finished
      // subtree. In [1,] the element after the comma fails in Value, since ']' starts no value.
      Json::Value &Slot = Out.append(Json::Value());
      if (!Value(Slot, Depth))
        return false;
      Space();
      if (P < End && *P == ',') {
        P++;
        Space();
        continue;
      }
      if (P < End && *P == ']') {
        P++;
        return true;
      }
      return Fail("',' or ']' expected in an array");
    }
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
    if (End - P < 4)
      return Fail("four hex digits expected after \\u");
    unsigned V = 0;
    for (int I = 0; I < 4; I++) {
      const int H = Hex(P[I]);
      if (H < 0)
        return Fail("four hex digits expected after \\u");
      V = V * 16 + static_cast<unsigned>(H);
    }
    // P moves only once all four digits are good, so a fault is reported at the first digit.
    P += 4;
    *U = V;
    return true;
  }

  // Appends code point C to the scratch string in one to four bytes. For example 0xE9 is below
  // 0x800 and becomes 0xC3 0xA9.
  void Utf8(unsigned C)
  {
    if (C < 0x80) {
      Scratch += static_cast<char>(C);
    } else if (C < 0x800) {
      Scratch += static_cast<char>(0xC0 | (C >> 6));
      Scratch += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Scratch += static_cast<char>(0xE0 | (C >> 12));
      Scratch += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Scratch += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Scratch += static_cast<char>(0xF0 | (C >> 18));
      Scratch += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Scratch += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Scratch += static_cast<char>(0x80 | (C & 0x3F));
    }
  }

  // A string at P: [*B, *E) its text, in the reply itself when it has no escape, else in
  // the scratch string.
  bool String(const char **B, const char **E)
  {
    P++; // '"'
    const char *S = P;
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and count as
    // control characters.
    while (P < End && *P != '"' && *P != '\\' && static_cast<unsigned char>(*P) >= 0x20)
      P++;
    if (P < End && *P == '"') {
      *B = S;
      *E = P++;
      return true;
    }
    // The scan stopped before a closing quote: the part already passed is copied and the loop goes
    // on from P. The result stays valid only until the next string that comes this way.
    Scratch.assign(S, P);
    while (P < End) {
      const char C = *P;
      if (C == '"') {
        P++;
        *B = Scratch.data();
        *E = Scratch.data() + Scratch.size();
        return true;
      }
      if (static_cast<unsigned char>(C) < 0x20)
        return Fail("control character in a string");
      if (C != '\\') {
        Scratch += C;
        P++;
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as a string not closed.
      if (++P >= End)
        break;
      const char X = *P++;
      switch (X) {
      case '"': Scratch += '"'; break;
      case '\\': Scratch += '\\'; break;
      case '/': Scratch += '/'; break;
      case 'b': Scratch += '\b'; break;
      case 'f': Scratch += '\f'; break;
      case 'n': Scratch += '\n'; break;
      case 'r': Scratch += '\r'; break;
      case 't': Scratch += '\t'; break;
      case 'u': {
        unsigned U = 0;
        if (!Hex4(&U))
          return false;
        if (U >= 0xDC00 && U <= 0xDFFF)
          return Fail("low surrogate without a high one");
        if (U >= 0xD800 && U <= 0xDBFF) {
          unsigned L = 0;
          if (End - P < 2 || P[0] != '\\' || P[1] != 'u')
            return Fail("high surrogate without a low one");
          P += 2;
          if (!Hex4(&L))
            return false;
          if (L < 0xDC00 || L > 0xDFFF)
            return Fail("high surrogate without a low one");
          // Each half carries ten bits. For D83D and DE00 this gives 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600.
          U = 0x10000 + ((U - 0xD800) << 10) + (L - 0xDC00);
        }
        Utf8(U);
        break;
      }
      // P steps back so that the reported position is that of the unknown escape letter.
      default: P--; return Fail("bad escape in a string");
      }
    }
    return Fail("string not closed");
  }

  static bool Digit(char C) { return C >= '0' && C <= '9'; }

  bool Number(Json::Value &Out)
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
      const Json::LargestUInt Limit =
          Negative ? static_cast<Json::LargestUInt>(Json::Value::maxLargestInt) + 1
                   : Json::Value::maxLargestUInt;
      Json::LargestUInt V = 0;
      bool Over = false;
      for (const char *D = S + (Negative ? 1 : 0); D < P; D++) {
        const unsigned Dg = static_cast<unsigned>(*D - '0');
        // Tests V * 10 + Dg > Limit without overflowing. With a limit of 18446744073709551615 and
        // V at 1844674407370955161, a last digit 5 still fits, while 6 makes the number a double.
        if (V > (Limit - Dg) / 10) {
          Over = true;
          break;
        }
        V = V * 10 + Dg;
      }
      if (!Over) {
        // The lowest value has its own case because its magnitude is one more than the largest
        // signed integer, so it cannot be cast and then negated.
        if (Negative && V == Limit)
          Out = Json::Value(Json::Value::minLargestInt);
        else if (Negative)
          Out = Json::Value(-static_cast<Json::LargestInt>(V));
        else if (V <= static_cast<Json::LargestUInt>(Json::Value::maxLargestInt))
          Out = Json::Value(static_cast<Json::LargestInt>(V));
        else
          Out = Json::Value(V);
        return true;
      }
    }
    double D = 0.0;
    // Reads exactly the characters checked above, needs no terminator and ignores the program's
    // locale.
    const auto R = std::from_chars(S, P, D);
    if (R.ec == std::errc::result_out_of_range && R.ptr == P) {
      // Too small for a double reads as the general reader reads it (zero or the nearest
      // tiny value); too large is refused (the general reader refuses it too).
      static const locale_t C = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
      // strtod_l needs a terminated string, hence the copy. If the "C" locale could not be made,
      // infinity stands in and the number is refused.
      const std::string Copy(S, P);
      D = (C != static_cast<locale_t>(nullptr)) ? strtod_l(Copy.c_str(), nullptr, C)
                                               : std::numeric_limits<double>::infinity();
      if (std::isinf(D))
        return Fail("number out of range");
    } else if (R.ec != std::errc() || R.ptr != P || std::isinf(D)) {
      return Fail("number out of range");
    }
    Out = Json::Value(D);
    return true;
  }
};

} // namespace

// Returns true with the value in *Out, or false with *Out reset to null, so no half-read tree is
// left behind. Errs may be null; it is emptied on success and holds the first fault otherwise. A
// null Out fails without touching Errs.
bool KWSJsonParse(std::string_view Text, Json::Value *Out, std::string *Errs)
{
  if (Out == nullptr)
    return false;
  __kwsjsonreader_t R(Text);
  if (R.Read(*Out)) {
    if (Errs != nullptr)
      Errs->clear();
    return true;
  }
  *Out = Json::Value();
  if (Errs != nullptr)
    *Errs = R.Error;
  return false;
}
