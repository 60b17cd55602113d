// User identity, privileges and ownership: a user's operating-system uid, home directory and
// groups, its per-object-type privileges, and the ownership and access checks that request
// authorisation calls. Main thread unless noted.
#pragma once

#include <string>

#include "kuvo-cred.h"

// Action names of privileges by KObjectActionEnum ("creat", "list", ...), null-terminated.
extern const char *KObjectAction[];

// Sets U's OID and home directory by KSched.OSCredLookup. FAILURE only under FORCE when the
// OS does not know the user (its name and message kept in KSched.FailedOSLookupUser/Msg).
int KUserSetUID(kgcred_t *U);

// Sets U's default group and adds its OS groups to F.GAL. FAILURE only under FORCE.
int KUserSetGroups(kgcred_t *U);

// Re-resolves uid and groups under KUserWriteLock; a failed lookup keeps the old values.
// Always SUCCESS (FAILURE only for a null user).
int KUserRefreshCreds(kgcred_t *U);

// Default group, class (always null), default account and first default QoS of U; every
// out-pointer may be null. FAILURE for a missing user or empty name.
int KUserGetCreds(kgcred_t *U, kgcred_t **G, kclass_t **C, kgcred_t **A, kqos_t **Q);

// The uid of U and, when GID is given, its gid (the default group's, else the primary gid of
// the uid). FAILURE when an asked-for value is unknown.
int KUserGetUID(kgcred_t *U, int *UID, int *GID);

// Appends the entries of "type:action,action;type:action" to *List. FAILURE with EMsg (1024
// bytes) "invalid object type specified (%s)" or "invalid privilege"; entries of earlier
// items stay.
int KPrivilegeParse(kln_t **List, const char *Line, char *EMsg);

// TRUE when U (or, lacking any privileges, the default user) holds Action on OType.
kbool_t KUserHasPrivilege(kgcred_t *U, KXMLOTypeEnum OType, KObjectActionEnum Action);

// TRUE when the requester ReqU owns or manages the object: it is U, manages account A or
// class C, manages the fairshare-tree node TData (a kfst_t), or O is a class or account it
// manages or a job template.
kbool_t KUserIsOwner(kgcred_t *ReqU, kgcred_t *U, kgcred_t *A, kclass_t *C, void *O,
                     const kbitmap_t *PAL, KXMLOTypeEnum OType, void *TData);

// TRUE when the credential Cred (a kgcred_t; or, when null, the existing user or account
// named Auth) passes the access list ACL. Users and accounts are looked up, never created:
// an unknown requester passes nothing but an empty list. An entry with the Deny flag that
// matches refuses at once; a deny entry never grants.
kbool_t KCredCheckAccess(kgcred_t *Cred, const char *Auth, KAttrEnum AType, kacl_t *ACL);

// TRUE when U is an OS member of group G.
kbool_t KCredCheckGroupAccess(kgcred_t *U, kgcred_t *G);

// TRUE when U may use account A (G optional; see the allowed-account lists of the user, the
// default user, the group and the default group).
kbool_t KCredCheckAcctAccess(kgcred_t *U, kgcred_t *G, kgcred_t *A);

// Applies one attribute token list of a USERCFG line. FAILURE for unknown attributes (each
// reported in U's messages and the log; the others are still applied), and for ADMINLEVEL and
// MAX.WCLIMIT, which the caller handles.
int KUserProcessConfig(kgcred_t *U, const char *Value, kbool_t IsPar);

// The user part of the credential display, appended to *Buffer: without a user the header,
// else the user's row and detail lines. Partition (when it names a partition other than
// "ALL") filters the account items. FAILURE for a null Buffer.
int KUserShow(kgcred_t *U, std::string *Buffer, bool Verbose, const char *Partition);

// The user-specific attribute AIndex (of KUserAttr) as text in Str (1024 bytes).
int KUserAToString(kgcred_t *U, int AIndex, char *Str);

// User-specific attributes (names: KUserAttr, kuvo-const.h).
enum KUserAttrEnum {
  kuaNONE = 0,
  kuaAdminLevel,
  kuaGlassmereProxy,
  kuaJobNodeMatch,
  kuaMaxWCLimit,
  kuaNoEmail,
  kuaPrivileges,
  kuaProxyList,
  kuaLAST
};
