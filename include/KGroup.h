// Groups and accounts: fairshare secondary groups and the group- and account-specific
// configuration attributes. Main thread.
#pragma once

#include <string>

#include "kuvo-acl.h"

#define KMAX_FSGROUPKEYS 1024 // slots of FSGroupKeys

// Names (owned copies) of the groups with a positive fairshare target, filled from slot 0;
// the first null ends them.
extern char *FSGroupKeys[KMAX_FSGROUPKEYS];

// Releases the names of FSGroupKeys and refills it from KGroupHT when the global partition
// has the flag FSSecondaryGroups. The names of the previous load are freed first.
void KGroupGetFSGroups();

// Releases the names of FSGroupKeys (shutdown).
void KGroupFreeFSGroupKeys();

// Sets J's group to the first group of FSGroupKeys whose OS member list holds UName. SUCCESS
// also when none does (the group is unchanged); FAILURE when that group cannot be added.
int KGroupSecondary(const char *UName, kjob_t *J);

// Applies the group-specific attributes of one GROUPCFG token list. FAILURE when an unknown
// token was met and no CLASSWEIGHT was applied (unknown tokens are reported in G's messages
// and the log).
int KGroupProcessConfig(kgcred_t *G, const char *Value, kbool_t IsPar);

// Reports every token of an ACCOUNTCFG token list as unknown; FAILURE.
int KAcctProcessConfig(kgcred_t *A, const char *Value, kbool_t IsPar);

// A new element "acct" for account A in *E (owned by the caller: KXMLDestroyE) with, for each
// attribute of AList (ending with kcaNONE; null: ID alone) whose text is not empty, that
// text under the attribute's name. FAILURE, *E null, for a null account or E.
int KAcctToXML(kgcred_t *A, kxml_t **E, const KCredAttrEnum *AList);

// Credential display of groups and accounts, appended to *Buffer: without a record the
// header, else the record's row and its detail lines (Verbose adds the configuration text and
// the id of a group, and configured messages). Partition is not used. FAILURE for a null
// Buffer.
int KGroupShow(kgcred_t *G, std::string *Buffer, bool Verbose, const char *Partition);
int KAcctShow(kgcred_t *A, std::string *Buffer, bool Verbose, const char *Partition);

// The row of a group or account (and a user's columns after the name) as the displays write
// it: Fmt is the row format with the name first. Shared by the credential displays.
std::string KCredShowRow(const kgcred_t *C, const char *Fmt);
