// The text form of kxml_t trees. Writing produces the text libxml2 would serialise for the
// tree, directly; reading lets libxml2 parse the text and builds the tree from the parser's
// events. On top of the library: RS (0x1E), which is no XML character, travels in values and
// attribute values as "~rs;" (other text that XML cannot carry is mended so that the
// document stays readable), there is no declaration and no final line break, large "Data"
// documents may be sent in the compressed form, and a text may hold a sequence of elements
// read one at a time through a tail pointer.
//
// Parsing is hardened for text from outside: document type declarations stop the parser
// (so no entity can be defined, loaded or expanded), no network access, and nesting is
// limited. libxml2's own amplification and size limits stay on except for trusted local
// text.
#include "KXML.h"
#include "KXMLInit.h"
#include "KXMLWrite.h"

#include <climits>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "KUCode.h"
#include "KUMem.h"
#include "KUStr.h"

// Replies above this many characters are sent compressed when allowed.
static constexpr size_t __KXMLCompressThreshold = 32768;
// The root name whose documents may be compressed.
static const char *const __KXMLCompressRoot = "Data";
// Written in place of RS inside element values.
static const char __KXMLRSText[] = "~rs;";
static const char __KXMLRS = 0x1e;
// First buffer size of KXMLToXString.
static constexpr int __KXMLXStringSize = 65536;

// libxml2 must be initialised once before threads use it.
static void __KXMLInit()
{
  static std::once_flag Once;
  std::call_once(Once, [] { xmlInitParser(); });
}

void KXMLInitialize()
{
  __KXMLInit();
}

static const xmlChar *__X(const char *S)
{
  return reinterpret_cast<const xmlChar *>(S);
}

static bool __KXMLIsName(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return false;
  // The names this system writes: an ASCII letter or '_', then letters, digits, '_', '-'
  // and '.', are XML names without asking the library; any other is left to it.
  auto Start = [](unsigned char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
  };
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Name);
  if (Start(*P)) {
    for (P++; Start(*P) || (*P >= '0' && *P <= '9') || *P == '-' || *P == '.'; P++) {
    }
    if (*P == '\0')
      return true;
  }
  return xmlValidateName(__X(Name), 0) == 0;
}

// Length of the valid UTF-8 sequence of an XML character at P, or 0 when there is none.
static int __KXMLCharLen(const unsigned char *P)
{
  unsigned int C;
  int Len;
  if (P[0] < 0x80) {
    return (P[0] >= 0x20 || P[0] == '\t' || P[0] == '\n' || P[0] == '\r') ? 1 : 0;
  } else if ((P[0] & 0xe0) == 0xc0) {
    C = P[0] & 0x1f;
    Len = 2;
  } else if ((P[0] & 0xf0) == 0xe0) {
    C = P[0] & 0x0f;
    Len = 3;
  } else if ((P[0] & 0xf8) == 0xf0) {
    C = P[0] & 0x07;
    Len = 4;
  } else {
    return 0;
  }
  for (int I = 1; I < Len; I++) {
    if ((P[I] & 0xc0) != 0x80)
      return 0;
    C = (C << 6) | (P[I] & 0x3f);
  }
  static const unsigned int Min[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (C < Min[Len] || (C >= 0xd800 && C <= 0xdfff) || C == 0xfffe || C == 0xffff || C > 0x10ffff)
    return 0;
  return Len;
}

// The text of a value or attribute value as the library is to get it: RS written as "~rs;";
// a byte that starts no valid UTF-8 character is taken as Latin-1, and a control character
// that XML cannot carry becomes "?". Either way the document stays readable. Returns Val
// itself when nothing needs changing, else Out.
static const char *__KXMLCleanText(const char *Val, std::string &Out)
{
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Val);
  int Len;
  while (*P != '\0' && *P != __KXMLRS && (Len = __KXMLCharLen(P)) > 0)
    P += Len;
  if (*P == '\0')
    return Val;
  Out.assign(Val, reinterpret_cast<const char *>(P) - Val);
  while (*P != '\0') {
    if (*P == __KXMLRS) {
      Out += __KXMLRSText;
      P++;
    } else if ((Len = __KXMLCharLen(P)) > 0) {
      Out.append(reinterpret_cast<const char *>(P), Len);
      P += Len;
    } else if (*P >= 0x80) {
      Out += static_cast<char>(0xc0 | (*P >> 6));
      Out += static_cast<char>(0x80 | (*P & 0x3f));
      P++;
    } else {
      Out += '?';
      P++;
    }
  }
  return Out.c_str();
}

// Every "~rs;" of Text becomes RS again.
static void __KXMLDecodeRS(std::string &Text)
{
  size_t At = Text.find(__KXMLRSText);
  while (At != std::string::npos) {
    Text.replace(At, sizeof(__KXMLRSText) - 1, 1, __KXMLRS);
    At = Text.find(__KXMLRSText, At + 1);
  }
}

// -- writing
//
// The text is written directly, exactly as libxml2 serialises the equivalent document (no
// encoding declared): in character data "<", ">" and "&" as entities, CR and every non-ASCII
// character as a hexadecimal character reference; in attribute values also '"', LF, CR and
// TAB as references; a CDATA section holding "]]>" is split after "]]".

static const char __KXMLHex[] = "0123456789ABCDEF";

// Appends "&#x<hex>;" for character C (upper-case digits, no leading zeros).
static void __KXMLHexRef(std::string &Out, unsigned int C)
{
  char Buf[16];
  int N = 0;
  do {
    Buf[N++] = __KXMLHex[C & 0xf];
    C >>= 4;
  } while (C != 0);
  Out += "&#x";
  while (N > 0)
    Out += Buf[--N];
  Out += ';';
}

// Decodes the (valid) UTF-8 sequence at P into *C; returns its length.
static int __KXMLDecode(const unsigned char *P, unsigned int *C)
{
  if (P[0] < 0xe0) {
    *C = ((P[0] & 0x1fu) << 6) | (P[1] & 0x3fu);
    return 2;
  }
  if (P[0] < 0xf0) {
    *C = ((P[0] & 0x0fu) << 12) | ((P[1] & 0x3fu) << 6) | (P[2] & 0x3fu);
    return 3;
  }
  *C = ((P[0] & 0x07u) << 18) | ((P[1] & 0x3fu) << 12) | ((P[2] & 0x3fu) << 6) | (P[3] & 0x3fu);
  return 4;
}

// Appends Text (as __KXMLCleanText gives it) escaped as character data, or as an attribute
// value when Attr.
static void __KXMLEscape(std::string &Out, const char *Text, bool Attr)
{
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Text);
  const unsigned char *Run = P;
  while (*P != '\0') {
    const unsigned char B = *P;
    const char *Ent = nullptr;
    if (B == '<')
      Ent = "&lt;";
    else if (B == '>')
      Ent = "&gt;";
    else if (B == '&')
      Ent = "&amp;";
    else if (B == '\r')
      Ent = Attr ? "&#13;" : "&#xD;";
    else if (Attr && B == '"')
      Ent = "&quot;";
    else if (Attr && B == '\n')
      Ent = "&#10;";
    else if (Attr && B == '\t')
      Ent = "&#9;";
    else if (B < 0x80) {
      P++;
      continue;
    }
    Out.append(reinterpret_cast<const char *>(Run), P - Run);
    if (Ent != nullptr) {
      Out += Ent;
      P++;
    } else {
      unsigned int C = 0;
      P += __KXMLDecode(P, &C);
      __KXMLHexRef(Out, C);
    }
    Run = P;
  }
  Out.append(reinterpret_cast<const char *>(Run), P - Run);
}

// Appends a value or attribute value: mended as __KXMLCleanText does, then escaped.
static void __KXMLWriteText(std::string &Out, const char *Val, bool Attr, std::string &Scratch)
{
  // Printable ASCII other than the escaped characters (most values: numbers, names, states)
  // needs neither mending nor escaping and goes out as it is, in one append.
  const char *P = Val;
  for (; *P >= 0x20 && *P < 0x7f && *P != '<' && *P != '>' && *P != '&' && *P != '"'; P++) {
  }
  if (*P == '\0') {
    Out.append(Val, P - Val);
    return;
  }
  __KXMLEscape(Out, __KXMLCleanText(Val, Scratch), Attr);
}

kbool_t KXMLIsName(const char *Name)
{
  return __KXMLIsName(Name) ? TRUE : FALSE;
}

void KXMLAppendAttrValText(std::string &Out, const char *Val)
{
  // Printable ASCII other than the escaped characters goes out as it is.
  const char *P = (Val != nullptr) ? Val : "";
  for (; *P >= 0x20 && *P < 0x7f && *P != '<' && *P != '>' && *P != '&' && *P != '"'; P++) {
  }
  if (*P == '\0') {
    Out.append(Val != nullptr ? Val : "", P - (Val != nullptr ? Val : ""));
    return;
  }
  std::string Scratch;
  __KXMLWriteText(Out, (Val != nullptr) ? Val : "", true, Scratch);
}

void KXMLAppendValText(std::string &Out, const char *Val)
{
  std::string Scratch;
  __KXMLWriteText(Out, (Val != nullptr) ? Val : "", false, Scratch);
}

// Appends Text (Len bytes, NUL after them), an element in the plain form, in the canonical
// form: every empty element tag "<n .../>" becomes "<n ...></n>", except the outer one when
// KeepOuter (a root element). The plain form escapes '<' and '>' in values and attribute
// values, so outside CDATA sections (passed over as they stand) each '<' starts a tag and the
// first '>' after it ends the tag.
static void __KXMLAppendCanonical(std::string &Out, const char *Text, size_t Len, bool KeepOuter)
{
  const char *P = Text;
  const char *const End = Text + Len;
  const char *Run = Text;
  bool Outer = true;
  while (P < End) {
    const char *Lt = static_cast<const char *>(memchr(P, '<', End - P));
    if (Lt == nullptr)
      break;
    if (Lt[1] == '!') {
      const char *C = static_cast<const char *>(memmem(Lt, End - Lt, "]]>", 3));
      P = (C != nullptr) ? C + 3 : End;
      continue;
    }
    const char *Gt = static_cast<const char *>(memchr(Lt, '>', End - Lt));
    if (Gt == nullptr)
      break;
    if (Lt[1] != '/' && Gt[-1] == '/' && !(Outer && KeepOuter)) {
      const char *NameEnd = Lt + 1;
      while (NameEnd < Gt - 1 && *NameEnd != ' ')
        NameEnd++;
      Out.append(Run, Gt - 1 - Run);
      Out += "></";
      Out.append(Lt + 1, NameEnd - (Lt + 1));
      Out += '>';
      Run = Gt + 1;
    }
    Outer = false;
    P = Gt + 1;
  }
  Out.append(Run, End - Run);
}

// Appends the text of the pre-rendered element E in the form asked for.
static void __KXMLWritePreRendered(std::string &Out, const kxml_t *E, bool Canonical, bool Root)
{
  if (Canonical)
    __KXMLAppendCanonical(Out, E->Text, E->TextLen, Root);
  else
    Out.append(E->Text, E->TextLen);
}

// Appends element E (named, its name checked) with its attributes and content. Canonical
// writes an empty value (start and end tag) for an element without one, when Empty is set.
static int __KXMLWriteRec(std::string &Out, const kxml_t *E, bool Canonical, bool EmptyValue,
                          std::string &Scratch)
{
  Out += '<';
  Out += E->Name;
  for (int I = 0; I < E->ACount; I++) {
    if (!__KXMLIsName(E->AName[I]))
      return FAILURE;
    Out += ' ';
    Out += E->AName[I];
    Out += "=\"";
    __KXMLWriteText(Out, (E->AVal[I] != nullptr) ? E->AVal[I] : "", true, Scratch);
    Out += '"';
  }
  bool Content = E->Val != nullptr || EmptyValue || (E->CDataCount > 0 && E->CData[0] != nullptr);
  for (int I = 0; !Content && I < E->CCount; I++)
    Content = E->C[I] != nullptr && E->C[I]->Name != nullptr;
  if (!Content) {
    Out += "/>";
    return SUCCESS;
  }
  Out += '>';
  if (E->Val != nullptr)
    __KXMLWriteText(Out, E->Val, false, Scratch);
  for (int I = 0; I < E->CDataCount && E->CData[I] != nullptr; I++) {
    const char *T = __KXMLCleanText(E->CData[I], Scratch);
    if (T[0] == '\0') {
      Out += "<![CDATA[]]>";
      continue;
    }
    const char *Start = T;
    const char *End = T;
    for (; *End != '\0'; End++) {
      if (End[0] == ']' && End[1] == ']' && End[2] == '>') {
        End += 2;
        Out += "<![CDATA[";
        Out.append(Start, End - Start);
        Out += "]]>";
        Start = End;
      }
    }
    if (Start != End) {
      Out += "<![CDATA[";
      Out += Start;
      Out += "]]>";
    }
  }
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *C = E->C[I];
    if (C == nullptr || C->Name == nullptr)
      continue;
    if (!__KXMLIsName(C->Name))
      return FAILURE;
    if (C->Text != nullptr) {
      __KXMLWritePreRendered(Out, C, Canonical, false);
      continue;
    }
    if (__KXMLWriteRec(Out, C, Canonical, Canonical && C->Val == nullptr, Scratch) == FAILURE)
      return FAILURE;
  }
  Out += "</";
  Out += E->Name;
  Out += '>';
  return SUCCESS;
}

int KXMLAppendChildText(const kxml_t *E, std::string &Out, unsigned char UseCanonicalForm)
{
  if (E == nullptr)
    return FAILURE;
  if (E->Name == nullptr)
    return SUCCESS; // a child without a name is left out
  if (!__KXMLIsName(E->Name))
    return FAILURE;
  const bool Canonical = (UseCanonicalForm == TRUE);
  if (E->Text != nullptr) {
    __KXMLWritePreRendered(Out, E, Canonical, false);
    return SUCCESS;
  }
  const size_t Was = Out.size();
  std::string Scratch;
  if (__KXMLWriteRec(Out, E, Canonical, Canonical && E->Val == nullptr, Scratch) == FAILURE) {
    Out.resize(Was);
    return FAILURE;
  }
  return SUCCESS;
}

// Writes E's text (no declaration, no final line break) into Text; *LibLen receives the
// length the library's own output would have, declaration and line break included.
static int __KXMLToText(const kxml_t *E, bool Canonical, std::string &Text, int *LibLen)
{
  Text.clear();
  if (E->Name == nullptr) {
    Text = "<NA/>";
    *LibLen = static_cast<int>(Text.size());
    return SUCCESS;
  }
  if (!__KXMLIsName(E->Name))
    return FAILURE;
  std::string Scratch;
  if (E->Text != nullptr)
    __KXMLWritePreRendered(Text, E, Canonical, true);
  else if (__KXMLWriteRec(Text, E, Canonical, false, Scratch) == FAILURE) {
    Text.clear();
    return FAILURE;
  }
  // '<?xml version="1.0"?>' and its line break, and the final line break.
  const size_t Len = Text.size() + 23;
  *LibLen = (Len > INT_MAX) ? INT_MAX : static_cast<int>(Len);
  return SUCCESS;
}

// True when a text of Len characters written for E is to be sent compressed.
static bool __KXMLWantsCompression(const kxml_t *E, size_t Len, unsigned char NoCompress)
{
  return NoCompress == FALSE && E->Name != nullptr && strcmp(E->Name, __KXMLCompressRoot) == 0 &&
         Len > __KXMLCompressThreshold;
}

// Replaces Text by its compressed form, scrambled with the shared compression key.
static int __KXMLCompressDataAttribute(std::string &Text)
{
  if (Text.size() > UINT_MAX)
    return FAILURE;
  std::string Out;
  if (KSecCompressToString(reinterpret_cast<const unsigned char *>(Text.data()),
                           static_cast<unsigned int>(Text.size()), Out,
                           KSecGetCompressionKey()) == FAILURE)
    return FAILURE;
  Text.swap(Out);
  return SUCCESS;
}

int KXMLToString(const kxml_t *E, char *Buf, int BufSize, char **TailP,
                 unsigned char NoCompress, unsigned char UseCanonicalForm)
{
  (void)TailP;
  if (Buf != nullptr && BufSize > 0)
    Buf[0] = '\0';
  if (E == nullptr || Buf == nullptr || BufSize < 64)
    return FAILURE;
  if (E->Name != nullptr && strlen(E->Name) >= static_cast<size_t>(BufSize))
    return FAILURE;
  std::string Text;
  int LibLen = 0;
  if (__KXMLToText(E, UseCanonicalForm == TRUE, Text, &LibLen) == FAILURE || LibLen > BufSize)
    return FAILURE;
  if (__KXMLWantsCompression(E, Text.size(), NoCompress)) {
    std::string Packed = Text;
    if (__KXMLCompressDataAttribute(Packed) == FAILURE)
      return FAILURE;
    // The compressed form replaces the text only when it fits the caller's buffer; the plain
    // text (which fits) is as readable by every reader.
    if (Packed.size() < static_cast<size_t>(BufSize))
      Text.swap(Packed);
  }
  KUStrCpy(Buf, Text.c_str(), BufSize);
  return SUCCESS;
}

int KXMLToKString(const kxml_t *E, std::string &KString, const char **TailP,
                  unsigned char NoCompress, unsigned char UseCanonicalForm)
{
  (void)TailP;
  if (E == nullptr)
    return FAILURE;
  std::string Text;
  int LibLen = 0;
  if (__KXMLToText(E, UseCanonicalForm == TRUE, Text, &LibLen) == FAILURE)
    return FAILURE;
  if (__KXMLWantsCompression(E, KString.size() + Text.size(), NoCompress)) {
    std::string Whole = KString + Text;
    if (__KXMLCompressDataAttribute(Whole) == FAILURE)
      return FAILURE;
    KString.swap(Whole);
    return SUCCESS;
  }
  KString += Text;
  return SUCCESS;
}

int KXMLToXString(const kxml_t *E, char **Buf, int *BufSizeP, const char **Tail,
                  unsigned char NoCompress, unsigned char UseCanonicalForm)
{
  (void)Tail;
  if (E == nullptr || Buf == nullptr || (*Buf != nullptr && BufSizeP == nullptr))
    return FAILURE;
  std::string Text;
  int LibLen = 0;
  if (__KXMLToText(E, UseCanonicalForm == TRUE, Text, &LibLen) == FAILURE)
    return FAILURE;
  if (__KXMLWantsCompression(E, Text.size(), NoCompress) &&
      __KXMLCompressDataAttribute(Text) == FAILURE)
    return FAILURE;
  if (Text.size() >= INT_MAX)
    return FAILURE;
  int Len = static_cast<int>(Text.size());

  if (*Buf == nullptr) {
    int Size = (Len < __KXMLXStringSize) ? __KXMLXStringSize : Len + 1;
    char *New = static_cast<char *>(KUMalloc(Size));
    if (New == nullptr)
      return FAILURE;
    memcpy(New, Text.c_str(), Len);
    memset(New + Len, 0, Size - Len);
    *Buf = New;
    if (BufSizeP != nullptr)
      *BufSizeP = Size;
    return SUCCESS;
  }
  if (Len < *BufSizeP) {
    memcpy(*Buf, Text.c_str(), Len);
    memset(*Buf + Len, 0, *BufSizeP - Len);
    return SUCCESS;
  }
  char *New = static_cast<char *>(KUMalloc(Len + 1));
  if (New == nullptr)
    return FAILURE;
  memcpy(New, Text.c_str(), Len + 1);
  KUFree(Buf);
  *Buf = New;
  *BufSizeP = Len + 1;
  return SUCCESS;
}

// -- parsing

namespace {
// State of one parse, reached from the SAX hooks through the context's _private field.
struct kxmlparse_t {
  int MaxDepth;                    // deepest nesting accepted
  bool SawDTD = false;             // a document type declaration stopped the parse
  bool TooDeep = false;            // the depth limit stopped the parse
  std::string Error;               // the library's first error message
  int ErrorLine = 0;               // and its line
  startElementNsSAX2Func Start = nullptr; // the library's own element start handler
  void *Build = nullptr;           // the direct parse's kxmlbuild_t; null for a document parse
};
} // namespace

static kxmlparse_t *__KXMLParseState(void *Ctx)
{
  return static_cast<kxmlparse_t *>(static_cast<xmlParserCtxtPtr>(Ctx)->_private);
}

static void __KXMLSAXInternalSubset(void *Ctx, const xmlChar *, const xmlChar *, const xmlChar *)
{
  __KXMLParseState(Ctx)->SawDTD = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(Ctx));
}

static void __KXMLSAXStartElement(void *Ctx, const xmlChar *LocalName, const xmlChar *Prefix,
                                  const xmlChar *URI, int NbNs, const xmlChar **Ns, int NbAttr,
                                  int NbDefaulted, const xmlChar **Attrs)
{
  xmlParserCtxtPtr C = static_cast<xmlParserCtxtPtr>(Ctx);
  kxmlparse_t *P = __KXMLParseState(Ctx);
  // nameNr counts the open ancestors of the element being started.
  if (C->nameNr + 1 > P->MaxDepth) {
    P->TooDeep = true;
    xmlStopParser(C);
    return;
  }
  P->Start(Ctx, LocalName, Prefix, URI, NbNs, Ns, NbAttr, NbDefaulted, Attrs);
}

static void __KXMLSAXError(void *Ctx, xmlErrorPtr Err)
{
  kxmlparse_t *P = __KXMLParseState(Ctx);
  if (Err == nullptr || Err->level < XML_ERR_ERROR || !P->Error.empty())
    return;
  P->Error = (Err->message != nullptr) ? Err->message : "unknown error";
  while (!P->Error.empty() && (P->Error.back() == '\n' || P->Error.back() == ' '))
    P->Error.pop_back();
  P->ErrorLine = Err->line;
}

// Name of a node or attribute with its namespace prefix, as written.
static std::string __KXMLNodeName(const xmlChar *Name, const xmlNs *Ns)
{
  std::string Out;
  if (Ns != nullptr && Ns->prefix != nullptr) {
    Out = reinterpret_cast<const char *>(Ns->prefix);
    Out += ':';
  }
  Out += reinterpret_cast<const char *>(Name);
  return Out;
}

// A namespace URI as written: the parser hands URIs over with "&#38;" for each "&" of the
// value, as it does attribute values it had to rewrite.
static std::string __KXMLNsURI(const xmlChar *URI)
{
  std::string Out((URI != nullptr) ? reinterpret_cast<const char *>(URI) : "");
  size_t At = 0;
  while ((At = Out.find("&#38;", At)) != std::string::npos)
    Out.replace(At++, 5, 1, '&');
  return Out;
}

// Converts element node N into a new element at *EP.
static int __KXMLFromStringRec(xmlDocPtr Doc, xmlNodePtr N, kxml_t **EP)
{
  *EP = nullptr;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, __KXMLNodeName(N->name, N->ns).c_str()) == FAILURE)
    return FAILURE;
  // Namespace declarations are kept as the attributes they were written as.
  for (xmlNsPtr Ns = N->nsDef; Ns != nullptr; Ns = Ns->next) {
    std::string Name = "xmlns";
    if (Ns->prefix != nullptr)
      Name += std::string(":") + reinterpret_cast<const char *>(Ns->prefix);
    if (KXMLSetAttr(E, Name.c_str(), __KXMLNsURI(Ns->href).c_str(), kdfString) == FAILURE) {
      KXMLDestroyE(&E);
      return FAILURE;
    }
  }
  for (xmlAttrPtr A = N->properties; A != nullptr; A = A->next) {
    // An attribute without a value node is empty; empty values are never stored.
    if (A->children == nullptr)
      continue;
    xmlChar *V = xmlNodeListGetString(Doc, A->children, 1);
    std::string Val((V != nullptr) ? reinterpret_cast<const char *>(V) : "");
    xmlFree(V);
    __KXMLDecodeRS(Val);
    if (KXMLSetAttr(E, __KXMLNodeName(A->name, A->ns).c_str(), Val.c_str(), kdfString) ==
        FAILURE) {
      KXMLDestroyE(&E);
      return FAILURE;
    }
  }
  xmlNodePtr First = N->children;
  if (First != nullptr && First->type != XML_ELEMENT_NODE && First->content != nullptr &&
      First->content[0] != '\0') {
    std::string Val(reinterpret_cast<const char *>(First->content));
    __KXMLDecodeRS(Val);
    if (KXMLSetVal(E, Val.c_str(), kdfString) == FAILURE) {
      KXMLDestroyE(&E);
      return FAILURE;
    }
  }
  for (xmlNodePtr CN = N->children; CN != nullptr; CN = CN->next) {
    if (CN->type != XML_ELEMENT_NODE)
      continue;
    kxml_t *C = nullptr;
    if (__KXMLFromStringRec(Doc, CN, &C) == FAILURE || KXMLAddE(E, C) == FAILURE) {
      KXMLDestroyE(&C);
      KXMLDestroyE(&E);
      return FAILURE;
    }
  }
  *EP = E;
  return SUCCESS;
}

// -- direct tree building
//
// The usual parse builds the tree straight from the parser's events, without the library's
// document tree; it gives the same tree as copying that document (__KXMLFromStringRec). An
// element's value is its first child node when that is text or a CDATA section (adjacent
// runs of one kind are one node), a comment or a processing instruction with content. A
// document using a construct the library's own tree builder checks further (an "xml:id"
// attribute, an entity reference node, a text node beyond the normal size) is parsed again
// the document way, so that it gets the library's own verdict and message.

namespace {
// One open element of a direct parse.
struct kxmlopen_t {
  kxml_t *E;
  // 0 no child node yet, 1 or 3 first child is text or CDATA being gathered (adjacent runs of
  // the same kind are one node), 2 value settled
  int First;
};

// State of one direct parse.
struct kxmlbuild_t {
  kxml_t *Root = nullptr;
  std::vector<kxmlopen_t> Open;
  std::string Text;          // the first child's text being gathered
  size_t RunLen = 0;         // length of the current run of text (one text node)
  bool Huge = false;         // large text nodes allowed
  bool Redo = false;         // parse again through the library's document tree
  bool NoMemory = false;
};
} // namespace

static kxmlbuild_t *__KXMLBuildState(void *Ctx)
{
  return static_cast<kxmlbuild_t *>(__KXMLParseState(Ctx)->Build);
}

// Stops a direct parse (the tree is dropped by the caller).
static void __KXMLBuildStop(void *Ctx, bool Redo)
{
  kxmlbuild_t *B = __KXMLBuildState(Ctx);
  if (Redo)
    B->Redo = true;
  else
    B->NoMemory = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(Ctx));
}

// Stores Val (RS decoded) as the value of the innermost open element.
static void __KXMLBuildSetVal(void *Ctx, kxmlbuild_t *B, std::string &Val)
{
  if (Val.empty())
    return;
  __KXMLDecodeRS(Val);
  if (KXMLSetVal(B->Open.back().E, Val.c_str(), kdfString) == FAILURE)
    __KXMLBuildStop(Ctx, false);
}

// A child node other than text arrives: a gathered first text becomes the value, and the
// value of the innermost element is settled. Content is the node's own text for a comment or
// instruction that comes first (null for an element).
static void __KXMLBuildChildNode(void *Ctx, const char *Content, int Len)
{
  kxmlbuild_t *B = __KXMLBuildState(Ctx);
  B->RunLen = 0;
  if (B->Open.empty())
    return;
  kxmlopen_t &O = B->Open.back();
  if (O.First == 1 || O.First == 3) {
    O.First = 2;
    __KXMLBuildSetVal(Ctx, B, B->Text);
  } else if (O.First == 0) {
    O.First = 2;
    if (Content != nullptr && Len > 0) {
      B->Text.assign(Content, Len);
      __KXMLBuildSetVal(Ctx, B, B->Text);
    }
  }
}

static void __KXMLBuildStart(void *Ctx, const xmlChar *LocalName, const xmlChar *Prefix,
                             const xmlChar *, int NbNs, const xmlChar **Ns, int NbAttr, int,
                             const xmlChar **Attrs)
{
  xmlParserCtxtPtr C = static_cast<xmlParserCtxtPtr>(Ctx);
  kxmlparse_t *P = __KXMLParseState(Ctx);
  kxmlbuild_t *B = __KXMLBuildState(Ctx);
  if (C->nameNr + 1 > P->MaxDepth) {
    P->TooDeep = true;
    xmlStopParser(C);
    return;
  }
  __KXMLBuildChildNode(Ctx, nullptr, 0);
  if (B->Redo || B->NoMemory)
    return;
  std::string Name;
  const char *NameP = reinterpret_cast<const char *>(LocalName);
  if (Prefix != nullptr) {
    Name = reinterpret_cast<const char *>(Prefix);
    Name += ':';
    Name += NameP;
    NameP = Name.c_str();
  }
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, NameP) == FAILURE) {
    __KXMLBuildStop(Ctx, false);
    return;
  }
  if (B->Open.empty()) {
    B->Root = E;
  } else if (KXMLAddE(B->Open.back().E, E) == FAILURE) {
    KXMLDestroyE(&E);
    __KXMLBuildStop(Ctx, false);
    return;
  }
  B->Open.push_back({E, 0});
  // Namespace declarations are kept as the attributes they were written as.
  for (int I = 0; I < NbNs; I++) {
    const char *NsPrefix = reinterpret_cast<const char *>(Ns[2 * I]);
    const std::string URI = __KXMLNsURI(Ns[2 * I + 1]);
    Name = "xmlns";
    if (NsPrefix != nullptr) {
      Name += ':';
      Name += NsPrefix;
    }
    if (KXMLSetAttr(E, Name.c_str(), URI.c_str(), kdfString) == FAILURE) {
      __KXMLBuildStop(Ctx, false);
      return;
    }
  }
  // Five entries per attribute: local name, prefix, URI, value start and end. A value the
  // parser had to rewrite is its own copy, ended by NUL, and still holds "&#38;" for "&".
  for (int I = 0; I < NbAttr; I++) {
    const xmlChar **A = Attrs + 5 * I;
    const char *AName = reinterpret_cast<const char *>(A[0]);
    const char *APrefix = reinterpret_cast<const char *>(A[1]);
    if (APrefix != nullptr && strcmp(APrefix, "xml") == 0 && strcmp(AName, "id") == 0) {
      __KXMLBuildStop(Ctx, true);
      return;
    }
    const char *V = reinterpret_cast<const char *>(A[3]);
    const char *VEnd = reinterpret_cast<const char *>(A[4]);
    if (V == VEnd)
      continue;
    B->Text.assign(V, VEnd - V);
    if (*VEnd == '\0' && B->Text.find('&') != std::string::npos) {
      size_t At = 0;
      while ((At = B->Text.find("&#38;", At)) != std::string::npos)
        B->Text.replace(At++, 5, 1, '&');
    }
    __KXMLDecodeRS(B->Text);
    if (APrefix != nullptr) {
      Name = APrefix;
      Name += ':';
      Name += AName;
      AName = Name.c_str();
    }
    if (KXMLSetAttr(E, AName, B->Text.c_str(), kdfString) == FAILURE) {
      __KXMLBuildStop(Ctx, false);
      return;
    }
  }
}

static void __KXMLBuildEnd(void *Ctx, const xmlChar *, const xmlChar *, const xmlChar *)
{
  kxmlbuild_t *B = __KXMLBuildState(Ctx);
  B->RunLen = 0;
  if (B->Open.empty())
    return;
  if (B->Open.back().First == 1 || B->Open.back().First == 3)
    __KXMLBuildSetVal(Ctx, B, B->Text);
  B->Open.pop_back();
}

static void __KXMLBuildCharacters(void *Ctx, const xmlChar *Ch, int Len)
{
  kxmlbuild_t *B = __KXMLBuildState(Ctx);
  if (B->Open.empty())
    return;
  kxmlopen_t &O = B->Open.back();
  if (O.First == 0) {
    O.First = 1;
    B->Text.assign(reinterpret_cast<const char *>(Ch), Len);
  } else if (O.First == 1) {
    B->Text.append(reinterpret_cast<const char *>(Ch), Len);
  } else if (O.First == 3) {
    O.First = 2;
    __KXMLBuildSetVal(Ctx, B, B->Text);
  }
  // The library's tree builder refuses a text node beyond its normal size; leave the
  // verdict to it.
  B->RunLen += static_cast<size_t>(Len);
  if (!B->Huge && B->RunLen > XML_MAX_TEXT_LENGTH)
    __KXMLBuildStop(Ctx, true);
}

static void __KXMLBuildCData(void *Ctx, const xmlChar *Value, int Len)
{
  kxmlbuild_t *B = __KXMLBuildState(Ctx);
  B->RunLen = 0;
  if (B->Open.empty())
    return;
  kxmlopen_t &O = B->Open.back();
  if (O.First == 0) {
    O.First = 3;
    B->Text.assign(reinterpret_cast<const char *>(Value), Len);
  } else if (O.First == 3) {
    B->Text.append(reinterpret_cast<const char *>(Value), Len);
  } else if (O.First == 1) {
    O.First = 2;
    __KXMLBuildSetVal(Ctx, B, B->Text);
  }
}

static void __KXMLBuildComment(void *Ctx, const xmlChar *Value)
{
  const char *V = reinterpret_cast<const char *>(Value);
  __KXMLBuildChildNode(Ctx, V, (V != nullptr) ? static_cast<int>(strlen(V)) : 0);
}

static void __KXMLBuildPI(void *Ctx, const xmlChar *, const xmlChar *Data)
{
  const char *V = reinterpret_cast<const char *>(Data);
  __KXMLBuildChildNode(Ctx, V, (V != nullptr) ? static_cast<int>(strlen(V)) : 0);
}

static void __KXMLBuildReference(void *Ctx, const xmlChar *)
{
  __KXMLBuildStop(Ctx, true);
}

static bool __KXMLStartsWith(const char *P, const char *Prefix)
{
  return strncmp(P, Prefix, strlen(Prefix)) == 0;
}

// End (one past the closing ">") of the first element of Text, skipping declarations,
// comments and processing instructions before it; null when the text ends first. Only
// finds the boundary: well-formedness is left to the parser.
static const char *__KXMLFindElementEnd(const char *Text)
{
  int Depth = 0;
  const char *P = Text;
  while ((P = strchr(P, '<')) != nullptr) {
    const char *Q;
    if (__KXMLStartsWith(P, "<!--")) {
      if ((Q = strstr(P + 4, "-->")) == nullptr)
        return nullptr;
      P = Q + 3;
    } else if (__KXMLStartsWith(P, "<![CDATA[")) {
      if ((Q = strstr(P + 9, "]]>")) == nullptr)
        return nullptr;
      P = Q + 3;
    } else if (__KXMLStartsWith(P, "<?")) {
      if ((Q = strstr(P + 2, "?>")) == nullptr)
        return nullptr;
      P = Q + 2;
    } else if (__KXMLStartsWith(P, "<!")) {
      // A declaration: up to the ">" outside quotes and brackets.
      int Bracket = 0;
      char Quote = '\0';
      for (Q = P + 2; *Q != '\0'; Q++) {
        if (Quote != '\0') {
          if (*Q == Quote)
            Quote = '\0';
        } else if (*Q == '"' || *Q == '\'') {
          Quote = *Q;
        } else if (*Q == '[') {
          Bracket++;
        } else if (*Q == ']') {
          Bracket--;
        } else if (*Q == '>' && Bracket <= 0) {
          break;
        }
      }
      if (*Q == '\0')
        return nullptr;
      P = Q + 1;
    } else if (P[1] == '/') {
      if ((Q = strchr(P, '>')) == nullptr)
        return nullptr;
      P = Q + 1;
      if (--Depth <= 0)
        return P;
    } else {
      char Quote = '\0';
      for (Q = P + 1; *Q != '\0'; Q++) {
        if (Quote != '\0') {
          if (*Q == Quote)
            Quote = '\0';
        } else if (*Q == '"' || *Q == '\'') {
          Quote = *Q;
        } else if (*Q == '>') {
          break;
        }
      }
      if (*Q == '\0')
        return nullptr;
      bool Empty = (Q[-1] == '/');
      P = Q + 1;
      if (!Empty)
        Depth++;
      else if (Depth == 0)
        return P;
    }
  }
  return nullptr;
}


// Parses Start..End into a new tree at *EP: straight from the parser's events (Direct), or by
// copying the library's document. *Redo is set, with FAILURE, when a direct parse met a
// construct it leaves to the document way.
static int __KXMLParse(const char *Start, const char *End, bool Local, bool Direct, kxml_t **EP,
                       bool *Redo, char *EMsg)
{
  *EP = nullptr;
  *Redo = false;
  __KXMLInit();
  xmlParserCtxtPtr Ctxt = xmlNewParserCtxt();
  if (Ctxt == nullptr)
    return KUEMsgFail(EMsg, "cannot create XML parser");
  kxmlparse_t P;
  P.MaxDepth = Local ? KXMLMaxLocalDepth : KXMLMaxDepth;
  P.Start = Ctxt->sax->startElementNs;
  Ctxt->_private = &P;
  Ctxt->sax->internalSubset = __KXMLSAXInternalSubset;
  Ctxt->sax->startElementNs = __KXMLSAXStartElement;
  Ctxt->sax->serror = __KXMLSAXError;
  kxmlbuild_t B;
  if (Direct) {
    B.Huge = Local;
    P.Build = &B;
    xmlSAXHandlerPtr H = Ctxt->sax;
    H->startElementNs = __KXMLBuildStart;
    H->endElementNs = __KXMLBuildEnd;
    H->characters = __KXMLBuildCharacters;
    H->ignorableWhitespace = __KXMLBuildCharacters;
    H->cdataBlock = __KXMLBuildCData;
    H->comment = __KXMLBuildComment;
    H->processingInstruction = __KXMLBuildPI;
    H->reference = __KXMLBuildReference;
  }
  // No entity substitution, no DTD loading, no network; errors are collected, not printed.
  int Options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (Local)
    Options |= XML_PARSE_HUGE;
  xmlDocPtr Doc =
      xmlCtxtReadMemory(Ctxt, Start, static_cast<int>(End - Start), nullptr, nullptr, Options);
  xmlFreeParserCtxt(Ctxt);

  int rc = FAILURE;
  if (Direct && B.Redo) {
    *Redo = true;
  } else if (Direct && B.NoMemory) {
    KUEMsgFail(EMsg, "cannot build XML tree: out of memory");
  } else if (P.SawDTD)
    KUEMsgFail(EMsg, "XML document type declarations are not accepted");
  else if (P.TooDeep)
    KUEMsgFail(EMsg, "XML nested deeper than %d elements is not accepted", P.MaxDepth);
  // Any error counts, also those after which the library keeps a document (a text node cut
  // at the size limit, a namespace error).
  else if (Doc == nullptr || (Direct ? B.Root == nullptr : xmlDocGetRootElement(Doc) == nullptr) ||
           !P.Error.empty())
    KUEMsgFail(EMsg, "cannot parse XML (line %d): %s", P.ErrorLine,
               P.Error.empty() ? "not well-formed" : P.Error.c_str());
  else if (Direct) {
    *EP = B.Root;
    B.Root = nullptr;
    rc = SUCCESS;
  } else if (__KXMLFromStringRec(Doc, xmlDocGetRootElement(Doc), EP) == FAILURE) {
    KUEMsgFail(EMsg, "cannot build XML tree: out of memory");
  } else {
    rc = SUCCESS;
  }
  KXMLDestroyE(&B.Root);
  xmlFreeDoc(Doc);
  return rc;
}

static int __KXMLFromString(kxml_t **EP, const char *XMLString, char **Tail, char *EMsg,
                            bool Local)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (EP == nullptr)
    return KUEMsgFail(EMsg, "no element pointer");
  if (XMLString == nullptr)
    return KUEMsgFail(EMsg, "no XML text");
  const char *Start = XMLString;
  if (Tail != nullptr) {
    // A sequence of elements may be separated by white space.
    while (*Start == ' ' || *Start == '\t' || *Start == '\n' || *Start == '\r')
      Start++;
  }
  if (strchr(Start, '<') == nullptr)
    return KUEMsgFail(EMsg, "no XML element in text");

  const char *End = nullptr;
  if (Tail != nullptr)
    End = __KXMLFindElementEnd(Start);
  if (End == nullptr)
    End = Start + strlen(Start);
  if (End - Start > INT_MAX)
    return KUEMsgFail(EMsg, "XML text too long");

  kxml_t *E = nullptr;
  bool Redo = false;
  int rc = __KXMLParse(Start, End, Local, true, &E, &Redo, EMsg);
  if (Redo) {
    if (EMsg != nullptr)
      EMsg[0] = '\0';
    rc = __KXMLParse(Start, End, Local, false, &E, &Redo, EMsg);
  }
  if (rc == SUCCESS) {
    *EP = E;
    if (Tail != nullptr)
      *Tail = const_cast<char *>(End);
  }
  return rc;
}

int KXMLFromString(kxml_t **EP, const char *XMLString, char **Tail, char *EMsg)
{
  return __KXMLFromString(EP, XMLString, Tail, EMsg, false);
}

int KXMLFromLocalString(kxml_t **EP, const char *XMLString, char **Tail, char *EMsg)
{
  return __KXMLFromString(EP, XMLString, Tail, EMsg, true);
}

int KXMLDupE(const kxml_t *SrcE, kxml_t **DstEP)
{
  if (SrcE == nullptr || DstEP == nullptr)
    return FAILURE;
  std::string Text;
  if (KXMLToKString(SrcE, Text, nullptr, TRUE, FALSE) == FAILURE)
    return FAILURE;
  return KXMLFromLocalString(DstEP, Text.c_str(), nullptr, nullptr);
}
