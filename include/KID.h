// Identity managers: outside sources of credential data (a program the server runs or a file
// it reads), configured by IDCFG lines, loaded on a refresh schedule, and the command that
// creates operating-system users. Main thread only.
#pragma once

#include <string>

#include "kuvo-idm.h"

struct kxml_t;

extern kidm_t KID[KMAX_ID];  // the identity-manager table; slots taken in order
extern const char *KIDType[]; // by KIDTypeEnum, then "SQL" and "XML"; null-ended
extern const char *KIDAttr[]; // IDCFG attribute names, by KIDAttrEnum; null-ended (config library)

// IDCFG attributes (names: KIDAttr).
enum KIDAttrEnum {
  kidaNONE = 0,
  kidaBlockCredList,
  kidaCreateCred,
  kidaCreateCredURL,
  kidaDestroyCredURL,
  kidaHost,
  kidaMessages,
  kidaName,
  kidaPort,
  kidaRefreshPeriod,
  kidaResetCredList,
  kidaResetCredURL,
  kidaServer,
  kidaState,
  kidaTimeout,
  kidaType,
  kidaUpdateRefreshOnFailure,
  kidaVersion,
  kidaLAST
};

// Frees what every slot owns and empties the table. Tests; start-up.
void KIDTableReset();

// Applies every IDCFG line of Buf (null: KSched.ConfigBuffer), then marks slot 0 active.
// A non-empty Name gives SUCCESS at once. FAILURE when there is no text.
int KIDLoadConfig(char *Name, char *Buf);

// Applies one line's attribute=value tokens to I. FAILURE for a null I or empty text, and,
// with the rest of the line left unapplied, for a command URL whose path is not executable.
int KIDProcessConfig(kidm_t *I, const char *Value);

// The slot named Name, else the first free slot set to defaults. *I (may be null) is
// borrowed from KID. FAILURE (alert logged) when the table is full.
int KIDAdd(const char *Name, kidm_t **I);
int KIDFind(const char *Name, kidm_t **I); // exact name match
int KIDSetDefaults(kidm_t *I);
int KIDDestroy(kidm_t **I);                // frees what **I owns and empties the slot
int KIDCheckConfig(kidm_t *I);             // SUCCESS for any non-null record
int KIDCreate(const char *Name, kidm_t *I); // empties *I and copies the name

// TRUE when the refresh schedule asks for a load of I in the iteration numbered Iteration
// at time Now (server start KSched.StartTime). Slot 0 only is refreshed by the main loop.
kbool_t KIDRefreshIsDue(const kidm_t *I, long Iteration, long Now);

// Loads slot 0 when its refresh schedule asks for it (the main loop, each iteration).
void KIDRefresh();

// The time the schedule would load I next (the aligned period boundary after LastRefresh).
long KIDNextRefresh(const kidm_t *I);

// Runs I's credential-creation command as an argument vector: the path, then the user
// name, uid ("-" when unknown), group name, gid and home directory ("-" when absent). The
// user and group names must be plain names (letters, digits, ".", "_", "-", "@", not
// beginning with "-"). On success the user's uid and home are looked up and the user and
// group never expire. FAILURE with EMsg (KMAX_LINE bytes, may be null) otherwise.
int KIDUserCreate(kidm_t *I, kgcred_t *U, kgcred_t *G, char *EMsg);

// Appends the status of I (null: each configured slot) to Out as text, or as "id"
// elements under Parent when Parent is given. Keys are never shown.
int KIDShow(kidm_t *I, kxml_t *Parent, std::string *Out, KFormatModeEnum Format);

// Loads and applies I's data (see KIDLoad.cpp). SUCCESS when data was fetched and applied.
// A file that is not owned by root or the server user, or that group or others may write
// (judged on the descriptor that is read), is still read, but its records may not grant
// administrator levels, managers or peer keys (a message on I says so); such a program is
// not run and the load fails. Only a regular file is read. A failed load leaves
// LastRefresh as it was unless UpdateRefreshOnFailure is set. Block lists block the
// credentials this load did not report.
int KIDLoadCred(kidm_t *I);
int KIDLDAPLoadCred(kidm_t *I, char *EMsg); // loads nothing; SUCCESS for a non-null record

// TRUE when the file at Path, judged on its descriptor by KFUOpenStateFile, is a regular file
// (not a link) owned by root or the server user and not writable by group or others; also
// FALSE when it cannot be examined.
kbool_t KIDSourceIsTrusted(const char *Path);
