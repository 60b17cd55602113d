// Job-script directives: reading and editing the "#PBS" (and "#KSUB") lines of a job script
// held in a writable, NUL-terminated buffer that the caller owns and sizes.
//
// A directive line starts with "#PBS" or "#KSUB" (exact case, no blank needed after it), then
// optional white space, an option ("-N", "-l", "-W", ...) matched as a prefix of what follows,
// and its argument, the rest of the line. A resource list ("-l") holds items name=value
// separated by ","; the extension directive ("-W x=...") holds items name=value or name:value
// separated by ";". Items are found by plain substring search for the name (first occurrence).
//
// Removal edits the buffer without changing its length: removed text becomes blanks, and a
// line squeezed after an item's removal gets newline characters at its end.
// N.B. No locks: one buffer belongs to one thread during a call.
#pragma once

#include "kuvo-base.h"

#define KPBS_DIRECTIVE_MAX 65536   // a directive built by KJobPBSInsertArg is shorter than this
#define KPBS_SCRIPT_MAX 524287     // longest script KJobPBSInsertArg edits in place
#define KPBS_VALUE_MAX 1024        // value buffer of KJobRemovePBSDirective's repetitions

// Adds the directive "#PBS <AName> <AVal>" (no blank and no value when AVal is null; a
// trailing blank when AVal is empty), preceded by a newline when DstBuf[0] is "#" at the time
// of the call.
// - SrcBuf != DstBuf: DstBuf (DstBufSize bytes) gets the directive followed by the whole
//   script SrcBuf.
// - SrcBuf == DstBuf (in place): the script is rebuilt as its leading lines that start with
//   "#" (empty lines among them dropped), the directive, the first other line (a single blank
//   when there is none) with its newline, then the rest of the script unchanged.
// FAILURE, with DstBuf exactly as it was, for a null AName, SrcBuf or DstBuf, a directive of
// KPBS_DIRECTIVE_MAX characters or more, an in-place script longer than KPBS_SCRIPT_MAX
// characters, or a result that does not fit DstBufSize with its terminator (logged): a script
// is never cut.
int KJobPBSInsertArg(const char *AName, const char *AVal, char *SrcBuf, char *DstBuf,
                     int DstBufSize);

// Comments out every directive "#PBS " (one blank) whose text begins with AName and, when
// AVal is non-empty, whose text after AName and one separating character begins with AVal
// (AName "-W" with AVal "x=" selects extension directives). Such a line's second character
// becomes "#" and the rest of the line blanks; its newline and the buffer's length stay.
// When SrcBuf != DstBuf the script is first copied into DstBuf (DstBufSize bytes).
// FAILURE, DstBuf untouched, for a null AName, SrcBuf or DstBuf, or a script that does not
// fit DstBuf with its terminator.
int KJobPBSRemoveArg(const char *AName, const char *AVal, const char *SrcBuf, char *DstBuf,
                     int DstBufSize);

// The length of the directive prefix Line starts with: 4 for "#PBS", 5 for "#KSUB", else 0
// (also for null).
int IsRMDirective(const char *Line);

// Reads the argument of the first directive line ("#PBS" or "#KSUB") with option AName.
// Without SAName (null or empty) AVal gets the whole argument; with DoRemove the line becomes
// blanks. With SAName the first line whose argument contains SAName gives the value after it
// (one "=" skipped) up to the next "," or the end of the line; with DoRemove the item is
// removed from the line (with its separating "," when there are other items; the whole line
// blanked when it is the only one) and the rest of the line from there is squeezed free of
// blanks. DoRemove counts only when it is exactly TRUE.
// AVal (may be null; AValSize bytes) is emptied first and holds the value cut to its size.
// SUCCESS when at least one directive with the option was seen (the value may be empty);
// FAILURE otherwise or for a null AName or SrcBuf.
int KJobPBSExtractArg(const char *AName, const char *SAName, char *SrcBuf, char *AVal,
                      int AValSize, kbool_t DoRemove);

// Reads item SAName of the extension directives ("#PBS -W x=...", found anywhere in the
// text; "#KSUB" lines are not read): the value after the first occurrence of SAName (one "="
// or ":" skipped) up to the next ";" or the end of the line. With DoRemove (exactly TRUE) the
// whole directive is blanked when its line holds no ";", else the item and one neighbouring
// ";" are blanked and the rest of the line is squeezed free of blanks.
// AVal (may be null; AValSize bytes) is emptied first and holds the value cut to its size.
// SUCCESS when at least one extension directive was seen; FAILURE otherwise or for a null or
// empty SAName or a null SrcBuf.
int KJobPBSExtractExtensionArg(const char *SAName, char *SrcBuf, char *AVal, int AValSize,
                               kbool_t DoRemove);

// Removes every instance of item SAName: without AName (null or empty) from the "-l"
// directives and then from the extension directives, with AName from that option's
// directives only. Stops at the first instance whose value is empty. AVal (may be null;
// AValSize bytes) gets the last non-empty value removed from the option's directives.
// FAILURE for a null or empty SrcBuf or SAName, else SUCCESS.
int KJobRemovePBSDirective(const char *AName, const char *SAName, char *SrcBuf, char *AVal,
                           int AValSize);

// A PBS resource value in kilobytes (sizes: a number with an optional unit b, k, m, g, t and
// an optional "w" for words of 8 bytes; at least 1024) or seconds (times "H:M[:S]"). 0 for a
// null text, a zero size, or a value that does not fit 64 bits (refused, never wrapped).
// No state; any thread.
long KPBSGetResKVal(const char *String);
// The same, telling a refused value apart: FAILURE, *Value untouched, when the number or the
// scaled result does not fit 64 bits. A null or empty text gives SUCCESS and 0.
int KPBSGetResKValChecked(const char *String, long *Value);
