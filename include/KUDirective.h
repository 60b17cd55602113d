// Job-script directives, the bounded field reader KUSScanF and small helpers: printable
// packet prefixes, a user's operating-system groups, moving pointer ownership, the text-file
// test, joining lists and the number at the end of a job name. All re-entrant.
#pragma once

#include <string>

#include "kuvo-rm.h"

// -- job-script directives ("#PBS", "#KUVO", "#KSUB" at the start of a line, any case)

// TRUE when Line starts with a directive; the resource-manager type does not change the
// answer. FALSE for null.
kbool_t KUIsRMDirective(const char *Line, KRMTypeEnum RMType);

// Out becomes SubmitString without its directive lines, each kept line ending in a newline.
// Empty lines are dropped, except that unless KSched.FilterCmdFile is TRUE each run of empty
// lines after a line (kept or not) becomes one empty line. SUCCESS; FAILURE for a null Out.
// A null SubmitString gives an empty Out.
int KURemoveRMDirectives(const char *SubmitString, std::string *Out, KRMTypeEnum RMType);

// Writes SrcBuffer without directive lines and empty lines into DstBuffer (DstBufSize bytes),
// each line ending in a newline; a script that does not fit is cut. DstBuffer, or null for
// null arguments or a size below 1.
char *KURMScriptFilter(const char *SrcBuffer, KRMTypeEnum RMType, char *DstBuffer,
                       int DstBufSize);

// The interpreter line of a script into DstLine (KMAX_LINE bytes): the first non-empty line
// of its first 65,535 characters when that starts with "#!" (cut to 1023 characters), else
// "#!/bin/sh". DstLine, or null for a null DstLine.
char *KURMScriptExtractShell(const char *SrcBuffer, char *DstLine);

// -- bounded field reader

// Reads separator-delimited fields of StringBuffer by Format; returns the number converted.
// Separators are blank, tab and newline, or the one character after a leading "IFS-" (the
// input then starts five characters later). Each "%" conversion first skips separators;
// other Format characters are ignored and need not match the input.
//   %d, %u (int *), %l (long *): reads a decimal number (a null pointer skips the field),
//       then skips the rest of the field; counts one. At the end of the input it converts
//       nothing, and the scan ends. With a target given, a field that does not start with
//       a number within the target's range also ends the scan, with nothing stored.
//   %x (int): the size, terminator included, of the buffers of the following "%s"
//       conversions (64 until set); reads nothing, counts nothing.
//   %s (char *): copies the field, at most size - 1 characters (a longer field is left in
//       the middle, and the next conversion goes on from there); counts one when a character
//       was copied. A size of 0 ends the scan with the result 0.
// 0 for a null input or format.
int KUSScanF(const char *StringBuffer, const char *Format, ...);

// -- small helpers

// Copies the printable (or white-space) bytes at the start of Buf into OBuf (KMAX_LINE
// bytes), at most the smaller of BufSize and 1023, and terminates it. OBuf (empty for a null
// Buf), or null for a null OBuf.
char *KUPrintBuffer(const char *Buf, int BufSize, char *OBuf);

// The operating-system groups of user UName. Buf (BufSize bytes, may be null) gets the
// primary group's name, then "," and the name of every group that lists the user as a
// member, as many whole names as fit. GList (may be null) gets the primary group id first,
// then, only when Buf is null, the ids of those groups; GList ends with -1. Without Buf,
// GList must hold BufSize entries (ids that do not fit are dropped); with Buf, at least 2.
// *GCount (may be null) gets the number of ids stored, 1 when Buf is given. FAILURE for a
// null or unknown user or when KSched.OSCredLookup is kapNever.
int KOSGetGListFromUName(const char *UName, char *Buf, int *GList, int BufSize, int *GCount);

// *DstP takes *SrcP and *SrcP becomes null; the old *DstP is not freed (ownership moves).
// FAILURE for null arguments.
int KMovePtr(void **SrcP, void **DstP);

template <typename T>
inline int KMovePtr(T **SrcP, T **DstP)
{
  if (SrcP == nullptr || DstP == nullptr)
    return FAILURE;
  *DstP = *SrcP;
  *SrcP = nullptr;
  return SUCCESS;
}

// Tests the first 50 characters of SrcBuf, or without it the first 50 bytes of the file
// FileName: *IsText TRUE when each is printable ASCII or white space. SUCCESS after a test;
// FAILURE (*IsText FALSE) when both are null, IsText is null or the file cannot be opened
// (logged, and reported on standard error).
int KUFileIsText(const char *FileName, const char *SrcBuf, kbool_t *IsText);

// Joins the strings of the null-terminated SList with "," into OBuf (OBufSize bytes, cut
// when full). OBuf (empty for a null SList), or null for a null OBuf.
char *KUSListToString(char **SList, char *OBuf, int OBufSize);

// The number after the last "." of JobName (the whole name when it has none), which must be
// a non-empty run of decimal digits that fits an int. FAILURE otherwise or for null arguments.
int KUGetJobIDFromJobName(const char *JobName, int *JobNumber);
