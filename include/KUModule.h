// Loadable modules of the server. The adapters of optional platforms (the web-services
// manager's HTTP transport, the SQL back-ends) are shared objects built and installed beside
// the server program and loaded only when the configuration names their platform, so a server
// that uses none of them never maps their libraries. A module is self-contained: it calls
// nothing of the server and hands back one table of functions that starts with its interface
// version.
#pragma once

#include <string>

// Interface version every module table starts with (an int); a module built for another is
// refused.
#define KUVO_MODULE_ABI 1

// Loads module Name once per process: the file "kuvo-<Name>.so" in KUModuleDir(), whose
// function "KuvoModule_<Name>" returns its table. The table, or null with the reason in EMsg
// (may be null, 1024 bytes) naming the file: missing, owned by another user than root or the
// server's, writable by group or others, not loadable, no entry, another interface version.
// Thread-safe; a failure is tried again at the next call. The table is valid for the life of
// the process (modules are never unloaded).
const void *KUModuleLoad(const char *Name, char *EMsg);

// True when module Name is loaded (nothing is loaded by asking).
bool KUModuleIsLoaded(const char *Name);

// The directory modules are loaded from: the one KUModuleSetDir set, else that of the running
// program.
std::string KUModuleDir();

// Loads modules from Dir from now on (null: beside the running program). Tests and tools.
void KUModuleSetDir(const char *Dir);
