// Finding, checking, loading and unloading plug-in libraries (include/PluginManager.h).
#include "PluginManager.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KNAllocPluginDir.h"
#include "PluginNodeAllocate.h"
#include "kuvo-global.h"

// Turns a plug-in name or path into a library directly inside the plug-in directory, and loads,
// searches and unloads it through the dlopen family, with failures thrown as PluginException.
// Creation and validation take the same route: argument check, path resolution, a stat for
// existence, then a PluginNodeAllocate whose base class comes back here to load the library and
// find its symbols. KPluginRegister passes both entry points to KNAllocPluginDirSet. The loader
// keeps its error text in dlerror, so that is cleared before a call and read right after it.
static std::string __PMLoaderError()
{
  const char *E = dlerror();
  return (E != nullptr) ? E : "Unknown dlerror";
}

// Path without trailing "/" (but "/" stays).
static std::string __PMTrim(std::string Path)
{
  while (Path.size() > 1 && Path.back() == '/')
    Path.pop_back();
  return Path;
}

// A plain file name: not empty, no "/", not "." or "..", no leading "-", no control bytes.
static bool __PMPlainName(const std::string &Name)
{
  if (Name.empty() || Name == "." || Name == ".." || Name[0] == '-' ||
      Name.find('/') != std::string::npos)
    return false;
  for (unsigned char C : Name)
    if (C < 0x20 || C == 0x7f)
      return false;
  return true;
}

// Throws unless Fd (opened as What, named Path) is owned by root or this process' user and
// not writable by group or others, and is a directory (WantDir) or a regular file.
static void __PMCheckOwner(int Fd, bool WantDir, const std::string &Path, const char *What)
{
  struct stat SB;
  // Examining the descriptor instead of the path ties the answer to the object already opened,
  // whatever the name refers to later.
  if (fstat(Fd, &SB) != 0)
    throw PluginException(std::string(What) + " '" + Path + "' cannot be examined: " +
                          strerror(errno));
  if (WantDir ? !S_ISDIR(SB.st_mode) : !S_ISREG(SB.st_mode))
    throw PluginException(std::string(What) + " '" + Path + "' is not a " +
                          (WantDir ? "directory" : "regular file"));
  if (SB.st_uid != 0 && SB.st_uid != geteuid())
    throw PluginException(std::string(What) + " '" + Path +
                          "' is not owned by root or the server user");
  if ((SB.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw PluginException(std::string(What) + " '" + Path + "' is writable by group or others");
}

std::string PluginManager::PluginDirectory()
{
  return KNAllocPluginDirLibDir();
}

std::string PluginManager::ResolveFullLibPath(const char *PluginPath)
{
  if (PluginPath == nullptr || PluginPath[0] == '\0')
    throw PluginException("invalid arguments");
  const std::string Dir = PluginDirectory();
  const std::string Path = PluginPath;
  // A name without a leading slash is shorthand: first becomes Dir/libfirst.so. A relative path
  // such as sub/first fails the plain-name test because of its slash.
  if (Path[0] != '/') {
    if (!__PMPlainName(Path))
      throw PluginException("plugin name '" + Path + "' is not a plain file name");
    return Dir + "/lib" + Path + ".so";
  }
  const size_t Slash = Path.rfind('/');
  // What precedes the last slash must be the directory itself: with Dir /plug, /plug/a.so passes
  // and /plug/sub/a.so does not.
  if (__PMTrim(Path.substr(0, Slash + 1)) != Dir || !__PMPlainName(Path.substr(Slash + 1)))
    throw PluginException("plugin library '" + Path + "' is not inside the plugin directory '" +
                          Dir + "'");
  return Path;
}

void *PluginManager::LoadLibrary(const std::string &AbsPath)
{
  const size_t Slash = AbsPath.rfind('/');
  if (AbsPath.empty() || AbsPath[0] != '/' || Slash == std::string::npos)
    throw PluginException("plugin library '" + AbsPath + "' is not an absolute path");
  const std::string Dir = (Slash == 0) ? "/" : AbsPath.substr(0, Slash);
  const std::string File = AbsPath.substr(Slash + 1);
  // The containment rule is applied again because this method takes whatever path it is handed,
  // not just one that ResolveFullLibPath returned.
  if (Dir != PluginDirectory() || !__PMPlainName(File))
    throw PluginException("plugin library '" + AbsPath + "' is not inside the plugin directory '" +
                          PluginDirectory() + "'");

  // Neither the directory nor the file may be a symbolic link; the checked descriptor is
  // what is loaded.
  int DirFd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (DirFd < 0)
    throw PluginException("plugin directory '" + Dir + "' cannot be opened: " + strerror(errno));
  int Fd = -1;
  try {
    __PMCheckOwner(DirFd, true, Dir, "plugin directory");
    // The file is looked up relative to the directory descriptor just checked, so renaming or
    // replacing the directory in between cannot change where it comes from.
    Fd = openat(DirFd, File.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0)
      throw PluginException("plugin library '" + AbsPath + "' cannot be opened: " +
                            strerror(errno));
    __PMCheckOwner(Fd, false, AbsPath, "plugin library");
  } catch (...) {
    if (Fd >= 0)
      close(Fd);
    close(DirFd);
    throw;
  }
  close(DirFd);

  // Loading through /proc/self/fd makes dlopen open the file that was checked, not whatever bears
  // its name by now. This needs /proc to be mounted.
  const std::string ByFd = "/proc/self/fd/" + std::to_string(Fd);
  dlerror();
  void *Handle = dlopen(ByFd.c_str(), RTLD_LAZY);
  const std::string Err = (Handle == nullptr) ? __PMLoaderError() : "";
  // A loaded library does not need the descriptor, so it is closed on success and failure alike;
  // the error text was copied first.
  close(Fd);
  if (Handle == nullptr)
    throw PluginException(Err);
  return Handle;
}

void PluginManager::UnloadLibrary(void *Handle)
{
  if (Handle == nullptr)
    throw PluginException("invalid handle");
  dlerror();
  if (dlclose(Handle) != 0)
    throw PluginException(__PMLoaderError());
}

void *PluginManager::LoadSymbol(void *Handle, const std::string &Symbol)
{
  if (Handle == nullptr)
    throw PluginException("invalid handle");
  dlerror();
  void *Addr = dlsym(Handle, Symbol.c_str());
  // A null address alone does not prove that a lookup failed, so dlerror is asked first. Both
  // cases are refused, as callers dereference or call the result.
  const char *E = dlerror();
  if (E != nullptr)
    throw PluginException("could not find required symbol '" + Symbol + "' (" + E + ")");
  if (Addr == nullptr)
    throw PluginException("could not find required symbol '" + Symbol + "'");
  return Addr;
}

// The argument and file checks both creation and validation make; the resolved path.
static std::string __PMCheckArgs(const char *PluginKey, const char *PluginPath)
{
  if (PluginPath == nullptr || PluginKey == nullptr || PluginKey[0] == '\0')
    throw PluginException("invalid arguments");
  std::string Full = PluginManager::ResolveFullLibPath(PluginPath);
  struct stat SB;
  if (stat(Full.c_str(), &SB) != 0)
    throw PluginException("plugin library '" + Full + "' does not exist");
  return Full;
}

PluginNodeAllocate *PluginManager::CreateNodeAllocationPlugin(const char *PluginKey,
                                                              const char *PluginPath)
{
  const std::string Full = __PMCheckArgs(PluginKey, PluginPath);
  // The caller owns the returned object; deleting it calls finish and unloads the library.
  return new PluginNodeAllocate(PluginKey, Full, false);
}

void PluginManager::ValidateNodeAllocationPlugin(const char *PluginKey, const char *PluginPath)
{
  const std::string Full = __PMCheckArgs(PluginKey, PluginPath);
  // Building the probe loads the library and checks its strings and entry points without calling
  // initialize. It is unloaded again on return, and a failed check leaves as an exception.
  PluginNodeAllocate Probe(PluginKey, Full, true);
}

void KPluginRegister()
{
  KNAllocPluginDirSet(PluginManager::CreateNodeAllocationPlugin,
                      PluginManager::ValidateNodeAllocationPlugin);
}
