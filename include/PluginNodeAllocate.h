// Node-allocation plug-ins: site libraries loaded at run time that choose a job's nodes.
// A partition whose policy is PLUGIN owns one (kpar_t::NodeAllocationPlugin) and deletes it
// when the policy changes or the partition is destroyed.
#pragma once

class PluginNodeAllocate {
 public:
  PluginNodeAllocate() = default;
  // Loading, naming and calling the library are still to come; deleting releases it.
  virtual ~PluginNodeAllocate() = default;
  PluginNodeAllocate(const PluginNodeAllocate &) = delete;
  PluginNodeAllocate &operator=(const PluginNodeAllocate &) = delete;
};
