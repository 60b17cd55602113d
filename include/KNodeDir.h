// The node table as the lower libraries reach it. The table itself belongs to the node
// library (include/KNode.h); it registers its functions here once at start-up
// (KNodeRegister), so the core, configuration, scheduler and server libraries find, add and
// walk nodes without linking upward. Until a table is registered every call fails as for an
// empty table. Main thread only, like the table.
#pragma once

#include <string>

#include "kuvo.h"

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
