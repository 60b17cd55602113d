// Credential configuration lines: USERCFG, GROUPCFG, ACCOUNTCFG, CLASSCFG, QOSCFG and SYSCFG
// lines of the configuration text, the generic attribute list of one line, the soft/hard
// limit pair, the settings a new credential inherits from its type's DEFAULT credential, the
// post-load start of profile statistics, and a credential written back as a line. Main
// thread only; the lower libraries reach the loaders through include/KCredDir.h.
#pragma once

#include <string>

#include "kuvo-acl.h"

// Line parameter by KXMLOTypeEnum ("USERCFG", ...); "" for types without lines.
extern const char *KCredCfgParm[];

// Credential flag names by KCredFlagsEnum ("[NONE]", "REMOTE", "NOBACKFILL"), null-terminated.
extern const char *KCredFlags[];

// Applies the lines of type OType found in Buf (KSched.ConfigBuffer when null). With a
// non-empty CName only the line of that name, else every line of the type in text order.
// P and IsPar select per-partition processing (P's own file). EMsg (may be null, 1024 bytes)
// receives the messages of all lines, one per line, cut at its end. A line whose object
// cannot be created is reported in EMsg and skipped, and the result is FAILURE; later lines
// still apply. FAILURE when the type has no lines or none is in the text (whole-type load:
// an absent line set is SUCCESS), or with a name when its line or object is missing.
int KCredLoadConfig(KXMLOTypeEnum OType, const char *CName, kpar_t *P, char *Buf, bool IsPar,
                    char *EMsg);

// Applies one attribute list Value to object O of type OType with its limit set L and
// fairshare record F (may be null: attributes that need it are skipped). EMsg (may be null,
// 1024 bytes) is cleared and gets one line per problem. Every attribute is applied even
// when one fails; FAILURE when any failed, for an empty Value, a null L, or IsPar without P.
int KCredProcessConfig(void *O, KXMLOTypeEnum OType, kpar_t *P, const char *Value,
                       kcredl_t *L, kfs_t *F, bool IsPar, char *EMsg);

// Parses the limit pair Value ("soft[,hard]", each a number, a duration with colons, or
// "unl" for unlimited -1) into *Soft and *Hard; a missing hard side equals the soft one. An
// empty value leaves both as they were. Sets KSched.SoftPolicyActive when they differ.
// SUCCESS; FAILURE, nothing changed, for null arguments or a side that is not a number
// (or is out of the 64-bit range).
int __KCredParseLimit(const char *Value, long *Soft, long *Hard);

// Gives a newly created credential O of OType the settings of its type's DEFAULT
// credential: the hold switch not set and the partition list; for a real credential
// (IsTemplate FALSE) also a user's QoS list and default, and profile statistics when the
// default has profiling on. FAILURE for a null object.
int KCredAdjustConfig(KXMLOTypeEnum OType, void *O, kbool_t IsTemplate);

// Starts profile statistics for every non-template credential whose type's default has
// profiling enabled. SUCCESS.
int KCredSyncDefaultConfig();

// Appends " NAME=value" for each attribute of AList (ending with kcaNONE; null: the default
// list) that has a non-empty text. FAILURE for a null object or String.
int KCredConfigAShow(void *O, KXMLOTypeEnum OType, const KCredAttrEnum *AList,
                     std::string *String);

// Replaces *String with "PARAM[name]  NAME=value ..." for O, or leaves it empty when no
// attribute has text. FAILURE for a null object or String or a type without lines.
int KCredConfigShow(void *O, KXMLOTypeEnum OType, const KCredAttrEnum *AList,
                    std::string *String);
