// The direct reader of canonical text (include/KXMLRead.h). One pass over the bytes: each
// element is checked against the exact text the writer would produce for it and built as it
// is read; anything the writer would not have produced stops the read, and the caller leaves
// the text to the XML library. Taking only the writer's own form is what makes the two
// readers agree: every construct whose meaning needs the library (entities, namespaces,
// white-space rules, encodings) lies outside it.
#include "KXMLRead.h"

#include <cstring>
#include <string>

#include "KUMem.h"
#include "KXML.h"

namespace {

constexpr int KXMLReadMaxDepth = 64;
constexpr size_t KXMLReadMaxName = 256;
constexpr size_t KXMLReadMaxValue = 1000000;
constexpr char KXMLReadRS = 0x1e;

// One attribute of a start tag: its name in the text, its decoded value in the scratch.
struct kxmlreadattr_t {
  const char *Name;
  size_t NameLen;
  size_t ValAt; // offset of the value in the scratch
  size_t ValLen;
};

struct kxmlreader_t {
  const char *Base;
  const char *End;
  const char *P;
  std::string Scratch;               // decoded values of the current start tag
  std::vector<kxmlreadattr_t> Attrs; // attributes of the current start tag
  std::vector<kxmlspan_t> *Spans;
};

// Byte classes, one bit each: a name's first byte, a name's later byte, a byte a value holds
// as it stands, a byte an attribute value holds as it stands.
constexpr unsigned char KXMLReadNameFirst = 1;
constexpr unsigned char KXMLReadNameNext = 2;
constexpr unsigned char KXMLReadValPlain = 4;
constexpr unsigned char KXMLReadAttrPlain = 8;

struct kxmlreadclass_t {
  unsigned char Of[256] = {};
  constexpr kxmlreadclass_t()
  {
    for (int C = 0x20; C < 0x80; C++)
      Of[C] = KXMLReadValPlain | KXMLReadAttrPlain;
    // Escaped by the writer, or read as RS when "~rs;" follows.
    Of[static_cast<int>('<')] = Of[static_cast<int>('>')] = Of[static_cast<int>('&')] = 0;
    Of[static_cast<int>('~')] = 0;
    Of[static_cast<int>('"')] = KXMLReadValPlain;
    Of[static_cast<int>('\t')] = Of[static_cast<int>('\n')] = KXMLReadValPlain;
    for (int C = 'A'; C <= 'Z'; C++)
      Of[C] |= KXMLReadNameFirst | KXMLReadNameNext;
    for (int C = 'a'; C <= 'z'; C++)
      Of[C] |= KXMLReadNameFirst | KXMLReadNameNext;
    for (int C = '0'; C <= '9'; C++)
      Of[C] |= KXMLReadNameNext;
    Of[static_cast<int>('_')] |= KXMLReadNameFirst | KXMLReadNameNext;
    Of[static_cast<int>('-')] |= KXMLReadNameNext;
    Of[static_cast<int>('.')] |= KXMLReadNameNext;
  }
};
constexpr kxmlreadclass_t KXMLReadClass;

bool KXMLReadIs(char C, unsigned char Class)
{
  return (KXMLReadClass.Of[static_cast<unsigned char>(C)] & Class) != 0;
}

// Reads a name at R->P; its length, or 0 when there is none (or it is too long).
size_t KXMLReadName(kxmlreader_t *R)
{
  const char *S = R->P;
  if (S >= R->End || !KXMLReadIs(*S, KXMLReadNameFirst))
    return 0;
  const char *P = S + 1;
  while (P < R->End && KXMLReadIs(*P, KXMLReadNameNext))
    P++;
  if (static_cast<size_t>(P - S) > KXMLReadMaxName)
    return 0;
  R->P = P;
  return static_cast<size_t>(P - S);
}

// Appends the UTF-8 form of character C.
void KXMLReadPutUTF8(std::string &Out, unsigned int C)
{
  if (C < 0x800) {
    Out += static_cast<char>(0xc0 | (C >> 6));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xe0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3f));
  } else {
    Out += static_cast<char>(0xf0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3f));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3f));
  }
  Out += static_cast<char>(0x80 | (C & 0x3f));
}

bool KXMLReadStartsWith(const char *P, const char *End, const char *Word, size_t Len)
{
  return static_cast<size_t>(End - P) >= Len && memcmp(P, Word, Len) == 0;
}

// Reads the escape at P ('&') as the writer writes it in a value (Attr false) or attribute
// value; appends the character to Out and returns the escape's length, or 0 when the writer
// would not have written it.
size_t KXMLReadEscape(const char *P, const char *End, bool Attr, std::string &Out)
{
  // The escapes the writer uses: some in both places, some only in attribute values, one only
  // in element text.
  enum : char { kxrBoth, kxrAttr, kxrValue };
  struct Escape {
    const char *Text;
    size_t Len;
    char C;
    char Where;
  };
  static constexpr Escape Escapes[] = {
      {"&lt;", 4, '<', kxrBoth},   {"&gt;", 4, '>', kxrBoth},    {"&amp;", 5, '&', kxrBoth},
      {"&quot;", 6, '"', kxrAttr}, {"&#13;", 5, '\r', kxrAttr}, {"&#10;", 5, '\n', kxrAttr},
      {"&#9;", 4, '\t', kxrAttr},  {"&#xD;", 5, '\r', kxrValue},
  };
  for (const Escape &E : Escapes) {
    if (E.Where != kxrBoth && (E.Where == kxrAttr) != Attr)
      continue;
    if (KXMLReadStartsWith(P, End, E.Text, E.Len)) {
      Out += E.C;
      return E.Len;
    }
  }
  // "&#x<hex>;": upper-case digits without leading zeros, a character from U+0080 that XML
  // can carry (what the writer writes for every non-ASCII character).
  if (!KXMLReadStartsWith(P, End, "&#x", 3))
    return 0;
  const char *Q = P + 3;
  unsigned int C = 0;
  int Digits = 0;
  for (; Q < End && Digits <= 6; Q++, Digits++) {
    const char D = *Q;
    if (D >= '0' && D <= '9')
      C = C * 16 + static_cast<unsigned int>(D - '0');
    else if (D >= 'A' && D <= 'F')
      C = C * 16 + static_cast<unsigned int>(D - 'A' + 10);
    else
      break;
  }
  if (Q >= End || *Q != ';' || Digits == 0 || Digits > 6 || P[3] == '0' || C < 0x80 ||
      (C >= 0xd800 && C <= 0xdfff) || C == 0xfffe || C == 0xffff || C > 0x10ffff)
    return 0;
  KXMLReadPutUTF8(Out, C);
  return static_cast<size_t>(Q + 1 - P);
}

// Reads text up to Stop ('<' for a value, '"' for an attribute value), decoding it into Out;
// false when the text holds anything the writer would not have written there, or is too long.
bool KXMLReadText(kxmlreader_t *R, char Stop, bool Attr, std::string &Out)
{
  const char *P = R->P;
  const char *const End = R->End;
  const size_t Begin = Out.size();
  while (P < End && *P != Stop) {
    const char *Run = P;
    // Plain characters: printable ASCII but the escaped ones, and '"', TAB and LF in values.
    const unsigned char Plain = Attr ? KXMLReadAttrPlain : KXMLReadValPlain;
    while (P < End && KXMLReadIs(*P, Plain))
      P++;
    Out.append(Run, static_cast<size_t>(P - Run));
    if (P >= End || *P == Stop)
      break;
    if (*P == '&') {
      const size_t N = KXMLReadEscape(P, End, Attr, Out);
      if (N == 0)
        return false;
      P += N;
    } else if (*P == '~') {
      if (KXMLReadStartsWith(P, End, "~rs;", 4)) {
        Out += KXMLReadRS;
        P += 4;
      } else {
        Out += '~';
        P++;
      }
    } else {
      return false;
    }
    if (Out.size() - Begin > KXMLReadMaxValue)
      return false;
  }
  if (P >= End || Out.size() - Begin > KXMLReadMaxValue)
    return false;
  R->P = P;
  return true;
}

// Reads the element at R->P ('<') into a new tree at *EP. Root: the outermost element, which
// alone may be an empty-element tag (and must be one when it has no content).
bool KXMLReadElement(kxmlreader_t *R, kxml_t **EP, int Depth, bool Root)
{
  *EP = nullptr;
  if (Depth > KXMLReadMaxDepth || R->P >= R->End || *R->P != '<')
    return false;
  R->P++;
  const char *Name = R->P;
  const size_t NameLen = KXMLReadName(R);
  if (NameLen == 0)
    return false;
  char NameBuf[KXMLReadMaxName + 1];
  memcpy(NameBuf, Name, NameLen);
  NameBuf[NameLen] = '\0';

  // The attributes, each after one blank, in ascending order, never empty.
  R->Scratch.clear();
  R->Attrs.clear();
  size_t Bytes = 0;
  while (R->P < R->End && *R->P == ' ') {
    R->P++;
    kxmlreadattr_t A;
    A.Name = R->P;
    A.NameLen = KXMLReadName(R);
    if (A.NameLen == 0 || (A.NameLen == 5 && memcmp(A.Name, "xmlns", 5) == 0))
      return false;
    if (!R->Attrs.empty()) {
      const kxmlreadattr_t &Prev = R->Attrs.back();
      const size_t N = (Prev.NameLen < A.NameLen) ? Prev.NameLen : A.NameLen;
      const int Cmp = memcmp(Prev.Name, A.Name, N);
      if (Cmp > 0 || (Cmp == 0 && Prev.NameLen >= A.NameLen))
        return false;
    }
    if (!KXMLReadStartsWith(R->P, R->End, "=\"", 2))
      return false;
    R->P += 2;
    A.ValAt = R->Scratch.size();
    if (!KXMLReadText(R, '"', true, R->Scratch))
      return false;
    A.ValLen = R->Scratch.size() - A.ValAt;
    if (A.ValLen == 0)
      return false;
    R->Scratch += '\0'; // each value ends in the scratch
    R->P++; // the closing quote
    Bytes += A.NameLen + A.ValLen + 2;
    R->Attrs.push_back(A);
  }

  bool Empty = false;
  if (KXMLReadStartsWith(R->P, R->End, "/>", 2)) {
    if (!Root)
      return false;
    Empty = true;
    R->P += 2;
  } else if (R->P < R->End && *R->P == '>') {
    R->P++;
  } else {
    return false;
  }

  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, NameBuf) == FAILURE)
    return false;
  if (!R->Attrs.empty()) {
    if (Bytes > 0x7fffffff ||
        KXMLReserveAttrs(E, static_cast<int>(R->Attrs.size()), static_cast<int>(Bytes)) == FAILURE) {
      KXMLDestroyE(&E);
      return false;
    }
    char AName[KXMLReadMaxName + 1];
    for (const kxmlreadattr_t &A : R->Attrs) {
      memcpy(AName, A.Name, A.NameLen);
      AName[A.NameLen] = '\0';
      if (KXMLSetAttr(E, AName, R->Scratch.c_str() + A.ValAt, kdfString) == FAILURE) {
        KXMLDestroyE(&E);
        return false;
      }
    }
  }
  if (Empty) {
    *EP = E;
    return true;
  }

  // The value, then the children; nothing after a child but the next child or the end tag.
  bool Content = false;
  if (R->P < R->End && *R->P != '<') {
    R->Scratch.clear();
    if (!KXMLReadText(R, '<', false, R->Scratch) || KXMLSetVal(E, R->Scratch.c_str(), kdfString) == FAILURE) {
      KXMLDestroyE(&E);
      return false;
    }
    Content = true;
  }
  while (R->P < R->End && *R->P == '<' && R->P + 1 < R->End && R->P[1] != '/') {
    const size_t Start = static_cast<size_t>(R->P - R->Base);
    kxml_t *C = nullptr;
    if (!KXMLReadElement(R, &C, Depth + 1, false) || KXMLAddE(E, C) == FAILURE) {
      KXMLDestroyE(&C);
      KXMLDestroyE(&E);
      return false;
    }
    if (Root && R->Spans != nullptr)
      R->Spans->push_back({Start, static_cast<size_t>(R->P - R->Base) - Start});
    Content = true;
  }
  // The end tag; the outermost element without content would have been an empty tag.
  if ((Root && !Content) || !KXMLReadStartsWith(R->P, R->End, "</", 2) ||
      static_cast<size_t>(R->End - R->P) < NameLen + 3 ||
      memcmp(R->P + 2, NameBuf, NameLen) != 0 || R->P[2 + NameLen] != '>') {
    KXMLDestroyE(&E);
    return false;
  }
  R->P += NameLen + 3;
  *EP = E;
  return true;
}

} // namespace

int KXMLReadCanonical(const char *Text, size_t Len, kxml_t **EP,
                      std::vector<kxmlspan_t> *ChildSpans)
{
  if (ChildSpans != nullptr)
    ChildSpans->clear();
  if (EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (Text == nullptr || Len == 0 || Len > 0x7fffffff)
    return FAILURE;
  // One reader per thread: its scratch is kept between reads.
  thread_local kxmlreader_t R;
  R.Base = Text;
  R.End = Text + Len;
  R.P = Text;
  R.Spans = ChildSpans;
  kxml_t *E = nullptr;
  const bool OK = KXMLReadElement(&R, &E, 1, true) && R.P == R.End;
  R.Spans = nullptr;
  // A large read leaves no large scratch behind.
  if (R.Scratch.capacity() > 65536)
    std::string().swap(R.Scratch);
  if (!OK) {
    KXMLDestroyE(&E);
    if (ChildSpans != nullptr)
      ChildSpans->clear();
    return FAILURE;
  }
  *EP = E;
  return SUCCESS;
}
