// Access-control lists and credential lists (kacl_t, include/kuvo.h): building, changing,
// copying and freeing lists, the access test of a credential list against an access list,
// and the value-list, configuration-line, XML and display forms of a list.
//
// A list is owned through its head: every entry and its Name belong to the list, OPtr is
// borrowed and never freed here. Operations return SUCCESS or FAILURE unless stated; a list
// argument is the address of the head where the operation may change the list. Lists belong
// to the main thread; KACLCheckAccess, the writers and the displays only read their
// arguments and may run on any thread over lists nobody changes meanwhile.
#pragma once

#include <string>

#include "kuvo-node.h"

// Names by KAttrEnum for human output ("NONE", "job", "node", "reservation", ...); the upper-case
// names used in configuration and XML are KAttrO (kuvo-const.h). Null-terminated.
extern const char *KHRObj[];
// Names by KNodeAffinityTypeEnum ("unavailable", "required", "positive", ...). Null-terminated.
extern const char *KAffinityType[];
// Names by KACLEnum ("[NONE]", "Deny", "XOR", ...). Null-terminated.
extern const char *KACLFlags[];

// Attributes of the XML form of one entry (names: KACLAttr).
enum KACLAttrEnum {
  kaclaNONE = 0,
  kaclaAffinity, // "aff"
  kaclaComparison, // "cmp"
  kaclaDValue,   // "dval"
  kaclaFlags,    // "flag"
  kaclaName,     // "name"
  kaclaType,     // "type"
  kaclaValue,    // "val"
  kaclaLAST
};
extern const char *KACLAttr[];

// TRUE when entries of Type are told apart by Name; FALSE for value-keyed types (by LVal).
kbool_t KACLIsNameKeyed(KAttrEnum Type);

// Clears every field of E. FAILURE for a null E.
int KACLInit(kacl_t *E);
// Frees *E, its name and flags, and sets *E to null. A null pointer or entry is SUCCESS.
int KACLFree(kacl_t **E);
// Frees every entry of *L and sets *L to null.
int KACLFreeList(kacl_t **L);
// TRUE when L is null or its first entry's Type is kaNONE (only the first entry counts).
kbool_t KACLIsEmpty(const kacl_t *L);
// Number of entries of L.
int KACLCount(const kacl_t *L);
// *E = the first entry of Type in L; FAILURE (*E null) when there is none.
int KACLGet(kacl_t *L, KAttrEnum Type, kacl_t **E);
// *O = OPtr of the first entry of Type in L; FAILURE when there is none.
int KACLGetCred(kacl_t *L, KAttrEnum Type, void **O);
// Copies Src into Dst (name duplicated only when Src has one; Next of Dst becomes null).
int KACLCopyEntry(kacl_t *Dst, const kacl_t *Src);
// Adds a copy of New to *L, or updates the entry of the same type and key (Cmp, Affinity,
// Flags, OPtr). Without AllowDuplicates every entry of New's type is removed first. FAILURE for
// a null head address, or when a name-keyed update meets an empty name on either side.
int KACLSetACL(kacl_t **L, const kacl_t *New, kbool_t AllowDuplicates);
// As KACLSetACL from loose arguments: Value is a string for name-keyed types and a pointer to
// an int64_t otherwise; Flags may be null. A new entry has no OPtr.
int KACLSet(kacl_t **L, KAttrEnum Type, const void *Value, int Cmp, int Affinity,
            const kbitmap_t *Flags, kbool_t AllowDuplicates);
// Removes every entry of Type whose key equals Value (string or int64_t pointer as for KACLSet);
// with a null Value every entry of Type. FAILURE only for a null head address.
int KACLRemove(kacl_t **L, KAttrEnum Type, const void *Value);
// KACLSetACL(L, e, TRUE) for each entry e of Src.
int KACLMerge(kacl_t **L, const kacl_t *Src);
// KACLRemove(L, e.Type, key of e) for each entry e of Src.
int KACLSubtract(kacl_t **L, const kacl_t *Src);
// Frees *L, then adds each entry of Src (equal type and key collapse; DVal is not carried).
int KACLCopy(kacl_t **L, const kacl_t *Src);

// The access test of credential list CL against access list ACL, with the conditions AC for
// conditional QoS entries (may be null). *IsInclusive says whether access is granted;
// *Affinity (may be null) receives the affinity of the last counted match and is untouched
// otherwise. FAILURE on a refusal and for a null ACL or IsInclusive (nothing written then);
// SUCCESS otherwise, also when nothing matched and no match was obligatory (*IsInclusive then
// tells). One pass over ACL, per entry one pass over CL; allocates nothing; any thread.
int KACLCheckAccess(const kacl_t *ACL, const kacl_t *CL, const kaclcon_t *AC,
                    KNodeAffinityTypeEnum *Affinity, kbool_t *IsInclusive);

// Releases the credential lock entry E names: clears F.ReqRsv of the named user, group,
// account, class or QoS. FAILURE for a null E or a job entry; SUCCESS when no credential is
// found. Main thread.
int KACLRemoveCredLock(const kacl_t *E);

// Grid sandboxes; only kaCluster entries of L count. Matching (Mode other than kSet):
// SUCCESS when an entry is "ALL" (any case) or PR's name, cut at ".INBOUND", equals an entry;
// FAILURE otherwise or without PR. Marking (kSet): sets GridSandboxExists on each resource
// manager an entry names (by name, else by peer; "ALL": every real client manager); when
// every entry named a known manager, also on every real manager and *IsGlobal (may be null)
// becomes TRUE. Marking returns SUCCESS. Main thread only (marking changes RM records).
int KACLCheckGridSandbox(const kacl_t *L, kbool_t *IsGlobal, krm_t *PR, KObjectSetModeEnum Mode);

// -- text, XML and configuration forms

// Parses a value list of one Type ("bob,alice", "!dave", "<=1:00:00", "+=carol") and adds its
// entries to *L; Text is changed in place. Mode kAdd adds to the list's entries of the type;
// other modes let a plain list replace them. OMap/DoReverse: a peer's name map (may be null).
// Named users, groups, accounts, classes and QoS are found or created. "[NONE]" anywhere, or
// an empty text, changes nothing. FAILURE for null arguments, for an empty value of a string
// comparison and for a number out of the 64-bit range (entries added before it stay). Main
// thread.
int KACLFromString(kacl_t **L, char *Text, int Count, KAttrEnum Type, KObjectSetModeEnum Mode,
                   void *OMap, kbool_t DoReverse);
// Parses blank-, ";"- or ","-separated typed tokens ("USER==bob GROUP=staff DURATION<=4:00:00")
// and merges them into *L (kAdd), removes them from it (kDecr) or replaces it (other modes).
// All or nothing: a token without a known type name or a bad value leaves *L unchanged and
// gives FAILURE. Line is changed in place. Main thread. The credential and object configuration
// code calls this for ACL attributes.
int KACLLoadConfigLine(kacl_t **L, char *Line, KObjectSetModeEnum Mode, void *OMap,
                       kbool_t DoReverse);
// Sets the field of E that XML attribute Attr names from the text Value; only a string Format
// with a Value changes anything; a "val" out of the 64-bit range is refused (logged, LVal
// unchanged). SUCCESS.
int KACLSetAttr(kacl_t *E, KACLAttrEnum Attr, const void *Value, KDataFormatEnum Format);
// Reads one entry from element X ("ACL" or "CL") and adds it to *L; with CreateCreds a named
// user, group, account, class or QoS is found or created. SUCCESS (FAILURE for null arguments).
int KACLFromXML(kacl_t **L, const kxml_t *X, kbool_t CreateCreds);
// One field of E as its XML text into Buf (KMAX_LINE bytes); empty for an empty value.
// FAILURE for a null E or Buf.
int KACLAToString(const kacl_t *E, KACLAttrEnum Attr, char *Buf);
// *X = a new element "CL" (IsCL) or "ACL" for E with the attributes of AttrList (ended by
// kaclaNONE; null: all seven in name order); empty values are left out. FAILURE for null E or X.
int KACLToXML(const kacl_t *E, kxml_t **X, const KACLAttrEnum *AttrList, kbool_t IsCL);
// Appends to Out the text of the element KACLToXML makes for E with all seven attributes, as
// the XML writers write it (plain form, no compression), without building the element.
// FAILURE (Out as it was) for a null E.
int KACLToXMLText(const kacl_t *E, kbool_t IsCL, std::string &Out);
// The names of the flags set in Flags (E's flags when null) joined by ",", into Buf of Size bytes.
int KACLFlagsToString(const kacl_t *E, const kbitmap_t *Flags, char *Buf, int Size);
// One entry as display text in Line (KMAX_LINE bytes; returned; null when Line is null).
// FormatBM bits: kfmHuman, kfmVerbose. ShowObject prefixes the type's human name.
char *KACLShow(const kacl_t *E, const kbitmap_t *FormatBM, kbool_t ShowObject, void *OMap,
               kbool_t DoReverse, char *Line);
// The entries of L of Type (all types with kaNONE) as display text into Buf (Size bytes,
// emptied first; never written past Size). FormatBM bits: kfmHuman, kfmAVP, kfmVerbose.
int KACLListShow(const kacl_t *L, KAttrEnum Type, const kbitmap_t *FormatBM, char *Buf, int Size);
// The same text appended to *String.
int KACLListShowKString(const kacl_t *L, KAttrEnum Type, const kbitmap_t *FormatBM,
                        std::string *String);

// Whether user U with group G (may be null) could use reservation R: a requester with U's and
// G's credentials and a request for R passes R's access list. FALSE for a null R or U or a
// reservation without an access list. Main thread.
kbool_t KACLCheckRsvUserAccess(krsv_t *R, kgcred_t *U, kgcred_t *G);
