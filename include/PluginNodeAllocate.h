// Node-allocation plug-ins: site libraries loaded at run time that choose a job's nodes
// (include/kuvo-nalloc.h is the library's side). A partition whose policy is PLUGIN owns one
// (kpar_t::NodeAllocationPlugin) and deletes it when the policy changes or the partition is
// destroyed. Code below the plug-in library reaches it only through virtual operations.
#pragma once

#include <string>

#include "PluginBase.h"
#include "kuvo-nalloc.h"
#include "kuvo-job.h"

struct kjob_t;
struct knl_t;

class PluginNodeAllocate : public PluginBase {
 public:
  // Loads and checks the library (type "NodeAllocation"), looks up initialize, finish and
  // node_allocate, and unless ValidateOnly calls initialize(PluginKey). Throws
  // PluginException ("initialize api failed" when initialize does not answer 0); the
  // library is unloaded again on failure.
  PluginNodeAllocate(const std::string &PluginKey, const std::string &AbsFileName,
                     bool ValidateOnly);
  // An object without a library: Run chooses nothing. For doubles that override Run.
  PluginNodeAllocate() = default;
  // Calls finish unless ValidateOnly; the base unloads the library.
  ~PluginNodeAllocate() override;

  // Chooses J's nodes from its feasible lists NL (one per requirement): for requirement r
  // writes them into BestList[r] from NodeIndex[r] on, advances NodeIndex[r], adds to
  // TaskCount[r] and NodeCount[r] and ends the list. A failed or rejected answer writes
  // nothing. Always 1: the caller judges the result by the counts.
  virtual int Run(const kjob_t *J, const knl_t *NL, int *NodeIndex, knl_t **BestList,
                  int *TaskCount, int *NodeCount) const;
  // 1 when every record's return list is acceptable: no more nodes than offered, each one
  // of the record's offered nodes and named once, together exactly meeting the task count
  // (and memory when asked), with no surplus node. 0 after a TRACE1 line otherwise.
  int CheckResults(int ContainerCount, const nalloc_container_t *Containers) const;

  const std::string &KeyName() const { return mKeyName; }

 private:
  void *mDataHandle = nullptr;          // the library's state from initialize
  node_allocate_t mRunAPI = nullptr;    // the library's node_allocate
  plugin_init_t mInitAPI = nullptr;     // the library's initialize
  plugin_finish_t mFiniAPI = nullptr;   // the library's finish
  std::string mKeyName;                 // the partition's name
  bool mValidateOnly = false;           // made only to test the library: never initialised
};
