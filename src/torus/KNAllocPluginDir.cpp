// The partitions' way to the node-allocation plug-ins (include/KNAllocPluginDir.h).
#include "KNAllocPluginDir.h"

#include "kuvo-global.h"
#include "PluginManager.h"

// Null until KNAllocPluginDirSet is called; until then, creating and validating throw
// PluginException.
static knallocplugincreate_t __NAPCreate = nullptr;
static knallocpluginvalidate_t __NAPValidate = nullptr;

// Replaces both functions together; passing null makes the matching call throw again.
void KNAllocPluginDirSet(knallocplugincreate_t Create, knallocpluginvalidate_t Validate)
{
  __NAPCreate = Create;
  __NAPValidate = Validate;
}

PluginNodeAllocate *KNAllocPluginDirCreate(const char *Key, const char *Path)
{
  if (__NAPCreate == nullptr)
    throw PluginException("node-allocation plug-ins are not available in this program");
  return __NAPCreate(Key, Path);
}

void KNAllocPluginDirValidate(const char *Key, const char *Path)
{
  if (__NAPValidate == nullptr)
    throw PluginException("node-allocation plug-ins are not available in this program");
  __NAPValidate(Key, Path);
}

static std::string __NAPLibDir; // "" = the home directory's lib/

// Path without trailing "/" (but "/" stays).
static std::string __NAPTrim(std::string Path)
{
  // The size test keeps the root "/" from being trimmed to an empty path.
  while (Path.size() > 1 && Path.back() == '/')
    Path.pop_back();
  return Path;
}

// A directory that was set wins and is used without an added "lib"; otherwise a home of "/opt/x/"
// gives "/opt/x/lib".
std::string KNAllocPluginDirLibDir()
{
  if (!__NAPLibDir.empty())
    return __NAPTrim(__NAPLibDir);
  // The home directory (KSchedGetHomeDir, which the partitions above define).
  const std::string H = __NAPTrim(KSched.VarDir);
  // The root is handled apart, as appending would give "//lib".
  return (H == "/") ? "/lib" : H + "/lib";
}

// An empty Dir brings back the default under the home directory.
void KNAllocPluginDirSetLibDir(const std::string &Dir)
{
  __NAPLibDir = Dir;
}
