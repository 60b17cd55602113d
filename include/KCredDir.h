// The credential tables as the lower libraries reach them. The tables belong to the
// credential library (include/KCred.h), which registers its functions here once at start-up
// (KCredRegister), so object lookup, configuration, partitions and socket authentication
// find and add users, groups, accounts, classes and QoS without linking upward. Until the
// tables are registered every lookup and add fails as for empty tables, and setting up the
// defaults has nothing to do.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-xml.h"
#include "kuvo-cred.h"

struct krsv_t;

// The credential library's functions; see include/KCred.h, KQOS.h and KClass.h for each.
struct kcreddir_t {
  int (*UserFind)(const char *Name, kgcred_t **U);
  int (*UserFindOID)(const char *Name, long *OID);
  int (*UserAdd)(const char *Name, kgcred_t **U);
  int (*GroupFind)(const char *Name, kgcred_t **G);
  int (*GroupAdd)(const char *Name, kgcred_t **G);
  int (*AcctFind)(const char *Name, kgcred_t **A);
  int (*AcctAdd)(const char *Name, kgcred_t **A);
  int (*ClassFind)(const char *Name, kclass_t **C);
  int (*ClassAdd)(const char *Name, kclass_t **C);
  int (*QOSFind)(const char *Name, kqos_t **Q);
  int (*QOSAdd)(const char *Name, kqos_t **Q);
  int (*SetDefaults)();
  void (*GroupGetFSGroups)();
  int (*AdminLoadConfig)(const char *Buf);
  kbool_t (*QOSPSNeedsReset)(KCalPeriodEnum Period);
  int (*LoadConfig)(KXMLOTypeEnum OType, const char *CName, kpar_t *P, char *Buf, bool IsPar,
                    char *EMsg);
  int (*SyncDefaultConfig)();
  int (*SetAttr)(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *P, void *Value,
                 const char *Index, KDataFormatEnum Format, KObjectSetModeEnum Mode);
  int (*ClassSetAttr)(kclass_t *C, kpar_t *P, KClassAttrEnum Attr, void **Value,
                      KDataFormatEnum Format, KObjectSetModeEnum Mode); // include/KClassAttr.h
  // request authorisation (KUICheckAuthorization); see include/KUser.h, KQOSAccess.h, KACL.h
  kbool_t (*UserIsOwner)(kgcred_t *ReqU, kgcred_t *U, kgcred_t *A, kclass_t *C, void *O,
                         const kbitmap_t *PAL, KXMLOTypeEnum OType, void *TData);
  kbool_t (*UserHasPrivilege)(kgcred_t *U, KXMLOTypeEnum OType, KObjectActionEnum Action);
  int (*UserGetCreds)(kgcred_t *U, kgcred_t **G, kclass_t **C, kgcred_t **A, kqos_t **Q);
  int (*QOSGetAccess)(kjob_t *J, kqos_t *QReq, kpar_t *P, kbitmap_t *QAL, kqos_t **QDef);
  kbool_t (*RsvCheckUserAccess)(krsv_t *R, kgcred_t *U, kgcred_t *G);
  int (*ParAccessNames)(KXMLOTypeEnum OType, int PIndex, std::string *Names); // KCredParAccessNames
  int (*ClassListToString)(const kbitmap_t *BM, std::string *String, const krm_t *RM);
  // access-control lists and class sets of records below the credential library; see
  // include/KACL.h and KClass.h
  int (*ClassListFromString)(kbitmap_t *BM, const char *Text, krm_t *SrcRM);
  int (*ACLFromString)(kacl_t **L, char *Text, int Count, KAttrEnum Type, KObjectSetModeEnum Mode,
                       void *OMap, kbool_t DoReverse);
  int (*ACLLoadConfigLine)(kacl_t **L, char *Line, KObjectSetModeEnum Mode, void *OMap,
                           kbool_t DoReverse);
  int (*ACLListShowKString)(const kacl_t *L, KAttrEnum Type, const kbitmap_t *FormatBM,
                            std::string *String);
  int (*ACLFreeList)(kacl_t **L);
  int (*ResetPSUsage)(KCalPeriodEnum Period); // KCredResetPSUsage (include/KCredLimit.h)
  void (*RegisterTables)(); // KCredRegisterTables (include/KCred.h)
  void (*ClearTriggerLists)(); // KCredClearTriggerLists (include/KCred.h)
  // checkpoint records (include/KCredCP.h)
  int (*ToString)(void *O, KXMLOTypeEnum OType, kbool_t IsCP, std::string &Out);
  int (*LoadCP)(void *O, KXMLOTypeEnum OType, const char *Line);
  int (*GroupLoadCP)(void *G, const char *Line);
  int (*AcctLoadCP)(void *A, const char *Line);
  // identity managers (include/KID.h)
  int (*IDLoadConfig)(char *Name, char *Buf); // KIDLoadConfig
  void (*IDRefresh)();                        // KIDRefresh
};

// Registers the functions of D (copied; a null D or null members make those calls fail).
// Start-up, before other threads run; tests.
void KCredDirSet(const kcreddir_t *D);

// The registered functions. Unregistered: the lookups and adds give FAILURE with the
// out-pointer (when given) null; KCredDirSetDefaults gives SUCCESS. Threads: as the
// registered function's own rules (KCredDirUserFindOID may run on any thread).
int KCredDirUserFind(const char *Name, kgcred_t **U);
int KCredDirUserFindOID(const char *Name, long *OID);
int KCredDirUserAdd(const char *Name, kgcred_t **U);
int KCredDirGroupFind(const char *Name, kgcred_t **G);
int KCredDirGroupAdd(const char *Name, kgcred_t **G);
int KCredDirAcctFind(const char *Name, kgcred_t **A);
int KCredDirAcctAdd(const char *Name, kgcred_t **A);
int KCredDirClassFind(const char *Name, kclass_t **C);
int KCredDirClassAdd(const char *Name, kclass_t **C);
int KCredDirQOSFind(const char *Name, kqos_t **Q);
int KCredDirQOSAdd(const char *Name, kqos_t **Q);
int KCredDirSetDefaults();
void KCredDirGroupGetFSGroups();                   // nothing when unregistered
int KCredDirAdminLoadConfig(const char *Buf);     // SUCCESS, nothing applied, when unregistered
int KCredDirIDLoadConfig(char *Name, char *Buf);   // SUCCESS, nothing applied, when unregistered
void KCredDirIDRefresh();                          // nothing when unregistered
kbool_t KCredDirQOSPSNeedsReset(KCalPeriodEnum P); // FALSE when unregistered
int KCredDirResetPSUsage(KCalPeriodEnum P);        // SUCCESS, nothing to reset, when unregistered
void KCredDirRegisterTables();                    // nothing when unregistered
void KCredDirClearTriggerLists();                 // nothing when unregistered
// Credential checkpoint records (KCredToString, KOLoadCP, KGroupLoadCP, KAcctLoadCP:
// include/KCredCP.h). Unregistered: no text (FAILURE); a record line is passed over (SUCCESS,
// FAILURE for a null line).
int KCredDirToString(void *O, KXMLOTypeEnum OType, kbool_t IsCP, std::string &Out);
int KCredDirLoadCP(void *O, KXMLOTypeEnum OType, const char *Line);
int KCredDirGroupLoadCP(void *G, const char *Line);
int KCredDirAcctLoadCP(void *A, const char *Line);

// Credential configuration lines (KCredLoadConfig), the post-load profiling start
// (KCredSyncDefaultConfig) and the attribute setter (KCredSetAttr): include/KCredCfg.h and
// KCredAttr.h. Unregistered: the lines and the start have nothing to apply (SUCCESS); the
// setter gives FAILURE.
int KCredDirLoadConfig(KXMLOTypeEnum OType, const char *CName, kpar_t *P, char *Buf, bool IsPar,
                       char *EMsg);
int KCredDirSyncDefaultConfig();
int KCredDirSetAttr(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *P, void *Value,
                    const char *Index, KDataFormatEnum Format, KObjectSetModeEnum Mode);
// The class attribute setter (KClassSetAttr, include/KClassAttr.h); FAILURE when unregistered.
int KCredDirClassSetAttr(kclass_t *C, kpar_t *P, KClassAttrEnum Attr, void **Value,
                         KDataFormatEnum Format, KObjectSetModeEnum Mode);
// Request authorisation. Unregistered: FALSE, or FAILURE with the out-pointers (when given)
// cleared.
kbool_t KCredDirUserIsOwner(kgcred_t *ReqU, kgcred_t *U, kgcred_t *A, kclass_t *C, void *O,
                            const kbitmap_t *PAL, KXMLOTypeEnum OType, void *TData);
kbool_t KCredDirUserHasPrivilege(kgcred_t *U, KXMLOTypeEnum OType, KObjectActionEnum Action);
int KCredDirUserGetCreds(kgcred_t *U, kgcred_t **G, kclass_t **C, kgcred_t **A, kqos_t **Q);
int KCredDirQOSGetAccess(kjob_t *J, kqos_t *QReq, kpar_t *P, kbitmap_t *QAL, kqos_t **QDef);
kbool_t KCredDirRsvCheckUserAccess(krsv_t *R, kgcred_t *U, kgcred_t *G);
// Unregistered: Names or String emptied (when given) and FAILURE.
int KCredDirParAccessNames(KXMLOTypeEnum OType, int PIndex, std::string *Names);
int KCredDirClassListToString(const kbitmap_t *BM, std::string *String, const krm_t *RM);
int KCredDirACLListShowKString(const kacl_t *L, KAttrEnum Type, const kbitmap_t *FormatBM,
                               std::string *String); // String left as it was when unregistered
// Unregistered: FAILURE, nothing changed (no list can be read without the credential tables).
int KCredDirClassListFromString(kbitmap_t *BM, const char *Text, krm_t *SrcRM);
int KCredDirACLFromString(kacl_t **L, char *Text, int Count, KAttrEnum Type,
                          KObjectSetModeEnum Mode, void *OMap, kbool_t DoReverse);
int KCredDirACLLoadConfigLine(kacl_t **L, char *Line, KObjectSetModeEnum Mode, void *OMap,
                              kbool_t DoReverse);
// Frees the list *L and nulls the pointer; unregistered, the entries and their names are
// freed here (a list can only be non-empty once the credential library made it).
int KCredDirACLFreeList(kacl_t **L);
