// User identity, privileges, ownership and access checks.
#include "KUser.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <strings.h>

#include "KCred.h"
#include "KFSDir.h"
#include "KUTime.h"
#include "KUHash.h"
#include "KPar.h"
#include "KGroup.h"
#include "KCredShow.h"
#include "KCredConst.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KParCfg.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUDirective.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Fills user records from the OS and from configuration text, and answers access questions from
// what those records hold. KUserSetUID and KUserSetGroups do the OS lookups; KUserRefreshCreds
// runs both under the user write lock and puts old values back where one fails. KPrivilegeParse
// turns text into bit sets that KUserHasPrivilege later tests, so the two share the index order of
// the table below. The ownership, ACL and account checks are separate tests over manager slots,
// membership lists and the defaults in KSched.
const char *KObjectAction[] = {"[NONE]", "creat", "list", "modify", "destroy", "diagnose",
                               nullptr};

static const char *KNodeMatchNames[] = {"[NONE]", "AUTO", "EXACTNODE", "EXACTPROC", "EXACTTASK",
                                        nullptr};

namespace {

const int KGroupListSize = 1024; // bytes of a user's OS group list text

// KPrivilegeParse hands this to KULLAdd along with each entry. It takes the address of the pointer
// so that it can null it, which makes a second call on the same slot do nothing.
int __FreeUserPrivilege(void **P)
{
  if (P != nullptr && *P != nullptr) {
    delete static_cast<kprivilege_t *>(*P);
    *P = nullptr;
  }
  return SUCCESS;
}

void __NoteFailedLookup(const char *Name, const char *Msg)
{
  KSched.FailedOSLookupUser = (Name != nullptr) ? Name : "";
  KSched.FailedOSLookupUserMsg = (Msg != nullptr) ? Msg : "";
}

// The fairshare record of a credential of type OType; null for other types.
kfs_t *__FSOf(void *O, KXMLOTypeEnum OType)
{
  if (O == nullptr)
    return nullptr;
  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct:
    return &static_cast<kgcred_t *>(O)->F;
  case kxoClass:
    return &static_cast<kclass_t *>(O)->F;
  case kxoQOS:
    return &static_cast<kqos_t *>(O)->F;
  default:
    return nullptr;
  }
}

bool __IsManager(const kgcred_t *ReqU, const kfs_t *F)
{
  // Each of the four slots is tested, so a gap does not hide a later manager. The comparison is by
  // pointer: a copy of the record with the same name does not count.
  for (int I = 0; I < 4; I++) {
    if (F->ManagerU[I] == ReqU)
      return true;
  }
  return false;
}

} // namespace

// SUCCESS does not mean that an ID was found. OID is -1 under kapNever and after a failed lookup
// in any mode but kapForce, so callers must test it; only kapForce turns a missing OS user into
// FAILURE.
int KUserSetUID(kgcred_t *U)
{
  if (U == nullptr)
    return FAILURE;
  if (KSched.OSCredLookup == kapNever) {
    U->OID = -1;
    return SUCCESS;
  }
  char EMsg[KMAX_LINE] = "";
  char Home[KMAX_LINE] = "";
  U->OID = KUUIDFromName(U->Name, Home, EMsg);
  if (U->HomeDir != nullptr)
    KUStrCpy(U->HomeDir, Home, KMAX_LINE);
  if (U->OID != -1)
    return SUCCESS;
  __NoteFailedLookup(U->Name, EMsg);
  if (KSched.OSCredLookup == kapForce) {
    KMBAdd(&U->MB, EMsg[0] != '\0' ? EMsg : "cannot locate OS information", nullptr,
           kmbtOther, 0, 0, nullptr);
    KLOGEVENT(KWM_UNABLE_TO_FIND_USERS_UID, U->Name, EMsg);
    return FAILURE;
  }
  KLOG(3, fSTRUCT, klTRACE1, "cannot locate OS UID information for user '%s' - continuing - %s\n",
       U->Name, EMsg);
  return SUCCESS;
}

// Builds GAL and GDef from two OS answers, the comma-separated group list and the user's own GID.
// It adds to the list already there without clearing it, which is why KUserRefreshCreds detaches
// the old one first.
int KUserSetGroups(kgcred_t *U)
{
  if (U == nullptr)
    return FAILURE;
  const bool Force = (KSched.OSCredLookup == kapForce);
  char GList[KGroupListSize] = "";
  int RC;
  if (bmisset(&KSched.Flags, kschedfFastGroupLookup) == TRUE) {
    int N = 0;
    RC = KUNameGetGroups(U->Name, -1, nullptr, GList, &N, sizeof(GList));
    if (KSched.OSCredLookup == kapNever)
      RC = FAILURE; // the fast lookup asks nothing of the OS under NEVER
  } else {
    int GIDs[2];
    RC = KOSGetGListFromUName(U->Name, GList, GIDs, sizeof(GList), nullptr);
  }
  if (RC == FAILURE) {
    if (!Force)
      return SUCCESS;
    __NoteFailedLookup(U->Name, "");
    KLOGEVENT(KWM_UNABLE_TO_FIND_GID_LIST, U->Name);
    return FAILURE;
  }

  char GName[KMAX_NAME] = "";
  // The GID is resolved apart from the list so that its group can become GDef. A GID without a
  // name gets a placeholder: 500 becomes "GID500".
  int GID = KUGIDFromUser(-1, U->Name, nullptr);
  if (GID < 0 && Force) {
    __NoteFailedLookup(U->Name, "");
    KLOGEVENT(KWM_UNABLE_TO_FIND_USERS_GID, U->Name);
    return FAILURE;
  }
  if (GID >= 0 && KUGIDToName(GID, GName) == nullptr)
    snprintf(GName, sizeof(GName), "GID%d", GID);
  // Placeholders and numeric names must not become a default group. "GID500" fails the prefix test
  // and "500" the digit test, while "staff" passes and is added.
  if (GName[0] != '\0' && strcmp(GName, "[NONE]") != 0 && strncmp(GName, "GID", 3) != 0 &&
      KUStrIsDigit(GName) == FALSE) {
    kgcred_t *G = nullptr;
    if (KGroupAdd(GName, &G) == SUCCESS) {
      U->F.GDef = G;
      KULLAdd(&U->F.GAL, GName, nullptr, nullptr, nullptr);
    }
  }

  char *Save = nullptr;
  // The GID's group may already have been added above, and the OS list can name it again. The
  // check before each add keeps it from appearing twice in GAL.
  for (char *Tok = strtok_r(GList, ",", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, ",", &Save)) {
    if (bmisset(&KSched.Flags, kschedfExtendedGroupSupport) == TRUE)
      KGroupAdd(Tok, nullptr);
    if (KULLCheckCS(U->F.GAL, Tok, nullptr) == FALSE)
      KULLAdd(&U->F.GAL, Tok, nullptr, nullptr, nullptr);
  }
  return SUCCESS;
}

// Returns SUCCESS for any non-null user, even when both lookups fail, since the old values are
// then back in place. The result does not tell a caller whether anything changed.
int KUserRefreshCreds(kgcred_t *U)
{
  if (U == nullptr)
    return FAILURE;
  // Held until return, so a thread that takes the same mutex shared cannot see the moment when GAL
  // and GDef are null.
  std::unique_lock<std::shared_mutex> Lock(KUserWriteLock());
  long OldOID = U->OID;
  kgcred_t *OldGDef = U->F.GDef;
  kln_t *OldGAL = U->F.GAL;
  if (KUserSetUID(U) == FAILURE)
    U->OID = OldOID;
  // The old list is detached and not freed, so KUserSetGroups starts empty and the old one can
  // still be restored. One of the two lists is freed afterwards: the old one on success, the
  // partial new one on failure.
  U->F.GAL = nullptr;
  U->F.GDef = nullptr;
  if (KUserSetGroups(U) == SUCCESS) {
    KULLFree(&OldGAL, nullptr);
  } else {
    KULLFree(&U->F.GAL, nullptr);
    U->F.GAL = OldGAL;
    U->F.GDef = OldGDef;
  }
  return SUCCESS;
}

int KUserGetCreds(kgcred_t *U, kgcred_t **G, kclass_t **C, kgcred_t **A, kqos_t **Q)
{
  if (G != nullptr)
    *G = nullptr;
  if (C != nullptr)
    *C = nullptr;
  if (A != nullptr)
    *A = nullptr;
  if (Q != nullptr)
    *Q = nullptr;
  if (U == nullptr || U->Name[0] == '\0')
    return FAILURE;
  if (G != nullptr)
    *G = U->F.GDef;
  if (A != nullptr)
    *A = U->F.ADef;
  if (Q != nullptr)
    *Q = U->F.QDef[0];
  return SUCCESS;
}

// Either output may be null. The GID comes from the default group's record if that has an ID,
// otherwise from an OS lookup by UID; the second route is open only to callers that also asked for
// the UID.
int KUserGetUID(kgcred_t *U, int *UID, int *GID)
{
  if (U == nullptr)
    return FAILURE;
  if (UID != nullptr) {
    if (U->OID == -1)
      return FAILURE;
    *UID = static_cast<int>(U->OID);
  }
  if (GID == nullptr)
    return SUCCESS;
  if (U->F.GDef != nullptr && U->F.GDef->OID != -1) {
    *GID = static_cast<int>(U->F.GDef->OID);
    return SUCCESS;
  }
  if (UID == nullptr)
    return FAILURE;
  *GID = KUGIDFromUser(static_cast<int>(U->OID), nullptr, nullptr);
  return (*GID == -1) ? FAILURE : SUCCESS;
}

// Items are separated by semicolons and have the form type:action,action. Each good item joins
// List as soon as it is read, so an error in the third item returns FAILURE with the first two
// already added.
int KPrivilegeParse(kln_t **List, const char *Line, char *EMsg)
{
  if (List == nullptr || Line == nullptr || Line[0] == '\0' || EMsg == nullptr)
    return FAILURE;
  EMsg[0] = '\0';
  // strtok_r writes terminators into its input, so a copy is cut up. Save and ASave keep the outer
  // walk over items apart from the inner walk over actions.
  std::string Copy(Line);
  char *Save = nullptr;
  for (char *Item = strtok_r(Copy.data(), ";", &Save); Item != nullptr;
       Item = strtok_r(nullptr, ";", &Save)) {
    char *Colon = strchr(Item, ':');
    if (Colon != nullptr)
      *Colon = '\0';
    int Type = -1;
    for (int I = 1; KXO[I] != nullptr; I++) {
      if (KXO[I][0] != '\0' && strcasecmp(KXO[I], Item) == 0) {
        Type = I;
        break;
      }
    }
    if (Type < 0) {
      snprintf(EMsg, KMAX_LINE, "invalid object type specified (%s)", Item);
      return FAILURE;
    }
    kbitmap_t Perms;
    char *ASave = nullptr;
    char *Actions = (Colon != nullptr) ? Colon + 1 : nullptr;
    int Count = 0;
    for (char *A = (Actions != nullptr) ? strtok_r(Actions, ",", &ASave) : nullptr; A != nullptr;
         A = strtok_r(nullptr, ",", &ASave)) {
      int Found = -1;
      for (int I = 1; KObjectAction[I] != nullptr; I++) {
        if (strcasecmp(KObjectAction[I], A) == 0) {
          Found = I;
          break;
        }
      }
      if (Found < 0) {
        snprintf(EMsg, KMAX_LINE, "invalid privilege");
        return FAILURE;
      }
      // The table index is the bit number: "list,modify" sets bits 2 and 3. KUserHasPrivilege
      // tests the same bits with a KObjectActionEnum value, so the table and that enum must keep
      // one order.
      bmset(&Perms, static_cast<unsigned>(Found));
      Count++;
    }
    // An item without a colon, or with nothing after it, is refused instead of being stored as an
    // empty grant.
    if (Count == 0) {
      snprintf(EMsg, KMAX_LINE, "invalid privilege");
      return FAILURE;
    }
    kprivilege_t *P = new kprivilege_t{};
    P->OType = static_cast<KXMLOTypeEnum>(Type);
    P->Perms = Perms;
    // The list owns P once it has been added. If the add fails, P is still ours to delete, and
    // EMsg stays empty.
    if (KULLAdd(List, KXO[Type], P, nullptr, __FreeUserPrivilege) == FAILURE) {
      delete P;
      return FAILURE;
    }
  }
  return SUCCESS;
}

kbool_t KUserHasPrivilege(kgcred_t *U, KXMLOTypeEnum OType, KObjectActionEnum Action)
{
  if (U == nullptr || OType == kxoNONE || Action == koaNONE)
    return FALSE;
  kln_t *List = U->Privileges;
  // The default user's privileges stand in only when the user has no list at all. A user whose own
  // list lacks OType gets FALSE without a second look at the defaults.
  if (List == nullptr) {
    if (KSched.DefaultU == nullptr || KSched.DefaultU->Privileges == nullptr)
      return FALSE;
    List = KSched.DefaultU->Privileges;
  }
  kln_t *E = nullptr;
  if (KULLCheck(List, KXO[OType], &E) == FALSE || E == nullptr || E->Ptr == nullptr)
    return FALSE;
  return bmisset(&static_cast<kprivilege_t *>(E->Ptr)->Perms, Action);
}

kbool_t KUserIsOwner(kgcred_t *ReqU, kgcred_t *U, kgcred_t *A, kclass_t *C, void *O,
                     const kbitmap_t *PAL, KXMLOTypeEnum OType, void *TData)
{
  if (ReqU == nullptr)
    return FALSE;
  if (ReqU == U)
    return TRUE;
  if (A != nullptr) {
    // Where the fairshare tree is required, a manager of the account above the user in a
    // listed partition's tree owns the object too.
    if (KSched.FSTreeIsRequired == TRUE && PAL != nullptr) {
      // Partition 0 is left out and the first unnamed slot ends the walk, so later partitions
      // count only if there is no gap before them.
      for (int I = 1; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++) {
        if (bmisset(PAL, I) == TRUE && KFSDirIsAcctManager(ReqU, KPar[I].FSC.ShareTree, U, A) == TRUE)
          return TRUE;
      }
    }
    if (__IsManager(ReqU, &A->F))
      return TRUE;
  }
  if (C != nullptr && __IsManager(ReqU, &C->F))
    return TRUE;
  if (TData != nullptr) {
    const kfst_t *T = static_cast<const kfst_t *>(TData);
    const kfs_t *F = __FSOf(T->O, T->OType);
    if (F != nullptr) {
      // This walk compares by name and stops at the first empty slot, unlike __IsManager, which
      // goes through all four slots by pointer.
      for (int I = 0; I < 4 && F->ManagerU[I] != nullptr; I++) {
        if (strcmp(F->ManagerU[I]->Name, ReqU->Name) == 0)
          return TRUE;
      }
    }
  }
  if (O != nullptr) {
    switch (OType) {
    case kxoClass:
      return __IsManager(ReqU, &static_cast<kclass_t *>(O)->F) ? TRUE : FALSE;
    case kxoAcct:
      return __IsManager(ReqU, &static_cast<kgcred_t *>(O)->F) ? TRUE : FALSE;
    case kxoJob:
      return bmisset(&static_cast<kjob_t *>(O)->IFlags, kjifIsTemplate);
    default:
      return FALSE;
    }
  }
  return FALSE;
}

// TRUE when entry E names the credential C of kind AType.
static bool __EntryMatches(const kacl_t *E, const kgcred_t *C, KAttrEnum AType)
{
  if (E->Type == kaQOS && E->OPtr != nullptr)
    return bmisset(&C->F.QAL, static_cast<const kqos_t *>(E->OPtr)->Index) == TRUE;
  if (E->Name == nullptr)
    return false;
  // Account and group entries match through membership, so a user can match a kaAcct entry that
  // names an account in its AAL. If the lists say no, the last line still compares the
  // credential's own type and name.
  if (E->Type == kaAcct && KULLCheck(C->F.AAL, E->Name, nullptr) == TRUE)
    return true;
  if (E->Type == kaGroup && KULLCheck(C->F.GAL, E->Name, nullptr) == TRUE)
    return true;
  return E->Type == AType && strcmp(E->Name, C->Name) == 0;
}

kbool_t KCredCheckAccess(kgcred_t *Cred, const char *Auth, KAttrEnum AType, kacl_t *ACL)
{
  if ((Cred == nullptr && KUStrIsEmpty(Auth) == TRUE) || AType == kaNONE || ACL == nullptr)
    return FALSE;
  // A list holding nothing but kaNONE entries restricts nobody, and this is settled before Auth is
  // looked up. An unknown name therefore passes such a list but is refused by one with a real
  // entry.
  bool Empty = true;
  for (const kacl_t *E = ACL; E != nullptr; E = E->Next) {
    if (E->Type != kaNONE) {
      Empty = false;
      break;
    }
  }
  if (Empty)
    return TRUE;
  if (Cred == nullptr) {
    // A requester is looked up, never created: a name from a request must not grow the table.
    int RC = FAILURE;
    if (AType == kaUser)
      RC = KUserFind(Auth, &Cred);
    else if (AType == kaAcct)
      RC = KAcctFind(Auth, &Cred);
    if (RC == FAILURE || Cred == nullptr)
      return FALSE;
  }
  // A matching deny entry refuses whatever else the list says.
  for (const kacl_t *E = ACL; E != nullptr; E = E->Next) {
    if (bmisset(&E->Flags, kaclDeny) == TRUE && __EntryMatches(E, Cred, AType))
      return FALSE;
  }
  for (const kacl_t *E = ACL; E != nullptr; E = E->Next) {
    if (bmisset(&E->Flags, kaclDeny) == TRUE)
      continue;
    // Access needs a matching entry that does not deny. A list made up of deny entries refuses
    // even requesters that none of them names.
    if (__EntryMatches(E, Cred, AType))
      return TRUE;
  }
  return FALSE;
}

kbool_t KCredCheckGroupAccess(kgcred_t *U, kgcred_t *G)
{
  if (U == nullptr || G == nullptr)
    return FALSE;
  int N = 0;
  char Buf[KMAX_LINE];
  return (KUNameGetGroups(U->Name, static_cast<int>(G->OID), nullptr, Buf, &N, sizeof(Buf)) ==
          SUCCESS && G->OID >= 0)
           ? TRUE
           : FALSE;
}

kbool_t KCredCheckAcctAccess(kgcred_t *U, kgcred_t *G, kgcred_t *A)
{
  if (A == nullptr)
    return TRUE;
  if (!KSched.EnforceAccountAccess)
    return TRUE;
  kgcred_t *DU = KSched.DefaultU;
  if (DU != nullptr && KULLCheckCS(DU->F.AAL, "ALL", nullptr) == TRUE)
    return TRUE;
  // One list that names the account is enough, so the order decides only how soon a match is
  // found. A missing group or default record is passed over.
  kgcred_t *Order[] = {U, DU, G, KSched.DefaultG};
  for (kgcred_t *C : Order) {
    if (C != nullptr && KULLCheck(C->F.AAL, A->Name, nullptr) == TRUE)
      return TRUE;
  }
  return FALSE;
}

// Tokens are applied from left to right, so what was set before a bad token stays set. An unknown
// attribute is noted and the rest still run, with FAILURE at the end; a known one the switch does
// not handle ends the call at once.
int KUserProcessConfig(kgcred_t *U, const char *Value, kbool_t IsPar)
{
  if (U == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  // A restricted (per-partition) file applies only the user attributes it permits.
  kbitmap_t Allowed;
  if (IsPar == TRUE)
    KParSetupRestrictedCfgBMs(nullptr, nullptr, nullptr, nullptr, &Allowed, nullptr, nullptr);
  std::string Copy(Value);
  char *Save = nullptr;
  bool Unknown = false;
  for (char *Tok = KUStrTokE(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Save)) {
    int AIndex = -1;
    char Val[KMAX_LINE] = "";
    if (KUGetPair(Tok, KUserAttr, &AIndex, nullptr, TRUE, nullptr, Val, sizeof(Val)) ==
          FAILURE ||
        AIndex <= 0) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "unknown attribute '%.128s' specified", Tok);
      KMBAdd(&U->MB, Msg, nullptr, kmbtOther, 0, -1, nullptr);
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, "user", U->Name);
      Unknown = true;
      continue;
    }
    // An attribute barred from a partition file is passed over without a message and does not make
    // the call fail.
    if (IsPar == TRUE && bmisset(&Allowed, AIndex) == FALSE)
      continue;
    switch (AIndex) {
    case kuaJobNodeMatch:
      bmclear(&U->JobNodeMatchBM);
      bmfromstring(Val, KNodeMatchNames, &U->JobNodeMatchBM, ",");
      break;
    case kuaNoEmail:
      U->NoEmail = (KUBoolFromString(Val, FALSE) == TRUE);
      break;
    case kuaProxyList:
      // The word validate, in any letter case, is a switch and not a list: it sets ValidateProxy
      // and leaves a stored ProxyList alone.
      if (strcasecmp(Val, "validate") == 0)
        U->ValidateProxy = true;
      else
        KUStrDup(&U->ProxyList, Val);
      break;
    case kuaGlassmereProxy:
      U->GlassmereProxy = (KUBoolFromString(Val, FALSE) == TRUE);
      break;
    case kuaPrivileges: {
      char EMsg[KMAX_LINE] = "";
      if (KPrivilegeParse(&U->Privileges, Val, EMsg) == FAILURE)
        KLOG(3, fSTRUCT, klWARNING, "could not process PRIVILEGE parameter (%s)\n", EMsg);
    } break;
    default:
      // ADMINLEVEL and MAX.WCLIMIT belong to the caller.
      return FAILURE;
    }
  }
  return Unknown ? FAILURE : SUCCESS;
}

int KUserShow(kgcred_t *U, std::string *B, bool Verbose, const char *Partition)
{
  if (B == nullptr)
    return FAILURE;
  char Line[KMAX_LINE];
  if (U == nullptr) {
    snprintf(Line, sizeof(Line), "%-25s %8s %12s %12s %12s%s %20s %6s %7s\n\n", "Name",
             "Priority", "Flags", "QDef", "QOSList", "*", "PartitionList", "Target", "Limits");
    *B += Line;
    return SUCCESS;
  }
  kpar_t *P = nullptr;
  // "ALL" and a name that is not found both leave P null, which means no partition filter.
  if (Partition != nullptr && strcasecmp(Partition, "ALL") != 0 &&
      KParFind(Partition, &P) == FAILURE)
    P = nullptr;

  *B += KCredShowRow(U, Verbose ? "%s %8ld %12s %12s %12s%c %20s %6.2f %7s\n"
                                : "%-25.25s %8ld %12.12s %12.12s %12.12s%c %20.20s %6.2f %7s\n");
  auto Add = [B](const char *Key, const char *V) {
    if (V != nullptr && V[0] != '\0')
      *B += std::string("  ") + Key + "=" + V + "\n";
  };
  Add("PROXYLIST", U->ProxyList);
  if (bmisclear(&U->JobNodeMatchBM) == FALSE) {
    std::string M;
    bmtostring(&U->JobNodeMatchBM, KNodeMatchNames, M, ",", "");
    Add("JOBNODEMATCHPOLICY", M.c_str());
  }
  if (U->ValidateProxy)
    Add("VALIDATEPROXY", "TRUE");
  if (U->F.FSCap != 0) {
    snprintf(Line, sizeof(Line), "  FSCAP=%f\n", U->F.FSCap);
    *B += Line;
  }
  Add("CDEF", (U->F.CDef != nullptr) ? U->F.CDef->Name : nullptr);
  Add("GDEF", (U->F.GDef != nullptr) ? U->F.GDef->Name : nullptr);
  Add("PDEF", (U->F.PDef != nullptr) ? U->F.PDef->Name : nullptr);
  if (Verbose && U->OID > 0)
    *B += "  UID=" + std::to_string(U->OID) + "\n";
  Add("EMAILADDRESS", U->EMailAddress);
  if (U->NoEmail)
    *B += "  (email is disabled)\n";
  // The QoS-satisfied job rate is not shown.
  if (Verbose && U->ProfilingIsEnabled)
    Add("EnableProfiling", "TRUE");
  if (U->F.ReqRsv != nullptr) {
    snprintf(Line, sizeof(Line), "  NOTE:  user %s is tied to rsv '%s'\n", U->Name, U->F.ReqRsv);
    *B += Line;
  }
  if (KUHTIsInitialized(&U->L.GroupActivePolicy) == TRUE) {
    khashiter_t It;
    KUHTIterInit(&It);
    char *Name = nullptr;
    void *V = nullptr;
    while (KUHTIterate(&U->L.GroupActivePolicy, &Name, &V, nullptr, &It) == SUCCESS) {
      const kpu_t *PU = static_cast<const kpu_t *>(V);
      // Groups with no limit of at least 1 are skipped. SLimit 4 and HLimit 8 for group dev print
      // as MAXPROC[GROUP:dev]=4,8.
      if (PU == nullptr || PU->SLimit[kptMaxProc][0] < 1)
        continue;
      snprintf(Line, sizeof(Line), "  MAXPROC[GROUP:%s]=%ld,%ld\n", (Name != nullptr) ? Name : "-",
               PU->SLimit[kptMaxProc][0], PU->HLimit[kptMaxProc][0]);
      *B += Line;
    }
  }

  static const KCredAttrEnum Items[] = {
    kcaADef, kcaAList, kcaHold, kcaJobFlags, kcaManagers, kcaMaxIJob, kcaMaxIProc,
    kcaMaxProcPerUser, kcaMaxNodePerUser, kcaMaxJobPerUser, kcaDefWCLimit, kcaMaxWCLimitPerJob,
    kcaMaxNodePerJob, kcaMaxProcPerJob, kcaMaxArraySubJobs, kcaVariables};
  std::string Attrs;
  for (KCredAttrEnum A : Items) {
    std::string T;
    if (P != nullptr && A == kcaADef) {
      // The account above the user in the partition's fairshare tree is not listed.
      continue;
    }
    if (KCredAToString(U, kxoUser, A, &T, kfmNONE, nullptr, P) == FAILURE)
      continue;
    if (P != nullptr && A == kcaAList) {
      // Only the accounts the filtering partition allows.
      T.clear();
      // The text from KCredAToString is thrown away and rebuilt from AAL. An account that cannot
      // be found is dropped along with those whose PAL lacks the partition's bit.
      for (kln_t *E = U->F.AAL; E != nullptr && E->Name != nullptr; E = E->Next) {
        kgcred_t *Acct = nullptr;
        if (KAcctFind(E->Name, &Acct) == FAILURE || bmisset(&Acct->F.PAL, P->Index) == FALSE)
          continue;
        T += (T.empty() ? "" : ",") + std::string(E->Name);
      }
    }
    if (!T.empty())
      Attrs += std::string("  ") + KCredAttr[A] + "=" + T;
  }
  if (!Attrs.empty())
    *B += Attrs + "\n";
  if (U->Variables != nullptr && U->Variables->Name != nullptr)
    *B += std::string("  VARIABLE=") + U->Variables->Name + "\n\n";
  if (U->MB != nullptr) {
    // KMBPrintMessages writes straight into the string's storage, so the string is sized first.
    // Appending through c_str stops at the first terminator and leaves the unused rest behind.
    std::string Msg(KMAX_BUFFER, '\0');
    KMBPrintMessages(U->MB, kfmNONE, FALSE, Verbose ? -1 : 0, Msg.data(), KMAX_BUFFER);
    *B += Msg.c_str();
  }
  if (U->Stat.IStat != nullptr) {
    char Dur[32];
    KULToTString(KStat.P.IStatDuration, Dur);
    snprintf(Line, sizeof(Line), "  Message:  profiling enabled (%d of %d samples/%s interval)\n",
             U->Stat.IStatCount, KStat.P.MaxIStatCount, Dur);
    *B += Line;
  }
  return SUCCESS;
}

int KUserAToString(kgcred_t *U, int AIndex, char *Str)
{
  if (Str != nullptr)
    Str[0] = '\0';
  if (U == nullptr || Str == nullptr)
    return FAILURE;
  // Str needs room for five bytes here. Any other index, or the flag being off, gives an empty
  // string with SUCCESS.
  if (AIndex == kuaGlassmereProxy && U->GlassmereProxy)
    strcpy(Str, "TRUE");
  return SUCCESS;
}
