// Credential checkpoint records and the credential XML element. A record is one line
// "%-9s %20s %9ld %s": kind ("USER", "GROUP", "ACCOUNT", "QOS", "CLASS"), the name (encoded
// by KCPNameEncode: a name may hold blanks), the time written and the credential's element.
// Main thread only.
#pragma once

#include <string>

#include "kuvo-acl.h"

// Builds in *EP (cleared first; owned by the caller) the element of credential O, named by
// KXO for its type: attributes of AList (kcaNONE-ended; null: "ID" alone) through
// KCredAToString (empty texts left out; VARIABLE gives the variables child), then one child
// per component type of CList (kxoNONE-ended; null: statistics alone) that O has, then its
// messages. A partition gets only "ID". FAILURE for a null O or EP, another type, or an
// element that cannot be built.
int KCOToXML(void *O, KXMLOTypeEnum OType, kxml_t **EP, const KCredAttrEnum *AList,
             const KXMLOTypeEnum *CList, kbool_t ClientOutput, const kbitmap_t *Mode, kpar_t *P);

// Out = the element of O as text: with IsCP the checkpoint form ("ID", "ALIST" when
// CHECKPOINTALLACCOUNTLISTS is on or a configuration line set it, statistics, messages),
// else "ID" and statistics. FAILURE for a null O.
int KCredToString(void *O, KXMLOTypeEnum OType, kbool_t IsCP, std::string &Out);

// Applies record Line to O (null: found or created by the record's name) of OType (user,
// group, account, QoS, class). An expired record (older than CHECKPOINTEXPIRATIONTIME) is
// SUCCESS without change, as is a user, group or account already loaded from a record.
// FAILURE, logged, for a null or corrupt line, an object that cannot be made, or XML that
// does not parse or apply.
int KOLoadCP(void *O, KXMLOTypeEnum OType, const char *Line);

// Applies a GROUP record to G (null: added by name). A head that does not read counts as
// expired (SUCCESS). FAILURE for a null line, a group that cannot be made, or no XML.
int KGroupLoadCP(void *G, const char *Line);

// As KGroupLoadCP for an ACCOUNT record; an account takes its record once per run (CPLoaded).
int KAcctLoadCP(void *A, const char *Line);
