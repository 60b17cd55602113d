// Text forms of a reservation for the outside: the one-line Wiki record of the event file and
// the reservation control command. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// Appends R's Wiki record to Out: blank-led KEY=value items (NAME first), then a line break.
// Msg (may be null) is added to the reservation's messages. Free text holding blanks, "=",
// quotes or control characters is packed, so no value can end or forge an item or a record.
// FAILURE, Out untouched, for a null R.
int KRsvToWikiString(const krsv_t *R, const char *Msg, std::string &Out);

// Keywords of a node's view of a reservation (element "nres"), by position: "DRes", "End",
// "Name", "State", "Start", "TC", "Type". Null-ended.
extern const char *KNRsvAttr[];

// R's XML element (KRsvToXML with AList, null = the default list) as text in Buf (BufSize
// bytes, emptied first; a longer text is cut). FAILURE for a null R or Buf, BufSize below 1,
// or when the element cannot be built.
int KRsvToString(const krsv_t *R, char *Buf, int BufSize, const KRsvAttrEnum *AList);

// Sets on E N's view of R: "Name", "Start", "End", "Type" and "State" (a job reservation:
// "Job" and its job's state, "Unknown" without a job; a user reservation "User" and "N/A";
// others "?" and "N/A"), "TC" (tasks N's events hold for R, at least 1) and "DRes" (resources
// per task). FAILURE when an argument is missing.
int KNRsvToXML(const knode_t *N, const krsv_t *R, kxml_t *E);

// N's reservations as element "node" (attributes "name", "partition") with one "nres" child
// per reservation starting on N (only R when given; each name once), or with ShowFree a single
// "nres" named "free" for N's free window from now to its first reservation start. The element
// goes to *EP (owned by the caller) when EP is given, and as text into Buf (BufSize bytes, cut)
// when Buf is given. FAILURE for a null N, no output, no free window or no element.
int KNRsvToString(const knode_t *N, const krsv_t *R, kbool_t ShowFree, kxml_t **EP, char *Buf,
                  int BufSize);

// Makes J the pseudo-job of R: R's credentials, R's window as wall time, R's allocated nodes
// as J's host list with their task counts (a node's processors for whole-node tasks), R's
// resources per task on the first requirement, J granted access in R's ACL and grouped under
// R's group (or name). FAILURE, nothing changed, when R or J is null, R holds no nodes or J
// has no requirement.
int KRsvToJob(krsv_t *R, kjob_t *J);
