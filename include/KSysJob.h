// System jobs made by the scheduler itself: the action jobs of templates (destroy, migrate,
// modify) and the node operations (power, reset, provisioning, storage, VM mapping). Main
// thread only.
#pragma once

#include <string>
#include <vector>

#include "kuvo-jobenum.h"

struct knl_t;

// A power request: per generated job (by position), the names of the jobs it waits for.
struct kpowerreq_t {
  std::vector<std::vector<std::string>> Dependencies;
};

// *ATJP becomes the action template TJ names for Action (DESTROY, MIGRATE, MODIFY). FAILURE,
// *ATJP null, when TJ has no extensions, for another action, or when no such template exists.
int KTJobFindByAction(const kjob_t *TJ, KTJobActionTemplateEnum Action, kjob_t **ATJP);

// Generates the Action job of every template applied to J (J's TSets) whose action template
// is a generic system-job template. NodeName (may be null) is a migration's destination;
// User (may be null or empty) owns the new jobs instead of J's user. The submission document
// is built as an XML tree. SUCCESS with the first kept job in *NewJP (may be null) when at
// least one job was kept; FAILURE otherwise.
int KTJobCreateByAction(kjob_t *J, KTJobActionTemplateEnum Action, const char *NodeName,
                        kjob_t **NewJP, const char *User);

// Generates system jobs of kind Type (osprovision to vmmap) for node list NL, J's allocation
// or J's task count; see the header of KSysJob.cpp for the arguments by kind. What can refuse
// the request (the kind, a vmmap request without its VM, an empty request, the accounting
// manager) is checked before any job is made; when a later step fails every job already made
// is cancelled, so no job is left marked as a system job without its system-job record.
// The generated jobs are appended to JArray (may be null). SUCCESS or FAILURE.
int KUGenerateSystemJobs(const char *Auth, kjob_t *J, const knl_t *NL, KSystemJobTypeEnum Type,
                         const char *Name, int IArg, void *OpInfo, void *Data,
                         kbool_t IsPrologue, kbool_t OnePerNode, const kbitmap_t *CMFlags,
                         karray_t *JArray);

