// The client request library as the lower libraries reach it. The client library
// (include/KClientSend.h, KClientCfg.h, KClientScript.h) registers its functions here once at
// start-up (KClientRegister), so request forwarding, the configuration load and the
// job-script override call it without linking upward. Until it is registered each call
// behaves as in a program without the client library (each line says how). Main thread only.
#pragma once

#include "kuvo-socket.h"

struct kccfg_t;

struct kclientdir_t {
  int (*DoCommand)(KSvcEnum Service, const kccfg_t *Cfg, const char *Command, char **Reply,
                   char *EMsg, ksocket_t *S);                      // KCDoCommand
  int (*LoadConfig)(kccfg_t *Cfg, const char *Text);               // KClientLoadConfig
  int (*ProcessRMScript)(const char *SrcBuf, kbool_t IsFile, kxml_t *JE, char *SBuffer,
                         int SBufSize, kbool_t QuickPass, kbool_t Override,
                         char *EMsg);                              // KCProcessRMScript
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KClientDirSet(const kclientdir_t *D);

// Unregistered: *Reply cleared, FAILURE with EMsg (1024 bytes) "cannot send request to
// server '<Cfg's host>'": nothing can be sent.
int KClientDirDoCommand(KSvcEnum Service, const kccfg_t *Cfg, const char *Command, char **Reply,
                        char *EMsg, ksocket_t *S);

// Unregistered: SUCCESS, no CLIENTCFG line applied.
int KClientDirLoadConfig(kccfg_t *Cfg, const char *Text);

// Unregistered: the script is copied to SBuffer unchanged (its directives are not read);
// FAILURE with EMsg for a file name, a null script or a script that does not fit SBuffer.
int KClientDirProcessRMScript(const char *SrcBuf, kbool_t IsFile, kxml_t *JE, char *SBuffer,
                              int SBufSize, kbool_t QuickPass, kbool_t Override, char *EMsg);
