// Operations that tie a job to other jobs or to outside consumers: array sub-jobs bound to
// their master (kjob_t::VerifyRavlenArrayStatus), cancelling the jobs a job's dependencies
// name, submitting a job from a job description record, and telling the analytics product
// when a job's queue status changes. Main thread only.
#pragma once

#include "kuvo.h"

// Cancels, depth first, the live jobs J's dependencies name (with the message "Canceling
// dependent job"), each after the jobs its own dependencies name. With IsTemplateDependency
// a job not created by a template dependency is left alone (and its dependencies too). Under
// the scheduler flag "cancelfaileddependencyjobs" each cancelled job gets completion code
// 271. Each job is visited once, so a dependency cycle ends; J itself is never cancelled.
void KJobDestroyAllDependentJobs(kjob_t *J, kbool_t IsTemplateDependency);

// Submits a new job to the internal queue from the job description JSpec and copies JSpec's
// full definition into it. *JP (may be null) gets the new job (borrowed from the job table).
// FAILURE with Msg (may be null, 1024 bytes) for a null JSpec ("internal error\n"), a
// document that cannot be written ("could not convert to XML\n") or a refused submission.
int KJobSubmitFromJSpec(kjob_t *JSpec, kjob_t **JP, char *Msg);

// Works out J's queue status (active, blocked, eligible, or none for an ended job or a
// finished array) and sends J to the analytics product when it differs from the status last
// sent, or none was sent. SUCCESS always.
int KJobCheckLastQueueStatus(kjob_t *J);

// Sends every live job flagged kjifSendToPellune to the analytics product. SUCCESS always.
int KJobSendJobsToPellune();
