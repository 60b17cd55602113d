// The statistics code as the lower libraries reach it. The statistics library
// (include/KStatXML.h, KStatProfile.h, KSysForm.h) registers its functions here once at
// start-up (KStatRegister), so object XML, checkpoints, parameters, credentials and the
// main loop read and write statistics, system and limit records without linking upward.
// Until it is registered each call behaves as in a program without statistics (each line
// says how). Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

struct kstatdir_t {
  int (*FromXML)(void *S, KStatObjectEnum Kind, const kxml_t *E);      // KStatFromXML
  int (*ToXML)(const void *S, KStatObjectEnum Kind, kxml_t **EP, kbool_t IsClient,
               const int *AList);                                      // KStatToXML
  int (*FromString)(const char *XML, void *Target, KStatObjectEnum Kind); // KStatFromString
  int (*PInitialize)(void *S, kbool_t Force, KStatObjectEnum Kind);    // KStatPInitialize
  int (*PAdjust)();                                                    // KStatPAdjust
  int (*LimitFromXML)(kcredl_t *L, const kxml_t *E);                   // KLimitFromXML
  int (*LimitToXML)(const kcredl_t *L, kxml_t **EP, const int *AList); // KLimitToXML
  int (*SysSetAttr)(ksched_t *S, KSysAttrEnum A, void **Value, KDataFormatEnum Format); // KSysSetAttr
  int (*SysToString)(const ksched_t *S, std::string &Out, kbool_t IsCP); // KSysToString
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KStatDirSet(const kstatdir_t *D);

// Unregistered: SUCCESS for non-null arguments, nothing read.
int KStatDirFromXML(void *S, KStatObjectEnum Kind, const kxml_t *E);
// Unregistered: *EP cleared, FAILURE (no element).
int KStatDirToXML(const void *S, KStatObjectEnum Kind, kxml_t **EP, kbool_t IsClient, const int *AList);
// Unregistered: SUCCESS for a non-null text, nothing restored.
int KStatDirFromString(const char *XML, void *Target, KStatObjectEnum Kind);
// Unregistered: SUCCESS, no profile.
int KStatDirPInitialize(void *S, kbool_t Force, KStatObjectEnum Kind);
// Unregistered: SUCCESS, nothing rolled.
int KStatDirPAdjust();
// Unregistered: SUCCESS for non-null arguments, nothing read.
int KStatDirLimitFromXML(kcredl_t *L, const kxml_t *E);
// Unregistered: *EP cleared, FAILURE.
int KStatDirLimitToXML(const kcredl_t *L, kxml_t **EP, const int *AList);
// Unregistered: FAILURE, nothing set.
int KStatDirSysSetAttr(ksched_t *S, KSysAttrEnum A, void **Value, KDataFormatEnum Format);
// Unregistered: Out emptied, FAILURE.
int KStatDirSysToString(const ksched_t *S, std::string &Out, kbool_t IsCP);
