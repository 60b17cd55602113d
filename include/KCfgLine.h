// Configuration lines: the full pass over a prepared configuration text, the dispatcher of
// one parameter line to the object that owns it (scheduler, partition, fairshare settings,
// simulation, node table, or the object loaders that read their lines later), the node
// lines kept for nodes not yet reported, the check of an object line without applying it,
// and the parsers of the job-priority accrual parameters. Main thread only.
#pragma once

#include <map>
#include <string>

#include "KCfgParam.h"
#include "kuvo-par.h"

struct knode_t;

#define KMAX_CFG_LINE_VAL 65537 // bytes of one parameter value read by the full pass
#define KMAX_CFG_SARRAY 1023    // items of a string-list value; further items are dropped
#define KMAX_CFG_LINE_MSG 64    // bytes a caller's Msg buffer must hold at least

// Node name to NODECFG attribute text, one entry per item of each NODECFG[name] line in the
// order read; entries with one key keep that order. Lives for the process; a reload adds
// to it. Read when nodes are first loaded (KNodeLoadConfigFromTable).
extern std::multimap<std::string, std::string> NodeCfgTable;

// Applies every parameter line of Buffer: row by row in the order of KCfg, and for one
// parameter in text order, so a later line overrides an earlier one. Lines whose first word
// names no parameter are passed over. FAILURE for a null or empty Buffer.
int KCfgProcessBuffer(char *Buffer);

// Applies one line of row CIndex: IndexName is the bracketed index ("" or null = none), PPtr
// an optional target partition (else the index's partition, else "ALL"), Line the value
// (tokenised in place). With EvalOnly nothing is applied and no object is created: the
// objects a line names must exist. A malformed value is logged, skipped or defaulted and
// still gives SUCCESS, with a short reason in Msg (may be null; at least KMAX_CFG_LINE_MSG
// bytes). FAILURE only when the object the line names cannot be found (evaluating) or
// created. MESSAGEQUEUESECRETKEY is refused here with an alert (read only from the private
// configuration file).
int KCfgProcessLine(int CIndex, char *IndexName, kpar_t *PPtr, char *Line, bool EvalOnly,
                    char *Msg);

// Routes a converted value by parameter index: partition parameters to the partition P,
// fairshare and priority weights to P's fairshare settings, FSTREE and NODECFG to their
// records, object lines to their later loaders, every other index to the scheduler. With
// Eval only FSPOLICY is checked. SUCCESS when routed; FAILURE (logged as not defined) for the
// indexes no owner takes.
int KCfgSetVal(KCfgParamEnum PIndex, int IVal, double DVal, char *SVal, char **SArray, kpar_t *P,
               const char *IndexName, bool Eval, char *EMsg);

// Applies the stored NODECFG entries of N: those of its short name (failures ignored), then,
// when different, those of its full name, stopping at the first failure, which is returned.
// FAILURE for a null node or one without a name.
int KNodeLoadConfigFromTable(knode_t *N);

// Checks every attribute of every line of the object parameter in SCString (SPName, else the
// object line of OType, e.g. "SCHEDCFG") without applying it; SAList replaces the first
// attribute table when given. Messages go to Buf (BufSize bytes, may be null). SUCCESS when
// everything is acceptable; FAILURE for a null text, an unknown type or parameter, or any
// refused attribute. A plug-in named by NODEALLOCATIONPOLICY is checked on disk only: no
// library is loaded while checking.
int KCfgEvalOConfig(KXMLOTypeEnum OType, const char *SCString, const char *SPName,
                    const char **SAList, char *Buf, int BufSize);

// JOBPRIOACCRUALPOLICY: the policy named by Buffer (any case; an unknown name keeps it). The
// back-level names are rewritten with a deprecation message and replace the exception set.
// FAILURE only for null arguments.
int KCfgParsePrioAccrualPolicy(KJobPrioAccrualPolicyEnum *JobPrioAccrualPolicy,
                               kbitmap_t *JobPrioExceptions, const char *Buffer);

// JOBPRIOEXCEPTIONS: "all" sets every exception, "none" clears the set, anything else replaces
// it by the names listed. FAILURE only for null arguments.
int KCfgParsePrioExceptions(kbitmap_t *JobPrioExceptions, const char *Buffer);

// Empties NodeCfgTable (tests).
void KCfgLineReset();
