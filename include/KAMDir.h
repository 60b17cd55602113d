// The accounting library's functions as the lower libraries reach them. The accounting
// library (src/kuvo/am) registers them once at start-up (KAMRegister), so the configuration
// load, the private-file reader, the configuration display and the job code reach it without
// linking upward. Until it is registered each call behaves as in a server without an
// accounting manager (each line says how). Main thread only.
#pragma once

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
