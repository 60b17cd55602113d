// The scheduler's share of the configuration listing: the SCHEDCFG line and the run of
// scheduler-wide parameter lines, in the syntax of kuvo.cfg, so that a listing pasted back
// into a configuration file gives the same configuration. Secrets are never listed. Main
// thread (the line formatters of KCfgShow.h share one buffer).
#pragma once

#include <string>

struct ksched_t;

// Appends "SCHEDCFG[<name>]  " and "ATTR=value " for FBSERVER, MAXJOBID, MINJOBID,
// MAXRECORDEDCJOBID, MODE and SERVER (each when it renders a non-empty value); no newline.
// FAILURE for a null S or String.
int KSchedConfigShow(const ksched_t *S, std::string *String);

// Empties String and writes the scheduler parameter lines ("NAME" padded to 30 columns, two
// spaces, the value). PIndex 0 lists the parameters that differ from their defaults (and
// those always listed), -1 every parameter (as VFlag does), another KCfgParamEnum index that
// parameter's line even at its default. SUCCESS.
int KSchedOConfigShow(int PIndex, int VFlag, std::string &String);
