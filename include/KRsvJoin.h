// Merging one reservation into another (join), moving a reservation onto another's resources
// (migration), and placing a reservation before a deadline. Main thread only.
#pragma once

struct kjob_t;
struct knl_t;
struct krsv_t;

// Merges CR into R: R takes the nodes of both and per-task resources that add up to both
// totals; CR is ended (cancel pending, end now - 1, no expiry) and its status check removes
// it. FAILURE, nothing changed, for null arguments or R equal to CR ("cannot join
// reservations (invalid parameters)\n" in EMsg when given), for two reservations that hold
// no processors and no generic resources, or for generic-resource-only reservations on
// different nodes (message in EMsg). N.B. CR may be freed when this returns SUCCESS.
int KRsvJoin(krsv_t *R, krsv_t *CR, char *EMsg);

// Moves R onto CR's resources: R takes CR's nodes and per-task resources and CR is ended as
// in KRsvJoin. FAILURE, nothing changed, for a null R or CR or R equal to CR.
// N.B. CR may be freed when this returns SUCCESS.
int KRsvMigrate(krsv_t *R, krsv_t *CR);

// Places R at the earliest start its resources allow (through its pseudo-job) so that it ends
// by Deadline: on SUCCESS R's start is that start and its end start + Duration. FAILURE, R's
// times unchanged, when no start is found or the window would pass the deadline; EMsg (may be
// null, 1024 bytes) says why.
int KRsvCreateDeadlineRsv(krsv_t *R, long Duration, long Deadline, char *EMsg);

// Where KRsvCreateDeadlineRsv finds a start; null members restore the defaults. For tests.
struct krsvdeadline_t {
  int (*ToJob)(krsv_t *R, kjob_t *J); // KRsvToJob
  int (*GetEStartTime)(kjob_t *J, knl_t *MNodeList, long *StartTime, char *EMsg);
};
void KRsvDeadlineSetPlacement(const krsvdeadline_t *P);
