// Job priority factor lists (parameter JOBPRIOF) and small helpers shared by the scheduler:
// task lists, name and list checks, return codes, record readers and renderers.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kjob_t;
struct kjpriof_t;
struct klr_t;
struct knodea_s;
struct ksnl_t;

// -- priority factors

// Sets the priority of the entry (Type, AVal) in *JPFList, appending a new entry at the end
// when none exists. AVal is a generic-resource name (kjpatGRes; registered when new), a job
// state name (kjpatState; any case; an unknown name gives state 0) or a job feature name
// (registered when new). FAILURE for a null list pointer or AVal, or when out of memory.
int KJPrioFAdd(kjpriof_t **JPFList, KJobPrioAttrTypeEnum Type, const char *AVal, long Priority);

// *Priority = the sum of the priorities of the entries of Type that J matches: a generic
// resource its first requirement asks at least one of per task, its state, or a feature in
// its attribute set. *Priority is 0 first; FAILURE for a null list, job or Priority.
int KJPrioFGetPrio(const kjpriof_t *JPFList, const kjob_t *J, KJobPrioAttrTypeEnum Type,
                   long *Priority);

// Frees every entry of *JPFList; *JPFList becomes null. SUCCESS.
int KJPrioFFree(kjpriof_t **JPFList);

// -- task lists and task maps

// Fills TL (TLSize slots) with the node-table indices of the node names in Buffer
// (separated by ",", blanks or line feeds; cut in place), skipping unknown names, or
// creating them with AddNode TRUE; ended by -1 (in the last slot when full, so at most
// TLSize - 1 indices). FAILURE for a null TL or Buffer, TLSize below 1, or Buffer "-".
int KTLFromString(char *Buffer, int *TL, int TLSize, kbool_t AddNode);

// Appends the names of the nodes of the task map TM (node-table indices, up to the first
// negative entry or KSched.JobMaxTaskCount entries) to Buf, joined by ",". FAILURE for null.
int KUTaskMapToString(const int *TM, std::string &Buf);

// -- checks on names and lists (TRUE or FALSE)

// Filter lists: with a non-empty ReqList, TRUE when Key is one of its entries; otherwise
// TRUE unless Key is one of IgnList. Comparisons ignore case. FALSE for an empty Key.
kbool_t KUCheckList(const char *Key, char **ReqList, char **IgnList);

// As KUCheckList for name lists with an optional prefix and index range: a list with a
// Prefix holds every name that begins with it (any case) followed by a number within
// MinIndex..MaxIndex.
kbool_t KUCheckListR(const char *Key, const klr_t *Req, const klr_t *Ign);

// TRUE when Val is a whole element of the Delim-separated ListString.
kbool_t KUCheckStringList(const char *ListString, const char *Val, int Delim);

// TRUE when every character of Src occurs in CharList (TRUE for an empty Src, FALSE for an
// empty CharList).
kbool_t KUCheckString(const char *Src, const char *CharList);

// TRUE when one of the first MaxSize rows of Names (up to the first empty row) is ToFind or
// "ALL".
kbool_t KUFindName(const char (*Names)[KMAX_NAME], const char *ToFind, int MaxSize);

// TRUE when the operating-system list (at most 256 entries, ended by an index of 0 or less)
// holds OSIndex; *Entry (may be null) gets that entry or null.
kbool_t KUOSListContains(knodea_s *List, int OSIndex, knodea_s **Entry);

kbool_t KUStringIsRavlenArray(const char *S); // "[" and later "]"
kbool_t KUStringIsRange(const char *S);       // "[", then "-", "," or "x", and "]" after "["

// TRUE when the Size bytes at Data all equal Value (TRUE for Size 0; FALSE for null).
kbool_t KUMemCCmp(const char *Data, char Value, int Size);

// TRUE when a real resource manager is a peer scheduler; client-side peers count only with
// IncludePeer TRUE.
kbool_t KUIsGridHead(kbool_t IncludePeer);

// -- small parsers and renderers

// *RC = the code in SrcS ("[ERROR] <n>", C base rules; 999 for text that is not a number),
// or SrcI when SrcS is null; a negative code becomes 999; then rounded by RCLType.
// FAILURE for a null RC, or a null SrcS with a negative SrcI (*RC 999).
int KUGetRC(const char *SrcS, int SrcI, int *RC, KRCListEnum RCLType);

// Rewrites S for display as an SQL literal: "\" becomes "\\" and "'" becomes "\'".
// N.B. not a defence against injection: statements take values as bound parameters.
int KUStringToSQLString(std::string &S);

// Splits "name[sub]" in place: *Name the text before "[", *SubName the text inside.
// FAILURE, nothing changed, unless S holds "[" and a later "]".
int KUParseNewStyleName(char *S, char **Name, char **SubName);

// Replaces the first "$PBS_JOBID" in Buf (BufSize bytes) by the full id of J. FAILURE,
// Buf unchanged, for null or empty input, no placeholder, or a result that does not fit.
int KUExpandPBSJobIDToJobName(char *Buf, int BufSize, const kjob_t *J);

// Registers GResName when new and sets its counts in the three vectors (each may be null).
// FAILURE when the name has no index.
int KUInsertGenericResource(const char *GResName, ksnl_t *CGRes, ksnl_t *DGRes, ksnl_t *AGRes,
                            int CVal, int DVal, int AVal);

// Length of the overlap of [S1Start, S1End] and [S2Start, S2End]; 0 when they do not meet.
unsigned long KUGetOverlap(unsigned long S1Start, unsigned long S1End, unsigned long S2Start,
                           unsigned long S2End);

// Record reader over a text of records separated by SDelim (null: line feed). Empties OBuf
// (OBufSize bytes). Starts at Head, or when Head is null at *TokPtr.
// With MString: finds the first record that begins with MString as a whole word, copies
// the record into OBuf, sets *TokPtr just after MString and returns the record's start.
// Without: skips white space, copies the next record, sets *TokPtr after its delimiter and
// returns its start. Null when nothing is found.
const char *KUBufGetMatchToken(const char *Head, const char *MString, const char *SDelim,
                               const char **TokPtr, char *OBuf, int OBufSize);
