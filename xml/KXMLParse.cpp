// The reader of XML text of this library (include/KXMLRead.h): one pass over the bytes,
// building the element tree as it reads, without the XML library. It reads well-formed XML
// 1.0 with namespaces: the XML declaration, comments and processing instructions (skipped
// outside the root element), elements, attributes in either quote, the five predefined
// entity references and character references, CDATA sections, and refuses everything else
// with a message: document type declarations (so no entity is ever defined, loaded or
// expanded), undefined entities, malformed text, nesting beyond the limit, text in an
// encoding other than UTF-8 (or ISO-8859-1 when declared). The tree is the one the XML
// library's road gives: an element's value is its first child node when that is text or a
// CDATA section (adjacent runs of one kind are one node) or a comment or processing
// instruction with content; empty attribute values are left out; namespace declarations
// are kept as the attributes they were written as; "~rs;" in values and attribute values
// is read as RS.
#include "KXMLRead.h"

#include <cstring>
#include <string>
#include <vector>

#include "KUStr.h"
#include "KXML.h"

namespace {

// The size limits of text from outside: a CDATA section, comment or processing instruction;
// a start tag up to the end of an attribute value; a name. Local text (Local) has none but
// memory, nor has character data.
constexpr size_t KXMLParseMaxText = 10000000;
constexpr size_t KXMLParseMaxTag = 9999997;
constexpr size_t KXMLParseMaxName = 50000;
constexpr char KXMLParseRS = 0x1e;
const char KXMLParseXMLNs[] = "http://www.w3.org/XML/1998/namespace";
const char KXMLParseXMLNsNs[] = "http://www.w3.org/2000/xmlns/";

// A namespace prefix declared by an open element ("" for the default namespace).
struct kxmlparsens_t {
  std::string Prefix;
  std::string URI;
};

// An open element: its tree, where its name lies in the text, how far its value got (0 no
// child node yet, 1 or 3 first child is text or CDATA being gathered, 2 settled) and how
// many namespace declarations it added.
struct kxmlparseopen_t {
  kxml_t *E;
  size_t NameAt;
  size_t NameLen;
  int First;
  size_t NsCount;
};

// One attribute of the current start tag, as read.
struct kxmlparseattr_t {
  size_t NameAt;
  size_t NameLen;
  size_t Colon; // offset of ':' in the name, or npos
  std::string Val;
};

class kxmlparser_t {
 public:
  kxmlparser_t(const char *Text, size_t Len, bool Local, char *EMsg)
      : B_(Text), P_(Text), End_(Text + Len), Local_(Local), EMsg_(EMsg)
  {
  }

  ~kxmlparser_t() { KXMLDestroyE(&Root_); }

  int Run(kxml_t **EP);
  static bool IsURI(const std::string &U);

 private:
  const char *B_;
  const char *P_;
  const char *End_;
  bool Local_;
  char *EMsg_;
  kxml_t *Root_ = nullptr; // the outermost element, which holds the rest
  std::vector<kxmlparseopen_t> Open_;
  std::vector<kxmlparsens_t> Ns_;
  std::vector<kxmlparseattr_t> Attrs_;
  size_t AttrCount_ = 0;
  std::string Text_;     // the innermost element's first text being gathered
  std::string Name_;     // scratch for a name
  std::string Chars_;    // scratch for a run of character data
  std::vector<std::string> Ids_; // the "xml:id" values seen
  size_t TagAt_ = 0;     // where the current start tag begins
  bool Failed_ = false;

  size_t Left() const { return static_cast<size_t>(End_ - P_); }
  bool At(const char *Word) const
  {
    const size_t N = strlen(Word);
    return Left() >= N && memcmp(P_, Word, N) == 0;
  }

  int Fail(const char *What);
  int NoMemory();

  // Decodes the character at Q into *C; its length, or 0 for no valid UTF-8 XML character.
  size_t Char(const char *Q, unsigned int *C) const;
  static bool IsNameStart(unsigned int C);
  static bool IsNameChar(unsigned int C);
  static bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n'; }
  void SkipBlanks()
  {
    while (P_ < End_ && IsBlank(*P_))
      P_++;
  }

  size_t ReadName();
  bool ReadNCName(size_t *Len, size_t *Colon);
  bool ReadReference(std::string &Out);
  bool ReadAttrValue(std::string &Out);
  bool ReadUpTo(const char *Stop, const char *What, size_t *Len);
  bool ReadDecl();
  bool ReadMisc(bool Prolog);
  bool ReadComment(bool InElement);
  bool ReadPI(bool InElement);
  bool ReadCData();
  bool ReadCharData();
  bool ReadStartTag();
  bool ReadEndTag();
  bool ReadContent();

  const std::string *Lookup(const char *Prefix, size_t Len) const;
  bool DeclareNs(kxml_t *E, const char *Prefix, size_t PrefixLen, std::string &URI);

  // The value events of the element builder.
  void SetVal(std::string &Val);
  void ChildNode(const char *Content, size_t Len);
  void Characters(const char *S, size_t Len);
  void CData(const char *S, size_t Len);
  void DecodeRS(std::string &S);
  bool AddId(const std::string &Id);
};

int kxmlparser_t::Fail(const char *What)
{
  if (!Failed_) {
    int Line = 1;
    for (const char *Q = B_; Q < P_ && Q < End_; Q++)
      Line += (*Q == '\n');
    KUEMsgFail(EMsg_, "cannot parse XML (line %d): %s", Line, What);
  }
  Failed_ = true;
  return FAILURE;
}

int kxmlparser_t::NoMemory()
{
  if (!Failed_)
    KUEMsgFail(EMsg_, "cannot build XML tree: out of memory");
  Failed_ = true;
  return FAILURE;
}

size_t kxmlparser_t::Char(const char *Q, unsigned int *C) const
{
  const unsigned char *U = reinterpret_cast<const unsigned char *>(Q);
  const size_t Avail = static_cast<size_t>(End_ - Q);
  if (Avail == 0)
    return 0;
  if (U[0] < 0x80) {
    *C = U[0];
    return (U[0] >= 0x20 || U[0] == '\t' || U[0] == '\n' || U[0] == '\r') ? 1 : 0;
  }
  size_t Len;
  unsigned int V;
  if ((U[0] & 0xe0) == 0xc0) {
    V = U[0] & 0x1f;
    Len = 2;
  } else if ((U[0] & 0xf0) == 0xe0) {
    V = U[0] & 0x0f;
    Len = 3;
  } else if ((U[0] & 0xf8) == 0xf0) {
    V = U[0] & 0x07;
    Len = 4;
  } else {
    return 0;
  }
  if (Avail < Len)
    return 0;
  for (size_t I = 1; I < Len; I++) {
    if ((U[I] & 0xc0) != 0x80)
      return 0;
    V = (V << 6) | (U[I] & 0x3f);
  }
  static const unsigned int Min[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (V < Min[Len] || (V >= 0xd800 && V <= 0xdfff) || V == 0xfffe || V == 0xffff || V > 0x10ffff)
    return 0;
  *C = V;
  return Len;
}

bool kxmlparser_t::IsNameStart(unsigned int C)
{
  if (C < 0x80)
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == ':';
  return (C >= 0xc0 && C <= 0xd6) || (C >= 0xd8 && C <= 0xf6) || (C >= 0xf8 && C <= 0x2ff) ||
         (C >= 0x370 && C <= 0x37d) || (C >= 0x37f && C <= 0x1fff) || (C >= 0x200c && C <= 0x200d) ||
         (C >= 0x2070 && C <= 0x218f) || (C >= 0x2c00 && C <= 0x2fef) ||
         (C >= 0x3001 && C <= 0xd7ff) || (C >= 0xf900 && C <= 0xfdcf) ||
         (C >= 0xfdf0 && C <= 0xfffd) || (C >= 0x10000 && C <= 0xeffff);
}

bool kxmlparser_t::IsNameChar(unsigned int C)
{
  return IsNameStart(C) || (C >= '0' && C <= '9') || C == '-' || C == '.' || C == 0xb7 ||
         (C >= 0x300 && C <= 0x36f) || (C >= 0x203f && C <= 0x2040);
}

// Reads a name (colons included) at P_; its length, 0 when there is none.
size_t kxmlparser_t::ReadName()
{
  const char *S = P_;
  unsigned int C = 0;
  size_t N = Char(P_, &C);
  if (N == 0 || !IsNameStart(C))
    return 0;
  const char *Q = P_ + N;
  while (Q < End_ && (N = Char(Q, &C)) > 0 && IsNameChar(C))
    Q += N;
  if (!Local_ && static_cast<size_t>(Q - S) > KXMLParseMaxName)
    return 0;
  P_ = Q;
  return static_cast<size_t>(Q - S);
}

// Reads a qualified name: a name without a colon, or two joined by one. *Colon is the
// colon's offset in the name, npos without one.
bool kxmlparser_t::ReadNCName(size_t *Len, size_t *Colon)
{
  const char *S = P_;
  *Len = ReadName();
  *Colon = std::string::npos;
  if (*Len == 0)
    return false;
  const char *C1 = static_cast<const char *>(memchr(S, ':', *Len));
  if (C1 == nullptr)
    return true;
  *Colon = static_cast<size_t>(C1 - S);
  // Neither part empty, no second colon, and the local part starts as a name does.
  if (*Colon == 0 || *Colon + 1 == *Len || memchr(C1 + 1, ':', *Len - *Colon - 1) != nullptr)
    return false;
  unsigned int C = 0;
  const char *Save = P_;
  P_ = C1 + 1;
  const bool OK = Char(P_, &C) > 0 && IsNameStart(C);
  P_ = Save;
  return OK;
}

// Reads the reference at P_ ('&'): a character reference or one of the five predefined
// entities; appends the character.
bool kxmlparser_t::ReadReference(std::string &Out)
{
  P_++;
  if (P_ < End_ && *P_ == '#') {
    P_++;
    const bool Hex = P_ < End_ && *P_ == 'x';
    if (Hex)
      P_++;
    unsigned int C = 0;
    size_t Digits = 0;
    for (; P_ < End_ && *P_ != ';'; P_++, Digits++) {
      int D;
      if (*P_ >= '0' && *P_ <= '9')
        D = *P_ - '0';
      else if (Hex && *P_ >= 'a' && *P_ <= 'f')
        D = *P_ - 'a' + 10;
      else if (Hex && *P_ >= 'A' && *P_ <= 'F')
        D = *P_ - 'A' + 10;
      else
        return Fail("invalid character reference") == SUCCESS;
      C = C * (Hex ? 16 : 10) + static_cast<unsigned int>(D);
      if (C > 0x10ffff)
        C = 0x110000;
    }
    if (P_ >= End_ || Digits == 0)
      return Fail("invalid character reference") == SUCCESS;
    P_++;
    const bool Valid = (C >= 0x20 && C <= 0xd7ff) || C == 0x9 || C == 0xa || C == 0xd ||
                       (C >= 0xe000 && C <= 0xfffd) || (C >= 0x10000 && C <= 0x10ffff);
    if (!Valid)
      return Fail("character reference to an invalid character") == SUCCESS;
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xc0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3f));
    } else if (C < 0x10000) {
      Out += static_cast<char>(0xe0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3f));
      Out += static_cast<char>(0x80 | (C & 0x3f));
    } else {
      Out += static_cast<char>(0xf0 | (C >> 18));
      Out += static_cast<char>(0x80 | ((C >> 12) & 0x3f));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3f));
      Out += static_cast<char>(0x80 | (C & 0x3f));
    }
    return true;
  }
  static const struct {
    const char *Name;
    char C;
  } Entities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
  for (const auto &En : Entities) {
    if (At(En.Name)) {
      P_ += strlen(En.Name);
      Out += En.C;
      return true;
    }
  }
  if (ReadName() > 0 && P_ < End_ && *P_ == ';')
    return Fail("entity not defined (no entities are accepted)") == SUCCESS;
  return Fail("malformed entity reference") == SUCCESS;
}

// Reads a quoted attribute value at P_ into Out, decoded and with white space normalised.
bool kxmlparser_t::ReadAttrValue(std::string &Out)
{
  Out.clear();
  if (P_ >= End_ || (*P_ != '"' && *P_ != '\''))
    return Fail("attribute value expected in quotes") == SUCCESS;
  const char Quote = *P_++;
  while (true) {
    const char *Run = P_;
    while (P_ < End_ && *P_ != Quote && *P_ != '&' && *P_ != '<' &&
           static_cast<unsigned char>(*P_) >= 0x20 && static_cast<unsigned char>(*P_) < 0x80)
      P_++;
    Out.append(Run, static_cast<size_t>(P_ - Run));
    if (P_ >= End_)
      return Fail("attribute value not ended") == SUCCESS;
    const char C = *P_;
    if (C == Quote) {
      P_++;
      break;
    }
    if (C == '<')
      return Fail("'<' in an attribute value") == SUCCESS;
    if (C == '&') {
      if (!ReadReference(Out))
        return false;
    } else if (C == '\t' || C == '\n') {
      Out += ' ';
      P_++;
    } else {
      unsigned int U = 0;
      const size_t N = Char(P_, &U);
      if (N == 0)
        return Fail("invalid character in an attribute value") == SUCCESS;
      Out.append(P_, N);
      P_ += N;
    }
    if (!Local_ && static_cast<size_t>(P_ - B_) - TagAt_ > KXMLParseMaxTag)
      return Fail("attribute value too long") == SUCCESS;
  }
  if (!Local_ && static_cast<size_t>(P_ - B_) - 1 - TagAt_ > KXMLParseMaxTag)
    return Fail("attribute value too long") == SUCCESS;
  return true;
}

// Checks the characters from P_ up to Stop and moves past Stop; *Len the length before it.
bool kxmlparser_t::ReadUpTo(const char *Stop, const char *What, size_t *Len)
{
  const char *S = P_;
  const size_t StopLen = strlen(Stop);
  while (true) {
    if (Left() < StopLen)
      return Fail(What) == SUCCESS;
    if (memcmp(P_, Stop, StopLen) == 0)
      break;
    unsigned int C = 0;
    const size_t N = Char(P_, &C);
    if (N == 0)
      return Fail("invalid character") == SUCCESS;
    P_ += N;
  }
  *Len = static_cast<size_t>(P_ - S);
  P_ += StopLen;
  if (!Local_ && *Len > KXMLParseMaxText)
    return Fail("text node too long") == SUCCESS;
  return true;
}

// The XML declaration at the very start, when there is one; its encoding was taken before.
bool kxmlparser_t::ReadDecl()
{
  if (!(At("<?xml") && Left() > 5 && (IsBlank(P_[5]))))
    return true;
  P_ += 5;
  std::string V;
  auto Attr = [&](const char *Name, bool Required) -> int {
    const char *Save = P_;
    SkipBlanks();
    if (Save == P_ || !At(Name)) {
      P_ = Save;
      return Required ? -1 : 0;
    }
    P_ += strlen(Name);
    SkipBlanks();
    if (P_ >= End_ || *P_ != '=')
      return -1;
    P_++;
    SkipBlanks();
    if (P_ >= End_ || (*P_ != '"' && *P_ != '\''))
      return -1;
    const char Q = *P_++;
    const char *S = P_;
    while (P_ < End_ && *P_ != Q && *P_ != '<' && *P_ != '&')
      P_++;
    if (P_ >= End_ || *P_ != Q)
      return -1;
    V.assign(S, static_cast<size_t>(P_ - S));
    P_++;
    return 1;
  };
  if (Attr("version", true) != 1)
    return Fail("malformed XML declaration: version expected") == SUCCESS;
  if (V.size() < 3 || V[0] != '1' || V[1] != '.' ||
      V.find_first_not_of("0123456789", 2) != std::string::npos)
    return Fail("unsupported XML version") == SUCCESS;
  const int Enc = Attr("encoding", false);
  if (Enc < 0)
    return Fail("malformed XML declaration") == SUCCESS;
  if (Enc == 1 && (V.empty() || !((V[0] >= 'A' && V[0] <= 'Z') || (V[0] >= 'a' && V[0] <= 'z')) ||
                   V.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789._-") != std::string::npos))
    return Fail("malformed encoding name") == SUCCESS;
  const int Alone = Attr("standalone", false);
  if (Alone < 0 || (Alone == 1 && V != "yes" && V != "no"))
    return Fail("malformed XML declaration") == SUCCESS;
  SkipBlanks();
  if (!At("?>"))
    return Fail("malformed XML declaration") == SUCCESS;
  P_ += 2;
  return true;
}

// Comments, processing instructions and white space outside the root element. Prolog: before
// it, where a document type declaration would be.
bool kxmlparser_t::ReadMisc(bool Prolog)
{
  while (true) {
    SkipBlanks();
    if (At("<!--")) {
      if (!ReadComment(false))
        return false;
    } else if (At("<?")) {
      if (!ReadPI(false))
        return false;
    } else if (At("<!DOCTYPE")) {
      if (!Prolog)
        return Fail("extra content at the end of the document") == SUCCESS;
      if (!Failed_)
        KUEMsgFail(EMsg_, "XML document type declarations are not accepted");
      Failed_ = true;
      return false;
    } else {
      return true;
    }
  }
}

bool kxmlparser_t::ReadComment(bool InElement)
{
  P_ += 4;
  const char *S = P_;
  size_t Len = 0;
  if (!ReadUpTo("--", "comment not ended", &Len))
    return false;
  if (P_ >= End_ || *P_ != '>')
    return Fail("'--' in a comment") == SUCCESS;
  P_++;
  if (InElement)
    ChildNode(S, Len);
  return true;
}

bool kxmlparser_t::ReadPI(bool InElement)
{
  P_ += 2;
  const char *T = P_;
  const size_t TLen = ReadName();
  if (TLen == 0)
    return Fail("processing instruction target expected") == SUCCESS;
  if (memchr(T, ':', TLen) != nullptr)
    return Fail("colon in a processing instruction target") == SUCCESS;
  if (TLen == 3 && (T[0] | 0x20) == 'x' && (T[1] | 0x20) == 'm' && (T[2] | 0x20) == 'l')
    return Fail("XML declaration allowed only at the start") == SUCCESS;
  if (At("?>")) {
    P_ += 2;
    if (InElement)
      ChildNode(nullptr, 0);
    return true;
  }
  if (P_ >= End_ || !IsBlank(*P_))
    return Fail("malformed processing instruction") == SUCCESS;
  SkipBlanks();
  const char *S = P_;
  size_t Len = 0;
  if (!ReadUpTo("?>", "processing instruction not ended", &Len))
    return false;
  if (InElement)
    ChildNode(S, Len);
  return true;
}

bool kxmlparser_t::ReadCData()
{
  P_ += 9;
  const char *S = P_;
  size_t Len = 0;
  if (!ReadUpTo("]]>", "CDATA section not ended", &Len))
    return false;
  CData(S, Len);
  return !Failed_;
}

// Character data up to the next '<' (or the end).
bool kxmlparser_t::ReadCharData()
{
  std::string &Buf = Chars_;
  Buf.clear();
  while (P_ < End_ && *P_ != '<') {
    const char *Run = P_;
    while (P_ < End_ && *P_ != '<' && *P_ != '&' && *P_ != ']' &&
           static_cast<unsigned char>(*P_) >= 0x20 && static_cast<unsigned char>(*P_) < 0x80)
      P_++;
    Buf.append(Run, static_cast<size_t>(P_ - Run));
    if (P_ >= End_ || *P_ == '<')
      break;
    if (*P_ == '&') {
      if (!ReadReference(Buf))
        return false;
    } else if (*P_ == ']') {
      if (At("]]>"))
        return Fail("']]>' in content") == SUCCESS;
      Buf += *P_++;
    } else {
      unsigned int C = 0;
      const size_t N = Char(P_, &C);
      if (N == 0)
        return Fail("invalid character") == SUCCESS;
      Buf.append(P_, N);
      P_ += N;
    }
  }
  if (!Buf.empty())
    Characters(Buf.data(), Buf.size());
  return !Failed_;
}

const std::string *kxmlparser_t::Lookup(const char *Prefix, size_t Len) const
{
  for (size_t I = Ns_.size(); I-- > 0;) {
    const kxmlparsens_t &N = Ns_[I];
    if (N.Prefix.size() == Len && memcmp(N.Prefix.data(), Prefix, Len) == 0)
      return &N.URI;
  }
  return nullptr;
}

// A URI reference as the namespace check takes it: scheme, authority, path, query and
// fragment of the generic syntax, made of its own characters or percent escapes.
bool kxmlparser_t::IsURI(const std::string &U)
{
  auto Unreserved = [](char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
           C == '-' || C == '.' || C == '_' || C == '~';
  };
  auto SubDelim = [](char C) { return C != '\0' && strchr("!$&'()*+,;=", C) != nullptr; };
  auto Hex = [](char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
  };
  const char *P = U.c_str();
  // One character of Extra, or a character of a path segment; P moves past it.
  auto PChar = [&](const char *Extra) {
    if (*P == '%') {
      if (!Hex(P[1]) || !Hex(P[2]))
        return false;
      P += 3;
      return true;
    }
    if (*P != '\0' && (Unreserved(*P) || SubDelim(*P) || strchr(Extra, *P) != nullptr)) {
      P++;
      return true;
    }
    return false;
  };
  // The scheme, when the text before the first ':' is one.
  const char *Q = P;
  bool Scheme = false;
  if ((*Q >= 'A' && *Q <= 'Z') || (*Q >= 'a' && *Q <= 'z')) {
    for (Q++; (*Q >= 'A' && *Q <= 'Z') || (*Q >= 'a' && *Q <= 'z') || (*Q >= '0' && *Q <= '9') ||
              *Q == '+' || *Q == '-' || *Q == '.';
         Q++) {
    }
    if (*Q == ':') {
      Scheme = true;
      P = Q + 1;
    }
  }
  if (P[0] == '/' && P[1] == '/') {
    P += 2;
    // [userinfo "@"] host [":" port]
    const char *S = P;
    while (PChar(":")) {
    }
    if (*P == '@') {
      P++;
    } else {
      P = S;
    }
    if (*P == '[') {
      while (*P != '\0' && *P != ']')
        P++;
      if (*P != ']')
        return false;
      P++;
    } else {
      while (PChar("")) {
      }
    }
    if (*P == ':') {
      for (P++; *P >= '0' && *P <= '9'; P++) {
      }
    }
    if (*P != '\0' && *P != '/' && *P != '?' && *P != '#')
      return false;
  } else if (!Scheme) {
    // A relative path's first segment holds no ':'.
    while (PChar("@")) {
    }
    if (*P == ':')
      return false;
  }
  while (*P == '/' || PChar(":@")) {
    if (*P == '/')
      P++;
  }
  if (*P == '?') {
    for (P++; *P == '/' || *P == '?' || PChar(":@");) {
      if (*P == '/' || *P == '?')
        P++;
    }
  }
  if (*P == '#') {
    for (P++; *P == '/' || *P == '?' || PChar(":@");) {
      if (*P == '/' || *P == '?')
        P++;
    }
  }
  return *P == '\0';
}

// Declares Prefix (PrefixLen 0: the default namespace) as URI for the element being started
// and keeps the declaration as E's attribute.
bool kxmlparser_t::DeclareNs(kxml_t *E, const char *Prefix, size_t PrefixLen, std::string &URI)
{
  const std::string P(Prefix, PrefixLen);
  if (P == "xmlns")
    return Fail("the xmlns prefix cannot be declared") == SUCCESS;
  if (P == "xml" || URI == KXMLParseXMLNs || URI == KXMLParseXMLNsNs)
    return Fail("the xml namespace cannot be declared") == SUCCESS;
  if (PrefixLen > 0 && URI.empty())
    return Fail("empty namespace for a prefix") == SUCCESS;
  if (!URI.empty() && !IsURI(URI))
    return Fail("namespace is not a valid URI") == SUCCESS;
  const size_t Own = Open_.empty() ? 0 : Open_.back().NsCount;
  for (size_t I = Ns_.size() - Own; I < Ns_.size(); I++)
    if (Ns_[I].Prefix == P)
      return Fail("namespace declared twice") == SUCCESS;
  Ns_.push_back({P, URI});
  Open_.back().NsCount++;
  Name_ = "xmlns";
  if (PrefixLen > 0) {
    Name_ += ':';
    Name_ += P;
  }
  if (KXMLSetAttr(E, Name_.c_str(), URI.c_str(), kdfString) == FAILURE)
    return NoMemory() == SUCCESS;
  return true;
}

// An "xml:id" value: a name without a colon (blanks around it allowed), not given before.
bool kxmlparser_t::AddId(const std::string &Id)
{
  const size_t From = Id.find_first_not_of(" \t\n\r");
  const size_t To = Id.find_last_not_of(" \t\n\r");
  const std::string Name = (From == std::string::npos) ? "" : Id.substr(From, To - From + 1);
  if (Name.empty() || Name.find(':') != std::string::npos || KXMLIsName(Name.c_str()) != TRUE)
    return Fail("xml:id value is not a name") == SUCCESS;
  for (const std::string &Seen : Ids_)
    if (Seen == Id)
      return Fail("xml:id value given twice") == SUCCESS;
  Ids_.push_back(Id);
  return true;
}

void kxmlparser_t::DecodeRS(std::string &S)
{
  size_t At = S.find("~rs;");
  while (At != std::string::npos) {
    S.replace(At, 4, 1, KXMLParseRS);
    At = S.find("~rs;", At + 1);
  }
}

void kxmlparser_t::SetVal(std::string &Val)
{
  if (Val.empty())
    return;
  DecodeRS(Val);
  if (KXMLSetVal(Open_.back().E, Val.c_str(), kdfString) == FAILURE)
    NoMemory();
}

void kxmlparser_t::ChildNode(const char *Content, size_t Len)
{
  if (Open_.empty())
    return;
  kxmlparseopen_t &O = Open_.back();
  if (O.First == 1 || O.First == 3) {
    O.First = 2;
    SetVal(Text_);
  } else if (O.First == 0) {
    O.First = 2;
    if (Content != nullptr && Len > 0) {
      Text_.assign(Content, Len);
      SetVal(Text_);
    }
  }
}

void kxmlparser_t::Characters(const char *S, size_t Len)
{
  kxmlparseopen_t &O = Open_.back();
  if (O.First == 0) {
    O.First = 1;
    Text_.assign(S, Len);
  } else if (O.First == 1) {
    Text_.append(S, Len);
  } else if (O.First == 3) {
    O.First = 2;
    SetVal(Text_);
  }
}

void kxmlparser_t::CData(const char *S, size_t Len)
{
  kxmlparseopen_t &O = Open_.back();
  if (O.First == 0) {
    O.First = 3;
    Text_.assign(S, Len);
  } else if (O.First == 3) {
    Text_.append(S, Len);
  } else if (O.First == 1) {
    O.First = 2;
    SetVal(Text_);
  }
}

// The start tag at P_ ('<'): a new open element (or a finished empty one).
bool kxmlparser_t::ReadStartTag()
{
  const int MaxDepth = Local_ ? KXMLMaxLocalDepth : KXMLMaxDepth;
  if (static_cast<int>(Open_.size()) + 1 > MaxDepth) {
    if (!Failed_)
      KUEMsgFail(EMsg_, "XML nested deeper than %d elements is not accepted", MaxDepth);
    Failed_ = true;
    return false;
  }
  ChildNode(nullptr, 0);
  if (Failed_)
    return false;
  TagAt_ = static_cast<size_t>(P_ - B_);
  P_++;
  const size_t NameAt = static_cast<size_t>(P_ - B_);
  size_t NameLen = 0;
  size_t Colon = 0;
  if (!ReadNCName(&NameLen, &Colon))
    return Fail("element name expected") == SUCCESS;

  // The attributes, each after white space.
  AttrCount_ = 0;
  bool Empty = false;
  while (true) {
    const char *Save = P_;
    SkipBlanks();
    if (At("/>")) {
      P_ += 2;
      Empty = true;
      break;
    }
    if (P_ < End_ && *P_ == '>') {
      P_++;
      break;
    }
    if (P_ == Save)
      return Fail("white space expected between attributes") == SUCCESS;
    const size_t MaxAttrs = static_cast<size_t>(Local_ ? KXMLMaxLocalAttrs : KXMLMaxAttrs);
    if (AttrCount_ == MaxAttrs) {
      if (!Failed_)
        KUEMsgFail(EMsg_, "XML element with more than %zu attributes is not accepted", MaxAttrs);
      Failed_ = true;
      return false;
    }
    if (AttrCount_ == Attrs_.size())
      Attrs_.emplace_back();
    kxmlparseattr_t &A = Attrs_[AttrCount_];
    A.NameAt = static_cast<size_t>(P_ - B_);
    if (!ReadNCName(&A.NameLen, &A.Colon))
      return Fail("attribute name expected") == SUCCESS;
    SkipBlanks();
    if (P_ >= End_ || *P_ != '=')
      return Fail("'=' expected after an attribute name") == SUCCESS;
    P_++;
    SkipBlanks();
    if (!ReadAttrValue(A.Val))
      return false;
    for (size_t I = 0; I < AttrCount_; I++)
      if (Attrs_[I].NameLen == A.NameLen && memcmp(B_ + Attrs_[I].NameAt, B_ + A.NameAt, A.NameLen) == 0)
        return Fail("attribute given twice") == SUCCESS;
    AttrCount_++;
  }

  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, std::string(B_ + NameAt, NameLen).c_str()) == FAILURE)
    return NoMemory() == SUCCESS;
  if (Open_.empty()) {
    Root_ = E;
  } else if (KXMLAddE(Open_.back().E, E) == FAILURE) {
    KXMLDestroyE(&E);
    return NoMemory() == SUCCESS;
  }
  Open_.push_back({E, NameAt, NameLen, 0, 0});

  // Namespace declarations first, as the attributes they were written as.
  for (size_t I = 0; I < AttrCount_; I++) {
    kxmlparseattr_t &A = Attrs_[I];
    const char *N = B_ + A.NameAt;
    if (A.NameLen == 5 && memcmp(N, "xmlns", 5) == 0) {
      if (!DeclareNs(E, "", 0, A.Val))
        return false;
    } else if (A.Colon == 5 && memcmp(N, "xmlns", 5) == 0) {
      if (!DeclareNs(E, N + 6, A.NameLen - 6, A.Val))
        return false;
    }
  }
  // The element's and the attributes' prefixes must be declared ("xml" always is).
  auto Declared = [&](const char *N, size_t Len) {
    return (Len == 3 && memcmp(N, "xml", 3) == 0) || Lookup(N, Len) != nullptr;
  };
  if (Colon != std::string::npos && !Declared(B_ + NameAt, Colon))
    return Fail("namespace prefix not declared") == SUCCESS;
  for (size_t I = 0; I < AttrCount_; I++) {
    kxmlparseattr_t &A = Attrs_[I];
    const char *N = B_ + A.NameAt;
    if ((A.NameLen == 5 || A.Colon == 5) && memcmp(N, "xmlns", 5) == 0)
      continue;
    if (A.Colon != std::string::npos) {
      if (!Declared(N, A.Colon))
        return Fail("namespace prefix not declared") == SUCCESS;
      if (A.Colon == 3 && memcmp(N, "xml", 3) == 0 && A.NameLen == 6 && memcmp(N + 4, "id", 2) == 0 &&
          !AddId(A.Val))
        return false;
      // Two attributes of one name in one namespace, under different prefixes.
      const std::string *U = (A.Colon == 3 && memcmp(N, "xml", 3) == 0) ? nullptr : Lookup(N, A.Colon);
      for (size_t J = 0; J < I; J++) {
        const kxmlparseattr_t &O = Attrs_[J];
        const char *ON = B_ + O.NameAt;
        if (O.Colon == std::string::npos || O.NameLen - O.Colon != A.NameLen - A.Colon ||
            memcmp(ON + O.Colon, N + A.Colon, A.NameLen - A.Colon) != 0 || (O.Colon == 5 && memcmp(ON, "xmlns", 5) == 0))
          continue;
        const std::string *OU = (O.Colon == 3 && memcmp(ON, "xml", 3) == 0) ? nullptr : Lookup(ON, O.Colon);
        if (U != nullptr && OU != nullptr && *U == *OU)
          return Fail("attribute given twice in one namespace") == SUCCESS;
      }
    }
    if (A.Val.empty())
      continue;
    DecodeRS(A.Val);
    Name_.assign(N, A.NameLen);
    if (KXMLSetAttr(E, Name_.c_str(), A.Val.c_str(), kdfString) == FAILURE)
      return NoMemory() == SUCCESS;
  }
  if (Empty) {
    Ns_.resize(Ns_.size() - Open_.back().NsCount);
    Open_.pop_back();
    }
  return true;
}

// The end tag at P_ ("</"), closing the innermost open element.
bool kxmlparser_t::ReadEndTag()
{
  P_ += 2;
  const kxmlparseopen_t &O = Open_.back();
  if (Left() < O.NameLen || memcmp(P_, B_ + O.NameAt, O.NameLen) != 0)
    return Fail("end tag does not match the start tag") == SUCCESS;
  P_ += O.NameLen;
  unsigned int C = 0;
  if (P_ < End_ && Char(P_, &C) > 0 && IsNameChar(C))
    return Fail("end tag does not match the start tag") == SUCCESS;
  SkipBlanks();
  if (P_ >= End_ || *P_ != '>')
    return Fail("'>' expected at the end of an end tag") == SUCCESS;
  P_++;
  if (O.First == 1 || O.First == 3)
    SetVal(Text_);
  if (Failed_)
    return false;
  Ns_.resize(Ns_.size() - O.NsCount);
  Open_.pop_back();
  return true;
}

// The root element and everything in it.
bool kxmlparser_t::ReadContent()
{
  if (P_ >= End_ || *P_ != '<')
    return Fail(P_ >= End_ ? "document is empty" : "start tag expected") == SUCCESS;
  if (!ReadStartTag())
    return false;
  while (!Open_.empty()) {
    if (P_ >= End_)
      return Fail("premature end of text: element not closed") == SUCCESS;
    bool OK;
    if (*P_ != '<')
      OK = ReadCharData();
    else if (At("</"))
      OK = ReadEndTag();
    else if (At("<!--"))
      OK = ReadComment(true);
    else if (At("<![CDATA["))
      OK = ReadCData();
    else if (At("<?"))
      OK = ReadPI(true);
    else if (At("<!"))
      OK = Fail("markup not accepted in content") == SUCCESS;
    else
      OK = ReadStartTag();
    if (!OK || Failed_)
      return false;
  }
  return true;
}

int kxmlparser_t::Run(kxml_t **EP)
{
  if (At("\xef\xbb\xbf"))
    P_ += 3;
  if (!ReadDecl() || !ReadMisc(true) || !ReadContent() || !ReadMisc(false))
    return FAILURE;
  if (P_ < End_)
    return Fail("extra content at the end of the document");
  *EP = Root_;
  Root_ = nullptr;
  return SUCCESS;
}

// The encoding named in the XML declaration at the start of Text ("" without one).
std::string KXMLParseEncoding(const char *Text, size_t Len)
{
  const char *P = Text;
  const char *End = Text + Len;
  if (Len >= 3 && memcmp(P, "\xef\xbb\xbf", 3) == 0)
    P += 3;
  if (End - P < 6 || memcmp(P, "<?xml", 5) != 0 ||
      (P[5] != ' ' && P[5] != '\t' && P[5] != '\n' && P[5] != '\r'))
    return "";
  const char *DeclEnd = static_cast<const char *>(memmem(P, static_cast<size_t>(End - P), "?>", 2));
  if (DeclEnd == nullptr)
    return "";
  const std::string Decl(P, static_cast<size_t>(DeclEnd - P));
  const size_t At = Decl.find("encoding");
  if (At == std::string::npos)
    return "";
  size_t Q = Decl.find_first_of("\"'", At);
  if (Q == std::string::npos)
    return "";
  const size_t E = Decl.find(Decl[Q], Q + 1);
  if (E == std::string::npos)
    return "";
  std::string Name = Decl.substr(Q + 1, E - Q - 1);
  for (char &C : Name)
    if (C >= 'a' && C <= 'z')
      C = static_cast<char>(C - 'a' + 'A');
  return Name;
}

} // namespace

bool KXMLIsNamespaceURI(const std::string &URI)
{
  return !URI.empty() && kxmlparser_t::IsURI(URI);
}

int KXMLParseText(const char *Start, const char *End, bool Local, kxml_t **EP, char *EMsg)
{
  if (EP == nullptr || Start == nullptr || End < Start)
    return KUEMsgFail(EMsg, "no XML text");
  *EP = nullptr;
  const size_t Len = static_cast<size_t>(End - Start);
  // Text declared in ISO-8859-1 is read as its UTF-8 form; every other encoding but UTF-8
  // (and ASCII, a part of it) is refused.
  std::string Work;
  const std::string Enc = KXMLParseEncoding(Start, Len);
  const bool Latin1 = Enc == "ISO-8859-1" || Enc == "LATIN1" || Enc == "ISO_8859-1" ||
                      Enc == "ISO-LATIN-1" || Enc == "L1";
  if (!Enc.empty() && !Latin1 && Enc != "UTF-8" && Enc != "UTF8" && Enc != "US-ASCII" &&
      Enc != "ASCII")
    return KUEMsgFail(EMsg, "cannot parse XML (line 1): encoding %.64s not supported", Enc.c_str());
  const char *Text = Start;
  size_t TextLen = Len;
  if (Latin1) {
    Work.reserve(Len + Len / 8);
    for (size_t I = 0; I < Len; I++) {
      const unsigned char C = static_cast<unsigned char>(Start[I]);
      if (C < 0x80) {
        Work += static_cast<char>(C);
      } else {
        Work += static_cast<char>(0xc0 | (C >> 6));
        Work += static_cast<char>(0x80 | (C & 0x3f));
      }
    }
  }
  // Line ends: CR LF and a lone CR are read as LF.
  if (memchr(Latin1 ? Work.data() : Start, '\r', Latin1 ? Work.size() : Len) != nullptr) {
    std::string In;
    In.swap(Work);
    const char *S = Latin1 ? In.data() : Start;
    const size_t N = Latin1 ? In.size() : Len;
    Work.clear();
    Work.reserve(N);
    for (size_t I = 0; I < N; I++) {
      if (S[I] == '\r') {
        Work += '\n';
        if (I + 1 < N && S[I + 1] == '\n')
          I++;
      } else {
        Work += S[I];
      }
    }
  }
  if (!Work.empty() || Latin1) {
    Text = Work.data();
    TextLen = Work.size();
  }
  kxmlparser_t Parser(Text, TextLen, Local, EMsg);
  return Parser.Run(EP);
}
