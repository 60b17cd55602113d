// Users, groups and accounts: the three kgcred_t tables, credential names and keys, find
// and add, the built-in template credentials, and small helpers on credential records and
// on the credential set kcred_t. The tables belong to the main thread; KUserWriteLock
// serialises user creation and refreshes against the readers of KUserFind and KUserFindOID.
#pragma once

#include <shared_mutex>

#include "kuvo-container.h"

struct kcred_t;
struct kgcred_t;
struct kjob_t;
struct kxml_t;

// The tables; each owns its records (freed by KCredFreeTable). Main thread.
extern khash_t KUserHT;
extern khash_t KGroupHT;
extern khash_t KAcctHT;

// Held exclusively by user creation and identity refresh, shared by KUserFind and
// KUserFindOID. N.B. not recursive: never call KUserFind while holding it.
std::shared_mutex &KUserWriteLock();

// The template names: a credential of exactly one of these names is set up as a template.
// IsGroup adds "NOGROUP".
bool KCredIsSpecialName(const char *Name, bool IsGroup);

// Writes the cleaned Name into NewName (64 bytes): at most 63 characters, white space turned
// into "_" unless the scheduler flag allowcredentialswithspaces is set. FAILURE for a
// missing or empty name, a missing buffer, or a "<", ">" or "," anywhere.
int KCredSanitizeName(const char *OrigName, char *NewName);

// The 12-bit key of a credential name of type OType (kxoUser, kxoGroup, kxoAcct).
unsigned long KCredGetKey(const char *Name, KXMLOTypeEnum OType);

// Exact, case-sensitive lookups of names as given (not cleaned). SUCCESS with *U (borrowed:
// records are never removed while the server runs); FAILURE, *U null, for an empty or
// unknown name. KAcctFind also fails for a null out-pointer. KUserFind takes KUserWriteLock
// shared, so any thread may call it; the others are main-thread only.
int KUserFind(const char *Name, kgcred_t **U);
int KGroupFind(const char *Name, kgcred_t **G);
int KAcctFind(const char *Name, kgcred_t **A);

// The OS id of user Name into *OID, read under KUserWriteLock: the way threads other than
// the main thread read it. FAILURE for an unknown user or null arguments. Any thread.
int KUserFindOID(const char *Name, long *OID);

// Finds or creates the credential of the cleaned Name; U may be null. A new user gets the
// template settings, then (unless it has a template name) the inherited defaults and its OS
// identity; under the lookup policy FORCE a user the OS does not know is not kept. FAILURE,
// *U null and no record, for an empty name, one that cannot be cleaned, the user "PEER:"
// (any case) or a failed allocation.
int KUserAdd(const char *Name, kgcred_t **U);
int KGroupAdd(const char *Name, kgcred_t **G);
int KAcctAdd(const char *Name, kgcred_t **A);

// A new, initialised user record not in any table (owned by the caller: KCredDestroy then
// KUFree). Changes no shared state (not the user count), so any thread may call it. FAILURE
// for an empty name or a null out-pointer.
int KUserCreate(const char *Name, kgcred_t **U);

// Creates the three tables and the template credentials "DEFAULT" (user, group, account,
// class, QoS), "NOGROUP" and "[ALL]", and sets KSched.DefaultU/G/A/C/Q. FAILURE when a
// default user, group, account or class cannot be made.
int KCredSetDefaults();

// Creates a user, group or account on request. For an account with UName, the user is added
// too and gets the account as default and allowed account. FAILURE, EMsg (1024 bytes, may be
// null) saying why where known, otherwise.
int KCredCreate(KXMLOTypeEnum OType, const char *Name, const char *UName, char *EMsg);

// Parses "type:name" (String is changed in place) and finds or creates the object.
int KCredParseName(char *String, KXMLOTypeEnum *OType, void **O);

// Marks the credential deleted. FAILURE for other types.
int KCredPurge(KXMLOTypeEnum OType, void *O, char *EMsg);

// Creates every credential that a child of E names: children "user", "group", "qos", "acct"
// and "class" (only those of OType unless it is kxoNONE), the name being the value of the
// child's first attribute. Existing credentials are left alone; a group that cannot be
// made is logged. SUCCESS.
int KCredDoDiscovery(const kxml_t *E, KXMLOTypeEnum OType);

// Releases what *C owns and zeroes the record; the record's memory stays the caller's. A
// null argument is SUCCESS.
int KCredDestroy(kgcred_t **C);

// Destroys and frees every record of HT and empties it; the table stays usable.
int KCredFreeTable(khash_t *HT);

// Frees the three tables' records and clears the defaults: tests and shutdown.
void KCredTableReset();

// Set helpers.
void KCredGetCredTypeObject(const kcred_t *Cred, KXMLOTypeEnum OType, void **CTO, void **DefCTO);
kbool_t KCredIsMatch(const kcred_t *Cred, const void *O, KXMLOTypeEnum OType);
kbool_t KCredFindManager(const char *UName, kgcred_t *const *Managers, kgcred_t **M);
kbool_t KCredAttrSetByUser(const void *O, KXMLOTypeEnum OType, int Attr);
kbool_t KCredGroupIsVariable(const kjob_t *J);

// Renders the lists (each may be null; they are split in place) as "USER==a,USER==b,...".
// FAILURE for a null buffer.
int KCredListToAString(char *UList, char *GList, char *AList, char *QList, char *CList,
                       char *JFList, char *Buf, int BufSize);

// Registers the credential tables with the lower libraries (include/KCredDir.h). Start-up.
void KCredRegister();

// Enters the credential tables in the object registry (KSched.T and KSched.E of users,
// groups, accounts, classes and QoS), so the object walkers and the checkpoint writer reach
// them. Called by the registry set-up through the credential directory.
void KCredRegisterTables();

// Empties the trigger lists of every class (and its job templates), QoS, user, group and
// account. The trigger records belong to the trigger table, which calls this (through the
// credential directory) before it frees them, so no list keeps a pointer to a freed trigger.
void KCredClearTriggerLists();
