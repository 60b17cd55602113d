// Loadable modules (include/KUModule.h): one handle per module name, kept for the life of the
// process. The file and its directory are checked before the file is loaded: no one but root
// or the server's user may have changed or replaced it.
#include "KUModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kuvo-base.h"

// The loaded modules and where they come from. Made at first use: a test's static set-up may
// set the directory before this unit's globals would have been made.
struct __kumodules_t {
  std::mutex Mutex;                          // guards the two below
  std::map<std::string, const void *> Loaded; // name -> table of a loaded module
  std::string Dir;                           // empty = beside the program
};
static __kumodules_t &__Mod()
{
  static __kumodules_t M;
  return M;
}

static const void *__ModFail(char *EMsg, const std::string &Text)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "%s", Text.c_str());
  return nullptr;
}

static bool __ModNameIsPlain(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return false;
  for (const char *P = Name; *P != '\0'; P++)
    if (!((*P >= 'a' && *P <= 'z') || (*P >= '0' && *P <= '9') || *P == '_'))
      return false;
  return true;
}

std::string KUModuleDir()
{
  {
    std::lock_guard<std::mutex> L(__Mod().Mutex);
    if (!__Mod().Dir.empty())
      return __Mod().Dir;
  }
  char Path[PATH_MAX];
  const ssize_t N = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (N <= 0)
    return ".";
  Path[N] = '\0';
  char *Slash = strrchr(Path, '/');
  if (Slash == nullptr)
    return ".";
  if (Slash == Path)
    return "/";
  *Slash = '\0';
  return Path;
}

void KUModuleSetDir(const char *Dir)
{
  std::lock_guard<std::mutex> L(__Mod().Mutex);
  __Mod().Dir = (Dir == nullptr) ? "" : Dir;
}

bool KUModuleIsLoaded(const char *Name)
{
  std::lock_guard<std::mutex> L(__Mod().Mutex);
  return Name != nullptr && __Mod().Loaded.count(Name) != 0;
}

const void *KUModuleLoad(const char *Name, char *EMsg)
{
  if (!__ModNameIsPlain(Name))
    return __ModFail(EMsg, std::string("invalid module name '") + (Name ? Name : "") + "'");
  const std::string Path = KUModuleDir() + "/kuvo-" + Name + ".so";
  std::lock_guard<std::mutex> L(__Mod().Mutex);
  auto It = __Mod().Loaded.find(Name);
  if (It != __Mod().Loaded.end())
    return It->second;

  // A module runs with the server's rights: only a file root or the server's user owns and
  // no one else may change, in a directory no one else may change, is loaded.
  const std::string Dir = Path.substr(0, Path.rfind('/'));
  struct stat St;
  if (stat(Dir.empty() ? "/" : Dir.c_str(), &St) != 0 || !S_ISDIR(St.st_mode))
    return __ModFail(EMsg, "cannot open module '" + Path + "': no directory " + Dir +
                               " (install the server's modules beside it)");
  if ((St.st_uid != 0 && St.st_uid != geteuid()) || (St.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return __ModFail(EMsg, "module directory '" + Dir +
                               "' is not owned by root or the server's user, or others may "
                               "write it: not loaded");
  const int FD = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (FD < 0)
    return __ModFail(EMsg, "cannot open module '" + Path + "': " + strerror(errno) +
                               " (install the server's modules beside it)");
  const int StRC = fstat(FD, &St);
  close(FD);
  if (StRC != 0 || !S_ISREG(St.st_mode))
    return __ModFail(EMsg, "module '" + Path + "' is not a regular file");
  if ((St.st_uid != 0 && St.st_uid != geteuid()) || (St.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return __ModFail(EMsg, "module '" + Path +
                               "' is not owned by root or the server's user, or others may "
                               "write it: not loaded");
  // By its path: the loader knows a library by its name, and a descriptor's name would be
  // reused by the next module.
  void *H = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (H == nullptr) {
    const char *Why = dlerror();
    return __ModFail(EMsg, "cannot load module '" + Path + "': " + (Why ? Why : "unknown error"));
  }
  const std::string Entry = std::string("KuvoModule_") + Name;
  auto *Fn = reinterpret_cast<const void *(*)()>(dlsym(H, Entry.c_str()));
  const void *Table = (Fn == nullptr) ? nullptr : Fn();
  if (Table == nullptr) {
    dlclose(H);
    return __ModFail(EMsg, "module '" + Path + "' has no entry " + Entry);
  }
  const int ABI = *static_cast<const int *>(Table);
  if (ABI != KUVO_MODULE_ABI) {
    dlclose(H);
    return __ModFail(EMsg, "module '" + Path + "' was built for interface " + std::to_string(ABI) +
                               ", the server needs " + std::to_string(KUVO_MODULE_ABI) +
                               " (install the modules of this server)");
  }
  __Mod().Loaded[Name] = Table;
  return Table;
}
