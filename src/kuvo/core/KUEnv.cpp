// Environment lists for children, $NAME expansion, the command environment and job
// environment texts.
#include "KUEnv.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "KLog.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

extern char **environ;

#define KENV_GROW 16     // slots added to a list at a time
#define KENV_MAXSET 64   // distinct names KUSetEnv can set
#define KENV_PWBUF 4096  // bytes of the password-entry lookup buffer

// -- the command environment

// One KUSetEnv slot: the name it belongs to for good, and its NAME=value text, rewritten in
// place, so a value handed out by KUFindEnv is never freed under a reader.
struct __kenvslot_t {
  char Name[KMAX_LINE];
  char Text[KMAX_LINE];
};

static std::mutex __CmdEnvMutex;                 // guards everything below

// A child made by fork while another thread held the mutex would find it locked for good;
// KOChangeDir and other code running in a child after fork use the command environment.
// The forking thread therefore takes the mutex across the fork, and both sides release it.
[[maybe_unused]] static const int __CmdEnvAtFork = pthread_atfork([]() { __CmdEnvMutex.lock(); },
                                                 []() { __CmdEnvMutex.unlock(); },
                                                 []() { __CmdEnvMutex.unlock(); });
static bool __CmdEnvLoaded = false;              // the process environment has been copied
// Frees one copied entry (they come from KOSstrdup).
struct __kenvfree_t {
  void operator()(char *C) const { free(C); }
};
// Owned copies of the process environment; released at process exit too, so that leak
// checkers see nothing lost.
static std::vector<std::unique_ptr<char, __kenvfree_t>> __CmdEnvCopy;
static std::vector<char *> __CmdEnv;             // the entries: copies or slot texts (borrowed)
static __kenvslot_t __EnvVal[KENV_MAXSET];       // KUSetEnv slots; Name "" = free

// Length of the name part of Name (up to "=" or the end).
static size_t __NameLen(const char *Name)
{
  const char *Eq = strchr(Name, '=');
  return (Eq != nullptr) ? (size_t)(Eq - Name) : strlen(Name);
}

// Copies the process environment once; __CmdEnvMutex held.
static void __CmdEnvLoad()
{
  if (__CmdEnvLoaded)
    return;
  __CmdEnvLoaded = true;
  for (char **E = environ; E != nullptr && *E != nullptr; E++) {
    char *C = KOSstrdup(*E);
    if (C == nullptr)
      continue;
    __CmdEnvCopy.emplace_back(C);
    __CmdEnv.push_back(C);
  }
}

// Index of the first entry whose name is the first Len characters of Name, or -1;
// __CmdEnvMutex held.
static int __CmdEnvFind(const char *Name, size_t Len)
{
  for (size_t i = 0; i < __CmdEnv.size(); i++) {
    const char *E = __CmdEnv[i];
    if (strncmp(E, Name, Len) == 0 && E[Len] == '=')
      return (int)i;
  }
  return -1;
}

// -- environment lists

// The password entries KUEnvSetDefaults looked up while a kuenvdefaultsmemo_t stands on this
// thread (Found false: no entry), the depth of those scopes, and the lookups made.
namespace {
struct __kuenvpw_t {
  int UID = -1;
  bool Found = false;
  std::string Dir, Name, Shell;
};
thread_local std::vector<__kuenvpw_t> __EnvPWMemo;
thread_local int __EnvPWMemoDepth = 0;
thread_local unsigned long __EnvPWLookups = 0;
} // namespace

kuenvdefaultsmemo_t::kuenvdefaultsmemo_t()
{
  __EnvPWMemoDepth++;
}

kuenvdefaultsmemo_t::~kuenvdefaultsmemo_t()
{
  if (--__EnvPWMemoDepth == 0)
    __EnvPWMemo.clear();
}

unsigned long KUEnvDefaultsLookups()
{
  return __EnvPWLookups;
}

// UID's password entry: from the memo while one stands, else (and then kept there) looked up.
static const __kuenvpw_t &__EnvPWFor(int UID, __kuenvpw_t &Own)
{
  if (__EnvPWMemoDepth > 0)
    for (const __kuenvpw_t &M : __EnvPWMemo)
      if (M.UID == UID)
        return M;
  Own = __kuenvpw_t{};
  Own.UID = UID;
  struct passwd PW;
  struct passwd *Result = nullptr;
  char Buf[KENV_PWBUF];
  __EnvPWLookups++;
  if (getpwuid_r((uid_t)UID, &PW, Buf, sizeof(Buf), &Result) == 0 && Result != nullptr) {
    Own.Found = true;
    Own.Dir = (PW.pw_dir != nullptr) ? PW.pw_dir : "";
    Own.Name = (PW.pw_name != nullptr) ? PW.pw_name : "";
    Own.Shell = (PW.pw_shell != nullptr) ? PW.pw_shell : "";
  }
  if (__EnvPWMemoDepth == 0)
    return Own;
  __EnvPWMemo.push_back(Own);
  return __EnvPWMemo.back();
}

int KUEnvSetDefaults(kuenv_t *EP, int UID)
{
  if (EP == nullptr)
    return FAILURE;
  KUEnvDestroy(EP);
  if (UID == -1)
    return SUCCESS;

  __kuenvpw_t Own;
  const __kuenvpw_t &PW = __EnvPWFor(UID, Own);
  if (!PW.Found)
    return FAILURE;

  if (KUEnvAddValue(EP, "HOME", PW.Dir.c_str()) == FAILURE ||
      KUEnvAddValue(EP, "LOGNAME", PW.Name.c_str()) == FAILURE ||
      KUEnvAddValue(EP, "SHELL", PW.Shell.c_str()) == FAILURE ||
      (KSched.VarDir[0] != '\0' && KUEnvAddValue(EP, "KUVOHOMEDIR", KSched.VarDir) == FAILURE)) {
    KUEnvDestroy(EP);
    return FAILURE;
  }
  return SUCCESS;
}

int KUEnvAddValue(kuenv_t *ETable, const char *EName, const char *EValue)
{
  if (ETable == nullptr || EName == nullptr)
    return FAILURE;

  if (ETable->List == nullptr || ETable->Count >= ETable->Size - 1) {
    int NewSize = ((ETable->List == nullptr) ? 0 : ETable->Size) + KENV_GROW;
    char **L = (char **)KUMemRealloc(ETable->List, NewSize * (int)sizeof(char *));
    if (L == nullptr)
      return FAILURE;
    if (ETable->List == nullptr)
      ETable->Count = 0;
    ETable->List = L;
    ETable->Size = NewSize;
    ETable->List[ETable->Count] = nullptr;
  }

  size_t Len = strlen(EName) + ((EValue != nullptr) ? strlen(EValue) + 1 : 0);
  char *Entry = (char *)KUMalloc((int)Len + 1);
  if (Entry == nullptr)
    return FAILURE;
  if (EValue != nullptr)
    snprintf(Entry, Len + 1, "%s=%s", EName, EValue);
  else
    memcpy(Entry, EName, Len + 1);

  ETable->List[ETable->Count++] = Entry;
  ETable->List[ETable->Count] = nullptr;
  return SUCCESS;
}

int KUEnvDestroy(kuenv_t *E)
{
  if (E == nullptr)
    return SUCCESS;
  if (E->List != nullptr) {
    for (int i = 0; i < E->Count; i++)
      KUFree(&E->List[i]);
    KUFree(&E->List);
  }
  E->Size = 0;
  E->Count = 0;
  return SUCCESS;
}

char *KUEnvGetVal(const kuenv_t *EP, const char *EName)
{
  if (EP == nullptr || EP->List == nullptr || EName == nullptr)
    return nullptr;
  size_t Len = strlen(EName);
  for (int i = 0; i < EP->Count && EP->List[i] != nullptr; i++) {
    char *E = EP->List[i];
    if (strncmp(E, EName, Len) == 0 && E[Len] == '=')
      return E + Len + 1;
  }
  return nullptr;
}

static inline bool __IsAlnum(char C)
{
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
}

char *KUInsertEnvVar(const char *SrcString, const kuenv_t *EP, char *DstBuf)
{
  if (DstBuf == nullptr)
    return nullptr;
  DstBuf[0] = '\0';
  if (SrcString == nullptr || SrcString[0] == '\0')
    return DstBuf;
  if (strlen(SrcString) >= KMAX_LINE)
    return nullptr;

  std::string Out;
  for (const char *P = SrcString; *P != '\0';) {
    if (*P != '$') {
      Out += *P++;
      continue;
    }
    P++;
    const char *Start = P;
    while (__IsAlnum(*P))
      P++;
    if (P == Start) {
      // "$" at the end, or before a character that cannot start a name: both dropped.
      if (*P != '\0')
        P++;
      continue;
    }
    std::string Name(Start, (size_t)(P - Start));
    const char *Val = nullptr;
    if (EP != nullptr) {
      Val = KUEnvGetVal(EP, Name.c_str());
    } else {
      std::lock_guard<std::mutex> Lock(__CmdEnvMutex);
      __CmdEnvLoad();
      int i = __CmdEnvFind(Name.c_str(), Name.size());
      if (i >= 0)
        Out += __CmdEnv[(size_t)i] + Name.size() + 1;
    }
    if (Val != nullptr)
      Out += Val;
    if (Out.size() >= KMAX_LINE)
      return nullptr;
  }
  if (Out.size() >= KMAX_LINE)
    return nullptr;
  memcpy(DstBuf, Out.c_str(), Out.size() + 1);
  return DstBuf;
}

// -- the command environment

char *KUFindEnv(const char *Name, int *Offset)
{
  if (Name == nullptr || Name[0] == '\0')
    return nullptr;
  std::lock_guard<std::mutex> Lock(__CmdEnvMutex);
  __CmdEnvLoad();
  size_t Len = __NameLen(Name);
  int i = __CmdEnvFind(Name, Len);
  if (i < 0)
    return nullptr;
  if (Offset != nullptr)
    *Offset = i;
  return __CmdEnv[(size_t)i] + Len + 1;
}

int KUUnsetEnv(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  std::lock_guard<std::mutex> Lock(__CmdEnvMutex);
  __CmdEnvLoad();
  int i = __CmdEnvFind(Name, __NameLen(Name));
  if (i < 0)
    return FAILURE;
  // Nothing is freed: a value handed out earlier stays readable.
  __CmdEnv.erase(__CmdEnv.begin() + i);
  return SUCCESS;
}

int KUSetEnv(const char *Var, const char *Value)
{
  KLOG(4, fSTRUCT, klTRACE1, "%s(%s,%s)\n", "KUSetEnv", (Var != nullptr) ? Var : "NULL",
       (Value != nullptr) ? Value : "NULL");

  if (Var == nullptr || Var[0] == '\0' || strchr(Var, '=') != nullptr)
    return FAILURE;
  if (Value == nullptr || Value[0] == '\0') {
    KUUnsetEnv(Var);
    return SUCCESS;
  }
  if (strlen(Var) + strlen(Value) + 1 >= KMAX_LINE)
    return FAILURE;

  std::lock_guard<std::mutex> Lock(__CmdEnvMutex);
  __CmdEnvLoad();

  __kenvslot_t *Slot = nullptr;
  for (int i = 0; i < KENV_MAXSET; i++) {
    if (strcmp(__EnvVal[i].Name, Var) == 0) {
      Slot = &__EnvVal[i];
      break;
    }
    if (Slot == nullptr && __EnvVal[i].Name[0] == '\0')
      Slot = &__EnvVal[i];
  }
  if (Slot == nullptr)
    return FAILURE;

  if (Slot->Name[0] == '\0')
    KUStrCpy(Slot->Name, Var, sizeof(Slot->Name));
  snprintf(Slot->Text, sizeof(Slot->Text), "%s=%s", Var, Value);

  int i = __CmdEnvFind(Var, strlen(Var));
  if (i >= 0)
    __CmdEnv[(size_t)i] = Slot->Text;
  else
    __CmdEnv.push_back(Slot->Text);
  return SUCCESS;
}

char **KUEnvCommandVector()
{
  std::lock_guard<std::mutex> Lock(__CmdEnvMutex);
  __CmdEnvLoad();
  char **V = (char **)calloc(__CmdEnv.size() + 1, sizeof(char *));
  if (V == nullptr)
    return nullptr;
  for (size_t i = 0; i < __CmdEnv.size(); i++) {
    V[i] = strdup(__CmdEnv[i]);
    if (V[i] == nullptr) {
      KUEnvFreeVector(V);
      return nullptr;
    }
  }
  return V;
}

void KUEnvFreeVector(char **Vector)
{
  if (Vector == nullptr)
    return;
  for (char **P = Vector; *P != nullptr; P++)
    free(*P);
  free(Vector);
}

void KUEnvReset()
{
  std::lock_guard<std::mutex> Lock(__CmdEnvMutex);
  __CmdEnv.clear();
  __CmdEnvCopy.clear();
  memset(__EnvVal, 0, sizeof(__EnvVal));
  __CmdEnvLoaded = false;
}

// -- a job's environment text

static inline bool __IsEnvDelim(char C, char SpecDelim)
{
  return C == ';' || (SpecDelim != '\0' && C == SpecDelim);
}

int KUStringGetEnvValue(const char *Env, const char *Variable, char SpecDelim, char *OBuf,
                        int OBufSize)
{
  if (OBuf != nullptr && OBufSize > 0)
    OBuf[0] = '\0';
  if (Env == nullptr || Variable == nullptr || Variable[0] == '\0')
    return FAILURE;

  size_t Len = strlen(Variable);
  const char *Hit = nullptr;
  for (const char *P = strstr(Env, Variable); P != nullptr; P = strstr(P + 1, Variable)) {
    if ((P == Env || __IsEnvDelim(P[-1], SpecDelim)) && P[Len] == '=') {
      Hit = P;
      break;
    }
  }
  if (Hit == nullptr)
    return FAILURE;
  if (OBuf == nullptr || OBufSize <= 0)
    return SUCCESS;

  const char *V = Hit + Len + 1;
  size_t VLen = 0;
  while (V[VLen] != '\0' && !__IsEnvDelim(V[VLen], SpecDelim))
    VLen++;
  size_t N = (VLen < (size_t)OBufSize - 1) ? VLen : (size_t)OBufSize - 1;
  memcpy(OBuf, V, N);
  OBuf[N] = '\0';
  return SUCCESS;
}
