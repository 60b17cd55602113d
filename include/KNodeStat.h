// Node usage statistics: the category of what a node is doing, the per-iteration sums of its
// profile statistics, the elastic processor-seconds of dynamic nodes and the node's charge
// rate. Main thread only: the sums are read by the statistics profile on the same thread.
#pragma once

struct knode_t;
struct knust_t;

// Sets Cat and RCat of the record *StatP from N's started reservations and state: RCat is
// the category the reservations give (0 for none), Cat the one recorded. A reservation
// subtype without a category of its own is recorded as kncOther. FAILURE, nothing written,
// for a null N, StatP or *StatP.
int KNodeGetCat(const knode_t *N, knust_t **StatP);

// Adds one iteration of every profiled node's condition (or of SN's alone when SN is not
// null) to its running totals and its current profile interval. A node is profiled when its
// ProfilingEnabled is 1, or 2 while the template node's is 1, and it has an interval. After
// a pass over the whole table the summed watts of idle nodes go to the global partition's
// statistics. SUCCESS.
int KNodeUpdateProfileStats(knode_t *SN);

// Adds (now - KSched.IntervalStart) x configured processors of every dynamic node to the four
// elastic processor-second counters of the global partition's statistics. Now is the wall
// clock (KSched.Time in simulation). SUCCESS; nothing without a global partition.
int KNodeUpdatePSUsage();

// TRUE when N (may be null: FALSE) has a time to live.
bool KNodeIsDynamic(const knode_t *N);

// N's charge rate when not 0, else the template node's when not 0, else 1.0; 0.0 for null N.
double KNodeGetChargeRate(const knode_t *N);
