// Small parsers for user text: an attribute comparison ("mem>=512", "arch eq x86_64") into a
// name, a comparison code and a value; operator words into comparison codes; boolean words;
// index ranges ("1-4,7,10-20:2") into index lists; and the evaluation of a comparison code.
// None of these writes a message; all are re-entrant.
#pragma once

#include <cstdint>

#include "kuvo-core.h"

// Splits IString into an attribute name, an operator and a value; the operator and value
// may be missing. AName (65 bytes) gets the name: a run of letters, digits and "_" of at
// most 64 characters, plus a "[...]" that follows it (the whole cut to 64). *Cmp (may be
// null) gets the operator: a symbol run read as KUCmpFromString reads it ("!=" gives kcmpNE,
// no symbol kcmpNONE), or the words "eq" and "ne" standing alone. ValLine (may be null,
// VBufSize bytes) gets the value: the text inside "{...}", else the rest of the text, or,
// with ConstrainValue TRUE, the run of letters, digits, ":" and ValidNonAlnumChars (default
// "-_.:=+"). Leading blanks, brackets, parentheses and quotes are skipped before each part.
// Never fails on malformed text; FAILURE only for a null AName or IString.
int KUParseComp(const char *IString, char *AName, KCompEnum *Cmp, char *ValLine,
                int VBufSize, kbool_t ConstrainValue, const char *ValidNonAlnumChars);

// The code of an operator given as its symbol ("<=", "%<", "=") or as a two-letter name in
// any case ("le", "GE"); "=" gives kcmpEQ2 and "!=" kcmpNE2 (not folded). kcmpNONE when
// not recognised or null.
KCompEnum KUCmpFromStringAlpha(const char *Line);

// TRUE or FALSE for the words of KTrueString and KFalseString (any case). With Default TRUE
// only a false word gives FALSE; with Default FALSE only a true word gives TRUE; with any
// other Default (NOTSET) an unknown word gives Default. Null or empty Value gives Default.
kbool_t KUBoolFromString(const char *Value, kbool_t Default);

// Reads a list of indices and ranges separated by ",", blanks or line feeds; each token is
// N, N-M (either order) or either with ":STEP", leading "&" ignored. *BM (may be null) gets
// bit i for every index i below 64 in the ranges (the step does not apply). NIndexList (may
// be null, NIndexSize slots) gets the indices in order with the step, ended by -1, and
// NZPadLen (may be null, same size) the zero-pad width of each (the digit count of a first
// number written with a leading 0, else 0). *NCount (may be null) gets the number stored.
// At least one of BM and NIndexList must be given. Null RangeString: SUCCESS, empty.
// FAILURE for a letter anywhere, no token, a token that is not of that form, a step below 1,
// or a full list: then the last slot holds -1 (at most NIndexSize - 1 indices survive).
int KUParseRangeString(const char *RangeString, uint64_t *BM, int *NIndexList, int NIndexSize,
                       int *NCount, int *NZPadLen);

// Removes backslash escapes and unescaped double quotes in place: a backslash is dropped and
// the character after it kept as it is; a trailing lone backslash is dropped. FAILURE for
// null.
int KUPurgeEscape(char *String);

// A Cmp B for the codes kcmpNONE (always TRUE) to kcmpNE; FALSE for any other code, for any
// ordered type (the integer and floating-point forms below).
template <typename T>
inline kbool_t KUCompareValues(T A, KCompEnum Cmp, T B)
{
  switch (Cmp) {
  case kcmpNONE: return TRUE;
  case kcmpLT: return (A < B) ? TRUE : FALSE;
  case kcmpLE: return (A <= B) ? TRUE : FALSE;
  case kcmpEQ: return (A == B) ? TRUE : FALSE;
  case kcmpGE: return (A >= B) ? TRUE : FALSE;
  case kcmpGT: return (A > B) ? TRUE : FALSE;
  case kcmpNE: return (A != B) ? TRUE : FALSE;
  default: return FALSE;
  }
}

// The integer form. Inline: the node checks compare per candidate node.
inline kbool_t KUCompare(int A, KCompEnum Cmp, int B)
{
  return KUCompareValues(A, Cmp, B);
}
// The same on doubles; a NaN is unequal to everything.
kbool_t KUDCompare(double A, KCompEnum Cmp, double B);

// What KUParseInt64 found.
enum KUNumEnum {
  kunOK = 0,     // a number within the range; *Out holds it
  kunNotNumber,  // null or empty text, no digit where the number starts, or text after it
  kunOutOfRange  // a number outside Min to Max, or past the 64-bit range
};

// Reads Text as a 64-bit integer: an optional sign, then digits in Base (2 to 36, or 0: "0x"
// hexadecimal, a leading "0" octal, else decimal). No blank may come first. With Rest null
// the number must be the whole text; with Rest given, *Rest gets the text that follows it.
// A value outside Min to Max (both included) is refused, never wrapped or cut, and so is one
// past the 64-bit range. On kunOK *Out gets the value; otherwise *Out and *Rest are left
// as they were and EMsg (may be null, KMAX_LINE bytes) names the text and the range.
KUNumEnum KUParseInt64(const char *Text, int Base, int64_t Min, int64_t Max, int64_t *Out,
                       const char **Rest, char *EMsg);
