// The shape of a one-requirement job (src/kuvo/req/KReqShape.cpp): the job and requirement
// fields the per-node tests of a feasible-list search read at an unbounded start time, apart
// from the task and node counts, the wall-clock limit and the credential list. Jobs of one
// shape get the same feasible list, so lists may be shared between them.
#pragma once

#include "kuvo.h"

struct kbfshape_t {
  kbitmap_t Flags, SpecFlags, IFlags, PAL;
  const void *U = nullptr, *G = nullptr, *A = nullptr, *C = nullptr, *Q = nullptr;
  const void *SubmitRM = nullptr, *WorkloadRM = nullptr;
  unsigned char NewTaskDefinition = 0;
  int RMIndex = 0, PtIndex = 0, Opsys = 0, Arch = 0, MinProcSpeed = 0, TasksPerNode = 0;
  int ReqMem = 0, Procs = 0, Mem = 0, Swap = 0, Disk = 0;
  int VMUsagePolicy = 0, NAccessPolicy = 0, ReqFMode = 0, ExclFMode = 0;
  int ReqNR[KMAX_REQNR] = {};
  char ReqNRC[KMAX_REQNR] = {};
  kbitmap_t ReqFBM, ExclFBM, ReqFlags;

  // TRUE when J (one requirement) has this shape.
  bool Matches(const kjob_t *J) const;
};

// Fills S with the shape of J's first requirement.
void KReqShapeOf(const kjob_t *J, kbfshape_t *S);
// TRUE when J has one requirement and every field the shape does not hold is empty (host
// lists, a required reservation, a system job, generic resources, attribute and optional
// requirements, NUMA tasks, node sets).
bool KReqShapeEligible(const kjob_t *J);
// FALSE when N's tests read what the shape leaves out: an access list (credential list), a
// wall-clock limit, or a partition with shared memory (node-access policy of the job).
bool KReqShapeNodeShareable(const knode_t *N);
