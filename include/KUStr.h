// Bounded string helpers: copies and appends that never overflow fixed buffers, the
// bounded-buffer cursor (BPtr = end of the text, BSpace = bytes left including the
// terminator's), in-place editing, searches and list tests. Sizes count the terminating NUL.
// Nothing here logs; only KUStrAppend, KUStrFormat, KUStringAppendF, KUStringF and KUBufReplaceString
// allocate.
// All functions are re-entrant.
#pragma once

#include <string>

#include "kuvo-base.h"

// -- bounded-buffer cursor (SUCCESS or FAILURE)

// Points the cursor at SrcBuf (SrcBufSize bytes) and empties it. FAILURE for a null pointer
// or a size of 0 or less.
int KUSNInit(char **BPtr, int *BSpace, char *SrcBuf, int SrcBufSize);

// printf at the cursor. Output that fits moves the cursor on. Empty output: FAILURE, cursor
// unchanged. Output that does not fit is cut, the cursor is left on the final terminator
// with BSpace 0 (exhausted): FAILURE.
int KUSNPrintF(char **BPtr, int *BSpace, const char *Format, ...)
  __attribute__((format(printf, 3, 4)));

// Appends Src (cut silently to what fits). Null or empty Src: SUCCESS, no change. FAILURE
// only for a null cursor or an exhausted one.
int KUSNCat(char **BPtr, int *BSpace, const char *Src);

// Moves the cursor past text written at *BPtr by other means. When that text filled the
// space, *BPtr becomes null and BSpace 0. SUCCESS unless a pointer is null or BSpace <= 0.
int KUSNUpdate(char **BPtr, int *BSpace);

// -- copying, appending, building

// Copies Src into Dst of Length bytes (-1 means a 64-byte name buffer). Dst is emptied
// first. FAILURE when cut (Dst keeps the terminated prefix), for null arguments or Length 0.
int KUStrCpy(char *Dst, const char *Src, int Length);

// Appends Src to the text in Dst (DstSize bytes). FAILURE when cut (terminated prefix kept),
// for a null Dst or DstSize < 1. Null or empty Src: SUCCESS, no change.
int KUStrCat(char *Dst, const char *Src, int DstSize);

// Copies Src, or, when Src starts with ' or ", the text between that quote and the next
// one of the same kind (all of Src when unclosed). FAILURE when cut or for null arguments;
// DstSize 0 writes nothing and succeeds.
int KUStrCpyQuoted(char *Dst, const char *Src, int DstSize);

// Appends Delim (only when IString is not empty) and Attr, cutting silently. FAILURE only
// for null strings.
int KUStrAppendStatic(char *IString, const char *Attr, char Delim, int IStringSize);

// Appends Delim (when not NUL) and Src to the growing tracked heap string *Dst; a null *Dst
// becomes a copy of Src without delimiter. DstLen (may be null) holds the current length.
// N.B. a failed reallocation leaves *Dst null (the old block is released).
int KUStrAppend(char **Dst, int *DstLen, const char *Src, char Delim);

// New tracked string holding the formatted text (free with KUFree), or null.
char *KUStrFormat(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// printf onto the end of Out (which grows as needed); an empty or failed format adds nothing.
void KUStringAppendF(std::string &Out, const char *Format, ...)
    __attribute__((format(printf, 2, 3)));

// printf into a new string; "" when the format fails.
std::string KUStringF(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// Formats into EMsg, an error buffer of KMAX_LINE bytes, when EMsg is not null: the usual way a
// function reports why it failed to a caller that may not want to know.
void KUEMsg(char *EMsg, const char *Format, ...) __attribute__((format(printf, 2, 3)));
// KUEMsg, then FAILURE: the one-line form of "report and fail".
int KUEMsgFail(char *EMsg, const char *Format, ...) __attribute__((format(printf, 2, 3)));

// Replaces RLen bytes at offset IIndex of *Buf (a *BufSize-byte buffer) by String, keeping
// the text after the span. RLen is cut to the text that is there. A dynamic (tracked heap)
// buffer grows as needed; a fixed one that is too small gives FAILURE unchanged.
// N.B. a failed reallocation of a dynamic buffer leaves *Buf null.
int KUBufReplaceString(char **Buf, int *BufSize, int IIndex, int RLen, const char *String,
                       kbool_t IsDynamic);

// Writes SrcString into DstBuf (MaxLen bytes) with every occurrence of MatchPattern (left to
// right, not overlapping) replaced by ReplacePattern. FAILURE when a piece does not fit
// (DstBuf keeps what was built so far), for null arguments, MaxLen <= 1 or an empty pattern.
// N.B. DstBuf must not overlap SrcString.
int KUStrReplaceStr(char *SrcString, const char *MatchPattern, const char *ReplacePattern,
                    char *DstBuf, int MaxLen);

// -- in-place editing

// Turns every SChar into DChar (every white-space character when SChar is NUL). With
// IgnBackSlash TRUE an SChar escaped by a single backslash is left alone.
int KUStrReplaceChar(char *String, char SChar, char DChar, kbool_t IgnBackSlash);
int KUKStrReplaceChar(std::string &String, char SChar, char DChar, kbool_t IgnBackSlash);

// Drops every RemoveChar before the first TerminationChar (or NUL), shifting the rest left
// and filling the freed bytes before the stopping point with ReplacementChar.
int KUBufRemoveChar(char *Buf, char RemoveChar, char TerminationChar, char ReplacementChar);

// Removes every whole element String (with IsPair, also "String=value"/"String:value") from
// the Delim-separated list Src, with one adjoining delimiter. TRUE when something was
// removed or when there was nothing to do (null/empty arguments, NUL Delim); FALSE when
// String is not an element.
kbool_t KUStrRemoveFromList(char *Src, const char *String, char Delim, kbool_t IsPair);

// Cuts SubStr off the end of Src: TRUE when Src ended with it, else FALSE.
kbool_t KUStrRemoveFromEnd(char *Src, const char *SubStr);

// Removes leading white space; returns the number removed, -1 for null.
int KUStrLTrim(char *String);
// Removes trailing white space; returns the number removed, -1 for null.
int KUStrRTrim(char *String);
// Removes trailing white space; FAILURE for null.
int KUStringChop(char *String);

int KUStrToLower(char *String);
// Upper-cased copy into OBuf (BufSize bytes; BufSize <= 0: no bound). Always SUCCESS.
int KUStrToUpper(const char *String, char *OBuf, int BufSize);
// Copy with the first character upper-cased, bounded as KUStrToUpper. Always SUCCESS.
int KUStrCap(const char *String, char *OBuf, int BufSize);

// -- tests, comparisons, searches

kbool_t KUStrIsEmpty(const char *String);  // TRUE for null or ""
kbool_t KUStrIsDigit(const char *String);  // TRUE for a non-empty run of '0'..'9'
kbool_t KUStrHasAlpha(const char *String); // TRUE when some character is a letter

// TRUE when String and Pattern agree without regard to case over the first SStrLen
// characters (65536 when SStrLen <= 0); a shorter Pattern matches only where String ends.
kbool_t KUStrNCmpCI(const char *String, const char *Pattern, int SStrLen);

// 0 when String ends with Pattern; 1 when Pattern is longer; else strcmp of Pattern with
// String's last characters.
int KUStrCmpReverse(const char *Pattern, const char *String);

// First occurrence of Pattern (case-insensitive when IsCaseInsensitive is TRUE), or with
// GetLast the last occurrence lying wholly before offset TIndex (anywhere when TIndex <= 0).
// String itself for an empty Pattern; null when not found or for null arguments.
char *KUStrStr(char *String, const char *Pattern, int TIndex, kbool_t IsCaseInsensitive,
               kbool_t GetLast);

// First Delim outside double quotes and not escaped by a backslash run, or null.
char *KUStrChr(const char *Head, char Delim);

// TRUE when StrToFind is a whole element of the Delim-separated list StrToSearch.
kbool_t KUStrIsInList(const char *StrToSearch, const char *StrToFind, char Delim);
