// Making a job's credentials carry the limits configured for DEFAULT credentials: limits of
// a default credential, and per-credential limits set for the DEFAULT member inside another
// credential, take effect for a real credential only once it has records of its own. Main
// thread only.
#pragma once

struct kjob_t;

// For each credential X of J (user, group, class, QoS, account; a missing one is skipped),
// with D the default credential of X's type: merges D's active and idle generic-resource
// limits into X's own (missing names only; an idle record is made for X when D has idle
// generic limits), then, for each other credential Y of J, over Y's active and then idle
// pairing table for X's type: when the table holds a DEFAULT entry (under D's name) and
// X's entry is missing or was itself copied from the DEFAULT entry (Inherited), X's entry is
// made or refreshed from it (limits copied, usage kept, Inherited set). Entries set by
// configuration are never touched, nor the DEFAULT entries themselves (also when X is D).
// Always SUCCESS.
//
// A set of credentials (and DEFAULT records) already made at the current credential
// settings count (KCredGen.h) is not walked again: the walk would copy what it copied.
int KJobVerifyPolicyStructures(const kjob_t *J);

// Forgets which credential sets were made (this thread's): the next call for each walks
// again. For tests that compare the skip with a walk every time.
void KJobVerifyPolicyForget();
