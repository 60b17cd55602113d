// A partition's node allocation policy (with node-allocation plug-ins and the global
// partition's topology allocator), the network configuration of the topology allocator,
// and the node availability policy. Main thread only.
//
// Plug-in libraries are loaded only from a directory owned by root or the server's user that
// others cannot write, and only when a policy is applied: checking a configuration (the
// evaluation paths, and the whole load while KSched.StrictConfigCheck is set by -e) looks at
// the file on disk and never loads the library.
#pragma once

#include <string>

struct kpar_t;

// Sets P's policy from "NAME" or "PLUGIN:library" (any case; names that stand for another
// policy are stored as that policy; an unknown name keeps the current one). Leaving PLUGIN
// deletes the plug-in; entering it loads one, and a failed load restores the old policy and
// fails. On the global partition the topology allocator is replaced for the new policy.
// FAILURE for a null partition or a null or empty policy (logged assertions).
int __KParSetNodeAllocationPolicy(kpar_t *P, char *Policy);

// Loads the node-allocation plug-in PluginName for P (see the top of this file); on success
// it replaces P's previous plug-in. A failure keeps the previous plug-in, is logged and is
// posted on the scheduler's messages. FAILURE for a null partition or an empty name.
int __KParLoadNodeAllocationPlugin(kpar_t *P, const char *PluginName);

// The library file a plug-in name stands for: an absolute path as it is, otherwise
// <home>/lib/lib<name>.so.
std::string KParPluginPath(const char *PluginName);

// TRUE when the plug-in library file exists and it and its directory are owned by root or
// the server's user and not writable by group or others. On FALSE Why (KMAX_LINE bytes, may
// be null) says what is wrong.
bool KParPluginIsSafe(const char *PluginName, char *Why);

// Hands Value to P's topology allocator (else the global one): only checked with EvalOnly.
// SUCCESS without effect for the no-operation allocator; FAILURE for a null P or when the
// allocator refuses the text.
int KParSetNetworkCfg(kpar_t *P, char *Value, bool EvalOnly);

// Applies every NETWORKCFG line of Buf (the loaded text when null): no index is the global
// partition, an index must name an existing partition. FAILURE at the first line whose
// partition is missing or whose configuration fails, or when there is no text.
int KParLoadNetworkCfg(char *Buf);

// NODEAVAILABILITYPOLICY items "policy[:resource]" (any case; no resource = entry 0). With
// EMsg (1024 bytes) the first bad name is reported there, and with DoEval the call then
// fails; otherwise processing continues. FAILURE for a null P or list.
int KParProcessNAvailPolicy(kpar_t *P, char **SArray, bool DoEval, char *EMsg);
