// Wiki node records: the attribute text of one node record (keys of KWikiNodeAttr) applied to
// a node. Attribute errors never fail a record. Main thread (resource-manager query phase).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct knode_t;
struct krm_t;

// Wiki node record keys (names: KWikiNodeAttr, kwnaLAST + 1 entries).
enum KWNodeAttrEnum {
  kwnaNONE = 0, // "[NONE]"
  kwnaACL = 1, // "ACL"
  kwnaAClass = 2, // "ACLASS"
  kwnaADisk = 3, // "ADISK"
  kwnaAFS = 4, // "AFS"
  kwnaAMemory = 5, // "AMEMORY"
  kwnaAProc = 6, // "APROC"
  kwnaArch = 7, // "ARCH"
  kwnaARes = 8, // "ARES"
  kwnaASwap = 9, // "ASWAP"
  kwnaAttr = 10, // "ATTR"
  kwnaCat = 11, // "CAT"
  kwnaCClass = 12, // "CCLASS"
  kwnaCDisk = 13, // "CDISK"
  kwnaCFS = 14, // "CFS"
  kwnaChargeRate = 15, // "CHARGERATE"
  kwnaCMemory = 16, // "CMEMORY"
  kwnaContainerNode = 17, // "CONTAINERNODE"
  kwnaCProc = 18, // "CPROC"
  kwnaCPULoad = 19, // "CPULOAD"
  kwnaCPUSpeed = 20, // "CPUSPEED"
  kwnaCRes = 21, // "CRES"
  kwnaCSwap = 22, // "CSWAP"
  kwnaFeature = 23, // "FEATURE"
  kwnaGEvent = 24, // "GEVENT"
  kwnaGMetric = 25, // "GMETRIC"
  kwnaGRes = 26, // "GRES"
  kwnaIdleTime = 27, // "IDLETIME"
  kwnaIOLoad = 28, // "IOLOAD"
  kwnaMaxTask = 29, // "MAXTASK"
  kwnaMessage = 30, // "MESSAGE"
  kwnaName = 31, // "NAME"
  kwnaNodeIndex = 32, // "NODEINDEX"
  kwnaOSList = 33, // "OSLIST"
  kwnaOS = 34, // "OS"
  kwnaOther = 35, // "OTHER"
  kwnaPartition = 36, // "PARTITION"
  kwnaPowerIsEnabled = 37, // "POWER"
  kwnaPriority = 38, // "PRIORITY"
  kwnaRack = 39, // "RACK"
  kwnaRequestID = 40, // "REQUESTID"
  kwnaSlot = 41, // "SLOT"
  kwnaSpeed = 42, // "SPEED"
  kwnaState = 43, // "STATE"
  kwnaTransferRate = 44, // "TRANSFERRATE"
  kwnaTTL = 45, // "TTL"
  kwnaType = 46, // "TYPE"
  kwnaUpdateTime = 47, // "UPDATETIME"
  kwnaVarAttr = 48, // "VARATTR"
  kwnaVariables = 49, // "VARIABLE"
  kwnaVMOSList = 50, // "VMOSLIST"
  kwnaNetAddr = 51, // "NETADDR"
  kwnaRM = 52, // "RM"
  kwnaEffNAccessPolicy = 53, // "NODEACCESSPOLICY"
  kwnaXRes = 54, // "XRES"
  kwnaLAST = 55
};

#define KWIKI_ALIST_MAX 56 // entries of an applied-key list: 55 keys and kwnaLAST

// Display names of VARATTR values: value -> display name.
extern std::map<std::string, std::string> KVarAttrDisplayNames;

// Fills the just-created node N from AString (attributes separated by unquoted, unescaped
// ";"; a final piece without ";" counts). CTime, MTime and ATime become the wall clock, RM R,
// TaskCount 0; afterwards EState = State, SyncDeadLine "never", StateMTime KSched.Time and the
// statistics times 0; a node that is not Idle, Running, Unknown or Up has no available
// processors. A failed attribute adds "info corrupt for node ..." to R's messages. AList (may
// be null, KWIKI_ALIST_MAX entries) gets the keys applied, at most 55, ended by kwnaLAST.
// FAILURE only for a null N or AString.
int KWikiNodeLoad(const char *AString, knode_t *N, krm_t *R, KWNodeAttrEnum *AList);

// Refreshes the known node N from AList: only pieces followed by ";" count, and pieces that
// hold "ACLASS" or "CCLASS" are applied after all others. EMsg (may be null, KMAX_LINE bytes)
// gets the first attribute error. FAILURE only for a null N or AList.
int KWikiNodeUpdate(const char *AList, knode_t *N, krm_t *R, char *EMsg);

// A node record read once: its pieces, each with its key, in the order KWikiNodeUpdate applies
// them, escapes removed. Usable only when every piece was read that way.
struct kwikinodeplan_t {
  std::vector<std::pair<int, std::string>> Pieces;
  bool Usable = false;
};

// Reads record AList (as KWikiNodeUpdate does) into *Plan. false, with Plan not usable, when a
// piece has no "=", a label or a key not known (such a record goes through KWikiNodeUpdate).
bool KWikiNodePlanMake(const char *AList, kwikinodeplan_t *Plan);

// Applies Plan to N as KWikiNodeUpdate of the record it was made from would: the same setters
// with the same pieces in the same order, without reading the record again. FAILURE for a null
// N or a plan not usable.
int KWikiNodePlanApply(const kwikinodeplan_t &Plan, knode_t *N, krm_t *R, char *EMsg);

// Applies one "KEY=value" attribute to N as R (may be null) reported it; SAIndex > 0 names
// the key, else it is looked up (KWikiGetAttrIndex). *AIndexP (may be null) gets the key, 0
// on an early failure. EMsg (may be null, KMAX_LINE bytes) is cleared, then names the fault.
// Numbers are read as 64-bit values in the field's range; anything else is an attribute
// error. AttrString may be changed (cut into tokens). FAILURE on an attribute error.
int KWikiNodeUpdateAttr(char *AttrString, int SAIndex, knode_t *N, krm_t *R, int *AIndexP,
                        char *EMsg);

// Copies onto DstN the values of the keys in AList (ended by kwnaLAST) from SrcN, which
// KWikiNodeLoad filled from a range record. SUCCESS.
int KWikiNodeApplyAttr(knode_t *DstN, const knode_t *SrcN, krm_t *R, const KWNodeAttrEnum *AList);

// Reads a VARATTR value: entries separated by "+", each name[:=]value[:=]display name.
// FAILURE for a null N or an empty Value.
int __KWikiNodeUpdateVarAttr(knode_t *N, const char *Value);
