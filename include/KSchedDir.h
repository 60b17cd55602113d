// The scheduler record's and the partitions' functions as the configuration library reaches
// them. The functions belong to the scheduler library (src/kuvo/sched); it registers them
// here at start-up (KSchedRegister, include/KSchedRegister.h), so the configuration load,
// the checkpoint and the object services call them without linking upward. Until a table is
// registered every call fails as for a program without partitions or a scheduler record
// (FAILURE, out-pointers cleared); each function below otherwise does what its namesake
// promises in its own header.
#pragma once

#include <string>

#include "KCfgParam.h"
#include "kuvo-acl.h"
#include "kuvo-sched.h"

struct kxml_t;

// The scheduler library's functions.
struct kscheddir_t {
  int (*ParFind)(const char *PName, kpar_t **PP);             // KParFind (KPar.h)
  int (*ParAdd)(const char *PName, kpar_t **PP);              // KParAdd (KPar.h)
  int (*ParFromXML)(kpar_t *P, const kxml_t *E);              // KParFromXML (KParAttr.h)
  int (*ParLoadConfig)(kpar_t *P, const char *Buf);           // KParLoadConfig (KParCfg.h)
  int (*ParLoadNetworkCfg)(char *Buf);                        // KParLoadNetworkCfg (KParPolicy.h)
  int (*ParProcessOConfig)(kpar_t *P, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                           char **SArray);                    // KParProcessOConfig (KParCfg.h)
  bool (*ParPluginIsSafe)(const char *PluginName, char *Why); // KParPluginIsSafe (KParPolicy.h)
  int (*GetAttr)(KSchedAttrEnum Attr, KDataFormatEnum Format, void **Dest,
                 int DestSize);                               // KSchedGetAttr (KSchedAttr.h)
  int (*SetAttr)(ksched_t *S, KSchedAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);                    // KSchedSetAttr (KSchedAttr.h)
  int (*AToString)(const ksched_t *S, KSchedAttrEnum AIndex, std::string &Out,
                   KFormatModeEnum Format);                   // KSchedAToString (KSchedAttr.h)
  int (*AddAdmin)(const char *Name, KRoleEnum Role);          // KSchedAddAdmin (KSchedAdmin.h)
  int (*AdminLevels)(const char *Auth, kbitmap_t *Levels);    // KSchedAdminLevels (KSchedAdmin.h)
  int (*LoadConfig)(char *Buf, bool LimitedLoad);             // KSchedLoadConfig (KSchedCfg.h)
  int (*ProcessOConfig)(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                        char **SArray,
                        const char *IndexName);               // KSchedProcessOConfig (KSchedParam.h)
};

// Registers table D (not copied: D must stay valid until replaced, a static table; null
// registers none; a null member makes that call fail). Start-up, before other threads run;
// tests.
void KSchedDirSet(const kscheddir_t *D);

// The registered table, or null. Any thread.
const kscheddir_t *KSchedDirGet();

// The registered functions. Unregistered: FAILURE, with *PP cleared (where given) for the
// partition lookups and Out emptied for KSchedDirAToString; KSchedDirParPluginIsSafe is
// false with Why saying so.
int KSchedDirParFind(const char *PName, kpar_t **PP);
int KSchedDirParAdd(const char *PName, kpar_t **PP);
int KSchedDirParFromXML(kpar_t *P, const kxml_t *E);
int KSchedDirParLoadConfig(kpar_t *P, const char *Buf);
int KSchedDirParLoadNetworkCfg(char *Buf);
int KSchedDirParProcessOConfig(kpar_t *P, KCfgParamEnum PIndex, int IVal, double DVal,
                               char *SVal, char **SArray);
bool KSchedDirParPluginIsSafe(const char *PluginName, char *Why);
int KSchedDirGetAttr(KSchedAttrEnum Attr, KDataFormatEnum Format, void **Dest, int DestSize);
int KSchedDirSetAttr(ksched_t *S, KSchedAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                     KObjectSetModeEnum Mode);
int KSchedDirAToString(const ksched_t *S, KSchedAttrEnum AIndex, std::string &Out,
                       KFormatModeEnum Format);
int KSchedDirAddAdmin(const char *Name, KRoleEnum Role);
int KSchedDirAdminLevels(const char *Auth, kbitmap_t *Levels);
int KSchedDirLoadConfig(char *Buf, bool LimitedLoad);
int KSchedDirProcessOConfig(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal,
                            char *SVal, char **SArray, const char *IndexName);
