// RMCFG lines: loading the resource managers of the configuration text, applying one line,
// and the configuration display. Main thread only.
#pragma once

#include <string>

struct krm_t;

// Applies the RMCFG lines of Buf (null: KSched.ConfigBuffer) in file order: for RMName (null
// or empty: every manager), each line's manager is found or claimed (a new one gets its
// defaults and its private-file entries, read from PvtBuf when given) and the line applied
// (KRMProcessConfig); afterwards KRMCheckConfig runs on each real manager (RMName given:
// on that one, which is released when the check fails). FAILURE without a configuration
// text, and for a named load when no line names it, its record cannot be claimed or its
// check fails.
int KRMLoadConfig(const char *RMName, char *Buf, char *PvtBuf);

// Applies the blank-separated ATTR=VALUE items of one RMCFG value to R. Bad items are
// reported in R's message list and the log and the rest still applied. FAILURE for a null
// R, a null or empty value, or a data manager (DATARM) that cannot be claimed.
int KRMProcessConfig(krm_t *R, const char *Value);

// Replaces Out with one "RMCFG[name] ATTR=value ..." line per real resource manager (only
// R when given), each ended by "\n". Mode is only traced. SUCCESS.
int KRMConfigShow(krm_t *R, int Mode, std::string &Out);
