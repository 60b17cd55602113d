// The completed-job lookup as the checkpoint reaches it: the checkpoint restores completed
// jobs by name through the job library's table (include/KJobDir.h). Main thread only.
#pragma once

struct kjob_t;

// SUCCESS with the completed job named Name in *JP; FAILURE, *JP null, when there is none.
int KCJobFind(const char *Name, kjob_t **JP);
