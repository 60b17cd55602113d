// The scheduler-control command (kschedctl): its handler, the status element portals and
// peers poll, and the configuration-line changes it applies. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"

struct ksocket_t;
struct kgcred_t;
struct kpsi_t;
struct kxml_t;

extern const char *KSchedCtlCmds[]; // by KSchedCtlCmdEnum ("[NONE]", "create", ...), null-ended

// The kschedctl handler (request conventions of the object commands). SUCCESS when the
// sub-command was carried out; FAILURE with the reason as reply text.
int KUISchedCtl(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth);

// A new "sched" status element in *EP (owned by the caller) for requestor Auth (null or ""
// for a peer: no "requester" attribute). FAILURE without EP.
int KUIGenerateSchedStatusXML(kxml_t **EP, const char *Auth);

// The "list" sub-command: messages, transactions, the configuration view or the names of a
// dynamic attribute kind (Option), for requestor U or Peer. Marks the request read-only.
int KUISchedCtlList(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth,
                    KFormatModeEnum Format, bool Verbose, long ClientSerial, const char *Option,
                    const char *Args);

// The "squery" sub-command: data queries of peers and portals (object type from Args).
int KUISchedCtlQuery(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth, kxml_t *RE,
                     const char *Args);

// The running configuration as configuration-file text (ParameterIndex 0: all of it, with
// header) appended to Buffer; secrets masked. SUCCESS.
int KUIConfigShow(const char *Auth, int ParameterIndex, bool Verbose, std::string &Buffer);

// Removes the parameter of Text ("NAME[index]"), or the attributes it names ("NAME[index]
// A=v B=w"), from the configuration file and from "kuvo.dat" in the configuration directory
// (created with its two-line header when missing); each file is rewritten through a
// temporary file and a rename, so a failed write keeps it. Then the configuration serial
// number grows and the purged object (credential, node, manager, standing reservation) is
// marked deleted. FAILURE without a message for an unknown parameter; otherwise with the
// reason in EMsg (1024 bytes, may be null). Empty Text: SUCCESS, nothing done.
int KUIConfigPurge(const char *Text, char *EMsg);

// Applies the configuration lines of request RE ("args"; flags "pers" keeps them, "eval"
// only checks) for requestor Auth, appending one reply line per line to Response. FAILURE
// when refused, empty, or when any line was refused (the lines applied stay applied).
int KUISchedConfigModify(const char *Auth, kxml_t *RE, std::string &Response);

// TRUE when Args may be handed to the restarted server: empty or the mode word "savestate".
// Anything else (options, paths) is refused, so a request cannot move the home,
// configuration or key files of the next server.
bool KUISchedRecycleArgsValid(const char *Args);

// Reads the level and file of a temporary-log option ("[L]N:FILE", "N" or ""): *Level gets
// the level (7 when empty), File the bare name given (may be empty). FAILURE when the level
// is no number.
int KUISchedParseLogOption(const char *Option, int *Level, std::string &File);

// TRUE when Name may be created in the log directory: a non-empty bare file name without
// "/", "..", control characters or a leading "-".
bool KUISchedLogNameValid(const std::string &Name);
