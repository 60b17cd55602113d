// Parameter table lookups and the readers of a prepared configuration buffer (KCfgText.h):
// finding a parameter's row, its lines, their bracketed index and value, and cutting a
// parameter out of a copy of the text. None of them logs a failure; callers decide.
//
// A parameter line is the parameter's name at the start of a line (only blanks and tabs
// before it), optionally followed directly by an index in square brackets, then blanks and
// the value. Index texts are at most 63 characters.
#pragma once

#include <cstddef>
#include <string>

#include "KCfgParam.h"

#define KMAX_CFG_INAME 64 // bytes of an index text buffer, terminator included
#define KMAX_CFG_SYMTABLE 256 // entries of a symbol table given to KCfgGetVal, the final null included

// Finds a row of KCfg and stores its row number in *CIndex. With PName: the first row whose
// name equals PName (any case) when ExactMatch, else the first row whose name is a prefix of
// PName not followed by a letter or digit ("NODECFG[n1]" finds NODECFG, "NODECFGX" does
// not). Without PName: the first row carrying PIndex. FAILURE when nothing matches or
// CIndex is null.
int KCfgGetIndex(KCfgParamEnum PIndex, const char *PName, bool ExactMatch, int *CIndex);

// Scanning of prepared text, shared by the lookups and the readers below.
// TRUE when Pos, searched within [Start ...), stands at the start of a line: between it and
// the previous newline (or Start) only blanks and tabs (BlanksOnly) or any white space but
// newlines.
bool KCfgAtLineStart(const char *Start, const char *Pos, bool BlanksOnly);
// The next place at or after From where the first NameLen characters of Name stand (any
// case); null when none.
char *KCfgFindCI(char *From, const char *Name, size_t NameLen);
// The last such place ending at or before End and not before Start; null when none.
char *KCfgFindLastCI(char *Start, char *End, const char *Name, size_t NameLen);

// Replaces the row number *CIndex of a back-level row by the first row of its current
// parameter (BACKFILLTYPE, the old fairshare weights, SERVICETARGETWEIGHT, DIRECTSPECWEIGHT,
// RESDEPTH); other rows stay. FAILURE only for a null CIndex.
int KCfgTranslateBackLevel(int *CIndex);

// Finds the next line of PName in Buffer (any case), or with GetLast the previous one: the
// last occurrence ending at or before *TailP (the end of the text when TailP or *TailP is
// null). IName (at least KMAX_CFG_INAME bytes) gets the bracketed index or "", ValBuf (when
// given) the rest of the line after the blanks, cut to ValBufSize - 1 characters, *TailP
// (when given) the position just after the first character of the name: pass it as the next
// Buffer to continue forward. *CIndexP (when given) is translated to the current row.
int KCfgGetParameter(char *Buffer, const char *PName, int *CIndexP, char *IName, char *ValBuf,
                     int ValBufSize, bool GetLast, char **TailP);

// Reads the next line of Param (any case) from the cursor *Buf and moves the cursor to the
// end of the value. IName given and not empty: only lines with exactly that index; IName
// given and empty: receives the index of the line found. An index may nest brackets
// (FSTREE[root[child]] has the index root[child]). *Index (when given) gets the index read as
// a decimal number or, for a name, its position in SymTable, where a missing name is added
// (a copy, owned by the table) in the first null slot. N.B. SymTable holds KMAX_CFG_SYMTABLE
// entries and its last entry always stays null, so at most KMAX_CFG_SYMTABLE - 1 names fit; a
// new name for a full table, or a name index without SymTable, makes the call fail. Value
// (ValSize bytes) gets the value after one optional "=" and blanks: a double-quoted value runs
// to the closing quote (across lines, quotes excluded), others to the end of the line.
// A decimal index outside the int range makes the call fail: it is never cut into another.
int KCfgGetVal(char **Buf, const char *Param, char *IName, int *Index, char *Value, int ValSize,
               char **SymTable);

// As KCfgGetVal with the name compared with regard to case, an index without nesting, and a
// value of any length.
int KCfgGetValString(char **Buf, const char *Param, char *IName, int *Index, std::string *Value,
                     char **SymTable);

// Reads the next line of Param from *CurPtr (when given and not before Buf; else from Buf),
// stores the cursor back and converts the value as an integer ("0x" hexadecimal, a leading
// "0" octal; text that is not a number gives 0) into *Value. FAILURE, *Value unchanged and
// the value logged as out of range, for a number outside the int range.
int KCfgGetIVal(char *Buf, char **CurPtr, const char *Param, char *IndexName, int *Index,
                int *Value, char **SymTable);

// The same for a text value (ValSize bytes): Mode 1 keeps the first word only, any other mode
// drops trailing white space. FAILURE when Value or Param is null. Values of secret
// parameters are logged masked.
int KCfgGetSVal(char *Buf, char **CurPtr, const char *Param, char *IndexName, int *Index,
                char *Value, int ValSize, int Mode, char **SymTable);

// As KCfgGetSVal over KCfgGetValString.
int KCfgGetSValString(char *Buf, char **CurPtr, const char *Param, char *IndexName, int *Index,
                      std::string *Value, int Mode, char **SymTable);

// Removes the lines of row SCIndex whose index equals IName ("" = lines without index), or
// one attribute AName of them, from *OBuf, a heap buffer (tracked allocator) that holds the
// same text as PBuf. A line with more than one attribute loses "AName=..." up to the next
// white space; otherwise the whole line is commented out with a "#" (DoComment) or blanked.
// *BufModified (when given) tells whether anything changed. FAILURE for missing arguments, a
// row number below 1, or a buffer that cannot grow (logged; *OBuf keeps what was done).
int KCfgExtractAttr(char *PBuf, char **OBuf, int SCIndex, const char *IName, const char *AName,
                    bool DoComment, bool *BufModified);

// TRUE for the parameters whose values are secrets (keys, passwords, CLIENTCFG lines): their
// values are never logged or displayed.
bool KCfgParamIsSecret(const char *PName);
