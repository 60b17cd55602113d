// Operating-system user and group lookups through the reentrant database calls.
#include "KUCred.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KLog.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define KUCRED_MAX_GROUPS 512          // groups of one user that KUNameGetGroups accepts
#define KUCRED_BUF_START 16384         // first work buffer of a lookup
#define KUCRED_BUF_MAX (1024 * 1024)   // a record larger than this is treated as a failure

// One lookup with a growing work buffer: Call(Buf, Size, &Result) returns the _r function's
// error number. True with *Result set when an entry was found.
template <typename Rec, typename CallT>
static bool __KULookup(std::vector<char> &Buf, Rec *Out, CallT Call)
{
  size_t Size = KUCRED_BUF_START;
  for (;;) {
    Buf.resize(Size);
    Rec *Result = nullptr;
    int RC = Call(Out, Buf.data(), Buf.size(), &Result);
    if (RC == ERANGE && Size < KUCRED_BUF_MAX) {
      Size *= 2;
      continue;
    }
    return RC == 0 && Result != nullptr;
  }
}

static bool __KUGetPwUID(uid_t UID, passwd *Pw, std::vector<char> &Buf)
{
  return __KULookup(Buf, Pw, [UID](passwd *P, char *B, size_t S, passwd **R) {
    return getpwuid_r(UID, P, B, S, R);
  });
}

static bool __KUGetPwNam(const char *Name, passwd *Pw, std::vector<char> &Buf)
{
  return __KULookup(Buf, Pw, [Name](passwd *P, char *B, size_t S, passwd **R) {
    return getpwnam_r(Name, P, B, S, R);
  });
}

static bool __KUGetGrGID(gid_t GID, group *Gr, std::vector<char> &Buf)
{
  return __KULookup(Buf, Gr, [GID](group *G, char *B, size_t S, group **R) {
    return getgrgid_r(GID, G, B, S, R);
  });
}

char *KUUIDToName(int UID, char *NameBuf)
{
  if (NameBuf == nullptr)
    return nullptr;
  NameBuf[0] = '\0';
  if (UID == -1) {
    KUStrCpy(NameBuf, "[NONE]", KMAX_NAME);
    return NameBuf;
  }

  passwd Pw;
  std::vector<char> Buf;
  if (!__KUGetPwUID(static_cast<uid_t>(UID), &Pw, Buf) || Pw.pw_name == nullptr)
    return nullptr;
  KUStrCpy(NameBuf, Pw.pw_name, KMAX_NAME);
  return NameBuf;
}

char *KUGIDToName(int GID, char *NameBuf)
{
  if (NameBuf == nullptr)
    return nullptr;
  NameBuf[0] = '\0';
  if (GID == -1) {
    KUStrCpy(NameBuf, "[NONE]", KMAX_NAME);
    return NameBuf;
  }

  group Gr;
  std::vector<char> Buf;
  if (__KUGetGrGID(static_cast<gid_t>(GID), &Gr, Buf) && Gr.gr_name != nullptr &&
      Gr.gr_name[0] != '\0')
    KUStrCpy(NameBuf, Gr.gr_name, KMAX_NAME);
  else
    snprintf(NameBuf, KMAX_NAME, "%d", GID);
  return NameBuf;
}

int KUGIDFromUser(int UID, const char *UName, char *GName)
{
  if (GName != nullptr)
    GName[0] = '\0';
  if (KSched.OSCredLookup == kapNever)
    return -1;

  passwd Pw;
  std::vector<char> Buf;
  bool Found;
  if (UName != nullptr && UName[0] != '\0')
    Found = __KUGetPwNam(UName, &Pw, Buf);
  else if (UID >= 0)
    Found = __KUGetPwUID(static_cast<uid_t>(UID), &Pw, Buf);
  else
    Found = false;
  if (!Found)
    return -1;

  int GID = static_cast<int>(Pw.pw_gid);
  if (GName != nullptr) {
    group Gr;
    std::vector<char> GBuf;
    if (!__KUGetGrGID(Pw.pw_gid, &Gr, GBuf) || Gr.gr_name == nullptr || Gr.gr_name[0] == '\0')
      return -1;
    KUStrCpy(GName, Gr.gr_name, KMAX_NAME);
  }
  return GID;
}

int KUGNameFromUName(const char *UName, char *GName)
{
  if (UName == nullptr || UName[0] == '\0' || GName == nullptr)
    return FAILURE;
  return (KUGIDFromUser(-1, UName, GName) >= 0) ? SUCCESS : FAILURE;
}

int KUNameGetGroups(const char *UName, int GID, int *GList, char *GString, int *NumEntries,
                    int GListSize)
{
  if (NumEntries != nullptr)
    *NumEntries = 0;
  if (UName == nullptr || UName[0] == '\0' || (GList != nullptr && GString != nullptr))
    return FAILURE;

  // The user's own primary group; a user without a password entry has none, and the value
  // handed to getgrouplist in its place is taken out of the result again.
  passwd Pw;
  std::vector<char> Buf;
  bool Known = __KUGetPwNam(UName, &Pw, Buf);
  gid_t Primary = Known ? Pw.pw_gid : static_cast<gid_t>(-1);

  gid_t Groups[KUCRED_MAX_GROUPS];
  int N = KUCRED_MAX_GROUPS;
  if (getgrouplist(UName, Primary, Groups, &N) < 0)
    return FAILURE;
  if (!Known) {
    int Kept = 0;
    for (int i = 0; i < N; i++) {
      if (Groups[i] != static_cast<gid_t>(-1))
        Groups[Kept++] = Groups[i];
    }
    N = Kept;
  }

  if (GList != nullptr) {
    int Copied = 0;
    for (int i = 0; i < N && Copied < GListSize; i++)
      GList[Copied++] = static_cast<int>(Groups[i]);
    if (NumEntries != nullptr)
      *NumEntries = Copied;
  } else if (GString != nullptr && GListSize > 0) {
    GString[0] = '\0';
    int Named = 0;
    for (int i = 0; i < N; i++) {
      char Name[KMAX_NAME];
      KUGIDToName(static_cast<int>(Groups[i]), Name);
      // Whole names only: a cut name would be another group's.
      size_t Need = strlen(GString) + (Named > 0 ? 1 : 0) + strlen(Name);
      if (Need >= static_cast<size_t>(GListSize))
        break;
      if (Named > 0)
        KUStrCat(GString, ",", GListSize);
      KUStrCat(GString, Name, GListSize);
      Named++;
    }
    if (NumEntries != nullptr)
      *NumEntries = Named;
  }

  if (GID < 0)
    return SUCCESS;
  if (Known && static_cast<gid_t>(GID) == Primary)
    return SUCCESS;
  for (int i = 0; i < N; i++) {
    if (Groups[i] == static_cast<gid_t>(GID))
      return SUCCESS;
  }
  return FAILURE;
}

// The id written after a three-letter prefix ("UID1234"): digits only, above 0 and within
// the id range; -1 otherwise. Signs, blanks, trailing text and 0 are refused, so a crafted
// name can never stand for the superuser.
static int __KUNumericSuffix(const char *Name, const char *Prefix)
{
  if (strncmp(Name, Prefix, 3) != 0)
    return -1;
  const char *D = Name + 3;
  if (KUStrIsDigit(D) == FALSE || strlen(D) > 10)
    return -1;
  long long V = strtoll(D, nullptr, 10);
  if (V <= 0 || V > 2147483647LL)
    return -1;
  return static_cast<int>(V);
}

int KUUIDFromName(const char *Name, char *HomeDir, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (HomeDir != nullptr)
    HomeDir[0] = '\0';
  if (Name == nullptr || Name[0] == '\0' || !strcmp(Name, "[NONE]") || !strcmp(Name, "[ALL]") ||
      !strcmp(Name, "ALL")) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "user name '%s' is invalid", (Name != nullptr) ? Name : "");
    return -1;
  }

  std::vector<char> Buf;
  passwd Pw;
  errno = 0;
  if (__KUGetPwNam(Name, &Pw, Buf)) {
    if (HomeDir != nullptr && Pw.pw_dir != nullptr)
      KUStrCpy(HomeDir, Pw.pw_dir, KMAX_LINE);
    return static_cast<int>(Pw.pw_uid);
  }
  int Err = errno;

  int UID = __KUNumericSuffix(Name, "UID");
  if (UID > 0)
    return UID;

  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot lookup user '%s' - errno=%d %s", Name, Err, strerror(Err));
  KLOG(7, fSTRUCT, klTRACE1, "cannot lookup user '%s' - errno=%d %s\n", Name, Err,
       strerror(Err));
  return -1;
}

bool getgrnam_threadsafe(const char *Name, int *GID)
{
  if (GID != nullptr)
    *GID = -1;
  if (Name == nullptr || GID == nullptr)
    return false;
  std::vector<char> Buf;
  group Gr;
  bool Found = __KULookup(Buf, &Gr, [Name](group *G, char *B, size_t S, group **R) {
    return getgrnam_r(Name, G, B, S, R);
  });
  if (!Found)
    return false;
  *GID = static_cast<int>(Gr.gr_gid);
  return true;
}

int KUGIDFromName(const char *GName)
{
  if (GName == nullptr || !strcmp(GName, "[NONE]"))
    return -1;
  errno = 0;
  int GID = -1;
  if (getgrnam_threadsafe(GName, &GID))
    return GID;
  int Err = errno;
  KLOG(7, fSTRUCT, klTRACE1, "error looking up group '%s' - %s (errno:%d)\n", GName,
       strerror(Err), Err);
  GID = __KUNumericSuffix(GName, "GID");
  if (GID > 0)
    return GID;
  // A name that is a plain number stands for that gid; 0 and non-numbers are refused.
  if (KUStrIsDigit(GName) == TRUE && strlen(GName) <= 10) {
    long long V = strtoll(GName, nullptr, 10);
    if (V > 0 && V <= 2147483647LL)
      return static_cast<int>(V);
  }
  return -1;
}
