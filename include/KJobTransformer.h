// Reshaping a job into its alternative forms while a scheduling pass tries them one by one:
// the other shapes listed with the job (task counts with their walltimes), or, for a job
// that asks for a generic resource naming a whole type, each member of that type in turn.
// The transformer only edits the job record; choosing nodes and the best form is the
// caller's work. Main thread only, like the job record.
//
// Calling order: construct; loop on TransformJobForScheduling while it succeeds, testing
// each form and writing BestIndex = Index for the one kept; UntransformJob; when one was
// kept, TransformJobToBestShape; destroy.
#pragma once

#include "kuvo.h"

// Alternative shapes a job may list: TaskRequestList[1] to [8] with SpecWCLimit[1] to [8].
constexpr int KMAX_JOB_SHAPE = KMAX_TASKREQLIST - 1;

class kjobtransformer_t {
 public:
  // Remembers J's walltime, task counts and generic-resource requests, and finds the type
  // resource J asks for (GType, -1 when none). Does not change J.
  explicit kjobtransformer_t(const kjob_t &J);
  ~kjobtransformer_t();
  kjobtransformer_t(const kjobtransformer_t &) = delete;
  kjobtransformer_t &operator=(const kjobtransformer_t &) = delete;

  // Applies the next alternative (Index advances): the next shape, or, with a type resource,
  // the next member of the type on top of the remembered form. SUCCESS when one was
  // applied; FAILURE when none is left (with a type resource the job is then back in its
  // remembered form; a shape walk leaves the last applied shape in place).
  int TransformJobForScheduling(kjob_t &J);
  // Puts back the remembered form and recomputes the processor count for shape 0.
  void UntransformJob(kjob_t &J);
  // Applies alternative BestIndex (set by the caller, after UntransformJob). An index that
  // names no shape (outside 1..KMAX_JOB_SHAPE) or no registered member changes nothing.
  void TransformJobToBestShape(kjob_t &J);

  long OrigWCLimit = 0;                 // seconds: SpecWCLimit[0] when made
  int OrigTC[KMAX_REQ_PER_JOB] = {};    // each requirement's TaskRequestList[0] when made
  int GType = -1;                       // registry index of the type resource asked for; -1 = none
  int Index = 0;                        // alternative applied last: shape number or member index
  int BestIndex = -1;                   // alternative the caller kept; -1 = none (caller writes)
  ksnl_t OrigGRes[KMAX_REQ_PER_JOB];    // each requirement's DRes.GenericRes when not empty

 private:
  int __TransformShape(kjob_t &J);
  int __TransformGRes(kjob_t &J);
  void __ApplyShape(kjob_t &J, int Shape);

  int OrigTaskCount[KMAX_REQ_PER_JOB] = {}; // each requirement's TaskCount when made
  int OrigRequestTC = 0;                    // Request.TC when made
};
