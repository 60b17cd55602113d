// The XML library's road of reading (include/KXMLInit.h): libxml2 parses the text and the
// tree is built from the parser's events. Parsing is hardened for text from outside:
// document type declarations stop the parser (so no entity can be defined, loaded or
// expanded), no network access, and nesting is limited. libxml2's own amplification and size
// limits stay on except for trusted local text. Only programs that set it up (the server)
// link it; the others read with the library's own reader (include/KXMLRead.h).
#include "KXMLInit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "KUStr.h"
#include "KXML.h"
#include "KXMLRead.h"

// libxml2 must be initialised once before threads use it.
static void __KXMLInit()
{
  static std::once_flag Once;
  std::call_once(Once, [] { xmlInitParser(); });
}

// -- parsing

namespace {
// State of one parse, reached from the SAX hooks through the context's _private field.
struct kxmlparse_t {
  int MaxDepth;                    // deepest nesting accepted
  bool SawDTD = false;             // a document type declaration stopped the parse
  bool TooDeep = false;            // the depth limit stopped the parse
  int MaxAttrs = KXMLMaxAttrs;     // most attributes of one element
  bool TooManyAttrs = false;       // the attribute limit stopped the parse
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

// The namespaces an element declares (NbNs prefix and URI pairs) get this library's verdict,
// the one its own reader gives, in place of the XML library's URI check. false, with the
// parse stopped, for a URI it refuses.
static bool __KXMLNsAccepted(void *Ctx, int NbNs, const xmlChar **Ns)
{
  for (int I = 0; I < NbNs; I++) {
    const std::string URI = __KXMLNsURI(Ns[2 * I + 1]);
    if (URI.empty() || KXMLIsNamespaceURI(URI))
      continue;
    xmlParserCtxtPtr C = static_cast<xmlParserCtxtPtr>(Ctx);
    kxmlparse_t *P = __KXMLParseState(Ctx);
    if (P->Error.empty()) {
      P->Error = "namespace is not a valid URI";
      P->ErrorLine = (C->input != nullptr) ? C->input->line : 0;
    }
    xmlStopParser(C);
    return false;
  }
  return true;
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
  if (NbAttr > P->MaxAttrs) {
    P->TooManyAttrs = true;
    xmlStopParser(C);
    return;
  }
  if (!__KXMLNsAccepted(Ctx, NbNs, Ns))
    return;
  P->Start(Ctx, LocalName, Prefix, URI, NbNs, Ns, NbAttr, NbDefaulted, Attrs);
}

static void __KXMLSAXError(void *Ctx, xmlErrorPtr Err)
{
  kxmlparse_t *P = __KXMLParseState(Ctx);
  if (Err == nullptr || Err->level < XML_ERR_ERROR || !P->Error.empty())
    return;
  // Namespace URIs get this library's own verdict (__KXMLNsAccepted), not the XML library's.
  if (Err->domain == XML_FROM_NAMESPACE && Err->code == XML_WAR_NS_URI)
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
    KXMLDecodeRS(Val);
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
    KXMLDecodeRS(Val);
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
  KXMLDecodeRS(Val);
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
  if (NbAttr > P->MaxAttrs) {
    P->TooManyAttrs = true;
    xmlStopParser(C);
    return;
  }
  if (!__KXMLNsAccepted(Ctx, NbNs, Ns))
    return;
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
    KXMLDecodeRS(B->Text);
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
  P.MaxAttrs = Local ? KXMLMaxLocalAttrs : KXMLMaxAttrs;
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
  else if (P.TooManyAttrs)
    KUEMsgFail(EMsg, "XML element with more than %d attributes is not accepted", P.MaxAttrs);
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


int KXMLLibraryParse(const char *Start, const char *End, bool Local, kxml_t **EP, char *EMsg)
{
  if (End - Start > INT_MAX)
    return KUEMsgFail(EMsg, "XML text too long");
  // The XML library may end its reading at a NUL and take what lies before it; a NUL is no
  // XML character, wherever it stands in the given text.
  if (const char *Nul = static_cast<const char *>(memchr(Start, '\0', End - Start))) {
    const long Line = 1 + std::count(Start, Nul, '\n');
    return KUEMsgFail(EMsg, "cannot parse XML (line %ld): invalid character", Line);
  }
  bool Redo = false;
  int rc = __KXMLParse(Start, End, Local, true, EP, &Redo, EMsg);
  if (Redo) {
    if (EMsg != nullptr)
      EMsg[0] = '\0';
    rc = __KXMLParse(Start, End, Local, false, EP, &Redo, EMsg);
  }
  return rc;
}

void KXMLInitialize()
{
  __KXMLInit();
  KXMLSetReader(KXMLLibraryParse);
}
