// The attributes of a "SCHEDCFG[name] attr=value ..." line that the server and the client
// programs both take: where the server is (SERVER, FBSERVER, BINDADDRESS, SERVERALIAS), its
// directories' names (HOMEDIR, CHECKPOINTDIR, SPOOLDIR) and FLAGS. One reading for both, so
// a client finds the server the line names. It needs no scheduler library.
#pragma once

#include <functional>

#include "kuvo-sched.h"

#define KSCHED_MAX_PORT 65535   // highest port a parameter or attribute may name
#define KSCHEDCFG_VAL_SIZE 1024 // bytes of a SCHEDCFG value and of one attribute value

// What KSchedCfgApplyShared did with an attribute.
enum KSchedCfgSharedEnum {
  kscsOther = 0, // not one of the shared attributes: the caller's own (or ignored)
  kscsApplied,   // applied to the record
  kscsRefused,   // the value is refused: the record is unchanged, EMsg says why
};

// Applies attribute A of a SCHEDCFG line, with its value Value, to S when A is one of the
// shared attributes. SERVER takes "host[:port]" or a URL: without a port the port stays; a
// value that is no host, or a port outside 1 to KSCHED_MAX_PORT, is refused and changes
// neither. FBSERVER takes the host of its value, when it has one. HOMEDIR sets S->CfgDir (a
// "/" added) without entering it: the server does that itself. SPOOLDIR names the checkpoint
// directory too while none is named. SERVERALIAS replaces the alias list (names split at
// commas and white space; Value is cut by the split). FLAGS adds the flags it names, others
// are passed over. EMsg (may be null, KMAX_LINE bytes) is filled only on kscsRefused.
KSchedCfgSharedEnum KSchedCfgApplyShared(ksched_t *S, KSchedAttrEnum A, char *Value, char *EMsg);

// S->CfgDir = Dir with a "/" at its end (the reading of HOMEDIR; nothing else is done).
void KSchedSetCfgDirText(ksched_t *S, const char *Dir);

// Walks the attribute=value tokens of one SCHEDCFG value (split at white space in place):
// Apply(A, AValue) for each token that names an attribute (AValue cut to
// KSCHEDCFG_VAL_SIZE - 1 bytes, writable, valid during the call), Bad(Token) for each other.
void KSchedCfgEachAttr(char *Value, const std::function<void(KSchedAttrEnum, char *)> &Apply,
                       const std::function<void(const char *)> &Bad);
