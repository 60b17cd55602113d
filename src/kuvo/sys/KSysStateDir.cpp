// The server's state directory, checked and filled at start-up.
#include "KSysStateDir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KLog.h"
#include "KUCred.h"
#include "kuvo-global.h"

static std::string __KSDTrim(const char *Dir)
{
  std::string D = (Dir != nullptr) ? Dir : "";
  while (D.size() > 1 && D.back() == '/')
    D.pop_back();
  return D;
}

static int __KSDFail(char *EMsg, int EMsgSize, const std::string &Text)
{
  if (EMsg != nullptr && EMsgSize > 0)
    snprintf(EMsg, static_cast<size_t>(EMsgSize), "%s", Text.c_str());
  KLOG(1, fALL, klALERT, "ERROR:    %s\n", Text.c_str());
  return FAILURE;
}

// The files an earlier server kept beside the spooled job scripts.
static bool __KSDIsStateName(const char *Name)
{
  if (strcmp(Name, ".ksub.cp.journal") == 0)
    return true;
  size_t L = strlen(Name);
  return L > 3 && Name[0] != '.' && strcmp(Name + L - 3, ".cp") == 0;
}

// Moves the server's own state files from the spool directory into the state directory.
static void __KSDMoveFromSpool(const std::string &Spool, const std::string &State, int UID)
{
  DIR *D = opendir(Spool.c_str());
  if (D == nullptr)
    return;
  const int SFD = dirfd(D);
  const int TFD = open(State.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (TFD < 0) {
    closedir(D);
    return;
  }
  while (struct dirent *E = readdir(D)) {
    if (!__KSDIsStateName(E->d_name))
      continue;
    struct stat St;
    if (fstatat(SFD, E->d_name, &St, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (!S_ISREG(St.st_mode) || static_cast<int>(St.st_uid) != UID || (St.st_mode & 022) != 0) {
      KLOG(1, fALL, klWARNING,
           "state file '%s/%s' is not the server's own (mode %04o, owner %d) - left in the "
           "spool directory, not loaded\n",
           Spool.c_str(), E->d_name, static_cast<unsigned>(St.st_mode & 07777),
           static_cast<int>(St.st_uid));
      continue;
    }
    struct stat There;
    if (fstatat(TFD, E->d_name, &There, AT_SYMLINK_NOFOLLOW) == 0) {
      KLOG(1, fALL, klWARNING, "state file '%s' is in both '%s' and '%s' - the first is kept\n",
           E->d_name, State.c_str(), Spool.c_str());
      continue;
    }
    if (renameat(SFD, E->d_name, TFD, E->d_name) != 0)
      KLOG(1, fALL, klWARNING, "cannot move state file '%s/%s' to '%s' - %s\n", Spool.c_str(),
           E->d_name, State.c_str(), strerror(errno));
    else
      KLOG(3, fALL, klINFO, "state file '%s' moved from '%s' to '%s'\n", E->d_name,
           Spool.c_str(), State.c_str());
  }
  close(TFD);
  closedir(D);
}

int KSysServerAccountUID()
{
  const int EUID = static_cast<int>(geteuid());
  const char *Primary = KSched.Admin[kcalAdmin1].UName[0];
  if (EUID != 0 || Primary[0] == '\0')
    return EUID;
  // A server started by root switches to the primary administrator's account.
  KActionPolicyEnum OldLookup = KSched.OSCredLookup;
  KSched.OSCredLookup = kapForce;
  const int UID = KUUIDFromName(Primary, nullptr, nullptr);
  KSched.OSCredLookup = OldLookup;
  return (UID >= 0) ? UID : EUID;
}

// A directory the server reads and writes beside its state: the home (configuration, key,
// counters) and the spool directory. It must belong to the server's account or to root,
// and no one else may write in it; the spool directory alone may be writable by all with the
// sticky bit (users leave their job files there, and none can remove another's). Symbolic
// links are followed: what counts is the directory reached. A missing directory is left to
// the code that creates it.
static int __KSDCheckTrusted(const std::string &Path, const char *What, int UID,
                             bool StickyMayShare, char *EMsg, int EMsgSize)
{
  if (Path.empty())
    return SUCCESS;
  struct stat St;
  if (stat(Path.c_str(), &St) != 0) {
    if (errno == ENOENT)
      return SUCCESS;
    return __KSDFail(EMsg, EMsgSize,
                     std::string(What) + " '" + Path + "' cannot be checked - " + strerror(errno));
  }
  const unsigned Mode = static_cast<unsigned>(St.st_mode & 07777);
  const bool OwnerOK = static_cast<int>(St.st_uid) == UID || St.st_uid == 0;
  const bool Shared = (St.st_mode & 022) != 0;
  const bool SharedOK = !Shared || (StickyMayShare && (St.st_mode & S_ISVTX) != 0);
  if (S_ISDIR(St.st_mode) && OwnerOK && SharedOK)
    return SUCCESS;
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "%s '", What);
  std::string Msg = Text + Path;
  snprintf(Text, sizeof(Text),
           "' has mode %04o and owner %d: it must be a directory of the server's user (%d) or "
           "root that no one else can write%s",
           Mode, static_cast<int>(St.st_uid), UID,
           StickyMayShare ? " (writable by all only with the sticky bit, 1777)" : "");
  return __KSDFail(EMsg, EMsgSize, Msg + Text);
}

int KSysPrepareStateDir(char *EMsg, int EMsgSize)
{
  if (EMsg != nullptr && EMsgSize > 0)
    EMsg[0] = '\0';
  const int UID = KSysServerAccountUID();
  const std::string Spool = __KSDTrim(KSched.SpoolDir);
  if (__KSDCheckTrusted(__KSDTrim(KSched.CfgDir), "home directory", UID, false, EMsg,
                        EMsgSize) == FAILURE ||
      __KSDCheckTrusted(Spool, "spool directory", UID, true, EMsg, EMsgSize) == FAILURE)
    return FAILURE;

  const std::string State = __KSDTrim(KSched.CheckpointDir);
  if (State.empty())
    return SUCCESS;

  if (mkdir(State.c_str(), 0700) == 0) {
    // Made by root for the account the server is about to switch to: hand it over.
    if (UID != static_cast<int>(geteuid())) {
      const int GID = KUGIDFromUser(UID, nullptr, nullptr);
      if (chown(State.c_str(), static_cast<uid_t>(UID),
                static_cast<gid_t>((GID >= 0) ? GID : -1)) != 0)
        return __KSDFail(EMsg, EMsgSize,
                         "cannot give state directory '" + State + "' to the server's user - " +
                             strerror(errno));
    }
  } else if (errno != EEXIST) {
    return __KSDFail(EMsg, EMsgSize,
                     "cannot create state directory '" + State + "' - " + strerror(errno));
  }

  const int FD = open(State.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat St;
  if (FD < 0 || fstat(FD, &St) != 0) {
    const int E = errno;
    if (FD >= 0)
      close(FD);
    return __KSDFail(EMsg, EMsgSize,
                     "state directory '" + State + "' cannot be opened as a directory - " +
                         strerror(E));
  }
  close(FD);
  // Group and others may at most pass through it (0711, for drivers that reach a job's
  // files below it); reading its names or writing in it is the server's alone.
  if (static_cast<int>(St.st_uid) != UID || (St.st_mode & 066) != 0) {
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text),
             "state directory '%s' has mode %04o and owner %d: it must belong to the server's "
             "user (%d) and be readable and writable by no one else (0700 or 0711)",
             State.c_str(), static_cast<unsigned>(St.st_mode & 07777),
             static_cast<int>(St.st_uid), UID);
    return __KSDFail(EMsg, EMsgSize, Text);
  }

  if (!Spool.empty() && Spool != State)
    __KSDMoveFromSpool(Spool, State, UID);
  return SUCCESS;
}
