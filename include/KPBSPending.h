// Functions of the PBS-family driver that the node-specification reader calls already. Each
// has its final name and signature; its body (src/kuvo/rm/KPBSPending.cpp) does the least
// its callers need until the driver is built.
#pragma once

struct kjob_t;

// Places the tasks of a job with accelerator or whole-node requests from the execution
// host list TaskString into TaskList (node indices ended by -1; may be null). SUCCESS.
int KPBSJobGetAcceleratorExecHList(kjob_t *J, char *TaskString, int *TaskList);
