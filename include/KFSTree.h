// Fairshare trees: configuration (FSTREE lines and the XML form), the build from XML,
// validation, share normalisation, replication to partitions, the access a tree gives its
// credentials, the XML writer and freeing; and the usage, priority and cap services of
// the trees. A tree is a kxml_t tree whose elements carry kfst_t node data (TData, owned by
// the element through KFSTreeFree). Main thread only.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kfsc_t;
struct kfst_t;
struct kgcred_t;
struct kjob_t;
struct kpar_t;
struct kqos_t;
struct kxml_t;

// -- configuration and structure

// Builds the trees from every FSTREE line of Buf (KSched.ConfigBuffer when null). Nothing
// when a tree is already loaded (KSched.FSTreeDepth above 0). Partitions marked in
// KSched.ParHasFSTree get a copy of the global tree with their own shares. SUCCESS.
int KFSTreeLoadConfig(char *Buf);

// Applies one FSTREE line (Attrs ended by null) for node Name to P's tree (the global tree
// when P is null). AddNode creates missing nodes and members. EMsg (may be null) is cleared.
// FAILURE for no attributes or name, a missing node without AddNode, or a manager that
// cannot be added (earlier attributes stay applied).
int KFSTreeProcessConfig(char **Attrs, const char *Name, kpar_t *P, bool EvalOnly, bool AddNode,
                         char *EMsg);

// The limits of tree node data D as credential attribute text (" MAXJOB=4 ..."), "" for
// null data, a node without a limit set or one without limits.
std::string KFSTreeLimitsText(const kfst_t *D);

// Prepares an identity manager's text for KFSTreeLoadConfig, in place: from "FSTREE[" on,
// with both "<fstree>" and a later "</fstree>", the text ends after "</fstree>" (or, when a
// single quote precedes "<fstree>", that quote and the character after "</fstree>" become
// blanks) and every newline and tab becomes a blank. Returns the text from "FSTREE[", left
// unchanged when the XML is not complete; null for a null Text or one without "FSTREE[".
char *KFSTreeReformatXML(char *Text);

// Reads the XML form "<fstree><tnode ...>...</fstree>". With TreeOut the first "tnode" is
// built into *TreeOut (owned by the caller); without, each "tnode" becomes the tree of its
// partition (the global partition without a "partition" attribute). EMsg (may be null) says
// why on FAILURE.
int KFSTreeLoadXML(const char *Text, kxml_t **TreeOut, char *EMsg);

// SUCCESS when every node below E has node data and a fairshare record (E too).
int KFSTreeValidateConfig(kxml_t *E);

// E's normalised share = ParentNShares × Shares / SiblingShares (0 when SiblingShares is 0),
// its CShares the sum of its children's shares; then the children. SUCCESS.
int KFSTreeShareNormalize(kxml_t *E, double ParentNShares, double SiblingShares);

// A deep copy of Src for partition PtIndex in *Out: shares, modes, usage fields, offsets and
// credentials carried over, new limits, statistics and zeroed fairshare records.
int KFSTreeReplicate(const kxml_t *Src, kxml_t **Out, int PtIndex);

// KSched.FSTreeDepth = the depth of the deepest node of any partition's tree (root 1); it only
// grows. Returns the depth.
int KFSTreeGetDepth();

// Frees the tree *Tree with all node data and clears the pointer. SUCCESS, also for null.
int KFSTreeFree(kxml_t **Tree);

// Writes Tree as an "FSTREE" element in *Out holding one nested "tnode" per node, with the
// attributes of Flags (KFSTreeAttrEnum values ended by kfstaNONE) besides "name".
int KFSTreeToXML(const kxml_t *Tree, kxml_t **Out, const int *Flags);

// -- usage, priority and caps

// The usage and priority pass over every partition's tree. SUCCESS.
int KFSTreeUpdateUsage();

// One node's usage pass (depth first): CShares, inner usage sums, UsageNShares and the
// children's offsets, against the totals TF (decayed), TU (current) and TN (normalised shares).
int KFSTreeUpdateTNodeUsage(kxml_t *E, double TF, double TU, double TN);

// The tree priorities FSTreeFactor of E's subtree from the offsets, weighted per tier.
int KFSTreeAssignPriority(kxml_t *E, int Depth, int PtIndex, int *Count, double ParentPrio);

// Shifts (Rotate) and recomputes (Calc or Rotate) the windows and decayed usage of every node.
int KFSTreeUpdateFSData(kxml_t *E, const kfsc_t *FC, bool Write, bool Calc, bool Rotate);

// Copies the usage of Loaded into Live where the name paths match: with Reload the decayed
// usage, tree priority and all windows, else Loaded's current window into window Slot.
// FAILURE when either is missing or their names differ.
int KFSTreeLoadFSData(kxml_t *Live, const kxml_t *Loaded, int Slot, bool Reload);

// SUCCESS when no node on J's path from E down has reached its cap; FAILURE with the path
// from the offending node to the root in Msg (1024 bytes).
int KFSTreeCheckCap(const kxml_t *E, const kjob_t *J, const kpar_t *P, char *Msg);

// Refreshes the statistics of every node of E's subtree: each node holds its credential's
// statistics plus the sum of its children's.
int KFSTreeUpdateStats(kxml_t *E);

// Clears the usage counters of every tree node's limits: Active the active policy, Idle the
// idle policy, PCredTotal the total job counters.
int KFSTreeStatClearUsage(bool Active, bool Idle, bool PCredTotal);

// 1 when user User lies below account Account in E's subtree; *Q then gains the allowed QoS
// of the user's node and every node above it. Found tells whether the account was passed.
int KFSTreeGetQOSBitmap(const kxml_t *E, const char *Account, const char *User, bool Found,
                        kbitmap_t *Q);

// TRUE when ReqU manages the account A, or an account above it, that holds U in Tree.
kbool_t KFSIsAcctManagerOf(const kgcred_t *ReqU, const kxml_t *Tree, const kgcred_t *U,
                           const kgcred_t *A);

// The first default QoS on the path from J's tree node in P up to the root.
int KFSFindQDef(const kjob_t *J, const kpar_t *P, kqos_t **Q);

// The default account that P's tree gives user Name (see the header of KFSDir.h).
int KFSFindAcctFromUser(const kpar_t *P, const char *Name, kgcred_t **AP);

// The node of type OType named Name (exact) at or below E, searching Depth levels (negative:
// no limit). *Found (required) tells whether one was found.
kxml_t *KFSCredFindElement(kxml_t *E, KXMLOTypeEnum OType, const char *Name, int Depth,
                           bool *Found);
