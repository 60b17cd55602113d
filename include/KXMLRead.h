// A direct reader for text in the canonical form (include/KXML.h): what a signed message's
// sender writes. It builds the element tree straight from the bytes, without the XML library,
// and takes only text it can read exactly: text outside that form is left to KXMLFromString,
// which gives its own verdict (tree or refusal).
//
// The form taken is the canonical text the writer produces for a tree, byte for byte: names
// of ASCII letters, digits, '_', '-' and '.' (no namespaces, no attribute named "xmlns"),
// attributes each after one blank, in ascending byte order, double-quoted, never empty; only
// the escapes the writer uses ("&lt;", "&gt;", "&amp;", in attribute values also "&quot;",
// "&#13;", "&#10;", "&#9;", in values "&#xD;", and "&#x<upper-case hex>;" for characters from
// U+0080); no raw CR, control characters other than TAB and LF in values, or bytes from 0x80;
// a value only before the first child; every element other than the outermost written with a
// start and an end tag, the outermost one as an empty-element tag when it has no content; no
// declaration, comment, processing instruction, CDATA section, or blank outside the
// outermost element. "~rs;" in values and attribute values is read as RS, as KXMLFromString
// reads it.
//
// For text it takes, the tree equals the one KXMLFromString builds, and writing it in the
// canonical form gives the text back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct kxml_t;

// Where one element's text lies in the text read: Start bytes from its beginning, Len long.
struct kxmlspan_t {
  size_t Start;
  size_t Len;
};

// Reads Text (Len bytes; the reader never looks past them) into a new tree at *EP when Text
// is in the form above. ChildSpans (may be null) receives the span of each child of the
// outermost element, in the order of its children. FAILURE, *EP null, when the text is not
// in that form (nesting deeper than 64 elements, a name over 256 bytes and a value over
// 1,000,000 bytes count as outside it) or memory ran out: the caller then reads it with
// KXMLFromString.
int KXMLReadCanonical(const char *Text, size_t Len, kxml_t **EP,
                      std::vector<kxmlspan_t> *ChildSpans);

// Makes room in E, which has no attributes yet, for Count attributes whose names and values
// take Bytes bytes with their terminators, so that setting them in ascending order allocates
// nothing more. FAILURE for a null E, an E with attributes, negative sizes or no memory.
int KXMLReserveAttrs(kxml_t *E, int Count, int Bytes);

// -- reading any XML text
//
// Reads Start..End, one document, into a new tree at *EP as KXMLFromString describes. Text
// from outside (Local false) has the XML library's size limits: 10,000,000 bytes for a CDATA
// section, comment or processing instruction, 9,999,997 for a start tag up to the end of an
// attribute value, 50,000 for a name (character data has none), and nesting is limited to
// KXMLMaxDepth; local text only nesting, to KXMLMaxLocalDepth. Well-formed XML 1.0 with
// namespaces in UTF-8 (or declared ISO-8859-1) is read; FAILURE, with EMsg (KMAX_LINE bytes,
// may be null) saying why, for malformed text, a document type declaration, an entity other
// than the five predefined ones, an "xml:id" value that is no name or is given twice, or
// another encoding. This is this library's own reader, needing no XML library: it is the one
// in place until KXMLSetReader replaces it.
int KXMLParseText(const char *Start, const char *End, bool Local, kxml_t **EP, char *EMsg);

// The verdict both readers give a namespace name: true when URI (not empty) is a URI
// reference of the generic syntax (scheme, authority, path, query, fragment, each of its own
// characters or percent escapes).
bool KXMLIsNamespaceURI(const std::string &URI);

// The reader KXMLFromString and KXMLFromLocalString use, with KXMLParseText's contract.
// KXMLSetReader puts Fn in place (null: KXMLParseText again); call it before other threads
// read XML.
using kxmlreadfn_t = int (*)(const char *Start, const char *End, bool Local, kxml_t **EP,
                             char *EMsg);
void KXMLSetReader(kxmlreadfn_t Fn);

// Every "~rs;" of Text becomes RS (0x1E) again, as both readers read values.
void KXMLDecodeRS(std::string &Text);
