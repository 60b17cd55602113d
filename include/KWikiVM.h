// Wiki virtual-machine records: a machine described in the node-record language (keys of
// KWikiNodeAttr) applied to a kvm_t. Main thread (resource-manager query phase).
#pragma once

struct krm_t;
struct kvm_t;

// Applies the attribute text String (tokens separated by blanks or ";" outside quotes),
// reported by RM (may be null), to machine V. Resource, class, OS, load, power and state keys
// go through the node rules (KWikiNodeUpdateAttr) on a scratch node. EMsg (may be null,
// KMAX_LINE bytes) is not cleared first; it holds the outcome of the last attribute that
// touched it. FAILURE only for a null V or an empty String; attribute errors are logged.
int KWikiVMUpdate(kvm_t *V, const char *String, krm_t *RM, char *EMsg = nullptr);
