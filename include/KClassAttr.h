// Class attributes: the class-specific keys (default, minimum, maximum and forced job
// templates, required and excluded credentials, nodes and resource managers, prologue and
// epilogue, signals), their text, the class-specific half of CLASSCFG lines and the class
// diagnostics. Main thread only; the setter changes class records, their job templates and,
// for features, generic resources, operating systems and resource managers, global name
// tables. Names of the keys: KClassAttr (include/KCredConst.h), by KClassAttrEnum.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-xml.h"
#include "kuvo-acl.h"

// Applies attribute Attr with Value to C for partition P (null: the global partition).
// Value is the text itself for kdfString; MAXPROCPERNODE, MAX.CPUTIME, MAX/MIN.NODE,
// MAX/MIN.PROC, MAX/MIN.PS, MAX/MIN.GPU, OCDPROCFACTOR and WCOVERRUN also take a pointer to
// an int (long for MAX.CPUTIME, double for the PS keys and OCDPROCFACTOR). Mode matters for
// the required and excluded credential lists: kSet replaces the entries of the list's type,
// kSet and kAdd add each name, kDecr removes each name. FAILURE for a null C, for COMMENT,
// NAME, OTHER and PRIORITYF (not handled here), and when DEFAULT.OS or DEFAULT.PROC cannot
// make the default job; a template that cannot be made otherwise leaves C as it was with
// SUCCESS.
int KClassSetAttr(kclass_t *C, kpar_t *P, KClassAttrEnum Attr, void **Value,
                  KDataFormatEnum Format, KObjectSetModeEnum Mode);

// Replaces *String with the text of Attr of C, read from the global partition's templates;
// "" when the value is not set. FAILURE for a null C or String, for keys without a text form,
// and when the priority function cannot be rendered.
int KClassAToString(const kclass_t *C, KClassAttrEnum Attr, std::string *String);

// Applies the class-specific tokens of Value (blank-separated KEY=VALUE, "+=" adds to and
// "-=" removes from a list) to C. A key outside KClassAttr becomes the class message
// "unknown attribute '...' specified" (priority -1) and a logged warning. With IsPar (a
// partition's own line) every class-specific key is skipped. FAILURE for a null C or an
// empty Value, and when an unknown key came before any applied key and none applied after.
int KClassProcessConfig(kclass_t *C, const char *Value, kbool_t IsPar);

// Appends " KEY=text" to *String for the configurable template keys of C that are set.
// FAILURE for a null C or String.
int KClassConfigLShow(const kclass_t *C, std::string *String);

// Replaces *String with whole CLASSCFG lines for C, or every class when C is null, each
// listing every key with a text. FAILURE for a null String.
int KClassConfigShow(const kclass_t *C, std::string *String);

// The class diagnostics of ClassName (null or empty: every class). DFormat kfmXML adds one
// "class" element per class to Parent (the statistics left out when IsPeer); any other format
// appends text to *Response. DFlags: kcmVerbose adds node counts, messages and the host and
// user lists; kcmSummary leaves out the lists. Auth is traced only. FAILURE, nothing written,
// for XML without Parent or text without Response.
int KClassShow(const char *Auth, const char *ClassName, kxml_t *Parent, std::string *Response,
               const kbitmap_t *DFlags, kbool_t IsPeer, KFormatModeEnum DFormat);

// Adds every node of the node table to the counts of each class it serves (slots from 2;
// Counts[Index] = active, idle, down). The caller zeroes Counts.
void KClassCalcNodeStats(int Counts[][3]);
