// Job submission on the main thread: turns each job element of a submit request into a job of
// the internal queue, validates it, migrates it to a workload resource manager or leaves it
// queued, and replies with its id. Main thread only.
#pragma once

#include <string>

struct kjob_t;
struct ksocket_t;
struct kvc_t;
struct kxml_t;

// Submits the job elements of request RE for requestor Auth ("peer:NAME" for a peer
// scheduler). S is the client's socket, or null on the queued road, where ID (1 or more) is
// the number drawn in advance. *JP (may be null) gets each job as it is made. Msg (may be
// null, 1024 bytes) gets a short reason on FAILURE. SUCCESS when every element was handled;
// FAILURE at the first rejected job (jobs made before it stay) or a refused request. A
// rejected job is removed again. The owner of a user's job is always the requestor.
int KUIJobSubmit(ksocket_t *S, const char *Auth, int ID, kxml_t *RE, kjob_t **JP, char *Msg);

// Why the name job element JE asks for (its "JobName" child) is refused (KJobNameRefusal),
// or null when it asks for none or a valid one. Any thread (reads JE only).
const char *KUIJobSubmitNameRefusal(const kxml_t *JE);

// Runs the server submit filter (KSched.ServerSubmitFilter) over job element *JEP: on
// SUCCESS *JEP may be the filter's element (owned by the caller, who must destroy it when it
// differs from the one given). FAILURE with EMsg (1024 bytes) on a filter failure, time-out
// or output that is not XML.
int KUIJobSubmitFilterXML(kxml_t **JEP, char *EMsg);

// The first of J's parent containers that J created (its CreateJob names J), borrowed; null
// for none or a null J. A submission's XML reply names it in a "CreatedVC" child.
const kvc_t *KUIJobSubmitCreatedVC(const kjob_t *J);

// The names of the jobs sharing a virtual container with J, J's own in the middle, each
// followed by one blank; "" for a null J.
std::string KUIJobSubmitVCJobsToString(kjob_t *J);

// Checks J's QoS at submission; on FAILURE Line (LineSize bytes) holds the error line.
int __KUIJobCtlSubmitCheckQOS(kjob_t *J, char *Line, int LineSize);

// Marks *JP removed, records its transition and removes it; clears *JP. 1 when a job was
// removed, 0 otherwise.
int __KUIJobSubmitRemove(kjob_t **JP);

// Publishes and logs KWM_JOB_REJECT for J with Text. FAILURE for a null J.
int __KUIJobCtlSubmitLogRejectEvent(kjob_t *J, const char *Text);
