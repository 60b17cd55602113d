// Tokenisers of configuration lines, request arguments and attribute lists, and the reader
// of comparison operators at the front of a value.
//
// The in-place tokenisers return pointers into the caller's line: they write a NUL at the end
// of each token (the quote-removing forms also compact the token), so the line must be
// writable and outlive the tokens. The scan position lives in a caller-owned pointer: Line
// non-null starts a new scan, Line null continues from *Ptr. All functions are re-entrant.
#pragma once

// strtok_r: runs of delimiters collapse, no empty tokens. Null when DList or Ptr is null or
// no token is left.
char *KUStrTok(char *Line, const char *DList, char **Ptr);

// Scans a constant string: skips delimiters, returns the token's start, stores its length in
// *ResultSize and the position of the character that ended it in *Context (String null
// continues there). The token is not terminated. Null when no token is left (or on a null
// Context/ResultSize, or a null String with no scan under way).
const char *KUStrScan(const char *String, const char *DelimChars, int *ResultSize,
                      const char **Context);

// Quote-aware tokeniser: delimiters inside ' or " are ordinary characters; quote characters
// stay in the token except one that begins it. Runs of delimiters never give empty tokens.
// Null when DList or PtrP is null or no token is left.
char *KUStrTokE(char *Line, const char *DList, char **PtrP);

// As KUStrTokE, but the counted quote characters are removed from the token; a quote after a
// backslash is an ordinary character (kept, with the backslash).
char *KUStrTokEPlus(char *Line, const char *DList, char **PtrP);

// As KUStrTokE, and delimiters inside [ ] are ordinary characters too (no nesting). With
// IgnBackSlash exactly TRUE a delimiter after a single backslash (not the token's first
// character) is taken literally; the backslash stays.
char *KUStrTokEArray(char *Line, const char *DList, char **PtrP, unsigned char IgnBackSlash);

// As KUStrTokEArray, with the counted quote characters removed from the token. With
// IgnBackSlash TRUE a backslash also makes an opening quote literal.
char *KUStrTokEArrayPlus(char *Line, const char *DList, char **PtrP,
                         unsigned char IgnBackSlash);

// Splits InputString (not modified) at every delimiter character, keeping empty fields. Each
// token is a new KUMalloc'd string owned by the caller (free with KUFree); the entry after
// the last token is null. When the count reaches Limit (ignored when <= 0) or
// TokenArraySize - 2, the rest of the input becomes one final token. Returns the number of
// tokens: 0 for a null input, array or delimiter set, or an array of fewer than 2 entries.
int KUStrSplit(char *InputString, const char *Delimiters, int Limit, char **TokenArray,
               int TokenArraySize);

// Returns the KCompEnum code of the comparison operator that Line begins with ("=" and "=="
// give kcmpEQ, "<>" and "!=" give kcmpNE) and stores its length in *Size (when Size is
// given; 0 and kcmpNONE when there is no operator). Line is not modified.
int KUCmpFromString(const char *Line, int *Size);
