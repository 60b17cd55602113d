// The credential-control command kcredctl: create, destroy, list, modify, query and reset of
// users, groups, accounts and the other credential types; the credential queries (roles,
// configuration, profile statistics, limits, access relations, the system's policy limits);
// the access display and the configured-credential XML they use. Main thread only.
#pragma once

#include "kuvo-base.h"

struct ksocket_t;
struct ktree_t;
struct kgcred_t;
struct kxml_t;

// Sub-commands of kcredctl (KCredCtlCmdEnum), "[NONE]" first, null-terminated.
extern const char *KCredCtlCmd[];

// The handler of kcredctl: reads Object (a ","-separated list of type words, at most 22
// used), "action", "flags", "args", "option", "partition", the Where children "Id" and
// "Stat" and the Set child "user", and carries out the sub-command. Replies go under the
// "Data" element of S. Create, destroy, modify, and reset act only for requestors the
// credential-control service allows; list and query authorise each object. A request never
// creates a credential by naming it, except "create" by an allowed requestor.
// FAILURE on refusal, a corrupt request, or a failed create, modify or query.
int KUICredCtl(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// One credential query of kind ArgString ("role", "config", "profile", "limit", "all",
// "accessto", "accessfrom", "policies") for OName of OType (empty: all), elements under DE
// or text through S. AuthU is the requestor's record (may be null: refused unless the
// service grants it). FAILURE when the requestor is refused, else SUCCESS.
int __KUICredCtlQuery(ksocket_t *S, const char *Auth, kgcred_t *AuthU, KXMLOTypeEnum OType,
                      const char *OName, const char *ArgString, const char *OptString,
                      const char *SName, kxml_t *DE, kbitmap_t *Flags);

// The result of one access display: a search tree of (name, type) pairs in a node buffer the
// caller owns. Reset Root and BufIndex before each top-level call.
struct kxtree_t {
  ktree_t *Root = nullptr; // null = empty
  ktree_t *Buf = nullptr;  // borrowed: BufSize nodes
  int BufSize = 0;
  int BufIndex = 0; // next free node of Buf
};

// Most levels of the relation the access display follows; a deeper request counts as this.
#define KUI_MAX_ACCESS_DEPTH 32

// Who may use credential O/OName of OType (ShowAccessTo) or what it may use (otherwise),
// followed Depth steps (1: direct relation). Every pair found goes into Tree; with E, one
// element named by the type word ("ID" = OName when given) with the lists "UList", "GList",
// "AList", "CList", "QList" is added under E. FAILURE for OType 0, a null Tree, neither O nor
// OName, or a step whose target or fairshare record is missing.
int KUIOShowAccess(void *O, KXMLOTypeEnum OType, const char *OName, bool ShowAccessTo,
                   int Depth, kxtree_t *Tree, kxml_t *E);

// The "policies" element in *EP (owned by the caller): the per-minute job limits of the
// resource managers and, per partition, the limits and usage of the partition, its classes,
// QoS, users, groups and accounts; only what is set is written. FAILURE only when it cannot
// be created.
int __KUIGetLimitsXMLKString(kxml_t **EP);

// One element per configured credential of OType named Name (empty, null or "[NONE]": all)
// under PE: the display attributes, a limits child (LimitAList, 0-ended, or the default
// list) and a fairshare child with "target" and "cap". *EP (may be null) gets the last
// element. FAILURE for a null PE or a named credential that does not exist (PE's text then
// says so).
int KUIShowCConfig(const char *Name, KXMLOTypeEnum OType, kxml_t *PE, kxml_t **EP,
                   const int *LimitAList);
