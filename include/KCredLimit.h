// Credential limit displays and usage resets: the per-credential limits a credential keeps
// for other credentials (a class's per-user limits, ...), and the periodic reset of elastic
// processor-second usage. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-acl.h"

// Appends to *Buf (emptied first) the per-credential limits of L of kind PType (klActive:
// active tables, else idle) labelled with the name of CAttr, for OType or, with kxoNONE,
// every credential type in the order user, group, account, class, QoS. Per type the
// "DEFAULT" entry gives "NAME[TYPE]=soft,hard" and every other entry whose slot-0 limits
// differ from it "NAME[TYPE:name]=soft,hard", other entries in name order; items are joined
// by "  " and each ends in a newline. FAILURE for a null L or Buf.
int KCredShow2DLimit(const kcredl_t *L, KLimitTypeEnum LType, int PType, KCredAttrEnum CAttr,
                     KXMLOTypeEnum OType, std::string *Buf);

// The per-user or per-group limits of O as configuration items into *Str (emptied first):
// MAXJOBPERUSER, MAXNODEPERUSER and MAXPROCPERUSER give "MAXJOB[USER:name]=soft,hard" (and
// MAXNODE, MAXPROC) for every per-user entry whose slot-0 soft limit is not negative;
// MAXJOBPERGROUP gives "MAXJOB[GROUP:name]=soft,hard" for every per-group entry. Items are
// blank-separated, in name order. FAILURE for other attributes and for an object without
// fairshare record, limit set or statistics.
int KCredPerLimitsToString(void *O, KXMLOTypeEnum OType, KCredAttrEnum AIndex, std::string *Str);

// Clears the elastic processor-second usage of Period (kpDay, kpMonth, kpQuarter, kpYear;
// others change nothing): of users, groups, accounts and classes the counter of that period
// only; of QoS records the period and every shorter one, stamping each cleared counter's
// reset time with KSched.Time. Always SUCCESS.
int KCredResetPSUsage(KCalPeriodEnum Period);

// Sets F's partition access list from Text, the one reader of "PLIST" values (configuration
// lines, attribute requests, identity records). The list type is kalAND when Text holds "&",
// else kalOnly when it holds "^", else kalOR. The shared partition is added when the server
// has one. kSet replaces PAL, kAdd adds to it, kDecr takes the named partitions out; other
// modes leave it. Unknown partition names are created. For the system record
// (kxoSys) a text chooses the first listed partition as default unless one was set
// explicitly; for others a set default partition stays in PAL. FAILURE for null F or Text.
int KCredPALFromString(kfs_t *F, KXMLOTypeEnum OType, const char *Text, KObjectSetModeEnum Mode);

// Clears the fairshare usage (KFSResetFairshare) of every user, account and group, every class
// from slot 1 and every QoS from slot 0. Always SUCCESS.
int KCredResetAllFairshare();

// The statistics of the credentials of OType, or only of the one named OName (null, empty or
// "[NONE]": all). XML (DFormat kfmXML): Buf is a kxml_t ** whose element, made as "Data" when
// null, gets the global statistics (TJC, TSchedCount, IStatCount) and one element per
// credential ("ID" its name) holding its statistics, one per profile interval with
// ShowInterval, limited to the statistics attributes of AList (ended by 0; null = all).
// Other formats: Buf is a text buffer of BufSize bytes, emptied, that gets the elements as
// text (cut at BufSize). FAILURE for kxoNONE, a null Buf, or an OName of no credential (then,
// outside XML, Buf says "cannot locate ..."). The text of one credential is cut at 65,536
// characters.
int KCredShowStats(KXMLOTypeEnum OType, const char *OName, const int *AList,
                   kbool_t ShowInterval, KFormatModeEnum DFormat, void *Buf, int BufSize,
                   kbool_t ClientOutput);
