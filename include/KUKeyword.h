// Keyword tables and dynamic attribute names.
//
// A keyword table is a null-terminated array of names indexed by one enumeration (entry 0
// names its empty member). The lookups turn a name back into its enumerator. The dynamic name
// rows (KAList) and the generic-resource and generic-metric registries (KGRes, KGMetric) give
// names an index that never changes for the life of the process. No locks: main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"

// Match modes of the index lookups (AllowSubstring):
//   FALSE  exact match;
//   TRUE   the table entry is a prefix of the value (the first such entry wins, so a shorter
//          entry placed before a longer one hides it);
//   NOTSET the entry is a prefix of the value and is followed there by a delimiter or the end.
// Only entries whose first character equals the value's are compared.

// Index of the first matching entry of ValList, else DefaultValue (also for a null value or
// table). Mode NOTSET delimiters: " \t\n=<>,.:;|%".
int KUGetIndex(const char *Value, const char *const *ValList, kbool_t AllowSubstring,
               int DefaultValue);

// As KUGetIndex without regard to case (values of up to 1023 characters are compared). An
// empty value gives DefaultValue. Mode NOTSET delimiters: " \t\n!=%+-<>,:;|".
int KUGetIndexCI(const char *Value, const char *const *ValList, kbool_t AllowSubstring,
                 int DefaultValue);

// Index of the first entry that Value begins with, followed by "." or the end ("NAME.qual"),
// else DefaultValue.
int KUGetIndex2(const char *Value, const char *const *ValList, int DefaultValue);

// Parses one attribute pair: name, optional "[index]", operator, value, with optional blanks.
// Outputs are reset first. *AttrIndex gets the name's index in AttrName (looked up
// case-insensitively when the name holds a lower-case letter, else exactly); the bracket text
// is appended to *AttrArray (may be null). With CmpRelative TRUE the operator is "=", "+" or
// "-" (*CmpMode 0, 1, -1); otherwise a comparison (*CmpMode the KCompEnum code). One "="
// after the operator is skipped. The value goes to ValLine (quotes removed, at most
// ValSize - 1 characters). CmpMode may be null.
// SUCCESS when the name is known and an operator follows it. FAILURE for bad arguments, a
// missing operator or "]", or an unknown name (then *AttrIndex is -1).
int KUGetPair(const char *String, const char *const *AttrName, int *AttrIndex,
              std::string *AttrArray, kbool_t CmpRelative, int *CmpMode, char *ValLine,
              int ValSize);

// As KUGetPair, but the name is always looked up without regard to case, the bracket text is
// copied into the buffer AttrArray (may be null; room for 64 bytes) and an opening quote of
// the value is always dropped (copying stops at the same quote or the end).
int KUGetPairCI(const char *String, const char *const *AttrName, int *AttrIndex,
                char *AttrArray, kbool_t CmpRelative, int *CmpMode, char *ValLine,
                int ValSize);

// Finds the first word of String: *Head its first character, *Next the position after the
// word and the blanks that follow it (stopping at a newline). The word is not terminated.
// Head and Next may be null; both are cleared first. FAILURE for a null or blank String.
int KUGetWord(const char *String, const char **Head, const char **Next);
inline int KUGetWord(char *String, char **Head, char **Next)
{
  return KUGetWord(String, const_cast<const char **>(Head), const_cast<const char **>(Next));
}

// Index of Value in the dynamic name row AIndex (case-insensitive, first 63 characters). An
// absent name is added in the first free slot with every Mode but kVerify. keGRes and
// keGMetrics go to KUGenericGetIndex. 0 when Value is null or empty, absent in kVerify mode,
// or the row is full.
int KUMAGetIndex(KExpAttrEnum AIndex, const char *Value, KObjectSetModeEnum Mode);

// Change count of row AIndex of KAList: it moves whenever an entry of the row is written (a
// name added by KUMAGetIndex, the rows emptied by KAListReset, or a direct write followed by
// KAListNoteChange). It never goes back, so an index looked up in the row stays right while
// the count the lookup saw is unchanged. 0 for a row out of range.
unsigned long KAListChangeCount(KExpAttrEnum AIndex);

// Moves the change count of row AIndex; every code that writes the row's entries directly
// calls it after the write.
void KAListNoteChange(KExpAttrEnum AIndex);

// Index of Value in the generic-resource (keGRes) or generic-metric (keGMetrics) registry
// (case-insensitive). An absent name is added in the first free entry with every Mode but
// kVerify, creating the registry when needed; adding a generic resource raises
// KSched.GResCount and sets KSched.SocketGResIndex (and the numanode, core, thread indexes)
// for those names. 0 when absent and not added. A full registry remembers, with kAdd, the
// first refused name in KSched.OFOID.
int KUGenericGetIndex(KExpAttrEnum AIndex, const char *Value, KObjectSetModeEnum Mode);

// Creates, once, the generic-resource registry with KSched.M[kxoxGRes] entries (raised to
// 512 when 10 or less), all free. Later calls do nothing. SUCCESS, FAILURE when out of memory.
int KGResInitialize();

// Creates, once, the generic-metric registry with KSched.M[kxoxGMetric] entries (set to 32
// when 0), free except "[NONE]" in entry 0, with zeroed threshold and action settings and an
// empty action-detail array per slot. SUCCESS, FAILURE (nothing held) when out of memory.
int KGMetricInitialize();
