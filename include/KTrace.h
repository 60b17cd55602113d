// Workload trace records: the reader that turns one event-file job line into a job record,
// the completed-job query over the event records, the template trace builder and the VM
// resource text of VM event records. Main thread only.
#pragma once

#include <string>

#include "kuvo-sched.h"

struct kjobconstraint_t;
struct kvm_t;
struct kevent_itr_t;

// Reads the trace line at Buffer into the temporary job J (marked temporary here). TraceLen
// (may be null): in, the line length when the text has no newline; out, the characters
// consumed (line plus one). Mode is ksmSim (trace cache) or ksmProfile (completed-job
// query). Every line is counted in KSim.JTLines; job records in ProcessJC; rejections in
// RejectJC and RejReason. SUCCESS when J holds a job of the trace; FAILURE otherwise, with
// J's contents released on rejections after the header. EMsg (may be null) is cleared.
int KTraceLoadWorkload(const char *Buffer, int *TraceLen, kjob_t *J, KSchedModeEnum Mode,
                       char *EMsg);

// Clears the process-wide count of scheduler messages the reader added (tests).
void KTraceResetMessageCount();

// Completed jobs between StartTime and EndTime that match JC (may be null: all) from the
// event records, into JList (BufSize records; at most BufSize - 1 filled, an empty name after
// the last). Returns the match result (1 full list, 2 events used up, 0 unreadable file), or
// FAILURE for a null JList or when the event query cannot start.
int KTraceQueryWorkload(long StartTime, long EndTime, kjobconstraint_t *JC, kjob_t *JList,
                        int BufSize);
// Steps Itr, adding the matching job records to JList from *JobIndex on (at most MaxJobs
// entries in all). *JobIndex out: the entries filled. Returns 1 when MaxJobs were found, else
// the iterator's last result.
int KTraceGetWorkloadMatch(kevent_itr_t *Itr, kjobconstraint_t *JC, kjob_t *JList,
                           int *JobIndex, int MaxJobs);

// One synthetic trace line (newline-ended, at most BufSize - 1 characters) from the workload
// profile named after the ":" of KSim.WorkloadTraceFile. FAILURE (Buffer empty) for a null
// Buffer or an empty choice in the profile.
int KTraceCreateJob(char *Buffer, int BufSize);
// Forgets the profile tables, the template counter and the random state (tests).
void KTraceResetTemplate();

// VM's resources as the detail text of a VM event record into Out (cleared first): blank
// separated values, or NAME=value pairs when the event-file format is WIKI. FAILURE for a
// null VM.
int KTraceBuildVMResource(kvm_t *VM, std::string &Out);
