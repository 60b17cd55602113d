// Identity managers: the table, IDCFG lines, the refresh schedule, the user-creation
// command and the status display.
#include "KID.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCfg.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUURL.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

kidm_t KID[KMAX_ID];

const char *KIDType[] = {"[NONE]", "EXEC", "FILE", "LDAP", "OTHER", "SQL", "XML", nullptr};


namespace {

const long KIDNever = 2140000000L;
const int KIDMaxValue = 64; // value buffer: at most 63 characters are kept

struct kperiod_t {
  const char *Name;
  long Seconds;
};

const kperiod_t KIDPeriod[] = {{"MINUTE", 60},       {"HOUR", 3600},        {"DAY", 86400},
                               {"WEEK", 604800},     {"MONTH", 2592000},    {"QUARTER", 7776000},
                               {"YEAR", 31536000},   {"INFINITY", KIDNever}};

void __FreeURLs(kidm_t *I)
{
  for (char **P : {&I->CredCreateURL, &I->CredDestroyURL, &I->CredResetURL, &I->CredCreatePath,
                   &I->CredDestroyPath, &I->CredResetPath, &I->P.Data})
    KUFree(reinterpret_cast<void **>(P));
}

// The slot emptied: owned memory freed, every field back to zero.
void __Clear(kidm_t *I)
{
  __FreeURLs(I);
  KMBFree(&I->MB, TRUE);
  *I = kidm_t{};
}

// Applies a command URL (CREATECREDURL and its kin). FAILURE for an exec path that is not
// executable: the command is then left without protocol and path.
int __SetCommandURL(kidm_t *I, KIDAttrEnum A, const char *Value)
{
  char **URL = &I->CredCreateURL;
  char **Path = &I->CredCreatePath;
  KBaseProtocolEnum *Proto = &I->CredCreateProtocol;
  if (A == kidaDestroyCredURL) {
    URL = &I->CredDestroyURL;
    Path = &I->CredDestroyPath;
    Proto = &I->CredDestroyProtocol;
  } else if (A == kidaResetCredURL) {
    URL = &I->CredResetURL;
    Path = &I->CredResetPath;
    Proto = &I->CredResetProtocol;
  }
  KUFree(reinterpret_cast<void **>(Path));
  *Proto = kbpNONE;
  if (Value[0] == '\0') {
    KUFree(reinterpret_cast<void **>(URL));
    return SUCCESS;
  }
  KUFree(reinterpret_cast<void **>(URL));
  KUStrDup(URL, Value);

  KBaseProtocolEnum P = kbpExec;
  std::string Rest(Value);
  const size_t Sep = Rest.find("://");
  if (Sep != std::string::npos) {
    const std::string Scheme = Rest.substr(0, Sep);
    if (strcasecmp(Scheme.c_str(), "file") == 0)
      P = kbpFile;
    Rest = Rest.substr(Sep + 3);
  }
  const std::string Checked = Rest.substr(0, Rest.find('?'));
  struct stat St {};
  if (stat(Checked.c_str(), &St) != 0) {
    KLOGEVENT(KWM_INVALID_FILE_ATTRIBUTES_WARNING, Value, KIDAttr[A], "Cannot locate path");
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "WARNING:  invalid value '%s' specified for %s (cannot locate path)\n",
             Value, KIDAttr[A]);
    KMBAdd(&I->MB, Msg, nullptr, kmbtOther, 0, 0, nullptr);
  }
  if (P == kbpExec && (!S_ISREG(St.st_mode) || access(Checked.c_str(), X_OK) != 0)) {
    KLOGEVENT(KWM_INVALID_FILE_ATTRIBUTES_WARNING, Value, KIDAttr[A], "Path not executable");
    return FAILURE;
  }
  *Proto = P;
  if (!Rest.empty())
    KUStrDup(Path, Rest.c_str());
  return SUCCESS;
}

void __SetServer(kidm_t *I, const char *Value)
{
  char Proto[KMAX_NAME] = "";
  char Host[KMAX_NAME] = "";
  char Dir[KMAX_LINE] = "";
  int Port = 0;
  if (KUURLParse(Value, Proto, Host, Dir, sizeof(Dir), &Port, TRUE, TRUE) == FAILURE)
    return;
  const int T = KUGetIndexCI(Proto, KIDType, FALSE, 0);
  I->Type = (T > 0 && T <= kidtOther) ? static_cast<KIDTypeEnum>(T) : kidtNONE;
  if (Host[0] != '\0')
    KUStrCpy(I->P.HostName, Host, sizeof(I->P.HostName));
  I->P.Port = Port;
  if (Dir[0] != '\0') {
    KUFree(reinterpret_cast<void **>(&I->P.Data));
    KUStrDup(&I->P.Data, Dir);
  }
}

long __Period(const char *Value)
{
  for (const kperiod_t &P : KIDPeriod) {
    if (strcasecmp(Value, P.Name) == 0)
      return P.Seconds;
  }
  return KUTimeFromString(Value);
}

// A name that may be passed to the user-creation command as one argument.
bool __IsPlainName(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0' || Name[0] == '-')
    return false;
  for (const char *C = Name; *C != '\0'; C++) {
    const unsigned char U = static_cast<unsigned char>(*C);
    if (!isalnum(U) && U != '.' && U != '_' && U != '-' && U != '@')
      return false;
  }
  return true;
}

int __Fail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

void __ShowText(const kidm_t *I, std::string *Out)
{
  char Line[KMAX_LINE];
  const char *Path = (I->P.Data != nullptr) ? I->P.Data : "---";
  snprintf(Line, sizeof(Line), "ID[%s]  State: '%s'  Server: %s:%s\n", I->Name,
           KRMState[I->State], KIDType[I->Type], Path);
  *Out += Line;
  if (I->Version > 0) {
    snprintf(Line, sizeof(Line), "  Version: %d\n", I->Version);
    *Out += Line;
  }
  std::string Names;
  if (!bmisclear(&I->CredResetList)) {
    bmtostring(&I->CredResetList, KXO, Names, ",", nullptr);
    *Out += "  CredResetList: " + Names + "\n";
  }
  if (!bmisclear(&I->CredBlockList)) {
    bmtostring(&I->CredBlockList, KXO, Names, ",", nullptr);
    *Out += "  CredBlockList: " + Names + "\n";
  }
  if (I->RefreshPeriod > 0) {
    char Dur[KMAX_NAME];
    KULToTString(I->RefreshPeriod, Dur);
    *Out += std::string("  Refresh Period:  ") + Dur + "\n";
    if (I->LastRefresh > 0) {
      char Date[KMAX_NAME];
      KULToDString(static_cast<long>(I->LastRefresh), Date);
      *Out += std::string("  Last Refresh:  ") + Date;
    }
    *Out += "  Next Refresh: ";
    if (I->RefreshPeriod >= KIDNever) {
      *Out += " --- (updated on restart only)\n";
    } else {
      long Next = KSched.Time + KSched.MaxRMPollInterval;
      if (I->UpdateRefreshOnFailure == TRUE || I->LastRefreshWasSuccessful == TRUE)
        Next = KIDNextRefresh(I);
      char Date[KMAX_NAME];
      KULToDString(Next, Date);
      *Out += std::string(" ") + Date + "\n";
    }
  }
  if (I->CredCreateURL != nullptr) {
    *Out += std::string("  CreateCredURL: ") + I->CredCreateURL + "\n";
    if (I->CredCreatePath != nullptr) {
      struct stat St {};
      if (stat(I->CredCreatePath, &St) != 0) {
        snprintf(Line, sizeof(Line), "  WARNING:  cannot locate credcreate path '%s'\n",
                 I->CredCreatePath);
        *Out += Line;
      } else if (I->CredCreateProtocol == kbpExec && access(I->CredCreatePath, X_OK) != 0) {
        snprintf(Line, sizeof(Line), "  WARNING:  credcreate path '%s' is not executable\n",
                 I->CredCreatePath);
        *Out += Line;
      }
    } else if (I->CredCreateProtocol == kbpNONE) {
      *Out += "  WARNING:  invalid credcreate protocol specified\n";
    }
  }
  if (I->OCount[0] > 0) {
    snprintf(Line, sizeof(Line), "  Objects Reported:  Total: %d", I->OCount[0]);
    *Out += Line;
    for (int T = 1; T < KID_OCOUNT_BAD && T < kxoLAST; T++) {
      if (I->OCount[T] == 0)
        continue;
      snprintf(Line, sizeof(Line), "  %s: %d", KXO[T], I->OCount[T]);
      *Out += Line;
    }
    *Out += "\n";
    if (I->OCount[KID_OCOUNT_BAD] > 0) {
      snprintf(Line, sizeof(Line), "  WARNING:  %d lines could not be processed\n",
               I->OCount[KID_OCOUNT_BAD]);
      *Out += Line;
    }
  }
  if (I->MB != nullptr) {
    const char *M = KMBPrintMessages(I->MB, kfmHuman, FALSE, -1, nullptr, 0);
    if (M != nullptr)
      *Out += M;
  }
  *Out += "\n";
}

// The peer descriptor as shown: where the source is and how long it may take. Never its key.
void __ShowPSI(const kidm_t *I, kxml_t *IE)
{
  kxml_t *PE = nullptr;
  if (KXMLCreateE(&PE, "psi") == FAILURE)
    return;
  if (I->P.HostName[0] != '\0')
    KXMLSetAttr(PE, "HOST", I->P.HostName, kdfString);
  if (I->P.Port > 0)
    KXMLSetAttr(PE, "PORT", &I->P.Port, kdfInt);
  if (I->P.Data != nullptr)
    KXMLSetAttr(PE, "PATH", I->P.Data, kdfString);
  if (I->P.TimeoutInUSec > 0) {
    const long T = static_cast<long>(I->P.TimeoutInUSec / 1000000);
    KXMLSetAttr(PE, "TIMEOUT", &T, kdfLong);
  }
  if (!I->P.CSKey.empty() || !I->CSKey.empty())
    KXMLSetAttr(PE, "KEY", "set", kdfString);
  KXMLAddE(IE, PE);
}

} // namespace

void KIDTableReset()
{
  for (kidm_t &I : KID)
    __Clear(&I);
}

int KIDSetDefaults(kidm_t *I)
{
  if (I == nullptr)
    return FAILURE;
  I->CreateCred = TRUE;
  I->RefreshPeriod = KIDNever;
  I->UpdateRefreshOnFailure = FALSE;
  I->LastRefreshWasSuccessful = FALSE;
  return SUCCESS;
}

int KIDFind(const char *Name, kidm_t **I)
{
  if (I != nullptr)
    *I = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  for (kidm_t &S : KID) {
    if (S.Name[0] == '\0' || S.Name[0] == '\1')
      break;
    if (strcmp(S.Name, Name) == 0) {
      if (I != nullptr)
        *I = &S;
      return SUCCESS;
    }
  }
  return FAILURE;
}

int KIDAdd(const char *Name, kidm_t **I)
{
  if (I != nullptr)
    *I = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  for (int N = 0; N < KMAX_ID; N++) {
    kidm_t &S = KID[N];
    if (S.Name[0] != '\0' && S.Name[0] != '\1') {
      if (strcmp(S.Name, Name) != 0)
        continue;
    } else {
      __Clear(&S);
      KIDSetDefaults(&S);
      KUStrCpy(S.Name, Name, sizeof(S.Name));
      S.Index = N;
      KLOG(5, fSTRUCT, klTRACE1, "ID %s added\n", Name);
    }
    if (I != nullptr)
      *I = &S;
    return SUCCESS;
  }
  KLOG(1, fSTRUCT, klALERT, "ID table overflow.  cannot add %s\n", Name);
  return FAILURE;
}

int KIDDestroy(kidm_t **I)
{
  if (I == nullptr || *I == nullptr)
    return FAILURE;
  __Clear(*I);
  return SUCCESS;
}

int KIDCheckConfig(kidm_t *I) { return (I != nullptr) ? SUCCESS : FAILURE; }

int KIDCreate(const char *Name, kidm_t *I)
{
  if (I == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  __Clear(I);
  if (Name != nullptr)
    KUStrCpy(I->Name, Name, sizeof(I->Name));
  return SUCCESS;
}

int KIDLoadConfig(char *Name, char *Buf)
{
  if (Name != nullptr && Name[0] != '\0')
    return SUCCESS;
  const char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return FAILURE;
  std::string Copy(Text);
  char *Cur = nullptr;
  for (;;) {
    char IName[KMAX_NAME] = "";
    char Value[KMAX_BUFFER] = "";
    if (KCfgGetSVal(Copy.data(), &Cur, "IDCFG", IName, nullptr, Value, sizeof(Value), 0,
                    nullptr) == FAILURE)
      break;
    kidm_t *I = nullptr;
    if (KIDFind(IName, &I) == FAILURE && KIDAdd(IName, &I) == FAILURE)
      continue;
    KIDProcessConfig(I, Value);
  }
  if (KID[0].Name[0] != '\0')
    KID[0].State = krmsActive;
  return SUCCESS;
}

int KIDProcessConfig(kidm_t *I, const char *Value)
{
  if (I == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  std::string Copy(Value);
  char *Save = nullptr;
  for (char *Tok = strtok_r(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, " \t\n", &Save)) {
    int AIndex = -1;
    char Val[KIDMaxValue] = "";
    if (KUGetPair(Tok, KIDAttr, &AIndex, nullptr, TRUE, nullptr, Val, sizeof(Val)) == FAILURE ||
        AIndex <= 0) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "unknown attribute '%s' specified", Tok);
      KMBAdd(&I->MB, Msg, nullptr, kmbtOther, 0, 0, nullptr);
      continue;
    }
    const KIDAttrEnum A = static_cast<KIDAttrEnum>(AIndex);
    switch (A) {
    case kidaServer:
      __SetServer(I, Val);
      break;
    case kidaRefreshPeriod:
      I->RefreshPeriod = __Period(Val);
      break;
    case kidaTimeout:
      I->P.TimeoutInUSec = static_cast<unsigned long>(KUTimeFromString(Val)) * 1000000UL;
      break;
    case kidaCreateCred:
      I->CreateCred = KUBoolFromString(Val, I->CreateCred);
      break;
    case kidaUpdateRefreshOnFailure:
      if (strcasecmp(Val, "TRUE") == 0)
        I->UpdateRefreshOnFailure = TRUE;
      break;
    case kidaResetCredList:
      bmclear(&I->CredResetList);
      bmfromstring(Val, KXO, &I->CredResetList, ",[] \t\n");
      break;
    case kidaBlockCredList:
      bmclear(&I->CredBlockList);
      bmfromstring(Val, KXO, &I->CredBlockList, ",[] \t\n");
      break;
    case kidaCreateCredURL:
    case kidaDestroyCredURL:
    case kidaResetCredURL:
      if (__SetCommandURL(I, A, Val) == FAILURE)
        return FAILURE;
      break;
    default:
      KLOGEVENT(KWM_UNKNOWN_MID_ATTR, Tok);
      break;
    }
  }
  return SUCCESS;
}

long KIDNextRefresh(const kidm_t *I)
{
  if (I == nullptr || I->RefreshPeriod <= 0)
    return 0;
  const long Start = KSched.StartTime;
  const long Since = static_cast<long>(I->LastRefresh) - Start;
  const long Slots = (Since >= 0) ? Since / I->RefreshPeriod : 0;
  return Start + I->RefreshPeriod * (Slots + 1);
}

kbool_t KIDRefreshIsDue(const kidm_t *I, long Iteration, long Now)
{
  if (I == nullptr || I->State != krmsActive || I->RefreshPeriod <= 0)
    return FALSE;
  if (Iteration == 0)
    return TRUE;
  if (I->RefreshPeriod >= KIDNever)
    return FALSE;
  if (I->LastRefreshWasSuccessful == FALSE && I->UpdateRefreshOnFailure == FALSE)
    return TRUE;
  return (Now > KIDNextRefresh(I)) ? TRUE : FALSE;
}

void KIDRefresh()
{
  if (KIDRefreshIsDue(&KID[0], KSched.Iteration, KSched.Time) == TRUE)
    KIDLoadCred(&KID[0]);
}

int KIDUserCreate(kidm_t *I, kgcred_t *U, kgcred_t *G, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (I == nullptr || U == nullptr)
    return __Fail(EMsg, "invalid parameters - no user");
  if (I->CredCreateURL == nullptr)
    return __Fail(EMsg, "createcred method not specified");
  if (I->CredCreateProtocol == kbpNONE)
    return __Fail(EMsg, "invalid createcred method specified");
  if (I->CredCreateProtocol == kbpFile) {
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "cred creation protocol %s not supported",
             KBaseProtocol[I->CredCreateProtocol]);
    return __Fail(EMsg, Msg);
  }
  if (I->CredCreatePath == nullptr || I->CredCreatePath[0] == '\0')
    return __Fail(EMsg, "cred create URL misconfigured");
  // The names become arguments of a site program: only plain names are passed on.
  if (!__IsPlainName(U->Name) || (G != nullptr && !__IsPlainName(G->Name))) {
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "invalid credential name '%s'",
             __IsPlainName(U->Name) ? G->Name : U->Name);
    return __Fail(EMsg, Msg);
  }

  const std::string UID = (U->OID > 0) ? std::to_string(U->OID) : "-";
  const std::string GName = (G != nullptr) ? G->Name : "-";
  const std::string GID = (G != nullptr && G->OID > 0) ? std::to_string(G->OID) : "-";
  const std::string Home =
      (U->HomeDir != nullptr && U->HomeDir[0] != '\0' && U->HomeDir[0] != '-') ? U->HomeDir : "-";
  const char *ArgV[] = {U->Name, UID.c_str(), GName.c_str(), GID.c_str(), Home.c_str(), nullptr};
  kspawnopt_t Opt;
  Opt.ArgV = ArgV;
  char *OBuf = nullptr;
  char *EBuf = nullptr;
  int SC = 0;
  char SMsg[KMAX_LINE] = "";
  const long Limit = (I->P.TimeoutInUSec > 0) ? static_cast<long>(I->P.TimeoutInUSec / 1000)
                                              : 30000L;
  const int rc = KUSpawnChild(I->CredCreatePath, "credcreate", nullptr, nullptr, -1, -1, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, &OBuf, &EBuf, nullptr,
                              &SC, Limit, 0, nullptr, kxoNONE, FALSE, FALSE, SMsg, &Opt);
  KUFree(reinterpret_cast<void **>(&OBuf));
  KUFree(reinterpret_cast<void **>(&EBuf));
  if (rc == FAILURE || SC != 0) {
    KLOG(1, fSTRUCT, klALERT, "cannot read output of command '%s'\n", I->CredCreatePath);
    return __Fail(EMsg, "cannot read output of command");
  }

  char HomeDir[KMAX_LINE] = "";
  const int NewUID = KUUIDFromName(U->Name, HomeDir, nullptr);
  if (NewUID >= 0) {
    U->OID = NewUID;
    if (NewUID > 0 && HomeDir[0] != '\0') {
      if (U->HomeDir == nullptr)
        U->HomeDir = static_cast<char *>(calloc(1, KMAX_LINE));
      if (U->HomeDir != nullptr)
        KUStrCpy(U->HomeDir, HomeDir, KMAX_LINE);
    }
  }
  U->ETime = KCRED_NEVER_EXPIRES;
  if (G != nullptr) {
    G->OID = KUGIDFromName(G->Name);
    G->ETime = KCRED_NEVER_EXPIRES;
  }
  return SUCCESS;
}

int KIDShow(kidm_t *I, kxml_t *Parent, std::string *Out, KFormatModeEnum Format)
{
  if (Parent == nullptr && Out == nullptr)
    return FAILURE;
  for (int N = 0; N < KMAX_ID; N++) {
    kidm_t *S = (I != nullptr) ? I : &KID[N];
    if (S->Name[0] == '\0')
      break;
    if (Parent != nullptr || Format == kfmXML) {
      if (Parent != nullptr) {
        kxml_t *E = nullptr;
        if (KXMLCreateE(&E, "id") == SUCCESS) {
          KXMLSetAttr(E, "NAME", S->Name, kdfString);
          KXMLSetAttr(E, "TYPE", KIDType[S->Type], kdfString);
          KXMLSetAttr(E, "STATE", KRMState[S->State], kdfString);
          KXMLSetAttr(E, "VERSION", &S->Version, kdfInt);
          KXMLSetAttr(E, "HOST", S->Host, kdfString);
          KXMLSetAttr(E, "PORT", &S->Port, kdfInt);
          __ShowPSI(S, E);
          KXMLAddE(Parent, E);
        }
      }
    } else {
      __ShowText(S, Out);
    }
    if (I != nullptr)
      break;
  }
  return SUCCESS;
}
