// Reservation groups, generated reservation names and the reservation counter, and changes of
// a reservation's time frame. Main thread only.
#pragma once

#include <vector>

#include "kuvo.h"

// The latest end a reservation may have.
#define KRSV_MAX_END 2139999999L

// Changes R's start (kraStartTime), end (kraEndTime) or duration (any other attribute) to
// Value (kSet), or by Value (kAdd, kDecr), in signed 64-bit arithmetic; the end is capped at
// KRSV_MAX_END. FAILURE, times unchanged, with the reason in EMsg (1024 bytes, may be null)
// for an end before the start, a negative value, duration or start, or an end in the past.
int KRsvSetTimeframe(krsv_t *R, KRsvAttrEnum AIndex, KObjectSetModeEnum Mode, long Value,
                     char *EMsg);

// Raises KSched.RsvCounter by 1, stores it in the persistent reservation-id counter and
// returns it. Every call consumes a number.
int KRsvCounterIncrement();

// A new unique reservation name in Buf (64 bytes): the base (Base when not empty, else the
// name of ACL's first user, group, account, class or QoS entry, else "system"), ".%d" with
// DepthIndex when it is 0 or more, then ".%d" with the next counter value; cut to 63
// characters. SUCCESS; FAILURE for a null Buf.
int KRsvGetUID(const char *Base, int DepthIndex, const kacl_t *ACL, char *Buf);

// Destroys for real every reservation of group Group; with Cancel each is first marked as
// being cancelled. SUCCESS; FAILURE for an empty name.
int KRsvDestroyGroup(const char *Group, kbool_t Cancel);

// TRUE when group Group has a reservation. In table order, each member is appended to *Out
// (may be null) and its name to Buf (may be null; BufSize bytes, names separated by ':').
kbool_t KRsvGroupGetList(const char *Group, std::vector<krsv_t *> *Out, char *Buf, int BufSize);
