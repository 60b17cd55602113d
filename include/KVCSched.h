// Virtual containers: joint scheduling of a container tree's held jobs at one guaranteed
// common start (the container action "schedulevc"). Main thread only.
#pragma once

#include <string>

struct kjob_t;
struct kvc_t;

// Schedules VC's held jobs (and the creating jobs of its open workflows) jointly: a temporary
// combination job holding copies of all their requirements is reserved at its earliest
// start, no earlier than VC's requested start time (which it must then meet); each
// requirement's reservation is handed to the job (or workflow) it came from as a single-use
// user reservation, becomes a member of VC, and the bound jobs lose their user hold. The
// temporary objects are released on every path. SUCCESS with *StartDate; SUCCESS with 0 when
// nothing qualified; FAILURE otherwise. Msg always gets a text (except for null arguments);
// on success it is left for the caller.
int KVCGetGuaranteedStartTime(kvc_t *VC, long *StartDate, std::string *Msg);

// Builds the combination job of VC's qualifying jobs and open workflows (member of VC):
// *J is the job, null when nothing qualified. FAILURE, no job left, for a null VC, more than
// 32 requirements in all, an open workflow without its creating job, or a job that cannot be
// made. J may be null.
int KVCJointScheduleJobs(kvc_t *VC, kjob_t **J);
