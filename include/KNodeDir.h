// The node table as the lower libraries reach it. The table itself belongs to the node
// library (include/KNode.h); it registers its functions here once at start-up
// (KNodeRegister), so the core, configuration, scheduler and server libraries find, add and
// walk nodes without linking upward. Until a table is registered every call fails as for an
// empty table. Main thread only, like the table.
#pragma once

#include <string>

#include "kuvo-node.h"

struct karray_t;

// The node table's functions.
struct knodedir_t {
  int (*Find)(const char *Name, knode_t **NP);  // KNodeFind
  int (*Add)(const char *Name, knode_t **NP);   // KNodeAdd
  knode_t *(*Get)(int Index);                   // KNodeTableGet
  int (*Allocate)(int MaxNode);                 // KNodeTableAllocate
  int (*OldFind)(const char *Name, knode_t **NP); // KNodeOldTableFindNode
  int (*SetState)(knode_t *N, KNodeStateEnum State, kbool_t Validate); // KNodeSetState
  int (*GetTC)(const knode_t *N, const kcres_t *Avl, const kcres_t *Cfg, const kcres_t *Ded,
               const kcres_t *Req, long Time, int MinTC, int *RIndex); // KNodeGetTC
  int (*ResetOCThresholds)(knode_t *N);               // KNodeResetOvercommitThresholds
  int (*Transition)(knode_t *N, bool LimitedTransition); // KNodeTransition
  int (*TransitionFree)(void **NP);                   // KNodeTransitionFree
  kbool_t (*TransitionFits)(const ktransnode_t *N, const karray_t *ConstraintList);
                                                      // KNodeTransitionFitsConstraintList
  int (*TransitionAToString)(const ktransnode_t *N, KNodeAttrEnum AIndex,
                             std::string &Buf);      // KNodeTransitionAToString
  int (*SetAttr)(knode_t *N, KNodeAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);                            // KNodeSetAttr
  int (*FeaturesFromString)(const char *Line, KObjectSetModeEnum Mode,
                            kbitmap_t *Map);                          // KNodeFeaturesFromString
  int (*ProcessConfig)(knode_t *N, krm_t *R, char *Value);            // KNodeProcessConfig
  int (*LoadConfig)(knode_t *N, char *Buf);                           // KNodeLoadConfig
  int (*ToString)(knode_t *N, std::string &String);                   // KNodeToString
  int (*LoadCP)(knode_t *N, const char *Line);                        // KNodeLoadCP
  int (*ToWikiString)(knode_t *N, const char *Msg, std::string &String); // KNodeToWikiString
  int (*CheckStatus)(knode_t *N);                                     // KNodeCheckStatus
  int (*ShowRsv)(const char *Auth, const char *RID, kpar_t *P, kbitmap_t *DFlags, kxml_t *DE,
                 char *EMsg);                                         // KNodeShowRsv
  int (*ImageLoadConfig)(char *IName, char *Buf);                       // KImageLoadConfig
  int (*UpdateProfileStats)(knode_t *SN); // KNodeUpdateProfileStats
  int (*UpdatePSUsage)();                 // KNodeUpdatePSUsage
  int (*ProcessName)(knode_t *N, const char *NodeID); // KNodeProcessName
};

// Registers the functions of D (copied; null D or null members make those calls fail).
void KNodeDirSet(const knodedir_t *D);

// The registered functions. Unregistered: FAILURE with *NP null, or null.
int KNodeDirFind(const char *Name, knode_t **NP);
int KNodeDirAdd(const char *Name, knode_t **NP);
knode_t *KNodeDirGet(int Index);
int KNodeDirAllocate(int MaxNode);
int KNodeDirOldFind(const char *Name, knode_t **NP);
int KNodeDirSetState(knode_t *N, KNodeStateEnum State, kbool_t Validate);
// Task count of the node layer; unregistered: 0 with karNONE in *RIndex.
int KNodeDirGetTC(const knode_t *N, const kcres_t *Avl, const kcres_t *Cfg, const kcres_t *Ded,
                  const kcres_t *Req, long Time, int MinTC, int *RIndex);
int KNodeDirResetOvercommitThresholds(knode_t *N); // unregistered: FAILURE
int KNodeDirTransition(knode_t *N, bool LimitedTransition); // unregistered: FAILURE
// Frees a node transition record and nulls *NP; unregistered: FAILURE, nothing freed.
int KNodeDirTransitionFree(ktransnode_t **NP);
kbool_t KNodeDirTransitionFits(const ktransnode_t *N, const karray_t *ConstraintList); // unregistered: FALSE
// Unregistered: Buf emptied, FAILURE.
int KNodeDirTransitionAToString(const ktransnode_t *N, KNodeAttrEnum AIndex, std::string &Buf);
// Node attributes, feature lines and NODECFG values (include/KNodeAttr.h, KNodeFeature.h,
// KNodeCfg.h). Unregistered: FAILURE.
int KNodeDirSetAttr(knode_t *N, KNodeAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                    KObjectSetModeEnum Mode);
int KNodeDirFeaturesFromString(const char *Line, KObjectSetModeEnum Mode, kbitmap_t *Map);
int KNodeDirProcessConfig(knode_t *N, krm_t *R, char *Value);
int KNodeDirLoadConfig(knode_t *N, char *Buf);
// Checkpoint and Wiki records (include/KNodeXML.h). Unregistered: FAILURE, String emptied.
int KNodeDirToString(knode_t *N, std::string &String);
int KNodeDirLoadCP(knode_t *N, const char *Line);
int KNodeDirToWikiString(knode_t *N, const char *Msg, std::string &String);
// The per-iteration status check of N, or of every node for null (include/KNodeStatus.h).
// Unregistered: there are no nodes to check, SUCCESS.
int KNodeDirCheckStatus(knode_t *N);

// The node side of the reservation display (include/KNodeShow.h). Unregistered: FAILURE with
// "INFO:     no reservation info available\n" in EMsg (may be null), DE untouched.
int KNodeDirShowRsv(const char *Auth, const char *RID, kpar_t *P, kbitmap_t *DFlags, kxml_t *DE,
                    char *EMsg);
// IMAGECFG lines of Buf (the configuration buffer when null), of image IName only when
// given (include/KNodeOS.h). Unregistered: FAILURE, nothing applied.
int KNodeDirImageLoadConfig(char *IName, char *Buf);
// Node usage statistics (include/KNodeStat.h). Unregistered: FAILURE, nothing counted.
int KNodeDirUpdateProfileStats(knode_t *SN);
int KNodeDirUpdatePSUsage();
// Sets N's number NodeIndex from NodeID by the node-id format (include/KNode.h,
// KNodeProcessName). Unregistered: FAILURE, N unchanged.
int KNodeDirProcessName(knode_t *N, const char *NodeID);
