// Loading of site plug-in libraries. The manager reports every failure by throwing a
// PluginException with a description; callers catch it and turn it into messages.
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
  // A new node-allocation plug-in for partition PluginKey from the library PluginPath, owned
  // by the caller. Throws PluginException on any failure.
  static PluginNodeAllocate *CreateNodeAllocationPlugin(const char *PluginKey, const char *PluginPath);
};
