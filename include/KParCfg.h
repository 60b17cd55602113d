// Partition configuration: the partition policy parameters (BACKFILLPOLICY[name] ...),
// PARCFG lines, a partition's own configuration file, and the set of parameters such a file
// may hold. Main thread only.
#pragma once

#include <string>

#include "KCfgParam.h"

struct kpar_t;
struct krm_t;

// Applies one partition policy parameter (an index of the partition group 14 to 459) to P,
// with the value in the row's format (IVal, DVal, SVal tokenised in place, SArray). A few of
// them always act on the global partition or the scheduler. Invalid values fall back as
// logged and still give 1. 0 for a null P, an index outside 14 to 459, BLOCKLIST, and when
// PARALLOCATIONPOLICY cannot create the default node's priority record.
int KParProcessOConfig(kpar_t *P, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                       char **SArray);

// Applies one PARCFG value (attribute=value tokens) to P; R is not used. Unknown and
// non-configurable attributes are reported in P's messages and the log, and the rest of the
// line still applies. 0 for a null P or an empty value, else 1.
int KParProcessConfig(kpar_t *P, krm_t *R, char *Value);

// Applies every PARCFG[<P's name>] line of Buf (the loaded configuration text when null).
// FAILURE for a null P, an empty name, no text, or at the first line that fails.
int KParLoadConfig(kpar_t *P, const char *Buf);

// Applies P's own configuration file (CfgString when given, else the file P->ConfigFile):
// credential lines in partition scope and the priority weights, caps and FSINTERVAL; every
// other parameter of the file is ignored. FAILURE for a null P or a missing or empty text.
int KParLoadConfigFile(kpar_t *P, std::string *CfgString);

// Fills the sets of what a partition's own file may configure: Global (bits of
// KCfgParamEnum: FSINTERVAL and every weight and cap), Cred (credential attributes), and
// empty QOS, Group, User, Acct and Class sets. Null pointers are skipped. Returns 1.
int KParSetupRestrictedCfgBMs(kbitmap_t *Global, kbitmap_t *Cred, kbitmap_t *QOS,
                              kbitmap_t *Group, kbitmap_t *User, kbitmap_t *Acct,
                              kbitmap_t *Class);
