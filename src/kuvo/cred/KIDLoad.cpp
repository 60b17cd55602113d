// The load of an identity manager's data: fetch (file or program), reset, records, block.
#include "KID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <strings.h>

#include "KClass.h"
#include "KCred.h"
#include "KCredAttr.h"
#include "KCredConst.h"
#include "KCredGen.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPeer.h"
#include "KQOS.h"
#include "KQOSCfg.h"
#include "KSchedLock.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

const long KIDExecLimitUSec = 30000000L; // a source program may run 30 seconds

// What a record may change: a source that fails the ownership check may not grant
// administrator levels, managers or peer keys.
struct kidload_t {
  kidm_t *I;
  bool Trusted;
  std::unordered_set<const kgcred_t *> Reported; // users, groups, accounts this load named
};

// A failed load moves LastRefresh only when the schedule is told to count failures: a
// retry must not look as if it came after a load in the same second.
int __RecordFailure(kidm_t *I)
{
  if (I->UpdateRefreshOnFailure == TRUE)
    I->LastRefresh = static_cast<unsigned long>(KSched.Time);
  I->LastRefreshWasSuccessful = FALSE;
  return FAILURE;
}

void __Msg(kidm_t *I, const char *Text) { KMBAdd(&I->MB, Text, nullptr, kmbtOther, 0, 0, nullptr); }

// Reads the whole regular file at Path through the checked opener (no final symbolic link,
// no FIFO, judged on the descriptor that is read, so a file swapped after the check is never
// the one judged). *Trusted: owned by root or the server user and not writable by group or
// others; an untrusted file is still read, its records get fewer rights. FAILURE, Err set
// (EINVAL for a link or a file that is not a regular one).
int __ReadFile(const char *Path, std::string *Out, int *Err, bool *Trusted)
{
  KStatusCodeEnum SC = kscNoError;
  const int FD =
      KFUOpenStateFile(Path, O_RDONLY, KFU_STATE_ROOT_OK | KFU_STATE_UNTRUSTED_OK, nullptr,
                       nullptr, &SC);
  if (FD < 0) {
    *Err = (SC == kscNoAuth) ? EINVAL : errno;
    return FAILURE;
  }
  *Trusted = (SC != kscNoAuth);
  char Buf[8192];
  for (;;) {
    const ssize_t N = read(FD, Buf, sizeof(Buf));
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0) {
      *Err = errno;
      close(FD);
      return FAILURE;
    }
    if (N == 0)
      break;
    Out->append(Buf, static_cast<size_t>(N));
  }
  close(FD);
  return SUCCESS;
}

// The data of a file or program source. *Trusted says whether the source passed the
// ownership check; a program that fails it is not run at all.
int __Fetch(kidm_t *I, std::string *Data, bool *Trusted)
{
  const char *Path = I->P.Data;
  if (Path == nullptr || Path[0] == '\0') {
    __Msg(I, "no path specified in 'SERVER' parameter");
    return FAILURE;
  }
  char Msg[KMAX_LINE];
  if (I->Type == kidtFile) {
    int Err = 0;
    if (__ReadFile(Path, Data, &Err, Trusted) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_LOAD_FILE, "id", Path, strerror(Err));
      snprintf(Msg, sizeof(Msg), "cannot load id file '%s' - %s", Path,
               (Err != 0) ? strerror(Err) : "N/A");
      __Msg(I, Msg);
      return FAILURE;
    }
    return SUCCESS;
  }
  // A program runs with the server's rights: one that others could have changed is refused
  // before it runs. The program judged is the one run: links are resolved first and the
  // resolved path is checked on its descriptor and then run.
  char Real[PATH_MAX];
  if (realpath(Path, Real) == nullptr || KIDSourceIsTrusted(Real) == FALSE) {
    snprintf(Msg, sizeof(Msg),
             "identity program '%s' must be owned by root or the server user and not writable "
             "by others: not run",
             Path);
    __Msg(I, Msg);
    KLOG(1, fSTRUCT, klALERT, "%s\n", Msg);
    return FAILURE;
  }
  *Trusted = true;
  // A configured TIMEOUT does not apply: the load always has 30 seconds.
  I->P.TimeoutInUSec = KIDExecLimitUSec;
  const char *ArgV[] = {"all", nullptr};
  kspawnopt_t Opt;
  Opt.ArgV = ArgV;
  char *OBuf = nullptr;
  char *EBuf = nullptr;
  int SC = 0;
  char EMsg[KMAX_LINE] = "";
  const int rc = KUSpawnChild(Real, "idmgr", nullptr, nullptr, -1, -1, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &OBuf, &EBuf, nullptr, &SC,
                              KIDExecLimitUSec / 1000, 0, nullptr, kxoNONE, FALSE, FALSE, EMsg,
                              &Opt);
  if (rc == SUCCESS && SC == 0 && OBuf != nullptr)
    *Data = OBuf;
  const bool Failed = (rc == FAILURE || SC != 0);
  if (Failed) {
    if (EBuf != nullptr && EBuf[0] != '\0') {
      KLOG(1, fSTRUCT, klALERT, "cannot load IDMgr data from command '%s' - stderr %s\n", Path,
           EBuf);
      __Msg(I, EBuf);
    } else if (EMsg[0] != '\0') {
      KLOG(1, fSTRUCT, klALERT, "cannot load IDMgr data from command '%s' - %s\n", Path, EMsg);
      __Msg(I, EMsg);
    }
    KLOG(1, fSTRUCT, klALERT, "cannot read output of id command '%s', SC=%d\n", Path, SC);
  }
  KUFree(reinterpret_cast<void **>(&OBuf));
  KUFree(reinterpret_cast<void **>(&EBuf));
  return Failed ? FAILURE : SUCCESS;
}

// Calls Fn on every credential of table HT except "DEFAULT".
template <typename F>
void __EachCred(khash_t *HT, F Fn)
{
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while (KUHTIterate(HT, nullptr, &O, nullptr, &It) == SUCCESS) {
    kgcred_t *C = static_cast<kgcred_t *>(O);
    if (C != nullptr && strcmp(C->Name, "DEFAULT") != 0)
      Fn(C);
  }
}

void __Reset(kidm_t *I)
{
  auto ResetUG = [](kgcred_t *C) {
    C->F.FSTarget = 0.0;
    C->F.FSCap = 0.0;
    KULLFree(&C->F.AAL, nullptr);
    C->F.ADef = nullptr;
  };
  if (bmisset(&I->CredResetList, kxoUser) == TRUE)
    __EachCred(&KUserHT, ResetUG);
  if (bmisset(&I->CredResetList, kxoGroup) == TRUE)
    __EachCred(&KGroupHT, ResetUG);
  if (bmisset(&I->CredResetList, kxoAcct) == TRUE)
    __EachCred(&KAcctHT, [](kgcred_t *C) {
      C->F.FSTarget = 0.0;
      C->F.FSCap = 0.0;
    });
}

// Credentials this load did not report are blocked (cap -1); reported ones lose a block.
void __Block(const kidload_t *L)
{
  kidm_t *I = L->I;
  auto Block = [L](kgcred_t *C) {
    if (L->Reported.count(C) != 0) {
      if (C->F.FSCap == -1.0)
        C->F.FSCap = 0.0;
    } else {
      C->F.FSCap = -1.0;
    }
  };
  if (bmisset(&I->CredBlockList, kxoUser) == TRUE)
    __EachCred(&KUserHT, Block);
  if (bmisset(&I->CredBlockList, kxoGroup) == TRUE)
    __EachCred(&KGroupHT, Block);
  if (bmisset(&I->CredBlockList, kxoAcct) == TRUE)
    __EachCred(&KAcctHT, Block);
}

// Sets user U's administrator level to Level (1 to 5): listed there, removed from the others.
void __SetAdminLevel(kgcred_t *U, int Level)
{
  // Pool threads read the administrator lists while they authorise requests.
  std::unique_lock<std::shared_mutex> Lock(KSchedAdminLock());
  for (int L = 1; L <= 5; L++) {
    kadmin_t *A = &KSched.Admin[L];
    int N = 0;
    while (N < KMAX_ADMINUSERS && A->UName[N][0] != '\0')
      N++;
    int At = -1;
    for (int K = 0; K < N; K++) {
      if (strcmp(A->UName[K], U->Name) == 0)
        At = K;
    }
    if (L == Level) {
      if (At < 0 && N < KMAX_ADMINUSERS) {
        KUStrCpy(A->UName[N], U->Name, KMAX_NAME);
        A->UName[N + 1][0] = '\0';
        KLOG(7, fSTRUCT, klTRACE1, "admin %d user '%s' added\n", L, U->Name);
      }
    } else if (At >= 0) {
      // The last name moves into the freed place; the list stays terminated.
      if (At != N - 1)
        KUStrCpy(A->UName[At], A->UName[N - 1], KMAX_NAME);
      A->UName[N - 1][0] = '\0';
    }
  }
  U->Role = static_cast<KRoleEnum>(kcalAdmin1 + Level - 1);
}

// An attribute of a record, applied to object O of type T with fairshare block F.
void __ApplyAttr(kidload_t *L, void *O, KXMLOTypeEnum T, const char *OName, kfs_t *F,
                 const char *Tok)
{
  int AIndex = -1;
  char Index[KMAX_NAME] = "";
  char Val[KMAX_LINE] = "";
  const bool Generic =
      KUGetPairCI(Tok, KCredAttr, &AIndex, Index, TRUE, nullptr, Val, sizeof(Val)) == SUCCESS &&
      AIndex > 0;
  const bool IsGCred = (T == kxoUser || T == kxoGroup || T == kxoAcct);
  if (Generic) {
    const KCredAttrEnum A = static_cast<KCredAttrEnum>(AIndex);
    const char *Idx = (Index[0] != '\0') ? Index : nullptr;
    switch (A) {
    case kcaComment:
      if (IsGCred) {
        kgcred_t *C = static_cast<kgcred_t *>(O);
        KMBRemoveMessage(&C->MB, nullptr, kmbtAnnotation);
      }
      if (Val[0] != '\0')
        KCredSetAttr(O, T, A, nullptr, Val, Idx, kdfString, kSet);
      return;
    case kcaEMailAddress:
      if (IsGCred) {
        kgcred_t *C = static_cast<kgcred_t *>(O);
        KUFree(reinterpret_cast<void **>(&C->EMailAddress));
        if (Val[0] != '\0')
          KUStrDup(&C->EMailAddress, Val);
      }
      return;
    case kcaFSCap:
      F->FSCap = strtod(Val, nullptr);
      if (strchr(Val, '%') != nullptr) {
        F->FSCapMode = kfstCapRel;
      } else if (strchr(Val, '^') != nullptr) {
        F->FSCapMode = kfstCapAbs;
      } else {
        F->FSCapMode = kfstCapRel;
        if (Val[0] != '\0')
          KLOG(7, fSTRUCT, klTRACE1, "No type specified for FSCap, defaulting to Relative\n");
      }
      return;
    case kcaFSTarget:
      F->FSTarget = strtod(Val, nullptr);
      return;
    case kcaGFSTarget:
      F->GFSTarget = strtod(Val, nullptr);
      return;
    case kcaGFSUsage:
      F->GFSUsage = strtod(Val, nullptr);
      return;
    case kcaPriority:
      if (Val[0] != '\0')
        F->CredPriority = strtol(Val, nullptr, 10);
      return;
    case kcaQDef: {
      if (strcmp(Val, "[DEFAULT]") == 0 || strcmp(Val, "DEFAULT") == 0 || Val[0] == '\0')
        return;
      F->QALType = (strchr(Val, '&') != nullptr) ? 1 : (strchr(Val, '^') != nullptr) ? 2 : 0;
      Val[strcspn(Val, "&^")] = '\0';
      kqos_t *Q = nullptr;
      if (KQOSFind(Val, &Q) == FAILURE && KQOSAdd(Val, &Q) == FAILURE)
        KQOSFind("DEFAULT", &Q);
      if (Q == nullptr)
        return;
      F->QDef[0] = Q;
      bmset(&F->QAL, Q->Index);
      bmset(&F->Flags, kffQDefSpecified);
      return;
    }
    case kcaQList:
      if (Val[0] == '\0')
        return;
      F->QALType = (strchr(Val, '&') != nullptr) ? 1 : (strchr(Val, '^') != nullptr) ? 2 : 0;
      KCredSetAttr(O, T, A, nullptr, Val, Idx, kdfString, kSet);
      return;
    case kcaAList:
      KCredSetAttr(O, T, A, nullptr, Val, Idx, kdfString, kSet);
      return;
    case kcaADef: {
      if (strcmp(Val, "[DEFAULT]") == 0 || strcmp(Val, "DEFAULT") == 0 || Val[0] == '\0')
        return;
      kgcred_t *Acct = nullptr;
      if (KAcctFind(Val, &Acct) == FAILURE && KAcctAdd(Val, &Acct) == FAILURE)
        return;
      F->ADef = Acct;
      KULLAdd(&F->AAL, Acct->Name, Acct, nullptr, nullptr);
      return;
    }
    case kcaJobFlags:
      if (T == kxoAcct || T == kxoQOS) {
        kbitmap_t Add{};
        bmfromstring(Val, KJobFlags, &Add, ":,|");
        bmor(&F->JobFlags, &Add);
      }
      return;
    case kcaManagers:
      if (!L->Trusted)
        return;
      KCredSetAttr(O, T, A, nullptr, Val, Idx, kdfString, kSet);
      return;
    case kcaMaxGRes: case kcaMaxJob: case kcaMaxNode: case kcaMaxPE: case kcaMaxProc:
    case kcaMaxPS: case kcaMaxWC: case kcaMaxMem: case kcaMaxIGRes: case kcaMaxIJob:
    case kcaPList: case kcaMaxJobPerUser: case kcaMaxJobPerGroup: case kcaMaxNodePerUser:
    case kcaMaxProcPerUser: case kcaMaxWCLimitPerJob: case kcaMinNodePerJob:
    case kcaMaxNodePerJob: case kcaMaxProcPerJob: case kcaMaxArraySubJobs:
    case kcaMaxSubmitJobs: case kcaVariables:
      KCredSetAttr(O, T, A, nullptr, Val, Idx, kdfString, kSet);
      return;
    case kcaOMaxJob: case kcaOMaxNode: case kcaOMaxPE: case kcaOMaxProc: case kcaOMaxPS:
    case kcaOMaxWC: case kcaOMaxMem: case kcaOMaxIJob: case kcaOMaxINode: case kcaOMaxIPE:
    case kcaOMaxIProc: case kcaOMaxIPS: case kcaOMaxIWC: case kcaOMaxIMem: case kcaOMaxJNode:
    case kcaOMaxJPE: case kcaOMaxJProc: case kcaOMaxJPS: case kcaOMaxJWC: case kcaOMaxJMem:
      if (T == kxoQOS) {
        char Pair[KMAX_LINE];
        snprintf(Pair, sizeof(Pair), "%s=%s", KCredAttr[A], Val);
        KCredSetAttr(O, T, A, nullptr, Pair, Idx, kdfString, kSet);
        return;
      }
      break;
    case kcaRole:
      return;
    default:
      break;
    }
    KLOG(7, fSTRUCT, klTRACE1, "cannot add attribute '%s' to %s %s via ID manager\n",
         KCredAttr[A], KXO[T], OName);
    return;
  }

  // The type's own attributes.
  std::string Name(Tok);
  std::string Value;
  const size_t Eq = Name.find('=');
  if (Eq != std::string::npos) {
    Value = Name.substr(Eq + 1);
    Name = Name.substr(0, Eq);
  }
  if (T == kxoQOS) {
    if (strcasecmp(Name.c_str(), "QFLAGS") == 0)
      KQOSFlagsFromString(static_cast<kqos_t *>(O), Value.c_str());
    return;
  }
  if (T == kxoUser) {
    if (strcasecmp(Name.c_str(), "ADMINLEVEL") != 0)
      return;
    kgcred_t *U = static_cast<kgcred_t *>(O);
    if (!L->Trusted) {
      KLOG(3, fSTRUCT, klWARNING,
           "admin level for user '%s' ignored: identity source is not trusted\n", U->Name);
      return;
    }
    const long Level = strtol(Value.c_str(), nullptr, 10);
    if (Level < 1 || Level > 5) {
      KLOG(7, fSTRUCT, klTRACE1,
           "admin level for user '%s' must be a number between 1 and 5 (given %ld)\n", U->Name,
           Level);
      return;
    }
    __SetAdminLevel(U, static_cast<int>(Level));
    return;
  }
  if (T == kxoClass) {
    // Class attributes beyond the generic ones are not applied from an identity manager:
    // each is logged as unsupported.
    KLOG(1, fSTRUCT, klERROR, "attribute '%s' not supported with identity manager\n",
         Name.c_str());
  }
}

// The object a record names; created when the manager allows it. Null when not obtained.
void *__GetObject(kidm_t *I, KXMLOTypeEnum T, const char *Name, kfs_t **F)
{
  kgcred_t *C = nullptr;
  switch (T) {
  case kxoUser:
    if (KUserFind(Name, &C) == FAILURE && (I->CreateCred != TRUE || KUserAdd(Name, &C) == FAILURE))
      return nullptr;
    break;
  case kxoGroup:
    if (KGroupFind(Name, &C) == FAILURE &&
        (I->CreateCred != TRUE || KGroupAdd(Name, &C) == FAILURE))
      return nullptr;
    break;
  case kxoAcct:
    if (KAcctFind(Name, &C) == FAILURE && (I->CreateCred != TRUE || KAcctAdd(Name, &C) == FAILURE))
      return nullptr;
    break;
  case kxoClass: {
    kclass_t *Cl = nullptr;
    if (KClassFind(Name, &Cl) == FAILURE &&
        (I->CreateCred != TRUE || KClassAdd(Name, &Cl) == FAILURE))
      return nullptr;
    *F = &Cl->F;
    return Cl;
  }
  case kxoQOS: {
    kqos_t *Q = nullptr;
    if (KQOSFind(Name, &Q) == FAILURE && (I->CreateCred != TRUE || KQOSAdd(Name, &Q) == FAILURE))
      return nullptr;
    *F = &Q->F;
    return Q;
  }
  default:
    return nullptr;
  }
  C->MTime = KSched.Time;
  *F = &C->F;
  return C;
}

void __PeerRecord(kidload_t *L, const char *Name, char *Rest)
{
  kpsi_t *P = nullptr;
  if (KPeerAdd(Name, &P) == FAILURE || P == nullptr) {
    KLOG(1, fSTRUCT, klALERT, "cannot add peer '%s' specified via identity manager interface\n",
         Name);
    return;
  }
  P->Type = kpstNM;
  char *Save = nullptr;
  for (char *Tok = strtok_r(Rest, " \t", &Save); Tok != nullptr; Tok = strtok_r(nullptr, " \t", &Save)) {
    if (strncasecmp(Tok, "key", 3) != 0)
      continue;
    const char *Eq = strchr(Tok, '=');
    if (Eq == nullptr)
      continue;
    if (!L->Trusted) {
      KLOG(3, fSTRUCT, klWARNING,
           "key of peer '%s' ignored: identity source is not trusted\n", Name);
      continue;
    }
    P->CSKey = Eq + 1;
  }
}

// Applies one record line. Lines of a fairshare-tree block are passed over (*InTree).
void __Record(kidload_t *L, char *Line, bool *InTree)
{
  kidm_t *I = L->I;
  if (*InTree) {
    if (strstr(Line, "</fstree>") != nullptr)
      *InTree = false;
    return;
  }
  while (*Line == ' ' || *Line == '\t')
    Line++;
  if (*Line == '\0' || *Line == '#')
    return;
  char *Rest = Line + strcspn(Line, " \t");
  if (*Rest != '\0')
    *Rest++ = '\0';
  if (strstr(Line, "FSTREE") != nullptr) {
    *InTree = (strstr(Rest, "</fstree>") == nullptr);
    return;
  }
  I->OCount[0]++;
  char *Colon = strchr(Line, ':');
  const char *Id = nullptr;
  if (Colon != nullptr) {
    *Colon = '\0';
    Id = Colon + 1;
  }
  int T = (strcasecmp(Line, "account") == 0) ? kxoAcct : KUGetIndexCI(Line, KXO, FALSE, 0);
  if (T != kxoUser && T != kxoGroup && T != kxoAcct && T != kxoClass && T != kxoQOS &&
      T != kxoRM)
    T = 0;
  if (T == 0 || Id == nullptr || Id[0] == '\0') {
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "cannot load data for %s:%s (unknown object type '%s')", Line,
             (Id != nullptr) ? Id : "NULL", Line);
    if (T == 0)
      __Msg(I, Msg);
    I->OCount[KID_OCOUNT_BAD]++;
    KLOGEVENT(KWM_PROCESS_ID_LINE, Line);
    return;
  }
  if (T < KID_OCOUNT_BAD)
    I->OCount[T]++;
  const KXMLOTypeEnum OT = static_cast<KXMLOTypeEnum>(T);
  if (OT == kxoRM) {
    __PeerRecord(L, Id, Rest);
    return;
  }
  kfs_t *F = nullptr;
  void *O = __GetObject(I, OT, Id, &F);
  if (O == nullptr)
    return;
  if (OT == kxoUser || OT == kxoGroup || OT == kxoAcct)
    L->Reported.insert(static_cast<const kgcred_t *>(O));
  char *Save = nullptr;
  for (char *Tok = strtok_r(Rest, " \t", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, " \t", &Save))
    __ApplyAttr(L, O, OT, Id, F, Tok);
}

} // namespace

kbool_t KIDSourceIsTrusted(const char *Path)
{
  // O_PATH: a program need not be readable to be judged; a FIFO is not opened for reading.
  const int FD = KFUOpenStateFile(Path, O_PATH, KFU_STATE_ROOT_OK, nullptr, nullptr, nullptr);
  if (FD < 0)
    return FALSE;
  close(FD);
  return TRUE;
}

int KIDLDAPLoadCred(kidm_t *I, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return (I != nullptr) ? SUCCESS : FAILURE;
}

int KIDLoadCred(kidm_t *I)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (I == nullptr)
    return FAILURE;
  if (I->Type == kidtNONE)
    return __RecordFailure(I);
  if (I->State == krmsDown) {
    KLOGEVENT(KWM_ID_MANAGER_DOWN);
    return __RecordFailure(I);
  }
  std::string Data;
  bool Trusted = false;
  if (I->Type == kidtLDAP) {
    const int rc = KIDLDAPLoadCred(I, nullptr);
    I->LastRefresh = static_cast<unsigned long>(KSched.Time);
    I->LastRefreshWasSuccessful = (rc == SUCCESS) ? TRUE : FALSE;
    if (rc == SUCCESS)
      I->LastSuccessfulRefresh = I->LastRefresh;
    return rc;
  }
  if (I->Type == kidtExec || I->Type == kidtFile) {
    if (__Fetch(I, &Data, &Trusted) == FAILURE)
      return __RecordFailure(I);
  }
  if (Data.empty())
    return __RecordFailure(I);

  kidload_t L{I, Trusted, {}};
  if (!L.Trusted) {
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg),
             "identity source '%s' must be owned by root or the server user and not writable by "
             "others: admin levels, managers and keys ignored",
             I->P.Data);
    __Msg(I, Msg);
    KLOG(1, fSTRUCT, klWARNING, "%s\n", Msg);
  }

  for (int &C : I->OCount)
    C = 0;
  if (!bmisclear(&I->CredResetList))
    __Reset(I);

  bool InTree = false;
  size_t Pos = 0;
  while (Pos <= Data.size()) {
    size_t End = Data.find('\n', Pos);
    if (End == std::string::npos)
      End = Data.size();
    std::string Line = Data.substr(Pos, End - Pos);
    __Record(&L, Line.data(), &InTree);
    Pos = End + 1;
  }

  if (!bmisclear(&I->CredBlockList))
    __Block(&L);

  I->LastRefresh = static_cast<unsigned long>(KSched.Time);
  I->LastSuccessfulRefresh = I->LastRefresh;
  I->LastRefreshWasSuccessful = TRUE;
  return SUCCESS;
}
