// Fairshare usage windows: the decayed usage, the window files in the statistics directory
// (written at checkpoints and rollovers, read back at start-up), the rollover and the
// fairshare cap check of credentials. The configuration is always the global partition's.
// Main thread only.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kfs_t;
struct kfsc_t;
struct kjob_t;
struct kpar_t;

// Start of the window that holds Time: Time less Time modulo Interval (an Interval of 0 or
// less counts as 1).
long KFSWindowStart(long Time, long Interval);

// Path of the window file of the window starting at Start ("FS.<start>" in KStat's StatDir),
// and of partition PName's tree file ("FS-<partition>.<start>").
std::string KFSWindowFileName(long Start);
std::string KFSTreeFileName(const char *PName, long Start);

// Decayed usage of the past windows: the sum over i = 1 .. FSDepth-1 of FSDecay^i × Usage[i].
// 0 for a null FC or Usage.
double KFSCalcFactor(const kfsc_t *FC, const double *Usage);

// Writes, rotates or recomputes the fairshare usage of every credential and tree node.
// Write: the window file of Start (and each partition's tree file) gets the current windows.
// Rotate: writes them, then every record's windows shift back by one and its decayed usage
// is recomputed. Calc: the decayed usage is recomputed only. Files are replaced atomically.
// A file that cannot be written is logged and gives FAILURE, but the shift and recomputation
// still happen so that the usage moves on. FAILURE for a null FC.
int KFSUpdateData(const kfsc_t *FC, long Start, bool Write, bool Calc, bool Rotate);

// Reads one window file into window Slot of every credential it names (text mode; the values
// are stored only when PIndex is -1), or one tree file (DoXML) into partition PIndex's tree.
// Lines that cannot be read are skipped; names a file holds create their credentials.
// FAILURE for a missing or unreadable file, or a Slot outside 0..31.
int KFSLoadDataFile(const char *FileName, int Slot, bool DoXML, int PIndex);

// Start-up load of the window files of the last FSDepth windows into their slots (the oldest
// in slot FSDepth, the current window in slot 0), then the decayed usage. Windows that began
// before FSInitTime are not read. SUCCESS; nothing when FC is null or the policy is none.
int KFSInitialize(const kfsc_t *FC);

// As KFSInitialize, for the tree files of every partition with a tree.
int KFSInitializeFSTreeData(const kfsc_t *FC);

// The first iteration: KPar[0]'s FSTreeConstant becomes 1 + the sum of FSDecay^k for k = 1 ..
// FSDepth, then the tree files and window files of the global configuration are read back
// and the tree usage pass runs. SUCCESS.
int KFSStart();

// KFSShutdown of the global configuration.
int KFSShutdownGlobal();

// The housekeeping of one iteration. After a checkpoint write (CPWritten) the current window
// is written; then the tree usage pass runs and, once the clock has left the current window,
// the windows roll over (the first test of a run only sets KSched.CurrentFSInterval).
// Nothing while the policy is none. SUCCESS.
int KFSHousekeeping(bool CPWritten);

// Saves the current window at shutdown (rolling over first when its window has ended).
// SUCCESS; nothing for a null FC or the policy none.
int KFSShutdown(const kfsc_t *FC);

// SUCCESS when no fairshare cap is exceeded by the job's prospective usage: of F alone when
// F is given, else of J's user, group, account, class and QoS in that order (a relative cap
// is then taken as at most 100 percent). On FAILURE *OI (may be null) names the credential
// type that is over its cap (0 when F was tested). FAILURE also when neither F nor J and P
// are given.
int KFSCheckCap(const kfs_t *F, const kjob_t *J, const kpar_t *P, KXMLOTypeEnum *OI);
