// The XML element tree (kxml_t, include/kuvo.h) and its text form.
//
// An element owns its name, value, attributes, CDATA sections and children; there is no
// document object and no parent pointer. Attribute names are kept in ascending byte order,
// so every writer emits attributes in the same order; children keep insertion order. No
// empty string is ever stored: setting an empty name, value or attribute value leaves it
// absent (null).
//
// Reading uses a token cursor: an int holding the index of the last match. A search starts
// at the slot after the cursor (slot 0 when the cursor pointer is null); start with -1 and
// pass the same cursor again for the next match. A failed search leaves the cursor as it was.
//
// Nothing here logs or locks: a tree belongs to one thread at a time. Results are SUCCESS or
// FAILURE unless stated; on FAILURE the element is left as it was.
#pragma once

#include <string>

#include "kuvo-base.h"
#include "kuvo-xml.h"

// Deepest element nesting accepted from the network, and from trusted local files.
constexpr int KXMLMaxDepth = 128;
constexpr int KXMLMaxLocalDepth = 1024;
// Most attributes of one element accepted from the network, and from trusted local files: each
// attribute is checked against the element's others, so their number bounds the work.
constexpr int KXMLMaxAttrs = 1024;
constexpr int KXMLMaxLocalAttrs = 65536;

// -- construction and change

// Stores a new zeroed element named Name (no name when Name is null or empty) in *EP,
// overwriting what was there. FAILURE for a null EP or no memory (*EP is then null).
int KXMLCreateE(kxml_t **EP, const char *Name);

// Appends C to E's children; E takes ownership. FAILURE for null arguments or when the
// child array cannot grow (nothing changes; C stays the caller's).
int KXMLAddE(kxml_t *E, kxml_t *C);

// Creates a child named CName with value CVal (none when null or empty), appends it to E and
// returns it through CEP (may be null; cleared first; borrowed, owned by E).
int KXMLAddChild(kxml_t *E, const char *CName, const char *CVal, kxml_t **CEP);

// Returns through CEP the first child named exactly CName, creating and appending it when
// there is none.
int KXMLSetChild(kxml_t *E, const char *CName, kxml_t **CEP);

// Sets attribute A to V in Format (kdfInt "%d", kdfLong "%ld", kdfMulong "%lu" of an
// unsigned long, kdfDouble "%f", any other format a string; null V is the empty string),
// keeping names sorted. An existing attribute
// set to the empty string stays, without a value; a new attribute with an empty value is
// not added (SUCCESS). FAILURE for a null E, a null or empty A, or no memory.
int KXMLSetAttr(kxml_t *E, const char *A, const void *V, KDataFormatEnum Format);

// When AName exists its value becomes old value, Delim (left out when NUL), AVal; otherwise
// the attribute is set to AVal as by KXMLSetAttr. FAILURE for a null argument or no memory.
int KXMLAppendAttr(kxml_t *E, const char *AName, const char *AVal, char Delim);

// Removes the attribute named exactly AName; SUCCESS also when there is none. FAILURE for a
// null E or a null or empty AName.
int KXMLRemoveAttr(kxml_t *E, const char *AName);

// Replaces E's value with V in Format (as KXMLSetAttr; empty text leaves no value).
// FAILURE, value untouched, for a null E or V.
int KXMLSetVal(kxml_t *E, const void *V, KDataFormatEnum Format);

// Appends a copy of CData as a CDATA section (an empty one is not stored). FAILURE for null
// arguments or when the array cannot grow.
int KXMLAddCData(kxml_t *E, const char *CData);

// Creates at *EP an element named Name that stands for Text (Len bytes), text already
// rendered in the plain form (see "pre-rendered elements" below): one whole element named
// Name. FAILURE, *EP null, for null arguments, Name not an XML name, text that does not
// start with "<Name" followed by ' ', '/' or '>', or no memory.
int KXMLCreateTextE(kxml_t **EP, const char *Name, const char *Text, size_t Len);

// As KXMLCreateTextE, but the element takes Buf over instead of copying it: its text is
// Buf from byte Off to the end. On SUCCESS Buf is left empty; on FAILURE (as KXMLCreateTextE,
// or Off past the end) Buf is as it was. When the element is freed its buffer is kept for
// KXMLTextBufferTake on the freeing thread, so a run of large replies reuses memory
// already in place instead of taking fresh pages each time.
int KXMLCreateTextOwnE(kxml_t **EP, const char *Name, std::string &Buf, size_t Off);

// Moves into Buf (its content dropped) a buffer given back by a freed KXMLCreateTextOwnE
// element on this thread, when one is kept and Buf has less room; Buf is then empty with
// that buffer's capacity. A thread keeps at most two such buffers, none past 4 MiB; of each,
// only the first KXML_KEPT_RESIDENT bytes stay resident while it is kept, and no more than the
// text of the last element freed on the thread held.
void KXMLTextBufferTake(std::string &Buf);
// The head of a kept buffer that stays resident: a short reply reuses it whole without a
// fault, and a display of thousands of jobs, which writes megabytes, faults its pages in for
// a small part of its cost, where every client thread that served one would otherwise keep
// megabytes resident for good.
#define KXML_KEPT_RESIDENT (64UL * 1024)

// Frees *EP with its whole subtree (TData is left alone) and clears the pointer. SUCCESS
// when *EP is already null; FAILURE only for a null EP.
int KXMLDestroyE(kxml_t **EP);

// -- reading

// Empties AVal (when given), finds the next attribute named exactly AName after the cursor
// and copies its value into AVal, cut to VSize - 1 characters (VSize <= 0 means 1024). A
// present attribute without a value gives SUCCESS and the empty string. FAILURE for a null
// E or AName, or when no further attribute matches.
int KXMLGetAttr(const kxml_t *E, const char *AName, int *ATok, char *AVal, int VSize);

// As KXMLGetAttr for kdfString (AVal a char buffer of VSize). For kdfInt, kdfLong and
// kdfDouble AVal points to an int, long or double that receives the base-10 value (0 and
// FAILURE when no attribute matches). For kdfInt and kdfLong the value, blanks around it
// aside, must be a whole number within the range of the type: a malformed or out-of-range
// one gives 0 and FAILURE and leaves *ATok as it was. Any other format, or a null AVal:
// FAILURE.
int KXMLGetAttrF(const kxml_t *E, const char *AName, int *ATok, void *AVal,
                 KDataFormatEnum DFormat, int VSize);

// As KXMLGetAttr, assigning the value to AVal (left unchanged when nothing matches or the
// attribute has no value).
int KXMLGetAttrKString(const kxml_t *E, const char *AName, int *ATok, std::string &AVal);

// Returns the attribute in the slot after the cursor whatever its name: the name into AName
// (a 64-byte buffer), the value as KXMLGetAttr. FAILURE for null E, AName or AVal, or when
// the attributes are exhausted.
int KXMLGetAnyAttr(const kxml_t *E, char *AName, int *ATok, char *AVal, int VSize);

// Clears *AVal, finds the next attribute named AName (null matches any; "" matches any and
// receives the name, 64-byte buffer) and returns its value as a new heap string owned by the
// caller (free with KUFree; null when the value is absent). FAILURE for a null E or AVal,
// when nothing further matches, or no memory.
int KXMLDupAttr(const kxml_t *E, char *AName, int *ATok, char **AVal);

// Clears *CP (CP may be null), finds the next child named exactly CName (null matches every
// child), skipping empty slots. On SUCCESS *CP is borrowed, owned by E.
int KXMLGetChild(const kxml_t *E, const char *CName, int *CTok, kxml_t **CP);

// As KXMLGetChild with the whole name compared ignoring case.
int KXMLGetChildCI(const kxml_t *E, const char *CName, int *CTok, kxml_t **CP);

// TRUE when E is present and CCount is above 0 (empty slots count).
kbool_t KXMLHasChildren(const kxml_t *E);

// Depth-first, pre-order search (RootE first) for the first element named Name ignoring
// case whose Type equals Type (any Type when -1). *EP is borrowed. FAILURE for a null RootE
// or EP, a null or empty Name, or no match.
int KXMLFind(kxml_t *RootE, const char *Name, int Type, kxml_t **EP);

// Searches E's subtree for the element C; the slot that held it becomes empty (the parent's
// CCount is unchanged) and C is returned through CP, now owned by the caller. FAILURE for
// null arguments or when C is not found below E.
int KXMLExtractE(kxml_t *E, const kxml_t *C, kxml_t **CP);

// Deep copy through the text form (plain form, no compression) into a new tree at *DstEP.
// Type and TData are not carried over; CDATA sections come back as values or not at all.
int KXMLDupE(const kxml_t *SrcE, kxml_t **DstEP);

// Sorts E's children with qsort and Cmp (which receives two kxml_t ** as const void *), then
// every child's children the same way. Empty slots are moved after the sorted children.
int KXMLSort(kxml_t *E, int (*Cmp)(const void *, const void *));

// Comparison for KXMLSort: element names ignoring case (a missing name sorts first).
int KXMLCompareByName(const void *A, const void *B);

// Copies TData from Src to Dst, then from each child of Src to the child of Dst in the same
// slot, recursively, for as many slots as both have. FAILURE for a null argument.
int KXMLShallowCopyXD(const kxml_t *Src, kxml_t *Dst);

// -- text form
//
// Written text is one line of XML without declaration or trailing line break; attributes in
// array order; content is the value, then the CDATA sections, then the children. In values
// and attribute values every RS (0x1E) is written as "~rs;" and read back as RS (a raw RS
// would make the document unreadable); a byte that starts no valid UTF-8 character is
// written as the Latin-1 character it codes, and any other control character as "?".
// Namespace declarations are read as "xmlns"
// attributes, so they are written back. In the canonical form
// (UseCanonicalForm TRUE) every child element without a value is written with a start and
// an end tag. When NoCompress is FALSE, the root is named "Data" and the text exceeds 32,768
// characters, the text is replaced by its compressed form (which contains no "<"). Element
// and attribute names must be XML names: a tree holding another name is not written
// (FAILURE). Children without a name are left out with their subtree; a root without a name
// is written "<NA/>".

//
// Pre-rendered elements: an element made by KXMLCreateTextE carries its whole text, written
// by a caller that renders without building the tree (attributes, content and children as
// the plain form writes them). The writers copy that text as it stands in the plain form;
// in the canonical form its empty element tags become start and end tags, as they would for
// the tree (the outer tag stays empty when the element is the root). Readers see only the
// element's name; attributes, values and children given to it are not written. KXMLDupE
// reads the text back into a whole tree.

// Writes E's text into Buf. FAILURE, Buf emptied, for null E or Buf, BufSize below 64, a
// name of BufSize characters or more, or text that (with the 23 characters of declaration
// and final line break the XML library adds) is longer than BufSize. TailP is not used.
int KXMLToString(const kxml_t *E, char *Buf, int BufSize, char **TailP,
                 unsigned char NoCompress, unsigned char UseCanonicalForm);

// Appends E's text to KString; when compression applies, the whole of KString (earlier
// content included) is measured and replaced. FAILURE for a null E or a failed conversion.
int KXMLToKString(const kxml_t *E, std::string &KString, const char **TailP,
                  unsigned char NoCompress, unsigned char UseCanonicalForm);

// Writes E's text into a heap buffer owned by the caller (free with KUFree). A null *Buf gets
// a new buffer of 65,536 bytes (or the text's length plus one when longer), its size stored
// in *BufSizeP when given; otherwise *BufSizeP must hold the buffer's size. Text shorter
// than the buffer is copied and the rest zero-filled; else the buffer is replaced by one of
// the text's length plus one and *BufSizeP updated. FAILURE for null E or Buf, a *Buf
// without BufSizeP, no memory or a failed conversion (then *Buf is as it was).
int KXMLToXString(const kxml_t *E, char **Buf, int *BufSizeP, const char **Tail,
                  unsigned char NoCompress, unsigned char UseCanonicalForm);

// Pieces of the text form, for writers that render an element without building it. TRUE
// when Name is an XML name (element or attribute). KXMLAppendAttrValText appends Val (null:
// empty) as written between an attribute's quotes; KXMLAppendValText as an element's value.
kbool_t KXMLIsName(const char *Name);
void KXMLAppendAttrValText(std::string &Out, const char *Val);
void KXMLAppendValText(std::string &Out, const char *Val);

// Parses XML text that comes from outside (clients, peers, resource managers) into a new
// tree stored at *EP (overwritten; set only on SUCCESS), with the reader in place
// (include/KXMLRead.h). Document type declarations are refused (so no entity is ever
// defined or expanded), no network access happens, the XML library's normal size limits
// hold and nesting is limited to KXMLMaxDepth.
// With Tail, the text may hold several elements one after another: only the first is parsed
// and *Tail is set to the first character after it; call again with the tail for the next
// (a text without "<" fails). Without Tail the whole text must be one document.
// FAILURE for null EP or XMLString, text without "<", or text that does not parse; EMsg
// (1024 bytes, may be null) is emptied first and says why on FAILURE.
int KXMLFromString(kxml_t **EP, const char *XMLString, char **Tail = nullptr,
                   char *EMsg = nullptr);

// As KXMLFromString for text the server wrote itself (checkpoint records, local files):
// large text nodes are allowed and nesting is limited to KXMLMaxLocalDepth. Never use it
// for text received from a connection.
int KXMLFromLocalString(kxml_t **EP, const char *XMLString, char **Tail = nullptr,
                        char *EMsg = nullptr);

// Re-reads the directives of the job script held (packed) in RE's job/SubmitString into the
// job element and stores the resulting script back, packed. SUCCESS without change when RE
// has no job child or that has no SubmitString. FAILURE for a null RE, a script longer than
// the 524,288-byte work area, or when the directives cannot be applied.
int KXMLJobScriptOverride(kxml_t *RE);
