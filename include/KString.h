// Growable strings: printf-style helpers on std::string, the older buffer class kstring_t
// (kuvo.h), and the packed form of values.
//
// Packed form: the marker "\START" followed by the value with every awkward byte written as
// a backslash and two lowercase hexadecimal digits. Escaped are white space, the backslash,
// ';', '<', '>', '"', '#', and every byte that is not printable in the "C" locale (control
// bytes, 0x7F, 0x80 to 0xFF). A value that itself begins with the marker is packed as well
// (its backslash escaped), so every value comes back unchanged from unpacking; packing twice
// packs twice. Readers accept packed and plain values alike.
#pragma once

#include <cstddef>
#include <string>

#include "kuvo-base.h"

class kstring_t;

#define KSTRING_PACK_MARKER "\\START" // the 6 bytes that begin a packed value

// -- std::string helpers (SUCCESS or FAILURE)

// Replaces KString by the formatted text. FAILURE, KString untouched, for a null Format;
// FAILURE with KString empty when formatting fails.
int KStringSetF(std::string &KString, const char *Format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends the formatted text. FAILURE, nothing appended, for a null Format or when
// formatting fails.
int KStringAppendF(std::string &KString, const char *Format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends the first Count characters of String, stopping early at its terminator.
// FAILURE for a null String or a negative Count.
int KStringAppendCount(std::string &KString, const char *String, int Count);

// With L the length: Index 0 or -L empties String; a positive Index keeps the first Index
// characters; a negative one removes the last -Index characters. FAILURE, unchanged, when
// Index > L - 1 or Index < -L (always for an empty string).
int KStringStripFromIndex(std::string &String, int Index);

// Adds "<Arg><EqStr><Val>" to the Delim-separated list Str (Delim first unless Str is empty)
// unless an element of Str already begins with the key Arg + EqStr (63 characters at most).
// SUCCESS also when present; FAILURE for a null argument.
int KStringInsertArg(std::string &Str, const char *Arg, const char *Val, const char *EqStr,
                     const char *Delim);

// Sets DstBuf to SrcString with every occurrence of MatchPattern replaced, left to right,
// resuming after each replacement (a replacement holding the pattern is not replaced again).
// TRUE; FALSE, DstBuf untouched, for a null argument or an empty pattern.
int KStringReplaceStr(const char *SrcString, const char *MatchPattern, const char *ReplacePattern,
                      std::string &DstBuf);

// -- kstring_t helpers (members in kuvo.h; SUCCESS or FAILURE)
//
// kstring_t::reserve(N): with L the text length, L >= N changes nothing and returns L;
// otherwise the text moves to a new zeroed buffer of exactly N bytes and N is returned
// (0, string unchanged, when memory runs out: logged). operator+= grows the buffer to the
// larger of 4 x capacity and capacity + length + 32 when the text would not fit.

// KString = String. FAILURE for null arguments or when memory runs out.
int KStringSet(kstring_t *KString, const char *String);

// Replaces the text by the formatted one (a 1024-byte buffer is made when there is none).
// FAILURE for null arguments, a formatting error or no memory.
int KStringSetF(kstring_t *KString, const char *Format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends the formatted text; as KStringSetF otherwise.
int KStringAppendF(kstring_t *KString, const char *Format, ...)
    __attribute__((format(printf, 2, 3)));

// -- packed strings

// Appends the packed form of SString to DString (not emptied first). FAILURE for a null
// SString.
int KUKStringPack(const char *SString, std::string &DString);

// Writes the packed form of SString into DString (DStringLen bytes, emptied first).
// FAILURE when the packed text does not fit (what fits is kept, terminated) or for null
// arguments. SString and DString must be different buffers.
int KUStringPack(const char *SString, char *DString, int DStringLen);

// TRUE when SString begins with the marker; FALSE otherwise and for null.
kbool_t KUStringIsPacked(const char *SString);

// Replaces DString by the value of SString: a packed value loses the marker and each
// backslash followed by two hexadecimal digits (0-9, a-f) becomes that byte; any other byte,
// a lone backslash included, is copied. A plain value is copied unchanged. FAILURE only for
// a null SString.
int KUStringUnpackToKString(const char *SString, std::string &DString);
