// Virtual containers: the attribute setter and renderer, the XML form used by the checkpoint
// and the display, and the container display. Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kuvo.h"

struct kxml_t;

// Sets attribute A of VC from Value (text unless the attribute reads another format) in
// Mode; every success exports a cache copy. FAILURE, no copy, for a null VC, a wrong format,
// a missing required value, an unknown creator or owner credential, an owner type other than
// user, group or account, an access line that does not parse, NAME and attributes outside
// the table. Member lists and variables never fail on single names: names of objects that do
// not exist are skipped.
int KVCSetAttr(kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);
// Out: attribute A of VC as text (emptied first). FAILURE for a null VC, an absent dynamic
// attribute or an attribute without a text form.
int KVCAToString(const kvc_t *VC, KVCAttrEnum A, std::string *Out);
// Fills E (a "vc" element the caller made) with the attributes of AList (ended by kvcaNONE;
// null: the default list). With FullXML the members come as child elements (sub-containers
// recursively) instead of name lists. FAILURE for a null VC or E.
int KVCToXML(const kvc_t *VC, kxml_t *E, const KVCAttrEnum *AList, kbool_t FullXML);
// Applies the attributes and the "Variables", "MESSAGES" and "ACL" children of E to VC;
// attributes that cannot be applied are skipped. FAILURE for null arguments.
int KVCFromXML(kvc_t *VC, const kxml_t *E);
// Parses Text (XML the server wrote) and applies it with KVCFromXML. FAILURE for null
// arguments or text that does not parse.
int KVCFromString(kvc_t *VC, const char *Text);
// Out: the containers U may see (all when U is null): Expr names one (also one that has
// parents); null or "ALL" gives every container, with FullXML only top-level ones with their
// sub-containers nested. XML format wraps them in "<vcs>". Out stays empty when none.
int KVCShowVCs(std::string *Out, const char *Expr, const kgcred_t *U, KFormatModeEnum Format,
               kbool_t FullXML);
// Appends VC (nothing for a container waiting for harvest) to Out at Indent levels.
int __KVCPrintOneVC(std::string *Out, const kvc_t *VC, KFormatModeEnum Format, kbool_t FullXML,
                    int Indent);

// Checkpoint: one (name, XML text) pair per container of the table, in the default form.
int KVCCPRecords(std::vector<std::pair<std::string, std::string>> *Out);
// First pass of loading a "VC" record: makes the container Name (a duplicate is logged and
// skipped) and keeps XML for the second pass unless the record is Stale. FAILURE for a
// missing name or a duplicate.
int KVCLoadCP(const char *Name, kbool_t Stale, const char *XML);
// Second pass, after every other object is loaded: applies the kept XML of every container,
// so member and parent links resolve against the objects that exist now.
int KVCCPSecondPass();
