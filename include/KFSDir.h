// The fairshare code as the lower libraries reach it. The statistics library registers its
// fairshare functions here once at start-up (KFSRegister, called by KStatRegister), so the
// configuration load, object XML, partitions, credentials and jobs use fairshare records and
// trees without linking upward. Until it is registered each call behaves as in a program
// without fairshare (each line says how). Main thread only.
#pragma once

#include "KCfgParam.h"
#include "kuvo-base.h"

struct kfs_t;
struct kfsc_t;
struct kgcred_t;
struct kjob_t;
struct kpar_t;

struct kfsdir_t {
  int (*ProcessOConfig)(kfsc_t *FC, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                        char **SArray, bool Eval, char *EMsg);           // KFSProcessOConfig
  int (*TreeLoadConfig)(char *Buf);                                     // KFSTreeLoadConfig
  int (*ToXML)(const kfs_t *F, kxml_t **EP, const int *AList);          // KFSToXML
  int (*FromXML)(kfs_t *F, const kxml_t *E);                            // KFSFromXML
  int (*TreeFree)(kxml_t **Tree);                                       // KFSTreeFree
  int (*FindAcctFromUser)(const kpar_t *P, const char *UName, kgcred_t **AP); // KFSFindAcctFromUser
  kbool_t (*IsAcctManager)(const kgcred_t *ReqU, const kxml_t *Tree, const kgcred_t *U,
                           const kgcred_t *A);                          // KFSIsAcctManagerOf
  int (*Start)();                                                       // KFSStart
  int (*Housekeeping)(bool CPWritten);                                  // KFSHousekeeping
  int (*Shutdown)();                                                    // KFSShutdown, global
  // -- fairshare caps of a job
  int (*TreeCheckCap)(const kxml_t *E, const kjob_t *J, const kpar_t *P, char *Msg); // KFSTreeCheckCap
  int (*CheckCap)(const kfs_t *F, const kjob_t *J, const kpar_t *P, KXMLOTypeEnum *OI); // KFSCheckCap
  // -- tree lookups
  kxml_t *(*CredFindElement)(kxml_t *E, KXMLOTypeEnum OType, const char *Name, int Depth,
                             bool *Found);                              // KFSCredFindElement
  int (*TreeGetQOSBitmap)(const kxml_t *E, const char *Account, const char *User, bool Found,
                          kbitmap_t *Q);                                // KFSTreeGetQOSBitmap
};

// Registers the functions of D (copied; a null D or null members make those calls behave as
// unregistered). Start-up, before other threads run; tests.
void KFSDirSet(const kfsdir_t *D);

// Applies one fairshare or priority-weight parameter to FC. Unregistered: SUCCESS for a
// non-null FC, nothing applied.
int KFSDirProcessOConfig(kfsc_t *FC, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                         char **SArray, bool Eval, char *EMsg);
// Builds the fairshare trees from the FSTREE lines of Buf (or of the loaded configuration).
// Unregistered: SUCCESS, no tree.
int KFSDirTreeLoadConfig(char *Buf);
// The "fs" element of F. Unregistered: *EP cleared, FAILURE (no element).
int KFSDirToXML(const kfs_t *F, kxml_t **EP, const int *AList);
// Reads target and cap from an "fs" element. Unregistered: SUCCESS for non-null arguments,
// nothing read.
int KFSDirFromXML(kfs_t *F, const kxml_t *E);
// Frees the tree at *Tree with its node data and clears the pointer. Unregistered: the
// pointer is cleared (no tree can have been built), SUCCESS.
int KFSDirTreeFree(kxml_t **Tree);
// The default account that P's tree gives user UName. Unregistered: *AP cleared, FAILURE.
int KFSDirFindAcctFromUser(const kpar_t *P, const char *UName, kgcred_t **AP);
// TRUE when ReqU manages account A, or an account above it, that holds user U in the tree
// Tree. Unregistered: FALSE (no tree grants management).
kbool_t KFSDirIsAcctManager(const kgcred_t *ReqU, const kxml_t *Tree, const kgcred_t *U,
                            const kgcred_t *A);

// -- the main loop's fairshare steps (each: unregistered SUCCESS, nothing done)

// The first iteration: the tree constant, the window and tree files read back, the tree pass.
int KFSDirStart();
// Every iteration's housekeeping: the window write after a checkpoint write (CPWritten), the
// tree pass and the window rollover.
int KFSDirHousekeeping(bool CPWritten);
// Shutdown: the current window is saved.
int KFSDirShutdown();

// -- fairshare caps of a job

// KFSTreeCheckCap (include/KFSTree.h): SUCCESS when no node of J's path in tree E has
// reached its cap; FAILURE with the path in Msg (1024 bytes). Unregistered: no caps, SUCCESS.
int KFSDirTreeCheckCap(const kxml_t *E, const kjob_t *J, const kpar_t *P, char *Msg);
// KFSCheckCap (include/KFSWindow.h): SUCCESS when no credential cap is exceeded; on FAILURE
// *OI (may be null) names the credential type. Unregistered: no caps, SUCCESS.
int KFSDirCheckCap(const kfs_t *F, const kjob_t *J, const kpar_t *P, KXMLOTypeEnum *OI);

// -- tree lookups

// KFSCredFindElement (include/KFSTree.h): the node of type OType named Name at or below E,
// Depth levels deep (negative: any). Unregistered: null, *Found false.
kxml_t *KFSDirCredFindElement(kxml_t *E, KXMLOTypeEnum OType, const char *Name, int Depth,
                              bool *Found);
// KFSTreeGetQOSBitmap (include/KFSTree.h): 1 when user User lies below account Account in E,
// *Q then gaining the QoS lists on the way. Unregistered: 0, *Q unchanged.
int KFSDirTreeGetQOSBitmap(const kxml_t *E, const char *Account, const char *User, bool Found,
                           kbitmap_t *Q);
