// The resource-manager extension string of a job: a list of NAME=value items that submitters
// pass through a resource manager beside the standard attributes. KJobProcessExtensionString
// applies such a string to a job; KRMXToString and its helpers write a job's extension
// attributes back in the same syntax. Lower libraries reach both through
// KRMDirJobProcessExtensionString and KRMDirXToString (include/KRMDir.h). Main thread only.
#pragma once

#include <string>

struct kbitmap_t;
struct kjob_t;
struct kpref_t;
struct kreq_t;

// The names of KXAttrType, KRMXAttr, are in kuvo-const.h.

// Applies XString to J. XType kxaNONE reads NAME=value (or NAME:value) items separated by ';',
// '?' or new lines; any other KXAttrType takes every item as a value of that attribute. XList
// (may be null) limits the attributes applied. Each applied attribute sets its bit in
// J->RMXSetAttrs. The first attribute that fails stops the call (FAILURE, the reason in SEMsg,
// KMAX_LINE bytes, may be null); the ones before stay applied. An item naming no attribute
// fails before anything is applied. FAILURE for a null J; SUCCESS for an empty string.
int KJobProcessExtensionString(kjob_t *J, const char *XString, int XType, const kbitmap_t *XList,
                               char *SEMsg);

// Appends J's extension attributes in BM (null: all but FLAGS) to Out as NAME=value items,
// each followed by ';'. Always SUCCESS.
int KRMXToString(const kjob_t *J, std::string &Out, const kbitmap_t *BM);

// Out becomes the value of attribute Attr of J. FAILURE for an attribute that is never
// written, for one J lacks (see the attribute table) or Attr out of range; SUCCESS with an
// empty Out when there is nothing to show.
int KRMXAttrToString(const kjob_t *J, int Attr, std::string &Out);

// Appends "NAME=piece" for each ';'-separated piece of ValList (";NAME=piece" after the
// first), NAME being KRMXAttr[Attr]. SUCCESS.
int KRMXAttrValListSplitKString(std::string &Out, int Attr, const char *ValList);

// Out becomes RQ's required features (',' or '|' by ReqFMode) then its excluded ones, each
// with '!' ("a,b,!c&!d"). FAILURE for a null RQ.
int KRMXFeaturesToString(const kreq_t *RQ, std::string &Out);

// Out becomes "PREF(FEATURE:f,...VARIABLE:v,...)", empty when Pref holds nothing. FAILURE for
// a null Pref.
int KRMXPrefToString(const kpref_t *Pref, std::string &Out);
