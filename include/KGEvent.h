// Generic-event descriptions: the table of configured events (GEVENTCFG) kept by name. Event
// lists on objects, their processing and their XML come with the event handling itself.
// Main thread only.
#pragma once

#include "kuvo.h"

// Registers a zeroed description under Name unless one exists. SUCCESS when it exists or was
// added; FAILURE for a null or empty Name, a name of KMAX_NAME characters or more, or no memory.
int KGEventAddDesc(const char *Name);

// SUCCESS with the description of Name in *DP (borrowed: valid until KGEventDescReset);
// FAILURE, *DP null, when there is none.
int KGEventGetDescInfo(const char *Name, kgevent_desc_t **DP);

// Number of descriptions.
int KGEventGetDescCount();

// Removes every description (start-up state).
void KGEventDescReset();
