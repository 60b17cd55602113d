// Users, groups and accounts: tables, names and keys, find and add, template credentials.
#include "KCred.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "KACL.h"
#include "KAdmin.h"
#include "KCPLoad.h"
#include "KClass.h"
#include "KClassAttr.h"
#include "KCredAttr.h"
#include "KCredCfg.h"
#include "KCredGen.h"
#include "KCredParAccess.h"
#include "KCredDir.h"
#include "KGroup.h"
#include "KID.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KObject.h"
#include "KStat.h"
#include "KPolicy.h"
#include "KCredCP.h"
#include "KCredLimit.h"
#include "KQOS.h"
#include "KQOSAccess.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUser.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Keeps users, groups and accounts in three hash tables that share one record type and are looked
// up by cleaned name. An add cleans the name, returns the record already stored under it or makes
// a new one, applies configuration, and counts the record in KSched.A only after the steps that
// can fail. KCredSetDefaults creates the tables and their template records, so it has to run
// before a name can be found; KCredTableReset empties them again. Pool threads read the user
// table, so user finds take KUserWriteLock shared and user adds take it exclusively. The remaining
// functions match and format credentials, drop trigger lists and fill a directory of function
// pointers.
khash_t KUserHT;
khash_t KGroupHT;
khash_t KAcctHT;

// The function-local static is built on first use, whichever thread gets there first. The lock is
// not recursive: code that already holds it must call __Find, because KUserFind, KUserFindOID and
// KUserAdd lock it themselves.
std::shared_mutex &KUserWriteLock()
{
  static std::shared_mutex Lock;
  return Lock;
}

namespace {

// Matched with case, so "DEFAULT" is a template name while "default" is an ordinary credential.
const char *const KTemplateNames[] = {"[ALL]", "[NONE]", "[DEFAULT]", "ALL", "DEFAULT"};

// The creation values every new user, group and account shares.
int __InitRecord(kgcred_t *C)
{
  C->F.CredPriority = KCRED_PRIO_UNSET;
  KPUInitialize(&C->L.ActivePolicy);
  // The active policy is part of the record, but the idle policy is a separate allocation and the
  // one step here that can fail. The caller must then release the record with __DeleteRecord.
  if (KPUCreate(&C->L.IdlePolicy) == FAILURE)
    return FAILURE;
  // Zeroed memory would start these slots at 0; converting -1 gives the largest unsigned value
  // instead.
  for (unsigned int &M : C->L.MaxNodesPerJob)
    M = static_cast<unsigned int>(-1);
  return SUCCESS;
}

// A zeroed record, or null when memory runs out.
kgcred_t *__NewRecord()
{
  void *P = kucalloc(__FILE__, __LINE__, 1, sizeof(kgcred_t));
  if (P == nullptr)
    return nullptr;
  // Placement new runs the constructors of the members inside the kucalloc block. Such a record
  // must therefore end with a destructor call and KUFree, not with delete.
  return new (P) kgcred_t{};
}

// Frees a record made by __NewRecord after KCredDestroy.
void __DeleteRecord(kgcred_t *C)
{
  if (C == nullptr)
    return;
  // The order matters: KCredDestroy frees what the members point to and leaves an empty record,
  // the destructor then ends that record, and only then is the memory given back.
  KCredDestroy(&C);
  C->~kgcred_t();
  KUFree(&C);
}

// Frees a name-only list whose payloads belong elsewhere.
void __FreeNames(kln_t **L) { KULLFree(L, nullptr); }

int __FreeVariable(void **P) { return KUFree(P); }

int __FreePrivilege(void **P)
{
  if (P == nullptr || *P == nullptr)
    return SUCCESS;
  kprivilege_t *Pv = static_cast<kprivilege_t *>(*P);
  // Released with delete, unlike the variables, which go through KUFree; entries put in a
  // privilege list must therefore come from new.
  delete Pv;
  *P = nullptr;
  return SUCCESS;
}

void __AddTemplateMessage(kmb_t **MB)
{
  KMBAdd(MB, "template:credential for template use only", nullptr, kmbtAnnotation,
         KSched.Time + 200000000L, -1, nullptr);
}

} // namespace

// Template names get only the first configuration pass in the add functions and skip the operating
// system lookups and KCPRestore. "NOGROUP" counts as special for groups only; a user or account of
// that name is ordinary.
bool KCredIsSpecialName(const char *Name, bool IsGroup)
{
  if (Name == nullptr)
    return false;
  for (const char *T : KTemplateNames) {
    if (strcmp(Name, T) == 0)
      return true;
  }
  return IsGroup && strcmp(Name, "NOGROUP") == 0;
}

// Gives the form under which a name is stored and looked up. "phys lab" becomes "phys_lab" unless
// spaces are allowed, and "a,b" is refused. NewName must have room for KMAX_NAME characters.
int KCredSanitizeName(const char *OrigName, char *NewName)
{
  if (OrigName == nullptr || OrigName[0] == '\0' || NewName == nullptr)
    return FAILURE;
  char Tmp[KMAX_NAME];
  // Working on a bounded copy leaves NewName untouched when a character is refused, and lets both
  // arguments be the same buffer.
  KUStrCpy(Tmp, OrigName, KMAX_NAME);
  const bool KeepSpaces =
    (bmisset(&KSched.Flags, kschedfAllowCredentialsWithSpaces) == TRUE);
  for (char *C = Tmp; *C != '\0'; C++) {
    if (*C == '<' || *C == '>' || *C == ',')
      return FAILURE;
    if (isspace(static_cast<unsigned char>(*C)) && !KeepSpaces)
      *C = '_';
  }
  KUStrCpy(NewName, Tmp, KMAX_NAME);
  return SUCCESS;
}

// Keeps the low 12 bits of the name's hash, so keys run from 0 to 4095 and different names can
// share one. A hash of 0x12345 gives 0x345, which is 837. A hash of 0x5000 gives 0, which is
// raised to 1 for users and groups but stays 0 for accounts, as it does for the account "[NONE]".
unsigned long KCredGetKey(const char *Name, KXMLOTypeEnum OType)
{
  if (Name == nullptr)
    return 0;
  if (OType == kxoAcct && strcmp(Name, "[NONE]") == 0)
    return 0;
  unsigned long Key = KUGetHash(Name) & 0xFFFUL;
  if (Key == 0 && OType != kxoAcct)
    Key = 1;
  return Key;
}

// Lookup of Name in HT without cleaning.
static int __Find(const khash_t *HT, const char *Name, kgcred_t **C)
{
  // Cleared first, so a caller never keeps an old pointer after a failed lookup. C may be null
  // when only existence matters. The name must already be in its cleaned form, and IsDeleted is
  // not looked at, so a purged credential is still found.
  if (C != nullptr)
    *C = nullptr;
  if (Name == nullptr || Name[0] == '\0' || KUHTIsInitialized(HT) == FALSE)
    return FAILURE;
  void *O = nullptr;
  if (KUHTGet(HT, Name, &O, nullptr) == FAILURE || O == nullptr)
    return FAILURE;
  if (C != nullptr)
    *C = static_cast<kgcred_t *>(O);
  return SUCCESS;
}

int KUserFind(const char *Name, kgcred_t **U)
{
  // Pool threads look users up while the main thread adds them.
  std::shared_lock<std::shared_mutex> Lock(KUserWriteLock());
  return __Find(&KUserHT, Name, U);
}
// Takes no lock, unlike the user lookup.
int KGroupFind(const char *Name, kgcred_t **G) { return __Find(&KGroupHT, Name, G); }

// Unlike the user and group lookups this one insists on an output pointer, so callers that only
// test for existence still pass a dummy variable.
int KAcctFind(const char *Name, kgcred_t **A)
{
  if (A == nullptr)
    return FAILURE;
  return __Find(&KAcctHT, Name, A);
}

// Copies the id while the lock is held, so the caller gets a plain value and never touches the
// record after the lock is released.
int KUserFindOID(const char *Name, long *OID)
{
  if (Name == nullptr || Name[0] == '\0' || OID == nullptr)
    return FAILURE;
  std::shared_lock<std::shared_mutex> Lock(KUserWriteLock());
  kgcred_t *U = nullptr;
  if (__Find(&KUserHT, Name, &U) == FAILURE)
    return FAILURE;
  *OID = U->OID;
  return SUCCESS;
}

// Makes a user record that is in no table and is not counted; the caller owns it. KUserAdd stores
// it under its lock, and OID stays -1 until a lookup fills it in.
int KUserCreate(const char *Name, kgcred_t **U)
{
  if (U != nullptr)
    *U = nullptr;
  if (Name == nullptr || Name[0] == '\0' || U == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  kgcred_t *C = __NewRecord();
  if (C == nullptr)
    return FAILURE;
  if (__InitRecord(C) == FAILURE) {
    __DeleteRecord(C);
    return FAILURE;
  }
  C->OID = -1;
  KUStrCpy(C->Name, Name, KMAX_NAME);
  C->Key = KCredGetKey(C->Name, kxoUser);
  *U = C;
  return SUCCESS;
}

// Returns the existing record with SUCCESS when the name is known, so callers can use it as
// find-or-create. U may be null.
int KUserAdd(const char *Name, kgcred_t **U)
{
  if (U != nullptr)
    *U = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  char Clean[KMAX_NAME];
  if (KCredSanitizeName(Name, Clean) == FAILURE) {
    KLOG(3, fSTRUCT, klALERT, "could not sanitize user name '%s'\n", Name);
    return FAILURE;
  }
  // The bare prefix with nothing after it does not name a peer, so it is refused in any case.
  if (strcasecmp(Clean, "PEER:") == 0)
    return FAILURE;

  // Held from the lookup to the end, so two threads adding the same name cannot both miss it and
  // insert two records. That is why the lookup below is __Find and not KUserFind.
  std::unique_lock<std::shared_mutex> Lock(KUserWriteLock());
  kgcred_t *C = nullptr;
  if (__Find(&KUserHT, Clean, &C) == SUCCESS) {
    if (U != nullptr)
      *U = C;
    return SUCCESS;
  }
  if (KUserCreate(Clean, &C) == FAILURE)
    return FAILURE;
  if (KUHTAdd(&KUserHT, Clean, C, nullptr, nullptr) == FAILURE) {
    __DeleteRecord(C);
    return FAILURE;
  }
  // Every user gets the TRUE pass, templates included; the FALSE pass follows only for ordinary
  // names.
  KCredAdjustConfig(kxoUser, C, TRUE);

  if (!KCredIsSpecialName(Clean, false)) {
    KCredAdjustConfig(kxoUser, C, FALSE);
    if (C->HomeDir == nullptr)
      C->HomeDir = static_cast<char *>(kucalloc(__FILE__, __LINE__, 1, KMAX_LINE));
    bool OK = true;
    // A "peer:" name skips the user id lookup but still has its groups set.
    if (strncasecmp(Clean, "peer:", 5) != 0)
      OK = (KUserSetUID(C) == SUCCESS);
    if (OK)
      OK = (KUserSetGroups(C) == SUCCESS);
    if (!OK) {
      // Under FORCE a user the OS does not know is not kept.
      KUHTRemove(&KUserHT, Clean, nullptr);
      __DeleteRecord(C);
      return FAILURE;
    }
    KLOG(5, fSTRUCT, klTRACE1, "user %s added\n", Clean);
  }
  // Counted once the record is in the table, under the table's write lock: pool threads make
  // records of their own with KUserCreate, which count nothing.
  KSched.A[kxoUser]++;
  if (U != nullptr)
    *U = C;
  return SUCCESS;
}

// Works like KUserAdd but takes no lock, and an unknown group id does not undo the add: whatever
// KUGIDFromName returns is stored in OID.
int KGroupAdd(const char *Name, kgcred_t **G)
{
  if (G != nullptr)
    *G = nullptr;
  if (Name == nullptr || Name[0] == '\0') {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  char Clean[KMAX_NAME];
  if (KCredSanitizeName(Name, Clean) == FAILURE) {
    KLOG(3, fSTRUCT, klALERT, "could not sanitize group name '%s'\n", Name);
    return FAILURE;
  }
  kgcred_t *C = nullptr;
  if (__Find(&KGroupHT, Clean, &C) == SUCCESS) {
    if (G != nullptr)
      *G = C;
    return SUCCESS;
  }
  C = __NewRecord();
  if (C == nullptr)
    return FAILURE;
  // The test stops at the first failure, so a half-initialised record is never put into the table
  // and can simply be deleted.
  if (__InitRecord(C) == FAILURE || KUHTAdd(&KGroupHT, Clean, C, nullptr, nullptr) == FAILURE) {
    __DeleteRecord(C);
    return FAILURE;
  }
  C->Key = KCredGetKey(Clean, kxoGroup);
  KUStrCpy(C->Name, Clean, KMAX_NAME);
  KCredAdjustConfig(kxoGroup, C, TRUE);
  if (!KCredIsSpecialName(Clean, true)) {
    KCredAdjustConfig(kxoGroup, C, FALSE);
    KCPRestore(kcpGroup, C->Name, C, nullptr);
    C->OID = KUGIDFromName(C->Name);
    KLOG(5, fSTRUCT, klTRACE1, "group %s added\n", Clean);
  }
  KSched.A[kxoGroup]++;
  if (G != nullptr)
    *G = C;
  return SUCCESS;
}

// Find-or-create for accounts, without a lock and without an operating system lookup, since OID is
// not set here.
int KAcctAdd(const char *Name, kgcred_t **A)
{
  if (A != nullptr)
    *A = nullptr;
  if (Name == nullptr || Name[0] == '\0') {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  char Clean[KMAX_NAME];
  if (KCredSanitizeName(Name, Clean) == FAILURE) {
    KLOG(3, fSTRUCT, klALERT, "could not sanitize account name '%s'\n", Name);
    return FAILURE;
  }
  kgcred_t *C = nullptr;
  if (__Find(&KAcctHT, Clean, &C) == SUCCESS) {
    if (A != nullptr)
      *A = C;
    return SUCCESS;
  }
  C = __NewRecord();
  if (C == nullptr) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_MEMORY);
    return FAILURE;
  }
  C->Key = KCredGetKey(Clean, kxoAcct);
  KUStrCpy(C->Name, Clean, KMAX_NAME);
  // Key and name are already filled in when the record enters the table.
  if (__InitRecord(C) == FAILURE || KUHTAdd(&KAcctHT, Clean, C, nullptr, nullptr) == FAILURE) {
    __DeleteRecord(C);
    return FAILURE;
  }
  KCredAdjustConfig(kxoAcct, C, TRUE);
  if (!KCredIsSpecialName(Clean, false)) {
    KCredAdjustConfig(kxoAcct, C, FALSE);
    KCPRestore(kcpAcct, C->Name, C, nullptr);
    KLOG(5, fSTRUCT, klTRACE1, "account %s added\n", Clean);
  }
  KSched.A[kxoAcct]++;
  if (A != nullptr)
    *A = C;
  return SUCCESS;
}

// Builds the state the rest of the credential code relies on: tables first, then the template QOS,
// user, groups, account and class. The adds return existing records, so a repeated load points
// KSched at the same templates. A missing DEFAULT ends the load with FAILURE.
int KCredSetDefaults()
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  // A second load keeps the tables (and their records) it finds.
  for (khash_t *HT : {&KUserHT, &KGroupHT, &KAcctHT}) {
    if (KUHTIsInitialized(HT) == FALSE)
      KUHTCreate(HT, 0);
  }

  KQOSInitialize(&KQOS[0], "DEFAULT");
  KQOSInitialize(&KQOS[1], "[ALL]");
  // Marking the role as template tells these two slots apart from real QOS entries.
  KQOS[0].Role = kcalTemplate;
  KQOS[1].Role = kcalTemplate;
  KSched.DefaultQ = &KQOS[0];
  __AddTemplateMessage(&KQOS[0].MB);

  kgcred_t *C = nullptr;
  if (KUserAdd("DEFAULT", &C) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_ADD_DEFAULT_USER);
    return FAILURE;
  }
  KSched.DefaultU = C;
  C->Role = kcalTemplate;
  __AddTemplateMessage(&C->MB);

  // Failure to add NOGROUP is only logged, while the DEFAULT group below is required because
  // KSched.DefaultG has to point at it.
  if (KGroupAdd("NOGROUP", &C) == SUCCESS)
    C->Role = kcalTemplate;
  else
    KLOGEVENT(KWM_CANNOT_ADD_DEFAULT_GROUP);

  if (KGroupAdd("DEFAULT", &C) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_ADD_DEFAULT_GROUP);
    return FAILURE;
  }
  KSched.DefaultG = C;
  C->Role = kcalTemplate;
  __AddTemplateMessage(&C->MB);

  if (KAcctAdd("DEFAULT", &C) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_ADD_DEFAULT_ACCOUNT);
    return FAILURE;
  }
  KSched.DefaultA = C;
  C->Role = kcalTemplate;
  __AddTemplateMessage(&C->MB);

  kclass_t *DC = nullptr;
  if (KClassAdd("DEFAULT", &DC) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_ADD_DEFAULT_CLASS);
    return FAILURE;
  }
  KSched.DefaultC = DC;
  DC->Role = kcalTemplate;
  // The class may come back without an idle policy, so one is created for the template.
  if (DC->L.IdlePolicy == nullptr)
    KPUCreate(&DC->L.IdlePolicy);
  __AddTemplateMessage(&DC->MB);
  bmunset(&DC->Flags, kcfRemote);

  // The results are ignored: no KSched pointer depends on the "[ALL]" records.
  KUserAdd("[ALL]", nullptr);
  KGroupAdd("[ALL]", nullptr);
  KAcctAdd("[ALL]", nullptr);
  return SUCCESS;
}

// UName is used for accounts only, where it links the account to a user. EMsg, when given, must
// hold KMAX_LINE characters; it is always cleared but gets a text only when the account cannot be
// created.
int KCredCreate(KXMLOTypeEnum OType, const char *Name, const char *UName, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (OType == kxoNONE || Name == nullptr || Name[0] == '\0')
    return FAILURE;
  switch (OType) {
  case kxoGroup:
    return KGroupAdd(Name, nullptr);
  case kxoUser:
    return KUserAdd(Name, nullptr);
  case kxoAcct: {
    kgcred_t *A = nullptr;
    if (KAcctFind(Name, &A) == FAILURE && KAcctAdd(Name, &A) == FAILURE) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "Unable to create account");
      return FAILURE;
    }
    if (UName == nullptr || UName[0] == '\0')
      return SUCCESS;
    kgcred_t *U = nullptr;
    // A failure here leaves the new account in place.
    if (KUserAdd(UName, &U) == FAILURE)
      return FAILURE;
    // An existing user's default account is replaced. The account also goes on the user's access
    // list; the list only refers to it, the account table owns it.
    U->F.ADef = A;
    KULLAdd(&U->F.AAL, A->Name, A, nullptr, nullptr);
    return SUCCESS;
  }
  default:
    return FAILURE;
  }
}

// Reads "TYPE:NAME" and ignores a further ":..." part, so "user:ann:x" looks for the user "ann".
// String is cut in place and stays cut, also on failure. An unknown name is passed on with kAdd.
int KCredParseName(char *String, KXMLOTypeEnum *OType, void **O)
{
  if (O != nullptr)
    *O = nullptr;
  if (String == nullptr || OType == nullptr || O == nullptr)
    return FAILURE;
  char *Colon = strchr(String, ':');
  if (Colon == nullptr)
    return FAILURE;
  *Colon = '\0';
  int Type = -1;
  // Entry 0 is skipped and a null pointer ends the table; the match ignores case.
  for (int I = 1; KXO[I] != nullptr; I++) {
    if (KXO[I][0] != '\0' && strcasecmp(KXO[I], String) == 0) {
      Type = I;
      break;
    }
  }
  if (Type < 0)
    return FAILURE;
  char *OName = Colon + 1;
  char *End = strchr(OName, ':');
  if (End != nullptr)
    *End = '\0';
  *OType = static_cast<KXMLOTypeEnum>(Type);
  return KOGetObject(*OType, OName, O, kAdd);
}

// Only marks the credential. The record stays allocated and in its table, so pointers held by jobs
// remain valid.
int KCredPurge(KXMLOTypeEnum OType, void *O, char * /* EMsg */)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (O == nullptr)
    return FAILURE;
  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct:
    static_cast<kgcred_t *>(O)->IsDeleted = true;
    break;
  case kxoClass:
    static_cast<kclass_t *>(O)->IsDeleted = TRUE;
    break;
  case kxoQOS:
    static_cast<kqos_t *>(O)->IsDeleted = TRUE;
    break;
  default:
    return FAILURE;
  }
  // The credential's configuration line is left in place.
  return SUCCESS;
}

// Adds the credentials named by the children of E that are not known yet; kxoNONE takes all five
// types. Failed adds do not change the result, which is SUCCESS in every case.
int KCredDoDiscovery(const kxml_t *E, KXMLOTypeEnum OType)
{
  if (E == nullptr)
    return SUCCESS;
  static const KXMLOTypeEnum Types[] = {kxoUser, kxoGroup, kxoQOS, kxoAcct, kxoClass};
  // The outer loop runs over types, so all users are added before the first group, whatever the
  // order of the children in the XML.
  for (KXMLOTypeEnum T : Types) {
    if (OType != kxoNONE && OType != T)
      continue;
    for (int I = 0; I < E->CCount; I++) {
      const kxml_t *C = E->C[I];
      // The name is the value of the child's first attribute, whatever that attribute is called;
      // children without one are skipped.
      if (C == nullptr || C->Name == nullptr || strcmp(C->Name, KXO[T]) != 0 || C->ACount < 1 ||
          C->AVal[0] == nullptr || C->AVal[0][0] == '\0')
        continue;
      const char *Name = C->AVal[0];
      switch (T) {
      case kxoUser:
        if (KUserFind(Name, nullptr) == FAILURE)
          KUserAdd(Name, nullptr);
        break;
      case kxoGroup:
        if (KGroupFind(Name, nullptr) == FAILURE && KGroupAdd(Name, nullptr) == FAILURE)
          KLOGEVENT(KWM_CANNOT_ADD_GROUP, Name);
        break;
      case kxoAcct: {
        kgcred_t *A = nullptr;
        if (KAcctFind(Name, &A) == FAILURE)
          KAcctAdd(Name, nullptr);
        break;
      }
      case kxoQOS:
        if (KQOSFind(Name, nullptr) == FAILURE)
          KQOSAdd(Name, nullptr);
        break;
      default: {
        kclass_t *Cl = nullptr;
        if (KClassFind(Name, &Cl) == FAILURE)
          KClassAdd(Name, nullptr);
        break;
      }
      }
    }
  }
  return SUCCESS;
}

// Frees what the record owns and leaves it empty but still allocated; __DeleteRecord releases the
// memory. Since the pointers are reset at the end, a second call finds nothing left to free.
int KCredDestroy(kgcred_t **CP)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (CP == nullptr || *CP == nullptr)
    return SUCCESS;
  kgcred_t *C = *CP;
  KStatPDestroy(&C->Stat.IStat, ksoCred, C->Stat.IStatCount);
  KUFree(&C->Stat.StatXLoad);
  KUFree(&C->EMailAddress);
  KULLFree(&C->Variables, __FreeVariable);
  KULLFree(&C->Privileges, __FreePrivilege);
  KLimitDestroy(C->L);
  KMBFree(&C->MB, TRUE);
  // The entries of these three lists point at credentials owned elsewhere, so only the list nodes
  // are freed.
  __FreeNames(&C->F.AAL);
  __FreeNames(&C->F.GAL);
  __FreeNames(&C->F.CAL);
  KUFree(&C->F.ReqRsv);
  KUFree(&C->HomeDir);
  KUFree(&C->ProxyList);
  if (C->TList != nullptr) {
    // The trigger records belong to the trigger table; the credential owns only its list.
    KUArrayListFree(C->TList);
    delete C->TList;
  }
  *C = kgcred_t{};
  return SUCCESS;
}

// Deletes the records but keeps the table usable. It takes no lock itself; for the user table the
// caller must hold KUserWriteLock.
int KCredFreeTable(khash_t *HT)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (HT == nullptr || KUHTIsInitialized(HT) == FALSE)
    return SUCCESS;
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while (KUHTIterate(HT, nullptr, &O, nullptr, &It) == SUCCESS) {
    __DeleteRecord(static_cast<kgcred_t *>(O));
  }
  // Done after the walk, because until then the table still holds pointers to the deleted records.
  // No free function is passed, as the records are already gone.
  KUHTClear(HT, FALSE, nullptr);
  return SUCCESS;
}

void KCredTableReset()
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  std::unique_lock<std::shared_mutex> Lock(KUserWriteLock());
  KCredFreeTable(&KUserHT);
  KCredFreeTable(&KGroupHT);
  KCredFreeTable(&KAcctHT);
  KUHTFree(&KUserHT, FALSE, nullptr);
  KUHTFree(&KGroupHT, FALSE, nullptr);
  KUHTFree(&KAcctHT, FALSE, nullptr);
  // These pointed into the tables just freed. DefaultC and DefaultQ stay, as classes and QOS live
  // in fixed arrays.
  KSched.DefaultU = KSched.DefaultG = KSched.DefaultA = nullptr;
}

// Gives the credential of one type from Cred together with the system default for that type,
// leaving the choice to the caller. Both outputs are needed; an unhandled type leaves both null.
void KCredGetCredTypeObject(const kcred_t *Cred, KXMLOTypeEnum OType, void **CTO, void **DefCTO)
{
  if (CTO != nullptr)
    *CTO = nullptr;
  if (DefCTO != nullptr)
    *DefCTO = nullptr;
  if (Cred == nullptr || CTO == nullptr || DefCTO == nullptr)
    return;
  switch (OType) {
  case kxoAcct: *CTO = Cred->A; *DefCTO = KSched.DefaultA; break;
  case kxoClass: *CTO = Cred->C; *DefCTO = KSched.DefaultC; break;
  case kxoGroup: *CTO = Cred->G; *DefCTO = KSched.DefaultG; break;
  case kxoQOS: *CTO = Cred->Q; *DefCTO = KSched.DefaultQ; break;
  case kxoUser: *CTO = Cred->U; *DefCTO = KSched.DefaultU; break;
  default: break;
  }
}

// Compares addresses, not names, which works because a table holds one record per name.
kbool_t KCredIsMatch(const kcred_t *Cred, const void *O, KXMLOTypeEnum OType)
{
  if (Cred == nullptr || O == nullptr)
    return FALSE;
  switch (OType) {
  case kxoAcct: return (Cred->A == O) ? TRUE : FALSE;
  case kxoClass: return (Cred->C == O) ? TRUE : FALSE;
  case kxoGroup: return (Cred->G == O) ? TRUE : FALSE;
  case kxoQOS: return (Cred->Q == O) ? TRUE : FALSE;
  case kxoUser: return (Cred->U == O) ? TRUE : FALSE;
  default: return FALSE;
  }
}

// Managers must have four slots. Empty slots are skipped rather than taken as the end, and names
// are compared with case.
kbool_t KCredFindManager(const char *UName, kgcred_t *const *Managers, kgcred_t **M)
{
  if (M != nullptr)
    *M = nullptr;
  if (UName == nullptr || Managers == nullptr)
    return FALSE;
  for (int I = 0; I < 4; I++) {
    if (Managers[I] == nullptr || Managers[I]->Name[0] == '\0')
      continue;
    if (strcmp(Managers[I]->Name, UName) == 0) {
      if (M != nullptr)
        *M = Managers[I];
      return TRUE;
    }
  }
  return FALSE;
}

kbool_t KCredAttrSetByUser(const void *O, KXMLOTypeEnum OType, int Attr)
{
  if (O == nullptr || Attr < 0)
    return FALSE;
  // Only these three types use kgcred_t; the cast below would be wrong for a class or QOS.
  if (OType != kxoUser && OType != kxoGroup && OType != kxoAcct)
    return FALSE;
  return bmisset(&static_cast<const kgcred_t *>(O)->UserSetAttrs, static_cast<unsigned>(Attr));
}

kbool_t KCredGroupIsVariable(const kjob_t *J)
{
  if (J == nullptr || J->Credential.G == nullptr)
    return FALSE;
  return (strcasecmp(J->Credential.G->Name, "%default") == 0) ? TRUE : FALSE;
}

// Turns the lists into one expression: UList "ann,bob" and CList "batch" give
// "USER==ann,USER==bob,CLASS==batch". The input lists are cut up by strtok_r and cannot be used
// again afterwards. A list that is exactly "[NONE]" adds nothing.
int KCredListToAString(char *UList, char *GList, char *AList, char *QList, char *CList,
                       char *JFList, char *Buf, int BufSize)
{
  if (Buf == nullptr || BufSize <= 0)
    return FAILURE;
  Buf[0] = '\0';
  char *Lists[] = {UList, GList, AList, QList, CList, JFList};
  const char *Names[] = {"USER", "GROUP", "ACCT", "QOS", "CLASS", "JATTR"};
  std::string Out;
  for (int I = 0; I < 6; I++) {
    char *L = Lists[I];
    if (L == nullptr || L[0] == '\0' || strcmp(L, "[NONE]") == 0)
      continue;
    char *Save = nullptr;
    for (char *Tok = strtok_r(L, ":|, \t\n", &Save); Tok != nullptr;
         Tok = strtok_r(nullptr, ":|, \t\n", &Save)) {
      if (!Out.empty())
        Out += ",";
      Out += Names[I];
      Out += "==";
      Out += Tok;
    }
  }
  KUStrCpy(Buf, Out.c_str(), BufSize);
  return SUCCESS;
}

void KCredRegisterTables()
{
  KSched.T[kxoUser] = &KUserHT;
  KSched.T[kxoGroup] = &KGroupHT;
  KSched.T[kxoAcct] = &KAcctHT;
  // The walkers read the hash tables through T; E only has to be set.
  KSched.E[kxoUser] = &KUserHT;
  KSched.E[kxoGroup] = &KGroupHT;
  KSched.E[kxoAcct] = &KAcctHT;
  KSched.T[kxoClass] = &KClass[0];
  // E is the address of the last array element, not one past it, so a walk over classes or QOS has
  // to include E.
  KSched.E[kxoClass] = &KClass[KMAX_CLASS - 1];
  KSched.T[kxoQOS] = &KQOS[0];
  KSched.E[kxoQOS] = &KQOS[KMAX_QOS - 1];
}

// Frees the list *L, not the triggers it points to (the trigger table owns them).
static void __DropTList(karray_t **L)
{
  if (*L == nullptr)
    return;
  KUArrayListFree(*L);
  delete *L;
  *L = nullptr;
}

// A job template can carry three trigger lists of its own; a template that was never created is
// skipped.
static void __DropTemplateTLists(kjob_t *J)
{
  if (J == nullptr)
    return;
  __DropTList(&J->PrologTList);
  __DropTList(&J->EpilogTList);
  __DropTList(&J->Triggers);
}

static void __DropLimitTLists(kcredl_t *L)
{
  __DropTemplateTLists(L->JobDefaults);
  __DropTemplateTLists(L->JobSet);
  for (int I = 0; I <= KMAX_PAR; I++) {
    __DropTemplateTLists(L->JobMinimums[I]);
    __DropTemplateTLists(L->JobMaximums[I]);
  }
}

static void __DropHashTLists(khash_t *HT)
{
  if (KUHTIsInitialized(HT) == FALSE)
    return;
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while (KUHTIterate(HT, nullptr, &O, nullptr, &It) == SUCCESS) {
    auto *C = static_cast<kgcred_t *>(O);
    __DropTList(&C->TList);
    __DropLimitTLists(&C->L);
  }
}

// Detaches every trigger list from classes, QOS and the three tables, including those inside job
// templates. The triggers themselves are left to their own table.
void KCredClearTriggerLists()
{
  for (kclass_t &C : KClass) {
    __DropTList(&C.TList);
    __DropLimitTLists(&C.L);
    __DropLimitTLists(&C.RMLimit);
  }
  for (kqos_t &Q : KQOS) {
    __DropTList(&Q.TList);
    __DropLimitTLists(&Q.L);
  }
  // The table walks call none of the locking lookups, so holding the lock here cannot block this
  // thread on itself.
  std::unique_lock<std::shared_mutex> Lock(KUserWriteLock());
  __DropHashTLists(&KUserHT);
  __DropHashTLists(&KGroupHT);
  __DropHashTLists(&KAcctHT);
}

void KCredRegister()
{
  // Zero-initialised, so a slot that gets no function below is null rather than garbage.
  kcreddir_t D{};
  D.UserFind = KUserFind;
  D.UserFindOID = KUserFindOID;
  D.UserAdd = KUserAdd;
  D.GroupFind = KGroupFind;
  D.GroupAdd = KGroupAdd;
  D.AcctFind = KAcctFind;
  D.AcctAdd = KAcctAdd;
  D.ClassFind = KClassFind;
  D.ClassAdd = KClassAdd;
  D.QOSFind = KQOSFind;
  D.QOSAdd = KQOSAdd;
  D.SetDefaults = KCredSetDefaults;
  D.GroupGetFSGroups = KGroupGetFSGroups;
  D.AdminLoadConfig = KAdminLoadConfig;
  D.QOSPSNeedsReset = KQOSPSNeedsReset;
  D.ResetPSUsage = KCredResetPSUsage;
  D.RegisterTables = KCredRegisterTables;
  D.ClearTriggerLists = KCredClearTriggerLists;
  D.ToString = KCredToString;
  D.LoadCP = KOLoadCP;
  D.GroupLoadCP = KGroupLoadCP;
  D.AcctLoadCP = KAcctLoadCP;
  D.LoadConfig = KCredLoadConfig;
  D.SyncDefaultConfig = KCredSyncDefaultConfig;
  D.SetAttr = KCredSetAttr;
  D.ClassSetAttr = KClassSetAttr;
  D.UserIsOwner = KUserIsOwner;
  D.UserHasPrivilege = KUserHasPrivilege;
  D.UserGetCreds = KUserGetCreds;
  D.QOSGetAccess = KQOSGetAccess;
  D.RsvCheckUserAccess = KACLCheckRsvUserAccess;
  D.ParAccessNames = KCredParAccessNames;
  D.ClassListToString = KClassListToString;
  D.ClassListFromString = KClassListFromString;
  D.ACLFromString = KACLFromString;
  D.ACLLoadConfigLine = KACLLoadConfigLine;
  D.ACLListShowKString = KACLListShowKString;
  D.ACLFreeList = KACLFreeList;
  D.IDLoadConfig = KIDLoadConfig;
  D.IDRefresh = KIDRefresh;
  KCredDirSet(&D);
}
