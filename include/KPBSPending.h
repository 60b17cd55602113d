// Functions of the PBS-family driver's job half that are called already: the node-
// specification reader and the driver's operation table. Each has its final name and
// signature; its body (src/kuvo/rm/KPBSPending.cpp) does the least its callers need until
// the job half of the driver is built.
#pragma once

#include "kuvo.h"

struct kjob_t;
struct krm_t;
struct ktrma_t;

// Places the tasks of a job with accelerator or whole-node requests from the execution
// host list TaskString into TaskList (node indices ended by -1; may be null). SUCCESS.
int KPBSJobGetAcceleratorExecHList(kjob_t *J, char *TaskString, int *TaskList);

// The driver's workload query: SUCCESS with no jobs until the job half is built.
int KPBSWorkloadQuery(krm_t *R, int *JCount, int *NewJCount, char *EMsg, KStatusCodeEnum *SC);
// The driver's job actions: FAILURE with "PBS job actions not available" until then.
int KPBSJobCancel(kjob_t *J, krm_t *R, const char *Message, char *EMsg, KStatusCodeEnum *SC);
int KPBSJobCkpt(kjob_t *J, krm_t *R, kbool_t TerminateJob, char *EMsg, int *SC);
int KPBSJobModify(kjob_t *J, krm_t *R, const char *Name, const char *Resource,
                  const char *Value, KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC);
int KPBSJobRequeue(kjob_t *J, krm_t *R, kjob_t **JPeer, char *EMsg, int *SC);
int KPBSJobResume(kjob_t *J, krm_t *R, char *EMsg, int *SC);
int KPBSJobSetAttr(kjob_t *J, krm_t *R, void *Value, const char *Name, ktrma_t *TA,
                   int *TaskList, kbool_t IsNew, int *SC);
int KPBSJobSignal(kjob_t *J, krm_t *R, int Signo, const char *Action, char *EMsg, int *SC);
int KPBSJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC);
int KPBSJobSubmit(const char *Description, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM,
                  char *JobID, char *EMsg, KStatusCodeEnum *SC);
int KPBSJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *SC);
