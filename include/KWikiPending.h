// Functions of later subsystems that the Wiki records call already
// (src/kuvo/rm/KWikiPending.cpp). Each has its final name and signature and the least
// behaviour its callers need until its own subsystem replaces it. Main thread.
#pragma once

#include <string>

#include "kuvo.h"

// -- the PBS-family nodes specification

// Reads a PBS nodes specification ("2:ppn=4+node01") into J's requirements and TaskList (may
// be null; TaskListSize entries). The reader is still to come: FAILURE, J unchanged.
int KJobGetPBSTaskList(kjob_t *J, const char *TaskString, int *TaskList, int TaskListSize,
                       kbool_t IsExact, kbool_t AdjustJob, kbool_t IsVNode, krm_t *R,
                       char *EMsg);

// -- virtual machines

// Maps the machine names of a host list to the names of the nodes they run on. The machine
// tables are still to come: the names stay as they are (*PNString = VMString). FAILURE for
// null arguments.
int KVMStringToPNString(const char *VMString, std::string *PNString);
