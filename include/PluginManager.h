// Loading of site plug-in libraries. The manager, the plug-in base and the node-allocation
// plug-in report every failure by throwing a PluginException with a description; callers
// catch it and turn it into messages. Main thread, while configuration is applied.
//
// Libraries load only from the plug-in directory (KNAllocPluginDirLibDir, by default the
// home directory's lib/): a plug-in is named by a plain file name or by an absolute path inside
// that directory; directory and file must belong to root or the server's user, must not be
// writable by group or others, and must not be symbolic links. The file is opened once and
// loaded through that descriptor, so what was checked is what is loaded.
#pragma once

#include <stdexcept>
#include <string>

class PluginNodeAllocate;

class PluginException : public std::runtime_error {
 public:
  explicit PluginException(const std::string &What) : std::runtime_error(What) {}
};

class PluginManager {
 public:
  // Checks and loads the library at AbsPath with lazy binding. The handle is owned by the
  // caller (UnloadLibrary). Throws with the reason.
  static void *LoadLibrary(const std::string &AbsPath);
  // Closes Handle. Throws "invalid handle" for null, or the loader's error.
  static void UnloadLibrary(void *Handle);
  // The address of Symbol in Handle. Throws "could not find required symbol '...'" when it
  // is missing or null.
  static void *LoadSymbol(void *Handle, const std::string &Symbol);
  // The plug-in directory without trailing "/" (KNAllocPluginDirLibDir).
  static std::string PluginDirectory();
  // An absolute path inside the plug-in directory is kept; a plain name N becomes
  // <plug-in directory>/libN.so. Throws for any other text.
  static std::string ResolveFullLibPath(const char *PluginPath);
  // A new node-allocation plug-in for partition PluginKey from PluginPath, loaded, checked
  // and initialised; owned by the caller. Throws on any failure.
  static PluginNodeAllocate *CreateNodeAllocationPlugin(const char *PluginKey,
                                                        const char *PluginPath);
  // Loads and checks the library without initialising it, then unloads it. Returns when it
  // is usable; throws otherwise.
  static void ValidateNodeAllocationPlugin(const char *PluginKey, const char *PluginPath);
};

// Installs the plug-in constructors in the partitions' directory (KNAllocPluginDir). Main
// thread, at start-up.
void KPluginRegister();
