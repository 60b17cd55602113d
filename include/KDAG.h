// Dependency lists: what must hold before an object may proceed (other jobs in some state,
// variables set, unset or compared against a value). A trigger's list is a pointer array
// (karray_t of kdepend_t *) that owns every record; element 0 is the head, records added as
// AND conditions hang off the head's NextAnd chain, OR conditions off its NextOr chain. A
// job's own chain uses the same records without the array. Main thread only.
#pragma once

#include <string>

#include "kuvo-jobenum.h"

struct karray_t;
struct khash_t;
struct kln_t;

// Appends a new record (Satisfied 2, Index its position) to A. SUCCESS with *DP the record
// (borrowed from A: valid until KDAGDestroy); FAILURE for a null A or DP, or no memory.
int KDAGCreate(karray_t *A, kdepend_t **DP);

// Adds an AND condition of Type on Value (copied; may be null) with comparison value SValue
// (copied; may be null) and the KDependBMEnum bits of BM (may be null) at the end of the
// head's AND chain. FAILURE when A was never created (KUArrayListCreate) or on no memory.
int KDAGSetAnd(karray_t *A, KDependEnum Type, const char *Value, const char *SValue,
               const kbitmap_t *BM);

// Adds an OR condition at the end of the head's OR chain (no flag bits).
int KDAGSetOr(karray_t *A, KDependEnum Type, const char *Value, const char *SValue);

// Replaces Dst's content by a copy of Src: the head's AND chain (type, values, flag bits),
// then its OR chain (type and value). Dst's old records are freed first. SUCCESS with an
// empty Dst when Src holds no head; FAILURE for a null Dst or Src.
int KDAGCopy(karray_t *Dst, const karray_t *Src);

// Frees every record of A and A's storage (A itself is the caller's). FAILURE for null A.
int KDAGDestroy(karray_t *A);

// Evaluates the chain from Head (following NextAnd, else NextOr) against the null-terminated
// array of variable lists Lists (name = variable, Ptr = value text; names compared without
// regard to case, "ALL" matching any name), ListFlags[i] TRUE marking a list searched only for
// conditions flagged kdbmExtSearch, and the virtual containers of VCList (Ptr: kvc_t; may be
// null). SUCCESS when every condition visited is met. *Msg (may be null) is cleared, then
// names the last unmet condition: "cannot satisfy dependency '<value>'". SUCCESS without a
// Head; FAILURE with a Head but no Lists or ListFlags.
int KDAGCheckMulti(kdepend_t *Head, kln_t **Lists, const kbool_t *ListFlags, std::string *Msg,
                   kln_t *VCList);

// The same against the null-terminated array of variable tables Tables (exact names). With A
// given its element 0 is the head. The unmet names (the first always, later ones only with
// kcmVerbose2 in MsgFlags) make *Msg (may be null): "cannot satisfy dependency 'a'" or
// "cannot satisfy dependencies 'a','b'", in name order, at most 65536 bytes.
int KDAGCheckMultiWithHT(karray_t *A, kdepend_t *Head, khash_t **Tables,
                         const kbool_t *TableFlags, const kbitmap_t *MsgFlags,
                         std::string *Msg, kln_t *VCList);

// Writes the text form of A's records into Buf (Size bytes; cut beyond): records separated
// by ".", a "notset" record as "!" with "*" (import) and "^" (extended search) before its
// value, a comparison value after ":<type>:" with the same marks. SUCCESS, Buf untouched,
// without A; FAILURE for a null Buf.
int KDAGToString(const karray_t *A, char *Buf, int Size);
