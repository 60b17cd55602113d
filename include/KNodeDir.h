// The node table as the lower libraries reach it. The table itself belongs to the node
// library (include/KNode.h); it registers its functions here once at start-up
// (KNodeRegister), so the core, configuration, scheduler and server libraries find, add and
// walk nodes without linking upward. Until a table is registered every call fails as for an
// empty table. Main thread only, like the table.
#pragma once

#include <string>

#include "kuvo.h"

// The node table's functions.
struct knodedir_t {
  int (*Find)(const char *Name, knode_t **NP);  // KNodeFind
  int (*Add)(const char *Name, knode_t **NP);   // KNodeAdd
  knode_t *(*Get)(int Index);                   // KNodeTableGet
  int (*Allocate)(int MaxNode);                 // KNodeTableAllocate
  int (*OldFind)(const char *Name, knode_t **NP); // KNodeOldTableFindNode
  int (*SetState)(knode_t *N, KNodeStateEnum State, kbool_t Validate); // KNodeSetState
  int (*SetAttr)(knode_t *N, KNodeAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);                            // KNodeSetAttr
  int (*FeaturesFromString)(const char *Line, KObjectSetModeEnum Mode,
                            kbitmap_t *Map);                          // KNodeFeaturesFromString
  int (*ProcessConfig)(knode_t *N, krm_t *R, char *Value);            // KNodeProcessConfig
  int (*LoadConfig)(knode_t *N, char *Buf);                           // KNodeLoadConfig
  int (*ToString)(knode_t *N, std::string &String);                   // KNodeToString
  int (*LoadCP)(knode_t *N, const char *Line);                        // KNodeLoadCP
  int (*ToWikiString)(knode_t *N, const char *Msg, std::string &String); // KNodeToWikiString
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

