// Node sets of a requirement: the node-set specification text ("ONEOF:FEATURE:fast,slow"),
// copying a requirement's node-set fields, and the values a node variable takes across the
// cluster. Main thread only.
#pragma once

#include "kuvo-par.h"

struct kreq_t;

// Reads "selection:type[:name[,|:]name...]" (keywords whole, any case; unknown ones give
// "[NONE]") from a copy of at most 1,023 characters: *Sel and *Type are written as their
// tokens are read, and each name goes into the next entry of SetList as an owned copy
// (KUStrDup), for at most KMAX_NODESET names; SetList must have KMAX_NODESET + 1 entries, so
// it stays null-ended. SUCCESS when a selection and a type token were found (also without
// names); FAILURE otherwise or for a null argument.
int KNSFromString(const char *Text, KNodeSetSelectionEnum *Sel, KNodeSetTypeEnum *Type,
                  char **SetList);

// Copies Src's node-set selection, type and names into Dst. Without a set list in Src, Dst
// keeps its names. Dst's names past Src's are freed. FAILURE for a null argument or when
// memory runs out (Dst then holds the names copied so far, still null-ended).
int KNSCopy(kreq_t *Dst, const kreq_t *Src);

// Adds to *List every distinct (case-sensitive) non-empty value that a node of the table
// gives the variable Name in its attribute list. FAILURE for an empty Name or null List.
int KFindAllValuesForNodeVarAttr(const char *Name, kln_t **List);
