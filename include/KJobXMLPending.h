// The job XML writer of the job model's other share, used by the checkpoint records already
// (KJobXMLPending.cpp); the full attribute set comes with that share. Main thread only.
#pragma once

#include "kuvo.h"

// Adds the attributes of JAList (KJobAttrEnum values ended by kjaLAST; kjaNONE entries are
// passed over) that have a value to the element *EP, created as "job" when null. RQAList
// (requirement attributes; null = all) and the switches are kept for callers. The attributes
// written so far: State, SubmissionTime, StartTime, CompletionTime, CompletionCode, JobName,
// DRMJID, MasterHost, SubmitString, AllocNodeList and TaskMap. FAILURE for a null J or EP or
// when the element cannot be made.
int KJobToXML(kjob_t *J, kxml_t **EP, const int *JAList, const int *RQAList, const char *NullVal,
              kbool_t IsCP, kbool_t Other);
