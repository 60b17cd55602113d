// The job matrix: step tables of walltime, processor count and wallclock accuracy built from
// the profile configuration (KStat.P), the text of one cell, and the whole matrix of one
// statistic as a text table or XML. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kprofcfg_t;
struct kust_t;
struct kxml_t;

// Layout bits of the matrix displays besides kcmForce (raw values), in the same bit set:
// the column layout without brackets, and XML wrapped in a Data element.
constexpr unsigned KSTAT_CM_COLUMNS = 62;
constexpr unsigned KSTAT_CM_PEER = 63;

// The start estimate of a size that cannot start.
#define KSTAT_NO_START 2140000000L

// Builds the walltime, processor and accuracy step tables of P (recomputing MaxTime and
// MaxProc when their step sizes are set, dropping duplicate neighbouring steps). Step counts
// are held to 32 so every step fits the matrix. FAILURE for a null P.
int KStatProfInitialize(kprofcfg_t *P);

// The text of one cell C of statistic T against the reference record R (the system's), for
// TaskCount processors and Walltime seconds; Flags is a bit set of KCModeEnum (kcmForce raw,
// KSTAT_CM_COLUMNS columns). The text is in a buffer of the calling thread, overwritten by its
// next call.
const char *KStatGetGrid(int T, const kust_t *C, const kust_t *R, int TaskCount, long Walltime,
                         const kbitmap_t *Flags);

// Renders the matrix of statistic T: the text table into Out, or with Format kfmXML the
// element "matrix" (into Out as text when Out is given, wrapped in "<Data>" with KSTAT_CM_PEER;
// handed to the caller through EP when EP is given, else freed). Sets kcmForce in Flags for
// XML. Always SUCCESS.
int KStatBuildMatrix(int T, std::string *Out, kbitmap_t *Flags, KFormatModeEnum Format, kxml_t **EP);
