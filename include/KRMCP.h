// The XML form of a resource manager and its checkpoint record: the job-id counter and the
// peer interfaces' statistics survive a restart. Main thread only.
#pragma once

#include <string>

#include "kuvo-config.h"

struct kjob_t;
struct krm_t;
struct kxml_t;

// Fills the "rm" element *EP (created when *EP is null) with each attribute of AList (ended
// by krmaNONE; null: the display list) whose rendering is not empty, then for a licence
// manager a "license" child per configured licence (usage averaged over the samples, the
// global node's current counts) and "LOAD" (dedicated / available licences), then a "psi"
// child per interface in use (KPSIToXML). Keys are never written. FAILURE for a null R or EP, or when
// the element cannot be made.
int KRMToXML(krm_t *R, kxml_t **EP, const KRMAttrEnum *AList);

// Applies an "rm" element to R: every attribute named exactly as in KRMAttr goes through
// KRMSetAttr (others are ignored); a "queue" child's "job" list (at most 1 MiB) goes to the
// internal queue; the "psi" children fill P[0], then P[1] (an interface of no type becomes a
// queue manager's; further children are ignored). FAILURE for a null R or E.
int KRMFromXML(krm_t *R, const kxml_t *E);

// Replaces Out with R's checkpoint XML (the job-id counter and the interface statistics).
// FAILURE for a null R or when it cannot be written.
int KRMStoreCP(const krm_t *R, std::string &Out);

// Restores from one checkpoint line "RM <name> <time> <xml>": into R when given; without R
// an existing manager of that name is left alone (it restored itself when claimed) and any
// other record is only checked. A record older than KCP.CPExpirationTime is ignored
// (SUCCESS). FAILURE for a missing or malformed line or bad XML (logged).
int KRMLoadCP(krm_t *R, const char *Line);

// Sets attribute "rmlanguages" of E to the job languages the server accepts: for each real
// manager whose driver submits jobs, "TYPE," or "TYPE:SUBTYPE,", each item once, in table
// order (empty when none). FAILURE for a null E.
int KRMAddLangToXML(kxml_t *E);

// Restores J's checkpoint record (from the SQL store in database mode, else from its spool
// file) as manager R reports J; Msg (may be null, KMAX_LINE) is cleared first. From the
// spool file a restored job is marked kjifWasLoadedFromCP and its extension text applied
// again. FAILURE for a null R or J; a record that does not load fails only a job flagged
// kjfNoRMStart, and a missing spool file only a job without requirements (Msg: "cannot load
// job checkpoint info"); otherwise SUCCESS.
int KRMLoadJobCP(krm_t *R, kjob_t *J, char *Msg);
