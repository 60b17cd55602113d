// The accounting library's functions as the lower libraries reach them. The accounting
// library (src/kuvo/am) registers them once at start-up (KAMRegister), so the configuration
// load, the private-file reader, the configuration display and the job code reach it without
// linking upward. Until it is registered each call behaves as in a server without an
// accounting manager (each line says how). Main thread only.
//
// The record KAccountingManager is in kuvo.h and the global KAM in the job library; the
// registration slot KAMSetRegisterAction is filled by KAMRegister too.
#pragma once

#include <map>
#include <string>

#include "kuvo.h"

extern const char *KAMAttr[]; // AMCFG attribute names by KAMAttrEnum ("[NONE]", ...)

struct kamdir_t {
  int (*LoadConfig)(char *Buf); // KAMLoadConfig
  int (*SetAttr)(KAccountingManager *A, KAMAttrEnum AIndex, void **Value,
                 KDataFormatEnum Format, KObjectSetModeEnum Mode); // KAMSetAttr
  int (*ConfigShow)(std::string &Out, bool Verbose);                // KAMConfigShow
  int (*ParseStateVars)(void *O, KXMLOTypeEnum OType, const char *Data, char *Msg,
                        KS3CodeDecadeEnum *S3C);                    // KAMParseStateVars
  void (*Clear)();                                                  // KAM.clear()
  int (*Ping)(KStatusCodeEnum *SC);                                 // KAMPing
  int (*UpdateCredentials)(char *EMsg);                             // KAMUpdateCredentials
  int (*UpdateAccountBalanceCache)(char *EMsg);                     // KAMUpdateAccountBalanceCache
  int (*Show)(kxml_t *RE, std::string *Out, KFormatModeEnum Format,
              kbitmap_t *Flags);                                    // KAMShow
  int (*SetFailure)(int Action, KStatusCodeEnum Status, const char *Msg); // KAMSetFailure
  int (*CheckEvents)();                                             // KAMCheckEvents
  int (*JobValidateCreate)(kjob_t *J, const std::map<std::string, std::string> *Overrides,
                           char *EMsg);                             // KAMJobValidateCreate
  int (*StartServer)();                                             // KAMStartServer
  int (*ServerUpdate)();                                            // KAMServerUpdate
  void (*Shutdown)();                                               // KAMShutdown
  void *(*ChargeRetryThread)(void *Arg);                            // KAMChargeRetryThread
};

// Registers the functions of D (copied; null D or members: unregistered). Start-up; tests.
void KAMDirSet(const kamdir_t *D);

// AMCFG lines of Buf (null: the loaded configuration). Unregistered: SUCCESS, nothing read.
int KAMDirLoadConfig(char *Buf);
// Private-configuration attribute of A. Unregistered: SUCCESS, nothing stored.
int KAMDirSetAttr(KAccountingManager *A, KAMAttrEnum AIndex, void **Value,
                  KDataFormatEnum Format, KObjectSetModeEnum Mode);
// The AMCFG line of the configuration display. Unregistered: Out emptied, SUCCESS.
int KAMDirConfigShow(std::string &Out, bool Verbose);
// Applies reply data to a job or reservation. Unregistered: Msg emptied, SUCCESS.
int KAMDirParseStateVars(void *O, KXMLOTypeEnum OType, const char *Data, char *Msg,
                         KS3CodeDecadeEnum *S3C);
// Restores KAM's defaults, freeing what it owns. Unregistered: false, nothing done.
bool KAMDirClear();

// Asks the accounting server for its version. Unregistered: FAILURE; SC (may be null)
// kscNoError.
int KAMDirPing(KStatusCodeEnum *SC);
// Refreshes users' accounts from the manager. Unregistered: FAILURE, EMsg says so.
int KAMDirUpdateCredentials(char *EMsg);
// Rebuilds the account balance cache. Unregistered: FAILURE, EMsg says so.
int KAMDirUpdateAccountBalanceCache(char *EMsg);
// The manager's diagnostics (include/KAMState.h). Unregistered: the output is checked and
// left empty.
int KAMDirShow(kxml_t *RE, std::string *Out, KFormatModeEnum Format, kbitmap_t *Flags);
// Records one failure of the manager. Unregistered: SUCCESS, nothing recorded.
int KAMDirSetFailure(int Action, KStatusCodeEnum Status, const char *Msg);
// TRUE when an answer of the manager waits to be drained. Unregistered: FALSE.
kbool_t KAMDirCheckEvents();
// Registers a new job's creation and applies the outcome. Unregistered: SUCCESS for a job
// (EMsg emptied), FAILURE for a null J.
int KAMDirJobValidateCreate(kjob_t *J, const std::map<std::string, std::string> *Overrides,
                            char *EMsg);
// Server start, per-iteration work and stop of the manager. Unregistered: nothing.
int KAMDirStartServer();
int KAMDirServerUpdate();
void KAMDirShutdown();
// Body of the charge-retry thread. Unregistered: returns at once.
void *KAMDirChargeRetryThread(void *Arg);
