// Job records for the job tests: made and freed without the job tables.
#pragma once

struct kjob_t;
struct kreq_t;

// Resets the scheduler record, the name defaults and the stand-in tables the job units use.
void KJobTestReset();
// A new job named Name with one requirement; free with KJobTestFree.
kjob_t *KJobTestNew(const char *Name);
// Frees *JP with everything the job units may have given it; *JP becomes null.
void KJobTestFree(kjob_t **JP);
// Adds a requirement to J and returns it.
kreq_t *KJobTestAddReq(kjob_t *J);
// Gives J a group record named Name.
void KJobTestSetGroup(kjob_t *J, const char *Name);
