// Variable expansion: "$NAME" and "$(NAME)" references in a text replaced by their values.
#pragma once

#include "kuvo-base.h"

struct kln_t;
struct khash_t;

// Copies String into Buf (BufSize bytes) with each variable reference replaced by its value.
// A reference is "$" and a name ending at white space, "/" or the end, or "$(" name ")".
// Values come, first hit wins, from the null-terminated array of string tables HTList (may
// be null), then the string variables of VarList (may be null; a name "*.X" collects every
// variable named X, also under a container prefix "vc<n>.", as "name=value" pairs joined by
// a blank), then DefVal (may be null); a reference left unresolved is kept as "$NAME" with
// LeaveVarIfNotFound TRUE, else dropped. Without VarList the names HOME (the current working
// directory) and TOOLSDIR (KSched.ToolsDir) are known. With DoubleDollar TRUE only "$$NAME"
// is a reference, and it is written as "$NAME" for a later expansion; a single "$" is
// copied. A value ending in "/" swallows a "/" that follows the reference.
// SUCCESS when the whole result fits; FAILURE when it was cut (Buf holds the terminated
// part) or for a null String or Buf or a BufSize below 1. Main thread only.
int KUInsertVarList(const char *String, kln_t *VarList, khash_t **HTList, const char *DefVal,
                    char *Buf, int BufSize, kbool_t DoubleDollar, kbool_t LeaveVarIfNotFound);
