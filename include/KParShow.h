// The partitions' share of the configuration listing: each partition's policies and its
// priority weights, in the syntax of kuvo.cfg. Main thread (the line formatters of KCfgShow.h
// share one buffer).
#pragma once

#include <string>

struct kpar_t;

// Empties String and writes P's section: "# global policies" and the global scheduling
// policies for the global partition (slot 0), "# partition <name> policies" and the
// node-set, allocation and resource-limit policies for the others. VFlag and PIndex as for
// KSchedOConfigShow. FAILURE for a null P or String.
int KParConfigShow(const kpar_t *P, int VFlag, int PIndex, std::string *String);

// Empties String and writes "# Priority Weights" and P's set priority weights as
// "NAME[<partition>]  value" lines (unset weights are left out). SUCCESS; FAILURE for a
// null P.
int KPrioConfigShow(const kpar_t *P, std::string &String);
