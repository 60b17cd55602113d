// The client key file, the default key and the search path list.
#include "KUKey.h"

#include <sys/stat.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KUCred.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-global.h"

#define KUKEY_PATHLEN 1024       // bytes of the key-file path
#define KUKEY_PATHLIST_TEXT 4096 // bytes of a path list text, terminator included

// The default key setting; main thread writes it at start-up.
static std::string __DefaultKey = KUKEY_BUILTIN_DEFAULT;

// -- the default key

int KUKeySetDefault(const char *Key)
{
  if (Key == nullptr || Key[0] == '\0' || strlen(Key) > KMAX_CSKEY)
    return FAILURE;
  __DefaultKey = Key;
  return SUCCESS;
}

const char *KUKeyGetDefault()
{
  return __DefaultKey.c_str();
}

kbool_t KUKeyDefaultIsBuiltIn()
{
  return (__DefaultKey == KUKEY_BUILTIN_DEFAULT) ? TRUE : FALSE;
}

void KUKeyReset()
{
  __DefaultKey = KUKEY_BUILTIN_DEFAULT;
}

// -- the key file

// Walks Path from the file up, level by level (the root itself is not checked); *Linked
// (may be null) tells whether a level is a symbolic link (judged by what it leads to).
static bool __KUWalkIsSecure(const char *Path, int UID, bool *Linked = nullptr)
{
  char Copy[KUKEY_PATHLEN];
  if (KUStrCpy(Copy, Path, sizeof(Copy)) == FAILURE)
    return false;
  if (Linked != nullptr)
    *Linked = false;

  while (Copy[0] != '\0') {
    // One call per level: the level itself, or where it leads when it is a link.
    struct stat St {};
    if (lstat(Copy, &St) != 0)
      return false;
    if (S_ISLNK(St.st_mode)) {
      if (Linked != nullptr)
        *Linked = true;
      if (stat(Copy, &St) != 0)
        return false;
    }
    // Whoever may write a level may replace everything below it.
    if (St.st_mode & (S_IWGRP | S_IWOTH))
      return false;
    const int Owner = static_cast<int>(St.st_uid);
    if (Owner != 0 && Owner != UID)
      return false;
    char *Slash = strrchr(Copy, '/');
    if (Slash == nullptr)
      break;
    *Slash = '\0';
  }
  return true;
}

// Whether Path is absolute and names each level plainly (no empty, "." or ".." part, no
// slash at the end): with no level a link, it is then its own real path.
static bool __KUPathIsPlain(const char *Path)
{
  if (Path[0] != '/')
    return false;
  for (const char *P = Path; *P != '\0';) {
    const char *Part = P + 1;
    const size_t Len = strcspn(Part, "/");
    if (Len == 0 || (Len == 1 && Part[0] == '.') || (Len == 2 && Part[0] == '.' && Part[1] == '.'))
      return false;
    P = Part + Len;
  }
  return true;
}

kbool_t KUPathIsSecure(const char *Path, int UID)
{
  if (Path == nullptr || UID < 0 || strlen(Path) >= KUKEY_PATHLEN)
    return FALSE;
  bool Linked = false;
  if (!__KUWalkIsSecure(Path, UID, &Linked))
    return FALSE;
  if (!Linked && __KUPathIsPlain(Path))
    return TRUE;

  // The levels a symbolic link leads to, and those above a relative path, count as well.
  char Real[PATH_MAX];
  if (realpath(Path, Real) == nullptr)
    return FALSE;
  if (strcmp(Real, Path) != 0 && !__KUWalkIsSecure(Real, UID))
    return FALSE;
  return TRUE;
}

// The key file's path into Path (KUKEY_PATHLEN bytes). FAILURE when it does not fit.
static int __KUKeyFilePath(const ksched_t *S, char *Path)
{
  const char *Env = getenv("KAUTH_FILE");
  if (Env != nullptr)
    return KUStrCpy(Path, Env, KUKEY_PATHLEN);
  if (S == nullptr)
    return KUStrCpy(Path, KUKEY_FILE_NAME, KUKEY_PATHLEN);
  if (S->KeyFile[0] != '\0')
    return KUStrCpy(Path, S->KeyFile, KUKEY_PATHLEN);
  // One slash between them: a doubled one would make the path differ from its real path, and
  // the secure-path check would walk the same directories a second time.
  const size_t DLen = strlen(S->CfgDir);
  const char *Sep = (DLen > 0 && S->CfgDir[DLen - 1] == '/') ? "" : "/";
  int N = snprintf(Path, KUKEY_PATHLEN, "%s%s%s", S->CfgDir, Sep, KUKEY_FILE_NAME);
  return (N >= 0 && N < KUKEY_PATHLEN) ? SUCCESS : FAILURE;
}

// Why the file at Path may not be used, into EMsg; FAILURE when it may not. SUCCESS when
// every check passed.
static int __KUKeyFileChecks(const ksched_t *S, const char *Path, bool IsServer, int Perm,
                             int Owner, char *EMsg)
{
  if (Perm & (S_IRWXG | S_IRWXO)) {
    KUEMsg(EMsg, "keyfile '%s' does not have permissions owner read-only permissions (ie, 400)",
           Path);
    return FAILURE;
  }
  if (IsServer) {
    // Root or the server's own user: nobody else may choose the key that requests are
    // checked against.
    int ServerUID = (S != nullptr) ? S->UID : KSched.UID;
    if (Owner != 0 && Owner != ServerUID) {
      char UName[KMAX_NAME];
      if (KUUIDToName(ServerUID, UName) == nullptr)
        UName[0] = '\0';
      KUEMsg(EMsg, "keyfile '%s' is not owned by user '%s'", Path, UName);
      return FAILURE;
    }
  }
  if (KUPathIsSecure(Path, Owner) == FALSE) {
    KUEMsg(EMsg, "keyfile '%s' located in non-secure path", Path);
    return FAILURE;
  }
  return SUCCESS;
}

// Puts the default key into KeyBuf (a 64 KiB buffer), the rest zero-filled.
static void __KUUseDefaultKey(char *KeyBuf)
{
  if (KeyBuf == nullptr)
    return;
  memset(KeyBuf, 0, KMAX_CSKEY);
  KUStrCpy(KeyBuf, KUKeyGetDefault(), KMAX_CSKEY);
}

static void __KUWarnDefaultKey(const char *Path, const char *Why)
{
  if (KUKeyDefaultIsBuiltIn() == TRUE)
    KLOG(1, fCORE, klWARNING,
         "the shipped default client key is in use (key file '%s': %s) - create a private key "
         "file to protect client requests\n",
         Path, Why);
}

int KUCheckAuthFile(ksched_t *S, char *KeyBuf, kbool_t *FileExists, kbool_t *UseKeyFile,
                    char *EMsg, bool IsServer)
{
  char LocalMsg[KMAX_LINE] = "";
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (FileExists != nullptr)
    *FileExists = FALSE;
  if (UseKeyFile != nullptr)
    *UseKeyFile = FALSE;

  char Path[KUKEY_PATHLEN];
  bool Usable = false;
  int Perm = 0;
  int Owner = -1;
  if (__KUKeyFilePath(S, Path) == FAILURE ||
      KFUGetAttributes(Path, &Perm, nullptr, nullptr, &Owner, nullptr, nullptr, nullptr) ==
          FAILURE) {
    KUEMsg(EMsg, "cannot locate keyfile '%s'", Path);
  } else {
    if (FileExists != nullptr)
      *FileExists = TRUE;
    Usable = (__KUKeyFileChecks(S, Path, IsServer, Perm, Owner, EMsg) == SUCCESS);
  }

  if (!Usable) {
    __KUUseDefaultKey(KeyBuf);
    if (IsServer)
      __KUWarnDefaultKey(Path, EMsg);
    return SUCCESS;
  }

  if (UseKeyFile != nullptr)
    *UseKeyFile = TRUE;
  if (!IsServer || KeyBuf == nullptr)
    return SUCCESS;

  // The key is read through the checked opener, so the file judged above is the one read:
  // a link, a non-file or a file that another user owns or that group or others may read or
  // write is refused on the open descriptor. The key is never kept in the file cache.
  char LoadMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int TextSize = 0;
  char *Text = KFULoadStateFile(Path, KFU_STATE_ROOT_OK | KFU_STATE_PRIVATE, &TextSize, LoadMsg,
                                &SC);
  if (Text == nullptr) {
    KLOGEVENT(KWM_CANNOT_LOAD_FILE, "key", Path, LoadMsg);
    KUEMsg(EMsg, "cannot load file '%s'", Path);
    if (UseKeyFile != nullptr)
      *UseKeyFile = FALSE;
    return FAILURE;
  }

  // Trailing white space (a final newline, mostly) is not part of the key.
  size_t Len = strnlen(Text, KMAX_CSKEY - 1);
  while (Len > 0 && (Text[Len - 1] == ' ' || Text[Len - 1] == '\t' || Text[Len - 1] == '\n' ||
                     Text[Len - 1] == '\r' || Text[Len - 1] == '\v' || Text[Len - 1] == '\f'))
    Len--;
  if (Len == 0) {
    // An empty key would let anyone sign requests.
    KUEMsg(EMsg, "keyfile '%s' holds no key", Path);
    if (UseKeyFile != nullptr)
      *UseKeyFile = FALSE;
    __KUUseDefaultKey(KeyBuf);
    __KUWarnDefaultKey(Path, EMsg);
    explicit_bzero(Text, static_cast<size_t>(TextSize));
    KUFree(&Text);
    return SUCCESS;
  }
  memset(KeyBuf, 0, KMAX_CSKEY);
  memcpy(KeyBuf, Text, Len);
  explicit_bzero(Text, static_cast<size_t>(TextSize));
  KUFree(&Text);
  return SUCCESS;
}

// -- the search path list

int KUSetPathList(char **PathList, const char *Path)
{
  if (PathList == nullptr || Path == nullptr)
    return FAILURE;

  char Text[KUKEY_PATHLIST_TEXT];
  KUStrCpy(Text, Path, sizeof(Text)); // a longer text is cut

  char *Ptr = nullptr;
  int Index = 0;
  for (char *Tok = KUStrTok(Text, ": \t\n", &Ptr); Tok != nullptr && Index < KMAX_PATHLIST;
       Tok = KUStrTok(nullptr, ": \t\n", &Ptr)) {
    if (KUStrDup(&PathList[Index], Tok) == SUCCESS)
      Index++;
  }
  return SUCCESS;
}

int KUInitPathList(const char *EnvList)
{
  return KUSetPathList(KSched.PathList, EnvList);
}

int KUAddPathList(char **PathList, const char *Path)
{
  if (PathList == nullptr || Path == nullptr || Path[0] == '\0')
    return FAILURE;

  for (int i = 0; i < KMAX_PATHLIST; i++) {
    if (PathList[i] == nullptr)
      return KUStrDup(&PathList[i], Path);
    if (strcmp(PathList[i], Path) == 0)
      return SUCCESS;
  }
  return FAILURE;
}

int KUAddToPathList(const char *Path)
{
  return KUAddPathList(KSched.PathList, Path);
}

char **KUGetPathList()
{
  return KSched.PathList;
}

void KUFreePathList(char **PathList)
{
  if (PathList == nullptr)
    return;
  for (int i = 0; i < KMAX_PATHLIST; i++)
    KUFree(&PathList[i]);
}
