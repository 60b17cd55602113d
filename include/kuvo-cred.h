// Credential records: users, groups, accounts and their flags and privileges.
#pragma once

#include "kuvo-base.h"
#include "kuvo-limit.h"
#include "kuvo-fairshare.h"
#include "kuvo-stat.h"
#include "kuvo-acl.h"

struct kmb_t;

// ---------------------------------------------------------------------------------------
// Credentials (cred)
// ---------------------------------------------------------------------------------------

// Flags of a credential (names: KCredFlags).
enum KCredFlagsEnum {
  kcfNONE = 0,
  kcfRemote,     // "REMOTE"
  kcfNoBackfill, // "NOBACKFILL"
  kcfLAST
};

// Actions a user privilege allows (names: KObjectAction).
enum KObjectActionEnum {
  koaNONE = 0,
  koaCreate,   // "creat"
  koaList,     // "list"
  koaModify,   // "modify"
  koaDestroy,  // "destroy"
  koaDiagnose, // "diagnose"
  koaLAST
};

// One privilege of a user: the actions allowed on one object type.
struct kprivilege_t {
  KXMLOTypeEnum OType; // object type
  kbitmap_t Perms;     // KObjectActionEnum bits
};

#define KCRED_PRIO_UNSET 9797979797L // credential priority not set
#define KCRED_NEVER_EXPIRES 2140000000UL // ETime of a credential that never expires

// A user, group or account credential; owned by its table (KUserHT, KGroupHT, KAcctHT).
struct kgcred_t {
  char Name[KMAX_NAME]; // credential name, at most 63 characters; the table key
  long MTime;           // epoch seconds of the last change
  char *EMailAddress;   // owned mail address of a user; null = none
  KRoleEnum Role;       // administrator level or kcalTemplate for built-in templates
  unsigned long Key;    // 12-bit key from the name
  long OID;             // uid of a user, gid of a group; -1 = unknown
  kbitmap_t Flags;      // KCredFlagsEnum bits
  long ClassSWeight;    // class service weight of a group
  long FSCWeight;       // fairshare weight
  kfs_t F;              // fairshare data, defaults and access lists
  kcredl_t L;           // limits
  kust_t Stat;          // usage statistics
  unsigned char DoHold; // hold the credential's jobs: FALSE, TRUE, 2 = not set
  bool ProfilingIsEnabled;
  bool IsDeleted;       // purged; the checkpoint writer skips it
  bool CPLoaded;        // its checkpoint record was applied
  bool NoSubmit;
  bool NoEmail;
  unsigned long ETime;  // expiry of a credential made by the identity manager
  kmb_t *MB;            // owned message list; null = none
  kbitmap_t JobNodeMatchBM; // node-match policies of a user's jobs
  double RsvCreationCost;
  char *HomeDir;        // owned 1024-byte home directory buffer of a user; null = none
  char *ProxyList;      // owned users this user may submit for; null = none
  bool ValidateProxy;
  bool GlassmereProxy;
  kln_t *Variables;     // owned name/value variables (values are owned strings)
  kbitmap_t UserSetAttrs; // credential attributes set by a configuration line
  kln_t *Privileges;    // owned list of owned kprivilege_t by object type name
  karray_t *TList;      // owned triggers of the credential (ktrig_t pointers); null = none
};
