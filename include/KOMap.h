// Object-name maps: translation of job, node, credential and class names between this server
// and a peer or resource manager that names them differently. The rows of a map (komap_t)
// are filled by the resource-manager layer; here names cross it, one at a time or as lists.
// Main thread only.
#pragma once

#include <string>

#include "kuvo-base.h"

struct komap_t;

#define KMAX_OMAPNAME 1024 // bytes of a mapped-name buffer
#define KMAX_OMAPSPLIT 64  // bytes of each KOMapSplitNames output

// Translates Name of type OType through M into Out (KMAX_OMAPNAME bytes): forward (Reverse
// FALSE) from our name to theirs, reverse from theirs to ours; only rows whose Local flag
// equals Local take part. The first row whose pattern equals Name or matches it by wildcard
// decides; with no deciding row, no map (M null) or no row of the type, Out is Name. An
// empty Out means the object is hidden. FAILURE, Out emptied, for kxoNONE, a null or empty
// Name or a null Out; otherwise SUCCESS.
int KOMap(const komap_t *M, KXMLOTypeEnum OType, const char *Name, kbool_t Reverse,
          kbool_t Local, char *Out);

// TRUE when Pattern holds a "*" and Name begins with the part of Pattern before it (what
// follows that "*" is not compared; "*" alone matches every name).
bool __KOMapIsWildCharMatch(const char *Pattern, const char *Name);

// Maps the comma-separated List of entries "name[:suffix]" and appends the result to Out
// ("," between entries, the suffix kept; a hidden name keeps its separator and suffix).
// N.B. List is cut in place. FAILURE when an entry cannot be mapped (what was appended stays)
// or for a null List.
int KOMapList(const komap_t *M, KXMLOTypeEnum OType, char *List, kbool_t Reverse,
              kbool_t Local, std::string &Out);

// Maps the class list List ("[name count]..." entries) as kxoClass names into Out (OutSize
// bytes, emptied first); hidden classes are left out. N.B. List is cut in place. FAILURE for
// a null M, List or Out, a negative OutSize, or a name that cannot be mapped.
int KOMapClassList(const komap_t *M, char *List, kbool_t Reverse, kbool_t Local, char *Out,
                   int OutSize);

// Splits a peer job name "submitter/jobname": SubmitName gets the part before the first "/",
// JobName the part after it; without "/", both get Name. Each output (may be null) holds
// KMAX_OMAPSPLIT bytes and is cleared first. FAILURE for a null Name.
int KOMapSplitNames(const char *Name, char *SubmitName, char *JobName);

// Frees the names of every row of M and resets it to an empty map. Null M is ignored.
void KOMapClear(komap_t *M);
