// Fairshare and start priority: fairshare records, targets and policies,
// priority components and weights.
#pragma once

#include "kuvo-base.h"

struct kclass_t;
struct kgcred_t;
struct kln_t;
struct kpar_t;
struct kqos_t;
struct kxml_t;

// Fairshare target modes with their characters (names: KFSTargetType).
enum KFSTargetEnum {
  kfstNONE = 0,
  kfstTarget,  // " "
  kfstFloor,   // "+"
  kfstCeiling, // "-"
  kfstCapRel,  // "%"
  kfstCapAbs,  // "^"
  kfstLAST
};

#define KMAX_FSDEPTH 32 // fairshare windows kept

// Fairshare record of a credential, partition or fairshare-tree node.
struct kfs_t {
  kbitmap_t JobFlags;   // job flags given to the credential's jobs
  kqos_t *QDef[4];      // borrowed: default QoS records, entry 0 the default; null = none
  kbitmap_t QAL;        // allowed QoS, one bit per QoS index
  kpar_t *PDef;         // borrowed: default partition; null = none
  kbitmap_t PAL;        // allowed partitions, one bit per partition slot
  double FSUsage[KMAX_FSDEPTH]; // fairshare usage per window, entry 0 the current one
  double FSFactor;      // decayed fairshare usage over the windows; 0 = none
  kgcred_t *GDef;       // borrowed: default group; null = none
  kgcred_t *ADef;       // borrowed: default account; null = none
  kclass_t *CDef;       // borrowed: default class; null = none
  kln_t *AAL;           // owned names of the allowed accounts (payloads borrowed); null = none
  kln_t *GAL;           // owned names of the allowed groups (payloads borrowed); null = none
  kln_t *CAL;           // owned names of the allowed classes (payloads borrowed); null = none
  kgcred_t *ManagerU[4]; // borrowed: users who manage the credential; the first null ends them
  char *ReqRsv;         // owned: reservation the credential's jobs must use; null = none
  long CredPriority;    // credential priority; 9797979797 = not set (shown as 0)
  double FSTarget;      // fairshare target; 0 = none
  double FSCap;         // fairshare cap; 0 = none
  int QALType;          // how QAL is read: 0 OR, 1 AND ("&"), 2 ONLY ("^")
  kbitmap_t Flags;      // KFSFlagEnum bits
  int PALType;          // how PAL is read (KALTypeEnum)
  bool PDefSet;         // PDef was configured
  KFSTargetEnum FSTargetMode; // mode of FSTarget; kfstNONE = plain target
  KFSTargetEnum FSCapMode;    // mode of FSCap; kfstNONE = relative
  double GFSTarget;     // fairshare target reported by a global (grid) source; 0 = none
  double GFSUsage;      // fairshare usage reported by a global source; 0 = none
  long Overrun;         // seconds a job may run past its limit; 0 = none
  // -- fairshare windows and the fairshare tree (stat)
  bool IsInitialized = false; // set once the record was initialised
  double FSTreeFactor = 0; // tree priority of a tree node, or of the credential in the tree
  void *FSTree = nullptr;  // reference slot for a fairshare tree; read by nothing here
};

// Flags of a fairshare record (kfs_t::Flags).
enum KFSFlagEnum {
  kffNONE = 0,
  kffIsLocalPriority, // the credential has its own priority
  kffQDefSpecified,   // a default QoS was configured
  kffLAST
};

// How an access list combines its members (kfs_t QALType, PALType).
enum KALTypeEnum {
  kalOR = 0,  // any member (no marker)
  kalAND = 1, // every member ("&")
  kalOnly = 2 // only the members ("^")
};

// Components of the job start priority, indexes of kfsc_t's PCW.
enum KPrioComponentEnum {
  kpcNONE = 0,
  kpcServ,
  kpcTarg,
  kpcCred,
  kpcAttr,
  kpcFS,
  kpcRes,
  kpcUsage,
  kpcLAST
};

// Subcomponents of the job start priority, indexes of kfsc_t's PSW.
enum KPrioSubComponentEnum {
  kpsNONE = 0,
  kpsSQT, kpsSXF, kpsSDeadline, kpsSSPV, kpsSUPrio, kpsSStartCount, kpsSBP,
  kpsTQT, kpsTXF,
  kpsCU, kpsCG, kpsCA, kpsCQ, kpsCC,
  kpsFU, kpsFG, kpsFA, kpsFQ, kpsFC, kpsGFU, kpsGFG, kpsGFA, kpsFUWCA, kpsFJPU, kpsFJRPU,
  kpsFPPU, kpsFPSPU,
  kpsAAttr, kpsAGRes, kpsAJobID, kpsAJobName, kpsAState,
  kpsRNode, kpsRProc, kpsRMem, kpsRSwap, kpsRDisk, kpsRPS, kpsRPE, kpsRWallTime,
  kpsUCons, kpsURem, kpsUPerC, kpsUExeTime,
  kpsLAST
};

// What one start-priority call renders: the breakdown's header, one job (its priority and,
// when an output is given, its row) or the footer.
enum KPrioDisplayEnum {
  kpdNONE = 0,
  kpdHeader,
  kpdJob,
  kpdFooter,
  kpdLAST
};

// Fairshare usage policies (names: KFSPolicyType).
enum KFSPolicyEnum {
  kfspNONE = 0, // no fairshare usage accounting
  kfspDPS,      // "DEDICATEDPS"
  kfspDPES,     // "DEDICATEDPES"
  kfspUPS,      // "UTILIZEDPS"
  kfspDSPES,    // "SDEDICATEDPES"
  kfspDPPS,     // "PDEDICATEDPS"
  kfspLAST
};

// Attributes of a fairshare record (names: KFSAttr).
enum KFSAttrEnum { kfsaNONE = 0, kfsaCap, kfsaTarget, kfsaUsageList, kfsaLAST };

// Attributes of a fairshare configuration (names: KFSCAttr).
enum KFSCAttrEnum {
  kfscaNONE = 0, kfscaDecay, kfscaDefTarget, kfscaDepth, kfscaInterval, kfscaIsAbsolute,
  kfscaPolicy, kfscaUsageList, kfscaLAST
};

// Attributes of a fairshare-tree node (names: KFSTreeAttr); also flags of the tree writer.
enum KFSTreeAttrEnum {
  kfstaNONE = 0, kfstaMemberList, kfstaComment, kfstaCShare, kfstaFSCap, kfstaFSFactor,
  kfstaLimits, kfstaManagers, kfstaName, kfstaPartition, kfstaQList, kfstaQDef, kfstaShare,
  kfstaTotalShare, kfstaType, kfstaUsage, kfstaLAST
};

#define KPRIO_WEIGHT_UNSET -1000000001L // a partition weight not set: the global one applies

// Fairshare and start-priority weight configuration of a partition.
struct kfsc_t {
  long PCW[kpcLAST];  // component weights; KPRIO_WEIGHT_UNSET = not set
  long PSW[kpsLAST];  // subcomponent weights; KPRIO_WEIGHT_UNSET = not set
  long PCC[kpcLAST];  // component caps; 0 = none (a partition's value below 1 defers to the global one)
  long PSC[kpsLAST];  // subcomponent caps; 0 = none
  long XFMinWCLimit;  // seconds
  KFSPolicyEnum FSPolicy;
  long FSInterval;    // fairshare window length, seconds
  int FSDepth;        // windows in use, at most 32
  double FSDecay;     // decay per window
  kxml_t *ShareTree;  // owned root of the partition's fairshare tree; null = none
  kbool_t FSTreeAcctShallowSearch; // FSTREEACCTSHALLOWSEARCH: no account is searched below a
                                   // matched account (read from the global partition)
  kbool_t TargetIsAbsolute; // fairshare targets count processor-seconds, not shares
  kbitmap_t PSCIsActive; // KPrioSubComponentEnum bits some configuration line made active
  long FSInitTime;       // epoch seconds fairshare collection started; 0 = not yet
  // -- set by the fairshare configuration (stat)
  long PCP[kpcLAST] = {}; // component percentages (a weight written with "%")
  long PSP[kpsLAST] = {}; // subcomponent percentages; no parameter sets them
  bool FSPolicySpecified = false; // FSPOLICY appeared in the configuration
  bool EnableCapPriority = false; // fairshare caps also act on the start priority
  bool FSTreeCapTiers = false;        // stored switch
  bool FSTreeIsProportional = false;  // stored switch
  bool FSTreeShareNormalize = false;  // shares of the fairshare tree are normalised
  double FSTreeTierMultiplier = 0; // per-tier multiplier of tree priorities; 0 = weight 1
  double FSTreeConstant = 0;       // scale of tree usage offsets: 1 + sum of FSDecay^k, k = 1..FSDepth
};
