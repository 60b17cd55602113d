// Requested node attributes of a requirement (rules such as "must:arch%=x86_64") in their
// text and XML forms, and the XML element of a whole requirement ("req"). Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kuvo.h"

class kxmltag_t;

// Applies one rule A to V by Mode: kAdd appends a copy unless a rule of that name exists
// (FAILURE, "ReqAttr (name) already exists."); kSet replaces every rule of that name with a
// copy; kDecr removes every rule of that name. Any other mode: FAILURE ("Operation (mode)
// not supported on reqattrs"). EMsg (may be null, KMAX_LINE bytes) is emptied first. On
// FAILURE V is as it was.
int KReqAttrVectorCRUD(std::vector<RequestedAttribute_t> *V, const RequestedAttribute_t &A,
                       KObjectSetModeEnum Mode, char *EMsg);

// Parses rules "[must:|should:|shouldnot:|mustnot:]name[op value]" separated by "," or "+"
// and applies each with KReqAttrVectorCRUD in Mode. Equality and inequality are stored as
// the string comparisons "%=" and "%!"; a value without operator compares with "%=".
// Unreadable entries are skipped. FAILURE for a null V, an empty Text, or at the first rule
// that KReqAttrVectorCRUD refuses (the rules before it stay applied).
int KReqAttrFromString(std::vector<RequestedAttribute_t> *V, const char *Text,
                       KObjectSetModeEnum Mode, char *EMsg);

// Appends "affinity:name<op><value>" for each rule, joined by "," (":" for a rule without a
// comparison). FAILURE, Out untouched, for a null or empty V.
int KReqAttrToString(const std::vector<RequestedAttribute_t> *V, std::string &Out);

// Adds a "WorkloadProximityRules" child with one "Rule" per rule to E. FAILURE for a null E
// or an empty V.
int KReqAttrToXML(kxml_t *E, const std::vector<RequestedAttribute_t> *V);

// Applies the "Rule" children of the "WorkloadProximityRules" element E to RQ (J's first
// requirement when RQ is null); each rule's "action" ("add", "set", "remove") picks the
// mode. FAILURE for a null J or E, no requirement, another element name, or at the first
// rule refused (earlier rules stay applied).
int KReqAttrFromXML(kjob_t *J, kreq_t *RQ, const kxml_t *E, char *EMsg);

// Writes the attributes of AList (KReqAttrEnum values ended by krqaLAST; null = Index alone)
// as XML attributes of E named by KReqAttr, with KReqAToString's text; an attribute without
// text gets NullVal when given, else is left out. krqaReqAttr adds the rules element.
// FAILURE for a null J, RQ or E.
int KReqToXML(const kjob_t *J, const kreq_t *RQ, kxml_t *E, const int *AList,
              const char *NullVal);

// The same settings made on Tag (kxmltag_t keeps the tree's rules), the rules element
// appended as text to its children: Tag then writes the bytes the tree's writers give for
// the element KReqToXML fills with the same arguments. Tag is not cleared first. FAILURE for
// a null J or RQ.
int KReqToTag(const kjob_t *J, const kreq_t *RQ, kxmltag_t &Tag, const int *AList,
              const char *NullVal);

// Sets RQ from the attributes of E named by KReqAttr (exact case) with KReqSetAttr in mode
// kSet; other names are ignored and refused settings passed over. Then applies every
// "WorkloadProximityRules" child. FAILURE for a null J, RQ or E, or when a rules child fails.
int KReqFromXML(kjob_t *J, kreq_t *RQ, const kxml_t *E);
