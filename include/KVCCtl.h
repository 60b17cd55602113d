// Virtual containers: the server side of the container command kvcctl. The query form is
// answered on a client pool thread from the object cache's copies. Registered with the
// request intake by KVCRegister.
#pragma once

#include <string>

#include "kuvo-base.h"

struct ksocket_t;

// Sub-commands of kvcctl (names: KVCCtlCmds, matched ignoring case).
enum KVCCtlCmdEnum {
  kvccmNONE = 0,
  kvccmAdd,
  kvccmCreate,
  kvccmDestroy,
  kvccmModify,
  kvccmQuery,
  kvccmRemove,
  kvccmExecute,
  kvccmLAST
};
// By KVCCtlCmdEnum ("[NONE]", "add", ...), null-ended.
extern const char *KVCCtlCmds[];

// TRUE when Text (flag keywords separated by ":" or ",") names no display-only flag
// (DELETING, HASSTARTED, WORKFLOW); otherwise FALSE with each such keyword appended to
// *Invalid (may be null), separated by ",". FALSE for a null Text.
kbool_t KUIVCCanSetFlags(const char *Text, std::string *Invalid);

// Serves one kvcctl request (add, create, destroy, modify, query, remove, execute or a
// container action word) on S for the authenticated requestor Auth; every outcome is reply
// text on S, one message per line. A request never creates a credential: access lists may
// only name users, groups, accounts, classes and QoS that exist. Main thread.
int KUIVCCtl(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);

// Answers a container query from the cached copies only: a "Data" element with a "vcs"
// child holding a "vc" element per copy the requestor Auth (the connection's authenticated
// identity) may use. The request's first "name" Where clause picks the container ("ALL":
// all), its "op" attribute restricts the answer to one name, and "fullXML" in its "flags"
// nests members and sub-containers (with "ALL", only top-level containers are listed).
// Error texts go on S. FAILURE for a null S, a corrupt request, no response element or no
// requestor. Client pool thread.
int KUIVCCtlThreadSafe(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);
