// Applying job templates to a job. The template's values reach the job's generic attributes,
// flags, name (templates that keep the resource manager's job number), priorities, first
// requirement, node count, geometry, credentials and effective user, wall time, processor
// limit, per-requirement generic resources, memory, swap, disk, features and preferences,
// command, environment, working directory, arguments, job group, reservation, triggers and
// trigger texts, description, node priority and template lists. A set template also makes
// generic, data-staging and VM-tracking system jobs, tells the destination resource manager
// changed accounts, classes, wall times and memory, and builds workflows
// (include/KJobWorkflow.h). Main thread only.
#pragma once

struct kjob_t;
struct kreq_t;

// Raises the memory of requirement RQ of a VM-creating job J to its image size (the
// requirement library's KReqSetImage); null: memory is left as it is.
typedef int (*kjobtemplateimagefn_t)(kjob_t *J, kreq_t *RQ);
// Sets the image-size rule templates apply after an operating system (start-up, tests).
void KJobTemplateSetImageFn(kjobtemplateimagefn_t Fn);

// Fills what J left unset from default template TJ and records TJ in J's TSets. FAILURE for
// null arguments.
int KJobApplyDefTemplate(kjob_t *J, kjob_t *TJ);

// Forces set template TJ's values on J (a HOLD action holds J once, a CANCEL action marks J
// cancelled and applies nothing else), gives J template extensions and records TJ in TSets.
// FAILURE for null arguments, an incomplete system-job template, a VM id that is missing or
// taken, a wall time the PBS-family destination refuses, a workflow that cannot be built, or
// when the extensions cannot be made; what was applied before stays. EMsg (may be null,
// 1024 bytes) is emptied first and then says why. A credential the template cannot set is
// logged and noted among J's messages, and the rest is still applied.
int KJobApplySetTemplate(kjob_t *J, kjob_t *TJ, char *EMsg);

// Clears in J's SpecFlags and Flags every job flag set in unset template UJ's SpecFlags.
// FAILURE for null arguments.
int KJobApplyUnsetTemplate(kjob_t *J, kjob_t *UJ);

// True when template TJ fully describes a generic system job: TJ is a template marked as a
// generic system job whose generic trigger exists, has a non-zero time-out, fires on the
// start event and runs a non-empty exec action. False for a null TJ.
bool KJobTemplateIsValidGenSysJob(const kjob_t *TJ);
// The same for a data-staging system job, except that no time-out is required.
bool KJobTemplateIsValidDataStagingSysJob(const kjob_t *TJ);
