// Fairshare records and the fairshare configuration: record attributes and their text and
// XML forms, the configuration's XML form, and the fairshare and priority-weight parameters.
// Main thread only.
#pragma once

#include "KCfgParam.h"
#include "kuvo-fairshare.h"

// Sets attribute A of F from Value: kfsaCap reads a cap, kfsaTarget a target
// (KFSTargetFromString). FAILURE, F unchanged, for null arguments, another attribute or a
// value the reader refuses.
int KFSSetAttr(kfs_t *F, KFSAttrEnum A, const char *Value);

// Writes attribute A of F into Buf (at least 1024 bytes): target and cap as number and mode
// character when above 0, else ""; the usage list as F's windows 0 to FSDepth-1 of the global
// configuration, "%.2f" joined by ",". FAILURE (Buf emptied) for null arguments or another
// attribute.
int KFSAToString(const kfs_t *F, KFSAttrEnum A, char *Buf);

// Builds the "fs" element of F in *EP (owned by the caller) with the attributes of AList
// (ended by kfsaNONE; null: target, cap) that have text. FAILURE, *EP null, for null F or EP.
int KFSToXML(const kfs_t *F, kxml_t **EP, const int *AList);

// Applies every attribute of E named in KFSAttr through KFSSetAttr (a usage list is
// ignored). FAILURE for null arguments.
int KFSFromXML(kfs_t *F, const kxml_t *E);

// Writes attribute A of FC (with F for the target and usage list) into Buf (1024 bytes):
// "decay" when not 1.0, "defTarget" F's target when above 0, "depth" and "interval" when
// above 0, "policy" its name when not none, "usageList" F's windows. FAILURE for null FC or
// Buf, a missing F where it is read, and "isabsolute" or another attribute.
int KFSCAToString(const kfsc_t *FC, const kfs_t *F, KFSCAttrEnum A, char *Buf);

// Builds the "fsc" element of FC and F in *EP with the attributes of AList (ended by
// kfscaNONE; null: decay, defTarget, depth, interval, policy, usageList) that have text.
int KFSCToXML(const kfsc_t *FC, const kfs_t *F, kxml_t **EP, const int *AList);

// Applies one fairshare or priority-weight parameter PIndex to FC: IVal and DVal are the value
// read as integer and double, SVal its text, SArray the values of a list parameter. In
// evaluate-only mode (Eval) only FSPOLICY is looked at. Problems with an FSPOLICY word go to
// EMsg (may be null) and still give SUCCESS; a value out of range is refused with EMsg and
// FAILURE, FC unchanged. FAILURE for a null FC or a parameter that is not a fairshare one.
int KFSProcessOConfig(kfsc_t *FC, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                      char **SArray, bool Eval, char *EMsg);
