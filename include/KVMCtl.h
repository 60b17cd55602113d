// Virtual machines: the server side of the administrators' command kvmctl (query, destroy,
// orphan, migrate, modify, forcemigration) and the thread-safe VM query over the object
// cache. Registered with the request intake by KVMRegister.
#pragma once

#include <string>

#include "kuvo-sched.h"

struct kvm_t;

// Sub-command keywords by KVMCtlCmdEnum ("[NONE]", "destroy", ...), null-ended.
extern const char *KVMCtlCmds[];

// Serves one kvmctl request on S for the authenticated requestor Auth. The reply text (or
// XML for XML queries and evaluations) is set on S in every case. Main thread.
int KUIVMCtl(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);
// Answers a VM query from the cached copies only, showing the copies Auth may diagnose.
// Client pool thread.
int KUIVMCtlThreadSafe(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);
// Plans the migrations of policy Type as a manual run; with EvalOnly and a socket the plan is
// printed (XML: "Migration" elements), otherwise performed. S may be null.
int KUIVMCtlPlanMigrations(KVMMigrationPolicyEnum Type, kbool_t EvalOnly, kbool_t XML,
                           ksocket_t *S);
// Destroys *VP for Auth (administrator level 1): at once with Force or without a tracking
// job, else through a destroy job made from the tracking job's template (*SysJob, may be
// null). Msg gets the reply text. *VP is null when the record was destroyed.
int KUIVMDestroy(kvm_t **VP, const char *Auth, bool Force, std::string &Msg, kjob_t **SysJob);
// Separates V from its tracking job without destroying it (administrator level 1); Msg gets
// the reply text.
int KUIVMOrphan(kvm_t *V, const char *Auth, std::string &Msg);
