// Credential attributes as text: one attribute of a user, group, account, class or QoS
// (the reverse of KCredSetAttr), one limit of a policy record, and the limit line of the
// credential diagnostics. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-acl.h"

// Replaces *String with the text of attribute Attr of O ("" when not set). DFormat matters
// for messages only (kfmXML: the XML element as text); DFlags is the client's mode set
// (kcmVerbose also shows the messages configuration lines added); P matters for ADEF only.
// FAILURE for a null object or String, an object without fairshare record, limit set or
// statistics, and keys that have no text form.
int KCredAToString(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, std::string *String,
                   KFormatModeEnum DFormat, const kbitmap_t *DFlags, kpar_t *P);

// One limit of Policy (kind Kind, partition slot Partition): "" when Policy is null or both
// limits are below 0, else "H" or "S,H" (S at least 0 and different from H), with
// "usage:" in front when ShowUsage. The result is copied; any thread.
std::string KCredShowLimit(const kpu_t *Policy, int Kind, int Partition, bool ShowUsage);

// The same for a QoS override record, where 0 means not set: "" when both are 0, "S,H"
// when S is non-zero and differs from H, else "H".
std::string __KCredShowOLimit(const kpu_t *Policy, int Kind, int Partition, bool ShowUsage);

// The limit line of L into Line (1024 bytes, emptied first): " PRIORITY=n" when Priority is
// non-zero, then with Limits every limit of the active (AP), idle (IP), override active
// (OAP), override idle (OIP), override job (OJP), reservation (RP) and reservation-total
// (RAP) records at slot 0 as " NAME=text", with usage prefixes when Usage. Each may be
// null. Returns Line (null for a null Line).
char *KCredShowAttrs(kcredl_t *L, const kpu_t *AP, const kpu_t *IP, const kpu_t *OAP,
                     const kpu_t *OIP, const kpu_t *OJP, const kpu_t *RP, const kpu_t *RAP,
                     const kfs_t *F, long Priority, bool Usage, bool Limits, char *Line);
