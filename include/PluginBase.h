// One loaded plug-in library: loads it and checks the three descriptive data symbols every
// plug-in exports (PLUGIN_NAME, PLUGIN_VERSION "1.0", PLUGIN_TYPE the owner's type).
#pragma once

#include <string>

class PluginBase {
 public:
  // Loads AbsFilePath and checks its symbols against Type. Throws PluginException; a
  // library that fails a check is unloaded first.
  PluginBase(const std::string &AbsFilePath, const std::string &Type);
  // Unloads the library; errors are ignored.
  virtual ~PluginBase();
  PluginBase(const PluginBase &) = delete;
  PluginBase &operator=(const PluginBase &) = delete;

  virtual const char *Name() const { return mPluginName.c_str(); }
  virtual const char *FileName() const { return mFileName.c_str(); }
  virtual const char *PluginType() const { return mPluginType.c_str(); }
  virtual const char *PluginApiVersion() const { return mPluginApiVersion.c_str(); }

 protected:
  // No library: for plug-in objects that override every use of it (test doubles).
  PluginBase() = default;

  std::string mFileName;         // absolute path of the library
  std::string mPluginName;       // the library's PLUGIN_NAME
  std::string mPluginApiVersion; // the library's PLUGIN_VERSION
  std::string mPluginType;       // the type the owner expects
  void *libHandle = nullptr;     // owned: the loaded library; null before loading
};
