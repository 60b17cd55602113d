// The handler table of the client commands (KCRequestF, KClientCmd) and the dispatch that
// every road into a handler goes through: the main thread's XML and SSS requests and the
// client thread pool. Dispatch makes the service-level check (may this requestor use the
// command at all) before a handler runs; the handler then decides per object.
//
// The tables are filled once at start-up, before the listener starts, and are read-only
// afterwards (KUIRegisterKCRequestFunction is the seam for tests and start-up code).
#pragma once

#include "kuvo-socket.h"
#include "kuvo-sys.h"

// Installs the live keyword services of KUI (showres, checkjob, checknode, showstart,
// showbf), clears the retired ones, then fills KCRequestF (KUIInitKUIFuncHandlers). SUCCESS.
// Main thread, once at start-up.
int KUIInitialize();

// Fills KCRequestF with the handler of every client command; kccJobCtl and kccSubmit share
// KUIJobCtl. A handler given with KUISetHandler takes its command's slot. SUCCESS.
int KUIInitKUIFuncHandlers();

// Makes F the handler of command CIndex from now on (installed at once and by every later
// KUIInitKUIFuncHandlers); a null F drops the registration (the slot keeps its handler until
// the next fill). A bad CIndex changes nothing. The job- and object-command library calls it
// at start-up (KUIRegister), before other threads run; tests.
void KUISetHandler(long CIndex, KUIRequestFunc F);

// The keyword-protocol service function of a service row of KUI, as KUISetHandler for the
// command handlers: installed at once and by every later KUIInitialize. A bad SIndex changes
// nothing. Start-up (KUIRegister) and tests.
typedef int (*KUIServiceFunc)(char *, char *, kbitmap_t *, char *, long *);
void KUISetService(long SIndex, KUIServiceFunc F);

// TRUE when CIndex is a client command (1 to kccLAST - 1) with a handler.
kbool_t KCheckKCRequestFunction(long CIndex);

// Runs the handler of command CIndex on S for Auth with AFlags and returns its result.
// FAILURE without calling anything for a command without handler, or for a "PEER:"
// requestor that S does not show authenticated as that peer (status 424, "ERROR:    cannot
// authenticate client\n"). A command that maps to a
// service (KCCToKCS) is run only for a requestor Auth that has owner or full access to it
// (KUIRequestAccess, whatever AFlags say): otherwise the handler is not called, S gets status
// 424 with the text of KUINotAuthorizedText, and the result is FAILURE. The handler gets
// AFlags as given. Any thread (S belongs to the caller).
int KDispatchKCRequestFunction(long CIndex, ksocket_t *S, kbitmap_t *AFlags, const char *Auth);

// The command whose name the text Cmd begins with (case ignored, the first name in table
// order wins, so "kshowthreadsafe" is kccShow); kccNONE for none. The nameless command
// kccJobCancelThreadSafe is never returned.
KClientCmdEnum KUIClientCmdFromName(const char *Cmd);

// Puts F into the slot of CIndex and returns what was there (null for a bad CIndex, which
// changes nothing). Start-up code and tests only.
KUIRequestFunc KUIRegisterKCRequestFunction(long CIndex, KUIRequestFunc F);

// The access bits of requestor Auth for Service into *AFlags (cleared first): the
// administrator levels (KSysGetAuth), kept only where the matching list entry is of the
// requestor's kind ("PEER:" entries for peers, plain names for users, "ALL" for both), and
// the grants the KUI row of Service gives at those levels (kcalGranted for access byte 1,
// kcalOwner for 2). FAILURE, no bits, for an empty Auth or "PEER" without a name. Any thread.
int KUIGetAccess(const char *Auth, KSvcEnum Service, kbitmap_t *AFlags);

// As KUIGetAccess for Auth on S, where Auth may be a user the authenticated requestor S->RID
// acts for: then the levels are cut to those at or below the requestor's own highest level
// (level 5 when it holds none of 1 to 4), and the grants follow the levels kept. Without an
// authenticated requestor on S, as KUIGetAccess. Any thread.
int KUIRequestAccess(const ksocket_t *S, const char *Auth, KSvcEnum Service, kbitmap_t *AFlags);

// TRUE when Auth names the requestor that S authenticated: a "PEER:<name>" requestor only
// when the peer record that checked the request's signature (S->P) is <name>; any other
// requestor only when it is the authenticated S->RID (compared up to a ":"). Requests whose
// identity was not checked name nobody. Any thread.
kbool_t KUIRequestorIsAuthentic(const ksocket_t *S, const char *Auth);

// TRUE when AFlags allow Service at all: kcsNONE always; any other service needs kcalOwner
// or kcalGranted.
kbool_t KUIServiceAllowed(KSvcEnum Service, const kbitmap_t *AFlags);

// The refusal text of a requestor without access to a service:
// "ERROR:    user '<Auth>' is not authorized to run command '<SName>'\n" into Buf.
void KUINotAuthorizedText(const char *Auth, const char *SName, char *Buf, int BufSize);

// Empties KCRequestF (every slot null). For tests.
void KUIHandlerReset();
