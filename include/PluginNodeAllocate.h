// Node-allocation plug-ins: site libraries loaded at run time that choose a job's nodes.
// A partition whose policy is PLUGIN owns one (kpar_t::NodeAllocationPlugin) and deletes it
// when the policy changes or the partition is destroyed.
#pragma once

struct kjob_t;
struct knl_t;

class PluginNodeAllocate {
 public:
  PluginNodeAllocate() = default;
  // Loading, naming and calling the library are still to come; deleting releases it.
  virtual ~PluginNodeAllocate() = default;
  PluginNodeAllocate(const PluginNodeAllocate &) = delete;
  PluginNodeAllocate &operator=(const PluginNodeAllocate &) = delete;

  // Chooses J's nodes from its feasible lists FMNL (one per requirement): for requirement r
  // writes them into BestList[r] from NodeIndex[r] on, advances NodeIndex[r], adds to
  // TaskCount[r] and NodeCount[r] and ends the list. The caller judges the result by those
  // counts. Handing the request to the library is still to come: nothing is chosen, 0.
  virtual int Run(const kjob_t *, const knl_t *, int *, knl_t **, int *, int *) const
  {
    return 0;
  }
};
