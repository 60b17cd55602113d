// The scheduler's side of a node-allocation plug-in (include/PluginNodeAllocate.h).
#include "PluginNodeAllocate.h"

#include <exception>
#include <set>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "PluginManager.h"
#include "kuvo-global.h"

// Binds the three entry points of a node-allocation library and drives them: initialize on
// construction, node_allocate for each Run and finish on destruction, with mDataHandle passed to
// all three. Run copies the job's requirements and candidate nodes into plain structures, makes
// the call, and has CheckResults examine the answer before it writes to the caller's arrays.
// Chosen nodes come back as pointers to offered entries, whose positions lead back to the
// scheduler's own nodes. In validate-only mode the entry points are looked up but not called.
#define KNALLOC_MAX_REQ 32 // requirements handed to a library in one call

PluginNodeAllocate::PluginNodeAllocate(const std::string &PluginKey,
                                       const std::string &AbsFileName, bool ValidateOnly)
    : PluginBase(AbsFileName, "NodeAllocation"), mKeyName(PluginKey), mValidateOnly(ValidateOnly)
{
  mInitAPI = reinterpret_cast<plugin_init_t>(PluginManager::LoadSymbol(libHandle, "initialize"));
  mFiniAPI = reinterpret_cast<plugin_finish_t>(PluginManager::LoadSymbol(libHandle, "finish"));
  mRunAPI = reinterpret_cast<node_allocate_t>(PluginManager::LoadSymbol(libHandle, "node_allocate"));
  if (mValidateOnly)
    return;
  int RC = 1;
  try {
    RC = mInitAPI(mKeyName.c_str(), &mDataHandle);
  } catch (const std::exception &E) {
    throw PluginException(std::string("initialize api failed: ") + E.what());
  } catch (...) {
    throw PluginException("initialize api failed");
  }
  // Throwing here means this class's destructor does not run, so finish is not called after a
  // failed initialize. The base part is already built, so its destructor still unloads the
  // library.
  if (RC != 0)
    throw PluginException("initialize api failed");
}

PluginNodeAllocate::~PluginNodeAllocate()
{
  if (mValidateOnly || mFiniAPI == nullptr)
    return;
  try {
    mFiniAPI(mDataHandle);
  } catch (...) {
  }
}

// What one call hands the library for one requirement; the arrays outlive the call.
struct __NAPRecord {
  std::vector<nalloc_node_t> Pool;
  // These point into Pool in node-list order, so Pool must not be resized once they are set, or
  // they would dangle.
  std::vector<nalloc_node_t *> Available;
  std::vector<nalloc_node_t *> Returned;
};

int PluginNodeAllocate::Run(const kjob_t *J, const knl_t *NL, int *NodeIndex, knl_t **BestList,
                            int *TaskCount, int *NodeCount) const
{
  if (J == nullptr || NL == nullptr || mRunAPI == nullptr)
    return 1;
  int Count = 0;
  while (Count < KNALLOC_MAX_REQ && Count < KMAX_REQ_PER_JOB && J->Req[Count] != nullptr)
    Count++;

  // Both vectors get their full size up front, since C keeps raw pointers into the arrays held by
  // Recs.
  std::vector<__NAPRecord> Recs(Count);
  std::vector<nalloc_container_t> C(Count);
  for (int R = 0; R < Count; R++) {
    const kreq_t *RQ = J->Req[R];
    const int F = KNLCount(&NL[R]);
    __NAPRecord &Rec = Recs[R];
    Rec.Pool.assign(F, nalloc_node_t{});
    Rec.Available.assign(F, nullptr);
    Rec.Returned.assign(F, nullptr);
    // The requirement's tasks per node: 8 tasks on 2 nodes offers each node with 4. A result of 0
    // means there is no such share, and the count from the node list is offered instead.
    const int Mapped = (RQ->NodeCount >= 1) ? RQ->TaskCount / RQ->NodeCount : 0;
    for (int K = 0; K < F; K++) {
      knode_t *N = nullptr;
      int TC = 0;
      KNLGetValAtIndex(&NL[R], K, &N, &TC);
      // A null node still gets an entry, so that index K means the same in Pool as in the node
      // list.
      Rec.Pool[K].name = (N != nullptr) ? N->Name : "";
      Rec.Pool[K].memory = (N != nullptr) ? N->ARes.Mem : 0;
      Rec.Pool[K].task_count = (Mapped >= 1) ? Mapped : TC;
      Rec.Available[K] = &Rec.Pool[K];
    }
    C[R].requirement.task_count = RQ->TaskCount;
    C[R].requirement.memory = RQ->ReqMem;
    C[R].available_node_count = F;
    C[R].available_nodes = Rec.Available.data();
    C[R].return_node_count = 0;
    C[R].return_nodes = Rec.Returned.data();
  }

  KLOG(7, fSCHED, klTRACE3, "Invoking Node allocation plugin: %s for Job: %s\n", mKeyName, J->Name);
  int RC = 1;
  try {
    RC = mRunAPI(mDataHandle, J->Name, Count, C.data());
  } catch (const std::exception &E) {
    KLOGEVENT(KWM_UNHANDLED_PLUGIN_EXCEPTION, mKeyName, E.what());
    RC = 1;
  } catch (...) {
    KLOGEVENT(KWM_UNHANDLED_PLUGIN_EXCEPTION, mKeyName, "unknown exception");
    RC = 1;
  }
  if (RC != 0) {
    KLOG(3, fSCHED, klTRACE1, "Node allocation plugin: %s returned failure\n", mKeyName);
    return 1;
  }
  // The caller's lists and counters are still untouched here, so a refused answer leaves them as
  // they were.
  if (CheckResults(Count, C.data()) != 1) {
    KLOG(3, fSCHED, klTRACE1,
         "Node allocation plugin: %s returned returned succes but did not meet the "
         "constraints--aborting.\n",
         mKeyName);
    return 1;
  }

  for (int R = 0; R < Count; R++) {
    for (int I = 0; I < C[R].return_node_count; I++) {
      const nalloc_node_t *E = C[R].return_nodes[I];
      // CheckResults matched E against the offered entries, which were set to point into Pool, so
      // the distance is the node's index: an entry 3 places in is node 3 of NL[R].
      const int K = (int)(E - Recs[R].Pool.data());
      knode_t *N = nullptr;
      int TC = 0;
      KNLGetValAtIndex(&NL[R], K, &N, &TC);
      // The task count in the returned entry decides what is assigned; a value below 1 falls back
      // to the node list's count.
      const int Tasks = (E->task_count >= 1) ? E->task_count : TC;
      // NodeIndex[R] comes from the caller and is advanced here, so nodes are added behind those
      // already in the list, which is terminated after the last one.
      KNLSetNodeAtIndex(BestList[R], NodeIndex[R], N);
      KNLSetTCAtIndex(BestList[R], NodeIndex[R], Tasks);
      NodeIndex[R]++;
      TaskCount[R] += Tasks;
      NodeCount[R]++;
    }
    KNLTerminateAtIndex(BestList[R], NodeIndex[R]);
  }
  return 1;
}

// Returns 1 if the answer for every requirement holds and 0 at the first that does not. The order
// of the tests matters: the counts are checked before the array is walked, and an entry is checked
// for null and membership before it is read.
int PluginNodeAllocate::CheckResults(int ContainerCount, const nalloc_container_t *Containers) const
{
  for (int C = 0; C < ContainerCount; C++) {
    const nalloc_container_t &R = Containers[C];
    if (R.return_node_count > R.available_node_count) {
      KLOG(3, fSCHED, klTRACE1,
           "Node allocation plugin: %s  returned too many nodes for req %d.  %d nodes were "
           "available and %d were returned.\n",
           mKeyName, C, R.available_node_count, R.return_node_count);
      return 0;
    }
    if (R.return_node_count < 0 || (R.return_node_count > 0 && R.return_nodes == nullptr)) {
      KLOG(3, fSCHED, klTRACE1, "Node allocation plugin: %s  returned no node list for req %d.\n",
           mKeyName, C);
      return 0;
    }
    const std::set<const nalloc_node_t *> Offered(R.available_nodes,
                                                  R.available_nodes + R.available_node_count);
    std::set<const nalloc_node_t *> Seen;
    long long Tasks = 0, Memory = 0;
    // With 8 tasks wanted, no memory demand and entries of 4, 4 and 1, the sum is 8 before the
    // third entry, so the answer is refused. The same entries ordered 1, 4, 4 pass, because the
    // sum is only 5 before the last.
    for (int I = 0; I < R.return_node_count; I++) {
      // Entries left after the demand was met are surplus.
      if (I > 0 && Tasks >= R.requirement.task_count &&
          (R.requirement.memory == 0 || Memory >= R.requirement.memory)) {
        KLOG(3, fSCHED, klTRACE1,
             "Node allocation plugin: %s  returned %d nodes for req %d but met the requirements "
             "with the first %d nodes.\n",
             mKeyName, R.return_node_count, C, I);
        return 0;
      }
      const nalloc_node_t *E = R.return_nodes[I];
      if (E == nullptr) {
        KLOG(3, fSCHED, klTRACE1,
             "Node allocation plugin: %s  returned a NULL node for req %d at index %d.\n",
             mKeyName, C, I);
        return 0;
      }
      // Only offered entries may come back, each once: the result is read through them.
      if (Offered.count(E) == 0) {
        KLOG(3, fSCHED, klTRACE1,
             "Node allocation plugin: %s  returned a node that was not offered for req %d at "
             "index %d.\n",
             mKeyName, C, I);
        return 0;
      }
      if (!Seen.insert(E).second) {
        KLOG(3, fSCHED, klTRACE1,
             "Node allocation plugin: %s  returned node %s twice for req %d at index %d.\n",
             mKeyName, (E->name != nullptr) ? E->name : "", C, I);
        return 0;
      }
      Tasks += E->task_count;
      if (R.requirement.memory != 0)
        Memory += E->memory;
    }
    if (Tasks < R.requirement.task_count ||
        (R.requirement.memory != 0 && Memory < R.requirement.memory)) {
      KLOG(3, fSCHED, klTRACE1,
           "Node allocation plugin: %s  did not meet the requirements for req %d.  %d tasks "
           "required, %d tasks provided.  %d memory required, %d memory provided.\n",
           mKeyName, C, R.requirement.task_count, Tasks, R.requirement.memory, Memory);
      return 0;
    }
  }
  return 1;
}
